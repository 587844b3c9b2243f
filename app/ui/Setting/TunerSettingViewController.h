// The settings window's tuner pane: the network tuner's connection tab (only for tuners with
// Wi-Fi) and the tuner initialisation page.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

class QTabWidget;

namespace zeph::ui {

class TunerInitializeViewController;

class TunerSettingViewController : public QWidget {
 public:
  static constexpr char kConnectionSetting[] = "ConnectionSetting";
  static constexpr char kTunerInitialize[] = "TunerInitialize";
  static constexpr int kTunerInitializeHeight = 540;

  explicit TunerSettingViewController(QWidget* parent = nullptr);

  QWidget* settingWindow() const { return settingWindow_; }
  void setSettingWindow(QWidget* window) { settingWindow_ = window; }
  // The window's height for the tab shown: 540 for the initialisation page, else unchanged.
  void resizeWindow();
  void tabViewDidSelectTabViewItem(int index);

  QTabWidget* tabView() const { return tabView_; }
  TunerInitializeViewController* tunerInitializeViewController() const { return page_; }
  // Tab identifiers in order.
  QStringList identifiers() const;
  // Sets the window's frame (the settings window does it, animated or not).
  void setResizer(std::function<void(int height)> resizer) { resizer_ = std::move(resizer); }

 private:
  QTabWidget* tabView_ = nullptr;
  TunerInitializeViewController* page_ = nullptr;
  QPointer<QWidget> settingWindow_;
  std::function<void(int height)> resizer_;
};

}  // namespace zeph::ui
