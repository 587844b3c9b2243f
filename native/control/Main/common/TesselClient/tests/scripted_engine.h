// A scripted engine layer for the receiver's tests: every interface the receiver drives
// answers from a script (channels per frequency, components, events, dates), every call is
// logged, and notifications are posted on the layer's center from the engine's own threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "native/control/PD/tests/scripted_stream.h"
#include "native/control/tessel/CoreArib/Board/CTesselBoardInformation.h"
#include "native/control/tessel/Tessel/BML/ITesselBrowser.h"
#include "native/control/tessel/Tessel/CTesselChannel.h"
#include "native/control/tessel/Tessel/Download/ITesselDownloader.h"
#include "native/control/tessel/Tessel/Media/ITesselPresentation.h"
#include "native/control/tessel/Tessel/Scan/ITesselChannelScanner.h"
#include "native/control/tessel/Tessel/Stream/ITesselLiveStream.h"
#include "native/control/tessel/Tessel/Stream/ITesselStreamInformation.h"
#include "native/control/tessel/Tessel/System/ITesselLayer.h"
#include "native/control/tessel/Tessel/System/ITesselPreferenceManager.h"
#include "native/control/tessel/lib/base/CUList.h"
#include "native/control/tessel/lib/base/CUNotification.h"
#include "native/control/tessel/lib/base/CUNotificationCenter.h"
#include "native/control/tessel/lib/descriptor/CDescriptor.h"
#include "native/control/tessel/lib/epg/CEPGEvent.h"

namespace zeph::receiver::testing {

using zeph::pd::testing::CallLog;
using zeph::pd::testing::Script;

// Reference counting without deletion: the engine owns every object for the test's length.
template <class Base>
class Kept : public Base {
 public:
  // The count starts at 0 and each query in this document adds one, so two queries and one release
  // leave 1. Reaching 0 destroys nothing, because the objects are members of a larger scripted
  // object that outlives the receiver's use of them.
  uint32_t addRef() override { return ++refs_; }
  uint32_t release() override { return --refs_; }
  uint32_t getRefCount() const override { return refs_; }
  // Signed on purpose of the check: one release more than the queries reads -1 here, while
  // getRefCount would show 0xFFFFFFFF for the same state.
  int refs() const { return refs_; }

 private:
  std::atomic<int> refs_{0};
};

// Rebuilds the event field by field: the target is cleared first, then the six plain fields are
// set, then the descriptors are made again from their raw bytes. The target therefore has to be
// cleared before the first set call, not after.
inline void copyEvent(const CEPGEvent& from, CEPGEvent* to) {
  to->clearAllEPGEventInfo();
  to->setStartTime(from.getStartTime());
  to->setDuration(from.getDuration());
  to->setServiceId(from.getServiceId());
  to->setEventId(from.getEventId());
  to->setPresence(from.getPresence());
  to->setFreeCAMode(from.getFreeCAMode());
  CDescriptor* d = nullptr;
  // The walk ends at the first index that answers an error or leaves a null descriptor, so an
  // event without descriptors copies its plain fields only. A descriptor whose bytes cannot be
  // read is skipped and the walk goes on.
  for (uint32_t i = 0; from.getDescriptorObject(i, &d) == 0 && d; ++i) {
    const unsigned char* bytes = nullptr;
    unsigned int length = 0;
    if (d->getPrivateData(&bytes, &length) == 0) to->setDescriptor(bytes, length);
  }
}

class ScriptedEngine;

// The list and the current component are independent: setting a component neither looks it up in
// the list nor changes the list. The name is the prefix of the log entries, which is how audio and
// video are told apart in one log. Nothing here is locked.
class ScriptedComponents : public Kept<ITesselAudio> {
 public:
  ScriptedComponents(CallLog* log, const char* name) : log_(log), name_(name) {}
  std::vector<TesselComponent> list;
  TesselComponent current;
  // Setting tag 16 on the audio object logs "Audio.set 16". The component is copied, so the
  // caller's structure may go away afterwards.
  long setCurrentComponent(TesselComponent const* c) override {
    log_->add(std::string(name_) + ".set " + std::to_string(c->componentTag));
    current = *c;
    return 0;
  }
  long getCurrentComponent(TesselComponent* out) const override {
    *out = current;
    return 0;
  }
  long getComponentList(TesselComponent* out, unsigned int capacity,
                        unsigned int* count) const override {
    // A list that does not fit is refused whole: three components with a capacity of 2 answer
    // 0xC0040009, and neither the array nor the count is written.
    if (list.size() > capacity) return 0xC0040009;
    for (size_t i = 0; i < list.size(); ++i) out[i] = list[i];
    *count = static_cast<unsigned int>(list.size());
    return 0;
  }
  // There is no separate default, so the answer follows the last setCurrentComponent.
  long getDefaultComponent(TesselComponent* out) const override { return getCurrentComponent(out); }
  long getAudioChannelInfo(TesselAudioChannelInfo*) override { return 0; }
  long setDualMono(TesselDualMonoMode) override { return 0; }

 private:
  CallLog* log_;
  const char* name_;
};

// Video takes the audio object's shape; the presentation hands it out as ITesselVideo.
class ScriptedVideo : public Kept<ITesselVideo> {
 public:
  // The inner object is borrowed and has to outlive this one; in ScriptedPresentation both are
  // members of the same object. Calls passed on are logged under the inner object's name, as
  // "Video.set".
  explicit ScriptedVideo(ScriptedComponents* inner) : inner_(inner) {}
  long setCurrentComponent(TesselComponent const* c) override {
    return inner_->setCurrentComponent(c);
  }
  long getCurrentComponent(TesselComponent* out) const override {
    return inner_->getCurrentComponent(out);
  }
  long getComponentList(TesselComponent* out, unsigned int capacity,
                        unsigned int* count) const override {
    return inner_->getComponentList(out, capacity, count);
  }
  long getDefaultComponent(TesselComponent* out) const override {
    return inner_->getDefaultComponent(out);
  }
  long getVideoPictureInfo(CTesselVideoPictureInfo*) override { return 0; }

 private:
  ScriptedComponents* inner_;
};

// One body serves both caption interfaces, since the receiver's calls on them have the same shape.
// The name given at construction keeps their log entries apart.
template <class I>
class ScriptedCaption : public Kept<I> {
 public:
  ScriptedCaption(CallLog* log, const char* name) : log_(log), name_(name) {}
  // Succeeds with zero languages and leaves the language array untouched, so a caller has to go by
  // the count and not by the return value.
  long getLanguageInfo(TesselCaptionLanguage*, unsigned char* count) override {
    *count = 0;
    return 0;
  }
  long setNeedsDisplay(bool show) override {
    log_->add(std::string(name_) + ".show " + (show ? "1" : "0"));
    return 0;
  }
  // The index is logged as given and is not checked against the zero languages reported by
  // getLanguageInfo.
  long setCurrentLanguageByIndex(unsigned char index) override {
    log_->add(std::string(name_) + ".language " + std::to_string(index));
    return 0;
  }

 private:
  CallLog* log_;
  const char* name_;
};

// Control calls succeed without effect, while every size or copy call answers 0xC0040003 and
// writes none of its outputs. A caller sees a browser that runs but has no data yet.
class ScriptedBrowser : public Kept<ITesselBrowser> {
 public:
  long start() override { return 0; }
  long stop() override { return 0; }
  long startCollect() override { return 0; }
  long stopCollect() override { return 0; }
  long subscribe(unsigned short) override { return 0; }
  long unsubscribe(unsigned short) override { return 0; }
  long getPmtSize(unsigned int*, unsigned short) const override { return 0xC0040003; }
  long getDsmccDiiSize(unsigned int*, unsigned short) const override { return 0xC0040003; }
  long getDsmccDdbSize(unsigned int*, unsigned short, unsigned short) const override {
    return 0xC0040003;
  }
  long getDsmccDescriptorListSize(unsigned int*, unsigned short) const override {
    return 0xC0040003;
  }
  long copyPmtData(unsigned char*, unsigned int*, unsigned short) const override {
    return 0xC0040003;
  }
  long copyDsmccDiiData(unsigned char*, unsigned int*, unsigned short) const override {
    return 0xC0040003;
  }
  long copyDsmccDdbData(unsigned char*, unsigned int*, unsigned short,
                        unsigned short) const override {
    return 0xC0040003;
  }
  long copyDsmccDescriptorListData(unsigned char*, unsigned int*, unsigned short) const override {
    return 0xC0040003;
  }
};

class ScriptedPresentation : public Kept<ITesselPresentation> {
 public:
  // The video object holds the address of videoList, so a test fills videoList and the receiver
  // reads the same components through the video interface.
  explicit ScriptedPresentation(CallLog* log)
      : audio(log, "Audio"),
        videoList(log, "Video"),
        video(&videoList),
        subtitle(log, "Subtitle"),
        textSuper(log, "TextSuper") {}
  ScriptedComponents audio;
  ScriptedComponents videoList;
  ScriptedVideo video;
  ScriptedCaption<ITesselSubtitle> subtitle;
  ScriptedCaption<ITesselTextSuper> textSuper;
  long startPresentation() override { return 0; }
  long stopPresentation() override { return 0; }
  // Each query hands out the same member object and adds one reference, which the caller owes back
  // with a release. Repeated queries thus give equal pointers and a growing count.
  long queryAudioInterface(ITesselAudio** out) override { return give(&audio, out); }
  long queryVideoInterface(ITesselVideo** out) override { return give(&video, out); }
  long querySubtitleInterface(ITesselSubtitle** out) override { return give(&subtitle, out); }
  long queryTextSuperInterface(ITesselTextSuper** out) override { return give(&textSuper, out); }
  long queryBrowserInterface(ITesselBrowser** out) override { return give(&browser, out); }
  ScriptedBrowser browser;

 private:
  template <class T, class I>
  long give(T* object, I** out) {
    object->addRef();
    *out = object;
    return 0;
  }
};

// Events and dates of the stream; events are copied out as the engine's are.
class ScriptedStreamInformation : public Kept<ITesselStreamInformation> {
 public:
  // Held by the event readers below while they look up and copy. A test that changes the events
  // while a receiver is running has to hold it too; standard, date and rate are read without it.
  std::mutex mutex;
  TesselStandard standard = 0;
  unsigned char date[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // The pointers are borrowed and are dereferenced without a null test, so the events have to stay
  // alive for as long as they are listed here.
  std::map<uint16_t, std::vector<const CEPGEvent*>> events;  // present, next, following...
  uint8_t rate = 0;

  TesselStandard getTesselStandard() const override { return standard; }
  unsigned short getCurrentServiceId() const override { return 0; }
  // Copies five bytes whatever they hold, so the caller's buffer needs room for five.
  long getDate(unsigned char* out) const override {
    std::memcpy(out, date, 5);
    return 0;
  }
  long getCurrentEventInformation(unsigned short sid, CEPGEvent* out) const override {
    return copyAt(sid, 0, out);
  }
  long getNextEventInformation(unsigned short sid, CEPGEvent* out) const override {
    return copyAt(sid, 1, out);
  }
  // Skips the present and the next event and copies what follows, up to the capacity, but the
  // count tells how many there are. With five events and a capacity of 2, the events at index 2
  // and 3 are copied and the count is 3, so a caller has to limit its reading to its own capacity.
  long getFollowingNextEventInformation(unsigned short sid, CEPGEvent* out, unsigned int capacity,
                                        unsigned int* count) const override {
    std::lock_guard g(const_cast<std::mutex&>(mutex));
    *count = 0;
    auto it = events.find(sid);
    if (it == events.end()) return 0xC0040003;
    // The test comes before the subtraction because the size is unsigned: with one event, 1 - 2
    // would wrap to a huge number. A known service with one or two events succeeds with a count of
    // 0, unlike an unknown service, which answers an error.
    const size_t held = it->second.size() > 2 ? it->second.size() - 2 : 0;
    for (size_t i = 0; i < held && i < capacity; ++i) copyEvent(*it->second[2 + i], &out[i]);
    *count = static_cast<unsigned int>(held);
    return 0;
  }
  long setRestrictionRate(unsigned char) override { return 0; }
  long getParentalRate(unsigned char* out) const override {
    *out = rate;
    return 0;
  }
  long suspendParentalControl(bool) override { return 0; }
  long isSuspendedParentalControl(bool* out) const override {
    *out = false;
    return 0;
  }

 private:
  // Index 0 is the present event and 1 the next. An unknown service and a list too short for the
  // index give the same error, and the caller's event is then left as it was. The cast is needed
  // because the interface's getters are const and the mutex is an ordinary member.
  long copyAt(uint16_t sid, size_t index, CEPGEvent* out) const {
    std::lock_guard g(const_cast<std::mutex&>(mutex));
    auto it = events.find(sid);
    if (it == events.end() || it->second.size() <= index) return 0xC0040003;
    copyEvent(*it->second[index], out);
    return 0;
  }
};

class ScriptedRecorder : public Kept<ITesselRecorder> {
 public:
  long startRecord() override { return 0; }
  long stopRecord() override { return 0; }
};

// Calls that steer the stream are logged, the start and the selection take their answer from the
// script, and the rest succeeds with whatever the test put in the public members. No notification
// comes from here; a test posts those through ScriptedLayer.
class ScriptedLiveStream : public Kept<ITesselLiveStream> {
 public:
  ScriptedLiveStream(CallLog* log, Script* script)
      : presentation(log), log_(log), script_(script) {}
  ScriptedPresentation presentation;
  ScriptedStreamInformation information;
  ScriptedRecorder recorder;
  // Guards the channels and the tables, which the test and the receiver's threads may touch at
  // once. The last selection is written without it.
  std::mutex mutex;
  std::vector<CTesselChannel> channels;  // the services of the stream
  TesselChannelSelectInfo lastSelect;
  std::vector<ITesselProgramTable*> tables;

  // The two flags are logged as adjoining digits: upkeep without epg gives "Live.startStream 10".
  long startStream(bool upkeep, bool epg) override {
    log_->add(std::string("Live.startStream ") + (upkeep ? "1" : "0") + (epg ? "1" : "0"));
    return script_->get("Live.startStream", 0);
  }
  long stopStream() override {
    log_->add("Live.stopStream");
    return 0;
  }
  // The entry holds kind, broadcast type, key, second key and the one-segment flag in that order,
  // and tests that compare log text depend on it. The callback and its context are neither kept
  // nor called.
  long selectChannel(TesselChannelSelectInfo& info, TesselChannelSelectCallback, void*) override {
    log_->add("Live.selectChannel " + std::to_string(info.kind) + " " +
              std::to_string(info.broadcastType) + " " + std::to_string(info.key) + " " +
              std::to_string(info.secondKey) + " " + std::to_string(info.oneSegment));
    // Kept before the script is asked, so a selection that is scripted to fail is still recorded.
    lastSelect = info;
    return script_->get("Live.selectChannel", 0);
  }
  // The first service stands for the selected one. The lock covers only the lookup, so the pointer
  // holds only until the channel list is next changed.
  const CTesselChannel* getChannel() override {
    std::lock_guard g(mutex);
    return channels.empty() ? nullptr : &channels[0];
  }
  long getChannels(CTesselChannel* out, unsigned int& count) override {
    std::lock_guard g(mutex);
    // The count is the capacity on entry and the number copied on return. Two services with a
    // capacity of 27 give 2; thirty would give 27, with no sign that three were left out.
    const unsigned int n = std::min<unsigned int>(count, static_cast<unsigned>(channels.size()));
    for (unsigned i = 0; i < n; ++i) out[i] = channels[i];
    count = n;
    return 0;
  }
  long getError() override { return 0; }
  long getEmergencyServiceID(unsigned short**) override { return 0xC0040001; }
  long getDownloadDate() override { return 0; }
  long getRelayEvent() override { return 0; }
  long startReceiveCurrentNextEventInfo(unsigned short sid, bool) override {
    log_->add("Live.startPF " + std::to_string(sid));
    return 0;
  }
  long stopReceiveCurrentNextEventInfo(unsigned short sid) override {
    log_->add("Live.stopPF " + std::to_string(sid));
    return 0;
  }
  long startEpgScan() override {
    log_->add("Live.startEpgScan");
    return 0;
  }
  // The table pointer is kept without taking a reference and duplicates are not filtered, so the
  // caller has to unregister a table before destroying it.
  long registerProgramTable(ITesselProgramTable* t, bool) override {
    std::lock_guard g(mutex);
    tables.push_back(t);
    return 0;
  }
  long unregisterProgramTable(ITesselProgramTable* t) override {
    std::lock_guard g(mutex);
    log_->add("Live.unregister");
    // Removes every entry equal to the pointer, so one call undoes a double registration. An
    // unknown table changes nothing but is logged and succeeds as well.
    tables.erase(std::remove(tables.begin(), tables.end(), t), tables.end());
    return 0;
  }
  long queryPresentationInterface(ITesselPresentation** out) override {
    presentation.addRef();
    *out = &presentation;
    return 0;
  }
  long queryStreamInformationInterface(ITesselStreamInformation** out) override {
    information.addRef();
    *out = &information;
    return 0;
  }
  long queryRecorderInterface(ITesselRecorder** out) override {
    recorder.addRef();
    *out = &recorder;
    return 0;
  }

 private:
  CallLog* log_;
  Script* script_;
};

// The counterpart of the live stream for recordings, with its own presentation and stream
// information, so what a test sets on one is not seen through the other.
class ScriptedStoredStream : public Kept<ITesselStoredStream> {
 public:
  ScriptedStoredStream(CallLog* log, Script* script)
      : presentation(log), log_(log), script_(script) {}
  ScriptedPresentation presentation;
  ScriptedStreamInformation information;
  ScriptedRecorder recorder;
  long setStreamPlayType(TesselStreamPlayType t) override {
    log_->add("Stored.setStreamPlayType " + std::to_string(t));
    return 0;
  }
  long startStream() override {
    log_->add("Stored.startStream");
    return script_->get("Stored.startStream", 0);
  }
  long stopStream() override {
    log_->add("Stored.stopStream");
    return 0;
  }
  long startReceiveCurrentNextEventInfo(unsigned short sid) override {
    log_->add("Stored.startPF " + std::to_string(sid));
    return 0;
  }
  long stopReceiveCurrentNextEventInfo(unsigned short) override { return 0; }
  // Unlike the live stream's entry, this one leaves out the one-segment flag, and the request
  // itself is not kept.
  long selectChannel(TesselChannelSelectInfo& info, TesselChannelSelectCallback, void*) override {
    log_->add("Stored.selectChannel " + std::to_string(info.kind) + " " +
              std::to_string(info.broadcastType) + " " + std::to_string(info.key) + " " +
              std::to_string(info.secondKey));
    return script_->get("Stored.selectChannel", 0);
  }
  // There is no service list here, so a caller gets null even after a successful selection.
  const CTesselChannel* getChannel() override { return nullptr; }
  long setPcrPid(unsigned short) override { return 0; }
  long queryPresentationInterface(ITesselPresentation** out) override {
    presentation.addRef();
    *out = &presentation;
    return 0;
  }
  long queryStreamInformationInterface(ITesselStreamInformation** out) override {
    information.addRef();
    *out = &information;
    return 0;
  }
  long queryRecorderInterface(ITesselRecorder** out) override {
    recorder.addRef();
    *out = &recorder;
    return 0;
  }

 private:
  CallLog* log_;
  Script* script_;
};

class ScriptedPreferences : public Kept<ITesselPreferenceManager> {
 public:
  ScriptedPreferences() {
    for (CUList& l : lists) l.initialize(true);
  }
  // One lock and one list per broadcast type, indexed by the type's value without a range check,
  // so only 0 to 3 may be passed. The locks are recursive because a thread that holds one through
  // lockChannelList may call setChannelList, which takes it again; a plain mutex would hang there.
  std::recursive_mutex locks[4];
  CUList lists[4];
  // Shared with the channel scanner, which writes the value into its start entry; that shows
  // whether the area was set before the scan began.
  std::atomic<int32_t> area{63};

  long setPrefectureCode(ePrefectureCode) override { return 0; }
  long getPrefectureCode(ePrefectureCode* c) override {
    *c = ePrefectureCode_None;
    return 0;
  }
  long setAreaCode(eAreaCode c) override {
    area = c;
    return 0;
  }
  long getAreaCode(eAreaCode* c) override {
    *c = static_cast<eAreaCode>(area.load());
    return 0;
  }
  long setRegionCode(eRegionCode) override { return 0; }
  long getRegionCode(eRegionCode* c) override {
    *c = eRegionCode_None;
    return 0;
  }
  bool hasChannelList(TesselBroadcastType t) override { return lists[t].getSize() > 0; }
  // Replaces the stored list with copies, so the caller keeps its own objects. A null list just
  // empties the stored one. Since clearing comes before reading, the list passed in must not be
  // the one handed out by getChannelList.
  long setChannelList(TesselBroadcastType t, const IUList* list) override {
    std::lock_guard g(locks[t]);
    lists[t].clearAllObjects();
    IUIteratorHandle* it = list ? list->createIterator() : nullptr;
    if (it) {
      do {
        // Objects of another class in the list are passed over.
        if (auto* c = dynamic_cast<const CTesselChannel*>(list->getIteratorObject(it)))
          lists[t].addObjectAtLast(new CTesselChannel(*c));
      } while (list->iteratorNext(&it) == 0);
      list->disposeIterator(it);
    }
    return 0;
  }
  // Hands out the stored list itself, not a copy. The caller should hold lockChannelList while
  // reading, because a scan on another thread adds to the same list, and must not free it.
  long getChannelList(TesselBroadcastType t, const IUList** out) override {
    *out = &lists[t];
    return 0;
  }
  long clearChannelList(TesselBroadcastType t) override {
    std::lock_guard g(locks[t]);
    lists[t].clearAllObjects();
    return 0;
  }
  // The lock stays held after the return. The same thread has to release it, once for each time it
  // was taken.
  long lockChannelList(TesselBroadcastType t) override {
    locks[t].lock();
    return 0;
  }
  long unlockChannelList(TesselBroadcastType t) override {
    locks[t].unlock();
    return 0;
  }
  long copyChannelList(TesselBroadcastType, IUList*) override { return 0; }
  // Appends a scanned service as the engine's scanner would.
  void add(TesselBroadcastType t, const CTesselChannel& c) {
    std::lock_guard g(locks[t]);
    lists[t].addObjectAtLast(new CTesselChannel(c));
  }
};

// doScan answers the channels scripted for the frequency after an optional wait, which a
// cancel ends at once with the engine's cancelled code.
class ScriptedChannelScanner : public Kept<ITesselChannelScanner> {
 public:
  ScriptedChannelScanner(CallLog* log, ScriptedPreferences* prefs) : log_(log), prefs_(prefs) {}
  std::mutex mutex;
  std::condition_variable cv;
  std::map<uint32_t, std::vector<CTesselChannel>> channels;  // by frequency
  std::atomic<uint32_t> waitMs{0};                           // per doScan
  // Set by stop and cancel and cleared only by a start that succeeds, so each doScan after a
  // cancel is refused until the next start.
  bool cancelled = false;
  // Taken from the last successful start and used by doScan to choose the preference list. It is
  // no valid index at -1, so a start has to come before a scan that finds services.
  int32_t type = -1;
  std::vector<uint32_t> scanned;
  int failFromStart = -1;  // starts from this one on (0 the first) answer an error
  int starts = 0;

  // This form drops its table and count, so its entry reads "0 none" whatever the caller passed.
  long start(TesselBroadcastType t, bool, const RemoconTable*, unsigned int) override {
    return start(t, TesselChannelRegisterType(1), nullptr, 0);
  }
  long start(TesselBroadcastType t, TesselChannelRegisterType, const RemoconTable* table,
             unsigned int count) override {
    std::lock_guard g(mutex);
    // Logged before the failure test, so refused starts appear too. Type 0 without a table in the
    // initial area gives "Scanner.start 0 0 none area 63".
    log_->add("Scanner.start " + std::to_string(t) + " " + std::to_string(count) +
              (table ? " table" : " none") + " area " + std::to_string(prefs_->area.load()));
    // Starts are counted only while a failure is scripted. With failFromStart at 1 the first start
    // compares 0 and passes, the second compares 1 and fails, as do later ones. A refused start
    // leaves the cancelled flag and the type unchanged.
    if (failFromStart >= 0 && starts++ >= failFromStart) return 0xC0040001;
    cancelled = false;
    type = t;
    return 0;
  }
  long stop() override {
    {
      // The flag is changed under the mutex so that a doScan about to wait cannot miss it. The
      // notification follows once the mutex is free, so the woken thread can take it at once.
      std::lock_guard g(mutex);
      log_->add("Scanner.stop");
      cancelled = true;  // a waiting doScan ends with the stop
    }
    cv.notify_all();
    return 0;
  }
  long cancel() override {
    {
      std::lock_guard g(mutex);
      log_->add("Scanner.cancel");
      cancelled = true;
    }
    cv.notify_all();
    return 0;
  }
  long doScan(unsigned int frequency, unsigned short, unsigned int, IUList* out, IUList*) override {
    std::unique_lock g(mutex);
    // Recorded before any outcome is known, so cancelled and empty frequencies are listed as well.
    scanned.push_back(frequency);
    const uint32_t wait = waitMs;
    // Waiting releases the mutex, which lets stop and cancel in. The condition is tested first, so
    // a scan already cancelled does not wait at all, and a wait that runs out is the normal path
    // to the result.
    if (wait) cv.wait_for(g, std::chrono::milliseconds(wait), [this] { return cancelled; });
    if (cancelled) return 0xC0040027;
    // A frequency without an entry answers 0xC0040026, while an entry with an empty list succeeds
    // and adds nothing.
    auto it = channels.find(frequency);
    if (it == channels.end()) return 0xC0040026;
    for (const CTesselChannel& c : it->second) {
      // The caller's list and the preference list each get an object of their own, so clearing one
      // leaves the other intact.
      out->addObjectAtLast(new CTesselChannel(c));
      // Takes the preference list's lock while the scanner's mutex is held. A thread holding
      // lockChannelList must therefore not call the scanner, or the two could wait for each other.
      prefs_->add(static_cast<TesselBroadcastType>(type), c);
    }
    return 0;
  }

 private:
  CallLog* log_;
  ScriptedPreferences* prefs_;
};

class ScriptedBoardScanner : public Kept<ITesselBoardScanner> {
 public:
  std::vector<CTesselBoardInformation> entries;  // handed out as copies the list owns
  long start() override { return 0; }
  long stop() override { return 0; }
  // Appends to the caller's list without clearing it, so a second call with the same list adds the
  // entries again.
  long getBoardInformation(IUList* list) override {
    for (const CTesselBoardInformation& e : entries)
      list->addObjectAtLast(new CTesselBoardInformation(e));
    return 0;
  }
};

// Accepts registrations without keeping them, so the count stays 0 and no table is ever filled
// from here.
class ScriptedProgramScanner : public Kept<ITesselProgramScanner> {
 public:
  long registerTableFor(const CTesselChannel*, ITesselProgramTable*) override { return 0; }
  long unregisterTable(ITesselProgramTable*) override { return 0; }
  long unregisterAllTables() override { return 0; }
  unsigned int getCountOfRegistered() override { return 0; }
  ITesselProgramTable* getRegisteredTableAt(unsigned int) override { return nullptr; }
  long start(unsigned int) override { return 0; }
  long stop() override { return 0; }
  // Succeeds with a null channel and leaves the broadcast type unwritten, so the caller has to
  // test the pointer.
  long getCurrentScanningChannel(TesselBroadcastType*, CTesselChannel** c) override {
    *c = nullptr;
    return 0;
  }
  long cancelCurrentScanningService() override { return 0xC0040001; }
  long getStreamDateTimeInJst(unsigned char*, unsigned int*) override { return 0xC0040008; }
};

// Owns all the scripted interfaces as members, so a test reaches them directly while the receiver
// gets the same objects through the queries. The log and the script are borrowed and have to
// outlive the layer.
class ScriptedLayer : public Kept<ITesselLayer> {
 public:
  ScriptedLayer(CallLog* log, Script* script)
      : live(log, script), stored(log, script), scanner(log, &preferences), log_(log) {
    center.initialize(45, 0);
  }
  // The center is finalized here, while the other members still exist.
  ~ScriptedLayer() override { center.finalize(); }
  ScriptedLiveStream live;
  ScriptedStoredStream stored;
  ScriptedPreferences preferences;
  ScriptedChannelScanner scanner;
  ScriptedBoardScanner board;
  ScriptedProgramScanner program;
  CUNotificationCenter center;
  // Stays at -1 until initialize is called, which lets a test tell whether that has happened.
  std::atomic<int32_t> standard{-1};
  IPDLayer* pd = nullptr;
  bool missingChannelScanner = false;

  long initialize(TesselStandard s) override {
    standard = s;
    log_->add("Layer.initialize " + std::to_string(s));
    return 0;
  }
  long finalize() override {
    log_->add("Layer.finalize");
    return 0;
  }
  // The pointer is only remembered; no reference is taken.
  long setPDLayer(IPDLayer* layer) override {
    pd = layer;
    return 0;
  }
  long unsetPDLayer() override {
    pd = nullptr;
    return 0;
  }
  CUNotificationCenter* getNotificationCenter() override { return &center; }
  long queryPreferenceManager(ITesselPreferenceManager** out) override {
    return give(&preferences, out);
  }
  long queryLiveStreamInterface(ITesselLiveStream** out) override { return give(&live, out); }
  long queryStoredStreamInterface(ITesselStoredStream** out) override { return give(&stored, out); }
  long queryChannelScannerInterface(ITesselChannelScanner** out) override {
    // Lets a test drive the receiver's failure path. No reference is counted, so nothing has to be
    // released.
    if (missingChannelScanner) {
      *out = nullptr;
      return 0xC0040003;
    }
    return give(&scanner, out);
  }
  long queryProgramScannerInterface(ITesselProgramScanner** out) override {
    return give(&program, out);
  }
  long queryDownloaderInterface(ITesselDownloader** out) override {
    *out = nullptr;
    return 0xC0040003;
  }
  long queryBoardScannerInterface(ITesselBoardScanner** out) override { return give(&board, out); }

  // Posts a notification on a thread of the engine's own, as the engine's workers do.
  void post(uint32_t type, uint32_t value, const void* sender = nullptr) {
    // The join makes post return only after postNotification has, so a test can check the results
    // next. The notification lives on the new thread's stack. The caller must hold no lock that
    // delivery needs, because it waits here for the other thread.
    std::thread([&, type, value, sender] {
      CUNotification n(sender, type, value);
      center.postNotification(&n);
    }).join();
  }

 private:
  template <class T, class I>
  long give(T* object, I** out) {
    object->addRef();
    *out = object;
    return 0;
  }
  CallLog* log_;
};

// The layers the receivers of one test create, in creation order.
struct Engines {
  // Declared before the layers and so destroyed after them, as the layers keep pointers to the log
  // and the script.
  CallLog log;
  Script script;
  std::mutex mutex;
  std::vector<std::unique_ptr<ScriptedLayer>> made;
  bool missingChannelScanner = false;  // for layers made from now on

  // One instance serves the whole process, because create is static and has no argument through
  // which a test could pass its own. State therefore carries over between tests until reset.
  static Engines& current() {
    static Engines e;
    return e;
  }
  // The caller gets a pointer with one reference, but the layer stays owned by the list. Layers
  // are held by pointer, so growth of the list does not move those already handed out. The
  // missing-scanner setting is copied now, and changing it later does not affect this layer.
  static long create(ITesselLayer** out) {
    Engines& e = current();
    std::lock_guard g(e.mutex);
    e.made.push_back(std::make_unique<ScriptedLayer>(&e.log, &e.script));
    e.made.back()->missingChannelScanner = e.missingChannelScanner;
    e.made.back()->addRef();
    *out = e.made.back().get();
    return 0;
  }
  ScriptedLayer* at(size_t i) {
    std::lock_guard g(mutex);
    // Null for a layer not created yet, so a test can ask before the receiver has got that far.
    return i < made.size() ? made[i].get() : nullptr;
  }
  // Only between receivers: a receiver keeps its layer until its term.
  void reset() {
    log.clear();
    script.clear();
    std::lock_guard g(mutex);
    // Destroys the layers whatever their reference counts are, and the next one created is at
    // index 0 again.
    made.clear();
    missingChannelScanner = false;
  }
};

// Fills in only what the tests tell services apart by; the other fields keep the record's
// defaults. The frequency is not tied to the key under which a test lists the record in the
// channel scanner, so the test has to keep the two equal.
inline CTesselChannel Channel(uint16_t network, uint16_t ts, uint16_t service, uint32_t frequency,
                              TesselServiceType type = TesselServiceType_DigitalTV) {
  CTesselChannel c;
  c.setNetworkID(network);
  c.setTransportStreamID(ts);
  c.setServiceID(service);
  c.setPhysicalFrequency(frequency);
  c.setServiceType(type);
  return c;
}

}  // namespace zeph::receiver::testing
