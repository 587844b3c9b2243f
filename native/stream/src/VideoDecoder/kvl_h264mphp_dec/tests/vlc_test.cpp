#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/vlc.h"

#include <gtest/gtest.h>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_test_util.h"

using namespace h264hp_test;
using namespace kvl_h264hp;

namespace {

BitReader Reader(const Bytes& b, int32_t* cell) {
  BitReader r;
  r.data = b.data();
  r.byteLength = static_cast<int32_t>(b.size());
  r.errorCode = cell;
  return r;
}

}  // namespace

TEST(H264BitReader, ExpGolombLimits) {
  int32_t cell = 0;
  BitWriter ok;
  ok.ue(0xFFFFFFFEull);  // 31 leading zeros, 32 info bits
  ok.se(-2147483647);
  ok.u(7, 0);
  Bytes okBytes = ok.bytes();
  BitReader r = Reader(okBytes, &cell);
  EXPECT_EQ(ue_v(r), 0xFFFFFFFEu);
  EXPECT_EQ(se_v(r), -2147483647);

  BitWriter bad;
  bad.ue(0x1FFFFFFFEull);  // 32 leading zeros
  Bytes badBytes = bad.bytes();
  r = Reader(badBytes, &cell);
  EXPECT_THROW(ue_v(r), DecodeError);
  EXPECT_EQ(cell, -3);
  EXPECT_EQ(r.bitOffset, 0);

  // Info bits past the end fail; a code word ending on the last bit reads.
  Bytes cut = {0x00, 0x01};  // 15 zeros, a one, no info bits
  r = Reader(cut, &cell);
  EXPECT_THROW(ue_v(r), DecodeError);
  Bytes exact = {0x01, 0xFF};  // 7 zeros, 1, 7 info bits of 1 then 1 spare bit
  r = Reader(exact, &cell);
  EXPECT_EQ(ue_v(r), 254u);
}

TEST(H264BitReader, FixedLengthReads) {
  int32_t cell = 0;
  Bytes b = {0xDE, 0xAD, 0xBE, 0xEF, 0x80};
  BitReader r = Reader(b, &cell);
  EXPECT_EQ(u_v(32, r), 0xDEADBEEFu);
  EXPECT_EQ(u_1(r), 1u);
  EXPECT_EQ(u_v(7, r), 0u);  // ends exactly at the last bit
  EXPECT_THROW(u_1(r), DecodeError);
  r = Reader(b, &cell);
  EXPECT_THROW(u_v(33, r), DecodeError);
  uint32_t v = 0;
  EXPECT_EQ(GetBits(b.data(), 39, &v, 5, 1), 1);
  EXPECT_EQ(GetBits(b.data(), 39, &v, 5, 2), -1);
}

TEST(H264BitReader, MoreRbspData) {
  const struct {
    Bytes bytes;
    int32_t offset;
    int32_t result;
  } cases[] = {
      {{0x80}, 0, 0},       {{0x81}, 0, 1},         {{0x40}, 0, 1}, {{0x12, 0x80}, 3, 1},
      {{0x12, 0x80}, 8, 0}, {{0x12, 0x80}, 16, -1}, {{0x0C}, 5, 0}, {{0x0C}, 4, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(more_rbsp_data(c.bytes.data(), c.offset, static_cast<int32_t>(c.bytes.size())),
              c.result)
        << int(c.bytes.back()) << " at " << c.offset;
  }
}

TEST(H264BitReader, CodedBlockPattern) {
  int32_t cell = 0;
  auto read = [&](uint64_t codeNum, void (*fn)(VlcResult&, BitReader&)) {
    BitWriter w;
    w.ue(codeNum);
    w.u(8, 0xFF);
    Bytes b = w.bytes();
    BitReader r = Reader(b, &cell);
    VlcResult res;
    fn(res, r);
    return res.value;
  };
  // Table 9-4 samples: with chroma, intra and inter.
  EXPECT_EQ(read(0, readSyntaxElement_VLC_Cbp_Intra_YUV420), 47);
  EXPECT_EQ(read(0, readSyntaxElement_VLC_Cbp_Inter_YUV420), 0);
  EXPECT_EQ(read(47, readSyntaxElement_VLC_Cbp_Intra_YUV420), 41);
  EXPECT_EQ(read(12, readSyntaxElement_VLC_Cbp_Inter_YUV420), 47);
  EXPECT_EQ(read(0, readSyntaxElement_VLC_Cbp_Intra_YUV400), 15);
  EXPECT_EQ(read(15, readSyntaxElement_VLC_Cbp_Inter_YUV400), 9);
  // Without chroma, code numbers 16 to 47 give 0; 48 fails everywhere.
  EXPECT_EQ(read(16, readSyntaxElement_VLC_Cbp_Intra_YUV400), 0);
  EXPECT_EQ(read(47, readSyntaxElement_VLC_Cbp_Inter_YUV400), 0);
  EXPECT_THROW(read(48, readSyntaxElement_VLC_Cbp_Intra_YUV420), DecodeError);
  EXPECT_THROW(read(48, readSyntaxElement_VLC_Cbp_Inter_YUV400), DecodeError);

  // Each table row with chroma is a permutation of 0..47.
  for (int row = 2; row < 4; ++row) {
    std::vector<int> seen(48, 0);
    for (int k = 0; k < 48; ++k) ++seen[NCBPex[row][k]];
    for (int v = 0; v < 48; ++v) EXPECT_EQ(seen[v], 1) << row << " " << v;
  }
}

TEST(H264BitReader, IntraPredictionMode) {
  int32_t cell = 0;
  Bytes flag = {0x80};
  BitReader r = Reader(flag, &cell);
  VlcResult res;
  readSyntaxElement_Intra4x4PredictionMode(res, r);
  EXPECT_EQ(res.value, -1);
  EXPECT_EQ(res.length, 1);
  Bytes rem = {0x50};  // 0, then 101
  r = Reader(rem, &cell);
  readSyntaxElement_Intra4x4PredictionMode(res, r);
  EXPECT_EQ(res.value, 5);
  EXPECT_EQ(res.length, 4);
  r = Reader(rem, &cell);
  r.bitOffset = 5;  // 0 then only two bits left
  EXPECT_THROW(readSyntaxElement_Intra4x4PredictionMode(res, r), DecodeError);
}

TEST(H264NalHeader, RecordsAndPrefixes) {
  NalUnitRecord rec;
  EXPECT_EQ(ConvertRBSPtoNALU(nullptr, 0, rec), 0);
  const Bytes one = {0x65};
  EXPECT_EQ(ConvertRBSPtoNALU(one.data(), 1, rec), 1);
  EXPECT_EQ(rec.payloadLength, 0u);
  EXPECT_EQ(rec.nalUnitType, 5);
  EXPECT_EQ(rec.nalRefIdc, 3);
  const Bytes short20 = {0x74, 0x40, 0x00};
  EXPECT_EQ(ConvertRBSPtoNALU(short20.data(), 3, rec), 0);
  const Bytes svc = {0x74, 0x80, 0x00, 0x00, 0xAA};
  NalUnitRecord svcRec;
  EXPECT_EQ(ConvertRBSPtoNALU(svc.data(), 5, svcRec), 1);
  EXPECT_EQ(svcRec.hasMvcExtension, 0);
  EXPECT_EQ(svcRec.payloadLength, 1u);
  // MVC: non_idr 1, priority 5, view_id 0x155, temporal 3, anchor 1, inter_view 0, reserved 1
  const Bytes mvc = {0x6E, 0x45, 0x55, 0x5D};
  NalUnitRecord prefix;
  ASSERT_EQ(ConvertRBSPtoNALU(mvc.data(), 4, prefix), 1);
  EXPECT_EQ(prefix.non_idr_flag, 1);
  EXPECT_EQ(prefix.priority_id, 5);
  EXPECT_EQ(prefix.view_id, 0x155);
  EXPECT_EQ(prefix.temporal_id, 3);
  EXPECT_EQ(prefix.anchor_pic_flag, 1);
  EXPECT_EQ(prefix.inter_view_flag, 0);
  EXPECT_EQ(prefix.reserved_one_bit, 1);

  // A prefix reaches the next slice only, not one after an SEI.
  PendingPrefix pending{true, prefix};
  NalUnitRecord sei, slice;
  const Bytes seiBytes = {0x06, 0x80}, sliceBytes = {0x41, 0x9A};
  ConvertRBSPtoNALU(seiBytes.data(), 2, sei);
  ProcessPrevPrefix(pending, sei);
  ConvertRBSPtoNALU(sliceBytes.data(), 2, slice);
  ProcessPrevPrefix(pending, slice);
  EXPECT_EQ(slice.hasMvcExtension, 0);
  pending = {true, prefix};
  ProcessPrevPrefix(pending, slice);
  EXPECT_EQ(slice.hasMvcExtension, 1);
  EXPECT_EQ(slice.view_id, 0x155);
}
