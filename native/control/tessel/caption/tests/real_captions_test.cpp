// Real broadcast captions through the decoder, against the text and DRCS patterns that a
// third-party decoder printed for the same streams.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "caption_test_util.h"
#include "native/control/tessel/caption/decoder/CaptionDataReaders.h"
#include "tools/caption-driver/CaptionOutputDriver.h"
#include "zeph_test.h"

namespace {

using caption_test::Bytes;

// The units of a .es file: each one synchronized PES data with one data group.
std::vector<Bytes> Units(const Bytes& es) {
  std::vector<Bytes> units;
  size_t pos = 0;
  while (pos + 3 <= es.size()) {
    const size_t group = pos + 3 + (es[pos + 2] & 0x0F);
    if (group + 5 > es.size()) break;
    const size_t end = group + 5 + static_cast<size_t>(es[group + 3] << 8 | es[group + 4]) + 2;
    if (end > es.size()) break;
    units.emplace_back(es.begin() + static_cast<long>(pos), es.begin() + static_cast<long>(end));
    pos = end;
  }
  return units;
}

std::vector<std::filesystem::path> CaptionFiles() {
  std::vector<std::filesystem::path> files;
  auto dir = zeph::test::testdata_dir() / "captions";
  if (!std::filesystem::exists(dir)) return files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".es") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool MatchesAt(const std::vector<uint32_t>& ours, const std::vector<uint32_t>& theirs, size_t at) {
  if (at + ours.size() > theirs.size()) return false;
  for (size_t i = 0; i < ours.size(); ++i) {
    if (ours[i] != theirs[at + i] && !caption_test::KnownDifference(ours[i], theirs[at + i])) {
      return false;
    }
  }
  return true;
}

// Every unit decodes (nothing refused as malformed), and the text that each drawn field adds
// appears, in order, in the third-party decoder's text. That decoder stopped with an exception
// once in one file (its traceback is in the file) and lost the statement it was decoding: one
// unmatched text per traceback is allowed, nothing else.
TEST(CaptionRealStreams, TextMatchesThirdPartyDecoder) {
  auto files = CaptionFiles();
  if (files.empty()) FAIL() << "no caption test data";
  for (const auto& path : files) {
    caption_driver::CaptionOutputDriver driver;
    ASSERT_TRUE(driver.ok());
    int refused = 0;
    for (const Bytes& unit : Units(zeph::test::read_file(path))) {
      if (driver.ReceivePayload(unit.data(), static_cast<uint32_t>(unit.size()), 0) < 0) ++refused;
    }
    EXPECT_EQ(refused, 0) << path.filename();
    const std::string txt = zeph::test::read_text(path.string() + ".txt");
    const std::vector<uint32_t> theirs = caption_test::Normalize(caption_test::ThirdPartyText(txt));
    size_t cursor = 0, matched = 0;
    std::vector<std::string> missed;
    std::string previous;
    for (const std::string& text : driver.texts()) {
      // What this draw added: the field grows until the screen is cleared.
      const bool grew =
          text.size() >= previous.size() && text.compare(0, previous.size(), previous) == 0;
      const std::string added = grew ? text.substr(previous.size()) : text;
      previous = text;
      const std::vector<uint32_t> ours = caption_test::Normalize(added);
      if (ours.empty()) continue;
      size_t at = cursor;
      const size_t limit = std::min(theirs.size(), cursor + 2000);
      while (at < limit && !MatchesAt(ours, theirs, at)) ++at;
      if (at < limit) {
        cursor = at + ours.size();
        ++matched;
      } else {
        missed.push_back(added);
      }
    }
    size_t tracebacks = 0;
    for (size_t p = txt.find("Exception thrown"); p != std::string::npos;
         p = txt.find("Exception thrown", p + 1)) {
      ++tracebacks;
    }
    EXPECT_LE(missed.size(), tracebacks)
        << path.filename() << ": first unmatched text: " << (missed.empty() ? "" : missed[0]);
    EXPECT_GT(matched, 100u) << path.filename();
  }
}

// The DRCS patterns of each stream, read with the DRCS readers, drawn one character per pixel
// ("█" for a set pixel) equal the drawings of the third-party decoder, in order.
TEST(CaptionRealStreams, DrcsPatternsMatchThirdPartyDrawings) {
  auto files = CaptionFiles();
  if (files.empty()) FAIL() << "no caption test data";
  size_t total = 0;
  for (const auto& path : files) {
    std::vector<std::string> ours;
    for (const Bytes& unit : Units(zeph::test::read_file(path))) {
      const uint8_t* group = nullptr;
      uint32_t group_length = 0;
      const uint8_t* data = nullptr;
      uint32_t data_length = 0;
      if (SynchronizedPesData_getSynchronizedPesDataByte(
              unit.data(), static_cast<uint32_t>(unit.size()), &group, &group_length) != 0 ||
          DataGroup_getDataGroupDataByte(group, group_length, &data, &data_length) != 0) {
        continue;
      }
      uint8_t id = 0;
      DataGroup_getDataGroupId(group, group_length, &id);
      const uint8_t* area = nullptr;
      uint32_t area_length = 0;
      int r = (id == 0 || id == 0x20)
                  ? CaptionManagementData_getDataUnit(data, data_length, &area, &area_length)
                  : CaptionData_getDataUnit(data, data_length, &area, &area_length);
      uint32_t count = 0;
      if (r != 0 || !area || CaptionData_getNumberOfDataUnitLoops(area, area_length, &count) != 0)
        continue;
      for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* u = nullptr;
        uint32_t ul = 0;
        uint8_t parameter = 0;
        const uint8_t* body = nullptr;
        uint32_t body_length = 0;
        ASSERT_EQ(CaptionData_getDataUnitData(area, area_length, i, &u, &ul), 0);
        DataUnit_getDataUnitParameter(u, ul, &parameter);
        DataUnit_getDataUnitDataByte(u, ul, &body, &body_length);
        if (parameter != 0x30 && parameter != 0x31) continue;
        uint8_t codes = 0;
        ASSERT_EQ(DrcsDataStructure_getNumberOfCode(body, body_length, &codes), 0);
        for (uint32_t c = 0; c < codes; ++c) {
          uint8_t depth = 0, width = 0, height = 0;
          const uint8_t* pattern = nullptr;
          uint32_t pattern_length = 0;
          ASSERT_EQ(DrcsDataStructure_getDepth(body, body_length, c, 0, &depth), 0);
          ASSERT_EQ(DrcsDataStructure_getWidth(body, body_length, c, 0, &width), 0);
          ASSERT_EQ(DrcsDataStructure_getHeight(body, body_length, c, 0, &height), 0);
          ASSERT_EQ(
              DrcsDataStructure_getPatternData(body, body_length, c, 0, &pattern, &pattern_length),
              0);
          const int bits = DrcsDataStructure_convertDepthToBitsPixel(depth);
          std::string drawing;
          for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
              const int bit = (y * width + x) * bits;
              int value = 0;
              for (int k = 0; k < bits; ++k) {
                const int b = bit + k;
                value = value << 1 | ((pattern[b / 8] >> (7 - b % 8)) & 1);
              }
              drawing += value ? "█" : " ";
            }
            drawing += "\n";
          }
          ours.push_back(drawing);
        }
      }
    }
    const std::vector<std::string> theirs =
        caption_test::ThirdPartyDrcs(zeph::test::read_text(path.string() + ".txt"));
    EXPECT_EQ(ours.size(), theirs.size()) << path.filename();
    for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
      EXPECT_EQ(ours[i], theirs[i]) << path.filename() << " pattern " << i;
    }
    total += ours.size();
  }
  EXPECT_GT(total, 10u);
}

}  // namespace

namespace {

// The caption-dump driver prints every field of a real stream and refuses nothing.
TEST(CaptionDump, PrintsFieldsOfARealStream) {
  const auto file = zeph::test::testdata_dir() / "captions" / "aijin.es";
  if (!std::filesystem::exists(file)) FAIL() << "no caption test data";
  const std::filesystem::path tool = ZEPH_TOOL_CAPTION_DUMP;
  auto r = zeph::test::run({tool.string(), file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("units 2029 refused 0 trailing 0"), std::string::npos);
  EXPECT_NE(r.out.find("  text 20,60: パソコンさとう\n"), std::string::npos);
  EXPECT_NE(r.out.find("  drcs 20,0 36x36 bits=2\n"), std::string::npos);
}

}  // namespace
