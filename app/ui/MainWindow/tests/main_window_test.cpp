// The main window and the channel entry over a control facade on fake receivers (no stick), with
// the main executor on a test clock and a scripted alert presenter: the entry's texts typed and
// pasted against found, playable and empty lists; the window's 16:9 fitting, the minimum size
// and the toolbar's spaces as tables; levels through full screen and nested alerts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include "app/common/Model/Alert/Alert.h"
#include "app/common/Model/Alert/tests/scripted_presenter.h"
#include "app/common/Model/Control/tests/control_fixture.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "app/ui/MainWindow/ChannelInputWindowController.h"
#include "app/ui/MainWindow/MainWindowController.h"
#include "app/ui/OsdController/FadeoutManager.h"
#include "app/ui/OsdController/OsdEnvironment.h"
#include "platform/foundation/resources.h"
#include "qt_application.h"
#include "ui_ChannelInputWindowController.h"

namespace {

using namespace controltest;
using zeph::app::alert_test::ScriptedPresenter;
using zeph::ui::ChannelInputWindowController;
using zeph::ui::MainWindowController;
using zeph::ui::MainWindowOwner;
using zeph::ui::WindowHost;

struct Host : WindowHost {
  void windowWillClose(QWidget*) override { ++closed; }
  int closed = 0;
};

// A main window that records the channels it is asked to play.
struct FakeMain : MainWindowOwner {
  QWidget* window() override { return nullptr; }
  void selectChannel(const ChannelPtr& channel, bool gotoViewer) override {
    selected.push_back(channel ? std::to_string(channel->threeDigitNumbr()) + "-" +
                                     std::to_string(channel->branchNumber()) +
                                     (gotoViewer ? " viewer" : "")
                               : "none");
  }
  void play(const PlaybackSourcePtr&, bool) override {}
  PlaybackSourcePtr playingSource() const override { return nullptr; }
  void restart() override {}
  std::vector<std::string> selected;
};

ChannelPtr numbered(uint16_t sid, uint16_t three, uint8_t branch, int type) {
  return Channel::channelWithInfo({{"originalNetworkId", 0x7FE0},
                                   {"transportStreamId", 0x7FE0},
                                   {"serviceId", sid},
                                   {"serviceType", type},
                                   {"threeDigitNumber", three},
                                   {"branchNumber", branch},
                                   {"serviceName", "S"},
                                   {"checked", true}});
}

class WindowTest : public ControlFixture {
 protected:
  void SetUp() override {
    zeph::test::qtApplication();
    zeph::foundation::Bundle::setMainFolder(sandbox.path() / "bundle");  // texts are their keys
    zeph::app::setAlertPresenter(presenter);
    make();
    // The displays reach this facade and list, not the process's.
    savedOsd = zeph::ui::osdEnvironment();
    zeph::ui::osdEnvironment().control = [this] { return control; };
    zeph::ui::osdEnvironment().channels = [this]() -> ChannelList& { return list; };
  }
  void TearDown() override {
    zeph::app::setAlertPresenter(nullptr);
    zeph::ui::osdEnvironment() = savedOsd;
    zeph::foundation::Bundle::setMainFolder({});
    ControlFixture::TearDown();
  }
  std::vector<std::string> alerts() {
    std::vector<std::string> out;
    for (const auto& r : presenter->shown()) out.push_back(r.messageText);
    return out;
  }
  std::vector<uint32_t> screenErrors() {
    std::vector<uint32_t> out;
    for (const auto& e : control->screenErrorController()->errors()) out.push_back(e->mainCode());
    return out;
  }
  std::shared_ptr<ScriptedPresenter> presenter = std::make_shared<ScriptedPresenter>();
  zeph::ui::OsdEnvironment savedOsd;
  Host host;
  // The controls' fade-out on this test's executor, gone with it (the process's one would
  // outlive the executor it was made on).
  std::shared_ptr<zeph::ui::FadeoutManager> fadeout = zeph::ui::FadeoutManager::create(&main);
  zeph::ui::ScopedFadeoutManager scopedFadeout{fadeout};
};

// ---- channel entry

TEST_F(WindowTest, ChannelEntryTypedAndPasted) {
  enum Input { kTyped, kPasted };
  struct Row {
    const char* input;
    Input how;
    int type;              // broadcast index chosen
    bool emptyList;        // no channels at all
    const char* field;     // the field's text after the input
    const char* selected;  // the channel played, "" none
    const char* alert;     // "" none
    uint32_t error;        // screen error pushed, 0 none
    bool open;             // the window stays open
  };
  const Row rows[] = {
      {"011", kTyped, 0, false, "011", "11-0 viewer", "", 0, false},
      {"011", kPasted, 0, false, "011", "11-0 viewer", "", 0, false},
      {"0112", kTyped, 0, false, "0112", "11-2 viewer", "", 0, false},
      {"0112", kPasted, 0, false, "0112", "11-2 viewer", "", 0, false},
      {"01", kTyped, 0, false, "01", "", "ERR_INVALID_DIGIT", 0, true},
      {"01a", kTyped, 0, false, "01", "", "ERR_INVALID_DIGIT", 0, true},
      {"01a", kPasted, 0, false, "", "", "ERR_INVALID_DIGIT", 0, true},
      {"01123", kTyped, 0, false, "0112", "11-2 viewer", "", 0, false},
      {"01123", kPasted, 0, false, "", "", "ERR_INVALID_DIGIT", 0, true},
      // Branch 3 is not listed; 012 is a data service, which the entry does not play; no BS
      // channels: each is a number the list does not hold, and the alert says so.
      {"0113", kTyped, 0, false, "0113", "", "ERR_CHANNEL_NOT_FOUND", 0, false},
      {"012", kTyped, 0, false, "012", "", "ERR_CHANNEL_NOT_FOUND", 0, false},
      {"011", kTyped, 1, false, "011", "", "ERR_CHANNEL_NOT_FOUND", 0, false},
      // No channels at all: check the antenna and scan.
      {"011", kTyped, 0, true, "011", "", "CSS-EA-001", 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.input) + (row.how == kTyped ? " typed" : " pasted") + " type " +
                 std::to_string(row.type) + (row.emptyList ? " empty" : ""));
    if (row.emptyList)
      list.setChannelList(ChannelArray{}, 23);
    else
      list.setChannelList(ChannelArray{numbered(0x0400, 11, 0, 1), numbered(0x0408, 11, 2, 1),
                                       numbered(0x0410, 12, 0, 0xC0)},
                          23);
    control->screenErrorController()->removeAllErros();
    presenter->script({0, {}});
    FakeMain main;
    Host entryHost;
    ChannelInputWindowController entry(&entryHost, {control, [&main] { return &main; }});
    entry.window()->show();
    QLineEdit* field = entry.ui().channelField;
    if (row.how == kTyped) {
      QTest::keyClicks(field, row.input);
    } else {
      QApplication::clipboard()->setText(row.input);
      field->paste();
    }
    EXPECT_EQ(field->text().toStdString(), row.field);
    entry.broadcastTypeSelector()->button(row.type)->click();
    const size_t before = presenter->shown().size();
    entry.ui().doneButton->click();
    EXPECT_EQ(main.selected, row.selected[0] ? std::vector<std::string>{row.selected}
                                             : std::vector<std::string>{});
    const auto shown = alerts();
    EXPECT_EQ(shown.size() - before, row.alert[0] ? 1u : 0u);
    if (row.alert[0] && shown.size() > before) {
      EXPECT_EQ(shown.back(), row.alert);
    }
    EXPECT_EQ(screenErrors(),
              row.error ? std::vector<uint32_t>{row.error} : std::vector<uint32_t>{});
    EXPECT_EQ(entry.window()->isVisible(), row.open);
    EXPECT_EQ(entryHost.closed, row.open ? 0 : 1);
  }
}

TEST_F(WindowTest, ChannelEntryTextsAndTags) {
  ChannelInputWindowController entry(&host, {control, [] { return nullptr; }});
  EXPECT_EQ(entry.window()->windowTitle(), "ChannelInputWindowTitle");
  EXPECT_EQ(entry.ui().doneButton->text(), "SelectChannelButton");
  EXPECT_EQ(entry.ui().cancelButton->text(), "Cancel");
  EXPECT_EQ(entry.broadcastTypeSelector()->button(0)->text(), "TR");
  EXPECT_EQ(entry.broadcastTypeSelector()->button(1)->text(), "BS");
  EXPECT_EQ(entry.broadcastTypeSelector()->button(2)->text(), "CS");
  EXPECT_EQ(entry.broadcastTypeSelector()->checkedId(), 0);
  entry.window()->show();
  entry.ui().cancelButton->click();
  EXPECT_FALSE(entry.window()->isVisible());
  EXPECT_EQ(host.closed, 1);
}

// ---- main window: size

class MainWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    window = std::make_unique<MainWindowController>(&host,
                                                    MainWindowController::Environment{control, {}});
    auto* bar = new QMenuBar;
    bar->addMenu("Menu");
    static_cast<QMainWindow*>(window->window())->setMenuBar(bar);
    window->window()->show();
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    window.reset();
    WindowTest::TearDown();
  }
  QSize content() const { return window->contentView()->size(); }
  int titleBar() const { return window->window()->frameGeometry().height() - content().height(); }
  std::unique_ptr<MainWindowController> window;
};

TEST_F(MainWindowTest, FitsTheContentTo16By9) {
  EXPECT_EQ(window->window()->windowTitle(), "MainWindowTitle");
  ASSERT_GT(titleBar(), 0) << "the menu bar counts as title bar";
  struct Row {
    int width;
    int height;  // content height after the fit
  };
  for (const Row row : {Row{1280, 720}, Row{960, 540}, Row{500, 281}, Row{481, 271}}) {
    SCOPED_TRACE(row.width);
    // An outside change: the window's size as the user drags it, then fitted.
    window->window()->resize(row.width, 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(content(), QSize(row.width, row.height));
  }
  // In full screen nothing is fitted; leaving it fits again.
  window->window()->showFullScreen();
  QCoreApplication::processEvents();
  const QSize full = window->window()->size();
  window->resize();
  EXPECT_EQ(window->window()->size(), full);
  window->window()->showNormal();
  QCoreApplication::processEvents();
  EXPECT_EQ(content().height(), qRound(content().width() * 9.0 / 16));
}

TEST_F(MainWindowTest, ProposedSizesBelowTheMinimumSnap) {
  // Frame sizes: the title bar (menu bar and decorations) and the side decorations added.
  const int bar = titleBar();
  const int sides = window->window()->frameGeometry().width() - content().width();
  struct Row {
    QSize proposed;
    QSize answer;
  };
  const Row rows[] = {
      {{300, 900}, {480 + sides, bar + 270}},
      {{479 + sides, 100}, {480 + sides, bar + 270}},
      {{480 + sides, 100}, {480 + sides, 100}},
      {{1000, 50}, {1000, 50}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proposed.width());
    EXPECT_EQ(window->windowWillResize(row.proposed), row.answer);
  }
}

TEST_F(MainWindowTest, ToolbarSpacesFollowTheWidth) {
  // Width × items before → items after.
  struct Row {
    int width;
    int before;
    int after;
  };
  const Row rows[] = {{439, 7, 5}, {439, 6, 5}, {439, 5, 5}, {440, 7, 6}, {440, 6, 6}, {440, 5, 6},
                      {479, 7, 6}, {479, 6, 6}, {479, 5, 6}, {480, 7, 7}, {480, 6, 7}, {480, 5, 7}};
  const auto defaults = MainWindowController::defaultItemIdentifiers();
  ASSERT_EQ(defaults.size(), 7u);
  EXPECT_EQ(defaults[3], "SelectTab");
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + " " + std::to_string(row.before));
    window->setToolbarItemIdentifiers(
        std::vector<std::string>(defaults.begin() + (7 - row.before), defaults.end()));
    window->windowDidResize(row.width);
    const auto items = window->toolbarItemIdentifiers();
    EXPECT_EQ(static_cast<int>(items.size()), row.after);
    EXPECT_EQ(window->toolbar()->actions().size(), row.after);
    // Only leading spaces come and go.
    EXPECT_TRUE(std::equal(items.end() - 5, items.end(), defaults.end() - 5));
  }
  EXPECT_EQ(window->toolbar()->parentWidget(), nullptr) << "never installed";
  EXPECT_EQ(window->makeToolbarItem("Unknown"), nullptr);
}

// ---- levels

TEST_F(MainWindowTest, LevelsThroughFullScreenAndNestedAlerts) {
  UDSetBool(true, zeph::app::keys::FLOATING_WINDOW);
  window->setWindowLevel(MainWindowController::kFloatingWindowLevel);
  EXPECT_TRUE(window->window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  // Alerts: the outer one shows a second one from its hook.
  std::vector<int> levels;
  presenter->script({0, [&] {
                       levels.push_back(window->windowLevel());
                       ErrorAlert("INNER", std::nullopt);
                       levels.push_back(window->windowLevel());
                     }});
  presenter->script({0, [&] { levels.push_back(window->windowLevel()); }});
  ErrorAlert("OUTER", std::nullopt);
  EXPECT_EQ(levels, (std::vector<int>{6, 6, 6}));
  EXPECT_EQ(window->windowLevel(), 23) << "restored after the last alert";
  EXPECT_TRUE(window->window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  // Full screen drops to the normal level and comes back.
  window->window()->showFullScreen();
  QCoreApplication::processEvents();
  EXPECT_EQ(window->windowLevel(), 0);
  EXPECT_FALSE(static_cast<QMainWindow*>(window->window())->menuBar()->isVisible());
  EXPECT_TRUE(window->canHideMouseCursor());
  window->window()->showNormal();
  QCoreApplication::processEvents();
  EXPECT_EQ(window->windowLevel(), 23);
  EXPECT_TRUE(static_cast<QMainWindow*>(window->window())->menuBar()->isVisible());
  // A window at the normal level, or without the floating setting, is left as it is.
  window->setWindowLevel(0);
  window->alertNotification(true);
  EXPECT_EQ(window->windowLevel(), 0);
  window->alertNotification(false);
  UDSetBool(false, zeph::app::keys::FLOATING_WINDOW);
  window->setWindowLevel(23);
  window->alertNotification(true);
  EXPECT_EQ(window->windowLevel(), 23);
  window->alertNotification(false);
  EXPECT_EQ(window->windowLevel(), 23);
}

TEST_F(MainWindowTest, FullScreenChangesArePosted) {
  Notifications n{{"ChangeFullScreenNotification"}};
  window->window()->showFullScreen();
  QCoreApplication::processEvents();
  window->window()->showNormal();
  QCoreApplication::processEvents();
  EXPECT_EQ(n.count("ChangeFullScreenNotification"), 2u);
  EXPECT_EQ(window->windowWillUseFullScreenPresentationOptions(), 3077);
}

}  // namespace
