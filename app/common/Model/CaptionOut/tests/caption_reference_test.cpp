// Real broadcast captions through the caption view's drawing: every field it is given equals
// what caption-dump prints for the stream, each picture matches Pillow drawing caption-dump's
// cells with the caption font, and each DRCS pattern drawn is one the third-party decoder drew.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "app/common/Model/CaptionOut/SubtitleView.h"
#include "caption_fields.h"
#include "tools/caption-driver/CaptionOutputDriver.h"

namespace {

using caption_fields::CaptionFontTest;

// The caption output's decoding, with each field drawn as the view draws it.
class DrawingDriver : public caption_driver::CaptionOutputDriver {
 public:
  DrawingDriver() : CaptionOutputDriver(true) {}
  // The base runs first because it records the dump of this field, and the picture stored below
  // takes its index from that record. A null field draws nothing here.
  void Update(const SubtitleTiming* timing, const SubtitleField* field) override {
    CaptionOutputDriver::Update(timing, field);
    if (!field) return;
    // Fields drawn while the base was being made (its decoder's start) have no picture here.
    images.resize(dumps().size());
    // After the resize the last image stands beside the newest dump, so images[i] belongs to
    // dumps()[i]. Gaps are filled with empty images.
    images.back() = SubtitleView::drawAll(*field);
    for (const SubtitleCharacter* c = field->first; c; c = c->next) {
      const auto* d = dynamic_cast<const SubtitleCharacterDRCS*>(c);
      if (!d) continue;
      // Drawn with four colours told apart: a pixel is set where it is not entry 0.
      SubtitleCharacterDRCS marked = *d;
      // The work is done on a copy, so the field itself keeps its colours. Only the background is
      // all zero, which lets the test for a non-zero pixel below tell pattern from background.
      marked.attribute.background = SubtitleColor(0, 0, 0, 0);
      marked.attribute.background_medium = SubtitleColor(1, 1, 1, 255);
      marked.attribute.foreground_medium = SubtitleColor(2, 2, 2, 255);
      marked.attribute.foreground = SubtitleColor(3, 3, 3, 255);
      marked.attribute.polarity = 0x40;
      marked.attribute.flashing = false;
      const zeph::canvas::Image pattern = SubtitleView::drcsImage(marked, false);
      if (!pattern) continue;
      std::string drawing;
      for (int y = 0; y < pattern.height(); ++y) {
        // One block or space per pixel and a newline per row: the same text form ThirdPartyDrcs
        // builds, so the two can be compared as strings.
        for (int x = 0; x < pattern.width(); ++x) drawing += pattern.pixel(x, y) != 0 ? "█" : " ";
        drawing += "\n";
      }
      drcs.insert(drawing);
    }
  }
  std::vector<zeph::canvas::Image> images;
  // A set, so a pattern drawn many times in a stream is checked once.
  std::set<std::string> drcs;
};

// Feeds the stream's data groups one after another, as caption-dump does.
void Feed(DrawingDriver& driver, const std::vector<uint8_t>& es) {
  size_t pos = 0;
  while (pos + 3 <= es.size()) {
    // The low four bits of the third byte give the number of further header bytes before the data
    // group.
    const size_t header = es[pos + 2] & 0x0F;
    const size_t group = pos + 3 + header;
    if (group + 5 > es.size()) break;
    // A big-endian 16-bit length. With no extra header bytes and a size of 10, group is pos + 3
    // and end is pos + 3 + 5 + 10 + 2, or pos + 20.
    const size_t size = static_cast<size_t>(es[group + 3] << 8 | es[group + 4]);
    const size_t end = group + 5 + size + 2;
    // A group cut off at the end of the stream is dropped, not fed in part. Since end is at least
    // pos + 10, the loop moves forward on each pass.
    if (end > es.size()) break;
    driver.ReceivePayload(es.data() + pos, static_cast<uint32_t>(end - pos), 0);
    pos = end;
  }
}

// The field blocks of caption-dump's output.
std::vector<std::string> Fields(const std::string& out) {
  // A line starting with "field " opens a block and lines indented by two spaces join it. Other
  // lines, and indented ones before the first field, are ignored. Newlines are kept, since the
  // blocks are compared whole with the driver's dumps.
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = out.substr(start, end - start + 1);
    if (line.rfind("field ", 0) == 0) {
      fields.push_back(line);
    } else if (line.rfind("  ", 0) == 0 && !fields.empty()) {
      fields.back() += line;
    }
  }
  return fields;
}

// The third-party decoder's DRCS drawings, padded to their widths.
std::set<std::string> ThirdPartyDrcs(const std::string& txt) {
  std::set<std::string> drawings;
  const std::regex block("<DRCS set=\"\\d+\" id=\"\\d+\">\\n([^<]*)</DRCS>");
  for (auto it = std::sregex_iterator(txt.begin(), txt.end(), block); it != std::sregex_iterator();
       ++it) {
    std::vector<std::u32string> rows;
    size_t width = 0;
    const std::string body = (*it)[1];
    size_t start = 0;
    for (size_t end; (end = body.find('\n', start)) != std::string::npos; start = end + 1) {
      std::u32string row;
      const std::string line = body.substr(start, end - start);
      for (size_t i = 0; i < line.size();) {
        // 0xE2 is the first of the three UTF-8 bytes of the block character, so such a byte moves
        // on by three and gives one column. Any other byte counts as one blank column.
        const bool block3 = static_cast<uint8_t>(line[i]) == 0xE2;
        row += block3 ? U'█' : U' ';
        i += block3 ? 3 : 1;
      }
      width = std::max(width, row.size());
      rows.push_back(row);
    }
    std::string drawing;
    for (std::u32string& row : rows) {
      // Rows may differ in length, while the view's drawings have full-width rows. Rows of 3 and 5
      // columns both become 5 wide, otherwise equal patterns would differ as strings.
      row.resize(width, U' ');
      for (char32_t c : row) drawing += c == U'█' ? "█" : " ";
      drawing += "\n";
    }
    drawings.insert(drawing);
  }
  return drawings;
}

std::string python() {
  // Falls back to whichever python3 the search path finds.
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

using CaptionReference = CaptionFontTest;

TEST_F(CaptionReference, RealStreamsAgainstCaptionDumpPillowAndTheThirdPartyDecoder) {
  const auto dir = zeph::test::testdata_dir() / "captions";
  if (!std::filesystem::exists(dir / "aijin.es")) {
    // Missing data fails the test in CI, so it cannot go unnoticed there; elsewhere the test is
    // skipped.
    if (zeph::test::in_ci()) FAIL() << "no caption test data";
    GTEST_SKIP() << "no caption test data";
  }
  for (const char* name : {"aijin.es", "detective_conan_846.es"}) {
    SCOPED_TRACE(name);
    const auto file = dir / name;
    const auto dump = zeph::test::run({ZEPH_TOOL_CAPTION_DUMP, file.string(), "--detail"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    DrawingDriver driver;
    ASSERT_TRUE(driver.ok());
    Feed(driver, zeph::test::read_file(file));
    const std::vector<std::string> theirs = Fields(dump.out);
    // Must stop the test on a mismatch: the loop below uses one index for both the dumped fields
    // and the driver's images.
    ASSERT_EQ(driver.dumps(), theirs);
    // Fields at the end may have had no picture stored, so this keeps images[i] in range for each
    // field.
    driver.images.resize(theirs.size());

    // Each distinct field with characters, drawn, for Pillow.
    zeph::test::TempDir work;
    std::set<std::string> seen;
    int written = 0;
    for (size_t i = 0; i < theirs.size(); ++i) {
      // The character check comes first, so a field without characters never enters the set. A
      // repeated field is left out because its insert reports false.
      if (theirs[i].find("  char ") == std::string::npos || !seen.insert(theirs[i]).second)
        continue;
      ASSERT_TRUE(driver.images[i]) << theirs[i];
      // The text and the picture of a field share a number, such as 0.txt and 0.png, which pairs
      // them for the script.
      zeph::test::write_file(work / (std::to_string(written) + ".txt"), theirs[i].data(),
                             theirs[i].size());
      zeph::test::write_file(work / (std::to_string(written) + ".png"),
                             driver.images[i].encodePng());
      ++written;
    }
    // Guards against a pass with hardly anything compared.
    ASSERT_GT(written, 50);
    const auto script =
        zeph::test::source_dir() / "app/common/Model/CaptionOut/tests/caption_reference.py";
    const auto font = zeph::test::binary_dir() / "share/zeph-mobile/CaptionFont.ttf";
    // When the variable is set, the pairs are copied to a folder per stream, because the working
    // directory is temporary.
    if (const char* keep = std::getenv("ZEPH_KEEP_CAPTION_PICTURES")) {
      std::filesystem::copy(work.path(), std::filesystem::path(keep) / name,
                            std::filesystem::copy_options::recursive |
                                std::filesystem::copy_options::overwrite_existing);
    }
    auto r = zeph::test::run({python(), script.string(), work.path().string(), font.string()});
    // Outside CI a non-zero exit skips, and the skip returns from the whole test, not only from
    // this stream.
    if (r.status != 0 && !zeph::test::in_ci()) GTEST_SKIP() << "python3-pil missing: " << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json result = nlohmann::json::parse(r.out);
    EXPECT_EQ(result["fields"], written);
    EXPECT_GT(result["cells"].get<int>(), 500);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(result["failures"].empty()) << result["failures"].size() << " cells differ, first "
                                            << result["failures"].front().dump();

    // DRCS patterns drawn by the view are the third-party decoder's drawings.
    const std::set<std::string> drawings =
        ThirdPartyDrcs(zeph::test::read_text(file.string() + ".txt"));
    ASSERT_FALSE(driver.drcs.empty());
    // The check runs one way: a third-party drawing that the view never drew is not an error.
    for (const std::string& d : driver.drcs) EXPECT_TRUE(drawings.count(d)) << d;
  }
}

}  // namespace
