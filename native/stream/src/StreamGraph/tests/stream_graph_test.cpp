// The stream graph: what each mode builds, and, on the simulated stick, which players run and
// which one is heard through the segment change modes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "native/control/NativeTransportInterface/tests/sim_link.h"
#include "native/stream/src/StreamGraph/Stream.h"
#include "platform/audio/audio_output.h"

namespace {

// The exact success code compared with EXPECT_EQ. Success in general is a range of codes, which
// IsStreamSuccess tests, so calls that may answer another success code are checked with that
// instead.
constexpr uint32_t kOk = 0x00010000;

// Owns one graph for the length of a scope. A constructor cannot return a result, so created keeps
// the one from CreateInstance, and a test has to check it before it uses graph, which stays null
// when the mode is refused.
struct Graph {
  IStream* graph = nullptr;
  uint32_t created;
  explicit Graph(int mode) { created = IStream::CreateInstance(StreamLayerMode(mode), &graph); }
  // Streaming is stopped before the reference is given up. A graph that was never started, or was
  // stopped by the test already, passes through here as well, so StopStreaming must stand being
  // called in either state.
  ~Graph() {
    if (graph) {
      graph->StopStreaming();
      graph->Release();
    }
  }
  // p starts as null, so a call that finds no such player gives null here rather than a stray
  // pointer. The result is used without a Release and only while this Graph lives.
  StreamPlayer* player(bool sub) {
    IStreamPlayer* p = nullptr;
    graph->GetStreamPlayer(&p, sub);
    return static_cast<StreamPlayer*>(p);
  }
  // A successful query hands out a reference, which is given back at once; keeping it would leave
  // the graph alive after ~Graph.
  bool answers(const GUID& iid) {
    IBaseObject* object = nullptr;
    if (graph->QueryInterface(iid, reinterpret_cast<void**>(&object)) != kOk) return false;
    object->Release();
    return true;
  }
};

TEST(StreamGraph, EachModeBuildsItsPlayersSourceAndRecorders) {
  // These values lie just outside the accepted groups 1 to 4, 50 to 51 and 100 to 104. A refusal
  // must also leave the out pointer null, so that a caller cannot use half a graph.
  for (int mode : {0, 5, 49, 105}) {
    IStream* graph = nullptr;
    EXPECT_EQ(IStream::CreateInstance(StreamLayerMode(mode), &graph), 0xC0010004u) << mode;
    EXPECT_EQ(graph, nullptr);
  }
  EXPECT_EQ(IStream::CreateInstance(kStreamLayerModeFullseg, nullptr), 0xC0010004u);

  // What one graph mode must build. The mode of a player may differ from that of its graph, hence
  // the separate columns.
  struct Case {
    int mode;
    int main_mode;
    int sub_mode;  // 0: no sub player
    bool tuner;
    bool oneseg_recorder;
    bool fullseg_recorder;
  };
  // Mode 3 is the one with two players: its main player runs in mode 1 and its sub player in mode
  // 100. Modes 50 and 51 have no tuner, and each of them offers just one of the two recorder
  // interfaces.
  const Case cases[] = {
      {1, 1, 0, true, true, true},      {2, 2, 0, true, true, false},
      {3, 1, 100, true, true, true},    {4, 4, 0, true, true, false},
      {50, 50, 0, false, true, false},  {51, 51, 0, false, false, true},
      {100, 100, 0, true, true, false}, {101, 101, 0, true, true, false},
      {102, 102, 0, true, true, false}, {103, 103, 0, true, true, false},
      {104, 104, 0, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Graph g(c.mode);
    ASSERT_EQ(g.created, kOk);
    ASSERT_NE(g.player(false), nullptr);
    EXPECT_EQ(g.player(false)->Mode(), c.main_mode);
    IStreamPlayer* sub = nullptr;
    if (c.sub_mode) {
      ASSERT_EQ(g.graph->GetStreamPlayer(&sub, true), kOk);
      EXPECT_EQ(static_cast<StreamPlayer*>(sub)->Mode(), c.sub_mode);
    } else {
      // Asking for a sub player that the mode does not build is an error of its own, 0xC0010002,
      // distinct from the bad argument code 0xC0010004.
      EXPECT_EQ(g.graph->GetStreamPlayer(&sub, true), 0xC0010002u);
    }
    EXPECT_EQ(g.answers(IID_ILocalTuner), c.tuner);
    EXPECT_EQ(g.answers(IID_ISdControl), c.oneseg_recorder);
    EXPECT_EQ(g.answers(IID_IFSRecControl), c.fullseg_recorder);
    EXPECT_TRUE(g.answers(IID_IConfigRecTS));
    // A null out pointer is refused even for an interface the graph does have.
    EXPECT_EQ(g.graph->QueryInterface(IID_IConfigRecTS, nullptr), 0xC0010004u);
    // Building a graph starts nothing: the player streams only after StartStreaming.
    EXPECT_FALSE(g.player(false)->IsStreaming());
  }
}

// Which players stream and which is heard after each call, on a mode 3 graph reading the stick.
TEST(StreamGraph, SegmentChangesStartStopAndReRoleThePlayers) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  zeph::audio::TestDevice device;
  // The factory is global and its lambda refers to the local device, so it has to be taken out
  // again before this test returns.
  zeph::avplayer::setAudioOutputFactory(
      [&](const zeph::audio::PcmFormat& format, zeph::audio::OutputCallback callback) {
        return device.open(format, std::move(callback));
      });
  const std::string ts = simlink::makeTs("graph_live.ts", 2, "testsrc2");
  tunersim::Config cfg;
  cfg.bitRate = 4000000;
  simlink::Rig rig(cfg);
  ASSERT_TRUE(rig.transport);
  rig.sim->setDefaultFile(ts);

  {
    Graph g(kStreamLayerModeFullsegWithSub);
    ASSERT_EQ(g.created, kOk);
    ILocalTuner* tuner = nullptr;
    ASSERT_EQ(g.graph->QueryInterface(IID_ILocalTuner, reinterpret_cast<void**>(&tuner)), kOk);
    tuner->SetTunerOptionalObject(rig.transport.get());
    // The tuner reference is dropped before streaming starts; from here on the graph alone has to
    // keep its tuner alive.
    tuner->Release();
    g.graph->SetTunerOptionalObjectFS(rig.transport.get());
    // Both pointers are fetched once and used through all the steps, so a segment change must
    // start and stop the same two player objects rather than build new ones.
    StreamPlayer* main = g.player(false);
    StreamPlayer* sub = g.player(true);

    // One call and the state it must leave behind. A result of 0 stands for any success code; any
    // other value must match exactly.
    struct Step {
      const char* call;
      int mode;  // segment change mode, or -1 for the call named
      uint32_t result;
      bool main_streams;
      bool sub_streams;
      bool main_muted;
      bool sub_muted;
    };
    // Mode 0 runs the main player alone, 1 and 2 run both with the main or the sub player heard,
    // and 3 runs the sub player alone. The refused mode 5 has to leave the state of mode 3
    // untouched, and the second start that of the first.
    const Step steps[] = {
        {"set 0 before start", 0, kOk, false, false, false, false},
        {"start", -1, 0, true, false, false, true},
        {"second start", -1, 0xC0010005, true, false, false, true},
        {"set 2", 2, 0, true, true, true, false},
        {"set 3", 3, 0, false, true, true, false},
        {"set 5 refused", 5, 0xC0010004, false, true, true, false},
        {"set 1", 1, 0, true, true, false, true},
        {"set 0", 0, 0, true, false, false, true},
        // A player addressed alone stays muted while the whole graph is.
        {"mute both", -1, 0, true, false, true, true},
        {"unmute full-segment", -1, 0, true, false, true, true},
        {"unmute both", -1, 0, true, false, false, true},
        {"stop", -1, 0x00020000, false, false, false, true},
    };
    // The steps share one graph, so each row expects what all rows before it have built up; moving
    // or removing a row changes what the later ones must show.
    for (const Step& s : steps) {
      SCOPED_TRACE(s.call);
      uint32_t r;
      const std::string call = s.call;
      if (s.mode >= 0)
        r = g.graph->SetSegmentChangeMode(StreamLayerSegmentChangeMode(s.mode));
      else if (call == "stop")
        r = g.graph->StopStreaming();
      else if (call == "mute both" || call == "unmute both")
        r = g.graph->SetMute(call == "mute both", kSegmentSelectionBoth);
      else if (call == "unmute full-segment")
        r = g.graph->SetMute(false, kSegmentSelectionFullseg);
      else
        r = g.graph->StartStreaming();
      // The success code may differ from call to call, so rows with 0 go through IsStreamSuccess
      // and print the code in hexadecimal when it fails.
      if (s.result == 0)
        EXPECT_TRUE(IsStreamSuccess(r)) << std::hex << r;
      else
        EXPECT_EQ(r, s.result);
      EXPECT_EQ(main->IsStreaming(), s.main_streams);
      EXPECT_EQ(sub->IsStreaming(), s.sub_streams);
      bool muted = false;
      main->GetMute(&muted);
      EXPECT_EQ(muted, s.main_muted);
      sub->GetMute(&muted);
      EXPECT_EQ(muted, s.sub_muted);
    }
  }
  {
    // Selection 0 addresses the one-segment player, which a mode 1 graph lacks: only stored.
    Graph g(kStreamLayerModeFullseg);
    ASSERT_EQ(g.created, kOk);
    ILocalTuner* tuner = nullptr;
    ASSERT_EQ(g.graph->QueryInterface(IID_ILocalTuner, reinterpret_cast<void**>(&tuner)), kOk);
    tuner->SetTunerOptionalObject(rig.transport.get());
    tuner->Release();
    // The graph reports the stored 0.5 while its player still has 1.0. StartStreaming then hands
    // the stored volume on, so the same player reads 0.5 afterwards.
    EXPECT_EQ(g.graph->SetVolume(0.5f, kSegmentSelectionOneseg), kOk);
    float volume = 0;
    EXPECT_EQ(g.graph->GetVolume(&volume), kOk);
    EXPECT_EQ(volume, 0.5f);
    g.player(false)->GetVolume(&volume);
    EXPECT_EQ(volume, 1.0f);
    EXPECT_TRUE(IsStreamSuccess(g.graph->StartStreaming()));
    g.player(false)->GetVolume(&volume);
    EXPECT_EQ(volume, 0.5f);
  }
  // The device is about to be destroyed, and the factory's lambda still refers to it.
  zeph::avplayer::setAudioOutputFactory(nullptr);
}

// A mode 1 graph on the stick, started, re-moded, paused, sought and stopped again and again
// while its threads run (ThreadSanitizer runs this among the threaded tests).
// The last round has no sound device (none, or one another program holds): the streams still
// stop and start again with the graph, or a channel change would keep the old picture.
TEST(StreamGraph, LiveGraphLoopWithoutVideoSurface) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  zeph::audio::TestDevice device;
  // Captured by reference, so that changing it between rounds changes what the installed factory
  // answers.
  bool no_device = false;
  zeph::avplayer::setAudioOutputFactory(
      [&](const zeph::audio::PcmFormat& format,
          zeph::audio::OutputCallback callback) -> std::unique_ptr<zeph::audio::OutputQueue> {
        // A null queue is how the factory says that no sound device could be opened.
        if (no_device) return nullptr;
        return device.open(format, std::move(callback));
      });
  const std::string ts = simlink::makeTs("graph_live.ts", 2, "testsrc2");
  tunersim::Config cfg;
  cfg.bitRate = 4000000;
  simlink::Rig rig(cfg);
  ASSERT_TRUE(rig.transport);
  rig.sim->setDefaultFile(ts);
  // Lets the test thread wait for an event raised on a thread of the player. The count is changed
  // and read under mutex, so a frame that comes before the wait begins is not missed.
  struct Audio {
    std::mutex mutex;
    std::condition_variable cond;
    int first_audio = 0;
    static void callback(void* user, StreamLayerEvenType event, void*) {
      auto* self = static_cast<Audio*>(user);
      std::lock_guard<std::mutex> l(self->mutex);
      if (event == kStreamEventFirstAudioFrame) ++self->first_audio;
      // Any event wakes the waiter; its predicate looks at the count again, so the others do no
      // harm.
      self->cond.notify_all();
    }
  };
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // Rounds 0 to 2 open the test device, round 3 gets none. The expectations below are the same
    // for all four.
    no_device = round == 3;
    Graph g(kStreamLayerModeFullseg);
    ASSERT_EQ(g.created, kOk);
    ILocalTuner* tuner = nullptr;
    ASSERT_EQ(g.graph->QueryInterface(IID_ILocalTuner, reinterpret_cast<void**>(&tuner)), kOk);
    tuner->SetTunerOptionalObject(rig.transport.get());
    ILocalTunerChannelInfo channel;
    channel.frequency = 473142857;
    EXPECT_TRUE(IsStreamSuccess(tuner->SetChannel(channel)));
    tuner->Release();
    StreamPlayer* player = g.player(false);
    Audio audio;
    player->SetCallBack(&Audio::callback, &audio);
    ASSERT_TRUE(IsStreamSuccess(g.graph->StartStreaming()));
    // The streams are chosen while the graph already runs, as with a live channel. StopStreaming
    // forgets the choice, so each round has to make it anew.
    player->SetVideoPid(0x111);
    player->SetAudioPid(0x112);
    player->SetPcrPid(0x111);
    {
      // Sound comes from the stick through the whole chain.
      std::unique_lock<std::mutex> l(audio.mutex);
      // The limit is an upper bound for slow machines; the wait ends with the first audio frame.
      // Round 3 must get this event too, although no device was opened.
      EXPECT_TRUE(
          audio.cond.wait_for(l, std::chrono::seconds(20), [&] { return audio.first_audio > 0; }));
    }
    // Segment change mode none stops the main player of a running graph, and main only starts it
    // again, with no StopStreaming or StartStreaming on the graph between them.
    EXPECT_TRUE(IsStreamSuccess(g.graph->SetSegmentChangeMode(kSegmentChangeNone)));
    EXPECT_FALSE(player->IsStreaming());
    EXPECT_TRUE(IsStreamSuccess(g.graph->SetSegmentChangeMode(kSegmentChangeMainOnly)));
    EXPECT_TRUE(player->IsStreaming());
    // Pausing a live player succeeds with its own code, while the seek after it is refused; Play
    // must still work after that refusal.
    EXPECT_EQ(player->Pause(), 0x00040000u);
    EXPECT_EQ(player->Seek(kSeekFromStart, 1000), 0xC0040006u);  // live: no seeking
    EXPECT_TRUE(IsStreamSuccess(player->Play()));
    EXPECT_EQ(g.graph->StopStreaming(), 0x00020000u);
    EXPECT_FALSE(player->IsStreaming());
    // Started again after the stop, as a channel change does.
    EXPECT_TRUE(IsStreamSuccess(g.graph->StartStreaming()));
    EXPECT_TRUE(player->IsStreaming());
    // This second stop covers a graph started without choosing its streams again, since the first
    // stop cleared them.
    EXPECT_EQ(g.graph->StopStreaming(), 0x00020000u);
    EXPECT_FALSE(player->IsStreaming());
  }
  zeph::avplayer::setAudioOutputFactory(nullptr);
}

}  // namespace
