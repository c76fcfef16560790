// Digests (FNV-1a 64) of what the library decodes from the sample
// hopper.pcd, 24-bit output, made by the native build's tests. The native
// and the win32 tests compare against this one table, so the DLL under wine
// -- alone and behind the module -- delivers exactly the native decode.
#ifndef PCDFILTER_TESTS_PCDLIB_HOPPER_DIGESTS_H_
#define PCDFILTER_TESTS_PCDLIB_HOPPER_DIGESTS_H_

#include <stdint.h>

namespace pcd_test {

struct HopperDigests {
  uint64_t bands;         // orientation 0: the rows top to bottom
  uint64_t whole;         // orientation 0: the decoded whole image, header included
  uint64_t halfTurnRows;  // orientation 5: the whole image's rows, in stored order
};

// Rungs 0-3.
constexpr HopperDigests kHopper[4] = {
    {0xaab1b946fcb00e17ull, 0x9372f23ac76add42ull, 0xc80a563879e115ebull},
    {0x74d1fd2bd18ec33dull, 0x7ed7f530ce8bfc21ull, 0x02fc24ad66d7e0d9ull},
    {0x20cf75858b833ebeull, 0xf35f9f6c6ddbf55full, 0xaa4d1973d0676228ull},
    {0xe9ca10aa6a3a7dc8ull, 0x184893ec36185b8cull, 0xe1bdb38718c53162ull},
};
// Rung 1 at orientation 7, the whole image with its header.
constexpr uint64_t kHopperRung1Code7 = 0x54aa4ae053b4941full;

}  // namespace pcd_test

#endif  // PCDFILTER_TESTS_PCDLIB_HOPPER_DIGESTS_H_
