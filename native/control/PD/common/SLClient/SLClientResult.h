// Result codes of the stream-layer clients (module 0x11): the stream engine's results as the
// platform-device layer sees them, and the clients' own checks.
#pragma once

#include <cstdint>

namespace zeph::slclient {

inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kNotFound = 0xC0110002;
inline constexpr uint32_t kBadArgument = 0xC0110004;
inline constexpr uint32_t kNoObject = 0xC0110005;     // no player, graph or tuner object
inline constexpr uint32_t kWrongState = 0xC0110008;   // no builder, or wrong state
inline constexpr uint32_t kNoMemory = 0xC011000A;     // no player, or out of memory
inline constexpr uint32_t kGraphFailed = 0xC0110022;  // the graph was not created

inline constexpr bool isError(uint32_t r) { return (r & 0xC0000000u) == 0xC0000000u; }

}  // namespace zeph::slclient
