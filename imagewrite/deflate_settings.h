// The Deflate settings the PNG and TIFF writers share: zlib's fast
// match-finder (level 3) with the larger hash table, and with every string
// of a match up to 16 bytes long entered in it (level 3 enters them up to
// 6): within a few per cent of zlib's best on Photo CD scans in a third of
// the time, and 1 % smaller than plain level 3 at its speed.
#ifndef IMAGEWRITE_DEFLATE_SETTINGS_H_
#define IMAGEWRITE_DEFLATE_SETTINGS_H_

#include <stddef.h>
#include <stdint.h>
#include <zlib.h>

#include <vector>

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

// How many bytes `size` bytes at `data` deflate to at zlib's quickest
// (level 1) behind the `dictionarySize` bytes before them: a trial of how
// well data compresses. `out` is room for the result (it grows to fit); 0
// when zlib refuses.
inline size_t QuickDeflatedSize(const uint8_t* dictionary, size_t dictionarySize,
                                const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
  out->resize(size + size / 8 + 4096);
  z_stream z = {};
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  const size_t use = dictionarySize < 32768 ? dictionarySize : 32768;
  if (use > 0) deflateSetDictionary(&z, dictionary + dictionarySize - use, static_cast<uInt>(use));
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(out->size());
  const int result = deflate(&z, Z_FINISH);
  const size_t total = out->size() - z.avail_out;
  deflateEnd(&z);
  return result == Z_STREAM_END ? total : 0;
}

}  // namespace imagewrite

#endif  // IMAGEWRITE_DEFLATE_SETTINGS_H_
