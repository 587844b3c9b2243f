// The first-run wizard. With the native pages (a system version containing "10.10") it leads
// through consent, the guide, the connection and a channel scan, one page at a time, each
// advanced by the page's `done` and the window closed after the last; otherwise it hosts the
// HTML initial-setting page in an 800 x 600 window, the model started first. Like the
// connection window it has no close button and refuses every close but the application's own;
// it is not resizable (each frame is its fixed size). Frames are those of the content below the
// window's menu bar, which the bar's height adds to.
#pragma once

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "FinishingViewController.h"
#include "app/ui/AppDelegate/WindowOwners.h"

namespace zeph::app {
class Control;
}

namespace zeph::ui {

struct EasySettingEnvironment {
  // The control facade the scan page drives.
  std::function<std::shared_ptr<app::Control>()> control;
  // Starts the application model (the HTML form, before its window); false on failure.
  std::function<bool()> startModel;
  // The HTML initial-setting page (the web page host's); null: the wizard shows none.
  std::function<FinishingViewController*(QWidget* parent)> htmlPage;
  // Size changes of the window animate (tests turn it off).
  bool animate = true;
};

EasySettingEnvironment& easySettingEnvironment();

class EasySettingWindowController : public WindowOwner, public FinishingDelegate {
 public:
  static constexpr int kHtmlWidth = 800;
  static constexpr int kHtmlHeight = 600;

  explicit EasySettingWindowController(WindowHost* host = nullptr);
  ~EasySettingWindowController() override;
  EasySettingWindowController(const EasySettingWindowController&) = delete;
  EasySettingWindowController& operator=(const EasySettingWindowController&) = delete;

  QWidget* window() override;
  void close() override;

  // Shows page 0 (consent), 1 (guide), 2 (connection) or 3 (scan); another index shows none.
  // The current index with a page shown changes nothing.
  void setGuideIndex(int32_t index);
  int32_t guideIndex() const { return guideIndex_; }
  FinishingViewController* viewController() const { return page_; }
  // The content's new frame: the page's width, its height + 10, x and top edge kept.
  void fitWindow(QWidget* page);
  void viewControllerDidFinish(FinishingViewController* page) override;
  bool nativeForm() const { return native_; }

 private:
  class Window;
  // The content's frame on the screen (the window's, less its menu bar), and setting it.
  QRect contentFrame() const;
  void setFrame(const QRect& content);

  WindowHost* host_;
  bool native_;
  std::unique_ptr<Window> window_;
  QPointer<FinishingViewController> page_;
  int32_t guideIndex_ = -1;
};

// Makes the application's first-run windows from this class.
void registerEasySettingWindow();

}  // namespace zeph::ui
