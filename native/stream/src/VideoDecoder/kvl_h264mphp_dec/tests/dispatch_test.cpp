// The NAL dispatch unit by unit: statuses, where pictures begin and end,
// recovery from damaged units, picture set-up (cropping, pan-scan, timing,
// aspect ratio) and the slice NAL buffer pool.
#include <gtest/gtest.h>

#include <cstring>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/decode_controller.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/image.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture_context.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture_info.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_stream_gen.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_test_util.h"
#include "tools/h264-decode/order/picture_order.h"
#include "zeph_test.h"

using namespace h264hp_test;
using namespace kvl_h264hp;

namespace {

class Decoder {
 public:
  // Picture management only: samples are not decoded.
  Decoder() {
    handle_.context = std::make_unique<DecoderContext>();
    handle_.context->decodeSamples = 0;
  }
  // The unit's internal status.
  int32_t Feed(const Bytes& unit) {
    int32_t status = 0;
    ProcessNALU(handle_, unit.data(), static_cast<uint32_t>(unit.size()), &status);
    return status;
  }
  int32_t End() {
    int32_t status = 0;
    ProcessEOS(handle_, &status);
    return status;
  }
  DecoderContext& ctx() { return *handle_.context; }
  // Pictures that can be taken now, taken out of the list.
  std::vector<PictureDescription> Take() {
    std::vector<PictureDescription> out;
    if (!ctx().pictures) return out;
    PictureContext& pc = Pics(ctx());
    while (StorablePicture* p = GetHeadPicture(ctx(), pc.outputList)) {
      out.push_back(DescribePicture(*p));
      RemoveHeadPicture(ctx(), pc.outputList);
    }
    return out;
  }
  int32_t Ready() { return ctx().pictures ? GetOutputSize(ctx(), Pics(ctx()).outputList) : 0; }
  DispatchHandle& handle() { return handle_; }

 private:
  DispatchHandle handle_;
};

}  // namespace

// Two slices of one picture give 1 then 2; an access unit delimiter hands the
// picture over at once and counts itself into the next picture.
TEST(H264Dispatch, SlicesPicturesAndDelimiters) {
  GenSequence seq;
  seq.widthMbs = 2;
  seq.maxNumReorderFrames = 0;
  seq.maxDecFrameBuffering = 1;
  seq.maxNumRefFrames = 1;
  StreamGenerator gen(seq);
  Decoder d;
  EXPECT_EQ(d.Feed(gen.Sps()), 0);
  EXPECT_EQ(d.Feed(StreamGenerator::Pps()), 0);
  GenPicture first = GenIdr();
  first.mbCount = 1;
  GenPicture second = GenIdr();
  second.firstMb = 1;
  EXPECT_EQ(d.Feed(gen.Slice(first)), kStatusNewPicture);
  EXPECT_EQ(d.Feed(gen.Slice(second)), kStatusSliceAdded);
  ASSERT_NE(d.ctx().currentPicture, nullptr);
  EXPECT_EQ(d.Feed(Bytes{0x09, 0xF0}), 0);  // access unit delimiter
  EXPECT_EQ(d.ctx().currentPicture, nullptr);
  EXPECT_EQ(d.Feed(gen.Slice(GenP(1, 2))), kStatusNewPicture);
  EXPECT_EQ(d.ctx().currentPicture->aud_count, 1);
  EXPECT_EQ(d.End(), 0);
  const auto pics = d.Take();
  ASSERT_EQ(pics.size(), 2u);
  EXPECT_EQ(pics[0].aud_count, 0);
  EXPECT_EQ(pics[1].aud_count, 1);
  EXPECT_EQ(pics[0].idr_flag, 1);
}

// Units the dispatch does not decode.
TEST(H264Dispatch, UnitsThatAreNotDecoded) {
  Decoder d;
  EXPECT_EQ(d.Feed(Bytes{0x02, 0x11, 0x22}), kStatusPartitioning);
  EXPECT_EQ(d.Feed(Bytes{0x03, 0x11}), kStatusPartitioning);
  EXPECT_EQ(d.Feed(Bytes{0x0E, 0x80, 0x00, 0x00, 0x00}), kStatusDamaged);  // prefix without MVC
  EXPECT_EQ(d.Feed(Bytes{0x0E, 0x80}), kStatusDamaged);                    // too short
  EXPECT_EQ(d.Feed(Bytes{0x14, 0x80, 0x00, 0x00, 0x00}), 0);  // slice extension without MVC
  EXPECT_EQ(d.Feed(Bytes{0x01}), 0);                          // empty payload
  EXPECT_EQ(d.Feed(Bytes{0x0C, 0xFF, 0xFF}), 0);              // filler
  EXPECT_EQ(d.Feed(Bytes{}), kStatusDamaged);
  // A slice naming a parameter set that never came.
  StreamGenerator gen({});
  EXPECT_EQ(d.Feed(gen.Slice(GenIdr())), kStatusUnusableSet);
  EXPECT_EQ(d.handle().dead, 0);
}

// A P slice whose reference list has no picture abandons its picture (damaged);
// the next IDR picture decodes normally.
TEST(H264Dispatch, MissingReferenceAbandonsThePicture) {
  StreamGenerator gen({});
  Decoder d;
  d.Feed(gen.Sps());
  d.Feed(StreamGenerator::Pps());
  EXPECT_EQ(d.Feed(gen.Slice(GenP(1, 2))), kStatusDamaged);
  EXPECT_EQ(d.ctx().currentPicture, nullptr);
  EXPECT_EQ(d.Feed(gen.Slice(GenIdr())), kStatusNewPicture);
  EXPECT_EQ(d.Feed(gen.Slice(GenP(1, 2))), kStatusNewPicture);
  EXPECT_EQ(d.End(), 0);
  const auto pics = d.Take();
  ASSERT_EQ(pics.size(), 2u);
  EXPECT_EQ(pics[0].is_broken, 0);
  EXPECT_EQ(pics[1].is_broken, 0);
  EXPECT_EQ(pics[1].frame_poc, 2);
}

// An end-of-stream unit makes every picture of the DPB available for output.
TEST(H264Dispatch, EndOfStreamUnitReleasesTheDpb) {
  GenSequence seq;
  seq.maxNumReorderFrames = 2;
  seq.maxDecFrameBuffering = 3;
  StreamGenerator gen(seq);
  Decoder d;
  d.Feed(gen.Sps());
  d.Feed(StreamGenerator::Pps());
  d.Feed(gen.Slice(GenIdr()));
  d.Feed(gen.Slice(GenP(1, 8)));
  d.Feed(gen.Slice(GenP(2, 4, 0)));
  EXPECT_EQ(d.Feed(Bytes{0x09, 0xF0}), 0);
  EXPECT_EQ(d.Ready(), 0);  // waiting for the DPB to fill
  EXPECT_EQ(d.Feed(Bytes{0x0B}), 0);
  EXPECT_EQ(d.Ready(), 3);
  const auto pics = d.Take();
  ASSERT_EQ(pics.size(), 3u);
  EXPECT_EQ(pics[1].frame_poc, 4);
  EXPECT_EQ(pics[2].frame_poc, 8);
}

// A new SPS of another size ends the picture in parsing and flushes the DPB.
TEST(H264Dispatch, NewSequenceOfAnotherSize) {
  GenSequence small, large;
  small.maxNumReorderFrames = large.maxNumReorderFrames = 1;
  small.maxDecFrameBuffering = large.maxDecFrameBuffering = 2;
  small.maxNumRefFrames = large.maxNumRefFrames = 2;
  large.widthMbs = 2;
  Decoder d;
  std::vector<int32_t> statuses;
  statuses.push_back(d.Feed(StreamGenerator(small).Sps()));
  statuses.push_back(d.Feed(StreamGenerator::Pps()));
  statuses.push_back(d.Feed(StreamGenerator(small).Slice(GenIdr())));
  statuses.push_back(d.Feed(StreamGenerator(small).Slice(GenP(1, 2))));
  statuses.push_back(d.Feed(StreamGenerator(large).Sps()));
  statuses.push_back(d.Feed(StreamGenerator(large).Slice(GenIdr())));
  EXPECT_EQ(statuses, (std::vector<int32_t>{0, 0, 1, 1, 0, 1}));
  EXPECT_EQ(d.End(), 0);
  const auto pics = d.Take();
  ASSERT_EQ(pics.size(), 3u);
  EXPECT_EQ(pics[1].width, 16);
  EXPECT_EQ(pics[2].width, 32);
}

// Where a new picture begins (H.264 7.4.1.2.4): one difference at a time.
TEST(H264Dispatch, FirstSliceOfANewPicture) {
  DecoderContext ctx;
  SpsRecord sps;
  ctx.activeSps = &sps;
  StorablePicture* const parsing = reinterpret_cast<StorablePicture*>(&ctx);
  auto base = [] {
    CurrentSlice s;
    s.pic_parameter_set_id = 1;
    s.frame_num = 3;
    s.nal_ref_idc = 2;
    s.pic_order_cnt_lsb = 6;
    s.nal_unit_type = 1;
    return s;
  };
  struct Case {
    const char* name;
    int pocType;
    std::function<void(CurrentSlice&)> edit;
    int32_t fresh;
  } cases[] = {
      {"same", 0, [](CurrentSlice&) {}, 0},
      {"pps", 0, [](CurrentSlice& s) { s.pic_parameter_set_id = 2; }, 1},
      {"frame_num", 0, [](CurrentSlice& s) { s.frame_num = 4; }, 1},
      {"field", 0, [](CurrentSlice& s) { s.field_pic_flag = 1; }, 1},
      {"nal_ref_idc 2 to 1", 0, [](CurrentSlice& s) { s.nal_ref_idc = 1; }, 0},
      {"nal_ref_idc 2 to 0", 0, [](CurrentSlice& s) { s.nal_ref_idc = 0; }, 1},
      {"lsb", 0, [](CurrentSlice& s) { s.pic_order_cnt_lsb = 8; }, 1},
      {"lsb with POC type 1", 1, [](CurrentSlice& s) { s.pic_order_cnt_lsb = 8; }, 0},
      {"delta bottom", 0, [](CurrentSlice& s) { s.delta_pic_order_cnt_bottom = 1; }, 1},
      {"delta[0] with POC type 1", 1, [](CurrentSlice& s) { s.delta_pic_order_cnt[0] = 1; }, 1},
      {"delta[1] with POC type 0", 0, [](CurrentSlice& s) { s.delta_pic_order_cnt[1] = 1; }, 0},
      {"IDR", 0, [](CurrentSlice& s) { s.idrFlag = 1; }, 1},
      {"type 20", 0, [](CurrentSlice& s) { s.nal_unit_type = 20; }, 1},
  };
  for (const auto& c : cases) {
    sps.pic_order_cnt_type = c.pocType;
    ctx.currentPicture = parsing;
    ctx.slice = base();
    init_old_slice(ctx.oldSlice);
    exit_slice(ctx);
    c.edit(ctx.slice);
    EXPECT_EQ(is_new_picture(ctx, ctx.oldSlice), c.fresh) << c.name;
  }
  // Fields: bottom_field_flag counts between two fields only; idr_pic_id between
  // two IDR slices only.
  ctx.slice = base();
  ctx.slice.field_pic_flag = 1;
  exit_slice(ctx);
  ctx.slice.bottom_field_flag = 1;
  EXPECT_EQ(is_new_picture(ctx, ctx.oldSlice), 1);
  ctx.slice = base();
  ctx.slice.idrFlag = 1;
  ctx.slice.frame_num = 0;
  exit_slice(ctx);
  ctx.slice.idr_pic_id = 1;
  EXPECT_EQ(is_new_picture(ctx, ctx.oldSlice), 1);
  ctx.currentPicture = nullptr;
  ctx.slice.idr_pic_id = 0;
  EXPECT_EQ(is_new_picture(ctx, ctx.oldSlice), 1);  // nothing in parsing
}

// Random access at a recovery point with recovery_frame_cnt 2 and no IDR
// picture: skipped up to frame_num + 2, then pictures shown before the recovery
// point are still skipped; an IDR picture ends the waiting.
TEST(H264Dispatch, RecoveryPointWithoutIdr) {
  GenSequence seq;
  seq.maxNumReorderFrames = 1;
  seq.maxDecFrameBuffering = 3;
  StreamGenerator gen(seq);
  Decoder d;
  d.Feed(gen.Sps());
  d.Feed(StreamGenerator::Pps());
  EXPECT_EQ(d.Feed(StreamGenerator::RecoveryPointSei(2)), 0);
  std::vector<int32_t> statuses;
  for (const auto& p : {GenP(5, 10), GenP(6, 12), GenP(7, 16), GenP(8, 14, 0), GenP(8, 18)})
    statuses.push_back(d.Feed(gen.Slice(p)));
  statuses.push_back(d.Feed(gen.Slice(GenIdr())));
  statuses.push_back(d.Feed(gen.Slice(GenP(1, 2))));
  EXPECT_EQ(statuses, std::vector<int32_t>(7, kStatusNewPicture));
  d.End();
  const auto pics = d.Take();
  std::vector<std::pair<int, int>> got;
  for (const auto& p : pics) got.emplace_back(p.frame_poc, p.is_skipped);
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{
                     {10, 1}, {12, 1}, {14, 1}, {16, 0}, {18, 0}, {0, 0}, {2, 0}}));
}

// Every slice unit of small streams, cut short and with bits flipped, on its own:
// the dispatch refuses or abandons what it cannot use and never reads outside
// its buffers (this test runs under AddressSanitizer too).
TEST(H264Dispatch, DamagedSliceHeaders) {
  const auto seeds =
      zeph::test::source_dir() / "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/fuzz_seeds";
  int variants = 0;
  for (const char* name : {"x264_tiny_mbaff.264", "x264_tiny_pyramid.264"}) {
    const auto units = SplitStream(zeph::test::read_file(seeds / name));
    ASSERT_FALSE(units.empty()) << name;
    for (size_t k = 0; k < units.size(); ++k) {
      const int type = units[k][0] & 0x1F;
      if (type != 1 && type != 5) continue;
      auto run = [&](const Bytes& damaged) {
        Decoder d;
        for (size_t j = 0; j < units.size(); ++j) d.Feed(j == k ? damaged : units[j]);
        d.End();
        EXPECT_EQ(d.handle().dead, 0) << name << " unit " << k;
        for (const auto& p : d.Take()) EXPECT_GE(p.width, 0);
        ++variants;
      };
      for (size_t len = 1; len < std::min<size_t>(units[k].size(), 40); len += 2)
        run(Bytes(units[k].begin(), units[k].begin() + static_cast<long>(len)));
      for (size_t bit = 8; bit < std::min<size_t>(units[k].size(), 20) * 8; bit += 3) {
        Bytes flipped = units[k];
        flipped[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
        run(flipped);
      }
    }
  }
  EXPECT_GT(variants, 900);
}

// Picture set-up values, worked by hand.
TEST(H264PictureSetup, CroppingPanScanTimingAndAspect) {
  SpsRecord sps;
  sps.pic_width_in_mbs_minus1 = 119;  // 1920
  sps.pic_height_in_map_units_minus1 = 67;
  sps.frame_mbs_only_flag = 1;  // 1088 lines
  sps.frame_cropping_flag = 1;
  sps.frame_crop_bottom_offset = 4;
  auto crop = ComputeCrop(sps);
  EXPECT_EQ(crop.bottom, 8);
  EXPECT_EQ(1088 - crop.top - crop.bottom, 1080);
  sps.frame_mbs_only_flag = 0;  // interlaced: units of 4 lines
  sps.pic_height_in_map_units_minus1 = 33;
  sps.frame_crop_bottom_offset = 2;
  EXPECT_EQ(ComputeCrop(sps).bottom, 8);

  // Pan-scan: takes effect from an IDR picture on, until the next IDR picture.
  DecoderContext ctx;
  SpsRecord frames;
  frames.frame_mbs_only_flag = 1;
  ctx.activeSps = &frames;
  auto rect = [&] {
    ctx.panScan.received = 1;
    ctx.panScan.persisting = 0;
    ctx.panScan.rect.pan_scan_rect_left_offset[0] = 16 * 7 + 5;  // 7.3 samples
    ctx.panScan.rect.pan_scan_rect_right_offset[0] = -16 * 3;
    ctx.panScan.rect.pan_scan_rect_top_offset[0] = 16 * 5;
    ctx.panScan.rect.pan_scan_rect_bottom_offset[0] = 0;
  };
  rect();
  EXPECT_EQ(TakePanScan(ctx, 0).present, 0);  // before an IDR picture: no effect
  rect();
  auto ps = TakePanScan(ctx, 1);
  EXPECT_EQ(ps.present, 1);
  EXPECT_EQ(ps.left, 8);  // 7 rounded to the chroma unit 2
  EXPECT_EQ(ps.right, -2);
  EXPECT_EQ(ps.top, 6);
  EXPECT_EQ(TakePanScan(ctx, 0).present, 1);  // persists
  EXPECT_EQ(TakePanScan(ctx, 1).present, 0);  // the next IDR picture ends it

  // Output timing: delays within and across buffering periods.
  SpsRecord timed;
  timed.vui_parameters_present_flag = 1;
  ctx.activeSps = &timed;
  auto picture = [&](bool period, int cpb, int dpb) {
    ctx.bufferingPeriodReceived = period;
    ctx.picTiming.received = 1;
    ctx.picTiming.CpbDpbDelaysPresentFlag = 1;
    ctx.picTiming.cpb_removal_delay = cpb;
    ctx.picTiming.dpb_output_delay = dpb;
    StorablePicture p;
    p.timing = TakeOutputTiming(ctx);
    return p;
  };
  OutputClock clock;
  EXPECT_EQ(clock.Advance(picture(true, 0, 4)), 0);
  EXPECT_EQ(clock.Advance(picture(false, 2, 0)), -2);  // 2 + 0 - 4
  EXPECT_EQ(clock.Advance(picture(false, 4, 6)), 8);   // 10 - 2
  // A new period: its first picture's removal delay 6, plus 2, less 10.
  EXPECT_EQ(clock.Advance(picture(true, 6, 2)), -2);
  ctx.picTiming.received = 0;
  ctx.bufferingPeriodReceived = 1;
  EXPECT_EQ(TakeOutputTiming(ctx).valid, 0);
  EXPECT_EQ(ctx.bufferingPeriodReceived, 0);

  // Display aspect ratio.
  struct Aspect {
    int idc, sw, sh, w, h;
    uint32_t x, y;
  } aspects[] = {
      {2, 0, 0, 720, 576, 4, 3},     {4, 0, 0, 720, 576, 16, 9},     {1, 0, 0, 1920, 1080, 16, 9},
      {14, 0, 0, 1440, 1080, 16, 9}, {255, 4, 3, 1440, 1080, 16, 9}, {0, 0, 0, 320, 240, 4, 3},
      {255, 0, 1, 352, 288, 11, 9},  {2, 0, 0, 0, 576, 4, 3},        {200, 0, 0, 640, 360, 16, 9},
  };
  for (const auto& a : aspects) {
    uint32_t x = 0, y = 0;
    DisplayAspect(a.idc, a.sw, a.sh, a.w, a.h, &x, &y);
    EXPECT_EQ(x, a.x) << a.idc << " " << a.w << "x" << a.h;
    EXPECT_EQ(y, a.y) << a.idc << " " << a.w << "x" << a.h;
  }
}

// A view that the subset SPS does not list has no view order index (-1) and no
// references; nothing is read at that index.
TEST(H264PictureSetup, UnlistedViewHasNoIndex) {
  DecoderContext ctx;
  SubsetSpsRecord subset;
  subset.subsetValid = 1;
  subset.view_id = {0, 5};
  subset.num_anchor_refs_l0 = {0, 1};
  subset.num_non_anchor_refs_l0 = {0, 1};
  subset.num_anchor_refs_l1 = {0, 0};
  subset.num_non_anchor_refs_l1 = {0, 0};
  ctx.activeSubsetSps = &subset;
  EXPECT_EQ(GetVOIdx(ctx, 5, 0), 1);
  EXPECT_EQ(GetVOIdx(ctx, 7, 0), -1);
  EXPECT_EQ(get_maxViewIdx(ctx, 5, 1, 0), 1);
  EXPECT_EQ(get_maxViewIdx(ctx, 7, 1, 0), -1);
  ctx.activeSubsetSps = nullptr;
  EXPECT_EQ(GetVOIdx(ctx, 5, 0), -1);
  EXPECT_EQ(get_maxViewIdx(ctx, 5, 0, 0), -1);
}

// The slice NAL buffer pool: 8 buffers at first, doubling; data areas grow to a
// power of two; only the pool's own buffers are taken back.
TEST(H264SliceNalPool, GrowsAndReuses) {
  SliceNALUManagerPtr pool(AllocateSliceNALUManager());
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->count, 8u);
  std::vector<SliceNalBuffer*> taken;
  const Bytes unit(100, 0x41);
  for (int i = 0; i < 9; ++i) {
    SliceNalBuffer* b = nullptr;
    ASSERT_EQ(GetSliceNALU(pool.get(), unit.data(), 100, &b), 1);
    EXPECT_EQ(b->length, 100);
    EXPECT_EQ(b->capacity, 128);
    EXPECT_EQ(b->data[99], 0x41);
    taken.push_back(b);
  }
  EXPECT_EQ(pool->count, 9u);
  EXPECT_EQ(pool->capacity, 16u);
  SliceNalBuffer* first = taken[0];
  EXPECT_EQ(ReturnSliceNALU(pool.get(), taken[0]), 1);
  EXPECT_EQ(taken[0], nullptr);
  SliceNalBuffer* again = nullptr;
  const Bytes longer(128, 0x42);
  ASSERT_EQ(GetSliceNALU(pool.get(), longer.data(), 128, &again), 1);
  EXPECT_EQ(again, first);  // the first free buffer
  EXPECT_EQ(again->capacity, 256);
  SliceNalBuffer foreign;
  SliceNalBuffer* f = &foreign;
  EXPECT_EQ(ReturnSliceNALU(pool.get(), f), 0);
  EXPECT_EQ(f, &foreign);
}

// The decoding stage reads each slice header again: a slice that starts beyond
// its picture passes the first reading but breaks its picture there, and the
// error is reported with the unit that handed the picture over.
TEST(H264Dispatch, SecondReadingBreaksThePicture) {
  StreamGenerator gen({});
  Decoder d;
  d.Feed(gen.Sps());
  d.Feed(StreamGenerator::Pps());
  GenPicture outside = GenIdr();
  outside.firstMb = 5;
  outside.mbCount = 1;
  EXPECT_EQ(d.Feed(gen.Slice(outside)), kStatusNewPicture);
  EXPECT_EQ(d.Feed(Bytes{0x09, 0xF0}), kStatusDamaged);
  EXPECT_EQ(d.Feed(gen.Slice(GenIdr())), kStatusNewPicture);
  EXPECT_EQ(d.End(), 0);
  const auto pics = d.Take();
  ASSERT_EQ(pics.size(), 2u);
  EXPECT_EQ(pics[0].is_broken, 1);
  EXPECT_EQ(pics[1].is_broken, 0);
  EXPECT_EQ(d.handle().dead, 0);
}

// Edge replication into the margins; a 16-line picture also below it.
TEST(H264PictureSetup, ExpandPictureReplicatesEdges) {
  for (int height : {16, 32}) {
    const int width = 16, pitch = width + 64;
    std::vector<uint8_t> luma(static_cast<size_t>(pitch) * (height + 6), 0);
    std::vector<uint8_t> chroma(static_cast<size_t>(width / 2 + 64) * (height / 2), 0);
    ImageView view;
    view.y = luma.data() + 32;
    view.yWidth = width;
    view.yHeight = height;
    view.yPitch = pitch;
    view.cb = view.cr = chroma.data() + 32;
    view.cbWidth = view.crWidth = width / 2;
    view.cbHeight = view.crHeight = height / 2;
    view.cbPitch = view.crPitch = width / 2 + 64;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) view.y[y * pitch + x] = static_cast<uint8_t>(y * 16 + x + 1);
    StorablePicture pic;
    pic.image = &view;
    pic.chroma_format_idc = 1;
    ExpandPictureHP(&pic);
    for (int y = 0; y < height; ++y) {
      EXPECT_EQ(view.y[y * pitch - 32], view.y[y * pitch]) << y;
      EXPECT_EQ(view.y[y * pitch - 1], view.y[y * pitch]) << y;
      EXPECT_EQ(view.y[y * pitch + width + 31], view.y[y * pitch + width - 1]) << y;
    }
    const uint8_t* below = view.y + height * pitch;
    if (height == 16) {
      for (int k = 0; k < 5; ++k)
        EXPECT_EQ(0, std::memcmp(below + k * pitch - 32, view.y + 15 * pitch - 32, pitch)) << k;
    } else {
      EXPECT_EQ(below[0], 0);
    }
    pic.image = nullptr;
  }
}

// Reference lists of each slice of the generated streams, worked out by hand
// from clauses 8.2.4 (picture numbers, initial lists, modification) and 8.2.5
// (marking), as the POCs of list 0.
TEST(H264Dispatch, ReferenceListsOfGeneratedStreams) {
  struct Case {
    const char* name;
    GenStream stream;
    std::vector<std::vector<int>> lists;
  } cases[] = {
      {"long-term",
       LongTermStream(),
       {{},
        {0},     // only the IDR picture, long-term 0
        {4},     // long-term 1 moved to the front
        {0},     // long-term 0 moved to the front
        {4, 8},  // short-term 8 then long-term 4; long-term 1 moved to the front
        {8},     // short-term first
        {12},    // frame_num 2 unmarked by operation 1
        {0},     // after operation 5 only that picture, its count now 0
        {4}}},   // frame_num 1 before frame_num 0
      {"fields",
       FieldStream(),
       {{},
        {},      // an intra bottom field
        {0},     // a top field: the top field of the last frame first
        {1, 4},  // same parity first: the last frame's bottom field, then this frame's top
        {5},     // a bottom field: the last frame's bottom field
        {4},     // a top field: this frame has none yet, so the last frame's top field
        {9}}},   // a top field: this frame's top field
  };
  for (const auto& c : cases) {
    StreamGenerator gen(c.stream.seq);
    Decoder d;
    d.Feed(gen.Sps());
    d.Feed(StreamGenerator::Pps());
    for (size_t i = 0; i < c.stream.pictures.size(); ++i) {
      const int32_t status = d.Feed(gen.Slice(c.stream.pictures[i]));
      ASSERT_GT(status, 0) << c.name << " picture " << i;
      const auto& slices = d.ctx().currentPicture->pictureBuffer->slices;
      ASSERT_FALSE(slices.empty());
      const RefListSet& refs = slices.back().refs;
      std::vector<int> pocs;
      for (int k = 0; k < refs.size[0]; ++k) pocs.push_back(refs.list[0][k]->poc);
      EXPECT_EQ(pocs, c.lists[i]) << c.name << " picture " << i;
    }
  }
}

// A picture takes no more slices than it has macroblocks.
TEST(H264Dispatch, NoMoreSlicesThanMacroblocks) {
  GenSequence seq;
  seq.widthMbs = 2;
  StreamGenerator gen(seq);
  Decoder d;
  d.Feed(gen.Sps());
  d.Feed(StreamGenerator::Pps());
  GenPicture slice = GenIdr();
  slice.mbCount = 1;
  EXPECT_EQ(d.Feed(gen.Slice(slice)), kStatusNewPicture);
  EXPECT_EQ(d.Feed(gen.Slice(slice)), kStatusSliceAdded);
  EXPECT_EQ(d.Feed(gen.Slice(slice)), kStatusDamaged);
  EXPECT_EQ(d.ctx().currentPicture, nullptr);
}

// Two views (MVC): base-view pictures after prefix units, second-view pictures
// in slice extensions. Both views come out, the base view first at each count;
// a non-anchor picture of the second view refers to its own view, then to the
// base-view picture of the same access unit (H.8.2.4).
TEST(H264Dispatch, TwoViews) {
  GenSequence seq;
  seq.maxNumRefFrames = 2;
  seq.maxNumReorderFrames = 0;
  seq.maxDecFrameBuffering = 2;
  StreamGenerator gen(seq);
  Decoder d;
  EXPECT_EQ(d.Feed(gen.Sps()), 0);
  EXPECT_EQ(d.Feed(gen.SubsetSps()), 0);
  EXPECT_EQ(d.Feed(StreamGenerator::Pps(0)), 0);
  EXPECT_EQ(d.Feed(StreamGenerator::Pps(1)), 0);
  std::vector<std::vector<std::pair<int, int>>> lists;  // per second-view slice: (POC, view)
  auto secondViewLists = [&] {
    const auto& refs = d.ctx().currentPicture->pictureBuffer->slices.back().refs;
    std::vector<std::pair<int, int>> l;
    for (int k = 0; k < refs.size[0]; ++k)
      l.emplace_back(refs.list[0][k]->poc, refs.list[0][k]->mvc.view_id);
    lists.push_back(l);
  };
  for (int au = 0; au < 3; ++au) {
    const bool anchor = au == 0;
    GenMvcHeader base{anchor ? 0 : 1, 0, anchor ? 1 : 0, 1};
    EXPECT_EQ(d.Feed(StreamGenerator::Prefix(3, base)), 0) << au;
    GenPicture v0 = anchor ? GenIdr() : GenP(au, 2 * au);
    EXPECT_EQ(d.Feed(gen.Slice(v0)), kStatusNewPicture) << au;
    GenPicture v1 = anchor ? GenIdr() : GenP(au, 2 * au);
    v1.mvc = true;
    v1.ppsId = 1;
    v1.header = {anchor ? 0 : 1, 1, anchor ? 1 : 0, 1};
    v1.numRefIdxActive = 2;
    EXPECT_EQ(d.Feed(gen.Slice(v1)), kStatusNewPicture) << au;
    if (!anchor) secondViewLists();
  }
  EXPECT_EQ(d.End(), 0);
  std::vector<std::tuple<int, int, int>> out;  // POC, view_id, view order index
  for (const auto& p : d.Take()) {
    EXPECT_EQ(p.is_broken, 0);
    out.emplace_back(p.frame_poc, p.view_id, p.view_order_index);
  }
  EXPECT_EQ(out, (std::vector<std::tuple<int, int, int>>{
                     {0, 0, 0}, {0, 1, 1}, {2, 0, 0}, {2, 1, 1}, {4, 0, 0}, {4, 1, 1}}));
  // The inter-view picture follows the view's own references and is cut off
  // once they fill the active count.
  EXPECT_EQ(lists,
            (std::vector<std::vector<std::pair<int, int>>>{{{0, 1}, {2, 0}}, {{2, 1}, {0, 1}}}));
}
