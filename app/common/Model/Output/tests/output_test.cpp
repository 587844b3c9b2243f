// The output controllers on a fake receiver: the video position as the receiver gets it (size,
// zoom, segment, position code as the surface), the audio controller's segment selectors,
// volume and mute (a refused mute stores nothing), its settings and its answer to selections.
#include <gtest/gtest.h>

#include "app/common/Model/ControlModel/tests/control_model_fakes.h"
#include "app/common/Model/Output/OutputControllers.h"

namespace {

using namespace cmtest;
using foundation::Value;

// Segment state that the tests set directly. The controllers hold it by reference, so a changed
// field counts from their next call.
struct FakeSegments : SegmentStateSource {
  bool oneseg = false;
  uint64_t mode = 0;
  bool getSegmentState() override { return oneseg; }
  uint64_t getSegmentChangeMode() override { return mode; }
};

// Runs the controllers against a ControlModel whose receiver is a fake that logs each request as a
// line of text, so a test can compare exactly what was sent and choose what is answered.
class Outputs : public ::testing::Test {
 protected:
  void SetUp() override {
    usb = std::make_unique<USBManager>(0, zusb::simulatedBackend());
    ControlModelOptions o;
    o.usbManager = usb.get();
    // The capture copies the shared pointer, so the factory keeps the log alive without reaching
    // back into the fixture.
    o.receiverFactory = [log = log] { return std::make_unique<FakeReceiverFactory>(log); };
    model = ControlModel::initWithStreamSourceType(259, false, &device, o);
    ASSERT_TRUE(model);
    // Drops whatever building the model logged, so each test starts from an empty log.
    log->take();
  }
  void TearDown() override {
    // GoogleTest calls TearDown() even after the assertion in SetUp() failed, so the model may be
    // null. It is ended and released before the pending main-thread work runs, and before the USB
    // manager goes, which it was given as a raw pointer.
    if (model) model->term();
    model.reset();
    main.runPending();
    usb.reset();
  }
  // Sets the result the fake receiver gives from now on, under the log's mutex. An empty function
  // brings back the default, which the tests see as 0.
  void answer(std::function<uint32_t(char, IReceiverParam*)> a) {
    std::lock_guard l(log->m);
    log->answer = std::move(a);
  }

  Sandbox sandbox;
  foundation::ManualExecutor main;
  // Declared after the executor it refers to, so it is destroyed before it.
  foundation::ScopedMainExecutor scoped{main};
  std::shared_ptr<ReceiverLog> log = std::make_shared<ReceiverLog>();
  RecordingDeviceDelegate device;
  std::unique_ptr<USBManager> usb;
  std::shared_ptr<ControlModel> model;
  FakeSegments segments;
};

TEST_F(Outputs, VideoPositionsAsTheReceiverGetsThem) {
  VideoOutputController video(nullptr, segments);
  EXPECT_EQ(video.setVideoOutputPosition(2, false), kNoOutputModel) << "no bridge yet";
  video.setControlModel(model);
  struct Row {
    const char* what;
    bool zoomed, oneseg;
    double width, height;
    std::string request;
  };
  // Between the first two rows only the zoom differs, and only the output crop may change. The
  // third has a fractional size, which must arrive cut to whole numbers, not rounded: 1280.9
  // becomes 1280.
  const Row rows[] = {
      {"full-segment shown", false, false, 640, 360,
       "set 217 type=1 out=0x2 in=640x360 dst=0,0 crop=640x360 angle=0"},
      {"zoomed: the output crop doubled", true, false, 640, 360,
       "set 217 type=1 out=0x2 in=640x360 dst=0,0 crop=1280x720 angle=0"},
      {"one-segment shown", false, true, 1280.9, 720.2,
       "set 217 type=5 out=0x2 in=1280x720 dst=0,0 crop=1280x720 angle=0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Written straight to the defaults, since setZoomed() would send a request of its own and each
    // row expects exactly one.
    UDSetBool(r.zoomed, zeph::app::keys::Zoomed);
    segments.oneseg = r.oneseg;
    video.setPlayerViewSize(r.width, r.height);
    EXPECT_EQ(log->take(), std::vector<std::string>{r.request});
  }
  // Zooming applies the stored size again; codes 1 and 0 go as their own surfaces.
  segments.oneseg = false;
  // The last row left 1280.9x720.2 stored with the zoom off, so the smaller size is put back and
  // its request dropped before the zoom is switched on.
  video.setPlayerViewSize(640, 360);
  log->take();
  video.setZoomed(true);
  EXPECT_TRUE(video.zoomed());
  EXPECT_EQ(log->take(), std::vector<std::string>{
                             "set 217 type=1 out=0x2 in=640x360 dst=0,0 crop=1280x720 angle=0"});
  // The segment type follows the argument here, not the segment source, which still says
  // full-segment. Code 0 becomes a null surface, and the crop stays doubled because the zoom is
  // still on.
  EXPECT_EQ(video.setVideoOutputPosition(0, true), 0u);
  EXPECT_EQ(video.setVideoOutputPosition(1, false), 0u);
  EXPECT_EQ(log->take(), (std::vector<std::string>{
                             "set 217 type=5 out=0 in=640x360 dst=0,0 crop=1280x720 angle=0",
                             "set 217 type=1 out=0x1 in=640x360 dst=0,0 crop=1280x720 angle=0"}));
  // An error from the receiver has to come back through the model unchanged.
  answer([](char, IReceiverParam*) { return 0x80000003u; });
  EXPECT_EQ(video.setVideoOutputPosition(2, false), 0x80000003u);
}

TEST_F(Outputs, AudioSelectorsVolumeAndMute) {
  // Stored before the controller is built, because its constructor is what loads them.
  UDSetFloat(0.5f, zeph::app::keys::UDKeyForAudioVolume);
  UDSetBool(true, zeph::app::keys::UDKeyForAudioMute);
  AudioOutputController audio(nullptr, segments);
  EXPECT_EQ(audio.volume(), 0.5f);
  EXPECT_TRUE(audio.isMuted.get());
  audio.setControlModel(model);

  // Modes 3 and 9 lie outside the defined range and must fall back to selector 0.
  const std::pair<uint64_t, int32_t> selectors[] = {{0, 2}, {1, 1}, {2, 0}, {3, 0}, {9, 0}};
  for (const auto& [mode, selector] : selectors) {
    segments.mode = mode;
    EXPECT_EQ(audio.segmentSelector(), selector) << mode;
  }

  // The mute was loaded as true, so the unmute at the end of setAudioVolume() is a real change and
  // the observer hears false once.
  std::vector<bool> seen;
  auto token = audio.isMuted.observe([&](const bool& m) { seen.push_back(m); });
  segments.mode = 1;
  EXPECT_EQ(audio.setAudioVolume(0.25f), 0u);
  EXPECT_EQ(log->take(), (std::vector<std::string>{"set 244 volume=0.25 segment=1",
                                                   "set 235 mute=0 segment=1"}));
  EXPECT_EQ(audio.volume(), 0.25f);
  EXPECT_EQ(UDFloat(zeph::app::keys::UDKeyForAudioVolume), 0.25f);
  EXPECT_FALSE(audio.isMuted.get());
  EXPECT_EQ(seen, std::vector<bool>{false});

  // A refused mute stores nothing and tells no observer.
  answer([](char, IReceiverParam*) { return 0x80000002u; });
  EXPECT_EQ(audio.setMute(true), 0x80000002u);
  EXPECT_FALSE(audio.isMuted.get());
  EXPECT_FALSE(UDBool(zeph::app::keys::UDKeyForAudioMute));
  EXPECT_EQ(seen, std::vector<bool>{false});
  // The volume's own result is not passed on.
  EXPECT_EQ(audio.setAudioVolume(0.75f), 0u);
  // Both requests were refused, yet the new volume is kept.
  EXPECT_EQ(audio.volume(), 0.75f);
  answer(nullptr);
  log->take();

  // A channel selected gets the stored volume and mute.
  EXPECT_EQ(audio.setMute(true), 0u);
  log->take();
  segments.mode = 0;
  // The log is read without running the executor in between, so this relies on the observers being
  // called inside post(). Each of the two posts gives a volume and a mute request, with selector 2
  // for mode 0.
  foundation::NotificationCenter::defaultCenter().post(kDidSelectChannelNotification);
  foundation::NotificationCenter::defaultCenter().post("DidSelectMediaContentNotification");
  EXPECT_EQ(log->take(), (std::vector<std::string>{
                             "set 244 volume=0.75 segment=2", "set 235 mute=1 segment=2",
                             "set 244 volume=0.75 segment=2", "set 235 mute=1 segment=2"}));
  audio.setControlModel(nullptr);
  // With the bridge gone the unmute fails, so the earlier mute stays set.
  EXPECT_EQ(audio.setMute(false), kNoOutputModel);
  EXPECT_TRUE(audio.isMuted.get());
}

}  // namespace
