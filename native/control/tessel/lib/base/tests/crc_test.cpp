// CRC-32/MPEG-2 on sections made by libdvbpsi; CRC-16 against Python's binascii.crc_hqx.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "KV_Crc.h"
#include "zeph_test.h"

#ifdef ZEPH_HAVE_DVBPSI
#include <stdbool.h>
#include <stdint.h>

#include "tools/testsupport/libdvbpsi.h"
#endif

namespace {

// Has no terminating zero, so sizeof gives exactly the 9 digits that CRC catalogues use for their
// check values.
const unsigned char kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(Crc32, CatalogueCheckValueAndStart) {
  EXPECT_EQ(KV_ComputeCrc32(0xFFFFFFFF, kCheck, sizeof kCheck), 0x0376E6E7u);  // CRC-32/MPEG-2
  // Null data gives 0xFFFFFFFF although the start was 0x1234, so the start value is lost and the
  // length is not used for reading.
  EXPECT_EQ(KV_ComputeCrc32(0x1234, nullptr, 10), 0xFFFFFFFFu);
  // With no bytes the start value comes back unchanged. There is no final XOR, which is why one
  // result can serve as the start for the next piece.
  EXPECT_EQ(KV_ComputeCrc32(0xFFFFFFFF, kCheck, 0), 0xFFFFFFFFu);
  // Feeding in two pieces equals one pass.
  EXPECT_EQ(KV_ComputeCrc32(KV_ComputeCrc32(0xFFFFFFFF, kCheck, 4), kCheck + 4, 5), 0x0376E6E7u);
}

TEST(Crc16, CatalogueCheckValueAndStart) {
  EXPECT_EQ(KV_ComputeCrc16(0, kCheck, sizeof kCheck), 0x31C3);  // CRC-16/XMODEM
  // Here null data gives 0, and again not the start value passed in.
  EXPECT_EQ(KV_ComputeCrc16(0x1234, nullptr, 10), 0);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(crctable16[i] >> 16, 0u);
}

// Python is the independent reference. Every input goes out as one line of hex and returns as two
// numbers, the CRC from start 0 and from 0x1D0F, matched up by position.
TEST(Crc16, AgreesWithPythonCrcHqx) {
  ZEPH_REQUIRE_TOOL("python3");
  // The fixed seed gives the same bytes on every run, so a failing length can be reproduced.
  std::mt19937 rng(1234);
  std::vector<std::vector<unsigned char>> inputs;
  std::string hex_lines;
  for (size_t len : {0, 1, 2, 3, 7, 16, 33, 100, 255, 1024, 4099}) {
    std::vector<unsigned char> v(len);
    for (auto& b : v) b = static_cast<unsigned char>(rng());
    char buf[3];
    for (auto b : v) {
      snprintf(buf, sizeof buf, "%02x", b);
      hex_lines += buf;
    }
    // The empty input becomes an empty line. The script drops only the piece after the last
    // newline, so this input still gets its pair of results.
    hex_lines += "\n";
    inputs.push_back(std::move(v));
  }
  const char* script =
      "import binascii, sys\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    d = bytes.fromhex(line)\n"
      "    print(binascii.crc_hqx(d, 0), binascii.crc_hqx(d, 0x1D0F))\n";
  const auto r = zeph::test::run({"python3", "-c", script}, hex_lines);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  for (const auto& v : inputs) {
    unsigned zero_start = 0, other_start = 0;
    ASSERT_TRUE(in >> zero_start >> other_start);
    // An empty vector may return a null pointer, and the function would then answer 0 instead of
    // keeping the start 0x1D0F. With length 0 no byte of the substitute is read.
    const unsigned char* p = v.empty() ? kCheck : v.data();  // null data means "no data"
    const uint16_t crc = KV_ComputeCrc16(0, p, static_cast<uint32_t>(v.size()));
    EXPECT_EQ(crc, zero_start) << "length " << v.size();
    EXPECT_EQ(KV_ComputeCrc16(0x1D0F, p, static_cast<uint32_t>(v.size())), other_start);
    // A data group followed by its CRC_16 (most significant byte first) checks to 0.
    auto with_crc = v;
    // The order matters: a CRC of 0x31C3 is appended as 0x31, 0xC3, and only in that order is the
    // remainder sure to cancel to 0.
    with_crc.push_back(static_cast<unsigned char>(crc >> 8));
    with_crc.push_back(static_cast<unsigned char>(crc & 0xFF));
    EXPECT_EQ(KV_ComputeCrc16(0, with_crc.data(), static_cast<uint32_t>(with_crc.size())), 0);
  }
}

#ifdef ZEPH_HAVE_DVBPSI

using Section = std::vector<unsigned char>;

// Copies every section of the chain into out and then frees the chain, so the caller must not use
// first afterwards.
void collect(dvbpsi_psi_section_t* first, std::vector<Section>* out) {
  for (auto* s = first; s; s = s->p_next) {
    // i_length, not the header's field: libdvbpsi 1.3 writes a TOT's section_length
    // without its CRC_32 but computes the CRC over the header as written.
    const size_t length = 3u + s->i_length;
    out->emplace_back(s->p_data, s->p_data + length);  // table_id up to the CRC_32 included
  }
  dvbpsi_DeletePSISections(first);
}

// Sections come back in the order they are generated. The TOT has to stay last, because the test
// looks for it at the back.
std::vector<Section> make_sections() {
  std::vector<Section> sections;
  dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  // PAT split over several sections.
  dvbpsi_pat_t pat;
  dvbpsi_pat_init(&pat, 0x7FE1, 3, true);
  for (uint16_t i = 0; i < 40; ++i) dvbpsi_pat_program_add(&pat, 0x0400 + i, 0x1F0 + i);
  // 40 programmes with at most 16 in a section need three sections, holding 16, 16 and 8.
  collect(dvbpsi_pat_sections_generate(h, &pat, 16), &sections);
  // The PAT and PMT structures are on the stack, so only their contents are released; the tables
  // made with a _new call need the matching _delete.
  dvbpsi_pat_empty(&pat);
  // PMT with programme and stream descriptors.
  dvbpsi_pmt_t pmt;
  dvbpsi_pmt_init(&pmt, 0x0400, 7, true, 0x01FF);
  uint8_t desc[8] = {0xE0, 0x10, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  dvbpsi_pmt_descriptor_add(&pmt, 0xC1, sizeof desc, desc);
  dvbpsi_pmt_es_t* video = dvbpsi_pmt_es_add(&pmt, 0x02, 0x0111);
  dvbpsi_pmt_es_descriptor_add(video, 0x52, 1, desc);
  dvbpsi_pmt_es_add(&pmt, 0x0F, 0x0112);
  dvbpsi_pmt_es_add(&pmt, 0x06, 0x0130);
  collect(dvbpsi_pmt_sections_generate(h, &pmt), &sections);
  dvbpsi_pmt_empty(&pmt);
  // SDT with a service descriptor per service.
  dvbpsi_sdt_t* sdt = dvbpsi_sdt_new(0x42, 0x7FE1, 1, true, 0x7FE1);
  uint8_t service[] = {0x01, 0x00, 0x05, 'N', 'H', 'K', '1', '2'};
  for (uint16_t i = 0; i < 3; ++i) {
    dvbpsi_sdt_service_t* s = dvbpsi_sdt_service_add(sdt, 0x0400 + i, false, true, 4, false);
    dvbpsi_sdt_service_descriptor_add(s, 0x48, sizeof service, service);
  }
  collect(dvbpsi_sdt_sections_generate(h, sdt), &sections);
  dvbpsi_sdt_delete(sdt);
  // EIT present/following.
  dvbpsi_eit_t* eit = dvbpsi_eit_new(0x4E, 0x0400, 2, true, 0x7FE1, 0x7FE1, 1, 0x4E);
  // The start time is the MJD 0xC079 followed by the BCD time 12:45:00. The duration is BCD as
  // well, 1 h 30 min, so this event ends at 14:15:00, where the next one starts.
  dvbpsi_eit_event_add(eit, 0x1234, 0xC079124500ull, 0x013000, 4, false, 0);
  dvbpsi_eit_event_add(eit, 0x1235, 0xC079141500ull, 0x003000, 1, false, 0);
  collect(dvbpsi_eit_sections_generate(h, eit, 0x4E), &sections);
  dvbpsi_eit_delete(eit);
  // TOT (its CRC follows the descriptor loop).
  dvbpsi_tot_t* tot = dvbpsi_tot_new(0x73, 0, 0, true, 0xC079124500ull);
  uint8_t offset[] = {'J', 'P', 'N', 0x02, 0x09, 0x00, 0xC0, 0x79, 0x00, 0x00, 0x00, 0x09, 0x00};
  dvbpsi_tot_descriptor_add(tot, 0x58, sizeof offset, offset);
  collect(dvbpsi_tot_sections_generate(h, tot), &sections);
  dvbpsi_tot_delete(tot);
  dvbpsi_delete(h);
  return sections;
}

TEST(Crc32, LibdvbpsiSectionsCheckToZeroAndEveryBitFlipIsCaught) {
  const auto sections = make_sections();
  // Without this check the loop below would pass even if the library had produced nothing.
  ASSERT_GE(sections.size(), 6u);
  ASSERT_EQ(sections.back()[0], 0x73);  // the TOT, which carries a CRC_32
  for (const auto& s : sections) {
    SCOPED_TRACE(::testing::Message() << "table_id 0x" << std::hex << int(s[0]));
    EXPECT_EQ(KV_ComputeCrc32(0xFFFFFFFF, s.data(), static_cast<uint32_t>(s.size())), 0u);
    // The CRC over the section body equals the field libdvbpsi wrote.
    const uint32_t body =
        KV_ComputeCrc32(0xFFFFFFFF, s.data(), static_cast<uint32_t>(s.size() - 4));
    const size_t n = s.size();
    // The top byte is cast before the shift because it would otherwise be promoted to int, where a
    // value of 0x80 or more reaches the sign bit.
    EXPECT_EQ(body, (uint32_t(s[n - 4]) << 24) | (s[n - 3] << 16) | (s[n - 2] << 8) | s[n - 1]);
    auto flipped = s;
    // The same XOR sets and undoes each flip, so exactly one bit is wrong at a time. Bit 10, for
    // example, is mask 0x04 in byte 1.
    for (size_t bit = 0; bit < flipped.size() * 8; ++bit) {
      flipped[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
      ASSERT_NE(KV_ComputeCrc32(0xFFFFFFFF, flipped.data(), static_cast<uint32_t>(flipped.size())),
                0u)
          << "bit " << bit;
      flipped[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
    }
  }
}

#endif  // ZEPH_HAVE_DVBPSI

}  // namespace
