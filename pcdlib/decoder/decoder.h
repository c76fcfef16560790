// One open Image Pac as the library's callers see it: a resolution in force
// (a rung of the ladder), an output format fixed at open, an orientation,
// and the two ways of reading pixels (bands of rows, the whole image as a
// packed device-independent bitmap). The PCDLIB32 shim maps its ten
// operations onto this class one to one; natively, tests use it directly.
//
// Orientation codes (what set orientation accepts and query orientation
// reports; the picture is stored landscape, and the code names the turn
// applied to it on the way out):
//   code  turn of the stored picture          from attribute rotation bits
//   0     none (band and whole-image reads)   0
//   4     90 degrees counter-clockwise         1
//   5     180 degrees                          2
//   7     90 degrees clockwise                 3
// Codes 4 and 7 exchange width and height. Codes with the bit of value 4
// are delivered by the whole-image read only. Every other code is refused.
//
// Not thread-safe: one Decoder serves one caller at a time; separate
// Decoders share nothing and may be used on separate threads at once.
#ifndef PCDLIB_DECODER_DECODER_H_
#define PCDLIB_DECODER_DECODER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "core/byte_source.h"
#include "core/highlights.h"
#include "core/image_pac.h"
#include "core/output_stage.h"
#include "core/pixel_kernels.h"
#include "core/status.h"
#include "core/trace.h"
#include "core/ycc_source.h"
#include "platform/pcd_library.h"
#include "residual/damage.h"
#include "residual/extension.h"

namespace pcd {

constexpr int32_t kOrientationNone = PCD_ORIENTATION_NONE;
constexpr int32_t kOrientationQuarterLeft = PCD_ORIENTATION_QUARTER_LEFT;
constexpr int32_t kOrientationHalf = PCD_ORIENTATION_HALF;
constexpr int32_t kOrientationQuarterRight = PCD_ORIENTATION_QUARTER_RIGHT;
// The bit that forces whole-image reads.
constexpr int32_t kOrientationWholeOnly = PCD_ORIENTATION_WHOLE_IMAGE_BIT;

// The orientation code that makes a picture stored with attribute rotation
// bits `rotation` (0-3) upright.
int32_t OrientationForRotation(int rotation);
bool IsKnownOrientation(int32_t code);

// The decoded whole image is the packed bitmap of platform/pcd_library.h:
// its header (kDibHeaderBytes), `colorCount` colour entries, then the rows,
// bottom row first, each RowBytes() long.

struct RowPlaces;

class Decoder {
 public:
  // Opens the Image Pac in `source` with rung 3 (768 x 512) in force and
  // orientation 0, rendering `format` with `highlights` (kClip when not
  // given; kAuto measures the file's Base image at the first read of
  // pixels). Null with `*status` set when the data is no Image Pac. `trace`,
  // when given, hears why this and every later call refuses and what damage
  // reading works around; it must outlive the Decoder. Every rung's pixel
  // loops run on `kernels`.
  static std::unique_ptr<Decoder> Open(std::unique_ptr<ByteSource> source, OutputFormat format,
                                       Highlights highlights, Status* status,
                                       Trace* trace = nullptr,
                                       const PixelKernels& kernels = DefaultKernels());
  static std::unique_ptr<Decoder> Open(std::unique_ptr<ByteSource> source, OutputFormat format,
                                       Status* status, Trace* trace = nullptr,
                                       const PixelKernels& kernels = DefaultKernels()) {
    return Open(std::move(source), format, Highlights::kClip, status, trace, kernels);
  }
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Puts `rung` (0-5, and 6 with an extension attached) in force; kNotHeld
  // when the file cannot be read there, in which case the previous rung
  // stays in force.
  Status SelectRung(int rung);
  // Makes rung 6 (64Base, 6144 x 4096) selectable, read from `extension`
  // (the file's own, kept from now on) over this file's 16Base.
  void AttachExtension(std::unique_ptr<Extension> extension);
  const Extension* GetExtension() const { return extension_.get(); }
  int Rung() const { return rung_; }

  SimdLevel Simd() const { return kernels_->level; }
  int32_t FormatCode() const { return pcd::FormatCode(format_); }

  // The code that turns this file's picture upright.
  int32_t FileOrientation() const { return OrientationForRotation(pac_->Rotation()); }
  // kBadArgument for an unknown code (the orientation in force is kept).
  Status SetOrientation(int32_t code);
  int32_t Orientation() const { return orientation_; }

  // Size of the picture as delivered, after the orientation in force.
  int Width() const;
  int Height() const;
  int RowBytes() const { return Width() * BytesPerPixel(format_); }

  // Rows top (inclusive) to bottom (exclusive) of the delivered picture:
  // row bottom - 1 at `buffer`, row top at (bottom - top - 1) * stride.
  // Refused (kBadArgument) for a rectangle outside the picture, left other
  // than 0, right other than Width(), a stride below RowBytes(), or an
  // orientation that is read whole only. Bands asked for top to bottom read
  // the file once; asking for an earlier row restarts the source.
  Status ReadBand(int top, int left, int bottom, int right, uint8_t* buffer, int32_t stride);

  // Rows top (inclusive) to bottom (exclusive) of the picture turned by
  // `orientation`, top row first: row y at buffer + (y - top) * stride, into
  // the caller's memory. Orientation 0 takes any band (bands asked for top
  // to bottom read the file once); the others take only the whole picture,
  // which is read in its stored orientation, each pixel put where the turn
  // takes it. Refused (kBadArgument) for an unknown code, rows outside the
  // picture, a part of a turned one, or a stride below its rows' bytes.
  Status ReadRows(int32_t orientation, int top, int bottom, uint8_t* buffer, int32_t stride);

  // Bytes of the decoded whole image for the rung and orientation in force.
  size_t WholeImageBytes() const;
  // kOk when the rectangle is the whole picture (0, 0, Height(), Width()),
  // as ReadWholeImage wants it; kBadArgument otherwise.
  Status CheckWholeImageRect(int top, int left, int bottom, int right) const;
  // Writes the decoded whole image to `out` (WholeImageBytes() long).
  Status ReadWholeImage(int top, int left, int bottom, int right, uint8_t* out);

  // The robust peak auto measured (core/highlights.h), once pixels have
  // been read under auto; -1 before, and under the other renderings.
  int32_t MeasuredPeak() const { return peak16_; }

  // What the file's residual levels have needed repairing since it was
  // opened, at every rung selected, and the levels it claims but does not
  // hold (found out when rung 4 or 5 is selected).
  const ResidualDamage& Damage() const { return damage_; }

 private:
  Decoder() = default;
  // Renders every stored row and puts each pixel where `orientation` turns
  // it, the rows of the turned picture at `out`.
  Status RenderTurned(int32_t orientation, const RowPlaces& out);
  // The same for a quarter turn: strips of stored rows, turned about their
  // diagonal (at 24 bits their samples, converted in their turned order).
  Status RenderQuarterTurn(int32_t orientation, const RowPlaces& out);
  // Under auto, measures the file and chooses its curve, once.
  Status PrepareHighlights();

  std::unique_ptr<ImagePac> pac_;
  ResidualDamage damage_;                 // before source_, which notes damage in it
  std::unique_ptr<Extension> extension_;  // before source_, which reads it
  OutputFormat format_ = OutputFormat::kRgb24;
  Highlights highlights_ = Highlights::kClip;
  const Shoulder* shoulder_ = nullptr;  // of the rows rendered (null: clip)
  bool measured_ = false;               // auto's curve chosen
  int32_t peak16_ = -1;
  std::unique_ptr<AutoShoulder> autoShoulder_;
  const PixelKernels* kernels_ = nullptr;
  int rung_ = 3;
  int32_t orientation_ = kOrientationNone;
  std::unique_ptr<YccSource> source_;
  std::unique_ptr<RowRenderer> renderer_;
  std::unique_ptr<uint8_t[]> row_;  // one stored row, for the whole-image turn
};

}  // namespace pcd

#endif  // PCDLIB_DECODER_DECODER_H_
