// The QApplication of the OpenGL view tests: on the xcb platform with EGL and shared contexts,
// as the application sets Qt up, on an Xvfb server of the program's own with Mesa's software
// renderer, and XDG folders of its own.
#pragma once

#include <QApplication>
#include <string>

namespace zeph::ui::test {

// Made on the first call (on the main thread); null when Xvfb or Qt's xcb platform does not
// start, with why in *error.
QApplication* xcbApplication(std::string* error);

}  // namespace zeph::ui::test
