/*
 * Splits a mask of broadcast waves into at most two receiver scans and merges their results into
 * one stored list. startScanWithDelegate fills the queue and starts the first scan itself; each
 * accepted scanFinished report then collects that wave's channels and either posts startNextWave
 * or stores the list and tells the delegate. Calls to the model, the channel list and the delegate
 * are made with mutex_ released. State read before such a call may therefore be stale, which is
 * why the flag and the run number are checked again afterwards.
 */
#include "ChannelScanController.h"

#include <numeric>

#include "ChannelConversion.h"
#include "ControlModel.h"
#include "TQLog.h"
#include "platform/foundation/executor.h"

namespace zeph::app {

using foundation::Dictionary;
using foundation::Value;

namespace {

constexpr double kTerrestrialWeight = 0.9;
constexpr double kMultimediaWeight = 0.1;

// Compares the whole wave value instead of testing a bit: only a wave equal to kBroadcastTypeTmm
// alone selects 260. The queue splits mixed masks before they get here.
bool defaultReady(ControlModel& model, int64_t broadcastType) {
  const int32_t wave = ChannelScanController::broadcastWaveFromBroadcastType(broadcastType);
  return model.remakeReceiverControlWithStreamSourceType(wave == Channel::kBroadcastTypeTmm ? 260
                                                                                            : 259);
}

}  // namespace

// Shared ownership is needed for more than lifetime: scanFinished uses weak_from_this(), which is
// empty for an object no shared_ptr owns, and the next wave would then not start.
std::shared_ptr<ChannelScanController> ChannelScanController::create(ChannelList& list) {
  return std::make_shared<ChannelScanController>(Private{}, list);
}

ChannelScanController::ChannelScanController(Private, ChannelList& list)
    : list_(list), ready_(defaultReady) {}

ChannelScanController::~ChannelScanController() {
  std::shared_ptr<ControlModel> model = controlModel();
  // Another object may have registered with the model since, and its registration must stay.
  if (model && model->channelScanDelegate() == this) model->setChannelScanDelegate(nullptr);
}

void ChannelScanController::setControlModel(std::shared_ptr<ControlModel> model) {
  std::shared_ptr<ControlModel> old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(controlModel_, model);
    // Losing the model ends the run without a finish report to the delegate.
    if (!model && isChannelScanning_) {
      isChannelScanning_ = false;
      queue_.clear();
    }
  }
  // The comparison with the new model keeps a repeated call with the same model from detaching
  // this controller.
  if (old && old != model && old->channelScanDelegate() == this) {
    old->setChannelScanDelegate(nullptr);
  }
  if (model) model->setChannelScanDelegate(this);
}

std::shared_ptr<ControlModel> ChannelScanController::controlModel() const {
  std::lock_guard lock(mutex_);
  return controlModel_;
}

void ChannelScanController::setReadyReceiverFunction(ReadyReceiver ready) {
  std::lock_guard lock(mutex_);
  ready_ = ready ? std::move(ready) : ReadyReceiver(defaultReady);
}

// Returns a strong reference, so the delegate stays alive while it is called outside the lock;
// null once it is gone.
std::shared_ptr<ScanDelegate> ChannelScanController::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void ChannelScanController::setupWithBroadcastType(int64_t type) {
  std::lock_guard lock(mutex_);
  setupLocked(type);
}

// The caller must hold mutex_. Type 9 gives the queue {1, 8} with weights {0.9, 0.1}; type 7 stays
// one scan of wave 7.
void ChannelScanController::setupLocked(int64_t type) {
  std::deque<int64_t> queue;
  std::vector<double> weights;
  // Only the wave bits count: a mask without any is refused, not scanned as wave 0.
  if ((type & 7) != 0) {
    queue.push_back(type & 7);
    weights.push_back(kTerrestrialWeight);
  }
  if (type & 8) {
    queue.push_back(8);
    weights.push_back(kMultimediaWeight);
  }
  // A single wave is scaled to the full range, as 0.1 / 0.1 = 1. With no wave the sum is 0, but
  // the loop has nothing to divide.
  const double sum = std::accumulate(weights.begin(), weights.end(), 0.0);
  for (double& w : weights) w /= sum;
  queue_ = std::move(queue);
  weights_ = std::move(weights);
}

int32_t ChannelScanController::startScanWithDelegate(std::weak_ptr<ScanDelegate> delegate,
                                                     int64_t broadcastType, uint8_t areaCode) {
  int64_t first;
  {
    std::lock_guard lock(mutex_);
    if (isChannelScanning_) {
      TQLog("%s : scan is already running", __func__);
      return -1;
    }
    setupLocked(broadcastType);
    if (queue_.empty()) {
      TQLog("%s : could not create queue. broadcastType might be wrong", __func__);
      return -1;
    }
    scanCount_ = 0;
    progress_ = 0;
    first = scanningBroadcastType_ = queue_.front();
    queue_.pop_front();
    scannedWaves_ = broadcastType & 0xF;
    // Set before the receiver is asked to scan, because its reports come on another thread and are
    // dropped while the flag is false.
    isChannelScanning_ = true;
    delegate_ = std::move(delegate);
    channelList_.clear();
    areaCode_ = areaCode;
    ++run_;
  }
  const int32_t result = startScanningForBroadcastType(first);
  // Undone so that a later start is not refused. The delegate hears nothing; the return value
  // alone tells of the failure.
  if (result != 0) {
    TQLog("%s : failed to start channel scan", __func__);
    std::lock_guard lock(mutex_);
    isChannelScanning_ = false;
    queue_.clear();
  }
  return result;
}

int32_t ChannelScanController::startScanningForBroadcastType(int64_t type) {
  std::shared_ptr<ControlModel> model;
  ReadyReceiver ready;
  {
    std::lock_guard lock(mutex_);
    model = controlModel_;
    ready = ready_;
  }
  if (!model || !ready(*model, type)) {
    TQLog("%s : no receiver to scan with", __func__);
    return -1;
  }
  // The cast turns 0xFFFFFFFF into -1.
  return static_cast<int32_t>(model->channelScan(broadcastWaveFromBroadcastType(type),
                                                 static_cast<int32_t>(kNitTimeoutNone)));
}

int32_t ChannelScanController::cancelScan() {
  std::shared_ptr<ControlModel> model;
  {
    std::lock_guard lock(mutex_);
    // The state is cleared before the abort, so an end report that the abort brings about finds no
    // run and is dropped. Channels already collected stay in scanResult().
    queue_.clear();
    isChannelScanning_ = false;
    model = controlModel_;
  }
  return static_cast<int32_t>(model ? model->abortChannelScan() : ControlModel::kNoReceiver);
}

ChannelArray ChannelScanController::scanResult() const {
  std::lock_guard lock(mutex_);
  return channelList_;
}

void ChannelScanController::scanBegan(const Dictionary& info) {
  {
    std::lock_guard lock(mutex_);
    // A later wave begins with scanCount_ above 0, so the delegate sees one begin for the whole
    // run.
    if (!isChannelScanning_ || scanCount_ != 0) return;
  }
  if (auto d = delegate()) d->scanBegan(info);
}

void ChannelScanController::scanScanning(const Dictionary& info) {
  Dictionary forwarded = info;
  {
    std::lock_guard lock(mutex_);
    if (!isChannelScanning_) return;
    auto it = info.find("progress");
    const double p = it != info.end() && it->second.asDouble()    ? *it->second.asDouble()
                     : it != info.end() && it->second.asInteger() ? double(*it->second.asInteger())
                                                                  : 0.0;
    // Finished waves count in full and the current one by its share: half way through the second
    // wave of type 9 gives 0.9 + 0.5 * 0.1 = 0.95. The size checks are needed because setWeights
    // takes a vector of any length.
    double done = 0;
    for (uint32_t i = 0; i < scanCount_ && i < weights_.size(); ++i) done += weights_[i];
    const double current = scanCount_ < weights_.size() ? weights_[scanCount_] : 0.0;
    progress_ = done + p * current;
    forwarded["progress"] = progress_;
  }
  if (auto d = delegate()) d->scanScanning(forwarded);
}

void ChannelScanController::scanFinished(const Dictionary& info) {
  auto it = info.find("model");
  if (it != info.end()) {
    auto model = it->second.object<ControlModel>();
    if (model && model->finalizing()) return;  // the bridge is being torn down
  }
  uint64_t run;
  int64_t type;
  {
    std::lock_guard lock(mutex_);
    // The receiver's end of a wave that a cancel stopped: the run is over.
    if (!isChannelScanning_) return;
    // Remembered because the lock is released while the receiver is asked for its channels. A
    // cancel and a new start in that gap would leave the flag true, and only the run number would
    // differ.
    run = run_;
    type = scanningBroadcastType_;
  }
  std::optional<ChannelArray> found = resultFromHollisForBroadcastType(type);
  std::optional<int64_t> next;
  ChannelArray all;
  uint8_t areaCode;
  int64_t scanned;
  {
    std::lock_guard lock(mutex_);
    if (!isChannelScanning_ || run != run_) return;
    // A wave without a result still counts as done, and the run goes on.
    if (found) channelList_.insert(channelList_.end(), found->begin(), found->end());
    ++scanCount_;
    if (!queue_.empty()) {
      next = scanningBroadcastType_ = queue_.front();
      queue_.pop_front();
    } else {
      // Cleared before storing and reporting, so the delegate may start a new run from its finish
      // call. The copies are taken here because such a start resets the members.
      isChannelScanning_ = false;
      all = channelList_;
      areaCode = areaCode_;
      scanned = scannedWaves_;
    }
  }
  if (next) {
    std::weak_ptr<ChannelScanController> self = weak_from_this();
    // Posted because this report runs on the receiver's thread, while the next start may re-create
    // the receiver. The weak pointer keeps a waiting task from prolonging the controller's life.
    foundation::mainExecutor().post([self, run, type = *next, info] {
      if (auto controller = self.lock()) controller->startNextWave(run, type, info);
    });
    return;
  }
  // The area's stored channels of the waves not scanned stay.
  if (auto stored = list_.channelListWithAreaCode(areaCode)) {
    for (const auto& c : *stored) {
      // After a scan of wave 1, a stored channel of type 2 or 8 has no bit in common with it and
      // is kept behind the found ones.
      if ((c->broadcastType() & scanned) == 0) all.push_back(c);
    }
  }
  list_.setChannelList(all, areaCode);
  TQLog("%s : scan complete", __func__);
  if (auto d = delegate()) d->scanFinished(info);
}

void ChannelScanController::startNextWave(uint64_t run, int64_t type, Dictionary info) {
  {
    std::lock_guard lock(mutex_);
    if (!isChannelScanning_ || run != run_) return;  // cancelled meanwhile
  }
  if (startScanningForBroadcastType(type) == 0) return;
  TQLog("%s : starting next scan failed", __func__);
  {
    std::lock_guard lock(mutex_);
    if (run != run_) return;
    isChannelScanning_ = false;
    queue_.clear();
  }
  // The delegate still gets its finish, but nothing is stored; the channels of the earlier wave
  // remain in scanResult().
  if (auto d = delegate()) d->scanFinished(info);
}

std::optional<ChannelArray> ChannelScanController::resultFromHollisForBroadcastType(int64_t type) {
  std::shared_ptr<ControlModel> model = controlModel();
  if (!model) return std::nullopt;
  CReceiverChannelList list;
  // The wave is the request and must be set before the call; count and channels are read as the
  // answer.
  list.waves = static_cast<uint8_t>(broadcastWaveFromBroadcastType(type));
  if (model->getChannelList(&list) != 0) {
    TQLog("%s : getChannelList failed", __func__);
    return std::nullopt;
  }
  if (list.count == 0 || !list.channels) return std::nullopt;
  ChannelArray channels;
  for (uint32_t i = 0; i < list.count; ++i) {
    // Records that yield no channel are left out, so the result can be shorter than count.
    if (auto c = channelWithReceiverParamChannel(&list.channels[i])) channels.push_back(c);
  }
  return channels;
}

bool ChannelScanController::isChannelScanning() const {
  std::lock_guard lock(mutex_);
  return isChannelScanning_;
}

void ChannelScanController::setIsChannelScanning(bool scanning) {
  std::lock_guard lock(mutex_);
  isChannelScanning_ = scanning;
}

std::vector<double> ChannelScanController::weights() const {
  std::lock_guard lock(mutex_);
  return weights_;
}

void ChannelScanController::setWeights(std::vector<double> weights) {
  // Taken as given, without normalising, and replaced by the next setup.
  std::lock_guard lock(mutex_);
  weights_ = std::move(weights);
}

double ChannelScanController::progress() const {
  std::lock_guard lock(mutex_);
  // Keeps the last reported value after a run, until the next accepted start sets it to 0.
  return progress_;
}

}  // namespace zeph::app
