// Result codes of the engine layer (module 0x04). Layer operations answer them as `long`: the
// 32-bit code in the low half, the upper half 0.
#pragma once

namespace zeph::layer {

inline constexpr long kOk = 0;
inline constexpr long kNotSupported = 0xC0040001;
inline constexpr long kUnknownSelection = 0xC0040002;
inline constexpr long kNotExist = 0xC0040003;      // the object or component does not exist
inline constexpr long kNullArgument = 0xC0040004;  // also a caller's buffer too small
inline constexpr long kMissing = 0xC0040005;       // bad argument, required component missing
inline constexpr long kWrongState = 0xC0040008;
inline constexpr long kTooSmall = 0xC0040009;   // a list larger than the caller's array
inline constexpr long kNoMemory = 0xC004000A;   // also a core component missing at initialisation
inline constexpr long kNoHandler = 0xC0040021;  // no elementary-stream handler or DSM-CC component
inline constexpr long kAlreadyStarted = 0xC0040023;  // also: no current or default component
inline constexpr long kNoCurrent = 0xC0040023;
inline constexpr long kHandlerMissing = 0xC004F001;  // handler or its center missing
inline constexpr long kLockFailed = 0xC0030008;
inline constexpr long kModule = 0xC0040000;  // ORed into a failing video output's error
// The streams' and programme scanner's codes.
inline constexpr long kNotSynchronised = 0xC00E2020;   // the tuner has no lock
inline constexpr long kNotInChannelList = 0xC00E2040;  // no stored record for the selection
inline constexpr long kScanNoLock = 0xC0042020;        // a scanned transport stream has no lock
// The channel and board scanners' and the downloader's codes.
inline constexpr long kNoEvent = 0xC0040000;      // a wake-up event could not be made
inline constexpr long kNoList = 0xC0040007;       // no stored list, no channel, unknown module
inline constexpr long kNoSync = 0xC0040026;       // the tuner did not lock on the frequency
inline constexpr long kNoEntry = 0xC0040028;      // nothing (left) to take, module not yet known
inline constexpr long kUnsupported = 0xC004F000;  // broadcast or download type; list set-up
// Success-class results of a channel scan step.
inline constexpr long kScanNothing = 38;  // nothing usable arrived in time
inline constexpr long kScanStopped = 39;  // the scan was stopped or cancelled meanwhile

// An error has either of the two top bits of the 32-bit code set.
inline constexpr bool failed(long r) { return (static_cast<unsigned long>(r) & 0xC0000000ul) != 0; }

}  // namespace zeph::layer
