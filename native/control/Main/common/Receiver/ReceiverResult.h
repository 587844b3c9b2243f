// Result codes of the receivers and the mapping of engine results onto them. Values up to
// 0x3FFFFFFF count as success.
#pragma once

#include <cstdint>

namespace zeph::receiver {

inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kFailure = 0x80000000;       // no finer reason
inline constexpr uint32_t kBadParameter = 0x80000001;  // bad parameter or unknown kind
inline constexpr uint32_t kBusy = 0x80000002;          // busy or not possible now
inline constexpr uint32_t kNoObject = 0x80000003;      // no stream or object to act on
inline constexpr uint32_t kNotReady = 0x80000004;      // no queue, thread or client
inline constexpr uint32_t kNotSupported = 0x80000005;  // kind known, not supported here
inline constexpr uint32_t kNotImplemented = 0x80000006;
// The recording did not start, by reason.
inline constexpr uint32_t kRecordStartFirst = 0x80000009;
inline constexpr uint32_t kRecordStartLast = 0x8000000D;

inline constexpr bool isSuccess(uint32_t result) { return result <= 0x3FFFFFFF; }
// Both top bits set: an engine or device failure.
inline constexpr bool isError(uint32_t result) { return (result & 0xC0000000u) == 0xC0000000u; }

}  // namespace zeph::receiver

// An engine or device result as a receiver result: success stays 0; failures keep a distinct
// code for low 16 bits 1, 2, 4, 8 and 35 and become 0x80000000 otherwise.
uint32_t receiverErrorFromTesselError(uint32_t result);
