/*
 * Probes the processor for AVX2, then SSE2, on the first simdLevel() call and keeps the answer in
 * a function-local static, initialised once even across threads.
 */
#include "platform/ipp/cpu_features.h"

namespace zeph::ipp {
namespace {

SimdLevel detect() {
#if defined(ZEPH_IPP_SIMD) && (defined(__x86_64__) || defined(__i386__))
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return SimdLevel::kAvx2;
  if (__builtin_cpu_supports("sse2")) return SimdLevel::kSse2;
#endif
  return SimdLevel::kNone;
}

}  // namespace

SimdLevel simdLevel() {
  static const SimdLevel level = detect();
  return level;
}

}  // namespace zeph::ipp
