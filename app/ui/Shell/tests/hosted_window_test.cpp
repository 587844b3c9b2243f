// A window closed by its owner only: refused closes change nothing and reach no one, an allowed
// close is told once with the window, on a plain widget and on a main window.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <vector>

#include "app/ui/Shell/HostedWindow.h"
#include "qt_application.h"

namespace zeph::ui {
namespace {

template <class Base>
void closesOnlyWhenAllowed() {
  zeph::test::qtApplication();
  std::vector<QWidget*> told;
  HostedWindow<Base> window(false, [&](QWidget* w) { told.push_back(w); });
  window.show();
  EXPECT_FALSE(window.close());  // the window manager's close
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(told.empty());

  window.setCloseAllowed(true);
  EXPECT_TRUE(window.close());
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(told, std::vector<QWidget*>{&window});

  // Allowed from the start and refused again, as during a scan.
  HostedWindow<Base> other(true, [&](QWidget* w) { told.push_back(w); });
  other.show();
  other.setCloseAllowed(false);
  EXPECT_FALSE(other.close());
  EXPECT_TRUE(other.isVisible());
  other.setCloseAllowed(true);
  EXPECT_TRUE(other.close());
  EXPECT_EQ(told, (std::vector<QWidget*>{&window, &other}));

  // No one to tell: the close still happens.
  HostedWindow<Base> alone(true, nullptr);
  alone.show();
  EXPECT_TRUE(alone.close());
}

TEST(HostedWindow, PlainWidgetClosesOnlyWhenAllowed) { closesOnlyWhenAllowed<QWidget>(); }
TEST(HostedWindow, MainWindowClosesOnlyWhenAllowed) { closesOnlyWhenAllowed<QMainWindow>(); }

}  // namespace
}  // namespace zeph::ui
