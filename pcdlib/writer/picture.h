// Pictures on their way into an Image Pac: RGB input, fitting it to the
// 3072 x 2048 landscape frame, PhotoYCC planes and their 2:1 reductions.
#ifndef PCDLIB_WRITER_PICTURE_H_
#define PCDLIB_WRITER_PICTURE_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace pcd {

// 8-bit RGB, rows top to bottom, 3 bytes a pixel.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// A plane of floating-point samples.
struct FloatPlane {
  int width = 0;
  int height = 0;
  std::vector<float> v;
  float& At(int x, int y) { return v[static_cast<size_t>(y) * width + x]; }
  float At(int x, int y) const { return v[static_cast<size_t>(y) * width + x]; }
};

// The picture turned 90 degrees clockwise.
RgbImage TurnClockwise(const RgbImage& in);

// Scales `in` to fit inside width x height keeping its aspect (up or down,
// Lanczos-2), centred on black.
RgbImage FitInto(const RgbImage& in, int width, int height);

// PhotoYCC of each pixel, as the exact inverse of the display conversion
//   R = 1.3584 Y + 1.8215 (C2 - 137)
//   G = 1.3584 Y - 0.4302726 (C1 - 156) - 0.9271435 (C2 - 137)
//   B = 1.3584 Y + 2.2179 (C1 - 156)
// i.e. L = 0.29888 R + 0.58720 G + 0.11391 B (solved from the rows above),
// Y = L / 1.3584, C1 = 156 + (B - L) / 2.2179, C2 = 137 + (R - L) / 1.8215.
// Not rounded: the reductions work on these.
void RgbToYcc(const RgbImage& in, FloatPlane* y, FloatPlane* c1, FloatPlane* c2);

// Halves a plane with a Lanczos-2 kernel centred on the even samples (taps
// at -3..3 of about -0.032, 0, 0.284, 0.495, 0.284, 0, -0.032), so each
// output sample sits where the 2x enlargement keeps it. Edges are repeated.
FloatPlane Reduce(const FloatPlane& in);

// Rounds to 0..255.
std::vector<uint8_t> Quantize(const FloatPlane& in);

// Test pictures: "photo" (smooth shapes, several octaves of texture and
// grain: dense residuals), "pattern" (gradients, bars, rings and fine
// lines), "flat" (one mid grey: nearly no residuals). Empty for other names.
RgbImage SyntheticPicture(const std::string& name, int width, int height);

}  // namespace pcd

#endif  // PCDLIB_WRITER_PICTURE_H_
