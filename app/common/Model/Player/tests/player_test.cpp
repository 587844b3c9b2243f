// The player bridge on fake receivers: item sequences as a table (receiver made again or kept,
// interfaces made, set up and torn down, notifications, source type), refused and absent items,
// the record roots handed to each receiver, notes to the interfaces, the interfaces' access to
// their own receiver only; the items' stream-source types, the error codes and the playback
// sources' equality.
#include <gtest/gtest.h>

#include "player_fakes.h"

namespace {

using namespace playertest;
using foundation::Value;

const std::vector<std::string> kNames = {HollisPlayerWillChangePlayerItemNotification,
                                         HollisPlayerDidChangeReceiverControlNotification,
                                         HollisPlayerDidChangePlayerItemNotification};

// Runs a real ControlModel and HollisPlayer over fake receivers. A test drives the bridge, then
// reads three records: `log` for receiver calls, `interfaces.log` for interface calls and `notes`
// for notifications. Reading a log empties it, so each look covers only what happened since the
// last one.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    // The options carry a raw pointer to this manager, so it is made before the model and released
    // after it.
    usb = std::make_unique<USBManager>(0, zusb::simulatedBackend());
    ControlModelOptions o;
    o.usbManager = usb.get();
    // The capture copies the shared pointer, so the factory holds the log itself and not the
    // fixture.
    o.receiverFactory = [log = log] { return std::make_unique<FakeReceiverFactory>(log); };
    o.playerBridgeFactory = HollisPlayer::factory(interfaces.makers());
    model = ControlModel::initWithStreamSourceType(259, false, &device, o);
    ASSERT_TRUE(model);
    model->createHollisPlayer();
    bridge = std::dynamic_pointer_cast<HollisPlayer>(model->hollisPlayer());
    ASSERT_TRUE(bridge);
    // Drops what the set-up itself logged, so that a test's first look shows only calls it caused.
    log->take();
  }
  void TearDown() override {
    // The fixture's hold on the bridge goes first, then the model ends. Work still queued for the
    // main executor runs while the logs exist, and the USB manager goes last. The check on `model`
    // covers a set-up that failed before making one.
    bridge.reset();
    if (model) model->term();
    model.reset();
    main.runPending();
    usb.reset();
  }
  // The receiver calls since the last look, without the requests of the record roots.
  std::vector<std::string> lifeCalls() {
    // Taking the log also discards the calls filtered out here, so a test that wants the other
    // requests must read `log` directly.
    std::vector<std::string> out;
    for (auto& c : log->take())
      if (c.rfind("create", 0) == 0 || c == "destroy") out.push_back(c);
    return out;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& e : notes.take()) out.push_back(e.name);
    return out;
  }

  // Members are built in this order and destroyed in reverse: the executor needs the clock, and
  // the scoped executor needs the executor. `interfaces` stands before the model because its
  // makers capture a raw pointer to it.
  Sandbox sandbox;
  zeph::sync::TestClock clock;
  foundation::ManualExecutor main{clock};
  foundation::ScopedMainExecutor scoped{main};
  std::shared_ptr<ReceiverLog> log = std::make_shared<ReceiverLog>();
  RecordingDeviceDelegate device;
  Interfaces interfaces;
  Notifications notes{kNames};
  std::unique_ptr<USBManager> usb;
  std::shared_ptr<ControlModel> model;
  std::shared_ptr<HollisPlayer> bridge;
};

using V = std::vector<std::string>;
// Expected when the receiver is made again: its own notification falls between the will-change and
// the did-change of the item.
const V kMade = {HollisPlayerWillChangePlayerItemNotification,
                 HollisPlayerDidChangeReceiverControlNotification,
                 HollisPlayerDidChangePlayerItemNotification};
// Expected when the receiver is kept: the item changes, but no receiver change is announced.
const V kKept = {HollisPlayerWillChangePlayerItemNotification,
                 HollisPlayerDidChangePlayerItemNotification};
// Expected when nothing is played afterwards, for a null item or a refused receiver: the
// will-change has no did-change after it.
const V kDropped = {HollisPlayerWillChangePlayerItemNotification};

PlayerItemPtr live(uint16_t sid = 0x400) {
  return std::make_shared<ChannelPlayerItem>(channelOf(0x7FE0, sid));
}
PlayerItemPtr file(int32_t profile, int32_t index = 1) {
  return std::make_shared<FileContentPlayerItem>(contentOf(profile, index));
}

// The steps share one bridge, and each starts from the state the step before it left. Moving or
// removing a row therefore changes what its neighbours must expect: the second live channel makes
// nothing only because the first already made its receiver, recorder and library.
TEST_F(Bridge, ItemSequences) {
  struct Step {
    const char* what;
    PlayerItemPtr item;
    V receiver;    // made and destroyed
    V interfaces;  // made, set up, torn down, told the item
    V posted;
    int64_t sourceType;
  };
  // In a create entry the first number is the receiver's type, and the last is 2 in the ISDB-Tmm
  // rows and 0 in the others. The step from the ISDB-Tmm recording to the one-segment one shows
  // why the source type alone cannot decide whether to keep a receiver: both report 3 and both
  // create a 4097, yet the receiver must be made again.
  const Step steps[] = {
      {"a live channel: receiver 259, recorder and library", live(), V{"destroy", "create 259/0/0"},
       V{"make recorder", "make library", "setUp recorder", "setUp library"}, kMade, 1},
      {"another live channel of the same kinds: kept", live(0x408), V{}, V{}, kKept, 1},
      {"a full-segment recording: 4098, player and library", file(4098),
       V{"destroy", "create 4098/0/0"},
       V{"tearDown recorder", "tearDown library", "make player", "make library", "setUp player",
         "setUp library", "item player 3"},
       kMade, 4},
      {"another full-segment recording: kept, the player told", file(4098, 2), V{},
       V{"item player 3"}, kKept, 4},
      {"an ISDB-Tmm recording (profile 4097): 4099 served as 4097 of the ISDB-Tmm standard",
       file(4097), V{"destroy", "create 4097/0/2"},
       V{"tearDown player", "tearDown library", "make player", "make library", "setUp player",
         "setUp library", "item player 3"},
       kMade, 3},
      {"a one-segment recording (profile 3): 4097", file(3), V{"destroy", "create 4097/0/0"},
       V{"tearDown player", "tearDown library", "make player", "make library", "setUp player",
         "setUp library", "item player 3"},
       kMade, 3},
      {"a reload of it: always made again",
       std::make_shared<FileContentReloadPlayerItem>(contentOf(3, 1)),
       V{"destroy", "create 4097/0/0"},
       V{"tearDown player", "tearDown library", "make library", "setUp library"}, kMade, 3},
      {"the same reload again: made again",
       std::make_shared<FileContentReloadPlayerItem>(contentOf(3, 1)),
       V{"destroy", "create 4097/0/0"}, V{"tearDown library", "make library", "setUp library"},
       kMade, 3},
      {"a channel scan: 259", std::make_shared<ChannelScanPlayerItem>(1),
       V{"destroy", "create 259/0/0"}, V{"tearDown library", "make library", "setUp library"},
       kMade, 1},
      {"the same channel scan again: made again", std::make_shared<ChannelScanPlayerItem>(1),
       V{"destroy", "create 259/0/0"}, V{"tearDown library", "make library", "setUp library"},
       kMade, 1},
      {"an ISDB-Tmm channel: 260", std::make_shared<ChannelPlayerItem>(channelOf(512, 0x8000)),
       V{"destroy", "create 260/0/2"},
       V{"tearDown library", "make recorder", "make library", "setUp recorder", "setUp library"},
       kMade, 2},
      {"no item: torn down, the receiver kept, nothing played", nullptr, V{},
       V{"tearDown recorder", "tearDown library"}, kDropped, 0},
      {"a live channel after none: made again", live(), V{"destroy", "create 259/0/0"},
       V{"make recorder", "make library", "setUp recorder", "setUp library"}, kMade, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    bridge->setPlayerItem(s.item);
    EXPECT_EQ(lifeCalls(), s.receiver);
    EXPECT_EQ(interfaces.log->take(), s.interfaces);
    EXPECT_EQ(names(), s.posted);
    EXPECT_EQ(bridge->sourceType(), s.sourceType);
    // Compares pointers: the bridge must hold the very item it was given, not an equal one.
    EXPECT_EQ(bridge->playerItem(), s.item);
    const int64_t type = s.item ? s.item->playerItemType() : 0;
    // The controllers follow the item's type, not its source type. A reload has type 4, so it gets
    // no playback controller although it is a recording; a scan has neither controller. The
    // library exists for every item except null.
    EXPECT_EQ(bridge->recorderController() != nullptr, type == PlayerItem::kTypeChannel);
    EXPECT_EQ(bridge->playbackController() != nullptr, type == PlayerItem::kTypeFileContent);
    EXPECT_EQ(bridge->fileContentLibrary() != nullptr, s.item != nullptr);
  }
}

TEST_F(Bridge, PostsOnTheCallersThreadWithTheBridgeAsObject) {
  // No pending main-executor work is run here, so the notifications must be posted during the call
  // itself.
  bridge->setPlayerItem(live());
  for (const auto& o : notes.objects()) EXPECT_EQ(o, bridge->notificationObject());
  for (const auto& e : notes.events()) EXPECT_EQ(e.thread, std::this_thread::get_id());
}

TEST_F(Bridge, ARefusedReceiverLeavesNothingPlayed) {
  bridge->setPlayerItem(live());
  // Clears the traces of the first item, so that the checks below see only the refused change.
  interfaces.log->take();
  names();
  {
    std::lock_guard l(log->m);
    // The fake receivers share this log, hence the lock. From here on a receiver of type 4098 is
    // refused.
    log->refused.insert(4098);
  }
  bridge->setPlayerItem(file(4098));
  EXPECT_EQ(names(), kDropped);
  EXPECT_EQ(interfaces.log->take(), (V{"tearDown recorder", "tearDown library"}));
  // The earlier live item is not restored: its interfaces are already torn down and its receiver
  // is gone, so the bridge reports no item, source type 0 and no receiver.
  EXPECT_EQ(bridge->playerItem(), nullptr);
  EXPECT_EQ(bridge->sourceType(), 0);
  EXPECT_TRUE(bridge->interfaces().empty());
  EXPECT_EQ(bridge->receiverControl(), nullptr);
}

TEST_F(Bridge, RecordRootsGoToEachNewReceiver) {
  std::vector<std::string> roots;
  {
    std::lock_guard l(log->m);
    // Records the roots carried by calls with verb 's' and answers 0 to each call. The lambda
    // refers to the local `roots`, which is why it must be removed before the test returns.
    log->answer = [&roots](char verb, IReceiverParam* p) -> uint32_t {
      if (verb != 's') return 0;
      // The type number selects the cast: 245 is the path list, and 223 below is a single root.
      if (p->getType() == 245) {
        std::string s = "list";
        for (const auto& path : static_cast<CReceiverRootPathList*>(p)->paths) s += " " + path;
        roots.push_back(s);
      }
      if (p->getType() == 223) {
        auto* root = static_cast<CReceiverSdRoot*>(p);
        const char* fullseg = nullptr;
        // The full-segment path is a pointer stored in raw bytes. The copy takes out the pointer,
        // not the text. A root with `cardRoot` set is the one-segment kind, so it is told apart by
        // that field first.
        std::memcpy(&fullseg, root->fsInit.bytes, sizeof fullseg);
        roots.push_back(root->cardRoot ? std::string("oneseg ") + root->cardRoot
                                       : std::string("fullseg ") + (fullseg ? fullseg : "null"));
      }
      return 0;
    };
  }
  // Before any receiver is the bridge's, the roots are only kept.
  bridge->setRecordPath("/rec/a");
  bridge->setRecordPathList({"/rec/a", "/media/b/rec"});
  EXPECT_TRUE(roots.empty());
  bridge->setPlayerItem(live());
  // A new receiver gets the list first, then the one-segment and the full-segment root, both from
  // the same record path.
  EXPECT_EQ(roots, (V{"list /rec/a /media/b/rec", "oneseg /rec/a", "fullseg /rec/a"}));
  roots.clear();
  bridge->setRecordPath("/rec/c");
  // With a receiver in place, a changed path is sent at once as its two roots, without the list.
  EXPECT_EQ(roots, (V{"oneseg /rec/c", "fullseg /rec/c"}));
  roots.clear();
  bridge->setPlayerItem(file(4098));
  // The new receiver gets the latest path, /rec/c, while the list still names /rec/a: setting the
  // path does not edit the list.
  EXPECT_EQ(roots, (V{"list /rec/a /media/b/rec", "oneseg /rec/c", "fullseg /rec/c"}));
  EXPECT_EQ(bridge->recordPath(), "/rec/c");
  {
    std::lock_guard l(log->m);
    // The fixture's tear-down ends the model after `roots` is gone, and a call reaching the hook
    // then would write to a dead vector.
    log->answer = nullptr;
  }
}

TEST_F(Bridge, NotesReachTheInterfacesInOrderUntilTheirTearDown) {
  bridge->setPlayerItem(live());
  interfaces.log->take();
  HollisTOT tot;
  bridge->handleHollisNote(&tot);
  // The recorder hears a note before the library, the order in which they were made.
  EXPECT_EQ(interfaces.log->take(), (V{"note recorder 32", "note library 32"}));
  // The model hands each note to the bridge first, kinds without a handler included.
  HollisFirmwareProgress progress;
  // The model's result speaks only of its own handlers: it reports a bad note, yet both interfaces
  // have received it.
  EXPECT_EQ(model->notify(&progress), ControlModel::kBadNote);
  EXPECT_EQ(interfaces.log->take(), (V{"note recorder 9", "note library 9"}));
  // The note sent after the end must leave no trace, so the log holds the two tear-downs alone.
  bridge->term();
  bridge->handleHollisNote(&tot);
  EXPECT_EQ(interfaces.log->take(), (V{"tearDown recorder", "tearDown library"}));
  for (const auto& i : interfaces.all()) EXPECT_EQ(i->lateNotes(), 0);
  // An ended bridge plays nothing more and forgets its receiver.
  EXPECT_EQ(bridge->receiverControl(), nullptr);
  // An item set after the end is ignored without an error: none is held and no interface is made.
  bridge->setPlayerItem(live());
  EXPECT_EQ(bridge->playerItem(), nullptr);
  EXPECT_TRUE(interfaces.log->take().empty());
}

TEST_F(Bridge, InterfacesReachOnlyTheReceiverTheyWereMadeFor) {
  bridge->setPlayerItem(live());
  // The shared pointers keep the interfaces alive after their tear-down, so they can still be
  // asked later.
  auto first = interfaces.all();
  ASSERT_EQ(first.size(), 2u);
  log->take();
  // The argument is what comes back when no receiver is reached. The receiver itself answers 0, so
  // the two outcomes cannot be confused.
  EXPECT_EQ(first[0]->ask(0x80000004), 0u);
  EXPECT_EQ(log->take(), V{"get 130"});
  bridge->setPlayerItem(file(4098));
  log->take();
  // Torn down with their receiver: no request reaches the new one.
  EXPECT_EQ(first[0]->ask(0x80000004), 0x80000004u);
  EXPECT_EQ(first[1]->ask(0x80000004), 0x80000004u);
  EXPECT_TRUE(log->take().empty());
  // The last interface made is the library of the recording, which belongs to the current
  // receiver.
  auto second = interfaces.all().back();
  EXPECT_EQ(second->ask(0x80000004), 0u);
  // After the model's stop no interface reaches any receiver.
  model->term();
  // Ending the model is enough to cut the access; the test does not end the bridge itself.
  EXPECT_EQ(second->ask(0x80000004), 0x80000004u);
}

TEST(PlayerItems, StreamSourceTypes) {
  struct Row {
    const char* what;
    PlayerItemPtr item;
    int64_t type;
    int32_t source;
  };
  // The broadcast type is compared as a whole, not by bits: a scan of 8 gives 260, but 9, which is
  // 8 + 1, gives 259. For recordings the profile decides, so a reload of profile 4098 gets the
  // same 4098 as a first play.
  const Row rows[] = {
      {"base", std::make_shared<PlayerItem>(), 0, 259},
      {"terrestrial channel", live(), 1, 259},
      {"one-segment channel", std::make_shared<ChannelPlayerItem>(channelOf(0x7FE0, 0x5A1)), 1,
       259},
      {"BS channel", std::make_shared<ChannelPlayerItem>(channelOf(4, 101)), 1, 259},
      {"ISDB-Tmm channel", std::make_shared<ChannelPlayerItem>(channelOf(512, 0x8001)), 1, 260},
      {"scan terrestrial", std::make_shared<ChannelScanPlayerItem>(1), 2, 259},
      {"scan ISDB-Tmm", std::make_shared<ChannelScanPlayerItem>(8), 2, 260},
      {"scan both waves", std::make_shared<ChannelScanPlayerItem>(9), 2, 259},
      {"recording profile 4097", file(4097), 3, 4099},
      {"recording profile 4098", file(4098), 3, 4098},
      {"recording profile 3", file(3), 3, 4097},
      {"recording without content", std::make_shared<FileContentPlayerItem>(nullptr), 3, 4097},
      {"reload profile 4098", std::make_shared<FileContentReloadPlayerItem>(contentOf(4098, 1)), 4,
       4098},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.item->playerItemType(), r.type);
    EXPECT_EQ(r.item->streamSourceType(), r.source);
  }
  // Both 4097 and 4099 fold into 3, so a source type cannot be turned back into a stream-source
  // type. The unknown value 0 gives 0.
  EXPECT_EQ(HollisPlayer::sourceTypeOf(259), 1);
  EXPECT_EQ(HollisPlayer::sourceTypeOf(260), 2);
  EXPECT_EQ(HollisPlayer::sourceTypeOf(4097), 3);
  EXPECT_EQ(HollisPlayer::sourceTypeOf(4099), 3);
  EXPECT_EQ(HollisPlayer::sourceTypeOf(4098), 4);
  EXPECT_EQ(HollisPlayer::sourceTypeOf(0), 0);
}

TEST(PlayerItems, ErrorCodesOfTheReceiversResults) {
  // The codes are not one fixed offset. Results 0x80000001 to 0x80000006 give their low digit plus
  // one, while 0x80000009 to 0x8000000D give it minus one: 0x8000000A gives 9. Everything else
  // listed except 0 becomes the general code 1, including a 1 without the high bit.
  const std::pair<uint32_t, KVCError> rows[] = {
      {0, 0},          {0x80000001, 2},  {0x80000002, 3},  {0x80000003, 4},  {0x80000004, 5},
      {0x80000005, 6}, {0x80000006, 7},  {0x80000007, 1},  {0x80000008, 1},  {0x80000009, 8},
      {0x8000000A, 9}, {0x8000000B, 10}, {0x8000000C, 11}, {0x8000000D, 12}, {0x8000000E, 1},
      {0x80000000, 1}, {1, 1},           {0xFFFFFFFF, 1},
  };
  for (const auto& [result, code] : rows) EXPECT_EQ(KVCErrorFromRCUError(result), code) << result;
  // Code 0 means no error, so no error object is made for it.
  EXPECT_FALSE(errorWithKVCError(0));
  ASSERT_TRUE(errorWithKVCError(9));
  EXPECT_EQ(errorWithKVCError(9)->code, 9);
  const Value v = kvcErrorValue(*errorWithKVCError(9));
  EXPECT_EQ(v["domain"], Value("jp.zeph.mobile.HollisPlayer.KVCError"));
  // An error must survive the trip to a value and back unchanged.
  EXPECT_EQ(kvcErrorFromValue(v), errorWithKVCError(9));
}

TEST(PlaybackSources, Equality) {
  // `sameId` is a separate object with the same numbers as `a`, so a comparison of pointers would
  // fail the first row.
  auto a = channelOf(0x7FE0, 0x400), sameId = channelOf(0x7FE0, 0x400),
       other = channelOf(0x7FE0, 0x408);
  const LiveSource liveA(a), liveSame(sameId), liveOther(other), liveNone(nullptr);
  // `rec1` and `rec1Again` differ in profile, 4098 against 3, but share index 1. They must be
  // equal because only the index counts.
  const RecSource rec1(contentOf(4098, 1)), rec1Again(contentOf(3, 1)), rec2(contentOf(4098, 2)),
      recNone(nullptr);
  const PlaybackSource base;
  struct Row {
    const char* what;
    // Held by reference because a copy would be cut down to the base class and would run the
    // base's comparison instead of the override.
    const PlaybackSource& a;
    const PlaybackSource* b;
    bool equal;
  };
  const Row rows[] = {
      {"live, same channel id, other object", liveA, &liveSame, true},
      {"live, other channel", liveA, &liveOther, false},
      {"live against recording", liveA, &rec1, false},
      {"live against nothing", liveA, nullptr, false},
      {"live without channel", liveNone, &liveA, false},
      {"live against one without channel", liveA, &liveNone, false},
      {"recording, same index", rec1, &rec1Again, true},
      {"recording, other index", rec1, &rec2, false},
      {"recording against live", rec1, &liveA, false},
      {"recording without content", recNone, &rec1, false},
      {"base against itself", base, &base, true},
      {"base against another", base, &liveA, false},
  };
  for (const Row& r : rows) EXPECT_EQ(r.a.isEqualToPlaybackSource(r.b), r.equal) << r.what;
  EXPECT_FALSE(liveA.isRec());
  EXPECT_TRUE(rec1.isRec());
}

}  // namespace
