// The segment logic on fake receivers linked to the simulated stick, on a test clock: a change
// and what it sends and posts, the hand-over poller's rows at and past their limits, a refused
// change, the ISDB-Tmm source, the five ways of `switchChannel` with the delayed sub-decoding and
// reception judgement, view and segment change modes, and a hand-over asked from a serial queue.
#include "control_fixture.h"

namespace {

using namespace controltest;

// Each test begins with the stick linked, the four channels listed and the receiver log emptied.
// Both sent and the fixture's requests take the whole log when they look, so lines they do not
// return are gone for later checks too.
class Segments : public ControlFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startLinked());
    storeChannels();
    log->take();
  }
  // The receiver's segment states and selections since the last look.
  V sent() {
    V out;
    for (auto& c : log->take())
      if (c.rfind("set 232", 0) == 0 || c.rfind("execute 3", 0) == 0) out.push_back(c);
    return out;
  }
  // Advances in 0.5 s steps up to `seconds` and notes when each automatic change came.
  std::vector<std::pair<double, V>> autoChanges(Notifications& n, double seconds) {
    // The time noted is the end of the step in which the change came. A limit of more than 3.0 s
    // is not yet passed at the 3.0 step, so its change is noted at 3.5. Notifications from before
    // the first step are dropped.
    std::vector<std::pair<double, V>> out;
    n.take();
    for (double t = 0.5; t <= seconds + 1e-9; t += 0.5) {
      main.advance(milliseconds(500));
      for (const auto& e : n.take())
        if (e.name == DidAutoSegmentChangeNotification)
          out.push_back({t, V{e.info.at("isOneseg") == Value(true) ? "one" : "full",
                              e.info.at("subDecode") == Value(true) ? "sub" : "alone"}});
    }
    return out;
  }
  // Hands a C/N value to the model through its tuner callback. The value stays in force until the
  // next call, so a judgement seconds later still uses it.
  void signal(int cn) {
    INativeTransport::ErrorRate none{};
    ControlModel::tunerStateCallback(control->controlModel().get(), true, static_cast<char>(cn), 0,
                                     none, none);
    main.runPending();
  }
  Notifications n{kSegmentNames};
};

// The state numbers follow from the two arguments, one-segment shown and sub-decoding on: (true,
// false) is 10, (true, true) is 11, (false, true) is 12 and (false, false) is 13.
TEST_F(Segments, AChangeSendsTheStatePlacesTheVideoAndPosts) {
  control->setSegmentChange(false, false);
  EXPECT_EQ(control->currentSegmentState(), 13);
  log->take();
  n.take();
  control->setSegmentChange(true, false);
  EXPECT_EQ(control->currentSegmentState(), 10);
  EXPECT_EQ(control->beforSegmentState(), 13);
  // The state goes out before the two video positions. Type 5 is the one-segment position and type
  // 1 the full-segment one, which has out=0 while that segment is neither shown nor sub-decoded.
  EXPECT_EQ(log->take(), (V{"set 232 state=10 manual=0",
                            "set 217 type=5 out=0x2 in=0x0 dst=0,0 crop=0x0 angle=0",
                            "set 217 type=1 out=0 in=0x0 dst=0,0 crop=0x0 angle=0"}));
  auto events = n.take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, WillChangeSegmentNotification);
  EXPECT_EQ(events[1].name, DidChangeSegmentNotification);
  EXPECT_EQ(Value(events[1].info), Value(Dictionary{{"NewViewSegmentIsOnseg", true},
                                                    {"NewSubDecode", false},
                                                    {"NewViewSegmentIsChange", true}}));
  EXPECT_TRUE(control->getSegmentState());
  // The current channel follows the shown segment's last channel.
  EXPECT_EQ(list.currentChannel(), control->lastChannelALL());
  // Sub-decoding: the other segment's position is 1.
  control->setSegmentChange(true, true);
  EXPECT_EQ(log->take(), (V{"set 232 state=11 manual=0",
                            "set 217 type=5 out=0x2 in=0x0 dst=0,0 crop=0x0 angle=0",
                            "set 217 type=1 out=0x1 in=0x0 dst=0,0 crop=0x0 angle=0"}));
  events = n.take();
  ASSERT_EQ(events.size(), 2u);
  // Both notifications come again, but the change flag is false: one-segment was shown before and
  // still is, only sub-decoding was added.
  EXPECT_EQ(events[1].info.at("NewViewSegmentIsChange"), Value(false));
}

TEST_F(Segments, ThePollerHandsOverPastEachLimit) {
  struct Row {
    const char* what;
    bool firstOneseg, firstSub, oneseg, sub;
    std::vector<std::pair<double, V>> changes;  // seconds after the second change
    int32_t last;
  };
  // Steps are 0.5 s and a limit must be exceeded, not reached. In the first row 3.0 s is not
  // enough, so state 12 comes at 3.5; from there 4.0 is exactly 0.5 s more, so state 13 comes at
  // 4.5. In the second row 4.5 is exactly 1.0 s after 3.5, so state 10 comes at 5.0.
  const Row rows[] = {
      {"10 to 11: 12 after more than 3.0 s, 13 after more than 0.5 s more",
       true,
       false,
       true,
       true,
       {{3.5, {"full", "sub"}}, {4.5, {"full", "alone"}}},
       13},
      {"13 to 12: 11 after more than 3.0 s, 10 after more than 1.0 s more",
       false,
       false,
       false,
       true,
       {{3.5, {"one", "sub"}}, {5.0, {"one", "alone"}}},
       10},
      {"12 to 11: 10 after more than 1.0 s",
       false,
       true,
       true,
       true,
       {{1.5, {"one", "alone"}}},
       10},
      {"11 to 12: 13 after more than 0.5 s",
       true,
       true,
       false,
       true,
       {{1.0, {"full", "alone"}}},
       13},
      {"10 to 13: no row, nothing", true, false, false, false, {}, 13},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // No time passes between the two calls, so nothing armed by the first can fire, and the poller
    // starts from the pair the row names whatever state the previous row ended in.
    control->setSegmentChange(r.firstOneseg, r.firstSub);
    control->setSegmentChange(r.oneseg, r.sub);
    EXPECT_EQ(autoChanges(n, 8), r.changes);
    EXPECT_EQ(control->currentSegmentState(), r.last);
  }
}

TEST_F(Segments, ARefusedChangeKeepsTheStateButStoresPlacesAndPosts) {
  control->setSegmentChange(false, false);
  log->take();
  n.take();
  {
    std::lock_guard l(log->m);
    log->answer = [](char, IReceiverParam* p) { return p->getType() == 232 ? 0x80000002u : 0u; };
  }
  control->setSegmentChange(true, true);
  EXPECT_EQ(control->currentSegmentState(), 13);
  // The receiver's state and the segment stored as shown part here: the first stays 13, the second
  // is already one-segment. The change flag below is true because it goes by the shown segments,
  // not the receiver states.
  EXPECT_TRUE(control->getSegmentState());
  EXPECT_EQ(log->take().size(), 3u) << "the state and both positions";
  auto events = n.take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].info.at("NewViewSegmentIsChange"), Value(true));
  // No hand-over follows a refused change.
  EXPECT_TRUE(autoChanges(n, 5).empty());
  {
    std::lock_guard l(log->m);
    log->answer = nullptr;
  }
}

TEST_F(Segments, AnIsdbTmmSourceHasNoHandOverNoDelayedStepsAndNoOnesegPosition) {
  control->hollisPlayer()->setPlayerItem(std::make_shared<ChannelPlayerItem>(
      Channel::channelWithInfo({{"originalNetworkId", 512}, {"serviceId", 0x8001}})));
  ASSERT_EQ(control->hollisPlayer()->sourceType(), 2);
  log->take();
  control->setSegmentChange(true, false);
  control->setSegmentChange(true, true);
  EXPECT_EQ(requests("set 217"), (V{"set 217 type=1 out=0 in=0x0 dst=0,0 crop=0x0 angle=0",
                                    "set 217 type=1 out=0x1 in=0x0 dst=0,0 crop=0x0 angle=0"}));
  EXPECT_TRUE(autoChanges(n, 5).empty());
  // These are the two delayed steps of switchChannel, called directly; with this source neither
  // sends a state nor posts a change.
  control->setLastChannelSubDecodeOn(true);
  control->judgeLastChannelSegment();
  EXPECT_TRUE(n.take().empty());
  EXPECT_TRUE(sent().empty());
}

TEST_F(Segments, SwitchChannelTheNextChannel) {
  // Delays armed by a tune of both last channels end at the next tune.
  UDSetInteger(static_cast<int32_t>(full1->channelRefId()), keys::UDKeyForLastChannelFull);
  UDSetInteger(static_cast<int32_t>(one1->channelRefId()), keys::UDKeyForLastChannelOne);
  // This tune arms steps for 1.0 s and 6.0 s later. The clock does not move before the next tune,
  // so they are still waiting when it must cancel them; the seven seconds waited afterwards would
  // show either one.
  control->switchChannel();
  control->setNextChannel(full2);
  EXPECT_EQ(control->nextChannel(), full2);
  EXPECT_EQ(list.lastChannelFullseg(), full2);
  EXPECT_EQ(list.lastChannelOneseg(), one2) << "the partner";
  log->take();
  n.take();
  EXPECT_EQ(control->switchChannel(), 0u);
  EXPECT_EQ(sent(), V{"execute 309 form=5 sid=0 ch=27 hz=0"});
  EXPECT_TRUE(autoChanges(n, 7).empty());
  // A channel without a partner removes the other segment's last channel.
  auto lonely = tr(0x7FF0, 0x0410, 33, "単独", 31);
  // The service id 0x0410 has none of the 0x180 bits, so tr makes it a full-segment service, and
  // no listed channel shares its stream. It is stored as the last full-segment channel although it
  // is not listed itself.
  control->setNextChannel(lonely);
  EXPECT_EQ(list.lastChannelOneseg(), nullptr);
  EXPECT_TRUE(UDObject(keys::UDKeyForLastChannelOne).isNull());
  EXPECT_EQ(UDInteger(keys::UDKeyForLastChannelFull), static_cast<int32_t>(lonely->channelRefId()));
}

TEST_F(Segments, SwitchChannelOneLastChannel) {
  struct Row {
    const char* what;
    ChannelPtr* full;
    ChannelPtr* one;
    V sent;
  };
  const Row rows[] = {
      {"only the one-segment one",
       nullptr,
       &one1,
       {"set 232 state=10 manual=0", "execute 309 form=5 sid=0 ch=21 hz=0"}},
      {"only the full-segment one",
       &full2,
       nullptr,
       {"set 232 state=13 manual=0", "execute 309 form=5 sid=0 ch=27 hz=0"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    UDRemoveObject(keys::UDKeyForLastChannelFull);
    UDRemoveObject(keys::UDKeyForLastChannelOne);
    if (r.full)
      UDSetInteger(static_cast<int32_t>((*r.full)->channelRefId()), keys::UDKeyForLastChannelFull);
    if (r.one)
      UDSetInteger(static_cast<int32_t>((*r.one)->channelRefId()), keys::UDKeyForLastChannelOne);
    log->take();
    EXPECT_EQ(control->switchChannel(), 0u);
    EXPECT_EQ(sent(), r.sent);
    // With one last channel there is no other segment to sub-decode, so no step is armed; seven
    // seconds cover both delays.
    EXPECT_TRUE(autoChanges(n, 7).empty());
  }
}

TEST_F(Segments, SwitchChannelBothLastChannels) {
  UDSetInteger(static_cast<int32_t>(full1->channelRefId()), keys::UDKeyForLastChannelFull);
  UDSetInteger(static_cast<int32_t>(one1->channelRefId()), keys::UDKeyForLastChannelOne);
  struct Row {
    const char* what;
    std::optional<bool> stored;
    int64_t viewMode;
    // Passed on as a char. Read as unsigned, -100 would be 156 and pass the limit of 20, which
    // would choose full-segment.
    int cn;
    V sent;
    std::vector<std::pair<double, V>> changes;
  };
  // 521142857 Hz is channel 21: 473142857 + (21 - 13) * 6000000. The number after sub is the
  // service id of the segment that is not shown: 1024 is 0x0400 of full1, and 1416 in the
  // full-segment row is 0x0588 of one1.
  const std::string multiplexOne =
      "execute 327 form=6 sid=0 ch=0 hz=521142857 mode=1 target=3 sub=";
  // With view mode 0 the shown segment comes alone at the tune, sub-decoding of the other is added
  // at 1.0 s, and at 6.0 s the C/N is judged: in these rows 20 and above ends in full-segment
  // alone, less in one-segment alone.
  const Row rows[] = {
      {"one-segment (the default), C/N 19: one-segment kept",
       std::nullopt,
       0,
       19,
       {"set 232 state=10 manual=0", multiplexOne + "1024", "set 232 state=11 manual=0",
        "set 232 state=10 manual=0"},
       {{1.0, {"one", "sub"}}, {6.0, {"one", "alone"}}}},
      {"one-segment, C/N 20: full-segment",
       true,
       0,
       20,
       {"set 232 state=10 manual=0", multiplexOne + "1024", "set 232 state=11 manual=0",
        "set 232 state=13 manual=0"},
       {{1.0, {"one", "sub"}}, {6.0, {"full", "alone"}}}},
      {"C/N as signed: -100 is below 20",
       true,
       0,
       -100,
       {"set 232 state=10 manual=0", multiplexOne + "1024", "set 232 state=11 manual=0",
        "set 232 state=10 manual=0"},
       {{1.0, {"one", "sub"}}, {6.0, {"one", "alone"}}}},
      {"full-segment stored: sub-decoding of one-segment at 1.0 s",
       false,
       0,
       30,
       {"set 232 state=13 manual=0",
        "execute 327 form=6 sid=0 ch=0 hz=521142857 mode=1 target=3 sub=1416",
        "set 232 state=12 manual=0", "set 232 state=13 manual=0"},
       {{1.0, {"full", "sub"}}, {6.0, {"full", "alone"}}}},
      {"view mode 1: no delayed step",
       true,
       1,
       19,
       {"set 232 state=10 manual=0", multiplexOne + "1024"},
       {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.stored)
      UDSetBool(*r.stored, keys::UDKeyForSegmentIsOneseg);
    else
      UDRemoveObject(keys::UDKeyForSegmentIsOneseg);
    UDSetInteger(static_cast<int32_t>(r.viewMode), keys::viewMode);
    signal(r.cn);
    log->take();
    EXPECT_EQ(control->switchChannel(), 0u);
    // A plain setSegmentChange from 10 to 11 would hand over 3.5 s later, here at 4.5 s. The
    // expected lists have nothing between 1.0 and 6.0, so the delayed sub-decoding must not start
    // the poller.
    const auto changes = autoChanges(n, 7);
    EXPECT_EQ(sent(), r.sent);
    // The hand-over after the judgement (no row for 11 to 10 or 11 to 13) changes nothing.
    EXPECT_EQ(changes, r.changes);
  }
}

TEST_F(Segments, SwitchChannelNoLastChannel) {
  log->take();
  EXPECT_EQ(control->switchChannel(), 0u);
  // With nothing stored the first listed channel, full1 on channel 21, is tuned and its own
  // segment is shown: state 13, not the one-segment default.
  EXPECT_EQ(sent(), (V{"set 232 state=13 manual=0", "execute 309 form=5 sid=0 ch=21 hz=0"}));
  EXPECT_EQ(list.lastChannelFullseg(), full1) << "the first listed";
  EXPECT_EQ(list.lastChannelOneseg(), one1);
  UDRemoveObject(keys::UDKeyForLastChannelFull);
  UDRemoveObject(keys::UDKeyForLastChannelOne);
  list.setChannelList(ChannelArray{}, 23);
  EXPECT_EQ(control->switchChannel(), Control::kFailed);
}

TEST_F(Segments, ViewModesAndSegmentChangeModes) {
  // A stored 2 needs the tuner that has a one-segment-only view.
  UDSetInteger(2, keys::viewMode);
  // The stored 2 reads as 1 on this tuner but is not rewritten. Setting 1 is compared with the
  // value read and counts as no change, so the 2 stays in the store, as checked below.
  EXPECT_EQ(control->viewMode(), 1);
  n.take();
  control->setViewMode(1);
  EXPECT_TRUE(n.take().empty()) << "unchanged";
  EXPECT_EQ(UDInteger(keys::viewMode), 2);
  control->setViewMode(0);
  auto events = n.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, ViewModeDidChangeNotification);
  EXPECT_EQ(events[0].info.at("ViewMode"), Value(0));
  EXPECT_EQ(control->getSegmentChangeMode(), 0u);

  log->take();
  // Mode 2 sets view mode 1 with one-segment alone, state 10; mode 1 shows full-segment alone,
  // state 13.
  control->setSegmentChangeMode(2);
  EXPECT_EQ(control->viewMode(), 1);
  EXPECT_EQ(control->getSegmentChangeMode(), 2u);
  control->setSegmentChangeMode(1);
  EXPECT_EQ(control->getSegmentChangeMode(), 1u);
  EXPECT_EQ(sent(), (V{"set 232 state=10 manual=0", "set 232 state=13 manual=0"}));
  n.take();
  // Modes end at 2: a 3 is dropped without a notification or a receiver call, and mode 1 stays.
  control->setSegmentChangeMode(3);
  EXPECT_TRUE(n.take().empty());
  EXPECT_TRUE(log->take().empty());
  EXPECT_EQ(control->getSegmentChangeMode(), 1u);
  // Mode 0 sends no segment state: the list checked after the toggles holds only theirs.
  // Full-segment from mode 1 is therefore still shown, and the first toggle returns true for
  // one-segment.
  control->setSegmentChangeMode(0);
  EXPECT_EQ(control->getSegmentChangeMode(), 0u);

  // Toggling shows the other segment alone.
  EXPECT_TRUE(control->toggleSegmentChange());
  EXPECT_FALSE(control->toggleSegmentChange());
  EXPECT_EQ(sent(), (V{"set 232 state=10 manual=0", "set 232 state=13 manual=0"}));
}

TEST_F(Segments, AHandOverAskedFromASerialQueueCompletes) {
  {
    foundation::SerialQueue queue("html-bridge");
    std::atomic<bool> done{false};
    // The test thread only sleeps until the calls are done and does not run the main executor, so
    // a setSegmentChange that waited for main would never finish here.
    queue.post([&] {
      control->setSegmentChange(true, false);
      control->setSegmentChange(true, true);
      done = true;
    });
    while (!done) std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_EQ(autoChanges(n, 6),
            (std::vector<std::pair<double, V>>{{3.5, {"full", "sub"}}, {4.5, {"full", "alone"}}}));
  EXPECT_EQ(control->currentSegmentState(), 13);
  // The stored segment follows a hand-over too, not only the receiver's state.
  EXPECT_FALSE(control->getSegmentState());
}

}  // namespace

namespace {

using namespace controltest;

TEST_F(Segments, LastChannelsOfTheShownSegment) {
  // None stored: the first listed, for the shown segment and the last channel alike.
  EXPECT_EQ(control->lastChannelALL(), full1);
  EXPECT_EQ(control->lastChannel(), full1);
  UDSetInteger(static_cast<int32_t>(one2->channelRefId()), keys::UDKeyForLastChannelOne);
  UDSetInteger(static_cast<int32_t>(full2->channelRefId()), keys::UDKeyForLastChannelFull);
  UDRemoveObject(keys::UDKeyForSegmentIsOneseg);
  EXPECT_EQ(control->lastChannelALL(), one2) << "one-segment when nothing is stored";
  UDSetBool(false, keys::UDKeyForSegmentIsOneseg);
  EXPECT_EQ(control->lastChannelALL(), full2);
  EXPECT_EQ(control->lastChannelTR(), full2);
  EXPECT_EQ(control->lastChannel(), full2);
  EXPECT_EQ(control->lastChannelBS(), nullptr);
  EXPECT_EQ(control->lastChannelCS(), nullptr);
  // A stored channel no longer listed: the first listed.
  list.setChannelList(ChannelArray{full1, one1}, 23);
  EXPECT_EQ(control->lastChannelALL(), full1);
  EXPECT_EQ(control->lastChannel(), full1);
  // A stored channel listed but not shown in the lists (a data service): the shown segment's
  // last channel is it, the last channel to play the first listed.
  const ChannelPtr data = Channel::channelWithInfo({{"originalNetworkId", 0x7FE0},
                                                    {"transportStreamId", 0x7FE0},
                                                    {"serviceId", 0x0410},
                                                    {"serviceType", 192},
                                                    {"threeDigitNumber", 1}});
  // The data service stands first, so full1 as the fallback shows that the search passes over
  // channels the lists do not show.
  list.setChannelList(ChannelArray{data, full1, one1}, 23);
  UDSetInteger(static_cast<int32_t>(data->channelRefId()), keys::UDKeyForLastChannelFull);
  EXPECT_EQ(control->lastChannelALL(), data);
  EXPECT_EQ(control->lastChannel(), full1);
  list.setChannelList(ChannelArray{}, 23);
  EXPECT_EQ(control->lastChannel(), nullptr);
  // An empty list leaves no fallback, and the stored reference alone yields no channel.
  EXPECT_EQ(control->lastChannelALL(), nullptr);
}

}  // namespace
