// Hand-made caption PES through the decoder and the application-like driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "caption_test_util.h"
#include "tools/caption-driver/CaptionOutputDriver.h"

namespace {

using caption_test::Bytes;
using caption_test::Cat;
using caption_test::DataGroup;
using caption_test::DataUnit;
using caption_test::Hex;
using caption_test::Language;
using caption_test::ManagementData;
using caption_test::StatementData;
using caption_test::SyncPes;

int Feed(caption_driver::CaptionOutputDriver& d, const Bytes& payload, int64_t t = 0,
         bool oneseg = false) {
  return d.ReceivePayload(payload.data(), static_cast<uint32_t>(payload.size()), t, oneseg);
}

Bytes Management(uint8_t group, const std::vector<Language>& languages, const Bytes& units = {}) {
  return SyncPes(DataGroup(group, ManagementData(languages, units)));
}

Bytes Statement(uint8_t id, const Bytes& text, const Bytes& more_units = {}) {
  return SyncPes(DataGroup(id, StatementData(Cat({DataUnit(0x20, text), more_units}))));
}

std::string Joined(const std::vector<std::string>& v, size_t from = 0) {
  std::string s;
  for (size_t i = from; i < v.size(); ++i) s += v[i];
  return s;
}

// Layout in the management data, DRCS, text with positions, sizes and colours, a TIME wait,
// a bitmap and a built-in sound: the dump of every drawn field, with per-character detail.
TEST(SubtitleDecoder, HandMadeStreamGivesStableDump) {
  caption_driver::CaptionOutputDriver d(true);
  ASSERT_TRUE(d.ok());
  const size_t start = d.dumps().size();
  // Management: SWF 9 (720 x 480), SDF 620;400, SDP 50;40, SSM 24;24, SHS 4, SVS 8; one DRCS-1
  // code 0x21 (8 x 2, depth 0).
  Bytes layout =
      Hex("9B 39 20 53 9B 36 32 30 3B 34 30 30 20 56 9B 35 30 3B 34 30 20 5F "
          "9B 32 34 3B 32 34 20 57 9B 34 20 58 9B 38 20 59");
  Bytes drcs = caption_test::Drcs({caption_test::DrcsCode(0x4121, 0, 8, 2, Hex("F0 0F"))});
  ASSERT_EQ(Feed(d, Management(0x00, {Language{0, 0x0A, "jpn", 10}},
                               Cat({DataUnit(0x20, layout), DataUnit(0x30, drcs)}))),
            0);
  // Statement: CS, APS row 1 col 2 (cells of 28 x 32 on a 400-dot display: y = 400 - 2 x 32),
  // red "あ", SZX double width "い", NSZ, APR, palette 1 with foreground 2 (entry 18), the
  // alphanumeric "A" (LS1), a DRCS-1 character (ESC ) SP A), PRA 3; and a bitmap unit.
  Bytes text =
      Hex("0C 1C 41 42 81 A2 8B 44 A4 8A 0D 90 20 41 82 0E 41 1B 29 20 41 21 "
          "9B 33 20 68");
  Bytes png =
      Hex("89 50 4E 47 0D 0A 1A 0A 00 00 00 0D 49 48 44 52 00 00 00 01 00 00 00 01 08 02 "
          "00 00 00 90 77 53 DE 00 00 00 00 49 45 4E 44 AE 42 60 82");
  Bytes bitmap = Cat({Hex("00 64 00 32 00"), png});
  ASSERT_EQ(Feed(d, Statement(0x01, text, DataUnit(0x35, bitmap)), 1000000), 0);
  // TIME 2 s between two words: drawn at once up to the wait, the rest at the awake time.
  ASSERT_EQ(Feed(d, Statement(0x01, Hex("0C A2 9D 20 54 A4")), 5000000), 0);
  const std::string expected =
      "field now plane=720x480 display=720x480@0,0\n"
      "field t=0 plane=720x480 display=620x400@50,40\n"
      "field t=1000000 plane=720x480 display=620x400@50,40\n"
      "  char 56,336 size=0 cell=28x32 glyph=58,340,24x24 dot=24x24 fg=ff0000ff bg=00000000: あ\n"
      "  char 84,336 size=4 cell=56x32 glyph=86,340,48x24 dot=24x24 fg=ff0000ff bg=00000000: い\n"
      "  char 0,304 size=0 cell=28x32 glyph=2,308,24x24 dot=24x24 fg=005555ff bg=00000000: Ａ\n"
      "  char 28,304 size=0 cell=28x32 glyph=30,308,24x24 dot=24x24 fg=005555ff bg=00000000: 〓\n"
      "  drcs 28,304 8x2 bits=1\n"
      "  bitmap 100,50 bytes=45 flashing=0\n"
      "  sound 3\n"
      "field t=5000000 plane=720x480 display=620x400@50,40\n"
      "  char 0,368 size=0 cell=28x32 glyph=2,372,24x24 dot=24x24 fg=ffffffff bg=00000000: あ\n"
      "field t=7000000 plane=720x480 display=620x400@50,40\n"
      "  char 0,368 size=0 cell=28x32 glyph=2,372,24x24 dot=24x24 fg=ffffffff bg=00000000: あ\n"
      "  char 28,368 size=0 cell=28x32 glyph=30,372,24x24 dot=24x24 fg=ffffffff bg=00000000: い\n";
  EXPECT_EQ(Joined(d.dumps(), start), expected);
  EXPECT_NE(Joined(d.events()).find("awake +2000ms"), std::string::npos);
}

// The row of text in a dump ("  text x,y: ..."), or "" when it holds none.
std::string TextLine(const std::string& dump) {
  const size_t at = dump.find("  text ");
  return at == std::string::npos ? "" : dump.substr(at + 2, dump.find('\n', at) - at - 2);
}

// A statement that scrolls (SCR mode, 280 dots per second) two characters of cells 28 dots
// wide on a 620-dot display; the field after each step of the scroll clock. Without roll-out
// (modes 1 and 3) the line stops once its end has come in, resting at the right edge; with
// roll-out (modes 2 and 4) it runs on until its end has left at the left edge.
TEST(SubtitleDecoder, ScrollingLaysTheLineOutAtEachStep) {
  struct Step {
    int64_t time_us;
    const char* text;  // the row after UpdateScroll(time_us)
  };
  struct Case {
    int mode;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {1,
       {{100000, "text 592,0: あい"},
        {250000, "text 564,0: あい"},  // 550 + 56 < 620: rests at 620 - 56
        {1000000, "text 564,0: あい"}}},
      {3, {{250000, "text 564,0: あい"}, {3000000, "text 564,0: あい"}}},
      {2,
       {{100000, "text 592,0: あい"},
        {1000000, "text 340,0: あい"},
        {2200000, "text 4,0: あい"},
        {2500000, "text -80,0: あい"},  // its end has passed x = 0: scrolling ends
        {3000000, "text -80,0: あい"}}},
      {4, {{2500000, "text -80,0: あい"}, {4000000, "text -80,0: あい"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    caption_driver::CaptionOutputDriver d;
    ASSERT_TRUE(d.ok());
    // SWF 9, SDF 620;400, SDP 50;40, SSM 24;24, SHS 4, SVS 8: cells of 28 x 32.
    Bytes layout =
        Hex("9B 39 20 53 9B 36 32 30 3B 34 30 30 20 56 9B 35 30 3B 34 30 20 5F "
            "9B 32 34 3B 32 34 20 57 9B 34 20 58 9B 38 20 59");
    ASSERT_EQ(Feed(d, Management(0x00, {Language{0, 0x0A, "jpn", 10}}, DataUnit(0x20, layout))), 0);
    // CS, SCR mode;280, "あい".
    Bytes text = Cat(
        {Hex("0C 9B"), Bytes{static_cast<uint8_t>('0' + c.mode)}, Hex("3B 32 38 30 20 67 A2 A4")});
    ASSERT_EQ(Feed(d, Statement(0x01, text), 1000000), 0);
    EXPECT_NE(Joined(d.events()).find("scroll on"), std::string::npos);
    // Drawn at the head position of time 0: the line starts at the display's right edge.
    EXPECT_EQ(TextLine(d.dumps().back()), "text 620,0: あい");
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.time_us);
      SubtitleTiming t;
      t.kind = SubtitleTiming_Time;
      t.time = 1000000 + s.time_us;
      const size_t before = d.dumps().size();
      d.decoder().UpdateScroll(&t, static_cast<uint64_t>(s.time_us));
      ASSERT_EQ(d.dumps().size(), before + 1);
      EXPECT_EQ(TextLine(d.dumps().back()), s.text);
    }
  }
}

TEST(SubtitleDecoder, LanguagesAndGroups) {
  caption_driver::CaptionOutputDriver d;
  ASSERT_TRUE(d.ok());
  const Bytes two = Management(0x00, {Language{0, 0x0A, "jpn", 8}, Language{1, 0x0A, "eng", 8}});
  ASSERT_EQ(Feed(d, two), 0);
  EXPECT_EQ(d.language_count(), 2);
  ASSERT_EQ(Feed(d, two), 0);  // the same management data again
  int counts = 0, found = 0;
  for (const std::string& e : d.events()) {
    counts += e.rfind("languages", 0) == 0;
    found += e == "management";
  }
  EXPECT_EQ(counts, 1);
  EXPECT_EQ(found, 2);
  EXPECT_EQ(Feed(d, Statement(0x01, Hex("A2"))), 0);  // language 1 while 0 is selected
  EXPECT_EQ(Feed(d, Statement(0x02, Hex("A4"))), 1);
  d.SelectLanguage(1);
  EXPECT_EQ(Feed(d, Statement(0x01, Hex("A2"))), 1);
  EXPECT_EQ(Feed(d, Statement(0x02, Hex("0C A4"))), 0);
  EXPECT_EQ(d.texts().back(), "い");
  // A statement of group B while group A is current is ignored.
  EXPECT_EQ(Feed(d, Statement(0x22, Hex("0C A6"))), 1);
  EXPECT_EQ(d.texts().back(), "い");
  // Management of group B switches to it.
  ASSERT_EQ(Feed(d, Management(0x20, {Language{0, 0x0A, "jpn", 8}, Language{1, 0x0A, "eng", 8}})),
            0);
  EXPECT_EQ(Feed(d, Statement(0x22, Hex("0C A6"))), 0);
  EXPECT_EQ(d.texts().back(), "う");
}

TEST(SubtitleDecoder, RefusesThreeLanguagesAndMalformedData) {
  caption_driver::CaptionOutputDriver d;
  ASSERT_TRUE(d.ok());
  const size_t events = d.events().size();
  EXPECT_EQ(Feed(d, Management(0x00, {Language{}, Language{1}, Language{2}})), 1);
  ASSERT_GT(d.events().size(), events);
  EXPECT_EQ(d.events().back(), "management");
  EXPECT_EQ(Feed(d, Statement(0x01, Hex("A2"))), 1);  // no current group
  ASSERT_EQ(Feed(d, Management(0x00, {Language{}})), 0);
  Bytes broken = Statement(0x01, Hex("A2"));
  broken.back() ^= 1;  // CRC
  EXPECT_EQ(Feed(d, broken), -1);
  EXPECT_EQ(Feed(d, Hex("80 FF")), -1);
  // A data-unit area above 32,768 bytes.
  Bytes big(32769 - 5, 0x20);
  EXPECT_EQ(Feed(d, SyncPes(DataGroup(0x01, StatementData(DataUnit(0x20, big))))), -1);
  // A statement that does not parse changes nothing on the screen (the field is drawn again).
  ASSERT_EQ(Feed(d, Statement(0x01, Hex("0C A2"))), 0);
  EXPECT_EQ(Feed(d, Statement(0x01, Hex("0C A4 07"))), 0);
  EXPECT_EQ(d.texts().back(), "あ");
}

TEST(SubtitleDecoder, ExternalCharactersAndMissingDrcs) {
  caption_driver::CaptionOutputDriver d;
  ASSERT_TRUE(d.ok());
  ASSERT_EQ(Feed(d, Management(0x00, {Language{}})), 0);
  // Kanji with XCS alternative text "AB": only the alternative text is drawn; DRCS-1 code 0x22
  // has no pattern and draws nothing.
  ASSERT_EQ(Feed(d, Statement(0x01, Hex("0C 30 21 9B 30 20 66 0E 41 42 9B 31 20 66 "
                                        "1B 29 20 41 0E 22 0F A2"))),
            0);
  EXPECT_EQ(d.texts().back(), "ＡＢあ");
}

TEST(SubtitleDecoder, OneSegmentFormatAndPesTiming) {
  caption_driver::CaptionOutputDriver d;
  ASSERT_TRUE(d.ok());
  Bytes management = Management(0x00, {Language{0, 0x0A, "jpn", 15}});
  // A whole PES with PTS 90,000 (one second): timing in microseconds.
  Bytes pes = caption_test::Pes(management, 90000);
  ASSERT_EQ(d.ReceivePes(pes.data(), static_cast<uint32_t>(pes.size()), true), 0);
  // One-segment captions start with Kanji in GR: A4 A2 is row 4 cell 2.
  const Bytes statement = caption_test::Pes(Statement(0x01, Hex("A4 A2")), 180000);
  ASSERT_EQ(d.ReceivePes(statement.data(), static_cast<uint32_t>(statement.size()), true), 0);
  const SubtitleField* f = d.decoder().field();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->plane_size.width, 960);
  EXPECT_EQ(f->display_size.width, 640);
  EXPECT_EQ(f->display_position.width, 160);
  EXPECT_EQ(f->display_position.height, 300);
  EXPECT_TRUE(f->oneseg);
  ASSERT_NE(f->first, nullptr);
  EXPECT_EQ(f->first->attribute.dot_width, 36);
  EXPECT_EQ(f->first->attribute.DisplaySize().width, 40);  // spacing 4 of the layout
  EXPECT_EQ(d.texts().back(), "あ");
  EXPECT_NE(d.dumps().back().find("field t=2000000"), std::string::npos);
}

TEST(SubtitleDecoder, FlashingFollowsTheClock) {
  caption_driver::CaptionOutputDriver d(true);
  ASSERT_TRUE(d.ok());
  ASSERT_EQ(Feed(d, Management(0x00, {Language{}})), 0);
  ASSERT_EQ(Feed(d, Statement(0x01, Hex("0C 91 40 A2")), 0), 0);  // FLC normal
  const size_t drawn = d.dumps().size();
  d.AdvanceClock(1100000);  // two flashing steps
  ASSERT_EQ(d.dumps().size(), drawn + 2);
  EXPECT_NE(d.dumps()[drawn].find("fg=00000000 bg=00000000 flashing"), std::string::npos);
  EXPECT_NE(d.dumps()[drawn + 1].find("fg=ffffffff"), std::string::npos);
}

}  // namespace
