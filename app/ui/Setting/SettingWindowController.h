// The settings window. With the native panes (a system version containing "10.10") a fixed
// toolbar chooses among the tuner, channel, consent and information panes held in a stack:
// only the information pane until the first-run set-up is done, then all four in order, the
// toolbar rebuilt at every tuner connection and disconnection. The window has no close button
// while a channel scan runs, and its height follows the pane shown (490 for the channel pane,
// else 540) with the top-left corner kept. Otherwise it hosts the settings HTML page in a
// resizable 1000 x 750 window (at least 800 x 600).
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/AppDelegate/WindowOwners.h"
#include "platform/foundation/notification_center.h"

class QAction;
class QActionGroup;
class QMainWindow;
class QStackedWidget;
class QToolBar;

namespace zeph::ui {

inline constexpr char kOsVersionToUseCocoaSetting[] = "10.10";
inline constexpr char kTunerSettingIdentifier[] = "HontaiSetting";
inline constexpr char kTvSettingIdentifier[] = "ChannelSetting";
inline constexpr char kAgreementSettingIdentifier[] = "AgreementSetting";
inline constexpr char kInfoSettingIdentifier[] = "InfoSetting";

class AgreementViewController;
class InfoSettingViewController;
class TunerSettingViewController;
class TvSettingViewController;

class SettingWindowController : public SettingWindowOwner {
 public:
  static constexpr int kNativeWidth = 680;
  static constexpr int kChannelSettingHeight = 490;
  static constexpr int kOtherHeight = 540;
  static constexpr int kHtmlWidth = 1000;
  static constexpr int kHtmlHeight = 750;
  static constexpr int kHtmlMinimumWidth = 800;
  static constexpr int kHtmlMinimumHeight = 600;

  explicit SettingWindowController(WindowHost* host = nullptr);
  ~SettingWindowController() override;
  SettingWindowController(const SettingWindowController&) = delete;
  SettingWindowController& operator=(const SettingWindowController&) = delete;

  QWidget* window() override;
  void showWindow() override;
  void showWindowWithIdentifier(const std::string& identifier,
                                const std::string& subIdentifier) override;
  // Selects the pane of the toolbar item.
  void showTab(QAction* item);
  // A new toolbar with `identifier` selected, and that pane shown.
  void remakeToolBar(const std::string& identifier);
  // The toolbar's items while the set-up is done or not.
  QStringList toolbarItemIdentifiers() const;
  void tabViewDidSelectTabViewItem(const std::string& identifier);
  void resizeWindow(const std::string& identifier);

  void scanWillStart();
  void scanDidEnd();
  void deviceNotificationOnMainThread(const std::string& type);

  bool nativeForm() const { return native_; }
  QToolBar* toolbar() const { return toolbar_; }
  // The identifier of the pane shown (empty in the HTML form).
  std::string selectedIdentifier() const;
  // The identifier of the toolbar item selected (empty: none).
  std::string selectedToolbarIdentifier() const;
  QWidget* pane(const std::string& identifier) const;
  TvSettingViewController* tvSettingViewController() const { return tv_; }
  InfoSettingViewController* infoSettingViewController() const { return info_; }
  TunerSettingViewController* tunerSettingViewController() const { return tuner_; }
  AgreementViewController* agreementViewController() const { return agreement_; }
  QWidget* settingHtmlViewController() const { return html_; }

 private:
  class Window;
  void buildToolbar(const std::string& selected);
  void setHeight(int height);
  void setClosable(bool closable);

  WindowHost* host_;
  bool native_;
  std::unique_ptr<Window> window_;
  QToolBar* toolbar_ = nullptr;
  QActionGroup* group_ = nullptr;
  QStackedWidget* tabView_ = nullptr;
  std::map<std::string, QWidget*> panes_;
  TvSettingViewController* tv_ = nullptr;
  InfoSettingViewController* info_ = nullptr;
  TunerSettingViewController* tuner_ = nullptr;
  AgreementViewController* agreement_ = nullptr;
  QPointer<QWidget> html_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<foundation::ObserverToken> tokens_;
};

// Makes the application's settings windows from this class.
void registerSettingWindow();

}  // namespace zeph::ui
