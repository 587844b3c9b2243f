// The generator's ARIB text against libaribb24's decoder, and its multiplex against
// libdvbpsi's gathering: intervals, null packets and bit rate. A station made by
// make_station.py as ffprobe, libdvbpsi and libaribb24 read it.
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
