#include "writer/picture.h"

#include <math.h>

#include <algorithm>

namespace pcd {

namespace {

constexpr double kPi = 3.14159265358979323846;

double Lanczos2(double x) {
  x = fabs(x);
  if (x < 1e-9) return 1.0;
  if (x >= 2.0) return 0.0;
  const double px = kPi * x;
  return 2.0 * sin(px) * sin(px / 2.0) / (px * px);
}

// Weights of one output sample of a 1-D resampling.
struct Taps {
  int first = 0;
  std::vector<float> w;
};

std::vector<Taps> ResampleTaps(int inSize, int outSize) {
  const double scale = static_cast<double>(outSize) / inSize;
  const double stretch = scale < 1.0 ? 1.0 / scale : 1.0;  // widen when shrinking
  const double support = 2.0 * stretch;
  std::vector<Taps> taps(outSize);
  for (int o = 0; o < outSize; ++o) {
    const double centre = (o + 0.5) / scale - 0.5;
    const int lo = static_cast<int>(floor(centre - support)) + 1;
    const int hi = static_cast<int>(ceil(centre + support)) - 1;
    Taps& t = taps[o];
    t.first = lo;
    double sum = 0;
    for (int i = lo; i <= hi; ++i) {
      const double w = Lanczos2((i - centre) / stretch);
      t.w.push_back(static_cast<float>(w));
      sum += w;
    }
    for (float& w : t.w) w = static_cast<float>(w / sum);
  }
  return taps;
}

uint8_t ToByte(double v) {
  const long r = lround(v);
  return static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
}

uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
  h ^= h >> 13;
  h *= 0x85EBCA6Bu;
  h ^= h >> 16;
  return h;
}

// Smooth value noise in 0..1 with a lattice of `cell` pixels.
double ValueNoise(double x, double y, double cell, uint32_t seed) {
  const double fx = x / cell, fy = y / cell;
  const int ix = static_cast<int>(floor(fx)), iy = static_cast<int>(floor(fy));
  const double tx = fx - ix, ty = fy - iy;
  const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
  auto v = [&](int a, int b) { return (Hash(a, b, seed) & 0xFFFF) / 65535.0; };
  const double top = v(ix, iy) + (v(ix + 1, iy) - v(ix, iy)) * sx;
  const double bottom = v(ix, iy + 1) + (v(ix + 1, iy + 1) - v(ix, iy + 1)) * sx;
  return top + (bottom - top) * sy;
}

}  // namespace

RgbImage TurnClockwise(const RgbImage& in) {
  RgbImage out;
  out.width = in.height;
  out.height = in.width;
  out.rgb.resize(in.rgb.size());
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) {
      // Source (x, y) lands at column height-1-y of row x.
      const uint8_t* s = &in.rgb[(static_cast<size_t>(y) * in.width + x) * 3];
      uint8_t* d = &out.rgb[(static_cast<size_t>(x) * out.width + (in.height - 1 - y)) * 3];
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  }
  return out;
}

RgbImage FitInto(const RgbImage& in, int width, int height) {
  if (in.width == width && in.height == height) return in;
  const double scale =
      std::min(static_cast<double>(width) / in.width, static_cast<double>(height) / in.height);
  const int w = std::max(1, std::min(width, static_cast<int>(lround(in.width * scale))));
  const int h = std::max(1, std::min(height, static_cast<int>(lround(in.height * scale))));
  const std::vector<Taps> tx = ResampleTaps(in.width, w), ty = ResampleTaps(in.height, h);
  // Rows first into a float buffer, then columns.
  std::vector<float> rows(static_cast<size_t>(in.height) * w * 3);
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < w; ++x) {
      const Taps& t = tx[x];
      float acc[3] = {0, 0, 0};
      for (size_t k = 0; k < t.w.size(); ++k) {
        const int sx = std::clamp(t.first + static_cast<int>(k), 0, in.width - 1);
        const uint8_t* s = &in.rgb[(static_cast<size_t>(y) * in.width + sx) * 3];
        for (int c = 0; c < 3; ++c) acc[c] += t.w[k] * s[c];
      }
      for (int c = 0; c < 3; ++c) rows[(static_cast<size_t>(y) * w + x) * 3 + c] = acc[c];
    }
  }
  RgbImage out;
  out.width = width;
  out.height = height;
  out.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
  const int left = (width - w) / 2, top = (height - h) / 2;
  for (int y = 0; y < h; ++y) {
    const Taps& t = ty[y];
    for (int x = 0; x < w; ++x) {
      float acc[3] = {0, 0, 0};
      for (size_t k = 0; k < t.w.size(); ++k) {
        const int sy = std::clamp(t.first + static_cast<int>(k), 0, in.height - 1);
        const float* s = &rows[(static_cast<size_t>(sy) * w + x) * 3];
        for (int c = 0; c < 3; ++c) acc[c] += t.w[k] * s[c];
      }
      uint8_t* d = &out.rgb[(static_cast<size_t>(top + y) * width + left + x) * 3];
      for (int c = 0; c < 3; ++c) d[c] = ToByte(acc[c]);
    }
  }
  return out;
}

void RgbToYcc(const RgbImage& in, FloatPlane* y, FloatPlane* c1, FloatPlane* c2) {
  for (FloatPlane* p : {y, c1, c2}) {
    p->width = in.width;
    p->height = in.height;
    p->v.resize(static_cast<size_t>(in.width) * in.height);
  }
  for (size_t i = 0; i < y->v.size(); ++i) {
    const double r = in.rgb[3 * i], g = in.rgb[3 * i + 1], b = in.rgb[3 * i + 2];
    const double l = (0.509 * r + g + 0.194 * b) / 1.703;
    y->v[i] = static_cast<float>(l / 1.3584);
    c1->v[i] = static_cast<float>(156.0 + (b - l) / 2.2179);
    c2->v[i] = static_cast<float>(137.0 + (r - l) / 1.8215);
  }
}

FloatPlane Reduce(const FloatPlane& in) {
  static const float* kTaps = [] {
    static float t[7];
    double sum = 0;
    for (int k = -3; k <= 3; ++k) sum += Lanczos2(k / 2.0);
    for (int k = -3; k <= 3; ++k) t[k + 3] = static_cast<float>(Lanczos2(k / 2.0) / sum);
    return t;
  }();
  const int w = in.width / 2, h = in.height / 2;
  FloatPlane rows;
  rows.width = w;
  rows.height = in.height;
  rows.v.resize(static_cast<size_t>(w) * in.height);
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < w; ++x) {
      float acc = 0;
      for (int k = -3; k <= 3; ++k) {
        acc += kTaps[k + 3] * in.At(std::clamp(2 * x + k, 0, in.width - 1), y);
      }
      rows.At(x, y) = acc;
    }
  }
  FloatPlane out;
  out.width = w;
  out.height = h;
  out.v.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float acc = 0;
      for (int k = -3; k <= 3; ++k) {
        acc += kTaps[k + 3] * rows.At(x, std::clamp(2 * y + k, 0, in.height - 1));
      }
      out.At(x, y) = acc;
    }
  }
  return out;
}

std::vector<uint8_t> Quantize(const FloatPlane& in) {
  std::vector<uint8_t> out(in.v.size());
  for (size_t i = 0; i < in.v.size(); ++i) out[i] = ToByte(in.v[i]);
  return out;
}

RgbImage SyntheticPicture(const std::string& name, int width, int height) {
  RgbImage img;
  if (name != "photo" && name != "pattern" && name != "flat") return img;
  img.width = width;
  img.height = height;
  img.rgb.resize(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
      double r, g, b;
      if (name == "flat") {
        r = g = b = 128;
      } else if (name == "pattern") {
        r = 255 * u;
        g = 255 * v;
        b = 128 + 100 * sin(40 * kPi * (u - 0.5) * (u - 0.5) + 30 * kPi * (v - 0.5) * (v - 0.5));
        if (v > 0.8) {  // colour bars
          const int bar = static_cast<int>(u * 8);
          r = (bar & 4) ? 230 : 20;
          g = (bar & 2) ? 230 : 20;
          b = (bar & 1) ? 230 : 20;
        }
        if (x % 97 == 0 || y % 89 == 0) r = g = b = 250;  // fine lines
      } else {
        // A landscape-like scene: sky, hills, a sun, then texture and grain.
        const double hill = 0.55 + 0.08 * sin(u * 7.0) + 0.05 * sin(u * 17.0 + 1.0);
        if (v < hill) {
          r = 90 + 80 * v;
          g = 140 + 60 * v;
          b = 230 - 40 * v;
        } else {
          r = 70 + 60 * (v - hill);
          g = 120 - 30 * (v - hill);
          b = 40;
        }
        const double dx = u - 0.75, dy = v - 0.25;
        if (dx * dx * 1.5 + dy * dy < 0.006) {
          r = 250;
          g = 230;
          b = 160;
        }
        const double texture = 60 * (ValueNoise(x, y, 96, 1) - 0.5) +
                               36 * (ValueNoise(x, y, 24, 2) - 0.5) +
                               24 * (ValueNoise(x, y, 6, 3) - 0.5);
        const double grain = static_cast<double>(Hash(x, y, 4) & 15) - 7.5;
        r += texture + grain;
        g += texture * 0.9 + grain;
        b += texture * 0.7 + grain;
      }
      uint8_t* d = &img.rgb[(static_cast<size_t>(y) * width + x) * 3];
      d[0] = ToByte(r);
      d[1] = ToByte(g);
      d[2] = ToByte(b);
    }
  }
  return img;
}

}  // namespace pcd
