#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <cmath>
#include <string>
#include <vector>

#include "AgreementViewController.h"
#include "ChannelScanViewController.h"
#include "EasySettingWindowController.h"
#include "GuideViewController.h"
#include "app/common/Model/ChannelList/ChannelList.h"
#include "app/common/Model/Control/Control.h"
#include "app/common/Model/Tuner/ConnectionEstablishSession.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/ui/AppDelegate/MainMenu.h"
#include "app/ui/ConnectionEstablishment/ConnectionEnvironment.h"
#include "app/ui/ConnectionEstablishment/ConnectionViewController.h"
#include "app/ui/Shell/LaunchOptions.h"
#include "app/ui/Shell/WindowFrames.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/resources.h"
#include "platform/foundation/settings_store.h"
#include "qt_application.h"
#include "ui_AgreementViewController.h"
#include "zeph_test.h"

namespace zeph::ui {
namespace {

using foundation::Value;

// Settings in a temporary store, texts as keys, a manual main executor, the connection page on
// a session of the test's own and the scan page on a facade without a receiver.
class WizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::qtApplication();
    foundation::Bundle::setMainFolder(dir_ / "bundle");
    store_ = std::make_unique<foundation::SettingsStore>(dir_ / "settings.json");
    app::setUserDefaultsStore(store_.get());
    savedConnection_ = connectionEnvironment();
    connectionEnvironment().session = [this]() -> app::ConnectionEstablishSession& {
      return session_;
    };
    connectionEnvironment().stopModel = [] {};
    connectionEnvironment().hasBeenDonePairing = [] { return true; };
    savedWizard_ = easySettingEnvironment();
    app::Control::Environment env;
    env.channels = &list_;
    control_ = app::Control::create(std::move(env));
    easySettingEnvironment().control = [this] { return control_; };
    easySettingEnvironment().startModel = [this] {
      bool window = false;
      for (QWidget* w : QApplication::topLevelWidgets())
        window = window || w->objectName() == "EasySettingWindow";
      events_.push_back(window ? "start" : "start, no window");
      return false;  // a failure is only logged
    };
    easySettingEnvironment().animate = false;
    savedOptions_ = launchOptions();
  }
  void TearDown() override {
    setLaunchOptions(savedOptions_);
    easySettingEnvironment() = savedWizard_;
    connectionEnvironment() = savedConnection_;
    control_.reset();
    app::setUserDefaultsStore(nullptr);
    foundation::Bundle::setMainFolder({});
  }
  void version(std::optional<std::string> v) {
    setLaunchOptions(LaunchOptions{std::nullopt, std::move(v), std::nullopt});
  }
  foundation::Value stored(const char* key) {
    store_->synchronize();
    return foundation::SettingsStore(dir_ / "settings.json").object(key);
  }

  test::TempDir dir_;
  std::unique_ptr<foundation::SettingsStore> store_;
  foundation::NotificationCenter center_;
  app::ConnectionEstablishSession session_{center_};
  app::ChannelList list_{center_, dir_ / "none.csv"};
  std::shared_ptr<app::Control> control_;
  ConnectionEnvironment savedConnection_;
  EasySettingEnvironment savedWizard_;
  LaunchOptions savedOptions_;
  foundation::ManualExecutor main_;
  foundation::ScopedMainExecutor scopedMain_{main_};
  std::vector<std::string> events_;
};

TEST_F(WizardTest, SystemVersionChoosesTheForm) {
  const std::pair<std::optional<std::string>, bool> cases[] = {{"10.10", true},
                                                               {"10.10.5", true},
                                                               {"10.11.6", false},
                                                               {"10.9.5", false},
                                                               {std::nullopt, false}};
  for (const auto& [v, native] : cases) {
    SCOPED_TRACE(v.value_or("(none)"));
    version(v);
    events_.clear();
    EasySettingWindowController wizard;
    EXPECT_EQ(wizard.nativeForm(), native);
    if (native) {
      EXPECT_NE(dynamic_cast<AgreementViewController*>(wizard.viewController()), nullptr);
      EXPECT_TRUE(events_.empty());  // the model is not started by the native form
    } else {
      // The model first (before the window), its failure only logged; then 800 x 600, also the
      // minimum, and the initial-setting page.
      EXPECT_EQ(events_, std::vector<std::string>{"start, no window"});
      EXPECT_EQ(wizard.window()->size(), QSize(800, 600));
      EXPECT_EQ(wizard.window()->minimumSize(), QSize(800, 600));
      ASSERT_NE(wizard.viewController(), nullptr);
      EXPECT_EQ(wizard.viewController()->objectName(), "InitialSettingHtmlViewController");
      // Finishing the HTML page closes the window (until a web view hosts the page, its
      // stand-in's button finishes it).
      wizard.window()->show();
      auto* done = wizard.window()->findChild<QPushButton*>("doneButton");
      ASSERT_NE(done, nullptr);
      done->click();
      EXPECT_FALSE(wizard.window()->isVisible());
    }
  }
}

TEST_F(WizardTest, NativePagesInOrderEachFittingTheWindow) {
  version("10.10.5");
  struct Host : WindowHost {
    void windowWillClose(QWidget*) override { ++closed; }
    int closed = 0;
  } host;
  EasySettingWindowController wizard(&host);
  wizard.window()->show();
  // A close that is not the application's own is refused.
  EXPECT_FALSE(wizard.window()->close());
  const QPoint topLeft = wizard.window()->geometry().topLeft();
  auto expectFitted = [&](const char* name) {
    SCOPED_TRACE(name);
    FinishingViewController* page = wizard.viewController();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(wizard.window()->geometry().topLeft(), topLeft);  // x and top edge kept
    EXPECT_EQ(wizard.window()->size(), QSize(page->width(), page->height() + 10));
    EXPECT_TRUE(hasFixedSize(wizard.window()));  // never resized nor maximised by the user
  };
  expectFitted("consent");
  EXPECT_EQ(wizard.guideIndex(), 0);
  auto* consent = dynamic_cast<AgreementViewController*>(wizard.viewController());
  ASSERT_NE(consent, nullptr);
  consent->ui().agreementNextButton->click();
  ASSERT_NE(dynamic_cast<GuideViewController*>(wizard.viewController()), nullptr);
  expectFitted("guide");
  wizard.window()->findChild<QPushButton*>("nextButton")->click();
  ASSERT_NE(dynamic_cast<ConnectionViewController*>(wizard.viewController()), nullptr);
  expectFitted("connection");
  // The session connects: the connection page finishes by itself.
  session_.setState(5, 0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  auto* scan = dynamic_cast<ChannelScanViewController*>(wizard.viewController());
  ASSERT_NE(scan, nullptr);
  expectFitted("scan");
  EXPECT_EQ(wizard.guideIndex(), 3);
  EXPECT_EQ(host.closed, 0);
  wizard.viewControllerDidFinish(scan);
  EXPECT_EQ(host.closed, 1);
  EXPECT_FALSE(wizard.window()->isVisible());
}

// The HTML form's page host has no size of its own when the window is made (a web view's is a
// new widget's 100 x 30); the window is placed by the page's size all the same: 800 x 600 with
// the bottom-left corner of the window fitted to the page kept (not above the screen's top), of
// a fixed size. A menu bar given to the window lies above the page, which keeps its size.
TEST_F(WizardTest, TheHtmlFormIsPlacedByThePagesSizeBelowTheMenuBar) {
  version(std::nullopt);
  easySettingEnvironment().htmlPage = [](QWidget* parent) {
    return new FinishingViewController(parent);
  };
  EasySettingWindowController wizard;
  QWidget* window = wizard.window();
  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  // The 560 x 360 layout's x and top; the fitted height is the page's 600 + 10.
  const int x = static_cast<int>(std::lround((screen.width() - 560) * 0.5));
  const int top = static_cast<int>(std::lround(screen.height() * 0.4 - 180)) + 610 - 600;
  EXPECT_EQ(window->geometry(), QRect(x, top, 800, 600));
  EXPECT_TRUE(hasFixedSize(window));

  MainMenu menu;
  QMenuBar* bar = menu.installIn(window);
  window->show();
  QCoreApplication::processEvents();
  FinishingViewController* page = wizard.viewController();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(window->geometry(), QRect(x, top, 800, 600 + bar->height()));
  EXPECT_TRUE(hasFixedSize(window));
  EXPECT_EQ(page->mapTo(window, QPoint(0, 0)), QPoint(0, bar->height()));
  EXPECT_EQ(page->size(), QSize(800, 600));
  EXPECT_EQ(menu.installIn(window), bar);  // once
  EXPECT_EQ(window->height(), 600 + bar->height());
}

TEST_F(WizardTest, SetGuideIndexCases) {
  version("10.10");
  EasySettingWindowController wizard;
  FinishingViewController* first = wizard.viewController();
  wizard.setGuideIndex(0);  // the current index with a page: nothing
  EXPECT_EQ(wizard.viewController(), first);
  for (int index : {-1, 4}) {
    wizard.setGuideIndex(index);
    EXPECT_EQ(wizard.viewController(), nullptr) << index;
    EXPECT_EQ(wizard.guideIndex(), index);
  }
  // The same index without a page shows it again.
  wizard.setGuideIndex(1);
  wizard.setGuideIndex(1);
  EXPECT_NE(dynamic_cast<GuideViewController*>(wizard.viewController()), nullptr);
}

TEST_F(WizardTest, ConsentIsStoredByNextAndOnlyThere) {
  struct Case {
    const char* name;
    bool tick;
    bool consent;
  };
  for (const Case& c : {Case{"Next untouched", false, false}, Case{"ticked", true, true}}) {
    SCOPED_TRACE(c.name);
    UDRemoveObject("Persistent+IsEnabledCollectLog");
    UDRemoveObject("Persistent+DidShowAgreementKey");
    EXPECT_TRUE(AgreementViewController::needsShowAgreement());
    EXPECT_FALSE(AgreementViewController::isEnabledCollectLog());
    AgreementViewController page;
    EXPECT_FALSE(page.ui().agreementCheckBox->isChecked());  // unticked until the user ticks it
    EXPECT_TRUE(page.ui().agreementNextButton->isVisibleTo(&page));
    if (c.tick) QTest::mouseClick(page.ui().agreementCheckBox, Qt::LeftButton);
    // In the wizard the check box's action stores nothing.
    EXPECT_TRUE(stored("Persistent+IsEnabledCollectLog").isNull());
    page.ui().agreementNextButton->click();
    EXPECT_EQ(stored("Persistent+IsEnabledCollectLog"), Value(c.consent));
    EXPECT_EQ(stored("Persistent+DidShowAgreementKey"), Value(true));
    EXPECT_FALSE(AgreementViewController::needsShowAgreement());
    EXPECT_EQ(AgreementViewController::isEnabledCollectLog(), c.consent);
  }
}

TEST_F(WizardTest, SettingsPaneShowsAndStoresTheStoredConsent) {
  UDSetBool(true, "EasySettingIsDone");
  UDRemoveObject("Persistent+IsEnabledCollectLog");
  {
    AgreementViewController pane;
    EXPECT_FALSE(pane.ui().agreementCheckBox->isChecked());  // nothing stored: no consent shown
    EXPECT_FALSE(pane.ui().agreementNextButton->isVisibleTo(&pane));
    EXPECT_FALSE(pane.ui().agreementCheckboxFooter->isVisibleTo(&pane));
    QTest::mouseClick(pane.ui().agreementCheckBox, Qt::LeftButton);
    EXPECT_EQ(stored("Persistent+IsEnabledCollectLog"), Value(true));
  }
  AgreementViewController pane;
  EXPECT_TRUE(pane.ui().agreementCheckBox->isChecked());
  QTest::mouseClick(pane.ui().agreementCheckBox, Qt::LeftButton);
  EXPECT_EQ(stored("Persistent+IsEnabledCollectLog"), Value(false));
  EXPECT_TRUE(stored("Persistent+DidShowAgreementKey").isNull());
}

}  // namespace
}  // namespace zeph::ui
