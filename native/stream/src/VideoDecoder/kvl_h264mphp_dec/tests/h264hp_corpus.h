// Test streams of the high-profile decoder tests (x264 streams made at test
// time) and ffmpeg's header trace of a stream.
#pragma once

#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "zeph_test.h"

namespace h264hp_test {

namespace zt = zeph::test;

using TraceFields = std::vector<std::pair<std::string, int64_t>>;

struct TraceNal {
  int type = -1;
  TraceFields fields;
};

// NAL units as ffmpeg's trace_headers prints them (parameter sets found in the
// stream's own packets; the extradata copy before the first packet is skipped).
inline std::vector<TraceNal> FfmpegTrace(const zt::fs::path& file) {
  auto r = zt::run({"ffmpeg", "-hide_banner", "-nostats", "-i", file.string(), "-c", "copy",
                    "-bsf:v", "trace_headers", "-f", "null", "-"});
  std::vector<TraceNal> nals;
  static const std::regex field(
      R"(^\[trace_headers @ 0x[0-9a-f]+\] \d+\s+(\S+)\s+[01]+ = (-?\d+)$)");
  std::istringstream in(r.err);
  std::string line;
  bool inPackets = false;
  while (std::getline(in, line)) {
    if (line.find("] Packet: ") != std::string::npos) inPackets = true;
    std::smatch m;
    if (!inPackets || !std::regex_match(line, m, field)) continue;
    const std::string name = m[1];
    const int64_t value = std::stoll(m[2]);
    if (name == "forbidden_zero_bit") nals.emplace_back();
    if (nals.empty()) continue;
    if (name == "nal_unit_type") nals.back().type = static_cast<int>(value);
    nals.back().fields.emplace_back(name, value);
  }
  return nals;
}

// A raw test picture sequence (testsrc2), made once per build.
inline zt::fs::path Source(const std::string& size, int frames) {
  return zt::cached("h264hp-src-" + size + "-" + std::to_string(frames) + ".y4m",
                    [&](const zt::fs::path& out) {
                      auto r = zt::run({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                        "testsrc2=size=" + size + ":rate=30000/1001", "-frames:v",
                                        std::to_string(frames), "-pix_fmt", "yuv420p", "-f",
                                        "yuv4mpegpipe", out.string()});
                      ASSERT_EQ(r.status, 0) << r.err;
                    });
}

// A picture sequence whose frames each interleave two moving pictures as
// their fields (half height each), so that x264 codes pairs as fields.
inline zt::fs::path InterlacedSource(const std::string& width, const std::string& fieldHeight,
                                     int frames) {
  return zt::cached(
      "h264hp-isrc-" + width + "x" + fieldHeight + "-" + std::to_string(frames) + ".y4m",
      [&](const zt::fs::path& out) {
        auto r = zt::run({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                          "testsrc2=size=" + width + "x" + fieldHeight + ":rate=60", "-vf",
                          "tinterlace=mode=merge", "-frames:v", std::to_string(frames), "-pix_fmt",
                          "yuv420p", "-f", "yuv4mpegpipe", out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
      });
}

// An x264 stream of `frames` pictures of the given size, made once per build.
inline zt::fs::path X264(const std::string& name, const std::string& size,
                         const std::vector<std::string>& options, int frames = 8,
                         const zt::fs::path& source = {}) {
  const auto src = source.empty() ? Source(size, frames) : source;
  return zt::cached("h264hp-" + name + ".264", [&](const zt::fs::path& out) {
    std::vector<std::string> argv = {"x264", "--quiet"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-o", out.string(), src.string()});
    auto r = zt::run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
  });
}

using X264Streams = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Streams of 8 pictures of 320x240 covering the header features x264 writes.
inline const X264Streams& X264Corpus() {
  static const X264Streams streams = {
      {"baseline", {"--profile", "baseline", "--level", "1.3", "--ref", "3", "--slices", "4"}},
      {"main", {"--profile", "main", "--bframes", "2", "--weightp", "2", "--no-8x8dct"}},
      {"mbaff",
       {"--tff", "--bframes", "3", "--b-pyramid", "normal", "--ref", "4", "--weightp", "2",
        "--slices", "4", "--aud"}},
      {"vui", {"--cqm",         "jvt",   "--sar",         "4:3",   "--overscan",    "show",
               "--videoformat", "pal",   "--range",       "pc",    "--colorprim",   "bt709",
               "--transfer",    "bt709", "--colormatrix", "bt709", "--chromaloc",   "1",
               "--nal-hrd",     "vbr",   "--vbv-maxrate", "2000",  "--vbv-bufsize", "2000"}},
      {"pulldown", {"--pulldown", "32", "--bframes", "2", "--keyint", "4"}},
      {"intrarefresh", {"--intra-refresh", "--keyint", "4", "--no-cabac", "--direct", "temporal"}},
      {"constrained", {"--constrained-intra", "--no-deblock", "--ref", "1"}},
      {"hrd-cbr",
       {"--nal-hrd", "cbr", "--bitrate", "800", "--vbv-maxrate", "800", "--vbv-bufsize", "800",
        "--pulldown", "double"}},
      {"pyramid", {"--bframes", "3", "--b-pyramid", "strict", "--ref", "3", "--open-gop"}},
  };
  return streams;
}

}  // namespace h264hp_test
