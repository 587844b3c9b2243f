// Decoding through the KvlH264HPDec_ interface in tests: a handle, the
// pictures it shows with their samples, and ffmpeg's decoding to compare.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/kvl_h264_HPDecoder.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_processor_info/kvl_processor_info.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_test_util.h"
#include "zeph_test.h"

namespace h264hp_test {

namespace zt = zeph::test;

struct Handle {
  Handle() { EXPECT_EQ(KvlH264HPDec_CreateHandle(&h), 0); }
  ~Handle() { KvlH264HPDec_DestroyHandle(h); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  KvlH264HPDecHandle* h = nullptr;
};

struct Shown {
  KvlH264HPDecPictureInfo info;
  Bytes i420;  // empty for a skipped picture
};

// Locks, copies and unlocks the ready pictures.
inline void Take(KvlH264HPDecHandle* h, int32_t ready, std::vector<Shown>& out) {
  for (int32_t i = 0; i < ready; ++i) {
    Shown s;
    ASSERT_EQ(KvlH264HPDec_Lock(h, &s.info), 0);
    if (!s.info.is_skipped) {
      const KvlH264HPDecPictureInfo& p = s.info;
      for (int y = 0; y < p.y_height; ++y)
        s.i420.insert(s.i420.end(), p.y_plane + y * p.y_stride,
                      p.y_plane + y * p.y_stride + p.y_width);
      for (const auto& [plane, stride] :
           {std::pair{p.u_plane, p.u_stride}, std::pair{p.v_plane, p.v_stride}})
        for (int y = 0; y < p.u_height; ++y)
          s.i420.insert(s.i420.end(), plane + y * stride, plane + y * stride + p.u_width);
      // A picture without chroma is grey in I420, as ffmpeg writes it.
      if (!p.u_plane)
        s.i420.insert(s.i420.end(), size_t((p.y_width + 1) / 2) * ((p.y_height + 1) / 2) * 2, 128);
    }
    out.push_back(std::move(s));
    ASSERT_EQ(KvlH264HPDec_Unlock(h), 0);
  }
}

// Every NAL unit of units[from..to) through Decode, then a drain.
inline std::vector<Shown> DecodeUnits(KvlH264HPDecHandle* h, const std::vector<Bytes>& units,
                                      int skip = 0, size_t from = 0, size_t to = SIZE_MAX) {
  std::vector<Shown> out;
  for (size_t i = from; i < std::min(to, units.size()); ++i) {
    int32_t ready = -1;
    EXPECT_EQ(KvlH264HPDec_Decode(h, units[i].data(), int32_t(units[i].size()), &ready, skip), 0)
        << i;
    Take(h, ready, out);
  }
  for (int32_t ready = 1; ready > 0;) {
    EXPECT_EQ(KvlH264HPDec_FinishDecode(h, 0, &ready), 0);
    Take(h, ready, out);
  }
  return out;
}

inline Bytes Joined(const std::vector<Shown>& shown) {
  Bytes all;
  for (const Shown& s : shown) all.insert(all.end(), s.i420.begin(), s.i420.end());
  return all;
}

inline Bytes Ffmpeg(const zt::fs::path& file, const std::vector<std::string>& options) {
  zt::TempDir tmp;
  std::vector<std::string> argv = {"ffmpeg", "-loglevel", "error", "-threads", "1"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"-i", file.string(), "-fps_mode", "passthrough", "-f", "rawvideo",
                           "-pix_fmt", "yuv420p", (tmp / "o.yuv").string()});
  const auto r = zt::run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  return zt::read_file(tmp / "o.yuv");
}

// The processor count, and with it the worker count of handles made
// meanwhile, for the life of the object.
struct WorkerCount {
  explicit WorkerCount(int32_t n) { zeph::kvl::setProcessorCountOverride(n); }
  ~WorkerCount() { zeph::kvl::setProcessorCountOverride(0); }
  WorkerCount(const WorkerCount&) = delete;
  WorkerCount& operator=(const WorkerCount&) = delete;
};

// A whole stream through a handle with `workers` workers, then a drain;
// units the decoder refuses are passed over.
inline std::vector<Shown> DecodeWithWorkers(const Bytes& stream, int32_t workers, int skip = 0) {
  WorkerCount count(workers);
  Handle d;
  std::vector<Shown> out;
  for (const Bytes& unit : SplitStream(stream)) {
    int32_t ready = 0;
    const auto rc = KvlH264HPDec_Decode(d.h, unit.data(), int32_t(unit.size()), &ready, skip);
    EXPECT_NE(rc, KVL_H264HPDEC_E_DEAD);
    Take(d.h, ready, out);
  }
  for (int32_t ready = 1; ready > 0;) {
    if (KvlH264HPDec_FinishDecode(d.h, 0, &ready) == KVL_H264HPDEC_E_DEAD) break;
    Take(d.h, ready, out);
  }
  return out;
}

// The samples of the pictures shown (neither skipped nor broken), and which
// output positions those are.
inline std::pair<Bytes, std::vector<size_t>> ShownSamples(const std::vector<Shown>& pictures) {
  std::pair<Bytes, std::vector<size_t>> out;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const Shown& s = pictures[i];
    if (s.info.is_skipped || s.info.is_broken) continue;
    out.first.insert(out.first.end(), s.i420.begin(), s.i420.end());
    out.second.push_back(i);
  }
  return out;
}

}  // namespace h264hp_test
