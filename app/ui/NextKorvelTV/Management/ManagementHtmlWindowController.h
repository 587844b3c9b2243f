// The management window: one web view that shows the record list, the reservation list, the
// programme guide or the search result, chosen by the pages' window type.
#pragma once

#include <QMainWindow>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "app/ui/AppDelegate/WindowOwners.h"
#include "app/ui/NextKorvelTV/HtmlPages.h"

namespace zeph::ui {

class ManagementHtmlViewController : public QWidget {
 public:
  static constexpr int64_t kRecordList = 4;
  static constexpr int64_t kReservationList = 5;
  static constexpr int64_t kProgramList = 6;
  static constexpr int64_t kSearchResult = 9;

  explicit ManagementHtmlViewController(QWidget* parent = nullptr);

  QWebEngineView* htmlView() const { return html_.view(); }
  // Loads the page of a window type afresh (4, 5, 6, 9); any other type changes nothing.
  void changeHtml(int64_t windowType);
  QWidget* playerView() const { return playerView_.load(); }
  void setPlayerView(QWidget* view) { playerView_.store(view); }
  void addPlayerView(QWidget*) {}

 private:
  HtmlView html_;
  std::atomic<QWidget*> playerView_{nullptr};
};

class ManagementHtmlWindowController : public ManagementWindowOwner {
 public:
  explicit ManagementHtmlWindowController(WindowHost* host = nullptr);
  ~ManagementHtmlWindowController() override;

  QWidget* window() override;
  // Shows the window in front.
  void show() { showWindow(); }
  void changeHtml(int64_t windowType) override;
  ManagementHtmlViewController* managementHtmlViewController() const { return controller_; }

 private:
  class Window;
  std::unique_ptr<Window> window_;
  ManagementHtmlViewController* controller_ = nullptr;  // owned by the window
};

// Makes the application's management window from this class.
void registerManagementHtmlWindow();

}  // namespace zeph::ui
