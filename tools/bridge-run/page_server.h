// The HTML pages over HTTP on 127.0.0.1, for browsers in tests: GET and HEAD of the files under
// the pages' two folders ("html_melk" and "html") of a root, never outside them. One thread
// accepts; each connection is served on a thread of its own (at most 32 at a time, each
// request within 2 s) and closed after one answer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zeph::bridgerun {

class PageServer {
 public:
  // Listens on 127.0.0.1:port (0: a free one); null, with *error set, when it cannot.
  static std::unique_ptr<PageServer> start(std::filesystem::path root, uint16_t port,
                                           std::string* error);
  ~PageServer();  // stops accepting and waits for the connections being served
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:P": the pages' origin.
  std::string origin() const;

  // The answer to one request's bytes (status line, headers, body): for tests of the rules.
  std::string answer(const std::string& request) const;

 private:
  PageServer(std::filesystem::path root, int fd, uint16_t port);
  void acceptLoop();
  void serve(int fd);

  const std::filesystem::path root_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable idle_;
  int serving_ = 0;
  std::thread acceptor_;
};

}  // namespace zeph::bridgerun
