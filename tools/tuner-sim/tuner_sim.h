// A simulated tuner stick behind the simulated USB bus. It answers every command of
// the stick's protocol, sends status and battery events at the monitoring intervals
// and, while streaming, plays the transport-stream file of the selected frequency in
// stream-data frames of random size, looped and paced at a given bit rate.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/usb/usb_device.h"

namespace tunersim {

// The stick's identity on the bus.
constexpr uint16_t kVendorId = 0x3275;
constexpr uint16_t kProductId = 0x0080;
constexpr const char* kModelName = "ZEPH-QM200";

struct Config {
  std::string serialNumber = "ZQ200SIM0001";
  uint64_t bitRate = 0;       // stream bits per second; 0: as fast as the host reads
  uint32_t minFrameBody = 1;  // stream-data frames carry min..max bytes (at most 16,384)
  uint32_t maxFrameBody = 16384;
  double garbageChance = 0;  // chance of a run of garbage (never 0xAC) before a frame
  uint32_t maxGarbage = 64;
  uint32_t seed = 1;
  size_t pipeLimit = 256 << 10;  // bytes the stick holds for the host before it waits
  // Each TOT sent (PID 0x14) carries the wall clock in Japan time, so that a looped file
  // never moves the broadcast's time back.
  bool liveClock = false;
};

// A TOT packet (188 bytes, PID 0x14, its section whole in it) with the time set to the
// given seconds since 1970 (UTC) in Japan time and its CRC made again; other packets and
// sections too long for the packet are left as they are. Returns whether it was rewritten.
bool rewriteTot(uint8_t* packet, int64_t unixSeconds);

// The tuner-state record the stick reports (status events and 0x0203).
struct TunerState {
  bool sync = true;
  int16_t cn = 250;
  int8_t level = 60;
  uint32_t bitErrors[3] = {0, 0, 0};
  uint32_t bits[3] = {1000000, 1000000, 0};
  uint32_t packetErrors[3] = {0, 0, 0};
  uint32_t packets[3] = {1000, 1000, 0};
};

// One command as the stick received it.
struct Command {
  uint16_t id = 0;
  uint16_t tag = 0;
  std::vector<uint8_t> params;
};

class TunerSim : public zusb::sim::Gadget, public std::enable_shared_from_this<TunerSim> {
 public:
  explicit TunerSim(Config config = {});
  ~TunerSim() override;
  TunerSim(const TunerSim&) = delete;
  TunerSim& operator=(const TunerSim&) = delete;

  // Which file plays for a frequency; the default plays for any other frequency.
  // A frequency without a file (and no default) has no station: no sync, no stream.
  void setStationFile(uint32_t frequencyHz, const std::string& path);
  void setDefaultFile(const std::string& path);

  // Plugging into and out of the simulated bus.
  void plugIn();
  void unplug();

  // Faults.
  void setSilent(bool silent);                         // answers no command
  void setResponseDelay(std::chrono::milliseconds d);  // answers late, with the tag of the command
  // Replaces the response data of a command id (wrong sizes), or its status.
  void setResponseData(uint16_t commandId, std::optional<std::vector<uint8_t>> data);
  void setResponseStatus(uint16_t commandId, uint16_t status);
  void sendGarbage(size_t count);                   // bytes without a start code, now
  void sendRaw(const std::vector<uint8_t>& bytes);  // any bytes, now
  void closePipe();                                 // bulk-in fails from now on

  void setTunerState(const TunerState& state);
  TunerState tunerState();
  void setBattery(uint32_t milliVolt, bool charging);

  // What the host did.
  std::vector<Command> commands();
  uint32_t frequency();
  bool streaming();
  uint64_t streamedBytes();
  // Seconds of the stream the stick held back at its rate: time that passed while its pipe
  // was full (the host did not read) or its own thread was late beyond what the pipe holds.
  // A recording on a starved machine is that much shorter than the time it took.
  // Read without the stick's lock, from any thread.
  double heldBackSeconds() const;
  int reEnumerations();

  // zusb::sim::Gadget
  uint16_t vendorId() const override { return kVendorId; }
  uint16_t productId() const override { return kProductId; }
  std::string name() const override { return kModelName; }
  std::string serialNumber() const override { return mConfig.serialNumber; }
  int bulkOut(const uint8_t* data, uint32_t length) override;
  int bulkIn(uint8_t* buffer, uint32_t size, uint32_t* got, uint32_t timeoutMs) override;
  void abortIn() override;
  void detached() override;
  void reEnumerated() override;

 private:
  using Clock = std::chrono::steady_clock;
  void handleCommand(const Command& c);
  void respond(const Command& c, uint16_t status, const std::vector<uint8_t>& data);
  void pushLocked(const std::vector<uint8_t>& frame);
  std::vector<uint8_t> tunerRecordLocked() const;
  std::vector<uint8_t> batteryLocked() const;
  // The file at path as read (again when it changed), or null when it is missing or empty.
  std::shared_ptr<const std::vector<uint8_t>> fileLocked(const std::string& path);
  void loadStationLocked();
  void deviceThread();
  void streamSomeLocked(Clock::time_point now);

  const Config mConfig;
  std::mutex mMutex;
  std::condition_variable mCond;     // wakes the device thread
  std::condition_variable mOutCond;  // wakes the host's bulk-in reader and a waiting streamer
  std::deque<uint8_t> mOut;          // bytes waiting for the host's bulk-in reads
  std::vector<uint8_t> mIn;          // command bytes being assembled
  std::vector<Command> mCommands;
  std::map<uint32_t, std::string> mStations;
  std::string mDefaultFile;
  // Station files as read, kept while their size and time of change hold, so that tuning
  // costs no read of a file already read (a loaded machine reads a large one slowly).
  struct LoadedFile {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type changed;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
  };
  std::map<std::string, LoadedFile> mFiles;
  std::shared_ptr<const std::vector<uint8_t>> mStream;  // the current station's file, or null
  size_t mStreamPos = 0;
  // The packet being sent from mPatchedAt as rewritten by the live clock (none: SIZE_MAX).
  std::array<uint8_t, 188> mPatched{};
  size_t mPatchedAt = SIZE_MAX;
  uint32_t mFrequency = 0;
  bool mStreaming = false;
  uint64_t mStreamed = 0;
  double mBudget = 0;
  std::atomic<double> mHeldBackSeconds{0};  // written under mMutex
  Clock::time_point mLastTick;
  uint16_t mSignalInterval = 0;
  uint16_t mBatteryInterval = 0;
  Clock::time_point mNextSignal;
  Clock::time_point mNextBattery;
  bool mSilent = false;
  std::chrono::milliseconds mDelay{0};
  std::deque<std::pair<Clock::time_point, std::vector<uint8_t>>> mDelayed;
  std::map<uint16_t, std::optional<std::vector<uint8_t>>> mDataOverride;
  std::map<uint16_t, uint16_t> mStatusOverride;
  TunerState mState;
  uint32_t mBatteryMv = 3800;
  bool mCharging = false;
  bool mPipeClosed = false;
  bool mGone = false;
  bool mPlugged = false;
  bool mStop = false;
  uint64_t mAbortGen = 0;
  int mReEnumerations = 0;
  std::mt19937 mRng;
  std::thread mThread;
};

}  // namespace tunersim
