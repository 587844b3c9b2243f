// Time stamps of re-encoded pictures, PES headers and TS packets.
#include <gtest/gtest.h>

#include <vector>

#include "Common/TSVResult.h"
#include "GOPManager/GOPDataContainer.h"
#include "TimeStamp/TimeStampManager.h"

using namespace TSV_LIB;
using Bytes = std::vector<uint8_t>;

namespace {

// An MPEG-2 picture: optional sequence header (29.97 Hz), picture header, coding extension.
Bytes Mpeg2Picture(int tr, int type, bool repeat, bool sequence) {
  Bytes b;
  // 0x5A0 and 0x438 are 1440 and 1080; the low half of 0x34 is frame rate code 4, 30000/1001 Hz,
  // or 3003 ticks of 90 kHz per frame.
  if (sequence) b = {0, 0, 1, 0xB3, 0x5A, 0x04, 0x38, 0x34, 0xFF, 0xFF, 0xE0, 0x00};
  // temporal_reference has 10 bits, 8 in one byte and 2 at the top of the next, followed by the
  // 3-bit type. tr 5 with type 2 gives 0x01, 0x50.
  b.insert(b.end(), {0, 0, 1, 0x00, static_cast<uint8_t>(tr >> 2),
                     static_cast<uint8_t>(((tr & 3) << 6) | (type << 3)), 0xFF, 0xF8});
  // Bit 0x02 of the eighth byte is repeat_first_field; 0x80, top_field_first, is set either way.
  b.insert(b.end(),
           {0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3, static_cast<uint8_t>(repeat ? 0x82 : 0x80), 0x80});
  return b;
}

// One picture, listed in decode order; type is 1 for I, 2 for P and 3 for B.
struct Pic {
  int tr, type;
  bool repeat;
};

// Feeds one GOP and returns a (PTS, DTS) pair per picture in decode order. The manager carries its
// clock and frame rate over to the next call, so only the very first picture needs a sequence
// header.
std::vector<std::pair<int64_t, int64_t>> Stamp(CVideoTimeStampManager& m,
                                               const std::vector<Pic>& pics, bool first_gop) {
  m.StartGOPData();
  for (size_t i = 0; i < pics.size(); ++i) {
    Bytes b = Mpeg2Picture(pics[i].tr, pics[i].type, pics[i].repeat, first_gop && i == 0);
    EXPECT_EQ(m.SetPictureData(b.data(), b.size()), 0);
  }
  return m.GetGOPTimeStamp();
}

}  // namespace

TEST(VideoTimeStamps, Mpeg2GopInDisplayAndDecodeOrder) {
  CVideoTimeStampManager m;
  const int64_t base = 900000;
  m.Initialize(base, 0x111);
  // I(tr 2) B(0) B(1) P(5) B(3) B(4): start T = base - 3 x 3003.
  auto ts = Stamp(
      m, {{2, 1, false}, {0, 3, false}, {1, 3, false}, {5, 2, false}, {3, 3, false}, {4, 3, false}},
      true);
  const int64_t t = base - 3 * 3003;
  ASSERT_EQ(ts.size(), 6u);
  // PTS is t + 3003 x (tr + 1), which for tr 2 is base itself. DTS is t + 3003 x the place in
  // decode order.
  EXPECT_EQ(ts[0], std::make_pair(t + 9009, t));
  // A DTS of -1 stands for one equal to the PTS: this picture is second in decode order, and t +
  // 3003 is also its PTS.
  EXPECT_EQ(ts[1], std::make_pair(t + 3003, int64_t{-1}));
  EXPECT_EQ(ts[2], std::make_pair(t + 6006, int64_t{-1}));
  EXPECT_EQ(ts[3], std::make_pair(t + 18018, t + 9009));
  EXPECT_EQ(ts[4], std::make_pair(t + 12012, int64_t{-1}));
  EXPECT_EQ(ts[5], std::make_pair(t + 15015, int64_t{-1}));
}

TEST(VideoTimeStamps, RepeatFirstFieldMovesLaterPicturesAndTheNextGop) {
  CVideoTimeStampManager m;
  m.Initialize(3003, 0x111);
  std::vector<Pic> gop;
  for (int i = 0; i < 15; ++i) gop.push_back({i, i == 0 ? 1 : 2, i == 4});
  auto first = Stamp(m, gop, true);
  const int64_t t = 0;  // base - 3003 x (tr + 1) with tr 0
  for (int i = 0; i < 15; ++i) {
    const int64_t shift = i > 4 ? 1501 : 0;  // D / 2 with D = 3003, half-frame total 0
    EXPECT_EQ(first[i].first, t + 3003 * (i + 1) + shift) << i;
  }
  auto second = Stamp(m, {{0, 1, false}}, false);
  // The next GOP starts where the first ended: 15 frames and the extra field, 45045 + 1501 =
  // 46546.
  EXPECT_EQ(second[0].second, t + 15 * 3003 + 1501);
  // A second repeat now finds an odd half-frame total: the odd tick is added.
  std::vector<Pic> again = {{0, 1, true}, {1, 2, false}};
  auto third = Stamp(m, again, false);
  // 1501 + 1502 = 3003, so two repeats add exactly one frame and the rounding does not build up.
  EXPECT_EQ(third[1].first - third[0].first, 3003 + 1502);
}

TEST(VideoTimeStamps, StampsWrapAt33Bits) {
  CVideoTimeStampManager m;
  m.Initialize(kTimeStampModulus - 3003, 0x111);
  auto ts = Stamp(m, {{0, 1, false}, {1, 2, false}, {2, 2, false}}, true);
  EXPECT_EQ(ts[0].second, kTimeStampModulus - 6006);
  // The third picture's DTS lands exactly on the modulus and must become 0; its PTS, one frame
  // later, is 3003.
  EXPECT_EQ(ts[2].second, 0);
  EXPECT_EQ(ts[2].first, 3003);
}

TEST(PesAndPackets, HeadersAndPacketLayoutAroundOnePacket) {
  CPESCreator pes;
  const Bytes es(100, 0xAB);
  const uint8_t* out = nullptr;
  uint64_t n = 0;
  ASSERT_EQ(pes.CreateVideoPES(es.data(), es.size(), 0x1FFFFFFFF, 0x123456789, &out, &n), 0);
  // 9 fixed header bytes + 5 for PTS + 5 for DTS + 100 of payload.
  ASSERT_EQ(n, 119u);
  EXPECT_EQ(out[7], 0xC0);
  EXPECT_EQ(CalcPTSField(out + 9, 5), 0x1FFFFFFFF);
  EXPECT_EQ(CalcPTSField(out + 14, 5), 0x123456789);
  EXPECT_EQ(out[9] >> 4, 3);
  EXPECT_EQ(out[14] >> 4, 1);
  EXPECT_EQ(pes.CreateVideoPES(es.data(), es.size(), -1, 0, &out, &n), TSV_ERR_ARGUMENT);
  ASSERT_EQ(pes.CreateVideoPES(es.data(), es.size(), 5, -1, &out, &n), 0);
  EXPECT_EQ(out[7], 0x80);
  // The payload is all 0xAB, so 0xFF right after the PTS is header stuffing.
  EXPECT_EQ(out[14], 0xFF);
  ASSERT_EQ(pes.CreateAudioPES(es.data(), es.size(), 90000, &out, &n), 0);
  ASSERT_EQ(n, 114u);
  // PES_packet_length counts what follows the field itself: 114 - 6 = 108.
  EXPECT_EQ((out[4] << 8) | out[5], 108);
  EXPECT_EQ(CalcPTSField(out + 9, 5), 90000);

  struct Case {
    size_t length;
    size_t packets;
    int last_afc;
    int last_af_length;
  };
  for (Case c :
       {Case{183, 1, 3, 0}, Case{184, 1, 1, -1}, Case{185, 2, 3, 182}, Case{368, 2, 1, -1}}) {
    CTSPacketCreator creator;
    creator.SetPID(0x111);
    Bytes data(c.length);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(creator.InputData(data.data(), data.size()), 0);
    ASSERT_EQ(creator.Buffer().GetUsedSize(), c.packets * 188) << c.length;
    const uint8_t* p = creator.Buffer().GetData();
    const uint8_t* last = p + (c.packets - 1) * 188;
    EXPECT_EQ((last[3] >> 4) & 3, c.last_afc) << c.length;
    if (c.last_af_length >= 0) {
      EXPECT_EQ(last[4], c.last_af_length) << c.length;
    }
    // Stuffing goes in front of the payload, so the data always ends on the packet's last byte.
    EXPECT_EQ(last[187], data.back());
    EXPECT_EQ(p[1] & 0x40, 0x40);
    EXPECT_EQ(last[3] & 0x0F, (c.packets - 1) & 0x0F);
  }
}
