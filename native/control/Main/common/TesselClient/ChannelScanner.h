// The receiver's channel-scan thread: up to four waves of frequencies scanned one step at a
// time through the engine's doScan, with progress notes to the receiver; a channel scan walks
// every frequency, a channel search stops at the first frequency carrying a service of the
// receiver's segment kind. It also keeps the channel lists the receiver sets and answers the
// receiver's channel-list questions.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "native/control/Main/common/Receiver/ChannelFrequency.h"
#include "native/control/Main/common/Receiver/ReceiverTypes.h"
#include "native/control/tessel/Tessel/CTesselChannel.h"
#include "native/control/tessel/lib/base/CUList.h"

class ITesselChannelScanner;
class ITesselPreferenceManager;

class ChannelScanner {
 public:
  typedef uint32_t CharCode;  // as IReceiverParam::CharCode
  enum State : uint32_t {
    kScanning = 0x01,
    kStopped = 0x02,
    kCancelled = 0x04,
    kTerminating = 0x08,
    kFinished = 0x10,
  };
  static constexpr uint32_t kMaxWaves = 4;
  static constexpr uint32_t kDefaultTimeoutMs = 6000;
  static constexpr uint32_t kSatelliteTimeoutMs = 20000;

  explicit ChannelScanner(const ReceiverInitParam& param);
  ~ChannelScanner();
  ChannelScanner(const ChannelScanner&) = delete;
  ChannelScanner& operator=(const ChannelScanner&) = delete;

  uint32_t init(TesselStandard standard, ITesselChannelScanner* scanner,
                ITesselPreferenceManager* preferences);
  uint32_t term();
  uint32_t addObserver(IReceiverObserver* observer);
  uint32_t removeObserver(IReceiverObserver* observer);

  // Adds one wave to the plan: a custom frequency table (types 0 and 1 only) or the type's
  // own table; a negative time-out takes 6,000 ms. 0x80000001 beyond four waves or for a type
  // above 3; 0x80000002 while scanning.
  uint32_t prepare(uint32_t type, int32_t timeoutMs, const uint32_t* frequencies, uint32_t count,
                   bool search, bool stopAtAnyFind);
  uint32_t start();
  uint32_t stop();
  uint32_t cancel();
  bool isActive() const { return isState(kScanning); }
  bool isState(uint32_t bits) const;

  uint32_t setAreaCode(uint32_t areaCode);
  uint32_t getAreaCode(uint32_t& areaCode);
  uint32_t setChannelList(uint32_t type, const CTesselChannel* channels, uint32_t count,
                          CharCode code);
  uint32_t getChannelNums(uint32_t type, uint32_t* count = nullptr);
  uint32_t getChannel(CTesselChannel& out, CharCode& code, uint32_t type, uint32_t index);
  // key = network id << 16 | service id, looked up across the types.
  uint32_t getChannel(CTesselChannel& out, CharCode& code, uint32_t key);
  bool hasPresetChannel(uint32_t type);
  void clearPresetChannel(uint32_t type);
  uint32_t clear(uint32_t type);
  void SetOperationMode(uint32_t mode);

  // A type's stored list (the engine's) as a block: a 16-byte header {length, record size
  // 276, 0xAAAA, 0xBBBB} and one 276-byte record per channel, little-endian.
  static constexpr uint32_t kHeaderBytes = 16;
  static constexpr uint32_t kRecordBytes = 276;
  // The block's size: 16 + 276 per channel (16 when the list cannot be read).
  uint32_t getBytes(uint32_t type);
  // Writes the block; 0x80000001 for a type above 3 or a buffer too short for the list,
  // 0x80000004 without a readable list.
  uint32_t save(uint32_t type, uint8_t* buffer, uint32_t length);
  // Replaces the type's stored list by the block's channels; 0x80000001 for a type above 3
  // or a block whose header or length does not hold (nothing is changed then).
  uint32_t load(uint32_t type, const uint8_t* buffer, uint32_t length);

 private:
  struct Wave {
    uint32_t type = 0;
    uint32_t timeoutMs = 0;
    std::vector<uint32_t> frequencies;  // each wave holds its own copy
    const uint16_t* transportStreamIds = nullptr;
  };
  struct Preset {
    std::vector<CTesselChannel> channels;
    CharCode code = 0;
  };

  void task();
  void setState(uint32_t state);
  // Scanning becomes finished; any other state stays (a stop, cancel or term came first).
  void finish();
  // The step in flight must not go on: the state left scanning or a stop is under way.
  bool ending() const;
  void wake();
  // Clears the plan of a scan that has ended (under the scan lock); a plan prepared since
  // is kept.
  void initParams();
  void clearPlan();  // under the scan lock
  note_msg_t endNote(uint32_t lastFrequency) const;
  uint32_t startScan(uint32_t wave);  // under the scan lock
  uint32_t stopScan(bool cancel);
  uint32_t doScan(std::vector<note_msg_t>& notes);
  void post(std::vector<note_msg_t>& notes);
  uint32_t totalFrequencies() const;
  bool fullSegment();

  std::mutex paramMutex_;
  ReceiverInitParam param_;
  TesselStandard standard_ = 0;
  ITesselChannelScanner* scanner_ = nullptr;
  ITesselPreferenceManager* preferences_ = nullptr;

  mutable std::mutex stateMutex_;
  uint32_t state_ = kStopped;
  bool scanTypes_[4] = {};    // the types the last start scans
  bool planUsed_ = false;     // a started scan used the plan; the next prepare begins afresh
  bool notePending_ = false;  // start is posting its note: no step runs before it is queued
  bool stopping_ = false;     // a stop or cancel is under way
  bool startFailed_ = false;  // the engine's scanner did not start for a wave
  std::mutex wakeMutex_;
  std::condition_variable wakeCv_;
  bool woken_ = false;

  std::recursive_mutex scanMutex_;  // start, stop and a step; guards the plan
  std::vector<Wave> waves_;
  uint32_t waveIndex_ = 0;
  uint32_t frequencyIndex_ = 0;
  bool prepared_[4] = {};
  uint32_t style_ = 1;  // 1 channel scan, 2 channel search
  bool stopAtAnyFind_ = false;

  std::mutex presetMutex_;
  Preset presets_[4];
  std::mutex foundMutex_;
  CUList found_;
  std::mutex observerMutex_;
  IReceiverObserver* observer_ = nullptr;
  std::mutex engineMutex_;
  bool engineScanning_ = false;
  std::thread thread_;
};
