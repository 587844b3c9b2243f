// The receivers on the scripted engine layer over the platform-device layer's scripted stream
// engine: lifecycle and observers, dispatch, scans, tuning, programme records, recordings,
// the composite receiver's segment changes and the factory.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "native/control/Main/LocalTuner/Receiver/ClientMainControl.h"
#include "native/control/Main/LocalTuner/Receiver/ReceiverControlClient.h"
#include "native/control/Main/LocalTuner/Receiver/ReceiverControlLT.h"
#include "native/control/Main/common/Receiver/ChannelFrequency.h"
#include "native/control/Main/common/Receiver/ReceiverDispatch.h"
#include "native/control/Main/common/TesselClient/tests/scripted_engine.h"
#include "native/control/PD/common/SLClient/SLClientBuilder.h"
#include "native/control/tessel/SectionParser/SectionParser.h"
#include "native/control/tessel/SectionParser/tests/tsgen_helper.h"
#include "zeph_test.h"

namespace zeph::receiver::testing {
namespace {

using zeph::pd::testing::Graphs;

// The application's observer: keeps a summary of every note.
class App : public IHollisObserver {
 public:
  // Keeps values instead of the note pointer, so an entry stays readable after notify returns. The
  // fields a and b change meaning with the type: state and frequency for a scan, component and
  // count for a component count, the service id in a for a programme update, state and channel for
  // a search. A type without a case in the switch leaves everything but the type at zero.
  struct Seen {
    uint32_t type = 0;
    uint32_t a = 0, b = 0, segment = 0;
    std::vector<IReceiverParam::Channel> channels;
  };
  // Runs on a receiver's note thread while the test thread reads. The summary is built without the
  // lock, which is held only to append it and wake the waiter.
  void notify(const IHollisNote* note) override {
    Seen s;
    s.type = note->getType();
    switch (s.type) {
      case HollisScan::kKind: {
        auto* n = static_cast<const HollisScan*>(note);
        s.a = n->state;
        s.b = n->frequency;
        // Copies the records themselves, since the note holds just a pointer and a count.
        s.channels.assign(n->channels, n->channels + n->channelCount);
        break;
      }
      case HollisComponentCount::kKind: {
        auto* n = static_cast<const HollisComponentCount*>(note);
        s.a = n->component;
        s.b = n->count;
        s.segment = n->segment;
        break;
      }
      case HollisProgramUpdate::kKind:
        s.a = static_cast<const HollisProgramUpdate*>(note)->serviceId;
        s.segment = static_cast<const HollisProgramUpdate*>(note)->segment;
        break;
      case HollisSearch::kKind:
        s.a = static_cast<const HollisSearch*>(note)->state;
        s.b = static_cast<const HollisSearch*>(note)->channel;
        break;
    }
    std::lock_guard g(mutex_);
    seen_.push_back(s);
    cv_.notify_all();
  }
  // Waits until a note of the type has come `count` times.
  std::vector<Seen> waitFor(uint32_t type, size_t count = 1) {
    std::unique_lock g(mutex_);
    // Gives up after 20 seconds and returns what has come, so a missing note shows as a failed
    // expectation in the caller and not as a hang. The result holds notes of every type, not only
    // the awaited one, which is why callers filter it.
    cv_.wait_for(g, std::chrono::seconds(20), [&] { return countOf(type) >= count; });
    return seen_;
  }
  std::vector<Seen> all() {
    std::lock_guard g(mutex_);
    return seen_;
  }
  void clear() {
    std::lock_guard g(mutex_);
    seen_.clear();
  }

 private:
  // The caller must hold mutex_. The wait predicate does, and std::mutex is not recursive, so
  // locking here would deadlock.
  size_t countOf(uint32_t type) const {
    size_t n = 0;
    for (const Seen& s : seen_) n += s.type == type;
    return n;
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
};

// The scripted engines and stream graphs are shared by the whole process, so each test begins by
// resetting them and installing their factories before it builds a receiver. Tests that run
// several receivers in a loop reset them again for each round.
class ReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set for every test, because one test below switches the process to another zone. The C
    // library takes the change up at tzset.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    Graphs::current().reset();
    SLClientBuilder::setGraphFactory(&Graphs::create);
    Engines::current().reset();
    TesselClient::setLayerFactory(&Engines::create);
  }
  void TearDown() override {
    TesselClient::setLayerFactory(nullptr);
    SLClientBuilder::setGraphFactory(nullptr);
  }
  // The pairs used below are 257 with 0 for a one-segment live receiver, 258 with 1 for a
  // full-segment one, 259 for the composite or one of its halves, 4097 with 0 for
  // ReceiverControlSD and 4098 with 1 for ReceiverControlFS.
  static ReceiverInitParam Param(uint32_t source, uint32_t full, uint32_t standard = 0) {
    ReceiverInitParam p;
    p.sourceType = source;
    p.fullSegment = full;
    p.standard = standard;
    return p;
  }
  CallLog& log() { return Engines::current().log; }
  // Layers are numbered in the order they were made since the last reset, so a second receiver in
  // the same test has index 1.
  ScriptedLayer& engine(size_t i = 0) { return *Engines::current().at(i); }
};

TEST_F(ReceiverTest, LifecycleObserversAndNotesAfterTerm) {
  ReceiverControlLT rc(Param(258, 1));
  ASSERT_EQ(rc.init(), 0u);
  EXPECT_EQ(engine().standard.load(), 0);
  App a, b;
  EXPECT_EQ(rc.addObserver(nullptr), kBadParameter);
  EXPECT_EQ(rc.addObserver(&a), 0u);
  // A receiver takes one observer at a time: a second is turned away while the first is
  // registered, and only the registered one can be removed.
  EXPECT_EQ(rc.addObserver(&b), kBusy);
  EXPECT_EQ(rc.removeObserver(&b), kBadParameter);
  // An engine notification reaches the application on the receiver's thread.
  engine().post(12, 0);
  EXPECT_EQ(a.waitFor(HollisComponentCount::kKind).size(), 1u);
  // Senders keep posting while the receiver ends: nothing waits, nothing is lost unfreed.
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  for (int i = 0; i < 3; ++i)
    senders.emplace_back([&] {
      // Each note carries a heap array that the sender does not free after notify, so the
      // receiver's side must release it whether the note is delivered, still queued at the end or
      // arrives after term.
      while (!stop) {
        note_msg_t m;
        m.kind = 21;
        m.type = 100;
        m.param1 = 2;
        m.param3 = 1;
        m.data = new uint32_t[1]{7};
        rc.notify(&m);
      }
    });
  // Lets the senders build up traffic first, so that term runs against live posting. The stop flag
  // is raised only after term has returned, which makes some notes arrive at a receiver that has
  // already ended.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(rc.term(), 0u);
  stop = true;
  // The threads use rc and stop by reference, so they must be joined before either goes out of
  // scope.
  for (auto& t : senders) t.join();
  note_msg_t m;
  m.kind = 4;
  EXPECT_EQ(rc.post(&m), kNotReady);
  EXPECT_EQ(log().count("Layer.finalize"), 1u);
}

TEST_F(ReceiverTest, InitFailsWhenTheEngineLacksAnInterface) {
  // Must be set before init, which is where the client asks the engine for its interfaces. It is
  // cleared at the end because the engines object outlives this test.
  Engines::current().missingChannelScanner = true;
  ReceiverControlLT rc(Param(258, 1));
  EXPECT_EQ(rc.init(), 0xC0040003u);  // the engine's answer, the client torn down
  EXPECT_EQ(log().count("Layer.finalize"), 1u);
  // Only the channel scanner was missing, yet the live stream is gone as well: a failed init
  // leaves no half-open client behind.
  EXPECT_EQ(rc.client().liveStream(), nullptr);
  rc.term();
  Engines::current().missingChannelScanner = false;
}

// Dispatch: every kind of every call on LT, SD and FS reaches the receiver's operation when
// its table says so and answers the fixed code otherwise; the composite answers as its live
// receivers.
template <class Base>
class Probe : public Base {
 public:
  using Base::Base;
  // Replacing just the three run hooks leaves get, set and execute of DispatchingReceiver in
  // place. The dispatch under test is therefore the real one, and kRan shows that it chose to run
  // the operation instead of answering a fixed code.
  uint32_t runGet(IReceiverParam*) override { return kRan; }
  uint32_t runSet(IReceiverParam*) override { return kRan; }
  uint32_t runExecute(IReceiverParam*) override { return kRan; }
  static constexpr uint32_t kRan = 0x1234;
};
// RecordingReceiver overrides executeOwn to handle content selection and trick play, so replacing
// runExecute alone would not catch every execute. Probe is enough for the LT receiver, whose
// executeOwn goes straight to runExecute.
template <class Base>
class RecordingProbe : public Probe<Base> {
 public:
  using Probe<Base>::Probe;

 protected:
  // Content selection and trick play included, before any parameter is cast.
  uint32_t executeOwn(IReceiverParam*) override { return Probe<Base>::kRan; }
};

// Carries a kind number and none of the fields its real parameter class would have. It must not
// reach an operation that casts by kind, which is why the probes stop short of the operations and
// the composite is asked only for kinds with fixed codes.
class AnyKind : public IReceiverParam {
 public:
  explicit AnyKind(uint32_t k) : kind(k) {}
  uint32_t getType() const override { return kind; }
  uint32_t kind;
};

TEST_F(ReceiverTest, DispatchOfEveryKind) {
  Probe<ReceiverControlLT> lt(Param(258, 1));
  RecordingProbe<ReceiverControlSD> sd(Param(4097, 0));
  RecordingProbe<ReceiverControlFS> fs(Param(4098, 1));
  IReceiverControl* receivers[] = {&lt, &sd, &fs};
  const ReceiverSide sides[] = {ReceiverSide::Live, ReceiverSide::OneSegmentRecording,
                                ReceiverSide::FullSegmentRecording};
  ReceiverControlClient composite(Param(259, 1));
  // Both ends are included: 32 + 47 + 31 = 110 kinds, which over three calls and three receivers
  // makes 990 checks.
  const std::pair<uint32_t, uint32_t> ranges[] = {{100, 131}, {200, 246}, {300, 330}};
  for (Call call : {Call::Get, Call::Set, Call::Execute})
    for (auto [first, last] : ranges)
      for (uint32_t kind = first; kind <= last; ++kind) {
        AnyKind p(kind);
        for (int s = 0; s < 3; ++s) {
          // The expected answer comes from the routing table itself. What is checked is that each
          // receiver follows the table for its own side, not that an entry of the table is the
          // right one.
          const Route route = routeOf(sides[s], call, kind);
          IReceiverControl* rc = receivers[s];
          const uint32_t got = call == Call::Get   ? rc->get(&p)
                               : call == Call::Set ? rc->set(&p)
                                                   : rc->execute(&p);
          EXPECT_EQ(got, route.runs ? Probe<ReceiverControlLT>::kRan : route.code)
              << "call " << int(call) << " kind " << kind << " receiver " << s;
        }
        // The composite's fixed codes are its live receivers'; kinds it handles itself and
        // kinds whose operation runs are left to the composite tests.
        const Route live = routeOf(ReceiverSide::Live, call, kind);
        // The composite is a real receiver and not a probe, so a kind that runs would work on the
        // bare AnyKind. Execute calls are left out altogether.
        if (live.runs || kind == 232 || kind == 217 || kind == 220 || call == Call::Execute)
          continue;
        const uint32_t got = call == Call::Get ? composite.get(&p) : composite.set(&p);
        EXPECT_EQ(got, live.code) << "composite call " << int(call) << " kind " << kind;
      }
  // A null parameter gets kBadParameter from a single receiver, while the composite, not
  // initialised here, answers kNotReady.
  EXPECT_EQ(lt.get(nullptr), kBadParameter);
  EXPECT_EQ(composite.get(nullptr), kNotReady);
}

TEST_F(ReceiverTest, ChannelScanReportsConvertedServicesAndListsThem) {
  ReceiverControlLT rc(Param(258, 1));
  ASSERT_EQ(rc.init(), 0u);
  App app;
  ASSERT_EQ(rc.addObserver(&app), 0u);
  const uint32_t f1 = getFrequency(20), f2 = getFrequency(30);
  CTesselChannel tv = Channel(0x7FE0, 0x7FE0, 0x400, f1);
  // 0x0E is the locking shift to the alphanumeric set. No size control precedes the letters, so
  // they keep the full-width form that is checked below as FF2E, FF28 and FF2B.
  const unsigned char name[] = {0x0E, 'N', 'H', 'K'};  // the alphanumeric set
  tv.setServiceName(name, sizeof name);
  tv.set3DigitalNumber(11);
  // Two services on the first frequency and none on the second, so that the scan makes one report
  // with channels and one without.
  engine().scanner.channels[f1] = {tv, Channel(0x7FE0, 0x7FE0, 0x588, f1)};
  const uint32_t custom[] = {f1, f2};
  CReceiverChannelScan scan;
  scan.action = 1;
  scan.waves = 1;
  scan.waitMilliseconds = 50;
  scan.frequencies = custom;
  scan.frequencyCount = 2;
  ASSERT_EQ(rc.execute(&scan), 0u);
  // Four scan notes are due: the start with state 0, one for each of the two frequencies, and the
  // end with state 2. Other types can come between them, so the scan notes are picked out before
  // their order is checked.
  auto seen = app.waitFor(HollisScan::kKind, 4);
  std::vector<App::Seen> scans;
  for (auto& s : seen)
    if (s.type == HollisScan::kKind) scans.push_back(s);
  ASSERT_EQ(scans.size(), 4u);
  EXPECT_EQ(scans[0].a, 0u);
  EXPECT_EQ(scans[1].b, f1);
  ASSERT_EQ(scans[1].channels.size(), 2u);
  const IReceiverParam::Channel& c = scans[1].channels[0];
  EXPECT_EQ(c.charCode, 2u);
  EXPECT_EQ(c.channelNumber, 20u);
  EXPECT_EQ(c.serviceType, 0x01);
  EXPECT_EQ(c.threeDigitNumber, 11);
  // Three characters of 2 bytes and a 2-byte terminator make 8. The comparison that follows covers
  // the first 6 bytes and leaves the terminator out.
  ASSERT_EQ(c.serviceNameLength, 8u);  // "NHK" and the terminator in UTF-16LE
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.serviceName), 6),
            std::string("\x2E\xFF\x28\xFF\x2B\xFF", 6));  // full-width alphanumerics
  EXPECT_TRUE(scans[2].channels.empty());
  EXPECT_EQ(scans[3].a, 2u);
  // 219 gives the scanned list; 101 target 0 one record of it.
  CReceiverChannelList list;
  list.waves = 1;
  EXPECT_EQ(rc.get(&list), 0u);
  ASSERT_EQ(list.count, 2u);
  EXPECT_EQ(list.channels[1].serviceId, 0x588);
  CReceiverChannel one;
  one.target = 0;
  one.wave = 1;
  // The index counts from 0 within the chosen wave, so 1 is the second service found, 0x588.
  one.index = 1;
  EXPECT_EQ(rc.get(&one), 0u);
  EXPECT_EQ(one.count, 1u);
  EXPECT_EQ(one.channels[0].serviceId, 0x588);
  // The wave is a bit mask: 3 sets bits 1 and 2 together, and a single record can come from only
  // one wave.
  one.wave = 3;  // two waves
  EXPECT_EQ(rc.get(&one), kBadParameter);
  // Names set with 219 come back in place of the engine's, kept to the record's 42 bytes.
  list.channels[0].serviceNameLength = 42;
  std::memset(list.channels[0].serviceName, 'x', 42);
  EXPECT_EQ(rc.set(&list), 0u);
  CReceiverChannelList back;
  back.waves = 1;
  EXPECT_EQ(rc.get(&back), 0u);
  EXPECT_EQ(back.channels[0].serviceNameLength, 42u);
  // Two waves are refused here as well, but setting the list answers kBusy where the single record
  // above answered kBadParameter.
  list.waves = 3;
  EXPECT_EQ(rc.set(&list), kBusy);
  rc.term();
}

TEST_F(ReceiverTest, ChannelSearchWrapsAround) {
  struct Case {
    uint32_t start, direction;
    // The first four channels expected. The range is 13 to 52: going up from 50, 52 is followed by
    // 13; going down from 14, 13 is followed by 52.
    uint32_t first[4];
  } cases[] = {{50, 0, {50, 51, 52, 13}}, {14, 1, {14, 13, 52, 51}}};
  for (const Case& c : cases) {
    // Without the reset, engine() would still be the layer of the previous case, with that
    // search's frequencies in its list.
    Engines::current().reset();
    ReceiverControlLT rc(Param(258, 1));
    ASSERT_EQ(rc.init(), 0u);
    App app;
    rc.addObserver(&app);
    CReceiverChannelSearch search;
    search.action = 1;
    search.waves = 1;
    search.waitMilliseconds = 1;
    search.startChannel = c.start;
    search.direction = c.direction;
    ASSERT_EQ(rc.execute(&search), 0u);
    // 41 notes for 40 scanned channels: the start and end notes frame 39 steps. Waiting for the
    // last one makes sure the scanner's list is complete before it is read.
    app.waitFor(HollisSearch::kKind, 41);  // started, 39 steps, ended
    auto scanned = engine().scanner.scanned;
    ASSERT_EQ(scanned.size(), 40u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(getChannelNumber(scanned[i]), c.first[i]) << c.start;
    // 12 lies just below the first channel, so the search is refused and not moved into the range.
    search.startChannel = 12;
    EXPECT_EQ(rc.execute(&search), kNotSupported);
    rc.term();
  }
}

TEST_F(ReceiverTest, SelectChannelTunesAndStartsTheLiveStream) {
  // Shared by the three blocks below, so fields set in one carry over: the one-segment block still
  // tunes to service 0x408, and the last block reuses form 5 with channel 27.
  CReceiverSelectChannel select;
  {
    ReceiverControlLT rc(Param(258, 1));
    ASSERT_EQ(rc.init(), 0u);
    select.tuneForm = 9;  // no such form: refused before the live stream is touched
    EXPECT_EQ(rc.execute(&select), kBadParameter);
    EXPECT_EQ(log().count("Live."), 0u);
    select.tuneForm = 6;
    select.frequency = getFrequency(27);
    select.serviceId = 0x408;
    EXPECT_EQ(rc.execute(&select), 0u);
    // The logged values are kind, broadcast type, key, second key and the one-segment flag. The
    // service id travels in the upper 16 bits of the second key: 0x408 << 16 = 67633152.
    EXPECT_EQ(log().last("Live.selectChannel"), "Live.selectChannel 3 0 " +
                                                    std::to_string(getFrequency(27)) + " " +
                                                    std::to_string(0x408 << 16) + " 0");
    EXPECT_EQ(log().last("Live.startStream"), "Live.startStream 00");
    EXPECT_TRUE(rc.client().isRunning(TesselClient::kLiveStream));
    EXPECT_EQ(rc.property().getServiceId(), 0x408);
    rc.term();
  }
  {
    // A one-segment receiver asks for the one-segment service and starts the guide scan.
    ReceiverControlLT one(Param(257, 0));
    ASSERT_EQ(one.init(), 0u);
    // The receiver is a one-segment one, yet this form stores 0. Form 5 on the same receiver then
    // sends a request whose last value is 1.
    select.tuneForm = 8;  // multimedia frequency: never one segment
    EXPECT_EQ(one.execute(&select), 0u);
    EXPECT_EQ(one.property().getIsOneseg(), 0);
    select.tuneForm = 5;
    select.channelNumber = 27;
    EXPECT_EQ(one.execute(&select), 0u);
    EXPECT_EQ(log().last("Live.selectChannel").back(), '1');
    EXPECT_EQ(log().last("Live.startStream"), "Live.startStream 01");
    one.term();
  }
  {
    // Wrong standard for the source type.
    ReceiverControlLT tmm(Param(258, 1, 2));
    ASSERT_EQ(tmm.init(), 0u);
    // The request itself is well formed and would tune on a receiver with standard 0. Only the
    // pairing of source type 258 with standard 2 makes it fail.
    EXPECT_EQ(tmm.execute(&select), kBusy);
    tmm.term();
  }
}

TEST_F(ReceiverTest, TuneFormsBecomeSelectRequests) {
  // What the two keys hold depends on the kind: for 1 the service id and 0, for 0 the three-digit
  // number and the branch, for 3 the frequency and the service id shifted left by 16. The field
  // oneSegment is what the request carries, oneSegmentFlag what the receiver's property keeps.
  // They can differ: forms 3 and 4 on a one-segment receiver send 0 but store 1.
  struct Case {
    uint32_t form, full;
    uint32_t kind;
    int32_t type;
    uint32_t key, secondKey;
    uint8_t oneSegment;
    uint16_t storedService;
    uint8_t oneSegmentFlag;
  } cases[] = {
      {0, 1, 1, 2, 0x101, 0, 0, 0x101, 0},  // form 0: network 4 is BS
      {3, 0, 1, 3, 0x202, 0, 0, 0x202, 1},  // network 7 is CS
      {7, 1, 1, 1, 0x202, 0, 0, 0x202, 0},  // network 512 is multimedia
      {4, 0, 0, 2, 101, 2, 0, 0, 1},        // wave 2 (BS), three-digit 101, branch 2
      {5, 0, 3, 0, getFrequency(27), 0x202u << 16, 1, 0x202, 1},
      {6, 1, 3, 0, 557142857, 0x202u << 16, 0, 0x202, 0},
      {8, 0, 3, 1, 557142857, 0x202u << 16, 0, 0x202, 0},
  };
  for (const Case& c : cases) {
    // A new receiver for each row, so stored values cannot come from the row before. None is
    // initialised, as the conversion needs no engine.
    ReceiverControlLT rc(Param(c.full ? 258 : 257, c.full));
    CReceiverChannelTune tune;
    tune.tuneForm = c.form;
    tune.form0ServiceId = 0x101;
    tune.form0NetworkId = 4;
    // Form 0 reads its own service and network fields, while forms 3 and 7 take these two. All the
    // fields are filled for every row, so a form that read the wrong ones would show: form 4 must
    // store service 0 although 0x202 is present.
    tune.networkId = c.form == 3 ? 7 : 512;
    tune.serviceId = 0x202;
    tune.wave = 2;
    tune.threeDigitNumber = 101;
    tune.branchNumber = 2;
    tune.channelNumber = 27;
    tune.frequency = 557142857;
    TesselChannelSelectInfo info;
    ASSERT_TRUE(rc.convertSelectInfo(tune, info)) << c.form;
    EXPECT_EQ(info.kind, c.kind) << c.form;
    EXPECT_EQ(info.broadcastType, c.type) << c.form;
    EXPECT_EQ(info.key, c.key) << c.form;
    EXPECT_EQ(info.secondKey, c.secondKey) << c.form;
    EXPECT_EQ(info.oneSegment, c.oneSegment) << c.form;
    EXPECT_EQ(rc.property().getServiceId(), c.storedService) << c.form;
    EXPECT_EQ(rc.property().getIsOneseg(), c.oneSegmentFlag) << c.form;
  }
  ReceiverControlLT rc(Param(258, 1));
  CReceiverChannelTune tune;
  TesselChannelSelectInfo info;
  for (uint32_t form : {1u, 2u, 9u}) {
    tune.tuneForm = form;
    EXPECT_FALSE(rc.convertSelectInfo(tune, info)) << form;
  }
}

// Engine events for the programme records: present, following and two further events, the
// second further one incomplete; the present event carries every descriptor, over the caps.
TEST_F(ReceiverTest, ProgramRecordsFromGeneratedEvents) {
  // Starts are Japan's times whatever zone the process runs in.
  setenv("TZ", "America/New_York", 1);
  tzset();
  // Every list is made longer than the record can hold. Ten audio components with tags 16 to 25
  // are cut to 8, so the last one kept has tag 23. Five extended descriptors of four items each
  // give 20 items, cut to 16. Three caption languages are cut to 2.
  std::string audio, items;
  for (int i = 0; i < 10; ++i)
    audio +=
        std::string(i ? "," : "") +
        R"({"kind":"audio_component","stream_content":2,"component_type":3,"simulcast_group_tag":255,"main_component_flag":1,"quality_indicator":3,"sampling_rate":7,"component_tag":)" +
        std::to_string(16 + i) + R"(,"stream_type":15,"language":"jpn"})";
  for (int d = 0; d < 5; ++d) {
    items += std::string(d ? "," : "") + R"({"kind":"extended_event","number":)" +
             std::to_string(d) + R"(,"last_number":4,"items":[)";
    for (int i = 0; i < 4; ++i)
      items += std::string(i ? "," : "") + "[\"D" + std::to_string(d * 4 + i) + "\",\"T\"]";
    items += "]}";
  }
  const std::string eit =
      R"({"kind":"eit","service_id":1032,"transport_stream_id":32736,"original_network_id":32736,
      "events":[{"event_id":100,"start":[2026,3,29,1,30,0],"duration":[1,15,30],"descriptors":[
      {"kind":"short_event","language":"jpn","name":{"kind":"arib_text","text":"ニュース"},
       "text":"TODAY"},
      {"kind":"component","stream_content":1,"component_type":179,"component_tag":0},)" +
      audio + "," + items +
      R"(,{"kind":"content","entries":[[49,255],[224,18]]},
      {"kind":"parental_rating","entries":[["JPN",4]]},
      {"kind":"data_content","data_component_id":8,"entry_component":48,
       "selector":{"kind":"caption_selector","languages":[[0,0,"jpn"],[1,0,"eng"],[2,0,"kor"]]}}]},
      {"event_id":101,"start":[2026,3,29,2,45,30],"duration":[0,30,0],"descriptors":[]},
      {"event_id":102,"start":[2026,3,29,3,15,30],"duration":[0,30,0],"descriptors":[]},
      {"event_id":103,"start":[2026,3,29,3,45,30],"duration":[0,30,0],"descriptors":[]}]})";
  const section_test::Bytes s = section_test::Gen(eit);
  std::vector<std::unique_ptr<CEPGEvent>> events;
  // Takes each event apart with the section parser and fills a CEPGEvent from the pieces, so the
  // records are made from descriptors in their broadcast form and not from values written by hand.
  for (int i = 0; i < 4; ++i) {
    auto e = std::make_unique<CEPGEvent>();
    ASSERT_EQ(e->initialize(), 0u);
    const unsigned char* p = nullptr;
    unsigned n = 0;
    ASSERT_EQ(EIT_getStartTime(s.data(), section_test::Len(s), i, &p, &n), 0);
    e->setStartTime(p);
    ASSERT_EQ(EIT_getDuration(s.data(), section_test::Len(s), i, &p, &n), 0);
    e->setDuration(p);
    unsigned short v = 0;
    ASSERT_EQ(EIT_getEventId(s.data(), section_test::Len(s), i, &v), 0);
    e->setEventId(v);
    e->setServiceId(1032);
    e->setFreeCAMode(i == 0 ? 1 : 0);
    // The fourth event is marked as having no event, which makes it the incomplete one that ends
    // the list.
    e->setPresence(i == 3 ? CEPGEvent::kPresenceNoEvent : CEPGEvent::kPresenceEvent);
    // The loop has no count of its own: the parser's non-zero answer after the last descriptor
    // ends it. For events 101 to 103, which have none, that is the first call.
    for (int k = 0;; ++k) {
      const unsigned char* d = nullptr;
      unsigned dl = 0;
      if (EIT_getEventLoopDescriptor(s.data(), section_test::Len(s), i, k, &d, &dl) != 0) break;
      e->setDescriptor(d, dl);
    }
    events.push_back(std::move(e));
  }
  ReceiverControlLT rc(Param(258, 1));
  ASSERT_EQ(rc.init(), 0u);
  auto& info = engine().live.information;
  // The engine is given plain pointers, while the events vector keeps ownership. It is declared
  // before rc and therefore outlives it.
  info.events[1032] = {events[0].get(), events[1].get(), events[2].get(), events[3].get()};
  CReceiverProgram program;
  EXPECT_EQ(rc.get(&program), kBusy);  // no present information for the service yet
  program.charCode = 1;
  // Character code 1 is refused for programmes, although the board entries below accept it.
  EXPECT_EQ(rc.get(&program), kBadParameter);
  program.charCode = 2;
  CReceiverSelectChannel select;
  select.tuneForm = 3;
  select.serviceId = 1032;
  ASSERT_EQ(rc.execute(&select), 0u);
  // The order matters: the service is selected, reception of its present and following events is
  // started, and their arrival is reported. The same get answered kBusy before these steps.
  ASSERT_EQ(rc.client().liveStream()->startReceiveCurrentNextEventInfo(1032), 0u);
  rc.client().liveStream()->setEITUpdate(1032);
  ASSERT_EQ(rc.get(&program), 0u);
  ASSERT_EQ(program.count, 3u);  // the incomplete further event ends the list
  const IReceiverParam::Program& p = program.programs[0];
  EXPECT_EQ(p.eventId, 100);
  EXPECT_EQ(p.exists, 1);
  // 2026-03-29 01:30:00 in Japan.
  EXPECT_EQ(p.start, 1774715400u);
  // 1 h 15 min 30 s = 3600 + 900 + 30 seconds.
  EXPECT_EQ(p.duration, 4530u);
  ASSERT_EQ(p.nameLength, 10u);
  // Japan's text as Python's EUC-JP codec wrote it, in UTF-16LE with its terminator.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.name), 10),
            std::string("\xCB\x30\xE5\x30\xFC\x30\xB9\x30\0\0", 10));
  EXPECT_EQ(p.audioCount, 8);
  EXPECT_EQ(p.audio[7].tag, 23);
  EXPECT_EQ(p.captionsPresent, 1);
  EXPECT_EQ(p.captionLanguageCount, 2);
  EXPECT_EQ(p.itemCount, 16);
  EXPECT_EQ(p.videoPresent, 1);
  EXPECT_EQ(p.videoComponentType, 179u);
  // 49 in the content descriptor is 0x31, both halves of the genre kept in one byte.
  EXPECT_EQ(p.genres[0], 0x31);
  EXPECT_EQ(p.rating, 4);
  EXPECT_EQ(p.freeCA, 1);
  EXPECT_EQ(program.programs[1].eventId, 101);
  EXPECT_EQ(program.programs[1].freeCA, 0);
  // Event 101 has no descriptors, so its rating, video tag and caption language hold all-ones
  // values. A 0 there could be taken for a real video tag, as the present event's component uses
  // tag 0.
  EXPECT_EQ(program.programs[1].rating, 0xFF);
  EXPECT_EQ(program.programs[1].videoComponentTag, 0xFF);
  EXPECT_EQ(program.programs[1].captionLanguages[0], 0xFFFFFFFFu);

  // The engine's word that the service's present and following events changed reaches the
  // application as a programme update of the service and the receiver's segment.
  App app;
  ASSERT_EQ(rc.addObserver(&app), 0u);
  // The notification carries the service id as its parameter. It comes back in a of the
  // application's summary, with the segment taken from the receiver, 1 for full.
  engine().post(20, 1032);
  const auto seen = app.waitFor(HollisProgramUpdate::kKind);
  const auto update = std::find_if(seen.begin(), seen.end(), [](const App::Seen& s) {
    return s.type == HollisProgramUpdate::kKind;
  });
  ASSERT_NE(update, seen.end());
  EXPECT_EQ(update->a, 1032u);
  EXPECT_EQ(update->segment, 1u);
  rc.removeObserver(&app);
  rc.term();
}

TEST_F(ReceiverTest, RecordingReceiversRefuseWhatTheyCannotDo) {
  ReceiverControlSD sd(Param(4097, 0));
  ASSERT_EQ(sd.init(), 0u);
  CReceiverChannel channel;
  channel.target = 0;
  channel.wave = 1;
  // The channel parameter is complete and names a single wave, so the refusal comes from the
  // receiver type and not from the argument.
  EXPECT_EQ(sd.get(&channel), kNotSupported);  // no channel scanner on a recording receiver
  CReceiverTrickPlay trick;
  trick.operation = 9;
  EXPECT_EQ(sd.execute(&trick), kBadParameter);
  trick.operation = 5;
  // Speed is counted in tenths of normal, so 20 turns the stored trick-play flag on and 10 turns
  // it off again. Nothing is selected for playing, so only the property is checked and not what
  // execute returns.
  trick.speed = 20;
  sd.execute(&trick);
  EXPECT_EQ(sd.property().getTrickPlay(), 1);
  trick.speed = 10;
  sd.execute(&trick);
  EXPECT_EQ(sd.property().getTrickPlay(), 0);
  CReceiverSelectContent content;
  content.storageType = 0;
  EXPECT_EQ(sd.execute(&content), kBadParameter);
  CReceiverTunerModule module;
  // ReceiverControlFS has its own setTunerModule; this receiver is left with the inherited one and
  // refuses.
  EXPECT_EQ(sd.set(&module), kBadParameter);
  sd.term();
}

// A seek reaches the stream player while the selected recording plays; once its stream was
// stopped (the playback display closed), it sets where the recording resumes instead. Before
// any selection, and again after the next one, it is a seek.
TEST_F(ReceiverTest, ASeekAfterTheStopSetsWhereTheRecordingResumes) {
  ReceiverControlFS fs(Param(4098, 1));
  ASSERT_EQ(fs.init(), 0u);
  // Counts log entries since the start of the test whichever interface made them, as only the part
  // after the dot is matched. The totals are never cleared, so each stage is compared with the one
  // before it.
  auto calls = [](const std::string& op) {
    size_t n = 0;
    for (const std::string& c : Graphs::current().log.calls())
      n += c.find("." + op) != std::string::npos;
    return n;
  };
  // Sends the same seek at every stage and returns both totals, so a difference shows which of the
  // two paths it took.
  auto seek = [&] {
    CReceiverTrickPlay p;
    p.operation = 0;
    p.seekOrigin = kSeekFromStart;
    p.seekPosition = 0;
    fs.execute(&p);
    return std::make_pair(calls("Seek"), calls("SetResumePosition"));
  };
  CReceiverSelectContent content;
  content.storageType = 2;
  content.programIndex = 5;
  content.startPosition = 90000 * 50;
  CReceiverStreamTransfer stop;
  stop.action = 3;

  auto before = seek();
  EXPECT_EQ(before.second, 0u) << "nothing selected";
  ASSERT_EQ(fs.execute(&content), 0u);
  auto playing = seek();
  // Only growth is required for seeks, not an exact number. The resume position is checked
  // exactly.
  EXPECT_GT(playing.first, before.first);
  EXPECT_EQ(playing.second, 0u);
  ASSERT_EQ(fs.execute(&stop), 0u);
  auto stopped = seek();
  EXPECT_EQ(stopped.first, playing.first) << "no seek of a stopped stream";
  EXPECT_EQ(stopped.second, 1u);
  // Selecting again makes the receiver treat the recording as playing, so the next trick play is a
  // seek once more and the resume total stays at 1.
  ASSERT_EQ(fs.execute(&content), 0u);
  auto again = seek();
  EXPECT_GT(again.first, stopped.first);
  EXPECT_EQ(again.second, 1u);
  fs.term();
}

// The operations' own edge cases, one receiver per row on the scripted engine and stream.
TEST_F(ReceiverTest, OperationEdgeCases) {
  // One receiver with its application and a helper for each operation, so that a table row can be
  // a single call. The application is declared after the receiver and is destroyed before it, so
  // the loop at the end must call term before a rig goes away.
  struct Rig {
    ReceiverControlLT rc;
    App app;
    explicit Rig(const ReceiverInitParam& p) : rc(p) {}
    ScriptedLayer& engine() { return *Engines::current().at(0); }
    zeph::pd::testing::ScriptedStream& graph() { return *Graphs::current().last(); }
    // Returns once every note posted so far has reached the application.
    void drain() {
      // Posts a marker note and waits for one more message than have come so far. Notes are
      // delivered in order, so when the marker arrives all earlier ones have been counted. This is
      // what lets a check state that no further note was sent.
      const size_t n = count(HollisReceiverMessage::kKind) + 1;
      note_msg_t m;
      m.kind = 23;
      rc.notify(&m);
      app.waitFor(HollisReceiverMessage::kKind, n);
    }
    size_t count(uint32_t type) {
      size_t n = 0;
      for (const App::Seen& s : app.all()) n += s.type == type;
      return n;
    }
    uint32_t setComponent(uint8_t n) {
      CReceiverVideoEs p;
      p.component = n;
      return rc.set(&p);
    }
    uint32_t setPin(int16_t pin) {
      CReceiverParentalPin p;
      p.pin = pin;
      return rc.set(&p);
    }
    uint32_t setFont(uint32_t kind, const std::string& path) {
      CReceiverFont p;
      p.fontKind = kind;
      p.path = path.c_str();
      return rc.set(&p);
    }
    RDefs_SdRecordStartInfo start{};
    RDefs_FSRecStartInfo fsStart{};
    uint32_t record(uint32_t device, uint32_t storage, bool withStart = true) {
      // The texts need a type before the start record can be used. The record is then copied into
      // the file-system one, so whatever a row changed in start beforehand, such as the service
      // id, reaches both devices.
      for (RDefs_SdExtInfo* t : {&start.title, &start.programName, &start.serviceName}) t->type = 1;
      fsStart.info = start;
      CReceiverRecord p;
      p.device = device;
      p.storageType = storage;
      if (withStart) {
        p.sdStart = &start;
        p.fsStart = &fsStart;
      }
      return rc.execute(&p);
    }
    CReceiverSdEditContent::Title title{};
    uint32_t edit(uint32_t device, uint32_t operation, bool withTitle) {
      title.info.type = 1;
      CReceiverSdEditContent p;
      p.device = device;
      p.operation = operation;
      p.storageType = 1;
      p.programIndex = 2;
      p.title = withTitle ? &title : nullptr;
      return rc.execute(&p);
    }
    uint32_t unlock(int16_t stored, int16_t given) {
      // Writes the PIN straight into the property and not through setPin, which would judge the
      // parental lock again and add notes of its own.
      rc.property().setPin(stored);
      CReceiverParentalUnlock p;
      p.pin = given;
      return rc.execute(&p);
    }
    // A member and not a local, so the row's check can read the output after the call. The rows
    // with a failing call expect the value it held before: 3 where the row set it, 1 where nothing
    // did.
    CReceiverDualMono dualMono;
    uint32_t segment(int32_t state) {
      CReceiverSegmentChange p;
      p.state = state;
      return rc.set(&p);
    }
  };
  zeph::test::TempDir dir;
  const std::string font = (dir / "font.ttf").string(), missing = (dir / "none.ttf").string();
  using Act = std::function<uint32_t(Rig&)>;
  using Check = std::function<void(Rig&)>;
  struct Row {
    // The check may be left out, and the receiver is initialised unless a row says otherwise. The
    // result is compared for every row, before its check runs.
    Row(std::string w, uint32_t s, uint32_t f, Act a, uint32_t r, Check c = nullptr, bool i = true)
        : what(std::move(w)),
          source(s),
          full(f),
          act(std::move(a)),
          result(r),
          check(std::move(c)),
          init(i) {}
    std::string what;
    uint32_t source, full;
    Act act;
    uint32_t result;
    Check check;
    bool init;  // false: the receiver is not initialised
  };
  // Wraps an action so that a device-layer call is scripted to answer a given value. The value is
  // set when the row runs, after the loop's reset and init, so it affects the operation alone.
  // With Sd.StartRecord answering 0xC0050055, for example, record has to return 0x80000009. The
  // copies captured by value are needed because the lambda outlives this call.
  auto scripted = [](const char* op, uint32_t value, Act act) {
    return [=](Rig& r) {
      Graphs::current().script.set(op, value);
      return act(r);
    };
  };
  auto logged = [](const char* call, size_t n) {
    return [=](Rig&) { EXPECT_EQ(Graphs::current().log.count(call), n) << call; };
  };
  std::vector<Row> rows = {
      {"setVideoEs 9 keeps the stored choice and selects it again", 258, 1,
       [](Rig& r) {
         // Component 2 is stored and selected first. The 9 that follows leaves the stored 2 alone
         // and makes the same selection again, so one log entry is expected twice.
         r.engine().live.presentation.videoList.list = {
             {0x00, 0x111}, {0x40, 0x140}, {0x01, 0x112}};
         EXPECT_EQ(r.setComponent(2), 0u);
         return r.setComponent(9);
       },
       0,
       [](Rig& r) {
         EXPECT_EQ(r.rc.property().getVideoEs(), 2);
         EXPECT_EQ(Engines::current().log.count("Video.set 1"), 2u);  // the second TV component
       }},
      {"setVideoEs 0 stores 0", 258, 1, [](Rig& r) { return r.setComponent(0); }, kNotImplemented,
       [](Rig& r) {
         // The choice is kept although the call answers kNotImplemented, and no selection reaches
         // the engine.
         EXPECT_EQ(r.rc.property().getVideoEs(), 0);
         EXPECT_EQ(Engines::current().log.count("Video.set"), 0u);
       }},
      {"setParentalPin -5 stores -1 and judges the lock again", 258, 1,
       [](Rig& r) {
         // The rating of the current programme has to be in place before the first PIN, since each
         // change of the PIN judges the lock against it. Two changes, to 1234 and then to -1, make
         // two lock notes.
         r.engine().live.information.rate = 5;
         EXPECT_EQ(r.setPin(1234), 0u);
         return r.setPin(-5);
       },
       0,
       [](Rig& r) {
         EXPECT_EQ(r.rc.property().getPin(), -1);
         // Lock notes arrive on the receiver's thread, so counting without this could miss the
         // second one.
         r.drain();
         EXPECT_EQ(r.count(HollisParentalLock::kKind), 2u);
       }},
      {"setParentalPin with the stored value posts nothing", 258, 1,
       [](Rig& r) {
         // The first call changes the PIN and makes one note. The second changes nothing, so the
         // total must stay at 1.
         r.engine().live.information.rate = 5;
         EXPECT_EQ(r.setPin(1234), 0u);
         return r.setPin(1234);
       },
       0,
       [](Rig& r) {
         r.drain();
         EXPECT_EQ(r.count(HollisParentalLock::kKind), 1u);
       }},
      {"setParentalPin above 9999", 258, 1, [](Rig& r) { return r.setPin(10000); }, kBadParameter,
       [](Rig& r) { EXPECT_EQ(r.rc.property().getPin(), -1); }},
      {"setFont reads its file once, later calls use what it read", 258, 1,
       [&](Rig& r) {
         std::ofstream(font, std::ios::binary) << std::string(70000, 'f');
         EXPECT_EQ(r.setFont(0, font), 0u);
         // With the file gone and the second path naming one that never existed, the second call
         // can succeed only with the bytes kept from the first. Both calls still hand the font on,
         // hence two entries in the log.
         std::filesystem::remove(font);
         return r.setFont(0, missing);
       },
       0, logged("Main.SetFontData", 2)},
      {"setFont of a file that cannot be opened", 258, 1,
       [&](Rig& r) { return r.setFont(0, missing); }, kBusy, logged("Main.SetFontData", 0)},
      {"setFont kind 1 is kept only", 258, 1,
       [&](Rig& r) {
         std::ofstream(font, std::ios::binary) << "f";
         return r.setFont(1, font);
       },
       0, logged("Main.SetFontData", 0)},
      {"setFont kind 2", 258, 1, [&](Rig& r) { return r.setFont(2, font); }, kBadParameter},
      {"card recording refused: kind 2", 258, 1,
       scripted("Sd.StartRecord", 0xC0050055, [](Rig& r) { return r.record(0, 1); }), 0x80000009},
      {"card recording refused: kind 3", 258, 1,
       scripted("Sd.StartRecord", 0xC0050056, [](Rig& r) { return r.record(0, 2); }), 0x8000000A},
      {"card recording refused: kind 4", 258, 1,
       scripted("Sd.StartRecord", 0xC0050057, [](Rig& r) { return r.record(0, 1); }), 0x8000000B},
      {"card recording refused: kind 5", 258, 1,
       scripted("Sd.StartRecord", 0xC0050058, [](Rig& r) { return r.record(0, 1); }), 0x8000000C},
      {"card recording refused otherwise: the layer's result", 258, 1,
       scripted("Sd.StartRecord", 0xC0050001, [](Rig& r) { return r.record(0, 1); }),
       kNotImplemented},
      {"file-system recording refused: kind 2", 258, 1,
       scripted("FS.StartRecord", 0xC0060084, [](Rig& r) { return r.record(1, 1); }), 0x8000000B},
      {"file-system recording refused: kind 3", 258, 1,
       scripted("FS.StartRecord", 0xC0060058, [](Rig& r) { return r.record(1, 1); }), 0x8000000C},
      {"file-system recording refused: kind 4", 258, 1,
       scripted("FS.StartRecord", 0xC0060083, [](Rig& r) { return r.record(1, 2); }), 0x8000000D},
      {"card storage type 3", 258, 1, [](Rig& r) { return r.record(0, 3); }, kNotSupported,
       logged("Sd.StartRecord", 0)},
      {"card recording without its start record", 258, 1,
       [](Rig& r) { return r.record(0, 1, false); }, kBadParameter},
      {"one segment: the service id takes the selected service's low bits", 257, 0,
       [](Rig& r) {
         // The lowest three bits decide: 0x0409 ends in 1 and 0x040E in 6, so the start record's
         // id becomes (0x040E with those bits cleared) + 1 = 0x0409.
         r.rc.property().setServiceId(0x0409);
         r.start.serviceId = 0x040E;
         return r.record(0, 1);
       },
       0, [](Rig& r) { EXPECT_EQ(r.graph().sd->lastStart.serviceId, 0x0409); }},
      {"one segment: a service id with those bits is kept", 257, 0,
       [](Rig& r) {
         // 0x0601 also ends in 1, so it is kept although its other bits differ from those of
         // 0x0409.
         r.rc.property().setServiceId(0x0409);
         r.start.serviceId = 0x0601;
         return r.record(0, 1);
       },
       0, [](Rig& r) { EXPECT_EQ(r.graph().sd->lastStart.serviceId, 0x0601); }},
      {"full segment: the service id is not corrected", 258, 1,
       [](Rig& r) {
         // The low bits differ here too, 0 against 1, but a full-segment receiver leaves the id as
         // given.
         r.rc.property().setServiceId(0x0409);
         r.start.serviceId = 0x0400;
         return r.record(0, 1);
       },
       0, [](Rig& r) { EXPECT_EQ(r.graph().sd->lastStart.serviceId, 0x0400); }},
      {"edit: write-protect without a title", 258, 1, [](Rig& r) { return r.edit(1, 2, false); },
       kBadParameter, logged("FS.Refresh", 0)},
      {"edit: delete needs no title", 258, 1, [](Rig& r) { return r.edit(1, 1, false); }, 0,
       logged("FS.DeleteProgram", 1)},
      {"edit: the refresh fails", 258, 1,
       scripted("FS.Refresh", 0xC0060004, [](Rig& r) { return r.edit(1, 0, true); }), kNoObject,
       logged("FS.SetNewTitleName", 0)},
      {"edit: card retitle", 258, 1, [](Rig& r) { return r.edit(0, 0, true); }, 0,
       logged("Sd.SetNewTitleName", 1)},
      {"edit: card write-protect", 258, 1, [](Rig& r) { return r.edit(0, 2, true); }, 0,
       logged("Sd.SetWriteProtect", 1)},
      {"edit: operation 3", 258, 1, [](Rig& r) { return r.edit(0, 3, true); }, kNotSupported},
      {"edit: device 2", 258, 1, [](Rig& r) { return r.edit(2, 1, true); }, kNotSupported},
      {"card state: a busy refresh is accepted", 258, 1,
       scripted("Sd.Refresh", 0xC0050023,
                [](Rig& r) {
                  // This one refresh failure is let through and the card state is still read. The
                  // row after it scripts another failure, which ends in kNoObject before the state
                  // is asked for.
                  CReceiverSdCardInfo p;
                  p.storageType = 1;
                  return r.rc.get(&p);
                }),
       0, logged("Sd.GetSDCardState", 1)},
      {"card state: another failing refresh", 258, 1,
       scripted("Sd.Refresh", 0xC0050004,
                [](Rig& r) {
                  CReceiverSdCardInfo p;
                  p.storageType = 1;
                  return r.rc.get(&p);
                }),
       kNoObject, logged("Sd.GetSDCardState", 0)},
      {"dual mono: a mode the receiver does not know", 258, 1,
       [](Rig& r) {
         // 7 is cast to a value outside the known modes. The output is preset to 3 to show that a
         // mode which cannot be translated leaves the caller's field untouched.
         r.graph().main.dualMono = static_cast<DualMonoMode>(7);
         r.dualMono.output = 3;
         return r.rc.get(&r.dualMono);
       },
       kNotReady, [](Rig& r) { EXPECT_EQ(r.dualMono.output, 3u); }},
      {"dual mono: the sub channel", 258, 1,
       [](Rig& r) {
         r.graph().main.dualMono = kDualMonoSub;
         return r.rc.get(&r.dualMono);
       },
       0, [](Rig& r) { EXPECT_EQ(r.dualMono.output, 2u); }},
      {"dual mono: no device layer", 258, 1, [](Rig& r) { return r.rc.get(&r.dualMono); },
       kNotReady, [](Rig& r) { EXPECT_EQ(r.dualMono.output, 1u); }, false},
      {"parental unlock without a stored PIN", 258, 1, [](Rig& r) { return r.unlock(-1, 1234); },
       kNoObject},
      {"parental unlock with no PIN given", 258, 1, [](Rig& r) { return r.unlock(1234, -1); },
       kBadParameter},
      {"parental unlock with the PIN", 258, 1, [](Rig& r) { return r.unlock(1234, 1234); }, 0},
      {"parental unlock with another PIN", 258, 1, [](Rig& r) { return r.unlock(1234, 4321); },
       kFailure},
  };
  // The sub flag: a composite half is sub when the segment shown is not its own.
  struct Segment {
    // States 1, 12 and 13 show the full segment, and 0, 10 and 11 the one. In state 11 the
    // full-segment half is therefore sub (1) and the one-segment half is not (0).
    uint32_t full;
    int32_t state;
    uint32_t sub;
  } segments[] = {{1, 0, 1}, {1, 10, 1}, {1, 11, 1}, {1, 1, 0}, {1, 12, 0}, {1, 13, 0},
                  {0, 0, 0}, {0, 10, 0}, {0, 11, 0}, {0, 1, 1}, {0, 12, 1}, {0, 13, 1}};
  for (const Segment& s : segments)
    rows.push_back({"segment state " + std::to_string(s.state) + " on the " +
                        (s.full ? "full" : "one") + " segment half",
                    259, s.full, [=](Rig& r) { return r.segment(s.state); }, 0,
                    [=](Rig& r) { EXPECT_EQ(r.rc.initParam().sub, s.sub); }});
  rows.push_back({"segment state on a receiver of another type", 258, 1,
                  [](Rig& r) {
                    // State 0 would make the full-segment half of a composite sub. On type 258 it
                    // is accepted and changes nothing, however often it is sent.
                    r.segment(0);
                    return r.segment(0);
                  },
                  0, [](Rig& r) { EXPECT_EQ(r.rc.initParam().sub, 0u); }});

  // The resets come before the rig is built, so that layer 0 and the last graph, which the rig's
  // accessors return, belong to this row. They also keep log counts from adding up across rows.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Engines::current().reset();
    Graphs::current().reset();
    Rig rig(Param(row.source, row.full));
    if (row.init) {
      ASSERT_EQ(rig.rc.init(), 0u);
      ASSERT_EQ(rig.rc.addObserver(&rig.app), 0u);
    }
    EXPECT_EQ(row.act(rig), row.result);
    if (row.check) row.check(rig);
    rig.rc.term();
  }
}

// A live receiver that also takes the engine's board scanner (no receiver type does).
class BoardReceiver : public ReceiverControlLT {
 public:
  // Done in the constructor because the choice of interfaces has to be settled before init opens
  // them. Without it the board call answers kNotSupported, as the plain receiver shows.
  explicit BoardReceiver(const ReceiverInitParam& p) : ReceiverControlLT(p) {
    useProperty_.set(TesselUseProperty::kBoardScanner, true);
  }
};

// Text in another character set through glibc's iconv, as the expected bytes.
std::vector<uint8_t> Iconv(const std::string& utf8, const char* to) {
  // Gives expected bytes that do not come from the receiver's own conversion. iconv moves the
  // output pointer and lowers outLeft as it writes, so the used length is the buffer size less
  // what is left. A character the target set lacks makes it return -1 and fails the test.
  iconv_t cd = iconv_open(to, "UTF-8");
  std::vector<uint8_t> out(utf8.size() * 4 + 8);
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size(), outLeft = out.size();
  char* o = reinterpret_cast<char*>(out.data());
  EXPECT_NE(iconv(cd, &in, &inLeft, &o, &outLeft), static_cast<size_t>(-1));
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

TEST_F(ReceiverTest, BoardEntriesAreCopiedWithTheirTextsConverted) {
  {
    ReceiverControlLT plain(Param(258, 1));
    ASSERT_EQ(plain.init(), 0u);
    CReceiverBoard board;
    EXPECT_EQ(plain.getBoard(&board), kNotSupported);  // no board scanner
    plain.term();
  }
  const std::string title = "お知らせ", text = "受信設定をご確認ください ABC";
  const auto arib = section_test::GenMany({R"({"kind":"arib_text","text":")" + title + "\"}",
                                           R"({"kind":"arib_text","text":")" + text + "\"}"});
  // The key count and title length are set as given, whatever is really stored: two key ids are
  // always filled and the title bytes are always those of arib[0]. An entry can thus claim more
  // than the record is able to hold.
  auto entry = [&](uint16_t id, uint8_t keys, uint16_t titleLength) {
    CTesselBoardInformation b;
    b.original_network_id = 0x7FE0;
    b.information_id = id;
    b.information_type = 2;
    b.number_of_keys = keys;
    b.key_id[0] = 0x10;
    b.key_id[1] = 0x20;
    std::copy(arib[0].begin(), arib[0].end(), b.title);
    b.title_length = titleLength;
    std::copy(arib[1].begin(), arib[1].end(), b.text);
    b.text_length = static_cast<uint16_t>(arib[1].size());
    return b;
  };
  const auto full = static_cast<uint16_t>(arib[0].size());
  const CTesselBoardInformation longer = entry(1, 9, 900);
  std::vector<uint8_t> utf16 = Iconv(title, "UTF-16LE"), utf16Text = Iconv(text, "UTF-16LE");
  std::vector<uint8_t> sjis = Iconv(title, "SHIFT_JIS"), sjisText = Iconv(text, "SHIFT_JIS");
  // The lengths count the terminator.
  for (auto* v : {&utf16, &utf16Text}) v->insert(v->end(), {0, 0});
  // Shift_JIS ends with one zero byte and UTF-16LE with two, so the four-character title is 9
  // bytes in the one and 10 in the other. Text passed on as received gets no terminator.
  for (auto* v : {&sjis, &sjisText}) v->push_back(0);
  struct Case {
    const char* what;
    uint32_t charCode;
    std::vector<CTesselBoardInformation> in;
    size_t count;
    std::vector<uint8_t> title, text;  // of the first entry
    uint8_t keys;
  };
  const std::vector<Case> cases = {
      {"none", 2, {}, 0, {}, {}, 0},
      {"UTF-16LE", 2, {entry(1, 1, full)}, 1, utf16, utf16Text, 1},
      {"Shift_JIS", 1, {entry(1, 2, full)}, 1, sjis, sjisText, 2},
      {"as received", 0, {entry(1, 2, full)}, 1, arib[0], arib[1], 2},
      // A key count above the record's two ids and a title length above its 40 bytes are cut.
      {"over-long fields",
       0,
       {longer},
       1,
       std::vector<uint8_t>(std::begin(longer.title), std::end(longer.title)),
       arib[1],
       2},
      {"at most 100", 2, std::vector<CTesselBoardInformation>(120, entry(3, 1, full)), 100, utf16,
       utf16Text, 1},
  };
  BoardReceiver rc(Param(258, 1));
  ASSERT_EQ(rc.init(), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine(1).board.entries = c.in;  // layer 0 was the plain receiver's
    CReceiverBoard board;
    board.charCode = c.charCode;
    // For the row without entries this is the whole point: the three old ones must be gone.
    board.entries.resize(3);  // earlier contents are replaced
    ASSERT_EQ(rc.getBoard(&board), 0u);
    ASSERT_EQ(board.entries.size(), c.count);
    if (c.count == 0) continue;
    const CReceiverBoard::Entry& e = board.entries[0];
    EXPECT_EQ(e.originalNetworkId, 0x7FE0);
    EXPECT_EQ(e.informationId, c.in[0].information_id);
    EXPECT_EQ(e.informationType, 2);
    EXPECT_EQ(e.keyCount, c.keys);
    EXPECT_EQ(e.keyIds[0], 0x10);
    // Every source entry has 0x20 as its second id, but an entry with a count of 1 must not pass
    // it on.
    EXPECT_EQ(e.keyIds[1], c.keys > 1 ? 0x20 : 0);
    EXPECT_EQ(std::vector<uint8_t>(e.title, e.title + e.titleLength), c.title);
    EXPECT_EQ(std::vector<uint8_t>(e.text, e.text + e.textLength), c.text);
  }
  rc.term();
}

TEST_F(ReceiverTest, FactorySlots) {
  ClientMainControl* factory = ClientMainControl::create();
  ReceiverCreateParam p;
  p.sourceType = 261;
  // An unknown source type yields null and takes up no slot.
  EXPECT_EQ(factory->createReceiver(p), nullptr);
  EXPECT_EQ(factory->getReceiverCount(), 0u);
  p.sourceType = 4097;
  // Eight is the factory's limit, so the ninth request fails. Ids count from 1, which makes
  // made[3] number 4.
  IReceiverControl* made[8];
  for (auto& m : made) ASSERT_NE(m = factory->createReceiver(p), nullptr);
  EXPECT_EQ(factory->createReceiver(p), nullptr);
  EXPECT_EQ(factory->getReceiver(made[3])->id, 4u);
  ASSERT_EQ(made[3]->init(), 0u);  // still running when destroyed: it ends itself first
  EXPECT_EQ(factory->destroyReceiver(made[3]), 0u);
  EXPECT_EQ(factory->getReceiverCount(), 7u);
  p.sourceType = 259;
  IReceiverControl* composite = factory->createReceiver(p);
  ASSERT_NE(composite, nullptr);
  // The composite takes the slot just freed, id 4, so ids are reused and do not identify a
  // receiver for good.
  EXPECT_EQ(factory->getReceiver(composite)->id, 4u);
  // Eight receivers are still held at this point, and destroying the factory succeeds all the
  // same.
  EXPECT_EQ(ClientMainControl::destroy(factory), 0u);
}

// Receivers the application did not end, deleted while their note threads still work through
// queued notes: the factory ends each before deleting it (under ThreadSanitizer, the note
// thread's virtual calls into a receiver being destroyed show as races).
TEST_F(ReceiverTest, TheFactoryEndsAReceiverBeforeDeletingIt) {
  // Slow enough that a hundred notes (2 s) still wait when the receiver goes: a teardown under
  // ThreadSanitizer on a loaded machine takes some hundreds of milliseconds.
  struct Slow : IHollisObserver {
    // Atomic because note threads raise it, two of them in the composite case, while the test
    // thread reads it.
    std::atomic<int> calls{0};
    void notify(const IHollisNote*) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++calls;
    }
  };
  // One receiver at a time: the process has one stream graph.
  for (uint32_t type : {258u, 259u})
    for (bool wholeFactory : {false, true}) {
      SCOPED_TRACE(std::to_string(type) +
                   (wholeFactory ? ": the factory's term" : ": destroyReceiver"));
      Engines::current().reset();
      // Declared before the factory is made, so it is still there for any note delivered while the
      // receivers are being ended.
      Slow app;
      ClientMainControl* factory = ClientMainControl::create();
      ReceiverCreateParam p;
      p.sourceType = type;
      IReceiverControl* rc = factory->createReceiver(p);
      ASSERT_NE(rc, nullptr);
      ASSERT_EQ(rc->init(), 0u);
      ASSERT_EQ(rc->addObserver(&app), 0u);
      std::vector<ReceiverControl*> threads;
      // The composite has no queue of its own to fill: its notes come from the two halves, each
      // with its thread, so both are loaded. Type 259 therefore starts with 200 notes and type 258
      // with 100.
      if (auto* composite = dynamic_cast<ReceiverControlClient*>(rc))
        threads = {composite->fullSegmentReceiver(), composite->oneSegmentReceiver()};
      else
        threads = {dynamic_cast<ReceiverControl*>(rc)};
      for (int i = 0; i < 100; ++i)
        for (ReceiverControl* r : threads) {
          note_msg_t m;
          m.kind = 3;
          m.type = 12;
          r->notify(&m);
        }
      while (app.calls < 3) std::this_thread::sleep_for(std::chrono::microseconds(100));
      // In one round the receiver is destroyed by itself and the factory then ends empty; in the
      // other the factory still holds it and has to end it.
      if (!wholeFactory) {
        EXPECT_EQ(factory->destroyReceiver(rc), 0u);
        EXPECT_EQ(factory->getReceiverCount(), 0u);
      }
      EXPECT_EQ(ClientMainControl::destroy(factory), 0u);
      const int calls = app.calls;
      // A count below the number posted shows that ending the receiver dropped the queue and did
      // not work through it.
      EXPECT_LT(calls, 100 * static_cast<int>(threads.size()));  // queued notes went with it
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // The 50 ms are longer than two of the observer's 20 ms calls, so a note thread still
      // running would have raised the count.
      EXPECT_EQ(app.calls.load(), calls);
    }
  // The composite deleted without the factory ends its live receivers first as well.
  Engines::current().reset();
  Slow app;
  {
    // The inner scope is what destroys the composite, with neither term nor a factory involved.
    // The notes go to the full-segment half alone, hence the limit of 100 afterwards.
    ReceiverControlClient composite(Param(259, 1));
    ASSERT_EQ(composite.init(), 0u);
    ASSERT_EQ(composite.addObserver(&app), 0u);
    for (int i = 0; i < 100; ++i) {
      note_msg_t m;
      m.kind = 3;
      m.type = 12;
      composite.fullSegmentReceiver()->notify(&m);
    }
    while (app.calls < 3) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  EXPECT_LT(app.calls.load(), 100);
}

// The composite on two live receivers: engine 0 belongs to the full segment (initialised
// first, state 13), engine 1 to the one segment.
TEST_F(ReceiverTest, CompositeSegmentChanges) {
  ReceiverControlClient rc(Param(259, 1));
  ASSERT_EQ(rc.init(), 0u);
  App app;
  rc.addObserver(&app);
  ASSERT_EQ(Engines::current().made.size(), 2u);
  CReceiverSelectChannel select;
  select.tuneForm = 6;
  select.frequency = getFrequency(27);
  select.serviceId = 0x400;
  ASSERT_EQ(rc.execute(&select), 0u);
  // The composite begins in state 13, in which tuning starts only the full segment's stream.
  EXPECT_TRUE(rc.fullSegmentReceiver()->client().isRunning(TesselClient::kLiveStream));
  EXPECT_FALSE(rc.oneSegmentReceiver()->client().isRunning(TesselClient::kLiveStream));
  CReceiverSegmentChange change;
  change.state = 5;
  EXPECT_EQ(rc.set(&change), kBadParameter);
  change.state = 13;
  EXPECT_EQ(rc.set(&change), 0u);
  // The steps build on each other and walk from full segment to one segment. 12 adds the
  // one-segment stream beside the full one, 11 makes the one segment the main while both run, and
  // 10 stops the full one. The application needs its component counts again only at 11, where the
  // main segment changes.
  struct Step {
    SegmentState state;
    bool full, one;     // streaming afterwards
    size_t components;  // component notes re-sent to the application
  } steps[] = {{12, true, true, 0}, {11, true, true, 2}, {10, false, true, 0}};
  for (const Step& s : steps) {
    // Removes the notes of earlier steps, so that the component notes counted below belong to this
    // change.
    app.clear();
    change.state = s.state;
    EXPECT_EQ(rc.set(&change), 0u) << s.state;
    EXPECT_EQ(rc.segmentState(), s.state);
    EXPECT_EQ(rc.fullSegmentReceiver()->client().isRunning(TesselClient::kLiveStream), s.full)
        << s.state;
    EXPECT_EQ(rc.oneSegmentReceiver()->client().isRunning(TesselClient::kLiveStream), s.one)
        << s.state;
    if (s.components) {
      auto seen = app.waitFor(HollisComponentCount::kKind, s.components);
      size_t n = 0;
      for (auto& note : seen)
        if (note.type == HollisComponentCount::kKind) {
          EXPECT_EQ(note.segment, 0u);  // from the one segment, now the main
          ++n;
        }
      EXPECT_EQ(n, s.components);
    }
  }
  // Recording rule: the file system needs the full segment streaming, card storage the one.
  CReceiverRecord record;
  record.device = 1;
  record.storageType = 1;
  EXPECT_EQ(rc.execute(&record), kNoObject);  // state 10: the full segment stopped
  // A stop reaches the full segment's recorder whatever the state: a recording started before
  // the switch ends.
  RDefs_FSRecEndInfo fsEnd{};
  record.action = 1;
  record.fsEnd = &fsEnd;
  // kNoObject is the refusal of the streaming rule. The stop may still fail for a reason of its
  // own, as nothing is being recorded, so only that one answer is excluded.
  EXPECT_NE(rc.execute(&record), kNoObject);
  record.action = 0;
  change.state = 13;
  ASSERT_EQ(rc.set(&change), 0u);
  EXPECT_FALSE(rc.oneSegmentReceiver()->client().isRunning(TesselClient::kLiveStream));
  record.device = 0;
  // Back in state 13 the one-segment stream is stopped, so a start on the card is refused just as
  // the file-system one was in state 10. The stop after it again gets past the rule.
  EXPECT_EQ(rc.execute(&record), kNoObject);
  RDefs_SdRecordEndInfo sdEnd{};
  record.action = 1;
  record.sdEnd = &sdEnd;
  EXPECT_NE(rc.execute(&record), kNoObject);
  // Stream transfer start through the composite does nothing.
  CReceiverStreamTransfer start;
  start.action = 1;
  EXPECT_EQ(rc.execute(&start), 0u);
  EXPECT_EQ(rc.term(), 0u);
}

// A one-segment recording runs on the one-segment receiver's stream: while it records, a segment
// change (the automatic judgment's, or the user's) that would stop that stream keeps it, the
// full segment shown with the one decoded beside it; the state asked for comes when it stops.
TEST_F(ReceiverTest, CompositeKeepsTheOneSegmentStreamWhileItRecords) {
  ReceiverControlClient rc(Param(259, 1));
  ASSERT_EQ(rc.init(), 0u);
  CReceiverSelectChannel select;
  select.tuneForm = 6;
  select.frequency = getFrequency(27);
  select.serviceId = 0x400;
  ASSERT_EQ(rc.execute(&select), 0u);
  auto oneRuns = [&] {
    return rc.oneSegmentReceiver()->client().isRunning(TesselClient::kLiveStream);
  };
  CReceiverSegmentChange change;
  change.state = 10;  // one segment shown
  ASSERT_EQ(rc.set(&change), 0u);
  ASSERT_TRUE(oneRuns());
  RDefs_SdRecordStartInfo start{};
  for (RDefs_SdExtInfo* t : {&start.title, &start.programName, &start.serviceName}) t->type = 1;
  CReceiverRecord record;
  record.device = 0;
  record.storageType = 1;
  record.sdStart = &start;
  ASSERT_EQ(rc.execute(&record), 0u);
  // Both states would stop the one-segment stream. Each request is accepted, but the composite
  // reports 12 in its place, the state in which both streams run with the full segment shown.
  for (const SegmentState asked : {13, 1}) {
    change.state = asked;
    EXPECT_EQ(rc.set(&change), 0u) << asked;
    EXPECT_TRUE(oneRuns()) << asked;
    EXPECT_EQ(rc.segmentState(), 12) << asked;
    EXPECT_TRUE(rc.fullSegmentReceiver()->client().isRunning(TesselClient::kLiveStream)) << asked;
  }
  RDefs_SdRecordEndInfo end{};
  record.action = 1;
  record.sdEnd = &end;
  // The end of a recording is described by its own record, so the start record is taken out of the
  // parameter.
  record.sdStart = nullptr;
  EXPECT_EQ(rc.execute(&record), 0u);
  // The postponed change is complete by the time execute returns, so nothing has to be waited for.
  // The state becomes 1, the later of the two requests, and not 13.
  EXPECT_FALSE(oneRuns());
  EXPECT_EQ(rc.segmentState(), 1);
  // Not recording: the same change stops the one-segment stream at once.
  change.state = 12;
  ASSERT_EQ(rc.set(&change), 0u);
  ASSERT_TRUE(oneRuns());
  change.state = 13;
  ASSERT_EQ(rc.set(&change), 0u);
  EXPECT_FALSE(oneRuns());
  EXPECT_EQ(rc.term(), 0u);
}

TEST_F(ReceiverTest, CompositeRemoveObserverWaitsForTheNoteInFlight) {
  ReceiverControlClient rc(Param(259, 1));
  ASSERT_EQ(rc.init(), 0u);
  struct Slow : IHollisObserver {
    // The counter inside is raised on entry and lowered on leaving, so most would reach 2 if the
    // notes of both halves overlapped. The 2 ms sleep makes such an overlap likely to show.
    // lateCall records a call that begins after removal was complete.
    std::atomic<int> inside{0}, most{0}, calls{0};
    std::atomic<bool> removed{false}, lateCall{false};
    void notify(const IHollisNote*) override {
      if (removed) lateCall = true;
      const int now = ++inside;
      most = std::max(most.load(), now);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      --inside;
      ++calls;
    }
  } slow;
  rc.addObserver(&slow);
  // Posting on both engines keeps both halves' threads competing for the one observer.
  for (int i = 0; i < 20; ++i) {
    engine(0).post(12, 0);
    engine(1).post(14, 0);
  }
  // Waits for a few calls, up to about two seconds, so that the removal falls among the 40 notes.
  // They need at least 80 ms to deliver one by one, so most are normally still queued at that
  // point.
  for (int i = 0; i < 2000 && slow.calls < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  rc.removeObserver(&slow);
  // Set only after removeObserver has returned: a call already running at that moment is allowed
  // to finish, but none may begin afterwards. The observer lives on this stack, so a later call
  // could reach an object that is gone.
  slow.removed = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(slow.lateCall);
  EXPECT_EQ(slow.most, 1);  // one note at a time from both receivers' threads
  rc.term();
}

}  // namespace
}  // namespace zeph::receiver::testing
