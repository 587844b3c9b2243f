// Programme tables under concurrent refills: readers holding a segment's lock never see a
// half-built cell; observers and the judge change while segments are delivered.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "native/control/tessel/lib/program/CProgramTable.h"
#include "native/control/tessel/lib/program/CTesselProgramTable.h"
#include "program_fixture.h"

namespace {

class NullObserver : public ITesselProgramTableObserver {
 public:
  bool operator==(IUContainerContent const& o) const override { return this == &o; }
  void notify(ITesselProgramSegment*, eTesselProgramTableEvent, ITesselProgramTable*) override {}
  void clearTable() override {}
};

TEST(ProgramTableThreads, ReadersSeeWholeCellsWhileSegmentsAreRefilled) {
  CProgramTable store;
  ASSERT_EQ(store.initialize(0, 1, 2, eTesselProgramTableDuration_ALL, true, nullptr), 0u);
  auto* table = static_cast<CTesselProgramTable*>(store.getTesselProgramTable());
  constexpr int kRounds = 200;
  constexpr uint16_t kPerRound = 6;
  std::atomic<bool> done{false};

  // The collector: each round refills segment 9 of half 1 with events of that round's ids.
  std::thread collector([&] {
    for (int round = 1; round <= kRounds; ++round) {
      ITesselProgramSegment* s = table->getSegmentFor(eTesselProgramTableDuration_FIRST, 9);
      s->lock();
      for (uint32_t k = 0; k < 8; ++k) s->getSectionAt(k)->events()->clearAllObjects();
      for (uint16_t k = 0; k < kPerRound; ++k)
        s->getSectionAt(k % 3)->events()->addObjectAtLast(
            program_test::MakeEvent(static_cast<uint16_t>(round * 100 + k)));
      s->unlock();
      table->notify(eTesselProgramTableDuration_FIRST, 9, eTesselProgramTableEvent_BASIC);
    }
    done = true;
  });
  // Observers come and go, and the scanner asks the judge, while segments are delivered.
  std::thread scanner([&] {
    NullObserver observer;
    const unsigned char now[5] = {0xE9, 0x70, 0x03, 0x00, 0x00};
    while (!done) {
      table->addObserver(&observer);
      table->judge().setServiceType(0);
      (void)table->judge().IsComplete(table, now);
      (void)table->judge().checkTimeout();
      table->removeObserver(&observer);
    }
  });
  int seen = 0;
  while (!done) {
    ITesselProgramSegment* s = table->getSegmentFor(9);
    s->lock();
    IUList* list =
        store.getEpgSegment(eTesselProgramTableDate(1), eTesselProgramTableTimeInterval(1))
            ->basicContents();
    uint32_t n = list->getSize();
    if (n > 0) {
      ++seen;
      EXPECT_EQ(n, kPerRound);
      IUIteratorHandle* it = list->createIterator();
      int round = -1;
      do {
        auto* c = static_cast<CEpgContent*>(list->getIteratorObject(it));
        int r = c->getEvent()->getEventId() / 100;
        if (round < 0) round = r;
        EXPECT_EQ(r, round);
      } while (list->iteratorNext(&it) == 0);
      list->disposeIterator(it);
    }
    s->unlock();
  }
  collector.join();
  scanner.join();
  EXPECT_EQ(table->judge().getCollectStatus(eTesselProgramTableDuration_FIRST, false), 1u << 9);
  (void)seen;
}

// The midnight restart empties every receiver cell while a reader walks one under its
// segment's lock: the emptying waits for the reader, so the walk never meets a freed event.
TEST(ProgramTableThreads, ClearingTheTableWaitsForReadersOfACell) {
  CProgramTable store;
  ASSERT_EQ(store.initialize(0, 1, 2, eTesselProgramTableDuration_ALL, true, nullptr), 0u);
  auto* table = static_cast<CTesselProgramTable*>(store.getTesselProgramTable());
  constexpr int kRounds = 300;
  constexpr uint16_t kPerRound = 6;
  std::atomic<bool> done{false};
  // Fills segment 9 of half 1 (day 1, interval 1) and clears the whole table, in turn.
  std::thread midnight([&] {
    for (int round = 1; round <= kRounds; ++round) {
      ITesselProgramSegment* s = table->getSegmentFor(eTesselProgramTableDuration_FIRST, 9);
      s->lock();
      for (uint16_t k = 0; k < kPerRound; ++k)
        s->getSectionAt(k % 3)->events()->addObjectAtLast(
            program_test::MakeEvent(static_cast<uint16_t>(round * 100 + k)));
      s->unlock();
      table->notify(eTesselProgramTableDuration_FIRST, 9, eTesselProgramTableEvent_BASIC);
      table->clearTable();
    }
    done = true;
  });
  while (!done) {
    ITesselProgramSegment* s = table->getSegmentFor(9);
    s->lock();
    IUList* list =
        store.getEpgSegment(eTesselProgramTableDate(1), eTesselProgramTableTimeInterval(1))
            ->basicContents();
    const uint32_t n = list->getSize();
    if (n > 0) {
      EXPECT_EQ(n, kPerRound);
      uint32_t walked = 0;
      IUIteratorHandle* it = list->createIterator();
      do {
        auto* c = static_cast<CEpgContent*>(list->getIteratorObject(it));
        if (!c) {
          ADD_FAILURE() << "a listed content is gone";
          break;
        }
        EXPECT_GT(c->getEvent()->getEventId(), 99);
        ++walked;
      } while (list->iteratorNext(&it) == 0);
      list->disposeIterator(it);
      EXPECT_EQ(walked, n);
    }
    s->unlock();
  }
  midnight.join();
  for (uint32_t d = 0; d < CProgramTable::kDays; ++d)
    for (uint32_t i = 0; i < CProgramTable::kIntervals; ++i)
      EXPECT_EQ(store.getEpgSegment(eTesselProgramTableDate(d), eTesselProgramTableTimeInterval(i))
                    ->basicContents()
                    ->getSize(),
                0u);
}

}  // namespace
