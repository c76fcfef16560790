// Which vector instructions this processor and its operating system offer,
// asked once per process (CPUID and, for AVX2, whether the system saves the
// YMM registers). Our Photo CD library and the image encoders both choose
// their kernels from it. Their builds assume no vector unit, so that they
// run on any 32-bit x86 processor; only kernels chosen by this level use
// one (each carries its instruction set as a target attribute).
#ifndef PCDFILTER_COMMON_SIMD_LEVEL_H_
#define PCDFILTER_COMMON_SIMD_LEVEL_H_

#include <stdint.h>
#include <string.h>

#include <atomic>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace common {

enum class SimdLevel {
  kScalar = 0,
  kSse2 = 1,
  kAvx2 = 2,
};

inline SimdLevel AskProcessorSimdLevel() {
#if defined(__i386__) || defined(__x86_64__)
  constexpr unsigned kCpuid1EdxSse2 = 1u << 26;
  constexpr unsigned kCpuid1EcxOsxsave = 1u << 27;
  constexpr unsigned kCpuid1EcxAvx = 1u << 28;
  constexpr unsigned kCpuid7EbxAvx2 = 1u << 5;
  constexpr unsigned kXcr0SseAndAvxState = 0x6;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // __get_cpuid checks first (on 32-bit x86) that the processor has CPUID.
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return SimdLevel::kScalar;
  if ((edx & kCpuid1EdxSse2) == 0) return SimdLevel::kScalar;
  const unsigned features1 = ecx;
  if ((features1 & kCpuid1EcxOsxsave) == 0 || (features1 & kCpuid1EcxAvx) == 0) {
    return SimdLevel::kSse2;
  }
  // The system must save the YMM registers across task switches.
  uint32_t xcr0Low = 0, xcr0High = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
  if ((xcr0Low & kXcr0SseAndAvxState) != kXcr0SseAndAvxState) return SimdLevel::kSse2;
  if (__get_cpuid_max(0, nullptr) < 7) return SimdLevel::kSse2;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return (ebx & kCpuid7EbxAvx2) != 0 ? SimdLevel::kAvx2 : SimdLevel::kSse2;
#else
  return SimdLevel::kScalar;
#endif
}

// The best level this processor and system support, asked once per
// process (each DLL and program has its own copy of the answer).
inline SimdLevel DetectedSimdLevel() {
  // -1 until asked; asking twice at once on two threads is harmless.
  static std::atomic<int> detected{-1};
  int level = detected.load(std::memory_order_relaxed);
  if (level < 0) {
    level = static_cast<int>(AskProcessorSimdLevel());
    detected.store(level, std::memory_order_relaxed);
  }
  return static_cast<SimdLevel>(level);
}

// The level for a setting that may lower the choice but never raise it:
// "off" the scalar kernels, "sse2" SSE2 at most, anything else (or null)
// what the processor has, `detected`.
inline SimdLevel SimdLevelForSetting(const char* value, SimdLevel detected) {
  if (value != nullptr && strcmp(value, "off") == 0) return SimdLevel::kScalar;
  if (value != nullptr && strcmp(value, "sse2") == 0 && detected > SimdLevel::kSse2) {
    return SimdLevel::kSse2;
  }
  return detected;
}

// "scalar", "sse2" or "avx2".
inline const char* SimdLevelName(SimdLevel level) {
  switch (level) {
    case SimdLevel::kSse2: return "sse2";
    case SimdLevel::kAvx2: return "avx2";
    case SimdLevel::kScalar: break;
  }
  return "scalar";
}

}  // namespace common

#endif  // PCDFILTER_COMMON_SIMD_LEVEL_H_
