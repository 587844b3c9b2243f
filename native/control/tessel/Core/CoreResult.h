// Result codes of the engine core: its components (module 0x03), a component's interface
// object (module 0x04), the elementary-stream handlers (module 0x05) and the service
// selection's errors (module 0x0E).
#pragma once

#include <cstdint>

namespace zeph::core {

inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kNoComponent = 0xC0030002;
inline constexpr uint32_t kNullArgument = 0xC0030004;
inline constexpr uint32_t kNoLayer = 0xC0030005;
// The data-carousel component.
inline constexpr uint32_t kNotFound = 0xC0030004;      // unknown entry, or a buffer too small
inline constexpr uint32_t kAlreadyHeld = 0xC0030005;   // a recorder is held already
inline constexpr uint32_t kStateRefused = 0xC0030006;  // running already, or no PMT held
inline constexpr uint32_t kNotFoundWarning = 0x40030004;
inline constexpr uint32_t kNotRunningWarning = 0x40030006;  // not running, or collecting
inline constexpr uint32_t kAlreadyInitialized = 0xC0030008;
inline constexpr uint32_t kWrongState = 0xC0030008;  // not allowed now, or nothing to do it with
inline constexpr uint32_t kNoMemory = 0xC003000A;
// The time and event collectors.
inline constexpr uint32_t kNotFollowed = 0xC0030004;  // unknown service, missing section, bad value
inline constexpr uint32_t kNullPointer = 0xC0030005;
inline constexpr uint32_t kAlreadyFollowed = 0xC0030023;
// The common-download component.
inline constexpr uint32_t kDownloadNotLogoData = 0xC0030002;
inline constexpr uint32_t kDownloadBadType = 0xC0030004;
inline constexpr uint32_t kDownloadNullArgument = 0xC0030005;
inline constexpr uint32_t kDownloadRefused = 0xC0030007;  // section number or size out of range
inline constexpr uint32_t kDownloadNotAvailable = 0xC0030028;
inline constexpr uint32_t kDownloadUnsupported = 0xC003F000;  // type, or unknown logo
inline constexpr uint32_t kNullInfoArgument = 0xC0040004;
inline constexpr uint32_t kNoInterface = 0xC004000A;

// Elementary-stream handlers.
inline constexpr uint32_t kPesModule = 0xC0050000;  // ORed into errors passed up from below
inline constexpr uint32_t kPesNoDecoder = 0xC0050003;
inline constexpr uint32_t kPesHeld = 0xC0050005;  // also: null manager or null out pointer
inline constexpr uint32_t kPesNoMemory = 0xC005000A;

// Service selection.
inline constexpr uint32_t kServiceNotInPat = 0xC00E2031;
inline constexpr uint32_t kServicePmtTimeout = 0xC00E2032;
inline constexpr uint32_t kServicePatTimeout = 0xC00E2033;

inline constexpr bool failed(uint32_t r) { return (r & 0xC0000000u) != 0; }

}  // namespace zeph::core
