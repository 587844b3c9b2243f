// The receiver's stored settings: values after construction and the range of every setter.
#include <gtest/gtest.h>

#include "native/control/Main/common/Receiver/ReceiverProperty.h"

namespace {

TEST(ReceiverProperty, StartsWithItsDefaults) {
  ReceiverProperty p;
  EXPECT_EQ(p.getVideoEs(), 1);
  EXPECT_EQ(p.getAudioEs(), 1);
  EXPECT_EQ(p.getDualMono(), 1);
  EXPECT_EQ(p.getSubtitle(), 0);
  EXPECT_EQ(p.getTextSuper(), 1);
  // The PIN and the age start at -1 rather than 0, since 0 is itself accepted by the age setter.
  EXPECT_EQ(p.getPin(), -1);
  EXPECT_EQ(p.getAge(), -1);
  EXPECT_EQ(p.getIsOneseg(), 0);
  EXPECT_EQ(p.getServiceId(), 0);
  EXPECT_EQ(p.getTrickPlay(), 0);
}

TEST(ReceiverProperty, SettersKeepTheirRanges) {
  // The cases sit on both sides of each limit. The age range has a gap: 0 and the negative values
  // tried are accepted, 1 and 3 are refused, and 4 to 20 is open again.
  struct Case {
    const char* name;
    int value;
    bool accepted;
  } cases[] = {
      {"video", 0, true},  {"video", 8, true},  {"video", 9, false},  {"audio", 8, true},
      {"audio", 9, false}, {"dual", 0, false},  {"dual", 1, true},    {"dual", 3, true},
      {"dual", 4, false},  {"sub", 2, true},    {"sub", 3, false},    {"super", 2, true},
      {"super", 3, false}, {"pin", -1, true},   {"pin", 9999, true},  {"pin", 10000, false},
      {"pin", -5, true},   {"age", -1, true},   {"age", -128, true},  {"age", 0, true},
      {"age", 1, false},   {"age", 3, false},   {"age", 4, true},     {"age", 20, true},
      {"age", 21, false},  {"oneseg", 1, true}, {"oneseg", 2, false},
  };
  for (const Case& c : cases) {
    // A fresh object per case keeps one setter's result from leaking into the next, so before is
    // always the default.
    ReceiverProperty p;
    std::string n = c.name;
    uint32_t r = 0;
    int got = 0, before = 0;
    // The comma operators fix the order: read the old value, set, then read back.
    if (n == "video") before = p.getVideoEs(), r = p.setVideoEs(c.value), got = p.getVideoEs();
    if (n == "audio") before = p.getAudioEs(), r = p.setAudioEs(c.value), got = p.getAudioEs();
    if (n == "dual") before = p.getDualMono(), r = p.setDualMono(c.value), got = p.getDualMono();
    if (n == "sub") before = p.getSubtitle(), r = p.setSubtitle(c.value), got = p.getSubtitle();
    if (n == "super")
      before = p.getTextSuper(), r = p.setTextSuper(c.value), got = p.getTextSuper();
    if (n == "pin") before = p.getPin(), r = p.setPin(c.value), got = p.getPin();
    if (n == "age") before = p.getAge(), r = p.setAge(c.value), got = p.getAge();
    if (n == "oneseg") before = p.getIsOneseg(), r = p.setIsOneseg(c.value), got = p.getIsOneseg();
    EXPECT_EQ(r, c.accepted ? 0u : 0x80000001u) << n << " " << c.value;
    // A refused value must leave the setting alone: video 9 answers 0x80000001 and stays 1. An
    // accepted one is stored unchanged, so a PIN of -5 reads back as -5, not -1.
    EXPECT_EQ(got, c.accepted ? c.value : before) << n << " " << c.value;
  }
}

}  // namespace
