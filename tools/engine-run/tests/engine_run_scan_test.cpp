// engine-run scan on generated stations: one result per frequency (38 for the empty one),
// the stored list with each record's frequency, the level the fake reported there and the
// names libaribb24 reads from the SDT, read back through the channel JSON unchanged.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "native/control/tessel/CoreArib/Collector/tests/event_check.h"
#include "native/control/tessel/CoreArib/SectionServer/ListWalk.h"
#include "native/control/tessel/lib/base/CUList.h"
#include "tools/engine-run/channel_json.h"
#include "tools/fake-pd/testing/fake_pd_testing.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A station supplies both the generated stream and the values its records are checked against. Its
// ts number doubles as network id, transport stream id and original network id.
struct Station {
  uint32_t frequency;
  unsigned ts, level;
  std::vector<std::pair<unsigned, std::string>> services;  // id, name
  unsigned pcr = 0;  // when set, a PAT and PMT of the first service: video on it, sound after
};

// The result starts with a comma because it is appended to the list of streams in StationTs;
// without a PCR PID it is empty and leaves that list valid. The PCR PID also carries the video and
// the next PID the sound, so 0x111 gives 273 and 274. A station with a PCR PID needs at least one
// service, or at(0) throws.
std::string Programs(const Station& s) {
  if (s.pcr == 0) return "";
  const std::string sid = std::to_string(s.services.at(0).first);
  return R"(,{"pid":0,"interval_ms":100,"sections":[{"kind":"pat","transport_stream_id":)" +
         std::to_string(s.ts) + R"(,"programs":[[0,16],[)" + sid +
         R"(,496]]}]},{"pid":496,"interval_ms":100,"sections":[{"kind":"pmt","program_number":)" +
         sid + R"(,"pcr_pid":)" + std::to_string(s.pcr) + R"(,"streams":[{"stream_type":2,"pid":)" +
         std::to_string(s.pcr) + R"(},{"stream_type":15,"pid":)" + std::to_string(s.pcr + 1) +
         "}]}]}";
}

Bytes StationTs(const Station& s) {
  const std::string ts = std::to_string(s.ts);
  std::string list, sdt;
  // Each service goes into two tables: the NIT's service list, as in "[1024,1],[1025,1]", and the
  // SDT, which adds the name. Names are pasted into the JSON unescaped.
  for (const auto& [id, name] : s.services) {
    list += (list.empty() ? "[" : ",[") + std::to_string(id) + ",1]";
    sdt += std::string(sdt.empty() ? "" : ",") + R"({"service_id":)" + std::to_string(id) +
           R"(,"descriptors":[{"kind":"service","service_type":1,"provider":"P",)"
           R"("name":{"kind":"arib_text","text":")" +
           name + R"("}}]})";
  }
  // The remote control key 5 written here is the number that the scan test later expects in each
  // record.
  return zeph::fakepd::testing::Tsgen(
      {"mux", R"({"bitrate":1000000,"duration_ms":500,"streams":[{"pid":16,"interval_ms":100,)"
              R"("sections":[{"kind":"nit","network_id":)" +
                  ts + R"(,"transport_streams":[{"transport_stream_id":)" + ts +
                  R"(,"original_network_id":)" + ts +
                  R"(,"descriptors":[{"kind":"ts_information","remote_control_key_id":5,)"
                  R"("ts_name":"TS","transmission_types":[]},{"kind":"service_list","services":[)" +
                  list +
                  R"(]}]}]}]},{"pid":17,"interval_ms":100,"sections":[{"kind":"sdt",)"
                  R"("transport_stream_id":)" +
                  ts + R"(,"original_network_id":)" + ts + R"(,"services":[)" + sdt +
                  R"(]}]},{"pid":36,"interval_ms":100,"sections":[{"kind":"bit",)"
                  R"("original_network_id":)" +
                  ts + R"(,"broadcasters":[]}]})" + Programs(s) + "]}"});
}

TEST(EngineRun, ScanPrintsTheStoredList) {
  // The levels 71 and 45 differ so that a record carrying the other station's level is noticed.
  const std::vector<Station> stations = {
      {521142857, 0x7FE0, 71, {{0x400, "総合テレビ"}, {0x401, "教育テレビ"}}},
      {557142857, 0x7FE8, 45, {{0x440, "民放テレビ"}}}};
  zeph::test::TempDir dir;
  std::vector<std::string> argv = {ZEPH_ENGINE_RUN};
  for (const Station& s : stations) {
    const auto path = (dir / (std::to_string(s.frequency) + ".ts")).string();
    zeph::test::write_file(path, StationTs(s));
    argv.insert(argv.end(), {"--ts", std::to_string(s.frequency) + "=" + path, "--level",
                             std::to_string(s.frequency) + "=" + std::to_string(s.level)});
  }
  // This stream holds a PAT without programmes and no NIT or SDT, so the frequency has a signal
  // but no service to store.
  const auto empty = (dir / "empty.ts").string();
  zeph::test::write_file(
      empty,
      zeph::fakepd::testing::Tsgen({"mux", R"({"bitrate":1000000,"duration_ms":300,"streams":[)"
                                           R"({"pid":0,"interval_ms":100,"sections":[{"kind":)"
                                           R"("pat","transport_stream_id":1,"programs":[]}]}]})"}));
  argv.insert(argv.end(), {"--ts", "503142857=" + empty, "scan", "--type", "terrestrial", "--area",
                           "23", "--timeout", "1500"});
  const auto r = zeph::test::run(argv);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto out = nlohmann::json::parse(r.out);

  std::vector<long> results;
  for (const auto& s : out["scans"]) results.push_back(s["result"].get<long>());
  // Compared in the order printed: the empty frequency has to come third although 503142857 is the
  // lowest of the three.
  EXPECT_EQ(results, (std::vector<long>{0, 0, 38}));

  CUList list;
  ASSERT_EQ(list.initialize(true), 0u);
  std::string error;
  ASSERT_TRUE(zeph::enginerun::channelListFromJson(out["channels"].dump(), &list, &error)) << error;
  // Reading the list and writing it again must give the same JSON, so a field lost or altered in
  // either direction shows up here.
  EXPECT_EQ(nlohmann::json::parse(zeph::enginerun::channelListToJson(&list)), out["channels"]);
  const auto records = zeph::section::listElements<CTesselChannel>(&list);
  // Runs on across both stations, so the three records must be stored station by station, with
  // services in the order given above.
  size_t at = 0;
  for (const Station& s : stations) {
    for (const auto& [id, name] : s.services) {
      // An ASSERT, since indexing the vector below is unchecked and a short list would be read
      // past its end.
      ASSERT_LT(at, records.size());
      const CTesselChannel& c = *records[at++];
      EXPECT_EQ(c.getServiceID(), id);
      EXPECT_EQ(c.getTransportStreamID(), s.ts);
      EXPECT_EQ(c.getPhysicalFrequency(), s.frequency);
      EXPECT_EQ(c.getSignalIntensity(), s.level);
      EXPECT_EQ(c.getRemoteControlNumber(), 5u);
      // The stored name is ARIB-coded bytes with a length of their own; it is decoded first and
      // then compared with the UTF-8 text the stream was generated from.
      EXPECT_EQ(collector_test::AribDecode(c.getServiceName(), c.getServiceNameLength()), name);
    }
  }
  // The loop checks the expected records only; this rejects any extra ones after them.
  EXPECT_EQ(at, records.size());
}

// The list a scan prints is the list live reads: selecting a scanned record by its number tunes
// that record's station (told apart by the PCR PID its PMT names) and plays its service.
TEST(EngineRun, LivePlaysAServiceOfTheListAScanPrinted) {
  const std::vector<Station> stations = {{521142857, 0x7FE0, 71, {{0x400, "総合テレビ"}}, 0x111},
                                         {557142857, 0x7FE8, 45, {{0x440, "民放テレビ"}}, 0x121}};
  zeph::test::TempDir dir;
  // Kept apart from argv because the scan and both live runs need the same streams, while argv is
  // rebuilt for each run.
  std::vector<std::string> ts;
  for (const Station& s : stations) {
    const auto path = (dir / (std::to_string(s.frequency) + ".ts")).string();
    zeph::test::write_file(path, StationTs(s));
    ts.insert(ts.end(), {"--ts", std::to_string(s.frequency) + "=" + path});
  }
  std::vector<std::string> argv = {ZEPH_ENGINE_RUN};
  argv.insert(argv.end(), ts.begin(), ts.end());
  argv.insert(argv.end(), {"scan", "--type", "terrestrial", "--area", "23", "--timeout", "1500"});
  auto r = zeph::test::run(argv);
  ASSERT_EQ(r.status, 0) << r.err;
  // Plain auto copies the array out of the parsed document, which is a temporary gone after this
  // line.
  const auto channels = nlohmann::json::parse(r.out)["channels"];
  // The loop below indexes channels by station, and reading past the end of a const JSON array is
  // undefined behaviour.
  ASSERT_EQ(channels.size(), 2u) << r.out;
  const std::string list = channels.dump();
  // The printed array is written out as it is, since the test is about live accepting the scan's
  // own output.
  zeph::test::write_file(dir / "list.json", list.data(), list.size());
  for (size_t i = 0; i < stations.size(); ++i) {
    SCOPED_TRACE(i);
    // Record i is taken to belong to station i, so the scan has to list the stations in the order
    // of their definition.
    const auto& c = channels[i];
    // Played once in real time, so that the service is selected while its tables come.
    argv = {ZEPH_ENGINE_RUN, "--rate", "1000000"};
    argv.insert(argv.end(), ts.begin(), ts.end());
    // The number and branch come from the scanned record itself, so the test does not depend on
    // how the scan assigns them.
    argv.insert(argv.end(),
                {"live", "--type", "0", "--list", (dir / "list.json").string(), "--select",
                 "0:" + std::to_string(c["three_digit_number"].get<unsigned>()) + ":" +
                     std::to_string(c["branch_number"].get<unsigned>())});
    r = zeph::test::run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(R"({"select":0})"), std::string::npos) << r.out;
    // The stations use PCR PIDs 273 and 289, so tuning the wrong one fails here even if its
    // playback starts.
    EXPECT_NE(
        r.out.find(R"({"type":4,"sender":"live","value":)" + std::to_string(stations[i].pcr) + "}"),
        std::string::npos)
        << r.out;
    // Only the beginning of the video list is matched, which leaves the component's tag and type
    // open.
    EXPECT_NE(r.out.find(R"("video":[{"pid":)" + std::to_string(stations[i].pcr)),
              std::string::npos)
        << r.out;
  }
}

}  // namespace
