// Receiver notes to notifications: each kind's name, userInfo and thread, or its refusal; the
// TOT ring; programme-update ids; the NIT store and the transport-stream check on the test
// clock; channel-scan reports to the scan delegate.
#include <cmath>

#include "control_model_fakes.h"

namespace {

using namespace cmtest;
using foundation::Array;
using foundation::Dictionary;
using foundation::Value;
using std::chrono::milliseconds;

// Fixture that drives a model over a fake receiver and a fake player bridge, with main-thread work
// run by hand on a test clock. The members are declared so that each one outlives those that lean
// on it: the clock before the executor that reads it, and the executor before the scope that
// installs it.
class Notes : public ::testing::Test {
 protected:
  void SetUp() override {
    usb = std::make_unique<USBManager>(0, zusb::simulatedBackend());
    ControlModelOptions o;
    o.usbManager = usb.get();
    // The capture copies the shared pointer, so a factory made later, when the receiver is built
    // again, still writes to the same log as the test reads.
    o.receiverFactory = [log = log] { return std::make_unique<FakeReceiverFactory>(log); };
    o.playerBridgeFactory = bridges.factory();
    // Records each id the model asks for and answers with the channel the test has set, which is
    // null until then. The lock is there because the lookup may come from a thread other than the
    // test's.
    o.channelWithId = [this](uint32_t id) -> ChannelPtr {
      std::lock_guard l(lookupMutex);
      lookups.push_back(id);
      return lastChannel;
    };
    options = o;
  }
  // Building the model is left to the test, as the stream source type is fixed at creation: 259 by
  // default, 260 for the multimedia test. The player must be created before the bridge is fetched,
  // since the maker hands out the last bridge it made.
  void startModel(int32_t type = 259) {
    model = ControlModel::initWithStreamSourceType(type, false, &device, options);
    ASSERT_TRUE(model);
    model->createHollisPlayer();
    bridge = bridges.last();
    ASSERT_TRUE(bridge);
  }
  // The order matters: the model is ended and released first, then the tasks it left on main are
  // run, and the USB manager goes last because the options gave the model only a raw pointer to
  // it.
  void TearDown() override {
    if (model) model->term();
    model.reset();
    main.runPending();
    usb.reset();
  }
  // Delivers the note on a thread of its own, as the receiver's note thread does.
  std::thread::id deliver(const IHollisNote& note) {
    // Written by the thread and read after the join, so it needs no lock. The join also means that
    // delivery is over when the call returns: a test can check the outcome at once, and data the
    // note points to has to live only for the length of the call.
    std::thread::id id;
    std::thread t([&] {
      id = std::this_thread::get_id();
      current(*log)->deliver(note);
    });
    t.join();
    return id;
  }

  Sandbox sandbox;
  zeph::sync::TestClock clock;
  foundation::ManualExecutor main{clock};
  foundation::ScopedMainExecutor scoped{main};
  std::shared_ptr<ReceiverLog> log = std::make_shared<ReceiverLog>();
  BridgeMaker bridges;
  RecordingDeviceDelegate device;
  std::unique_ptr<USBManager> usb;
  ControlModelOptions options;
  std::shared_ptr<ControlModel> model;
  std::shared_ptr<FakePlayerBridge> bridge;
  std::mutex lookupMutex;
  std::vector<uint32_t> lookups;
  ChannelPtr lastChannel;
};

// A note that has a kind and nothing else, for kinds where the outcome must not depend on any
// field.
template <uint32_t Kind>
std::unique_ptr<IHollisNote> bare() {
  return std::make_unique<zeph::receiver::NoteOf<Kind>>();
}

// Moves a note of a concrete type to the heap behind the common interface, so that notes of
// different types fit in one table.
template <class T>
std::unique_ptr<IHollisNote> own(T note) {
  return std::make_unique<T>(std::move(note));
}

HollisEpg epg(uint32_t wave, std::vector<uint16_t> ids) {
  HollisEpg n;
  n.wave = wave;
  n.serviceIds = std::move(ids);
  return n;
}
// Only the judged value varies while the current one stays at 13, so the differing results in the
// table can come from the judged value alone.
HollisSegmentChange segment(uint32_t judged) {
  HollisSegmentChange n;
  n.judged = judged;
  n.current = 13;
  return n;
}
HollisProgramUpdate update(uint16_t sid, uint32_t seg) {
  HollisProgramUpdate n;
  n.serviceId = sid;
  n.segment = seg;
  return n;
}
HollisParentalLock parental(uint8_t locked) {
  HollisParentalLock n;
  n.locked = locked;
  return n;
}

// Runs every row twice: first by a direct call to the model, which shows the result code, then
// through the registered observer, which shows the thread the notification is posted on. Rows that
// post nothing stop after the direct call.
TEST_F(Notes, EachKindPostsItsNotificationOnTheNoteThreadOrIsRefused) {
  startModel();
  struct Case {
    std::unique_ptr<IHollisNote> note;
    uint32_t result;
    std::string name;  // "" posts nothing
    Dictionary info;
  };
  std::vector<Case> cases;
  auto add = [&](std::unique_ptr<IHollisNote> n, uint32_t r, std::string name = "",
                 Dictionary info = {}) {
    cases.push_back({std::move(n), r, std::move(name), std::move(info)});
  };
  // Passed to the note as pointer and count, so the array stays in scope until the last delivery.
  // The codes themselves are not expected in the posted info.
  const uint32_t codes[] = {0xE200, 0xE201};
  // The first argument picks the name and comes back as InfoType, the second comes back as Action,
  // then follow main code and sub code. The fifth is inverted on the way: 0 gives isFromOneseg
  // true, 1 gives false.
  add(own(HollisInformation(1, 1, 0xE200, 5, 0, codes, 2)), 0, "HollisInformation::CAUTION",
      {{"InfoType", 1},
       {"MainCode", 0xE200},
       {"SubCode", 5},
       {"Action", 1},
       {"isFromOneseg", true}});
  add(own(HollisInformation(3, 0, 0x0200, 0, 1)), 0, "HollisInformation::TUNER",
      {{"InfoType", 3},
       {"MainCode", 0x200},
       {"SubCode", 0},
       {"Action", 0},
       {"isFromOneseg", false}});
  add(own(HollisInformation(0, 0, 7, 8, 1)), 0, "HollisInformation::MESSAGE",
      {{"InfoType", 0}, {"MainCode", 7}, {"SubCode", 8}, {"Action", 0}, {"isFromOneseg", false}});
  add(own(HollisInformation(2, 0, 7, 8, 1)), 0, "HollisInformation::UPDATED",
      {{"InfoType", 2}, {"MainCode", 7}, {"SubCode", 8}, {"Action", 0}, {"isFromOneseg", false}});
  // Types 0 to 3 have a name each. Type 4 has none, yet the note is accepted with 0 and simply
  // posts nothing.
  add(own(HollisInformation(4, 0, 7, 8, 1)), 0);
  add(own(update(0x0400, 1)), 0, kProgramUpdateWithServiceIdNotification, {{"ServiceId", 0x400}});
  add(own(parental(1)), 0, kParentalLockNotification, {{"isLimit", true}});
  add(own(parental(0)), 0, kParentalLockNotification, {{"isLimit", false}});
  // The wave is translated rather than copied: 2 and 4 keep their value, but 8 in the row further
  // down comes out as broadcastType 1. An empty id list still posts, with an empty array.
  add(own(epg(2, {1024, 1025})), 0, kEpgNotification,
      {{"broadcastType", 2}, {"serviceIDs", Array{1024, 1025}}});
  add(own(epg(4, {})), 0, kEpgNotification, {{"broadcastType", 4}, {"serviceIDs", Array{}}});
  add(own(epg(8, {3})), 0, kEpgNotification, {{"broadcastType", 1}, {"serviceIDs", Array{3}}});
  add(own(HollisStreamMessage(0, 0, 0, 1)), 0, kFirstFrameDisplayedNotification);
  // Only the low 16 bits of the third field are reported: 0x12345 becomes 0x2345. The two rows
  // below show what silences this message: a second field of 1, or a third field of 0.
  add(own(HollisStreamMessage(5, 0, 0x12345, 1)), 0, kSdCardInfoOccurredNotification,
      {{"MainCode", 0x2345}});
  add(own(HollisStreamMessage(5, 1, 3, 1)), 0);
  add(own(HollisStreamMessage(5, 0, 0, 1)), 0);
  add(own(HollisStreamMessage(7, 0, 0, 1)), 0, kEndOfStreamNotification);
  add(own(HollisStreamMessage(12, 1, 0, 1)), 0, kFilePlayErrorNotification);
  add(own(HollisStreamMessage(3, 0, 0, 1)), 0);
  // The judged value decides both flags: 10 and 11 are one-segment, 12 and 13 are not, and 11 and
  // 12 are the two with subDecode set. The value 14 lies outside this range and posts nothing.
  add(own(segment(10)), 0, kAutoSegmentChangeNotification,
      {{"isOneseg", true}, {"subDecode", false}});
  add(own(segment(11)), 0, kAutoSegmentChangeNotification,
      {{"isOneseg", true}, {"subDecode", true}});
  add(own(segment(12)), 0, kAutoSegmentChangeNotification,
      {{"isOneseg", false}, {"subDecode", true}});
  add(own(segment(13)), 0, kAutoSegmentChangeNotification,
      {{"isOneseg", false}, {"subDecode", false}});
  add(own(segment(14)), 0);
  // Accepted silently: the time is only stored, which the ring test below checks.
  add(own(HollisTOT()), 0);
  // Kinds received without reading their fields, and kinds without a handler.
  add(bare<7>(), 0);
  add(bare<11>(), 0);
  add(bare<12>(), 0);
  add(bare<13>(), 0);
  add(bare<16>(), 0);
  add(bare<18>(), 0);
  add(bare<19>(), 0);
  add(bare<20>(), 0);
  add(bare<25>(), 0);
  add(bare<30>(), 0);
  add(bare<33>(), 0);
  add(bare<34>(), 0);
  add(bare<35>(), 0);
  // From here on the kinds are refused with kBadNote, unlike the rows above, which answer 0 even
  // where nothing is posted. The last row uses 1000 to cover a kind far beyond the others.
  add(bare<3>(), ControlModel::kBadNote);
  add(bare<5>(), ControlModel::kBadNote);
  add(bare<6>(), ControlModel::kBadNote);
  add(bare<8>(), ControlModel::kBadNote);
  add(bare<9>(), ControlModel::kBadNote);
  add(bare<10>(), ControlModel::kBadNote);
  add(bare<36>(), ControlModel::kBadNote);
  add(bare<1000>(), ControlModel::kBadNote);

  // Listens to all names, not just the expected one, so that a stray extra notification also fails
  // a row.
  Notifications notes(allNames());
  for (const Case& c : cases) {
    const uint32_t kind = c.note->getType();
    SCOPED_TRACE(testing::Message() << "kind " << kind << " " << c.name);
    // Emptied for each row because the second delivery of the row before has also reached the
    // bridge, and the check below expects exactly one entry.
    bridge->notes.clear();
    EXPECT_EQ(model->notify(c.note.get()), c.result);
    EXPECT_EQ(bridge->notes, std::vector<uint32_t>{kind}) << "the bridge sees every note first";
    auto posted = notes.take();
    if (c.name.empty()) {
      EXPECT_TRUE(posted.empty()) << posted[0].name;
      continue;
    }
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].name, c.name);
    // The dictionaries are compared whole, so a surplus key fails the row as much as a missing or
    // wrong one.
    EXPECT_EQ(Value(posted[0].info), Value(c.info));
    // Through the receiver's observer: posted on its note thread, with the model as object.
    const std::thread::id noteThread = deliver(*c.note);
    posted = notes.take();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].thread, noteThread);
  }
  // A null note is refused by the dispatcher and by these handlers, except the NIT handler, which
  // treats it as nothing to do and answers 0.
  EXPECT_EQ(model->notify(nullptr), ControlModel::kBadNote);
  EXPECT_EQ(model->notifyByInformation(nullptr), ControlModel::kBadNote);
  EXPECT_EQ(model->notifyByParentalLock(nullptr), ControlModel::kBadNote);
  EXPECT_EQ(model->notifyByProgramUpdate(nullptr), ControlModel::kBadNote);
  EXPECT_EQ(model->notifyByEpg(nullptr), ControlModel::kBadNote);
  EXPECT_EQ(model->notifyByNit(nullptr), 0u);
}

// Six times go into a ring of five. After the fifth note the ring is exactly full and still holds
// 1000; the sixth pushes that one out and puts 6000 in front, while totTime follows the newest
// value throughout.
TEST_F(Notes, TheTotRingKeepsTheLastFiveNewestFirst) {
  startModel();
  for (uint32_t t = 1; t <= 6; ++t) {
    HollisTOT n;
    n.seconds = 1000 * t;
    deliver(n);
    EXPECT_EQ(model->totTime(), 1000 * t);
    if (t == 5) {
      EXPECT_EQ(model->totTimes(), (std::array<uint32_t, 5>{5000, 4000, 3000, 2000, 1000}));
    }
  }
  EXPECT_EQ(model->totTimes(), (std::array<uint32_t, 5>{6000, 5000, 4000, 3000, 2000}));
}

TEST_F(Notes, ProgramUpdatesAreKeptBySourceTypeAndSegment) {
  startModel();
  struct Recorder : ProgramUpdateDelegate {
    std::vector<uint16_t> ids;
    void programUpdateWithServiceId(uint16_t id) override { ids.push_back(id); }
  } delegate;
  model->setProgramUpdateDelegate(&delegate);
  // The three ids are the state expected after the row, not the change it makes, so an id kept
  // from an earlier row is repeated in the later ones.
  struct Case {
    int64_t sourceType;
    uint32_t segment;
    uint16_t fs, os, mc;
  };
  // Raised by one per row, so each stored id tells which row wrote it. Source type 1 stores by
  // segment: 0x400 for segment 1, 0x401 for segment 0. Type 2 stores 0x402 as the third id. Type 4
  // stores nothing, and type 0 with segment 0 replaces 0x401 by 0x404.
  uint16_t sid = 0x400;
  for (const Case& c :
       {Case{1, 1, 0x400, 0, 0}, Case{1, 0, 0x400, 0x401, 0}, Case{2, 1, 0x400, 0x401, 0x402},
        Case{4, 2, 0x400, 0x401, 0x402}, Case{0, 0, 0x400, 0x404, 0x402}}) {
    // Set before the delivery, because the source type that sorts the id is the bridge's and not a
    // field of the note.
    bridge->type = c.sourceType;
    deliver(update(sid, c.segment));
    EXPECT_EQ(model->updatedFSServiceId(), c.fs) << sid;
    EXPECT_EQ(model->updatedOSServiceId(), c.os) << sid;
    EXPECT_EQ(model->updatedMCServiceId(), c.mc) << sid;
    ++sid;
  }
  // The delegate hears of all five updates, including 0x403, which none of the three ids kept.
  EXPECT_EQ(delegate.ids, (std::vector<uint16_t>{0x400, 0x401, 0x402, 0x403, 0x404}));
  // The delegate is a local of this test and the model outlives it until TearDown, so it is taken
  // out here.
  model->setProgramUpdateDelegate(nullptr);
  // A selection by frequency clears them.
  const ChannelPtr ch = Channel::channelWithInfo({{"serviceId", 0x400}, {"frequency", 521142857}});
  model->switchChannelWithFrequencyOfChannel(ch, ch, false);
  EXPECT_EQ(model->updatedFSServiceId(), 0);
  EXPECT_EQ(model->updatedOSServiceId(), 0);
  EXPECT_EQ(model->updatedMCServiceId(), 0);
}

// Builds a record without names. The stream id is written to both id fields before the service id,
// so a test sets them with one value.
IReceiverParam::Channel record(uint32_t number, uint32_t hz, uint16_t ts, uint16_t sid) {
  return IReceiverParam::Channel(IReceiverParam::CHAR_CODE_UTF8, 0, hz, number, 11, 0, ts, ts, sid,
                                 1, 0, 1, nullptr, 0, nullptr, 0, nullptr);
}

// The note only points into the vector. A temporary vector is still fine inside a deliver call, as
// it lives to the end of that full expression and deliver joins its thread before returning.
HollisNit nit(const std::vector<IReceiverParam::Channel>& records, uint32_t mode) {
  HollisNit n;
  n.channels = records.data();
  n.count = static_cast<uint32_t>(records.size());
  n.segment = mode;
  return n;
}

TEST_F(Notes, TheNitStoreKeepsAtMost27Records) {
  startModel();
  std::vector<IReceiverParam::Channel> many;
  // The records differ only in service id, 0 to 39, so the id at index 26 shows that the first 27
  // are kept in order and the other 13 dropped.
  for (uint16_t i = 0; i < 40; ++i) many.push_back(record(27, 557142857, 100, i));
  deliver(nit(many, 1));
  EXPECT_EQ(model->nitChannelCnt(), 27u);
  const auto kept = model->nitChannels();
  ASSERT_EQ(kept.size(), 27u);
  EXPECT_EQ(kept[26].serviceId, 26);
  EXPECT_EQ(model->segmentSelectMode(), 1);
  deliver(nit({}, 0));  // an empty note changes nothing
  EXPECT_EQ(model->nitChannelCnt(), 27u);
}

TEST_F(Notes, TheTransportStreamCheckRunsOnMainThreeSecondsAfterTheLastNit) {
  startModel();
  lastChannel = Channel::channelWithInfo({{"originalNetworkId", 32736},
                                          {"serviceId", 1024},
                                          {"transportStreamId", 32736},
                                          {"phyNumber", 27},
                                          {"frequency", 557142857}});
  // The check compares with the stored last channel, found by the reference id saved here. Without
  // a saved id there is nothing to compare with, as the one-segment case below shows.
  UDSetInteger(static_cast<int32_t>(lastChannel->channelRefId()), keys::UDKeyForLastChannelFull);
  Notifications notes({kDetectTsIdDoesNotMatchToSelectedChannel});
  // Same channel number, another stream id: a mismatch.
  const std::vector<IReceiverParam::Channel> records = {record(20, 509142857, 1, 1),
                                                        record(27, 557142857, 999, 1024)};
  // Notes arrive at 0, 1000 and 2000 ms, and each one starts the wait anew. The loop ends at 3000
  // ms, the next step reaches 4999 ms with nothing posted, and the last millisecond makes 5000,
  // which is three seconds after the third note.
  for (int i = 0; i < 3; ++i) {
    deliver(nit(records, 1));
    main.advance(milliseconds(1000));
  }
  main.advance(milliseconds(1999));
  EXPECT_EQ(notes.count(kDetectTsIdDoesNotMatchToSelectedChannel), 0u);
  // The stored channel is looked up when the check runs, not when a note arrives.
  EXPECT_TRUE(lookups.empty());
  main.advance(milliseconds(1));
  ASSERT_EQ(notes.count(kDetectTsIdDoesNotMatchToSelectedChannel), 1u);
  EXPECT_EQ(notes.events()[0].thread, std::this_thread::get_id()) << "posted on main";
  EXPECT_EQ(lookups, std::vector<uint32_t>{lastChannel->channelRefId()});
  // Ten more seconds without a note show that the check runs once and does not repeat.
  main.advance(std::chrono::seconds(10));
  EXPECT_EQ(notes.count(kDetectTsIdDoesNotMatchToSelectedChannel), 1u);

  // Matching stream id, one-segment mode without a stored one-segment channel, another mode:
  // nothing.
  notes.take();
  deliver(nit({record(27, 557142857, 32736, 1024)}, 1));
  main.advance(milliseconds(3000));
  deliver(nit(records, 0));
  main.advance(milliseconds(3000));
  deliver(nit(records, 2));
  main.advance(milliseconds(3000));
  EXPECT_EQ(notes.count(kDetectTsIdDoesNotMatchToSelectedChannel), 0u);
  // Mode 0 takes the one-segment key. The same records that posted nothing in this mode before now
  // post once, so the missing key was what held the check back.
  UDSetInteger(static_cast<int32_t>(lastChannel->channelRefId()), keys::UDKeyForLastChannelOne);
  deliver(nit(records, 0));
  main.advance(milliseconds(3000));
  EXPECT_EQ(notes.count(kDetectTsIdDoesNotMatchToSelectedChannel), 1u);
}

// The stored channel has number 33, frequency 593142857 and stream id 5. A record with the same
// number but another frequency is ignored; one with number 1 and the same frequency is matched,
// and its stream id 6 is the mismatch. Both notes use mode 0 while only the full-segment key is
// saved, so this receiver type does not turn to the one-segment key.
TEST_F(Notes, TheMultimediaReceiverComparesFrequenciesNotChannelNumbers) {
  startModel(260);
  lastChannel = Channel::channelWithInfo({{"originalNetworkId", 512},
                                          {"serviceId", 0x8001},
                                          {"transportStreamId", 5},
                                          {"phyNumber", 33},
                                          {"frequency", 593142857}});
  UDSetInteger(static_cast<int32_t>(lastChannel->channelRefId()), keys::UDKeyForLastChannelFull);
  Notifications notes({kDetectTsIdDoesNotMatchToSelectedChannel});
  deliver(nit({record(33, 1, 6, 1)}, 0));  // same channel number, other frequency
  main.advance(milliseconds(3000));
  EXPECT_EQ(notes.count(kDetectTsIdDoesNotMatchToSelectedChannel), 0u);
  deliver(nit({record(1, 593142857, 6, 1)}, 0));
  main.advance(milliseconds(3000));
  EXPECT_EQ(notes.count(kDetectTsIdDoesNotMatchToSelectedChannel), 1u);
}

TEST_F(Notes, ScanNotesReachTheScanDelegateOnTheNoteThread) {
  startModel();
  RecordingScanDelegate scans;
  EXPECT_EQ(model->setChannelScanDelegate(&scans), 0u);
  // Starts a real scan request first, as the model remembers the wave type 1 and uses it in the
  // stop request at the end.
  EXPECT_EQ(model->channelScan(1, -1), 0u);
  // Kept in a variable because the record below points to its bytes; the length passed is in
  // bytes, not characters.
  const auto name = std::string("総合");
  const std::vector<IReceiverParam::Channel> found = {
      IReceiverParam::Channel(IReceiverParam::CHAR_CODE_UTF8, 0, 521142857, 24, 11, 0, 32736, 32736,
                              1024, 1, 0, 1, reinterpret_cast<const uint8_t*>("TS"), 2,
                              reinterpret_cast<const uint8_t*>(name.data()), name.size(), nullptr)};
  HollisScan began;
  HollisScan progress;
  progress.state = 1;
  progress.done = 1;
  progress.total = 4;
  progress.channels = found.data();
  progress.channelCount = 1;
  // With a total of 0 a plain division would give no usable number, so the delegate is expected to
  // get 0.0. The note before it has 1 of 4 done and gives 0.25.
  HollisScan empty;
  empty.state = 1;  // a total of 0
  HollisScan finished;
  finished.state = 2;
  const auto noteThread = deliver(began);
  EXPECT_TRUE(model->isChannelScanning());
  deliver(progress);
  deliver(empty);
  // Drops the calls made so far, so that what remains afterwards was caused by the finished note
  // alone: the model itself sends the stop request, action 3, when the scan ends.
  log->take();
  deliver(finished);
  EXPECT_FALSE(model->isChannelScanning());
  EXPECT_EQ(log->take(), std::vector<std::string>{"execute 301 action=3 waves=1 wait=-1"});

  // The events were written on the note threads, so they are read under the recorder's own lock.
  // It is held to the end, which also covers the reference to the channel list taken below.
  std::lock_guard l(scans.m);
  ASSERT_EQ(scans.events.size(), 4u);
  EXPECT_EQ(scans.events[0].name, "began");
  EXPECT_EQ(scans.events[0].thread, noteThread);
  EXPECT_EQ(scans.events[0].info.at("model"), model->notificationObject());
  EXPECT_EQ(scans.events[1].info.at("progress"), Value(0.25));
  const Array& list = *scans.events[1].info.at("channelList").asArray();
  ASSERT_EQ(list.size(), 1u);
  const ChannelPtr c = channelFromValue(list[0]);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->serviceId(), 1024);
  EXPECT_EQ(c->serviceName(), name);
  // No fraction that is not a number reaches the delegate.
  EXPECT_EQ(scans.events[2].info.at("progress"), Value(0.0));
  EXPECT_TRUE(scans.events[2].info.at("channelList").asArray()->empty());
  EXPECT_EQ(scans.events[3].name, "finished");
}

}  // namespace
