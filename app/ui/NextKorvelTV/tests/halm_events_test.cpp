// The bridge's events on a test clock: the groups after a channel, a recorded programme, a
// programme or the guide changed (none a millisecond early, all on time, in order, with the
// channel of the notification and the data of the moment they are sent), reception errors in
// order a second late, full screen and segment changes at once; and on real threads, pages
// through the WebSocket server mixing requests with the model's notifications, and a shutdown
// while a request waits for the main thread.
#include <gtest/gtest.h>

#include <thread>

#include "app/common/Model/ScreenError/ScreenError.h"
#include "halm_fixture.h"
#include "platform/net/tests/raw_client.h"

namespace zeph::bridge::fakes {
namespace {

using namespace std::chrono_literals;
using Events = BridgeFixture;

// Gives the global queue's threads time to run what the clock made due, then the names sent.
std::vector<std::string> settle(EventSink& sink, size_t expected) {
  // With expected 0 there is no event to wait for, so only the pause below gives a wrongly early
  // event time to show up.
  if (expected > 0) sink.waitFor(expected, 5s);
  // The pause also lets surplus events arrive, so a caller that compares the whole list of names
  // fails on one event too many as well as on one too few.
  std::this_thread::sleep_for(30ms);
  return sink.names();
}

// What a programme or guide update sends, in this order. The group after a channel selection has
// repUpdateCurrentProgramType as well, in second place, so that test spells out its own list.
const std::vector<std::string> kProgramGroup = {"repPreviewProgramUpdate", "repSubtitleInfoUpdate",
                                                "repTextSuperInfoUpdate", "repAudioInfoUpdate"};

TEST_F(Events, ChannelSelectedGroupOneSecondLaterWithTheNotifiedChannel) {
  installChannels();
  const auto one = list_.channelWithId(app::Channel::refIdOf(0x7FE0, 0x400));
  const auto two = list_.channelWithId(app::Channel::refIdOf(0x7FE8, 0x408));
  list_.setCurrentChannel(one);
  // Channel one travels in the notification itself. The list's current channel is switched to two
  // below, so the service id in the event shows which of them the bridge used.
  center_.post(app::kDidSelectChannelNotification, {},
               {{"Channel", app::channelValue(one)}, {"err", 0}});
  // The current channel and the settings change before the group runs.
  list_.setCurrentChannel(two);
  // Changed after the post but before the group is due: the subtitle event must show it as
  // selected, so settings are read when the group is sent and not when it is scheduled.
  model->subtitle_ = 1;
  // 999 ms and then 1 ms put the clock on exactly 1000 ms, which catches a group sent too early as
  // well as one sent too late.
  advance(999ms);
  EXPECT_TRUE(settle(sink, 0).empty());
  advance(1ms);
  EXPECT_EQ(settle(sink, 5),
            (std::vector<std::string>{"repPreviewProgramUpdate", "repUpdateCurrentProgramType",
                                      "repSubtitleInfoUpdate", "repTextSuperInfoUpdate",
                                      "repAudioInfoUpdate"}));
  const auto events = sink.events();
  // 0x400 is channel one from the notification; the current channel would have given 0x408.
  EXPECT_EQ(events[0]["Data"]["serviceId"], 0x400);
  EXPECT_EQ(events[1]["Data"], json({{"programType", 1}}));
  EXPECT_EQ(events[2]["Data"][0]["select"], true);
  for (const auto& e : events) {
    // Session id "0" marks an event that no request asked for. The pages in the threaded test
    // below rely on it to tell events from replies.
    EXPECT_EQ(e["SessionId"], "0");
    EXPECT_EQ(e["Result"], "success");
  }
}

TEST_F(Events, ProgramAndGuideUpdatesDuringLiveTvOnly) {
  installChannels();
  // These notifications carry no channel, so the 0x408 expected below can only come from the
  // list's current channel.
  list_.setCurrentChannel(list_.channelWithId(app::Channel::refIdOf(0x7FE8, 0x408)));
  center_.post(app::kProgramUpdateWithServiceIdNotification);
  advance(999ms);
  EXPECT_TRUE(settle(sink, 0).empty());
  advance(1ms);
  EXPECT_EQ(settle(sink, 4), kProgramGroup);
  EXPECT_EQ(sink.events()[0]["Data"]["serviceId"], 0x408);

  sink.clear();
  center_.post(app::kEpgNotification);
  // The guide's group waits 30 s instead of 1 s: 29999 ms must stay silent and the next
  // millisecond sends it.
  advance(29999ms);
  EXPECT_TRUE(settle(sink, 0).empty());
  advance(1ms);
  EXPECT_EQ(settle(sink, 4), kProgramGroup);

  // A recorded programme playing, or no channel: nothing.
  sink.clear();
  // Two posts are made while a recording is playing, and a third with nothing playing and no
  // current channel. The 31 s that follow outlast both the 1 s and the 30 s wait, so a group from
  // any of the three would have been sent by then.
  model->setPlaying(std::make_shared<app::FileContent>());
  center_.post(app::kProgramUpdateWithServiceIdNotification);
  center_.post(app::kEpgNotification);
  model->setPlaying(nullptr);
  list_.setCurrentChannel(nullptr);
  center_.post(app::kProgramUpdateWithServiceIdNotification);
  advance(31s);
  EXPECT_TRUE(settle(sink, 0).empty());
}

// The guide is posted at 0 and the programme at 500 ms. At 1500 ms only the programme's group is
// due, and at 30500 ms the guide's, due at 30000 ms, has followed. If the two shared one timer,
// the second post would move or replace the first group.
TEST_F(Events, GroupsOfDifferentNotificationsRunIndependently) {
  installChannels();
  list_.setCurrentChannel(list_.channelWithId(app::Channel::refIdOf(0x7FE0, 0x400)));
  center_.post(app::kEpgNotification);
  advance(500ms);
  center_.post(app::kProgramUpdateWithServiceIdNotification);
  advance(1s);
  EXPECT_EQ(settle(sink, 4), kProgramGroup);
  advance(29s);
  // The sink is not cleared in between, so the count is cumulative: four events of the programme
  // group and four of the guide group.
  EXPECT_EQ(settle(sink, 8).size(), 8u);
}

TEST_F(Events, WillSelectSendsTheStandbyOnTheMainThread) {
  installChannels();
  list_.setCurrentChannel(list_.channelWithId(app::Channel::refIdOf(0x7FE0, 0x400)));
  // "err" 3: nothing.
  center_.post(app::kWillSelectChannelNotification, {}, {{"err", 3}});
  // Runs whatever the post may have queued on the main thread, so the empty sink means the event
  // was dropped and not merely delayed.
  main_.runPending();
  EXPECT_TRUE(sink.events().empty());
  // On the main thread: at once.
  center_.post(app::kWillSelectChannelNotification);
  // Read without running the main queue or moving the clock: the event has to be sent before post
  // returns.
  ASSERT_EQ(sink.names(), std::vector<std::string>{"repProgramStandby"});
  // The service id and event name come from FakeForms::programDictionary; the programType of 1 is
  // added by the bridge.
  EXPECT_EQ(sink.events()[0]["Data"],
            json({{"serviceId", 0x400}, {"eventName", "now"}, {"programType", 1}}));
  // From another thread: once the main thread runs it.
  sink.clear();
  // Joining first means the post has returned, so the empty sink below shows that the event is
  // waiting in the main queue and that the posting thread did not send it.
  std::thread([&] { center_.post(app::kWillSelectChannelNotification, {}, {{"err", 0}}); }).join();
  EXPECT_TRUE(sink.events().empty());
  main_.runPending();
  EXPECT_EQ(sink.names(), std::vector<std::string>{"repProgramStandby"});
  // No forms: nothing is sent.
  sink.clear();
  bridge->setForms(nullptr);
  center_.post(app::kWillSelectChannelNotification);
  EXPECT_TRUE(sink.events().empty());
}

TEST_F(Events, RecordedProgrammeSelected) {
  auto content = std::make_shared<app::FileContent>();
  struct Forms : FakeForms {
    std::optional<PlayInfo> playInfo(const app::FileContentPtr&) override {
      // The id needs 33 bits, so cutting it to 32 would leave 5. The times are seconds with
      // fractions and must reach the page as whole milliseconds: 3600.9 becomes 3600900 and 75.5
      // becomes 75500.
      return PlayInfo{(int64_t{1} << 32) + 5, 3600.9, 75.5};
    }
  };
  bridge->setForms(std::make_shared<Forms>());
  // 12,884,902,000 ms: 2^32 three times over and 112 ms.
  app::ScopedModelNow now(12884902.0);
  // One carries an error, the other is a selection for trick play. Both are posted at the same
  // clock time as the accepted one, so if either scheduled a group, the list of names below would
  // be longer than three.
  for (const foundation::Dictionary& refused :
       {foundation::Dictionary{{"err", 1}, {"FileContent", app::fileContentValue(content)}},
        foundation::Dictionary{
            {"err", 0}, {"forTrickPlay", true}, {"FileContent", app::fileContentValue(content)}}}) {
    center_.post(DidSelectMediaContentNotification, {}, refused);
  }
  center_.post(
      DidSelectMediaContentNotification, {},
      {{"err", 0}, {"forTrickPlay", false}, {"FileContent", app::fileContentValue(content)}});
  advance(999ms);
  EXPECT_TRUE(settle(sink, 0).empty());
  advance(1ms);
  ASSERT_EQ(settle(sink, 3),
            (std::vector<std::string>{"repPlayContentUpdate", "repFilePlayInfoUpdate",
                                      "repUpdateCurrentProgramType"}));
  const auto events = sink.events();
  // The system time is sent modulo 2^32: 12,884,903,000 ms at the moment of sending, less
  // 12,884,901,888, leaves 1112. The object id is not cut that way.
  EXPECT_EQ(events[1]["Data"], json({{"objectId", (int64_t{1} << 32) + 5},
                                     {"systemTime", 112 + 1000},  // the clock moved 1 s meanwhile
                                     {"currentPos", 75500},
                                     {"duration", 3600900},
                                     {"state", 2},
                                     {"rate", 1}}));
  // Type 2 stands for the recorded programme, where the live channel tests expect 1.
  EXPECT_EQ(events[2]["Data"], json({{"programType", 2}}));
}

TEST_F(Events, ReceptionErrorsASecondLateInOrder) {
  auto post = [&](std::optional<uint32_t> code) {
    foundation::Dictionary info;
    if (code)
      info["screenError"] = app::screenErrorValue(std::make_shared<app::ScreenError>(*code));
    // Without a code the dictionary stays empty, and a missing screenError key is what reports
    // that the error has cleared.
    center_.post(app::ScreenErrorUpdatedNotification, {}, info);
  };
  post(0xE202);  // returns at once: the wait is a timer
  advance(999ms);
  EXPECT_TRUE(settle(sink, 0).empty());
  advance(1ms);
  ASSERT_EQ(settle(sink, 1), std::vector<std::string>{"repAribError"});
  EXPECT_EQ(sink.events()[0]["Data"], json({{"aribErrorType", 3}}));

  // A code without a type: nothing. A clearing alone: at once.
  sink.clear();
  post(0x1234);
  post(std::nullopt);
  // Neither the clock nor the main queue is moved before this check, so the clearing goes out
  // inside post when no error is waiting ahead of it.
  EXPECT_EQ(sink.names(), std::vector<std::string>{"repAribErrorCleared"});
  EXPECT_EQ(sink.events()[0]["Data"], "0");
  advance(2s);
  // Still one event after two seconds: the unknown code 0x1234 left no timer behind that sends
  // something late.
  EXPECT_EQ(settle(sink, 0).size(), 1u);

  // An error cleared within the second: the error first, then the clearing.
  sink.clear();
  // Timeline: 0xE402 at 0 is due at 1000 ms; the clearing and 0xE200 both come at 300 ms. The
  // clearing is held back until the first error has gone out at 1000 ms, and 0xE200 follows at
  // 1300 ms. Sent at once, the clearing would overtake its error and the page would keep showing
  // it.
  post(0xE402);
  advance(300ms);
  post(std::nullopt);
  post(0xE200);
  EXPECT_TRUE(settle(sink, 0).empty());
  advance(700ms);
  EXPECT_EQ(settle(sink, 2), (std::vector<std::string>{"repAribError", "repAribErrorCleared"}));
  advance(300ms);
  ASSERT_EQ(settle(sink, 3),
            (std::vector<std::string>{"repAribError", "repAribErrorCleared", "repAribError"}));
  EXPECT_EQ(sink.events()[0]["Data"]["aribErrorType"], 11);
  EXPECT_EQ(sink.events()[2]["Data"]["aribErrorType"], 1);
  for (uint32_t code : {0xE200u, 0xE201u, 0xE202u, 0xE203u, 0xE204u, 0xE209u, 0xE210u, 0xE301u,
                        0xE400u, 0xE401u, 0xE402u}) {
    EXPECT_TRUE(HalmController::aribErrorType(code)) << code;
  }
  EXPECT_EQ(HalmController::aribErrorType(0xE210), 7);
  EXPECT_EQ(HalmController::aribErrorType(0xE301), 8);
  // 0xE205 lies between known codes but has no type itself, so the mapping must not treat the
  // codes as one continuous range.
  EXPECT_FALSE(HalmController::aribErrorType(0xE205));
}

TEST_F(Events, FullScreenAndSegmentChangesAtOnce) {
  installChannels();
  list_.setCurrentChannel(list_.channelWithId(app::Channel::refIdOf(0x7FE0, 0x5A8)));
  center_.post(ChangeFullScreenNotification);
  center_.post(DidAutoSegmentChangeNotification);
  // Checked without advancing the clock, because neither notification has a delay. The order is
  // the order of the posts.
  EXPECT_EQ(sink.names(),
            (std::vector<std::string>{"repPreviewWindowSizeChanging", "repPreviewProgramUpdate"}));
  EXPECT_EQ(sink.events()[0]["Data"], "0");
  EXPECT_EQ(sink.events()[1]["Data"]["serviceId"], 0x5A8);
  // No page connected: built and dropped.
  bridge->setBroadcast([](const std::string&) { return false; });
  center_.post(ChangeFullScreenNotification);
}

TEST_F(Events, NothingAfterShutdown) {
  installChannels();
  list_.setCurrentChannel(list_.channelWithId(app::Channel::refIdOf(0x7FE0, 0x400)));
  // This group and the error below are both still waiting for their second when shutdown is
  // called; the 2 s advanced afterwards would have sent them.
  center_.post(app::kDidSelectChannelNotification, {},
               {{"Channel", app::channelValue(list_.currentChannel())}});
  center_.post(
      app::ScreenErrorUpdatedNotification, {},
      {{"screenError", app::screenErrorValue(std::make_shared<app::ScreenError>(0xE202))}});
  bridge->shutdown();
  advance(2s);
  center_.post(ChangeFullScreenNotification);
  EXPECT_TRUE(settle(sink, 0).empty());
  EXPECT_TRUE(call("reqInitialize").is_null());
}

// ---- real threads: pages on the WebSocket server, a main thread of its own

class PagesOnThreads : public ::testing::Test {
 protected:
  // Members are built in the order of their declaration, not of this list: tmp_ before store_ and
  // list_ use its path, and main_ before scopedMain_ makes it the main executor.
  PagesOnThreads()
      : scopedMain_(main_), store_(tmp_.path() / "settings.json"), list_(center_, presetFile()) {
    app::setUserDefaultsStore(&store_);
    app::setAlertPresenter(presenter_);
  }
  // Both globals point to members of this fixture, so they are reset before those members are
  // destroyed.
  ~PagesOnThreads() override {
    app::setAlertPresenter(nullptr);
    app::setUserDefaultsStore(nullptr);
  }
  // Called while list_ is being built, so it may use only members declared before it, here tmp_.
  // Binary mode keeps the table's \r\n as written, and the temporary stream closes at the end of
  // its statement, so the file is complete when the path is returned.
  std::filesystem::path presetFile() {
    auto path = tmp_.path() / "channellist.csv";
    std::ofstream(path, std::ios::binary) << kPresetTable;
    return path;
  }

  void start() {
    // The counter is global to the process; without the reset, calls counted in earlier tests
    // would show up here.
    gOffMainCalls = 0;
    model = std::make_shared<FakeModel>(list_);
    ui = std::make_shared<FakeUi>();
    HalmController::Environment env;
    env.model = model;
    env.ui = ui;
    env.forms = std::make_shared<FakeForms>();
    env.center = &center_;
    bridge = HalmController::create(env);
    zeph::net::WebSocketServerOptions options;
    // Port 0 lets the system choose a free port; the test reads the real one from ws()->port().
    options.port = 0;
    options.token = "0123456789abcdef0123456789abcdef";
    // The server's handler holds the bridge weakly, so the server does not keep it alive. A
    // request that comes after the bridge is gone gets an empty reply.
    std::weak_ptr<HalmController> weak = bridge;
    controller = std::make_unique<WebSocketServerController>(
        options, [weak](const std::string& request) -> WebSocketReply {
          auto self = weak.lock();
          return self ? self->makeSendData(request) : WebSocketReply();
        });
    // The empty task waits its turn behind the work already on the server's queue, so ws() is read
    // after that work and not in the middle of it.
    controller->getServerQueue().sync([] {});
    ASSERT_TRUE(controller->ws());
    // The raw pointer is valid only until controller is reset, so the bridge has to be shut down
    // before that; stop() keeps this order.
    bridge->setBroadcast(
        [c = controller.get()](const std::string& text) { return c->writeWebSocketFrame(text); });
  }
  // The bridge goes first, so that no request still waits for the main thread and nothing is
  // broadcast through the server while it is destroyed.
  void stop() {
    if (bridge) bridge->shutdown();
    controller.reset();
    bridge.reset();
  }

  zeph::test::TempDir tmp_;
  foundation::SerialQueue main_{"main"};
  foundation::ScopedMainExecutor scopedMain_;
  foundation::NotificationCenter center_;
  foundation::SettingsStore store_;
  app::ChannelList list_;
  std::shared_ptr<RecordingPresenter> presenter_ = std::make_shared<RecordingPresenter>();
  std::shared_ptr<FakeModel> model;
  std::shared_ptr<FakeUi> ui;
  std::shared_ptr<HalmController> bridge;
  std::unique_ptr<WebSocketServerController> controller;
};

// The next text frame a page receives; "" when none came in time.
std::string nextText(zeph::net::test::RawClient& c, int timeoutMs = 10000) {
  std::string head = c.read(2, timeoutMs);
  if (head.size() < 2) return "";
  // The low seven bits of the second byte are the length. 126 means that the real length follows
  // in two bytes and 127 in eight, highest byte first: 01 2C gives 300. Frames from a server carry
  // no mask, so the payload comes straight after.
  uint64_t n = static_cast<uint8_t>(head[1]) & 0x7F;
  if (n == 126 || n == 127) {
    std::string ext = c.read(n == 126 ? 2 : 8, timeoutMs);
    n = 0;
    for (unsigned char b : ext) n = (n << 8) | b;
  }
  return c.read(n, timeoutMs);
}

TEST_F(PagesOnThreads, EightPagesMixRequestsWithNotificationsAScanAndSegmentChanges) {
  start();
  list_.setChannelList(app::ChannelArray{makeChannel(0x7FE0, 0x400, 11, "One"),
                                         makeChannel(0x7FE0, 0x5A8, 611, "Seg")},
                       23);
  list_.setCurrentChannel(list_.channels()->front());
  model->lastChannel_ = list_.channels()->front();
  const uint16_t port = controller->ws()->port();
  constexpr int kPages = 8, kRounds = 12;
  const std::vector<json> requests = {
      {{"ApiName", "reqServiceList"}, {"Data", {{"broadcastType", 255}}}},
      {{"ApiName", "reqSelectChannel"},
       {"Data", {{"serviceId", 0x400}, {"originalNetworkId", 0x7FE0}}}},
      {{"ApiName", "reqSelectAudio"}, {"Data", {{"componentTag", 1}, {"dualMono", 1}}}},
      {{"ApiName", "reqSetSegmentSelectType"}, {"Data", {{"segment", 3}}}},
      {{"ApiName", "reqSetSegmentSelectType"}, {"Data", {{"segment", 1}}}},
      {{"ApiName", "reqCurrentState"}},
      {{"ApiName", "reqGetAntennaLevel"}},
      {{"ApiName", "reqStartChannelScan"}, {"Data", {{"broadcastType", 1}}}},
      {{"ApiName", "reqStopChannelScan"}},
      {{"ApiName", "reqSelectSubtitle"}, {"Data", {{"languageTag", 1}}}},
      {{"ApiName", "regGetPlatformInfo"}},
      {{"ApiName", "reqSetServiceListVisibility"}, {"Data", json::array()}},
  };
  std::atomic<bool> stopNotes{false};
  std::atomic<int> replies{0};
  // The receiver's note thread and the scan's reports meanwhile, a few batches for each reply
  // the pages have had: a storm of events however slowly the pages read (a loaded machine),
  // never one that outruns them until the server drops them for unread output.
  std::thread notes([&] {
    int i = 0;
    while (!stopNotes) {
      // Allows 16 batches before the first reply and 16 more for each one: after 10 replies the
      // thread pauses once it has posted 176.
      if (i >= 16 * (replies + 1)) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      center_.post(app::kProgramUpdateWithServiceIdNotification);
      center_.post(app::kDidSelectChannelNotification, {},
                   {{"Channel", app::channelValue(list_.currentChannel())}});
      foundation::Dictionary info;
      // Even batches report a clearing and odd ones the error 0xE202, so clearings keep meeting
      // errors that still wait for their second.
      if (i++ % 2)
        info["screenError"] = app::screenErrorValue(std::make_shared<app::ScreenError>(0xE202));
      center_.post(app::ScreenErrorUpdatedNotification, {}, info);
      // Null until a page's request has started a scan, since the fake model stores the delegate
      // only then.
      if (auto d = model->delegate()) d->scanScanning({{"progress", 0.5}});
      std::this_thread::sleep_for(3ms);
    }
  });
  std::vector<std::thread> pages;
  std::atomic<int> mismatches{0}, missing{0};
  for (int p = 0; p < kPages; ++p) {
    pages.emplace_back([&, p] {
      zeph::net::test::RawClient c(port);
      if (!c.handshake(port, "0123456789abcdef0123456789abcdef")) {
        ++missing;
        return;
      }
      for (int round = 0; round < kRounds; ++round) {
        // Each page starts one request further on and goes once round the twelve, so the pages
        // send different requests side by side: page 3 in round 10 sends number 13 % 12 = 1, the
        // channel selection.
        const json& r = requests[(p + round) % requests.size()];
        json e = r;
        // Page and round make the id unique to this request, so a reply sent to another page or
        // left over from an earlier round counts as a mismatch.
        e["SessionId"] = json::array({p, round});
        c.send(zeph::net::test::clientFrame(0x81, e.dump()));
        // Events may come first; the reply is the frame with this session id.
        for (;;) {
          std::string text = nextText(c);
          if (text.empty()) {
            ++missing;
            break;
          }
          json got = json::parse(text);
          if (got["SessionId"] == "0") continue;
          if (got["SessionId"] != e["SessionId"]) ++mismatches;
          ++replies;
          break;
        }
      }
    });
  }
  // The pages end first, so the notifications go on until the last reply has been read.
  for (auto& t : pages) t.join();
  stopNotes = true;
  notes.join();
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(gOffMainCalls, 0);
  stop();
}

TEST_F(PagesOnThreads, ShutdownEndsAWaitForTheMainThreadAndSendsNothingLater) {
  start();
  list_.setChannelList(app::ChannelArray{makeChannel(0x7FE0, 0x400, 11, "One")}, 23);
  list_.setCurrentChannel(list_.channels()->front());
  std::atomic<int> sent{0};
  // Replaces the server's broadcast with a counter, so any event sent after the shutdown is
  // counted.
  bridge->setBroadcast([&](const std::string&) {
    ++sent;
    return true;
  });
  // The main thread is busy until released.
  std::mutex gate;
  std::condition_variable cv;
  bool release = false;
  // Blocks the main queue's thread itself. The predicate covers a wake-up without cause and a
  // release that comes before the wait has begun.
  main_.post([&] {
    std::unique_lock lock(gate);
    cv.wait(lock, [&] { return release; });
  });
  // A request waits for the main thread; event groups are pending.
  std::thread request([&] {
    // The answer needs the main thread, which is blocked, so this call hangs until shutdown ends
    // the wait; it then returns a reply without text.
    WebSocketReply reply =
        bridge->makeSendData(R"({"ApiName":"reqGetSegmentSelectType","SessionId":1})");
    EXPECT_FALSE(reply.text);
  });
  center_.post(app::kDidSelectChannelNotification, {},
               {{"Channel", app::channelValue(list_.currentChannel())}});
  center_.post(
      app::ScreenErrorUpdatedNotification, {},
      {{"screenError", app::screenErrorValue(std::make_shared<app::ScreenError>(0xE202))}});
  std::this_thread::sleep_for(50ms);
  bridge->shutdown();
  // Comes back only because shutdown ended the wait: release is still false here, so the main
  // thread cannot have served the request.
  request.join();
  {
    std::lock_guard lock(gate);
    release = true;
  }
  cv.notify_all();
  // Waits behind everything left in the main queue, so a call that the abandoned request had
  // queued would have run before the checks.
  main_.sync([] {});
  // Real time this time, longer than the second after which both pending groups would have been
  // due.
  std::this_thread::sleep_for(1500ms);
  center_.post(ChangeFullScreenNotification);
  EXPECT_EQ(sent, 0);
  EXPECT_TRUE(ui->log.calls().empty());
  stop();
}

}  // namespace
}  // namespace zeph::bridge::fakes
