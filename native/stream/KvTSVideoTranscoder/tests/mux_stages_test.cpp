// Buffer-model watchers, multiplexer, arrival-time scheduler, source packetizer, input manager,
// PCR packet repair and the resolution checker's interface, by their edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "BufferingWatcher/BufferingWatcher.h"
#include "BufferingWatcher/TSPacketMultiplexer.h"
#include "Common/TSVResult.h"
#include "Controller/InputTSDataManager.h"
#include "GOPManager/PayloadManager.h"
#include "KvTSVideoTranscoder.h"
#include "ResolutionChecker/AVCResolutionChecker.h"
#include "SourcePacketizer/SourcePacketizer.h"
#include "TimeStamp/TimeStampManager.h"
#include "tests/streams.h"

using namespace TSV_LIB;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes Packet(uint16_t pid, uint8_t cc = 0) {
  Bytes p(188, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>(pid >> 8);
  p[2] = static_cast<uint8_t>(pid);
  p[3] = static_cast<uint8_t>(0x10 | (cc & 0x0F));
  return p;
}

Bytes PcrPacket(uint16_t pid, int64_t pcr) {
  Bytes p(188, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>(pid >> 8);
  p[2] = static_cast<uint8_t>(pid);
  p[3] = 0x20;
  p[4] = 183;
  p[5] = 0x10;
  const int64_t base = pcr / 300, ext = pcr % 300;
  p[6] = static_cast<uint8_t>(base >> 25);
  p[7] = static_cast<uint8_t>(base >> 17);
  p[8] = static_cast<uint8_t>(base >> 9);
  p[9] = static_cast<uint8_t>(base >> 1);
  p[10] = static_cast<uint8_t>(((base & 1) << 7) | 0x7E | (ext >> 8));
  p[11] = static_cast<uint8_t>(ext);
  return p;
}

// A PES start packet with PTS and DTS (90 kHz).
Bytes PesPacket(uint16_t pid, uint8_t stream_id, int64_t pts, int64_t dts) {
  Bytes p = Packet(pid);
  p[1] |= 0x40;
  const uint8_t h[9] = {0, 0, 1, stream_id, 0, 0, 0x80, 0xC0, 10};
  std::memcpy(&p[4], h, 9);
  WriteTimeStampField(&p[13], 3, pts);
  WriteTimeStampField(&p[18], 1, dts);
  return p;
}

_BD_TS_PACKET_INFO Info(const Bytes& p) {
  _BD_TS_PACKET_INFO info;
  info.SetData(p.data(), 188);
  return info;
}

}  // namespace

TEST(Watchers, LeadThresholdsAndTransportBufferRoom) {
  CVideoBufferingWatcher w;
  w.Initialize(1, 0x111, 0, 0, 13);  // Rx 1,800,000 bytes/s
  const int64_t dts = 900000;
  const Bytes at_half = PesPacket(0x111, 0xE0, dts, dts);
  uint32_t status = 0;
  int64_t wait = 0;
  struct Case {
    int64_t lead;
    uint32_t status;
  };
  for (Case c : {Case{13500000, 0}, Case{13500001, 7}, Case{20250001, 6}, Case{24300001, 5},
                 Case{27000001, 4}}) {
    w.CheckData(Info(at_half), dts * 300 - c.lead, at_half.data(), 188, &status, &wait);
    EXPECT_EQ(status, c.status) << c.lead;
  }
  // Transport buffer: 376 bytes drained by 52 leave 324 (room); by 51 leave 325 (full).
  for (auto [drain_ticks, want_status, want_wait] :
       {std::tuple<int64_t, uint32_t, int64_t>{780, 0, 0}, {765, 2, 61}}) {
    CVideoBufferingWatcher v;
    v.Initialize(1, 0x111, 0, 0, 13);
    const Bytes plain = Packet(0x111);
    v.InputData(Info(plain), 1000, plain.data(), 188);
    v.InputData(Info(plain), 1000, plain.data(), 188);
    v.SetPCR(1000 + drain_ticks);
    v.CheckData(Info(plain), 1000 + drain_ticks, plain.data(), 188, &status, &wait);
    EXPECT_EQ(status, want_status) << drain_ticks;
    EXPECT_EQ(wait, want_wait) << drain_ticks;
  }
}

TEST(Watchers, TimeGoingBackResetsUnlessItWrapped) {
  const Bytes plain = Packet(0x111);
  struct Case {
    int64_t first, second;
    bool reset;
  };
  for (Case c : {Case{100000000, 73000000, true}, Case{kPCRModulus - 1000, 5000, false}}) {
    CVideoBufferingWatcher w;
    w.Initialize(1, 0x111, 0, 0, 40);
    w.InputData(Info(plain), c.first, plain.data(), 188);
    w.SetPCR(c.second);
    const auto* r = w.Find(0x111);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->last_time == -1, c.reset) << c.first;
  }
}

TEST(Watchers, TablesAndZeroRates) {
  CAudioBufferingWatcher a;
  a.Initialize(0x112, 6);
  EXPECT_EQ(a.Find(0x112)->main_size, 8976);
  EXPECT_EQ(a.Find(0x112)->rx, 691200);
  a.Initialize(0x112, 255);
  EXPECT_EQ(a.Find(0x112)->channels, 6);
  a.Initialize(0x112, 2);
  EXPECT_EQ(a.Find(0x112)->main_size, 3584);
  // The recorder's H.264 level 4.1 drains its transport buffer; a zero-rate entry is unchecked.
  EXPECT_EQ(VideoWatcherParams(1, 1, 0, 41).rx, 6000000);
  CVideoBufferingWatcher v;
  v.Initialize(0, 0x111, 1, 3, 0);  // MPEG-2 profile 1 with an unlisted level: all zero
  const Bytes plain = Packet(0x111);
  for (int i = 0; i < 10; ++i) v.InputData(Info(plain), 1000, plain.data(), 188);
  uint32_t status = 9;
  int64_t wait = -1;
  v.CheckData(Info(plain), 1000, plain.data(), 188, &status, &wait);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(wait, 0);
}

TEST(Multiplexer, StartsAtTheFirstPcrAndWaitsForTheSecond) {
  CTSPacketMultiplexer m;
  m.InitSystemTSPacketStream(0x1F0, false);
  m.InitVideoTSPacketStream(1, 0x111, 1, 0, 41);
  const Bytes pat = Packet(0), pcr = PcrPacket(0x1FF, 27000000), video = Packet(0x111);
  m.SystemInput().SetData(pat.data(), 188, true);
  m.SystemInput().SetData(pcr.data(), 188, true);
  for (int i = 0; i < 10; ++i) m.VideoInput().SetData(video.data(), 188, true);
  const uint8_t* out = nullptr;
  uint64_t n = 0;
  ASSERT_EQ(m.MuxData(&out, &n, false, false, 0), 0);
  EXPECT_EQ(n, 188u);  // the packet before the first PCR only
  ASSERT_EQ(m.MuxData(&out, &n, false, false, 0), 0);
  EXPECT_EQ(n, 0u);
}

TEST(Multiplexer, VideoBudgetOfAnIntervalAndTheLastFlush) {
  CTSPacketMultiplexer m;
  m.InitSystemTSPacketStream(0x1F0, false);
  m.InitVideoTSPacketStream(1, 0x111, 1, 0, 41);
  const int64_t t = 27000000;
  const Bytes a = PcrPacket(0x1FF, t), other = Packet(0x130), b = PcrPacket(0x1FF, t + 648000);
  for (const Bytes* p : {&a, &other, &b}) m.SystemInput().SetData(p->data(), 188, true);
  for (int i = 0; i < 500; ++i) {
    const Bytes v = Packet(0x111, static_cast<uint8_t>(i));
    m.VideoInput().SetData(v.data(), 188, true);
  }
  const uint8_t* out = nullptr;
  uint64_t n = 0;
  ASSERT_EQ(m.MuxData(&out, &n, false, false, 0), 0);
  size_t video = 0, system = 0;
  for (uint64_t off = 0; off < n; off += 188)
    (zeph::tsv::test::Pid(out + off) == 0x111 ? video : system)++;
  EXPECT_EQ(video, 380u);  // 648,000 / 1692 - 2
  EXPECT_EQ(system, 2u);
  ASSERT_EQ(m.MuxData(&out, &n, true, false, 0), 0);
  EXPECT_EQ(n, (1 + 120) * 188u);  // everything left comes out at the last call
  EXPECT_EQ(zeph::tsv::test::Pid(out), 0x1FF);
}

TEST(Multiplexer, VideoFarAheadEndsTheIntervalWithAudio) {
  CTSPacketMultiplexer m;
  m.InitSystemTSPacketStream(0x1F0, true);
  m.InitVideoTSPacketStream(1, 0x111, 1, 0, 41);
  const int64_t t = 270000000;
  const Bytes a = PcrPacket(0x1FF, t), b = PcrPacket(0x1FF, t + 2700000);
  m.SystemInput().SetData(a.data(), 188, true);
  m.SystemInput().SetData(b.data(), 188, true);
  const int64_t dts = (t + 21600000) / 300;  // 0.8 s ahead: status 6
  const Bytes v = PesPacket(0x111, 0xE0, dts + 3003, dts);
  m.VideoInput().SetData(v.data(), 188, true);
  const uint8_t* out = nullptr;
  uint64_t n = 0;
  ASSERT_EQ(m.MuxData(&out, &n, false, false, 0), 0);
  ASSERT_EQ(n, 188u);
  EXPECT_EQ(zeph::tsv::test::Pid(out), 0x1FF);
}

namespace {
// 2 s of 1440x1080i MPEG-2 near the broadcast rate, with AAC and the PCR on a PID of its own.
zeph::tsv::test::fs::path BusyMpeg2TsPcrPid() {
  return zeph::test::cached("tsv_m2_1080i_18m_pcr.ts", [](const zeph::tsv::test::fs::path& out) {
    const std::string tmp = out.string() + ".mux.ts";
    zeph::tsv::test::RunTool(
        {"bash", "-c",
         "ffmpeg -v error -nostdin -f lavfi -i "
         "'testsrc2=size=1440x1080:rate=60000/1001,noise=alls=8:allf=t' -f lavfi -i "
         "'sine=frequency=997:sample_rate=48000:duration=2.1' -map 0:v -map 1:a -vf "
         "'interlace=scan=tff:lowpass=0' -frames:v 60 -c:v mpeg2video -b:v 18M -maxrate 20M "
         "-bufsize 9781248 -g 15 -bf 2 -flags +ildct+ilme -top 1 -aspect 16:9 -c:a aac -b:a "
         "192k -aac_pns 0 -muxdelay 0.1" +
             zeph::tsv::test::TsOptions() + "-y " + tmp + " && python3 " +
             (zeph::test::source_dir() / "tools/tsgen/move_pcr.py").string() + " " + tmp + " " +
             out.string() + " && rm " + tmp});
  });
}
}  // namespace

// A busy encoder hands its video over in chunks, so the video runs out in the middle of PCR
// intervals. The stream must come out as it does with all the video there at once, and the
// source's audio, carried among the system packets, must keep within the receiver's transport
// buffer.
TEST(Multiplexer, VideoInChunksGivesTheSameStream) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const Bytes ts = zeph::test::read_file(BusyMpeg2TsPcrPid());
  Bytes system, video;
  for (size_t off = 0; off + 188 <= ts.size(); off += 188) {
    Bytes& to = zeph::tsv::test::Pid(&ts[off]) == 0x111 ? video : system;
    to.insert(to.end(), ts.begin() + off, ts.begin() + off + 188);
  }
  ASSERT_FALSE(video.empty());
  const auto mux = [&](size_t chunk_packets) {
    CTSPacketMultiplexer m;
    m.InitSystemTSPacketStream(0x1F0, false);
    m.InitVideoTSPacketStream(1, 0x111, 1, 0, 41);
    m.SystemInput().SetData(system.data(), system.size(), true);
    Bytes out;
    // Without the last call: the end of the input is written out unpaced either way.
    for (size_t off = 0; off < video.size(); off += chunk_packets * 188) {
      m.VideoInput().SetData(&video[off], std::min(chunk_packets * 188, video.size() - off), true);
      const uint8_t* o = nullptr;
      uint64_t n = 0;
      EXPECT_EQ(m.MuxData(&o, &n, false, false, 0), 0);
      if (n) out.insert(out.end(), o, o + n);
    }
    return out;
  };
  const Bytes whole = mux(video.size() / 188);
  for (size_t chunk : {300, 2500}) {
    SCOPED_TRACE(chunk);
    const Bytes chunked = mux(chunk);
    EXPECT_TRUE(chunked == whole);
    zeph::test::TempDir dir;
    zeph::test::write_file(dir / "out.ts", chunked);
    auto tstd =
        zeph::test::run({"python3", (zeph::test::source_dir() / "tools/tstd/tstd.py").string(),
                         (dir / "out.ts").string()});
    EXPECT_EQ(tstd.status, 0) << tstd.out;
  }
}

namespace {
Bytes SourcePackets(const std::vector<Bytes>& ts) {
  Bytes out;
  for (const Bytes& p : ts) {
    out.insert(out.end(), 4, 0);
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}
int64_t StampAt(const uint8_t* data, size_t i) {
  return CSourcePacketizer::GetArrivalTimeVal(data + i * 192);
}
}  // namespace

TEST(Scheduler, StepsFromTheLadderAndIntervalLimits) {
  struct Case {
    const char* name;
    int64_t span;
    size_t packets;
    int64_t step, stamped_span;
  };
  const Case cases[] = {
      {"reserve, 20 Mbit/s rung", 27000000, 10000, 2031, 27000000},
      {"two seconds cut to 100 x 8122 ticks", 54000000, 100, 5802, 812200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> ts{PcrPacket(0x1FF, 27000000)};
    for (size_t i = 1; i < c.packets; ++i) ts.push_back(Packet(0x1FFF));
    ts.push_back(PcrPacket(0x1FF, 27000000 + c.span));
    CArrivalTimeCounter s;
    const Bytes in = SourcePackets(ts);
    ASSERT_EQ(s.SetData(in.data(), in.size(), true), 0);
    const uint8_t* out = nullptr;
    uint64_t n = 0;
    s.GetData(&out, &n);
    ASSERT_EQ(n, in.size());
    EXPECT_EQ(StampAt(out, 2) - StampAt(out, 1), c.step);
    EXPECT_EQ(StampAt(out, c.packets) - StampAt(out, 0), c.stamped_span);
  }
}

// The video PID's own PCR packet comes before its first PES start: its bytes are in the
// receiver's transport buffer too, so the packets after it must leave room for them.
TEST(Scheduler, PcrPacketBeforeTheFirstVideoPesCountsInTheTransportBuffer) {
  constexpr uint16_t kVideo = 0x111;
  constexpr int64_t kPcr = 27000000;
  std::vector<Bytes> ts{PcrPacket(kVideo, kPcr)};
  Bytes pes = PesPacket(kVideo, 0xE0, kPcr / 300 + 48000, kPcr / 300 + 45000);
  // Delimiter and the start of a Main-profile level 3.1 sequence parameter set.
  const uint8_t es[] = {0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x67, 0x4D, 0x40, 0x1F};
  std::memcpy(&pes[23], es, sizeof es);
  ts.push_back(pes);
  for (uint8_t cc = 1; ts.size() < 402; ++cc) ts.push_back(Packet(kVideo, cc));
  // 2100 ticks a packet on average: the ladder sends them faster than level 3.1 drains.
  ts.push_back(PcrPacket(kVideo, kPcr + 402 * 2100));
  CArrivalTimeCounter s;
  const Bytes in = SourcePackets(ts);
  ASSERT_EQ(s.SetData(in.data(), in.size(), true), 0);
  const uint8_t* out = nullptr;
  uint64_t n = 0;
  s.GetData(&out, &n);
  ASSERT_EQ(n, in.size());
  // The transport buffer of level 3.1 (512 bytes, 2,520,000 bytes/s) over every packet.
  double tb = 0, largest = 0;
  for (size_t i = 0; i < ts.size(); ++i) {
    if (i > 0)
      tb = std::max(0.0, tb - 2520000.0 * double(StampAt(out, i) - StampAt(out, i - 1)) / 27e6);
    tb += 188;
    largest = std::max(largest, tb);
  }
  EXPECT_LE(largest, 512.0);
  EXPECT_GT(largest, 400.0);  // the buffer was the limit
}

// Audio frames carried before the first PCR are in the receiver's audio buffer when it comes.
// A preamble of more than 150 packets is registered in the models, so the next audio packet
// waits until the oldest of those frames has been decoded (its time plus 300 ticks) when the
// buffer is full; a shorter preamble is only stamped.
TEST(Scheduler, LongPreambleFillsTheModelsBeforeTheFirstPcr) {
  constexpr uint16_t kAudio = 0x112;
  constexpr int64_t kPcr = 27000000, kFirstFrame = 108000;  // 1.2 s, 90 kHz
  auto audio_pes = [](int64_t pts) {
    Bytes p = Packet(kAudio);
    p[1] |= 0x40;
    const uint8_t h[9] = {0, 0, 1, 0xC0, 0, 0, 0x80, 0x80, 5};
    std::memcpy(&p[4], h, 9);
    WriteTimeStampField(&p[13], 2, pts);
    return p;
  };
  struct Case {
    size_t preamble;
    int64_t delay;  // of the first audio packet after the first PCR
  };
  // 32 frames of 184 bytes fill the 3,584-byte buffer of a stereo stream.
  const Case cases[] = {{160, kFirstFrame * 300 + 300 - kPcr}, {150, 30000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preamble);
    std::vector<Bytes> ts;
    int64_t pts = kFirstFrame;
    for (size_t i = 0; i < c.preamble; ++i) {
      if (i % 5 == 0) {
        ts.push_back(audio_pes(pts));
        pts += 1920;
      } else {
        ts.push_back(Packet(0x1FFF));
      }
    }
    const size_t pcr = ts.size();
    ts.push_back(PcrPacket(0x1FF, kPcr));
    ts.push_back(audio_pes(pts));
    for (int i = 0; i < 99; ++i) ts.push_back(Packet(0x1FFF));
    ts.push_back(PcrPacket(0x1FF, kPcr + 13500000));
    CArrivalTimeCounter s;
    const Bytes in = SourcePackets(ts);
    ASSERT_EQ(s.SetData(in.data(), in.size(), true), 0);
    const uint8_t* out = nullptr;
    uint64_t n = 0;
    s.GetData(&out, &n);
    ASSERT_EQ(n, in.size());
    EXPECT_EQ(StampAt(out, pcr) - StampAt(out, pcr - 1), 20304);
    EXPECT_EQ(StampAt(out, pcr + 1) - StampAt(out, pcr), c.delay);
  }
}

TEST(Scheduler, EndOfStreamWithAndWithoutPcr) {
  {
    // Ten packets after the last PCR: a unit at the last packet, 10 x 8122 + 119,232 later.
    std::vector<Bytes> ts{PcrPacket(0x1FF, 27000000)};
    for (int i = 0; i < 99; ++i) ts.push_back(Packet(0x1FFF));
    ts.push_back(PcrPacket(0x1FF, 27000000 + 2700000));
    for (int i = 0; i < 10; ++i) ts.push_back(Packet(0x1FFF));
    CArrivalTimeCounter s;
    const Bytes in = SourcePackets(ts);
    ASSERT_EQ(s.SetData(in.data(), in.size(), true), 0);
    const uint8_t* out = nullptr;
    uint64_t n = 0;
    s.GetData(&out, &n);
    EXPECT_EQ(StampAt(out, 110) - StampAt(out, 100), 10 * 8122 + 119232);
  }
  {
    // No PCR at all: nothing until the last call, then 2031 and steps of 2708.
    std::vector<Bytes> ts(40, Packet(0x1FFF));
    CArrivalTimeCounter s;
    const Bytes in = SourcePackets(ts);
    const uint8_t* out = nullptr;
    uint64_t n = 0;
    ASSERT_EQ(s.SetData(in.data(), in.size(), false), 0);
    s.GetData(&out, &n);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(s.SetData(nullptr, 0, true), 0);
    s.GetData(&out, &n);
    ASSERT_EQ(n, in.size());
    EXPECT_EQ(StampAt(out, 0), 2031);
    EXPECT_EQ(StampAt(out, 1), 2031 + 2708);
  }
}

TEST(Packetizer, PaddingModeDecisionProgressAndDit) {
  {
    CSourcePacketizer p;
    Bytes in;
    for (int i = 0; i < 33; ++i) {
      const Bytes pk = Packet(0x1FFF);
      in.insert(in.end(), pk.begin(), pk.end());
    }
    const uint8_t* out = nullptr;
    uint64_t n = 0;
    ASSERT_EQ(p.PacketizeData(in.data(), in.size(), &out, &n, nullptr, true), 0);
    EXPECT_EQ(n, 64u * 192u);
    ASSERT_EQ(p.PacketizeData(in.data(), in.size(), &out, &n, nullptr, true), 0);
    EXPECT_EQ(n, 0u);  // finished
  }
  {
    Bytes in(377, 0x00);
    in[0] = in[188] = 0x47;
    CSourcePacketizer p;
    const uint8_t* out = nullptr;
    uint64_t n = 0;
    ASSERT_EQ(p.PacketizeData(in.data(), in.size(), &out, &n, nullptr, true), 0);
    ASSERT_EQ(n, 6144u);
    EXPECT_EQ(out[4], 0x00);  // taken as 192-byte source packets: passed through
  }
  {
    // Progress across the 2^30 wrap, a jump over 0.1 s adding nothing, DIT at the first packet.
    std::vector<std::pair<uint32_t, uint16_t>> stamps = {
        {(1u << 30) - 100, 0x001E}, {50, 0x1FFF}, {50 + 2700001, 0x001E}, {50 + 2700101, 0x1FFF}};
    Bytes in;
    for (auto [s, pid] : stamps) {
      const uint8_t h[4] = {static_cast<uint8_t>(s >> 24), static_cast<uint8_t>(s >> 16),
                            static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s)};
      in.insert(in.end(), h, h + 4);
      Bytes pk = pid == 0x001E ? PcrPacket(0x001E, 0) : Packet(pid);
      pk[5] = 0;  // no PCR: a plain adaptation-only packet
      in.insert(in.end(), pk.begin(), pk.end());
    }
    in[4] = 0x47;
    CSourcePacketizer p;
    const uint8_t* out = nullptr;
    uint64_t n = 0;
    int64_t progress = 0;
    for (size_t i = 0; i < in.size(); i += 192) in[i + 4] = 0x47;
    ASSERT_EQ(p.PacketizeData(in.data(), in.size(), &out, &n, &progress, false), 0);
    ASSERT_EQ(p.PacketizeData(nullptr, 0, &out, &n, &progress, true), 0);
    // 150 across the wrap, the jump skipped, 100 after it; padding stamps 0: skipped back.
    EXPECT_EQ(progress, 250);
    EXPECT_EQ(p.GetDITTime(), 0);  // the first DIT counts; the one 2 packets later does not
  }
}

TEST(InputManager, DetectionWaitsForEnoughBytesAndPrefersSourcePackets) {
  CInputTSDataManager m;
  Bytes ts;
  for (int i = 0; i < 600; ++i) {
    const Bytes p = Packet(0x1FFF);
    ts.insert(ts.end(), p.begin(), p.end());
  }
  ASSERT_EQ(m.InputData(ts.data(), 50000, false), 0);
  EXPECT_TRUE(m.GetTSPacketList().empty());
  ASSERT_EQ(m.InputData(ts.data() + 50000, ts.size() - 50000, false), 0);
  EXPECT_EQ(m.GetTSPacketList().size(), 600u);
  CInputTSDataManager both;
  const Bytes all47(192 * 600, 0x47);  // passes as 188 and as 192
  ASSERT_EQ(both.InputData(all47.data(), all47.size(), false), 0);
  EXPECT_EQ(both.GetPacketSize(), 192u);
  CInputTSDataManager junk;
  const Bytes zeros(102400, 0);
  EXPECT_EQ(junk.InputData(zeros.data(), zeros.size(), false), TSV_ERR_NO_DATA);
}

TEST(PcrRepair, PcrPacketsOfTheVideoPidFollowTheNewCounters) {
  CBufferManager out;
  Bytes video = Packet(0x111, 5);
  Bytes pcr_with_payload = PcrPacket(0x111, 1000);
  pcr_with_payload[1] |= 0x40;
  pcr_with_payload[3] = 0x39;  // adaptation and payload, counter 9
  pcr_with_payload[4] = 7;
  Bytes adaptation_only = PcrPacket(0x111, 2000);
  adaptation_only[3] = 0x23;
  Bytes next = Packet(0x111, 6);
  for (const Bytes* p : {&video, &pcr_with_payload, &adaptation_only, &next})
    out.SetData(p->data(), 188, true);
  uint64_t repaired = 0;
  uint8_t cc = 15;
  AdjustPCRContinuityCounter(&out, &repaired, &cc, 0x111, false);
  const uint8_t* d = out.GetData();
  EXPECT_EQ(repaired, 4u);
  EXPECT_EQ(d[188 + 1] & 0x40, 0);
  EXPECT_EQ(d[188 + 3], 0x25);
  EXPECT_EQ(d[188 + 4], 183);
  EXPECT_EQ(d[188 + 187], 0xFF);
  EXPECT_EQ(d[2 * 188 + 3] & 0x0F, 5);
  EXPECT_EQ(cc, 6);
}

// After a change of video PID the old PID's PCR packets still come out: each listed PID keeps
// being repaired, with its own counter, in the output the multiplexer hands on.
TEST(PcrRepair, EveryListedPidAcrossAChangeOfPid) {
  zeph::tsv::PCRPacketRepair repair;
  repair.AddPID(0x111);
  repair.AddPID(0x121);
  repair.AddPID(0x111);
  Bytes pcr_old = PcrPacket(0x111, 1000), pcr_new = PcrPacket(0x121, 2000);
  for (Bytes* p : {&pcr_old, &pcr_new}) {
    (*p)[1] |= 0x40;
    (*p)[3] = 0x3C;  // adaptation and payload, counter 12
    (*p)[4] = 7;
  }
  Bytes in;
  for (const Bytes& p : {Packet(0x111, 3), Packet(0x121, 8), pcr_old, pcr_new, Packet(0x112, 1)})
    in.insert(in.end(), p.begin(), p.end());
  const uint8_t* out = in.data();
  uint64_t n = in.size();
  ASSERT_EQ(repair.Apply(&out, &n), 0);
  ASSERT_EQ(n, in.size());
  EXPECT_EQ(out[2 * 188 + 3], 0x23);  // the old PID's counter, payload gone
  EXPECT_EQ(out[3 * 188 + 3], 0x28);  // the new PID's
  EXPECT_EQ(out[3 * 188 + 4], 183);
  EXPECT_TRUE(std::equal(out + 4 * 188, out + 5 * 188, in.data() + 4 * 188));  // others as they are
  EXPECT_EQ(in[2 * 188 + 3], 0x3C);  // the multiplexer's own bytes untouched
}

TEST(ResolutionChecker, InterfaceResultsAndKeptInput) {
  TSV_ABV_HANDLE h = nullptr;
  EXPECT_EQ(TSV_ABV_createHandle(&h, 0, 61), TSV_ERR_NOT_SUPPORTED);
  EXPECT_EQ(h, nullptr);
  ASSERT_EQ(TSV_ABV_createHandle(&h, 0, 60), 0);
  EXPECT_EQ(TSV_ABV_getInfo(h, nullptr, nullptr), TSV_ERR_NO_DATA);
  const Bytes zeros(102400, 0);
  uint8_t finished = 9;
  EXPECT_EQ(TSV_ABV_checkData(h, zeros.data(), zeros.size(), &finished), TSV_ERR_NO_DATA);
  TSV_ABV_deleteHandle(h);
  EXPECT_EQ(TSV_ABV_checkData(nullptr, zeros.data(), 1, &finished), TSV_ERR_ARGUMENT);

  ZEPH_REQUIRE_TOOL("ffmpeg");
  const Bytes ts = zeph::test::read_file(zeph::tsv::test::Mpeg2Ts());
  ASSERT_EQ(TSV_ABV_createHandle(&h, 0, 0), 0);
  Bytes given;
  size_t pos = 0;
  const size_t sizes[] = {70001, 65536, 1000003};
  for (size_t k = 0; !finished && pos < ts.size(); ++k) {
    const size_t n = std::min(sizes[k % 3], ts.size() - pos);
    ASSERT_EQ(TSV_ABV_checkData(h, ts.data() + pos, n, &finished), 0);
    given.insert(given.end(), ts.begin() + pos, ts.begin() + pos + n);
    pos += n;
  }
  ASSERT_EQ(finished, 1);
  EXPECT_EQ(TSV_ABV_checkData(h, ts.data(), 188, &finished), TSV_ERR_ALREADY_DECIDED);
  uint8_t h264 = 9, non_standard = 9;
  ASSERT_EQ(TSV_ABV_getInfo(h, &h264, &non_standard), 0);
  EXPECT_EQ(h264, 0);
  EXPECT_EQ(non_standard, 0);
  const uint8_t* kept = nullptr;
  uint64_t kept_length = 0;
  ASSERT_EQ(TSV_ABV_getData(h, &kept, &kept_length), 0);
  EXPECT_TRUE(Bytes(kept, kept + kept_length) == given);
  TSV_ABV_deleteHandle(h);
}

TEST(EasyParser, TimeStampsAreReadOnlyWhenWholeInThePacket) {
  // A PES start at the end of a packet: an adaptation field leaves `payload` bytes.
  struct Case {
    size_t payload;
    uint8_t flags;
    int64_t want;
  };
  const Case cases[] = {{14, 2, 1234}, {13, 2, 0}, {19, 3, 5678}, {18, 3, 0}};
  for (const Case& c : cases) {
    auto packet = std::make_unique<uint8_t[]>(188);  // exactly one packet: overreads are caught
    uint8_t* p = packet.get();
    std::memset(p, 0xFF, 188);
    p[0] = 0x47;
    p[1] = 0x41;
    p[2] = 0x11;
    p[3] = 0x30;
    p[4] = static_cast<uint8_t>(183 - c.payload);
    p[5] = 0;
    uint8_t* pes = p + 188 - c.payload;
    const uint8_t h[9] = {0, 0, 1, 0xE0, 0, 0, 0x80, static_cast<uint8_t>(c.flags << 6), 10};
    std::memcpy(pes, h, std::min<size_t>(9, c.payload));
    uint8_t stamps[10];
    WriteTimeStampField(stamps, 3, 1234);
    WriteTimeStampField(stamps + 5, 1, 5678);
    std::memcpy(pes + 9, stamps, c.payload - 9);
    CEasyTSPacketParser parser;
    parser.GetTSInfo(p, 188, false);
    EXPECT_EQ(parser.video_pes, 1) << c.payload;
    EXPECT_EQ(parser.time_stamp, c.want) << c.payload;
    const WatchedPacket w = ParseWatchedPacket(p, true);
    EXPECT_EQ(w.pes_start, true);
    // Without a readable DTS the watcher takes the PTS.
    const int64_t want_dts = c.payload >= 19 && c.flags == 3 ? 5678 * 300
                             : c.payload >= 14               ? 1234 * 300
                                                             : -1;
    EXPECT_EQ(w.dts, want_dts) << c.payload;
  }
}

TEST(SectionReassembler, PidWithoutSectionStartsHoldsNothingAndLongRunsAreCut) {
  CPayloadManager m;
  _stInitializeParam param{};
  param.PID = 0x1F0;
  param.table = 1;
  m.Initialize(&param);
  Bytes continuation = Packet(0x1F0);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(m.InputData(continuation.data(), 188, false), 0);
  EXPECT_EQ(m.GetHeldBytes(), 0u);
  // A section start that never completes keeps at most the newest packets.
  Bytes start = Packet(0x1F0);
  start[1] |= 0x40;
  start[4] = 0;
  start[5] = 0x02;
  start[6] = 0xB3;
  start[7] = 0xFF;  // section_length 1023: never complete here
  ASSERT_EQ(m.InputData(start.data(), 188, false), 0);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(m.InputData(continuation.data(), 188, false), 0);
  EXPECT_LE(m.GetHeldBytes(), CPayloadManager::kMaxHeldPackets * 188);
}
