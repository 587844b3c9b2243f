#include <gtest/gtest.h>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_test_util.h"

using namespace h264hp_test;
using namespace kvl_h264hp;

namespace {

// An SPS (id 0, 320x240) with VUI: pic_struct present, NAL HRD with the given lengths.
Bytes SpsWithTiming(int id = 0) {
  BitWriter w;
  w.u(8, 77);
  w.u(8, 0);
  w.u(8, 30);
  w.ue(id);
  w.ue(0);
  w.ue(0);
  w.ue(2);
  w.ue(1);
  w.u(1, 0);
  w.ue(19);
  w.ue(14);
  w.u(1, 1);
  w.u(1, 1);
  w.u(1, 0);
  w.u(1, 1);  // VUI
  w.u(5, 0);  // no aspect, overscan, signal type, chroma loc, timing
  w.u(1, 1);  // NAL HRD
  w.ue(0);
  w.u(4, 0);
  w.u(4, 0);
  w.ue(100);
  w.ue(100);
  w.u(1, 0);
  w.u(5, 23);  // initial_cpb_removal_delay_length_minus1
  w.u(5, 7);   // cpb_removal_delay_length_minus1
  w.u(5, 5);   // dpb_output_delay_length_minus1
  w.u(5, 0);   // time_offset_length
  w.u(1, 0);   // no VCL HRD
  w.u(1, 0);   // low_delay
  w.u(1, 1);   // pic_struct_present_flag
  w.u(1, 0);
  w.trailing();
  return w.nal(0x67);
}

// An SEI unit from (type, payload) messages, with the trailing byte.
Bytes Sei(const std::vector<std::pair<int, Bytes>>& messages, bool trailing = true) {
  Bytes out = {0x06};
  for (const auto& [type, payload] : messages) {
    int t = type;
    while (t >= 255) {
      out.push_back(0xFF);
      t -= 255;
    }
    out.push_back(static_cast<uint8_t>(t));
    size_t s = payload.size();
    while (s >= 255) {
      out.push_back(0xFF);
      s -= 255;
    }
    out.push_back(static_cast<uint8_t>(s));
    out.insert(out.end(), payload.begin(), payload.end());
  }
  if (trailing) out.push_back(0x80);
  return out;
}

Bytes Payload(const std::function<void(BitWriter&)>& write) {
  BitWriter w;
  write(w);
  w.trailing();
  return w.bytes();
}

}  // namespace

TEST(H264Sei, WalkResults) {
  auto ctx = NewContext();
  const Bytes recovery = Payload([](BitWriter& w) {
    w.ue(7);
    w.u(4, 0);
  });
  const Bytes userData(20, 0x33);
  // Two messages then 0x80.
  EXPECT_EQ(Dispatch(*ctx, Sei({{5, userData}, {6, recovery}})), 1);
  EXPECT_EQ(ctx->recoveryPoint.received, 1);
  EXPECT_EQ(ctx->recoveryPoint.recovery_frame_cnt, 7);
  // Type 255 + 46 = 301 is skipped.
  EXPECT_EQ(Dispatch(*ctx, Sei({{301, userData}})), 1);
  // A payload size past the end: -2, the message before keeps its effect.
  ctx->recoveryPoint = {};
  Bytes cut = Sei({{6, recovery}, {5, userData}});
  cut.resize(cut.size() - 5);
  EXPECT_EQ(Dispatch(*ctx, cut), -2);
  EXPECT_EQ(ctx->recoveryPoint.received, 1);
  // Missing trailing byte.
  EXPECT_EQ(Dispatch(*ctx, Sei({{6, recovery}}, false)), -2);
  // Buffering period for an SPS that never came: -1.
  EXPECT_EQ(Dispatch(*ctx, Sei({{0, Payload([](BitWriter& w) { w.ue(3); })}})), -1);
  // Picture timing without an active SPS: -1.
  EXPECT_EQ(Dispatch(*ctx, Sei({{1, Bytes{0x00, 0x00, 0x80}}})), -1);
}

// Before the first slice activates an SPS, picture timing is read with the one
// SPS received; with two candidates it cannot be applied.
TEST(H264Sei, PictureTimingBeforeTheFirstSlice) {
  const Bytes pt = Payload([](BitWriter& w) {
    w.u(8, 3);  // cpb_removal_delay
    w.u(6, 9);  // dpb_output_delay
    w.u(4, 5);  // pic_struct: top bottom top
    w.u(3, 0);  // no clock timestamps
  });
  auto ctx = NewContext();
  ASSERT_EQ(Dispatch(*ctx, SpsWithTiming()), 0);
  ASSERT_EQ(ctx->activeSps, nullptr);
  EXPECT_EQ(Dispatch(*ctx, Sei({{1, pt}})), 1);
  EXPECT_EQ(ctx->picTiming.received, 1);
  EXPECT_EQ(ctx->picTiming.pic_struct, 5);
  EXPECT_EQ(ctx->picTiming.dpb_output_delay, 9);
  ctx->picTiming = {};
  ASSERT_EQ(Dispatch(*ctx, SpsWithTiming(1)), 0);
  EXPECT_EQ(Dispatch(*ctx, Sei({{1, pt}})), -1);
  EXPECT_EQ(ctx->picTiming.received, 0);
}

TEST(H264Sei, BufferingPeriodAndPictureTiming) {
  auto ctx = NewContext();
  ASSERT_EQ(Dispatch(*ctx, SpsWithTiming()), 0);
  const Bytes bp = Payload([](BitWriter& w) {
    w.ue(0);
    w.u(24, 90000);
    w.u(24, 0);
  });
  EXPECT_EQ(Dispatch(*ctx, Sei({{0, bp}})), 1);
  EXPECT_EQ(ctx->bufferingPeriodReceived, 1);
  ASSERT_NE(ctx->activeSps, nullptr);

  const Bytes pt = Payload([](BitWriter& w) {
    w.u(8, 3);  // cpb_removal_delay
    w.u(6, 9);  // dpb_output_delay
    w.u(4, 5);  // pic_struct: top bottom top, three clock timestamps
    w.u(1, 1);  // clock_timestamp_flag[0]
    w.u(2, 1);  // ct_type
    w.u(1, 0);
    w.u(5, 4);  // counting_type
    w.u(1, 1);  // full_timestamp_flag
    w.u(1, 0);
    w.u(1, 0);
    w.u(8, 12);  // n_frames
    w.u(6, 30);  // seconds
    w.u(6, 15);  // minutes
    w.u(5, 10);  // hours
    // no time_offset: the NAL HRD's time_offset_length is 0
    w.u(1, 0);
    w.u(1, 0);
  });
  EXPECT_EQ(Dispatch(*ctx, Sei({{1, pt}})), 1);
  const auto& t = ctx->picTiming;
  EXPECT_EQ(t.received, 1);
  EXPECT_EQ(t.CpbDpbDelaysPresentFlag, 1);
  EXPECT_EQ(t.cpb_removal_delay, 3);
  EXPECT_EQ(t.dpb_output_delay, 9);
  EXPECT_EQ(t.pic_struct, 5);
  EXPECT_EQ(t.NumClockTS, 3);
  EXPECT_EQ(t.counting_type[0], 4);
  EXPECT_EQ(t.n_frames[0], 12);
  EXPECT_EQ(t.hours_value[0], 10);
  EXPECT_EQ(t.minutes_value[0], 15);
  EXPECT_EQ(t.seconds_value[0], 30);
  EXPECT_EQ(t.clock_timestamp_flag[1], 0);
}

TEST(H264Sei, RefusedValuesFailTheUnit) {
  auto ctx = NewContext();
  ASSERT_EQ(Dispatch(*ctx, SpsWithTiming()), 0);
  ASSERT_EQ(Dispatch(*ctx, Sei({{0, Payload([](BitWriter& w) {
                                   w.ue(0);
                                   w.u(48, 0);
                                 })}})),
            1);
  const Bytes badStruct = Payload([](BitWriter& w) {
    w.u(14, 0);
    w.u(4, 9);
  });
  EXPECT_EQ(Dispatch(*ctx, Sei({{1, badStruct}})), -3);
  const Bytes badPanScan = Payload([](BitWriter& w) {
    w.ue(0);
    w.u(1, 0);
    w.ue(3);
  });
  EXPECT_EQ(Dispatch(*ctx, Sei({{2, badPanScan}})), -3);  // also with decoder type 1
  EXPECT_EQ(Dispatch(*ctx, Sei({{0, Payload([](BitWriter& w) { w.ue(32); })}})), -3);
}

TEST(H264Sei, DecoderTypeKeepsOrDropsPanScanAndFramePacking) {
  const Bytes panScan = Payload([](BitWriter& w) {
    w.ue(1);
    w.u(1, 0);
    w.ue(0);
    w.se(-16);
    w.se(16);
    w.se(0);
    w.se(0);
    w.ue(1);
  });
  const Bytes packing = Payload([](BitWriter& w) {
    w.ue(0);
    w.u(1, 0);
    w.u(7, 3);  // side by side
    w.u(1, 0);
    w.u(6, 1);
    w.u(6, 0);
    w.u(16, 0);  // grid positions
    w.u(8, 0);
    w.ue(1);
    w.u(1, 0);
  });
  for (int type : {0, 1}) {
    auto ctx = NewContext();
    ctx->decoderType = type;
    EXPECT_EQ(Dispatch(*ctx, Sei({{2, panScan}, {45, packing}})), 1);
    EXPECT_EQ(ctx->panScan.received, type == 0 ? 1 : 0);
    EXPECT_EQ(ctx->framePackingReceived, type == 0 ? 1 : 0);
    if (type == 0) {
      EXPECT_EQ(ctx->panScan.rect.pan_scan_rect_left_offset[0], -16);
      EXPECT_EQ(ctx->framePacking.frame_packing_arrangement_type, 3);
      EXPECT_EQ(ctx->framePacking.content_interpretation_type, 1);
      EXPECT_EQ(ctx->framePacking.frame_packing_arrangement_repetition_period, 1);
    }
  }
}

TEST(H264Sei, SyntaxOnlyMessagesAreRead) {
  auto ctx = NewContext();
  ASSERT_EQ(Dispatch(*ctx, SpsWithTiming()), 0);
  const std::vector<std::pair<int, Bytes>> messages = {
      {9, Payload([](BitWriter& w) {
         w.u(1, 1);
         w.ue(2);
         w.ue(4);
         w.ue(3);
       })},
      {7, Payload([](BitWriter& w) {
         w.u(1, 0);
         w.ue(5);
         w.u(1, 1);
         w.ue(1);
         w.ue(0);
         w.ue(0);
       })},
      {20, Payload([](BitWriter& w) {
         w.u(1, 0);
         w.u(2, 0);
         w.ue(0);
       })},
      {21, Payload([](BitWriter& w) { w.u(5, 0x1F); })},
  };
  EXPECT_EQ(Dispatch(*ctx, Sei(messages)), 1);
}
