// Result codes of the engine core's component frame (module 0x03) and of a component's
// interface object (module 0x04).
#pragma once

#include <cstdint>

namespace zeph::core {

inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kNoComponent = 0xC0030002;
inline constexpr uint32_t kAlreadyInitialized = 0xC0030008;
inline constexpr uint32_t kNoMemory = 0xC003000A;
inline constexpr uint32_t kNoInterface = 0xC004000A;

inline constexpr bool failed(uint32_t r) { return (r & 0xC0000000u) != 0; }

}  // namespace zeph::core
