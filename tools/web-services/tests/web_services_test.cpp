// web-services schedule against a local HTTPS service: an answer the client refuses (too
// deep, too large, not an array) or a failed request ends the wait at once with its reason,
// instead of "no answer" after 40 s with nothing said.
#include <gtest/gtest.h>

#include <string>

#include "local_http_server.h"
#include "zeph_test.h"

namespace {

TEST(WebServices, ARefusedScheduleAnswerSaysWhy) {
  const auto& certificates = zeph::test::testCertificates();
  ASSERT_TRUE(certificates.error.empty()) << certificates.error;
  zeph::test::LocalHttpServer server(zeph::test::LocalHttpServer::Scheme::Https);
  ASSERT_TRUE(server.started()) << server.error();
  const struct {
    const char* name;
    std::string route;  // the answer of /api/v2/scheduleprograms
    const char* says;
  } cases[] = {
      {"too deep", R"({"body": "[)" + std::string(600, '[') + std::string(600, ']') + R"(]"})",
       "nested deeper than 512 levels"},
      {"too large", R"({"body_size": 9000000})", "response too large"},
      {"an object", R"({"body": "{\"service_id\": 1024}"})", "not a JSON array"},
      {"HTTP 500", R"({"status": 500, "body": "[]"})", "HTTP status 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.setRoutes(R"({"/api/v2/scheduleprograms": )" + c.route + "}");
    auto r = zeph::test::run({ZEPH_TOOL_WEB_SERVICES, "schedule", "1024", "--host",
                              "127.0.0.1:" + std::to_string(server.port()), "--key", "k", "--ca",
                              certificates.caCert.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no answer: schedule"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // An answer that is read prints its entries.
  server.setRoutes(R"({"/api/v2/scheduleprograms": {"body": "[{\"service_id\": 1024}]"}})");
  auto r = zeph::test::run({ZEPH_TOOL_WEB_SERVICES, "schedule", "1024", "--host",
                            "127.0.0.1:" + std::to_string(server.port()), "--key", "k", "--ca",
                            certificates.caCert.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"service_id\": 1024"), std::string::npos) << r.out;
}

}  // namespace
