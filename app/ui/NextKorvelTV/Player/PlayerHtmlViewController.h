// The player page over the video: a transparent web view laid over the player's picture, which
// shows through wherever the page draws nothing. The pointer reaches the page only in the areas
// the page reports as drawn ("zeph-hit-areas"); elsewhere it goes to the native controls beneath.
// Each completed load starts the last channel (or says that no channel is known).
// The page's controls fade with the native on-screen controls: the host passes the opacity on
// ("zephSetControlsAlpha") and holds the controls while the pointer rests on them or the page
// says so ("zephControlsHold": a panel or a dialog open).
#pragma once

#include <QRegion>
#include <QWidget>
#include <atomic>
#include <functional>

#include "app/ui/NextKorvelTV/HtmlPages.h"
#include "app/ui/OsdController/FadeoutManager.h"

class QTimer;

namespace zeph::ui {

class PlayerHtmlViewController : public QWidget, public FadeoutClient {
 public:
  struct Environment {
    // Whether the model knows a last channel (default: the control facade's).
    std::function<bool()> hasLastChannel;
    // Plays the last channel (default: the HTML bridge's "lastChannel" command).
    std::function<void()> startLastChannel;
    // Tells the user that no channel is known (default: the "CSS-EA-001" alert).
    std::function<void()> showNoChannel;
  };

  explicit PlayerHtmlViewController(QWidget* parent = nullptr, Environment environment = {});
  ~PlayerHtmlViewController() override;

  QWebEngineView* htmlView() const { return html_.view(); }
  // True while the preview page is shown.
  bool hasPreviewHtml() const { return hasPreviewHtml_.load(); }
  // The alternative preview page, unless the preview page is shown already. Callable from any
  // thread: the load itself runs on the main executor.
  void changeToPreviewHtml();
  // The alternative player page, unless it is shown already. Any thread, as above.
  void changeToPlayerHtml();

  QWidget* playerView() const { return playerView_.load(); }
  void setPlayerView(QWidget* view) { playerView_.store(view); }
  // Nothing fills the slot.
  void addPlayerView(QWidget*) {}

  // Where the page takes the pointer (empty: nowhere).
  QRegion hitRegion() const { return hitRegion_; }

  // The controls' opacity, passed on to the page.
  void applyFadeoutAlpha(double alpha) override;

 private:
  void loadFinished(bool ok);
  void readHitAreas();
  void setHitAreas(const QVariant& areas);
  void setHold(bool hold);
  void sendAlpha();

  Environment env_;
  HtmlView html_;
  std::atomic<bool> hasPreviewHtml_{false};
  std::atomic<QWidget*> playerView_{nullptr};
  QRegion hitRegion_;
  QTimer* hitTimer_ = nullptr;
  double alpha_ = 1.0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zeph::ui
