/*
 * Builds one QApplication on first use and keeps it, with the static argc and argv it refers to.
 */
#include "qt_application.h"

#include <cstdlib>

namespace zeph::test {

QApplication& qtApplication() {
  static QApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "zeph-test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

}  // namespace zeph::test
