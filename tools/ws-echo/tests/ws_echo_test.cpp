// ws-echo run as a program, driven by python3-websockets.
#include <gtest/gtest.h>
#include <unistd.h>

#include "zeph_test.h"

TEST(WsEcho, EchoesBroadcastsAndRefusesPagesWithoutTheToken) {
  std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  auto script = zeph::test::source_dir() / "tools/ws-echo/tests/ws_echo_session.py";
  auto r = zeph::test::run({python, script.string(), (zeph::test::bin_dir() / "ws-echo").string()});
  // FAIL returns at once, so outside CI a missing module gives one short message; in CI the checks
  // below print the script's output instead.
  if (r.status != 0 && r.err.find("No module named 'websockets'") != std::string::npos &&
      !zeph::test::in_ci()) {
    FAIL() << "python3-websockets missing";
  }
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The match is exact: any extra output fails the test even with status 0.
  EXPECT_EQ(r.out, "ws-echo ok exit 0\n") << r.err;
}
