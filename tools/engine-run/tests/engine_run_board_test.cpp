// engine-run board on a CS list read from JSON whose services name one SI-prime TS carrying a
// bulletin board: the pass finishes and prints every board record of the NBIT tables.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "native/control/tessel/lib/base/CUList.h"
#include "tools/engine-run/channel_json.h"
#include "tools/fake-pd/testing/fake_pd_testing.h"

namespace {

// Each Info is used three times: for its title in one NBIT table, for its text in the other, and
// for the record the test expects, so a changed value moves input and expectation together.
struct Info {
  unsigned id, type;
  std::vector<unsigned> keys;
  std::string title, text;
};

// With reference set, the table gets id 0xC6 and carries only titles; otherwise it gets 0xC5 and
// carries only texts. A full record therefore exists only once both tables are joined by
// information id. Titles and texts are pasted in unescaped, so they must hold no quote or
// backslash.
std::string Nbit(bool reference, const std::vector<Info>& infos) {
  std::string list;
  for (const Info& i : infos) {
    std::string keys;
    // Keys come out as decimal numbers: {0x10, 0x11} gives "16,17", and no keys leave an empty
    // "key_ids" array.
    for (unsigned k : i.keys) keys += (keys.empty() ? "" : ",") + std::to_string(k);
    const std::string body =
        reference ? R"({"kind":"board_information","title":")" + i.title + R"(","text":""})"
                  : R"({"kind":"board_information","title":"","text":")" + i.text + R"("})";
    list += std::string(list.empty() ? "" : ",") + R"({"information_id":)" + std::to_string(i.id) +
            R"(,"information_type":)" + std::to_string(i.type) + R"(,"key_ids":[)" + keys +
            R"(],"descriptors":[)" + body + "]}";
  }
  return R"({"kind":"nbit","original_network_id":6,"table_id":)" +
         std::to_string(reference ? 0xC6 : 0xC5) + R"(,"informations":[)" + list + "]}";
}

std::string Hex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned so that a byte above 0x7F still gives an index from 0 to 15; 'T'
  // (0x54) becomes "54".
  for (unsigned char c : s) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

CTesselChannel* Cs(unsigned ts, unsigned prime, uint32_t frequency) {
  auto* c = new CTesselChannel;
  c->setNetworkID(6);
  c->setTransportStreamID(static_cast<unsigned short>(ts));
  c->setServiceID(static_cast<unsigned short>(ts + 1));
  c->setSiPrimeTsID(static_cast<unsigned short>(prime));
  c->setPhysicalFrequency(frequency);
  return c;
}

TEST(EngineRun, BoardPrintsTheRecordsOfTheSiPrimeTs) {
  constexpr uint32_t kBoardFrequency = 12331000;
  const std::vector<Info> infos = {{0x101, 1, {0x10, 0x11}, "TITLE-A", "TEXT OF A"},
                                   {0x102, 2, {}, "TITLE-B", "TEXT OF B"}};
  zeph::test::TempDir dir;
  const auto ts = (dir / "board.ts").string();
  // Both tables share PID 37, so one pass over this stream can see the title and the text of each
  // record.
  zeph::test::write_file(
      ts, zeph::fakepd::testing::Tsgen(
              {"mux", R"({"bitrate":1000000,"duration_ms":600,"streams":[)"
                      R"({"pid":37,"interval_ms":200,"offset_ms":100,"sections":[)" +
                          Nbit(true, infos) + "," + Nbit(false, infos) +
                          R"(]},{"pid":20,"interval_ms":100,"sections":[{"kind":"tot",)"
                          R"("jst_time":[2026,12,14,12,0,12]}]}]})"}));
  CUList list;
  ASSERT_EQ(list.initialize(true), 0u);
  // This service sits on another TS and only names 0x4032 as its SI prime. No --ts file is given
  // for its frequency, 11727000.
  list.addObjectAtLast(Cs(0x4010, 0x4032, 11727000));
  // Here the TS is its own SI prime, which makes this the one record that ties 0x4032 to
  // kBoardFrequency, the frequency the board stream is served on.
  list.addObjectAtLast(Cs(0x4032, 0x4032, kBoardFrequency));
  const auto channels = (dir / "cs.json").string();
  const std::string json = zeph::enginerun::channelListToJson(&list);
  zeph::test::write_file(channels, json.data(), json.size());

  const auto r =
      zeph::test::run({ZEPH_ENGINE_RUN, "--ts", std::to_string(kBoardFrequency) + "=" + ts, "board",
                       "--channels", channels, "--timeout", "60"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto out = nlohmann::json::parse(r.out);
  EXPECT_TRUE(out["finished"].get<bool>());
  // JSON arrays compare in order, so the boards must be printed in the order of infos; the order
  // of keys within a record does not matter.
  nlohmann::json want = nlohmann::json::array();
  for (const Info& i : infos)
    want.push_back({{"original_network_id", 6},
                    {"information_id", i.id},
                    {"information_type", i.type},
                    {"key_ids", i.keys},
                    {"title", Hex(i.title)},
                    {"text", Hex(i.text)}});
  EXPECT_EQ(out["boards"], want);
}

}  // namespace
