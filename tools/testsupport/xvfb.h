// An X server of a test's own.
#pragma once

#include <sys/types.h>

#include <string>

namespace zeph::test {

// An Xvfb server of the given screen size (24-bit colour, no TCP) on a display number it picks
// itself, ended with the object.
class Xvfb {
 public:
  Xvfb(int width, int height);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  // ":N"; empty when the server did not start.
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace zeph::test
