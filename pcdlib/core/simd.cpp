#include "core/simd.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace pcd {
namespace {

#if defined(__i386__) || defined(__x86_64__)
constexpr unsigned kCpuid1EdxSse2 = 1u << 26;
constexpr unsigned kCpuid1EcxOsxsave = 1u << 27;
constexpr unsigned kCpuid1EcxAvx = 1u << 28;
constexpr unsigned kCpuid7EbxAvx2 = 1u << 5;
constexpr unsigned kXcr0SseAndAvxState = 0x6;

SimdLevel AskProcessor() {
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
}
#else
SimdLevel AskProcessor() { return SimdLevel::kScalar; }
#endif

}  // namespace

SimdLevel DetectedSimdLevel() {
  // -1 until asked; asking twice at once on two threads is harmless.
  static std::atomic<int> detected{-1};
  int level = detected.load(std::memory_order_relaxed);
  if (level < 0) {
    level = static_cast<int>(AskProcessor());
    detected.store(level, std::memory_order_relaxed);
  }
  return static_cast<SimdLevel>(level);
}

SimdLevel SimdLevelForSetting(const char* value, SimdLevel detected) {
  if (value != nullptr && strcmp(value, "off") == 0) return SimdLevel::kScalar;
  if (value != nullptr && strcmp(value, "sse2") == 0 && detected > SimdLevel::kSse2) {
    return SimdLevel::kSse2;
  }
  return detected;
}

SimdLevel SimdLevelFromEnvironment() {
  return SimdLevelForSetting(getenv("PCDLIB_SIMD"), DetectedSimdLevel());
}

const char* SimdLevelName(SimdLevel level) {
  switch (level) {
    case SimdLevel::kSse2: return "sse2";
    case SimdLevel::kAvx2: return "avx2";
    case SimdLevel::kScalar: break;
  }
  return "scalar";
}

}  // namespace pcd
