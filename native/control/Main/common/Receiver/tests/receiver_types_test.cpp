// Engine results mapped onto receiver results, and the terrestrial channel table.
#include <gtest/gtest.h>

#include <cstdint>

#include "native/control/Main/common/Receiver/ChannelFrequency.h"
#include "native/control/Main/common/Receiver/ReceiverTypes.h"

namespace {

TEST(ReceiverResult, EngineResultsMapOntoReceiverCodes) {
  struct Case {
    uint32_t in, out;
  } cases[] = {
      {0, 0},
      {0x3FFFFFFF, 0},
      {0x00110004, 0},           // success class with a code
      {0x40010002, 0x80000005},  // a warning is not a success here
      {0xC0110001, 0x80000006},
      {0xC0010002, 0x80000005},
      {0xC0110004, 0x80000001},
      {0xC0010008, 0x80000003},
      {0xC0110023, 0x80000002},
      {0xC0110005, 0x80000000},
      {0xC011F001, 0x80000000},
      {0x80000004, 0x80000001},  // receiver codes pass by their low bits too
  };
  for (const Case& c : cases)
    EXPECT_EQ(receiverErrorFromTesselError(c.in), c.out) << std::hex << c.in;
}

TEST(ReceiverTypes, NoteIsFortyBytesAndSegmentSidesFollowTheStates) {
  EXPECT_EQ(sizeof(note_msg_t), 40u);
  for (int32_t s = -1; s <= 14; ++s) {
    bool valid = s == 0 || s == 1 || (s >= 10 && s <= 13);
    EXPECT_EQ(zeph::receiver::isValidSegmentState(s), valid) << s;
  }
  EXPECT_FALSE(zeph::receiver::selectsFullSegment(0));
  EXPECT_FALSE(zeph::receiver::selectsFullSegment(10));
  EXPECT_FALSE(zeph::receiver::selectsFullSegment(11));
  EXPECT_TRUE(zeph::receiver::selectsFullSegment(1));
  EXPECT_TRUE(zeph::receiver::selectsFullSegment(12));
  EXPECT_TRUE(zeph::receiver::selectsFullSegment(13));
}

TEST(ChannelFrequency, NumbersAndFrequencies) {
  struct Case {
    uint32_t number, frequency;
  } table[] = {
      {1, 93142857},    {3, 105142857},  {4, 173142857},  {7, 191142857},   {8, 195142857},
      {12, 219142857},  {13, 473142857}, {27, 557142857}, {62, 767142857},  {63, 111142857},
      {71, 159142857},  {72, 167142857}, {73, 225142857}, {113, 465142857}, {114, 233142857},
      {117, 251142857}, {0, 0},          {118, 0},
  };
  for (const Case& c : table) EXPECT_EQ(getFrequency(c.number), c.frequency) << c.number;

  struct Lookup {
    uint32_t frequency, number;
  } lookups[] = {
      {196000000, 8},
      {193999998, 7},  // VHF 7 and 8 overlap; the first in table order
                       // wins
      {193999999, 8},
      {93142856, 0xFFFFFFFF},  // below the lowest centre, though inside
                               // VHF 1's band
      {93142857, 1},
      {767142857, 62},
      {767142858, 0xFFFFFFFF},
      {233142857, 74},  // C24 covers the further channels' bands
      {479142857, 14},
      {470000000, 13},          // lower band edge belongs to the channel
      {469999999, 0xFFFFFFFF},  // between C63's band and UHF 13's
      {0, 0xFFFFFFFF},
  };
  for (const Lookup& l : lookups) EXPECT_EQ(getChannelNumber(l.frequency), l.number) << l.frequency;

  // Every centre finds its own number, except the four further channels.
  for (uint32_t n = 1; n <= 113; ++n) EXPECT_EQ(getChannelNumber(getFrequency(n)), n) << n;
  for (uint32_t n = 114; n <= 117; ++n) EXPECT_NE(getChannelNumber(getFrequency(n)), n) << n;
}

}  // namespace
