// Fakes of the bridge's neighbours: a model over a real channel list (its settings in a test
// store), a user interface that records its actions, forms that answer fixed dictionaries, and
// an alert presenter that answers at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HalmController.h"
#include "app/common/Model/Alert/Alert.h"
#include "app/common/Model/ChannelList/ChannelList.h"
#include "app/common/Utilities/ModelNow.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/localizer.h"
#include "platform/foundation/settings_store.h"
#include "platform/sync/clock.h"

namespace zeph::bridge::fakes {

using nlohmann::json;

// The model's queue the fakes answer (null: none, the bridge then calls on the main executor).
inline std::atomic<foundation::Executor*> gModelQueue{nullptr};
// Calls that must be made on the main executor (or the model's queue) count here when they are
// not.
inline std::atomic<int> gOffMainCalls{0};
// Counts instead of failing on the spot, because the fakes are called on the bridge's own threads;
// a test compares the counter with 0 at the end. The model's queue is accepted only when a test
// has set one.
inline void onMainOnly() {
  foundation::Executor* queue = gModelQueue.load();
  if (!foundation::mainExecutor().isCurrent() && !(queue && queue->isCurrent())) ++gOffMainCalls;
}

// The calls a fake received, as text in the order they came. Each method takes the lock and
// calls() returns a copy, so a test can read while other threads still add.
class CallLog {
 public:
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  size_t count(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    // rfind with position 0 matches only at the start of the entry. It is a plain text prefix:
    // "remove 1" also counts "remove 12".
    for (const auto& c : calls_) n += c.rfind(prefix, 0) == 0;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Answers from values that the test sets. Single numbers and flags are atomic, while lists,
// dictionaries and most pointers are guarded by mutex_. Methods that call onMainOnly must come
// from the main executor or the model's queue; the others may be called on any thread.
class FakeModel : public BridgeModel {
 public:
  explicit FakeModel(app::ChannelList& list) : list_(list) {}

  foundation::Executor* queue() override { return gModelQueue.load(); }
  app::ChannelList& channelList() override { return list_; }
  app::ChannelPtr lastChannel() override {
    onMainOnly();
    // lastChannel_ is neither atomic nor under the lock, so a test sets it before other threads
    // start to ask.
    return lastChannel_;
  }
  float audioVolume() override { return 0.5f; }
  bool audioMuted() override { return false; }
  foundation::Dictionary signalStatus() override {
    onMainOnly();
    std::lock_guard lock(mutex_);
    return signal_;
  }
  bool isRecording() override {
    onMainOnly();
    return recording_;
  }
  app::FileContentPtr playingContent() override {
    std::lock_guard lock(mutex_);
    return playing_;
  }
  // Hands out a snapshot: a removal or commit puts a new list in place and never alters the one a
  // caller already holds.
  std::shared_ptr<const app::FileContentArray> allFileContents() override {
    std::lock_guard lock(mutex_);
    return contents_;
  }
  app::FileContentPtr fileContentWithProgramIndex(int64_t index) override {
    std::lock_guard lock(mutex_);
    if (contents_)
      for (const auto& c : *contents_)
        if (c->programIndex() == index) return c;
    // Reached when no contents were set as well as when no entry has the index.
    return nullptr;
  }
  std::optional<foundation::Dictionary> currentRecordingInfo() override {
    onMainOnly();
    std::lock_guard lock(mutex_);
    return recordingInfo_;
  }
  std::optional<foundation::Data> getThumbnail(const std::string& path, int64_t index) override {
    onMainOnly();
    std::lock_guard lock(mutex_);
    // Logged before the lookup, so requests for an index without a thumbnail are recorded too.
    log.add("thumbnail " + path + " " + std::to_string(index));
    auto it = thumbnails_.find(index);
    if (it == thumbnails_.end()) return std::nullopt;
    return it->second;
  }
  std::map<int64_t, foundation::Data> thumbnails_;
  uint32_t getRecordPartitionId() override {
    onMainOnly();
    return partition_;
  }
  bool setRecordPartitionId(uint32_t id) override {
    onMainOnly();
    // Only partitions 1 and 2 exist; any other id is refused and the current one stays.
    if (id != 1 && id != 2) return false;
    partition_ = id;
    return true;
  }
  std::atomic<uint32_t> partition_{1};
  // Logs the attempt first, then fails for an index in failing_ or when no contents were set. An
  // index that is not in the list still returns true, with nothing removed.
  bool removeFileContent(const app::FileContentPtr& content) override {
    onMainOnly();
    std::lock_guard lock(mutex_);
    log.add("remove " + std::to_string(content->programIndex()));
    if (failing_.count(content->programIndex()) || !contents_) return false;
    // Edits a copy and then swaps the pointer, because the current list may be in use by a caller
    // of allFileContents.
    auto list = *contents_;
    std::erase_if(list,
                  [&](const auto& c) { return c->programIndex() == content->programIndex(); });
    contents_ = std::make_shared<const app::FileContentArray>(std::move(list));
    return true;
  }
  // Puts the given object in place of each entry with the same index. The log keeps the lock state
  // as it was at the commit, for example "commit 5 locked", and is written even when the commit
  // then fails.
  bool commitEditingForFileContent(const app::FileContentPtr& content) override {
    onMainOnly();
    std::lock_guard lock(mutex_);
    log.add("commit " + std::to_string(content->programIndex()) + " " +
            (content->isLocked() ? "locked" : "unlocked"));
    if (failing_.count(content->programIndex()) || !contents_) return false;
    auto list = *contents_;
    for (auto& c : list)
      if (c->programIndex() == content->programIndex()) c = content;
    contents_ = std::make_shared<const app::FileContentArray>(std::move(list));
    return true;
  }
  int64_t startDirectRecording(bool untilNext) override {
    onMainOnly();
    log.add(std::string("startRecording ") + (untilNext ? "next" : "present"));
    return recordResult_;
  }
  bool stopRecord() override {
    onMainOnly();
    log.add("stopRecord");
    return stopResult_;
  }
  bool isExistSelectedVolume() override {
    onMainOnly();
    return volumeChosen_;
  }
  foundation::Array getPartitionList() override {
    onMainOnly();
    std::lock_guard lock(mutex_);
    return volumes_;
  }
  double playbackPosition() override {
    onMainOnly();
    return position_;
  }
  uint32_t setVideoOutputPosition(bool isOneseg, bool subDecode) override {
    onMainOnly();
    // The two digits are isOneseg and subDecode, so "videoPosition 10" means true and false.
    // setSegmentChange below logs the same way.
    log.add(std::string("videoPosition ") + (isOneseg ? "1" : "0") + (subDecode ? "1" : "0"));
    return 0;
  }
  void setVolumes(foundation::Array volumes) {
    std::lock_guard lock(mutex_);
    volumes_ = std::move(volumes);
  }
  void setRecordingInfo(std::optional<foundation::Dictionary> info) {
    std::lock_guard lock(mutex_);
    recordingInfo_ = std::move(info);
  }
  std::atomic<int64_t> recordResult_{0};
  std::atomic<bool> stopResult_{true};
  std::atomic<bool> volumeChosen_{true};
  std::atomic<double> position_{0};

  // Removals and commits of these indexes fail.
  void setFailing(std::set<int64_t> failing) {
    std::lock_guard lock(mutex_);
    failing_ = std::move(failing);
  }
  void setContents(app::FileContentArray contents,
                   std::optional<foundation::Dictionary> recordingInfo = std::nullopt) {
    // Sets the recording info along with the contents: leaving out the second argument clears what
    // setRecordingInfo stored earlier.
    std::lock_guard lock(mutex_);
    contents_ = std::make_shared<const app::FileContentArray>(std::move(contents));
    recordingInfo_ = std::move(recordingInfo);
  }
  bool isChannelScanning() override {
    onMainOnly();
    return scanning_;
  }
  int32_t startScanWithDelegate(std::weak_ptr<app::ScanDelegate> delegate, int64_t type,
                                uint8_t area) override {
    // The call is logged even when it is refused. A scan already running gives -1 and keeps the
    // delegate of the first one.
    onMainOnly();
    log.add("startScan " + std::to_string(type) + " " + std::to_string(area));
    if (scanning_) return -1;
    {
      std::lock_guard lock(mutex_);
      scanDelegate_ = delegate;
    }
    // Only a start result of 0 begins a scan. With another value set by the test, the delegate is
    // stored but isChannelScanning stays false.
    scanning_ = startResult_ == 0;
    return startResult_;
  }
  int32_t cancelScan() override {
    onMainOnly();
    log.add("cancelScan");
    // The delegate is kept, so a test can still send a report through it after the cancel.
    scanning_ = false;
    return 0;
  }
  int32_t getSubtitleSetting(int32_t* s) override {
    // A status other than 0 is returned with *s left untouched, so the caller has to look at the
    // status before the value.
    if (captionStatus_ != 0) return captionStatus_;
    *s = subtitle_;
    return 0;
  }
  int32_t getTextSuperSetting(int32_t* s) override {
    if (captionStatus_ != 0) return captionStatus_;
    *s = textSuper_;
    return 0;
  }
  int32_t setSubtitleSetting(int64_t s) override {
    onMainOnly();
    log.add("setSubtitle " + std::to_string(s));
    // Setting has a failure status of its own, apart from the one for reading. The attempt is
    // already in the log by then, and the old value stays.
    if (captionSetStatus_ != 0) return captionSetStatus_;
    subtitle_ = static_cast<int32_t>(s);
    // The subtitle setting also goes to the user defaults, which lead to the test's store; the
    // text super setting below is kept in memory only.
    UDSetInteger(subtitle_, app::keys::UDKeyForSubtitleSetting);
    return 0;
  }
  int32_t setTextSuperSetting(int64_t s) override {
    onMainOnly();
    log.add("setTextSuper " + std::to_string(s));
    if (captionSetStatus_ != 0) return captionSetStatus_;
    textSuper_ = static_cast<int32_t>(s);
    return 0;
  }
  uint32_t getAudioEsSetting(uint8_t* s) override {
    *s = audioEs_;
    return 0;
  }
  uint32_t getAudioDualMonoSetting(uint8_t* s) override {
    *s = dualMono_;
    return 0;
  }
  uint32_t setAudioEsSetting(uint8_t s) override {
    onMainOnly();
    log.add("setAudioEs " + std::to_string(s));
    // Fails the choice of audio stream only; setAudioDualMonoSetting has no failure to set.
    if (audioStatus_ != 0) return audioStatus_;
    audioEs_ = s;
    return 0;
  }
  uint32_t setAudioDualMonoSetting(uint8_t s) override {
    onMainOnly();
    log.add("setDualMono " + std::to_string(s));
    dualMono_ = s;
    return 0;
  }
  int64_t viewMode() override {
    onMainOnly();
    return viewMode_;
  }
  void setViewMode(int64_t mode) override {
    onMainOnly();
    log.add("setViewMode " + std::to_string(mode));
    viewMode_ = mode;
  }
  bool getSegmentState() override {
    onMainOnly();
    return oneseg_;
  }
  void setSegmentChange(bool isOneseg, bool subDecode) override {
    onMainOnly();
    log.add(std::string("setSegmentChange ") + (isOneseg ? "1" : "0") + (subDecode ? "1" : "0"));
    // Only isOneseg is remembered, and getSegmentState answers with it; subDecode appears in the
    // log alone.
    oneseg_ = isOneseg;
  }
  uint8_t areaCode() override {
    onMainOnly();
    return areaCode_;
  }
  uint32_t setAreaCode(uint8_t code) override {
    onMainOnly();
    log.add("setAreaCode " + std::to_string(code));
    areaCode_ = code;
    return 0;
  }
  int32_t getPresetLocationId() override {
    onMainOnly();
    return presetLocationId_;
  }
  void setPresetLocationId(int32_t id) override {
    onMainOnly();
    log.add("setPresetLocationId " + std::to_string(id));
    presetLocationId_ = id;
  }
  void setChannelList(const std::optional<app::ChannelArray>& list, uint64_t code) override {
    onMainOnly();
    // An absent list and an empty one are both logged as 0, though the real channel list is given
    // them as they came.
    log.add("setChannelList " + std::to_string(list ? list->size() : 0) + " " +
            std::to_string(code));
    list_.setChannelList(list, code);
  }
  // The location tables of the facade.
  uint8_t areaCodeWithLocationId(int64_t id) override {
    // Locations 1 to 14 give codes 10 to 23, 16 to 50 give 24 to 58, and 52 to 55 give 59 to 62.
    // Locations 15 and 51 share the code of the one before: 14 and 15 both give 23, 50 and 51 both
    // give 58. Outside 1 to 55 the answer is 255.
    if (id >= 1 && id <= 14) return static_cast<uint8_t>(id + 9);
    if (id == 15) return 23;
    if (id >= 16 && id <= 50) return static_cast<uint8_t>(id + 8);
    if (id == 51) return 58;
    if (id >= 52 && id <= 55) return static_cast<uint8_t>(id + 7);
    return 255;
  }
  int32_t locationIdWithAreaCode(uint8_t code) override {
    // The way back from a code, which cannot recover the shared ones: 23 gives 14 and 58 gives 50,
    // so locations 15 and 51 never come out. Codes outside 10 to 62 give -1.
    if (code >= 10 && code <= 23) return code - 9;
    if (code >= 24 && code <= 58) return code - 8;
    if (code >= 59 && code <= 62) return code - 7;
    return -1;
  }
  uint32_t getTunerModelName(std::string* name) override {
    onMainOnly();
    // With tunerKnown_ false, each tuner query fails and leaves its output untouched; the serial
    // number is then nullopt.
    if (!tunerKnown_) return 0x80000005;
    *name = "ZEPH-QM200";
    return 0;
  }
  uint32_t getFirmwareVersion(uint16_t* v) override {
    onMainOnly();
    if (!tunerKnown_) return 0x80000005;
    *v = firmware_;
    return 0;
  }
  uint32_t getTunerSystemVersion(std::string* v) override {
    onMainOnly();
    if (!tunerKnown_) return 0x80000005;
    *v = "1.2";
    return 0;
  }
  std::optional<std::string> tunerSerialNumber() override {
    onMainOnly();
    if (!tunerKnown_) return std::nullopt;
    return std::string("ZQ200SIM0001");
  }
  void requestPresentPrograms(const std::vector<uint16_t>& ids, unsigned index) override {
    // Logs the index and then the service ids in decimal: index 0 with 0x400 and 0x408 gives
    // "requestRanking 0 1024 1032". The request brings no data by itself; the test supplies that
    // with setRanking.
    std::string call = "requestRanking " + std::to_string(index);
    for (uint16_t id : ids) call += " " + std::to_string(id);
    log.add(call);
  }
  app::KorvelJsonListPtr presentPrograms(unsigned index) override {
    std::lock_guard lock(mutex_);
    // Counts reads that find nothing as well, so a test can see how often the bridge came back to
    // ask.
    ++rankingReads_;
    auto it = ranking_.find(index);
    return it == ranking_.end() ? nullptr : it->second;
  }

  // What the test sets.
  void setSignal(foundation::Dictionary s) {
    std::lock_guard lock(mutex_);
    signal_ = std::move(s);
  }
  void setPlaying(app::FileContentPtr c) {
    std::lock_guard lock(mutex_);
    playing_ = std::move(c);
  }
  void setRanking(unsigned index, std::optional<app::KorvelJsonList> list) {
    std::lock_guard lock(mutex_);
    // No list removes the entry, and presentPrograms then returns null. An empty list is stored,
    // and gives a pointer to an empty list instead.
    if (list) {
      ranking_[index] = std::make_shared<const app::KorvelJsonList>(std::move(*list));
    } else {
      ranking_.erase(index);
    }
  }
  int rankingReads() {
    std::lock_guard lock(mutex_);
    return rankingReads_;
  }

  // The delegate of the last scan started.
  std::shared_ptr<app::ScanDelegate> delegate() {
    std::lock_guard lock(mutex_);
    // Null before the first scan and once the delegate is gone. The returned pointer keeps it
    // alive while the test calls it.
    return scanDelegate_.lock();
  }

  // Has its own lock, and several methods add to it while holding mutex_. That cannot deadlock,
  // because the log never calls back into the model.
  CallLog log;
  app::ChannelPtr lastChannel_;
  std::atomic<bool> recording_{false};
  std::atomic<bool> scanning_{false};
  std::atomic<int32_t> startResult_{0};
  std::atomic<int32_t> captionStatus_{0};
  std::atomic<int32_t> captionSetStatus_{0};
  std::atomic<uint32_t> audioStatus_{0};
  std::atomic<int32_t> subtitle_{0};
  std::atomic<int32_t> textSuper_{0};
  std::atomic<uint8_t> audioEs_{1};
  std::atomic<uint8_t> dualMono_{0};
  std::atomic<int64_t> viewMode_{0};
  std::atomic<bool> oneseg_{false};
  // This code and the preset location below are not a pair in the tables above: location 33 has
  // code 41, and code 23 leads back to 14. An answer therefore shows which of the two it was built
  // from.
  std::atomic<uint8_t> areaCode_{23};
  std::atomic<int32_t> presetLocationId_{33};
  std::atomic<bool> tunerKnown_{true};
  std::atomic<uint16_t> firmware_{0x1203};

 private:
  app::ChannelList& list_;
  std::mutex mutex_;
  foundation::Dictionary signal_;
  app::FileContentPtr playing_;
  std::shared_ptr<const app::FileContentArray> contents_;
  std::optional<foundation::Dictionary> recordingInfo_;
  std::set<int64_t> failing_;
  std::weak_ptr<app::ScanDelegate> scanDelegate_;
  std::map<unsigned, app::KorvelJsonListPtr> ranking_;
  int rankingReads_ = 0;
  foundation::Array volumes_;
};

// Actions go through add(), which checks the thread and writes the log; queries check the thread
// but leave no entry. The buttons are only recorded: a pause or stop changes neither the source
// nor the playing item.
class FakeUi : public BridgeUi {
 public:
  void orderFrontMainWindow() override { add("orderFront"); }
  void showMainWindow() override { add("showMainWindow"); }
  void selectChannel(const app::ChannelPtr& channel, bool gotoViewer) override {
    // A null channel is logged as "null", and " viewer" is appended when the viewer is to be shown
    // as well.
    add("selectChannel " + (channel ? std::to_string(channel->channelRefId()) : "null") +
        (gotoViewer ? " viewer" : ""));
  }
  void toggleFullScreen() override {
    add("toggleFullScreen");
    // Flipped as the real window would be, so a later isFullScreen sees the effect of the toggle.
    fullScreen = !fullScreen;
  }
  bool isFullScreen() override {
    onMainOnly();
    return fullScreen;
  }
  void changeToPreviewHtml() override { add("changeToPreviewHtml"); }
  void play(const app::PlaybackSourcePtr& source, bool gotoViewer) override {
    // A null source and a source without content are both logged as "null"; the source is stored
    // either way and playingSource returns it.
    add("play " +
        (source && source->content() ? std::to_string(source->content()->programIndex())
                                     : std::string("null")) +
        (gotoViewer ? " viewer" : ""));
    std::lock_guard lock(mutex_);
    playing_ = source;
  }
  app::PlaybackSourcePtr playingSource() override {
    onMainOnly();
    std::lock_guard lock(mutex_);
    return playing_;
  }
  SourceKind playingSourceKind() override {
    onMainOnly();
    return source;
  }
  void restartPlayer() override { add("restart"); }
  OsdKind osdKind() override {
    onMainOnly();
    return osd;
  }
  // std::to_string writes six decimals, so a volume of 0.5 is logged as "volume 0.500000".
  void setAudioVolume(float v) override { add("volume " + std::to_string(v)); }
  void muteButtonPressed() override { add("mute"); }
  void unmuteButtonPressed() override { add("unmute"); }
  void searchButtonPressed() override { add("search"); }
  void infoButtonPressed() override { add("info"); }
  void pauseButtonPressed() override { add("pauseButton"); }
  void playButtonPressed() override { add("playButton"); }
  void stopButtonPressed() override { add("stopButton"); }
  void startDraggingSeekbar(double f) override { add("startDragging " + fraction(f)); }
  void seekbarValueChange(double f) override { add("seekbar " + fraction(f)); }
  void endDraggingSeekbar(double f) override {
    add("endDragging " + fraction(f));
    // Runs after the log entry and on the caller's thread, so the test can move the player's
    // position before the bridge goes on. Left empty, the drag is only recorded.
    if (onEndDragging) onEndDragging(f);
  }
  static std::string fraction(double f) {
    char text[32];
    // Four decimals keep the log text stable for fractions that are not exact: 1.0 / 3 gives
    // "0.3333".
    std::snprintf(text, sizeof text, "%.4f", f);
    return text;
  }
  // What a released seek bar does to the player (the test's model).
  std::function<void(double)> onEndDragging;
  void initialize() override { add("initialize"); }
  void selectChannelUp() override { add("up"); }
  void selectChannelDown() override { add("down"); }
  void showManagementWindow() override { add("showManagement"); }
  void changeManagementHtml(int64_t type) override { add("changeHtml " + std::to_string(type)); }
  void showSettingsWindow() override { add("showSettings"); }
  void closeFirstRunWindow() override { add("closeFirstRun"); }

  // Every action comes through here, so one made off the main thread raises gOffMainCalls and is
  // still logged.
  void add(std::string call) {
    onMainOnly();
    log.add(std::move(call));
  }

  CallLog log;
  std::atomic<bool> fullScreen{false};
  std::atomic<SourceKind> source{SourceKind::kLive};
  std::atomic<OsdKind> osd{OsdKind::kLive};

 private:
  std::mutex mutex_;
  app::PlaybackSourcePtr playing_;
};

// Each form returns a value, so the bridge has something to send; a test that needs other data
// overrides a single method. The two programme forms accept a null channel, while the two content
// forms need a real content object.
class FakeForms : public HalmForms {
 public:
  std::optional<nlohmann::json> programDictionary(const app::ChannelPtr& c) override {
    // Without a channel the service id is 0, which tells such an answer apart from those for the
    // channels of these tests.
    return json{{"serviceId", c ? c->serviceId() : 0}, {"eventName", "now"}};
  }
  std::optional<nlohmann::json> previewProgramDictionary(const app::ChannelPtr& c) override {
    return json{{"serviceId", c ? c->serviceId() : 0}, {"preview", true}};
  }
  std::optional<nlohmann::json> contentDictionary(const app::FileContentPtr& c) override {
    return json{{"objectId", c->programIndex()}, {"programInfo", {{"title", "rec"}}}};
  }
  std::optional<PlayInfo> playInfo(const app::FileContentPtr& c) override {
    // Both times are in seconds; the bridge turns them into milliseconds for the page.
    return PlayInfo{c->programIndex(), duration, resume};
  }
  double duration = 3600.9;
  double resume = 75.5;
};

// Alerts answered at once, recorded.
class RecordingPresenter : public app::AlertPresenter {
 public:
  // Returns the first button without blocking, so code that asks the user goes straight on. The
  // log entry joins the two texts with "|", which lets a test check which alert was shown.
  int runModal(const app::AlertRequest& request, app::AlertRun&) override {
    log.add(request.messageText + "|" + request.informativeText);
    return app::kAlertFirstButtonReturn;
  }
  // Nothing to end: runModal has already returned, so no alert is ever left open.
  void abort(app::AlertRun&) override {}
  CallLog log;
};

// A channel of a terrestrial (onid 0x7FE0..), BS (4) or CS (6) network.
inline app::ChannelPtr makeChannel(uint16_t onid, uint16_t sid, uint16_t three,
                                   const char* name = nullptr, bool checked = true,
                                   uint8_t branch = 0) {
  // The transport stream id is set to the network id, so channels made with the same onid also
  // share a stream, as 0x400 and 0x5A8 under 0x7FE0 do in the threaded test.
  foundation::Dictionary info{{"originalNetworkId", onid}, {"transportStreamId", onid},
                              {"serviceId", sid},          {"serviceType", 1},
                              {"threeDigitNumber", three}, {"branchNumber", branch},
                              {"checked", checked}};
  // Without a name the key is left out altogether, which is not the same as a channel whose name
  // is empty.
  if (name) info["serviceName"] = name;
  return app::Channel::channelWithInfo(info);
}

// Two regions: A with prefecture P (areas X, Y), B with prefecture Q (area Z). X has area
// code 23, Y no code at all, Z 24.
constexpr char kPresetTable[] =
    "A,P,X,1,21,521142857,TS1,7FE0,400,5A8,23,0,Station One,7FE0\r\n"
    "A,P,Y,2,22,527142857,TS2,7FE8,408,0,0,0,Station Two,7FE8\r\n"
    "B,Q,Z,3,23,533142857,TS3,7FF0,410,0,24,0,Station Three,7FF0\r\n";

}  // namespace zeph::bridge::fakes
