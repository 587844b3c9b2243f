// Result codes of section acquisition: the section server, the table managers and their
// section wrappers (module 0x02).
#pragma once

#include <cstdint>

namespace zeph::section {

inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kEmptySection = 4;  // success: an empty section was ignored
inline constexpr uint32_t kOtherTable = 0xC0020001;
inline constexpr uint32_t kNoManager = 0xC0020002;
inline constexpr uint32_t kBadIndex = 0xC0020004;  // also: type out of range, key unknown
inline constexpr uint32_t kNullArgument = 0xC0020005;
inline constexpr uint32_t kNoDescriptor = 0xC0020006;
inline constexpr uint32_t kBadSection = 0xC0020007;
inline constexpr uint32_t kNotAttached = 0xC0020008;
inline constexpr uint32_t kNoMemory = 0xC002000A;
inline constexpr uint32_t kAlreadySet = 0xC0020023;
inline constexpr uint32_t kNotHeld = 0xC0020028;
inline constexpr uint32_t kNoResource = 0xC002F000;
inline constexpr uint32_t kNotRegistered = 0x40020023;  // success class

// Any result with either of the two top bits set.
inline constexpr bool failed(uint32_t r) { return (r & 0xC0000000u) != 0; }
// Both top bits set.
inline constexpr bool isError(uint32_t r) { return (r & 0xC0000000u) == 0xC0000000u; }

}  // namespace zeph::section
