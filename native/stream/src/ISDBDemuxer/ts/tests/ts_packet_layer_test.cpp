// The packet layer: adaptation-field bounds, dispatch and duplicates, PES and section
// reassembly, and the re-cutter against chunk boundaries, garbage and packet formats.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "native/stream/src/ISDBDemuxer/ts/pes_composer.h"
#include "native/stream/src/ISDBDemuxer/ts/pid_filter.h"
#include "native/stream/src/ISDBDemuxer/ts/section_composer.h"
#include "native/stream/src/ISDBDemuxer/ts/ts_packet.h"
#include "native/stream/src/ISDBDemuxer/ts/ts_packet_composer.h"
#include "ts_build.h"

namespace {

using ts_test::Bytes;

// Owns the memory of one module.
struct Memory {
  explicit Memory(uint32_t size) : bytes(size) {}
  // The vector keeps ownership, so this object must outlive the module built in it and its bytes
  // must not be resized meanwhile.
  MemoryResource Resource() {
    return {bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, nullptr};
  }
  std::vector<uint8_t> bytes;
};

// After the 4-byte header 184 bytes remain and the length byte takes one, so a field alone must
// declare 183. With payload at least one byte must be left for it, which makes 182 the limit.
TEST(TsPacket, AdaptationFieldBounds) {
  struct Case {
    const char* name;
    uint8_t control;  // byte 3 bits 5-4
    uint8_t length;
    int verdict;
  };
  const Case cases[] = {
      {"field only, 183", 0x20, 183, 0},
      {"field only, 184", 0x20, 184, -1},
      {"with payload, 182", 0x30, 182, 0},
      {"with payload, 183", 0x30, 183, -1},
  };
  for (const Case& c : cases) {
    Bytes p(188, 0xFF);
    p[0] = 0x47;
    p[3] = c.control;
    p[4] = c.length;
    p[5] = 0;
    // 5 is neither expected verdict, so a check that leaves the variable untouched fails the test.
    // The return value only says that the check could run.
    int verdict = 5;
    ASSERT_EQ(TS_Packet_checkValidity(p.data(), 188, &verdict), 0);
    EXPECT_EQ(verdict, c.verdict) << c.name;
  }
  Bytes p(188, 0);
  p[0] = 0x46;
  // Starts at 0 so that the -1 for a wrong sync byte has to be written by the call.
  int verdict = 0;
  TS_Packet_checkValidity(p.data(), 188, &verdict);
  EXPECT_EQ(verdict, -1);
  EXPECT_EQ(TS_Packet_checkValidity(nullptr, 188, &verdict), -1);
}

// Each field starts with its length byte, then the flags. A PCR needs 6 bytes after the flags, so
// length 7 holds it and 6 does not. Private data of 2 bytes fits length 4 (flags, count, data), a
// count of 3 runs over. The extension has its own length: 3 covers its flags and the two ltw
// bytes. The splice rows differ in one marker bit, the lowest of the third splice byte.
TEST(TsPacket, AdaptationFieldOptionalParts) {
  struct Case {
    const char* name;
    Bytes field;  // from the length byte
    int verdict;
  };
  const Case cases[] = {
      {"empty", {0}, 0},
      {"PCR whole", {7, 0x10, 1, 2, 3, 4, 0x7E, 5}, 0},
      {"PCR short", {6, 0x10, 1, 2, 3, 4, 0x7E}, -1},
      {"private data whole", {4, 0x02, 2, 0xAA, 0xBB}, 0},
      {"private data short", {4, 0x02, 3, 0xAA, 0xBB}, -1},
      {"splice countdown", {2, 0x04, 9}, 0},
      {"extension without flags", {2, 0x01, 0}, -1},
      {"extension ltw", {5, 0x01, 3, 0x80, 0x80, 0}, 0},
      {"extension ltw short", {4, 0x01, 2, 0x80, 0x80}, -1},
      {"seamless splice markers", {8, 0x01, 6, 0x20, 0x21, 0, 0x01, 0, 0x01}, 0},
      {"seamless splice marker clear", {8, 0x01, 6, 0x20, 0x21, 0, 0x00, 0, 0x01}, -1},
      {"declared beyond data", {9, 0x00}, -1},
  };
  for (const Case& c : cases) {
    int verdict = 5;
    ASSERT_EQ(AdaptationField_checkValidity(c.field.data(), static_cast<uint32_t>(c.field.size()),
                                            &verdict),
              0)
        << c.name;
    EXPECT_EQ(verdict, c.verdict) << c.name;
  }
  // The base is 33 bits: four 0xFF bytes and the top bit of the fifth. That byte's lowest bit is
  // the top of the extension, so 0x2A after it gives 0x12A.
  const Bytes pcr = {7, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x2A};
  uint64_t base = 0;
  uint16_t ext = 0;
  ASSERT_EQ(AdaptationField_getPCR(pcr.data(), 8, &base, &ext), 0);
  EXPECT_EQ(base, (uint64_t{1} << 33) - 1);
  EXPECT_EQ(ext, 0x12Au);
  // One byte less than the field declares is an error, while a field without the PCR flag gives 1.
  EXPECT_EQ(AdaptationField_getPCR(pcr.data(), 7, &base, &ext), -1);
  const Bytes no_pcr = {1, 0x80};
  EXPECT_EQ(AdaptationField_getPCR(no_pcr.data(), 2, &base, &ext), 1);
}

// Records calls in order, so one comparison checks which handler ran, how often and for which
// packet.
struct Dispatch {
  std::vector<std::pair<int, uint8_t>> calls;  // (handler, counter)
};

// The handler's own number goes with the counter from the low four bits of byte 3.
void Handler0(const uint8_t* p, void* ctx) {
  static_cast<Dispatch*>(ctx)->calls.push_back({0, static_cast<uint8_t>(p[3] & 0x0F)});
}
void Handler1(const uint8_t* p, void* ctx) {
  static_cast<Dispatch*>(ctx)->calls.push_back({1, static_cast<uint8_t>(p[3] & 0x0F)});
}

TEST(PidFilter, RegistrationLimitsAndDuplicates) {
  Memory m(PID_Filter_getMemorySize());
  PID_Filter* f = PID_Filter_create(m.Resource());
  ASSERT_NE(f, nullptr);
  // The size includes the alignment slack, and one byte less is refused whatever the address of
  // the block.
  Memory small(PID_Filter_getMemorySize() - 1);
  EXPECT_EQ(PID_Filter_create(small.Resource()), nullptr);

  Dispatch d;
  EXPECT_EQ(PID_Filter_addHandler(f, 0x1FFF, Handler0, &d, "null"), -1);
  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(PID_Filter_addHandler(f, static_cast<uint16_t>(0x100 + i), Handler0, &d, "h"), 0);
  EXPECT_EQ(PID_Filter_addHandler(f, 0x200, Handler0, &d, "51st"), -1);
  EXPECT_EQ(PID_Filter_addHandler(f, 0x100, Handler0, &d, "twice"), -1);
  // Removing moves the last entry into the hole.
  EXPECT_EQ(PID_Filter_removeHandler(f, 0x100, nullptr), 0);
  EXPECT_EQ(PID_Filter_removeHandler(f, 0x100, nullptr), 1);
  uint16_t list[50];
  int count = 0;
  ASSERT_EQ(PID_Filter_getPIDList(f, list, 50, &count), 0);
  ASSERT_EQ(count, 49);
  // Entry 49, PID 0x131, now stands at index 0.
  EXPECT_EQ(list[0], 0x100 + 49);
  // Empties the table so that the dispatch steps run with two handlers only. The PID moved to the
  // front is found as well, since removal searches by PID.
  for (int i = 1; i < 50; ++i)
    PID_Filter_removeHandler(f, static_cast<uint16_t>(0x100 + i), nullptr);
  ASSERT_EQ(PID_Filter_addHandler(f, 0x30, Handler0, &d, "a"), 0);
  ASSERT_EQ(PID_Filter_addHandler(f, 0x31, Handler1, &d, "b"), 0);

  struct Step {
    uint16_t pid;
    uint8_t cc;
    int result;
  };
  // The null PID gives 1 both times, the first without being a repeat. PID 0x40 gives 1 because it
  // has no handler.
  const Step steps[] = {
      {0x30, 1, 0}, {0x30, 1, 1},  // duplicate dropped
      {0x31, 1, 0}, {0x30, 1, 0},  // same values after another PID: dispatched again
      {0x30, 2, 0}, {0x1FFF, 0, 1}, {0x1FFF, 0, 1}, {0x40, 3, 1},
  };
  for (const Step& s : steps) {
    Bytes p = ts_test::Packet(s.pid, Bytes(184, 0), false, s.cc);
    EXPECT_EQ(PID_Filter_setTSPacket(f, p.data(), 188), s.result) << s.pid << "/" << int(s.cc);
  }
  // Only the steps with result 0 appear here.
  const std::vector<std::pair<int, uint8_t>> want = {{0, 1}, {1, 1}, {0, 1}, {0, 2}};
  EXPECT_EQ(d.calls, want);
  PID_Filter_delete(f);
}

// Feeds packets to a PES composer the way its handler does and collects the hand-backs.
struct PesRun {
  struct Out {
    int head;
    int status;
    Bytes data;
  };
  // The memory is a member, so it is still there when the destructor's body deletes the composer.
  // The buffer leaves 1,016 bytes for PES data after its header.
  PesRun() : memory(PES_Composer_getMemorySize()), buffer(1024) {
    c = PES_Composer_create("test", memory.Resource());
    PES_Composer_setOutputBuffer(c, buffer.data(), 1024);
  }
  ~PesRun() { PES_Composer_delete(c); }
  void Feed(const Bytes& packet) {
    uint32_t length = 0;
    int r = PES_Composer_compose(c, packet.data(), 188, &length);
    while (r == 1) {
      Out o;
      std::memcpy(&o.head, buffer.data(), 4);
      std::memcpy(&o.status, buffer.data() + 4, 4);
      // The length includes the 8 header bytes. The data is copied because the same buffer is lent
      // again right after.
      o.data.assign(buffer.begin() + 8, buffer.begin() + length);
      outs.push_back(o);
      PES_Composer_setOutputBuffer(c, buffer.data(), 1024);
      r = PES_Composer_compose(c, nullptr, 0, &length);
    }
    // The loop ends on 0 when nothing is left to hand back; -1 would mean the calls came in a
    // wrong order.
    ASSERT_EQ(r, 0);
  }
  void Feed(const std::vector<Bytes>& packets) {
    for (const Bytes& p : packets) Feed(p);
  }
  Memory memory;
  Bytes buffer;
  PES_Composer* c;
  std::vector<Out> outs;
};

TEST(PesComposer, EndsAndFaults) {
  // 14 header bytes and 300 of data make 314, sent as packets of 184 and 130 bytes. The declared
  // length is 308, and 308 + 6 = 314 ends the PES without waiting for another start.
  const Bytes audio = ts_test::Pes(0xC0, Bytes(300, 0xA5), 9000);
  // 2,514 bytes with declared length 0, so only the next start can end it.
  const Bytes video = ts_test::Pes(0xE0, Bytes(2500, 0x5A), 3003, true);
  {
    SCOPED_TRACE("declared length met: handed back at once, whole");
    PesRun r;
    uint8_t cc = 0;
    r.Feed(ts_test::Packetize(0x111, audio, cc));
    ASSERT_EQ(r.outs.size(), 1u);
    EXPECT_EQ(r.outs[0].status, kPesEnded);
    EXPECT_EQ(r.outs[0].head, 1);
    EXPECT_EQ(r.outs[0].data, audio);
  }
  {
    SCOPED_TRACE("length 0: parts of the buffer size, the end at the next start");
    PesRun r;
    uint8_t cc = 0;
    r.Feed(ts_test::Packetize(0x111, video, cc));
    Bytes joined;
    // Two full buffers of 1,016 bytes come back here. The remaining 482 bytes stay in the
    // composer.
    for (const auto& o : r.outs) {
      EXPECT_EQ(o.status, kPesContinues);
      joined.insert(joined.end(), o.data.begin(), o.data.end());
    }
    const size_t before = r.outs.size();
    // Only the first packet of a second copy is fed. Its counter follows on, so the start ends the
    // PES normally and the last part has head 0, as its buffer did not begin at a PES header.
    r.Feed(ts_test::Packetize(0x111, video, cc)[0]);
    ASSERT_EQ(r.outs.size(), before + 1);
    EXPECT_EQ(r.outs.back().status, kPesEnded);
    EXPECT_EQ(r.outs.back().head, 0);
    joined.insert(joined.end(), r.outs.back().data.begin(), r.outs.back().data.end());
    EXPECT_EQ(joined, video);
    EXPECT_EQ(r.outs[0].head, 1);
  }
  {
    SCOPED_TRACE("counter gap: the partial PES with status 1, the next one whole");
    PesRun r;
    uint8_t cc = 0;
    auto first = ts_test::Packetize(0x111, Bytes(ts_test::Pes(0xC0, Bytes(500, 1), 1)), cc);
    // The 514 bytes make three packets. With the second gone, counter 2 arrives where 1 is due,
    // and the first 184 bytes come back as a fault.
    first.erase(first.begin() + 1);  // lose the second packet
    r.Feed(first);
    ASSERT_EQ(r.outs.size(), 1u);
    EXPECT_EQ(r.outs[0].status, kPesFault);
    // The composer has forgotten its counter after the fault, so this start is accepted without a
    // second gap being reported.
    r.Feed(ts_test::Packetize(0x111, audio, cc));
    ASSERT_EQ(r.outs.size(), 2u);
    EXPECT_EQ(r.outs[1].status, kPesEnded);
    EXPECT_EQ(r.outs[1].data, audio);
  }
  {
    SCOPED_TRACE("a bounded PES longer than one buffer ends when its length is met");
    PesRun r;
    uint8_t cc = 0;
    // 2,014 bytes: the first buffer takes 1,016 and the composer then waits for the 998 still due,
    // counted from the second buffer on.
    const Bytes big = ts_test::Pes(0xBD, Bytes(2000, 7), 5);
    r.Feed(ts_test::Packetize(0x130, big, cc));
    ASSERT_GE(r.outs.size(), 2u);
    EXPECT_EQ(r.outs.back().status, kPesEnded);
    Bytes joined;
    for (const auto& o : r.outs) joined.insert(joined.end(), o.data.begin(), o.data.end());
    EXPECT_EQ(joined, big);
  }
  {
    SCOPED_TRACE("a start packet with no payload at all does not stop the next PES");
    PesRun r;
    uint8_t cc = 0;
    // The empty start opens a PES without bytes. The audio then begins with the same counter 0,
    // which closes that PES as a fault, so only the last hand-back is compared with the audio.
    r.Feed(ts_test::Packet(0x111, Bytes{}, true, cc));
    r.Feed(ts_test::Packetize(0x111, audio, cc));
    ASSERT_FALSE(r.outs.empty());
    EXPECT_EQ(r.outs.back().status, kPesEnded);
    EXPECT_EQ(r.outs.back().data, audio);
  }
}

// Packets carrying sections with pointer_field; the sections are one byte stream.
std::vector<Bytes> SectionPackets(uint16_t pid, const Bytes& stream,
                                  const std::vector<size_t>& starts, uint8_t cc = 0) {
  std::vector<Bytes> out;
  size_t pos = 0;
  while (pos < stream.size()) {
    // Finds the first section start that falls in this packet, so starts must be in ascending
    // order. The window is 183 bytes because the pointer_field takes one of the 184.
    size_t next = SIZE_MAX;
    for (size_t s : starts)
      if (s >= pos && s < pos + 183) {
        next = s;
        break;
      }
    Bytes payload;
    if (next != SIZE_MAX) {
      // The pointer counts the bytes before the new section, 0 when it starts at once. Further
      // starts in the same packet are not marked; the composer finds them from the section
      // lengths.
      payload.push_back(static_cast<uint8_t>(next - pos));
      const size_t n = std::min<size_t>(183, stream.size() - pos);
      payload.insert(payload.end(), stream.begin() + pos, stream.begin() + pos + n);
      pos += n;
      out.push_back(ts_test::Packet(pid, payload, true, cc));
    } else {
      const size_t n = std::min<size_t>(184, stream.size() - pos);
      payload.assign(stream.begin() + pos, stream.begin() + pos + n);
      pos += n;
      out.push_back(ts_test::Packet(pid, payload, false, cc));
    }
    cc = (cc + 1) & 0x0F;
  }
  return out;
}

std::vector<Bytes> Compose(const std::vector<Bytes>& packets) {
  Memory m(SectionComposer_getMemorySize());
  SectionComposer* c = SectionComposer_create("t", m.Resource());
  std::vector<Bytes> got;
  for (const Bytes& p : packets) {
    // Sections are read out after every packet and copied, since the composer reuses its buffer
    // for the next one.
    SectionComposer_setTSPacket(c, p.data(), 188);
    uint32_t n = 0;
    while (const uint8_t* s = SectionComposer_getSection(c, &n)) got.emplace_back(s, s + n);
  }
  SectionComposer_delete(c);
  return got;
}

TEST(SectionComposer, Layouts) {
  // The third packet starts at byte 367 of the stream, so its pointer is 133. It ends a, holds all
  // of b and the first 10 bytes of c, which the fourth packet completes.
  const Bytes a = ts_test::Section(0x4E, 500, 0x11);  // three packets
  const Bytes b = ts_test::Section(0x42, 40, 0x22);
  const Bytes c = ts_test::Section(0x40, 30, 0x33);
  const Bytes d = ts_test::Section(0x00, 16, 0x44);
  Bytes stream = a;
  std::vector<size_t> starts = {0};
  for (const Bytes* s : {&b, &c, &d}) {
    starts.push_back(stream.size());
    stream.insert(stream.end(), s->begin(), s->end());
  }
  // These bytes follow d in the last packet and must not be read as another section.
  stream.resize(stream.size() + 30, 0xFF);  // stuffing
  EXPECT_EQ(Compose(SectionPackets(0x12, stream, starts)), (std::vector<Bytes>{a, b, c, d}));

  // 0xFF stuffing between sections inside one packet is skipped.
  Bytes stuffed = b;
  stuffed.insert(stuffed.end(), 5, 0xFF);
  const size_t c_at = stuffed.size();
  stuffed.insert(stuffed.end(), c.begin(), c.end());
  // Everything fits in one packet with pointer 0, so c is reached only by stepping over the five
  // 0xFF bytes after b.
  EXPECT_EQ(Compose(SectionPackets(0x12, stuffed, {0, c_at})), (std::vector<Bytes>{b, c}));

  // A lost packet drops the section under way; the next start composes again.
  auto lost = SectionPackets(0x12, stream, starts);
  // Without the second packet the counter jumps from 0 to 2. The 133 bytes before the next start
  // are then skipped, as no section is under way for them to finish.
  lost.erase(lost.begin() + 1);
  EXPECT_EQ(Compose(lost), (std::vector<Bytes>{b, c, d}));

  // A section_length of 4,094 resets the composer; the next section is read.
  Bytes huge = {0, 0x4E, 0xBF, 0xFE};  // pointer_field first
  huge.resize(181, 0);
  std::vector<Bytes> packets = {ts_test::Packet(0x12, huge, true, 0)};
  // The counter goes on from 0 to 1, so b is read because of the reset and not because of a
  // counter gap.
  auto more = SectionPackets(0x12, b, {0}, 1);
  packets.insert(packets.end(), more.begin(), more.end());
  EXPECT_EQ(Compose(packets), (std::vector<Bytes>{b}));
}

// Re-cuts a byte stream given in chunks and returns the 188-byte packets found.
std::vector<Bytes> Recut(const Bytes& stream, uint32_t size, uint32_t sync_offset,
                         std::mt19937& rng, size_t max_chunk) {
  Memory m(TS_PacketComposer_getMemorySize());
  TS_PacketComposer* c = TS_PacketComposer_create("t", m.Resource());
  EXPECT_EQ(TS_PacketComposer_setTsPacketFormat(c, size, sync_offset), 0);
  std::vector<Bytes> out;
  // Chunk lengths vary from 1 to max_chunk, so the cuts fall at different places in the units.
  std::uniform_int_distribution<size_t> len(1, max_chunk);
  for (size_t pos = 0; pos < stream.size();) {
    const size_t n = std::min(len(rng), stream.size() - pos);
    Bytes chunk(stream.begin() + pos, stream.begin() + pos + n);  // its own memory
    TS_PacketComposer_setBuffer(c, chunk.data(), static_cast<uint32_t>(n));
    // The chunk is drained before it goes out of scope. A unit can span chunks, so many calls may
    // return nothing for small ones.
    while (const uint8_t* unit = TS_PacketComposer_getTSPacket(c)) {
      EXPECT_EQ(unit[sync_offset], 0x47);
      // Keeps the 188 packet bytes and leaves out the stamp or trailing bytes, so all formats
      // compare with the same originals.
      out.emplace_back(unit + sync_offset, unit + sync_offset + 188);
    }
    pos += n;
  }
  TS_PacketComposer_delete(c);
  return out;
}

TEST(TsPacketComposer, ChunksGarbageAndFormats) {
  // The fixed seed makes a failing run repeat with the same payloads and cuts.
  std::mt19937 rng(24);
  std::vector<Bytes> packets;
  for (int i = 0; i < 60; ++i) {
    Bytes payload(184);
    // Random payloads contain false sync bytes, so taking any 0x47 as a packet start would give
    // wrong packets.
    for (auto& b : payload) b = static_cast<uint8_t>(rng());  // 0x47 inside payloads too
    packets.push_back(ts_test::Packet(static_cast<uint16_t>(0x100 + i % 3), payload, false,
                                      static_cast<uint8_t>(i)));
  }
  struct Format {
    const char* name;
    uint32_t size;
    uint32_t sync_offset;
  };
  const Format formats[] = {{"188", 188, 0},
                            {"192 stamp behind", 192, 0},
                            {"192 stamp in front", 192, 4},
                            {"204", 204, 0}};
  for (const Format& f : formats) {
    // Five bytes shift the first packet away from the start of the stream.
    Bytes stream = {0x00, 0x12, 0x34, 0x56, 0x99};  // garbage without a sync byte
    for (size_t i = 0; i < packets.size(); ++i) {
      // Holds 0, 4 or 16 bytes depending on the format. They go in front of the packet when the
      // sync offset is set and behind it otherwise.
      Bytes extra(f.size - 188);
      for (auto& b : extra) b = static_cast<uint8_t>(rng());  // may hold 0x47
      if (f.sync_offset) stream.insert(stream.end(), extra.begin(), extra.end());
      stream.insert(stream.end(), packets[i].begin(), packets[i].end());
      if (!f.sync_offset) stream.insert(stream.end(), extra.begin(), extra.end());
    }
    // From single bytes, through chunks around one unit, up to chunks that can hold many units.
    for (size_t max_chunk : {1, 7, 191, 500, 4096}) {
      const auto got = Recut(stream, f.size, f.sync_offset, rng, max_chunk);
      // Stops here on a mismatch because the loop below indexes both lists. An equal count also
      // means the last packet was found, though no sync byte follows it.
      ASSERT_EQ(got.size(), packets.size()) << f.name << ", chunks up to " << max_chunk;
      for (size_t i = 0; i < got.size(); ++i)
        ASSERT_TRUE(got[i] == packets[i])
            << f.name << ", chunks up to " << max_chunk << ", packet " << i;
    }
  }
  Memory m(TS_PacketComposer_getMemorySize());
  TS_PacketComposer* c = TS_PacketComposer_create("t", m.Resource());
  EXPECT_EQ(TS_PacketComposer_setTsPacketSize(c, 190), -1);
  // Four bytes in front of a 188-byte packet need a unit of 192, so 188 with offset 4 is refused.
  EXPECT_EQ(TS_PacketComposer_setTsPacketFormat(c, 188, 4), -1);
  TS_PacketComposer_delete(c);
}

}  // namespace
