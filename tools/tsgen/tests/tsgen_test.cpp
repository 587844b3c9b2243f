// The generator's ARIB text against libaribb24's decoder, and its multiplex against
// libdvbpsi's gathering: intervals, null packets and bit rate. A station made by
// make_station.py, and the station zoo's shapes (station_zoo.py), as ffprobe, ffmpeg, libdvbpsi
// and libaribb24 read them.
#include <gtest/gtest.h>
extern "C" {
#include <aribb24/aribb24.h>
#include <aribb24/decoder.h>
#include <aribb24/parser.h>
}

#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "native/control/tessel/CoreArib/SectionServer/tests/dvbpsi_decode.h"
#include "tools/fake-pd/testing/fake_pd_testing.h"
#include "tools/testsupport/ts_pes.h"
#include "tools/testsupport/zeph_test.h"

namespace {

using zeph::fakepd::testing::Bytes;
using zeph::fakepd::testing::DvbpsiGather;
using zeph::fakepd::testing::Tsgen;

std::string AribbDecode(const Bytes& text) {
  arib_instance_t* instance = arib_instance_new(nullptr);
  arib_decoder_t* decoder = arib_get_decoder(instance);
  arib_initialize_decoder(decoder);
  std::string out(4 * text.size() + 16, '\0');
  size_t n = arib_decode_buffer(decoder, text.data(), text.size(), out.data(), out.size());
  arib_finalize_decoder(decoder);
  arib_instance_destroy(instance);
  out.resize(n);
  return out;
}

// libaribb24 gives alphanumerics full width whatever their size: fold full-width ASCII
// and the ideographic space to ASCII on both sides.
std::string FoldWidth(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = utf8[i];
    if (c == 0xEF && i + 2 < utf8.size()) {
      const unsigned cp = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
      if (cp >= 0xFF01 && cp <= 0xFF5E) {
        out += static_cast<char>(cp - 0xFEE0);
        i += 3;
        continue;
      }
    }
    if (utf8.compare(i, 3, "\xE3\x80\x80") == 0) {
      out += ' ';
      i += 3;
      continue;
    }
    out += utf8[i++];
  }
  return out;
}

TEST(TsgenAribText, DecodesBackWithLibaribb24) {
  const std::vector<std::string> texts = {
      "ニュース", "天気予報 ABC", "NHK総合1・東京", "東京都 13ch", "ａｂｃ＆漢字かなカナ",
  };
  for (const auto& t : texts) {
    const Bytes coded = Tsgen({"section", R"({"kind":"arib_text","text":")" + t + "\"}"});
    EXPECT_EQ(FoldWidth(AribbDecode(coded)), FoldWidth(t));
  }
}

TEST(TsgenMux, EachPidAtItsIntervalWithNullPacketsAtTheBitRate) {
  // 1 s at 1 Mbit/s: PAT every 100 ms, TOT every 250 ms starting at 50 ms.
  const std::string spec =
      R"({"bitrate":1000000,"duration_ms":1000,"streams":[)"
      R"({"pid":0,"interval_ms":100,"sections":[{"kind":"pat","transport_stream_id":1,)"
      R"("programs":[[1,256]]},{"kind":"pat","transport_stream_id":1,"version":1,)"
      R"("programs":[[1,256]]}],"repeat":3},)"
      R"({"pid":20,"interval_ms":250,"offset_ms":50,"sections":[{"kind":"tot",)"
      R"("jst_time":[2024,3,9,21,0,5]}]}]})";
  const Bytes ts = Tsgen({"mux", spec});
  ASSERT_EQ(ts.size(), size_t(1000000 / (188 * 8)) * 188);
  std::map<int, int> packets;
  std::vector<size_t> pat_slots;
  for (size_t i = 0; i * 188 < ts.size(); ++i) {
    const uint8_t* p = ts.data() + i * 188;
    ASSERT_EQ(p[0], 0x47);
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    ++packets[pid];
    if (pid == 0) pat_slots.push_back(i);
  }
  EXPECT_EQ(packets[0], 10);
  EXPECT_EQ(packets[20], 4);
  EXPECT_EQ(packets[0x1FFF], static_cast<int>(ts.size() / 188) - 14);
  // Slot of each sending: 100 ms is 66.5 packets at this rate.
  for (size_t k = 0; k < pat_slots.size(); ++k)
    EXPECT_NEAR(double(pat_slots[k]), k * 100000.0 / (188 * 8), 1.0) << k;
  const auto pats = DvbpsiGather(ts, 0);
  ASSERT_EQ(pats.size(), 10u);
  for (size_t k = 0; k < pats.size(); ++k)
    EXPECT_EQ((pats[k][5] >> 1) & 0x1F, (k / 3) % 2) << "version of sending " << k;
  EXPECT_EQ(DvbpsiGather(ts, 20).size(), 4u);
}

// A caption statement from the generator (data group with CRC-16, data unit, text and a
// built-in sound) read back by libaribb24's caption parser and decoder.
TEST(TsgenCaptions, StatementTextReadsBackWithLibaribb24) {
  const Bytes payload =
      Tsgen({"section",
             R"({"kind":"caption_group","group_id":1,"data":{"kind":"caption_statement","units":[)"
             R"({"kind":"caption_unit","body":[{"kind":"arib_text","text":"字幕です"},)"
             R"({"kind":"arib_sound","number":5}]}]}})"});
  ASSERT_GT(payload.size(), 10u);
  EXPECT_EQ(payload[0], 0x80);  // synchronized PES data
  EXPECT_EQ(payload[1], 0xFF);
  arib_instance_t* instance = arib_instance_new(nullptr);
  arib_parser_t* parser = arib_get_parser(instance);
  arib_parse_pes(parser, payload.data(), payload.size());
  size_t n = 0;
  const unsigned char* text = arib_parser_get_data(parser, &n);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(AribbDecode(Bytes(text, text + n)), "字幕です");
  arib_instance_destroy(instance);
}

// The short event's name and text (descriptor 0x4D), decoded.
std::pair<std::string, std::string> ShortEvent(const Bytes& d) {
  if (d.size() < 6 || d[0] != 0x4D) return {};
  const size_t nameLength = d[5];
  if (6 + nameLength >= d.size()) return {};
  const size_t textLength = d[6 + nameLength];
  if (7 + nameLength + textLength > d.size()) return {};
  return {AribbDecode(Bytes(d.begin() + 6, d.begin() + 6 + nameLength)),
          AribbDecode(Bytes(d.begin() + 7 + nameLength, d.begin() + 7 + nameLength + textLength))};
}

TEST(MakeStation, ProgrammesNamesEventsAndCaptionsAsIndependentReadersSeeThem) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("ffprobe");
  zeph::test::TempDir dir;
  const auto out = dir.path() / "station.ts";
  const auto made =
      zeph::test::run({"python3",
                       (zeph::test::source_dir() / "tools/tsgen/make_station.py").string(),
                       out.string(),
                       "--ts-id",
                       "32736",
                       "--service-id",
                       "1024",
                       "--name",
                       "ゼフ総合",
                       "--ts-name",
                       "ゼフ総合",
                       "--oneseg-id",
                       "1048",
                       "--oneseg-name",
                       "ゼフワンセグ",
                       "--event",
                       "ニュース|今日の出来事",
                       "--event",
                       "天気予報",
                       "--caption",
                       "字幕です",
                       "--schedule",
                       "--seconds",
                       "2",
                       "--tot",
                       "2026-12-15T10:20:00"});
  ASSERT_EQ(made.status, 0) << made.err;

  // ffprobe: the two programmes with their streams.
  const auto probe =
      zeph::test::run({"ffprobe", "-v", "error", "-of", "json", "-show_programs", "-show_entries",
                       "program=program_id:stream=codec_name,id,width,height", out.string()});
  ASSERT_EQ(probe.status, 0) << probe.err;
  std::map<int, std::vector<std::string>> programmes;
  const auto probed = nlohmann::json::parse(probe.out);
  for (const auto& p : probed["programs"])
    for (const auto& st : p["streams"])
      programmes[p["program_id"].get<int>()].push_back(
          st["id"].get<std::string>() + " " + st["codec_name"].get<std::string>() +
          (st.contains("width") ? " " + std::to_string(st["width"].get<int>()) + "x" +
                                      std::to_string(st["height"].get<int>())
                                : ""));
  EXPECT_EQ(programmes, (std::map<int, std::vector<std::string>>{
                            {1024, {"0x111 mpeg2video 320x240", "0x112 aac", "0x130 bin_data"}},
                            {1048, {"0x181 h264 320x180", "0x183 aac"}}}));

  std::ifstream in(out, std::ios::binary);
  const Bytes ts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // libdvbpsi's SDT: both services, their types and names.
  const auto sdts = DvbpsiGather(ts, 0x11);
  ASSERT_FALSE(sdts.empty());
  const auto sdt = dvbpsi_decode::DecodeSdt(sdts[0]);
  ASSERT_TRUE(sdt.decoded);
  EXPECT_EQ(sdt.ts, 32736);
  std::vector<std::string> services;
  for (const auto& s : sdt.services)
    services.push_back(std::to_string(s.id) + " " + std::to_string(s.type) + " " +
                       AribbDecode(Bytes(s.name.begin(), s.name.end())));
  EXPECT_EQ(services, (std::vector<std::string>{"1024 1 ゼフ総合", "1048 192 ゼフワンセグ"}));

  // The present and following events of the main service, from the TOT's hour: libdvbpsi
  // hands the table out once its sections came round.
  dvbpsi_decode::Eit eit;
  dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  dvbpsi_AttachDemux(
      h,
      [](dvbpsi_t* handle, uint8_t tid, uint16_t ext, void* data) {
        if (tid == 0x4E) dvbpsi_eit_attach(handle, tid, ext, dvbpsi_decode::TakeEit, data);
      },
      &eit);
  int cc = 0;
  for (const auto& section : DvbpsiGather(ts, 0x12)) dvbpsi_decode::Push(h, 0x12, section, cc);
  dvbpsi_DetachDemux(h);
  dvbpsi_delete(h);
  ASSERT_TRUE(eit.decoded);
  EXPECT_EQ(eit.service, 1024);
  std::map<int, std::string> events;
  for (const auto& e : eit.events)
    for (const auto& d : e.descriptors) {
      const auto [name, text] = ShortEvent(d);
      // Start: MJD (61389 is 2026-12-15) and BCD time; duration in BCD.
      char times[32];
      std::snprintf(times, sizeof times, "%u %06llX %06X", unsigned(e.start >> 24),
                    static_cast<unsigned long long>(e.start & 0xFFFFFF), e.duration);
      if (!name.empty()) events[e.id] = std::string(times) + " " + name + "|" + text;
    }
  EXPECT_EQ(events,
            (std::map<int, std::string>{{0x100, "61389 100000 010000 ニュース|今日の出来事"},
                                        {0x101, "61389 110000 010000 天気予報|天気予報"}}));

  // The schedule: sections 0, 8, .., 248 of tables 0x50 and 0x51.
  std::map<int, std::set<int>> schedule;
  for (const auto& section : DvbpsiGather(ts, 0x12))
    if (section[0] == 0x50 || section[0] == 0x51) schedule[section[0]].insert(section[6]);
  std::set<int> segments;
  for (int n = 0; n < 32; ++n) segments.insert(n * 8);
  EXPECT_EQ(schedule, (std::map<int, std::set<int>>{{0x50, segments}, {0x51, segments}}));

  // The caption PES: management data, then the statement's text.
  std::vector<std::string> captions;
  for (const auto& pes : zeph::test::PesOf(ts, 0x130)) {
    ASSERT_GT(pes.bytes.size(), 9u + pes.bytes[8]);
    const Bytes payload(pes.bytes.begin() + 9 + pes.bytes[8], pes.bytes.end());
    arib_instance_t* instance = arib_instance_new(nullptr);
    arib_parser_t* parser = arib_get_parser(instance);
    arib_parse_pes(parser, payload.data(), payload.size());
    size_t n = 0;
    const unsigned char* text = arib_parser_get_data(parser, &n);
    captions.push_back(text ? AribbDecode(Bytes(text, text + n)) : "");
    arib_instance_destroy(instance);
  }
  EXPECT_EQ(captions, (std::vector<std::string>{"", "字幕です"}));
}

}  // namespace

namespace {

// The longest time (seconds) without a sending of each table of a looping stream, a sending
// being a section that begins in a packet (pointer field) and is told by its PID, table id,
// and, for events, its service and section number; the gap across the loop point counts.
std::map<std::string, double> LongestGaps(const Bytes& ts, double packetSeconds) {
  std::map<std::string, std::vector<double>> times;
  for (size_t i = 0; i + 188 <= ts.size(); i += 188) {
    const uint8_t* p = ts.data() + i;
    if (p[0] != 0x47 || !(p[1] & 0x40) || !(p[3] & 0x10)) continue;
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    size_t at = 4 + ((p[3] & 0x20) ? 1 + p[4] : 0);
    if (at >= 188) continue;
    at += 1 + p[at];
    if (at + 8 > 188) continue;
    const int table = p[at];
    std::string key = std::to_string(pid) + "/" + std::to_string(table);
    if (table == 0x4E)
      key += "/" + std::to_string(p[at + 3] << 8 | p[at + 4]) + "/" + std::to_string(p[at + 6]);
    times[key].push_back(double(i / 188) * packetSeconds);
  }
  const double length = double(ts.size() / 188) * packetSeconds;
  std::map<std::string, double> gaps;
  for (const auto& [key, t] : times) {
    double gap = t.front() + length - t.back();
    for (size_t k = 1; k < t.size(); ++k) gap = std::max(gap, t[k] - t[k - 1]);
    gaps[key] = gap;
  }
  return gaps;
}

}  // namespace

// A 30 s station loops for the stick: its tables come at their intervals through the whole
// file, not only at its start, and names in ASCII read back as ASCII (not as kanji).
TEST(MakeStation, TablesAtTheirIntervalsThroughTheLoopAndAsciiNamesAsText) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  zeph::test::TempDir dir;
  const auto out = dir.path() / "station.ts";
  const auto made =
      zeph::test::run({"python3",
                       (zeph::test::source_dir() / "tools/tsgen/make_station.py").string(),
                       out.string(),
                       "--ts-id",
                       "32736",
                       "--service-id",
                       "1024",
                       "--name",
                       "ABC 1",
                       "--ts-name",
                       "TS A",
                       "--oneseg-id",
                       "1432",
                       "--oneseg-name",
                       "ABC One",
                       "--event",
                       "NEWS|Today 10:00",
                       "--event",
                       "Weather",
                       "--schedule",
                       "--seconds",
                       "30",
                       "--bitrate",
                       "2000000"});
  ASSERT_EQ(made.status, 0) << made.err;
  std::ifstream in(out, std::ios::binary);
  const Bytes ts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(ts.size(), 188u * 39000);

  // Longest gaps against the broadcast's limits: PAT and PMTs 0.1 s, NIT, SDT and each section
  // of the present and following events 2 s.
  const auto gaps = LongestGaps(ts, 188 * 8 / 2000000.0);
  const std::map<std::string, double> limits = {
      {"0/0", 0.1},   {"496/2", 0.1},        {"8136/2", 0.1},       {"16/64", 2.0},
      {"17/66", 2.0}, {"18/78/1024/0", 2.0}, {"18/78/1024/1", 2.0},
  };
  for (const auto& [key, limit] : limits) {
    ASSERT_TRUE(gaps.count(key)) << key << " never sent";
    EXPECT_LE(gaps.at(key), limit + 1e-9) << key;
  }

  // Names as libaribb24 reads them.
  const auto sdts = DvbpsiGather(ts, 0x11);
  ASSERT_FALSE(sdts.empty());
  const auto sdt = dvbpsi_decode::DecodeSdt(sdts[0]);
  ASSERT_TRUE(sdt.decoded);
  std::vector<std::string> services;
  for (const auto& s : sdt.services)
    services.push_back(FoldWidth(AribbDecode(Bytes(s.name.begin(), s.name.end()))));
  EXPECT_EQ(services, (std::vector<std::string>{"ABC 1", "ABC One"}));
  dvbpsi_decode::Eit eit;
  dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  dvbpsi_AttachDemux(
      h,
      [](dvbpsi_t* handle, uint8_t tid, uint16_t ext, void* data) {
        if (tid == 0x4E) dvbpsi_eit_attach(handle, tid, ext, dvbpsi_decode::TakeEit, data);
      },
      &eit);
  int cc = 0;
  for (const auto& section : DvbpsiGather(ts, 0x12)) dvbpsi_decode::Push(h, 0x12, section, cc);
  dvbpsi_DetachDemux(h);
  dvbpsi_delete(h);
  ASSERT_TRUE(eit.decoded);
  std::set<std::string> names;
  for (const auto& e : eit.events)
    for (const auto& d : e.descriptors) {
      const auto [name, text] = ShortEvent(d);
      if (!name.empty()) names.insert(FoldWidth(name) + "|" + FoldWidth(text));
    }
  EXPECT_EQ(names, (std::set<std::string>{"NEWS|Today 10:00", "Weather|Weather"}));
}

namespace {

namespace fs = std::filesystem;

// add_captions.py puts the captions on a PID of their own: a PID the stream already carries,
// or one outside the PIDs a stream may use, is refused with a message and no output.
TEST(AddCaptions, RefusesAPidTheStreamAlreadyUses) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("ffprobe");
  const auto in = zeph::test::cached("add_captions_input.ts", [](const fs::path& out) {
    auto r = zeph::test::run(
        {"ffmpeg",    "-v",         "error",     "-nostdin",
         "-f",        "lavfi",      "-i",        "testsrc2=size=320x240:rate=30000/1001:duration=1",
         "-f",        "lavfi",      "-i",        "sine=r=48000:d=1",
         "-c:v",      "mpeg2video", "-c:a",      "aac",
         "-streamid", "0:0x111",    "-streamid", "1:0x112",
         "-f",        "mpegts",     "-y",        out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  });
  const auto es = zeph::test::testdata_dir() / "captions" / "aijin.es";
  const auto script = (zeph::test::source_dir() / "tools/tsgen/add_captions.py").string();
  zeph::test::TempDir dir;
  const auto out = dir / "out.ts";
  const struct {
    const char* pid;
    const char* message;  // empty: accepted
  } cases[] = {
      {"0x111", "already carries packets"},  // the video's
      {"0x112", "already carries packets"},  // the audio's
      {"0x0", "outside"},                    // the PAT's
      {"0x1fff", "outside"},                 // null packets
      {"0x130", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pid);
    fs::remove(out);
    auto r = zeph::test::run(
        {"python3", script, in.string(), es.string(), out.string(), "--pid", c.pid});
    if (*c.message) {
      EXPECT_NE(r.status, 0);
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    auto probe = zeph::test::run(
        {"ffprobe", "-v", "error", "-show_entries", "stream=id", "-of", "csv=p=0", out.string()});
    EXPECT_NE(probe.out.find("0x130"), std::string::npos) << probe.out;
  }
}

}  // namespace

namespace {

// A shape of the station zoo: what it carries, and its stream (made once, in the test cache
// that the zoo's matrix test shares).
struct ZooShape {
  nlohmann::json desc;
  Bytes ts;
};

ZooShape Zoo(const std::string& name) {
  const std::string script = (zeph::test::source_dir() / "tools/tsgen/station_zoo.py").string();
  const auto described = zeph::test::run({"python3", script, "--describe", name});
  if (described.status != 0) throw std::runtime_error(described.err);
  ZooShape z{nlohmann::json::parse(described.out), {}};
  const auto path = zeph::test::cached(
      "zoo-" + name + "-" + z.desc["generator"].get<std::string>() + ".ts",
      [&](const std::filesystem::path& out) {
        const auto made = zeph::test::run({"python3", script, name, out.string()});
        if (made.status != 0) throw std::runtime_error("station_zoo.py " + name + ": " + made.err);
      });
  z.ts = zeph::test::read_file(path);
  return z;
}

std::string Dec(unsigned v) { return std::to_string(v); }

}  // namespace

// Every light shape's tables at broadcast intervals through its whole loop: PAT and PMTs every
// 0.1 s at most, NIT, SDT and each service's present and following events every 2 s (a
// one-segment service's also on its L-EIT PID).
TEST(StationZoo, TablesAtTheirIntervalsThroughEveryLoop) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  for (const std::string name : {"multi", "oneseg-pmt", "pcr-pid", "clock-jump", "audio", "eit"}) {
    SCOPED_TRACE(name);
    const ZooShape z = Zoo(name);
    const auto gaps = LongestGaps(z.ts, 188 * 8 / z.desc["bitrate"].get<double>());
    std::map<std::string, double> limits = {{"0/0", 0.1}, {"16/64", 2.0}, {"17/66", 2.0}};
    for (const auto& s : z.desc["services"]) {
      const unsigned sid = s["sid"];
      limits[Dec(s["pmt_pid"].get<unsigned>()) + "/2"] = 0.1;
      for (int n = 0; n < 2; ++n) {
        limits["18/78/" + Dec(sid) + "/" + std::to_string(n)] = 2.0;
        if (s["kind"] == "oneseg") limits["39/78/" + Dec(sid) + "/" + std::to_string(n)] = 2.0;
      }
    }
    for (const auto& [key, limit] : limits) {
      ASSERT_TRUE(gaps.count(key)) << key << " never sent";
      EXPECT_LE(gaps.at(key), limit + 1e-9) << key;
    }
  }
}

// The clock-jump shape: within the loop each PCR PID's clock jumps once, 1000 s ahead, and the
// discontinuity indicator is set there and on its first PCR in the loop (where the clock comes
// back from the loop's end), nowhere else.
TEST(StationZoo, TheClockJumpsOnceWithItsDiscontinuityMarked) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const ZooShape z = Zoo("clock-jump");
  std::map<int, std::vector<std::pair<double, bool>>> pcrs;  // PID -> (seconds, indicator)
  for (size_t i = 0; i + 188 <= z.ts.size(); i += 188) {
    const uint8_t* p = z.ts.data() + i;
    if (!(p[3] & 0x20) || p[4] < 7 || !(p[5] & 0x10)) continue;
    const uint64_t base = uint64_t(p[6]) << 25 | uint64_t(p[7]) << 17 | uint64_t(p[8]) << 9 |
                          uint64_t(p[9]) << 1 | p[10] >> 7;
    pcrs[((p[1] & 0x1F) << 8) | p[2]].emplace_back(double(base) / 90000, (p[5] & 0x80) != 0);
  }
  std::set<int> expected;
  for (const auto& s : z.desc["services"]) expected.insert(s["pcr_pid"].get<int>());
  std::set<int> seen;
  for (const auto& [pid, list] : pcrs) {
    SCOPED_TRACE(pid);
    seen.insert(pid);
    ASSERT_GE(list.size(), 100u);
    std::vector<size_t> marked, jumps;
    for (size_t k = 0; k < list.size(); ++k) {
      if (list[k].second) marked.push_back(k);
      if (k == 0) continue;
      const double step = list[k].first - list[k - 1].first;
      if (step < 0 || step > 0.1) {
        jumps.push_back(k);
        EXPECT_NEAR(step, z.desc["jump_seconds"].get<double>(), 1.0);
      }
    }
    ASSERT_EQ(jumps.size(), 1u);
    EXPECT_EQ(marked, (std::vector<size_t>{0, jumps[0]}));
  }
  EXPECT_EQ(seen, expected);
}

// The audio shape as ffmpeg decodes it: AAC 5.1 in six channels; dual mono (two single channel
// elements named by a program config element) in two, each its own tone.
TEST(StationZoo, FivePointOneAndDualMonoAsFfmpegDecodesThem) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("ffprobe");
  const ZooShape z = Zoo("audio");
  zeph::test::TempDir dir;
  zeph::test::write_file(dir / "audio.ts", z.ts);
  for (const auto& s : z.desc["services"]) {
    SCOPED_TRACE(s["audio"].get<std::string>());
    const std::string stream = "0:p:" + std::to_string(s["sid"].get<unsigned>()) + ":a";
    const auto probe = zeph::test::run({"ffprobe", "-v", "error", "-select_streams",
                                        stream.substr(2), "-show_entries", "stream=channels", "-of",
                                        "csv=p=0", (dir / "audio.ts").string()});
    ASSERT_EQ(probe.status, 0) << probe.err;
    EXPECT_EQ(std::atoi(probe.out.c_str()), s["audio"] == "5.1" ? 6 : 2);
    if (s["audio"] != "dual-mono") continue;
    const auto pcm = dir / "dual.raw";
    const auto decoded = zeph::test::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i",
                                          (dir / "audio.ts").string(), "-map", stream, "-ss", "1",
                                          "-t", "1", "-f", "s16le", "-ac", "2", pcm.string()});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    const Bytes raw = zeph::test::read_file(pcm);
    ASSERT_GE(raw.size(), 4u * 40000);
    // Zero crossings a second of each channel: twice its tone.
    int crossings[2] = {0, 0};
    int16_t last[2] = {0, 0};
    for (size_t i = 0; i + 4 <= raw.size(); i += 4)
      for (int c = 0; c < 2; ++c) {
        const int16_t v = int16_t(raw[i + 2 * c] | raw[i + 2 * c + 1] << 8);
        crossings[c] += (v < 0) != (last[c] < 0);
        last[c] = v;
      }
    const double seconds = double(raw.size() / 4) / 48000;
    const double tone = s["tone"];
    EXPECT_NEAR(crossings[0] / seconds / 2, tone, tone * 0.02);
    EXPECT_NEAR(crossings[1] / seconds / 2, tone * 3 / 2, tone * 0.03);
  }
}

// The eit shape's programme names (JIS level-2 kanji among them, coded through glibc's iconv) as
// libaribb24 reads them from the schedule: the names given.
TEST(StationZoo, ScheduleNamesReadBackWithLibaribb24) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const ZooShape z = Zoo("eit");
  std::set<std::string> names;
  for (const auto& section : DvbpsiGather(z.ts, 0x12)) {
    if (section.size() < 18 || section[0] < 0x50 || section[0] > 0x5F) continue;
    const size_t end = section.size() - 4;
    for (size_t e = 14; e + 12 <= end;) {
      const size_t loop = ((section[e + 10] & 0x0F) << 8) | section[e + 11];
      for (size_t d = e + 12; d + 2 <= std::min(end, e + 12 + loop);) {
        const size_t length = section[d + 1];
        if (d + 2 + length > end) break;
        const auto [name, text] =
            ShortEvent(Bytes(section.begin() + long(d), section.begin() + long(d + 2 + length)));
        if (!name.empty()) names.insert(name);
        d += 2 + length;
      }
      e += 12 + loop;
    }
  }
  std::set<std::string> given;
  for (const auto& e : z.desc["services"][0]["events"]) given.insert(e["name"].get<std::string>());
  EXPECT_EQ(names, given);
  EXPECT_TRUE(given.count("深夜の饂飩"));
}
