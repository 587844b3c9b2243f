// The recorder and the one-button recording on a fake receiver and a fake facade: every
// refusal and the state after it, the descriptions sent, the order and threads of the posts,
// stops by the user, the facade's timer, the recorders' errors and the free-space checks; the
// one-button fallbacks.
#include <atomic>

#include "native/control/RecordingStore/LocalContentsList.h"
#include "recorder_fixture.h"

namespace zeph::app {
namespace {

using namespace testing_recorder;

// ---- one table: each refusal, the state after it, and the accepted starts' requests

TEST_F(Recorder, RefusesEachCheckInOrderAndStartsOtherwise) {
  // 98 and 99 recordings in a real store made by recstore.
  test::TempDir store;
  {
    // Eight 188-byte transport stream packets: sync byte 0x47, PID 0x1FFF for null packets,
    // payload only. They carry no programme, but they give the store tool a well-formed input.
    std::vector<uint8_t> ts(188 * 8, 0xFF);
    for (size_t i = 0; i < ts.size(); i += 188) {
      ts[i] = 0x47, ts[i + 1] = 0x1F, ts[i + 2] = 0xFF, ts[i + 3] = 0x10;
    }
    test::write_file(store / "in.ts", ts);
    // Each run of the tool adds one recording. The last argument grows by one per run, from
    // 1700000001 to 1700000099, so no two runs are given the same value.
    for (int n = 1; n <= 99; ++n) {
      auto r = test::run({ZEPH_TOOL_RECSTORE, "write", (store / "in.ts").string(),
                          store.path().string(), std::to_string(1700000000 + n)});
      // A failed write would leave too few recordings and make the limit rows below meaningless,
      // so the test ends here and shows the tool's error output.
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
  LocalContentsList folder;
  ASSERT_TRUE(folder.setPath(store.path().c_str()));
  ASSERT_EQ(folder.getSize(), 99);
  // The fake receiver's list is built from the numbers found in the real folder, so that both
  // sources name the same recordings when the rows hand them to the library.
  std::vector<RDefs_SdProgramInfo> stored;
  for (int i = 0; i < folder.getSize(); ++i)
    stored.push_back(entry(static_cast<uint32_t>(folder.getProgramNo(i)), 1));

  struct Row {
    const char* what;
    std::function<void()> setup;
    std::function<Dictionary()> options;
    // 0 stands for an accepted start. The fields below are compared only then, so refusal rows
    // leave them at their defaults, which describe a full-segment recording.
    KVCError error;
    // For a start: record type, profile, remote-control key, service id; the timer armed.
    int32_t device = 1;
    uint32_t profile = 4098;
    uint32_t key = 3;
    uint16_t serviceId = 0x0400;
    bool timer = false;
  };
  // Adds the title to whatever options a row needs. Since each row's options go through here, the
  // loop can expect "My title" for refusals and starts alike.
  auto title = [](Dictionary d = {}) {
    d[RecordingOptionTitle] = Value("My title");
    return d;
  };
  const std::vector<Row> rows = {
      {"99 recordings",
       [&] {
         // The list alone is not enough: the library has to read it again before the recorder is
         // asked to start.
         receiver_.setList(0, stored);
         host_->library->updateAllFileContents();
       },
       [&] { return title(); }, kKVCErrorLibraryFull},
      {"98 recordings pass",
       [&] {
         // One recording less than the row above, which pins the limit: 98 still lets a start
         // through, 99 does not.
         receiver_.setList(0, std::vector(stored.begin(), stored.begin() + 98));
         host_->library->updateAllFileContents();
       },
       [&] { return title(); }, 0},
      {"no current channel", [&] { host_->current = nullptr; }, [&] { return title(); },
       kKVCErrorNoChannel},
      {"the item of another channel", [] {},
       [&] {
         // 0x0588 is the service of the one-segment channel, while the current channel is the
         // full-segment one with 0x0400. An item that belongs to a different known channel is
         // refused.
         return title({{RecordingOptionEPGItem, epgItemValue(item(0x0588, kT0, 600, "x"))}});
       },
       kKVCErrorNoChannel},
      {"an item without a channel records any", [] {},
       [&] {
         // 0x0999 matches none of the channels used here, so the item does not count against the
         // current channel and the start goes through with service 0x0400.
         return title({{RecordingOptionEPGItem, epgItemValue(item(0x0999, kT0, 600, "x"))}});
       },
       0},
      {"stop date now", [] {},
       [&] {
         // The boundary case: an end equal to the current time already counts as passed. The row
         // with kT0 + 60 further down is accepted.
         return title({{RecordingOptionStopDate, Value(Date{kT0})}});
       },
       kKVCErrorEndPassed},
      {"the item's end passed", [] {},
       [&] {
         // The item starts at kT0 - 600 and lasts 600 s, so it ends exactly at kT0 and is refused
         // like the stop date above.
         return title({{RecordingOptionEPGItem, epgItemValue(item(0x0400, kT0 - 600, 600, "x"))}});
       },
       kKVCErrorEndPassed},
      {"the receiver refuses", [&] { receiver_.startResult = 0x8000000A; }, [&] { return title(); },
       9},
      {"an unknown failure", [&] { receiver_.startResult = 0x80000007; }, [&] { return title(); },
       1},
      {"a stop date arms the timer", [] {},
       [&] {
         // Only an explicit stop date arms the facade's timer; compare the row below, where an
         // item with a future end arms none.
         return title({{RecordingOptionStopDate, Value(Date{kT0 + 60})}});
       },
       0, 1, 4098, 3, 0x0400, true},
      {"the item's end arms nothing", [&] { host_->fsId = 0x0401; },
       [&] {
         // The item runs from kT0 - 60 to kT0 + 540, so its end is still ahead. The service id in
         // the request comes from the facade's fsId, 0x0401, not from the item's 0x0400.
         return title({{RecordingOptionEPGItem, epgItemValue(item(0x0400, kT0 - 60, 600, "x"))}});
       },
       0, 1, 4098, 3, 0x0401},
      {"one-segment", [&] { host_->current = oneseg_; }, [&] { return title(); }, 0, 0, 3, 3,
       0x0588},
      {"one-segment by the updated service",
       [&] {
         // Both ids are set to show which one counts: a one-segment request takes osId, 0x0589,
         // and ignores mcId. With osId at 0, the row above gets the channel's own 0x0588.
         host_->current = oneseg_;
         host_->osId = 0x0589;
         host_->mcId = 0x0590;
       },
       [&] { return title(); }, 0, 0, 3, 3, 0x0589},
      {"multimedia",
       [&] {
         // With source 2 the request takes mcId as its service, and the profile and key change to
         // 4097 and 255. It still goes out as record type 0, like one-segment.
         host_->current = tmm_;
         host_->source = 2;
         host_->mcId = 0x1001;
       },
       [&] { return title(); }, 0, 0, 4097, 255, 0x1001},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Every row starts from the same state: full segment, no updated services, an accepting
    // receiver, an empty library and no timers. A row's setup then changes just what it is about,
    // and a row can be added or moved freely.
    host_->current = full_;
    host_->source = 1;
    host_->fsId = host_->osId = host_->mcId = 0;
    receiver_.startResult = 0;
    receiver_.setList(0, {});
    host_->library->updateAllFileContents();
    host_->timers.clear();
    receiver_.records.clear();
    row.setup();
    // Cleared after the setup, because the library updates made there may post too, and a refusal
    // is expected to leave this list empty.
    posts_.clear();
    int handled = 0;
    // 7 is an arbitrary trigger that endTrigger() must give back. The handler counts its calls, to
    // show that it runs once per accepted recording and not at all after a refusal.
    const KVCError error = start(row.options(), 7, [&](const OptionalKVCError&) { ++handled; });
    EXPECT_EQ(error, row.error);
    if (error != 0) {
      // Nothing posted, idle, the handler dropped.
      EXPECT_TRUE(posts_.names().empty());
      EXPECT_FALSE(recorder().isRecording());
      EXPECT_TRUE(host_->timers.empty());
      // A stop after a refused start must find no handler left over from that start.
      recorder().stop();
      EXPECT_EQ(handled, 0);
      // The description is set from the date check on.
      const bool described = row.error == kKVCErrorEndPassed || row.error == 9 || row.error == 1;
      EXPECT_EQ(recorder().currentRecordingInfo().has_value(), described);
      if (described) {
        EXPECT_EQ((*recorder().currentRecordingInfo())[kTitleKey], Value("My title"));
      }
      continue;
    }
    EXPECT_TRUE(recorder().isRecording());
    EXPECT_EQ(recorder().endTrigger(), 7);
    const auto records = receiver_.recordsCopy();
    // Must be fatal, since the next line takes the first element.
    ASSERT_EQ(records.size(), 1u);
    const auto& r = records[0];
    EXPECT_EQ(r.action, 0u);
    EXPECT_EQ(r.storage, 2u);
    EXPECT_EQ(r.device, static_cast<uint32_t>(row.device));
    // The two record types fill different parts of the request: type 0 uses sdStart, type 1 the
    // info inside fsStart. Reading the wrong one would compare unset data.
    const RDefs_SdRecordStartInfo& s = row.device == 0 ? r.sdStart : r.fsStart.info;
    EXPECT_EQ(s.serviceId, row.serviceId);
    EXPECT_EQ(s.targetProfile, row.profile);
    EXPECT_EQ(s.remoteControlKeyId, row.key);
    EXPECT_EQ(s.startTime, static_cast<uint64_t>(kT0));
    EXPECT_EQ(std::string(s.title.text, s.title.length), "My title");
    EXPECT_EQ(s.title.type, 1u);
    EXPECT_EQ(std::string(s.serviceName.text, s.serviceName.length),
              *host_->current->serviceName());
    if (row.device == 1) {
      // These describe the full-segment channel and exist only in fsStart, so they are left out
      // for type 0.
      EXPECT_EQ(r.fsStart.digitalNumber, 11);
      EXPECT_EQ(r.fsStart.branchNumber, 2);
      EXPECT_EQ(r.fsStart.broadcastType, 1);
      EXPECT_EQ(r.fsStart.transportStreamId, 0x7FE1u);
      EXPECT_EQ(r.fsStart.flag, 0u);
    }
    EXPECT_EQ(host_->timers.size(), row.timer ? 1u : 0u);
    // A second start is refused while this one runs.
    EXPECT_EQ(start(title()), kKVCErrorRecording);
    // The refusal comes before the receiver is asked: the count of requests stays at one.
    EXPECT_EQ(receiver_.recordsCopy().size(), 1u);
    recorder().stop();
    EXPECT_FALSE(recorder().isRecording());
    // The handler has run by the time stop() returns, without waiting for the main executor.
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(receiver_.recordsCopy().back().device, static_cast<uint32_t>(row.device));
    // Runs what the start and stop queued on main, so that a late reload cannot disturb the next
    // row.
    main_.runPending();
  }
}

// ---- a start and a stop: order and threads of the posts, the new recording's index

TEST_F(Recorder, AnnouncesAStartAndAStopInOrderOnTheirThreads) {
  receiver_.setList(0, {entry(1, 10)});
  // Makes recording 1 known to the library beforehand. The reload after the start then finds
  // exactly one new content, which is what lets the recorder tell its own recording.
  host_->library->reloadFileContents(false);
  foundation::SerialQueue queue("recording");
  std::thread::id queueThread;
  std::vector<std::string> order;
  auto t = center_.addObserver(
      RecorderControllerDidStartRecordingNotification, [&](const Notification&) {
        // Notes how much recording information the facade held at the moment of the post. The
        // expected "info 0" shows that observers hear of the start before the index is known.
        order.push_back("start, info " + std::to_string(host_->infos.size()));
      });
  posts_.clear();
  queue.sync([&] {
    // Taken inside the block, so the comparison holds for whichever thread the queue runs it on.
    queueThread = std::this_thread::get_id();
    EXPECT_EQ(start({{RecordingOptionTitle, Value("T")}}, 1), 0);
  });
  // On the starting thread: the state's post, then the start's; the reload is queued.
  EXPECT_EQ(posts_.names(),
            (std::vector<std::string>{MediaContentListUpdatedNotification, DirectRecordStarted,
                                      RecorderControllerDidStartRecordingNotification}));
  // The posts are made directly by the starting thread and are not moved to main.
  for (const auto& id : posts_.threads) EXPECT_EQ(id, queueThread);
  const auto started = posts_.last(RecorderControllerDidStartRecordingNotification);
  EXPECT_EQ(started.userInfo.at(kTriggerKey), Value(1));
  EXPECT_EQ(channelFromValue(started.userInfo.at(kChannelKey)), full_);
  EXPECT_EQ(started.userInfo.at(RecordingOptionTitle), Value("T"));
  EXPECT_EQ(started.object, recorder().notificationObject());
  EXPECT_EQ(order, std::vector<std::string>{"start, info 0"});
  // 0 is a placeholder in the description until the reload finds the recording. Callers asking
  // recordingProgramIndex() get nothing in the meantime rather than this 0.
  EXPECT_EQ((*recorder().currentRecordingInfo())[kProgramIndexKey], Value(0));
  EXPECT_FALSE(recorder().recordingProgramIndex());

  // The reload on main reports the new recording, whose index the recorder hands on.
  posts_.clear();
  main_.runPending();
  EXPECT_EQ(posts_.names(), (std::vector<std::string>{FileContentAddedNotification,
                                                      FileContentAddedForRecordingNotification}));
  // Fatal, as the lines below index the list and dereference its entry.
  ASSERT_EQ(host_->infos.size(), 1u);
  ASSERT_TRUE(host_->infos[0]);
  EXPECT_EQ((*host_->infos[0])[kProgramIndexKey], Value(500));
  EXPECT_EQ((*host_->infos[0])[kTitleKey], Value("T"));
  EXPECT_EQ(recorder().recordingProgramIndex(), 500);

  // The stop, on another thread: the request, the state's post, the stop's without "error".
  posts_.clear();
  std::thread::id stopThread;
  queue.sync([&] {
    stopThread = std::this_thread::get_id();
    recorder().stop();
  });
  EXPECT_EQ(posts_.names(),
            (std::vector<std::string>{MediaContentListUpdatedNotification, DirectRecordStopped,
                                      RecorderControllerDidStopRecordingNotification}));
  for (const auto& id : posts_.threads) EXPECT_EQ(id, stopThread);
  EXPECT_FALSE(
      posts_.last(RecorderControllerDidStopRecordingNotification).userInfo.count(kErrorKey));
  // Action 1 is the stop, 0 the start. The end time equals the start time because the test has not
  // advanced the clock.
  EXPECT_EQ(receiver_.recordsCopy().back().action, 1u);
  EXPECT_EQ(receiver_.recordsCopy().back().endTime, static_cast<uint64_t>(kT0));
  // The stop hands the facade an empty information, which replaces the one with index 500.
  ASSERT_EQ(host_->infos.size(), 2u);
  EXPECT_FALSE(host_->infos[1]);
  EXPECT_FALSE(recorder().currentRecordingInfo());
  // The stop disarms the facade's timer even though this recording had no stop date.
  EXPECT_EQ(host_->disarms, 1);
  // The recording grew: the reload reports it changed.
  receiver_.lists[0].back().fileSize = 5000;
  posts_.clear();
  main_.runPending();
  EXPECT_EQ(posts_.names(), std::vector<std::string>{FileContentUpdatedNotification});
}

TEST_F(Recorder, TwoNewContentsLeaveTheIndexAtZero) {
  // Lets the start produce two new entries at once. The reload then cannot tell which of them is
  // the recording, so the recorder keeps the placeholder index and gives the facade nothing.
  receiver_.onRecord = [this](const FakeReceiver::Record& r) {
    if (r.action == 0) {
      receiver_.lists[0].push_back(entry(600, 1));
      receiver_.lists[0].push_back(entry(601, 1));
    }
  };
  ASSERT_EQ(start({}), 0);
  main_.runPending();
  EXPECT_EQ(posts_.names().back(), FileContentAddedForRecordingNotification);
  EXPECT_TRUE(host_->infos.empty());
  EXPECT_EQ((*recorder().currentRecordingInfo())[kProgramIndexKey], Value(0));
  // A notification that does not say "recording" changes nothing either.
  recorder().contentAdded(Notification{FileContentAddedForRecordingNotification,
                                       Value(),
                                       {{kContentArrayKey, Value(foundation::Array{})}}});
  EXPECT_TRUE(host_->infos.empty());
}

TEST_F(Recorder, AFailedStopStillEndsTheRecording) {
  ASSERT_EQ(start({}), 0);
  // Preset to an error that the test does not expect, so a handler that never ran could not pass
  // for one that got the right value.
  OptionalKVCError got = errorWithKVCError(99);
  int calls = 0;
  receiver_.stopResult = 0x80000003;
  // The handler given at the start.
  recorder().stop();
  // The receiver refused the stop, yet the recorder is idle; the failure is reported only through
  // the notification, translated from 0x80000003 to 4.
  EXPECT_FALSE(recorder().isRecording());
  EXPECT_EQ(kvcErrorFromValue(
                posts_.last(RecorderControllerDidStopRecordingNotification).userInfo.at(kErrorKey)),
            errorWithKVCError(4));
  // With a handler: it gets the translated error once.
  receiver_.stopResult = 0x80000003;
  ASSERT_EQ(start({}, 0,
                  [&](const OptionalKVCError& e) {
                    got = e;
                    ++calls;
                  }),
            0);
  recorder().stop();
  // The second stop finds no recording and no handler, so the count stays at one.
  recorder().stop();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(got, errorWithKVCError(4));
  // A caller's error wins over the request's.
  ASSERT_EQ(start({}), 0);
  recorder().stopWithError(errorWithKVCError(14));
  EXPECT_EQ(kvcErrorFromValue(
                posts_.last(RecorderControllerDidStopRecordingNotification).userInfo.at(kErrorKey)),
            errorWithKVCError(14));
}

// The record type is fixed at the start. A stop derived from the current channel would name the
// wrong type once the channel has switched.
TEST_F(Recorder, StopsWithTheTypeItStartedWith) {
  ASSERT_EQ(start({}), 0);
  // The segment switched to one-segment meanwhile: the full-segment recording needs its stop.
  host_->current = oneseg_;
  recorder().stop();
  const auto records = receiver_.recordsCopy();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].action, 1u);
  EXPECT_EQ(records[1].device, 1u);
  // And the other way round.
  ASSERT_EQ(start({}), 0);
  host_->current = full_;
  recorder().stop();
  EXPECT_EQ(receiver_.recordsCopy().back().device, 0u);
}

TEST_F(Recorder, TheRecordersErrorsStopOnTheMainExecutor) {
  struct Case {
    // The first three fields choose and fill the note, value is the recorder's error number, and
    // stop is the error expected in the notification, or nothing when the recording must go on.
    uint32_t kind, event, origin, value;
    std::optional<KVCError> stop;
  } cases[] = {
      {17, 5, 0, 0, std::nullopt},
      {17, 5, 1, 1, std::nullopt},
      {17, 4, 0, 1, std::nullopt},
      {17, 5, 0, 1, 13},
      {17, 5, 0, 2, 14},
      {17, 5, 0, 3, 15},
      {17, 5, 0, 4, 8},
      {17, 5, 0, 100, 1},
      {0, 5, 0, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.event) + "/" +
                 std::to_string(c.origin) + "/" + std::to_string(c.value));
    ASSERT_EQ(start({}), 0);
    main_.runPending();
    // A thread of its own stands in for the one that delivers notes. The note lives on that
    // thread's stack and is gone before main runs, so the recorder has to take what it needs
    // during the call.
    std::thread noteThread([&] {
      if (c.kind == 17) {
        HollisStreamMessage note(c.event, c.origin, c.value, 12);
        recorder().handleHollisNote(&note);
      } else {
        // Carries the same value 1 that stops a recording in a stream message, which shows that
        // the kind of note is looked at before its value.
        HollisInformation note(0, 0, c.value, 0, 0);
        recorder().handleHollisNote(&note);
      }
    });
    // After the join the stop is certainly queued, so a recording that still runs proves that it
    // was not carried out on the note thread.
    noteThread.join();
    // Only queued: the note thread does not stop.
    EXPECT_TRUE(recorder().isRecording());
    posts_.clear();
    main_.runPending();
    if (c.stop) {
      EXPECT_FALSE(recorder().isRecording());
      EXPECT_EQ(
          kvcErrorFromValue(
              posts_.last(RecorderControllerDidStopRecordingNotification).userInfo.at(kErrorKey)),
          errorWithKVCError(*c.stop));
    } else {
      EXPECT_TRUE(recorder().isRecording());
      // Ended by hand, otherwise the next case's start would be refused because a recording runs.
      recorder().stop();
    }
    main_.runPending();
  }
  // A null note has to be ignored; there is nothing to check beyond returning normally.
  recorder().handleHollisNote(nullptr);
}

TEST_F(Recorder, FreeSpaceIsCheckedOnlyWhileRecording) {
  EXPECT_EQ(main_.timerCount(), 0u);
  ASSERT_EQ(start({}), 0);
  // The check 15 s after the start and the one every 30 s.
  EXPECT_EQ(main_.timerCount(), 2u);
  // The first check fires and is gone; the repeating one stays.
  main_.advance(std::chrono::seconds(15));
  EXPECT_EQ(main_.timerCount(), 1u);
  // Now 75 s after the start, past the repeating checks at 30 s and 60 s. They found enough space,
  // so the recording goes on and the timer remains.
  main_.advance(std::chrono::seconds(60));
  EXPECT_TRUE(recorder().isRecording());
  EXPECT_EQ(main_.timerCount(), 1u);
  recorder().stop();
  // Both timers belong to one recording. One left behind would check, and could stop, a later
  // recording.
  EXPECT_EQ(main_.timerCount(), 0u);
  // A recorder that went lets its checks find nothing.
  ASSERT_EQ(start({}), 0);
  host_->recorder.reset();
  main_.advance(std::chrono::seconds(90));
}

TEST_F(Recorder, AnyStopDisarmsTheStopDateSoItCannotCutTheNextRecording) {
  struct Case {
    const char* how;
    // Each entry ends the recording by a path other than its stop date and must leave it stopped
    // on return. That is why the first one runs the main executor: the note only queues its stop.
    std::function<void()> stop;
  } cases[] = {
      {"a recorder's error",
       [&] {
         HollisStreamMessage note(5, 0, 1, 12);
         recorder().handleHollisNote(&note);
         main_.runPending();
       }},
      {"the one-button stop", [&] { host_->direct->stopRecording(0); }},
      {"the free-space check", [&] { recorder().stopWithError(errorWithKVCError(14)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // Counted from the model's current time and not from kT0, because each pass moves the executor
    // on by 200 s.
    ASSERT_EQ(start({{RecordingOptionStopDate, Value(Date{modelNow() + 100})}}), 0);
    main_.runPending();
    c.stop();
    ASSERT_FALSE(recorder().isRecording());
    // The next recording, without a stop date, outlives the old one's.
    ASSERT_EQ(start({}), 0);
    // 200 s goes well past the old stop date at 100 s, so a timer still armed would have fired by
    // now and cut this recording.
    main_.advance(std::chrono::seconds(200));
    EXPECT_TRUE(recorder().isRecording());
    EXPECT_EQ(host_->timerStops, 0);
    recorder().stop();
    main_.runPending();
  }
  // The stop date itself stops.
  ASSERT_EQ(start({{RecordingOptionStopDate, Value(Date{modelNow() + 100})}}), 0);
  // One second short of the stop date; the next advance reaches 100 s exactly, and that is enough
  // to stop.
  main_.advance(std::chrono::seconds(99));
  EXPECT_TRUE(recorder().isRecording());
  main_.advance(std::chrono::seconds(1));
  EXPECT_FALSE(recorder().isRecording());
  EXPECT_EQ(host_->timerStops, 1);
}

TEST_F(Recorder, AOneSegmentRecordingEndsWithItsReceiver) {
  // Full segment: the device goes on recording; nothing changes.
  ASSERT_EQ(start({{RecordingOptionStopDate, Value(Date{modelNow() + 100})}}), 0);
  main_.runPending();
  // Drops the information sent when the index was found, so that anything in the list afterwards
  // comes from tearDown().
  host_->infos.clear();
  recorder().tearDown();
  EXPECT_TRUE(recorder().isRecording());
  EXPECT_TRUE(host_->infos.empty());
  recorder().stop();
  main_.runPending();

  // One segment: the recording ended with the receiver.
  host_->current = oneseg_;
  ASSERT_EQ(start({{RecordingOptionStopDate, Value(Date{modelNow() + 100})}}), 0);
  main_.runPending();
  ASSERT_TRUE(recorder().currentRecordingInfo());
  host_->infos.clear();
  posts_.clear();
  // Both counts are taken just before tearDown(), as the earlier recording in this test already
  // added to them.
  const size_t records = receiver_.recordsCopy().size();
  const int disarms = host_->disarms;
  recorder().tearDown();
  EXPECT_FALSE(recorder().isRecording());
  EXPECT_FALSE(recorder().currentRecordingInfo());
  ASSERT_EQ(host_->infos.size(), 1u);
  EXPECT_FALSE(host_->infos[0]) << "the facade's information cleared";
  EXPECT_EQ(host_->disarms, disarms + 1);
  EXPECT_EQ(receiver_.recordsCopy().size(), records) << "no request to a receiver that goes";
  EXPECT_EQ(posts_.names(),
            (std::vector<std::string>{MediaContentListUpdatedNotification, DirectRecordStopped}));
  // No check nor the old stop date stops a later recording.
  EXPECT_EQ(main_.timerCount(), 0u);
  // The later recording is full segment and has no stop date, so after 200 s just a leftover check
  // or the old date at 100 s could have ended it.
  host_->current = full_;
  ASSERT_EQ(start({}), 0);
  main_.advance(std::chrono::seconds(200));
  EXPECT_TRUE(recorder().isRecording());
  recorder().stop();
}

TEST_F(Recorder, StartsInTheDevicesStateAndNeedsAReceiver) {
  host_->deviceRecording = true;
  // Built while the device already records: the new recorder takes over that state instead of
  // assuming it is idle.
  auto other = RecorderController::initWithReceiverControl(directReceiverAccess(&receiver_),
                                                           {host_, &center_});
  EXPECT_TRUE(other->isRecording());
  EXPECT_FALSE(RecorderController::initWithReceiverControl(nullptr));
}

// Starts and stops from the main executor and a queue, the recorders' errors from the note
// thread, the checks, and the library's reloads and look-ups from another queue, all at once.
TEST_F(Recorder, ThreadsMeetWithoutRaces) {
  // Two queues, so that library reads and reloads can overlap with starts and stops; each queue by
  // itself runs its blocks one after the other.
  foundation::SerialQueue queue("recording"), reader("reader");
  std::atomic<bool> stop{false};
  std::atomic<int> starts{0};
  // Sends a stopping error about every millisecond, so queued stops keep arriving while recordings
  // start and end elsewhere.
  std::thread notes([&] {
    while (!stop) {
      HollisStreamMessage note(5, 0, 1, 12);
      recorder().handleHollisNote(&note);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int i = 0; i < 200; ++i) {
    queue.post([&] {
      OptionalKVCError error;
      // Counts accepted starts only; many are refused because another thread's recording is
      // running. The outcome of a single call depends on timing and is not checked.
      if (recorder().recordWithOptions({}, 0, &error, {})) ++starts;
    });
    queue.post([&] {
      // Stops only while the count is a multiple of three, so some recordings are left for the
      // other paths to end.
      if (starts % 3 == 0) recorder().stop();
    });
    reader.post([&] {
      (void)host_->library->fileContentWithProgramIndex(500);
      (void)recorder().recordingProgramIndex();
      (void)recorder().currentRecordingInfo();
      host_->library->reloadFileContents(false);
    });
    // The main thread alternates too: odd passes start, even passes use the one-button stop.
    if (i % 2) {
      OptionalKVCError error;
      recorder().recordWithOptions({}, 0, &error, {});
    } else {
      host_->direct->stopRecording(0);
    }
    // Runs the queued reloads and error stops and lets the free-space checks come due: 200 passes
    // of 5 s make 1000 s.
    main_.advance(std::chrono::seconds(5));
  }
  // The queues are serial, so an empty block that has run means that everything posted before it
  // has run as well. The notes thread is ended after that.
  queue.sync([] {});
  reader.sync([] {});
  stop = true;
  notes.join();
  main_.advance(std::chrono::seconds(60));
  // Whether a recording is still running here depends on timing. This stop brings both cases to
  // the idle state checked below.
  recorder().stop();
  main_.runPending();
  EXPECT_FALSE(recorder().isRecording());
  // Guards against a run in which every start was refused and nothing was really exercised.
  EXPECT_GT(starts.load(), 0);
}

// ---- one-button recording

TEST_F(Recorder, OneButtonRecordsUntilTheEndOfThePresentOrTheFollowingProgramme) {
  // The present programme began 600 s ago. A 12-hour limit counted from its start therefore
  // differs from one counted from now, and the cases below can tell them apart.
  const double start = kT0 - 600;
  const auto present = item(0x0400, start, 1800, "Present");  // ends at kT0 + 1200
  // Begins where the present ends, at kT0 + 1200, and lasts 3600 s, which gives the expected stop
  // at kT0 + 4800.
  const auto following = item(0x0400, start + 1800, 3600, "Following");
  const auto ended = item(0x0400, kT0 - 7200, 3600, "Ended");
  // Runs from kT0 - 3600 to kT0 - 1800, so even the following programme's end has passed.
  const auto endedNext = item(0x0400, kT0 - 3600, 1800, "Ended too");
  struct Case {
    const char* what;
    std::optional<EPGItemList> items;
    bool untilNext;
    // Without a usable end the stop is 43200 s after the first programme's start: for one begun at
    // kT0 - 7200 that is kT0 + 36000. Without programmes there is no stop date at all.
    std::optional<double> stop;
    EPGItemPtr item;
  } cases[] = {
      {"the present's end", EPGItemList{present, following}, false, kT0 + 1200, present},
      {"the following's end", EPGItemList{present, following}, true, kT0 + 4800, present},
      {"no following", EPGItemList{present}, true, start + 43200, present},
      {"the following ended", EPGItemList{ended, endedNext}, true, kT0 - 7200 + 43200, ended},
      {"the present ended", EPGItemList{ended}, false, kT0 - 7200 + 43200, ended},
      {"no programmes", std::nullopt, false, std::nullopt, nullptr},
      {"no programmes, until the next", EPGItemList{}, true, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host_->items = c.items;
    posts_.clear();
    EXPECT_EQ(host_->direct->startRecording(c.untilNext), 0);
    const auto n = posts_.last(RecorderControllerDidStartRecordingNotification);
    // Ends the test if no start was announced, before at() looks for keys in its user information.
    ASSERT_EQ(n.name, RecorderControllerDidStartRecordingNotification);
    EXPECT_EQ(n.userInfo.at(kTriggerKey), Value(c.untilNext ? 1 : 0));
    // The title comes from the facade, not from the programme, whose titles here are different.
    EXPECT_EQ(n.userInfo.at(RecordingOptionTitle), Value("Now on air"));
    if (c.stop) {
      EXPECT_EQ(n.userInfo.at(RecordingOptionStopDate), Value(Date{*c.stop}));
    } else {
      EXPECT_FALSE(n.userInfo.count(RecordingOptionStopDate));
    }
    // A missing key is turned into a null value, which reads as a null item. One comparison thus
    // covers the cases with and without programmes.
    EXPECT_EQ(epgItemFromValue(n.userInfo.count(RecordingOptionEPGItem)
                                   ? n.userInfo.at(RecordingOptionEPGItem)
                                   : Value()),
              c.item);
    // The extra item list goes along only when recording until the next programme and when there
    // is a present one.
    EXPECT_EQ(n.userInfo.count(kEPGItemsKey), c.untilNext && c.item ? 1u : 0u);
    if (c.untilNext && c.item) {
      EXPECT_EQ(epgItemFromValue(n.userInfo.at(kEPGItemsKey)), c.item);
    }
    EXPECT_EQ(recorder().endTrigger(), c.untilNext ? 1 : 0);
    // The one-button stop.
    EXPECT_EQ(host_->direct->stopRecording(0), 0);
    EXPECT_FALSE(recorder().isRecording());
    // Runs the queued reload so that its posts do not fall into the next case.
    main_.runPending();
  }
}

TEST_F(Recorder, OneButtonAnswersTheRefusal) {
  ASSERT_EQ(host_->direct->startRecording(false), 0);
  // Both buttons give the same refusal while a recording runs, whichever of them started it.
  EXPECT_EQ(host_->direct->startRecording(false), kKVCErrorRecording);
  EXPECT_EQ(host_->direct->startRecording(true), kKVCErrorRecording);
  host_->direct->stopRecording(0);
  host_->current = nullptr;
  EXPECT_EQ(host_->direct->startRecording(false), kKVCErrorNoChannel);
  host_->current = full_;
  // The receiver's own refusal comes back translated as well, here as 10.
  receiver_.startResult = 0x8000000B;
  EXPECT_EQ(host_->direct->startRecording(false), 10);
  // Without a recorder (no live item): no channel to record.
  host_->recorder.reset();
  EXPECT_EQ(host_->direct->startRecording(false), kKVCErrorNoChannel);
  // Unlike the start, a stop without a recorder counts as done and answers 0.
  EXPECT_EQ(host_->direct->stopRecording(0), 0);
}

TEST_F(Recorder, ValidateErrorByTheScreenErrorAndTheLegacyList) {
  size_t legacy = 0;
  // The installed function refers to a local variable, so it has to be taken out again before the
  // test returns.
  setMediaContentListCountFunction([&] { return legacy; });
  struct Case {
    std::optional<uint32_t> error;
    // The number of entries in the legacy list: 499 still passes and 500 answers 8. The last case
    // has both a full list and a screen error, and the screen error's answer, 3, wins.
    size_t items;
    int64_t answer;
  } cases[] = {
      {std::nullopt, 0, 0}, {std::nullopt, 499, 0}, {std::nullopt, 500, 8},
      {0xE203, 0, 3},       {0xE200, 0, 4},         {0xE203, 500, 3},
  };
  for (const auto& c : cases) {
    host_->screenError = c.error;
    legacy = c.items;
    EXPECT_EQ(host_->direct->validateError(), c.answer);
  }
  setMediaContentListCountFunction({});
  host_->screenError.reset();
  EXPECT_EQ(host_->direct->validateError(), 0);
}

}  // namespace
}  // namespace zeph::app
