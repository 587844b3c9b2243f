// Which vector instruction forms this process uses, decided once from the
// processor's features. A build with ZEPH_SIMD off always answers kNone.
#pragma once

namespace zeph::ipp {

enum class SimdLevel { kNone = 0, kSse2 = 1, kAvx2 = 2 };

// The level every dispatched operation uses for the life of the process.
SimdLevel simdLevel();

}  // namespace zeph::ipp
