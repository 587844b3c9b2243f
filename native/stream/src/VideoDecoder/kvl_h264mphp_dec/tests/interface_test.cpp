// The KvlH264HPDec_ interface: result codes, Lock and Unlock, ready counts,
// drains, Clear, skip levels and deblocking behaviours, with the pictures
// compared to ffmpeg's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/kvl_h264_HPDecoder.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/thread_manager.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_corpus.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_interface.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_samples.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_stream_gen.h"
#include "zeph_test.h"

namespace {

namespace zt = zeph::test;
using h264hp_test::Bytes;

using h264hp_test::DecodeUnits;
using h264hp_test::Ffmpeg;
using h264hp_test::Handle;
using h264hp_test::Joined;
using h264hp_test::Shown;
using h264hp_test::Take;

zt::fs::path Stream() {
  return h264hp_test::X264("iface-ipb", "176x144",
                           {"--keyint", "6", "--min-keyint", "6", "--scenecut", "0", "--bframes",
                            "2", "--b-pyramid", "none", "--ref", "2"},
                           12);
}

TEST(HpInterface, ResultCodes) {
  Handle d;
  KvlH264HPDecHandle* h = d.h;
  const uint8_t unit[] = {0x09, 0xF0};  // access unit delimiter
  const uint8_t partition[] = {0x02, 0x80};
  int32_t ready = -1;
  KvlH264HPDecPictureInfo info;
  KvlH264HPDecBehaviors b{};
  int32_t type = -1;
  struct Case {
    const char* what;
    KvlH264HPDecStat got, want;
  };
  const Case cases[] = {
      {"create without out pointer", KvlH264HPDec_CreateHandle(nullptr), KVL_H264HPDEC_E_ARG},
      {"decode without handle", KvlH264HPDec_Decode(nullptr, unit, 2, &ready, 0),
       KVL_H264HPDEC_E_ARG},
      {"decode without data", KvlH264HPDec_Decode(h, nullptr, 2, &ready, 0), KVL_H264HPDEC_E_ARG},
      {"decode of zero length", KvlH264HPDec_Decode(h, unit, 0, &ready, 0), KVL_H264HPDEC_E_ARG},
      {"decode without ready", KvlH264HPDec_Decode(h, unit, 2, nullptr, 0), KVL_H264HPDEC_E_ARG},
      {"delimiter", KvlH264HPDec_Decode(h, unit, 2, &ready, 0), KVL_H264HPDEC_OK},
      {"data partition", KvlH264HPDec_Decode(h, partition, 2, &ready, 0),
       KVL_H264HPDEC_E_UNSUPPORTED},
      {"lock before any picture", KvlH264HPDec_Lock(h, &info), KVL_H264HPDEC_E_NOT_READY},
      {"lock without record", KvlH264HPDec_Lock(h, nullptr), KVL_H264HPDEC_E_ARG},
      {"unlock without lock", KvlH264HPDec_Unlock(h), KVL_H264HPDEC_E_NOT_LOCKED},
      {"finish mode 2", KvlH264HPDec_FinishDecode(h, 2, &ready), KVL_H264HPDEC_E_ARG},
      {"finish without ready", KvlH264HPDec_FinishDecode(h, 0, nullptr), KVL_H264HPDEC_E_ARG},
      {"behaviours refused", KvlH264HPDec_SetBehaviors(h, {3, 1}), 1},
      {"behaviours read", KvlH264HPDec_GetBehaviors(h, &b), KVL_H264HPDEC_OK},
      {"behaviours without record", KvlH264HPDec_GetBehaviors(h, nullptr), KVL_H264HPDEC_E_ARG},
      {"decoder type set", KvlH264HPDec_SetDecoderType(h, 0), KVL_H264HPDEC_OK},
      {"clear", KvlH264HPDec_Clear(h), KVL_H264HPDEC_OK},
      {"decoder type read", KvlH264HPDec_GetDecoderType(h, &type), KVL_H264HPDEC_OK},
      {"clear without handle", KvlH264HPDec_Clear(nullptr), KVL_H264HPDEC_E_ARG},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(b.deblocking_mode, 0);  // 3 was refused
  EXPECT_EQ(b.reserved_behavior, 1);
  EXPECT_EQ(type, 0);  // kept across Clear
  Handle fresh;
  EXPECT_EQ(KvlH264HPDec_GetDecoderType(fresh.h, &type), 0);
  EXPECT_EQ(type, 1);
}

// Pictures through the interface equal ffmpeg's; a mode-0 drain refuses
// Decode until it finds the output list empty.
TEST(HpInterface, PicturesAndDrain) {
  ZEPH_REQUIRE_TOOL("x264");
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const auto file = Stream();
  const auto units = h264hp_test::SplitStream(zt::read_file(file));
  Handle d;
  std::vector<Shown> shown;
  for (const Bytes& u : units) {
    int32_t ready = -1;
    ASSERT_EQ(KvlH264HPDec_Decode(d.h, u.data(), int32_t(u.size()), &ready, 0), 0);
    Take(d.h, ready, shown);
  }
  int32_t ready = 0;
  ASSERT_EQ(KvlH264HPDec_FinishDecode(d.h, 0, &ready), 0);
  ASSERT_GT(ready, 0);
  EXPECT_EQ(KvlH264HPDec_Decode(d.h, units[0].data(), int32_t(units[0].size()), &ready, 0),
            KVL_H264HPDEC_E_DRAINING);
  EXPECT_EQ(ready, 0);
  for (ready = 1; ready > 0;) {
    ASSERT_EQ(KvlH264HPDec_FinishDecode(d.h, 0, &ready), 0);
    Take(d.h, ready, shown);
  }
  ASSERT_EQ(shown.size(), 12u);
  EXPECT_EQ(shown[0].info.y_width, 176);
  EXPECT_EQ(shown[0].info.aspect_x * 144, shown[0].info.aspect_y * 176);
  EXPECT_TRUE(Joined(shown) == h264hp_test::FfmpegI420(file));
  // Decode is accepted again once the drain ended.
  EXPECT_EQ(KvlH264HPDec_Decode(d.h, units[0].data(), int32_t(units[0].size()), &ready, 0), 0);
}

// Clear in the middle of a stream: from the next IDR picture on, the pictures
// equal ffmpeg's decoding of the stream cut there.
TEST(HpInterface, ClearMidStream) {
  ZEPH_REQUIRE_TOOL("x264");
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const auto units = h264hp_test::SplitStream(zt::read_file(Stream()));
  std::vector<size_t> idr;
  for (size_t i = 0; i < units.size(); ++i)
    if ((units[i][0] & 31) == 5) idr.push_back(i);
  ASSERT_EQ(idr.size(), 2u);
  // x264 writes the parameter sets once, before the first IDR picture.
  std::vector<Bytes> cut;
  for (size_t i = 0; i < idr[0]; ++i) cut.push_back(units[i]);
  cut.insert(cut.end(), units.begin() + long(idr[1]), units.end());
  zt::TempDir tmp;
  Bytes stream;
  for (const Bytes& u : cut) {
    stream.insert(stream.end(), {0, 0, 0, 1});
    stream.insert(stream.end(), u.begin(), u.end());
  }
  zt::write_file(tmp / "cut.264", stream);
  Handle d;
  DecodeUnits(d.h, units, 0, 0, idr[0] + 4);
  ASSERT_EQ(KvlH264HPDec_Clear(d.h), 0);
  std::vector<Bytes> again(units.begin(), units.begin() + long(idr[0]));
  again.insert(again.end(), units.begin() + long(idr[1]), units.end());
  const auto shown = DecodeUnits(d.h, again);
  EXPECT_TRUE(Joined(shown) == h264hp_test::FfmpegI420(tmp / "cut.264"));
}

// A Clear that finds no memory leaves the handle without a decoder: every call
// but Clear and Destroy answers that the handle is dead, with a picture locked
// before it too, and a later Clear that succeeds does not revive it.
TEST(HpInterface, EveryCallOnAHandleAClearLeftDeadAnswersDead) {
  ZEPH_REQUIRE_TOOL("x264");
  using kvl_h264hp::ThreadManager;
  const auto units = h264hp_test::SplitStream(zt::read_file(Stream()));
  Handle d;
  KvlH264HPDecHandle* h = d.h;
  int32_t ready = 0;
  size_t fed = 0;
  while (fed < units.size() && ready == 0) {
    ASSERT_EQ(KvlH264HPDec_Decode(h, units[fed].data(), int32_t(units[fed].size()), &ready, 0), 0);
    ++fed;
  }
  if (ready == 0) {
    ASSERT_EQ(KvlH264HPDec_FinishDecode(h, 1, &ready), 0);  // no drain left pending
  }
  ASSERT_GT(ready, 0);
  KvlH264HPDecPictureInfo info;
  ASSERT_EQ(KvlH264HPDec_Lock(h, &info), 0);
  ThreadManager::allocationRefusedForTest = true;
  const KvlH264HPDecStat cleared = KvlH264HPDec_Clear(h);
  ThreadManager::allocationRefusedForTest = false;
  ASSERT_EQ(cleared, KVL_H264HPDEC_E_DEAD);
  KvlH264HPDecBehaviors b{};
  int32_t type = -1;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "after the failed clear" : "after a clear that succeeded");
    struct Case {
      const char* what;
      KvlH264HPDecStat got;
    };
    const Case cases[] = {
        {"unlock of the picture locked before", KvlH264HPDec_Unlock(h)},
        {"lock", KvlH264HPDec_Lock(h, &info)},
        {"decode", KvlH264HPDec_Decode(h, units[0].data(), int32_t(units[0].size()), &ready, 0)},
        {"finish", KvlH264HPDec_FinishDecode(h, 1, &ready)},
        {"set decoder type", KvlH264HPDec_SetDecoderType(h, 0)},
        {"get decoder type", KvlH264HPDec_GetDecoderType(h, &type)},
        {"set behaviours", KvlH264HPDec_SetBehaviors(h, {1, 0})},
        {"get behaviours", KvlH264HPDec_GetBehaviors(h, &b)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, KVL_H264HPDEC_E_DEAD) << c.what;
    EXPECT_EQ(ready, 0);
    // Pointers are still checked first.
    EXPECT_EQ(KvlH264HPDec_Lock(h, nullptr), KVL_H264HPDEC_E_ARG);
    if (round == 0) {
      EXPECT_EQ(KvlH264HPDec_Clear(h), KVL_H264HPDEC_OK);
    }
  }
  EXPECT_EQ(type, -1);
}

// Skip levels: 4 shows nothing, 1 and 2 leave the B pictures (not
// references here) undecoded and the others equal ffmpeg's; deblocking
// modes 1 and 2 equal ffmpeg's loop filter skipped for non-reference and for
// all pictures.
TEST(HpInterface, SkipLevelsAndDeblockingModes) {
  ZEPH_REQUIRE_TOOL("x264");
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const auto file = Stream();
  const auto units = h264hp_test::SplitStream(zt::read_file(file));
  const Bytes full = h264hp_test::FfmpegI420(file);
  const size_t frame = 176 * 144 * 3 / 2;
  int intra = 0, withB = 0;
  {
    Handle d;
    for (const auto& s : DecodeUnits(d.h, units)) {
      intra += s.info.first_field_type == 0;
      withB += s.info.first_field_type == 2;
    }
  }
  ASSERT_EQ(intra, 2);
  ASSERT_GT(withB, 0);
  for (int level : {1, 2, 3, 4}) {
    SCOPED_TRACE(level);
    Handle d;
    const auto shown = DecodeUnits(d.h, units, level);
    ASSERT_EQ(shown.size(), 12u);
    int decoded = 0;
    for (size_t k = 0; k < shown.size(); ++k) {
      const auto& s = shown[k];
      if (s.info.is_skipped) continue;
      ++decoded;
      EXPECT_NE(s.info.first_field_type, 2) << k;
      if (level == 3) {
        EXPECT_EQ(s.info.first_field_type, 0) << k;
      }
      EXPECT_TRUE(std::equal(s.i420.begin(), s.i420.end(), full.begin() + long(k * frame))) << k;
    }
    EXPECT_EQ(decoded, level == 4 ? 0 : level == 3 ? intra : 12 - withB);
  }
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    Handle d;
    ASSERT_EQ(KvlH264HPDec_SetBehaviors(d.h, {mode, 0}), 0);
    const auto shown = DecodeUnits(d.h, units);
    EXPECT_TRUE(Joined(shown) == Ffmpeg(file, {"-skip_loop_filter", mode == 1 ? "noref" : "all"}));
  }
}

// Skip level 3 with two views: the base view keeps its intra pictures, the
// second view its anchor pictures, whose P slices refer to the base view only;
// the non-anchor pictures of both views are skipped.
TEST(HpInterface, SkipLevelThreeKeepsTheAnchorPicturesOfTheSecondView) {
  using namespace h264hp_test;
  GenSequence seq;
  seq.maxNumRefFrames = 2;
  seq.maxNumReorderFrames = 0;
  seq.maxDecFrameBuffering = 2;
  StreamGenerator gen(seq);
  std::vector<Bytes> units = {gen.Sps(), gen.SubsetSps(), StreamGenerator::Pps(0),
                              StreamGenerator::Pps(1)};
  for (int au = 0; au < 3; ++au) {
    const bool anchor = au != 1;
    units.push_back(StreamGenerator::Prefix(3, {au == 0 ? 0 : 1, 0, anchor ? 1 : 0, 1}));
    GenPicture base = au == 0 ? GenIdr(0x40) : GenP(au, 2 * au);
    if (au == 2) {
      base.intra = true;  // an intra picture that is no IDR picture
      base.sample = 0xA0;
    }
    units.push_back(gen.Slice(base));
    // Skipped macroblocks, from the base view in anchor pictures (the inter-view
    // picture put first in the list) and from the view's own picture otherwise.
    GenPicture second = GenP(au, 2 * au);
    second.idr = au == 0;
    second.mvc = true;
    second.ppsId = 1;
    second.header = {au == 0 ? 0 : 1, 1, anchor ? 1 : 0, 1};
    if (au == 2) second.modifications = {{5, 0}, {3}};
    units.push_back(gen.Slice(second));
  }
  for (int level : {0, 3}) {
    SCOPED_TRACE(level);
    Handle d;
    const auto shown = DecodeUnits(d.h, units, level);
    ASSERT_EQ(shown.size(), 6u);
    const uint8_t samples[3] = {0x40, 0x40, 0xA0};
    for (size_t k = 0; k < shown.size(); ++k) {
      const Shown& s = shown[k];
      EXPECT_EQ(s.info.view_id, int32_t(k % 2)) << k;
      EXPECT_EQ(s.info.is_broken, 0) << k;
      EXPECT_EQ(s.info.is_skipped, level == 3 && k / 2 == 1) << k;
      if (s.info.is_skipped) continue;
      EXPECT_EQ(s.i420, Bytes(16 * 16 * 3 / 2, samples[k / 2])) << k;
    }
  }
}

}  // namespace
