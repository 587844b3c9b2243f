// A channel scan over one or more waves, one after the other, for one area code, with one
// progress from 0 to 1 over the whole run. For each wave the receiver is readied and asked to
// scan; when the wave is finished its channels are collected, and at the end they are stored as
// the area's list together with the area's stored channels of the waves not scanned. The run
// state is kept under one lock: reports come on the receiver's thread, starts and cancels from
// the main thread or the bridge's queue, and the next wave starts on the main executor.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Channel.h"
#include "ChannelList.h"
#include "ControlModelDelegates.h"
#include "platform/foundation/value.h"

namespace zeph::app {

class ControlModel;

class ChannelScanController : public ScanDelegate,
                              public std::enable_shared_from_this<ChannelScanController> {
 public:
  static constexpr uint32_t kNitTimeoutNone = 0xFFFFFFFF;
  // Readies the receiver for a scan of the broadcast type; whether a receiver stands.
  using ReadyReceiver = std::function<bool(ControlModel& model, int64_t broadcastType)>;

  // Made shared, so that a wave started later on the main executor finds the controller only
  // while it lives.
  static std::shared_ptr<ChannelScanController> create(
      ChannelList& list = ChannelList::sharedInstance());
  struct Private {};
  ChannelScanController(Private, ChannelList& list);
  ~ChannelScanController() override;
  ChannelScanController(const ChannelScanController&) = delete;
  ChannelScanController& operator=(const ChannelScanController&) = delete;

  // Keeps the model and becomes its scan delegate; no model ends a run in progress.
  void setControlModel(std::shared_ptr<ControlModel> model);
  std::shared_ptr<ControlModel> controlModel() const;
  // The default re-creates the model's receiver: 260 for ISDB-Tmm, else 259.
  void setReadyReceiverFunction(ReadyReceiver ready);

  // 0 when the first wave's scan started, -1 when refused (a run in progress, no wave in the
  // type), or the failure of the first wave's start. The delegate is held weakly.
  int32_t startScanWithDelegate(std::weak_ptr<ScanDelegate> delegate, int64_t broadcastType,
                                uint8_t areaCode);
  // Drops the waves left, asks the receiver to abort and ends the run; its later reports are
  // ignored. The receiver's result.
  int32_t cancelScan();
  // The channels found so far in the current or last run.
  ChannelArray scanResult() const;

  // Reports of the receiver bridge (on the receiver's thread).
  void scanBegan(const foundation::Dictionary& info) override;
  void scanScanning(const foundation::Dictionary& info) override;
  void scanFinished(const foundation::Dictionary& info) override;

  bool isChannelScanning() const;
  void setIsChannelScanning(bool scanning);
  std::vector<double> weights() const;
  void setWeights(std::vector<double> weights);
  double progress() const;

  // The waves 1, 2 and 4 (one scan) weigh 0.9, ISDB-Tmm 0.1, normalised; replaces queue and
  // weights.
  void setupWithBroadcastType(int64_t broadcastType);
  int32_t startScanningForBroadcastType(int64_t broadcastType);
  std::optional<ChannelArray> resultFromHollisForBroadcastType(int64_t broadcastType);
  static int32_t broadcastWaveFromBroadcastType(int64_t broadcastType) {
    return static_cast<int32_t>(broadcastType & 0xF);
  }

 private:
  std::shared_ptr<ScanDelegate> delegate() const;
  void setupLocked(int64_t broadcastType);
  void startNextWave(uint64_t run, int64_t type, foundation::Dictionary info);

  ChannelList& list_;
  mutable std::mutex mutex_;
  std::shared_ptr<ControlModel> controlModel_;
  ReadyReceiver ready_;
  std::weak_ptr<ScanDelegate> delegate_;
  std::deque<int64_t> queue_;
  std::vector<double> weights_;
  int64_t scanningBroadcastType_ = 0;
  int64_t scannedWaves_ = 0;  // the start's type
  uint32_t scanCount_ = 0;
  double progress_ = 0;
  ChannelArray channelList_;
  uint8_t areaCode_ = 0;
  bool isChannelScanning_ = false;
  uint64_t run_ = 0;  // counts starts, so a stale next-wave start does nothing
};

}  // namespace zeph::app
