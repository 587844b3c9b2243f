// The engine client's parts on a scripted engine: the observer's notification table, the
// channel scanner's thread and notes, the programme scanner's guide store, the history.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>

#include "native/control/Main/common/Receiver/ReceiverConversion.h"
#include "native/control/Main/common/Receiver/ReceiverNoteCore.h"
#include "native/control/Main/common/TesselClient/ChannelScanner.h"
#include "native/control/Main/common/TesselClient/HistoryManager.h"
#include "native/control/Main/common/TesselClient/ProgramScanner.h"
#include "native/control/Main/common/TesselClient/TesselObserver.h"
#include "native/control/Main/common/TesselClient/tests/scripted_engine.h"
#include "zeph_test.h"

namespace zeph::receiver::testing {
namespace {

// Keeps every note; waits for a count of them with a generous watchdog.
class Notes : public IReceiverObserver {
 public:
  // Kind 2 notes hand over an array of channels in data, and the receiver of the note has to free
  // it with delete[]. The cast comes first because delete[] needs the real element type to run the
  // destructors. The note is copied into the list before that, so the count in param4 and the
  // other fields outlive the array.
  void notify(const note_msg_t* m) override {
    std::lock_guard g(mutex_);
    notes_.push_back(*m);
    if (m->kind == 2 && m->data) {
      counts_.push_back(m->param4);
      delete[] static_cast<CTesselChannel*>(m->data);
    }
    // The kept copy must not point at the freed array, nor at data of another kind that may live
    // no longer than the call, so the pointer is cleared for every kind. Tests can compare only
    // the plain fields.
    notes_.back().data = nullptr;
    cv_.notify_all();
  }
  // Returns what has arrived when the count is reached or 20 seconds have passed. The result may
  // therefore hold fewer notes than asked for, or more if others came in meanwhile, so a caller
  // that indexes into it checks the size first.
  std::vector<note_msg_t> waitFor(size_t n) {
    std::unique_lock g(mutex_);
    cv_.wait_for(g, std::chrono::seconds(20), [&] { return notes_.size() >= n; });
    return notes_;
  }
  std::vector<note_msg_t> all() {
    std::lock_guard g(mutex_);
    return notes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<note_msg_t> notes_;
  std::vector<uint32_t> counts_;
};

// Writes kind, type, param1 and param2 of each note in decimal, so that a whole sequence compares
// as one string. param3 and param4 are left out and need their own checks. An error part of 0xE202
// shows as 57858.
std::string kinds(const std::vector<note_msg_t>& notes) {
  std::string s;
  for (const note_msg_t& m : notes)
    s += "{" + std::to_string(m.kind) + "," + std::to_string(m.type) + "," +
         std::to_string(m.param1) + "," + std::to_string(m.param2) + "}";
  return s;
}

// The layer is declared first and so is destroyed last, after the observer that is registered with
// its notification centre. The constructor puts the observer on every key from 0 to 44, which
// covers the highest type the tests post, and the destructor takes it off the same keys before any
// member goes.
struct ObserverRig {
  ScriptedLayer layer{&Engines::current().log, &Engines::current().script};
  TesselObserver observer;
  Notes notes;
  explicit ObserverRig(TesselNotifyProperty property = all()) {
    EXPECT_EQ(observer.addObserver(&notes, property), 0u);
    for (uint32_t key = 0; key < 45; ++key)
      layer.center.addObserver(&TesselObserver::staticReceiveNotify, &observer, key);
  }
  ~ObserverRig() {
    for (uint32_t key = 0; key < 45; ++key)
      layer.center.removeObserver(&TesselObserver::staticReceiveNotify, &observer, key);
  }
  // Turns on all the flags from 0 to 8, so that no note is held back by the property. The flags'
  // own effect is tested with an empty property instead.
  static TesselNotifyProperty all() {
    TesselNotifyProperty p;
    for (uint32_t i = 0; i < 9; ++i) p.set(i, true);
    return p;
  }
};

// The rows run in order on one observer and depend on each other: a type 4 row gives recoveries
// only if an error row came before it. Moving or removing a row can change what later rows expect.
TEST(TesselObserver, NotificationsBecomeNotes) {
  // For type 10 the low half of the value is split. 0x2020 gives 0xE202 (57858) and a last digit
  // of 0, while 0x203F gives 0xE203 (57859) and 15. 0x1FFF and 0x4021 give 0 for both. For type 30
  // the note carries the type and the low half of the value, so 0x00020001 ends in 30 and 1.
  struct Case {
    uint32_t type, value;
    const char* notes;
  } cases[] = {
      {4, 0, ""},  // no error before: no recovery
      {10, 0xC00E2020, "{1,100,57858,0}"},
      {4, 0, "{1,101,57858,0}{1,101,57859,0}"},
      {4, 0, ""},  // the recoveries come once
      {10, 0xC00E4021, "{1,100,0,0}"},
      {10, 0xC00E1FFF, "{1,100,0,0}"},
      {10, 0xC00E203F, "{1,100,57859,15}"},
      {12, 0, "{3,11,0,0}"},
      {14, 0, "{3,12,0,0}"},
      {16, 2, "{3,13,2,0}"},
      {18, 1, "{3,14,1,0}"},
      {20, 0x400, "{4,0,1024,0}"},
      {30, 0x00020001, "{22,0,30,1}"},
      {31, 5, ""},  // data-broadcast sections 31 to 33 wait for StartBmlSection
      {44, 0, "{10,3,0,0}"},
      {34, 0, ""},
      {41, 0, ""},
      {3, 0, ""},
  };
  ObserverRig rig;
  // Counts the notes already checked. The rig keeps all of them, so each row compares only those
  // from this index on.
  size_t seen = 0;
  for (const Case& c : cases) {
    rig.layer.post(c.type, c.value);
    // Read without waiting: the notes must have been delivered by the time post returns. A
    // delivery on another thread would make these checks unreliable.
    auto all = rig.notes.all();
    std::vector<note_msg_t> added(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
    EXPECT_EQ(kinds(added), c.notes) << "type " << c.type << " value " << std::hex << c.value;
  }
  // The same type 31 that gave nothing in the table now passes. Of 0x00030004 only the low half,
  // 4, appears in param2.
  rig.observer.StartBmlSection(true);
  rig.layer.post(31, 0x00030004);
  EXPECT_EQ(kinds({rig.notes.all().back()}), "{22,0,31,4}");
}

TEST(TesselObserver, LiveChannelInformationAndCurrentChannels) {
  ObserverRig rig;
  auto& live = rig.layer.live;
  // The ids run from 0x400 to 0x4E8 in steps of 8, so the 0x588 put in at index 1 below meets no
  // other. Only 27 of the 30 are kept, and index 1 lies well within them.
  for (int i = 0; i < 30; ++i)  // more services than the table holds
    live.channels.push_back(Channel(0x7FE0, 0x7FE0, static_cast<uint16_t>(0x400 + i * 8), 1));
  live.channels[1] = Channel(0x7FE0, 0x7FE0, 0x588, 1);  // the one-segment service
  uint32_t count = 0;
  EXPECT_EQ(rig.observer.getCurrentChannels(count), nullptr);
  // Each getCurrentChannels is paired with an unlock, even here where it answered null. Leaving
  // this one out would risk the lock staying held for the calls that follow.
  rig.observer.unlockCurrentChannels();
  CTesselChannel out;
  EXPECT_EQ(rig.observer.getCurrentChannel(0, true, out), kNoObject);

  rig.layer.post(11, 8, static_cast<ITesselLiveStream*>(&live));
  EXPECT_EQ(kinds(rig.notes.all()), "");  // 8 alone waits for 1
  rig.layer.post(11, 1, static_cast<ITesselLiveStream*>(&live));
  EXPECT_EQ(kinds(rig.notes.all()), "{26,0,0,0}{16,0,0,0}");
  ASSERT_NE(rig.observer.getCurrentChannels(count), nullptr);
  rig.observer.unlockCurrentChannels();
  // The 28th to 30th services are dropped without an error, and the count tells how many entries
  // of the returned table may be read.
  EXPECT_EQ(count, 27u);
  EXPECT_EQ(rig.observer.getCurrentChannel(0x588, false, out), 0u);
  EXPECT_EQ(out.getServiceID(), 0x588);
  // Service id 0 asks for the default. With the second argument false that is the first entry,
  // 0x400; with true it is the one-segment service further down.
  EXPECT_EQ(rig.observer.getCurrentChannel(0, false, out), 0u);
  EXPECT_EQ(out.getServiceID(), 0x400);
  // A table that holds services but not this one answers kBadParameter, while a table with nothing
  // in it answers kNoObject, as at the start and after clearCurrentChannels.
  EXPECT_EQ(rig.observer.getCurrentChannel(0x401, false, out), kBadParameter);
  // The default one-segment service needs service number 0: 0x588 has 0 in its low bits.
  EXPECT_EQ(rig.observer.getCurrentChannel(0, true, out), 0u);
  EXPECT_EQ(out.getServiceID(), 0x588);

  // On the multimedia standard 0x2 completes the set as well.
  live.information.standard = 2;
  rig.layer.post(11, 1, static_cast<ITesselLiveStream*>(&live));
  rig.layer.post(11, 8, static_cast<ITesselLiveStream*>(&live));
  // Two notes came from the first round. The value 1 adds its {26} and the value 8 adds nothing,
  // which makes three; the pair that was enough before no longer completes the set until 2
  // arrives.
  EXPECT_EQ(rig.notes.all().size(), 3u);  // {26} only
  rig.layer.post(11, 2, static_cast<ITesselLiveStream*>(&live));
  EXPECT_EQ(rig.notes.all().back().kind, 16u);
  rig.observer.clearCurrentChannels();
  EXPECT_EQ(rig.observer.getCurrentChannel(0x588, false, out), kNoObject);
}

// One observer at a time: null is refused, a second one is answered kBusy while the first is in
// place, and only the registered one can be removed. The failed removal of b leaves a registered,
// as its later removal with 0 shows.
TEST(TesselObserver, ObserverRulesAndFlags) {
  TesselObserver observer;
  Notes a, b;
  TesselNotifyProperty none;
  EXPECT_EQ(observer.addObserver(nullptr, none), kBadParameter);
  EXPECT_EQ(observer.addObserver(&a, none), 0u);
  EXPECT_EQ(observer.addObserver(&b, none), kBusy);
  EXPECT_EQ(observer.removeObserver(&b), kBadParameter);
  // Without flags 2, 3 and 4 errors, live information and events pass nothing.
  ScriptedLayer layer(&Engines::current().log, &Engines::current().script);
  for (uint32_t key = 0; key < 45; ++key)
    layer.center.addObserver(&TesselObserver::staticReceiveNotify, &observer, key);
  layer.post(10, 0xC00E2020);
  layer.post(11, 1, static_cast<ITesselLiveStream*>(&layer.live));
  layer.post(20, 5);
  EXPECT_TRUE(a.all().empty());
  EXPECT_EQ(observer.removeObserver(&a), 0u);
  // Type 12 gives a note in the table test above. Posted after the removal, it must no longer
  // reach the old observer.
  layer.post(12, 0);
  EXPECT_TRUE(a.all().empty());
  for (uint32_t key = 0; key < 45; ++key)
    layer.center.removeObserver(&TesselObserver::staticReceiveNotify, &observer, key);
}

// The instant of the broadcast's clock (Japan time, UTC+9), seconds since 1970 UTC, by Python's
// datetime, for {mjd, h, m, s}.
std::vector<int64_t> pythonSeconds(const std::vector<std::array<int, 4>>& dates) {
  std::string list;
  for (const auto& d : dates)
    list += "(" + std::to_string(d[0]) + "," + std::to_string(d[1]) + "," + std::to_string(d[2]) +
            "," + std::to_string(d[3]) + "),";
  // 1858-11-17 is day 0 of the modified Julian date. Subtracting 1970-01-01 at 09:00 rather than
  // at midnight turns Japan time into UTC within the same step. Python's datetime values carry no
  // zone here, so the TZ variable has no influence.
  auto r = zeph::test::run(
      {"python3", "-c",
       "import datetime as d\nfor m,h,mi,s in [" + list +
           "]:\n t=d.datetime(1858,11,17)+d.timedelta(days=m,hours=h,minutes=mi,seconds=s)\n"
           " print(int((t-d.datetime(1970,1,1,9)).total_seconds()))"});
  // A failed run shows Python's own error text. It also leaves too few numbers, which the caller
  // catches by comparing the size before it indexes.
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<int64_t> out;
  size_t pos = 0;
  // atoll stops at the end of the line, and pos then moves behind the newline. After the last
  // newline pos equals the size and the loop ends, so no stray 0 is added for an empty rest.
  while (pos < r.out.size()) {
    out.push_back(std::atoll(r.out.c_str() + pos));
    pos = r.out.find('\n', pos);
    if (pos == std::string::npos) break;
    ++pos;
  }
  return out;
}

TEST(TesselObserver, StreamDateAsSecondsInAZoneWithSummerTime) {
  // The value is copied because setenv may invalidate the text that getenv returned. From then on
  // the old pointer serves only to tell an unset variable from a set one, so that the end of the
  // test can restore either.
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  // The broadcast's clock is Japan time wherever the receiver runs. A conversion that went through
  // the local zone would be off by hours here, and by a different amount in summer than in winter.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  ObserverRig rig;
  // Each row holds the date twice: as the engine's bytes and as the plain numbers for Python. A
  // day count of 0 is expected as 65536, one more than 16 bits can hold, so the count is taken as
  // having wrapped.
  struct Case {
    uint16_t mjd;
    uint8_t h, m, s;  // BCD
    int mjdValue, hv, mv, sv;
  } cases[] = {
      {0xE6E8, 0x02, 0x30, 0x00, 0xE6E8, 2, 30, 0},   // 2020-03-29, a summer-time change
      {0x0000, 0x12, 0x34, 0x56, 65536, 12, 34, 56},  // read as after 2038
      {0xC350, 0x23, 0x59, 0x59, 50000, 23, 59, 59},
  };
  std::vector<std::array<int, 4>> dates;
  for (const Case& c : cases) dates.push_back({c.mjdValue, c.hv, c.mv, c.sv});
  const std::vector<int64_t> expected = pythonSeconds(dates);
  ASSERT_EQ(expected.size(), std::size(cases));
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    // The engine's date is five bytes: the day count with its high byte first, then hour, minute
    // and second in BCD. 50000 is sent as C3 50, and 23 hours as 0x23.
    unsigned char date[5] = {static_cast<unsigned char>(c.mjd >> 8),
                             static_cast<unsigned char>(c.mjd), c.h, c.m, c.s};
    std::memcpy(rig.layer.live.information.date, date, 5);
    rig.layer.post(23, 0, static_cast<ITesselStreamInformation*>(&rig.layer.live.information));
    ASSERT_FALSE(rig.notes.all().empty());
    const note_msg_t m = rig.notes.all().back();
    EXPECT_EQ(m.kind, 37u);
    // The seconds travel as an unsigned 32-bit value. The wrapped date gives 2155606496, which is
    // above the largest signed 32-bit number, so reading param1 as signed would turn it negative.
    EXPECT_EQ(m.param1, static_cast<uint32_t>(expected[k])) << c.mjd;
  }
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// A channel with every field set, names and affiliation ids included.
CTesselChannel FullChannel(uint16_t network, uint16_t service, uint32_t frequency) {
  CTesselChannel c = Channel(network, 0x7FE0, service, frequency, TesselServiceType_Data);
  c.setSignalIntensity(frequency % 97);
  c.setBroadcasterID(3);
  c.setTerrestrialBroadcasterID(0x1234);
  const unsigned char ids[] = {1, 2, 3, 0xFE};
  c.setAffiliationId(ids, sizeof ids);
  c.setSiPrimeTsID(0x7FE1);
  c.set3DigitalNumber(service % 1000);
  c.setBranchNumber(2);
  c.setRemoteControlNumber(service % 12 + 1);
  // The control byte is a literal of its own and the digits are added at run time. Digits written
  // straight behind \x0E in one literal would be read as part of the escape.
  const std::string ts = "TS " + std::to_string(service), name = "\x0E" + std::to_string(service);
  c.setTSName(reinterpret_cast<const unsigned char*>(ts.data()), ts.size());
  c.setServiceName(reinterpret_cast<const unsigned char*>(name.data()), name.size());
  return c;
}

// The signal intensity is compared on its own, so that the result does not depend on whether
// operator== takes it into account.
bool SameChannel(const CTesselChannel& a, const CTesselChannel& b) {
  return a.operator==(b) && a.getSignalIntensity() == b.getSignalIntensity();
}

// ---- channel scanner

struct ScannerRig {
  ScriptedLayer layer{&Engines::current().log, &Engines::current().script};
  Notes notes;
  ChannelScanner scanner;
  explicit ScannerRig(uint32_t fullSegment = 1) : scanner(param(fullSegment)) {
    EXPECT_EQ(scanner.init(0, &layer.scanner, &layer.preferences), 0u);
    EXPECT_EQ(scanner.addObserver(&notes), 0u);
  }
  // The source type and the segment flag are set together: 258 with a full-segment receiver, 257
  // with a one-segment one. The search test uses both to see what counts as a hit.
  static ReceiverInitParam param(uint32_t full) {
    ReceiverInitParam p;
    p.sourceType = full ? 258 : 257;
    p.fullSegment = full;
    return p;
  }
  // Polls for about 20 seconds at most and then returns even if the scan is still active, so the
  // checks after it have to show whether it ended. An idle scanner does not mean that all notes
  // have been delivered.
  void waitIdle() {
    for (int i = 0; i < 20000 && scanner.isActive(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

// With no table given, each wave runs through its standard one: 117 terrestrial and 9 multimedia
// frequencies, 126 together. With the start and end notes that makes 128.
TEST(ChannelScanner, ScanOfTwoWavesReportsEveryFrequencyAndItsServices) {
  Engines::current().reset();
  ScannerRig rig;
  rig.layer.scanner.channels[sFrequencyTR[12]] = {Channel(0x7FE0, 0x7FE0, 0x400, 1),
                                                  Channel(0x7FE0, 0x7FE0, 0x588, 1)};
  rig.layer.scanner.channels[sFrequencyTmm[3]] = {Channel(0x200, 0x10, 0x20, 1)};
  EXPECT_EQ(rig.scanner.prepare(0, -1, nullptr, 0, false, false), 0u);
  EXPECT_EQ(rig.scanner.prepare(1, -1, nullptr, 0, false, false), 0u);
  EXPECT_EQ(rig.scanner.start(), 0u);
  auto notes = rig.notes.waitFor(2 + 126);
  rig.waitIdle();
  ASSERT_EQ(notes.size(), 128u);
  EXPECT_EQ(kinds({notes.front()}), "{2,1,0,0}");
  // param1 counts on across the waves and param2 is the total of both. Note 13 belongs to
  // sFrequencyTR[12] with its two services, and note 121 to sFrequencyTmm[3], since 121 - 118 is
  // 3. All others report no services.
  for (size_t i = 1; i <= 126; ++i) {
    EXPECT_EQ(notes[i].kind, 2u);
    EXPECT_EQ(notes[i].type, 2u);
    EXPECT_EQ(notes[i].param1, i);
    EXPECT_EQ(notes[i].param2, 126u);
    const uint32_t expected = i <= 117 ? sFrequencyTR[i - 1] : sFrequencyTmm[i - 118];
    EXPECT_EQ(notes[i].param3, expected);
    EXPECT_EQ(notes[i].param4, i == 13 ? 2u : i == 121 ? 1u : 0u);
  }
  EXPECT_EQ(kinds({notes.back()}), "{2,3,0,0}");
  EXPECT_TRUE(rig.scanner.isState(ChannelScanner::kFinished));
  // No area was stored: 40 before the terrestrial wave.
  EXPECT_EQ(Engines::current().log.last("Scanner.start 0"), "Scanner.start 0 0 none area 40");
  EXPECT_EQ(rig.scanner.getChannelNums(0), 2u);
  EXPECT_EQ(rig.scanner.getChannelNums(1), 1u);
}

// Both ways of ending a scan run through the same steps: stop leaves the one service already
// found, cancel drops it. The engine's log and script are shared through Engines::current(), hence
// the reset for each round.
TEST(ChannelScanner, StopKeepsAndCancelClearsWhatWasFound) {
  for (bool cancel : {false, true}) {
    Engines::current().reset();
    ScannerRig rig;
    rig.layer.scanner.channels[sFrequencyTR[0]] = {Channel(0x7FE0, 1, 0x400, 1)};
    rig.layer.scanner.waitMs = 20000;  // every later frequency waits until the scan ends
    rig.layer.scanner.channels[sFrequencyTR[1]] = {};
    ASSERT_EQ(rig.scanner.prepare(0, 100, nullptr, 0, false, false), 0u);
    // The first frequency has to pass quickly for its note to arrive. The wait is raised again
    // after that note, so that the scan is still running when prepare and start are answered
    // kBusy.
    rig.layer.scanner.waitMs = 0;
    ASSERT_EQ(rig.scanner.start(), 0u);
    rig.notes.waitFor(2);  // start and the first frequency
    rig.layer.scanner.waitMs = 20000;
    EXPECT_EQ(rig.scanner.prepare(0, -1, nullptr, 0, false, false), kBusy);
    EXPECT_EQ(rig.scanner.start(), kBusy);
    if (cancel)
      EXPECT_EQ(rig.scanner.cancel(), 0u);
    else
      EXPECT_EQ(rig.scanner.stop(), 0u);
    rig.waitIdle();
    EXPECT_EQ(rig.scanner.getChannelNums(0), cancel ? 0u : 1u) << cancel;
    // A second stop finds no running scan to end and gets kBusy, whichever way the first one ended
    // it.
    EXPECT_EQ(rig.scanner.stop(), kBusy);  // already stopped or cancelled
  }
}

// The two refused calls take no place in the plan: four waves are still accepted after them and
// only the next is too many. A custom table is refused for type 2 but taken for types 0 and 1.
TEST(ChannelScanner, PlanLimitsAndCustomTables) {
  Engines::current().reset();
  ScannerRig rig;
  const uint32_t custom[] = {sFrequencyTR[20], sFrequencyTR[21]};
  EXPECT_EQ(rig.scanner.prepare(2, -1, custom, 2, false, false), kNotImplemented);
  EXPECT_EQ(rig.scanner.prepare(4, -1, nullptr, 0, false, false), kBadParameter);
  {
    // Two waves from one custom table each keep their own copy.
    std::vector<uint32_t> table(custom, custom + 2);
    EXPECT_EQ(rig.scanner.prepare(0, -1, table.data(), 2, false, false), 0u);
    EXPECT_EQ(rig.scanner.prepare(1, -1, table.data(), 2, false, false), 0u);
    // The caller's table is overwritten here and gone after the block, before the scan starts. A
    // plan that kept only the pointer would report frequency 0 or read freed memory.
    std::fill(table.begin(), table.end(), 0u);
  }
  EXPECT_EQ(rig.scanner.prepare(2, -1, nullptr, 0, false, false), 0u);
  EXPECT_EQ(rig.scanner.prepare(3, -1, nullptr, 0, false, false), 0u);
  EXPECT_EQ(rig.scanner.prepare(0, -1, nullptr, 0, false, false), kBadParameter);  // a fifth
  EXPECT_EQ(rig.scanner.start(), 0u);
  // Eight frequencies, two from each wave, in the order of the prepare calls. Notes 1 and 2 belong
  // to the first wave, 3 and 4 to the second, 5 and 6 to BS, 7 and 8 to CS; note 0 is the start.
  auto notes = rig.notes.waitFor(2 + 8);
  rig.waitIdle();
  ASSERT_GE(notes.size(), 10u);
  EXPECT_EQ(notes[1].param3, custom[0]);
  EXPECT_EQ(notes[4].param3, custom[1]);  // the second wave's own copy
  EXPECT_EQ(notes[5].param3, sFrequencyBS[0]);
  EXPECT_EQ(notes[8].param3, sFrequencyCS[1]);
  EXPECT_EQ(notes[8].param2, 8u);
  EXPECT_EQ(rig.scanner.setAreaCode(9), kBadParameter);
  EXPECT_EQ(rig.scanner.setAreaCode(63), kBadParameter);
}

// Kind 42 notes trace the search: type 1 names the first channel number, type 2 the one just
// searched and the next, type 3 the one where it ended. In the first row 13 has only a one-segment
// service, so the search goes on to 14 and stops there; 15 is not tried.
TEST(ChannelScanner, SearchStopsAtTheFirstServiceOfTheReceiversKind) {
  struct Case {
    uint32_t fullSegment;
    bool stopAtAny;
    const char* notes;
  } cases[] = {
      // The first frequency carries only a one-segment service.
      {1, false, "{42,1,0,13}{42,2,13,14}{42,3,14,0}"},
      {0, false, "{42,1,0,13}{42,3,13,0}"},
      {1, true, "{42,1,0,13}{42,3,13,0}"},
  };
  for (const Case& c : cases) {
    Engines::current().reset();
    ScannerRig rig(c.fullSegment);
    rig.layer.scanner.channels[sFrequencyTR[12]] = {Channel(0x7FE0, 1, 0x588, 1)};
    rig.layer.scanner.channels[sFrequencyTR[13]] = {Channel(0x7FE0, 2, 0x400, 1)};
    const uint32_t frequencies[] = {sFrequencyTR[12], sFrequencyTR[13], sFrequencyTR[14]};
    ASSERT_EQ(rig.scanner.prepare(0, -1, frequencies, 3, true, c.stopAtAny), 0u);
    ASSERT_EQ(rig.scanner.start(), 0u);
    rig.waitIdle();
    // The scan ends before its notes reach the observer (on the note thread).
    const std::string want = c.notes;
    // Each note in the expected text opens with one brace, so counting braces gives the number to
    // wait for: three for the first row, two for the others.
    auto notes = rig.notes.waitFor(size_t(std::count(want.begin(), want.end(), '{')));
    EXPECT_EQ(kinds(notes), want) << c.fullSegment << c.stopAtAny;
    if (c.fullSegment && !c.stopAtAny) {
      ASSERT_EQ(notes.size(), 3u);
      EXPECT_EQ(notes[1].param3, 0u);  // kind not found
      EXPECT_EQ(notes[1].param4, 1u);  // one segment only
    }
  }
}

// The engine's scanner refuses to start for the first wave, or for the second: the scan ends
// at once, and the observer, told that it started, is told that it ended.
TEST(ChannelScanner, AWaveTheEngineDoesNotStartEndsTheScanWithItsEndNote) {
  // failFrom is the index of the first engine start that is refused. With 0 nothing has begun, so
  // start itself returns the error; with 1 the first wave is already running, start returns 0 and
  // the failure shows only as an end after frequency 1 of 2.
  struct Case {
    int failFrom;
    uint32_t result;
    const char* notes;
  } cases[] = {
      {0, kNotImplemented, "{2,1,0,0}{2,3,0,0}"},
      {1, 0, "{2,1,0,0}{2,2,1,2}{2,3,0,0}"},
  };
  for (const Case& c : cases) {
    Engines::current().reset();
    ScannerRig rig;
    rig.layer.scanner.failFromStart = c.failFrom;
    const uint32_t a = getFrequency(20), b = sFrequencyTmm[0];
    ASSERT_EQ(rig.scanner.prepare(0, -1, &a, 1, false, false), 0u);
    ASSERT_EQ(rig.scanner.prepare(1, -1, &b, 1, false, false), 0u);
    EXPECT_EQ(rig.scanner.start(), c.result) << c.failFrom;
    rig.waitIdle();
    // Each expected note is nine characters long, such as {2,1,0,0}, so 27 characters mean three
    // notes. This holds only while every field has a single digit.
    EXPECT_EQ(kinds(rig.notes.waitFor(std::strlen(c.notes) / 9)), c.notes) << c.failFrom;
    EXPECT_TRUE(rig.scanner.isState(ChannelScanner::kFinished));
  }
}

// The scanned list of a type saved and loaded into a fresh scanner on another engine.
TEST(ChannelScanner, ScanSavedAndLoadedIntoAFreshScannerIsEqual) {
  Engines::current().reset();
  ScannerRig rig;
  std::vector<uint32_t> frequencies;
  // Each frequency gets n % 3 services: 1, 2, 0, 1, 2, 0, 1 for 13 to 19. That makes seven
  // services, among them frequencies with none and with several. That there are also seven
  // frequencies is a coincidence.
  for (uint32_t n = 13; n < 20; ++n) {
    frequencies.push_back(getFrequency(n));
    auto& at = rig.layer.scanner.channels[getFrequency(n)];
    for (uint16_t k = 0; k < n % 3; ++k)
      at.push_back(FullChannel(0x7FE0, static_cast<uint16_t>(n * 8 + k), getFrequency(n)));
  }
  ASSERT_EQ(rig.scanner.prepare(0, -1, frequencies.data(), 7, false, false), 0u);
  ASSERT_EQ(rig.scanner.start(), 0u);
  rig.notes.waitFor(2 + 7);
  rig.waitIdle();
  const uint32_t n = rig.scanner.getChannelNums(0);
  ASSERT_EQ(n, 7u);
  // A saved list is a header of 16 bytes and one record of 276 bytes per service, here 1948 bytes.
  // A type with nothing scanned, and even the invalid type 4, still answers the size of the header
  // alone.
  ASSERT_EQ(rig.scanner.getBytes(0), 16 + 276 * n);
  EXPECT_EQ(rig.scanner.getBytes(1), 16u);  // nothing scanned
  EXPECT_EQ(rig.scanner.getBytes(4), 16u);
  std::vector<uint8_t> block(rig.scanner.getBytes(0));
  EXPECT_EQ(rig.scanner.save(0, block.data(), static_cast<uint32_t>(block.size() - 1)),
            kBadParameter);
  ASSERT_EQ(rig.scanner.save(0, block.data(), static_cast<uint32_t>(block.size())), 0u);
  // The header holds the whole length, 1948 or 0x079C, then the record size 276 or 0x0114, then
  // two marks. Each is a 32-bit number with its low byte first, and the length here fits into its
  // lower two bytes.
  const uint8_t header[] = {static_cast<uint8_t>(block.size()),
                            static_cast<uint8_t>(block.size() >> 8),
                            0,
                            0,
                            0x14,
                            0x01,
                            0,
                            0,
                            0xAA,
                            0xAA,
                            0,
                            0,
                            0xBB,
                            0xBB,
                            0,
                            0};
  EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 16),
            std::vector<uint8_t>(header, header + 16));

  ScriptedLayer other{&Engines::current().log, &Engines::current().script};
  ChannelScanner fresh(ScannerRig::param(1));
  ASSERT_EQ(fresh.init(0, &other.scanner, &other.preferences), 0u);
  // Damaged blocks are refused and change nothing.
  struct Damage {
    const char* what;
    size_t at;
    uint8_t value;
    uint32_t length;
  } damages[] = {
      {"record size", 4, 0x15, 0},
      {"mark", 9, 0xAB, 0},
      {"length beyond the buffer", 1, 0x7F, 0},
      {"length between records", 0, static_cast<uint8_t>(block[0] - 1), 0},
      {"buffer shorter than the header", 0, block[0], 15},
  };
  for (const Damage& d : damages) {
    std::vector<uint8_t> bad = block;
    bad[d.at] = d.value;
    EXPECT_EQ(fresh.load(0, bad.data(), d.length ? d.length : static_cast<uint32_t>(bad.size())),
              kBadParameter)
        << d.what;
    // A refused block must not leave some of its records behind, so the list is still empty after
    // each attempt.
    EXPECT_EQ(fresh.getChannelNums(0), 0u) << d.what;
  }
  EXPECT_EQ(fresh.load(4, block.data(), static_cast<uint32_t>(block.size())), kBadParameter);
  ASSERT_EQ(fresh.load(0, block.data(), static_cast<uint32_t>(block.size())), 0u);
  ASSERT_EQ(fresh.getChannelNums(0), n);
  for (uint32_t i = 0; i < n; ++i) {
    CTesselChannel a, b;
    uint32_t codeA = 9, codeB = 9;
    ASSERT_EQ(rig.scanner.getChannel(a, codeA, 0, i), 0u);
    ASSERT_EQ(fresh.getChannel(b, codeB, 0, i), 0u);
    EXPECT_TRUE(SameChannel(a, b)) << i;
    EXPECT_EQ(codeA, codeB);
  }
  // A list saved empty loads as empty.
  std::vector<uint8_t> none(rig.scanner.getBytes(3));
  ASSERT_EQ(rig.scanner.save(3, none.data(), static_cast<uint32_t>(none.size())), 0u);
  ASSERT_EQ(fresh.load(0, none.data(), static_cast<uint32_t>(none.size())), 0u);
  EXPECT_EQ(fresh.getChannelNums(0), 0u);
  fresh.term();
}

// The next scan is prepared and started as soon as the last one's end note arrives, again and
// again: the scan thread, waking after that end, never clears the new plan, and every start is
// answered 0 and ends with its own end note.
TEST(ChannelScanner, AScanPreparedRightAfterTheLastOneEndedKeepsItsPlan) {
  Engines::current().reset();
  ScannerRig rig;
  const uint32_t f = getFrequency(20);
  rig.layer.scanner.channels[f] = {Channel(0x7FE0, 1, 0x400, f)};
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(rig.scanner.prepare(0, -1, &f, 1, false, false), 0u);
    ASSERT_EQ(rig.scanner.start(), 0u);
    // The notes pile up over the rounds, so the count to wait for is cumulative: 15 in the fifth
    // round. More than that would mean a note sent twice, fewer a lost one.
    auto notes = rig.notes.waitFor(3 * (round + 1));  // started, one frequency, ended
    ASSERT_EQ(notes.size(), 3u * (round + 1));
    EXPECT_EQ(kinds({notes.back()}), "{2,3,0,0}");
  }
}

// A scan has finished; the application stops it on the receiver's note thread (as it does on
// the end note) while that note holds the thread, the queue behind it is full and the next
// scan starts: the start waits for room for its note, the stop for the scanner.
TEST(ChannelScanner, StartWithAFullQueueAndAStopOnTheNoteThreadEndsBoth) {
  // Gives the test about 60 seconds. On a deadlock the blocked threads could not be joined and a
  // normal failure would hang, so the process is aborted. Being declared first, it is destroyed
  // last and also watches the other objects go down.
  struct Watchdog {
    std::atomic<bool> done{false};
    std::thread thread;
    Watchdog() {
      thread = std::thread([this] {
        for (int i = 0; i < 6000 && !done; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done) {
          ADD_FAILURE() << "deadlock";
          std::abort();
        }
      });
    }
    ~Watchdog() {
      done = true;
      thread.join();
    }
  } watchdog;
  Engines::current().reset();
  ScriptedLayer layer{&Engines::current().log, &Engines::current().script};
  ReceiverNoteCore core(1);
  ChannelScanner scanner(ScannerRig::param(1));
  constexpr uint32_t kHold = 777;  // the note the application holds the thread with
  // Stands for the application and is called on the core's note thread. The first scan note whose
  // done is 777 blocks that thread until the test releases it; then stop is called from the same
  // thread. Other notes only update the count of ended scans and wake the waiting test.
  struct App : IHollisObserver {
    ChannelScanner* scanner;
    std::mutex mutex;
    std::condition_variable cv;
    int ended = 0;
    bool holding = false, released = false;
    std::atomic<uint32_t> stopResult{0xFFFFFFFF};
    void notify(const IHollisNote* note) override {
      // The core converts the posted notes into other types. The fillers that are used to fill the
      // queue are no scan notes and are passed over here.
      auto* scan = dynamic_cast<const HollisScan*>(note);
      if (!scan) return;
      std::unique_lock g(mutex);
      if (scan->state == 2) ++ended;
      if (scan->done != kHold || holding) {
        cv.notify_all();
        return;
      }
      holding = true;
      cv.notify_all();
      // The wait gives up the mutex while it sleeps; otherwise the test could not set released. It
      // is also dropped before stop, which may itself block and must not keep the test from the
      // fields.
      cv.wait(g, [&] { return released; });
      g.unlock();
      stopResult = scanner->stop();  // on the receiver's note thread
    }
  } app;
  app.scanner = &scanner;
  // The scanner posts its notes to the core, which queues them for its thread and hands them to
  // the application. The thread and the application are in place before the scanner is connected.
  ASSERT_EQ(core.startNotes(), 0u);
  ASSERT_EQ(core.addObserver(&app), 0u);
  ASSERT_EQ(scanner.init(0, &layer.scanner, &layer.preferences), 0u);
  ASSERT_EQ(scanner.addObserver(&core), 0u);
  const uint32_t f = getFrequency(20);
  ASSERT_EQ(scanner.prepare(0, -1, &f, 1, false, false), 0u);
  ASSERT_EQ(scanner.start(), 0u);
  {
    // A first short scan brings the scanner into the finished state. Waiting for its end note also
    // makes sure that the holding note below is not queued behind it.
    std::unique_lock g(app.mutex);
    app.cv.wait(g, [&] { return app.ended == 1; });
  }
  ASSERT_TRUE(scanner.isState(ChannelScanner::kFinished));

  note_msg_t hold;
  hold.kind = 2;
  hold.type = 2;
  hold.param1 = kHold;
  ASSERT_EQ(core.post(&hold), 0u);
  {
    // The queue may be filled only once the note thread is held. Before that the thread would keep
    // taking notes out and the loop below might find no end.
    std::unique_lock g(app.mutex);
    app.cv.wait(g, [&] { return app.holding; });
  }
  note_msg_t filler;
  filler.kind = 23;
  while (core.post(&filler) == 0) {
  }                              // the queue is full
  layer.scanner.waitMs = 20000;  // each frequency until the scan is stopped
  ASSERT_EQ(scanner.prepare(0, -1, nullptr, 0, false, false), 0u);
  // Runs on a thread of its own, because start blocks until the queue has room and the room comes
  // only when this thread releases the application.
  auto started = std::async(std::launch::async, [&] { return scanner.start(); });
  // start has started the engine's scanner and waits for room for its note (scanning by then,
  // or, should start hold the scan lock while it waits, after a generous while).
  while (Engines::current().log.count("Scanner.start") < 2)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (int i = 0; i < 200 && !scanner.isActive(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  {
    std::lock_guard g(app.mutex);
    app.released = true;
  }
  app.cv.notify_all();
  // The timed wait reports a stuck start as a failure. The future's destructor would then still
  // wait for the thread, which is where the watchdog steps in.
  ASSERT_EQ(started.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(started.get(), 0u);
  // stop returns on the note thread at some time after start does. The initial 0xFFFFFFFF stands
  // for no answer yet, so the loop ends early with any result.
  for (int i = 0; i < 3000 && app.stopResult == 0xFFFFFFFF; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(app.stopResult.load(), 0u);
  EXPECT_TRUE(scanner.isState(ChannelScanner::kStopped));
  // The text matches the entries for start and stop alike, so the last one being a stop shows that
  // the engine's scanner was not started again after it.
  EXPECT_EQ(Engines::current().log.last("Scanner.st"), "Scanner.stop");  // the engine's too
  // The scanner is closed while the core still runs, so that anything it posts on the way finds a
  // working receiver.
  scanner.term();
  core.stopNotes();
}

// ---- programme scanner

std::unique_ptr<CEPGEvent> Event(uint16_t sid, uint16_t eid, int hour, int minutes, int day = 1) {
  auto e = std::make_unique<CEPGEvent>();
  e->initialize();
  // 2030-01-day, local time (the test runs in Japan's zone).
  const int mjd = 62502 + (day - 1);
  auto bcd = [](int v) { return static_cast<unsigned char>(((v / 10) << 4) | (v % 10)); };
  const unsigned char start[5] = {static_cast<unsigned char>(mjd >> 8),
                                  static_cast<unsigned char>(mjd), bcd(hour), 0, 0};
  const unsigned char duration[3] = {bcd(minutes / 60), bcd(minutes % 60), 0};
  e->setStartTime(start);
  e->setDuration(duration);
  e->setServiceId(sid);
  e->setEventId(eid);
  e->setPresence(CEPGEvent::kPresenceEvent);
  return e;
}

// The zone is set before the scanner is initialised, as the guide's intervals follow local time.
// The 40 channels carry the services 0x400 to 0x427, more than the scanner builds tables for.
struct GuideRig {
  ScriptedLayer layer{&Engines::current().log, &Engines::current().script};
  Notes notes;
  ProgramScanner scanner;
  std::vector<CTesselChannel> channels;
  GuideRig() {
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    EXPECT_EQ(scanner.init(&layer.program, &layer.preferences), 0u);
    EXPECT_EQ(scanner.addObserver(&notes), 0u);
    for (uint16_t i = 0; i < 40; ++i) channels.push_back(Channel(0x7FE0, 0x10, 0x400 + i, 1));
  }
  // A reference into the scanner's own array, good only until the list is set again or reset. A
  // channel list with more than k entries must be in place, as nothing is checked here.
  CProgramTable& table(uint32_t k) {
    CProgramTable* first = nullptr;
    uint32_t count = 0;
    scanner.getProgramTable(0, &first, count);
    return first[k];
  }
  // Puts events into a cell and tells the scanner, as the engine's collector does.
  void fill(uint32_t k, uint32_t day, uint32_t interval, std::vector<const CEPGEvent*> events) {
    CUList list;
    list.initialize(false);
    for (const CEPGEvent* e : events) list.addObjectAtLast(const_cast<CEPGEvent*>(e));
    table(k).addBasicEvent(static_cast<eTesselProgramTableDate>(day),
                           static_cast<eTesselProgramTableTimeInterval>(interval), &list);
    list.clearAllObjects();
    scanner.update(&table(k), static_cast<eTesselProgramTableDate>(day),
                   static_cast<eTesselProgramTableTimeInterval>(interval), false);
  }
};

// 40 channels are accepted without an error but only 32 get tables. After a reset the count must
// be written as 0, not left at its old value.
TEST(ProgramScanner, TablesAreCappedAndCountOnlyThoseInitialised) {
  GuideRig rig;
  EXPECT_EQ(rig.scanner.setChannelList(nullptr, 1), kBadParameter);
  EXPECT_EQ(rig.scanner.setChannelList(rig.channels.data(), 40), 0u);
  CProgramTable* first = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(rig.scanner.getProgramTable(0, &first, count), 0u);
  EXPECT_EQ(count, 32u);
  EXPECT_EQ(rig.scanner.getProgramTable(4, &first, count), kBadParameter);
  EXPECT_EQ(rig.scanner.resetChannelList(), 0u);
  rig.scanner.getProgramTable(0, &first, count);
  EXPECT_EQ(count, 0u);
}

TEST(ProgramScanner, GuideCompletesOnceForTheWatchedService) {
  GuideRig rig;
  ASSERT_EQ(rig.scanner.setChannelList(rig.channels.data(), 2), 0u);
  // The present event runs from 06:00 to 07:00 and the following one to 09:00. An interval is
  // three hours long, so the programme is known up to the start of interval 3, and only 3 to 7 are
  // needed for today.
  auto present = Event(0x400, 1, 6, 60), following = Event(0x400, 2, 7, 120);  // ends 09:00
  ASSERT_EQ(rig.scanner.setPFEvent(present.get(), following.get(), 0x400), 0u);
  EXPECT_EQ(rig.scanner.setPFEvent(nullptr, nullptr, 0x400), kBadParameter);
  // Another service's segments count for nothing.
  for (uint32_t d = 0; d < 8; ++d)
    for (uint32_t i = 0; i < 8; ++i) rig.fill(1, d, i, {});
  EXPECT_TRUE(rig.notes.all().empty());
  // The watched service: today from the current interval (06:00 is interval 2); the
  // following event ends in interval 3, so interval 2's own segment is not waited for.
  for (uint32_t d = 1; d < 8; ++d)
    for (uint32_t i = 0; i < 8; ++i) rig.fill(0, d, i, {});
  // Seven whole days give 56 segments and today's intervals 3 to 6 four more. Interval 7 is held
  // back, to show that the note comes with the last missing segment and not before.
  for (uint32_t i = 3; i < 7; ++i) rig.fill(0, 0, i, {});
  EXPECT_TRUE(rig.notes.all().empty());
  rig.fill(0, 0, 7, {});
  ASSERT_EQ(rig.notes.all().size(), 1u);
  EXPECT_EQ(kinds(rig.notes.all()), "{17,0,1,16}");
  rig.fill(0, 0, 7, {});
  EXPECT_EQ(rig.notes.all().size(), 1u);  // once per channel list
  // The current interval's segment, not waited for, comes after: told once more, so that the
  // guide takes its programmes; again, it is not.
  rig.fill(0, 0, 2, {});
  EXPECT_EQ(rig.notes.all().size(), 2u);
  rig.fill(0, 0, 2, {});
  rig.fill(0, 0, 7, {});
  EXPECT_EQ(rig.notes.all().size(), 2u);
  rig.scanner.resetChannelList();
  ASSERT_EQ(rig.scanner.setChannelList(rig.channels.data(), 1), 0u);
  // Completeness belongs to a channel list. After a reset and a new list the segments received
  // earlier no longer count.
  EXPECT_FALSE(rig.scanner.isGuideComplete());
}

TEST(ProgramScanner, ListWindowsAndSharedEvents) {
  GuideRig rig;
  ASSERT_EQ(rig.scanner.setChannelList(rig.channels.data(), 2), 0u);
  ASSERT_EQ(rig.scanner.setTOT(0), 0u);
  auto a = Event(0x400, 1, 0, 60), b = Event(0x400, 2, 1, 60), c = Event(0x400, 3, 3, 60);
  // Service 0x401's event 9 shares event 7 of service 0x400 (group type 1, one entry).
  auto source = Event(0x400, 7, 4, 30);
  // The sharing event is given no start time or duration of its own. Whatever times it shows later
  // must have come from the event it refers to.
  auto sharing = std::make_unique<CEPGEvent>();
  sharing->initialize();
  sharing->setServiceId(0x401);
  sharing->setEventId(9);
  const unsigned char group[] = {0xD6, 5, 0x11, 0x04, 0x00, 0x00, 0x07};
  ASSERT_EQ(sharing->setDescriptor(group, sizeof group), 0u);
  rig.fill(0, 0, 0, {a.get()});
  rig.fill(0, 0, 1, {b.get(), c.get(), source.get()});
  rig.fill(1, 0, 0, {sharing.get()});

  // A maximum of 0 means no limit, and a window of two zeros means no window. The third row
  // includes both ends, as b starts at its beginning and c at its end. The last row finds nothing
  // although the source runs on for half an hour, so it is the start time that counts.
  struct Case {
    uint32_t maximum;
    uint64_t from, until;
    uint32_t count;
  } cases[] = {
      {0, 0, 0, 4},
      {2, 0, 0, 2},
      {0, ProgramScanner::startTimeOf(*b), ProgramScanner::startTimeOf(*c), 2},
      {0, ProgramScanner::startTimeOf(*source) + 1, ProgramScanner::startTimeOf(*source) + 9, 0},
  };
  for (const Case& k : cases) {
    ProgramScanner::_EpgEvents* list = nullptr;
    // The end of the window is passed before its beginning, the reverse of the order in the table
    // of cases. Both are plain 64-bit numbers, so the compiler would not notice an exchange.
    ASSERT_EQ(rig.scanner.getProgramList(0, &list, 0x400, k.maximum, k.until, k.from), 0u);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, k.count) << k.maximum << " " << k.from;
    // The list is freed in two steps: first the events inside it, then the structure itself. The
    // caller owns both after a successful call.
    ProgramScanner::clearEpgEvents(list);
    delete list;
  }
  ProgramScanner::_EpgEvents* list = nullptr;
  EXPECT_EQ(rig.scanner.getProgramList(0, &list, 0x4FF, 0, 0, 0), kBadParameter);
  ASSERT_EQ(rig.scanner.getProgramList(0, &list, 0x401, 0, 0, 0), 0u);
  ASSERT_EQ(list->count, 1u);
  // The sharing event takes its source's times.
  EXPECT_EQ(std::memcmp(list->events[0]->getStartTime(), source->getStartTime(), 5), 0);
  EXPECT_EQ(list->events[0]->getEventId(), 9);
  ProgramScanner::clearEpgEvents(list);
  delete list;
}

// Tables of a type built from the engine's stored list, and the lookups beside them.
TEST(ProgramScanner, PreparedTablesAndLookups) {
  GuideRig rig;
  EXPECT_EQ(rig.scanner.prepare(4), kBadParameter);
  EXPECT_EQ(rig.scanner.getPrograms(4), nullptr);
  // 40 stored BS services, one service id twice.
  for (uint16_t i = 0; i < 40; ++i)
    rig.layer.preferences.add(TesselBroadcastType_BS,
                              Channel(4, 0x40F1, i == 7 ? 0x103 : 0x100 + i, 1));
  ASSERT_EQ(rig.scanner.setChannelList(rig.channels.data(), 2), 0u);
  ASSERT_EQ(rig.scanner.prepare(2), 0u);
  CProgramTable* first = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(rig.scanner.getProgramTable(2, &first, count), 0u);
  ASSERT_EQ(count, 32u);
  ProgramScanner::Programs* bs = rig.scanner.getPrograms(2);
  ASSERT_NE(bs, nullptr);
  EXPECT_EQ(bs->tables, first);
  for (uint32_t k = 0; k < count; ++k) {
    EXPECT_EQ(first[k].getBroadcastType(), 2);
    EXPECT_EQ(first[k].getServiceId(), k == 7 ? 0x103 : 0x100 + k);
    EXPECT_EQ(first[k].getTransportStreamId(), 0x40F1);
  }
  EXPECT_EQ(rig.scanner.getServiceIndex(bs, 0x105), 5u);
  EXPECT_EQ(rig.scanner.getServiceIndex(bs, 0x103), 3u);           // the first of two
  // With 32 tables the last id is 0x11F, so 0x127 is stored by the engine but has no index.
  // 0xFFFFFFFF stands for not found and must not be used as an index; a null table set gives it
  // too.
  EXPECT_EQ(rig.scanner.getServiceIndex(bs, 0x127), 0xFFFFFFFFu);  // the 40th: not built
  EXPECT_EQ(rig.scanner.getServiceIndex(nullptr, 0x100), 0xFFFFFFFFu);
  // The terrestrial tables still take the engine's updates.
  auto a = Event(0x400, 1, 0, 60);
  // Preparing type 2 must leave type 0 alone. The event filled here has to appear in the
  // terrestrial list that was set before.
  rig.fill(0, 0, 0, {a.get()});
  ProgramScanner::_EpgEvents* list = nullptr;
  ASSERT_EQ(rig.scanner.getProgramList(0, &list, 0x400, 0, 0, 0), 0u);
  EXPECT_EQ(list->count, 1u);
  ProgramScanner::clearEpgEvents(list);
  delete list;
  // An empty stored list leaves no tables of the type.
  ASSERT_EQ(rig.scanner.prepare(3), 0u);
  // An empty type is no error: prepare and the lookup both answer 0, and only the count tells that
  // first has no table to read.
  ASSERT_EQ(rig.scanner.getProgramTable(3, &first, count), 0u);
  EXPECT_EQ(count, 0u);
}

TEST(ProgramScanner, DaySegmentsAndTheReceivedSegmentsForgotten) {
  GuideRig rig;
  // 2030-01-01 02:59:59 and 03:00:00 in Japan (Python's datetime): 17:59:59 and 18:00:00 UTC.
  EXPECT_EQ(ProgramScanner::timeToDaySegment(1893434399, true), 0u);
  EXPECT_EQ(ProgramScanner::timeToDaySegment(1893434399, false), 5u);
  EXPECT_EQ(ProgramScanner::timeToDaySegment(1893434400, true), 1u);
  EXPECT_EQ(ProgramScanner::timeToDaySegment(1893434400, false), 6u);
  ASSERT_EQ(rig.scanner.setChannelList(rig.channels.data(), 1), 0u);
  // Every segment but the last, forgotten, then the last: the guide is not complete.
  for (uint32_t d = 0; d < 8; ++d)
    for (uint32_t i = 0; i < 8; ++i)
      if (d != 7 || i != 7) rig.fill(0, d, i, {});
  rig.scanner.clearIsSegmentReceivedList();
  rig.fill(0, 7, 7, {});
  EXPECT_FALSE(rig.scanner.isGuideComplete());
  EXPECT_TRUE(rig.notes.all().empty());
  // The last segment arrived after the clearing and still counts, so the other 63 are enough to
  // complete the guide now.
  for (uint32_t d = 0; d < 8; ++d)
    for (uint32_t i = 0; i < 8; ++i)
      if (d != 7 || i != 7) rig.fill(0, d, i, {});
  EXPECT_TRUE(rig.scanner.isGuideComplete());
  EXPECT_EQ(rig.notes.all().size(), 1u);
}

// A table rebuilt for another service shows none of the last list's events.
TEST(ProgramScanner, ANewListShowsNoEventsOfTheLastOne) {
  GuideRig rig;
  ASSERT_EQ(rig.scanner.setChannelList(rig.channels.data(), 1), 0u);
  auto old = Event(0x400, 1, 0, 60);
  rig.fill(0, 0, 0, {old.get()});
  ASSERT_EQ(rig.scanner.resetChannelList(), 0u);
  ASSERT_EQ(rig.scanner.setChannelList(&rig.channels[5], 1), 0u);  // service 0x405
  rig.fill(0, 0, 1, {});
  ProgramScanner::_EpgEvents* list = nullptr;
  ASSERT_EQ(rig.scanner.getProgramList(0, &list, 0x405, 0, 0, 0), 0u);
  EXPECT_EQ(list->count, 0u);
  ProgramScanner::clearEpgEvents(list);
  delete list;
}

// The engine's threads update the tables while the application reads programme lists and the
// receiver builds and resets the list, as a live stream's guide starts and stops (the engine
// forgets the tables first, waiting for its updates in flight, as stopping the stream does).
TEST(ProgramScanner, ListsChangeWhileTheEngineUpdatesAndTheApplicationReads) {
  GuideRig rig;
  // Service ids repeat (one service on two frequencies), so an update looks at other tables.
  std::vector<CTesselChannel> channels;
  // Index i and i + 4 have the same service id on different transport streams, so the eight tables
  // stand for four services.
  for (uint16_t i = 0; i < 8; ++i) channels.push_back(Channel(0x7FE0, 0x10 + i, 0x400 + i % 4, 1));
  auto a = Event(0x400, 1, 0, 60), b = Event(0x401, 2, 1, 60);

  std::shared_mutex engineMutex;  // shared while notifying; exclusive to forget the tables
  std::vector<ITesselProgramTable*> registered;
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (uint32_t n = 0; !done; ++n) {
        std::shared_lock g(engineMutex);
        // Between two lists there is nothing to notify. The shared lock is dropped before
        // yielding, so that the thread registering the next tables can get its exclusive one.
        if (registered.empty()) {
          g.unlock();
          std::this_thread::yield();
          continue;
        }
        // The offset by t sets the two threads on different tables when they are at the same
        // count, though they may still meet on one.
        ITesselProgramTable* table = registered[(n + t) % registered.size()];
        ITesselProgramSegment* segment = table->getSegmentFor(n % 2);
        segment->lock();
        IUList* events = segment->getSectionAt(0)->events();
        // Each segment gets at most one event, so the lists do not grow over the rounds. The event
        // is a copy because a and b are shared by both threads, and it is left to the list, as
        // nothing here deletes it.
        if (events->getSize() == 0) {
          auto* e = new CEPGEvent();
          e->initialize();
          copyEpgEvent(n % 2 ? b.get() : a.get(), e);
          events->addObjectAtLast(e);
        }
        // The segment's lock is given up before notify, which leads into the scanner. Only the
        // shared engine lock is held over the call, and it keeps the table registered until notify
        // returns.
        segment->unlock();
        table->notify(segment->getSegmentDuration(), segment->getSegmentNumber(),
                      eTesselProgramTableEvent_BASIC);
      }
    });
  threads.emplace_back([&] {
    for (uint32_t n = 0; !done; ++n) {
      ProgramScanner::_EpgEvents* list = nullptr;
      // An error is accepted here, as the list may just have been reset. A list that was returned
      // must stay readable and be freed even if the tables change meanwhile.
      if (rig.scanner.getProgramList(0, &list, static_cast<uint16_t>(0x400 + n % 4), 0, 0, 0) ==
              0 &&
          list) {
        ProgramScanner::clearEpgEvents(list);
        delete list;
      }
    }
  });
  for (int round = 0; round < 100; ++round) {
    ASSERT_EQ(rig.scanner.setChannelList(channels.data(), static_cast<uint32_t>(channels.size())),
              0u);
    CProgramTable* first = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(rig.scanner.getProgramTable(0, &first, count), 0u);
    {
      std::unique_lock g(engineMutex);
      for (uint32_t k = 0; k < count; ++k) registered.push_back(first[k].getTesselProgramTable());
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    {
      // Taking the lock exclusively waits for the notifications in flight, and once the vector is
      // empty no engine thread can reach a table. Resetting the list before this would leave them
      // working on tables being taken down.
      std::unique_lock g(engineMutex);
      registered.clear();
    }
    ASSERT_EQ(rig.scanner.resetChannelList(), 0u);
  }
  done = true;
  for (auto& t : threads) t.join();
}

TEST(HistoryManager, RingAndLastChannels) {
  HistoryManager* h = HistoryManager::createHistoryManager();
  CTesselChannel out;
  EXPECT_EQ(h->getLastChannel(out), kFailure);
  // The ring has eight places, so the ninth selection overwrites the first: age 0 is 9, age 7 is
  // 2, and age 8 has no entry. Only the ninth is on a BS network, which makes 8 the last
  // terrestrial one.
  for (uint16_t i = 1; i <= 9; ++i) {
    const CTesselChannel c = Channel(i == 9 ? 4 : 0x7FE0, 1, i, 1);
    h->selected(&c, i);
  }
  const auto newest = h->getViewChannel(0);
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(newest->value, 9u);
  EXPECT_EQ(h->getViewChannel(7)->value, 2u);  // the first selection was overwritten
  EXPECT_FALSE(h->getViewChannel(8).has_value());
  EXPECT_EQ(h->getChannelOfType(out, TesselBroadcastType_BS), 0u);
  EXPECT_EQ(out.getServiceID(), 9);
  EXPECT_EQ(h->getChannelOfType(out, TesselBroadcastType_TERRESTRIAL), 0u);
  EXPECT_EQ(out.getServiceID(), 8);
  // Null means that the channel was left without choosing another. It adds no entry but sets the
  // leaving time of the newest one.
  h->selected(nullptr);
  EXPECT_NE(h->getViewChannel(0)->leftAt, 0);
  // The entry handed out is the caller's own: later selections leave it as it was.
  for (uint16_t i = 20; i < 28; ++i) {
    const CTesselChannel c = Channel(0x7FE0, 1, i, 1);
    h->selected(&c, i);
  }
  EXPECT_EQ(newest->value, 9u);
  EXPECT_EQ(newest->channel.getServiceID(), 9);
  EXPECT_EQ(newest->leftAt, 0);
  EXPECT_EQ(HistoryManager::destroyHistoryManager(h), nullptr);
}

TEST(HistoryManager, SavedAndLoadedIntoAFreshHistory) {
  std::unique_ptr<HistoryManager, HistoryManager* (*)(HistoryManager*)> h(
      HistoryManager::createHistoryManager(), &HistoryManager::destroyHistoryManager);
  // Terrestrial, BS and CS services; the ring wraps once; the newest entry is left.
  const uint16_t networks[] = {0x7FE0, 4, 6, 7, 0x7FE8};
  for (uint16_t i = 0; i < 11; ++i) {
    const CTesselChannel c = FullChannel(networks[i % 5], 0x400 + i, getFrequency(13 + i));
    h->selected(&c, 100 + i);
  }
  h->selected(nullptr);
  ASSERT_EQ(HistoryManager::getBytes(), 3364u);
  // The block is longer than needed, as a larger buffer is allowed and only one that is too short
  // is refused. The size is fixed and does not depend on how many entries are in use.
  std::vector<uint8_t> block(HistoryManager::getBytes() + 10, 0xEE);
  EXPECT_EQ(h->saveTo(block.data(), HistoryManager::getBytes() - 1), kBadParameter);
  ASSERT_EQ(h->saveTo(block.data(), static_cast<uint32_t>(block.size())), 0u);

  std::unique_ptr<HistoryManager, HistoryManager* (*)(HistoryManager*)> fresh(
      HistoryManager::createHistoryManager(), &HistoryManager::destroyHistoryManager);
  EXPECT_EQ(fresh->loadFrom(block.data(), HistoryManager::getBytes() - 1), kBadParameter);
  ASSERT_EQ(fresh->loadFrom(block.data(), HistoryManager::getBytes()), 0u);
  for (uint32_t age = 0; age < 8; ++age) {
    SCOPED_TRACE(age);
    const auto a = h->getViewChannel(age), b = fresh->getViewChannel(age);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->value, b->value);
    EXPECT_EQ(a->selectedAt, b->selectedAt);
    EXPECT_EQ(a->leftAt, b->leftAt);
    EXPECT_TRUE(SameChannel(a->channel, b->channel));
  }
  // Equal leaving times could both be 0. This makes sure that a real one was saved and came back.
  EXPECT_NE(fresh->getViewChannel(0)->leftAt, 0);
  for (auto type :
       {TesselBroadcastType_TERRESTRIAL, TesselBroadcastType_BS, TesselBroadcastType_CS}) {
    CTesselChannel a, b;
    EXPECT_EQ(h->getChannelOfType(a, type), 0u);
    EXPECT_EQ(fresh->getChannelOfType(b, type), 0u);
    EXPECT_TRUE(SameChannel(a, b)) << type;
  }
  // A ring index outside the ring is refused and changes nothing.
  const size_t index = 3 * HistoryManager::kChannelImageBytes;
  block[index] = 8;
  std::unique_ptr<HistoryManager, HistoryManager* (*)(HistoryManager*)> empty(
      HistoryManager::createHistoryManager(), &HistoryManager::destroyHistoryManager);
  EXPECT_EQ(empty->loadFrom(block.data(), HistoryManager::getBytes()), kBadParameter);
  CTesselChannel out;
  // The rest of the block is still good, so a loader that copied the entries before checking the
  // index would find a last channel here.
  EXPECT_EQ(empty->getLastChannel(out), kFailure);
}

}  // namespace
}  // namespace zeph::receiver::testing
