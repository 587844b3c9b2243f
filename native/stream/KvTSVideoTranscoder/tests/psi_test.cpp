// PAT/PMT reading and PMT rewriting, checked against libdvbpsi and tsgen.
// clang-format off
#include <cstdint>
#include <cstdlib>
#include "tools/testsupport/libdvbpsi.h"
// clang-format on
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TableManager/PSIRewriter.h"
#include "TableManager/TSFields.h"
#include "TableManager/TableManager.h"
#include "zeph_test.h"

using namespace TSV_LIB;
using Bytes = std::vector<uint8_t>;

namespace {

// Drops libdvbpsi's messages: a section it rejects shows up through the seen flags below, not
// through log output.
void Quiet(dvbpsi_t*, const dvbpsi_msg_level_t, const char*) {}

// Owns one libdvbpsi handle for a single generate or decode. A decoder attached to it has to be
// detached before the scope ends, because the destructor deletes the handle.
struct Dvbpsi {
  dvbpsi_t* h = dvbpsi_new(&Quiet, DVBPSI_MSG_NONE);
  ~Dvbpsi() { dvbpsi_delete(h); }
};

// Sections made by libdvbpsi's own generator.
Bytes Flatten(dvbpsi_psi_section_t* s) {
  // p_payload_end stops before the CRC, so the four CRC bytes are added for section kinds that
  // carry one. Only the first section of the list is copied, though the whole list is freed, so a
  // table built here must fit in one section.
  Bytes out(s->p_data, s->p_payload_end + (dvbpsi_has_CRC32(s) ? 4 : 0));
  dvbpsi_DeletePSISections(s);
  return out;
}

Bytes DvbpsiPat(uint16_t tsid, uint8_t version, const std::vector<std::pair<int, int>>& progs) {
  Dvbpsi d;
  dvbpsi_pat_t pat;
  dvbpsi_pat_init(&pat, tsid, version, true);
  for (auto [n, pid] : progs) dvbpsi_pat_program_add(&pat, n, pid);
  // 253 is the most programs one PAT section can hold: 8 header bytes + 253 x 4 + 4 CRC bytes =
  // 1024.
  Bytes out = Flatten(dvbpsi_pat_sections_generate(d.h, &pat, 253));
  // The pat struct is on the stack, so only the program list hanging from it is freed.
  dvbpsi_pat_empty(&pat);
  return out;
}

struct Es {
  uint8_t type;
  uint16_t pid;
  Bytes descriptors;  // tag, length, body ...
};

// Builds one PMT section. Both descriptor arguments are plain runs of tag, length, body, and each
// length byte must match the body that follows, because the loops step by it.
Bytes DvbpsiPmt(uint16_t program, uint8_t version, uint16_t pcr, const std::vector<Es>& streams,
                const Bytes& program_descriptors = {}) {
  Dvbpsi d;
  dvbpsi_pmt_t pmt;
  dvbpsi_pmt_init(&pmt, program, version, true, pcr);
  // Needs two bytes left to read a tag and a length, then steps over both and the body. For {0x09,
  // 0x04, + 4 bytes} i goes from 0 to 6, which is the size, and the loop ends.
  for (size_t i = 0; i + 2 <= program_descriptors.size(); i += 2u + program_descriptors[i + 1])
    dvbpsi_pmt_descriptor_add(&pmt, program_descriptors[i], program_descriptors[i + 1],
                              const_cast<uint8_t*>(&program_descriptors[i + 2]));
  for (const Es& e : streams) {
    dvbpsi_pmt_es_t* es = dvbpsi_pmt_es_add(&pmt, e.type, e.pid);
    for (size_t i = 0; i + 2 <= e.descriptors.size(); i += 2u + e.descriptors[i + 1])
      dvbpsi_pmt_es_descriptor_add(es, e.descriptors[i], e.descriptors[i + 1],
                                   const_cast<uint8_t*>(&e.descriptors[i + 2]));
  }
  Bytes out = Flatten(dvbpsi_pmt_sections_generate(d.h, &pmt));
  dvbpsi_pmt_empty(&pmt);
  return out;
}

// Sections made by tsgen from a JSON spec.
Bytes Tsgen(const std::string& spec) {
  // tsgen writes the raw section to standard output. A failed run is recorded by the EXPECT, but
  // the caller still gets whatever was printed.
  auto r = zeph::test::run(
      {"python3", (zeph::test::source_dir() / "tools/tsgen/tsgen.py").string(), "section", spec});
  EXPECT_EQ(r.status, 0) << r.err;
  return Bytes(r.out.begin(), r.out.end());
}

// Splits a section into TS packets with the library's own packet creator, so each decode that uses
// it also exercises that class. Every call makes a new creator, and its continuity counters start
// afresh.
Bytes Packets(uint16_t pid, const Bytes& section) {
  CTSSectionPacketCreator c(pid);
  EXPECT_EQ(c.SetSectionData(section.data(), section.size()), 0);
  const uint8_t* p = nullptr;
  uint64_t n = 0;
  c.GetTSPackeData(&p, &n);
  // Copied while c is still alive, since p points at memory this function does not own.
  return Bytes(p, p + n);
}

// What libdvbpsi decodes from packets.
struct DecodedPmt {
  // Stays false when libdvbpsi never calls back, as with a bad CRC or another program number, so
  // tests check it before they trust the other fields.
  bool seen = false;
  uint8_t version = 0;
  uint16_t pcr = 0;
  struct Stream {
    uint8_t type;
    uint16_t pid;
    std::vector<Bytes> descriptors;
  };
  std::vector<Stream> streams;
};

void OnPmt(void* data, dvbpsi_pmt_t* pmt) {
  auto* out = static_cast<DecodedPmt*>(data);
  out->seen = true;
  out->version = pmt->i_version;
  out->pcr = pmt->i_pcr_pid;
  // The callback can run again for a later version of the table, which must replace the streams
  // and not add to them.
  out->streams.clear();
  for (dvbpsi_pmt_es_t* es = pmt->p_first_es; es; es = es->p_next) {
    DecodedPmt::Stream s{es->i_type, es->i_pid, {}};
    for (dvbpsi_descriptor_t* d = es->p_first_descriptor; d; d = d->p_next) {
      // Keeps tag and length in front of the body, so a decoded descriptor compares directly with
      // constants such as kStreamId0.
      Bytes b{d->i_tag, d->i_length};
      b.insert(b.end(), d->p_data, d->p_data + d->i_length);
      s.descriptors.push_back(b);
    }
    out->streams.push_back(s);
  }
  // libdvbpsi hands the decoded table over to the callback, which has to delete it.
  dvbpsi_pmt_delete(pmt);
}

DecodedPmt DecodePmt(uint16_t program, const Bytes& packets) {
  Dvbpsi d;
  DecodedPmt out;
  // Only a PMT for this program number reaches OnPmt; the packets' PID plays no part in the
  // choice.
  dvbpsi_pmt_attach(d.h, program, &OnPmt, &out);
  // dvbpsi_packet_push takes a non-const pointer, hence the copy.
  Bytes copy = packets;
  for (size_t i = 0; i + 188 <= copy.size(); i += 188) dvbpsi_packet_push(d.h, &copy[i]);
  // Detaching must come before d is destroyed, as the handle may not be deleted with a decoder
  // attached.
  dvbpsi_pmt_detach(d.h);
  return out;
}

struct DecodedPat {
  bool seen = false;
  uint16_t tsid = 0;
  uint8_t version = 0;
  std::vector<std::pair<uint16_t, uint16_t>> programs;
};

void OnPat(void* data, dvbpsi_pat_t* pat) {
  auto* out = static_cast<DecodedPat*>(data);
  out->seen = true;
  out->tsid = pat->i_ts_id;
  out->version = pat->i_version;
  for (dvbpsi_pat_program_t* p = pat->p_first_program; p; p = p->p_next)
    out->programs.emplace_back(p->i_number, p->i_pid);
  dvbpsi_pat_delete(pat);
}

DecodedPat DecodePat(const Bytes& packets) {
  Dvbpsi d;
  DecodedPat out;
  dvbpsi_pat_attach(d.h, &OnPat, &out);
  Bytes copy = packets;
  for (size_t i = 0; i + 188 <= copy.size(); i += 188) dvbpsi_packet_push(d.h, &copy[i]);
  dvbpsi_pat_detach(d.h);
  return out;
}

// DVB stream_identifier_descriptor: tag 0x52, length 1, then the component_tag, here 0x00 and
// below 0x10.
const Bytes kStreamId0 = {0x52, 0x01, 0x00};
const Bytes kStreamId10 = {0x52, 0x01, 0x10};

}  // namespace

TEST(PsiFields, PatRecordsEqualLibdvbpsi) {
  const Bytes sections[] = {
      DvbpsiPat(0x7FE0, 3, {{0, 0x10}, {0x400, 0x1F0}, {0x401, 0x1F1}}),
      Tsgen(R"({"kind":"pat","transport_stream_id":4,"version":7,"programs":[[1,256],[2,257]]})"),
  };
  for (const Bytes& s : sections) {
    _BD_PAT_FIELD f;
    ASSERT_TRUE(f.SetData(s.data(), s.size()));
    // The section is packed and decoded again by libdvbpsi, so the reference shares no parsing
    // code with _BD_PAT_FIELD.
    DecodedPat ref = DecodePat(Packets(0, s));
    ASSERT_TRUE(ref.seen);
    EXPECT_EQ(f.transport_stream_id, ref.tsid);
    EXPECT_EQ(f.version_number, ref.version);
    // Program 0, the network PID entry, counts like the others, so the first section gives 3. The
    // ASSERT also keeps the loop from indexing past ref.programs.
    ASSERT_EQ(f.count, ref.programs.size());
    for (size_t i = 0; i < f.count; ++i) {
      EXPECT_EQ(f.program_number[i], ref.programs[i].first);
      EXPECT_EQ(f.PID[i], ref.programs[i].second);
    }
  }
}

TEST(PsiFields, PmtRecordsEqualLibdvbpsi) {
  const Bytes sections[] = {
      DvbpsiPmt(0x400, 5, 0x1FF,
                {{0x02, 0x111, kStreamId0}, {0x0F, 0x112, kStreamId10}, {0x06, 0x130, {}}},
                {0x09, 0x04, 0x00, 0x05, 0xE0, 0x00}),
      DvbpsiPmt(1, 0, 0x111, {{0x1B, 0x111, {}}, {0x0F, 0x112, {}}, {0x0F, 0x113, {}}}),
      Tsgen(R"({"kind":"pmt","program_number":9,"pcr_pid":256,"streams":[)"
            R"({"stream_type":2,"pid":256,"descriptors":["hex:520101"]},)"
            R"({"stream_type":15,"pid":257}]})"),
  };
  for (const Bytes& s : sections) {
    _BD_PMT_FIELD f;
    ASSERT_TRUE(f.SetData(s.data(), s.size()));
    // The program number parsed by the code under test picks the table for libdvbpsi. If it were
    // wrong, no callback would come and ref.seen would stay false.
    DecodedPmt ref = DecodePmt(f.program_number, Packets(0x1F0, s));
    ASSERT_TRUE(ref.seen);
    EXPECT_EQ(f.version_number, ref.version);
    EXPECT_EQ(f.PCR_PID, ref.pcr);
    ASSERT_EQ(f.stream_count, ref.streams.size());
    uint64_t video = 0, aac = 0;
    for (size_t i = 0; i < f.stream_count; ++i) {
      EXPECT_EQ(f.stream_type[i], ref.streams[i].type);
      EXPECT_EQ(f.elementary_PID[i], ref.streams[i].pid);
      // Works out the expected component tag: the first 0x52 descriptor with a body gives it, and
      // -1 means there is none. len adds up whole descriptors including their two header bytes, so
      // kStreamId0 alone gives 3.
      int64_t tag = -1;
      size_t len = 0;
      for (const Bytes& d : ref.streams[i].descriptors) {
        len += d.size();
        if (tag < 0 && d[0] == 0x52 && d.size() > 2) tag = d[2];
      }
      EXPECT_EQ(f.ES_info_length[i], len);
      EXPECT_EQ(f.component_tag[i], len >= 3 ? tag : -1);
      // 0x02 is MPEG-2 video and 0x1B H.264; below, 0x0F is AAC in ADTS and 0x11 AAC in LATM. The
      // second section must therefore count one video and two AAC streams.
      video += ref.streams[i].type == 0x02 || ref.streams[i].type == 0x1B;
      aac += ref.streams[i].type == 0x0F || ref.streams[i].type == 0x11;
    }
    EXPECT_EQ(f.video_count, video);
    EXPECT_EQ(f.aac_count, aac);
  }
}

TEST(PsiFields, BadCrcAndOverrunningEntriesAreRefused) {
  Bytes pat = DvbpsiPat(1, 0, {{1, 0x100}});
  // Flips one bit of the stored CRC and leaves the table's content intact, so the checksum is the
  // only reason to refuse it.
  pat[pat.size() - 1] ^= 1;
  _BD_PAT_FIELD pf;
  EXPECT_FALSE(pf.SetData(pat.data(), pat.size()));

  Bytes pmt = DvbpsiPmt(1, 0, 0x100, {{0x0F, 0x101, {}}, {0x06, 0x102, {0x52, 0x01, 0x30}}});
  _BD_PMT_FIELD mf;
  ASSERT_TRUE(mf.SetData(pmt.data(), pmt.size()));
  Bytes bad = pmt;
  bad[bad.size() - 2] ^= 0x40;
  EXPECT_FALSE(mf.SetData(bad.data(), bad.size()));

  // The last entry claims more descriptor bytes than the section holds: it is dropped.
  Bytes over = pmt;
  // Steps back over the 4 CRC bytes and the last entry's 8: type 1, PID 2, ES_info_length 2,
  // descriptor 3. The section has 12 + 5 + 8 + 4 = 29 bytes, so the entry starts at 17.
  const size_t last_entry = over.size() - 4 - 8;
  // Low byte of ES_info_length: it goes from 3 to 32, far past the end of the section.
  over[last_entry + 4] = 0x20;
  // The CRC is made valid again, most significant byte first, so that the parser gets as far as
  // the wrong length instead of stopping at the checksum.
  const uint32_t crc = zeph::tsv::Crc32Mpeg(over.data(), over.size() - 4);
  for (int i = 0; i < 4; ++i) over[over.size() - 4 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  ASSERT_TRUE(mf.SetData(over.data(), over.size()));
  EXPECT_EQ(mf.stream_count, 1u);
  // With a video stream listed before it, the section is refused.
  Bytes vpmt = DvbpsiPmt(1, 0, 0x100, {{0x02, 0x101, {}}, {0x06, 0x102, {0x52, 0x01, 0x30}}});
  vpmt[vpmt.size() - 4 - 8 + 4] = 0x20;
  const uint32_t crc2 = zeph::tsv::Crc32Mpeg(vpmt.data(), vpmt.size() - 4);
  for (int i = 0; i < 4; ++i)
    vpmt[vpmt.size() - 4 + i] = static_cast<uint8_t>(crc2 >> (24 - 8 * i));
  EXPECT_FALSE(mf.SetData(vpmt.data(), vpmt.size()));
}

TEST(PsiFields, TsHeaderWithPcr) {
  // 0x41 0x11 holds the unit start bit and PID 0x111, and 0x35 means adaptation field plus payload
  // with counter 5. In the field, 7 is its length and 0x90 sets the discontinuity and PCR flags.
  uint8_t p[188] = {0x47, 0x41, 0x11, 0x35, 7, 0x90, 0x12, 0x34, 0x56, 0x78, 0xFE, 0x2B};
  _BD_TS_PACKET_INFO h;
  ASSERT_TRUE(h.SetData(p, 188));
  EXPECT_EQ(h.payload_unit_start_indicator, 1);
  EXPECT_EQ(h.PID, 0x111);
  EXPECT_EQ(h.adaptation_field_control, 3);
  EXPECT_EQ(h.continuity_counter, 5);
  EXPECT_EQ(h.discontinuity_indicator, 1);
  ASSERT_EQ(h.PCR_flag, 1);
  // The PCR base has 33 bits: 0x12345678 gives the upper 32 and the top bit of 0xFE the last one.
  // The extension is the low bit of 0xFE, which is 0, followed by 0x2B.
  const int64_t base = (int64_t{0x12345678} << 1) | 1;
  EXPECT_EQ(h.PCR, base * 300 + 0x02B);
  // Eleven bytes end just before the last PCR byte, p[11].
  EXPECT_FALSE(h.SetData(p, 11));
  p[0] = 0x46;
  EXPECT_FALSE(h.SetData(p, 188));
}

TEST(TableManager, FollowsPatAndPmtAndAnswersRoles) {
  struct Case {
    const char* name;
    uint16_t program;  // 0: none set
    std::vector<Es> streams;
    uint16_t video, aac_default, aac_second;
  };
  const Case cases[] = {
      {"tags",
       0x401,
       {{0x02, 0x111, kStreamId0}, {0x0F, 0x112, kStreamId10}, {0x0F, 0x113, {0x52, 1, 0x11}}},
       0x111,
       0x112,
       0x113},
      {"single streams take both roles",
       0,
       {{0x02, 0x111, {0x52, 1, 0x01}}, {0x0F, 0x112, {}}},
       0x111,
       0x112,
       0x112},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTableManager tm;
    if (c.program) tm.SetProgramNumberOrPMTPID(c.program, false);
    // Program 0x401 comes after 0x400, whose PMT is never sent. With no program set, the manager
    // must therefore still accept the PMT that arrives on 0x1F0.
    Bytes pat = Packets(0, DvbpsiPat(1, 0, {{0, 0x10}, {0x400, 0x1F1}, {0x401, 0x1F0}}));
    Bytes pmt = Packets(0x1F0, DvbpsiPmt(0x401, 2, 0x1FF, c.streams));
    ASSERT_EQ(tm.SetData(0, pat.data(), 188), 0);
    ASSERT_TRUE(tm.IsPATReceived());
    // The same packet goes in twice, as PMTs repeat in a stream; the repeat must be accepted and
    // leave the answers below intact.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(tm.SetData(0x1F0, pmt.data(), 188), 0);
    ASSERT_TRUE(tm.IsPMTReceived());
    EXPECT_TRUE(tm.IsPMTPID(0x1F0));
    EXPECT_TRUE(tm.IsPCRPID(0x1FF));
    uint8_t type = 0;
    EXPECT_TRUE(tm.IsDefaultVideoPID(c.video, &type));
    // Checked straight away, because the later calls are given the same variable.
    EXPECT_EQ(type, 0x02);
    EXPECT_TRUE(tm.IsDefaultAACPID(c.aac_default, &type));
    EXPECT_TRUE(tm.IsSecondAACPID(c.aac_second, &type));
    EXPECT_FALSE(tm.IsDefaultVideoPID(c.aac_default, &type));
    EXPECT_FALSE(tm.IsH264Stream());
    // The kept section has to be complete, CRC included: 12 + 3 x 8 + 4 = 40 bytes in the first
    // case.
    EXPECT_EQ(tm.GetLastPMTSection().GetUsedSize(), DvbpsiPmt(0x401, 2, 0x1FF, c.streams).size());
  }
}

TEST(TableManager, PmtWithBadCrcIsIgnored) {
  CTableManager tm;
  tm.SetProgramNumberOrPMTPID(1, false);
  Bytes pat = Packets(0, DvbpsiPat(1, 0, {{1, 0x100}}));
  ASSERT_EQ(tm.SetData(0, pat.data(), 188), 0);
  Bytes sec = DvbpsiPmt(1, 0, 0x101, {{0x1B, 0x101, {}}});
  sec[sec.size() - 1] ^= 0xFF;
  Bytes pmt = Packets(0x100, sec);
  // A PMT with a bad CRC is not reported as an error: SetData still returns 0, and only
  // IsPMTReceived shows that it was passed over.
  ASSERT_EQ(tm.SetData(0x100, pmt.data(), 188), 0);
  EXPECT_FALSE(tm.IsPMTReceived());
  // The good PMT comes from a new creator, so its packet has the same continuity counter as the
  // bad one. The manager must still take it.
  pmt = Packets(0x100, DvbpsiPmt(1, 0, 0x101, {{0x1B, 0x101, {}}}));
  ASSERT_EQ(tm.SetData(0x100, pmt.data(), 188), 0);
  EXPECT_TRUE(tm.IsPMTReceived());
  EXPECT_TRUE(tm.IsH264Stream());
}

TEST(PmtRewrite, RebuiltPmtDecodesWithOneOfEachRegistration) {
  const Bytes hdmv = {0x05, 0x08, 'H', 'D', 'M', 'V', 0xFF, 0x02, 0x41, 0x3F};
  const Bytes wgrb = {0x05, 0x08, 'W', 'G', 'R', 'B', 0x01, 0x02, 0x43, 0x43};
  const Bytes other_reg = {0x05, 0x04, 'A', 'B', 'C', 'D'};
  Bytes video_desc = kStreamId0;
  // The unrelated registration sits between the two that get rewritten, so the test shows whether
  // it survives when its neighbours are replaced.
  for (const Bytes* d : {&hdmv, &other_reg, &wgrb})
    video_desc.insert(video_desc.end(), d->begin(), d->end());
  // The video entry is in the middle, so damage to the entry on either side of it would show.
  const std::vector<Es> streams = {
      {0x0F, 0x112, kStreamId10}, {0x02, 0x111, video_desc}, {0x06, 0x130, {0xFD, 0x03, 1, 2, 3}}};
  const Bytes src = DvbpsiPmt(0x401, 4, 0x1FF, streams, {0xC1, 0x01, 0x84});

  CPMTDataManager m;
  _stChangeVideoInfo info{};
  info.output_stream_type = 0x1B;
  info.output_format = 4;
  info.output_aspect = 3;
  info.output_frame_rate = 4;
  info.source_format = 4;
  info.source_aspect = 3;
  // 0x111 names the entry to rewrite, which is the second one in src.
  ASSERT_EQ(m.Initialize(0x1F0, 0x111, info, false), 0);
  uint8_t changed = 0;
  ASSERT_EQ(m.SetOriginalPMTData(src.data(), src.size(), &changed, false), 0);
  EXPECT_EQ(changed, 1);
  const uint8_t* pk = nullptr;
  uint64_t n = 0;
  m.PacketCreator().GetTSPackeData(&pk, &n);
  DecodedPmt out = DecodePmt(0x401, Bytes(pk, pk + n));
  DecodedPmt ref = DecodePmt(0x401, Packets(0x1F0, src));
  ASSERT_TRUE(out.seen);  // libdvbpsi drops sections whose CRC fails
  EXPECT_EQ(out.version, 4);
  ASSERT_EQ(out.streams.size(), 3u);
  EXPECT_EQ(out.streams[1].type, 0x1B);
  int n_hdmv = 0, n_wgrb = 0;
  for (const Bytes& d : out.streams[1].descriptors) {
    // The size check comes first, because memcmp reads d[2] to d[5].
    if (d[0] == 0x05 && d.size() >= 6 && !memcmp(&d[2], "HDMV", 4)) {
      ++n_hdmv;
      // Against the source descriptor, the stream type goes from 0x02 to 0x1B and the next byte
      // from 0x41 to 0x44, its low half now matching output_frame_rate.
      EXPECT_EQ(d, (Bytes{0x05, 0x08, 'H', 'D', 'M', 'V', 0xFF, 0x1B, 0x44, 0x3F}));
    }
    if (d[0] == 0x05 && d.size() >= 6 && !memcmp(&d[2], "WGRB", 4)) {
      ++n_wgrb;
      EXPECT_EQ(d, (Bytes{0x05, 0x08, 'W', 'G', 'R', 'B', 0x01, 0x1B, 0x43, 0x43}));
    }
  }
  EXPECT_EQ(n_hdmv, 1);
  EXPECT_EQ(n_wgrb, 1);
  // The old HDMV descriptor stood at index 1. Finding other_reg there shows that it was taken out,
  // and that the rebuilt registrations come after the descriptors that were kept.
  EXPECT_EQ(out.streams[1].descriptors[0], kStreamId0);
  EXPECT_EQ(out.streams[1].descriptors[1], other_reg);
  // Everything but the video entry is unchanged.
  EXPECT_EQ(out.streams[0].descriptors, ref.streams[0].descriptors);
  EXPECT_EQ(out.streams[2].descriptors, ref.streams[2].descriptors);
  const Bytes rebuilt(m.GetSection().GetData(),
                      m.GetSection().GetData() + m.GetSection().GetUsedSize());
  // Running the MPEG CRC over a section together with its own CRC field gives 0 when the two
  // agree.
  EXPECT_EQ(zeph::tsv::Crc32Mpeg(rebuilt.data(), rebuilt.size()), 0u);
  // The same source again changes nothing.
  ASSERT_EQ(m.SetOriginalPMTData(src.data(), src.size(), &changed, false), 0);
  EXPECT_EQ(changed, 0);
}

TEST(PmtRewrite, ForcedRewritesBumpTheVersionModulo32) {
  const Bytes src = DvbpsiPmt(1, 30, 0x101, {{0x02, 0x101, {}}});
  CPMTDataManager m;
  _stChangeVideoInfo info{};
  info.output_stream_type = 0x1B;
  ASSERT_EQ(m.Initialize(0x100, 0x101, info, true), 0);
  uint8_t changed = 0;
  // The first rewrite keeps the source's version 30 and each further one adds 1. The field has 5
  // bits, so 31 is followed by 0.
  const int want[] = {30, 31, 0};
  for (int v : want) {
    ASSERT_EQ(m.SetOriginalPMTData(src.data(), src.size(), &changed, true), 0);
    // Reported as changed each time although src is the same, unlike the unforced repeat in the
    // test above.
    EXPECT_EQ(changed, 1);
    const uint8_t* pk = nullptr;
    uint64_t n = 0;
    m.PacketCreator().GetTSPackeData(&pk, &n);
    DecodedPmt out = DecodePmt(1, Bytes(pk, pk + n));
    ASSERT_TRUE(out.seen);
    EXPECT_EQ(out.version, v);
  }
}

TEST(PsiPackets, SectionLengthsAroundOnePacketAndFreshCounters) {
  struct Case {
    size_t length;
    size_t packets;
  };
  // The first packet has 188 - 4 header bytes - 1 pointer_field = 183 bytes of room and each later
  // one 184. So 183 and 183 + 184 = 367 just fit, and one byte more needs another packet.
  for (Case c : {Case{183, 1}, Case{184, 2}, Case{367, 2}, Case{368, 3}}) {
    Bytes section(c.length);
    // Multiplying by 7 gives a pattern that repeats only after 256 bytes, so a piece lost or moved
    // by a packet's length shows up. The creator is given plain bytes here, not a valid section.
    for (size_t i = 0; i < section.size(); ++i) section[i] = static_cast<uint8_t>(i * 7);
    CTSPATPacketCreator creator;
    ASSERT_EQ(creator.SetPATData(section.data(), section.size()), 0);
    const uint8_t* pk = nullptr;
    uint64_t n = 0;
    creator.GetTSPackeData(&pk, &n);
    ASSERT_EQ(n, c.packets * 188) << c.length;
    EXPECT_EQ(pk[1] & 0x40, 0x40);
    EXPECT_EQ(pk[4], 0);  // pointer_field
    // Skips header and pointer_field; the later packets have no pointer_field, so their data
    // starts at byte 4.
    Bytes joined(pk + 5, pk + 188);
    for (size_t i = 1; i < c.packets; ++i) {
      EXPECT_EQ(pk[i * 188 + 1] & 0x40, 0);
      joined.insert(joined.end(), pk + i * 188 + 4, pk + (i + 1) * 188);
    }
    EXPECT_EQ(Bytes(joined.begin(), joined.begin() + c.length), section);
    for (size_t i = c.length; i < joined.size(); ++i) EXPECT_EQ(joined[i], 0xFF);
    creator.GetTSPackeData(&pk, &n);  // numbered again, following on
    // The first call used counters 0 to packets - 1, so the second begins at packets.
    EXPECT_EQ(pk[3] & 0x0F, c.packets % 16);
  }
}
