// The live stream's SI tracking: special services entering and leaving the PAT, and the
// stored channel list kept in step with the transport stream's NIT during a run.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "native/control/tessel/SectionParser/tests/tsgen_helper.h"
#include "native/control/tessel/Tessel/Stream/tests/stream_rig.h"
#include "native/control/tessel/Tessel/System/TesselLayerResult.h"
#include "native/control/tessel/lib/program/ITesselProgramTable.h"

namespace stream_test {
namespace {

constexpr unsigned kTrackingF1 = 473142857;
using Notes = std::vector<std::pair<uint32_t, uint32_t>>;

TesselChannelSelectInfo ByServiceId(unsigned sid) {
  TesselChannelSelectInfo info;
  info.kind = zeph::layer::kSelectServiceId;
  info.key = sid;
  return info;
}

// PAT and PMT of service 0x400, and a NIT of network 0x7FE0 listing `services` in its stream
// 0x7FE0 under remote-control key 1 and the stream name "TS"; `more` streams when given.
Bytes Stream(const std::string& services, const std::string& more = "") {
  return zeph::fakepd::testing::Tsgen(
      {"mux", R"({"bitrate":1000000,"duration_ms":1000,"streams":[)"
              R"({"pid":0,"interval_ms":100,"sections":[{"kind":"pat",)"
              R"("transport_stream_id":32736,"programs":[[0,16],[1024,496]]}]},)"
              R"({"pid":496,"interval_ms":100,"sections":[{"kind":"pmt","program_number":1024,)"
              R"("pcr_pid":273,"streams":[{"stream_type":2,"pid":273}]}]},)"
              R"({"pid":16,"interval_ms":100,"sections":[{"kind":"nit","network_id":32736,)"
              R"("transport_streams":[{"transport_stream_id":32736,"original_network_id":32736,)"
              R"("descriptors":[{"kind":"ts_information","remote_control_key_id":1,"ts_name":"TS",)"
              R"("transmission_types":[]},{"kind":"service_list","services":[)" +
                  services + "]}]}]}]}" + more + "]}"});
}

// The SDT naming the services 0x400 to 0x402 ("ONE", "NEW", "DATA"), and a BIT of one
// terrestrial broadcaster (0x1234, affiliations 1 and 2).
const char kSdt[] =
    R"({"kind":"sdt","transport_stream_id":32736,"original_network_id":32736,"services":[)"
    R"({"service_id":1024,"running_status":4,"descriptors":[)"
    R"({"kind":"service","service_type":1,"provider":"P","name":"ONE"}]},)"
    R"({"service_id":1025,"running_status":4,"descriptors":[)"
    R"({"kind":"service","service_type":1,"provider":"P","name":"NEW"}]},)"
    R"({"service_id":1026,"running_status":4,"descriptors":[)"
    R"({"kind":"service","service_type":192,"provider":"P","name":"DATA"}]}]})";
const char kBit[] =
    R"({"kind":"bit","original_network_id":32736,"broadcasters":[{"broadcaster_id":1,)"
    R"("descriptors":[{"kind":"extended_broadcaster","broadcaster_type":1,)"
    R"("terrestrial_broadcaster_id":4660,"affiliation_ids":[1,2]}]}]})";
const char kServices[] = "[1024,1],[1025,1],[1026,192]";

// A stored list the NIT, SDT and BIT above change, and what they make of it.
const std::vector<Record> kBefore = {
    {0x7FE0, 0x7FE0, 0x0400, TesselServiceType_DigitalTV, 11, 0, kTrackingF1, "OLD", "ONE", 1},
    {0x7FE0, 0x7FE0, 0x0401, TesselServiceType_DigitalTV, 12, 0, kTrackingF1, "TS", "TWO", 1},
    {0x7FE0, 0x7FE0, 0x0403, TesselServiceType_DigitalTV, 14, 0, kTrackingF1, "TS", "GONE", 1},
    {0x7FE8, 0x7FE8, 0x0500, TesselServiceType_DigitalTV, 41, 0, 999, "X", "OTHER", 4}};
const std::string kIds("\x01\x02", 2);
const std::vector<Record> kAfter = {
    {0x7FE0, 0x7FE0, 0x0400, TesselServiceType_DigitalTV, 11, 0, kTrackingF1, "TS", "ONE", 1,
     0x1234, kIds},
    {0x7FE0, 0x7FE0, 0x0401, TesselServiceType_DigitalTV, 12, 0, kTrackingF1, "TS", "NEW", 1,
     0x1234, kIds},
    kBefore[3],
    {0x7FE0, 0x7FE0, 0x0402, TesselServiceType_Data, 13, 0, kTrackingF1, "TS", "DATA", 1, 0x1234,
     kIds},
};

struct RunRig : StreamRig {
  void start(const Bytes& ts, bool keep) {
    fake.setStream(kTrackingF1, ts);
    fake.setLoop(true);
    ASSERT_EQ(Choose(live, ByServiceId(0x400)), 0);
    ASSERT_EQ(live->startStream(keep, false), 0);
    ASSERT_TRUE(notes.await(TesselNotificationType_ServiceSelected));
    ASSERT_TRUE(notes.await(TesselNotificationType_ChannelInformation));
    drain();
  }
};

TEST(TesselLiveStreamSi, SpecialServicesEnteringAndLeavingThePatAreNotified) {
  RunRig rig;
  rig.storeList(TesselBroadcastType_TERRESTRIAL,
                {{0x7FE0, 0x7FE0, 0x0400, TesselServiceType_DigitalTV, 11, 0, kTrackingF1},
                 {0x7FE0, 0x7FE0, 0x0420, TesselServiceType_SpecialData, 15, 0, kTrackingF1},
                 {0x7FE0, 0x7FE0, 0x0421, TesselServiceType_Data, 16, 0, kTrackingF1}});
  // Made first: a drained run is paused, and a pause longer than the section time-out ends it.
  const auto pats = section_test::GenMany(
      {R"({"kind":"pat","version":1,"transport_stream_id":32736,)"
       R"("programs":[[0,16],[1024,496],[1056,497],[1057,498]]})",
       R"({"kind":"pat","version":2,"transport_stream_id":32736,"programs":[[0,16],[1024,496]]})"});
  rig.start(Stream("[1024,1]"), false);
  rig.notes.take();
  rig.fake.injectSection(0, pats[0]);
  rig.drain();
  EXPECT_EQ(rig.only({8, 9}), (Notes{{8, 0x420}}));
  rig.fake.injectSection(0, pats[1]);
  rig.drain();
  EXPECT_EQ(rig.only({8, 9}), (Notes{{9, 0x420}}));
}

TEST(TesselLiveStreamSi, UpkeepBringsTheStoredListInStepWithTheNit) {
  const std::vector<Record>& before = kBefore;
  const struct {
    const char* name;
    std::string services;
    bool keep;
    Notes notes;
    std::vector<Record> after;
  } cases[] = {
      {"a renamed stream, an added and a dropped service",
       "[1024,1],[1025,1],[1026,192]",
       true,
       {{5, 0x400}, {6, 0x402}, {7, 0x403}},
       {{0x7FE0, 0x7FE0, 0x0400, TesselServiceType_DigitalTV, 11, 0, kTrackingF1, "TS", "ONE", 1},
        before[1],
        before[3],
        // The scanner's record as it came from the NIT.
        {0x7FE0, 0x7FE0, 0x0402, TesselServiceType_Data, 13, 0, kTrackingF1, "TS", "", 1, 0}}},
      {"upkeep off", "[1024,1],[1025,1],[1026,192]", false, {}, before},
      {"a NIT listing no service", "", true, {}, before},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunRig rig;
    rig.storeList(TesselBroadcastType_TERRESTRIAL, before);
    rig.start(Stream(c.services), c.keep);
    if (!c.notes.empty()) {
      ASSERT_TRUE(rig.notes.await(TesselNotificationType_ChannelRemoved));
    }
    rig.drain();
    const auto notes = rig.only({5, 6, 7, 11});
    Notes upkeep;
    for (auto n : notes)
      if (n.first != 11) upkeep.push_back(n);
    EXPECT_EQ(upkeep, c.notes);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.front(), (std::pair<uint32_t, uint32_t>{11, 1})) << "the NIT taken, first";
    rig.live->stopStream();
    EXPECT_EQ(rig.storedList(TesselBroadcastType_TERRESTRIAL), c.after);
  }
}

// The later merges of one run: service names of the SDT and the broadcaster's data of the BIT
// reach the stored records the NIT step matched or added, each change reported once.
TEST(TesselLiveStreamSi, UpkeepMergesSdtNamesAndBitDataIntoTheStoredList) {
  RunRig rig;
  // Made first: a drained run is paused, and a pause longer than the section time-out ends it.
  const auto sections = section_test::GenMany({kSdt, kBit});
  rig.storeList(TesselBroadcastType_TERRESTRIAL, kBefore);
  rig.start(Stream(kServices), true);
  ASSERT_TRUE(rig.notes.await(TesselNotificationType_ChannelRemoved));
  rig.drain();
  EXPECT_EQ(rig.only({5, 6, 7}), (Notes{{5, 0x400}, {6, 0x402}, {7, 0x403}})) << "the NIT step";

  rig.fake.pauseDelivery(false);
  rig.fake.injectSection(0x11, sections[0]);
  // The merge runs on the scanner's timer thread: its last report ends it.
  ASSERT_TRUE(rig.notes.await(TesselNotificationType_ChannelUpdated, 0x402));
  rig.drain();
  EXPECT_EQ(rig.only({5, 6, 7}), (Notes{{5, 0x401}, {5, 0x402}}))
      << "renamed and named; the unchanged name is not reported";

  rig.fake.pauseDelivery(false);
  rig.fake.injectSection(0x24, sections[1]);
  ASSERT_TRUE(rig.notes.await(TesselNotificationType_ChannelUpdated, 0x402));
  rig.drain();
  EXPECT_EQ(rig.only({5, 6, 7}), (Notes{{5, 0x400}, {5, 0x401}, {5, 0x402}})) << "the BIT";
  rig.live->stopStream();
  EXPECT_EQ(rig.storedList(TesselBroadcastType_TERRESTRIAL), kAfter);
}

// Runs with upkeep and a programme scan started and stopped while the NIT, SDT, BIT and EIT
// keep coming, some stopped at once: each stop returns, and the list ends as one whole run
// leaves it.
TEST(TesselLiveStreamSi, RunsStartAndStopWhileTheSiKeepsComing) {
  const std::string sdt = kSdt, bit = kBit;
  const Bytes ts =
      Stream(kServices, R"(,{"pid":17,"interval_ms":100,"sections":[)" + sdt +
                            R"(]},{"pid":36,"interval_ms":100,"sections":[)" + bit + "]}");
  RunRig rig;
  rig.storeList(TesselBroadcastType_TERRESTRIAL, kBefore);
  rig.fake.setStream(kTrackingF1, ts);
  rig.fake.setLoop(true);
  ITesselProgramTable* table = nullptr;
  ASSERT_EQ(
      TesselProgramTableAllocate(0, 0x7FE0, 0x400, eTesselProgramTableDuration_ALL, false, &table),
      0u);
  ASSERT_EQ(rig.live->registerProgramTable(table, false), 0);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(Choose(rig.live, ByServiceId(0x400)), 0);
    ASSERT_EQ(rig.live->startStream(true, round % 2 == 0), 0);
    if (round % 3 == 0) {
      ASSERT_TRUE(rig.notes.await(TesselNotificationType_ChannelInformation, 1));
    }
    if (round == 11) {
      // The last run goes on until its merges have reached the list (they run on the
      // scanner's timer thread after each report).
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (rig.storedList(TesselBroadcastType_TERRESTRIAL) != kAfter &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto stopped = std::async(std::launch::async, [&] { return rig.live->stopStream(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "stopStream returns";
    EXPECT_EQ(stopped.get(), 0);
    rig.notes.take();
  }
  EXPECT_EQ(rig.live->unregisterProgramTable(table), 0);
  TesselProgramTableDeallocate(table);
  EXPECT_EQ(rig.storedList(TesselBroadcastType_TERRESTRIAL), kAfter);
}

}  // namespace
}  // namespace stream_test
