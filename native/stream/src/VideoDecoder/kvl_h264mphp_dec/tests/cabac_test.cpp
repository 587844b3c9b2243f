// CABAC of the high-profile decoder: the context values against a separate
// transcription of the standard's tables, the arithmetic decoder against the
// standard's encoder, and generated CABAC streams against ffmpeg.
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/cabac.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/h264hp_error.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/macroblock.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_samples.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_stream_gen.h"
#include "zeph_test.h"

namespace {

namespace zt = zeph::test;
using h264hp_test::BitWriter;
using h264hp_test::Bytes;
using h264hp_test::CabacWriter;
using kvl_h264hp::CabacEngine;
using kvl_h264hp::DecodeError;

// (m, n) of some contexts of each table, for I slices and cabac_init_idc 0,
// 1 and 2, transcribed from the standard apart from the decoder's table.
struct ContextValue {
  int ctxIdx;
  int mn[4][2];  // I, then idc 0 to 2; I values of P-only contexts are not used
};

const ContextValue kContextValues[] = {
    {0, {{20, -15}, {20, -15}, {20, -15}, {20, -15}}},
    {6, {{-28, 127}, {-28, 127}, {-28, 127}, {-28, 127}}},
    {11, {{0, 0}, {23, 33}, {22, 25}, {29, 16}}},
    {24, {{0, 0}, {18, 64}, {26, 34}, {20, 40}}},
    {40, {{0, 0}, {-3, 69}, {-2, 69}, {-11, 89}}},
    {54, {{0, 0}, {-7, 67}, {-1, 66}, {3, 55}}},
    {60, {{0, 41}, {0, 41}, {0, 41}, {0, 41}}},
    {64, {{-9, 83}, {-9, 83}, {-9, 83}, {-9, 83}}},
    {70, {{0, 11}, {0, 45}, {13, 15}, {7, 34}}},
    {85, {{-17, 123}, {-7, 92}, {0, 80}, {11, 80}}},
    {105, {{-7, 93}, {-2, 85}, {-13, 103}, {-4, 86}}},
    {166, {{24, 0}, {11, 28}, {4, 45}, {4, 39}}},
    {227, {{-3, 71}, {-6, 76}, {-23, 112}, {-24, 115}}},
    {277, {{-6, 93}, {-13, 106}, {-21, 126}, {-22, 127}}},
    {338, {{15, 6}, {14, 11}, {19, -6}, {17, -13}}},
    {399, {{31, 21}, {12, 40}, {25, 32}, {21, 33}}},
    {402, {{-17, 120}, {-4, 79}, {-5, 85}, {-3, 78}}},
    {436, {{-14, 106}, {-5, 85}, {-3, 81}, {-3, 78}}},
};

TEST(CabacContexts, TablesHoldTheStandardsValues) {
  for (const ContextValue& v : kContextValues) {
    SCOPED_TRACE(v.ctxIdx);
    const bool pOnly = v.ctxIdx >= 11 && v.ctxIdx <= 59;
    if (!pOnly) {
      EXPECT_EQ(kvl_h264hp::kCabacInitI[v.ctxIdx][0], v.mn[0][0]);
      EXPECT_EQ(kvl_h264hp::kCabacInitI[v.ctxIdx][1], v.mn[0][1]);
    }
    for (int idc = 0; idc < 3; ++idc) {
      EXPECT_EQ(kvl_h264hp::kCabacInitPB[idc][v.ctxIdx][0], v.mn[1 + idc][0]) << "idc " << idc;
      EXPECT_EQ(kvl_h264hp::kCabacInitPB[idc][v.ctxIdx][1], v.mn[1 + idc][1]) << "idc " << idc;
    }
  }
}

TEST(CabacContexts, InitialisationCode) {
  // s <= 63: MPS 0, state 63 - s; s >= 64: MPS 1, state s - 64.
  EXPECT_EQ(kvl_h264hp::CabacInitContext(0, 64, 0), 64);
  EXPECT_EQ(kvl_h264hp::CabacInitContext(0, 64, 51), 64);
  EXPECT_EQ(kvl_h264hp::CabacInitContext(20, -15, 26), 17);
  EXPECT_EQ(kvl_h264hp::CabacInitContext(-28, 127, 51), 37);
  EXPECT_EQ(kvl_h264hp::CabacInitContext(-28, 127, -5), 126);  // QP below 0 counts as 0
  EXPECT_EQ(kvl_h264hp::CabacInitContext(20, -15, 0), 1);      // clipped to 1..126
}

// Bins of every kind coded by the standard's encoder decode to themselves.
TEST(CabacEngine, DecodesWhatTheStandardsEncoderWrote) {
  std::mt19937 rng(7);
  for (int qp : {0, 26, 51}) {
    SCOPED_TRACE(qp);
    BitWriter w;
    w.u(3, 5);  // slice data starting inside a byte
    while (w.bits() % 8) w.u(1, 1);
    CabacWriter c(w, kvl_h264hp::kCabacInitPB[1], kvl_h264hp::kCabacContexts, qp);
    struct Op {
      int kind, ctx, bin;
    };
    std::vector<Op> ops;
    for (int i = 0; i < 20000; ++i) {
      const int kind = rng() % 10 < 7 ? 0 : rng() % 10 < 8 ? 1 : 2;
      const int ctx = static_cast<int>(rng() % 12);  // few contexts: skewed states
      // Skewed bins so that states run to both ends.
      const int bin = kind == 2 ? 0 : (rng() % 100) < (ctx < 6 ? 92 : 15) ? 1 : 0;
      ops.push_back({kind, ctx, bin});
      if (kind == 0) c.Bin(ctx, bin);
      if (kind == 1) c.Bypass(bin);
      if (kind == 2) c.Terminate(0);
    }
    c.Terminate(1);
    w.align();
    const Bytes data = w.bytes();

    uint8_t contexts[kvl_h264hp::kCabacContexts];
    kvl_h264hp::InitCabacContexts(contexts, 0, 1, qp);
    int32_t error = 0;
    CabacEngine e;
    e.errorCode = &error;
    e.Start(data.data(), static_cast<int32_t>(data.size()), 3);
    for (size_t i = 0; i < ops.size(); ++i) {
      const Op& op = ops[i];
      const int got = op.kind == 0   ? e.DecodeDecision(contexts[op.ctx])
                      : op.kind == 1 ? e.DecodeBypass()
                                     : e.DecodeTerminate();
      ASSERT_EQ(got, op.bin) << "bin " << i;
    }
    EXPECT_EQ(e.DecodeTerminate(), 1);
    EXPECT_EQ(e.UnusedBytes(), data.data() + data.size());
  }
}

// The standard's decoding process one bit at a time, as the reference for the
// engine's reading ahead: it fails at the first bit past the end.
struct SerialCabac {
  const uint8_t* data;
  size_t bits;
  size_t pos = 0;
  uint32_t range = 510, offset = 0;
  bool failed = false;

  int Bit() {
    if (pos >= bits) {
      failed = true;
      return 0;
    }
    const int b = (data[pos >> 3] >> (7 - (pos & 7))) & 1;
    ++pos;
    return b;
  }
  void Renorm() {
    while (range < 256) {
      range <<= 1;
      offset = (offset << 1) | static_cast<uint32_t>(Bit());
    }
  }
  void Start(size_t byte) {
    pos = 8 * byte;
    for (int i = 0; i < 9; ++i) offset = (offset << 1) | static_cast<uint32_t>(Bit());
  }
  int Decision(uint8_t& ctx) {
    const uint32_t s = ctx;
    const uint32_t lps = kvl_h264hp::kCabacCodes.lps[s][(range >> 6) & 3];
    range -= lps;
    uint32_t isLps = 0;
    if (offset >= range) {
      offset -= range;
      range = lps;
      isLps = 1;
    }
    ctx = kvl_h264hp::kCabacCodes.next[2 * s + isLps];
    Renorm();
    return static_cast<int>(isLps ^ (s >> 6));
  }
  int Bypass() {
    offset = (offset << 1) | static_cast<uint32_t>(Bit());
    if (offset >= range) {
      offset -= range;
      return 1;
    }
    return 0;
  }
  int Terminate() {
    range -= 2;
    if (offset >= range) return 1;
    Renorm();
    return 0;
  }
};

// Cut anywhere, a payload fails at the bin where the standard's decoder first
// needs a bit past the cut, with the same bins before it.
TEST(CabacEngine, FailsWhereTheStandardsDecoderRunsOut) {
  std::mt19937 rng(5);
  BitWriter w;
  w.u(8, 0x55);
  CabacWriter c(w, kvl_h264hp::kCabacInitPB[0], kvl_h264hp::kCabacContexts, 30);
  std::vector<int> kinds;
  for (int i = 0; i < 600; ++i) {
    const int kind = rng() % 10 < 6 ? 0 : rng() % 10 < 8 ? 1 : 2;
    const int ctx = static_cast<int>(rng() % 8);
    const int bin = kind == 2 ? 0 : static_cast<int>(rng() % 100 < (ctx < 4 ? 90 : 30));
    kinds.push_back(kind * 16 + ctx);
    if (kind == 0) c.Bin(ctx, bin);
    if (kind == 1) c.Bypass(bin);
    if (kind == 2) c.Terminate(0);
  }
  c.Terminate(1);
  w.align();
  const Bytes data = w.bytes();
  for (size_t cut = 3; cut <= data.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Bytes part(data.begin(), data.begin() + static_cast<ptrdiff_t>(cut));
    uint8_t ours[kvl_h264hp::kCabacContexts], theirs[kvl_h264hp::kCabacContexts];
    kvl_h264hp::InitCabacContexts(ours, 0, 0, 30);
    kvl_h264hp::InitCabacContexts(theirs, 0, 0, 30);
    SerialCabac ref{part.data(), 8 * part.size()};
    ref.Start(1);
    int32_t error = 0;
    CabacEngine e;
    e.errorCode = &error;
    e.Start(part.data(), static_cast<int32_t>(part.size()), 8);
    size_t i = 0;
    for (; i < kinds.size(); ++i) {
      const int kind = kinds[i] >> 4, ctx = kinds[i] & 15;
      const int want = kind == 0   ? ref.Decision(theirs[ctx])
                       : kind == 1 ? ref.Bypass()
                                   : ref.Terminate();
      int got = -1;
      try {
        got = kind == 0   ? e.DecodeDecision(ours[ctx])
              : kind == 1 ? e.DecodeBypass()
                          : e.DecodeTerminate();
      } catch (const DecodeError&) {
        got = -1;
      }
      ASSERT_EQ(got < 0, ref.failed) << "bin " << i;
      if (ref.failed) break;
      ASSERT_EQ(got, want) << "bin " << i;
    }
    EXPECT_EQ(i == kinds.size(), cut == data.size());
  }
}

TEST(CabacEngine, ReadsNothingBeyondThePayload) {
  const uint8_t bytes[] = {0x12, 0x34, 0x56};
  int32_t error = 0;
  CabacEngine e;
  e.errorCode = &error;
  // Fewer than two bytes after the header.
  EXPECT_THROW(e.Start(bytes, 3, 9), DecodeError);
  EXPECT_EQ(error, kvl_h264hp::kErrMalformed);
  // A bypass bin with one bit read ahead reads no byte and leaves none.
  error = 0;
  e.Start(bytes, 2, 0);
  e.range = 256;
  e.value = uint64_t(50) << CabacEngine::kOffsetShift;
  e.avail = 1;
  EXPECT_EQ(e.DecodeBypass(), 0);
  EXPECT_EQ(e.avail, 0);
  EXPECT_EQ(error, 0);
  // A decision bin that needs a byte at the end is an error, though the bin
  // itself was decided.
  e.Start(bytes, 2, 0);
  e.range = 256;
  e.value &= ~uint64_t(0) << CabacEngine::kOffsetShift;
  e.avail = 0;
  uint8_t context = 64;
  EXPECT_THROW(e.DecodeDecision(context), DecodeError);
  EXPECT_EQ(error, kvl_h264hp::kErrMalformed);
}

h264hp_test::GenStream CabacGenStream() {
  h264hp_test::GenStream g;
  g.seq.cabac = true;
  g.seq.cabacInitI = kvl_h264hp::kCabacInitI;
  g.seq.cabacInitPB = kvl_h264hp::kCabacInitPB;
  g.seq.widthMbs = 3;
  g.seq.heightMapUnits = 2;
  g.seq.maxNumRefFrames = 1;
  g.seq.maxNumReorderFrames = 0;
  g.seq.maxDecFrameBuffering = 1;
  return g;
}

// I_PCM macroblocks among skipped ones in P slices of each cabac_init_idc:
// ffmpeg shows the PCM samples where they were placed and the reference
// elsewhere, so the contexts written are the standard's; the decoder parses
// every slice without error and decodes the I_PCM pictures like ffmpeg.
TEST(CabacStreams, SkippedAndPcmMacroblocksOfEachInitIdc) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  auto g = CabacGenStream();
  g.pictures.push_back(h264hp_test::GenIdr(0x30));
  const std::vector<int> pcm[3] = {{0}, {1, 2, 4}, {3, 5}};
  for (int idc = 0; idc < 3; ++idc) {
    auto p = h264hp_test::GenP(1 + idc, 2 + 2 * idc);
    p.cabacInitIdc = idc;
    p.pcmMbs = pcm[idc];
    p.sample = static_cast<uint8_t>(0x50 + 0x20 * idc);
    g.pictures.push_back(p);
  }
  zt::TempDir tmp;
  const Bytes data = g.Encode();
  zt::write_file(tmp / "gen.264", data);
  const Bytes want = h264hp_test::FfmpegI420(tmp / "gen.264");
  const size_t frame = 48 * 32 * 3 / 2;
  ASSERT_EQ(want.size(), 4 * frame);
  uint8_t previous[6] = {0x30, 0x30, 0x30, 0x30, 0x30, 0x30};
  for (int idc = 0; idc < 3; ++idc) {
    for (int mb = 0; mb < 6; ++mb) {
      if (std::count(pcm[idc].begin(), pcm[idc].end(), mb))
        previous[mb] = uint8_t(0x50 + 0x20 * idc);
      const size_t luma = size_t(1 + idc) * frame + size_t(mb / 3) * 16 * 48 + size_t(mb % 3) * 16;
      EXPECT_EQ(want[luma + 5 * 48 + 7], previous[mb]) << "idc " << idc << " macroblock " << mb;
    }
  }
  const auto order = h264hp_test::Decode(data);
  ASSERT_EQ(order.pictures.size(), 4u);
  for (const auto& p : order.pictures) EXPECT_FALSE(p.info.is_broken);
  ASSERT_EQ(order.pictures[0].i420.size(), frame);
  EXPECT_TRUE(
      std::equal(order.pictures[0].i420.begin(), order.pictures[0].i420.end(), want.begin()));
}

// One Intra_16x16 macroblock (DC prediction, no residual) whose mb_qp_delta
// is a unary value of `ones` one bins.
std::function<void(CabacWriter&, BitWriter&)> LongDeltaQp(int ones) {
  return [ones](CabacWriter& c, BitWriter&) {
    c.Bin(3, 1);     // mb_type: not I_NxN
    c.Terminate(0);  // not I_PCM
    c.Bin(6, 0);     // no luma pattern
    c.Bin(7, 0);     // no chroma pattern
    c.Bin(9, 1);     // prediction mode 2 (DC)
    c.Bin(10, 0);
    c.Bin(64, 0);  // intra_chroma_pred_mode DC
    for (int i = 0; i < ones; ++i) c.Bin(i == 0 ? 60 : i == 1 ? 62 : 63, 1);
    c.Bin(ones == 1 ? 62 : 63, 0);
    c.Bin(85 + 3, 0);  // coded_block_flag of the luma DC block
    c.Terminate(1);
  };
}

// mb_qp_delta with 52 one bins (-26) decodes like ffmpeg; 60 one bins, more
// than any conforming value, break the picture without reading on, and the
// next IDR picture decodes.
TEST(CabacStreams, UnaryValuesHaveALengthLimit) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  for (int ones : {52, 60}) {
    SCOPED_TRACE(ones);
    auto g = CabacGenStream();
    g.seq.widthMbs = 1;
    g.seq.heightMapUnits = 1;
    auto first = h264hp_test::GenIdr();
    first.cabacMacroblocks = LongDeltaQp(ones);
    auto second = h264hp_test::GenIdr(0x40);
    second.idrPicId = 1;
    g.pictures = {first, second};
    const auto order = h264hp_test::Decode(g.Encode());
    ASSERT_EQ(order.pictures.size(), 2u);
    EXPECT_EQ(order.pictures[0].info.is_broken != 0, ones > 52);
    EXPECT_FALSE(order.pictures[1].info.is_broken);
    ASSERT_EQ(order.pictures[1].i420.size(), 384u);
    EXPECT_EQ(order.pictures[1].i420[0], 0x40);
    if (ones == 52) {
      zt::TempDir tmp;
      zt::write_file(tmp / "gen.264", g.Encode());
      const Bytes want = h264hp_test::FfmpegI420(tmp / "gen.264");
      ASSERT_EQ(want.size(), 768u);
      EXPECT_TRUE(
          std::equal(order.pictures[0].i420.begin(), order.pictures[0].i420.end(), want.begin()));
    }
  }
}

// Sub-macroblock types of P and B slices: 8x8 mode (0 direct, 4 8x8, 5 8x4,
// 6 4x8, 7 4x4) and prediction lists (0 list 0, 1 list 1, 2 both).
TEST(SubMacroblockTypes, ModesAndListsOfEachType) {
  struct Case {
    int sliceType, subType, mode, dir;
  };
  const Case cases[] = {
      {0, 0, 4, 0}, {0, 1, 5, 0}, {0, 2, 6, 0},  {0, 3, 7, 0},  {1, 0, 0, 2},  {1, 1, 4, 0},
      {1, 2, 4, 1}, {1, 3, 4, 2}, {1, 4, 5, 0},  {1, 5, 6, 0},  {1, 6, 5, 1},  {1, 7, 6, 1},
      {1, 8, 5, 2}, {1, 9, 6, 2}, {1, 10, 7, 0}, {1, 11, 7, 1}, {1, 12, 7, 2},
  };
  for (const Case& c : cases) {
    kvl_h264hp::MacroblockRecord mb;
    ASSERT_TRUE(kvl_h264hp::SetB8Mode(mb, c.sliceType, uint32_t(c.subType), 2));
    EXPECT_EQ(mb.b8Mode[2], c.mode) << c.sliceType << " " << c.subType;
    EXPECT_EQ(mb.b8PredDir[2], c.dir) << c.sliceType << " " << c.subType;
    EXPECT_EQ(kvl_h264hp::BType2CtxRef(mb.b8Mode[2]), c.mode > 3 ? 1 : 0);
  }
  kvl_h264hp::MacroblockRecord mb;
  EXPECT_FALSE(kvl_h264hp::SetB8Mode(mb, 0, 4, 0));
  EXPECT_FALSE(kvl_h264hp::SetB8Mode(mb, 1, 13, 0));
}

}  // namespace
