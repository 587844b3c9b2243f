// The generator's transport streams read by libdvbpsi's PAT decoder: pointer_field, sections
// split over packets or packed back to back, continuity counters and stuffing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/testsupport/libdvbpsi.h"
#include "tsgen_helper.h"

namespace section_test {
namespace {

struct Decoded {
  std::vector<std::vector<std::pair<uint16_t, uint16_t>>> pats;  // programs of each PAT
  std::vector<uint8_t> versions;
  int messages = 0;  // libdvbpsi's errors and warnings (discontinuities among them)
};

// Runs the generator's "ts" command on the specs and decodes the PAT PID with libdvbpsi.
Decoded DecodePats(const std::vector<std::string>& specs, bool pack, Bytes* ts) {
  zeph::test::TempDir tmp;
  auto script = zeph::test::source_dir() / "tools" / "tsgen" / "tsgen.py";
  std::vector<std::string> argv = {"python3", script.string(), "ts", "--pid", "0", "--cc", "14"};
  if (pack) argv.push_back("--pack");
  argv.insert(argv.end(), specs.begin(), specs.end());
  argv.insert(argv.end(), {"-o", (tmp / "out.ts").string()});
  auto r = zeph::test::run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  *ts = zeph::test::read_file(tmp / "out.ts");

  Decoded out;
  dvbpsi_t* h = dvbpsi_new([](dvbpsi_t* handle, const dvbpsi_msg_level_t,
                              const char*) { ++static_cast<Decoded*>(handle->p_sys)->messages; },
                           DVBPSI_MSG_WARN);
  h->p_sys = &out;
  dvbpsi_pat_attach(
      h,
      [](void* user, dvbpsi_pat_t* pat) {
        auto* d = static_cast<Decoded*>(user);
        d->pats.emplace_back();
        d->versions.push_back(pat->i_version);
        for (auto* p = pat->p_first_program; p; p = p->p_next)
          d->pats.back().push_back({p->i_number, p->i_pid});
        dvbpsi_pat_delete(pat);
      },
      &out);
  for (size_t pos = 0; pos + 188 <= ts->size(); pos += 188) dvbpsi_packet_push(h, ts->data() + pos);
  dvbpsi_pat_detach(h);
  dvbpsi_delete(h);
  return out;
}

std::string Pat(int version, int first, int count, int section, int last) {
  std::string programs;
  for (int i = 0; i < count; ++i)
    programs += (i ? "," : "") + std::string("[") + std::to_string(first + i) + "," +
                std::to_string(0x100 + first + i) + "]";
  return R"({"kind":"pat","transport_stream_id":7,"version":)" + std::to_string(version) +
         R"(,"section_number":)" + std::to_string(section) + R"(,"last_section_number":)" +
         std::to_string(last) + R"(,"programs":[)" + programs + "]}";
}

TEST(TsgenTransportStream, SectionsSplitOverPackets) {
  Bytes ts;
  // Two versions of a 60-program PAT: 252-byte sections, two packets each.
  Decoded d = DecodePats({Pat(1, 1, 60, 0, 0), Pat(2, 1, 60, 0, 0)}, false, &ts);
  ASSERT_EQ(ts.size(), 4u * 188);
  for (size_t k = 0; k < 4; ++k) {
    const uint8_t* p = ts.data() + 188 * k;
    EXPECT_EQ(p[0], 0x47);
    EXPECT_EQ((p[1] >> 6) & 1, k % 2 == 0 ? 1 : 0) << "payload_unit_start of packet " << k;
    EXPECT_EQ(p[3] & 0x0F, (14 + k) % 16) << "continuity counter of packet " << k;
  }
  EXPECT_EQ(ts[4], 0);         // pointer_field
  EXPECT_EQ(ts.back(), 0xFF);  // stuffing after the last section
  EXPECT_EQ(d.messages, 0);
  ASSERT_EQ(d.pats.size(), 2u);
  EXPECT_EQ(d.versions[1], 2);
  ASSERT_EQ(d.pats[1].size(), 60u);
  EXPECT_EQ(d.pats[1][59], (std::pair<uint16_t, uint16_t>{60, 0x100 + 60}));
}

TEST(TsgenTransportStream, SectionsPackedBackToBack) {
  Bytes ts;
  // A PAT in two sections of 50 programs (212 bytes each) packed into three packets, then a
  // new version in one section: sections start in the middle of packets.
  Decoded d =
      DecodePats({Pat(3, 1, 50, 0, 1), Pat(3, 51, 50, 1, 1), Pat(4, 1, 5, 0, 0)}, true, &ts);
  ASSERT_EQ(ts.size(), 3u * 188);
  EXPECT_EQ(ts[188 + 4], 212 - 183);  // pointer_field of the second packet
  EXPECT_EQ(d.messages, 0);
  ASSERT_EQ(d.pats.size(), 2u);
  ASSERT_EQ(d.pats[0].size(), 100u);
  EXPECT_EQ(d.pats[0][99].first, 100);
  EXPECT_EQ(d.versions[1], 4);
  EXPECT_EQ(d.pats[1].size(), 5u);
}

TEST(TsgenTransportStream, SectionStartingInTheLastByteOfAPacketMovesToTheNext) {
  // A 550-byte section would leave the next one to begin in the last payload byte of the
  // third packet, which has no payload_unit_start; that packet carries 183 bytes instead.
  zeph::test::TempDir tmp;
  auto script = zeph::test::source_dir() / "tools" / "tsgen" / "tsgen.py";
  auto r = zeph::test::run({"python3", script.string(), "ts", "--pid", "16", "--pack",
                            R"({"kind":"section","table_id":64,"body":")" + std::string("hex:") +
                                std::string(2 * (550 - 12), '0') + R"("})",
                            R"({"kind":"section","table_id":64,"body":"hex:01"})", "-o",
                            (tmp / "out.ts").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes ts = zeph::test::read_file(tmp / "out.ts");
  ASSERT_EQ(ts.size(), 4u * 188);
  const uint8_t* third = ts.data() + 2 * 188;
  EXPECT_EQ((third[1] >> 6) & 1, 0);
  EXPECT_EQ((third[3] >> 4) & 3, 3);  // adaptation field and payload
  EXPECT_EQ(third[4], 0);             // an empty adaptation field
  const uint8_t* fourth = ts.data() + 3 * 188;
  EXPECT_EQ((fourth[1] >> 6) & 1, 1);
  EXPECT_EQ(fourth[4], 0);     // pointer_field
  EXPECT_EQ(fourth[5], 0x40);  // the second section's table_id
}

}  // namespace
}  // namespace section_test
