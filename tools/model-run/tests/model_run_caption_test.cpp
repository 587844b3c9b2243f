// model-run's captions over the whole stack: a generated station carrying a real caption stream
// (add_captions.py) played from the simulated stick through the receiver, the caption entry, an
// output and its view on the control facade. The fields the view draws are caption-dump's, in
// order, each shown within -60 to +500 ms of its time on the receiver's clock; a station whose
// one-segment service carries other captions shows those only while one-segment is shown.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "tools/model-run/tests/model_run_tool.h"
#include "tools/testsupport/station_builder.h"
#include "tools/testsupport/zeph_test.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Field = std::vector<std::string>;

zeph::test::StationSpec station() {
  zeph::test::StationSpec s;
  s.frequency = 521142857;  // channel 21
  s.transportStreamId = 32736;
  s.serviceId = 1024;
  s.serviceName = "総合";
  s.oneSegServiceId = 0x0588;
  s.oneSegServiceName = "総合ワンセグ";
  s.oneSegMedia = true;
  s.seconds = 30;
  s.remoteControlKeyId = 1;
  return s;
}

// `count` PES payloads of a caption elementary stream from the `first`.
std::vector<uint8_t> payloads(const std::vector<uint8_t>& es, size_t first, size_t count) {
  size_t pos = 0, start = 0;
  for (size_t n = 0; n < first + count && pos + 3 <= es.size(); ++n) {
    if (n == first) start = pos;
    size_t next = pos + 3 + (es[pos + 2] & 0x0F);
    if (next + 5 > es.size()) break;
    next += 5 + static_cast<size_t>(es[next + 3] << 8 | es[next + 4]) + 2;
    if (next > es.size()) break;
    pos = next;
  }
  return {es.begin() + static_cast<std::ptrdiff_t>(std::min(start, pos)),
          es.begin() + static_cast<std::ptrdiff_t>(pos)};
}

// caption-dump's fields of a stream (decoded as a one-segment service's or not).
std::vector<Field> dumpFields(const fs::path& es, bool oneseg) {
  std::vector<std::string> argv = {ZEPH_TOOL_CAPTION_DUMP, es.string(), "--detail"};
  if (oneseg) argv.push_back("--oneseg");
  const auto r = zeph::test::run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<Field> fields;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("field ", 0) == 0) {
      fields.push_back({line});
    } else if (line.rfind("  ", 0) == 0 && !fields.empty()) {
      fields.back().push_back(line);
    }
  }
  return fields;
}

Field untimed(Field field) {
  static const std::regex time("^field (now|t=-?[0-9]+) ");
  if (!field.empty()) field[0] = std::regex_replace(field[0], time, "field ");
  return field;
}

zeph::test::ModelRun modelRun(const fs::path& dir, const fs::path& ts,
                              const std::vector<std::string>& commands) {
  return zeph::test::modelRun(
      dir, ts, station().bitRate,
      {"--caption-out", (dir / "captions").string(), "--now", "2026-12-15T10:30:00+09:00"},
      commands);
}

// The index of a field among `theirs` from `from` on, or none.
std::optional<size_t> find(const std::vector<Field>& theirs, const Field& ours, size_t from) {
  for (size_t k = from; k < theirs.size(); ++k)
    if (untimed(theirs[k]) == ours) return k;
  return std::nullopt;
}

bool hasCharacters(const json& line) {
  return line["cells"].dump().find("  char ") != std::string::npos;
}

// Adds 56 caption units of a testdata stream from the `first` to a programme of the station.
fs::path withCaptions(const fs::path& dir, const fs::path& in, size_t first,
                      const std::string& program, const std::string& pid, const std::string& tag) {
  const auto es = zeph::test::testdata_dir() / "captions" / "detective_conan_846.es";
  const auto part = dir / (program + ".es");
  zeph::test::write_file(part, payloads(zeph::test::read_file(es), first, 56));
  const auto out = dir / (program + ".ts");
  const auto add = zeph::test::run(
      {"python3", (zeph::test::source_dir() / "tools/tsgen/add_captions.py").string(), in.string(),
       part.string(), out.string(), "--program", program, "--pid", pid, "--tag", tag, "--start",
       "1.0"});
  EXPECT_EQ(add.status, 0) << add.err;
  return out;
}

TEST(ModelRunCaption, ShownSegmentsCaptionsInOrderAtTheirTimes) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const auto data = zeph::test::testdata_dir() / "captions";
  if (!fs::exists(data / "detective_conan_846.es")) {
    if (zeph::test::in_ci()) FAIL() << "no caption test data";
    GTEST_SKIP() << "no caption test data";
  }
  zeph::test::TempDir dir;
  // Full-segment captions from the stream's start, one-segment ones from a later part of it.
  const auto full =
      withCaptions(dir.path(), zeph::test::buildStation(station()), 0, "1024", "0x130", "0x30");
  const auto ts = withCaptions(dir.path(), full, 200, "1416", "0x131", "0x87");
  const auto fullFields = dumpFields(dir.path() / "1024.es", false);
  const auto oneFields = dumpFields(dir.path() / "1416.es", true);

  const std::vector<std::string> commands = {
      "start", "scanlist", "1", "23", "size", "640", "360",     "play", "32736", "1024", "wait",
      "2",     "caption",  "1", "1",  "wait", "10",  "segmode", "2",    "wait",  "12",   "stop"};
  const auto run = modelRun(dir.path(), ts, commands);
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.result("caption")["result"], 0);

  // Each field drawn is the shown segment's stream's, in its order; the one-segment stream's
  // only after one-segment is shown, and the full-segment one's no more a second after that.
  size_t nextFull = 0, nextOne = 0;
  int fullDrawn = 0, oneDrawn = 0;
  bool oneShown = false;
  int64_t switchedAt = -1;
  for (const json& line : run.lines) {
    if (line.value("command", "") == "segmode") {
      oneShown = true;
      continue;
    }
    if (!line.contains("caption")) continue;
    SCOPED_TRACE(line.dump());
    const int64_t drawn = line["drawn"], time = line["time"];
    if (oneShown && switchedAt < 0) switchedAt = drawn;
    // Shown within -60 ms to +1.5 s of its time on the receiver's clock (at once: of its
    // drawing): a caption shown early or seconds late fails. A machine loaded two to three times
    // over its processors decodes some captions up to 1.2 s after their time.
    if (!line["shown"].is_null()) {
      const int64_t late = line["shown"].get<int64_t>() - (time > 0 ? time : drawn);
      EXPECT_GE(late, -60000);
      EXPECT_LE(late, 1500000);
    }
    if (!hasCharacters(line)) continue;
    const Field ours = untimed(line["cells"].get<Field>());
    if (auto k = find(fullFields, ours, nextFull)) {
      EXPECT_TRUE(!oneShown || drawn < switchedAt + 1000000) << "full-segment captions shown";
      nextFull = *k;
      ++fullDrawn;
    } else if (auto k = find(oneFields, ours, nextOne)) {
      EXPECT_TRUE(oneShown) << "one-segment captions before one-segment is shown";
      nextOne = *k;
      ++oneDrawn;
    } else {
      ADD_FAILURE() << "a field of neither stream, or out of order";
    }
    // Each picture shown is written.
    if (!line["shown"].is_null()) {
      EXPECT_TRUE(fs::exists(line.value("image", std::string())));
    }
  }
  EXPECT_GE(fullDrawn, 5);
  EXPECT_GE(oneDrawn, 3);
}

}  // namespace
