// The settings window: its two forms, the toolbar by the set-up state and the device events
// (posted from other threads), the heights of the panes with the top-left corner kept, the
// close button across a scan, and the tuner pane's tabs and the attenuator by tuner model.
#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolBar>
#include <thread>

#include "app/common/Model/Control/Control.h"
#include "app/common/Model/Tuner/ConnectionEstablishSession.h"
#include "app/ui/EasySetting/ChannelScanNotifications.h"
#include "app/ui/Setting/SettingWindowController.h"
#include "app/ui/Setting/TunerSettingViewController.h"
#include "app/ui/Setting/TvSettingViewController.h"
#include "app/ui/Setting/WaveIntensityViewController.h"
#include "app/ui/Shell/WindowFrames.h"
#include "platform/foundation/notification_center.h"
#include "setting_fixture.h"

namespace zeph::ui::settingtest {
namespace {

// Gives the items in the order shown, so comparing it with a list checks the order as well as the
// set. Call it on the native form only: in the HTML form toolbar() is null.
QStringList toolbarItems(const SettingWindowController& w) {
  QStringList out;
  for (QAction* a : w.toolbar()->actions()) out << a->objectName();
  return out;
}

// Joins before it returns, so the post is complete by then. The window's response is still
// waiting, and the caller must run main_.runPending() to see it.
void postDevice(const char* type) {
  // From a thread of its own, as the receiver's note thread posts it.
  std::thread([type] {
    foundation::NotificationCenter::defaultCenter().post(
        app::ControlDeviceNotification, foundation::Value(),
        Dictionary{{app::ControlDeviceNotificationType, std::string(type)}});
  }).join();
}

TEST_F(SettingTest, HtmlFormHostsTheSettingsPage) {
  // Neither a missing version nor "10.11.6" contains "10.10", so both rounds must bring the HTML
  // form.
  for (const std::optional<std::string>& v :
       {std::optional<std::string>(), std::optional<std::string>("10.11.6")}) {
    version(v);
    SettingWindowController w;
    EXPECT_FALSE(w.nativeForm());
    EXPECT_EQ(w.window()->size(), QSize(1000, 750));
    EXPECT_EQ(w.window()->minimumSize(), QSize(800, 600));
    const Qt::WindowFlags f = w.window()->windowFlags();
    EXPECT_TRUE(f.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(f.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(f.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(f.testFlag(Qt::WindowMaximizeButtonHint));  // resizable
    ASSERT_NE(w.settingHtmlViewController(), nullptr);
    EXPECT_EQ(w.settingHtmlViewController()->objectName(), "SettingHtmlViewController");
    auto* stand = qobject_cast<QLabel*>(w.settingHtmlViewController());
    ASSERT_NE(stand, nullptr);
    EXPECT_EQ(stand->text(), "html_melk/setting/index.html");
    EXPECT_EQ(w.toolbar(), nullptr);
    EXPECT_EQ(w.window()->windowTitle(), "Setting");
  }
}

// Each row stores the set-up flag before making its window, so the rows without a post check the
// toolbar as first built. The rows with a post check what the device event makes of it.
TEST_F(SettingTest, ToolbarFollowsTheSetUpAndTheDeviceEvents) {
  version("10.10");
  const QStringList all = {"HontaiSetting", "ChannelSetting", "AgreementSetting", "InfoSetting"};
  struct Case {
    const char* name;
    bool setUpDone;
    const char* post;  // null: none
    QStringList items;
    const char* selected;
  };
  // In the last two rows the user has moved to ChannelSetting before the event. Disconnected must
  // move the selection to InfoSetting though all four items stay, while not found must leave it on
  // ChannelSetting, which shows that nothing was selected again.
  const Case cases[] = {
      {"before the set-up", false, nullptr, {"InfoSetting"}, "InfoSetting"},
      {"after the set-up", true, nullptr, all, "HontaiSetting"},
      {"connected before the set-up",
       false,
       app::ControlDeviceNotification_DeviceConnected,
       {"InfoSetting"},
       "InfoSetting"},
      {"connected after it", true, app::ControlDeviceNotification_DeviceConnected, all,
       "HontaiSetting"},
      {"disconnected", true, app::ControlDeviceNotification_DeviceDisconnected, all, "InfoSetting"},
      {"not found changes nothing", true, app::ControlDeviceNotification_DeviceNotFound, all,
       "ChannelSetting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UDSetBool(c.setUpDone, app::keys::EasySettingIsDone);
    SettingWindowController w;
    EXPECT_EQ(w.toolbar()->objectName(), "SettingWindowToolbar");
    EXPECT_FALSE(w.toolbar()->isMovable());
    EXPECT_EQ(w.toolbar()->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    if (c.post) {
      // The user looks at another pane first; a rebuild selects again.
      if (c.setUpDone) w.showWindowWithIdentifier("ChannelSetting", "");
      // Taken before the post and compared before runPending(), so a toolbar replaced on the
      // posting thread would fail the test. Afterwards the toolbar is fetched afresh, as a rebuild
      // may replace it.
      QToolBar* before = w.toolbar();
      postDevice(c.post);
      EXPECT_EQ(w.toolbar(), before);  // nothing on the posting thread
      main_.runPending();
    }
    EXPECT_EQ(toolbarItems(w), c.items);
    EXPECT_EQ(w.selectedIdentifier(), c.selected);
    EXPECT_EQ(w.selectedToolbarIdentifier(),
              c.items.contains(c.selected) ? std::string(c.selected) : std::string());
    // Labels are the identifiers' texts; each item shows its pane.
    for (QAction* a : w.toolbar()->actions()) {
      EXPECT_EQ(a->text(), a->objectName());
      // actions() returned a list of its own, so what a trigger does to the selection does not
      // disturb the loop.
      a->trigger();
      EXPECT_EQ(w.selectedIdentifier(), a->objectName().toStdString());
      EXPECT_EQ(w.selectedToolbarIdentifier(), a->objectName().toStdString());
    }
  }
}

TEST_F(SettingTest, HeightsFollowThePaneWithTheTopLeftKept) {
  version("10.10");
  UDSetBool(true, app::keys::EasySettingIsDone);
  SettingWindowController w;
  w.window()->setGeometry(120, 90, 680, 400);
  w.showWindow();
  // Read after showWindow(), so a move made by showing the window does not count against the
  // panes.
  const QPoint topLeft = w.window()->geometry().topLeft();
  struct Case {
    const char* identifier;
    int height;
  };
  // The tuner pane's initialisation tab (its only one here) asks 540.
  const Case cases[] = {{"ChannelSetting", 490},   {"InfoSetting", 540},    {"ChannelSetting", 490},
                        {"AgreementSetting", 540}, {"ChannelSetting", 490}, {"HontaiSetting", 540}};
  // ChannelSetting stands between the taller panes, so the height has to change at each step, 490
  // to 540 and back. A pane that failed to resize the window would leave the previous row's height
  // and be caught.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    for (QAction* a : w.toolbar()->actions())
      if (a->objectName() == c.identifier) a->trigger();
    EXPECT_EQ(w.window()->geometry().height(), c.height);
    EXPECT_TRUE(hasFixedSize(w.window()));  // never resized nor maximised by the user
    EXPECT_EQ(w.window()->geometry().width(), 680);
    EXPECT_EQ(w.window()->geometry().topLeft(), topLeft);
  }
  // The connection tab of a tuner with Wi-Fi leaves the height alone.
  tuner("HQ-LW03-DNTA");
  // Made after the model is set, so its tuner pane has two tabs: ConnectionSetting at index 0 and
  // TunerInitialize at index 1.
  SettingWindowController wifi;
  // Starts at 490 rather than 540, so a height left alone can be told from one that was set.
  setFixedFrame(wifi.window(), QRect(topLeft, QSize(680, 490)), false);
  TunerSettingViewController* pane = wifi.tunerSettingViewController();
  // This tab may be current already, and then Qt signals no change. The height rule is therefore
  // run directly through resizeWindow().
  pane->tabView()->setCurrentIndex(0);
  wifi.resizeWindow("HontaiSetting");
  EXPECT_EQ(wifi.window()->geometry().height(), 490);
  // No resizeWindow() here: the change of tab alone must bring the window from 490 to 540.
  pane->tabView()->setCurrentIndex(1);
  EXPECT_EQ(wifi.window()->geometry().height(), 540);
  EXPECT_EQ(wifi.window()->geometry().topLeft(), topLeft);
}

TEST_F(SettingTest, NoCloseButtonBetweenScanStartAndEnd) {
  version("10.10");
  SettingWindowController w;
  w.showWindow();
  // Reads the flags anew at each call, since the scan events change them while the window lives.
  auto closable = [&] { return w.window()->windowFlags().testFlag(Qt::WindowCloseButtonHint); };
  auto& center = foundation::NotificationCenter::defaultCenter();
  EXPECT_TRUE(closable());
  center.post(kChannelScanWillStartNotification);
  // The start is posted on this thread and takes effect within post(), with no runPending()
  // needed.
  EXPECT_FALSE(closable());
  // Changing a widget's window flags hides it in Qt, so the window has to be shown again after
  // each change. The same check follows the end of the scan.
  EXPECT_TRUE(w.window()->isVisible());
  EXPECT_FALSE(w.window()->close());  // nor does the window manager close it
  // An end posted on another thread (the bridge's) reaches the window on the GUI's.
  std::thread([&] {
    center.post(kChannelScanDidEndNotification, foundation::Value(),
                Dictionary{{kChannelScanIsFinishedKey, true}});
  }).join();
  // The posting thread has been joined, yet the button is still away: the end waits in the main
  // executor until runPending().
  EXPECT_FALSE(closable());
  main_.runPending();
  EXPECT_TRUE(closable());
  EXPECT_TRUE(w.window()->isVisible());
  EXPECT_TRUE(w.window()->close());
}

TEST_F(SettingTest, TunerPaneTabsAndAttenuatorByModel) {
  struct Case {
    const char* name;
    std::optional<std::string> model;
    QStringList tunerTabs;
    bool attenuator;
  };
  // The third row shows that having a model is not enough: KVL-NV842L gets the same single tab and
  // hidden attenuator as no model at all.
  const Case cases[] = {
      {"the stick", std::nullopt, {"TunerInitialize"}, false},
      {"HQ-LW03-DNTA", "HQ-LW03-DNTA", {"ConnectionSetting", "TunerInitialize"}, true},
      {"KVL-NV842L", "KVL-NV842L", {"TunerInitialize"}, false},
  };
  version("10.10");
  UDSetBool(true, app::keys::EasySettingIsDone);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tuner(c.model);
    SettingWindowController w;
    EXPECT_EQ(w.tunerSettingViewController()->identifiers(), c.tunerTabs);
    WaveIntensityViewController* wave = w.tvSettingViewController()->waveIntensityViewController();
    // isVisible() is true only when every ancestor is visible too. The pane must be selected and
    // its wave tab current first, or the attenuator would read as hidden for each model and the
    // false rows would prove nothing.
    w.showWindowWithIdentifier("ChannelSetting", "");
    w.tvSettingViewController()->tabView()->setCurrentWidget(wave);
    EXPECT_EQ(wave->attenuatorBox()->isVisible(), c.attenuator);
    EXPECT_EQ(wave->attenuatorCheckBox()->isVisible(), c.attenuator);
    if (c.attenuator) {
      EXPECT_TRUE(wave->attenuatorCheckBox()->isEnabled());
      EXPECT_EQ(wave->attenuatorCheckBox()->text(), "Attenuator");
      // Writes out whatever is still pending, so that a difference in the file afterwards can come
      // only from the click.
      store_->synchronize();
      const std::string before = test::read_text(dir_ / "settings.json");
      wave->attenuatorCheckBox()->click();
      EXPECT_TRUE(wave->attenuatorCheckBox()->isChecked());
      // Without this second flush a value stored by the click might not have reached the file yet,
      // and the comparison would pass wrongly.
      store_->synchronize();
      EXPECT_EQ(test::read_text(dir_ / "settings.json"), before);  // stores nothing
    }
    // Ends the updates of the wave pane before its window is destroyed at the end of this round.
    wave->stopIntensityUpdate();
  }
}

// Eight threads post 20 events each, 160 in all, half connected and half not found. Connected
// selects HontaiSetting and not found changes nothing, so the final state is the same however the
// threads interleave.
TEST_F(SettingTest, DevicePostsFromManyThreadsReachTheWindowOnItsThread) {
  version("10.10");
  UDSetBool(true, app::keys::EasySettingIsDone);
  SettingWindowController w;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i] {
      // i is captured by value because the outer loop goes on changing its own. The parity of i +
      // k alternates the two types within a thread and starts neighbouring threads on different
      // ones.
      for (int k = 0; k < 20; ++k)
        foundation::NotificationCenter::defaultCenter().post(
            app::ControlDeviceNotification, foundation::Value(),
            Dictionary{{app::ControlDeviceNotificationType,
                        std::string((i + k) % 2 ? app::ControlDeviceNotification_DeviceConnected
                                                : app::ControlDeviceNotification_DeviceNotFound)}});
    });
  // Runs the main executor while the threads may still be posting, so that deliveries and posts
  // overlap.
  for (int k = 0; k < 50; ++k) main_.runPending();
  for (auto& t : threads) t.join();
  // After the joins no further post can come, so this pass takes up what arrived after the loop
  // above.
  main_.runPending();
  EXPECT_EQ(toolbarItems(w).size(), 4);
  EXPECT_EQ(w.selectedIdentifier(), "HontaiSetting");
}

}  // namespace
}  // namespace zeph::ui::settingtest
