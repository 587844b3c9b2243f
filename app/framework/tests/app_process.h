// zeph-mobile and other programs run by the tests in the background.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zeph_test.h"

namespace zeph::framework::test_process {

namespace test = zeph::test;
using std::chrono::milliseconds;

// zeph-mobile run offscreen (or on the given X display) in the background with folders of its
// own and its pages' server on a free port, its log in a file; extra: more environment entries
// ("NAME=VALUE", in place of its own of the same name).
class App {
 public:
  explicit App(const std::vector<std::string>& args, const std::string& display = {},
               const std::string& settings = {}, const std::vector<std::string>& extra = {}) {
    ::chmod(runtime_.path().c_str(), 0700);
    if (!settings.empty()) {
      std::filesystem::create_directories(runtime_.path() / "config" / "zeph-mobile");
      const std::string file = (runtime_.path() / "config" / "zeph-mobile" / "settings.json");
      test::write_file(file, settings.data(), settings.size());
    }
    // Settings and data of its own, and no bus (its services then do nothing).
    std::vector<std::string> env = {
        display.empty() ? "QT_QPA_PLATFORM=offscreen" : "QT_QPA_PLATFORM=xcb",
        "DISPLAY=" + display,
        "XDG_RUNTIME_DIR=" + runtime_.path().string(),
        "XDG_CONFIG_HOME=" + (runtime_.path() / "config").string(),
        "XDG_DATA_HOME=" + (runtime_.path() / "data").string(),
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime_.path() / "none").string(),
        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (runtime_.path() / "none").string()};
    for (const std::string& entry : extra) {  // in place of a default of the same name
      const std::string name = entry.substr(0, entry.find('=') + 1);
      std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
      env.push_back(entry);
    }
    std::vector<std::string> argv = {ZEPH_TOOL_ZEPH_MOBILE};
    argv.insert(argv.end(), args.begin(), args.end());
    // The pages' server on a free port unless the test names one: tests run side by side.
    if (std::find(args.begin(), args.end(), "--page-port") == args.end())
      argv.insert(argv.end(), {"--page-port", "0"});
    pid_ = test::spawn(argv, test::environment_with(env), {}, log());
  }
  ~App() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  std::string log() const { return (runtime_.path() / "app.log").string(); }
  // Its XDG_RUNTIME_DIR.
  std::string runtimeDir() const { return runtime_.path().string(); }
  // Its XDG_CONFIG_HOME (the settings for tools/ud's --config-home).
  std::string configHome() const { return (runtime_.path() / "config").string(); }
  std::string text() const { return test::read_text(log()); }

  // Waits for a line of its log (two minutes at most: a sanitised start on a loaded machine).
  bool waitForLog(const std::string& part) const {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (text().find(part) == std::string::npos) {
      if (std::chrono::steady_clock::now() > limit || !running()) return false;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
  }

  // Whether it has not ended (it is not reaped here).
  bool running() const {
    siginfo_t info{};
    return pid_ > 0 &&
           ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }

  // Sends the signal and waits for the process's end (three minutes at most: under the
  // sanitizers its exit, with the leak check, takes long on a loaded machine); the exit status,
  // -1 when killed by a signal or still running then.
  int signalAndWait(int signal) {
    ::kill(pid_, signal);
    return waitForExit(std::chrono::minutes(3));
  }

  // The exit status once it ended by itself within the limit, else -1 (and it is left running).
  int waitForExit(std::chrono::milliseconds limit) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      while (::poll(&p, 1, static_cast<int>(limit.count())) < 0 && errno == EINTR) {
      }
      ::close(fd);
    } else {  // a kernel without process descriptors
      const auto end = std::chrono::steady_clock::now() + limit;
      while (running() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(milliseconds(10));
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  test::TempDir runtime_;
  pid_t pid_ = -1;
};

// A program of the test's own in the background, its standard output in a file; SIGTERM and
// a wait when it goes.
class Background {
 public:
  explicit Background(const std::vector<std::string>& argv)
      : pid_(test::spawn(argv, test::environment_with({}), out(), "/dev/null")) {}
  ~Background() { end(); }
  // Its first line of output once there is one (20 s at most).
  std::string firstLine() const {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
      const std::string text = test::read_text(out());
      if (const auto end = text.find('\n'); end != std::string::npos) return text.substr(0, end);
      std::this_thread::sleep_for(milliseconds(20));
    }
    return {};
  }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::string out() const { return (dir_.path() / "out").string(); }

 private:
  test::TempDir dir_;
  pid_t pid_ = -1;
};

// A port of 127.0.0.1 that nothing listens on now (the system's choice).
inline uint16_t freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  uint16_t port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

// "address:port" of a /proc/net/tcp field (IPv4 in dotted form).
inline std::string socketAddress(const std::string& field) {
  const auto colon = field.find(':');
  const std::string address = field.substr(0, colon);
  const unsigned port = std::stoul(field.substr(colon + 1), nullptr, 16);
  std::string shown = address;
  if (address.size() == 8) {  // little-endian IPv4
    const unsigned long a = std::stoul(address, nullptr, 16);
    shown = std::to_string(a & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) + "." +
            std::to_string((a >> 16) & 0xFF) + "." + std::to_string(a >> 24);
  }
  return shown + ":" + std::to_string(port);
}

// A process's TCP sockets: the local address of those listening, the peer's of those connected.
struct Sockets {
  std::set<std::string> listening, connectedTo;
};
inline Sockets socketsOf(pid_t pid) {
  std::set<std::string> inodes;
  const auto fds = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator(fds, ec)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  Sockets out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(test::read_text(table));
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
          inode;
      if (!inodes.count(inode)) continue;
      if (state == "0A") out.listening.insert(socketAddress(local));
      if (state == "01") out.connectedTo.insert(socketAddress(remote));
    }
  }
  return out;
}

}  // namespace zeph::framework::test_process
