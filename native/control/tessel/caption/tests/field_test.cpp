#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "native/control/tessel/caption/field/SubtitleField.h"

namespace {

const uint8_t kA[2] = {0x30, 0x42};  // U+3042

std::vector<std::pair<int, int>> Positions(const SubtitleField& f) {
  std::vector<std::pair<int, int>> out;
  for (const SubtitleCharacter* c = f.first; c; c = c->next) out.emplace_back(c->x, c->y);
  return out;
}

// A full-segment 960 x 540 horizontal field after the screen clear.
void Reset(SubtitleField& f, bool oneseg = false) {
  f.SetPlaneSize({960, 540}, false, oneseg);
  f.SetSize({960, 540});
  f.ClearText();
  f.ClearAttribute();
  f.ClearAction();
}

TEST(SubtitleField, PlacesAndWrapsCharacters) {
  SubtitleField f;
  Reset(f);
  EXPECT_EQ(f.attribute.DisplaySize().width, 40);
  EXPECT_EQ(f.attribute.DisplaySize().height, 60);
  for (int i = 0; i < 25; ++i) f.AddCharacter(kA, 2, false);
  auto p = Positions(f);
  EXPECT_EQ(p[0], std::make_pair(0, 480));
  EXPECT_EQ(p[1], std::make_pair(40, 480));
  EXPECT_EQ(p[24], std::make_pair(0, 420));
  f.attribute.size = 1;  // middle
  EXPECT_EQ(f.attribute.DisplaySize().width, 20);
  EXPECT_EQ(f.attribute.DisplaySize().height, 60);
}

TEST(SubtitleField, RepeatCharacter) {
  SubtitleField f;
  Reset(f);
  f.attribute.repeat = 3;
  f.AddCharacter(kA, 2, false);
  f.AddCharacter(kA, 2, false);
  EXPECT_EQ(Positions(f).size(), 4u);
  // RPC 0 fills the rest of the line and leaves the caret at the next line's start.
  Reset(f);
  f.AddCharacter(kA, 2, false);
  f.attribute.repeat = 0;
  f.AddCharacter(kA, 2, false);
  EXPECT_EQ(Positions(f).size(), 24u);
  EXPECT_EQ(f.caret_x, 0);
  EXPECT_EQ(f.caret_y, 420);
  // A non-spacing mark before the repeated character is repeated with each copy.
  Reset(f);
  const uint8_t mark[2] = {0x03, 0x01};
  f.AddCharacter(mark, 2, true);
  f.attribute.repeat = 2;
  f.AddCharacter(kA, 2, false);
  ASSERT_EQ(Positions(f).size(), 4u);
  EXPECT_TRUE(f.last->PreviousCharacterIsNonSpacing());
}

// DRCS characters are their own type, keep their pattern geometry through repetition and
// copies, and take a cell like any character.
TEST(SubtitleField, DrcsCharactersKeepTheirPattern) {
  SubtitleField f;
  Reset(f);
  const uint8_t pattern[4] = {0xF0, 0x0F, 0xAA, 0x55};
  f.AddCharacter(kA, 2, false);
  f.attribute.repeat = 2;
  f.AddDRCS(pattern, sizeof pattern, 16, 2, 1);
  ASSERT_EQ(Positions(f), (std::vector<std::pair<int, int>>{{0, 480}, {40, 480}, {80, 480}}));
  EXPECT_EQ(dynamic_cast<const SubtitleCharacterDRCS*>(f.first), nullptr);
  for (const SubtitleCharacter* c = f.first->next; c; c = c->next) {
    const auto* drcs = dynamic_cast<const SubtitleCharacterDRCS*>(c);
    ASSERT_NE(drcs, nullptr);
    EXPECT_EQ(drcs->type, SubtitleCharacter::kDrcs);
    EXPECT_EQ(drcs->width, 16);
    EXPECT_EQ(drcs->height, 2);
    EXPECT_EQ(drcs->bits_per_pixel, 1);
    EXPECT_EQ(drcs->bytes, std::vector<uint8_t>(pattern, pattern + 4));
  }
  const auto copy = f.last->CopyCharacter();
  const auto* drcs = dynamic_cast<const SubtitleCharacterDRCS*>(copy.get());
  ASSERT_NE(drcs, nullptr);
  EXPECT_EQ(drcs->width, 16);
  EXPECT_EQ(copy->next, nullptr);
  EXPECT_EQ(copy->previous, nullptr);
}

TEST(SubtitleField, ActivePositionSet) {
  SubtitleField f;
  Reset(f);
  f.SetCaret({3, 2}, true);  // column 3, row 2
  EXPECT_EQ(f.caret_x, 120);
  EXPECT_EQ(f.caret_y, 360);
  // Row 0, column 0 is the top-left cell (the caret used to stay where it was).
  f.SetCaret({0, 0}, true);
  EXPECT_EQ(f.caret_x, 0);
  EXPECT_EQ(f.caret_y, 480);
  f.SetCaret({-1, 0}, false);  // backwards from the left edge: end of the line above
  EXPECT_EQ(f.caret_x, 920);
}

TEST(SubtitleField, BottomLineInOneSegmentAndFullSegment) {
  SubtitleField full;
  Reset(full);
  full.caret_x = 940;  // the next character does not fit, and there is no line below
  full.caret_y = 0;
  full.AddCharacter(kA, 2, false);
  ASSERT_EQ(Positions(full).size(), 1u);
  EXPECT_EQ(Positions(full)[0], std::make_pair(0, 480));  // back on the top line
  SubtitleField oneseg;
  Reset(oneseg, true);
  oneseg.caret_x = 940;
  oneseg.caret_y = 0;
  oneseg.AddCharacter(kA, 2, false);
  EXPECT_EQ(Positions(oneseg).size(), 0u);  // dropped
}

// Text written where text already is replaces every character (with its marks) whose cell the
// new one covers whole, as on a display plane; a statement repeated without a screen clear stays
// one layer deep, however often it comes. Script: A a normal character, h a middle-size one, m a
// non-spacing mark, | the caret back to the line's start (as each statement begins). The list
// left: kind and x of each (A, h, m).
TEST(SubtitleField, TextWrittenInPlaceReplacesWhatItCoversWhole) {
  struct Case {
    const char* script;
    const char* left;
  };
  const Case cases[] = {
      {"AAA|AAA", "A0 A40 A80"},
      {"AAA|AAA|AAA|AAA|AAA", "A0 A40 A80"},
      {"AAA|A", "A40 A80 A0"},
      {"hh|A", "A0"},      // one normal cell covers both middle ones
      {"A|h", "A0 h0"},    // half a cell: the rest of the old one still shows
      {"mA|A", "A0"},      // the old character's mark goes with it
      {"mA|mA", "m0 A0"},  // the new character keeps its own
  };
  for (const Case& c : cases) {
    SubtitleField f;
    Reset(f);
    const uint8_t mark[2] = {0x03, 0x01};
    for (const char* p = c.script; *p; ++p) {
      if (*p == '|') {
        f.ClearAction();
      } else if (*p == 'm') {
        f.AddCharacter(mark, 2, true);
      } else {
        f.attribute.size = *p == 'h' ? 1 : 0;
        f.AddCharacter(kA, 2, false);
      }
    }
    std::string left;
    const SubtitleCharacter* previous = nullptr;
    for (const SubtitleCharacter* ch = f.first; ch; ch = ch->next) {
      EXPECT_EQ(ch->previous, previous) << c.script;
      previous = ch;
      if (!left.empty()) left += ' ';
      left += ch->non_spacing ? 'm' : ch->attribute.size == 1 ? 'h' : 'A';
      left += std::to_string(ch->x);
    }
    EXPECT_EQ(f.last, previous) << c.script;
    EXPECT_EQ(left, c.left) << c.script;
  }
  // A scrolling line lays its characters out one after another: nothing is replaced.
  SubtitleField scrolling;
  Reset(scrolling);
  scrolling.StartScroll(1, 100);
  scrolling.AddCharacter(kA, 2, false);
  scrolling.ClearAction();
  scrolling.AddCharacter(kA, 2, false);
  EXPECT_EQ(Positions(scrolling).size(), 2u);
}

TEST(SubtitleField, PolarityAndFlashing) {
  SubtitleAttribute a;
  a.Clear({960, 540}, false, false);
  a.background = SubtitleColorTable(1);
  a.polarity = 0x41;
  EXPECT_EQ(a.GetForgroundColor(), SubtitleColorTable(1));
  EXPECT_EQ(a.GetBackgroundColor(), SubtitleColorTable(7));
  SubtitleField f;
  Reset(f);
  f.attribute.flashing = true;
  f.attribute.flashing_mode = 2;  // normal
  f.AddCharacter(kA, 2, false);
  EXPECT_EQ(f.first->attribute.GetForgroundColor(), SubtitleColorTable(7));
  f.UpdateFlashing();
  EXPECT_EQ(f.first->attribute.GetForgroundColor(), SubtitleColor(0, 0, 0, 0));
  f.UpdateFlashing();
  EXPECT_EQ(f.first->attribute.GetForgroundColor(), SubtitleColorTable(7));
}

TEST(SubtitleField, ColourTable) {
  struct Case {
    int entry;
    SubtitleColor color;
  };
  const Case cases[] = {
      {0, {0, 0, 0, 255}},        {1, {255, 0, 0, 255}},    {7, {255, 255, 255, 255}},
      {8, {0, 0, 0, 0}},          {9, {170, 0, 0, 255}},    {15, {170, 170, 170, 255}},
      {16, {0, 0, 85, 255}},      {24, {0, 255, 170, 255}}, {25, {85, 0, 0, 255}},
      {64, {255, 255, 170, 255}}, {65, {255, 0, 0, 128}},   {127, {255, 255, 85, 128}},
  };
  for (const Case& c : cases) EXPECT_EQ(SubtitleColorTable(c.entry), c.color) << c.entry;
  EXPECT_EQ(SubtitleColor::FromTable(9, 20), SubtitleColorTable(127));  // clamped
  EXPECT_EQ(SubtitleColor::FromPacked(0x83), SubtitleColorTable(115));
  EXPECT_EQ(SubtitleColor(), SubtitleColorTable(7));
}

TEST(SubtitleField, GeometryOfSizes) {
  SubtitleAttribute a;
  a.Clear({960, 540}, false, false);  // dots 36 x 36, spacing 4 and 24
  struct Case {
    int size;
    bool vertical;
    int cw, ch;
    SubtitleRect font;
  };
  const Case cases[] = {
      {0, false, 40, 60, {2, 12, 36, 36}}, {1, false, 20, 60, {1, 12, 18, 36}},
      {2, false, 20, 30, {1, 6, 18, 18}},  {3, false, 40, 120, {2, 12, 36, 72}},
      {4, false, 80, 60, {2, 12, 72, 36}}, {5, false, 80, 120, {2, 12, 72, 72}},
  };
  for (const Case& c : cases) {
    a.size = c.size;
    EXPECT_EQ(a.DisplaySize().width, c.cw) << c.size;
    EXPECT_EQ(a.DisplaySize().height, c.ch) << c.size;
    SubtitleRect r = a.FontRect();
    EXPECT_EQ(r.x, c.font.x) << c.size;
    EXPECT_EQ(r.y, c.font.y) << c.size;
    EXPECT_EQ(r.width, c.font.width) << c.size;
    EXPECT_EQ(r.height, c.font.height) << c.size;
  }
  SubtitleField v;
  v.SetPlaneSize({960, 540}, true, false);
  v.SetSize({960, 540});
  v.ClearAttribute();
  v.ClearAction();  // vertical: middle of the rightmost column, at the top
  EXPECT_EQ(v.caret_y, 540);
  EXPECT_EQ(v.caret_x, 960 - 60 / 2);  // vertical cell: 36 + 24 wide
}

}  // namespace
