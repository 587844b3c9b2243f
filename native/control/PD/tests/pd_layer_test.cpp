// The platform-device layer over a scripted stream engine: clients per source type, component
// queries and counts, segment roles, the composite receiver's shared graph, section filters.
#include <gtest/gtest.h>

#include <cstring>

#include "native/control/PD/LocalTuner/SLClient/ILocalTunerClient.h"
#include "native/control/PD/common/PdLayer/CPDComponents.h"
#include "native/control/PD/common/PdResult.h"
#include "native/control/PD/common/SLClient/IRecControlClient.h"
#include "native/control/PD/common/SLClient/IStreamLayerClient.h"
#include "native/control/PD/tests/pd_fixture.h"

namespace zeph::pd::testing {
namespace {

using PdLayerTest = ScriptedTest;

// Checks CPDLayer from both sides: the results it gives the engine, and the calls it makes on the
// scripted graph below, read from the shared log. Each test initialises one or more layers with a
// source type, queries components and drives them, then counts log entries by prefix. Sections are
// pushed in through the graph's main player and reach an Observer through the layer. Graph
// pointers taken from graphs().last() are usable only while a layer still holds that graph.
TEST_F(PdLayerTest, ClientsAndGraphModePerSourceType) {
  struct Case {
    uint32_t source, full;
    int mode;  // graph mode asked for, -1 none
    bool tuner, sd, fs;
    uint32_t result;
  } cases[] = {
      {257, 0, 2, true, true, true, 0},
      {258, 1, 1, true, true, true, 0},
      {259, 1, 3, true, true, true, 0},
      {260, 0, 4, true, true, false, 0},
      {1284, 0, 100, true, true, true, 0},
      {4097, 0, 50, false, true, false, 0},
      {4098, 1, 51, false, false, true, 0},
      {20485, 1, 101, true, true, true, 0},
      {1, 1, 0, false, false, false, kInitFailed},
  };
  for (const Case& c : cases) {
    // The log must hold one case at a time: counts go by prefix, so a search for mode 1 would also
    // match an entry for mode 100 or 101.
    graphs().reset();
    Layer l;
    // Source 1 fails although the factory hands out a graph: the request for mode 0 is logged and
    // succeeds, and init still returns kInitFailed.
    EXPECT_EQ(l.init(Param(c.source, c.full)), c.result) << c.source;
    EXPECT_EQ(log().count("Graph.CreateInstance " + std::to_string(c.mode)), 1u) << c.source;
    ILocalTunerClient* tuner = nullptr;
    ISdControlClient* sd = nullptr;
    IFSRecControlClient* fs = nullptr;
    INolletClient* nollet = nullptr;
    // Compares two truth values, so a client that is present when the table says it should not be
    // fails as well as a missing one.
    EXPECT_EQ(l.layer->getILocalTunerClient(&tuner) == kOk, c.tuner) << c.source;
    EXPECT_EQ(l.layer->getISdControlClient(&sd) == kOk, c.sd) << c.source;
    EXPECT_EQ(l.layer->getIFSRecControlClient(&fs) == kOk, c.fs) << c.source;
    EXPECT_EQ(l.layer->getINolletClient(&nollet), kNotFound);
  }
}

TEST_F(PdLayerTest, QueriesCountReferencesAndAFailedLayerHasNone) {
  {
    // The factory logs the request and then returns this code without making a graph, which is why
    // one CreateInstance entry is still expected below.
    graphs().failWith = 0xC0010004;
    Layer failed;
    EXPECT_EQ(failed.init(Param(258, 1)), kInitFailed);
    // A query on a failed layer leaves the caller's pointer as it was, unlike a refused
    // createFilter, which sets it to null.
    IPDTuner* untouched = reinterpret_cast<IPDTuner*>(0x1);
    EXPECT_EQ(failed.layer->queryIPDTuner(&untouched), kNotFound);
    EXPECT_EQ(untouched, reinterpret_cast<IPDTuner*>(0x1));
    EXPECT_EQ(failed.layer->setSegmentState(12), kWrongState);
    EXPECT_EQ(log().count("Graph.CreateInstance"), 1u);
    graphs().failWith = 0;
  }
  Layer l;
  ASSERT_EQ(l.init(Param(258, 1)), 0u);
  IPDVideoDecoder* a = nullptr;
  IPDVideoDecoder* b = nullptr;
  ASSERT_EQ(l.layer->queryIPDVideoDecoder(0x02, &a), 0u);
  ASSERT_EQ(l.layer->queryIPDVideoDecoder(0x1B, &b), 0u);
  EXPECT_EQ(a, b);  // one video decoder whatever the media type
  // One reference belongs to the layer and one to each of the two queries. release returns what
  // remains: 2, then 1.
  EXPECT_EQ(a->getRefCount(), 3u);
  EXPECT_EQ(a->release(), 2u);
  EXPECT_EQ(b->release(), 1u);
  // An unknown key gives back the default that was passed in.
  EXPECT_EQ(l.layer->getConfig("any", 7), 7u);

  // A component the engine still holds outlives the layer.
  IPDStreamer* streamer = l.query(&IPDLayer::queryIPDStreamer);
  l.layer->release();
  // Keeps the destructor of Layer from releasing a second time.
  l.layer = nullptr;
  // The layer has dropped its own reference, so the one from the query is the last and its release
  // returns 0.
  EXPECT_EQ(streamer->getRefCount(), 1u);
  EXPECT_EQ(streamer->release(), 0u);
  EXPECT_EQ(log().count("Graph.destroyed"), 1u);
}

TEST_F(PdLayerTest, CompositeHalvesShareOneGraphAndSwapRoles) {
  {
    // The hidden one-segment half never makes the graph.
    Layer early;
    // The third argument is the sub flag. Init is refused before the factory is asked, as the
    // empty count shows.
    EXPECT_EQ(early.init(Param(259, 0, 1)), kInitFailed);
    EXPECT_EQ(log().count("Graph.CreateInstance"), 0u);
  }
  auto full = std::make_unique<Layer>();
  auto one = std::make_unique<Layer>();
  // This half makes the graph and the next one joins it, so the order of the two inits matters for
  // the single CreateInstance.
  ASSERT_EQ(full->init(Param(259, 1)), 0u);
  ASSERT_EQ(one->init(Param(259, 0, 0)), 0u);
  EXPECT_EQ(log().count("Graph.CreateInstance"), 1u);
  EXPECT_EQ(log().count("Graph.GetStreamPlayer sub"), 2u);  // stream layer, recorder PIDs
  EXPECT_FALSE(full->layer->isOnesegMode());
  EXPECT_TRUE(one->layer->isOnesegMode());

  // Another receiver may not take over this graph.
  {
    Layer other;
    // Both are turned away while the two halves live: a different source type, and a third layer
    // of the same type. Neither attempt reaches the factory.
    EXPECT_EQ(other.init(Param(258, 1)), kInitFailed);
    Layer third_half;
    EXPECT_EQ(third_half.init(Param(259, 0)), kInitFailed);
  }
  EXPECT_EQ(log().count("Graph.CreateInstance"), 1u);

  // States 0, 1, 10-13: exactly one layer is main.
  struct Role {
    SegmentState state;
    bool full_main;
  } roles[] = {{12, true}, {11, false}, {13, true}, {10, false}, {1, true}, {0, false}};
  for (const Role& r : roles) {
    // Both halves are told the same state and draw opposite conclusions from it. State 13 makes
    // the full-segment layer main, and state 0 the one-segment layer.
    EXPECT_EQ(full->layer->setSegmentState(r.state), 0u);
    EXPECT_EQ(one->layer->setSegmentState(r.state), 0u);
    EXPECT_EQ(full->layer->isMainMode(), r.full_main) << r.state;
    EXPECT_EQ(one->layer->isMainMode(), !r.full_main) << r.state;
  }

  // Only the main layer tunes.
  ASSERT_EQ(full->layer->setSegmentState(11), 0u);
  ASSERT_EQ(one->layer->setSegmentState(11), 0u);
  IPDTuner* full_tuner = full->query(&IPDLayer::queryIPDTuner);
  IPDTuner* one_tuner = one->query(&IPDLayer::queryIPDTuner);
  PdChannel ch{0, 479142857, 0x7FE0, 0x0400};
  // The layer that is not main reports success yet sends nothing to the tuner, so a caller cannot
  // tell from the result whether it tuned.
  EXPECT_EQ(full_tuner->setChannel(&ch, false), 0u);
  EXPECT_EQ(log().count("Tuner.SetChannel"), 0u);
  EXPECT_EQ(one_tuner->setChannel(&ch, false), 0u);
  // The logged values are mode, channel number and frequency. The channel number 14 is worked out
  // by the layer, as the caller gives only the frequency.
  EXPECT_EQ(log().count("Tuner.SetChannel 0 14 479142857"), 1u);
  full_tuner->release();
  one_tuner->release();

  // One graph start for two starts; the last stop stops it.
  IPDStreamer* s1 = full->query(&IPDLayer::queryIPDStreamer);
  IPDStreamer* s2 = one->query(&IPDLayer::queryIPDStreamer);
  EXPECT_EQ(s1->start(), 0u);
  EXPECT_EQ(s2->start(), 0u);
  // The second start only adds a user to the shared graph, and the stop from the half that started
  // first must not end streaming for the other.
  EXPECT_EQ(log().count("Graph.StartStreaming"), 1u);
  EXPECT_EQ(s1->stop(), 0u);
  EXPECT_EQ(log().count("Graph.StopStreaming"), 0u);
  EXPECT_EQ(s2->stop(), 0u);
  EXPECT_EQ(log().count("Graph.StopStreaming"), 1u);
  s1->release();
  s2->release();

  // The graph goes with the last half, whichever is main.
  full.reset();
  EXPECT_EQ(log().count("Graph.destroyed"), 0u);
  one.reset();
  EXPECT_EQ(log().count("Graph.destroyed"), 1u);
}

struct Observer : IPDFilterObserver {
  std::atomic<int> calls{0};
  uint32_t update(const IPDSectionFilter*, const unsigned char*, unsigned int) override {
    ++calls;
    return 0;
  }
};

// Only the first mask byte is set, so a request matches on table_id alone. The scripted player
// compares match and mask and does not look at mode.
struct FilterBytes {
  unsigned char match[16] = {}, mask[16] = {}, mode[16] = {};
  explicit FilterBytes(uint8_t table_id) {
    match[0] = table_id;
    mask[0] = 0xFF;
    std::memset(mode, 0xFF, sizeof mode);
  }
};

TEST_F(PdLayerTest, SectionFilterRequestsAndTheirLifecycle) {
  Layer l;
  ASSERT_EQ(l.init(Param(258, 1)), 0u);
  // Not owned; valid as long as the layer keeps the graph alive.
  ScriptedStream* graph = graphs().last();
  IPDSectionDemuxer* demux = l.query(&IPDLayer::queryIPDSectionDemuxer);
  Observer obs;
  FilterBytes pat(0x00), nit(0x40);

  IPDSectionFilter* bad = reinterpret_cast<IPDSectionFilter*>(0x1);
  EXPECT_EQ(demux->createFilter(&obs, pat.match, pat.mask, pat.mode,
                                static_cast<TesselSectionType>(35), &bad),
            kBadArgument);
  EXPECT_EQ(bad, nullptr);
  EXPECT_EQ(
      demux->createFilter(nullptr, pat.match, pat.mask, pat.mode, TesselSectionType_PAT, &bad),
      kBadArgument);
  bool crc = true;
  EXPECT_EQ(demux->getCrcCheckCapability(&crc), kNotSupported);
  unsigned timeout = 0;
  EXPECT_EQ(demux->getSectionTimeout(timeout), 0u);
  EXPECT_EQ(timeout, 7000u);

  IPDSectionFilter *f1 = nullptr, *f2 = nullptr, *m = nullptr;
  ASSERT_EQ(demux->createFilter(&obs, pat.match, pat.mask, pat.mode, TesselSectionType_PAT, &f1),
            0u);
  ASSERT_EQ(demux->createFilter(&obs, nit.match, nit.mask, nit.mode, TesselSectionType_NIT, &f2),
            0u);
  ASSERT_EQ(demux->createFilter(&obs, nit.match, nit.mask, nit.mode, TesselSectionType_M_EIT, &m),
            0u);
  EXPECT_EQ(demux->startFilter(f1, 0x0000, true), 0u);
  EXPECT_EQ(demux->startFilter(f2, 0x0010, true), 0u);
  EXPECT_EQ(demux->startFilter(m, 0x0027, true), 0u);
  // Three starts, one call: the first running filter opens section handling and the later ones
  // reuse it.
  EXPECT_EQ(log().count("Main.CreateSectionFilter"), 1u);
  EXPECT_EQ(log().count("Main.SetSectionFilter add 39 kind 31"), 1u);  // types 32-34 as 31

  // Sections reach started filters only while streaming.
  graph->main.deliver(0x0010, {0x40, 0xF0, 0x10});
  EXPECT_EQ(obs.calls.load(), 0);
  IPDStreamer* streamer = l.query(&IPDLayer::queryIPDStreamer);
  streamer->start();
  graph->main.deliver(0x0010, {0x40, 0xF0, 0x10});
  // 0x41 under mask 0xFF differs from 0x40, so the count rises by one for the pair of deliveries.
  graph->main.deliver(0x0010, {0x41, 0xF0, 0x10});  // another table_id
  EXPECT_EQ(obs.calls.load(), 1);

  // A stop while streaming keeps the request and silences the filter; destroy removes it on
  // the layer's thread.
  EXPECT_EQ(demux->stopFilter(f2), 0u);
  EXPECT_EQ(log().count("Main.SetSectionFilter remove 16"), 0u);
  // The request is still registered with the player, so this delivery tests that the stopped
  // filter itself stays silent.
  graph->main.deliver(0x0010, {0x40, 0xF0, 0x10});
  EXPECT_EQ(obs.calls.load(), 1);
  EXPECT_EQ(demux->destroyFilter(f2), 0u);
  // The removal happens on another thread, so it is polled for, up to 200 times 5 ms, about one
  // second.
  for (int i = 0; i < 200 && log().count("Main.SetSectionFilter remove 16") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(log().count("Main.SetSectionFilter remove 16"), 1u);
  streamer->stop();

  // Stopped streams remove at once; the last stop ends section handling once.
  EXPECT_EQ(demux->stopFilter(f1), 0u);
  EXPECT_EQ(log().count("Main.TerminateSectionFilter"), 0u);
  EXPECT_EQ(demux->stopFilter(m), 0u);
  EXPECT_EQ(log().count("Main.TerminateSectionFilter"), 1u);
  EXPECT_EQ(demux->destroyFilter(f1), 0u);
  EXPECT_EQ(demux->destroyFilter(m), 0u);
  // Each of the three added requests has been removed by an equal one.
  EXPECT_TRUE(graph->main.requests().empty());
  streamer->release();
  demux->release();
}

TEST_F(PdLayerTest, SixtyFifthFilterDeliversAndKeepsSectionHandlingAlive) {
  Layer l;
  ASSERT_EQ(l.init(Param(258, 1)), 0u);
  ScriptedStream* graph = graphs().last();
  IPDSectionDemuxer* demux = l.query(&IPDLayer::queryIPDSectionDemuxer);
  IPDStreamer* streamer = l.query(&IPDLayer::queryIPDStreamer);
  streamer->start();
  Observer obs;
  FilterBytes eit(0x4E);
  // One more than the 64 the layer keeps in its table, so the last filter takes the path beyond
  // it.
  std::vector<IPDSectionFilter*> filters(65);
  for (size_t i = 0; i < filters.size(); ++i) {
    ASSERT_EQ(demux->createFilter(&obs, eit.match, eit.mask, eit.mode,
                                  TesselSectionType_EIT_PF_ACTUAL, &filters[i]),
              0u);
    // Each filter has a PID of its own, so 0x100 + 64 = 0x140 reaches only the last one. The check
    // admits a success code other than 0.
    ASSERT_LE(demux->startFilter(filters[i], static_cast<uint16_t>(0x100 + i), true), 0x3FFFFFFFu);
  }
  graph->main.deliver(0x100 + 64, {0x4E, 0xF0, 0x10});
  EXPECT_EQ(obs.calls.load(), 1);  // the 65th delivers
  // Stopping the 64 in the table leaves the 65th running: section handling stays.
  for (size_t i = 0; i < 64; ++i) demux->stopFilter(filters[i]);
  EXPECT_EQ(log().count("Main.TerminateSectionFilter"), 0u);
  graph->main.deliver(0x100 + 64, {0x4E, 0xF0, 0x10});
  EXPECT_EQ(obs.calls.load(), 2);
  // Now no filter is running, in the table or beyond it, and only then may section handling end.
  demux->stopFilter(filters[64]);
  EXPECT_EQ(log().count("Main.TerminateSectionFilter"), 1u);
  streamer->stop();
  for (auto* f : filters) demux->destroyFilter(f);
  streamer->release();
  demux->release();
}

TEST_F(PdLayerTest, PatReachesOnlyTheFullSegmentHalf) {
  Layer full, one;
  ASSERT_EQ(full.init(Param(259, 1)), 0u);
  ASSERT_EQ(one.init(Param(259, 0)), 0u);
  Observer obs;
  FilterBytes pat(0x00);
  for (Layer* l : {&full, &one}) {
    IPDSectionDemuxer* demux = l->query(&IPDLayer::queryIPDSectionDemuxer);
    IPDSectionFilter* f = nullptr;
    ASSERT_EQ(demux->createFilter(&obs, pat.match, pat.mask, pat.mode, TesselSectionType_PAT, &f),
              0u);
    // Both halves report success, but only the full-segment one passes a request down. A caller on
    // the other half simply gets no PAT.
    EXPECT_LE(demux->startFilter(f, 0, true), 0x3FFFFFFFu);
    demux->stopFilter(f);
    demux->destroyFilter(f);
    demux->release();
  }
  // PID 0 is logged without padding, so this prefix cannot match another PID.
  EXPECT_EQ(log().count("Main.SetSectionFilter add 0"), 1u);
  EXPECT_EQ(log().count("Sub.SetSectionFilter add 0"), 0u);
}

TEST_F(PdLayerTest, DecodersRecorderTunerAndOutputs) {
  Layer l;
  ASSERT_EQ(l.init(Param(258, 1)), 0u);
  IPDVideoDecoder* video = nullptr;
  ASSERT_EQ(l.layer->queryIPDVideoDecoder(0x02, &video), 0u);
  EXPECT_EQ(video->setPid(0x0111), 0u);  // dropped before streaming
  EXPECT_EQ(log().count("Main.SetVideoPid"), 0u);
  EXPECT_EQ(video->setPid(0xFFFF), 0u);  // a clear always passes; it is current already
  IPDStreamer* streamer = l.query(&IPDLayer::queryIPDStreamer);
  streamer->start();
  EXPECT_EQ(video->setPid(0x0111), 0u);
  EXPECT_EQ(log().count("Main.SetVideoPid 273"), 1u);
  streamer->stop();
  EXPECT_EQ(video->setPid(0xFFFF), 0u);
  // The log is not cleared in between, so a count of one also proves that the clear sent before
  // streaming was not passed down.
  EXPECT_EQ(log().count("Main.SetVideoPid 65535"), 1u);
  video->release();
  streamer->release();

  IPDRecorder* rec = l.query(&IPDLayer::queryIPDRecorder);
  unsigned short pids[2] = {0x111, 0x112};
  EXPECT_EQ(rec->start(), kNotSupported);
  // An empty list is accepted without a call to the stream below.
  EXPECT_EQ(rec->setVideoPid(0, pids), 0u);
  EXPECT_EQ(log().count("Main.SetRecordVideoPids"), 0u);
  EXPECT_EQ(rec->setAudioPid(2, pids), 0u);
  // The logged 2 is how many PIDs were given, not a PID.
  EXPECT_EQ(log().count("Main.SetRecordAudioPids 2"), 1u);
  rec->release();

  IPDTuner* tuner = l.query(&IPDLayer::queryIPDTuner);
  struct Case {
    uint32_t type, frequency;
    uint32_t result;
    const char* call;  // expected tuner call, or null
  } cases[] = {
      {0, 479142857, 0, "Tuner.SetChannel 0 14 479142857"},
      {1, 219428571, 0, "Tuner.SetChannel 0 0 219428571"},
      {0, 90000000, kBadArgument, nullptr},    // no channel number
      {2, 1318000000, kBadArgument, nullptr},  // BS: the local tuner takes modes 1 and 8 only
      {3, 1613000000, kBadArgument, nullptr},
      {4, 479142857, kBadArgument, nullptr},
  };
  for (const Case& c : cases) {
    // Without this, the count for a refused channel would include calls from earlier cases.
    log().clear();
    // The last two values do not affect the logged call: with 1 and 2 here or zeros in the scan
    // below, 479142857 gives channel 14.
    PdChannel ch{c.type, c.frequency, 1, 2};
    EXPECT_EQ(tuner->setChannel(&ch, false), c.result) << c.type;
    EXPECT_EQ(log().count("Tuner.SetChannel"), c.call ? 1u : 0u) << c.type;
    if (c.call) {
      EXPECT_EQ(log().last("Tuner.SetChannel"), c.call);
    }
  }
  PdChannel scan{0, 479142857, 0, 0};
  EXPECT_EQ(tuner->setChannel(&scan, true), 0u);
  // Scanning changes the first logged value from mode 0 to mode 1; channel and frequency stay the
  // same.
  EXPECT_EQ(log().last("Tuner.SetChannel"), "Tuner.SetChannel 1 14 479142857");
  EXPECT_EQ(tuner->setChannel(nullptr, false), kBadArgument);

  unsigned level = 5;
  EXPECT_EQ(tuner->getIntensity(&level), 0u);
  EXPECT_EQ(level, 80u);
  // The failure comes back with its low part kept and its facility replaced: 0xC0020004 becomes
  // 0xC0110004.
  graphs().script.set("Tuner.GetSignalLevel", 0xC0020004);
  level = 5;
  EXPECT_EQ(tuner->getIntensity(&level), 0xC0110004u);
  // The scripted tuner writes its level even when it reports failure, so the layer must not pass
  // the value on before checking the result.
  EXPECT_EQ(level, 5u);
  bool locked = false;
  EXPECT_EQ(tuner->getSynchronous(locked), 0u);
  // The scripted tuner answers a sync state of 1, which the layer turns into true.
  EXPECT_TRUE(locked);
  tuner->release();

  IPDVideoOutControl* vout = l.query(&IPDLayer::queryIPDVideoOutControl);
  EXPECT_EQ(vout->setAnalogVideoOut(true, 0, false, 0), kNotFound);
  EXPECT_EQ(vout->setNeedsDisplay(IPDVideoOutControl::CONTROL_PARENTAL, true), 0u);
  EXPECT_EQ(vout->setNeedsDisplay(IPDVideoOutControl::CONTROL_COMPONENT, true), 0u);
  EXPECT_EQ(vout->setNeedsDisplay(IPDVideoOutControl::CONTROL_PARENTAL, false), 0u);
  // Two bits were set and the parental one cleared again, which leaves the component control in
  // bit 0.
  EXPECT_EQ(static_cast<CPDVideoOutController*>(vout)->displayMask(), 1u);
  vout->release();
}

TEST_F(PdLayerTest, OneSegmentLayerKeepsSuperimposeOff) {
  Layer l;
  ASSERT_EQ(l.init(Param(257, 0)), 0u);
  IPDTextSuperDecoder* ts = l.query(&IPDLayer::queryIPDTextSuperDecoder);
  EXPECT_EQ(ts->setLanguage(1), 0u);
  // The language request is accepted but not forwarded on a one-segment layer.
  EXPECT_EQ(log().count("Main.SetTextSuperLanguage"), 0u);
  EXPECT_EQ(ts->setNeedsDisplay(true), 0u);
  // Asking for display is passed down as off, so the player is told 0 although the caller said
  // true.
  EXPECT_EQ(log().last("Main.EnableTextSuper"), "Main.EnableTextSuper 0");
  ts->release();
  IPDRecorder* rec = l.query(&IPDLayer::queryIPDRecorder);
  unsigned short pid = 0x1FC8;
  EXPECT_EQ(rec->setVideoPid(1, &pid), 0u);  // the one-segment recorder's PID set
  EXPECT_EQ(log().count("Main.SetRecordVideoPids 1"), 1u);
  rec->release();
}

}  // namespace
}  // namespace zeph::pd::testing
