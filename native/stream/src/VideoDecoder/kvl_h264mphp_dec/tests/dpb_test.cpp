// Decoded picture buffer: sizes, marking, gaps, field pairing and output order.
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/picture_fixture.h"

namespace h264hp_test {
namespace {

TEST(DpbSize, ByLevelAndVui) {
  struct Case {
    int32_t level, profile, widthMbs, heightMbs, maxDecFrameBuffering, want;
  };
  const Case cases[] = {
      {30, 77, 45, 30, 0, 6},                               // 720x480: 3110400 / (1350 * 384)
      {30, 77, 45, 30, 4, 4},                               // max_dec_frame_buffering wins
      {30, 77, 45, 30, 7, -3},                              // above the level's limit
      {9, 66, 11, 9, 0, 4},                                 // level 1b, QCIF: 152064 / (99 * 384)
      {10, 66, 11, 9, 0, 4},      {42, 77, 120, 68, 0, 4},  // 12582912 / (8160 * 384)
      {42, 100, 120, 68, 0, 4},                             // 13369344 / (8160 * 384) = 4.27
      {42, 100, 80, 45, 0, 9},                              // 1280x720: 13369344 / (3600 * 384)
      {42, 77, 80, 45, 0, 9},                               // 12582912 / (3600 * 384) = 9.1
      {52, 100, 120, 68, 0, 16},                            // 70778880 / (8160 * 384) = 22.6
      {60, 100, 480, 270, 0, 5},                            // 7680x4320: 267386880 / (129600 * 384)
      {61, 100, 240, 135, 0, 16}, {62, 100, 480, 270, 0, 5},
      {41, 100, 1, 1, 0, 16},    // capped at 16
      {35, 100, 45, 30, 0, -3},  // no such level
      {0, 100, 45, 30, 0, -3},
  };
  for (const Case& c : cases) {
    PicFixture f;
    SpsRecord sps;
    sps.level_idc = c.level;
    sps.profile_idc = c.profile;
    sps.frame_mbs_only_flag = 1;
    sps.pic_width_in_mbs_minus1 = c.widthMbs - 1;
    sps.pic_height_in_map_units_minus1 = c.heightMbs - 1;
    if (c.maxDecFrameBuffering) {
      sps.vui_parameters_present_flag = 1;
      sps.vui.bitstream_restriction_flag = 1;
      sps.vui.max_dec_frame_buffering = c.maxDecFrameBuffering;
    }
    int32_t got = 0;
    try {
      got = getDpbSize(*f.ctx, sps);
    } catch (const DecodeError& e) {
      got = e.code;
    }
    EXPECT_EQ(got, c.want) << "level " << c.level << " profile " << c.profile;
  }
  // 4.2: the high profiles have the larger buffer.
  PicFixture f;
  SpsRecord sps;
  sps.level_idc = 42;
  sps.frame_mbs_only_flag = 1;
  sps.pic_width_in_mbs_minus1 = 0;
  sps.pic_height_in_map_units_minus1 = 34816 - 1;  // 34816 macroblocks: 13369344 / 384
  sps.profile_idc = 100;
  EXPECT_EQ(getDpbSize(*f.ctx, sps), 1);
  sps.profile_idc = 77;
  EXPECT_EQ(getDpbSize(*f.ctx, sps), 0);
}

TEST(DpbSize, InitRefusesTooFewFramesForReferences) {
  PicFixture f;
  try {
    f.Init(2, 1);
    FAIL() << "a 1-frame DPB with max_num_ref_frames 2 was accepted";
  } catch (const DecodeError& e) {
    EXPECT_EQ(e.code, kErrMalformed);
  }
  PicFixture g;
  g.Init(2, 2);
  EXPECT_EQ(g.dpb().dpbSize, 2u);
  EXPECT_EQ(g.dpb().maxLongTermFrameIdx[0], -1);
}

TEST(Dpb, SlidingWindowDropsOldestShortTerm) {
  PicFixture f;
  f.Init(2, 3);
  ASSERT_EQ(f.Store(f.Make(kFrame, 0, 0, true, true)), 0);
  ASSERT_EQ(f.Store(f.Make(kFrame, 1, 2, true)), 0);
  EXPECT_EQ(f.RefString(), "0 1 |");
  ASSERT_EQ(f.Store(f.Make(kFrame, 2, 4, true)), 0);
  EXPECT_EQ(f.RefString(), "1 2 |");
  ASSERT_EQ(f.Store(f.Make(kFrame, 3, 6, false)), 0);  // non-reference: no window
  ASSERT_EQ(f.Store(f.Make(kFrame, 4, 8, true)), 0);
  EXPECT_EQ(f.RefString(), "2 4 |");
  // A second short-term reference with a stored frame_num is refused.
  EXPECT_EQ(f.Store(f.Make(kFrame, 4, 10, true)), kErrMalformed);
}

struct MmcoCase {
  const char* name;
  std::vector<MmcoCommand> commands;
  std::string refs;  // short-term frame_nums | long-term frame_num:index, after storing frame 4
  int32_t result;
};

TEST(Dpb, MemoryManagementOperations) {
  // Frames 0..3 are references (frame 0 long-term index 0); frame 4 carries the commands.
  const MmcoCase cases[] = {
      {"none", {}, "1 2 3 4 | 0:0", 0},
      {"1 unmarks picNum 4-2", {Mmco(1, 1)}, "1 3 4 | 0:0", 0},
      {"1 naming nothing", {Mmco(1, 9)}, "1 2 3 4 | 0:0", 0},
      {"2 unmarks the long-term frame", {Mmco(2, 0)}, "1 2 3 4 |", 0},
      {"2 naming nothing", {Mmco(2, 5)}, "1 2 3 4 | 0:0", 0},
      {"3 makes frame 2 long-term 1", {Mmco(3, 1, 1)}, "1 3 4 | 0:0 2:1", 0},
      {"3 replaces the holder of index 0", {Mmco(3, 0, 0)}, "1 2 4 | 3:0", 0},
      {"3 naming nothing", {Mmco(3, 9, 1)}, "", kErrMalformed},
      {"4 with max 0 drops every long-term frame", {Mmco(4, 0)}, "1 2 3 4 |", 0},
      {"4 with max 1 keeps index 0", {Mmco(4, 1)}, "1 2 3 4 | 0:0", 0},
      {"5 unmarks everything", {Mmco(5)}, "0 |", 0},  // and frame_num becomes 0
      {"6 makes the current frame long-term 1", {Mmco(6, 1)}, "1 2 3 | 0:0 4:1", 0},
      {"6 takes over index 0", {Mmco(6, 0)}, "1 2 3 | 4:0", 0},
      {"long-term sequence",
       {Mmco(4, 3), Mmco(3, 2, 1), Mmco(3, 0, 2), Mmco(2, 0), Mmco(6, 0)},
       "2 | 1:1 3:2 4:0",
       0},
  };
  for (const MmcoCase& c : cases) {
    SCOPED_TRACE(c.name);
    PicFixture f;
    f.Init(5, 5);
    StorablePicture* idr = f.Make(kFrame, 0, 0, true, true);
    idr->long_term_reference_flag = 1;
    ASSERT_EQ(f.Store(idr), 0);
    for (int fn = 1; fn <= 3; ++fn) ASSERT_EQ(f.Store(f.Make(kFrame, fn, 2 * fn, true)), 0);
    EXPECT_EQ(f.Store(f.Make(kFrame, 4, 8, true), c.commands), c.result);
    if (c.result == 0) {
      EXPECT_EQ(f.RefString(), c.refs);
    }
  }
}

TEST(Dpb, Mmco5RebasesAndFlushes) {
  PicFixture f;
  f.Init(3, 3);
  ASSERT_EQ(f.Store(f.Make(kFrame, 0, 0, true, true)), 0);
  ASSERT_EQ(f.Store(f.Make(kFrame, 1, 8, true)), 0);
  StorablePicture* p = f.Make(kFrame, 2, 12, true);
  p->top_poc = 12;
  p->bottom_poc = 13;
  ASSERT_EQ(f.Store(p, {Mmco(5)}), 0);
  EXPECT_EQ(p->frame_num, 0);
  EXPECT_EQ(p->poc, 0);
  EXPECT_EQ(p->bottom_poc, 1);
  EXPECT_EQ(f.ctx->poc.lastHasMmco5, 1);
  EXPECT_EQ(f.ctx->poc.TopFieldOrderCnt, 0);
  // The earlier frames were all output ahead of it; it follows them although its POC is 0.
  EXPECT_EQ(f.OutputString(), "0* 8* 0");
  EXPECT_EQ(f.RefString(), "0 |");
}

TEST(Dpb, MaxLongTermIndexOfUnlistedViewIsGuarded) {
  // No subset SPS: the view order index is -1 and must not index the table.
  PicFixture f;
  f.Init(2, 2);
  ASSERT_EQ(f.Store(f.Make(kFrame, 0, 0, true, true)), 0);
  StorablePicture* p = f.Make(kFrame, 1, 2, true);
  p->mvc.view_id = 7;
  p->mvc.view_order_index = -1;
  ASSERT_EQ(f.Store(p, {Mmco(4, 2)}), 0);
  EXPECT_EQ(f.dpb().maxLongTermFrameIdx[0], 1);
}

TEST(Dpb, FrameNumGapInsertsNonExistingFrames) {
  PicFixture f;
  f.Init(3, 4, true, 2);
  f.sps->gaps_in_frame_num_value_allowed_flag = 1;
  ASSERT_EQ(f.Store(f.Make(kFrame, 0, 0, true, true)), 0);
  ASSERT_EQ(f.Store(f.Make(kFrame, 1, 2, true)), 0);
  f.ctx->poc.lastRefFrameNum = 1;
  f.ctx->poc.prevFrameNum = 1;
  f.ctx->slice.frame_num = 5;
  f.ctx->slice.nal_ref_idc = 1;
  ASSERT_NO_THROW(fill_frame_num_gap(*f.ctx, 1));
  // 2, 3, 4 each pushed the window; none is listed for output. The full DPB
  // released frame 0 on the way.
  EXPECT_EQ(f.RefString(), "2 3 4 |");
  EXPECT_EQ(f.OutputString(), "0* 2");
  EXPECT_EQ(f.ctx->poc.lastRefFrameNum, 4);
  EXPECT_EQ(f.ctx->slice.frame_num, 5);  // restored
  for (FrameSlot* s : f.dpb().refSlots) {
    EXPECT_EQ(s->framePic->nonExisting, 1);
    EXPECT_EQ(s->isOutput, 1);
  }
  EXPECT_EQ(f.dpb().refSlots[2]->framePic->poc, 8);  // POC type 2: 2 * frame_num
  // A gap longer than max_num_ref_frames inserts only the last three.
  f.ctx->slice.frame_num = 13;
  ASSERT_NO_THROW(fill_frame_num_gap(*f.ctx, 1));
  EXPECT_EQ(f.RefString(), "10 11 12 |");
  EXPECT_EQ(f.ctx->poc.lastRefFrameNum, 12);
}

TEST(Dpb, FieldPairing) {
  PicFixture f;
  f.Init(2, 3, false);
  // Two reference fields of one frame_num share a slot and become one frame.
  ASSERT_EQ(f.Store(f.Make(kTopField, 0, 0, true, true)), 0);
  ASSERT_EQ(f.Store(f.Make(kBottomField, 0, 1, true)), 0);
  EXPECT_EQ(f.dpb().usedSize, 1u);
  EXPECT_EQ(f.dpb().slots[0]->isUsed, 3);
  EXPECT_EQ(f.OutputString(), "0");
  StorablePicture* frame = f.dpb().slots[0]->framePic;
  EXPECT_EQ(frame->top_poc, 0);
  EXPECT_EQ(frame->bottom_poc, 1);
  EXPECT_EQ(frame->usedForReference, 1);
  // A reference top field and a non-reference bottom field: two slots.
  ASSERT_EQ(f.Store(f.Make(kTopField, 1, 4, true)), 0);
  ASSERT_EQ(f.Store(f.Make(kBottomField, 1, 5, false)), 0);
  EXPECT_EQ(f.dpb().usedSize, 3u);
  // At the flush the lone fields are completed by broken dummy fields.
  flush_dpb(*f.ctx, -1);
  EXPECT_EQ(f.OutputString(), "0* 4* 5*");
  StorablePicture* lone = f.pc().outputList.pictures[1];
  EXPECT_EQ(lone->is_broken, 1);
  ASSERT_NE(lone->bottomField, nullptr);
  EXPECT_EQ(lone->bottomField->nonExisting, 1);
  EXPECT_EQ(lone->bottomField->is_broken, 1);
  EXPECT_EQ(lone->topField->is_broken, 0);
  // The dummy takes the real field's POC, so the frame keeps its place.
  EXPECT_EQ(lone->bottomField->poc, 4);
  EXPECT_EQ(lone->poc, 4);
}

TEST(Dpb, IdrFieldPairStaysOnePicture) {
  // Both fields of an IDR frame coded with nal_unit_type 5: the second pairs
  // with the first instead of flushing it out as a lone field.
  PicFixture f;
  f.Init(2, 2, false);
  ASSERT_EQ(f.Store(f.Make(kTopField, 0, 0, true, true)), 0);
  ASSERT_EQ(f.Store(f.Make(kBottomField, 0, 1, true, true)), 0);
  EXPECT_EQ(f.dpb().usedSize, 1u);
  ASSERT_EQ(f.OutputString(), "0");
  EXPECT_EQ(f.pc().outputList.pictures[0]->is_broken, 0);
}

TEST(Dpb, BumpingListsInDisplayOrder) {
  // Decoding order I0 P3 B1 B2 with a 2-frame DPB.
  PicFixture f;
  f.Init(2, 2);
  ASSERT_EQ(f.Store(f.Make(kFrame, 0, 0, true, true)), 0);
  ASSERT_EQ(f.Store(f.Make(kFrame, 1, 6, true)), 0);
  EXPECT_EQ(f.OutputString(), "0 6");
  ASSERT_EQ(f.Store(f.Make(kFrame, 2, 2, false)), 0);
  ASSERT_EQ(f.Store(f.Make(kFrame, 2, 4, false)), 0);
  // I0 was bumped, B1 and B2 went out directly; P3 waits for the DPB to release it.
  EXPECT_EQ(f.OutputString(), "0* 2* 4* 6");
  EXPECT_EQ(GetOutputSize(*f.ctx, f.pc().outputList), 3);
  flush_dpb(*f.ctx, -1);
  EXPECT_EQ(GetOutputSize(*f.ctx, f.pc().outputList), 4);
  // The caller takes them head first.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(RemoveHeadPicture(*f.ctx, f.pc().outputList), 1);
  EXPECT_EQ(RemoveHeadPicture(*f.ctx, f.pc().outputList), 0);
}

TEST(Dpb, IdrListedAfterEarlierPictures) {
  for (int noOutput = 0; noOutput < 2; ++noOutput) {
    SCOPED_TRACE(noOutput);
    PicFixture f;
    f.Init(2, 3);
    ASSERT_EQ(f.Store(f.Make(kFrame, 0, 0, true, true)), 0);
    ASSERT_EQ(f.Store(f.Make(kFrame, 1, 8, true)), 0);
    ASSERT_EQ(f.Store(f.Make(kFrame, 2, 4, false)), 0);
    StorablePicture* idr = f.Make(kFrame, 0, 0, true, true);
    idr->no_output_of_prior_pics_flag = noOutput;
    ASSERT_EQ(f.Store(idr), 0);
    // Without the flag everything is shown first; with it the waiting pictures are dropped.
    EXPECT_EQ(f.OutputString(), noOutput ? "0" : "0* 4* 8* 0");
    EXPECT_EQ(f.dpb().usedSize, 1u);
  }
}

TEST(Dpb, PocGoingBackwardsFails) {
  PicFixture f;
  f.Init(1, 1);
  ASSERT_EQ(f.Store(f.Make(kFrame, 0, 10, true, true)), 0);
  ASSERT_EQ(f.Store(f.Make(kFrame, 1, 12, true)), 0);             // outputs 10
  ASSERT_EQ(f.Store(f.Make(kFrame, 2, 4, true)), 0);              // outputs 12
  EXPECT_EQ(f.Store(f.Make(kFrame, 3, 6, true)), kErrMalformed);  // 4 after 12
}

TEST(Dpb, PocType2LockableAtOnce) {
  PicFixture f;
  f.Init(2, 3, true, 2);
  for (int fn = 0; fn < 2; ++fn) {
    StorablePicture* p = f.Make(kFrame, fn, 2 * fn, true, fn == 0);
    p->outputImmediately = 1;
    ASSERT_EQ(f.Store(p), 0);
  }
  EXPECT_EQ(f.OutputString(), "0* 2*");
}

TEST(Dpb, NonReferenceFieldsOutputDirectly) {
  // A full DPB of references; two non-reference fields with the lowest POC go
  // out as one frame without being stored.
  PicFixture f;
  f.Init(1, 1, false);
  ASSERT_EQ(f.Store(f.Make(kFrame, 0, 8, true, true)), 0);
  ASSERT_EQ(f.Store(f.Make(kTopField, 1, 2, false)), 0);
  ASSERT_EQ(f.Store(f.Make(kBottomField, 1, 3, false)), 0);
  EXPECT_EQ(f.dpb().usedSize, 1u);
  EXPECT_EQ(f.OutputString(), "2* 8");
  // A lone non-reference field is completed at the flush.
  ASSERT_EQ(f.Store(f.Make(kTopField, 2, 4, false)), 0);
  EXPECT_EQ(f.OutputString(), "2* 8");
  flush_dpb(*f.ctx, -1);
  EXPECT_EQ(f.OutputString(), "2* 4* 8*");
  EXPECT_EQ(f.pc().outputList.pictures[1]->is_broken, 1);
}

}  // namespace
}  // namespace h264hp_test
