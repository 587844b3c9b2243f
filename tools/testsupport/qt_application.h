// The QApplication of a widget test program.
#pragma once

#include <QApplication>

namespace zeph::test {

// Made on the first call, which must be on the main thread; on the offscreen platform unless
// QT_QPA_PLATFORM names another. It lives until the process ends.
QApplication& qtApplication();

}  // namespace zeph::test
