// Programme tables: segment layout, observers and collected marks, the completeness judge and
// the receiver's cells rebuilt from segments.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "native/control/tessel/lib/base/TesselResult.h"
#include "native/control/tessel/lib/program/CProgramTable.h"
#include "native/control/tessel/lib/program/CTesselProgramTable.h"
#include "program_fixture.h"

namespace {

using program_test::MakeEvent;
using program_test::NameOf;

// Checks a programme table, its completeness judge and the receiver's store in one thread, through
// their public calls. Events are put into the sections of a segment, notify passes the segment to
// the observers and marks it in the judge, and the store, when it made the table, copies the
// events into the cell of that day and interval, where the helpers read them back as pairs of id
// and name. The judge's own tests skip that path and set the marks directly. No table, store or
// judge is shared between tests, so their order does not matter.
struct TableDeleter {
  void operator()(ITesselProgramTable* t) const { TesselProgramTableDeallocate(t); }
};
using TablePtr = std::unique_ptr<ITesselProgramTable, TableDeleter>;

// By default the table is for broadcast type 0 with extension. The result is checked with EXPECT
// because gtest's ASSERT macros only work in functions that return void.
TablePtr Allocate(eTesselProgramTableDuration duration, int32_t type = 0, bool ext = true) {
  ITesselProgramTable* t = nullptr;
  EXPECT_EQ(TesselProgramTableAllocate(type, 0x7FE1, 0x0400, duration, ext, &t), 0u);
  return TablePtr(t);
}

// Gives access to judge() and clearTable(), which the interface lacks. The cast is unchecked and
// relies on the allocator making a CTesselProgramTable. The pointer is borrowed, so it must not
// outlive the TablePtr.
CTesselProgramTable* Impl(const TablePtr& t) { return static_cast<CTesselProgramTable*>(t.get()); }

// (event id, short event name) of every content of a cell's list, in order.
std::vector<std::pair<uint16_t, std::string>> Contents(IUList* list) {
  std::vector<std::pair<uint16_t, std::string>> out;
  IUIteratorHandle* it = list->createIterator();
  // An empty list is expected to give no iterator. The loop below reads an object before it tests
  // for the end, so it needs at least one.
  if (!it) return out;
  do {
    // The cast is unchecked: pass only a cell's lists, which hold CEpgContent. A section's lists
    // hold CEPGEvent directly and would be misread here.
    auto* c = static_cast<CEpgContent*>(list->getIteratorObject(it));
    // Id and name are copied out, so the result stays valid after the cell is rebuilt or cleared.
    out.emplace_back(c->getEvent()->getEventId(), NameOf(c->getEvent()));
  } while (list->iteratorNext(&it) == 0);
  list->disposeIterator(it);
  return out;
}

// Writes each call as a line of text to a log it does not own. Several observers may share one
// log, which then also shows the order in which they were called.
class RecordingObserver : public ITesselProgramTableObserver {
 public:
  explicit RecordingObserver(std::vector<std::string>* log, std::string name)
      : log_(log), name_(std::move(name)) {}
  bool operator==(IUContainerContent const& o) const override { return this == &o; }
  void notify(ITesselProgramSegment* s, eTesselProgramTableEvent type,
              ITesselProgramTable*) override {
    // The form is name:date/interval/type, so observer a hearing a basic update of half 2, number
    // 13 logs "a:5/5/0". A null segment would log 99, which no real date or interval (0 to 7) can
    // be.
    log_->push_back(name_ + ":" + std::to_string(s ? uint32_t{s->getDate()} : 99u) + "/" +
                    std::to_string(s ? uint32_t{s->getTimeInterval()} : 99u) + "/" +
                    std::to_string(type));
  }
  void clearTable() override { log_->push_back(name_ + ":clear"); }

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

// An entry is (half - 1) * 32 + number, its date is entry / 8 and its interval entry % 8. Entry 45
// is thus half 2, number 13, day 5, interval 5.
TEST(ProgramTable, SegmentsAreLaidOutByHalfDayAndInterval) {
  auto t = Allocate(eTesselProgramTableDuration_ALL);
  // entry, half, number, date, interval
  const std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t> cases[] = {
      {0, 1, 0, 0, 0},  {7, 1, 7, 0, 7},   {8, 1, 8, 1, 0},  {31, 1, 31, 3, 7},
      {32, 2, 0, 4, 0}, {45, 2, 13, 5, 5}, {63, 2, 31, 7, 7}};
  for (auto [entry, half, number, date, interval] : cases) {
    SCOPED_TRACE(entry);
    ITesselProgramSegment* s = t->getSegmentFor(entry);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getSegmentDuration(), half);
    EXPECT_EQ(s->getSegmentNumber(), number);
    EXPECT_EQ(s->getDate(), date);
    EXPECT_EQ(s->getTimeInterval(), interval);
    // Both lookups must lead to the same object, not to equal copies, since callers lock and fill
    // a segment through either.
    EXPECT_EQ(s, t->getSegmentFor(static_cast<eTesselProgramTableDuration>(half), number));
    EXPECT_EQ(s->getCountOfSections(), 8u);
    EXPECT_NE(s->getSectionAt(7), nullptr);
    EXPECT_EQ(s->getSectionAt(8), nullptr);
  }
  EXPECT_EQ(t->getSegmentFor(64), nullptr);
  EXPECT_EQ(t->getCountOfSegmentsFor(eTesselProgramTableDuration_FIRST), 32u);
  EXPECT_EQ(t->getTransportStreamId(), 0x7FE1);
  EXPECT_EQ(t->getServiceId(), 0x0400);
}

TEST(ProgramTable, HalvesOutsideTheDurationGiveNoSegment) {
  auto first = Allocate(eTesselProgramTableDuration_FIRST);
  EXPECT_NE(first->getSegmentFor(eTesselProgramTableDuration_FIRST, 0), nullptr);
  EXPECT_EQ(first->getSegmentFor(eTesselProgramTableDuration_SECOND, 0), nullptr);
  EXPECT_NE(first->getSegmentFor(40), nullptr);  // all 64 exist whatever the duration
  auto second = Allocate(eTesselProgramTableDuration_SECOND);
  EXPECT_EQ(second->getSegmentFor(eTesselProgramTableDuration_FIRST, 3), nullptr);
  // Number 3 of the second half is entry 32 + 3 = 35 in the flat numbering.
  EXPECT_EQ(second->getSegmentFor(eTesselProgramTableDuration_SECOND, 3),
            second->getSegmentFor(35));
  // Numbers within a half end at 31; 32 gives null and does not run on into other segments.
  EXPECT_EQ(second->getSegmentFor(eTesselProgramTableDuration_SECOND, 32), nullptr);
}

TEST(ProgramTable, NotifyCallsObserversInOrderAndMarksOnlyWhenHeard) {
  auto t = Allocate(eTesselProgramTableDuration_ALL);
  CTableJudge& judge = Impl(t)->judge();
  // Nobody listens: nothing is marked.
  t->notify(eTesselProgramTableDuration_FIRST, 3, eTesselProgramTableEvent_BASIC);
  EXPECT_TRUE(judge.isEmpty(false));

  std::vector<std::string> log;
  RecordingObserver a(&log, "a"), b(&log, "b");
  ASSERT_EQ(t->addObserver(&a), 0u);
  ASSERT_EQ(t->addObserver(&b), 0u);
  // Three updates with different halves, numbers and types, so that a mark put in the wrong mask
  // would show below.
  t->notify(eTesselProgramTableDuration_SECOND, 13, eTesselProgramTableEvent_BASIC);
  t->notify(eTesselProgramTableDuration_FIRST, 2, eTesselProgramTableEvent_EXTENDED);
  t->notify(eTesselProgramTableDuration_FIRST, 5, eTesselProgramTableEvent_OTHER);
  // Observers are called in the order they were added, and one notify reaches both before the next
  // begins. OTHER is delivered like the rest.
  EXPECT_EQ(log, (std::vector<std::string>{"a:5/5/0", "b:5/5/0", "a:0/2/1", "b:0/2/1", "a:0/5/2",
                                           "b:0/5/2"}));
  // The bit is the number within the half, so this is bit 13 and not bit 45.
  EXPECT_EQ(judge.getCollectStatus(eTesselProgramTableDuration_SECOND, false), 1u << 13);
  // Stays 0 because number 2 was marked as extended only, and OTHER for number 5 marks nothing
  // although it was heard.
  EXPECT_EQ(judge.getCollectStatus(eTesselProgramTableDuration_FIRST, false), 0u);
  EXPECT_EQ(judge.getCollectStatus(eTesselProgramTableDuration_FIRST, true), 1u << 2);

  log.clear();
  ASSERT_EQ(t->removeObserver(&a), 0u);
  Impl(t)->clearTable();
  EXPECT_EQ(log, (std::vector<std::string>{"b:clear"}));
  EXPECT_TRUE(judge.isEmpty(false));
  EXPECT_TRUE(judge.isEmpty(true));
  // The table keeps a plain pointer to b, and b is destroyed before t as the later local, so it
  // has to be taken off first.
  t->removeObserver(&b);
}

// Marks basic (and extended) segments first..last over both halves.
void Mark(CTableJudge& j, uint32_t first, uint32_t last, bool extended) {
  // Both ends are included and count over the flat 0 to 63. Segment 45 becomes half 2, number 13.
  for (uint32_t n = first; n <= last; ++n)
    j.setCollectStatus(
        n < 32 ? eTesselProgramTableDuration_FIRST : eTesselProgramTableDuration_SECOND, n % 32,
        extended);
}

// 13:30 lies in interval 13 / 3 = 4, so the range needed runs from segment 4 to days * 8 - 1: 63
// for 8 days, 23 for 3 and 15 for 2. The cases leave out one end at a time to pin down both
// limits.
TEST(ProgramTable, JudgeNeedsTheServiceTypesDaysFromTheCurrentInterval) {
  const unsigned char at1330[5] = {0xE9, 0x70, 0x13, 0x30, 0x00};
  struct Case {
    int32_t serviceType;
    uint32_t first, last;  // basic segments marked
    bool complete;
  } cases[] = {
      {0, 4, 63, true},    // TV: 8 days from 12:00-15:00
      {0, 5, 63, false},   // the current interval is missing
      {0, 4, 62, false},   // the last interval of day 7 is missing
      {0, 0, 62, false},   // earlier intervals do not stand in
      {7, 4, 63, true},    // promotion video
      {2, 4, 15, true},    // data: 2 days
      {2, 4, 14, false},   // data: day 1 not finished
      {12, 4, 15, true},   // bookmark data
      {1, 4, 23, true},    // audio: 3 days
      {1, 4, 22, false},   // audio
      {5, 10, 10, true},   // a type without judgement
      {14, 10, 10, true},  // no type yet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.serviceType << " " << c.first << ".." << c.last);
    // A fresh table for each case keeps marks from carrying over. Without extension the basic
    // marks alone decide.
    auto t = Allocate(eTesselProgramTableDuration_ALL, 0, false);
    CTableJudge& j = Impl(t)->judge();
    // This also sets the number of days, which fixes where the needed range ends.
    j.setServiceType(c.serviceType);
    Mark(j, c.first, c.last, false);
    EXPECT_EQ(j.IsComplete(Impl(t), at1330), c.complete);
  }
}

TEST(ProgramTable, JudgeExtendedAndLinkedDescriptionsAndNoSchedule) {
  const unsigned char at0100[5] = {0xE9, 0x70, 0x01, 0x00, 0x00};
  {  // With extension: once extended segments appear they must cover the range too.
    auto t = Allocate(eTesselProgramTableDuration_ALL, 0, true);
    CTableJudge& j = Impl(t)->judge();
    j.setServiceType(2);
    Mark(j, 0, 15, false);
    EXPECT_TRUE(j.IsComplete(Impl(t), at0100));  // no extended seen: not needed
    // Segment 15 is left out. At 01:00 the range for 2 days is 0 to 15, so one missing extended
    // segment is enough to hold completion back.
    Mark(j, 0, 14, true);
    EXPECT_FALSE(j.IsComplete(Impl(t), at0100));
    Mark(j, 15, 15, true);
    EXPECT_TRUE(j.IsComplete(Impl(t), at0100));
    // Bits 0 to 15 come from the first half while the second has none, so the two halves are
    // united, not intersected.
    EXPECT_EQ(j.checkTimeout(), 0xFFFFu);
    // A missing table or time gives true, whereas a time that is present but undefined gives
    // false, as the last block shows.
    EXPECT_TRUE(j.IsComplete(nullptr, at0100));
    EXPECT_TRUE(j.IsComplete(Impl(t), nullptr));
  }
  {  // CS with extension waits for the linked descriptions instead.
    auto t = Allocate(eTesselProgramTableDuration_ALL, 3, true);
    CTableJudge& j = Impl(t)->judge();
    j.setServiceType(2);
    Mark(j, 0, 15, false);
    // Only 4 of the 16 extended segments are marked and that never changes, so the later true can
    // only come from the linked description flag.
    Mark(j, 0, 3, true);
    EXPECT_FALSE(j.IsComplete(Impl(t), at0100));
    j.setLinkedDescriptionFlag(true);
    EXPECT_TRUE(j.IsComplete(Impl(t), at0100));
  }
  {  // No schedule announced, or none found by the time-out: nothing to wait for.
    auto t = Allocate(eTesselProgramTableDuration_ALL, 0, true);
    CTableJudge& j = Impl(t)->judge();
    j.setServiceType(0);
    EXPECT_FALSE(j.IsComplete(Impl(t), at0100));
    j.setScheduleFlag(false);
    EXPECT_TRUE(j.IsComplete(Impl(t), at0100));
    // Put back so that the next result rests on the time-out alone and not on the missing
    // schedule.
    j.setScheduleFlag(true);
    // Returns 0 as no extended segment was seen. The call also records that nothing was collected,
    // and this turns the judge to complete.
    EXPECT_EQ(j.checkTimeout(), 0u);
    EXPECT_TRUE(j.IsComplete(Impl(t), at0100));
  }
  {  // An undefined broadcast time places no range.
    auto t = Allocate(eTesselProgramTableDuration_ALL, 0, false);
    CTableJudge& j = Impl(t)->judge();
    j.setServiceType(0);
    // All 64 segments are marked, so the false below can only come from the time.
    Mark(j, 0, 63, false);
    const unsigned char undefined[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_FALSE(j.IsComplete(Impl(t), undefined));
  }
}

// clearTable drops the marks and events but keeps the type's 8 days, so the judge waits again.
// clearAll drops the type too, and without a type there is nothing to wait for.
TEST(ProgramTable, ClearingKeepsTheDaysOfTheServiceType) {
  const unsigned char at1330[5] = {0xE9, 0x70, 0x13, 0x30, 0x00};
  auto t = Allocate(eTesselProgramTableDuration_ALL, 0, false);
  CTableJudge& j = Impl(t)->judge();
  j.setServiceType(0);
  Mark(j, 0, 63, false);
  ASSERT_TRUE(j.IsComplete(Impl(t), at1330));
  t->getSegmentFor(5)->getSectionAt(0)->events()->addObjectAtLast(MakeEvent(1));
  Impl(t)->clearTable();
  EXPECT_EQ(j.getDays(), 8u);
  EXPECT_FALSE(j.IsComplete(Impl(t), at1330));  // the new day is waited for
  EXPECT_EQ(t->getSegmentFor(5)->getSectionAt(0)->events()->getSize(), 0u);
  j.clearAll();
  EXPECT_EQ(j.getServiceType(), CTableJudge::kServiceTypeNone);
  EXPECT_TRUE(j.IsComplete(Impl(t), at1330));
}

// Keeps date, interval and the extended flag of each update, in order, to show which notifications
// reach the store's handler.
class RecordingHandler : public CProgramTableUpdateHandler {
 public:
  void update(CProgramTable*, eTesselProgramTableDate d, eTesselProgramTableTimeInterval i,
              bool ext) override {
    calls.push_back({d, i, ext});
  }
  std::vector<std::tuple<uint32_t, uint32_t, bool>> calls;
};

TEST(ProgramTable, ReceiverStoreRefusesBadDurations) {
  // Only 1, 2 and 3 are valid durations. The values tried lie just below, just above and at the
  // far end, and a refused store must not hold a table.
  for (uint32_t d : {0u, 4u, 0xFFFFFFFFu}) {
    CProgramTable store;
    EXPECT_EQ(store.initialize(0, 1, 2, static_cast<eTesselProgramTableDuration>(d), true, nullptr),
              zeph::tessel::kErrorStoreArgument);
    EXPECT_EQ(store.getTesselProgramTable(), nullptr);
  }
  CEpgSegment cell;
  EXPECT_EQ(cell.addEpgBasicContent(nullptr), zeph::tessel::kErrorStoreArgument);
  EXPECT_EQ(cell.addEpgExtendedContent(nullptr), zeph::tessel::kErrorStoreArgument);
}

TEST(ProgramTable, ReceiverCellsAreRebuiltFromEachUpdatedSegment) {
  RecordingHandler handler;
  CProgramTable store;
  ASSERT_EQ(store.initialize(0, 0x7FE1, 0x0400, eTesselProgramTableDuration_ALL, true, &handler),
            0u);
  ITesselProgramTable* t = store.getTesselProgramTable();
  ITesselProgramSegment* s = t->getSegmentFor(eTesselProgramTableDuration_SECOND, 13);
  // Sections are changed under the segment's lock, which is released before notify is called.
  s->lock();
  s->getSectionAt(0)->events()->addObjectAtLast(MakeEvent(10, "A"));
  s->getSectionAt(0)->events()->addObjectAtLast(MakeEvent(11, ""));  // no descriptors: kept
  s->getSectionAt(2)->events()->addObjectAtLast(MakeEvent(12, "C"));
  s->getSectionAt(2)->extensions()->addObjectAtLast(MakeEvent(12, "CX"));
  s->unlock();
  // Only BASIC is sent, so the extension already placed in section 2 must not appear in the cell
  // yet.
  t->notify(eTesselProgramTableDuration_SECOND, 13, eTesselProgramTableEvent_BASIC);

  CEpgSegment* cell =
      store.getEpgSegment(eTesselProgramTableDate(5), eTesselProgramTableTimeInterval(5));
  using V = std::vector<std::pair<uint16_t, std::string>>;
  // Contents follow the section order: 10 and 11 from section 0, then 12 from section 2.
  EXPECT_EQ(Contents(cell->basicContents()), (V{{10, "A"}, {11, ""}, {12, "C"}}));
  EXPECT_EQ(Contents(cell->extendedContents()), V{});
  ASSERT_NE(cell->getEpgBasicContent(11), nullptr);
  // The pointer belongs to the cell. The checks after it compare the copy with the values
  // MakeEvent sets, so a field lost in copying shows up even for an event without descriptors.
  const CEPGEvent* kept = cell->getEpgBasicContent(11)->getEvent();
  EXPECT_EQ(kept->getServiceId(), 0x0400);
  EXPECT_EQ(kept->getStartTime()[2], 0x12);
  EXPECT_EQ(kept->getDuration()[0], 0x01);
  EXPECT_EQ(kept->getPresence(), CEPGEvent::kPresenceEvent);
  EXPECT_EQ(kept->getFreeCAMode(), 1);
  EXPECT_EQ(cell->getEpgBasicContent(99), nullptr);

  // The engine's events go away; the cell keeps its copies. A new delivery replaces the cell.
  s->lock();
  // Only the basic lists are emptied. The extension "CX" stays in section 2 and is what the
  // EXTENDED notify below delivers.
  for (uint32_t i = 0; i < 8; ++i) s->getSectionAt(i)->events()->clearAllObjects();
  s->getSectionAt(1)->events()->addObjectAtLast(MakeEvent(20, "B"));
  s->unlock();
  // Nothing has been notified since the change, so the cell must still show the earlier delivery.
  EXPECT_EQ(Contents(cell->basicContents()), (V{{10, "A"}, {11, ""}, {12, "C"}}));
  t->notify(eTesselProgramTableDuration_SECOND, 13, eTesselProgramTableEvent_BASIC);
  t->notify(eTesselProgramTableDuration_SECOND, 13, eTesselProgramTableEvent_EXTENDED);
  t->notify(eTesselProgramTableDuration_SECOND, 13, eTesselProgramTableEvent_OTHER);
  // The cell pointer fetched earlier is still used: a rebuild replaces the contents, not the cell.
  EXPECT_EQ(Contents(cell->basicContents()), (V{{20, "B"}}));
  EXPECT_EQ(Contents(cell->extendedContents()), (V{{12, "CX"}}));
  // The first entry is from the delivery before the refill, the other two from BASIC and EXTENDED
  // after it. OTHER reaches the store but causes no update call.
  EXPECT_EQ(handler.calls, (std::vector<std::tuple<uint32_t, uint32_t, bool>>{
                               {5, 5, false}, {5, 5, false}, {5, 5, true}}));

  // Clearing the engine table empties every cell.
  static_cast<CTesselProgramTable*>(t)->clearTable();
  EXPECT_EQ(cell->basicContents()->getSize(), 0u);
  EXPECT_EQ(cell->extendedContents()->getSize(), 0u);
  // After this the store has no table, and the pointers taken from it above are not used again.
  EXPECT_EQ(store.finalize(), 0u);
  EXPECT_EQ(store.getTesselProgramTable(), nullptr);
}

TEST(ProgramTable, ReceiverStoreAddsCopiesOfALists) {
  CProgramTable store;
  // Made for the first half and without extension, yet the direct adds below still accept day 7
  // and extended events.
  ASSERT_EQ(store.initialize(2, 1, 2, eTesselProgramTableDuration_FIRST, false, nullptr), 0u);
  CUList events;
  events.initialize(true);
  events.addObjectAtLast(MakeEvent(1, "X"));
  events.addObjectAtLast(MakeEvent(2, "Y"));
  auto d = eTesselProgramTableDate(7);
  auto i = eTesselProgramTableTimeInterval(0);
  ASSERT_EQ(store.addBasicEvent(d, i, &events), 0u);
  ASSERT_EQ(store.addExtendedEvent(d, i, &events), 0u);
  // Adding the same list again appends, and equal event ids are not merged, so the basic list ends
  // with four contents.
  ASSERT_EQ(store.addBasicEvent(d, i, &events), 0u);
  // The source is emptied before the cell is read, which proves that the cell holds copies.
  events.clearAllObjects();
  using V = std::vector<std::pair<uint16_t, std::string>>;
  CEpgSegment* cell = store.getEpgSegment(d, i);
  EXPECT_EQ(Contents(cell->basicContents()), (V{{1, "X"}, {2, "Y"}, {1, "X"}, {2, "Y"}}));
  EXPECT_EQ(Contents(cell->extendedContents()), (V{{1, "X"}, {2, "Y"}}));
  EXPECT_EQ(cell->getEpgExtendedContent(2)->getEvent()->getEventId(), 2);
  // One call empties both the basic and the extended list of the cell.
  store.clearContents(d, i);
  EXPECT_EQ(cell->basicContents()->getSize(), 0u);
  EXPECT_EQ(cell->extendedContents()->getSize(), 0u);
  // Days run from 0 to 7, so day 8 has no cell and gives null.
  EXPECT_EQ(store.getEpgSegment(eTesselProgramTableDate(8), i), nullptr);
}

}  // namespace
