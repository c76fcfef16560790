// The scalar kernels (the reference), the quantiser's constants and the
// choice of kernels by level.
#include "imagewrite/jpeg/jpeg_kernels.h"

#include "imagewrite/jpeg/jpeg_tables.h"

namespace imagewrite {
namespace jpeg {

void MakeQuantiser(const uint8_t steps[64], Quantiser* quantiser) {
  for (int n = 0; n < 64; ++n) {
    const uint32_t divisor = 16u * steps[n];
    int k = 0;
    while ((1u << k) < divisor) ++k;
    const int i = (n % 8) * 8 + n / 8;
    quantiser->bias[i] = static_cast<uint16_t>(divisor / 2);
    quantiser->reciprocal[i] = static_cast<uint16_t>(((1u << (15 + k)) + divisor - 1) / divisor);
    quantiser->scale[i] = static_cast<uint16_t>(1u << (17 - k));
  }
}

namespace {

// One pass of the DCT over in[0..8) (`step` apart) to out[0..8): each sum
// shifted right by `shift` bits, rounded to nearest, or with `magnitude`
// as its magnitude plus kPass2Bias, rounded down, with the sign put back.
void Dct8(const int16_t* in, int step, int shift, bool magnitude, int16_t* out) {
  int32_t x[8];
  for (int n = 0; n < 8; ++n) x[n] = in[n * step];
  const int32_t s0 = x[0] + x[7], s1 = x[1] + x[6], s2 = x[2] + x[5], s3 = x[3] + x[4];
  const int32_t d0 = x[0] - x[7], d1 = x[1] - x[6], d2 = x[2] - x[5], d3 = x[3] - x[4];
  const auto scale = [shift, magnitude](int32_t sum) {
    const int32_t round = !magnitude ? 1 << (shift - 1)
                          : sum < 0  ? (1 << shift) - 1 - kPass2Bias
                                     : kPass2Bias;
    return static_cast<int16_t>((sum + round) >> shift);
  };
  out[0] = scale(s0 * kC4 + s1 * kC4 + s2 * kC4 + s3 * kC4);
  out[4] = scale(s0 * kC4 - s1 * kC4 - s2 * kC4 + s3 * kC4);
  out[2] = scale(s0 * kC2 + s1 * kC6 - s2 * kC6 - s3 * kC2);
  out[6] = scale(s0 * kC6 - s1 * kC2 + s2 * kC2 - s3 * kC6);
  out[1] = scale(d0 * kC1 + d1 * kC3 + d2 * kC5 + d3 * kC7);
  out[3] = scale(d0 * kC3 - d1 * kC7 - d2 * kC1 - d3 * kC5);
  out[5] = scale(d0 * kC5 - d1 * kC1 + d2 * kC7 + d3 * kC3);
  out[7] = scale(d0 * kC7 - d1 * kC5 + d2 * kC3 - d3 * kC1);
}

void TransformBlock(const int16_t* samples, int32_t stride, const Quantiser& q, Block* out) {
  int16_t columns[64], coefficients[64];
  // Down each column x: columns[8 v + x].
  int16_t column[8];
  for (int x = 0; x < 8; ++x) {
    Dct8(samples + x, stride, kPass1Shift, false, column);
    for (int v = 0; v < 8; ++v) columns[8 * v + x] = column[v];
  }
  // Along each row v of those: coefficients[8 u + v].
  int16_t row[8];
  for (int v = 0; v < 8; ++v) {
    Dct8(columns + 8 * v, 1, kPass2Shift, true, row);
    for (int u = 0; u < 8; ++u) coefficients[8 * u + v] = Quantise(row[u], q, 8 * u + v);
  }
  out->nonzero[0] = out->nonzero[1] = 0;
  for (int k = 0; k < 64; ++k) {
    const int16_t c = coefficients[kZigzagColumnMajor.at[k]];
    out->zz[k] = c;
    if (c != 0) out->nonzero[k / 32] |= 1u << (k % 32);
  }
}

// Weights for the pixel's first and third bytes (red and blue, or blue
// and red).
struct Weights {
  int32_t y0, y2, cb0, cb2, cr0, cr2;
};
Weights WeightsFor(bool bgr) {
  if (bgr) return {kYb, kYr, kCbB, kCbR, kCrB, kCrR};
  return {kYr, kYb, kCbR, kCbB, kCrR, kCrB};
}

int16_t Luma(const Weights& w, const uint8_t* p) {
  return static_cast<int16_t>((w.y0 * p[0] + kYg * p[1] + w.y2 * p[2] + kYBias) >> kSampleShift);
}

}  // namespace

void TransformScalar(const int16_t* samples, int32_t stride, int32_t count,
                     const Quantiser* quantiser, Block* out) {
  for (int32_t i = 0; i < count; ++i) TransformBlock(samples + 8 * i, stride, *quantiser, out + i);
}

void Convert420Scalar(const uint8_t* row0, const uint8_t* row1, int32_t pixels, bool bgr,
                      int16_t* y0, int16_t* y1, int16_t* cb, int16_t* cr) {
  const Weights w = WeightsFor(bgr);
  for (int32_t x = 0; x < pixels; x += 2) {
    const uint8_t* a = row0 + 3 * x;
    const uint8_t* b = row1 + 3 * x;
    y0[x] = Luma(w, a);
    y0[x + 1] = Luma(w, a + 3);
    y1[x] = Luma(w, b);
    y1[x + 1] = Luma(w, b + 3);
    const int32_t c0 = a[0] + a[3] + b[0] + b[3];
    const int32_t c1 = a[1] + a[4] + b[1] + b[4];
    const int32_t c2 = a[2] + a[5] + b[2] + b[5];
    cb[x / 2] =
        static_cast<int16_t>((w.cb0 * c0 + kCbG * c1 + w.cb2 * c2 + kSquareBias) >> kSquareShift);
    cr[x / 2] =
        static_cast<int16_t>((w.cr0 * c0 + kCrG * c1 + w.cr2 * c2 + kSquareBias) >> kSquareShift);
  }
}

void Convert444Scalar(const uint8_t* row, int32_t pixels, bool bgr, int16_t* y, int16_t* cb,
                      int16_t* cr) {
  const Weights w = WeightsFor(bgr);
  for (int32_t x = 0; x < pixels; ++x) {
    const uint8_t* p = row + 3 * x;
    y[x] = Luma(w, p);
    cb[x] =
        static_cast<int16_t>((w.cb0 * p[0] + kCbG * p[1] + w.cb2 * p[2] + kCBias) >> kSampleShift);
    cr[x] =
        static_cast<int16_t>((w.cr0 * p[0] + kCrG * p[1] + w.cr2 * p[2] + kCBias) >> kSampleShift);
  }
}

namespace {

const JpegKernels kScalar = {SimdLevel::kScalar, TransformScalar, Convert420Scalar,
                             Convert444Scalar};
#if defined(IMAGEWRITE_HAS_X86_KERNELS)
// SSE2 has the DCT only: the colour conversion's byte shuffles need SSSE3.
const JpegKernels kSse2 = {SimdLevel::kSse2, TransformSse2, Convert420Scalar, Convert444Scalar};
const JpegKernels kAvx2 = {SimdLevel::kAvx2, TransformAvx2, Convert420Avx2, Convert444Avx2};
#endif

}  // namespace

const JpegKernels& JpegKernelsFor(SimdLevel level) {
#if defined(IMAGEWRITE_HAS_X86_KERNELS)
  const SimdLevel detected = common::DetectedSimdLevel();
  if (level > detected) level = detected;
  if (level >= SimdLevel::kAvx2) return kAvx2;
  if (level >= SimdLevel::kSse2) return kSse2;
#else
  (void)level;
#endif
  return kScalar;
}

}  // namespace jpeg
}  // namespace imagewrite
