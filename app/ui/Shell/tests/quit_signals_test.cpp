/*
 * Raises SIGTERM and SIGINT in its own process and checks that QuitSignals hands both, in that
 * order, to its callback under a Qt event loop, and that destroying it restores the earlier
 * handlers.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <QEventLoop>
#include <QTimer>
#include <vector>

#include "app/ui/Shell/QuitSignals.h"
#include "qt_application.h"

namespace zeph::ui {
namespace {

void noteSignal(int) {}

TEST(QuitSignals, SignalsReachTheGuiThreadAndOldHandlersComeBack) {
  test::qtApplication();
  struct sigaction before {};
  // A handler of its own lets the restored one be told from the default.
  before.sa_handler = &noteSignal;
  sigemptyset(&before.sa_mask);
  ASSERT_EQ(::sigaction(SIGTERM, &before, nullptr), 0);
  struct sigaction intBefore {};
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &intBefore), 0);
  std::vector<int> got;
  {
    // This block destroys quitSignals before the handlers are read again.
    QEventLoop loop;
    QuitSignals quitSignals([&](int signal) {
      got.push_back(signal);
      if (got.size() == 2) loop.quit();
    });
    ASSERT_TRUE(quitSignals.active());
    ::raise(SIGTERM);
    ::raise(SIGINT);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
  }
  EXPECT_EQ(got, (std::vector<int>{SIGTERM, SIGINT}));
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, &noteSignal);
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, intBefore.sa_handler);
}

}  // namespace
}  // namespace zeph::ui
