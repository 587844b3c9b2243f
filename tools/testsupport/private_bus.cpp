/*
 * Runs outside programs and judges their state by polling. The constructor starts the daemon and
 * waits until its socket exists and the bus answers a call; startTemplate and startMock then put
 * mocks on that bus, record their pids by name and wait for the name to be owned. Daemon and mocks
 * go through spawn, which points both bus variables at the private socket, and through end, which
 * also reaps them. Mocks are refused while no daemon runs, and stop finds a mock by the name it
 * was started with.
 */
#include "private_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace zeph::test {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const char* python3() {
  // Debian's python3, which has python3-dbusmock.
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

}  // namespace

PrivateBus::PrivateBus() {
  const fs::path socket = dir_ / "bus";
  address_ = "unix:path=" + socket.string();
  // --nofork keeps the daemon a direct child, so the pid returned here is the one that end can
  // signal and reap.
  daemon_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_},
                  (dir_ / "dbus-daemon.log").string());
  if (daemon_ <= 0) return;
  const auto limit = Clock::now() + std::chrono::seconds(30);
  // The socket file is tested first, so dbus-send is not launched while there is nothing to
  // connect to; the file alone does not show that the bus answers.
  while (!fs::exists(socket) || !nameHasOwner("org.freedesktop.DBus")) {
    if (Clock::now() > limit) {
      end(daemon_);
      daemon_ = -1;
      return;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
}

PrivateBus::~PrivateBus() {
  // Mocks end before the daemon, so their bus still exists while they shut down.
  for (auto& [name, pid] : mocks_) end(pid);
  if (daemon_ > 0) end(daemon_);
}

std::vector<std::string> PrivateBus::environment() const {
  return {"DBUS_SESSION_BUS_ADDRESS=" + address_, "DBUS_SYSTEM_BUS_ADDRESS=" + address_};
}

pid_t PrivateBus::spawn(const std::vector<std::string>& argv, const std::string& logFile) const {
  std::vector<std::string> env;
  // Inherited bus addresses are left out, not just followed by new ones: with two entries of one
  // name, getenv would find the first. The lengths 25 and 24 include the equals sign.
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "DBUS_SESSION_BUS_ADDRESS=", 25) == 0 ||
        std::strncmp(*e, "DBUS_SYSTEM_BUS_ADDRESS=", 24) == 0)
      continue;
    env.push_back(*e);
  }
  for (auto& e : environment()) env.push_back(e);
  // The pointer arrays refer into env and args, so neither may change until posix_spawnp has
  // returned.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  // Must follow the open of descriptor 1, so that errors land in the same log as output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

void PrivateBus::end(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto limit = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    // A negative result means there is no such child left to wait for; 0 means it still runs.
    if (r == pid || r < 0) return;
    if (Clock::now() > limit) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
}

RunResult PrivateBus::send(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"dbus-send", "--bus=" + address_};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

bool PrivateBus::nameHasOwner(const std::string& name) const {
  const RunResult r = send({"--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus.NameHasOwner", "string:" + name});
  // A failed dbus-send also reads as "no owner".
  return r.status == 0 && r.out.find("boolean true") != std::string::npos;
}

bool PrivateBus::waitForOwner(const std::string& name, bool owned) const {
  const auto limit = Clock::now() + std::chrono::seconds(30);
  while (nameHasOwner(name) != owned) {
    if (Clock::now() > limit) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

bool PrivateBus::startTemplate(const std::string& templateName, const std::string& name) {
  if (!running()) return false;
  const pid_t pid = spawn({python3(), "-m", "dbusmock", "--template", templateName, "-l",
                           (dir_ / (name + ".calls")).string()},
                          (dir_ / (name + ".log")).string());
  if (pid <= 0) return false;
  // Recorded before the wait, so a mock that does not get its name in time is still ended by stop
  // or the destructor.
  mocks_[name] = pid;
  return waitForOwner(name, true);
}

bool PrivateBus::startMock(const std::string& name, const std::string& path,
                           const std::string& interface) {
  if (!running()) return false;
  const pid_t pid = spawn({python3(), "-m", "dbusmock", "--session", "-l",
                           (dir_ / (name + ".calls")).string(), name, path, interface},
                          (dir_ / (name + ".log")).string());
  if (pid <= 0) return false;
  mocks_[name] = pid;
  return waitForOwner(name, true);
}

bool PrivateBus::addMethod(const std::string& name, const std::string& path,
                           const std::string& interface, const std::string& method,
                           const std::string& inSignature, const std::string& outSignature,
                           const std::string& code) {
  const RunResult r =
      send({"--print-reply", "--dest=" + name, path, "org.freedesktop.DBus.Mock.AddMethod",
            "string:" + interface, "string:" + method, "string:" + inSignature,
            "string:" + outSignature, "string:" + code});
  return r.status == 0;
}

bool PrivateBus::stop(const std::string& name) {
  auto it = mocks_.find(name);
  if (it == mocks_.end()) return false;
  end(it->second);
  mocks_.erase(it);
  return waitForOwner(name, false);
}

std::string PrivateBus::callLog(const std::string& name) const {
  std::error_code ec;
  const fs::path log = dir_ / (name + ".calls");
  return fs::exists(log, ec) ? read_text(log) : std::string();
}

}  // namespace zeph::test
