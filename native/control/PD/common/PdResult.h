// Result codes of the platform-device layer (module 0x01).
#pragma once

#include <cstdint>

namespace zeph::pd {

inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kNotSupported = 0xC0010001;
inline constexpr uint32_t kNotFound = 0xC0010002;
inline constexpr uint32_t kNoTuner = 0xC0010003;
inline constexpr uint32_t kBadArgument = 0xC0010004;
inline constexpr uint32_t kNoClient = 0xC0010005;
inline constexpr uint32_t kWrongState = 0xC0010008;  // no stream-layer client, bad value read
inline constexpr uint32_t kInitFailed = 0xC0010020;  // builder, a client or the source type
inline constexpr uint32_t kPidRefused = 0xC0010101;  // the player refused a PID while decoding

}  // namespace zeph::pd
