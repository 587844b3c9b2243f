// The segment judgment's hysteresis, one table of histories, elapsed times and codes.
#include "native/external/kvsegmentchange/kvsegmentchange.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct History {
  uint64_t interval = 0;
  KVSC_History* h;
  History() : h(KVSC_initSegmentChangeJudgment(&interval)) {}
  ~History() { KVSC_finSegmentChangeJudgment(h); }
  // Fills all 25 slots with cn (the judgments' own answers are ignored).
  void fill(uint64_t cn) {
    for (int i = 0; i < KVSC_HISTORY; ++i) KVSC_segmentChangeJudgment(h, cn, 0, 0, 0, 0, 1);
  }
};

TEST(SegmentJudgment, HysteresisTable) {
  struct Case {
    uint64_t average;
    uint64_t elapsed;
    uint32_t code;
    uint32_t judged;
  } cases[] = {
      {19, 4999, 1, 1},   {19, 5000, 1, 2},    {20, 5000, 1, 1},  {0, 0, 1, 1},
      {19, 5000, 2, 3},   {20, 5000, 2, 2},    {23, 9999, 2, 2},  {23, 10000, 2, 1},
      {22, 10000, 2, 2},  {19, 4999, 2, 2},    {16, 5000, 3, 4},  {17, 5000, 3, 3},
      {17, 10000, 3, 3},  {20, 9999, 3, 3},    {20, 10000, 3, 2}, {16, 4999, 3, 3},
      {20, 9999, 4, 4},   {20, 10000, 4, 3},   {19, 10000, 4, 4}, {40, 100000, 0, 1},
      {40, 100000, 5, 1}, {40, 100000, 14, 1},
  };
  for (const Case& c : cases) {
    History h;
    EXPECT_EQ(h.interval, 200u);
    for (int i = 0; i < KVSC_HISTORY - 1; ++i)
      KVSC_segmentChangeJudgment(h.h, c.average, 0, 0, 0, 0, 1);
    EXPECT_EQ(KVSC_segmentChangeJudgmentEx(h.h, c.average, 0, 0, 0, 1, c.elapsed, c.code), c.judged)
        << "average " << c.average << " elapsed " << c.elapsed << " code " << c.code;
  }
}

TEST(SegmentJudgment, FreshHistoryCountsItsEmptySlots) {
  History h;
  for (int i = 0; i < 12; ++i) KVSC_segmentChangeJudgment(h.h, 40, 0, 0, 0, 0, 1);
  EXPECT_EQ(getCnAve(h.h), 19u);  // 480 / 25
  // Writes go round the ring: 25 more readings replace every slot.
  h.fill(30);
  EXPECT_EQ(getCnAve(h.h), 30u);
  // Without a handle nothing is kept and the average is 0.
  EXPECT_EQ(getCnAve(nullptr), 0u);
  EXPECT_EQ(KVSC_segmentChangeJudgment(nullptr, 40, 0, 0, 0, 6000, 1), 2u);
}

}  // namespace
