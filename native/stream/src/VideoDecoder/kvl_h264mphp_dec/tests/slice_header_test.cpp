// The second reading of slice headers (as the decoding stage reads them) and the
// weighted-prediction tables it builds.
#include <gtest/gtest.h>

#include <map>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_corpus.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_test_util.h"

using namespace h264hp_test;
using namespace kvl_h264hp;

namespace {

// Reads the header of a slice unit a second time, as the decoding stage does,
// with the parameter sets the first reading left active.
int32_t SecondReading(const DecoderContext& ctx, const Bytes& unit, SliceRecord& s,
                      SliceDecodeState& state, int32_t poc = 0) {
  NalUnitRecord nal;
  if (!ConvertRBSPtoNALU(unit.data(), static_cast<uint32_t>(unit.size()), nal)) return -3;
  s.nal_unit_type = nal.nalUnitType;
  s.nal_ref_idc = nal.nalRefIdc;
  s.idrFlag = nal.nalUnitType == 5;
  SliceHeaderSource src;
  src.sps = ctx.activeSps;
  src.pps = ctx.activePps;
  src.poc = src.topPoc = src.bottomPoc = poc;
  BitReader r;
  ConvertNALUtoBitstream(nal, r);
  try {
    DecodeSliceHeader(src, s, state, r);
  } catch (const DecodeError& e) {
    return e.code;
  }
  return 0;
}

int64_t Value(const TraceFields& f, const std::string& name, int64_t absent) {
  for (const auto& [n, v] : f)
    if (n == name) return v;
  return absent;
}

// Every slice of the stream: what the second reading stores equals ffmpeg's trace.
// Returns the number of slices whose weights were compared.
int CompareSecondReading(const zt::fs::path& file) {
  auto trace = FfmpegTrace(file);
  std::erase_if(trace, [](const TraceNal& n) { return n.type != 1 && n.type != 5; });
  auto ctx = NewContext();
  size_t k = 0;
  int weighted = 0;
  for (const auto& unit : SplitStream(zt::read_file(file))) {
    const int type = unit.empty() ? -1 : (unit[0] & 0x1F);
    const int32_t first = Dispatch(*ctx, unit);
    if (type != 1 && type != 5) continue;
    const std::string where = file.filename().string() + " slice " + std::to_string(k);
    if (k >= trace.size()) {
      ADD_FAILURE() << where << ": ffmpeg printed fewer slices";
      return weighted;
    }
    const TraceFields& t = trace[k++].fields;
    EXPECT_EQ(first, 0) << where;
    if (first != 0) continue;
    auto s = std::make_unique<SliceRecord>();
    SliceDecodeState state;
    if (SecondReading(*ctx, unit, *s, state) != 0) {
      ADD_FAILURE() << where << ": second reading refused";
      continue;
    }
    EXPECT_EQ(s->first_mb_in_slice, Value(t, "first_mb_in_slice", -1)) << where;
    EXPECT_EQ(s->slice_type, Value(t, "slice_type", -1) % 5) << where;
    EXPECT_EQ(state.sliceType, s->slice_type) << where;
    EXPECT_EQ(s->slice_qp_delta, Value(t, "slice_qp_delta", -100)) << where;
    EXPECT_EQ(s->SliceQPY, 26 + ctx->activePps->pic_init_qp_minus26 + s->slice_qp_delta);
    EXPECT_EQ(state.currQP, s->SliceQPY) << where;
    EXPECT_EQ(state.cabac_init_idc, Value(t, "cabac_init_idc", 0)) << where;
    EXPECT_EQ(state.direct_spatial_mv_pred_flag, Value(t, "direct_spatial_mv_pred_flag", 0));
    EXPECT_EQ(s->disable_deblocking_filter_idc, Value(t, "disable_deblocking_filter_idc", 0));
    if (s->disable_deblocking_filter_idc != 1) {
      EXPECT_EQ(s->FilterOffsetA, 2 * Value(t, "slice_alpha_c0_offset_div2", 0)) << where;
      EXPECT_EQ(s->FilterOffsetB, 2 * Value(t, "slice_beta_offset_div2", 0)) << where;
    }
    EXPECT_EQ(s->num_ref_idx_active[0], ctx->slice.num_ref_idx_active[0]) << where;
    EXPECT_EQ(s->num_ref_idx_active[1], ctx->slice.num_ref_idx_active[1]) << where;
    const bool explicitTable = (s->slice_type == 0 && ctx->activePps->weighted_pred_flag) ||
                               (s->slice_type == 1 && ctx->activePps->weighted_bipred_idc == 1);
    const bool weightedSlice =
        explicitTable || (s->slice_type == 1 && ctx->activePps->weighted_bipred_idc == 2);
    EXPECT_EQ(s->weights != nullptr, weightedSlice) << where;
    if (!explicitTable || !s->weights) continue;
    const auto& w = *s->weights;
    EXPECT_EQ(w.weightedFlag, 1) << where;
    ++weighted;
    const int64_t lumaDenom = Value(t, "luma_log2_weight_denom", -1);
    const int64_t chromaDenom = Value(t, "chroma_log2_weight_denom", -1);
    EXPECT_EQ(w.lumaLog2Denom, lumaDenom) << where;
    EXPECT_EQ(w.chromaLog2Denom, chromaDenom) << where;
    EXPECT_EQ(w.lumaRound, lumaDenom ? 1 << (lumaDenom - 1) : 0) << where;
    for (int list = 0; list < (s->slice_type == 1 ? 2 : 1); ++list) {
      const std::string l = "_l" + std::to_string(list);
      for (int i = 0; i < s->num_ref_idx_active[list]; ++i) {
        const std::string idx = "[" + std::to_string(i) + "]";
        const bool luma = Value(t, "luma_weight" + l + "_flag" + idx, 0) != 0;
        EXPECT_EQ(w.uniWeight[list][i][0],
                  luma ? Value(t, "luma_weight" + l + idx, -999) : 1 << lumaDenom)
            << where << " list " << list << " entry " << i;
        EXPECT_EQ(w.wpOffset[list][i][0], luma ? Value(t, "luma_offset" + l + idx, -999) : 0)
            << where;
        const bool chroma = Value(t, "chroma_weight" + l + "_flag" + idx, 0) != 0;
        for (int c = 0; c < 2; ++c) {
          const std::string ci = idx + "[" + std::to_string(c) + "]";
          EXPECT_EQ(w.uniWeight[list][i][1 + c],
                    chroma ? Value(t, "chroma_weight" + l + ci, -999) : 1 << chromaDenom)
              << where;
          EXPECT_EQ(w.wpOffset[list][i][1 + c],
                    chroma ? Value(t, "chroma_offset" + l + ci, -999) : 0)
              << where;
        }
      }
    }
    if (s->slice_type == 1) {
      for (int i = 0; i < s->num_ref_idx_active[0]; ++i)
        for (int j = 0; j < s->num_ref_idx_active[1]; ++j)
          for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(w.biWeight[0][i][j][c], w.uniWeight[0][i][c]);
            EXPECT_EQ(w.biWeight[1][i][j][c], w.uniWeight[1][j][c]);
          }
    }
  }
  EXPECT_EQ(k, trace.size()) << file;
  return weighted;
}

}  // namespace

TEST(H264SliceHeaderSecondReading, MatchesFfmpegTrace) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("x264");
  int weighted = 0;
  for (const auto& [name, options] : X264Corpus())
    weighted += CompareSecondReading(X264(name, "320x240", options));
  weighted += CompareSecondReading(
      X264("fade-weights", "320x240", {"--weightp", "2", "--bframes", "0", "--ref", "3"}));
  for (const char* f : {"CVFC1_Sony_C.jsv", "MR1_BT_A.h264", "test_vd_1d.264", "CI_MW_D.264"})
    CompareSecondReading(zt::testdata_dir() / "h264" / f);
  EXPECT_GT(weighted, 4);
}

namespace {

// A minimal frame SPS (4-bit frame_num, POC type 2) and PPS with the given
// weighting, and a slice header writer for them.
Bytes WeightSps(bool frameMbsOnly = true) {
  BitWriter w;
  w.u(8, 100);
  w.u(8, 0);
  w.u(8, 40);
  w.ue(0);
  w.ue(1);  // 4:2:0
  w.ue(0);
  w.ue(0);
  w.u(1, 0);
  w.u(1, 0);
  w.ue(0);  // log2_max_frame_num_minus4
  w.ue(2);  // POC type 2
  w.ue(4);
  w.u(1, 0);
  w.ue(3);
  w.ue(2);
  w.u(1, frameMbsOnly);
  if (!frameMbsOnly) w.u(1, 1);  // MBAFF
  w.u(1, 1);
  w.u(1, 0);
  w.u(1, 0);
  w.trailing();
  return w.nal(0x67);
}

Bytes WeightPps(int weightedPred, int bipred, int cabac = 0) {
  BitWriter w;
  w.ue(0);
  w.ue(0);
  w.u(1, cabac);
  w.u(1, 0);
  w.ue(0);
  w.ue(0);
  w.ue(0);
  w.u(1, weightedPred);
  w.u(2, bipred);
  w.se(0);
  w.se(0);
  w.se(0);
  w.u(1, 1);
  w.u(1, 0);
  w.u(1, 0);
  w.trailing();
  return w.nal(0x68);
}

struct WeightSliceSpec {
  int type = 1;  // 0 P, 1 B
  int refs[2] = {1, 1};
  bool table = false;               // write pred_weight_table
  std::vector<int> lumaWeights[2];  // one per entry when given
  int cabacInit = -1;               // written when >= 0
  int fieldPic = -1;
};

Bytes WeightSlice(const WeightSliceSpec& s) {
  BitWriter w;
  w.ue(0);
  w.ue(s.type);
  w.ue(0);
  w.u(4, 1);
  if (s.fieldPic >= 0) {
    w.u(1, s.fieldPic);
    if (s.fieldPic) w.u(1, 0);
  }
  if (s.type == 1) w.u(1, 1);
  w.u(1, 1);  // override
  w.ue(s.refs[0] - 1);
  if (s.type == 1) w.ue(s.refs[1] - 1);
  w.u(1, 0);
  if (s.type == 1) w.u(1, 0);
  if (s.table) {
    w.ue(6);  // luma_log2_weight_denom
    w.ue(2);  // chroma_log2_weight_denom
    for (int list = 0; list < (s.type == 1 ? 2 : 1); ++list) {
      for (int i = 0; i < s.refs[list]; ++i) {
        const bool given = i < static_cast<int>(s.lumaWeights[list].size());
        w.u(1, given);
        if (given) {
          w.se(s.lumaWeights[list][i]);
          w.se(-i);
        }
        w.u(1, 0);
      }
    }
  }
  w.u(1, 0);  // adaptive_ref_pic_marking_mode_flag
  if (s.cabacInit >= 0) w.ue(s.cabacInit);
  w.se(0);
  w.ue(0);
  w.se(0);
  w.se(0);
  w.trailing();
  return w.nal(0x21);
}

}  // namespace

// A B slice with explicit weights keeps a weight per list-1 entry, and the
// bi-prediction sets pair them with the list-0 weights.
TEST(H264SliceHeaderSecondReading, ExplicitBiWeights) {
  auto ctx = NewContext();
  ASSERT_EQ(Dispatch(*ctx, WeightSps()), 0);
  ASSERT_EQ(Dispatch(*ctx, WeightPps(1, 1)), 0);
  WeightSliceSpec spec;
  spec.refs[0] = 2;
  spec.refs[1] = 3;
  spec.table = true;
  spec.lumaWeights[0] = {70};
  spec.lumaWeights[1] = {10, 20, 30};
  const Bytes unit = WeightSlice(spec);
  ASSERT_EQ(Dispatch(*ctx, unit), 0);
  auto s = std::make_unique<SliceRecord>();
  SliceDecodeState state;
  ASSERT_EQ(SecondReading(*ctx, unit, *s, state), 0);
  const auto& w = *s->weights;
  EXPECT_EQ(w.weightedFlag, 1);
  EXPECT_EQ(w.implicitFlag, 0);
  EXPECT_EQ(w.lumaLog2Denom, 6);
  EXPECT_EQ(w.chromaLog2Denom, 2);
  EXPECT_EQ(w.lumaRound, 32);
  EXPECT_EQ(w.chromaRound, 2);
  EXPECT_EQ(w.uniWeight[0][0][0], 70);
  EXPECT_EQ(w.uniWeight[0][1][0], 64);  // absent: 2^denominator
  EXPECT_EQ(w.uniWeight[0][1][1], 4);
  EXPECT_EQ(w.wpOffset[1][2][0], -2);
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(w.uniWeight[1][j][0], 10 * (j + 1));
    EXPECT_EQ(w.biWeight[1][1][j][0], 10 * (j + 1));
    EXPECT_EQ(w.biWeight[0][1][j][0], 64);
    EXPECT_EQ(w.biWeight[0][0][j][0], 70);
  }
}

// Implicit weights (clause 8.4.2.3.1), worked by hand.
TEST(H264SliceHeaderSecondReading, ImplicitWeightCases) {
  struct Case {
    const char* name;
    int32_t curr, poc0, poc1;
    bool longTerm;
    int32_t w0, w1;
  } cases[] = {
      {"midway", 2, 0, 4, false, 32, 32},
      {"a quarter of the way", 1, 0, 4, false, 48, 16},
      {"references in the past", 8, 0, 4, false, -64, 128},
      {"td 0", 3, 4, 4, false, 32, 32},
      {"long-term", 1, 0, 4, true, 32, 32},
      {"current far outside (w1 above 128)", 40, 0, 4, false, 32, 32},
      {"current far before (w1 below -64)", -40, 0, 4, false, 32, 32},
      {"differences clipped to 127", 1000, 0, 500, false, 0, 64},
  };
  for (const auto& c : cases) {
    int32_t w0 = 0, w1 = 0;
    ImplicitWeights(c.curr, c.poc0, c.poc1, c.longTerm, &w0, &w1);
    EXPECT_EQ(w0, c.w0) << c.name;
    EXPECT_EQ(w1, c.w1) << c.name;
  }
}

// Implicit mode: frame sets from the frame lists and, in an MBAFF frame, sets
// 2 to 5 from the field lists with the top and bottom counts.
TEST(H264SliceHeaderSecondReading, ImplicitTablesOfAnMbaffFrame) {
  auto ctx = NewContext();
  ASSERT_EQ(Dispatch(*ctx, WeightSps(false)), 0);
  ASSERT_EQ(Dispatch(*ctx, WeightPps(0, 2)), 0);
  WeightSliceSpec spec;
  spec.fieldPic = 0;
  spec.refs[0] = 2;
  spec.refs[1] = 1;
  const Bytes unit = WeightSlice(spec);
  ASSERT_EQ(Dispatch(*ctx, unit), 0);
  auto s = std::make_unique<SliceRecord>();
  s->MbaffFrameFlag = 1;
  s->refs.size[0] = 2;
  s->refs.size[1] = 1;
  s->refPoc[0][0] = 0;
  s->refPoc[0][1] = -8;
  s->refPoc[1][0] = 8;
  s->refs.isLongTerm[0][1] = 1;
  s->refs.size[2] = s->refs.size[4] = 4;
  s->refs.size[3] = s->refs.size[5] = 2;
  const int32_t field0[4] = {0, 1, -8, -7}, field1[2] = {8, 9};
  for (int i = 0; i < 4; ++i) s->refPoc[2][i] = s->refPoc[4][i ^ 1] = field0[i];
  for (int i = 0; i < 2; ++i) s->refPoc[3][i] = s->refPoc[5][i ^ 1] = field1[i];
  SliceDecodeState state;
  SliceHeaderSource src{ctx->activeSps, ctx->activePps, 2, 2, 3};
  NalUnitRecord nal;
  ASSERT_EQ(ConvertRBSPtoNALU(unit.data(), static_cast<uint32_t>(unit.size()), nal), 1);
  s->nal_unit_type = 1;
  s->nal_ref_idc = 1;
  BitReader r;
  ConvertNALUtoBitstream(nal, r);
  DecodeSliceHeader(src, *s, state, r);
  const auto& w = *s->weights;
  EXPECT_EQ(w.implicitFlag, 1);
  EXPECT_EQ(w.lumaLog2Denom, 5);
  EXPECT_EQ(w.chromaRound, 16);
  EXPECT_EQ(w.uniWeight[1][5][2], 32);
  // Frame: current 2 between 0 and 8: w1 = 16; the long-term entry gives 32, 32.
  EXPECT_EQ(w.biWeight[0][0][0][0], 48);
  EXPECT_EQ(w.biWeight[1][0][0][1], 16);
  EXPECT_EQ(w.biWeight[0][1][0][0], 32);
  // Top fields (current 2): top 0 against top 8 as in the frame; bottom 1 against
  // top 8: tb 1, td 7, tx 2341, scale (2341 + 32) >> 6 = 37, w1 = 9.
  EXPECT_EQ(w.biWeight[3][0][0][0], 16);
  EXPECT_EQ(w.biWeight[3][1][0][0], 9);
  EXPECT_EQ(w.biWeight[2][1][0][2], 55);
  // Bottom fields (current 3): list 4 starts with the bottom field 1, list 5 with 9:
  // tb 2, td 8, tx 2048, scale 64, w1 16.
  EXPECT_EQ(w.biWeight[5][0][0][0], 16);
  EXPECT_EQ(w.biWeight[4][0][0][0], 48);
  // Past the lists nothing is written.
  EXPECT_EQ(w.biWeight[2][4][0][0], 0);
}

TEST(H264SliceHeaderSecondReading, Refusals) {
  struct Case {
    const char* name;
    WeightSliceSpec spec;
    int cabac;
    int32_t result;
  } cases[] = {
      {"cabac_init_idc 2", {0, {1, 1}, false, {}, 2}, 1, 0},
      {"cabac_init_idc 3", {0, {1, 1}, false, {}, 3}, 1, -3},
      {"16 references in a frame", {0, {16, 1}, false, {}, -1}, 0, 0},
      {"17 references in a frame", {0, {17, 1}, false, {}, -1}, 0, -3},
      {"B with 17 list-1 references", {1, {1, 17}, false, {}, -1}, 0, -3},
      {"luma weight 128", {0, {1, 1}, true, {{128}, {}}, -1}, 0, -3},
  };
  for (const auto& c : cases) {
    auto ctx = NewContext();
    ASSERT_EQ(Dispatch(*ctx, WeightSps()), 0);
    ASSERT_EQ(Dispatch(*ctx, WeightPps(c.spec.table ? 1 : 0, 0, c.cabac)), 0);
    const Bytes unit = WeightSlice(c.spec);
    EXPECT_EQ(Dispatch(*ctx, unit), c.result) << c.name;
    if (ctx->activePps == nullptr) continue;
    auto s = std::make_unique<SliceRecord>();
    SliceDecodeState state;
    EXPECT_EQ(SecondReading(*ctx, unit, *s, state), c.result) << c.name;
    EXPECT_EQ(state.decodeError, c.result) << c.name;
  }
}
