// Parameter sets made by hand: what is refused, what is accepted, and how a new
// set replaces and activates the old one.
#include <gtest/gtest.h>

#include <functional>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_test_util.h"

using namespace h264hp_test;
using namespace kvl_h264hp;

namespace {

// Holds the coded syntax values of a sequence parameter set, not the derived ones: widthMbsMinus1
// 19 and heightUnitsMinus1 14 stand for 20 x 15 macroblocks, or 320x240. Left unedited, the set is
// accepted, so a test case changes just what it is about. The members have 64 bits so that a case
// can write a code that does not fit in 32, such as the id 0x1FFFFFFFE.
struct SpsSpec {
  // The slice writers below hard-code field widths that follow from these defaults: log2FrameNum 0
  // gives a frame_num of 0 + 4 bits, and log2Poc 2 gives a POC lsb of 2 + 4 = 6 bits. Change them
  // together.
  uint64_t profile = 100, reserved = 0, level = 30, id = 0, chroma = 1, depthLuma = 0,
           depthChroma = 0, bypass = 0, log2FrameNum = 0, pocType = 0, log2Poc = 2, maxRefs = 2,
           widthMbsMinus1 = 19, heightUnitsMinus1 = 14, frameMbsOnly = 1, cropRight = 0;
};

// Writes the fields in bitstream order and checks nothing, so a spec with forbidden values still
// becomes a NAL unit that the parser has to judge.
Bytes MakeSps(const SpsSpec& s) {
  BitWriter w;
  w.u(8, s.profile);
  w.u(6, 0);
  w.u(2, s.reserved);
  w.u(8, s.level);
  w.ue(s.id);
  // Only these profiles carry the chroma and bit depth fields. For 66, 77 and 88 the syntax goes
  // straight on to log2FrameNum, and chroma, depths and bypass of the spec have no effect.
  if (s.profile == 100 || s.profile == 118 || s.profile == 128 || s.profile == 110 ||
      s.profile == 122 || s.profile == 244) {
    w.ue(s.chroma);
    w.ue(s.depthLuma);
    w.ue(s.depthChroma);
    w.u(1, s.bypass);
    w.u(1, 0);  // no scaling matrix
  }
  w.ue(s.log2FrameNum);
  w.ue(s.pocType);
  // Type 2 has no fields of its own. Those of type 1 are not written, so a type 1 set has to be
  // put together by hand, as ActivationRefusesPocCycleOf256 does.
  if (s.pocType == 0) w.ue(s.log2Poc);
  w.ue(s.maxRefs);
  w.u(1, 0);
  w.ue(s.widthMbsMinus1);
  w.ue(s.heightUnitsMinus1);
  w.u(1, s.frameMbsOnly);
  if (!s.frameMbsOnly) w.u(1, 0);
  // The standard demands 1 when frame_mbs_only_flag is 0, so the constant suits both kinds of
  // stream.
  w.u(1, 1);  // direct_8x8_inference_flag
  w.u(1, s.cropRight != 0);
  // The order is left, right, top, bottom. In 4:2:0 a horizontal unit is two luma samples:
  // cropRight 159 removes 318 of 320 columns and leaves two, while 160 would leave none.
  if (s.cropRight) {
    w.ue(0);
    w.ue(s.cropRight);
    w.ue(0);
    w.ue(0);
  }
  w.u(1, 0);  // no VUI
  w.trailing();
  // 0x67 is nal_ref_idc 3 with NAL type 7.
  return w.nal(0x67);
}

struct PpsSpec {
  uint64_t id = 0, spsId = 0, sliceGroupsMinus1 = 0, refIdx = 0, bipred = 0, redundant = 0;
  int64_t qp = 0, chromaOffset = 0;
  bool extension = false, trailing = true;
};

// The fixed flags shape the slice headers too: entropy coding is CAVLC, no bottom field order
// count is announced and weighted_pred_flag is 0, so MakeSlice writes no fields for any of these.
Bytes MakePps(const PpsSpec& p) {
  BitWriter w;
  w.ue(p.id);
  w.ue(p.spsId);
  w.u(1, 0);
  w.u(1, 0);
  w.ue(p.sliceGroupsMinus1);
  // The run lengths that map type 0 calls for are not written, so a spec with several slice groups
  // serves only to test a refusal.
  if (p.sliceGroupsMinus1) w.ue(0);  // slice_group_map_type 0 ...
  w.ue(p.refIdx);
  w.ue(0);
  w.u(1, 0);
  w.u(2, p.bipred);
  w.se(p.qp);
  w.se(0);
  w.se(p.chromaOffset);
  // deblocking_filter_control_present_flag is 1, which is why each slice writer ends with a filter
  // idc and two offsets.
  w.u(1, 1);
  w.u(1, 0);
  w.u(1, p.redundant);
  // The second chroma offset of 3 differs from the chromaOffset values used with it, so a test can
  // tell a parsed offset from a copied one.
  if (p.extension) {
    w.u(1, 1);  // transform_8x8_mode_flag
    w.u(1, 0);
    w.se(3);
  }
  if (p.trailing) w.trailing();
  return w.nal(0x68);
}

}  // namespace

TEST(H264ParameterSets, SpsRefusedAndAccepted) {
  struct Case {
    const char* name;
    std::function<void(SpsSpec&)> edit;
    int32_t result;
  } cases[] = {
      {"high profile", [](SpsSpec&) {}, 0},
      {"baseline", [](SpsSpec& s) { s.profile = 66; }, 0},
      {"main", [](SpsSpec& s) { s.profile = 77; }, 0},
      {"extended", [](SpsSpec& s) { s.profile = 88; }, 0},
      {"profile 110", [](SpsSpec& s) { s.profile = 110; }, -3},
      {"profile 122", [](SpsSpec& s) { s.profile = 122; }, -3},
      {"profile 244", [](SpsSpec& s) { s.profile = 244; }, -3},
      {"reserved bits", [](SpsSpec& s) { s.reserved = 1; }, -3},
      {"4:2:2", [](SpsSpec& s) { s.chroma = 2; }, -3},
      {"monochrome", [](SpsSpec& s) { s.chroma = 0; }, 0},
      {"10-bit luma", [](SpsSpec& s) { s.depthLuma = 2; }, -3},
      {"9-bit chroma", [](SpsSpec& s) { s.depthChroma = 1; }, -3},
      {"transform bypass", [](SpsSpec& s) { s.bypass = 1; }, -3},
      {"id 31", [](SpsSpec& s) { s.id = 31; }, 0},
      {"id 32", [](SpsSpec& s) { s.id = 32; }, -3},
      {"id 2^32-2 (negative as int)", [](SpsSpec& s) { s.id = 0xFFFFFFFEull; }, -3},
      {"id with 32 leading zeros", [](SpsSpec& s) { s.id = 0x1FFFFFFFEull; }, -3},
      {"log2_max_frame_num_minus4 12", [](SpsSpec& s) { s.log2FrameNum = 12; }, 0},
      {"log2_max_frame_num_minus4 13", [](SpsSpec& s) { s.log2FrameNum = 13; }, -3},
      {"log2_max_frame_num_minus4 2^32-2", [](SpsSpec& s) { s.log2FrameNum = 0xFFFFFFFEull; }, -3},
      {"log2_max_poc_lsb_minus4 13", [](SpsSpec& s) { s.log2Poc = 13; }, -3},
      {"poc type 2", [](SpsSpec& s) { s.pocType = 2; }, 0},
      {"poc type 3", [](SpsSpec& s) { s.pocType = 3; }, -3},
      {"16 reference frames", [](SpsSpec& s) { s.maxRefs = 16; }, 0},
      {"17 reference frames", [](SpsSpec& s) { s.maxRefs = 17; }, -3},
      {"width 7680", [](SpsSpec& s) { s.widthMbsMinus1 = 479; }, 0},
      {"width 7696", [](SpsSpec& s) { s.widthMbsMinus1 = 480; }, -3},
      {"height 4352", [](SpsSpec& s) { s.heightUnitsMinus1 = 271; }, 0},
      {"height 4368", [](SpsSpec& s) { s.heightUnitsMinus1 = 272; }, -3},
      {"field height 4368",
       [](SpsSpec& s) {
         // With frameMbsOnly 0 a map unit covers two macroblock rows: 136 + 1 units are 137 * 32 =
         // 4384 lines, more than the 4352 accepted for a stream of frames only.
         s.frameMbsOnly = 0;
         s.heightUnitsMinus1 = 136;
       },
       -3},
      {"width wrapping 32 bits", [](SpsSpec& s) { s.widthMbsMinus1 = 0x10000000ull - 1; }, -3},
      {"crop inside the frame", [](SpsSpec& s) { s.cropRight = 159; }, 0},
      {"crop of the whole frame", [](SpsSpec& s) { s.cropRight = 160; }, -3},
      {"level 1b", [](SpsSpec& s) { s.level = 9; }, 0},
      {"level 5.2", [](SpsSpec& s) { s.level = 52; }, 0},
      {"level 6.2", [](SpsSpec& s) { s.level = 62; }, 0},
  };
  for (const auto& c : cases) {
    SpsSpec spec;
    c.edit(spec);
    // A fresh context for each case keeps a set stored by one case from showing up in the slot
    // check of the next.
    auto ctx = NewContext();
    EXPECT_EQ(Dispatch(*ctx, MakeSps(spec)), c.result) << c.name;
    // The mask keeps the index inside the table for refused ids as well. Id 32 checks slot 0 and
    // 0xFFFFFFFE checks slot 30, the slots that a truncated id would have reached.
    const int slot = static_cast<int>(spec.id & 31);
    EXPECT_EQ(ctx->spsTable[slot].valid, c.result == 0 ? 1 : 0) << c.name;
  }
}

// Both sets use id 0. The old record must survive the refusal whole, so a parser may not write
// into the table before it has accepted the new set.
TEST(H264ParameterSets, RefusedSpsLeavesTheSlotAlone) {
  auto ctx = NewContext();
  ASSERT_EQ(Dispatch(*ctx, MakeSps({})), 0);
  SpsSpec bad;
  bad.profile = 244;
  EXPECT_EQ(Dispatch(*ctx, MakeSps(bad)), -3);
  EXPECT_EQ(ctx->spsTable[0].profile_idc, 100);
  EXPECT_EQ(ctx->spsTable[0].valid, 1);
}

// No SPS is sent in this test: a PPS is judged by its own values, and the SPS it names need not
// have arrived. The SPS id is checked only for its range.
TEST(H264ParameterSets, PpsRefusedAndAccepted) {
  struct Case {
    const char* name;
    std::function<void(PpsSpec&)> edit;
    int32_t result;
  } cases[] = {
      {"plain", [](PpsSpec&) {}, 0},
      {"with 8x8 transform", [](PpsSpec& p) { p.extension = true; }, 0},
      {"id 255", [](PpsSpec& p) { p.id = 255; }, 0},
      {"id 256", [](PpsSpec& p) { p.id = 256; }, -3},
      {"id 2^32-2", [](PpsSpec& p) { p.id = 0xFFFFFFFEull; }, -3},
      {"sps id 32", [](PpsSpec& p) { p.spsId = 32; }, -3},
      {"two slice groups", [](PpsSpec& p) { p.sliceGroupsMinus1 = 1; }, -3},
      {"redundant pictures", [](PpsSpec& p) { p.redundant = 1; }, -3},
      {"32 references", [](PpsSpec& p) { p.refIdx = 31; }, 0},
      {"33 references", [](PpsSpec& p) { p.refIdx = 32; }, -3},
      {"weighted_bipred_idc 3", [](PpsSpec& p) { p.bipred = 3; }, -3},
      {"qp -26", [](PpsSpec& p) { p.qp = -26; }, 0},
      {"qp -27", [](PpsSpec& p) { p.qp = -27; }, -3},
      {"chroma offset 13", [](PpsSpec& p) { p.chromaOffset = 13; }, -3},
      {"no stop bit", [](PpsSpec& p) { p.trailing = false; }, -3},
  };
  for (const auto& c : cases) {
    PpsSpec spec;
    c.edit(spec);
    auto ctx = NewContext();
    // The bounds come in pairs around the limit: 31 codes 32 references and passes, 32 codes 33
    // and fails; a QP of 26 - 26 = 0 passes, 26 - 27 = -1 fails.
    EXPECT_EQ(Dispatch(*ctx, MakePps(spec)), c.result) << c.name;
  }
}

// A PPS without the extension has no second offset, so the first one, -4, must stand in for it.
// The same id sent again with the extension must then yield the coded 3.
TEST(H264ParameterSets, MainProfilePpsTakesTheChromaOffsetTwice) {
  auto ctx = NewContext();
  PpsSpec spec;
  spec.chromaOffset = -4;
  ASSERT_EQ(Dispatch(*ctx, MakePps(spec)), 0);
  EXPECT_EQ(ctx->ppsTable[0].second_chroma_qp_index_offset, -4);
  EXPECT_EQ(ctx->ppsTable[0].transform_8x8_mode_flag, 0);
  spec.extension = true;
  ASSERT_EQ(Dispatch(*ctx, MakePps(spec)), 0);
  EXPECT_EQ(ctx->ppsTable[0].second_chroma_qp_index_offset, 3);
  EXPECT_EQ(ctx->ppsTable[0].transform_8x8_mode_flag, 1);
}

namespace {

// Records what activation asks of the picture side.
struct RecordingHooks : PictureHooks {
  // Tests compare the whole list, so an extra, missing or reordered call fails as surely as a
  // wrong one.
  std::vector<std::string> calls;
  void ClosePictureInProgress(DecoderContext&) override { calls.push_back("close"); }
  void FlushDpb(DecoderContext&) override { calls.push_back("flush"); }
  void InitDpb(DecoderContext&, const SpsRecord&) override { calls.push_back("init"); }
  void ResetDpbSize(DecoderContext&, const SpsRecord& s) override {
    // The reference count goes into the entry, so a test sees which SPS the size came from, as in
    // "resize5".
    calls.push_back("resize" + std::to_string(s.max_num_ref_frames));
  }
  // The sizes arrive in macroblocks: the default 320x240 is recorded as "memory20x15".
  void EnsurePictureMemory(DecoderContext&, int32_t w, int32_t h) override {
    calls.push_back("memory" + std::to_string(w) + "x" + std::to_string(h));
  }
};

Bytes Slice(int ppsId) {
  // An IDR I slice for the SPS of MakeSps and the PPS of MakePps.
  BitWriter w;
  w.ue(0);
  w.ue(7);
  w.ue(static_cast<uint64_t>(ppsId));
  w.u(4, 0);  // frame_num
  w.ue(0);    // idr_pic_id
  w.u(6, 0);  // pic_order_cnt_lsb
  w.u(2, 0);  // no_output_of_prior_pics_flag, long_term_reference_flag
  w.se(0);    // slice_qp_delta
  w.ue(0);    // disable_deblocking_filter_idc
  w.se(0);
  w.se(0);
  w.trailing();
  return w.nal(0x65);
}

}  // namespace

// One context runs through all the steps, and each step relies on the sets and the active state
// left by the one before, so the steps cannot be reordered or run alone.
TEST(H264ParameterSets, ReplacementAndActivation) {
  auto ctx = NewContext();
  RecordingHooks hooks;
  ctx->hooks = &hooks;
  ASSERT_EQ(Dispatch(*ctx, MakeSps({})), 0);
  ASSERT_EQ(Dispatch(*ctx, MakePps({})), 0);
  EXPECT_EQ(Dispatch(*ctx, Slice(1)), 1);  // PPS 1 missing: not activated
  ASSERT_EQ(Dispatch(*ctx, Slice(0)), 0);
  // The list covers everything since the hooks were set, including the slice that named the
  // missing PPS.
  EXPECT_EQ(hooks.calls,
            (std::vector<std::string>{"close", "flush", "init", "memory20x15", "close"}));
  // The active set is a pointer into the table and not a copy, so overwriting the slot of the
  // active id touches the set in use.
  EXPECT_EQ(ctx->activeSps, &ctx->spsTable[0]);
  // log2FrameNum 0 gives 2^(0 + 4) = 16.
  EXPECT_EQ(ctx->MaxFrameNum, 16);
  EXPECT_EQ(ctx->width, 320);
  EXPECT_EQ(ctx->height, 240);

  // The same SPS again: nothing closes, frame packing is forgotten.
  hooks.calls.clear();
  // Set by hand, as no frame packing message is sent, to show that even an identical SPS clears
  // it.
  ctx->framePackingReceived = 1;
  ASSERT_EQ(Dispatch(*ctx, MakeSps({})), 0);
  EXPECT_TRUE(hooks.calls.empty());
  EXPECT_EQ(ctx->framePackingReceived, 0);
  ASSERT_EQ(Dispatch(*ctx, Slice(0)), 0);
  EXPECT_TRUE(hooks.calls.empty());

  // A changed SPS with the active id closes the picture and activates afresh.
  SpsSpec changed;
  changed.maxRefs = 4;
  ASSERT_EQ(Dispatch(*ctx, MakeSps(changed)), 0);
  // Until the next slice activates a set again, there is no active SPS to read.
  EXPECT_EQ(ctx->activeSps, nullptr);
  ASSERT_EQ(Dispatch(*ctx, Slice(0)), 0);
  // The list was empty just before the changed SPS, so these five calls belong to that set and the
  // slice after it together.
  EXPECT_EQ(hooks.calls,
            (std::vector<std::string>{"close", "close", "flush", "init", "memory20x15"}));

  // Another SPS id of the same size and profile: the DPB keeps its pictures.
  hooks.calls.clear();
  // Size and profile equal those of the active set, so activation resizes the DPB to 5 references
  // instead of flushing it, setting it up again and asking for memory.
  SpsSpec other;
  other.id = 1;
  other.maxRefs = 5;
  ASSERT_EQ(Dispatch(*ctx, MakeSps(other)), 0);
  PpsSpec pps1;
  pps1.id = 1;
  pps1.spsId = 1;
  ASSERT_EQ(Dispatch(*ctx, MakePps(pps1)), 0);
  ASSERT_EQ(Dispatch(*ctx, Slice(1)), 0);
  EXPECT_EQ(hooks.calls, (std::vector<std::string>{"close", "resize5", "close"}));

  // A PPS that differs only in its 8x8 transform replaces the slot without closing.
  hooks.calls.clear();
  // The extension also brings a second chroma offset of 3 in place of the copied 0, and this
  // difference does not close the picture either.
  pps1.extension = true;
  ASSERT_EQ(Dispatch(*ctx, MakePps(pps1)), 0);
  EXPECT_TRUE(hooks.calls.empty());
  // No slice comes in between: the new flag is visible through the active PPS at once.
  EXPECT_EQ(ctx->activePps->transform_8x8_mode_flag, 1);
  // One that differs in its QP closes it.
  pps1.qp = 5;
  ASSERT_EQ(Dispatch(*ctx, MakePps(pps1)), 0);
  EXPECT_EQ(hooks.calls, (std::vector<std::string>{"close"}));
  EXPECT_EQ(ctx->activePps, nullptr);
}

// The SPS itself is accepted with 0. The cycle length is refused only when a slice activates the
// set, so both the SPS and the PPS must be stored first.
TEST(H264ParameterSets, ActivationRefusesPocCycleOf256) {
  auto ctx = NewContext();
  BitWriter w;
  w.u(8, 77);
  w.u(8, 0);
  w.u(8, 30);
  w.ue(0);
  w.ue(0);
  w.ue(1);  // poc type 1
  w.u(1, 0);
  w.se(0);
  w.se(0);
  // The standard allows at most 255 frames in the cycle. All 256 offsets have to follow, or the
  // fields after them would be read from the wrong bits.
  w.ue(256);
  for (int i = 0; i < 256; ++i) w.se(1);
  w.ue(1);
  w.u(1, 0);
  w.ue(10);
  w.ue(8);
  // The three bits are frame_mbs_only_flag 1, direct_8x8_inference_flag 1 and frame_cropping_flag
  // 0.
  w.u(3, 0b110);
  w.u(1, 0);
  w.trailing();
  ASSERT_EQ(Dispatch(*ctx, w.nal(0x67)), 0);
  ASSERT_EQ(Dispatch(*ctx, MakePps({})), 0);
  EXPECT_EQ(Dispatch(*ctx, Slice(0)), -3);
}

namespace {

// The default is a P slice of a reference picture that is not IDR, with one reference and no list
// modification.
struct SliceSpec {
  uint64_t type = 5, frameNum = 1, override = 0, refIdxMinus1 = 0, qpDelta = 0, cabacInit = 0;
  std::vector<uint64_t> modifications;  // idc values, with operand 0 for 0..2
  bool idr = false;
  int fieldPic = -1;       // -1: a stream of frames only; 0 frame, 1 top field
  uint64_t ppsRefIdx = 0;  // num_ref_idx_l0_default_active_minus1
};

// A slice for MakeSps() (4-bit frame_num, 6-bit POC lsb) and MakePps().
Bytes MakeSlice(const SliceSpec& s) {
  BitWriter w;
  w.ue(0);
  w.ue(s.type);
  w.ue(0);
  w.u(4, s.frameNum);
  // The flag exists only in streams whose SPS has frame_mbs_only_flag 0, so fieldPic has to agree
  // with the SPS sent before; the test derives one from the other.
  if (s.fieldPic >= 0) {
    w.u(1, s.fieldPic);
    if (s.fieldPic) w.u(1, 0);
  }
  if (s.idr) w.ue(0);
  w.u(6, 2);
  // Types 5 to 9 mean the same as 0 to 4, with the promise that all slices of the picture share
  // the type.
  const uint64_t t = s.type % 5;
  if (t == 1) w.u(1, 1);
  if (t != 2) {
    w.u(1, s.override);
    if (s.override) w.ue(s.refIdxMinus1);
    if (s.override && t == 1) w.ue(0);
    // The writer adds no end mark: a list without a final 3 runs on into the bits of the next
    // fields, which is what the case without end wants.
    w.u(1, !s.modifications.empty());
    for (uint64_t idc : s.modifications) {
      w.ue(idc);
      if (idc <= 2) w.ue(0);
    }
    if (t == 1) w.u(1, 0);
  }
  // Both NAL headers have nal_ref_idc 3, so reference marking is always coded: two flags for an
  // IDR picture, one for the others.
  if (s.idr) {
    w.u(2, 0);
  } else {
    w.u(1, 0);  // no adaptive marking
  }
  // The PPS starts from QP 26 + 0, so a delta of 25 reaches 51, the highest QP of 8-bit video, and
  // 26 goes past it.
  w.se(static_cast<int64_t>(s.qpDelta));
  w.ue(0);
  w.se(0);
  w.se(0);
  w.trailing();
  return w.nal(s.idr ? 0x65 : 0x61);
}

}  // namespace

TEST(H264SliceHeader, RefusedAndAccepted) {
  struct Case {
    const char* name;
    std::function<void(SliceSpec&)> edit;
    int32_t result;
  } cases[] = {
      {"P", [](SliceSpec&) {}, 0},
      {"P as 0", [](SliceSpec& s) { s.type = 0; }, 0},
      {"B", [](SliceSpec& s) { s.type = 6; }, 0},
      {"I", [](SliceSpec& s) { s.type = 7; }, 0},
      {"SP", [](SliceSpec& s) { s.type = 3; }, -3},
      {"SI", [](SliceSpec& s) { s.type = 9; }, -3},
      {"type 10", [](SliceSpec& s) { s.type = 10; }, -3},
      {"IDR frame_num 0",
       [](SliceSpec& s) {
         s.idr = true;
         s.type = 7;
         s.frameNum = 0;
       },
       0},
      {"IDR frame_num 1",
       [](SliceSpec& s) {
         // frameNum keeps its default of 1, which an IDR picture may not have.
         s.idr = true;
         s.type = 7;
       },
       -3},
      {"16 references in a frame",
       [](SliceSpec& s) {
         s.override = 1;
         s.refIdxMinus1 = 15;
       },
       0},
      {"17 references in a frame",
       [](SliceSpec& s) {
         s.override = 1;
         s.refIdxMinus1 = 16;
       },
       -3},
      {"32 references in a frame",
       [](SliceSpec& s) {
         s.override = 1;
         s.refIdxMinus1 = 31;
       },
       -3},
      {"17 references in a frame of an interlaced stream",
       [](SliceSpec& s) {
         // An interlaced stream can still code frames, and the limit of 16 goes with the picture,
         // not with the stream.
         s.fieldPic = 0;
         s.override = 1;
         s.refIdxMinus1 = 16;
       },
       -3},
      {"32 references in a field",
       [](SliceSpec& s) {
         s.fieldPic = 1;
         s.override = 1;
         s.refIdxMinus1 = 31;
       },
       0},
      {"33 references in a field",
       [](SliceSpec& s) {
         s.fieldPic = 1;
         s.override = 1;
         s.refIdxMinus1 = 32;
       },
       -3},
      {"default of 32 references in a P frame", [](SliceSpec& s) { s.ppsRefIdx = 31; }, -3},
      {"default of 32 references in an I frame",
       [](SliceSpec& s) {
         s.ppsRefIdx = 31;
         s.type = 7;
       },
       0},
      {"default of 32 references in a P field",
       [](SliceSpec& s) {
         s.ppsRefIdx = 31;
         s.fieldPic = 1;
       },
       0},
      {"two modifications for one reference",
       [](SliceSpec& s) {
         // The end mark 3 counts as an entry of its own: this is one real modification, as many as
         // there are active references. The next case has two and is refused.
         s.modifications = {0, 3};
       },
       0},
      {"three modifications for one reference",
       [](SliceSpec& s) {
         s.modifications = {0, 1, 3};
       },
       -3},
      {"modification loop without end",
       [](SliceSpec& s) {
         s.modifications = {0, 0};
       },
       -3},
      {"QP 51", [](SliceSpec& s) { s.qpDelta = 25; }, 0},
      {"QP 52", [](SliceSpec& s) { s.qpDelta = 26; }, -3},
  };
  for (const auto& c : cases) {
    SliceSpec spec;
    c.edit(spec);
    auto ctx = NewContext();
    SpsSpec sps;
    // An SPS for frames only would make the parser read field_pic_flag as part of the next field.
    sps.frameMbsOnly = spec.fieldPic < 0 ? 1 : 0;
    PpsSpec pps;
    pps.refIdx = spec.ppsRefIdx;
    ASSERT_EQ(Dispatch(*ctx, MakeSps(sps)), 0);
    ASSERT_EQ(Dispatch(*ctx, MakePps(pps)), 0);
    EXPECT_EQ(Dispatch(*ctx, MakeSlice(spec)), c.result) << c.name;
  }
}

// Picture order counts of hand-worked pictures.
TEST(H264SliceHeader, PictureOrderCount) {
  auto ctx = NewContext();
  SpsRecord sps;
  sps.valid = 1;
  sps.log2_max_frame_num_minus4 = 0;
  sps.log2_max_pic_order_cnt_lsb_minus4 = 0;  // MaxPicOrderCntLsb 16
  // The record is filled by hand and made active without any parsing, so decode_poc is tested on
  // its own. The pointer is cleared at the end because the record is local.
  ctx->activeSps = &sps;
  auto& s = ctx->slice;
  auto& p = ctx->poc;

  // Type 0: a frame with delta_pic_order_cnt_bottom -2 takes the bottom count.
  s = {};
  s.idrFlag = 1;
  s.nal_ref_idc = 1;
  s.pic_order_cnt_lsb = 4;
  s.delta_pic_order_cnt_bottom = -2;
  decode_poc(*ctx);
  EXPECT_EQ(p.TopFieldOrderCnt, 4);
  EXPECT_EQ(p.BottomFieldOrderCnt, 2);
  EXPECT_EQ(p.framePoc, 2);
  // Lsb wrapping forwards and backwards.
  s = {};
  // decode_poc carries state from call to call. After the reference lsb 4, lsb 10 is 6 ahead, less
  // than half of 16, so the high part stays 0.
  s.nal_ref_idc = 1;
  s.pic_order_cnt_lsb = 10;
  decode_poc(*ctx);
  EXPECT_EQ(p.framePoc, 10);
  // From 10 down to 2 is a drop of 8, half the range, so it counts as a wrap forward: 16 + 2 = 18.
  s.pic_order_cnt_lsb = 2;
  decode_poc(*ctx);
  EXPECT_EQ(p.framePoc, 18);
  // From 2 up to 12 is a jump of 10, more than half the range, so it counts as a step back: the
  // high part falls from 16 to 0.
  s.pic_order_cnt_lsb = 12;
  s.nal_ref_idc = 0;
  decode_poc(*ctx);
  EXPECT_EQ(p.framePoc, 12);

  // Type 1: an IDR's delta_pic_order_cnt[0] counts as 0.
  sps.pic_order_cnt_type = 1;
  sps.num_ref_frames_in_pic_order_cnt_cycle = 2;
  sps.offset_for_ref_frame[0] = 2;
  sps.offset_for_ref_frame[1] = 4;
  sps.offset_for_non_ref_pic = -1;
  sps.offset_for_top_to_bottom_field = 1;
  s = {};
  s.idrFlag = 1;
  s.nal_ref_idc = 1;
  s.delta_pic_order_cnt[0] = 4;
  decode_poc(*ctx);
  EXPECT_EQ(p.TopFieldOrderCnt, 0);
  EXPECT_EQ(p.BottomFieldOrderCnt, 1);
  // frame_num 3 reference: AbsFrameNum 3, one cycle (6) plus offset 2.
  s = {};
  s.nal_ref_idc = 1;
  s.frame_num = 3;
  decode_poc(*ctx);
  EXPECT_EQ(p.TopFieldOrderCnt, 8);
  // Non-reference frame_num 3: AbsFrameNum 2 gives 6, minus 1.
  s.nal_ref_idc = 0;
  // Frame 2 is the second in the first cycle, so no full cycle is added, only both offsets: 2 + 4
  // = 6.
  decode_poc(*ctx);
  EXPECT_EQ(p.TopFieldOrderCnt, 5);

  // Type 2: non-reference frame, FrameNumOffset 0, frame_num 3: POC 5.
  sps.pic_order_cnt_type = 2;
  // The IDR picture comes first to clear the frame number state left by the type 1 pictures.
  s = {};
  s.idrFlag = 1;
  s.nal_ref_idc = 1;
  decode_poc(*ctx);
  EXPECT_EQ(p.framePoc, 0);
  s = {};
  s.frame_num = 3;
  s.nal_ref_idc = 0;
  decode_poc(*ctx);
  EXPECT_EQ(p.framePoc, 5);
  // frame_num wrapping adds MaxFrameNum (16).
  s.frame_num = 1;
  s.nal_ref_idc = 1;
  decode_poc(*ctx);
  // The count is 2 * (16 + 1) = 34; a reference picture does not lose the 1 that made the previous
  // picture 2 * 3 - 1 = 5.
  EXPECT_EQ(p.framePoc, 34);
  ctx->activeSps = nullptr;
}

TEST(H264SliceHeader, CeilLog2) {
  // The result is the smallest n with 2^n no less than the value, so exact powers do not round up:
  // 8 gives 3 and 9 gives 4.
  const int cases[][2] = {{1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {8, 3}, {9, 4}};
  for (const auto& c : cases) EXPECT_EQ(CeilLog2(c[0]), c[1]) << c[0];
}
