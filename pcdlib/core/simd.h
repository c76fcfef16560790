// Which vector instructions the library's pixel kernels may use. The
// processor is asked once (CPUID); the setting PCDLIB_SIMD, read at every
// open, can lower the choice but never raise it:
//   off   the scalar kernels (the reference every vector kernel must match)
//   sse2  SSE2 at most
//   any other value, or none: the best the processor offers (AVX2, SSE2)
// The builds themselves assume no vector unit, so the library loads and
// runs on any 32-bit x86 processor; only the kernels chosen here use one.
#ifndef PCDLIB_CORE_SIMD_H_
#define PCDLIB_CORE_SIMD_H_

namespace pcd {

enum class SimdLevel {
  kScalar = 0,
  kSse2 = 1,
  kAvx2 = 2,
};

// The best level this processor and operating system support (CPUID and,
// for AVX2, the register state the system saves). Asked once per process.
SimdLevel DetectedSimdLevel();

// The level for a value of PCDLIB_SIMD (null: not set) on a processor
// offering `detected`.
SimdLevel SimdLevelForSetting(const char* value, SimdLevel detected);

// SimdLevelForSetting(getenv("PCDLIB_SIMD"), DetectedSimdLevel()).
SimdLevel SimdLevelFromEnvironment();

// "scalar", "sse2" or "avx2".
const char* SimdLevelName(SimdLevel level);

}  // namespace pcd

#endif  // PCDLIB_CORE_SIMD_H_
