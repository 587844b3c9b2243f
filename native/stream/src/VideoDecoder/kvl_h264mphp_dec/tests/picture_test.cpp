// Picture records, image memory, picture buffers and the output list.
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/picture_fixture.h"

namespace h264hp_test {
namespace {

TEST(Pictures, FrameAndFieldsShareOneImage) {
  PicFixture f;
  f.Init(1, 2, false);
  StorablePicture* frame = f.Make(kFrame, 0, 0, true, true);
  ASSERT_EQ(f.Store(frame), 0);
  ASSERT_NE(frame->image, nullptr);
  StorablePicture* top = frame->topField;
  StorablePicture* bottom = frame->bottomField;
  ASSERT_NE(top, nullptr);
  ASSERT_NE(top->image, nullptr);
  const ImageView& fv = *frame->image;
  EXPECT_EQ(fv.yWidth, 32);
  EXPECT_EQ(fv.yHeight, 32);
  EXPECT_EQ(fv.yPitch, 32 + 64);
  EXPECT_EQ(fv.cbPitch, 16 + 64);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(fv.y) % 32, 0u);
  EXPECT_EQ(top->image->y, fv.y);
  EXPECT_EQ(top->image->yPitch, 2 * fv.yPitch);
  EXPECT_EQ(top->image->yHeight, 16);
  EXPECT_EQ(bottom->image->y, fv.y + fv.yPitch);
  EXPECT_EQ(bottom->image->cb, fv.cb + fv.cbPitch);
  EXPECT_EQ(bottom->image->cbHeight, 8);
  // The margins fit inside the allocation: 32 samples left of the first row,
  // 32 right of the last, plus the extra rows of a short picture.
  EXPECT_EQ(LumaAllocationBytes(32, 32), size_t{32 * 96 + 32 + 10 * 96});
  EXPECT_EQ(ChromaAllocationBytes(32, 32), size_t{80 * 16 + 32});
  // Writing every sample of the frame view, margins included, stays in bounds (ASan).
  for (int y = 0; y < fv.yHeight; ++y)
    for (int x = -32; x < fv.yWidth + 32; ++x) fv.y[y * fv.yPitch + x] = 1;
  for (int y = 0; y < fv.cbHeight; ++y)
    for (int x = -32; x < fv.cbWidth + 32; ++x) fv.cr[y * fv.crPitch + x] = 1;
}

TEST(Pictures, ReferenceCountsAndPoolReuse) {
  PicFixture f;
  f.Init(1, 1);
  StorablePicture* p = f.Make(kFrame, 0, 0, false);
  EXPECT_EQ(p->referenceCount, 1);
  EXPECT_EQ(AddRefToStorablePicture(*f.ctx, p), 1);
  ReleaseStorablePicture(*f.ctx, p);
  ReleaseStorablePicture(*f.ctx, p);
  EXPECT_EQ(p->referenceCount, 0);
  // A released picture cannot be revived, and a second release changes nothing.
  EXPECT_EQ(AddRefToStorablePicture(*f.ctx, p), 0);
  ReleaseStorablePicture(*f.ctx, p);
  StorablePicture* again = f.Make(kFrame, 1, 2, false);
  EXPECT_EQ(again, p);  // the first free record of the pool
  EXPECT_EQ(again->referenceCount, 1);
  EXPECT_EQ(again->frame_num, 1);
  EXPECT_EQ(again->side.mvArray[0].size(), size_t{4 * 32});
  StorablePicture* other = f.Make(kFrame, 2, 4, false);
  EXPECT_NE(other, p);
  EXPECT_EQ(f.pc().pictureManager->pools[kPoolDecodedFrame].pictures.size(), 2u);
}

TEST(Pictures, ImageSizeChangeWaitsForBuffersInUse) {
  PicFixture f;
  f.Init(1, 2);
  ImageBufferManager* m = f.pc().imageManager.get();
  StorablePicture* held = f.Make(kFrame, 0, 0, false);
  ASSERT_NE(GetImageForPicture(m, held), nullptr);
  uint8_t* oldY = held->image->y;
  ASSERT_EQ(SetImageSize(m, 64, 48), 1);
  // The held picture keeps its memory; a new picture gets the new size.
  EXPECT_EQ(held->image->y, oldY);
  EXPECT_EQ(held->image->yWidth, 32);
  StorablePicture* fresh = f.Make(kFrame, 1, 2, false);
  ASSERT_NE(GetImageForPicture(m, fresh), nullptr);
  EXPECT_EQ(fresh->image->yWidth, 64);
  ReturnImageForPicture(m, held);
  EXPECT_EQ(held->image, nullptr);
  StorablePicture* third = f.Make(kFrame, 2, 4, false);
  ASSERT_NE(GetImageForPicture(m, third), nullptr);
  EXPECT_EQ(third->image->yWidth, 64);
  EXPECT_EQ(third->image->yHeight, 48);
  EXPECT_EQ(m->buffers.size(), 2u);  // the freed buffer was remade, not a third one
}

TEST(Pictures, ListedPictureOutlivesItsPool) {
  PicFixture f;
  f.Init(1, 1);
  ASSERT_EQ(f.Store(f.Make(kFrame, 0, 0, true, true)), 0);
  flush_dpb(*f.ctx, -1);
  ASSERT_EQ(f.OutputString(), "0*");
  StorablePicture* listed = f.pc().outputList.pictures[0];
  // New picture size: the pools are rebuilt while the picture is still listed.
  EnsurePictureMemory(*f.ctx, 4, 4);
  EXPECT_EQ(listed->pooled, 0);
  EXPECT_NE(listed->image, nullptr);
  EXPECT_EQ(listed->image->yWidth, 32);
  // Its last release frees it (ASan reports a leak or double free otherwise).
  EXPECT_EQ(RemoveHeadPicture(*f.ctx, f.pc().outputList), 1);
  EXPECT_TRUE(f.pc().outputList.pictures.empty());
}

TEST(Pictures, SkippedAndBrokenSpreadToFrameAndFields) {
  PicFixture f;
  f.Init(1, 2, false);
  StorablePicture* frame = f.Make(kFrame, 0, 0, true, true);
  ASSERT_EQ(f.Store(frame), 0);
  SetPictureIsBroken(*f.ctx, frame);
  EXPECT_EQ(frame->topField->is_broken, 1);
  EXPECT_EQ(frame->bottomField->is_broken, 1);
  SetPictureIsSkipped(*f.ctx, frame->topField);
  EXPECT_EQ(frame->is_skipped, 1);
  EXPECT_EQ(frame->bottomField->is_skipped, 0);
}

TEST(PictureBuffers, SnapshotHoldsReferencesAndPoolGrowsByTwo) {
  PicFixture f;
  f.Init(2, 2, false);
  ASSERT_EQ(f.Store(f.Make(kFrame, 0, 0, true, true)), 0);
  StorablePicture* frame = f.dpb().slots[0]->framePic;
  const int32_t before = frame->referenceCount;
  PictureBuffer* b = TakePictureBuffer(*f.ctx);
  CopyDPBToPictureBuffer(*f.ctx, f.dpb(), b);
  ASSERT_EQ(b->dpbSnapshot.size(), 3u);  // frame, top field, bottom field
  EXPECT_EQ(b->dpbSnapshot[0], frame);
  EXPECT_EQ(frame->referenceCount, before + 1);
  SliceRecord slice;
  slice.first_mb_in_slice = 3;
  for (int i = 0; i < 5; ++i) InsertSliceToPictureBuffer(*f.ctx, b, slice);
  EXPECT_EQ(b->slices.size(), 5u);
  {
    std::lock_guard<KvlMutex> lock(f.pc().workspaceMutex);
    EXPECT_EQ(ReturnPictureBuffer(*f.ctx, f.pc().pictureBuffers.get(), b), 1);
  }
  EXPECT_EQ(frame->referenceCount, before);
  // N + 5 = 6 buffers, then two more at a time.
  std::vector<PictureBuffer*> taken;
  for (int i = 0; i < 7; ++i) taken.push_back(TakePictureBuffer(*f.ctx));
  EXPECT_EQ(f.pc().pictureBuffers->buffers.size(), 8u);
  PictureBufferPool other;
  EXPECT_EQ(ReturnPictureBuffer(*f.ctx, &other, taken[0]), 0);
}

TEST(PictureBuffers, DecodeParamPoolGrowsForLargerPictures) {
  PicFixture f;
  f.Init(1, 1);
  EnsureDecodeParams(*f.ctx, 2, 2);
  DecodeParamPool* pool = f.pc().decodeParams.get();
  EXPECT_EQ(pool->params.size(), 5u);  // N + 4
  EnsureDecodeParams(*f.ctx, 1, 2);
  EXPECT_EQ(f.pc().decodeParams.get(), pool);  // smaller: kept
  EnsureDecodeParams(*f.ctx, 3, 2);
  ASSERT_NE(f.pc().decodeParams.get(), nullptr);
  EXPECT_EQ(f.pc().decodeParams->widthInMbs, 3);
  DecodeParam* d = GetDecodeParam(f.pc().decodeParams.get());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->work.coeffs.size(), size_t{6 * kCoeffPerMb});
  EXPECT_EQ(ReturnDecodeParam(f.pc().decodeParams.get(), d), 1);
}

TEST(OutputList, InsertionByPocAndClosing) {
  PicFixture f;
  f.Init(1, 1);
  OutputList& list = f.pc().outputList;
  auto add = [&](int32_t poc, int32_t view = 0, int32_t voIdx = 0) {
    StorablePicture* p = f.Make(kFrame, 0, poc, false);
    p->mvc.view_id = view;
    p->mvc.view_order_index = voIdx;
    InsertOutputList(*f.ctx, list, p);
    ReleaseStorablePicture(*f.ctx, p);  // the list keeps its own reference
    return p;
  };
  add(4);
  add(0);
  add(2);
  EXPECT_EQ(f.OutputString(), "0 2 4");
  FixOutputOrder(list, -1, 0);
  add(1);
  EXPECT_EQ(f.OutputString(), "0 2 4 1");
  // Equal POC: the larger view order index goes second.
  add(1, 1, 1);
  add(1, 0, 0);
  EXPECT_EQ(f.OutputString(), "0 2 4 1 1 1");
  EXPECT_EQ(list.pictures[4]->mvc.view_order_index, 0);
  EXPECT_EQ(list.pictures[5]->mvc.view_order_index, 1);
  // Gap frames never enter the list.
  StorablePicture* gap = f.Make(kFrame, 0, 3, true);
  gap->notForOutput = 1;
  InsertOutputList(*f.ctx, list, gap);
  EXPECT_EQ(list.pictures.size(), 6u);
  // Not released: not lockable even when reconstructed; RemoveDPBPicture takes it out.
  SetPictureReconstructed(*f.ctx, list.pictures[0]);
  EXPECT_EQ(GetOutputSize(*f.ctx, list), 0);
  EXPECT_EQ(GetHeadPicture(*f.ctx, list), nullptr);
  int32_t failed = 0;
  EXPECT_EQ(WaitHeadPicture(list, &failed), 0);
  EXPECT_EQ(RemoveDPBPicture(*f.ctx, list, list.pictures[0]), 1);
  list.pictures[0]->releasedForOutput = 1;
  EXPECT_EQ(RemoveDPBPicture(*f.ctx, list, list.pictures[0]), 0);
  // Released but not yet reconstructed: waiting passes once it is.
  EXPECT_EQ(GetOutputSize(*f.ctx, list), 0);
  SetPictureReconstructed(*f.ctx, list.pictures[0]);
  EXPECT_EQ(WaitHeadPicture(list, &failed), 1);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(GetOutputSize(*f.ctx, list), 1);
  ClearOutputList(*f.ctx, list);
  EXPECT_TRUE(list.pictures.empty());
  ReleaseStorablePicture(*f.ctx, gap);
}

}  // namespace
}  // namespace h264hp_test

namespace h264hp_test {
namespace {

struct ColocatedFixture : PicFixture {
  SliceRecord slice;
  DecodeParam* param = nullptr;
  void Prepare(StorablePicture* cur, int32_t direct8x8) {
    sps->direct_8x8_inference_flag = direct8x8;
    ASSERT_EQ(Lists(cur, 1, 1, 1, slice.refs), 0);
    EnsureDecodeParams(*ctx, 2, 2);
    param = GetDecodeParam(pc().decodeParams.get());
    ASSERT_NE(param, nullptr);
    param->currentSlice = &slice;
    param->sps = sps;
    ComputeColocated(cur, param);
  }
};

TEST(Colocated, FrameFromFrameWithCornerBlocks) {
  ColocatedFixture f;
  f.Init(2, 2);
  ASSERT_EQ(f.Store(f.Make(kFrame, 0, 0, true, true)), 0);
  ASSERT_EQ(f.Store(f.Make(kFrame, 1, 8, true)), 0);
  StorablePicture* b = f.Make(kFrame, 2, 4, false);
  f.Prepare(b, 1);
  ASSERT_EQ(f.param->colocated.picture, f.slice.refs.list[1][0]);
  const auto& map = f.param->colocated.indexMap[0];
  EXPECT_EQ(map[16 * 3 + 5], 16 * 3 + 0);  // block (1,1) uses the corner (0,0)
  EXPECT_EQ(map[16 * 3 + 15], 16 * 3 + 15);
  EXPECT_EQ(map[16 * 1 + 6], 16 * 1 + 3);  // block (2,1) uses (3,0)
  // tb 4, td 8: tx 2048, (4 * 2048 + 32) >> 6 = 128.
  EXPECT_EQ(f.param->distScaleFactor[0][0], 128);
  ColocatedFixture g;
  g.Init(2, 2);
  ASSERT_EQ(g.Store(g.Make(kFrame, 0, 0, true, true)), 0);
  ASSERT_EQ(g.Store(g.Make(kFrame, 1, 8, true)), 0);
  g.Prepare(g.Make(kFrame, 2, 4, false), 0);
  EXPECT_EQ(g.param->colocated.indexMap[0][16 * 3 + 5], 16 * 3 + 5);  // every block its own
}

TEST(Colocated, FrameFromFieldPairTakesNearerField) {
  for (int32_t curPoc : {2, 5, 8}) {
    SCOPED_TRACE(curPoc);
    ColocatedFixture f;
    f.Init(2, 3, false);
    // The only reference is a field pair, so it is list 1's first entry.
    ASSERT_EQ(f.Store(f.Make(kTopField, 0, 4, true, true)), 0);
    ASSERT_EQ(f.Store(f.Make(kBottomField, 0, 6, true)), 0);
    StorablePicture* b = f.Make(kFrame, 1, curPoc, false);
    f.Prepare(b, 1);
    const StorablePicture* col = f.param->colocated.picture;
    ASSERT_NE(col, nullptr);
    // POC 2: top (4) is nearer; 5: a tie goes to the bottom field; 8: bottom.
    EXPECT_EQ(col->structure, curPoc == 2 ? kTopField : kBottomField);
    // Frame macroblock 2 (row 1, column 0) reads field macroblock 0, lower half.
    EXPECT_EQ(f.param->colocated.indexMap[0][16 * 2 + 0], 16 * 0 + 4 * 2 + 0);
    EXPECT_EQ(f.param->colocated.indexMap[0][16 * 2 + 15], 16 * 0 + 4 * 3 + 3);
  }
}

TEST(Colocated, FieldFromFrameAndEqualPocs) {
  ColocatedFixture f;
  f.Init(2, 3, false);
  ASSERT_EQ(f.Store(f.Make(kFrame, 0, 0, true, true)), 0);
  ASSERT_EQ(f.Store(f.Make(kFrame, 1, 8, true)), 0);
  StorablePicture* top = f.Make(kTopField, 2, 4, false);
  f.Prepare(top, 1);
  const StorablePicture* col = f.param->colocated.picture;
  ASSERT_NE(col, nullptr);
  EXPECT_EQ(col->structure, kFrame);  // the frame the list-1 field was decoded in
  // Field macroblock 1 (row 0, column 1), block (0,2): frame macroblock 3, rows 8..11.
  EXPECT_EQ(f.param->colocated.indexMap[0][16 * 1 + 8], 16 * 3 + 4 * 2 + 0);
  // A list-0 entry with the POC of list 1's first entry has no temporal distance.
  f.slice.refs.list[0][0] = f.slice.refs.list[1][0];
  ComputeColocated(top, f.param);
  EXPECT_EQ(f.param->distScaleFactor[0][0], kDistScaleNone);
}

}  // namespace
}  // namespace h264hp_test
