// A private D-Bus daemon for tests, with services simulated by python3-dbusmock: the daemon runs
// the session configuration on a socket in a fresh folder and serves as both the session and the
// system bus of the programs it starts. Everything it started is ended when it is destroyed.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "zeph_test.h"

namespace zeph::test {

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // False when the daemon could not be started.
  bool running() const { return daemon_ > 0; }
  // The daemon's address ("unix:path=...").
  const std::string& address() const { return address_; }

  // Starts "python3 -m dbusmock --template T" and waits until name is owned (false after 30 s).
  bool startTemplate(const std::string& templateName, const std::string& name);
  // Starts a plain mock owning name with one object and interface, methods added with addMethod.
  bool startMock(const std::string& name, const std::string& path, const std::string& interface);
  // Adds a method to a mock (python code as dbusmock takes it, e.g. "ret = 42").
  bool addMethod(const std::string& name, const std::string& path, const std::string& interface,
                 const std::string& method, const std::string& inSignature,
                 const std::string& outSignature, const std::string& code);
  // Ends the mock that owns name and waits until the name has no owner.
  bool stop(const std::string& name);
  // The calls a mock logged (dbusmock's log file), one per line.
  std::string callLog(const std::string& name) const;

  // dbus-send on this bus with the arguments.
  RunResult send(const std::vector<std::string>& args) const;
  bool nameHasOwner(const std::string& name) const;
  // Waits until the name is owned or not (false after 30 s).
  bool waitForOwner(const std::string& name, bool owned) const;

  // The environment variables that put a program on this bus ("NAME=value").
  std::vector<std::string> environment() const;

 private:
  pid_t spawn(const std::vector<std::string>& argv, const std::string& logFile) const;
  static void end(pid_t pid);

  TempDir dir_;
  std::string address_;
  pid_t daemon_ = -1;
  std::map<std::string, pid_t> mocks_;  // by the name each owns
};

}  // namespace zeph::test
