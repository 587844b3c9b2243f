// Decoded samples of the high-profile decoder against ffmpeg's decoding of
// the same stream.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_test_util.h"
#include "tools/h264-decode/order/picture_order.h"
#include "zeph_test.h"

namespace h264hp_test {

namespace zt = zeph::test;

// ffmpeg's pictures of a stream as one I420 byte string.
inline Bytes FfmpegI420(const zt::fs::path& stream) {
  zt::TempDir tmp;
  const auto out = tmp / "ref.yuv";
  // Passthrough writes each decoded picture once, with none repeated or dropped for timing, so
  // pictures can be matched by position.
  auto r =
      zt::run({"ffmpeg", "-loglevel", "error", "-threads", "1", "-i", stream.string(), "-fps_mode",
               "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p", out.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // The empty result after a failed run makes the callers' size checks fail too.
  return r.status == 0 ? zt::read_file(out) : Bytes();
}

inline kvl_h264hp::PictureOrder Decode(const Bytes& data) {
  return kvl_h264hp::DecodePictureOrder(data.data(), data.size(), 0, true);
}

// Where two picture sequences first differ: picture, plane and position.
inline std::string FirstDifference(const Bytes& got, const Bytes& want, int w, int h) {
  // One size serves the whole sequence: 320x240 gives 115200 bytes a picture, luma first, then Cb,
  // then Cr.
  const size_t frame = size_t(w) * h * 3 / 2;
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
    if (got[i] == want[i]) continue;
    const size_t f = i / frame, o = i % frame;
    std::ostringstream s;
    if (o < size_t(w) * h) {
      s << "picture " << f << " luma x " << o % w << " y " << o / w;
    } else {
      // At 320x240 a chroma plane has 19200 bytes, so offset 96000 gives c = 19200, which is Cr at
      // x 0, y 0.
      const size_t c = o - size_t(w) * h, cs = size_t(w / 2) * (h / 2);
      s << "picture " << f << (c < cs ? " Cb" : " Cr") << " x " << (c % cs) % (w / 2) << " y "
        << (c % cs) / (w / 2);
    }
    s << ": " << int(got[i]) << " instead of " << int(want[i]);
    return s.str();
  }
  // The common part matched, so only the lengths can still differ; an empty string means equal.
  return got.size() == want.size() ? "" : "sizes differ";
}

// Every picture decoded and equal to ffmpeg's.
inline void ExpectSameAsFfmpeg(const zt::fs::path& stream) {
  const Bytes data = zt::read_file(stream);
  const auto order = Decode(data);
  ASSERT_FALSE(order.pictures.empty());
  Bytes got;
  for (const auto& p : order.pictures) {
    EXPECT_FALSE(p.info.is_broken);
    // Fatal, unlike the broken flag above, because a missing picture would shift all later ones in
    // the joined bytes.
    ASSERT_FALSE(p.i420.empty()) << "picture without samples";
    got.insert(got.end(), p.i420.begin(), p.i420.end());
  }
  const Bytes want = FfmpegI420(stream);
  ASSERT_EQ(got.size(), want.size());
  const auto& first = order.pictures.front();
  // Comparing inside EXPECT_TRUE keeps whole pictures out of the failure output, and the
  // difference is searched for only on failure.
  EXPECT_TRUE(got == want) << FirstDifference(got, want, first.width, first.height);
}

// Each picture that has samples equals ffmpeg's picture at the same output
// position; answers how many were compared.
inline int ExpectDecodedPicturesSameAsFfmpeg(const zt::fs::path& stream,
                                             const kvl_h264hp::PictureOrder& order) {
  const Bytes want = FfmpegI420(stream);
  int compared = 0;
  size_t offset = 0;
  for (const auto& p : order.pictures) {
    const size_t n = size_t(p.info.width) * p.info.height * 3 / 2;
    if (!p.i420.empty()) {
      EXPECT_LE(offset + n, want.size());
      // The failure is already recorded; leaving here avoids building ref from beyond the end of
      // want.
      if (offset + n > want.size()) break;
      const Bytes got(p.i420.begin(), p.i420.end());
      const Bytes ref(want.begin() + long(offset), want.begin() + long(offset + n));
      // Both strings hold a single picture, so the message always says picture 0.
      EXPECT_TRUE(got == ref) << FirstDifference(got, ref, p.info.width, p.info.height);
      ++compared;
    }
    // Pictures without samples advance too, since ffmpeg's output has a picture in their place.
    offset += n;
  }
  return compared;
}

}  // namespace h264hp_test
