// Conversions between the engine's vocabulary (network ids, service type bytes, broadcast
// text, stream dates) and the receiver's (waves, records, UTF-16LE text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// Engine broadcast type of a network id: 6, 7 CS (3); 4 BS (2); 512 multimedia (1); else 0.
uint32_t getBroadcastType(uint16_t networkId);
// Wave of a network id: 6, 7 give 4; 4 gives 2; 512 gives 8; else 1.
uint32_t getBroadcastWave(uint16_t networkId);
// Engine broadcast type of a receiver wave: 2 gives 2, 4 gives 3, 8 gives 1, else 0.
uint32_t getBroadcastTypeOfWave(uint32_t wave);

// ARIB service type byte to the engine's service type, and back.
uint32_t convertServiceType(uint8_t aribType);
uint8_t convertServiceType(uint32_t engineType);

// Replaces the private-use code points the plain additional-symbol table gives by their
// standard ones, over `units` UTF-16LE code units. 0, or -1 for null data.
int convertArib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter(uint8_t* data, size_t units);

// Decodes broadcast text to zero-terminated UTF-16LE; the decoded length in bytes
// (terminator included), or -1 when decoding fails or the text does not fit the room.
int32_t toUtf16LE(const uint8_t* data, size_t length, uint8_t* out, size_t room,
                  int32_t standard = 0);
// As toUtf16LE, to Shift_JIS.
int32_t toSjis(const uint8_t* data, size_t length, uint8_t* out, size_t room, int32_t standard = 0);
// The application's entry: plain additional symbols, then their standard code points.
// 0, or -1 on failure.
int convertToUtf16LE(const uint8_t* data, size_t length, uint8_t* out, size_t room);
// Text in a record's character code (0 as received, 1 Shift_JIS, 2 UTF-16LE); the length
// written, 0 when the text is empty, does not fit or fails to decode.
uint32_t convertText(uint32_t charCode, const uint8_t* data, size_t length, uint8_t* out,
                     size_t room, int32_t standard = 0);

namespace zeph::receiver {
enum class ComponentKind { Video, Audio };
// Of up to 32 component type bytes, those of television components, in their order.
std::vector<uint8_t> extractTvComponents(ComponentKind kind, const uint8_t* types, size_t count,
                                         uint32_t standard, bool fullSegment);

// The stream's date and time (16-bit modified Julian date, then hour, minute and second in
// BCD, Japan time) as the instant it names: seconds since 1970-01-01 00:00:00 UTC. Dates below
// MJD 50000 are read as after 2038.
int64_t totSeconds(const uint8_t date[5]);
}  // namespace zeph::receiver

// Texts of the current local date and time for debug lines: eight buffers used in turn, one
// per call, under one lock for the process.
class DebugDateTime {
 public:
  static constexpr int kBuffers = 8;
  static constexpr size_t kTextBytes = 24;  // "2014/03/05 07:08:09.010" and its terminator
  static DebugDateTime& shared();
  // The next buffer, filled with the time now; valid until eight later calls.
  const char* next();

 private:
  std::mutex mutex_;
  char buffers_[kBuffers][kTextBytes] = {};
  int index_ = 0;
};

// "%04d/%02d/%02d %02d:%02d:%02d.%03d" of the current local time (DebugDateTime::shared()).
const char* getStrTime();
