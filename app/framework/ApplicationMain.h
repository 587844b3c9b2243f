// The application's main function inside the framework: Qt set up for the shared OpenGL contexts
// the video layer needs, the QApplication, the main executor on Qt's loop, quitting on SIGINT and
// SIGTERM, and Qt's loop until the application quits.
#pragma once

namespace zeph::framework {

// Before the QApplication is made: QT_XCB_GL_INTEGRATION=xcb_egl unless set (the video layer
// shares EGL contexts with Qt's), contexts shared between widgets, and OpenGL 2.1 with the
// compatibility profile as every surface's default format.
void configureQt();

// The exit status of an application that does not start beside another one.
inline constexpr int kAnotherInstance = 3;

// Runs the application; answers the process's exit status: Qt loop's status, 2 for a bad option
// of ours, 1 without a display to open, kAnotherInstance when another zeph-mobile runs (it holds
// the lock in the runtime folder) or another program holds the pages' port.
int applicationMain(int argc, char** argv);

}  // namespace zeph::framework
