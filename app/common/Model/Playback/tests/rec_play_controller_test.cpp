// The facade's player of recordings over fake receivers, with the facade's own player
// interfaces: a selection re-makes the receiver for the recording and selects it at its resume
// point, a refused one answers and posts its error; the playback control it makes (busy until
// the first picture), resume and seek through it, the chasing length, the list update and the
// rewind of a recording deselected within its last 15 s.
#include "app/common/Model/Control/tests/control_fixture.h"
#include "app/common/Model/FileContent/FileContentLibrary.h"
#include "app/common/Model/Playback/RecPlayController.h"
#include "app/common/Model/Playback/tests/playback_fakes.h"

namespace {

using namespace controltest;
using zeph::app::recording;
using zeph::app::recordingEntry;

struct Posts {
  Posts() {
    for (const char* n :
         {WillSelectMediaContentNotification, DidSelectMediaContentNotification,
          WillDeselectMediaContentNotification, FileContentPlayerControllerDidStartNotification})
      tokens.push_back(foundation::NotificationCenter::defaultCenter().addObserver(
          n, [this](const foundation::Notification& note) {
            std::lock_guard l(m);
            list.push_back(note);
          }));
  }
  std::vector<std::string> names() {
    std::lock_guard l(m);
    std::vector<std::string> out;
    for (const auto& n : list) out.push_back(n.name);
    return out;
  }
  std::vector<foundation::Notification> take() {
    std::lock_guard l(m);
    return std::exchange(list, {});
  }
  std::mutex m;
  std::vector<foundation::Notification> list;
  std::vector<foundation::ObserverToken> tokens;
};

class RecPlayTest : public ControlFixture {
 protected:
  void SetUp() override {
    realInterfaces = true;
    startLinked();
  }
  void TearDown() override {
    log->fill = {};
    ControlFixture::TearDown();
  }
  RecPlayController& rec() { return *control->recPlayController(); }
  // The receiver's calls since the last look, without the polls of a playback control.
  V calls() {
    V out;
    for (auto& c : log->take())
      if (c.rfind("execute 326 op=4", 0) != 0) out.push_back(c);
    return out;
  }
  static V with(const V& calls, const std::string& prefix) {
    V out;
    for (const auto& c : calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
  // The receiver lists these recordings.
  void list(std::vector<RDefs_SdProgramInfo> entries) {
    log->fill = [entries](IReceiverParam* p) {
      if (p->getType() != 124) return;
      auto* c = static_cast<CReceiverSdContent*>(p);
      if (c->device != 0) return;
      c->count = static_cast<uint32_t>(entries.size());
      c->sdPrograms = new RDefs_SdProgramInfo[entries.size() + 1]();
      for (size_t i = 0; i < entries.size(); ++i) c->sdPrograms[i] = entries[i];
    };
  }
  void firstFrame() {
    foundation::NotificationCenter::defaultCenter().post(
        kFirstFrameDisplayedNotification, control->controlModel()->notificationObject());
  }

  Posts posts;
};

TEST_F(RecPlayTest, TheFacadeMakesThePlayerOfRecordings) {
  ASSERT_TRUE(control->recPlayController());
  EXPECT_EQ(control->playController(), control->recPlayController());
}

// The recording's receiver is made (full-segment 4098, one-segment 4097), told where to draw,
// and the recording selected at its resume point; the posts come in order with "err" 0.
TEST_F(RecPlayTest, SelectsARecordingThroughThePlayerBridge) {
  calls();
  const auto content = recording(4098, 7, 12500);
  EXPECT_EQ(rec().selectFileContentToPlay(content), 0);
  const V c = calls();
  EXPECT_EQ(with(c, "create"), V{"create 4098/0/0"});
  EXPECT_EQ(with(c, "set 217"), V{"set 217 type=1 out=0x2 in=0x0 dst=0,0 crop=0x0 angle=0"});
  EXPECT_EQ(with(c, "execute 31"), V{"execute 310 index=7 start=1125000 storage=2"});
  EXPECT_EQ(control->hollisPlayer()->sourceType(), 4);
  EXPECT_EQ(rec().playingContent(), content);
  auto p = posts.take();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].name, WillSelectMediaContentNotification);
  EXPECT_EQ(p[1].name, FileContentPlayerControllerDidStartNotification);
  EXPECT_EQ(p[2].name, DidSelectMediaContentNotification);
  for (size_t i : {0u, 2u}) {
    EXPECT_EQ(p[i].object, rec().notificationObject());
    EXPECT_EQ(p[i].userInfo.at(kErrKey), Value(0));
    EXPECT_EQ(p[i].userInfo.at(kForTrickPlayKey), Value(false));
    EXPECT_EQ(fileContentFromValue(p[i].userInfo.at(kFileContentKey)), content);
  }

  // A one-segment recording needs the other receiver.
  EXPECT_EQ(rec().selectFileContentToPlay(recording(3, 8, 0)), 0);
  EXPECT_EQ(with(calls(), "create"), V{"create 4097/0/0"});
  EXPECT_EQ(control->hollisPlayer()->sourceType(), 3);
}

// A refused selection answers and posts the receiver's error (it answered 0 and posted 0, and
// callers act on a failure): no item, no start.
TEST_F(RecPlayTest, ARefusedSelectionAnswersItsError) {
  log->answer = [](char verb, IReceiverParam* p) {
    return verb == 'x' && p->getType() == 310 ? 0x80000003u : 0u;
  };
  EXPECT_EQ(rec().selectFileContentToPlay(recording(4098, 7, 0)), 4);
  EXPECT_EQ(posts.names(),
            (V{WillSelectMediaContentNotification, DidSelectMediaContentNotification}));
  EXPECT_EQ(posts.take().back().userInfo.at(kErrKey), Value(4));
  EXPECT_EQ(rec().player()->playerItem(), nullptr);
  EXPECT_EQ(rec().selectFileContentToPlay(nullptr), 2);
  EXPECT_EQ(posts.take().back().userInfo.at(kErrKey), Value(2));
}

// The playback control shows the recording's length and resume point; it is busy until the
// first picture of this facade's receiver (also when that came before the control); resume asks
// only a paused player; a seek resumes first.
TEST_F(RecPlayTest, PlayControlThroughTheRecordingsPlayer) {
  EXPECT_EQ(rec().createPlayControl(), nullptr) << "nothing selected";
  ASSERT_EQ(rec().selectFileContentToPlay(recording(4098, 7, 12500)), 0);
  auto pc = rec().createPlayControl();
  ASSERT_TRUE(pc);
  EXPECT_EQ(rec().playControl(), pc);
  EXPECT_EQ(pc->timeInfo()->apparentDuration(), 60);
  EXPECT_EQ(pc->timeInfo()->apparentPosition(), 12.5);
  EXPECT_TRUE(pc->isBusy.get());
  foundation::NotificationCenter::defaultCenter().post(kFirstFrameDisplayedNotification,
                                                       Value("another"));
  EXPECT_TRUE(pc->isBusy.get()) << "another receiver's picture";
  firstFrame();
  EXPECT_FALSE(pc->isBusy.get());

  calls();
  EXPECT_EQ(rec().resume(), 0);
  EXPECT_TRUE(calls().empty()) << "playing: nothing to resume";
  EXPECT_EQ(pc->pause(), 0);
  EXPECT_EQ(pc->state.get(), PlayControl::kPaused);
  EXPECT_EQ(pc->seek(30), 0);
  EXPECT_EQ(pc->state.get(), PlayControl::kPlaying);
  EXPECT_EQ(calls(), (V{"execute 326 op=2 origin=0 ms=0", "execute 326 op=3 origin=0 ms=0",
                        "execute 326 op=0 origin=0 ms=30000"}));
  log->answer = [](char, IReceiverParam* p) {
    if (p->getType() == 326) static_cast<CReceiverTrickPlay*>(p)->position = 31000;
    return 0u;
  };
  EXPECT_EQ(rec().currentPosition(), 31);
  main.advance(milliseconds(1000));
  EXPECT_EQ(pc->timeInfo()->apparentPosition(), 31) << "the poll";
  log->answer = [](char verb, IReceiverParam* p) {
    return verb == 'x' && p->getType() == 326 ? 0x80000005u : 0u;
  };
  EXPECT_EQ(rec().pause(), -1);
  EXPECT_EQ(rec().currentPosition(), -1.0);
  pc->dispose();

  // The first picture before the control: not busy.
  log->answer = {};
  ASSERT_EQ(rec().selectFileContentToPlay(recording(4098, 8, 0)), 0);
  firstFrame();
  auto second = rec().createPlayControl();
  EXPECT_FALSE(second->isBusy.get());
  second->dispose();
}

// Chasing: the recording played is the one being recorded when the control is made; its length
// is the time since its start and grows with the clock; the list update replaces the content;
// chasing holds until the deselection.
TEST_F(RecPlayTest, ChasingTheRecordingBeingMade) {
  const double start = 1'800'000'000;
  ScopedModelNow now(start + 100);
  list({recordingEntry(4098, 7, 0, 90000, static_cast<uint64_t>(start))});
  const auto selected = recording(4098, 7, 0, 60000, static_cast<uint64_t>(start));
  ASSERT_EQ(rec().selectFileContentToPlay(selected), 0);
  control->updateCurrentRecordingInfo(Dictionary{{"programIndex", Value(8)}});
  rec().createPlayControl()->dispose();
  EXPECT_FALSE(rec().isChasing()) << "another recording";
  EXPECT_EQ(rec().duration(), 60);

  control->updateCurrentRecordingInfo(Dictionary{{"programIndex", Value(7)}});
  auto pc = rec().createPlayControl();
  firstFrame();
  EXPECT_TRUE(rec().isChasing());
  EXPECT_NEAR(rec().duration(), 100, 1e-6);
  main.advance(milliseconds(5000));
  EXPECT_NEAR(rec().duration(), 105, 1e-6);
  EXPECT_NEAR(pc->timeInfo()->apparentDuration(), 105, 1e-6) << "polled";

  control->updateCurrentRecordingInfo(std::nullopt);
  foundation::NotificationCenter::defaultCenter().post(MediaContentListUpdatedNotification, Value(),
                                                       {{"Recording", Value(false)}});
  EXPECT_NE(rec().playingContent(), selected);
  EXPECT_EQ(rec().playingContent()->duration(), 90) << "as the library lists it now";
  EXPECT_TRUE(rec().isChasing()) << "kept until deselected";
  rec().deselectFileContent();
  EXPECT_FALSE(rec().isChasing());
  EXPECT_EQ(rec().playingContent(), nullptr);
  EXPECT_EQ(rec().duration(), 0);
  pc->dispose();

  // Before the recording's start (a wrong clock): 0.
  ScopedModelNow early(start - 10);
  ASSERT_EQ(rec().selectFileContentToPlay(selected), 0);
  control->updateCurrentRecordingInfo(Dictionary{{"programIndex", Value(7)}});
  rec().createPlayControl()->dispose();
  EXPECT_EQ(rec().duration(), 0);
}

// Deselecting within the last 15 s (or with nothing known of the position) rewinds to 0, so the
// next play starts there; elsewhere the position stays. The stream is stopped after the rewind,
// which stores where it was left.
TEST_F(RecPlayTest, DeselectRewindsARecordingWatchedToItsEnd) {
  const std::string kStop = "execute 308 action=3";
  struct Row {
    const char* name;
    bool control;
    double position;
    V requests;
  };
  const std::vector<Row> rows = {
      {"no playback control", false, 0, {"execute 326 op=0 origin=0 ms=0", kStop}},
      {"50 s of 60", true, 50, {"execute 326 op=0 origin=0 ms=0", kStop}},
      {"45.5 s of 60", true, 45.5, {"execute 326 op=0 origin=0 ms=0", kStop}},
      {"45 s of 60", true, 45, {kStop}},
      {"40 s of 60", true, 40, {kStop}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(rec().selectFileContentToPlay(recording(4098, 7, 0)), 0);
    std::shared_ptr<PlayControl> pc;
    if (r.control) {
      pc = rec().createPlayControl();
      pc->timeInfo()->updateActualPositionSec(r.position, 60);
    }
    calls();
    posts.take();
    rec().deselectFileContent();
    EXPECT_EQ(calls(), r.requests);
    EXPECT_EQ(posts.names(), V{WillDeselectMediaContentNotification});
    EXPECT_EQ(rec().playingContent(), nullptr);
    if (pc) pc->dispose();
  }
  posts.take();
  rec().deselectFileContent();
  EXPECT_TRUE(posts.names().empty()) << "nothing selected: nothing posted";
  // A refused selection plays nothing: nothing to stop.
  log->answer = [](char verb, IReceiverParam* p) {
    return verb == 'x' && p->getType() == 310 ? 0x80000003u : 0u;
  };
  ASSERT_EQ(rec().selectFileContentToPlay(recording(4098, 7, 0)), 4);
  calls();
  rec().deselectFileContent();
  EXPECT_EQ(calls(), V{"execute 326 op=0 origin=0 ms=0"});
  log->answer = {};
}

}  // namespace
