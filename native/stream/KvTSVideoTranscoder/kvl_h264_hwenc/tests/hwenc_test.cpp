// The frame transcoder's encoder: pixel aspect, exact Annex B bytes of hand-made samples,
// the SPS rewrite, and a real encode read back by ffmpeg's header trace.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>

#include "kvl_h264_hwenc.h"
#include "native/stream/KvTSVideoTranscoder/tests/trace_headers.h"
#include "platform/videoenc/compression_session.h"
#include "tools/testsupport/zeph_test.h"

namespace {

using zeph::hwenc::CopySampleBufferToAnnexBStream;
using zeph::hwenc::Sample;
using Bytes = std::vector<uint8_t>;

TEST(KvlH264HWEnc, PixelAspectTableAndRule) {
  struct Case {
    int w, h, ax, ay, ph, pv;
  };
  const Case cases[] = {
      {720, 480, 4, 3, 10, 11},   {720, 480, 16, 9, 40, 33}, {360, 240, 4, 3, 10, 11},
      {720, 576, 16, 9, 16, 11},  {480, 480, 4, 3, 15, 11},  {480, 576, 4, 3, 18, 11},
      {1920, 1088, 16, 9, 1, 1},  {960, 540, 16, 9, 1, 1},   {720, 540, 16, 9, 4, 3},
      {720, 540, 4, 3, 1, 1},     {480, 576, 16, 9, 32, 15}, {1920, 1088, 4, 3, 34, 45},
      {720, 480, 32, 18, 40, 33}, {320, 240, 1, 1, 1, 1},    {640, 360, 3, 3, 1, 1},
  };
  for (const Case& c : cases) {
    int h = 0, v = 0;
    zeph::hwenc::PixelAspectRatio(c.w, c.h, c.ax, c.ay, &h, &v);
    EXPECT_EQ(h, c.ph) << c.w << "x" << c.h << " " << c.ax << ":" << c.ay;
    EXPECT_EQ(v, c.pv) << c.w << "x" << c.h << " " << c.ax << ":" << c.ay;
  }
}

// Bits of a string of '0'/'1' packed into bytes, zero padded.
Bytes Pack(const std::string& bits) {
  Bytes out((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') out[i / 8] |= uint8_t(0x80 >> (i % 8));
  return out;
}

std::string Field(uint32_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s += ((v >> i) & 1) ? '1' : '0';
  return s;
}

// Baseline SPS (profile 66, level 31) whose syntax before the VUI flag is `body`.
Bytes MakeSPS(const std::string& body, bool vui_flag) {
  Bytes sps = {0x67, 66, 0xC0, 31};
  Bytes tail = Pack(body + (vui_flag ? "1" : "0") + "1");
  sps.insert(sps.end(), tail.begin(), tail.end());
  return sps;
}

// id 0, frame num 0, poc type 2, 1 ref, no gaps, 44x33 MBs, frame_mbs_only, direct 8x8, no crop
// (34 bits).
const std::string kBody =
    std::string("1") + "1" + "011" + "010" + "0" + "00000101100" + "00000100001" + "1" + "1" + "0";
// id 2, poc type 0 with lsb size 0, and longer size codes: 39 bits, so that the VUI flag ends
// the ninth byte and the stop bit alone fills the tenth (0x80).
const std::string kBody39 = std::string("011") + "1" + "1" + "1" + "010" + "0" + "0000001011000" +
                            "0000001000010" + "1" + "1" + "0";

std::string VuiBits(int sar_h, int sar_v, uint32_t tick, uint32_t scale) {
  return "1" + std::string("1") + Field(255, 8) + Field(sar_h, 16) + Field(sar_v, 16) + "000" +
         "1" + Field(tick, 32) + Field(scale, 32) + "1" + "0000";
}

Bytes Escape(const Bytes& rbsp) { return zeph::videoenc::RbspToNal(rbsp.data(), rbsp.size()); }

TEST(KvlH264HWEnc, SPSRewriteExactBits) {
  // Body padded so that the stop bit falls on a byte start: the SPS ends in 0x80 and the
  // flag is the last bit of the byte before.
  struct Case {
    std::string body;
    int sar_h, sar_v;
  };
  const Case cases[] = {{kBody, 4, 3}, {kBody39, 40, 33}, {kBody, 1, 1}};
  for (const Case& c : cases) {
    const Bytes sps = MakeSPS(c.body, false);
    const Bytes out =
        zeph::hwenc::RewriteSPS(sps.data(), sps.size(), c.sar_h, c.sar_v, 1001, 60000);
    Bytes want = {0x67, 66, 0xC0, 31};
    Bytes tail = Pack(c.body + VuiBits(c.sar_h, c.sar_v, 1001, 60000) + "1");
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(out, Escape(want));
  }
  // An SPS ending 0x80: 32 header bits + 39 body bits + flag = 72 bits, stop bit in byte 9.
  const Bytes sps = MakeSPS(kBody39, true);
  ASSERT_EQ(sps.size(), 10u);
  ASSERT_EQ(sps.back(), 0x80);
  const Bytes out = zeph::hwenc::RewriteSPS(sps.data(), sps.size(), 1, 1, 1001, 60000);
  ASSERT_GT(out.size(), 9u);
  EXPECT_TRUE(std::equal(sps.begin(), sps.begin() + 9, out.begin()));  // flag already 1
  // VUI from the next byte boundary: aspect_ratio_info_present 1, idc 255 => 0xFF, 0x80 ...
  EXPECT_EQ(out[9], 0xFF);
  EXPECT_EQ(out[10], 0x80);
  // A VUI with zero runs long enough to need emulation-prevention bytes.
  const Bytes zeros = zeph::hwenc::RewriteSPS(sps.data(), sps.size(), 1, 1, 1, 2);
  Bytes plain = {0x67, 66, 0xC0, 31};
  const Bytes plain_tail = Pack(kBody39 + VuiBits(1, 1, 1, 2) + "1");
  plain.insert(plain.end(), plain_tail.begin(), plain_tail.end());
  EXPECT_EQ(zeros, Escape(plain));
  EXPECT_GT(zeros.size(), plain.size());
  EXPECT_GT(zeros.size(), 9u + 16u);
  // Not an SPS, or cut short: nothing.
  const Bytes pps = {0x68, 0xCE, 0x38, 0x80};
  EXPECT_TRUE(zeph::hwenc::RewriteSPS(pps.data(), pps.size(), 1, 1, 1001, 60000).empty());
  EXPECT_TRUE(zeph::hwenc::RewriteSPS(sps.data(), 6, 1, 1, 1001, 60000).empty());
}

// Slice NAL with first_mb 0 and the given slice_type (ue), then payload bytes.
Bytes Slice(int nal_type, int slice_type) {
  Bytes b = {uint8_t(0x20 | nal_type)};
  // first_mb_in_slice 0 = "1"; slice_type as ue.
  std::string bits = "1";
  const uint32_t v = uint32_t(slice_type) + 1;
  int n = 0;
  while ((v >> (n + 1)) != 0) ++n;
  bits += std::string(size_t(n), '0') + Field(v, n + 1) + "1";
  Bytes t = Pack(bits);
  b.insert(b.end(), t.begin(), t.end());
  b.insert(b.end(), {0xAB, 0x00, 0x00, 0x03, 0x01});
  return b;
}

Bytes LengthPrefixed(const std::vector<Bytes>& nals, int size) {
  Bytes out;
  for (const Bytes& n : nals) {
    for (int i = size - 1; i >= 0; --i) out.push_back(uint8_t(n.size() >> (8 * i)));
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

TEST(KvlH264HWEnc, AnnexBConversionExactBytes) {
  const Bytes sps = MakeSPS(kBody, true);
  const Bytes pps = {0x68, 0xCE, 0x38, 0x80};
  const std::vector<Bytes> params = {sps, pps};
  const Bytes p_slice = Slice(1, 0), b_slice = Slice(1, 1), idr = Slice(5, 7),
              sei = {6, 5, 1, 0x80};
  struct Case {
    const char* name;
    std::vector<Bytes> nals;
    bool sync;
    uint8_t aud;
  };
  const Case cases[] = {
      {"P unit", {p_slice}, false, 0x30},
      {"B unit", {sei, b_slice}, false, 0x50},
      {"P and B slices", {p_slice, b_slice}, false, 0x50},
      {"IDR unit", {idr, idr}, true, 0x10},
  };
  for (int length_size : {1, 2, 4}) {
    for (const Case& c : cases) {
      const Bytes data = LengthPrefixed(c.nals, length_size);
      Sample s;
      s.data = data.data();
      s.size = data.size();
      s.length_size = length_size;
      s.parameter_sets = &params;
      s.sync = c.sync;
      s.sar_h = 4;
      s.sar_v = 3;
      Bytes want = {0, 0, 0, 1, 9, c.aud};
      if (c.sync) {
        want.insert(want.end(), {0, 0, 0, 1});
        const Bytes rewritten = zeph::hwenc::RewriteSPS(sps.data(), sps.size(), 4, 3, 1001, 60000);
        want.insert(want.end(), rewritten.begin(), rewritten.end());
        want.insert(want.end(), {0, 0, 0, 1});
        want.insert(want.end(), pps.begin(), pps.end());
      }
      for (const Bytes& n : c.nals) {
        want.insert(want.end(), {0, 0, 1});
        want.insert(want.end(), n.begin(), n.end());
      }
      EXPECT_EQ(CopySampleBufferToAnnexBStream(s), want) << c.name << " lengths " << length_size;
      // Any cut through the last NAL unit leaves a length running past the data: nothing.
      s.size = data.size() - 1;
      EXPECT_TRUE(CopySampleBufferToAnnexBStream(s).empty()) << c.name;
    }
  }
  Sample bad;
  const Bytes one = {0, 0, 0, 1, 0x41};
  bad.data = one.data();
  bad.size = one.size();
  bad.length_size = 3;
  EXPECT_TRUE(CopySampleBufferToAnnexBStream(bad).empty());
}

struct Received {
  std::mutex mutex;
  std::vector<Bytes> units;
  KvlH264HWEnc* encoder = nullptr;
  static void Callback(KvlH264HWEncCompressedData* d) {
    auto* self = static_cast<Received*>(d->owner);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->units.emplace_back(d->data, d->data + d->size);
    self->encoder->ReleaseCompressedStream(d->data);
  }
};

// A picture in the decoder's layout: luma at the stride, Cb|Cr rows below from row `h`.
Bytes DecoderPicture(int w, int h, int stride, int n) {
  Bytes p(size_t(stride) * (h + h / 2), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[size_t(y) * stride + x] = uint8_t((x * 2 + y + 5 * n) & 0xFF);
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w; ++x) p[size_t(h + y) * stride + x] = uint8_t(120 + ((x + y + n) & 15));
  return p;
}

TEST(KvlH264HWEnc, EncodesAndFfmpegReadsTheVUI) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  Received got;
  KvlH264HWEnc* raw = nullptr;
  std::unique_ptr<KvlH264HWEnc> enc(CreateKvlH264HWEnc(&raw));
  ASSERT_TRUE(enc);
  EXPECT_EQ(raw, enc.get());
  got.encoder = enc.get();
  EXPECT_EQ(enc->Initialize(nullptr), -3);
  KvlH264HWEncInitParam p{&got,   &Received::Callback, 720, 540, 16, 9, 1024, 30000, 1001, 0,
                          3900000};
  ASSERT_EQ(enc->Initialize(&p), 0);
  for (int i = 0; i < 32; ++i) {
    Bytes pic = DecoderPicture(720, 540, 1024, i);
    ASSERT_EQ(enc->Encode(pic.data(), 0, false), 0);
  }
  EXPECT_EQ(enc->Finalize(), 0);
  ASSERT_EQ(got.units.size(), 32u);
  Bytes stream;
  int sync = 0;
  for (const Bytes& u : got.units) {
    ASSERT_GE(u.size(), 6u);
    EXPECT_EQ(Bytes(u.begin(), u.begin() + 5), Bytes({0, 0, 0, 1, 9}));
    const bool is_sync = u[5] == 0x10;
    sync += is_sync;
    // Parameter sets only on sync units.
    const bool has_sps = u.size() > 10 && u[10] == 0x67;
    EXPECT_EQ(has_sps, is_sync);
    stream.insert(stream.end(), u.begin(), u.end());
  }
  EXPECT_GE(sync, 3);
  zeph::test::TempDir dir;
  zeph::test::write_file(dir / "out.264", stream);
  auto packets = zeph::tsv::test::TraceHeaders((dir / "out.264").string(),
                                               {"Sequence Parameter Set", "Access Unit Delimiter"});
  int sps_seen = 0;
  for (const auto& pk : packets) {
    for (const auto& u : pk.units) {
      if (u.title != "Sequence Parameter Set") continue;
      ++sps_seen;
      EXPECT_EQ(u.Get("profile_idc"), 77);
      EXPECT_EQ(u.Get("level_idc"), 31);
      EXPECT_EQ(u.Get("vui_parameters_present_flag"), 1);
      EXPECT_EQ(u.Get("aspect_ratio_idc"), 255);
      EXPECT_EQ(u.Get("sar_width"), 4);
      EXPECT_EQ(u.Get("sar_height"), 3);
      EXPECT_EQ(u.Get("num_units_in_tick"), 1001);
      EXPECT_EQ(u.Get("time_scale"), 60000);
      EXPECT_EQ(u.Get("fixed_frame_rate_flag"), 1);
      EXPECT_EQ(u.Get("nal_hrd_parameters_present_flag"), 0);
      EXPECT_EQ(u.Get("vcl_hrd_parameters_present_flag"), 0);
      EXPECT_EQ(u.Get("bitstream_restriction_flag"), 0);
    }
  }
  EXPECT_EQ(sps_seen, sync);
  auto r = zeph::test::run({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                            "stream=nb_read_frames,width,height", "-of", "default=nw=1",
                            (dir / "out.264").string()});
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("nb_read_frames=32"), std::string::npos) << r.out;
}

TEST(KvlH264HWEnc, TeardownWithPicturesPending) {
  Received got;
  std::unique_ptr<KvlH264HWEnc> enc(CreateKvlH264HWEnc(nullptr));
  got.encoder = enc.get();
  KvlH264HWEncInitParam p{&got, &Received::Callback, 320, 240, 4, 3, 512, 30000, 1001, 0, 500000};
  ASSERT_EQ(enc->Initialize(&p), 0);
  Bytes pic = DecoderPicture(320, 240, 512, 0);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(enc->Encode(pic.data(), 0, false), 0);
  enc.reset();  // completes pending pictures on the session's thread, then stops it
  EXPECT_EQ(got.units.size(), 10u);
}

}  // namespace
