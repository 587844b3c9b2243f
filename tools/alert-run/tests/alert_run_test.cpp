// alert-run as a process: what it prints for each alert and how stdin answers it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "zeph_test.h"

namespace {

using nlohmann::json;

std::vector<json> lines(const std::string& out) {
  std::vector<json> result;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    result.push_back(json::parse(out.substr(start, end - start)));
  return result;
}

zeph::test::RunResult alertRun(std::vector<std::string> args, const std::string& input) {
  args.insert(args.begin(), {"env", "LC_ALL=en_US.UTF-8", ZEPH_TOOL_ALERT_RUN});
  return zeph::test::run(args, input);
}

TEST(AlertRun, PrintsTheAlertAndTakesTheAnswerFromInput) {
  auto r = alertRun({"ErrorDialog", "ERR_START_MOVE", "-"}, "x\nreturn\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 6u) << r.out;
  EXPECT_EQ(
      out[0],
      json::parse(R"({"event":"notification","name":"AlertNotificationName","object":true})"));
  EXPECT_EQ(out[1]["message"], "Another application starts using the tuner.");
  EXPECT_EQ(out[1]["informative"], "");
  EXPECT_EQ(out[1]["buttons"],
            json::parse(R"([{"title":"OK","response":1000},{"title":"Cancel","response":1001}])"));
  EXPECT_EQ(out[2]["event"], "unknown answer");
  EXPECT_EQ(out[3], json::parse(R"({"event":"answer","response":1000})"));
  EXPECT_EQ(out[4]["object"], false);
  EXPECT_EQ(out[5], json::parse(R"({"event":"result","function":"ErrorDialog","response":1000})"));
}

TEST(AlertRun, UnansweredTimedAlertIsAbortedAtItsLimit) {
  auto r = alertRun({"runAlertMainWithAbortTimer", "M", "-", "Yes", "No", "-", "0.2"}, "");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 5u) << r.out;
  EXPECT_EQ(out[1]["buttons"],
            json::parse(R"([{"title":"Yes","response":1},{"title":"No","response":0}])"));
  EXPECT_EQ(out[2], json::parse(R"({"event":"aborted"})"));
  EXPECT_EQ(out[4]["response"], -1001);
}

TEST(AlertRun, AlertNotWaitedForStillRuns) {
  auto r = alertRun({"AlertOnMainThreadWait", "M", "I", "-", "B", "0"}, "1\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 5u) << r.out;
  EXPECT_EQ(out[1]["buttons"][0]["title"], "OK");
  EXPECT_EQ(out[2]["response"], 0);
  EXPECT_EQ(out[4]["response"], nullptr);
  EXPECT_NE(alertRun({"NoSuchFunction"}, "").status, 0);
}

}  // namespace
