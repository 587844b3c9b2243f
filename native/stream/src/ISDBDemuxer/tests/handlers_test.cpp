// Section filtering, validation and delivery, PES fragments with their header information,
// continuity tracking and the one-segment recording tap.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "native/stream/src/ISDBDemuxer/PesHandler.h"
#include "native/stream/src/ISDBDemuxer/RecordOnesegTSFilter.h"
#include "native/stream/src/ISDBDemuxer/SectionHandler.h"
#include "native/stream/src/ISDBDemuxer/ts/tests/ts_build.h"
#include "native/stream/src/Stream/StreamResult.h"

namespace {

using ts_test::Bytes;

// Owns a PID filter together with the memory it lives in. The filter is built inside a
// caller-supplied block, so the vector must not be resized while f is in use. The destructor body
// runs before members are destroyed, which means f is deleted while its memory still exists. The
// tests declare this before the handler that uses it, so the handler is destroyed first.
struct Filter {
  Filter() : memory(PID_Filter_getMemorySize()) {
    f = PID_Filter_create({memory.data(), static_cast<uint32_t>(memory.size()), nullptr, nullptr});
  }
  ~Filter() { PID_Filter_delete(f); }
  std::vector<uint16_t> Pids() {
    // Room for 50 PIDs, far more than these tests register. The order of the returned list is not
    // relied on: a test expecting two PIDs sorts them before comparing.
    uint16_t list[50];
    int n = 0;
    PID_Filter_getPIDList(f, list, 50, &n);
    return std::vector<uint16_t>(list, list + n);
  }
  std::vector<uint8_t> memory;
  PID_Filter* f;
};

struct Received {
  std::vector<Bytes> sections;
};

// Copies the bytes, so the tests can compare sections after the caller's buffer has been reused.
// The user pointer must be a Received that outlives the request.
void OnSection(uint16_t, const uint8_t* s, uint32_t n, void* user) {
  static_cast<Received*>(user)->sections.emplace_back(s, s + n);
}

// Builds a request whose filter constrains just byte 0 of the section, the table id; the remaining
// filter bytes keep the defaults of the type. With add false the same request becomes a removal.
IsdbDemuxerSectionHandlerInfo Request(uint16_t pid, bool add, Received* r, uint8_t match,
                                      uint8_t mask, uint8_t mode) {
  IsdbDemuxerSectionHandlerInfo i;
  i.enable = add;
  i.pid = pid;
  i.match[0] = match;
  i.mask[0] = mask;
  i.mode[0] = mode;
  i.notify = OnSection;
  i.user = r;
  return i;
}

// Calls the static Notify directly, so matching is tested without a PID filter or registration.
// Mask bits choose what is compared: where mode is 1 the bits must equal match, where mode is 0 at
// least one must differ. For match 0x50 with mask and mode 0xF0, 0x5F passes because its high
// nibble is 5, and 0x60 fails. For match 0x4E, mask 0xFE and mode 0, 0x4F differs just in the
// unmasked bit 0 and is refused, while 0x50 differs in masked bits and passes.
TEST(SectionHandler, MatchMaskAndMode) {
  struct Case {
    const char* name;
    uint8_t match, mask, mode;
    std::vector<uint8_t> passing;  // of the table ids below
  };
  const std::vector<uint8_t> ids = {0x00, 0x42, 0x4E, 0x4F, 0x50, 0x5F, 0x60, 0x73};
  const Case cases[] = {
      {"table id 0x4E only", 0x4E, 0xFF, 0xFF, {0x4E}},
      {"all but 0x4E", 0x4E, 0xFF, 0x00, {0x00, 0x42, 0x4F, 0x50, 0x5F, 0x60, 0x73}},
      {"schedule 0x50-0x5F", 0x50, 0xF0, 0xF0, {0x50, 0x5F}},
      {"no mask: all", 0x00, 0x00, 0x00, ids},
      // Mode 0 bits: at least one of them must differ from match.
      {"0x4E or 0x4F excluded", 0x4E, 0xFE, 0x00, {0x00, 0x42, 0x50, 0x5F, 0x60, 0x73}},
  };
  for (const Case& c : cases) {
    Received r;
    const auto request = Request(0x12, true, &r, c.match, c.mask, c.mode);
    std::vector<uint8_t> passed;
    for (uint8_t id : ids) {
      const Bytes s = ts_test::Section(id, 20, 0);
      if (SectionHandler::Notify(request, 0x12, s.data(), static_cast<uint32_t>(s.size())))
        passed.push_back(id);
    }
    EXPECT_EQ(passed, c.passing) << c.name;
    // The return value and the callback must agree: one delivery for each true result.
    EXPECT_EQ(r.sections.size(), passed.size()) << c.name;
  }
  Received r;
  const Bytes s = ts_test::Section(0x4E, 20, 0);
  // The zero mask accepts any table id, so the PID mismatch is the sole reason for refusal.
  EXPECT_FALSE(SectionHandler::Notify(Request(0x12, true, &r, 0, 0, 0), 0x13, s.data(), 20))
      << "another PID";
}

// Builds a 14-byte TOT: 10 bytes of header, time and empty descriptor loop, then the CRC.
Bytes Tot(bool syntax, bool good_crc) {
  Bytes s = {
      0x73, static_cast<uint8_t>((syntax ? 0x80 : 0) | 0x30), 0, 0xE4, 0x2A, 0x12, 0x34, 0x56, 0xF0,
      0x00};
  // The length counts what follows the 3-byte header, including the CRC still to be added: 10 + 4
  // - 3 = 11. It has to be set before the CRC is computed, as the CRC covers it.
  s[2] = static_cast<uint8_t>(s.size() + 4 - 3);
  // Flipping the lowest bit gives a CRC that is certain to be wrong, with the rest of the section
  // intact.
  const uint32_t crc = ts_test::Crc32(s.data(), s.size()) ^ (good_crc ? 0 : 1);
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<uint8_t>(crc >> (24 - 8 * i)));
  return s;
}

TEST(SectionHandler, Validation) {
  Bytes bad_crc = ts_test::Section(0x42, 40, 1);
  bad_crc[20] ^= 0x01;
  // A TDT carries no CRC: its length of 5 covers just the five time bytes, so a validator that
  // demanded a CRC here would refuse valid time tables.
  Bytes tdt = {0x70, 0x70, 0x05, 0xE4, 0x2A, 0x12, 0x34, 0x56};
  Bytes cut = ts_test::Section(0x42, 40, 1);
  // The header still declares the full length, so the buffer ends before the section does.
  cut.resize(30);
  struct Case {
    const char* name;
    Bytes section;
    bool valid;
  };
  const Case cases[] = {
      {"SDT", ts_test::Section(0x42, 40, 1), true},
      {"wrong CRC", bad_crc, false},
      {"EIT with syntax indicator 0", ts_test::Section(0x4E, 40, 1, false), false},
      {"TOT", Tot(false, true), true},
      {"TOT with syntax indicator 1", Tot(true, true), false},
      {"TOT with a wrong CRC", Tot(false, false), false},
      {"TDT without CRC", tdt, true},
      {"one byte", Bytes{0x42}, false},
      {"shorter than declared", cut, false},
  };
  for (const Case& c : cases) {
    const uint32_t r =
        SectionHandler::ValidateSection(c.section.data(), static_cast<uint32_t>(c.section.size()));
    EXPECT_EQ(IsStreamSuccess(r), c.valid) << c.name;
  }
}

// Two requests with different table ids share one PID. The PID has to stay registered until the
// last of them is removed, and adding an identical request twice must neither deliver a section
// twice nor need two removals.
TEST(SectionHandler, RequestsShareOnePidRegistration) {
  Filter filter;
  SectionHandler h("section");
  Received r1, r2;
  const auto a = Request(0x12, true, &r1, 0x42, 0xFF, 0xFF);
  const auto b = Request(0x12, true, &r2, 0x46, 0xFF, 0xFF);
  IsdbDemuxerSectionHandlerInfoList list{1, &a};
  EXPECT_EQ(h.SetSectionFilter(filter.f, list), demux_result::kNotInitialised);
  h.Initialize();
  EXPECT_EQ(h.SetSectionFilter(nullptr, list), demux_result::kBadArgument);
  const IsdbDemuxerSectionHandlerInfo both[2] = {a, b};
  ASSERT_EQ(h.SetSectionFilter(filter.f, {2, both}), demux_result::kOk);
  ASSERT_EQ(h.SetSectionFilter(filter.f, {1, &a}), demux_result::kOk);  // again: no change
  EXPECT_EQ(filter.Pids(), std::vector<uint16_t>{0x12});

  // A packet with an SDT and the other-network SDT reaches each request once.
  Bytes stream = ts_test::Section(0x42, 30, 1);
  const Bytes other = ts_test::Section(0x46, 30, 2);
  stream.insert(stream.end(), other.begin(), other.end());
  // The leading zero is the pointer field: the first section starts right behind it. The second
  // follows the first directly, so one packet carries both.
  Bytes payload = {0};
  payload.insert(payload.end(), stream.begin(), stream.end());
  Bytes packet = ts_test::Packet(0x12, payload, true, 0);
  PID_Filter_setTSPacket(filter.f, packet.data(), 188);
  EXPECT_EQ(r1.sections.size(), 1u);
  EXPECT_EQ(r2.sections.size(), 1u);

  auto remove_a = a;
  remove_a.enable = false;
  ASSERT_EQ(h.SetSectionFilter(filter.f, {1, &remove_a}), demux_result::kOk);
  EXPECT_EQ(filter.Pids(), std::vector<uint16_t>{0x12}) << "b still uses the PID";
  auto remove_b = b;
  remove_b.enable = false;
  ASSERT_EQ(h.SetSectionFilter(filter.f, {1, &remove_b}), demux_result::kOk);
  EXPECT_TRUE(filter.Pids().empty());
  // The counter moves on from 0 to 1, so the packet cannot be passed over as a repeat and the
  // unchanged count is due to the removal.
  packet = ts_test::Packet(0x12, payload, true, 1);
  PID_Filter_setTSPacket(filter.f, packet.data(), 188);
  EXPECT_EQ(r1.sections.size(), 1u);
}

// One list may add and remove requests in any order: a PID added and removed again in the same
// list never reaches the dispatcher, and the removals after it still take effect.
TEST(SectionHandler, AListThatAddsAndRemovesAPidLeavesTheRestWorking) {
  Filter filter;
  SectionHandler h("section");
  h.Initialize();
  Received r1, r2, r3;
  const auto old = Request(0x11, true, &r1, 0x42, 0xFF, 0xFF);
  ASSERT_EQ(h.SetSectionFilter(filter.f, {1, &old}), demux_result::kOk);
  ASSERT_EQ(filter.Pids(), std::vector<uint16_t>{0x11});
  auto remove_old = old;
  remove_old.enable = false;
  const auto fresh = Request(0x12, true, &r2, 0x42, 0xFF, 0xFF);
  auto remove_fresh = fresh;
  remove_fresh.enable = false;
  const auto kept = Request(0x13, true, &r3, 0x42, 0xFF, 0xFF);
  // The order matters: 0x12 is added and removed within the list, and the removal of 0x11,
  // registered by an earlier call, comes last. Handling that stopped at the cancelled 0x12 would
  // leave 0x11 registered.
  const IsdbDemuxerSectionHandlerInfo list[] = {fresh, kept, remove_fresh, remove_old};
  EXPECT_EQ(h.SetSectionFilter(filter.f, {4, list}), demux_result::kOk);
  EXPECT_EQ(filter.Pids(), std::vector<uint16_t>{0x13});

  Bytes payload = {0};
  const Bytes sdt = ts_test::Section(0x42, 30, 1);
  payload.insert(payload.end(), sdt.begin(), sdt.end());
  for (uint16_t pid : {0x11, 0x12, 0x13}) {
    const Bytes packet = ts_test::Packet(pid, payload, true, 0);
    PID_Filter_setTSPacket(filter.f, packet.data(), 188);
  }
  EXPECT_TRUE(r1.sections.empty());
  EXPECT_TRUE(r2.sections.empty());
  EXPECT_EQ(r3.sections.size(), 1u);
  // Adding 0x12 again later registers it afresh.
  ASSERT_EQ(h.SetSectionFilter(filter.f, {1, &fresh}), demux_result::kOk);
  auto pids = filter.Pids();
  std::sort(pids.begin(), pids.end());
  EXPECT_EQ(pids, (std::vector<uint16_t>{0x12, 0x13}));
}

TEST(SectionHandler, InvalidSectionDoesNotHideTheOnesBehindIt) {
  Filter filter;
  SectionHandler h("section");
  h.Initialize();
  Received r;
  // With a zero mask no table id is filtered out, so the missing section can be put down to
  // validation alone.
  const auto all = Request(0x10, true, &r, 0, 0, 0);
  ASSERT_EQ(h.SetSectionFilter(filter.f, {1, &all}), demux_result::kOk);
  const Bytes a = ts_test::Section(0x40, 30, 1);
  Bytes bad = ts_test::Section(0x40, 30, 2);
  // Byte 10 lies in the body, so the CRC fails while the length field stays correct and still
  // leads to the start of the third section.
  bad[10] ^= 0xFF;
  const Bytes c = ts_test::Section(0x40, 30, 3);
  Bytes payload = {0};
  // The cast gives all three pointers the same type; without it the element type of the braced
  // list could not be deduced.
  for (const Bytes* s : {&a, static_cast<const Bytes*>(&bad), &c})
    payload.insert(payload.end(), s->begin(), s->end());
  const Bytes packet = ts_test::Packet(0x10, payload, true, 0);
  PID_Filter_setTSPacket(filter.f, packet.data(), 188);
  EXPECT_EQ(r.sections, (std::vector<Bytes>{a, c}));
}

struct Fragments {
  struct One {
    Bytes data;
    PesHeaderInfo info;
  };
  std::vector<One> got;
};

// Fragments may come with a null data pointer; they are kept as empty entries so that their header
// information is not lost.
uint32_t OnFragment(const uint8_t* d, uint32_t n, const PesHeaderInfo& info, void* ctx) {
  static_cast<Fragments*>(ctx)->got.push_back({d ? Bytes(d, d + n) : Bytes(), info});
  return demux_result::kOk;
}

// Feeds three PES through a real PID filter and checks what the fragment handler receives, after
// checking the order of calls SetPid needs: Initialize first, then a PID with a non-null filter.
// Clearing the PID when none is set succeeds.
TEST(PesHandler, FragmentsTimesAndDiscontinuity) {
  Filter filter;
  PesHandler h("audio");
  EXPECT_EQ(h.SetPid(0x112, filter.f), demux_result::kNotInitialised);
  ASSERT_EQ(h.Initialize(), demux_result::kOk);
  EXPECT_EQ(h.SetPid(0xFFFF, filter.f), demux_result::kOk) << "no PID to none";
  EXPECT_EQ(h.SetPid(0x112, nullptr), demux_result::kBadArgument);
  ASSERT_EQ(h.SetPid(0x112, filter.f), demux_result::kOk);
  Fragments f;
  h.SetReceivePesFragmentHandler(OnFragment, &f);

  uint8_t cc = 0;
  const Bytes p1 = ts_test::Pes(0xC0, Bytes(400, 1), 90000);
  const Bytes p2 = ts_test::Pes(0xC0, Bytes(2000, 2), 93000);
  // The largest 33-bit PTS. Multiplied by 300 it no longer fits in 32 bits, so it also shows that
  // the conversion is done in 64 bits.
  const Bytes p3 = ts_test::Pes(0xC0, Bytes(100, 3), (uint64_t{1} << 33) - 1);
  auto packets = ts_test::Packetize(0x112, p1, cc);
  auto second = ts_test::Packetize(0x112, p2, cc);
  // Three packets come before the gap, at most 3 * 184 = 552 bytes, which is below the 1016-byte
  // fragment limit. Nothing of this PES has therefore been handed over when the break is noticed.
  second.erase(second.begin() + 3);  // a gap inside the second PES
  packets.insert(packets.end(), second.begin(), second.end());
  auto third = ts_test::Packetize(0x112, p3, cc);
  packets.insert(packets.end(), third.begin(), third.end());
  for (const Bytes& p : packets) PID_Filter_setTSPacket(filter.f, p.data(), 188);

  // The first PES whole, flagged as the first after a PID change; the second, cut by the gap
  // before its first buffer was full, dropped; the third flagged discontinuous.
  std::vector<Fragments::One> headed;
  for (const auto& g : f.got)
    if (g.info.has_pes_header) headed.push_back(g);
  ASSERT_EQ(headed.size(), 2u);
  EXPECT_EQ(headed[0].data, p1);
  EXPECT_EQ(headed[0].info.discontinuity, 1);
  EXPECT_EQ(headed[0].info.pts_valid, 1);
  // PTS values are delivered in 27 MHz units, 300 for each 90 kHz tick: 90000 becomes 27,000,000,
  // one second.
  EXPECT_EQ(headed[0].info.pts, 90000u * 300);
  EXPECT_EQ(headed[1].data, p3);
  EXPECT_EQ(headed[1].info.discontinuity, 1);
  EXPECT_EQ(headed[1].info.pts, ((uint64_t{1} << 33) - 1) * 300);
  for (const auto& g : f.got) EXPECT_LE(g.data.size(), 1016u);
}

// The steps run in order on one shared state, so inserting or moving one changes what the later
// ones expect. A last value of 255 means no counter is known, which a 4-bit counter can never
// reach. A packet that starts a unit is then accepted with any counter, as 9 and 3 are. Going from
// 9 to 11 without a start is a break and forgets the counter; the discontinuity indicator reports
// a break even though 4 follows 3, but keeps 4.
TEST(ContinuityCounter, Breaks) {
  struct Step {
    uint8_t cc;
    bool payload, start, discontinuity_indicator;
    bool brk;
    uint8_t last;
  };
  const Step steps[] = {
      {5, true, true, false, false, 5},     {6, true, false, false, false, 6},
      {6, false, false, false, false, 255},  // repeated counter without payload
      {9, true, true, false, false, 9},     {11, true, false, false, true, 255},
      {3, true, true, false, false, 3},     {4, true, false, true, true, 4},
  };
  ContinuityState state;
  for (const Step& s : steps) {
    const Bytes af = {static_cast<uint8_t>(s.discontinuity_indicator ? 0x80 : 0x00)};
    Bytes packet = ts_test::Packet(0x100, s.payload ? Bytes(100, 0) : Bytes(), s.start, s.cc,
                                   s.discontinuity_indicator ? &af : nullptr);
    bool brk = false;
    UpdateContinuityCounter(packet.data(), &state, &brk);
    EXPECT_EQ(brk, s.brk) << "counter " << int(s.cc);
    EXPECT_EQ(state.last, s.last) << "counter " << int(s.cc);
  }
}

TEST(RecordOnesegTSFilter, KeepsTheServiceAndGrows) {
  RecordOnesegTSFilter tap;
  const Bytes pat = ts_test::Packet(0x0000, Bytes(184, 0), true, 0);
  EXPECT_EQ(tap.InputTSPacket(pat.data(), 188), demux_result::kOk);
  const uint8_t* bytes = nullptr;
  // Starts at 1 so that the zero checked below must have been written by the call.
  uint32_t n = 1;
  tap.GetRecordTSData(&bytes, &n);
  EXPECT_EQ(n, 0u) << "not recording";
  tap.SetRecordPMTPID(0x1FC9);
  EXPECT_EQ(tap.InputTSPacket(pat.data(), 100), demux_result::kBadArgument);
  // Once a PMT PID is chosen, its neighbours 0x1FC8 and 0x1FCA and the null packets on 0x1FFF are
  // dropped. The PAT, the chosen PMT and 0x0111 remain, in input order.
  for (uint16_t pid : {0x0000, 0x1FC8, 0x1FC9, 0x1FCA, 0x1FFF, 0x0111}) {
    const Bytes p = ts_test::Packet(pid, Bytes(184, 0), false, 0);
    tap.InputTSPacket(p.data(), 188);
  }
  tap.GetRecordTSData(&bytes, &n);
  ASSERT_EQ(n, 3u * 188);
  std::vector<uint16_t> pids;
  for (uint32_t i = 0; i < n; i += 188) pids.push_back(((bytes[i + 1] & 0x1F) << 8) | bytes[i + 2]);
  EXPECT_EQ(pids, (std::vector<uint16_t>{0x0000, 0x1FC9, 0x0111}));
  // Handed out: the next packet starts a fresh chunk.
  tap.InputTSPacket(pat.data(), 188);
  tap.GetRecordTSData(&bytes, &n);
  EXPECT_EQ(n, 188u);
  tap.RefreshOutputMemory();
  EXPECT_EQ(tap.Capacity(), 102400u);
  // The data exceeds the initial 102,400 bytes by 10,400, just over one growth step of 10,240, so
  // two steps are needed. The size check after it shows that growing keeps the packets already
  // stored.
  for (int i = 0; i < 600; ++i) tap.InputTSPacket(pat.data(), 188);  // 112,800 bytes
  EXPECT_EQ(tap.Capacity(), 102400u + 2 * 10240u);
  tap.GetRecordTSData(&bytes, &n);
  EXPECT_EQ(n, 600u * 188);
  EXPECT_EQ(tap.GetRecordTSData(nullptr, &n), demux_result::kBadArgument);
  // 0xFFFF stands for no PID and ends the recording state.
  tap.SetRecordPMTPID(0xFFFF);
  EXPECT_FALSE(tap.IsRecordState());
}

}  // namespace
