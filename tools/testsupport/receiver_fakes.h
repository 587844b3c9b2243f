// Fakes around the receiver bridge, for the model's tests and drivers: receivers that record
// every request and deliver notes as a receiver's note thread does, a player bridge and
// delegates that record their calls, a recorder of notifications, and the simulated stick
// behind a USB manager of the test's own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/common/Model/Channel/ChannelConversion.h"
#include "app/common/Model/ControlModel/ControlModel.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/settings_store.h"
#include "platform/log/log.h"
#include "platform/sync/clock.h"
#include "tools/testsupport/zeph_test.h"
#include "tools/tuner-sim/tuner_sim.h"

namespace cmtest {

using namespace zeph::app;
namespace foundation = zeph::foundation;

// The fields of a parameter as text, for tables of expected requests.
inline std::string describe(const IReceiverParam* p) {
  // Writes the type number first, then the fields as " label=value"; an area code of 5 gives "201
  // area=5". The casts rely on getType() alone, so p must not be null and must really be of the
  // class its number stands for here. A type without a case gives just its number.
  std::ostringstream s;
  s << p->getType();
  switch (p->getType()) {
    case 101:
      s << " target=" << static_cast<const CReceiverChannel*>(p)->target;
      break;
    case 107: {
      auto* q = static_cast<const CReceiverProgram*>(p);
      // -1 tells "not given" apart from a given 0 or 1.
      s << " code=" << q->charCode << " oneseg=" << (q->oneSegment ? int(*q->oneSegment) : -1);
      break;
    }
    case 108: {
      auto* q = static_cast<const CReceiverProgramList*>(p);
      s << " service=" << q->serviceId << " from=" << q->windowStart << " span=" << q->windowSpan;
      break;
    }
    case 201:
      s << " area=" << int(static_cast<const CReceiverAreaCode*>(p)->areaCode);
      break;
    case 205:
      s << " es=" << int(static_cast<const CReceiverAudioEs*>(p)->component);
      break;
    case 225:
      s << " es=" << int(static_cast<const CReceiverVideoEs*>(p)->component);
      break;
    case 206:
      s << " mode=" << static_cast<const CReceiverDualMono*>(p)->output;
      break;
    // Both types are read through their common base, so the leading number is what tells them
    // apart in a table.
    case 207:
    case 208:
      s << " choice=" << int(static_cast<const IReceiverCaption*>(p)->choice);
      break;
    case 209:
      s << " pin=" << static_cast<const CReceiverParentalPin*>(p)->pin;
      break;
    case 210:
      s << " age=" << int(static_cast<const CReceiverParentalAge*>(p)->age);
      break;
    case 217: {
      auto* q = static_cast<const CReceiverSurface*>(p);
      s << " type=" << q->surfaceType << " out=" << q->output;
      // The crops are told by right and bottom alone: two requests whose crops differ in left or
      // top give the same text.
      if (q->surfaceType == 1 || q->surfaceType == 5)
        s << " in=" << q->inCrop.right << "x" << q->inCrop.bottom << " dst=" << q->destination.left
          << "," << q->destination.top << " crop=" << q->outCrop.right << "x" << q->outCrop.bottom
          << " angle=" << q->angle;
      else
        s << " dst=" << q->captionDestination.left << "," << q->captionDestination.top << ","
          << q->captionDestination.right << "x" << q->captionDestination.bottom
          << " layout=" << q->layout << " bg=" << q->backgroundColour << "/"
          << q->backgroundColourEmpty;
      break;
    }
    case 219: {
      auto* q = static_cast<const CReceiverChannelList*>(p);
      s << " waves=" << int(q->waves) << " count=" << q->count;
      // The count is written even when the channel pointer is null; the loop then adds no
      // services.
      for (uint32_t i = 0; q->channels && i < q->count; ++i) s << " " << q->channels[i].serviceId;
      break;
    }
    case 222: {
      auto* q = static_cast<const CReceiverFont*>(p);
      // Streaming a null character pointer is undefined, so a missing path is written as a word.
      s << " kind=" << q->fontKind << " path=" << (q->path ? q->path : "null");
      break;
    }
    case 232: {
      auto* q = static_cast<const CReceiverSegmentChange*>(p);
      // The label "manual" carries the suspend field, as "segment" carries output in the mute and
      // volume cases; expected texts must use the labels.
      s << " state=" << q->state << " manual=" << int(q->suspend);
      break;
    }
    case 235: {
      auto* q = static_cast<const CReceiverMute*>(p);
      s << " mute=" << int(q->mute) << " segment=" << q->output;
      break;
    }
    case 239:
      s << " delay=" << static_cast<const CReceiverAudioDelay*>(p)->delay;
      break;
    case 244: {
      auto* q = static_cast<const CReceiverVolume*>(p);
      s << " volume=" << q->volume << " segment=" << q->output;
      break;
    }
    case 243:
      s << " transport="
        << (static_cast<const CReceiverTunerModule*>(p)->transport ? "set" : "null");
      break;
    case 301: {
      auto* q = static_cast<const CReceiverChannelScan*>(p);
      s << " action=" << q->action << " waves=" << int(q->waves) << " wait=" << q->waitMilliseconds;
      break;
    }
    case 308:
      s << " action=" << static_cast<const CReceiverStreamTransfer*>(p)->action;
      break;
    case 309:
    // A 327 is written like a 309 and then gets three more fields, so a table can compare the
    // common part the same way.
    case 327: {
      auto* q = static_cast<const CReceiverSelectChannel*>(p);
      s << " form=" << q->tuneForm << " sid=" << q->serviceId << " ch=" << q->channelNumber
        << " hz=" << q->frequency;
      if (p->getType() == 327) {
        auto* m = static_cast<const CReceiverMultiplexChannelTune*>(p);
        s << " mode=" << m->mode << " target=" << m->target << " sub=" << m->secondServiceId;
      }
      break;
    }
    case 310: {
      auto* q = static_cast<const CReceiverSelectContent*>(p);
      s << " index=" << q->programIndex << " start=" << q->startPosition
        << " storage=" << q->storageType;
      break;
    }
    case 311:
      s << " pin=" << static_cast<const CReceiverParentalUnlock*>(p)->pin;
      break;
    case 326: {
      auto* q = static_cast<const CReceiverTrickPlay*>(p);
      s << " op=" << q->operation << " origin=" << q->seekOrigin << " ms=" << q->seekPosition;
      break;
    }
    default:
      break;
  }
  return s.str();
}

// What the fake receivers did, shared with the test.
struct ReceiverLog {
  // Guards the members below. The fakes copy the callbacks under it and call them after releasing
  // it, so a callback may itself use add, take or of. A test that changes a callback while
  // receivers run should hold it.
  std::mutex m;
  std::vector<std::string> calls;  // "create 259/0/0", "init", "get 107 ...", "destroy", ...
  // The verb is 'g' for get, 's' for set and 'x' for execute. A result other than 0 from a get
  // also keeps fill from running.
  std::function<uint32_t(char verb, IReceiverParam* p)> answer;  // default: 0
  std::set<uint32_t> refused;                                    // types created as null
  std::function<void(IReceiverParam* p)> fill;  // fills a get's out fields before the answer
  // When set, each receiver runs a note thread from init to term that delivers the notes this
  // makes (the note's number counts up) until it answers null.
  std::function<std::unique_ptr<IHollisNote>(uint64_t n)> notes;
  // Not owned here: the factory adds a receiver when it makes one and removes it before deleting
  // it.
  std::vector<class FakeReceiver*> live;

  void add(std::string call) {
    std::lock_guard l(m);
    calls.push_back(std::move(call));
  }
  // Empties the record, so the next take returns just what was called since this one.
  std::vector<std::string> take() {
    std::lock_guard l(m);
    return std::exchange(calls, {});
  }
  // The calls of one verb, in order.
  std::vector<std::string> of(const std::string& prefix) {
    // Matches the start of the text, not a whole word: "get 10" also finds "get 107 code=...",
    // while "get 107 " with the space does not find other types.
    std::lock_guard l(m);
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
};

// Logs a request, then lets the shared log's callbacks decide the answer. Two locks are in play:
// the log's, held briefly for records and copies, and the observer lock, held for the whole
// delivery of a note.
class FakeReceiver : public IReceiverControl {
 public:
  FakeReceiver(std::shared_ptr<ReceiverLog> log, ReceiverCreateParam param)
      : log_(std::move(log)), param_(param) {}
  // The note thread uses this object, so it must be joined before the members go, also when term
  // was not called. After a term the join has already happened and this does nothing.
  ~FakeReceiver() override { stopNotes(); }
  uint32_t init() override {
    log_->add("init");
    std::function<std::unique_ptr<IHollisNote>(uint64_t)> source;
    {
      std::lock_guard l(log_->m);
      // Copied once: a source set after init has no effect on this receiver, and the thread needs
      // no log lock to call it.
      source = log_->notes;
    }
    if (source)
      noteThread_ = std::thread([this, source] {
        // The stop flag is looked at between notes, so a source that blocks holds up term for as
        // long. The flag is not cleared again, so notes flow for one init of a receiver.
        for (uint64_t n = 0; !stop_; ++n) {
          auto note = source(n);
          if (!note) break;
          deliver(*note);
        }
      });
    return 0;
  }
  uint32_t term() override {
    log_->add("term");
    stopNotes();
    return 0;
  }
  // Takes one observer at a time: null gives 0x80000001, a second one 0x80000002. Refused calls
  // are not logged, so "addObserver" in the log means that one was attached.
  uint32_t addObserver(IHollisObserver* o) override {
    std::lock_guard l(observerMutex_);
    if (!o) return 0x80000001;
    if (observer_) return 0x80000002;
    observer_ = o;
    log_->add("addObserver");
    return 0;
  }
  uint32_t removeObserver(IHollisObserver* o) override {
    std::lock_guard l(observerMutex_);  // waits for a note in flight, as the receivers do
    // An observer other than the attached one is refused without a log entry and leaves the
    // attached one in place.
    if (o != observer_) return 0x80000001;
    observer_ = nullptr;
    log_->add("removeObserver");
    return 0;
  }
  uint32_t get(IReceiverParam* p) override { return call('g', p); }
  uint32_t set(IReceiverParam* p) override { return call('s', p); }
  uint32_t execute(IReceiverParam* p) override { return call('x', p); }

  // Hands a note to the observer as the note thread does (the observer lock held).
  void deliver(const IHollisNote& note) {
    // The lock stays held through notify and is not recursive, so an observer must not add or
    // remove observers on this receiver from inside it. On the note thread it must not call term
    // either, which would join that very thread.
    std::lock_guard l(observerMutex_);
    if (observer_) observer_->notify(&note);
  }
  bool observed() {
    std::lock_guard l(observerMutex_);
    return observer_ != nullptr;
  }
  const ReceiverCreateParam& param() const { return param_; }

 private:
  // The request is described before it is answered, so the log shows the fields as the caller sent
  // them, without what fill writes later. p must not be null, since describe reads its type.
  uint32_t call(char verb, IReceiverParam* p) {
    const char* word = verb == 'g' ? "get " : verb == 's' ? "set " : "execute ";
    log_->add(word + describe(p));
    std::function<uint32_t(char, IReceiverParam*)> answer;
    std::function<void(IReceiverParam*)> fill;
    {
      // Copies are called with the lock released; a callback that logs or waits would otherwise
      // deadlock or hold up the other fakes.
      std::lock_guard l(log_->m);
      answer = log_->answer;
      fill = log_->fill;
    }
    const uint32_t r = answer ? answer(verb, p) : 0;
    // Fill runs after the answer is known and before get returns. If answer gives 5, the out
    // fields stay as the caller left them.
    if (verb == 'g' && r == 0 && fill) fill(p);
    return r;
  }

  // The flag must be set before the join, or a source that keeps making notes would leave the join
  // waiting. A second call finds nothing to join.
  void stopNotes() {
    stop_ = true;
    if (noteThread_.joinable()) noteThread_.join();
  }

  std::shared_ptr<ReceiverLog> log_;
  ReceiverCreateParam param_;
  std::atomic<bool> stop_{false};
  std::thread noteThread_;
  std::mutex observerMutex_;
  // Read and written under observerMutex_.
  IHollisObserver* observer_ = nullptr;
};

class FakeReceiverFactory : public ReceiverFactory {
 public:
  explicit FakeReceiverFactory(std::shared_ptr<ReceiverLog> log) : log_(std::move(log)) {}
  ~FakeReceiverFactory() override { log_->add("factory destroyed"); }
  // The log line comes before the refusal check, so a refused type still shows as "create T/F/S"
  // though the caller gets null and no "destroy" need follow.
  IReceiverControl* createReceiver(ReceiverCreateParam& p) override {
    char s[64];
    std::snprintf(s, sizeof s, "create %u/%u/%u", p.sourceType, p.fullSegDataBroadcast, p.standard);
    log_->add(s);
    {
      std::lock_guard l(log_->m);
      if (log_->refused.count(p.sourceType)) return nullptr;
    }
    auto* r = new FakeReceiver(log_, p);
    std::lock_guard l(log_->m);
    log_->live.push_back(r);
    return r;
  }
  // Taken out of live before the delete, so current() cannot hand out a deleted receiver. The
  // delete runs without the log lock because it may join a note thread whose source is waiting for
  // that lock.
  uint32_t destroyReceiver(IReceiverControl* r) override {
    log_->add("destroy");
    {
      std::lock_guard l(log_->m);
      std::erase(log_->live, r);
    }
    delete r;
    return 0;
  }

 private:
  std::shared_ptr<ReceiverLog> log_;
};

// A real receiver factory whose receivers tell every request, with its answer, as it returns:
// "get|set|execute" and the fields as `describe` writes them (made, gone: "create T/F/S",
// "destroy"). The requests go on unchanged.
class LoggingReceiverFactory : public ReceiverFactory {
 public:
  using Sink = std::function<void(const std::string& call, uint32_t answer)>;
  LoggingReceiverFactory(std::unique_ptr<ReceiverFactory> inner, Sink sink)
      : inner_(std::move(inner)), sink_(std::move(sink)) {}
  IReceiverControl* createReceiver(ReceiverCreateParam& p) override {
    IReceiverControl* real = inner_->createReceiver(p);
    char s[64];
    std::snprintf(s, sizeof s, "create %u/%u/%u", p.sourceType, p.fullSegDataBroadcast, p.standard);
    // Creation has no numeric answer of its own: 0 tells that a receiver was made, 0xFFFFFFFF that
    // the inner factory gave null.
    sink_(s, real ? 0u : 0xFFFFFFFFu);
    return real ? new Receiver(real, sink_) : nullptr;
  }
  uint32_t destroyReceiver(IReceiverControl* r) override {
    // The cast is unchecked, so r must come from this factory's createReceiver. The inner factory
    // gets back the receiver it made, not the wrapper, and the wrapper is deleted after it.
    auto* wrapper = static_cast<Receiver*>(r);
    const uint32_t answer = inner_->destroyReceiver(wrapper->real);
    sink_("destroy", answer);
    delete wrapper;
    return answer;
  }

 private:
  struct Receiver : IReceiverControl {
    Receiver(IReceiverControl* inner, Sink out) : real(inner), sink(std::move(out)) {}
    uint32_t init() override { return told("init", real->init()); }
    uint32_t term() override { return told("term", real->term()); }
    // Observers are attached straight to the real receiver, so notes do not pass through the
    // wrapper and neither call is told to the sink.
    uint32_t addObserver(IHollisObserver* o) override { return real->addObserver(o); }
    uint32_t removeObserver(IHollisObserver* o) override { return real->removeObserver(o); }
    uint32_t get(IReceiverParam* p) override { return told("get ", p, real->get(p)); }
    uint32_t set(IReceiverParam* p) override { return told("set ", p, real->set(p)); }
    uint32_t execute(IReceiverParam* p) override { return told("execute ", p, real->execute(p)); }
    uint32_t told(const char* what, uint32_t answer) {
      sink(what, answer);
      return answer;
    }
    // Described after the call: answers (a position asked for) are then in the fields.
    uint32_t told(const char* verb, IReceiverParam* p, uint32_t answer) {
      sink(verb + (p ? describe(p) : std::string("null")), answer);
      return answer;
    }
    IReceiverControl* real;
    Sink sink;
  };
  std::unique_ptr<ReceiverFactory> inner_;
  Sink sink_;
};

// The current fake receiver (the last one made and not destroyed).
inline FakeReceiver* current(ReceiverLog& log) {
  // The lock covers the lookup alone; the pointer stays valid until that receiver is destroyed, so
  // the test must not let the model do so while using it.
  std::lock_guard l(log.m);
  return log.live.empty() ? nullptr : log.live.back();
}

// Turns calls into text under m, except that notes are kept apart as type numbers. The atomics can
// be read or set by the test without the lock, while the model runs on other threads.
class FakePlayerBridge : public PlayerBridge {
 public:
  std::mutex m;
  std::vector<std::string> calls;
  std::vector<uint32_t> notes;  // kinds seen
  std::atomic<int64_t> type{1};
  std::atomic<bool> ended{false};

  void term() override {
    ended = true;
    add("term");
  }
  void setRecordPath(const std::string& path) override { add("path " + path); }
  void setRecordPathList(const std::vector<std::string>& paths) override {
    std::string s = "paths";
    for (const auto& p : paths) s += " " + p;
    add(s);
  }
  void setReceiverControl(IReceiverControl* r) override {
    add(r ? "receiver set" : "receiver null");
  }
  void handleHollisNote(const IHollisNote* note) override {
    // Keeps the number and not the pointer: the fake receiver's note thread deletes a note right
    // after delivering it.
    std::lock_guard l(m);
    notes.push_back(note->getType());
  }
  // Answers what the test last stored in type, and leaves no entry in calls.
  int64_t sourceType() const override { return type.load(); }
  void add(std::string s) {
    std::lock_guard l(m);
    calls.push_back(std::move(s));
  }
  std::vector<std::string> take() {
    std::lock_guard l(m);
    return std::exchange(calls, {});
  }
};

// Player bridges the model made, for the test to look at.
struct BridgeMaker {
  std::mutex m;
  std::vector<std::shared_ptr<FakePlayerBridge>> made;
  // The returned function captures this object, so it must outlive whoever may still call the
  // function. Keeping a share of each bridge lets the test read its calls after the model has let
  // go of it.
  PlayerBridgeFactory factory() {
    return [this](const std::shared_ptr<ControlModel>&) {
      auto b = std::make_shared<FakePlayerBridge>();
      std::lock_guard l(m);
      made.push_back(b);
      return b;
    };
  }
  size_t count() {
    std::lock_guard l(m);
    return made.size();
  }
  std::shared_ptr<FakePlayerBridge> last() {
    std::lock_guard l(m);
    return made.empty() ? nullptr : made.back();
  }
};

// One recorded callback or notification, with the thread it arrived on, so that a test can check
// where it was delivered.
struct Event {
  std::string name;
  foundation::Dictionary info;
  std::thread::id thread;
};

class RecordingDeviceDelegate : public DeviceDelegate {
 public:
  std::mutex m;
  std::vector<Event> events;
  void deviceFound() override { add("deviceFound"); }
  void deviceConnectionSuccessed() override { add("deviceConnectionSuccessed"); }
  void deviceConnectionFailed(int32_t reason) override {
    add("deviceConnectionFailed", {{"reason", reason}});
  }
  void deviceDisconnected() override { add("deviceDisconnected"); }
  void deviceUncommunicatable() override { add("deviceUncommunicatable"); }
  // The thread id is that of the callback's caller, since the overrides call this directly.
  void add(std::string name, foundation::Dictionary info = {}) {
    std::lock_guard l(m);
    events.push_back({std::move(name), std::move(info), std::this_thread::get_id()});
  }
  size_t count(const std::string& name) {
    std::lock_guard l(m);
    size_t n = 0;
    for (const auto& e : events) n += e.name == name;
    return n;
  }
  std::vector<std::string> names() {
    std::lock_guard l(m);
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name);
    return out;
  }
};

class RecordingScanDelegate : public ScanDelegate {
 public:
  std::mutex m;
  // Has no copying accessor, unlike the device events' names(), so a reader must hold m while
  // callbacks may still arrive.
  std::vector<Event> events;
  void scanBegan(const foundation::Dictionary& info) override { add("began", info); }
  void scanScanning(const foundation::Dictionary& info) override { add("scanning", info); }
  void scanFinished(const foundation::Dictionary& info) override { add("finished", info); }
  void add(std::string name, const foundation::Dictionary& info) {
    std::lock_guard l(m);
    events.push_back({std::move(name), info, std::this_thread::get_id()});
  }
};

// Records the posts of the names it watches.
class Notifications {
 public:
  // The callbacks capture this object, so it has to stay at one address while registered. Posts
  // made before construction are not seen.
  explicit Notifications(std::vector<std::string> names) {
    for (const auto& n : names)
      tokens_.push_back(foundation::NotificationCenter::defaultCenter().addObserver(
          n, [this](const foundation::Notification& note) {
            // Event and object are added under one lock, so the same index in both lists belongs
            // to the same post.
            std::lock_guard l(m_);
            events_.push_back({note.name, note.userInfo, std::this_thread::get_id()});
            objects_.push_back(note.object);
          }));
  }
  // Drops the tokens while the mutex and the lists that the callbacks write to still exist.
  ~Notifications() { tokens_.clear(); }
  std::vector<Event> events() {
    std::lock_guard l(m_);
    return events_;
  }
  // Clears the objects too, which keeps the two lists in step; a test that needs them must call
  // objects() first.
  std::vector<Event> take() {
    std::lock_guard l(m_);
    objects_.clear();
    return std::exchange(events_, {});
  }
  size_t count(const std::string& name) {
    std::lock_guard l(m_);
    size_t n = 0;
    for (const auto& e : events_) n += e.name == name;
    return n;
  }
  std::vector<foundation::Value> objects() {
    std::lock_guard l(m_);
    return objects_;
  }

 private:
  std::mutex m_;
  std::vector<Event> events_;
  std::vector<foundation::Value> objects_;
  std::vector<foundation::ObserverToken> tokens_;
};

// The names to hand to Notifications for watching them together: the single ones listed here, then
// those of the information table, which are appended so that its additions are picked up.
inline std::vector<std::string> allNames() {
  std::vector<std::string> names = {kTunerDeviceNotFoundNotification,
                                    kEventSignalStatusNotification,
                                    kEventBatteryStatusNotification,
                                    ControlModelDidStopPreviewNotification,
                                    kWillSelectChannelNotification,
                                    kDidSelectChannelNotification,
                                    kProgramUpdateWithServiceIdNotification,
                                    kParentalLockNotification,
                                    kEpgNotification,
                                    kFirstFrameDisplayedNotification,
                                    kSdCardInfoOccurredNotification,
                                    kEndOfStreamNotification,
                                    kFilePlayErrorNotification,
                                    kAutoSegmentChangeNotification,
                                    kDetectTsIdDoesNotMatchToSelectedChannel,
                                    kFirmwareUpdateProgressNotification,
                                    kFirmwareUpdateFinishedNotification,
                                    kFirmwareUpdateFailedNotification};
  for (const char* n : kHollisInformationNotifications) names.emplace_back(n);
  return names;
}

// Waits in real time, running the main executor's ready blocks meanwhile.
template <class Pred>
bool pumpUntil(foundation::ManualExecutor& main, Pred pred,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  // The condition is tested after the ready blocks have run and before the deadline, so even a
  // limit of 0 gives one run and one test, and a result that comes true in the last round still
  // counts.
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    main.runPending();
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// A settings store and data folders of the test's own.
class Sandbox {
 public:
  // The variables replace inherited ones, so the sandbox must be made before the code under test
  // looks up its folders. The store is registered as a raw pointer; this object keeps it alive.
  Sandbox() {
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    store_ = std::make_unique<foundation::SettingsStore>(dir_ / "settings.json");
    zeph::app::setUserDefaultsStore(store_.get());
  }
  // Withdraws the pointer before the members go, so the defaults do not refer to a destroyed
  // store.
  ~Sandbox() { zeph::app::setUserDefaultsStore(nullptr); }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  // Declared before the store, so the store is destroyed first and its folder is still there then.
  zeph::test::TempDir dir_;
  std::unique_ptr<foundation::SettingsStore> store_;
};

// Stops the model when the scope ends, also when an assertion leaves it early, so that no block
// of the model's reaches the test's delegates after they are gone.
struct StopsModel {
  // A reference to the test's own pointer: the destructor empties that very variable. Declare this
  // after the delegates and the executor, so that it is destroyed before them.
  std::shared_ptr<ControlModel>& model;
  foundation::ManualExecutor& main;
  ~StopsModel() {
    // The order matters: term stops the model, reset drops the test's share, and the last run lets
    // blocks already queued finish while the delegates still exist.
    if (model) model->term();
    model.reset();
    main.runPending();
  }
};

// The simulated stick on the simulated bus.
class Stick {
 public:
  // Plugged in from the start, so a USB manager made afterwards finds it present. A test that
  // needs it absent has to call unplug on sim.
  explicit Stick(tunersim::Config config = {}) {
    sim = std::make_shared<tunersim::TunerSim>(config);
    sim->plugIn();
  }
  // Unplugs explicitly, since others may share the simulator and keep it alive beyond this object.
  ~Stick() { sim->unplug(); }
  // Picks the commands of one id out of the simulator's record and copies them in their order
  // there; none gives an empty list.
  std::vector<tunersim::Command> commands(uint16_t id) {
    std::vector<tunersim::Command> out;
    for (auto& c : sim->commands())
      if (c.id == id) out.push_back(c);
    return out;
  }
  std::shared_ptr<tunersim::TunerSim> sim;
};

}  // namespace cmtest
