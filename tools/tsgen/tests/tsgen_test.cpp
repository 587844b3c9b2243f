// The generator's ARIB text against libaribb24's decoder, and its multiplex against
// libdvbpsi's gathering: intervals, null packets and bit rate.
#include <gtest/gtest.h>
extern "C" {
#include <aribb24/aribb24.h>
#include <aribb24/decoder.h>
#include <aribb24/parser.h>
}

#include <map>
#include <string>
#include <vector>

#include "tools/fake-pd/testing/fake_pd_testing.h"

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

}  // namespace
