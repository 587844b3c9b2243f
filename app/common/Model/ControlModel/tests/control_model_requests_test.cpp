// The receiver requests as tables: each request's parameter kind and fields, its result passed
// up, and its answer without a receiver; out-values written only on success; the selection
// requests with their notifications and tuning modes.
#include "control_model_fakes.h"

namespace {

using namespace cmtest;
using foundation::Value;

// Fixture with a model on a fake receiver that logs each call as one line of text, so a test can
// compare whole requests as strings. The product name of the tuner stays empty until a test plugs
// in a stick.
class Requests : public ::testing::Test {
 protected:
  void SetUp() override {
    usb = std::make_unique<USBManager>(0, zusb::simulatedBackend());
    ControlModelOptions o;
    o.usbManager = usb.get();
    o.receiverFactory = [log = log] { return std::make_unique<FakeReceiverFactory>(log); };
    model = ControlModel::initWithStreamSourceType(259, false, &device, o);
    ASSERT_TRUE(model);
    // Discards the calls made while the model was being created, so the log of each test begins
    // with its own first request.
    log->take();
  }
  // Ends and releases the model before its leftover main tasks are run, and frees the USB manager
  // last, as the model was given a plain pointer to it.
  void TearDown() override {
    if (model) model->term();
    model.reset();
    main.runPending();
    usb.reset();
  }
  // Sets one result for every later receiver call, whatever the operation or parameter, until it
  // is set again. The lock guards the hook because the fake may be called from other threads.
  void answer(uint32_t r) {
    std::lock_guard l(log->m);
    log->answer = [r](char, IReceiverParam*) { return r; };
  }

  Sandbox sandbox;
  zeph::sync::TestClock clock;
  foundation::ManualExecutor main{clock};
  foundation::ScopedMainExecutor scoped{main};
  std::shared_ptr<ReceiverLog> log = std::make_shared<ReceiverLog>();
  RecordingDeviceDelegate device;
  std::unique_ptr<USBManager> usb;
  std::shared_ptr<ControlModel> model;
};

// One request as a table row: how to call it, the log line it must cause, and what it answers once
// the model has been ended. That last value is kept per row because requests differ: some answer
// 0x80000000, others 0xFFFFFFFF.
struct Row {
  const char* what;
  std::function<uint32_t(ControlModel&)> call;
  std::string request;  // the receiver call it makes
  uint32_t noReceiver;  // its answer after the stop
};

// Only the address of this variable matters: it stands for an output surface and shows up as the
// pointer in the log.
int surfaceTag = 0;
void* const kSurface = &surfaceTag;

// The order of the rows counts in one place: finishChannelScan takes no wave type and expects
// waves=2, which the model remembers from the channelScan row just before it. The clear requests
// are the set requests with -1 in the field.
std::vector<Row> rows() {
  const RectPoint a{0, 0, 640, 360}, b{10, 20, 640, 360}, c{0, 0, 1280, 720};
  std::ostringstream surface;
  // The pointer is printed through a stream, since the text of an address differs between runs and
  // platforms and cannot be written into the expected lines.
  surface << kSurface;
  const std::string s = surface.str();
  return {
      {"setAreaCode", [](ControlModel& m) { return m.setAreaCode(23); }, "set 201 area=23",
       0x80000000},
      {"setSegmentChange", [](ControlModel& m) { return m.setSegmentChange(12, false); },
       "set 232 state=12 manual=0", 0x80000000},
      {"setMute", [](ControlModel& m) { return m.setMute(true, 2); }, "set 235 mute=1 segment=2",
       0x80000000},
      {"setAudioDelay", [](ControlModel& m) { return m.setAudioDelay(-40); }, "set 239 delay=-40",
       0x80000000},
      {"setVolume", [](ControlModel& m) { return m.setVolume(0.5f, 1); },
       "set 244 volume=0.5 segment=1", 0x80000000},
      {"setFont", [](ControlModel& m) { return m.setFont(1, "/f.ttf"); },
       "set 222 kind=1 path=/f.ttf", 0x80000000},
      {"setFilePath", [](ControlModel& m) { return m.setFilePath(1, "/p", 2); }, "set 241",
       0x80000000},
      {"setVideoOutputPosition",
       [=](ControlModel& m) { return m.setVideoOutputPosition(kSurface, a, b, c, 90, false); },
       "set 217 type=1 out=" + s + " in=640x360 dst=10,20 crop=1280x720 angle=90", 0xFFFFFFFF},
      {"setVideoOutputPosition one-segment",
       [=](ControlModel& m) { return m.setVideoOutputPosition(kSurface, a, b, c, 0, true); },
       "set 217 type=5 out=" + s + " in=640x360 dst=10,20 crop=1280x720 angle=0", 0xFFFFFFFF},
      {"setFullsegSubtitleOutputPosition",
       [=](ControlModel& m) { return m.setFullsegSubtitleOutputPosition(kSurface, b, 1); },
       "set 217 type=2 out=" + s + " dst=10,20,640x360 layout=1 bg=0/0", 0xFFFFFFFF},
      {"setFullsegTextSuperOutputPosition",
       [=](ControlModel& m) { return m.setFullsegTextSuperOutputPosition(kSurface, b, 2); },
       "set 217 type=3 out=" + s + " dst=10,20,640x360 layout=2 bg=0/0", 0xFFFFFFFF},
      {"setOnesegSubtitleOutputPosition",
       [=](ControlModel& m) { return m.setOnesegSubtitleOutputPosition(kSurface, b, 4, 7, 9); },
       "set 217 type=6 out=" + s + " dst=10,20,640x360 layout=4 bg=7/9", 0xFFFFFFFF},
      {"setPlayEsIndexOnMultiVideoEs",
       [](ControlModel& m) { return m.setPlayEsIndexOnMultiVideoEs(2); }, "set 225 es=2",
       0x80000000},
      {"setPlayEsIndexOnMultiAudioEs",
       [](ControlModel& m) { return m.setPlayEsIndexOnMultiAudioEs(3); }, "set 205 es=3",
       0x80000000},
      {"setDualMonoMode", [](ControlModel& m) { return m.setDualMonoMode(2); }, "set 206 mode=2",
       0x80000000},
      {"setSubtitleSetting", [](ControlModel& m) { return m.setSubtitleSetting(1); },
       "set 207 choice=1", 0xFFFFFFFF},
      {"setTextSuperSetting", [](ControlModel& m) { return m.setTextSuperSetting(2); },
       "set 208 choice=2", 0xFFFFFFFF},
      {"getSubtitleInfo",
       [](ControlModel& m) {
         CReceiverSubtitleInfo i;
         return m.getSubtitleInfo(&i);
       },
       "get 109", 0xFFFFFFFF},
      {"getTextSuperInfo",
       [](ControlModel& m) {
         CReceiverTextSuperInfo i;
         return m.getTextSuperInfo(&i);
       },
       "get 110", 0xFFFFFFFF},
      {"setAudioStereoMode",
       [](ControlModel& m) {
         CReceiverAudioStereoMode p;
         return m.setAudioStereoMode(&p);
       },
       "set 237", 0xFFFFFFFF},
      {"setMovieQualityImprovement",
       [](ControlModel& m) {
         CReceiverMovieQualityImprovement p;
         return m.setMovieQualityImprovement(&p);
       },
       "set 238", 0xFFFFFFFF},
      {"setParentalPin", [](ControlModel& m) { return m.setParentalPin(1234); }, "set 209 pin=1234",
       0xFFFFFFFF},
      {"clearParentalPin", [](ControlModel& m) { return m.clearParentalPin(); }, "set 209 pin=-1",
       0xFFFFFFFF},
      {"setParentalAge", [](ControlModel& m) { return m.setParentalAge(12); }, "set 210 age=12",
       0x80000000},
      {"clearParentalAge", [](ControlModel& m) { return m.clearParentalAge(); }, "set 210 age=-1",
       0xFFFFFFFF},
      {"startPreview", [](ControlModel& m) { return m.startPreview(); }, "execute 308 action=1",
       0xFFFFFFFF},
      {"channelScan", [](ControlModel& m) { return m.channelScan(2, 5000); },
       "execute 301 action=1 waves=2 wait=5000", 0x80000000},
      {"finishChannelScan", [](ControlModel& m) { return m.finishChannelScan(); },
       "execute 301 action=3 waves=2 wait=-1", 0x80000000},
      {"setChannelList",
       [](ControlModel& m) {
         // Two records that differ only in their service ids, 7 and 8, which are the numbers at
         // the end of the expected line. The array is local, so it has to last only until
         // setChannelList returns.
         const IReceiverParam::Channel records[2] = {
             IReceiverParam::Channel(3, 0, 1, 1, 1, 0, 1, 1, 7, 1, 0, 1, nullptr, 0, nullptr, 0,
                                     nullptr),
             IReceiverParam::Channel(3, 0, 1, 1, 1, 0, 1, 1, 8, 1, 0, 1, nullptr, 0, nullptr, 0,
                                     nullptr)};
         return m.setChannelList(records, 2);
       },
       "set 219 waves=1 count=2 7 8", 0x80000000},
      {"getPcr",
       [](ControlModel& m) {
         uint64_t pcr = 0;
         return m.getPcr(&pcr);
       },
       "get 130", 0xFFFFFFFF},
  };
}

TEST_F(Requests, EachRequestMakesItsParameterAndPassesTheResultUp) {
  // Each row runs once with success and once with the refusal 0x80000002. Taking the log after
  // each call checks that exactly one receiver call was made, with the same fields in both rounds.
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.what);
    for (uint32_t result : {0u, 0x80000002u}) {
      answer(result);
      const uint32_t r = row.call(*model);
      // Queries with their own failure value answer it for every refusal.
      const bool flattened = std::string(row.what) == "getPcr";
      EXPECT_EQ(r, flattened && result ? 0xFFFFFFFF : result);
      EXPECT_EQ(log->take(), std::vector<std::string>{row.request});
    }
  }
  answer(0);
  model->term();
  // Removes the calls that ending the model may have made, so the loop below can require an empty
  // log for each row.
  log->take();
  for (const Row& row : rows()) {
    EXPECT_EQ(row.call(*model), row.noReceiver) << row.what;
    // Without a receiver the answer comes from the model itself, and nothing may reach the old
    // one.
    EXPECT_TRUE(log->take().empty()) << row.what;
  }
}

TEST_F(Requests, UnsupportedRequestsAnswerUnsupportedAndAskNothing) {
  const RectPoint r{};
  ControlModel& m = *model;
  // The braces evaluate all the calls, in order, before the loop body runs for the first time; the
  // log checked at the end therefore covers every one of them.
  for (uint32_t result :
       {m.setBml(1), m.setBmlKey(2), m.setBmlTouch(0, 1, 2), m.setBmlTvLinkRegistration(1),
        m.setBmlActionFromTvLink(0, 0, "u", 1, 2, nullptr, true), m.setBmlConfirm(0, true),
        m.setBmlCurrentPosition(0, 1, 2, 3, 4, true), m.setBmlInputText("t", 1), m.setBmlRamAudio(),
        m.setBmlAuthorization(0, "u", "p"), m.executeBmlOperateRam(0, nullptr, nullptr, nullptr),
        m.setBmlOutputPosition(nullptr, r, r, r, 0, false),
        m.setBmlFirstRequiredInfo("a", "b", "c", "d", "e", false), m.setStoragePath("/s", "/c"),
        m.deleteNvram(0, nullptr)})
    EXPECT_EQ(result, 0x80000005u);
  EXPECT_FALSE(m.isBmlDataReceiving());
  EXPECT_TRUE(log->take().empty());
}

TEST_F(Requests, ParentalOutValuesAreWrittenOnlyOnSuccess) {
  {
    std::lock_guard l(log->m);
    // In place for both rounds below, so the result code is the only thing that differs between
    // the refused queries and the successful ones.
    log->fill = [](IReceiverParam* p) {
      if (p->getType() == 209) static_cast<CReceiverParentalPin*>(p)->pin = 4321;
      if (p->getType() == 210) static_cast<CReceiverParentalAge*>(p)->age = 15;
    };
  }
  // Start values unlike those the fake fills in, 4321 and 15, so an unwanted write during the
  // refused queries would show.
  int16_t pin = 7;
  int8_t age = 3;
  answer(0x80000003);
  EXPECT_EQ(model->getParentalPin(&pin), 0x80000003u);
  EXPECT_EQ(model->getParentalAge(&age), 0x80000003u);
  EXPECT_EQ(pin, 7);
  EXPECT_EQ(age, 3);
  // Asked with "none" in the field.
  EXPECT_EQ(log->take(), (std::vector<std::string>{"get 209 pin=-1", "get 210 age=-1"}));
  answer(0);
  EXPECT_EQ(model->getParentalPin(&pin), 0u);
  EXPECT_EQ(model->getParentalAge(&age), 0u);
  EXPECT_EQ(pin, 4321);
  EXPECT_EQ(age, 15);

  EXPECT_FALSE(model->parentalUnlocked());
  // A refused PIN must leave the lock as it was; only the result 0 sets the unlocked state.
  answer(0x80000001);
  EXPECT_EQ(model->unlockParental(1111), 0x80000001u);
  EXPECT_FALSE(model->parentalUnlocked());
  answer(0);
  EXPECT_EQ(model->unlockParental(1111), 0u);
  EXPECT_TRUE(model->parentalUnlocked());
  // Both attempts went to the receiver, so the model does not judge the PIN on its own.
  EXPECT_EQ(log->of("execute 311").size(), 2u);
  model->term();
  // Without a receiver the PIN query answers 0xFFFFFFFF while the age query and the unlock answer
  // 0x80000000, so callers cannot test for one common value.
  EXPECT_EQ(model->getParentalPin(&pin), 0xFFFFFFFFu);
  EXPECT_EQ(model->getParentalAge(&age), 0x80000000u);
  EXPECT_EQ(model->unlockParental(1111), 0x80000000u);
}

// The request goes out both times, as the two equal log lines show, but the notification follows
// only the stop that the receiver accepted.
TEST_F(Requests, StoppingThePreviewPostsOnlyOnSuccess) {
  Notifications notes({ControlModelDidStopPreviewNotification});
  answer(0x80000003);
  EXPECT_EQ(model->stopPreview(), 0x80000003u);
  EXPECT_EQ(notes.count(ControlModelDidStopPreviewNotification), 0u);
  answer(0);
  EXPECT_EQ(model->stopPreview(), 0u);
  EXPECT_EQ(notes.count(ControlModelDidStopPreviewNotification), 1u);
  EXPECT_EQ(log->take(),
            (std::vector<std::string>{"execute 308 action=3", "execute 308 action=3"}));
}

TEST_F(Requests, ScanStopsUseTheRememberedTypeAndAbortClearsScanningWithoutAReceiver) {
  answer(0x80000002);
  // The wave type 8 is remembered before the outcome is known. That lets the abort below name the
  // right waves although the start was refused.
  EXPECT_EQ(model->channelScan(8, -1), 0x80000002u);  // kept whatever the result
  answer(0);
  EXPECT_EQ(model->abortChannelScan(), 0u);
  EXPECT_EQ(log->take(), (std::vector<std::string>{"execute 301 action=1 waves=8 wait=-1",
                                                   "execute 301 action=3 waves=8 wait=-1"}));
  model->term();
  // Set by hand, as no scan can run after the end. The abort then reports 0x80000000 but still
  // clears the flag, so the state does not stay on scanning when the receiver is gone.
  model->setIsChannelScanning(true);
  EXPECT_EQ(model->abortChannelScan(), 0x80000000u);
  EXPECT_FALSE(model->isChannelScanning());
}

TEST_F(Requests, ProgrammeQueriesCopyThePresentEventAndTheFollowingId) {
  {
    std::lock_guard l(log->m);
    log->fill = [](IReceiverParam* p) {
      if (p->getType() != 107) return;
      auto* pg = static_cast<CReceiverProgram*>(p);
      // Entry 0 is the present event and entry 1 the following one. The query copies the first
      // whole and takes only the id, 101, from the second.
      pg->count = 2;
      pg->programs[0].eventId = 100;
      pg->programs[0].duration = 3600;
      pg->programs[1].eventId = 101;
    };
  }
  IReceiverParam::Program present;
  int16_t next = 0;
  // Handed over by pointer so that there is a third state: true is logged as oneseg=1, and a null
  // pointer, as in the later calls, as oneseg=-1.
  const bool oneseg = true;
  EXPECT_EQ(model->getNowWatchingProgramInfo(&present, &next, &oneseg), 0u);
  EXPECT_EQ(present.eventId, 100);
  EXPECT_EQ(present.duration, 3600u);
  EXPECT_EQ(next, 101);
  // Receives the complete parameter object and owns it afterwards, whereas the query above copies
  // only selected values out.
  std::unique_ptr<CReceiverProgram> all;
  EXPECT_EQ(model->getProgramInfo(&all, nullptr), 0u);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->count, 2u);
  EXPECT_EQ(all->oneSegment, nullptr);
  EXPECT_EQ(log->take(),
            (std::vector<std::string>{"get 107 code=2 oneseg=1", "get 107 code=2 oneseg=-1"}));
  {
    std::lock_guard l(log->m);
    // Sets a count of 1 on whatever parameter arrives, without checking the kind, so only
    // programme queries may be made while it is in place. The id of the following event then reads
    // 0xFFFF, which is -1 as int16_t.
    log->fill = [](IReceiverParam* p) { static_cast<CReceiverProgram*>(p)->count = 1; };
  }
  EXPECT_EQ(model->getNowWatchingProgramInfo(&present, &next, nullptr), 0u);
  EXPECT_EQ(next, static_cast<int16_t>(0xFFFF)) << "no following event";
  answer(0x80000002);
  // The refusal 0x80000002 is flattened to 0xFFFFFFFF, the same value as after the stop below, so
  // the caller cannot tell the two apart.
  EXPECT_EQ(model->getNowWatchingProgramInfo(&present, &next, nullptr), 0xFFFFFFFFu);
  model->term();
  EXPECT_EQ(model->getNowWatchingProgramInfo(&present, &next, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(model->getProgramInfo(&all, nullptr), 0xFFFFFFFFu);
}

TEST_F(Requests, ChannelListsAndTheFixedTable) {
  CReceiverChannelList list;
  // The list is both question and answer: the caller fills in the waves and the request carries
  // them, as waves=1 in the log line shows.
  list.waves = 1;
  EXPECT_EQ(model->getChannelList(&list), 0u);
  // Refused before the receiver is asked: the log below holds a single line for the channel list,
  // from the call with a real one.
  EXPECT_EQ(model->getChannelList(nullptr), 0xFFFFFFFFu);
  CReceiverChannel last;
  answer(0x80000003);
  EXPECT_EQ(model->getLastChannel(&last), 0xFFFFFFFFu);
  EXPECT_EQ(log->take(), (std::vector<std::string>{"get 219 waves=1 count=0", "get 101 target=0"}));

  const IReceiverParam::Channel* fixed = nullptr;
  int32_t count = 0;
  // Both out-pointers are needed; a null count makes the query fail. On success the caller gets a
  // pointer to the table rather than a copy to fill.
  EXPECT_EQ(model->getFixedChannelList(&fixed, nullptr), 0xFFFFFFFFu);
  ASSERT_EQ(model->getFixedChannelList(&fixed, &count), 0u);
  ASSERT_EQ(count, 36);
  std::set<uint32_t> ids;
  for (int32_t i = 0; i < count; ++i) {
    EXPECT_GE(fixed[i].frequency, 473142857u);
    EXPECT_LE(fixed[i].frequency, 671142857u);
    EXPECT_EQ(fixed[i].charCode, IReceiverParam::CHAR_CODE_UTF8);
    // The reference id joins network id and service id, so the set ends up with 36 entries only if
    // no pair occurs twice.
    ids.insert(Channel::refIdOf(fixed[i].networkId, fixed[i].serviceId));
    const ChannelPtr c = channelWithReceiverParamChannel(&fixed[i]);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->serviceName().has_value());
  }
  EXPECT_EQ(ids.size(), 36u) << "36 distinct services";
  // The ends of the table are the two limits tested in the loop, so the first entry has the lowest
  // frequency and the last the highest.
  EXPECT_EQ(fixed[0].frequency, 473142857u);
  EXPECT_EQ(fixed[35].frequency, 671142857u);
}

// One selection goes through three forms. Form 6 sends the frequency with ch=0, form 5 sends the
// channel number with hz=0, and form 8 sends the frequency again. Which one is used depends on the
// network id and on whether the product name of the tuner is known.
TEST_F(Requests, SelectionByNumberChoosesTheModeAndPostsBothNotifications) {
  Notifications notes({kWillSelectChannelNotification, kDidSelectChannelNotification});
  ChannelInfo info;
  info.originalNetworkId = 32736;
  info.serviceId = 0x0408;  // the stream's default service: selected as 0
  info.phyNumber = 27;
  info.frequency = 557142857;
  // Without a stick the model's name is unknown: by frequency.
  answer(0x80000002);
  EXPECT_EQ(model->switchChannel(info), 0x80000002u);
  EXPECT_EQ(log->take(), std::vector<std::string>{"execute 309 form=6 sid=0 ch=0 hz=557142857"});
  auto posted = notes.take();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].name, kWillSelectChannelNotification);
  // The notification names the channel that was asked for, with service id 0x0408, although the
  // request itself was sent with sid=0.
  EXPECT_EQ(channelFromValue(posted[0].info.at("Channel"))->channelRefId(),
            (32736u << 16) | 0x0408);
  EXPECT_EQ(posted[1].name, kDidSelectChannelNotification);
  // The second notification is posted after a refusal too and carries the result as a signed
  // number: 0x80000002 becomes -2147483646.
  EXPECT_EQ(posted[1].info.at("err"), Value(static_cast<int32_t>(0x80000002)));

  // With the stick the name is read: by channel number.
  Stick stick;
  // The name is not there as soon as the stick appears, so main is pumped until it has been read.
  // Selecting earlier would still go by frequency.
  ASSERT_TRUE(pumpUntil(main, [&] { return !usb->tunerProductName().empty(); }));
  answer(0);
  // Not the default service this time, so the id is sent unchanged: 0x0409 is 1033.
  info.serviceId = 0x0409;
  EXPECT_EQ(model->switchChannel(info), 0u);
  EXPECT_EQ(log->take(), std::vector<std::string>{"execute 309 form=5 sid=1033 ch=27 hz=0"});
  // ISDB-Tmm: by frequency in mode 8 whatever the tuner, the service id as it is.
  info.originalNetworkId = 0x200;
  info.serviceId = 0x8000;
  info.frequency = 593142857;
  // Created only now, so that it cannot contain the name queries of the two selections before.
  zeph::log::CaptureSink capture;
  EXPECT_EQ(model->switchChannel(info), 0u);
  EXPECT_EQ(log->take(),
            std::vector<std::string>{"execute 309 form=8 sid=32768 ch=0 hz=593142857"});
  EXPECT_FALSE(capture.contains("getTunerModelName")) << "the name is not asked";
  // Clears the notifications of the earlier selections; otherwise the check after the stop would
  // find those.
  notes.take();
  model->term();
  EXPECT_EQ(model->switchChannel(info), 0xFFFFFFFFu);
  EXPECT_TRUE(notes.take().empty()) << "nothing posted without a receiver";
}

TEST_F(Requests, SelectionByFrequencyPicksTheServiceAndTheParameter) {
  Notifications notes({kWillSelectChannelNotification, kDidSelectChannelNotification});
  // Makes channels that share network and frequency, so within the table only the service id can
  // change the request.
  auto tr = [](uint16_t sid) {
    return Channel::channelWithInfo(
        {{"originalNetworkId", 32736}, {"serviceId", sid}, {"frequency", 557142857}});
  };
  // Stands for the absence of a second channel: an object with service id 0, not a null pointer,
  // which is refused at the end of the test.
  const ChannelPtr none = tr(0);
  struct Case {
    uint16_t sid;
    bool oneseg;
    uint16_t sub;
    std::string request;
  };
  // A normal service goes out as it is, 0x0409 as 1033, and the default 0x0408 as 0. The
  // one-segment service 0x0589 is sent as 0 unless one-segment is asked for, and then as 1417.
  // With a real second channel the request changes to 327, where the main id is 0 and the second
  // service travels as sub=1417.
  for (const Case& c :
       {Case{0x0409, false, 0, "execute 309 form=6 sid=1033 ch=0 hz=557142857"},
        Case{0x0408, false, 0, "execute 309 form=6 sid=0 ch=0 hz=557142857"},
        Case{0x0589, false, 0, "execute 309 form=6 sid=0 ch=0 hz=557142857"},  // one-seg, NO
        Case{0x0589, true, 0, "execute 309 form=6 sid=1417 ch=0 hz=557142857"},
        Case{0x0409, true, 0x0589,
             "execute 327 form=6 sid=0 ch=0 hz=557142857 mode=1 target=3 sub=1417"}}) {
    const ChannelPtr ch = tr(c.sid), sub = c.sub ? tr(c.sub) : none;
    EXPECT_EQ(model->switchChannelWithFrequencyOfChannel(ch, sub, c.oneseg), 0u);
    EXPECT_EQ(log->take(), std::vector<std::string>{c.request});
    auto posted = notes.take();
    ASSERT_EQ(posted.size(), 2u);
    // Unlike the selection by number, the first notification carries no channel here; the second
    // has both channels, the one-segment flag and the result.
    EXPECT_TRUE(posted[0].info.empty());
    EXPECT_EQ(posted[1].info.at("Channel"), channelValue(ch));
    EXPECT_EQ(posted[1].info.at("ChannelSub"), channelValue(sub));
    EXPECT_EQ(posted[1].info.at("isOneseg"), Value(c.oneseg));
    EXPECT_EQ(posted[1].info.at("err"), Value(0));
  }
  // Either channel being null makes the call fail before anything is posted, so listeners never
  // see a start without an end.
  EXPECT_EQ(model->switchChannelWithFrequencyOfChannel(nullptr, none, false), 0xFFFFFFFFu);
  EXPECT_EQ(model->switchChannelWithFrequencyOfChannel(none, nullptr, false), 0xFFFFFFFFu);
  EXPECT_TRUE(notes.take().empty());
}

}  // namespace
