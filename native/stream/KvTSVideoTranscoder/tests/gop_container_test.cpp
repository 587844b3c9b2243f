// GOP data container against ffprobe's packets and ffmpeg's copies of the elementary streams.
#include <gtest/gtest.h>

#include <map>

#include "GOPManager/GOPDataContainer.h"
#include "tests/streams.h"

using namespace TSV_LIB;
using namespace zeph::tsv::test;

namespace {

struct Collected {
  std::vector<_stGOPInformation> gops;
  std::vector<Bytes> video, system, audio;
  std::vector<std::vector<uint64_t>> offsets;
  uint64_t dropped = 0;
};

Collected Collect(const Bytes& ts, bool pickup) {
  CGOPDataContainer c;
  c.audio_pickup = pickup ? 1 : 0;
  Collected out;
  const size_t n = ts.size() / 188;
  for (size_t i = 0; i <= n; ++i) {
    const bool last = i + 1 >= n;
    if (i < n) {
      EXPECT_EQ(c.InputData(ts.data() + i * 188, 188, last), 0);
    } else {
      break;
    }
    _stGOPInformation g;
    const std::vector<uint64_t>* offs = nullptr;
    c.GetGOPData(&g, &offs);
    if (!g.gop_valid) continue;
    out.gops.push_back(g);
    out.video.emplace_back(g.video_es, g.video_es + g.video_es_length);
    out.system.emplace_back(g.system_packets, g.system_packets + g.system_length);
    out.audio.emplace_back(g.audio1.es, g.audio1.es + g.audio1.es_length);
    out.offsets.push_back(*offs);
  }
  out.dropped = c.GetDroppedGOPCount();
  return out;
}

struct StreamCase {
  const char* name;
  fs::path (*make)();
  const char* es_format;
};

fs::path X264Stream() {
  return X264Ts("x264_gop", "352x288", 60, "30000/1001", "--bframes 2", 2.1);
}

// The 1080i stream (PCR on its own PID) with its PES packets cut into TS packets anew: the
// packet that starts a PES carries the PES header and only the next 1 to 4 bytes (in turn),
// its adaptation field stuffing the rest. Every audio PES is cut so, and the video PES of
// every picture but a GOP's first (whose start must show its sequence header). Each PES keeps
// its place in the stream; the extra packet it needs follows its last one.
fs::path ShortPesStartTs() {
  return zeph::test::cached("tsv_m2_1080i_short_pes_starts.ts", [](const fs::path& out) {
    const Bytes ts = zeph::test::read_file(Mpeg2TsPcrPid());
    const size_t n = ts.size() / 188;
    auto payload = [&](size_t i) -> std::pair<const uint8_t*, size_t> {
      const uint8_t* p = &ts[i * 188];
      const size_t off = (p[3] & 0x20) ? 5u + p[4] : 4u;
      if (!(p[3] & 0x10) || off >= 188) return {p, 0};
      return {p + off, 188 - off};
    };
    // Packet indices of each PES of the two PIDs, in order.
    std::vector<std::vector<size_t>> pes_packets;
    std::map<uint16_t, size_t> open;
    std::vector<int> slot_of(n, -1);
    for (size_t i = 0; i < n; ++i) {
      const uint16_t pid = Pid(&ts[i * 188]);
      if (pid != 0x111 && pid != 0x112) continue;
      ASSERT_FALSE(HasPcr(&ts[i * 188]));
      if (ts[i * 188 + 1] & 0x40) {
        open[pid] = pes_packets.size();
        pes_packets.emplace_back();
      }
      if (!open.count(pid)) continue;
      pes_packets[open[pid]].push_back(i);
      slot_of[i] = int(open[pid]);
    }
    std::map<uint16_t, uint8_t> cc;
    auto packet = [&](uint16_t pid, bool start, const uint8_t* data, size_t length) {
      Bytes p(188, 0xFF);
      p[0] = 0x47;
      p[1] = uint8_t((start ? 0x40 : 0) | (pid >> 8));
      p[2] = uint8_t(pid);
      const uint8_t c = cc[pid]++ & 0x0F;
      if (length >= 184) {
        p[3] = uint8_t(0x10 | c);
        std::copy(data, data + 184, p.begin() + 4);
      } else {
        p[3] = uint8_t(0x30 | c);
        p[4] = uint8_t(183 - length);
        if (p[4] > 0) p[5] = 0x00;
        std::copy(data, data + length, p.end() - long(length));
      }
      return p;
    };
    int turn = 0;
    std::vector<std::vector<Bytes>> rebuilt(pes_packets.size());
    for (size_t k = 0; k < pes_packets.size(); ++k) {
      const uint16_t pid = Pid(&ts[pes_packets[k][0] * 188]);
      Bytes pes;
      for (size_t i : pes_packets[k]) {
        const auto [d, len] = payload(i);
        pes.insert(pes.end(), d, d + len);
      }
      const size_t header = 9u + pes[8];
      const bool gop_start = pid == 0x111 && pes.size() > header + 4 && pes[header + 3] == 0xB3;
      size_t first = std::min<size_t>(184, pes.size());
      if (!gop_start && pes.size() > header + 4) first = header + 1 + size_t(turn++ % 4);
      rebuilt[k].push_back(packet(pid, true, pes.data(), first));
      for (size_t pos = first; pos < pes.size(); pos += 184)
        rebuilt[k].push_back(
            packet(pid, false, pes.data() + pos, std::min<size_t>(184, pes.size() - pos)));
    }
    Bytes result;
    std::vector<size_t> used(pes_packets.size(), 0);
    for (size_t i = 0; i < n; ++i) {
      if (slot_of[i] < 0) {
        result.insert(result.end(), ts.begin() + long(i * 188), ts.begin() + long(i * 188 + 188));
        continue;
      }
      const size_t k = size_t(slot_of[i]);
      const bool last_slot = pes_packets[k].back() == i;
      while (used[k] < rebuilt[k].size()) {
        const Bytes& p = rebuilt[k][used[k]++];
        result.insert(result.end(), p.begin(), p.end());
        if (!last_slot) break;
      }
    }
    zeph::test::write_file(out, result);
  });
}

}  // namespace

class GopContainer : public ::testing::TestWithParam<StreamCase> {};

TEST_P(GopContainer, GopsEqualFfprobeAndFfmpegCopies) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("x264");
  const fs::path ts_file = GetParam().make();
  const Bytes ts = zeph::test::read_file(ts_file);
  Collected got = Collect(ts, true);

  auto video = Probe(ts_file, "v");
  std::vector<ProbePacket> keys;
  for (const auto& p : video)
    if (p.key) keys.push_back(p);
  ASSERT_EQ(got.gops.size(), keys.size());
  EXPECT_EQ(got.dropped, 0u);
  size_t picture = 0;
  Bytes all_video;
  for (size_t g = 0; g < got.gops.size(); ++g) {
    EXPECT_EQ(got.gops[g].gop_number, g);
    EXPECT_EQ(got.gops[g].first_pts, keys[g].pts);
    EXPECT_EQ(got.gops[g].first_dts, keys[g].dts);
    EXPECT_EQ(got.gops[g].video_pid, 0x111);
    EXPECT_EQ(got.gops[g].pmt_pid, 0x1F0);
    ASSERT_EQ(got.offsets[g].size(), got.gops[g].picture_count);
    for (size_t k = 0; k < got.offsets[g].size(); ++k, ++picture) {
      const uint64_t end =
          k + 1 < got.offsets[g].size() ? got.offsets[g][k + 1] : got.video[g].size();
      ASSERT_LT(picture, video.size());
      EXPECT_EQ(end - got.offsets[g][k], video[picture].size) << "GOP " << g << " picture " << k;
    }
    all_video.insert(all_video.end(), got.video[g].begin(), got.video[g].end());
  }
  EXPECT_EQ(picture, video.size());

  zeph::test::TempDir tmp;
  RunTool({"ffmpeg", "-v", "error", "-nostdin", "-i", ts_file.string(), "-map", "0:v", "-c", "copy",
           "-f", GetParam().es_format, (tmp / "v.es").string()});
  EXPECT_TRUE(all_video == zeph::test::read_file(tmp / "v.es"));

  // Audio: the collected ES is the stream's ADTS from the first GOP on.
  RunTool({"ffmpeg", "-v", "error", "-nostdin", "-i", ts_file.string(), "-map", "0:a", "-c:a",
           "copy", "-f", "adts", (tmp / "a.aac").string()});
  const Bytes adts = zeph::test::read_file(tmp / "a.aac");
  Bytes all_audio;
  for (const Bytes& a : got.audio) all_audio.insert(all_audio.end(), a.begin(), a.end());
  ASSERT_GT(all_audio.size(), adts.size() / 2);
  ASSERT_LE(all_audio.size(), adts.size());
  EXPECT_TRUE(std::equal(all_audio.begin(), all_audio.end(), adts.end() - all_audio.size()));

  // System packets: every packet from the first GOP start on that is neither video nor
  // audio, plus the video packets that carry a PCR, each once and in order.
  size_t first = 0;
  for (size_t i = 0; i < ts.size(); i += 188) {
    if (Pid(&ts[i]) == 0x111 && (ts[i + 1] & 0x40)) {
      first = i;
      break;
    }
  }
  Bytes expected;
  for (size_t i = first; i < ts.size(); i += 188) {
    const uint16_t pid = Pid(&ts[i]);
    if ((pid == 0x111 || pid == 0x112) && !HasPcr(&ts[i])) continue;
    expected.insert(expected.end(), ts.begin() + i, ts.begin() + i + 188);
  }
  Bytes all_system;
  for (const Bytes& s : got.system) all_system.insert(all_system.end(), s.begin(), s.end());
  EXPECT_TRUE(all_system == expected);
}

INSTANTIATE_TEST_SUITE_P(Streams, GopContainer,
                         ::testing::Values(StreamCase{"mpeg2", &Mpeg2Ts, "mpeg2video"},
                                           StreamCase{"x264", &X264Stream, "h264"},
                                           StreamCase{"short_pes_starts", &ShortPesStartTs,
                                                      "mpeg2video"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GopContainerEdits, CutGopGivesDtsGapAndContinuityErrorDropsGop) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const Bytes ts = zeph::test::read_file(Mpeg2Ts());
  std::vector<size_t> starts;  // packet indices of video GOP starts
  for (size_t i = 0; i < ts.size() / 188; ++i)
    if (Pid(&ts[i * 188]) == 0x111 && (ts[i * 188 + 1] & 0x40) && ts.size() > i * 188 + 40) {
      // A GOP start: the PES payload begins with a sequence header.
      const uint8_t* p = &ts[i * 188];
      const size_t off = (p[3] & 0x20) ? 5u + p[4] : 4u;
      const uint8_t* es = p + off + 9 + p[off + 8];
      if (es[0] == 0 && es[1] == 0 && es[2] == 1 && es[3] == 0xB3) starts.push_back(i);
    }
  ASSERT_GE(starts.size(), 4u);

  // Cut the second GOP's video out and renumber the video continuity counters.
  Bytes cut;
  uint8_t cc = 0;
  bool have_cc = false;
  for (size_t i = 0; i < ts.size() / 188; ++i) {
    const uint8_t* p = &ts[i * 188];
    const bool video = Pid(p) == 0x111;
    if (video && i >= starts[1] && i < starts[2]) continue;
    cut.insert(cut.end(), p, p + 188);
    if (video) {
      uint8_t& b3 = cut[cut.size() - 188 + 3];
      if (have_cc && (b3 & 0x10)) cc = (cc + 1) & 0x0F;
      if (!have_cc) cc = b3 & 0x0F;
      have_cc = true;
      b3 = static_cast<uint8_t>((b3 & 0xF0) | cc);
    }
  }
  Collected c = Collect(cut, false);
  ASSERT_EQ(c.gops.size(), starts.size() - 1);
  EXPECT_EQ(c.gops[0].dts_gap, 0u);
  EXPECT_EQ(c.gops[1].dts_gap, 15u * 3003u);
  EXPECT_EQ(c.gops[2].dts_gap, 0u);

  // A continuity error inside the third GOP drops that GOP only, and it is counted.
  Bytes broken = ts;
  broken[(starts[2] + 5) * 188 + 3] ^= 0x01;
  for (size_t i = starts[2] + 1; i < starts[3]; ++i)
    if (Pid(&broken[i * 188]) == 0x111) {
      broken[i * 188 + 3] ^= 0x03;
      break;
    }
  Collected d = Collect(broken, false);
  EXPECT_EQ(d.gops.size(), starts.size() - 1);
  EXPECT_EQ(d.dropped, 1u);
  EXPECT_EQ(d.gops[2].gop_number, 2u);
}

TEST(GopContainerEdits, ErrorFlaggedPacketsAreIgnored) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("python3");
  const Bytes ts = zeph::test::read_file(Mpeg2TsPcrPid());
  Collected plain = Collect(ts, false);
  ASSERT_GE(plain.gops.size(), 3u);
  // Flag the first PCR packet after the second GOP's first PCR.
  Bytes flagged = ts;
  size_t target = 0;
  for (size_t i = 0; i < ts.size(); i += 188)
    if (Pid(&ts[i]) == 0x1FF && HasPcr(&ts[i]) && Pcr(&ts[i]) == plain.gops[1].first_pcr) {
      target = i;
      break;
    }
  ASSERT_NE(target, 0u);
  flagged[target + 1] |= 0x80;
  Collected f = Collect(flagged, false);
  ASSERT_EQ(f.gops.size(), plain.gops.size());
  EXPECT_GT(f.gops[1].first_pcr, plain.gops[1].first_pcr);
  EXPECT_EQ(f.system[1].size() + 188, plain.system[1].size());
  EXPECT_EQ(f.gops[1].pcr_pid, 0x1FF);
}
