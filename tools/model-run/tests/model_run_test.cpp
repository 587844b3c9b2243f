// model-run over the whole stack with two generated stations: the link, the tuner's identity,
// a scan, a selection by channel number with its first picture, a firmware update whose blocks
// the stick logged, requests by name, re-creation and the stop, each line of output JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "tools/testsupport/station_builder.h"
#include "tools/testsupport/zeph_test.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One model-run process takes all the commands in a single argument list, and its results are
// checked only after it has ended. Its output is parsed into lines, which the test searches by
// command for answers and by name for notifications; a check on order compares positions in that
// list. The firmware check also reads the stick's log, to compare the bytes the stick was sent
// with the image file.
TEST(ModelRun, LinkScanSelectFirmwareRequestsAndStop) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  zeph::test::StationSpec red;
  red.frequency = 521142857;  // channel 21
  red.transportStreamId = 32736;
  red.serviceId = 1024;
  red.serviceName = "総合";
  red.oneSegServiceId = 0x0580;
  red.oneSegServiceName = "総合ワンセグ";
  red.colour = "red";
  // Starts as a copy of red, so a field not set again below is the same in both stations. The ids
  // and names must differ, or the scan's set could not tell the two apart.
  zeph::test::StationSpec blue = red;
  blue.frequency = 557142857;  // channel 27
  blue.transportStreamId = 32744;
  blue.serviceId = 1088;
  blue.serviceName = "民放";
  blue.oneSegServiceId = 0x05C0;
  blue.oneSegServiceName = "民放ワンセグ";
  blue.colour = "blue";
  const fs::path redFile = zeph::test::buildStation(red), blueFile = zeph::test::buildStation(blue);
  // An empty path means there is no station file to pass to --station, so the test ends here.
  ASSERT_FALSE(redFile.empty());
  ASSERT_FALSE(blueFile.empty());

  zeph::test::TempDir dir;
  std::vector<uint8_t> a(40000), b(40000);
  for (size_t i = 0; i < a.size(); ++i) {
    // The two images differ at every index: b[i] - a[i] is 6 * i + 1, which is odd and so never 0
    // modulo 256. Blocks taken from the wrong file therefore cannot pass for the right ones.
    a[i] = static_cast<uint8_t>(i * 7 + 1);
    b[i] = static_cast<uint8_t>(i * 13 + 2);
  }
  zeph::test::write_file(dir / "a.bin", a);
  zeph::test::write_file(dir / "b.bin", b);
  fs::create_directories(dir / "rec");
  // The settings (the guide's tables among them) in the test's folder.
  const auto r = zeph::test::run({"env",
                                  "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                  ZEPH_TOOL_MODEL_RUN,
                                  "--station",
                                  "521142857=" + redFile.string(),
                                  "--station",
                                  "557142857=" + blueFile.string(),
                                  "--record-dir",
                                  (dir / "rec").string(),
                                  "--stick-log",
                                  (dir / "stick.log").string(),
                                  "connect",
                                  "info",
                                  "scan",
                                  "1",
                                  "select",
                                  "32744",
                                  "1088",
                                  "27",
                                  "557142857",
                                  "await",
                                  "kFIRST_FRAME_DISPLAYED",
                                  "30",
                                  "firmware",
                                  "0",
                                  (dir / "a.bin").string(),
                                  (dir / "b.bin").string(),
                                  "call",
                                  "getPcr",
                                  "call",
                                  "setAreaCode",
                                  "23",
                                  "call",
                                  "getParentalPin",
                                  "call",
                                  "setBml",
                                  "1",
                                  "remake",
                                  "4098",
                                  "remake",
                                  "259",
                                  "term"});
  // The checks below read the output of a complete run, so a failed one ends the test here and
  // shows both output streams.
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  std::vector<json> lines;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) {
    // A line that is not JSON ends the test with its text; otherwise lines.back() below would be
    // an older line, or none at all.
    ASSERT_NO_THROW(lines.push_back(json::parse(l))) << l;
    EXPECT_TRUE(lines.back().contains("time") && lines.back().contains("thread")) << l;
  }
  // Gives the first line's result when a command ran more than once, and null when no line has the
  // command, which equals none of the strings expected below.
  auto result = [&](const std::string& command) {
    for (const auto& l : lines)
      if (l.value("command", "") == command) return l["result"];
    return json();
  };
  // A name that never came gives lines.size(), one past the last index. Callers must compare with
  // that before they use the value as an index.
  auto first = [&](const std::string& name) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].value("name", "") == name) return i;
    return lines.size();
  };

  EXPECT_EQ(result("connect"), "started");
  // This fails if deviceFound is missing, but would pass if only the connection were, since
  // lines.size() is above any index found. The next check covers that case.
  EXPECT_LT(first("deviceFound"), first("deviceConnectionSuccessed"));
  ASSERT_LT(first("deviceConnectionSuccessed"), lines.size()) << r.out;
  EXPECT_EQ(lines[first("deviceConnectionSuccessed")]["thread"], "main");
  const json info = result("info");
  EXPECT_EQ(info["modelNumber"], "ZEPH-QM200");
  // The JSON holds plain numbers: 0x0102 is 258, and 0x0304 below is 772.
  EXPECT_EQ(info["protocolVersion"], 0x0102);
  EXPECT_EQ(info["firmwareVersion"], 0x0304);
  EXPECT_EQ(info["serialNumber"], "ZQ200SIM0001");
  EXPECT_EQ(info["usbPower"], true);
  EXPECT_EQ(info["availableBroadcastType"], 1);

  // The scan's list holds each station's services with the generator's ids and names.
  std::set<std::pair<int, std::string>> found, generated;
  for (const auto& c : result("scan list"))
    found.emplace(c["serviceId"], c.value("serviceName", ""));
  for (const auto* s : {&red, &blue}) {
    generated.emplace(s->serviceId, s->serviceName);
    generated.emplace(s->oneSegServiceId, s->oneSegServiceName);
  }
  // Four pairs are expected, two for each station. As sets, the order of the list and repeated
  // entries do not matter, but a missing, extra or misnamed service fails.
  EXPECT_EQ(found, generated);
  EXPECT_EQ(result("scan set"), "0x00000000");

  // The selection, its notifications and its first picture.
  EXPECT_EQ(result("select"), "0x00000000");
  const size_t did = first("DidSelectChannelNotification");
  // Guards the indexing by did below.
  ASSERT_LT(did, lines.size());
  EXPECT_EQ(lines[did]["userInfo"]["err"], 0);
  // 1088 is the service id given to select, which belongs to blue, the second station.
  EXPECT_EQ(lines[did]["userInfo"]["Channel"]["serviceId"], 1088);
  EXPECT_LT(first("kFIRST_FRAME_DISPLAYED"), lines.size()) << r.out;

  // The firmware: progress 0 and 50 on the global queue, side A written, its blocks the image.
  std::vector<int> progress;
  for (const auto& l : lines)
    if (l.value("name", "") == "FirmwareUpdateProgressNotification")
      progress.push_back(l["userInfo"]["FirmwareUpdateProgressPercentageInInt"]);
  // The whole sequence is compared, so a repeated value, a different order or a further step such
  // as 100 fails.
  EXPECT_EQ(progress, (std::vector<int>{0, 50}));
  EXPECT_EQ(lines[first("FirmwareUpdateFinishedNotification")]["userInfo"]
                 ["FirmwareUpdateFinishedIsSideAinBool"],
            true);
  std::vector<uint8_t> sent;
  std::istringstream log(zeph::test::read_text(dir / "stick.log"));
  for (std::string l; std::getline(log, l);)
    if (l.rfind("0x0402", 0) == 0) {
      // Drops the six characters of "0x0402" and decodes the rest of the line; the blocks are
      // joined in the order logged.
      const auto block = zeph::test::Hex(l.substr(6));
      sent.insert(sent.end(), block.begin(), block.end());
    }
  // Lengths count too: a lost, repeated or padded block fails against the 40000 bytes of a.bin.
  EXPECT_EQ(sent, a);
  // Searches the whole log, so it shows that the entry exists, not where it stands among the
  // blocks.
  EXPECT_NE(zeph::test::read_text(dir / "stick.log").find("0x0201"), std::string::npos)
      << "the tuner was reset";

  // Requests by name, re-creation and the stop.
  EXPECT_EQ(result("call getPcr")["result"], "0x00000000");
  EXPECT_EQ(result("call setAreaCode"), "0x00000000");
  EXPECT_TRUE(result("call getParentalPin").contains("pin"));
  // This request is expected to answer with a status other than zero, and the run must still go on
  // to the later commands and exit with 0.
  EXPECT_EQ(result("call setBml"), "0x80000005");
  // remake is given twice, with 4098 and then 259; result stops at the first line, so this is the
  // answer of the earlier one.
  EXPECT_EQ(result("remake"), true);
  EXPECT_EQ(result("term"), "done");
}

}  // namespace
