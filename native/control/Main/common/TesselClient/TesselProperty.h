// Which engine interfaces a receiver's engine client creates and which engine notifications
// its observer turns into notes; each receiver fills both in its constructor.
#pragma once

#include <cstdint>
#include <cstring>

struct TesselUseProperty {
  uint8_t bytes[16] = {};
  enum : uint32_t {
    kLiveStream = 3,
    kStoredStream = 4,
    kChannelScanner = 5,
    kProgramScanner = 6,
    kDownloader = 7,
    kBoardScanner = 9,
    kBrowser = 10,
  };
  bool uses(uint32_t index) const { return bytes[index] != 0; }
  void set(uint32_t index, bool on) { bytes[index] = on ? 1 : 0; }
  int32_t standard() const {
    int32_t s;
    std::memcpy(&s, bytes + 12, sizeof s);
    return s;
  }
  void setStandard(int32_t s) { std::memcpy(bytes + 12, &s, sizeof s); }
};
static_assert(sizeof(TesselUseProperty) == 16, "16 bytes");

struct TesselNotifyProperty {
  uint8_t flags[9] = {};
  enum : uint32_t {
    kServiceAndErrors = 2,  // service selection and engine error notes
    kLiveChannel = 3,       // live channel information
    kEventInformation = 4,  // event information
    kFirstPlayed = 5,       // first video or audio played
  };
  bool on(uint32_t index) const { return flags[index] != 0; }
  void set(uint32_t index, bool value) { flags[index] = value ? 1 : 0; }
};
