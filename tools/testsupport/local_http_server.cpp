#include "local_http_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

extern char** environ;

namespace zeph::test {

namespace {

std::string makeCertificates(const fs::path& dir, TestCertificates& c) {
  c.caCert = dir / "ca.pem";
  c.serverCert = dir / "server.pem";
  c.serverKey = dir / "server.key";
  c.otherCaCert = dir / "other-ca.pem";
  auto ext = dir / "server.ext";
  std::ofstream(ext) << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                        "basicConstraints=critical,CA:FALSE\n"
                        "keyUsage=critical,digitalSignature,keyEncipherment\n"
                        "extendedKeyUsage=serverAuth\n";
  const std::string ec = "ec", curve = "ec_paramgen_curve:prime256v1";
  std::vector<std::vector<std::string>> steps = {
      {"openssl", "req",
       "-x509",   "-newkey",
       ec,        "-pkeyopt",
       curve,     "-nodes",
       "-keyout", (dir / "ca.key").string(),
       "-out",    c.caCert.string(),
       "-days",   "3",
       "-subj",   "/CN=Zeph Test CA",
       "-addext", "basicConstraints=critical,CA:TRUE",
       "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
      {"openssl", "req", "-x509", "-newkey", ec, "-pkeyopt", curve, "-nodes", "-keyout",
       (dir / "other-ca.key").string(), "-out", c.otherCaCert.string(), "-days", "3", "-subj",
       "/CN=Zeph Other CA", "-addext", "basicConstraints=critical,CA:TRUE"},
      {"openssl", "req", "-new", "-newkey", ec, "-pkeyopt", curve, "-nodes", "-keyout",
       c.serverKey.string(), "-out", (dir / "server.csr").string(), "-subj", "/CN=127.0.0.1"},
      {"openssl", "x509", "-req", "-in", (dir / "server.csr").string(), "-CA", c.caCert.string(),
       "-CAkey", (dir / "ca.key").string(), "-CAcreateserial", "-out", c.serverCert.string(),
       "-days", "2", "-extfile", ext.string()},
  };
  for (const auto& argv : steps) {
    RunResult r = run(argv);
    if (r.status != 0) return "openssl failed: " + r.err;
  }
  return {};
}

std::string python() {
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

}  // namespace

const TestCertificates& testCertificates() {
  static TempDir dir;
  static TestCertificates certs = [] {
    TestCertificates c;
    c.error = makeCertificates(dir.path(), c);
    return c;
  }();
  return certs;
}

std::string LoggedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (::strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return {};
}

LocalHttpServer::LocalHttpServer(Scheme scheme) : scheme_(scheme) {
  setRoutes("{}");
  std::ofstream(dir_ / "log.jsonl").flush();
  std::vector<std::string> argv = {
      python(),   (source_dir() / "tools/testsupport/http_test_server.py").string(),
      "--routes", (dir_ / "routes.json").string(),
      "--log",    (dir_ / "log.jsonl").string()};
  if (scheme == Scheme::Https) {
    const TestCertificates& c = testCertificates();
    if (!c.error.empty()) {
      error_ = c.error;
      return;
    }
    argv.insert(argv.end(), {"--cert", c.serverCert.string(), "--key", c.serverKey.string()});
  }
  int in_pipe[2], out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return;
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  stdin_ = in_pipe[1];
  if (rc != 0) {
    pid_ = -1;
    error_ = std::string("cannot start python3: ") + std::strerror(rc);
    ::close(out_pipe[0]);
    return;
  }
  // The script prints its port once it listens.
  std::string line;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{out_pipe[0], POLLIN, 0};
    if (::poll(&p, 1, 500) <= 0) continue;
    char buf[64];
    ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(out_pipe[0]);
  if (line.rfind("PORT ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
  if (port_ <= 0) error_ = "the test server did not start: " + line;
}

LocalHttpServer::~LocalHttpServer() {
  if (stdin_ >= 0) ::close(stdin_);  // the script exits when its input ends
  if (pid_ <= 0) return;
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::string LocalHttpServer::url(const std::string& path) const {
  return std::string(scheme_ == Scheme::Https ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(port_) + path;
}

void LocalHttpServer::setRoutes(const std::string& json) {
  // Written beside and renamed, so the server never reads half a file.
  auto tmp = dir_ / "routes.json.tmp";
  std::ofstream(tmp) << json;
  fs::rename(tmp, dir_ / "routes.json");
}

std::vector<LoggedRequest> LocalHttpServer::requests() const {
  std::vector<LoggedRequest> out;
  std::ifstream in(dir_ / "log.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded()) continue;  // a line being written
    LoggedRequest r;
    r.method = j.value("method", "");
    r.path = j.value("path", "");
    r.body = j.value("body", "");
    for (auto& [k, v] : j["headers"].items()) r.headers[k] = v.get<std::string>();
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace zeph::test
