// A scripted stream engine for the platform-device layer's tests: every call is logged,
// results are scripted per operation, and the player delivers sections on a thread of its own
// to the requests registered with it (holding its request lock while it calls them, so that a
// removed request is never called once SetSectionFilter returns).
#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "native/stream/src/Stream/StreamInterfaces.h"

namespace zeph::pd::testing {

using Bytes = std::vector<uint8_t>;

// Provides an in-memory stream graph for the layer under test to drive in place of the real
// engine. Graphs::create hands out a ScriptedStream, which holds two players, a tuner and the two
// recorder controls, and they all write to the one CallLog and read the one Script kept in Graphs.
// Most calls append a line such as "Main.SetVideoPid 273" and return the scripted result or a
// default success. In the other direction, tests push sections in with deliver and events with
// raise. Graphs::reset has to run before a test makes its graph, because log and script are shared
// by the whole process.
class CallLog {
 public:
  void add(const std::string& call) {
    // The layer may call from threads of its own while a test reads, so each access takes the
    // lock.
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  // Calls whose text begins with prefix.
  size_t count(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    // Adds one for each match. Numbers at the end are matched as text: "remove 16" would also
    // count "remove 160".
    for (auto& c : calls_) n += c.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so the caller can walk it while further calls are logged.
    return calls_;
  }
  std::string last(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Searches from the newest entry. An empty string means no match, which callers such as pcrPid
    // rely on.
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it)
      if (it->compare(0, prefix.size(), prefix) == 0) return *it;
    return {};
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Results by operation name; success of the right facility when nothing is scripted.
class Script {
 public:
  void set(const std::string& op, uint32_t result) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stays in force for each later call of the operation until it is set again or cleared.
    results_[op] = result;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.clear();
  }
  // The fallback comes from the caller because the success codes differ: players answer
  // 0x00010000, the tuner 0x00020000.
  uint32_t get(const std::string& op, uint32_t otherwise) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = results_.find(op);
    return it == results_.end() ? otherwise : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, uint32_t> results_;
};

// Reference counting for objects made with new. The count starts at 1, which belongs to the
// creator, and the release that reaches zero deletes the object, so no member may be used after
// it.
template <class Base>
class Counted : public Base {
 public:
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    // Kept in a local because refs_ is gone once the object has deleted itself.
    uint32_t n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  uint32_t refs() const { return refs_.load(); }

 protected:
  std::atomic<uint32_t> refs_{1};
};

// Keeps the section requests and the event callback the layer registers, and lets a test trigger
// both. It is a plain member of the graph, so its reference count is kept for inspection and never
// deletes it; pointers to it end with the graph.
class ScriptedPlayer : public IStreamPlayer, public IConfigRecTS {
 public:
  ScriptedPlayer(std::string name, CallLog* log, Script* script)
      : name_(std::move(name)), log_(log), script_(script) {}
  // Joins the thread before the members it uses are destroyed; destroying a joinable std::thread
  // would end the process.
  ~ScriptedPlayer() override { stopDelivery(); }

  uint32_t QueryInterface(const GUID& id, void** out) override {
    if (!out) return 0xC0010004;
    // The cast matters: with two base interfaces, the IConfigRecTS part has its own address, and
    // storing plain this through a void pointer would hand out the wrong one. An unknown id leaves
    // the output untouched.
    if (std::memcmp(&id, &IID_IConfigRecTS, sizeof id) == 0) {
      *out = static_cast<IConfigRecTS*>(this);
      AddRef();
      return 0x00010000;
    }
    return 0xC0010003;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override { return --refs_; }  // the graph owns its players
  uint32_t refs() const { return refs_.load(); }

  // ---- delivery
  // Delivers the sections in turn on a thread until stopDelivery, one every `gap_us`.
  void startDelivery(std::vector<std::pair<uint16_t, Bytes>> sections, unsigned gap_us) {
    // Assigning to a thread that is still joinable would end the process. The flag is lowered only
    // after the old thread has been joined, so that thread cannot miss its stop.
    stopDelivery();
    stop_ = false;
    // The thread owns the sections, so the caller's list need not outlive the call. The list is
    // repeated from the start until a stop; with a gap of 0 there is no pause.
    thread_ = std::thread([this, sections = std::move(sections), gap_us] {
      while (!stop_) {
        for (auto& s : sections) {
          // Checked before each section, so a stop waits for at most one delivery and one gap.
          if (stop_) break;
          deliver(s.first, s.second);
          if (gap_us) std::this_thread::sleep_for(std::chrono::microseconds(gap_us));
        }
      }
    });
  }
  // May be called repeatedly or with nothing running. It must not be called from a section
  // callback on the delivery thread, which would then join itself.
  void stopDelivery() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Calls every request whose PID matches and whose masked match bytes equal the section's.
  void deliver(uint16_t pid, const Bytes& section) {
    // Held while the callbacks run, so a removal from another thread waits until they are done.
    // The lock is recursive because a callback may call SetSectionFilter on the same thread.
    std::lock_guard<std::recursive_mutex> lock(requests_mutex_);
    // Changes made by a callback take effect with the next delivery, as this pass goes on over the
    // copy.
    auto copy = requests_;  // a callback may change the requests
    for (auto& r : copy) {
      if (r.pid != pid || section.empty()) continue;
      bool match = true;
      // Bytes beyond the end of a short section are not compared. A three-byte section is tested
      // on bytes 0 to 2, even if the request masks more.
      for (size_t i = 0; i < 16 && i < section.size(); ++i)
        if ((section[i] & r.mask[i]) != (r.match[i] & r.mask[i])) match = false;
      if (match) r.notify(pid, section.data(), static_cast<uint32_t>(section.size()), r.user);
    }
  }
  std::vector<IsdbDemuxerSectionHandlerInfo> requests() {
    // Waits for a delivery in progress, so the copy shows the list between deliveries, unless a
    // callback asks for it.
    std::lock_guard<std::recursive_mutex> lock(requests_mutex_);
    return requests_;
  }
  // Raises an event to the registered callback.
  void raise(StreamLayerEvenType event, void* payload) {
    // The lock is held during the callback, so SetCallBack from another thread returns only after
    // a running event has finished. Without a callback the event is dropped, and raising is not
    // logged.
    std::lock_guard<std::recursive_mutex> lock(callback_mutex_);
    if (callback_) callback_(user_, event, payload);
  }
  bool hasCallback() {
    std::lock_guard<std::recursive_mutex> lock(callback_mutex_);
    return callback_ != nullptr;
  }

  // The latest value given to SetTotBcd, kept because the log shows only that the call was made.
  TotData lastTot;
  // Set by a test; the answer for both GetSubtitleInfo and GetTextSuperInfo.
  CaptionInfo captionInfo;
  // Set by a test and returned by GetDualMonoMode; SetDualMonoMode is logged but does not change
  // it.
  DualMonoMode dualMono = kDualMonoBoth;

  // ---- IStreamPlayer
  uint32_t SetCallBack(StreamLayerEventCallback callback, void* user) override {
    // Callback and user pointer change under one lock, so raise cannot pair an old callback with a
    // new pointer.
    std::lock_guard<std::recursive_mutex> lock(callback_mutex_);
    callback_ = callback;
    user_ = user;
    return log("SetCallBack", callback ? "set" : "null");
  }
  uint32_t IsCrcAvailable(bool*) override { return log("IsCrcAvailable"); }
  uint32_t SetPcrPid(uint16_t pid) override { return log("SetPcrPid", pid); }
  uint32_t CreateSectionFilter() override { return log("CreateSectionFilter"); }
  uint32_t TerminateSectionFilter() override { return log("TerminateSectionFilter"); }
  uint32_t SetSectionFilter(const IsdbDemuxerSectionHandlerInfoList& list) override {
    // The same lock as in deliver, so a request removed here from another thread is not called
    // after this returns.
    std::lock_guard<std::recursive_mutex> lock(requests_mutex_);
    for (int i = 0; i < list.count; ++i) {
      const auto& info = list.infos[i];
      if (info.enable) {
        requests_.push_back(info);
      } else {
        // Removes the first equal request only: one that was added twice needs two removals.
        // Removing an unknown request changes nothing but is still logged. The break is needed
        // because erase invalidates the iterator.
        for (auto it = requests_.begin(); it != requests_.end(); ++it)
          if (*it == info) {
            requests_.erase(it);
            break;
          }
      }
      // One line per list entry, for example "Main.SetSectionFilter add 39 kind 31". An empty list
      // logs nothing.
      log("SetSectionFilter", std::string(info.enable ? "add " : "remove ") +
                                  std::to_string(info.pid) + " kind " + std::to_string(info.kind));
    }
    // The result is looked up under the bare operation name, without the player's, and the list
    // has already been changed by then: a scripted failure does not undo it.
    return script_->get("SetSectionFilter", 0x00010000);
  }
  uint32_t SetVideoPid(uint16_t pid) override { return log("SetVideoPid", pid); }
  uint32_t SetAudioPid(uint16_t pid) override { return log("SetAudioPid", pid); }
  uint32_t SetSubtitlePid(uint16_t pid) override { return log("SetSubtitlePid", pid); }
  uint32_t GetPcr(uint64_t*, int64_t*) override { return log("GetPcr"); }
  // Writes a fixed value before the result is looked up, so the output is filled even when a
  // failure is scripted.
  uint32_t GetPreviewingPcr(uint64_t* pcr) override {
    *pcr = 12345;
    return log("GetPreviewingPcr");
  }
  uint32_t SetTextSuperPid(uint16_t pid) override { return log("SetTextSuperPid", pid); }
  uint32_t SetTotBcd(TotData tot) override {
    lastTot = tot;
    return log("SetTotBcd");
  }
  uint32_t SetVideoOutputPosition(void*, const KvRect& a, const KvRect&, const KvRect&,
                                  VideoAngle angle) override {
    // Of the three rectangles only the left edge of the first is logged.
    return log("SetVideoOutputPosition",
               "angle " + std::to_string(angle) + " left " + std::to_string(a.left));
  }
  uint32_t GetVideoOutputPosition(void**, KvRect*, KvRect*, KvRect*, VideoAngle*) override {
    return log("GetVideoOutputPosition");
  }
  uint32_t SetVideoQualityOption(bool a, bool b) override {
    // The two flags are written as adjacent digits: true and false give "10".
    return log("SetVideoQualityOption", std::to_string(a) + std::to_string(b));
  }
  uint32_t SetFullsegSubtitleOutputPosition(void*, const KvRect&,
                                            FullsegCaptionLayout layout) override {
    return log("SetFullsegSubtitleOutputPosition", layout);
  }
  uint32_t SetFullsegTextSuperOutputPosition(void*, const KvRect&,
                                             FullsegCaptionLayout layout) override {
    return log("SetFullsegTextSuperOutputPosition", layout);
  }
  uint32_t SetOnesegSubtitleOutputPosition(void*, const KvRect&, OnesegSubtitleLayout layout,
                                           uint32_t a, uint32_t b) override {
    return log("SetOnesegSubtitleOutputPosition",
               std::to_string(layout) + " " + std::to_string(a) + " " + std::to_string(b));
  }
  uint32_t SetAudioDownMix(bool) override { return log("SetAudioDownMix"); }
  uint32_t GetAudioDownMix(bool*) override { return log("GetAudioDownMix"); }
  uint32_t GetReferenceClock(uint64_t*) override { return log("GetReferenceClock"); }
  uint32_t SetDualMonoMode(DualMonoMode mode) override { return log("SetDualMonoMode", mode); }
  uint32_t GetDualMonoMode(DualMonoMode* mode) override {
    *mode = dualMono;
    return log("GetDualMonoMode");
  }
  uint32_t SetMute(bool) override { return log("SetMute"); }
  uint32_t GetMute(bool*) override { return log("GetMute"); }
  uint32_t SetVolume(float) override { return log("SetVolume"); }
  uint32_t GetVolume(float*) override { return log("GetVolume"); }
  uint32_t SetStereoMode(AudioStereoMode mode) override { return log("SetStereoMode", mode); }
  uint32_t SetAudioDelay(int64_t delay) override {
    return log("SetAudioDelay", static_cast<int>(delay));
  }
  // The flag takes the integer overload of log, so it appears as 1 or 0.
  uint32_t EnableSubtitle(bool on) override { return log("EnableSubtitle", on); }
  uint32_t EnableTextSuper(bool on) override { return log("EnableTextSuper", on); }
  uint32_t SetSubtitleLanguage(LanguageTag tag) override { return log("SetSubtitleLanguage", tag); }
  uint32_t SetTextSuperLanguage(LanguageTag tag) override {
    return log("SetTextSuperLanguage", tag);
  }
  uint32_t GetSubtitleInfo(CaptionInfo* info) override {
    *info = captionInfo;
    return log("GetSubtitleInfo");
  }
  uint32_t GetTextSuperInfo(CaptionInfo* info) override {
    *info = captionInfo;
    return log("GetTextSuperInfo");
  }
  uint32_t SetFontData(CaptionFontType, const uint8_t*, uint32_t) override {
    return log("SetFontData");
  }
  uint32_t SetFullsegInitializePath(const char*) override {
    return log("SetFullsegInitializePath");
  }
  uint32_t SetPlayerOrder(bool) override { return log("SetPlayerOrder"); }
  uint32_t Play() override { return log("Play"); }
  uint32_t Pause() override { return log("Pause"); }
  uint32_t SetPlayRate(uint32_t) override { return log("SetPlayRate"); }
  uint32_t FastForward(int32_t) override { return log("FastForward"); }
  uint32_t Seek(AVPlayerSeekReferencePosition, int64_t) override { return log("Seek"); }
  uint32_t GetCurrentPosition(int64_t*) override { return log("GetCurrentPosition"); }
  uint32_t RequestFrameData() override { return log("RequestFrameData"); }
  uint32_t GetDuration(int64_t*) override { return log("GetDuration"); }
  uint32_t GetResumePosition(int64_t*) override { return log("GetResumePosition"); }
  uint32_t SetTsId(uint16_t id) override { return log("SetTsId", id); }
  uint32_t GetCurrentPMTPID(uint16_t*) override { return log("GetCurrentPMTPID"); }
  uint32_t GetStopStreamingPosition(int64_t*) override { return log("GetStopStreamingPosition"); }
  uint32_t SetResumePosition(AVPlayerSeekReferencePosition, int64_t) override {
    return log("SetResumePosition");
  }
  uint32_t SetStartStreamingState(int64_t, bool) override { return log("SetStartStreamingState"); }

  // ---- IConfigRecTS
  uint32_t SetRecordVideoPids(uint32_t n, const uint16_t*) override {
    // Only the number of PIDs is logged. The array is not read, so it may be null.
    return log("SetRecordVideoPids", static_cast<int>(n));
  }
  uint32_t SetRecordAudioPids(uint32_t n, const uint16_t*) override {
    return log("SetRecordAudioPids", static_cast<int>(n));
  }
  uint32_t SetRecordSubtitlePids(uint32_t n, const uint16_t*) override {
    return log("SetRecordSubtitlePids", static_cast<int>(n));
  }
  uint32_t SetRecordTextSuperPids(uint32_t n, const uint16_t*) override {
    return log("SetRecordTextSuperPids", static_cast<int>(n));
  }
  uint32_t SetRecordDsmccPids(uint32_t n, const uint16_t*) override {
    return log("SetRecordDsmccPids", static_cast<int>(n));
  }

 private:
  // With the name "Main", the operation "SetVideoPid" and the argument "273" the line is
  // "Main.SetVideoPid 273". Without arguments no trailing space is written.
  uint32_t log(const std::string& op, const std::string& args = {}) {
    log_->add(name_ + "." + op + (args.empty() ? "" : " " + args));
    // A result scripted for this player wins over one scripted for the bare operation, which
    // applies to both players; with neither, the call succeeds.
    return script_->get(name_ + "." + op, script_->get(op, 0x00010000));
  }
  uint32_t log(const std::string& op, int value) { return log(op, std::to_string(value)); }

  std::string name_;
  // Log and script are borrowed from Graphs, which lives until the process ends.
  CallLog* log_;
  Script* script_;
  std::atomic<uint32_t> refs_{1};
  std::recursive_mutex requests_mutex_;
  std::vector<IsdbDemuxerSectionHandlerInfo> requests_;
  std::recursive_mutex callback_mutex_;
  StreamLayerEventCallback callback_ = nullptr;
  void* user_ = nullptr;
  // Starts as stopped, since no delivery thread exists yet.
  std::atomic<bool> stop_{true};
  std::thread thread_;
};

// Answers from the public fields, which tests set, and records what it is told. The setters for
// antenna and amplifier log their value but leave the fields behind the getters alone.
class ScriptedTuner : public Counted<ILocalTuner> {
 public:
  ScriptedTuner(CallLog* log, Script* script) : log_(log), script_(script) {}
  uint32_t QueryInterface(const GUID&, void**) override { return 0xC0020003; }
  // The readings GetTunerInfo answers, in turn; the last one repeats.
  void setLevels(std::vector<int32_t> raw) {
    std::lock_guard<std::mutex> lock(mutex_);
    levels_ = std::move(raw);
    // Starts the sequence again, so readings() counts from the latest setLevels.
    next_ = 0;
  }
  size_t readings() {
    std::lock_guard<std::mutex> lock(mutex_);
    // May exceed the number of levels, since repeats of the last one count too; with no levels set
    // it stays at 0.
    return next_;
  }
  // The whole request is kept, including fields that the log line leaves out.
  ILocalTunerChannelInfo lastChannel{};
  int32_t antenna = 0;
  int32_t lna = 0;
  uint32_t level = 80;

  uint32_t Init() override { return log("Init"); }
  uint32_t Terminate() override { return log("Terminate"); }
  uint32_t GetSyncState(int32_t* state) override {
    *state = 1;
    return log("GetSyncState");
  }
  // The level is written whatever result is scripted, which lets a test check that a caller
  // ignores it on failure.
  uint32_t GetSignalLevel(uint32_t* value) override {
    *value = level;
    return log("GetSignalLevel");
  }
  uint32_t GetTunerInfo(ILocalTunerInfo* info) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!levels_.empty()) {
        // With the levels 10 and 20, three calls read 10, 20 and 20. With an empty list raw_level
        // is left as the caller had it.
        info->raw_level = levels_[std::min(next_, levels_.size() - 1)];
        ++next_;
      }
    }
    // This call is not logged; use readings() to count it.
    return script_->get("Tuner.GetTunerInfo", 0x00020000);
  }
  uint32_t SetChannel(const ILocalTunerChannelInfo& info) override {
    lastChannel = info;
    // The order is mode, channel, frequency, the form the tests compare against.
    return log("SetChannel", std::to_string(info.mode) + " " + std::to_string(info.channel) + " " +
                                 std::to_string(info.frequency));
  }
  uint32_t GetReceivingSensitivityInfo(uint32_t, uint8_t*, uint32_t*) override {
    return log("GetReceivingSensitivityInfo");
  }
  uint32_t SetRS(bool) override { return log("SetRS"); }
  uint32_t SetLog(bool) override { return log("SetLog"); }
  uint32_t SetAntenna(ILocalTunerAntennaType t) override { return log("SetAntenna", t); }
  uint32_t GetAntenna(ILocalTunerAntennaType* t) override {
    *t = antenna;
    return log("GetAntenna");
  }
  uint32_t SetExtLNA(ILocalTunerLNAMode m) override { return log("SetExtLNA", m); }
  uint32_t GetExtLNA(ILocalTunerLNAMode* m) override {
    *m = lna;
    return log("GetExtLNA");
  }
  uint32_t SetMainSegmentMode(bool) override { return log("SetMainSegmentMode"); }
  uint32_t GetExternalAntennaExisting(bool*) override { return log("GetExternalAntennaExisting"); }
  uint32_t SetTunerOptionalObject(void*) override { return log("SetTunerOptionalObject"); }

 private:
  uint32_t log(const std::string& op, int value) { return log(op, std::to_string(value)); }
  uint32_t log(const std::string& op, const std::string& args = {}) {
    log_->add("Tuner." + op + (args.empty() ? "" : " " + args));
    // Results are scripted under the full name, for example "Tuner.GetSignalLevel".
    return script_->get("Tuner." + op, 0x00020000);
  }
  CallLog* log_;
  Script* script_;
  std::mutex mutex_;
  std::vector<int32_t> levels_;
  size_t next_ = 0;
};

// Both recorders in one scripted object; each interface logs under its own name.
class ScriptedSdControl : public Counted<ISdControl> {
 public:
  ScriptedSdControl(CallLog* log, Script* script) : log_(log), script_(script) {}
  uint32_t QueryInterface(const GUID&, void**) override { return 0xC0020003; }
  // Set by a test and returned for whatever index GetProgramInfo is given.
  SdProgramInfo program{};
  SdRecordStartInfo lastStart{};
  // Keeps the start value 99 until a call goes through dev, so a test can tell that no such call
  // has named a device yet.
  SDTargetDevice lastDevice = 99;
  uint32_t Initialize(const char*) override { return log("Initialize"); }
  uint32_t UnInitialize() override { return log("UnInitialize"); }
  uint32_t GetSDCardLimitedState(SdCardLimitedInfo* i, SDTargetDevice) override {
    // Fixed answers for a test to recognise; only the state and the first value are filled in.
    i->state = 7;
    i->values[0] = 0xFFFFFFFF;
    return log("GetSDCardLimitedState");
  }
  uint32_t Refresh(SDTargetDevice d) override { return dev("Refresh", d); }
  uint32_t GetSDCardState(SdCardInfo*) override { return log("GetSDCardState"); }
  // Answers 3 where ScriptedFSRecControl answers 2, so a result shows which of the two was asked.
  uint32_t GetNumOfProgram(int* n) override {
    *n = 3;
    return log("GetNumOfProgram");
  }
  uint32_t GetProgramInfo(uint32_t, SdProgramInfo* i) override {
    *i = program;
    return log("GetProgramInfo");
  }
  uint32_t SetNewTitleName(uint64_t, SdExtInfo*) override { return log("SetNewTitleName"); }
  uint32_t DeleteProgram(uint32_t, SDTargetDevice d) override { return dev("DeleteProgram", d); }
  uint32_t SetWriteProtect(uint32_t, SDTargetDevice d, SDWriteProtect) override {
    return dev("SetWriteProtect", d);
  }
  uint32_t SetProgramNo(uint32_t, SDTargetDevice d, uint16_t*) override {
    return dev("SetProgramNo", d);
  }
  uint32_t StartRecord(SdRecordStartInfo* i, int*, SDTargetDevice d) override {
    // Copied before the result is looked up, so a refused start is recorded as well. The caller's
    // integer output is not written.
    lastStart = *i;
    return dev("StartRecord", d);
  }
  uint32_t StopRecord(SdRecordEndInfo* e) override {
    // A null argument is logged as 0, the same as an end time of 0.
    return log("StopRecord " + std::to_string(e ? e->endTime : 0));
  }
  uint32_t SetContentPathList(const ContentPathList& l) override {
    return log("SetContentPathList " + std::to_string(l.size()));
  }

 private:
  // For operations that name a target device: remembers it, because the log line does not show it.
  uint32_t dev(const std::string& op, SDTargetDevice d) {
    lastDevice = d;
    return log(op);
  }
  uint32_t log(const std::string& op) {
    log_->add("Sd." + op);
    // The log keeps the arguments, but the script is keyed by the operation alone: "StopRecord 5"
    // is looked up as "Sd.StopRecord". Without a space the whole text is the key.
    return script_->get("Sd." + op.substr(0, op.find(' ')), 0x00050000);
  }
  CallLog* log_;
  Script* script_;
};

// Works like ScriptedSdControl, but logs under "FS." and succeeds with 0x00060000, so the two can
// be told apart by log line and by result.
class ScriptedFSRecControl : public Counted<IFSRecControl> {
 public:
  ScriptedFSRecControl(CallLog* log, Script* script) : log_(log), script_(script) {}
  uint32_t QueryInterface(const GUID&, void**) override { return 0xC0060003; }
  FSRecProgramInfo program{};
  FSRecStartInfo lastStart{};
  SDTargetDevice lastDevice = 99;
  uint32_t Initialize(FSRecInitInfo*) override { return log("Initialize"); }
  uint32_t UnInitialize() override { return log("UnInitialize"); }
  // Unlike its counterpart in ScriptedSdControl, this leaves the caller's structure untouched.
  uint32_t GetDeviceLimitedState(SdCardLimitedInfo*, SDTargetDevice) override {
    return log("GetDeviceLimitedState");
  }
  uint32_t Refresh(SDTargetDevice d) override { return dev("Refresh", d); }
  uint32_t GetDeviceState(SdCardInfo*) override { return log("GetDeviceState"); }
  uint32_t GetNumOfProgram(int* n) override {
    *n = 2;
    return log("GetNumOfProgram");
  }
  uint32_t GetProgramInfo(uint32_t, FSRecProgramInfo* i) override {
    *i = program;
    return log("GetProgramInfo");
  }
  uint32_t SetNewTitleName(uint32_t, SdExtInfo*) override { return log("SetNewTitleName"); }
  uint32_t DeleteProgram(uint32_t, SDTargetDevice d) override { return dev("DeleteProgram", d); }
  uint32_t SetWriteProtect(uint32_t, SDTargetDevice d, SDWriteProtect) override {
    return dev("SetWriteProtect", d);
  }
  uint32_t SetProgramNo(uint32_t, SDTargetDevice d, uint16_t*) override {
    return dev("SetProgramNo", d);
  }
  uint32_t StartRecord(FSRecStartInfo* i, int*, SDTargetDevice d) override {
    lastStart = *i;
    return dev("StartRecord", d);
  }
  uint32_t StopRecord(FSRecEndInfo* e) override {
    // Here a null argument gives "none", which keeps it distinct from an end time of 0.
    return log("StopRecord " + (e ? std::to_string(e->endTime) : std::string("none")));
  }
  uint32_t SetContentPathList(const ContentPathList& l) override {
    return log("SetContentPathList " + std::to_string(l.size()));
  }

 private:
  uint32_t dev(const std::string& op, SDTargetDevice d) {
    lastDevice = d;
    return log(op);
  }
  uint32_t log(const std::string& op) {
    log_->add("FS." + op);
    return script_->get("FS." + op.substr(0, op.find(' ')), 0x00060000);
  }
  CallLog* log_;
  Script* script_;
};

// The graph: a main player (and a sub player for mode 3), the tuner and both recorders.
class ScriptedStream : public Counted<IStream> {
 public:
  // The tuner and both recorder controls are created with a count of 1, which is the graph's own
  // reference.
  ScriptedStream(StreamLayerMode mode, CallLog* log, Script* script)
      : mode(mode),
        main("Main", log, script),
        sub("Sub", log, script),
        tuner(new ScriptedTuner(log, script)),
        sd(new ScriptedSdControl(log, script)),
        fs(new ScriptedFSRecControl(log, script)),
        log_(log),
        script_(script) {}
  ~ScriptedStream() override {
    // Gives up only the graph's reference. A client that still holds one of these objects keeps it
    // alive, whereas the players are destroyed with the graph.
    tuner->Release();
    sd->Release();
    fs->Release();
    // Logged before the players are destroyed, so a delivery thread still running is joined after
    // this entry.
    log_->add("Graph.destroyed");
  }

  const StreamLayerMode mode;
  ScriptedPlayer main;
  ScriptedPlayer sub;
  ScriptedTuner* tuner;
  ScriptedSdControl* sd;
  ScriptedFSRecControl* fs;

  uint32_t QueryInterface(const GUID& id, void** out) override {
    if (!out) return 0xC0010004;
    auto is = [&](const GUID& g) { return std::memcmp(&id, &g, sizeof g) == 0; };
    // Each interface found here is returned with a reference added for the caller.
    if (is(IID_ILocalTuner)) return give(static_cast<ILocalTuner*>(tuner), out);
    if (is(IID_ISdControl)) return give(static_cast<ISdControl*>(sd), out);
    if (is(IID_IFSRecControl)) return give(static_cast<IFSRecControl*>(fs), out);
    // The graph itself answers for the main player. The recorder PIDs of the sub player are
    // reached by querying that player.
    if (is(IID_IConfigRecTS)) return main.QueryInterface(id, out);
    return 0xC0010003;
  }
  uint32_t GetStreamPlayer(IStreamPlayer** player, bool want_sub) override {
    // Logged before the mode is checked, so a refused request for the sub player is counted too.
    log_->add(std::string("Graph.GetStreamPlayer ") + (want_sub ? "sub" : "main"));
    // Only the mode with a sub player has one to give. On refusal the output is not written; on
    // success no reference is added to the player.
    if (want_sub && mode != kStreamLayerModeFullsegWithSub) return 0xC0010002;
    *player = want_sub ? &sub : &main;
    return 0x00010000;
  }
  uint32_t SetSegmentChangeMode(StreamLayerSegmentChangeMode m) override {
    log_->add("Graph.SetSegmentChangeMode " + std::to_string(m));
    return script_->get("Graph.SetSegmentChangeMode", 0x00010000);
  }
  uint32_t StartStreaming() override {
    log_->add("Graph.StartStreaming");
    return 0x00010000;
  }
  uint32_t StopStreaming() override {
    log_->add("Graph.StopStreaming");
    // A different success value from StartStreaming, so a caller that compares with one fixed code
    // instead of testing for success would take it for a failure.
    return 0x00020000;
  }
  uint32_t SetMute(bool, StreamLayerSegmentSelection s) override {
    // Only the segment is logged, not whether sound was muted or unmuted.
    log_->add("Graph.SetMute " + std::to_string(s));
    return 0x00010000;
  }
  // Not logged, and the caller's variable is left as it was.
  uint32_t GetMute(bool*) override { return 0x00010000; }
  uint32_t SetVolume(float, StreamLayerSegmentSelection s) override {
    log_->add("Graph.SetVolume " + std::to_string(s));
    return 0x00010000;
  }
  uint32_t GetVolume(float*) override { return 0x00010000; }
  uint32_t SetTunerOptionalObjectFS(void*) override {
    log_->add("Graph.SetTunerOptionalObjectFS");
    return 0x00010000;
  }

 private:
  template <class T>
  uint32_t give(T* object, void** out) {
    // The caller receives a reference of its own and must release it. T is the interface type, so
    // the stored address is that of the interface and not of the whole object.
    object->AddRef();
    *out = object;
    return 0x00010000;
  }
  CallLog* log_;
  Script* script_;
};

// The factory the builder is given in tests: graphs made here are logged and kept reachable.
struct Graphs {
  CallLog log;
  Script script;
  std::mutex mutex;
  std::vector<ScriptedStream*> made;  // not owned: the builder releases them
  // Any value other than 0 makes create fail with it; reset sets it back to 0.
  uint32_t failWith = 0;

  // One instance for the process. The factory is a plain function without a context argument, so
  // this is how it finds its log and script.
  static Graphs& current() {
    static Graphs g;
    return g;
  }
  static uint32_t create(StreamLayerMode mode, IStream** out) {
    Graphs& g = current();
    // Logged before the failure check, so tests can count attempts that failed. On failure the
    // output is not written.
    g.log.add("Graph.CreateInstance " + std::to_string(mode));
    if (g.failWith) return g.failWith;
    // The count of 1 passes to the caller, who has to release the graph.
    auto* s = new ScriptedStream(mode, &g.log, &g.script);
    std::lock_guard<std::mutex> lock(g.mutex);
    g.made.push_back(s);
    *out = s;
    return 0x00010000;
  }
  ScriptedStream* last() {
    std::lock_guard<std::mutex> lock(mutex);
    // Null before a graph is made. The list is not updated when a graph is destroyed, so the
    // pointer is good only while its owner still holds it.
    return made.empty() ? nullptr : made.back();
  }
  void reset() {
    // Log and script have locks of their own; the mutex below guards the list of graphs. Clearing
    // that list destroys nothing, so a layer that is still alive would go on writing into the
    // emptied log.
    log.clear();
    script.clear();
    std::lock_guard<std::mutex> lock(mutex);
    made.clear();
    failWith = 0;
  }
};

}  // namespace zeph::pd::testing
