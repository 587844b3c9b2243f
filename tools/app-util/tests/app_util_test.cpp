// The app-util driver end to end: each command once, the download against a local server.
#include <gtest/gtest.h>

#include "local_http_server.h"
#include "zeph_test.h"

namespace {

using zeph::test::run;

TEST(AppUtilTest, FuzzyDateAndWidth) {
  auto fuzzy = run({ZEPH_TOOL_APP_UTIL, "fuzzy"}, "ニュース7\n" + std::string(130, 'a') + "\n");
  EXPECT_EQ(fuzzy.status, 0) << fuzzy.err;
  EXPECT_EQ(fuzzy.out, "ニュース7\n(nil)\n");

  auto date = run({"env", "TZ=Asia/Tokyo", "LC_ALL=C", ZEPH_TOOL_APP_UTIL, "date", "1735520400",
                   "1735523071", "--date", "--weekday", "--minutes"});
  EXPECT_EQ(date.status, 0) << date.err;
  EXPECT_EQ(date.out, "2024/12/30(Mon) 10:00 〜 10:44（45 分）\n");

  auto half = run({ZEPH_TOOL_APP_UTIL, "width", "half"}, "ＡＢＣ　ガ\n");
  EXPECT_EQ(half.out, "ABC ｶﾞ\n");
  auto full = run({ZEPH_TOOL_APP_UTIL, "width", "full"}, "ABC ｶﾞ\n");
  EXPECT_EQ(full.out, "ＡＢＣ　ガ\n");
  EXPECT_EQ(run({ZEPH_TOOL_APP_UTIL, "width", "sideways"}).status, 2);
}

TEST(AppUtilTest, DownloadPrintsTheBodyOrTheError) {
  zeph::test::LocalHttpServer server(zeph::test::LocalHttpServer::Scheme::Https);
  ASSERT_TRUE(server.started()) << server.error();
  server.setRoutes(R"({"/ok": {"body": "番組表"}, "/missing": {"status": 404, "body": "x"}})");
  std::string ca = zeph::test::testCertificates().caCert.string();
  auto ok = run({ZEPH_TOOL_APP_UTIL, "download", server.url("/ok"), "--ca", ca});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "番組表");
  auto missing = run({ZEPH_TOOL_APP_UTIL, "download", server.url("/missing"), "--ca", ca});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("(status 404)"), std::string::npos) << missing.err;
  auto untrusted = run({ZEPH_TOOL_APP_UTIL, "download", server.url("/ok"), "--timeout", "10"});
  EXPECT_EQ(untrusted.status, 1);
  EXPECT_NE(untrusted.err.find("error -1200"), std::string::npos) << untrusted.err;
  auto ftp = run({ZEPH_TOOL_APP_UTIL, "download", "ftp://127.0.0.1/x"});
  EXPECT_EQ(ftp.status, 1);
  EXPECT_NE(ftp.err.find("error -1002"), std::string::npos) << ftp.err;
}

}  // namespace
