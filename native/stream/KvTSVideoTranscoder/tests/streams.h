// Transport streams for the transcoder's tests, made at test time and cached in the build.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "zeph_test.h"

namespace zeph::tsv::test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline void RunTool(const std::vector<std::string>& argv) {
  auto r = zeph::test::run(argv);
  ASSERT_EQ(r.status, 0) << argv[0] << ": " << r.err;
}

inline std::string TsOptions() {
  return " -f mpegts -mpegts_pmt_start_pid 0x1f0 -streamid 0:0x111 -streamid 1:0x112 ";
}

// 1440x1080i MPEG-2 (GOPs of 15, two B pictures) with AAC; PCR on the video PID. A short mux
// delay keeps the audio within its receiver buffer, as a broadcast does.
inline fs::path Mpeg2Ts() {
  return zeph::test::cached("tsv_m2_1080i.ts", [](const fs::path& out) {
    RunTool({"bash", "-c",
             "ffmpeg -v error -nostdin -f lavfi -i 'testsrc2=size=1440x1080:rate=30000/1001' "
             "-f lavfi -i 'sine=frequency=997:sample_rate=48000:duration=2.1' -frames:v 60 "
             "-map 0:v -map 1:a -c:v mpeg2video -b:v 12M -maxrate 20M -bufsize 9781248 -g 15 -bf 2 "
             "-flags +ildct+ilme -top 1 -aspect 16:9 -c:a aac -b:a 192k -aac_pns 0 -muxdelay 0.1" +
                 TsOptions() + "-y " + out.string()});
  });
}

// The same stream with the PCR on a PID of its own (0x1FF), as broadcasts carry it.
inline fs::path Mpeg2TsPcrPid() {
  return zeph::test::cached("tsv_m2_1080i_pcr.ts", [](const fs::path& out) {
    RunTool({"python3", (zeph::test::source_dir() / "tools/tsgen/move_pcr.py").string(),
             Mpeg2Ts().string(), out.string()});
  });
}

// An x264 stream (access unit delimiters on: they mark the GOP starts) from testsrc2 at
// the given size and rate; ".264" gives the elementary
// stream, ".mkv" the same stream with its time stamps.
inline fs::path X264(const std::string& name, const std::string& ext, const std::string& size,
                     int frames, const std::string& rate, const std::string& opts) {
  return zeph::test::cached("tsv_" + name + ext, [&](const fs::path& out) {
    const fs::path tmp = out.string() + ext;  // x264 picks the container by the name's end
    RunTool({"bash", "-c",
             "ffmpeg -v error -nostdin -f lavfi -i 'testsrc2=size=" + size + ":rate=" + rate +
                 "' -frames:v " + std::to_string(frames) +
                 " -pix_fmt yuv420p -f yuv4mpegpipe - | x264 --quiet --threads 1 --keyint 15 "
                 "--no-scenecut " +
                 (ext == ".264" ? "--aud " : "") + opts + " --demuxer y4m -o " + tmp.string() +
                 " -"});
    fs::rename(tmp, out);
  });
}

// An x264 stream muxed by ffmpeg with AAC, in the layout of the MPEG-2 stream; each access
// unit begins with a delimiter, as broadcasts write them.
inline fs::path X264Ts(const std::string& name, const std::string& size, int frames,
                       const std::string& rate, const std::string& opts, double seconds) {
  const fs::path mkv = X264(name, ".mkv", size, frames, rate, opts);
  return zeph::test::cached("tsv_" + name + ".ts", [&](const fs::path& out) {
    RunTool({"bash", "-c",
             "ffmpeg -v error -nostdin -i " + mkv.string() +
                 " -f lavfi -i 'sine=frequency=440:sample_rate=48000:duration=" +
                 std::to_string(seconds) +
                 "' -map 0:v -map 1:a -c:v copy -bsf:v h264_mp4toannexb,h264_metadata=aud=insert "
                 "-c:a aac -aac_pns 0" +
                 TsOptions() + "-y " + out.string()});
  });
}

struct ProbePacket {
  int64_t pts = -1, dts = -1;
  uint64_t size = 0;
  bool key = false;
};

// ffprobe's packets of one stream kind ("v" or "a").
inline std::vector<ProbePacket> Probe(const fs::path& file, const std::string& kind) {
  auto r = zeph::test::run({"ffprobe", "-v", "error", "-select_streams", kind, "-show_entries",
                            "packet=pts,dts,size,flags", "-of", "csv=p=0", file.string()});
  std::vector<ProbePacket> out;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string pts, dts, size, flags;
    std::getline(f, pts, ',');
    std::getline(f, dts, ',');
    std::getline(f, size, ',');
    std::getline(f, flags, ',');
    if (size.empty()) continue;
    ProbePacket p;
    p.pts = pts == "N/A" || pts.empty() ? -1 : std::stoll(pts);
    p.dts = dts == "N/A" || dts.empty() ? -1 : std::stoll(dts);
    p.size = std::stoull(size);
    p.key = flags.find('K') != std::string::npos;
    out.push_back(p);
  }
  return out;
}

inline uint16_t Pid(const uint8_t* p) { return static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]); }
inline bool HasPcr(const uint8_t* p) { return (p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10); }
inline int64_t Pcr(const uint8_t* p) {
  const int64_t base = (int64_t{p[6]} << 25) | (int64_t{p[7]} << 17) | (int64_t{p[8]} << 9) |
                       (int64_t{p[9]} << 1) | (p[10] >> 7);
  return base * 300 + (((p[10] & 1) << 8) | p[11]);
}

}  // namespace zeph::tsv::test
