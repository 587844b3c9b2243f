// A second connection to a test's X server that reads what windows show.
// Xlib stays in x_server.cpp, as its macros clash with the test framework's names.
#pragma once

#include <string>

namespace zeph::gl {

class Viewer {
 public:
  explicit Viewer(const std::string& display);
  ~Viewer();
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;
  bool connected() const { return x_ != nullptr; }

  // The window's pixel at (x, y) from the top left as 0xRRGGBB; -1 when it cannot be read.
  long pixel(unsigned long window, int x, int y);
  void size(unsigned long window, int* w, int* h);
  void resize(unsigned long window, int w, int h);
  // What a window manager sends when the user closes the window.
  void askToClose(unsigned long window);

 private:
  void* x_;  // Display
};

}  // namespace zeph::gl
