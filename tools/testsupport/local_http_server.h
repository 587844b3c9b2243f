// A local HTTP or HTTPS server for tests (tools/testsupport/http_test_server.py on
// 127.0.0.1, port 0), answering from a routes file the test writes and logging every
// request; and a test certificate authority made with openssl.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "zeph_test.h"

namespace zeph::test {

// A CA and a server certificate for 127.0.0.1 and localhost, signed by it, made once per
// process. Another CA that signed nothing (for "wrong authority" cases).
struct TestCertificates {
  fs::path caCert;
  fs::path serverCert;
  fs::path serverKey;
  fs::path otherCaCert;
  std::string error;  // empty when openssl made all of them
};
const TestCertificates& testCertificates();

struct LoggedRequest {
  std::string method;
  std::string path;                            // with the query
  std::map<std::string, std::string> headers;  // names as sent
  std::string body;
  std::string header(const std::string& name) const;  // case-insensitive; "" when absent
};

class LocalHttpServer {
 public:
  enum class Scheme { Http, Https };
  explicit LocalHttpServer(Scheme scheme = Scheme::Http);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  bool started() const { return port_ > 0; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  // "http(s)://127.0.0.1:port" + path
  std::string url(const std::string& path) const;
  // Replaces the routes (JSON text as the script's header describes).
  void setRoutes(const std::string& json);
  std::vector<LoggedRequest> requests() const;

 private:
  TempDir dir_;
  Scheme scheme_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
  std::string error_;
};

}  // namespace zeph::test
