// caption-render on real broadcast captions, through the caption entry, an output's worker and
// the caption view on the control facade: the fields the view draws are caption-dump's, in
// order (but for those a later field dropped while they waited for their time, and the
// redraws of flashing text); each is shown at its time on the receiver's clock; each picture
// shown matches Pillow drawing caption-dump's cells with the caption font. A transport stream's
// caption PID is read with its PCR: its fields are caption-dump's, each shown at its PTS.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "tools/testsupport/station_builder.h"
#include "tools/testsupport/zeph_test.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// caption-dump's field blocks, each its lines.
std::vector<std::vector<std::string>> dumpFields(const std::string& out) {
  std::vector<std::vector<std::string>> fields;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("field ", 0) == 0) {
      fields.push_back({line});
    } else if (line.rfind("  ", 0) == 0 && !fields.empty()) {
      fields.back().push_back(line);
    }
  }
  return fields;
}

// A field without its time (the dump's times count from a PTS of 0, the driver's from the
// receiver's clock).
std::vector<std::string> untimed(std::vector<std::string> field) {
  static const std::regex time("^field (now|t=-?[0-9]+) ");
  if (!field.empty()) field[0] = std::regex_replace(field[0], time, "field ");
  return field;
}

// A field with the colours of its flashing cells left out (a flashing redraw changes only
// those), or nothing when it has none.
std::optional<std::vector<std::string>> withoutFlashingColours(std::vector<std::string> field) {
  static const std::regex colours(" fg=[0-9a-f]{8} bg=[0-9a-f]{8}( flashing.*?)(:[0-9a-f]{8})?:");
  bool flashing = false;
  for (std::string& line : field) {
    if (line.find(" flashing") == std::string::npos) continue;
    flashing = true;
    line = std::regex_replace(line, colours, "$1:");
  }
  if (!flashing) return std::nullopt;
  return untimed(field);
}

std::vector<std::string> cellsOf(const json& line) {
  return line["cells"].get<std::vector<std::string>>();
}

std::string python() {
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

TEST(CaptionRender, RealStreamsThroughTheEntryAgainstCaptionDumpAndPillow) {
  const auto dir = zeph::test::testdata_dir() / "captions";
  if (!fs::exists(dir / "aijin.es")) {
    if (zeph::test::in_ci()) FAIL() << "no caption test data";
    GTEST_SKIP() << "no caption test data";
  }
  for (const char* name : {"aijin.es", "detective_conan_846.es"}) {
    SCOPED_TRACE(name);
    const auto file = dir / name;
    const auto dump = zeph::test::run({ZEPH_TOOL_CAPTION_DUMP, file.string(), "--detail"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    const auto theirs = dumpFields(dump.out);
    zeph::test::TempDir work;
    const auto out = work.path() / "out";
    const auto r = zeph::test::run(
        {ZEPH_TOOL_CAPTION_RENDER, file.string(), "--out", out.string(), "--view", "320x180"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<json> lines;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) lines.push_back(json::parse(l));
    ASSERT_GT(lines.size(), 100u);

    // In the dump's order; a field of the dump the view never got was dropped by a later one
    // while it waited (a few), a field the dump lacks redraws flashing text.
    size_t next = 0, skipped = 0, redraws = 0;
    std::optional<std::vector<std::string>> previous;
    for (const json& line : lines) {
      const auto ours = untimed(cellsOf(line));
      size_t k = next;
      while (k < theirs.size() && k < next + 8 && untimed(theirs[k]) != ours) ++k;
      if (k < theirs.size() && k < next + 8) {
        skipped += k - next;
        next = k + 1;
      } else {
        const auto flashing = withoutFlashingColours(cellsOf(line));
        ASSERT_TRUE(flashing && previous && withoutFlashingColours(*previous) == flashing)
            << "field " << line["field"]
            << " is not in caption-dump's order: " << line["cells"].dump();
        ++redraws;
      }
      previous = cellsOf(line);
    }
    skipped += theirs.size() - next;
    EXPECT_LE(skipped * 50, theirs.size()) << skipped << " of caption-dump's fields never drawn";

    // Shown at its time on the receiver's clock, or at once when that has passed; a field
    // never shown was dropped by a later one drawn before its time and due no later.
    auto due = [](const json& l) {
      return std::max(l["drawn"].get<int64_t>(), l["time"].get<int64_t>());
    };
    for (size_t i = 0; i < lines.size(); ++i) {
      const json& line = lines[i];
      if (line["shown"].is_null()) {
        EXPECT_TRUE(std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, lines.end(),
                                [&](const json& l) {
                                  return l["drawn"].get<int64_t>() <= due(line) &&
                                         due(l) <= due(line);
                                }))
            << line.dump();
        continue;
      }
      EXPECT_EQ(line["shown"].get<int64_t>(), due(line)) << line.dump();
    }

    // Each distinct picture shown with characters, against Pillow's drawing of its cells.
    const auto pictures = work.path() / "pictures";
    fs::create_directories(pictures);
    std::set<std::vector<std::string>> seen;
    int written = 0;
    for (const json& line : lines) {
      if (line["shown"].is_null() || !line.contains("image")) continue;
      const auto cells = cellsOf(line);
      if (line["cells"].dump().find("  char ") == std::string::npos ||
          !seen.insert(untimed(cells)).second)
        continue;
      std::string text;
      for (const std::string& c : cells) text += c + "\n";
      zeph::test::write_file(pictures / (std::to_string(written) + ".txt"), text.data(),
                             text.size());
      fs::copy_file(line["image"].get<std::string>(),
                    pictures / (std::to_string(written) + ".png"));
      ++written;
    }
    ASSERT_GT(written, 50);
    const auto script =
        zeph::test::source_dir() / "app/common/Model/CaptionOut/tests/caption_reference.py";
    const auto font = zeph::test::binary_dir() / "share/zeph-mobile/CaptionFont.ttf";
    auto p = zeph::test::run({python(), script.string(), pictures.string(), font.string()});
    if (p.status != 0 && !zeph::test::in_ci()) GTEST_SKIP() << "python3-pil missing: " << p.err;
    ASSERT_EQ(p.status, 0) << p.err;
    const json result = json::parse(p.out);
    EXPECT_EQ(result["fields"], written);
    EXPECT_GT(result["cells"].get<int>(), 500);
    EXPECT_TRUE(result["failures"].empty()) << result["failures"].size() << " cells differ, first "
                                            << result["failures"].front().dump();

    // The view of the last field shown, at the size asked.
    const json& last = *std::find_if(lines.rbegin(), lines.rend(),
                                     [](const json& l) { return l.contains("view"); });
    const auto png = zeph::test::read_file(last["view"].get<std::string>());
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png[16] << 24 | png[17] << 16 | png[18] << 8 | png[19], 320);
    EXPECT_EQ(png[20] << 24 | png[21] << 16 | png[22] << 8 | png[23], 180);
    RecordProperty(std::string(name) + ".redraws", static_cast<int>(redraws));
  }
}

// The first `count` PES payloads of a caption elementary stream.
std::vector<uint8_t> firstPayloads(const std::vector<uint8_t>& es, size_t count) {
  size_t pos = 0;
  for (size_t n = 0; n < count && pos + 3 <= es.size(); ++n) {
    size_t next = pos + 3 + (es[pos + 2] & 0x0F);
    if (next + 5 > es.size()) break;
    next += 5 + static_cast<size_t>(es[next + 3] << 8 | es[next + 4]) + 2;
    if (next > es.size()) break;
    pos = next;
  }
  return {es.begin(), es.begin() + static_cast<std::ptrdiff_t>(pos)};
}

TEST(CaptionRender, TransportStreamsCaptionPidOnItsPcr) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const auto es = zeph::test::testdata_dir() / "captions" / "detective_conan_846.es";
  if (!fs::exists(es)) {
    if (zeph::test::in_ci()) FAIL() << "no caption test data";
    GTEST_SKIP() << "no caption test data";
  }
  zeph::test::StationSpec station;
  station.frequency = 521142857;
  station.transportStreamId = 32736;
  station.serviceId = 1024;
  station.serviceName = "S";
  station.seconds = 8;
  zeph::test::TempDir work;
  const auto part = work.path() / "part.es";
  zeph::test::write_file(part, firstPayloads(zeph::test::read_file(es), 14));
  const auto ts = work.path() / "captions.ts";
  // Sent every half second, each due 0.3 s after the PCR it follows; the PID in the PMT with
  // the component tag of a service's captions.
  const auto add = zeph::test::run(
      {"python3", (zeph::test::source_dir() / "tools/tsgen/add_captions.py").string(),
       zeph::test::buildStation(station).string(), part.string(), ts.string(), "--tag", "0x30",
       "--ahead", "0.3"});
  ASSERT_EQ(add.status, 0) << add.err;
  const auto dump = zeph::test::run({ZEPH_TOOL_CAPTION_DUMP, part.string(), "--detail"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  const auto theirs = dumpFields(dump.out);

  const auto r = zeph::test::run({ZEPH_TOOL_CAPTION_RENDER, ts.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("14 packets"), std::string::npos) << r.err;
  std::vector<json> lines;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) lines.push_back(json::parse(l));
  // Every field of the dump, in order, but for the decoder's first (drawn before the view was
  // watched) and those dropped by a later one due no later.
  size_t next = 0;
  int characters = 0;
  for (const json& line : lines) {
    SCOPED_TRACE(line.dump());
    const auto ours = untimed(cellsOf(line));
    size_t k = next;
    while (k < theirs.size() && untimed(theirs[k]) != ours) ++k;
    ASSERT_LT(k, theirs.size()) << "not in caption-dump's order";
    next = k + 1;
    if (line["cells"].dump().find("  char ") != std::string::npos) ++characters;
    if (line["shown"].is_null()) continue;
    // Shown on the PCR at its time (its PTS, at least 0.3 s after it came, and the waits
    // within its PES), but for the rounding of 90 kHz to microseconds, or at once.
    const int64_t drawn = line["drawn"], time = line["time"], shown = line["shown"];
    EXPECT_NEAR(static_cast<double>(shown), static_cast<double>(std::max(drawn, time)), 20);
    if (time > 0) {
      EXPECT_GE(time - drawn, 299980);
    }
  }
  EXPECT_GE(characters, 5);
}

}  // namespace
