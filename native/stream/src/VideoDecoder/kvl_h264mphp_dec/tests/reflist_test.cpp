// Reference picture lists worked by hand from clauses 8.2.4 and 8.4.2.1.
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/picture_fixture.h"

namespace h264hp_test {
namespace {

// IDR frame 0 kept as long-term index 0, then short-term frames 5, 6, 7.
void FramesWithLongTerm(PicFixture& f) {
  f.Init(4, 4);
  StorablePicture* idr = f.Make(kFrame, 0, 0, true, true);
  idr->long_term_reference_flag = 1;
  ASSERT_EQ(f.Store(idr), 0);
  for (int fn = 5; fn <= 7; ++fn) ASSERT_EQ(f.Store(f.Make(kFrame, fn, 2 * fn, true)), 0);
}

TEST(RefLists, PFrameShortTermDescendingThenLongTerm) {
  PicFixture f;
  FramesWithLongTerm(f);
  RefListSet r;
  StorablePicture* cur = f.Make(kFrame, 8, 16, true);
  ASSERT_EQ(f.Lists(cur, 0, 4, 0, r), 0);
  EXPECT_EQ(PicFixture::ListString(r, 0), "f7 f6 f5 Lf0");
  EXPECT_EQ(r.size[1], 0);
  EXPECT_EQ(r.isLongTerm[0][3], 1);
  EXPECT_EQ(r.isLongTerm[0][0], 0);
  // A shorter active count keeps the highest PicNum only.
  ASSERT_EQ(f.Lists(cur, 0, 1, 0, r), 0);
  EXPECT_EQ(PicFixture::ListString(r, 0), "f7");
  EXPECT_EQ(r.list[0][1], nullptr);
  // More active entries than references: refused.
  EXPECT_EQ(f.Lists(cur, 0, 5, 0, r), kErrMalformed);
}

TEST(RefLists, ModificationByPicNumAndLongTermPicNum) {
  PicFixture f;
  FramesWithLongTerm(f);
  RefListSet r;
  StorablePicture* cur = f.Make(kFrame, 8, 16, true);
  // idc 0, abs_diff_pic_num_minus1 1: picNum 8 - 2 = 6 to the front.
  f.Modify(0, {{0, 1}});
  ASSERT_EQ(f.Lists(cur, 0, 4, 0, r), 0);
  EXPECT_EQ(PicFixture::ListString(r, 0), "f6 f7 f5 Lf0");
  // Then idc 1 (+1 from 6 = 7), then the long-term frame: 7 is not repeated.
  f.Modify(0, {{0, 1}, {1, 0}, {2, 0}});
  ASSERT_EQ(f.Lists(cur, 0, 4, 0, r), 0);
  EXPECT_EQ(PicFixture::ListString(r, 0), "f6 f7 Lf0 f5");
  // A long-term picture first, then a short-term one, with three entries.
  f.Modify(0, {{2, 0}, {0, 2}});
  ASSERT_EQ(f.Lists(cur, 0, 3, 0, r), 0);
  EXPECT_EQ(PicFixture::ListString(r, 0), "Lf0 f5 f7");
  // PicNum 8 - 4 = 4 is not in the DPB; LongTermPicNum 3 neither.
  f.Modify(0, {{0, 3}});
  EXPECT_EQ(f.Lists(cur, 0, 4, 0, r), kErrMalformed);
  f.Modify(0, {{2, 3}});
  EXPECT_EQ(f.Lists(cur, 0, 4, 0, r), kErrMalformed);
}

TEST(RefLists, ModificationWrapsBelowFrameNumZero) {
  PicFixture f;
  f.Init(2, 2);
  ASSERT_EQ(f.Store(f.Make(kFrame, 14, 0, true)), 0);
  ASSERT_EQ(f.Store(f.Make(kFrame, 15, 2, true)), 0);
  StorablePicture* cur = f.Make(kFrame, 0, 4, true);
  RefListSet r;
  // picNumNoWrap = MaxFrameNum - 1 = 15, picNum -1: the frame with frame_num 15.
  f.Modify(0, {{0, 0}});
  ASSERT_EQ(f.Lists(cur, 0, 2, 0, r), 0);
  EXPECT_EQ(PicFixture::ListString(r, 0), "f15 f14");
  EXPECT_EQ(r.list[0][0]->PicNum, -1);
  EXPECT_EQ(r.list[0][1]->PicNum, -2);
}

TEST(RefLists, BFramePocOrderAndSwap) {
  PicFixture f;
  f.Init(2, 3);
  ASSERT_EQ(f.Store(f.Make(kFrame, 0, 0, true, true)), 0);
  ASSERT_EQ(f.Store(f.Make(kFrame, 1, 8, true)), 0);
  RefListSet r;
  // Between the two: L0 the past one first, L1 the future one first.
  StorablePicture* b = f.Make(kFrame, 2, 4, false);
  ASSERT_EQ(f.Lists(b, 1, 2, 2, r), 0);
  EXPECT_EQ(PicFixture::ListString(r, 0), "f0 f1");
  EXPECT_EQ(PicFixture::ListString(r, 1), "f1 f0");
  // After both: equal lists, so L1's first two entries swap.
  StorablePicture* late = f.Make(kFrame, 2, 12, false);
  ASSERT_EQ(f.Lists(late, 1, 2, 2, r), 0);
  EXPECT_EQ(PicFixture::ListString(r, 0), "f1 f0");
  EXPECT_EQ(PicFixture::ListString(r, 1), "f0 f1");
  // The swap is decided on the whole initial lists, before truncation.
  ASSERT_EQ(f.Lists(late, 1, 1, 1, r), 0);
  EXPECT_EQ(PicFixture::ListString(r, 0), "f1");
  EXPECT_EQ(PicFixture::ListString(r, 1), "f0");
}

TEST(RefLists, FieldListsAlternateParity) {
  PicFixture f;
  f.Init(3, 3, false);
  ASSERT_EQ(f.Store(f.Make(kFrame, 0, 0, true, true)), 0);
  ASSERT_EQ(f.Store(f.Make(kFrame, 1, 4, true)), 0);
  RefListSet r;
  // P top field: same parity first, newest frame first.
  StorablePicture* top = f.Make(kTopField, 2, 8, true);
  ASSERT_EQ(f.Lists(top, 0, 4, 0, r), 0);
  EXPECT_EQ(PicFixture::ListString(r, 0), "t1 b1 t0 b0");
  EXPECT_EQ(r.list[0][0]->PicNum, 3);  // 2 * 1 + 1
  EXPECT_EQ(r.list[0][1]->PicNum, 2);
  ASSERT_EQ(f.Store(top), 0);
  // Its bottom field refers to the top field of its own frame first.
  StorablePicture* bottom = f.Make(kBottomField, 2, 9, true);
  ASSERT_EQ(f.Lists(bottom, 0, 5, 0, r), 0);
  EXPECT_EQ(PicFixture::ListString(r, 0), "b1 t2 b0 t1 t0");
  // A B bottom field between POC 4 and the pair at 8: fields by slot POC.
  StorablePicture* b = f.Make(kBottomField, 3, 6, false);
  ASSERT_EQ(f.Lists(b, 1, 5, 5, r), 0);
  EXPECT_EQ(PicFixture::ListString(r, 0), "b1 t1 b0 t0 t2");
  EXPECT_EQ(PicFixture::ListString(r, 1), "b1 t2 b0 t1 t0");  // same parity leads
}

TEST(RefLists, LongTermFieldsAfterShortTerm) {
  PicFixture f;
  f.Init(3, 3, false);
  StorablePicture* idr = f.Make(kFrame, 0, 0, true, true);
  idr->long_term_reference_flag = 1;
  ASSERT_EQ(f.Store(idr), 0);
  ASSERT_EQ(f.Store(f.Make(kFrame, 1, 4, true)), 0);
  RefListSet r;
  StorablePicture* bottom = f.Make(kBottomField, 2, 9, true);
  ASSERT_EQ(f.Lists(bottom, 0, 4, 0, r), 0);
  EXPECT_EQ(PicFixture::ListString(r, 0), "b1 t1 Lb0 Lt0");
  EXPECT_EQ(r.list[0][2]->LongTermPicNum, 1);  // same parity: 2 * 0 + 1
  EXPECT_EQ(r.list[0][3]->LongTermPicNum, 0);
}

TEST(RefLists, MbaffFieldLists) {
  PicFixture f;
  f.Init(2, 2, false);
  ASSERT_EQ(f.Store(f.Make(kFrame, 0, 0, true, true)), 0);
  ASSERT_EQ(f.Store(f.Make(kFrame, 1, 4, true)), 0);
  RefListSet r;
  StorablePicture* cur = f.Make(kFrame, 2, 8, true);
  ASSERT_EQ(f.Lists(cur, 0, 2, 0, r, true), 0);
  EXPECT_EQ(PicFixture::ListString(r, 0), "f1 f0");
  EXPECT_EQ(PicFixture::ListString(r, 2), "t1 b1 t0 b0");
  EXPECT_EQ(PicFixture::ListString(r, 4), "b1 t1 b0 t0");
  EXPECT_EQ(r.size[3], 0);
  // Without MBAFF the field lists stay empty.
  ASSERT_EQ(f.Lists(cur, 0, 2, 0, r, false), 0);
  EXPECT_EQ(r.size[2], 0);
  EXPECT_EQ(r.list[2][0], nullptr);
}

TEST(RefLists, ActiveCountLimitsByStructure) {
  // 16 reference frames: a frame slice may ask for 16 entries (MBAFF field lists
  // of 32), a field slice for 32.
  PicFixture f;
  f.Init(16, 16, false);
  f.ctx->MaxFrameNum = 32;
  ASSERT_EQ(f.Store(f.Make(kFrame, 0, 0, true, true)), 0);
  for (int fn = 1; fn < 16; ++fn) ASSERT_EQ(f.Store(f.Make(kFrame, fn, 2 * fn, true)), 0);
  RefListSet r;
  StorablePicture* frame = f.Make(kFrame, 16, 40, true);
  ASSERT_EQ(f.Lists(frame, 0, 16, 0, r, true), 0);
  EXPECT_EQ(r.size[0], 16);
  EXPECT_EQ(r.size[2], 32);
  EXPECT_EQ(r.list[2][32], nullptr);
  EXPECT_EQ(f.Lists(frame, 0, 17, 0, r, true), kErrMalformed);
  EXPECT_EQ(f.Lists(frame, 1, 16, 17, r, true), kErrMalformed);
  StorablePicture* field = f.Make(kTopField, 16, 41, true);
  ASSERT_EQ(f.Lists(field, 0, 32, 0, r), 0);
  EXPECT_EQ(r.size[0], 32);
  EXPECT_EQ(f.Lists(field, 0, 33, 0, r), kErrMalformed);
}

}  // namespace
}  // namespace h264hp_test

namespace h264hp_test {
namespace {

TEST(RefLists, MvcSecondViewAppendsInterViewPicture) {
  PicFixture f;
  SubsetSpsRecord& subset = f.ctx->subsetSpsTable[0];
  subset.subsetValid = 1;
  subset.num_views_minus1 = 1;
  subset.view_id = {0, 1};
  subset.anchor_ref_l0 = {{}, {0}};
  subset.anchor_ref_l1 = {{}, {}};
  subset.non_anchor_ref_l0 = {{}, {0}};
  subset.non_anchor_ref_l1 = {{}, {}};
  f.Init(2, 4);
  f.ctx->activeSubsetSps = &subset;
  auto make = [&](int32_t view, int32_t fn, int32_t poc, bool idr) {
    StorablePicture* p = f.Make(kFrame, fn, poc, true, idr);
    p->mvc.mvcPresent = 1;
    p->mvc.view_id = view;
    p->mvc.view_order_index = view;
    p->mvc.nonBaseView = view != 0;
    p->mvc.inter_view_flag = 1;
    p->mvc.anchor_pic_flag = fn == 0;
    return p;
  };
  ASSERT_EQ(f.Store(make(0, 0, 0, true)), 0);
  ASSERT_EQ(f.Store(make(1, 0, 0, false)), 0);
  ASSERT_EQ(f.Store(make(0, 1, 4, false)), 0);
  EXPECT_EQ(f.dpb().usedSize, 3u);
  // Non-anchor P slice of view 1 at POC 4: its own reference, then the base view's
  // picture of the same POC.
  StorablePicture* cur = make(1, 1, 4, false);
  CurrentSlice& s = f.ctx->slice;
  s.slice_type = 0;
  s.structure = kFrame;
  s.nal_unit_type = 20;
  s.num_ref_idx_active[0] = 2;
  update_ref_list(f.dpb(), 1);
  update_ltref_list(f.dpb(), 1);
  RefListSet r;
  ASSERT_NO_THROW(BuildSliceRefLists(*f.ctx, cur, r));
  ASSERT_EQ(r.size[0], 2);
  EXPECT_EQ(r.list[0][0]->mvc.view_id, 1);
  EXPECT_EQ(r.list[0][0]->poc, 0);
  EXPECT_EQ(r.list[0][1]->mvc.view_id, 0);
  EXPECT_EQ(r.list[0][1]->poc, 4);
  // Modification idc 5 (view index -1 + 1 = 0 of the non-anchor table) moves it to
  // the front; idc 4 from the start (-2, wrapped by one view to -1) is refused.
  f.Modify(0, {{5, 0}});
  ASSERT_NO_THROW(BuildSliceRefLists(*f.ctx, cur, r));
  EXPECT_EQ(r.list[0][0]->mvc.view_id, 0);
  EXPECT_EQ(r.list[0][1]->mvc.view_id, 1);
  f.Modify(0, {{4, 0}});
  EXPECT_THROW(BuildSliceRefLists(*f.ctx, cur, r), DecodeError);
  // The base view's own lists do not see the other view.
  StorablePicture* base = make(0, 2, 8, false);
  s.nal_unit_type = 1;
  s.ref_pic_list_modification_flag[0] = 0;
  update_ref_list(f.dpb(), 0);
  update_ltref_list(f.dpb(), 0);
  ASSERT_NO_THROW(BuildSliceRefLists(*f.ctx, base, r));
  EXPECT_EQ(r.list[0][0]->mvc.view_id, 0);
  EXPECT_EQ(r.list[0][0]->frame_num, 1);
  EXPECT_EQ(r.list[0][1]->frame_num, 0);
}

}  // namespace
}  // namespace h264hp_test
