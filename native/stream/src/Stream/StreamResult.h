// Result codes of the stream engine: severity in bits 31-30, facility in bits 29-16, code in
// bits 15-0. Callers treat values up to 0x3FFFFFFF as success.
#pragma once

#include <cstdint>

constexpr uint32_t MakeStreamError(uint32_t facility, uint32_t code) {
  return 0xC0000000u | (facility << 16) | code;
}
constexpr uint32_t MakeStreamSuccess(uint32_t facility, uint32_t code) {
  return (facility << 16) | code;
}
constexpr uint32_t GetStreamSeverity(uint32_t result) { return result >> 30; }
constexpr bool IsStreamSuccess(uint32_t result) { return GetStreamSeverity(result) == 0; }

// Facilities.
enum StreamFacility : uint32_t {
  kStreamFacilityStream = 1,    // stream graph, players, media allocators
  kStreamFacilitySource = 2,    // live tuner source, recorders as sources
  kStreamFacilityDemux = 3,     // demultiplexer with its PES and section handlers
  kStreamFacilityAVPlayer = 4,  // AV player, decoders, renderers, A/V synchronisation
  kStreamFacilitySdRec = 5,     // one-segment recorder
  kStreamFacilityFSRec = 6,     // full-segment recorder
};

// Codes.
enum StreamCode : uint32_t {
  kStreamCodeOk = 0x0000,
  kStreamCodeNotSupported = 0x0001,
  kStreamCodeNotPresent = 0x0002,
  kStreamCodeNoInterface = 0x0003,
  kStreamCodeBadArgument = 0x0004,
  kStreamCodeNotReady = 0x0005,
  kStreamCodeNotAllowed = 0x0006,
  kStreamCodeOutOfRange = 0x0007,
  kStreamCodeWrongState = 0x0008,
  kStreamCodeOutOfMemory = 0x000A,
  kStreamCodeNotInitialised = 0x0021,
  kStreamCodeSourceFailed = 0x0022,
  kStreamCodeTimeOut = 0x0026,
  kStreamCodeCancelled = 0x0027,
  kStreamCodeNothing = 0x0028,
  kStreamCodeEndOfData = 0x0053,
  kStreamCodeReadError = 0x0059,
  kStreamCodeEndOfStream = 0x0090,
  kStreamCodeFailure = 0xF001,
};

// The demultiplexer's results (facility 3).
namespace demux_result {
constexpr uint32_t kOk = MakeStreamSuccess(kStreamFacilityDemux, kStreamCodeOk);
constexpr uint32_t kBadArgument = MakeStreamError(kStreamFacilityDemux, kStreamCodeBadArgument);
constexpr uint32_t kOutOfRange = MakeStreamError(kStreamFacilityDemux, kStreamCodeOutOfRange);
constexpr uint32_t kWrongState = MakeStreamError(kStreamFacilityDemux, kStreamCodeWrongState);
constexpr uint32_t kOutOfMemory = MakeStreamError(kStreamFacilityDemux, kStreamCodeOutOfMemory);
constexpr uint32_t kNotInitialised =
    MakeStreamError(kStreamFacilityDemux, kStreamCodeNotInitialised);
constexpr uint32_t kTimeOut = MakeStreamError(kStreamFacilityDemux, kStreamCodeTimeOut);
constexpr uint32_t kCancelled = MakeStreamError(kStreamFacilityDemux, kStreamCodeCancelled);
constexpr uint32_t kNothing = MakeStreamError(kStreamFacilityDemux, kStreamCodeNothing);
constexpr uint32_t kFailure = MakeStreamError(kStreamFacilityDemux, kStreamCodeFailure);
}  // namespace demux_result
