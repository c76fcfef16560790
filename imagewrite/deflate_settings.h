// The Deflate settings the PNG and TIFF writers share: zlib's fast
// match-finder (level 3) with the larger hash table, and with every string
// of a match up to 16 bytes long entered in it (level 3 enters them up to
// 6): within a few per cent of zlib's best on Photo CD scans in a third of
// the time, and 1 % smaller than plain level 3 at its speed.
#ifndef IMAGEWRITE_DEFLATE_SETTINGS_H_
#define IMAGEWRITE_DEFLATE_SETTINGS_H_

#include <zlib.h>

namespace imagewrite {

constexpr int kDeflateLevel = 3;
constexpr int kDeflateMemLevel = 9;
constexpr int kDeflateGoodLength = 4;
constexpr int kDeflateMaxInsert = 16;
constexpr int kDeflateNiceLength = 32;
constexpr int kDeflateMaxChain = 32;

// deflateInit2 with those settings; `windowBits` as zlib takes it (15 for a
// zlib stream, -15 for raw Deflate). False when zlib refuses (no memory).
inline bool StartDeflate(z_stream* z, int windowBits) {
  if (deflateInit2(z, kDeflateLevel, Z_DEFLATED, windowBits, kDeflateMemLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  deflateTune(z, kDeflateGoodLength, kDeflateMaxInsert, kDeflateNiceLength, kDeflateMaxChain);
  return true;
}

}  // namespace imagewrite

#endif  // IMAGEWRITE_DEFLATE_SETTINGS_H_
