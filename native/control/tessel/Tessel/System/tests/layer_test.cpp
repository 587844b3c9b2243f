// The engine layer: reference counts, queries before and after its life, the platform-device
// hand-over, a failed build that leaves it finalised, the engine status, wide areas and the
// 45-key center; its whole life under the sanitizers while the fake layer keeps delivering.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "native/control/tessel/Core/CCoreAribFactory.h"
#include "native/control/tessel/Core/CoreResult.h"
#include "native/control/tessel/CoreArib/Collector/CCoreAribTotReceiver.h"
#include "native/control/tessel/CoreArib/Dsmcc/CCoreAribDsmcc.h"
#include "native/control/tessel/Tessel/Scan/ITesselChannelScanner.h"
#include "native/control/tessel/Tessel/Stream/ITesselLiveStream.h"
#include "native/control/tessel/Tessel/System/CTesselLayer.h"
#include "native/control/tessel/Tessel/System/CTesselStatus.h"
#include "native/control/tessel/Tessel/System/TesselArea.h"
#include "native/control/tessel/Tessel/System/TesselLayerResult.h"
#include "native/control/tessel/Tessel/System/TesselNotificationType.h"
#include "native/control/tessel/Tessel/System/tests/layer_rig.h"
#include "native/control/tessel/lib/base/CUNotification.h"
#include "native/control/tessel/lib/base/CUNotificationCenter.h"
#include "tools/fake-pd/testing/fake_pd_testing.h"

namespace layer_test {
namespace {

namespace layer = zeph::layer;

// Every query of the layer: its result and whether it wrote null.
std::vector<std::pair<long, bool>> QueryAll(ITesselLayer* l) {
  // A query that succeeds hands out a reference, and this helper returns neither the pointers nor
  // a way to release them. A test that calls it on a built layer must fetch the objects again and
  // give back these references too.
  std::vector<std::pair<long, bool>> out;
  // Address 1 is a non-null marker that is compared but not dereferenced, so a query that leaves
  // its out pointer alone can be told from one that writes null.
  ITesselPreferenceManager* a = reinterpret_cast<ITesselPreferenceManager*>(1);
  ITesselLiveStream* b = reinterpret_cast<ITesselLiveStream*>(1);
  ITesselStoredStream* c = reinterpret_cast<ITesselStoredStream*>(1);
  ITesselChannelScanner* d = reinterpret_cast<ITesselChannelScanner*>(1);
  ITesselProgramScanner* e = reinterpret_cast<ITesselProgramScanner*>(1);
  ITesselDownloader* f = reinterpret_cast<ITesselDownloader*>(1);
  ITesselBoardScanner* g = reinterpret_cast<ITesselBoardScanner*>(1);
  // Braced initialisation evaluates from left to right, so the query has written its pointer
  // before the null test reads it. Function arguments in parentheses would not promise that order.
  out.push_back({l->queryPreferenceManager(&a), a == nullptr});
  out.push_back({l->queryLiveStreamInterface(&b), b == nullptr});
  out.push_back({l->queryStoredStreamInterface(&c), c == nullptr});
  out.push_back({l->queryChannelScannerInterface(&d), d == nullptr});
  out.push_back({l->queryProgramScannerInterface(&e), e == nullptr});
  out.push_back({l->queryDownloaderInterface(&f), f == nullptr});
  out.push_back({l->queryBoardScannerInterface(&g), g == nullptr});
  return out;
}

// Meant for a layer without an engine: before initialize, after finalize or after a failed build.
// The queries fail there, so no references are left to release.
void ExpectAllAbsent(ITesselLayer* l, const char* when) {
  for (auto& [r, nulled] : QueryAll(l)) {
    EXPECT_EQ(r, layer::kNotExist) << when;
    EXPECT_TRUE(nulled) << when;
  }
  // The null out pointer decides the answer: the component is missing here too, yet the result is
  // kNullArgument and not kNotExist.
  EXPECT_EQ(l->queryLiveStreamInterface(nullptr), layer::kNullArgument) << when;
  EXPECT_EQ(l->queryBoardScannerInterface(nullptr), layer::kNullArgument) << when;
}

// Follows one layer from creation to deletion. Queries fail before initialize, hand out referenced
// objects while the engine stands and fail again after finalize, although the layer object itself
// lives until its last release.
TEST(TesselLayer, CountsReferencesAndAnswersQueriesOfMissingComponents) {
  ITesselLayer* l = nullptr;
  ASSERT_EQ(TesselRoot::createTesselLayer(&l), 0);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->getRefCount(), 1u);
  EXPECT_EQ(l->addRef(), 2u);
  EXPECT_EQ(l->release(), 1u);
  EXPECT_EQ(l->getNotificationCenter(), nullptr);
  ExpectAllAbsent(l, "before initialize");
  // Taking back a layer that was not set counts as success, which lets the destructor of LayerRig
  // make this call whatever the test did before.
  EXPECT_EQ(l->unsetPDLayer(), 0);
  EXPECT_EQ(l->setPDLayer(nullptr), layer::kNullArgument);
  ASSERT_EQ(l->initialize(0), 0);
  EXPECT_NE(l->getNotificationCenter(), nullptr);
  // The streams and the programme scanner are built; each query hands out a reference.
  ITesselLiveStream* live = nullptr;
  ITesselStoredStream* stored = nullptr;
  ITesselProgramScanner* programs = nullptr;
  ASSERT_EQ(l->queryLiveStreamInterface(&live), 0);
  ASSERT_EQ(l->queryStoredStreamInterface(&stored), 0);
  ASSERT_EQ(l->queryProgramScannerInterface(&programs), 0);
  ITesselPreferenceManager* preferences = nullptr;
  ITesselChannelScanner* channels = nullptr;
  ITesselDownloader* downloader = nullptr;
  ITesselBoardScanner* boards = nullptr;
  ASSERT_EQ(l->queryPreferenceManager(&preferences), 0);
  ASSERT_EQ(l->queryChannelScannerInterface(&channels), 0);
  ASSERT_EQ(l->queryDownloaderInterface(&downloader), 0);
  ASSERT_EQ(l->queryBoardScannerInterface(&boards), 0);
  // The two references are the layer's own and the one from the query, so the release brings the
  // count back to 1. The reinterpret_casts do not adjust the pointer and so rely on ITesselUnknown
  // lying at the start of those interfaces.
  for (ITesselUnknown* o : std::initializer_list<ITesselUnknown*>{
           live, stored, programs, reinterpret_cast<ITesselUnknown*>(preferences),
           reinterpret_cast<ITesselUnknown*>(channels),
           reinterpret_cast<ITesselUnknown*>(downloader),
           reinterpret_cast<ITesselUnknown*>(boards)}) {
    EXPECT_EQ(o->getRefCount(), 2u);
    EXPECT_EQ(o->release(), 1u);
  }
  EXPECT_EQ(l->finalize(), 0);
  EXPECT_EQ(l->getNotificationCenter(), nullptr);
  ExpectAllAbsent(l, "after finalize");
  EXPECT_EQ(l->release(), 0u);  // deleted: the sanitizers see a leak or a double free
  EXPECT_EQ(TesselRoot::createTesselLayer(nullptr), layer::kNullArgument);
}

// ---- a core of probe components that log what the layer makes the factory do

std::vector<std::string> g_log;
// Makes CreateProbe give null, as a core component that cannot be made. It is a global because the
// factory calls CreateProbe through a plain function pointer with no room for test state.
bool g_fail_create = false;

// Declared ahead because ProbeInterface names Probe as a template argument, while Probe's
// constructor creates a ProbeInterface.
class Probe;
class ProbeInterface : public CCoreComponentInterfaceT<ICoreComponentBase, Probe> {
 public:
  using CCoreComponentInterfaceT::CCoreComponentInterfaceT;
};

// A core component that does nothing but log its calls in order, so that a test can compare g_log
// with the exact sequence the layer should cause through the factory.
class Probe : public CCoreComponentBase {
 public:
  // The base gets two functions without captures: one makes the interface object for a component,
  // the other deletes it and reports success with 0.
  Probe()
      : CCoreComponentBase(
            kType,
            [](CCoreComponentBase* c) -> ICoreComponentBase* {
              return new ProbeInterface(static_cast<Probe*>(c));
            },
            [](ICoreComponentBase* i) -> uint32_t {
              delete i;
              return 0;
            }) {}
  // The entry is written before the object deletes itself, so one "release" in the log stands for
  // one probe taken down.
  void release() override {
    g_log.push_back("release");
    delete this;
  }
  uint32_t setPDLayer(IPDLayer*) override {
    g_log.push_back("set");
    return 0;
  }
  uint32_t unsetPDLayer() override {
    g_log.push_back("unset");
    return 0;
  }
  static constexpr CCoreComponentType kType{0, 40, "probe"};
};

// Has the signature of the factory's table entries, so UseTable can append it behind the system's
// components. A null result makes initialize fail with the core's kNoMemory.
CCoreComponentBase* CreateProbe(CCoreAribFactory*, CSectionServer*) {
  return g_fail_create ? nullptr : new Probe;
}

TEST(TesselLayer, HandsThePlatformLayerToTheFactoryOnce) {
  UseTable(nullptr, {&CreateProbe});
  // With attach false the rig neither initialises the layer nor sets the fake, so the test makes
  // those calls itself and checks their results. The rig's destructor still unsets, finalises and
  // releases.
  LayerRig rig(&TableFactory, false);
  ASSERT_EQ(rig.layer->initialize(0), 0);
  // Empties the log after the build, so that it holds just what the calls below cause.
  g_log.clear();
  ASSERT_EQ(rig.layer->setPDLayer(&rig.fake), 0);
  // The repeated call answers 0 but does not reach the core: the log still has a single "set". The
  // second unsetPDLayer below behaves the same way.
  EXPECT_EQ(rig.layer->setPDLayer(&rig.fake), 0);
  EXPECT_EQ(g_log, std::vector<std::string>{"set"});
  EXPECT_EQ(rig.layer->unsetPDLayer(), 0);
  EXPECT_EQ(rig.layer->unsetPDLayer(), 0);
  EXPECT_EQ(g_log, (std::vector<std::string>{"set", "unset"}));
  // A layer still set at finalize is taken back from the core before it goes.
  ASSERT_EQ(rig.layer->setPDLayer(&rig.fake), 0);
  g_log.clear();
  EXPECT_EQ(rig.layer->finalize(), 0);
  // The order matters: the component gives up the platform layer while it still exists, and is
  // released after that.
  EXPECT_EQ(g_log, (std::vector<std::string>{"unset", "release"}));
  EXPECT_EQ(rig.layer->unsetPDLayer(), 0);
}

// A core component that cannot be made, and a missing carousel component that fails the
// presentation's browser: either leaves the layer finalised, and it can be built again.
TEST(TesselLayer, AFailedBuildLeavesTheLayerFinalisedAndItCanBeBuiltAgain) {
  // One case fails while the core is being built, the other later, when the presentation finds no
  // carousel component. The expected results are the core's codes, which initialize passes on
  // instead of a code of the layer.
  const struct {
    const char* name;
    CCoreAribFactory::CreateFunc without;
    bool fail_probe;
    long result;
  } cases[] = {
      {"a core component fails", nullptr, true, static_cast<long>(zeph::core::kNoMemory)},
      {"no carousel component", &CCoreAribDsmcc::create, false,
       static_cast<long>(zeph::core::kNoComponent)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The table must be in place before initialize, because TableFactory reads it when the layer
    // asks for its factory.
    UseTable(c.without, {&CreateProbe});
    LayerRig rig(&TableFactory, false);
    // Raised for this one initialize and lowered right after it, so that the second build of the
    // same layer can make its probe.
    g_fail_create = c.fail_probe;
    EXPECT_EQ(rig.layer->initialize(0), c.result);
    g_fail_create = false;
    // The null getters show that what was built before the failure has been undone, rather than
    // left half standing.
    EXPECT_EQ(rig.layer->getNotificationCenter(), nullptr);
    EXPECT_EQ(rig.layer->getPresentation(), nullptr);
    EXPECT_EQ(rig.layer->getCoreFactory(), nullptr);
    ExpectAllAbsent(rig.layer, "after a failed build");
    // A valid platform layer is refused here because there is no core factory to hand it to.
    EXPECT_EQ(rig.layer->setPDLayer(&rig.fake), layer::kNotExist);
    UseTable(nullptr, {&CreateProbe});
    ASSERT_EQ(rig.layer->initialize(0), 0);
    EXPECT_NE(rig.layer->getNotificationCenter(), nullptr);
    EXPECT_NE(rig.layer->getPresentation(), nullptr);
    EXPECT_EQ(rig.layer->setPDLayer(&rig.fake), 0);
  }
}

// A second initialize is refused: the engine built first stays, with every object and its
// running core (replacing them would leave that core's threads running unowned).
TEST(TesselLayer, ASecondInitializeIsRefusedAndKeepsTheEngine) {
  UseTable(nullptr, {&CreateProbe});
  LayerRig rig(&TableFactory, false);
  ASSERT_EQ(rig.layer->initialize(0), 0);
  ASSERT_EQ(rig.layer->setPDLayer(&rig.fake), 0);
  // These pointers are kept to show that the refused call left the same objects in place, not
  // equal new ones.
  CUNotificationCenter* center = rig.layer->getNotificationCenter();
  ICoreFactory* factory = rig.layer->getCoreFactory();
  ITesselLiveStream* live = nullptr;
  ASSERT_EQ(rig.layer->queryLiveStreamInterface(&live), 0);
  g_log.clear();
  EXPECT_EQ(rig.layer->initialize(0), layer::kWrongState);
  EXPECT_EQ(rig.layer->getNotificationCenter(), center);
  EXPECT_EQ(rig.layer->getCoreFactory(), factory);
  ITesselLiveStream* again = nullptr;
  ASSERT_EQ(rig.layer->queryLiveStreamInterface(&again), 0);
  EXPECT_EQ(again, live);
  // Both queries gave the same object but a reference each, so it is released twice.
  again->release();
  live->release();
  // An empty log shows that the refused call neither released the running probe nor touched its
  // platform layer.
  EXPECT_TRUE(g_log.empty());
  // The one core is taken down once.
  EXPECT_EQ(rig.layer->unsetPDLayer(), 0);
  EXPECT_EQ(rig.layer->finalize(), 0);
  EXPECT_EQ(g_log, (std::vector<std::string>{"unset", "release"}));
}

TEST(TesselStatus, OneActivityAtATime) {
  CTesselStatus status;
  // Starts as the opposite of the expected value, so reading idle proves that getTesselStatus
  // wrote it.
  eTesselStatus s = eTesselStatus_Started;
  EXPECT_EQ(status.getTesselStatus(nullptr), layer::kNullArgument);
  ASSERT_EQ(status.getTesselStatus(&s), 0);
  EXPECT_EQ(s, eTesselStatus_Idle);
  // The steps run in order on one object, each from the state the previous one left. A refused
  // start leaves the status started, and a second stop succeeds although the status is idle
  // already.
  const struct {
    long (CTesselStatus::*op)();
    long result;
    eTesselStatus after;
  } steps[] = {
      {&CTesselStatus::setTesselStatusToStart, 0, eTesselStatus_Started},
      {&CTesselStatus::setTesselStatusToStart, layer::kAlreadyStarted, eTesselStatus_Started},
      {&CTesselStatus::setTesselStatusToStop, 0, eTesselStatus_Idle},
      {&CTesselStatus::setTesselStatusToStop, 0, eTesselStatus_Idle},
      {&CTesselStatus::setTesselStatusToStart, 0, eTesselStatus_Started},
  };
  for (const auto& step : steps) {
    EXPECT_EQ((status.*step.op)(), step.result);
    status.getTesselStatus(&s);
    EXPECT_EQ(s, step.after);
  }
  // The last step left the status started. This unchecked write puts it back to idle, without
  // which the start below would answer kAlreadyStarted.
  EXPECT_EQ(status.setTesselStatus(eTesselStatus_Idle), 0);
  // Tries the pattern of checking and acting under the lock: the same thread holds it while
  // setTesselStatusToStart takes it again.
  EXPECT_EQ(status.lock(), 0);
  EXPECT_EQ(status.setTesselStatusToStart(), 0);  // the lock is recursive
  EXPECT_EQ(status.unlock(), 0);
}

TEST(TesselArea, WideAreaOfEveryCode) {
  // The narrow areas by wide area, as the broadcast areas group them.
  const std::vector<std::pair<std::vector<int>, int>> groups = {
      {{10, 11, 12, 13, 14, 15, 16}, 4},
      {{17, 18, 19, 20, 21, 22, 30, 31, 32, 34, 35, 36, 37,
        46, 50, 51, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62},
       0},
      {{23, 24, 25, 26, 27, 28, 29}, 1},
      {{33, 38, 39}, 3},
      {{40, 41, 42, 43, 44, 45}, 2},
      {{47, 52}, 5},
      {{48, 49}, 6},
      {{-1, 0, 9, 63, 64, 1000}, 63},
  };
  // Counts the listed codes from 10 to 62: 7 + 26 + 7 + 3 + 6 + 2 + 2 = 53, as many as the range
  // holds. The codes of the last group lie outside the range and are not counted.
  int narrow = 0;
  for (const auto& [codes, wide] : groups) {
    for (int code : codes) {
      EXPECT_EQ(wideAreaContainingNarrowArea(static_cast<eAreaCode>(code)), wide) << code;
      if (code >= 10 && code <= 62) ++narrow;
    }
  }
  EXPECT_EQ(narrow, 53);  // every narrow area is in a group above
}

TEST(TesselLayer, CenterServesTypes0To44InRegistrationOrder) {
  UseTable(nullptr, {&CreateProbe});
  LayerRig rig(&TableFactory, false);
  ASSERT_EQ(rig.layer->initialize(0), 0);
  CUNotificationCenter* center = rig.layer->getNotificationCenter();
  // Records the observer's number and the notification type for each call, so one list shows both
  // who was called and in what order.
  struct Seen {
    std::vector<std::pair<int, uint32_t>> calls;
  } seen;
  // A lambda without captures converts to the plain function pointer addObserver takes, so the
  // record travels in the context argument.
  auto first = [](void* c, IUNotification* n) {
    static_cast<Seen*>(c)->calls.push_back({1, n->getType()});
  };
  auto second = [](void* c, IUNotification* n) {
    static_cast<Seen*>(c)->calls.push_back({2, n->getType()});
  };
  // The lowest key, one in between and the highest; for each, the first observer is registered
  // before the second.
  for (unsigned int type : {0u, 20u, 44u}) {
    EXPECT_EQ(center->addObserver(first, &seen, type), 0u);
    EXPECT_EQ(center->addObserver(second, &seen, type), 0u);
  }
  EXPECT_NE(center->addObserver(first, &seen, 45u), 0u);
  // Types 0, 20 and 44 must be accepted and the other three refused, 45 being the first past the
  // end.
  for (uint32_t type : {0u, 20u, 44u, 45u, 46u, 0xFFFFFFFFu}) {
    CUNotification n(nullptr, type, 0);
    const uint32_t r = center->postNotification(&n);
    EXPECT_EQ(r == 0, type < 45) << type;
  }
  // Three accepted types times two observers make six calls, and the refused types add none. The
  // list is read without waiting, so the test relies on postNotification calling the observers
  // before it returns.
  EXPECT_EQ(seen.calls, (std::vector<std::pair<int, uint32_t>>{
                            {1, 0}, {2, 0}, {1, 20}, {2, 20}, {1, 44}, {2, 44}}));
}

// A service with video, two audio, captions and superimpose, PAT and PMT every 100 ms.
std::vector<uint8_t> PlayedService() {
  // Writes one stream entry of the PMT as JSON, with numbers in decimal: es(2, 0x111, 0x00) gives
  // stream type 2, PID 273 and component tag 0. The closing text ends the descriptor, its list and
  // the entry.
  auto es = [](int type, int pid, int tag) {
    return R"({"stream_type":)" + std::to_string(type) + R"(,"pid":)" + std::to_string(pid) +
           R"(,"descriptors":[{"kind":"stream_identifier","component_tag":)" + std::to_string(tag) +
           "}]}";
  };
  // Program 1024 is 0x400, the service ID the test below selects, and 496 is the PID of its PMT,
  // on which that test counts sections. These numbers must be changed together.
  return zeph::fakepd::testing::Tsgen(
      {"mux", R"({"bitrate":2000000,"duration_ms":1000,"streams":[)"
              R"({"pid":0,"interval_ms":100,"sections":[{"kind":"pat",)"
              R"("transport_stream_id":32736,"programs":[[0,16],[1024,496]]}]},)"
              R"({"pid":496,"interval_ms":100,"sections":[{"kind":"pmt","program_number":1024,)"
              R"("pcr_pid":511,"streams":[)" +
                  es(2, 0x111, 0x00) + "," + es(15, 0x112, 0x10) + "," + es(15, 0x113, 0x11) + "," +
                  es(6, 0x130, 0x30) + "," + es(6, 0x138, 0x38) + "]}]}]}"});
}

// The whole life while the fake layer keeps delivering sections to running components; the
// sanitizers see any use of a freed object.
TEST(TesselLayer, LifeWhileSectionsKeepComing) {
  // Round 0 tears down at once, round 1 after 3 delivered PMT sections and round 2 after 6, so the
  // teardown meets the running core at different points.
  for (int round = 0; round < 3; ++round) {
    ITesselLayer* l = nullptr;
    ASSERT_EQ(TesselRoot::createTesselLayer(&l), 0);
    // The core factory is not part of ITesselLayer, so the test goes down to the class that
    // createTesselLayer makes.
    auto* cl = static_cast<CTesselLayer*>(l);
    // The fake and the notes live until the end of the round, past the layer's last release, so a
    // delivery or callback during the teardown still finds them.
    zeph::fakepd::FakePdLayer fake;
    ASSERT_EQ(l->initialize(0), 0);
    ASSERT_EQ(l->setPDLayer(&fake), 0);
    LayerNotes notes;
    notes.observe(l->getNotificationCenter());
    ICoreFactory* factory = cl->getCoreFactory();
    fake.setStream(473142857, PlayedService());
    fake.setLoop(true);
    auto* tuner = Find<ICoreAribTuner>(factory, 1);
    auto* service = Find<ICoreAribService>(factory, 2);
    auto* stream = Find<ICoreAribStream>(factory, 0);
    CTesselChannel channel;
    channel.setServiceID(0x400);
    // Must be the frequency given to setStream, since that is where the fake plays the service.
    channel.setPhysicalFrequency(473142857);
    ASSERT_EQ(tuner->setChannel(TesselBroadcastType_TERRESTRIAL, &channel, false), 0u);
    // The handlers and the service are started before the stream, the same order as in
    // LayerRig::startRun.
    for (int index : {19, 20, 21, 22}) Find<ICorePesHandlerBase>(factory, index)->start();
    AdditionalChannelInformation info{0, 0};
    service->setService(&channel, &info);
    service->submit();
    service->start();
    stream->start();
    // Torn down at different moments of the run, without stopping the components first.
    if (round > 0) {
      // Polls the number of sections with table ID 0x02, the PMT, delivered on PID 496; the stream
      // loops, so the number keeps growing.
      while (fake.deliveredSections(496, 0x02) < static_cast<uint64_t>(round * 3))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Round 2 leaves the platform layer set, so finalize has to take it back itself while sections
    // are still arriving.
    if (round != 2) {
      EXPECT_EQ(l->unsetPDLayer(), 0);
    }
    EXPECT_EQ(l->finalize(), 0);
    ExpectAllAbsent(l, "finalised");
    // A count of 0 also shows that no component kept a reference to the layer.
    EXPECT_EQ(l->release(), 0u);
  }
}

}  // namespace
}  // namespace layer_test

namespace layer_test {
namespace {

// The system's core factory, except that it refuses the TOT receiver to whoever asked for the
// LDT collector just before: the programme scanner alone asks in that order.
class RefusingFactory : public ICoreFactory {
 public:
  // Takes over the inner factory: release() releases it and then deletes this wrapper. The other
  // operations pass straight through, except the component lookup.
  explicit RefusingFactory(ICoreFactory* inner) : inner_(inner) {}
  void release() override {
    inner_->release();
    delete this;
  }
  uint32_t initialize() override { return inner_->initialize(); }
  void finalize() override { inner_->finalize(); }
  uint32_t setPDLayer(IPDLayer* l) override { return inner_->setPDLayer(l); }
  uint32_t unsetPDLayer() override { return inner_->unsetPDLayer(); }
  TesselStandard getTesselStandard() override { return inner_->getTesselStandard(); }
  uint32_t getCoreComponentInterfaceWithType(const CCoreComponentType& type,
                                             ICoreComponentBase** out) override {
    // Records each lookup and fetches the one before it in a single atomic step. Index 18 followed
    // directly by 10 is refused; 18, 2, 10 goes through, because the last lookup then sees 2.
    const int previous = last_.exchange(type.index);
    if (type.index == 10 && previous == 18) {
      ++refused_;
      // Clears the pointer as well, so a caller that tests it instead of the result finds no
      // component either.
      if (out) *out = nullptr;
      return zeph::core::kNoComponent;
    }
    return inner_->getCoreComponentInterfaceWithType(type, out);
  }
  static int refused() { return refused_; }
  static void reset() { refused_ = 0; }

 private:
  ICoreFactory* inner_;
  // Starts at -1, which is no component's index, so a first lookup of 10 is not refused.
  std::atomic<int> last_{-1};
  // Static, so that the test can read the number without holding the factory, which the layer
  // makes through a plain function pointer. It outlives the factory, hence the reset at the start
  // of the test.
  static inline std::atomic<int> refused_{0};
};

ICoreFactory* MakeRefusingFactory(TesselStandard standard) {
  return new RefusingFactory(createCoreAribFactory(standard));
}

// A programme scanner whose initialisation fails is left out and released: its query answers
// as for a missing object, and the layer builds and hands out every other object.
TEST(TesselLayer, AProgrammeScannerThatFailsIsLeftOut) {
  RefusingFactory::reset();
  LayerRig rig(&MakeRefusingFactory, false);
  // The build succeeds although one object failed, unlike a presentation failure, which makes
  // initialize fail as a whole.
  ASSERT_EQ(rig.layer->initialize(0), 0);
  // Checks the assumption behind RefusingFactory: if another object came to ask for 18 and then
  // 10, the count would be higher and this test would hit the wrong object.
  EXPECT_EQ(RefusingFactory::refused(), 1) << "the programme scanner asked, and only it";
  ITesselProgramScanner* programs = reinterpret_cast<ITesselProgramScanner*>(1);
  EXPECT_EQ(rig.layer->queryProgramScannerInterface(&programs), zeph::layer::kNotExist);
  EXPECT_EQ(programs, nullptr);
  EXPECT_EQ(rig.layer->getProgramScanner(), nullptr);
  // This run of QueryAll takes a reference on each object it finds, and these are still held when
  // the loop ends.
  for (auto [r, nulled] : QueryAll(rig.layer)) {
    if (r == zeph::layer::kNotExist) continue;  // the programme scanner
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(nulled);
  }
  // Each object handed out above holds a reference: give them back.
  ITesselLiveStream* live = nullptr;
  ITesselStoredStream* stored = nullptr;
  ITesselPreferenceManager* preferences = nullptr;
  ITesselChannelScanner* channels = nullptr;
  ITesselDownloader* downloader = nullptr;
  ITesselBoardScanner* boards = nullptr;
  // Queried again because QueryAll did not return its pointers; this adds a further reference to
  // each object.
  ASSERT_EQ(rig.layer->queryLiveStreamInterface(&live), 0);
  ASSERT_EQ(rig.layer->queryStoredStreamInterface(&stored), 0);
  ASSERT_EQ(rig.layer->queryPreferenceManager(&preferences), 0);
  ASSERT_EQ(rig.layer->queryChannelScannerInterface(&channels), 0);
  ASSERT_EQ(rig.layer->queryDownloaderInterface(&downloader), 0);
  ASSERT_EQ(rig.layer->queryBoardScannerInterface(&boards), 0);
  for (ITesselUnknown* o : std::initializer_list<ITesselUnknown*>{
           live, stored, reinterpret_cast<ITesselUnknown*>(preferences),
           reinterpret_cast<ITesselUnknown*>(channels),
           reinterpret_cast<ITesselUnknown*>(downloader),
           reinterpret_cast<ITesselUnknown*>(boards)}) {
    // The three are the layer's own, the one from QueryAll and the one from the query just above.
    // Two are given back, which leaves the layer's for finalize to drop.
    EXPECT_EQ(o->getRefCount(), 3u);
    o->release();
    o->release();
  }
  // The layer lives on without it.
  EXPECT_EQ(rig.layer->setPDLayer(&rig.fake), 0);
}

}  // namespace
}  // namespace layer_test
