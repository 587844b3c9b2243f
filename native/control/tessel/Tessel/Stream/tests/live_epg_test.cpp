// The live stream's programme scan: tables registered with the live stream fill from the EIT
// schedule of the stream it plays, as libdvbpsi reads the generated sections; tables of
// another stream's services fill on BS and are left alone on terrestrial.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/control/tessel/Tessel/Scan/tests/schedule_tables.h"
#include "native/control/tessel/Tessel/Stream/tests/stream_rig.h"

namespace stream_test {
namespace {

using namespace schedule_test;

constexpr unsigned kEpgF1 = 473142857;

// Service 0x400 with its PAT and PMT, a TOT of 2024-01-01 01:30, the schedule of service
// 0x408 of another stream (table 0x60) and then the schedule of 0x400 (table 0x50).
Bytes EpgStream(const std::vector<std::string>& actual, const std::vector<std::string>& other) {
  return zeph::fakepd::testing::Tsgen(
      {"mux",
       R"({"bitrate":4000000,"duration_ms":500,"streams":[)"
       R"({"pid":0,"interval_ms":100,"sections":[{"kind":"pat",)"
       R"("transport_stream_id":32736,"programs":[[0,16],[1024,496]]}]},)"
       R"({"pid":496,"interval_ms":100,"sections":[{"kind":"pmt","program_number":1024,)"
       R"("pcr_pid":273,"streams":[{"stream_type":2,"pid":273}]}]},)"
       R"({"pid":20,"interval_ms":100,"sections":[{"kind":"tot","jst_time":[2024,1,1,1,30,0]}]},)"
       R"({"pid":18,"interval_ms":2,"sections":[)" +
           Join(other) + "," + Join(actual) + "]}]}"});
}

TEST(TesselLiveStream, EpgScanFillsTheRegisteredTablesDuringARun) {
  const auto actual = ScheduleSpecs(0x400);
  const auto other = ScheduleSpecs(0x408, 1, 0, 0, kSegments - 1, 0x60);
  const struct {
    const char* name;
    TesselBroadcastType type;
    bool otherFilled;
  } cases[] = {
      {"terrestrial: the tuned stream's tables only", TesselBroadcastType_TERRESTRIAL, false},
      {"BS: also another stream's", TesselBroadcastType_BS, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRig rig;
    rig.storeList(c.type, {{0x7FE0, 0x7FE0, 0x0400, TesselServiceType_DigitalTV, 11, 0, kEpgF1}});
    rig.fake.setStream(kEpgF1, EpgStream(actual, other));
    rig.fake.setLoop(true);
    TesselChannelSelectInfo info;
    info.kind = zeph::layer::kSelectServiceId;
    info.broadcastType = c.type;
    info.key = 0x400;
    ASSERT_EQ(Choose(rig.live, info), 0);
    ProgramTable mine(0x7FE0, 0x400, kEpgF1, c.type), theirs(0x7FE1, 0x408, kEpgF1, c.type);
    ASSERT_EQ(rig.live->registerProgramTable(mine.table, false), 0);
    ASSERT_EQ(rig.live->registerProgramTable(theirs.table, true), 0);
    ASSERT_EQ(rig.live->startStream(false, true), 0);
    ASSERT_TRUE(mine.listener.awaitBasic(kSegments));
    if (c.otherFilled) {
      ASSERT_TRUE(theirs.listener.awaitBasic(kSegments));
    }
    // Another stream's schedule comes before this one's: it has been played by now.
    rig.drain();
    EXPECT_EQ(rig.live->stopStream(), 0);
    EXPECT_EQ(mine.ids(), DecodedIds(actual));
    EXPECT_EQ(theirs.ids(),
              c.otherFilled ? DecodedIds(other) : std::vector<std::vector<uint16_t>>(kSegments));
    EXPECT_EQ(rig.live->unregisterProgramTable(mine.table), 0);
    EXPECT_EQ(rig.live->unregisterProgramTable(theirs.table), 0);
  }
}

}  // namespace
}  // namespace stream_test
