/*
 * Puts the player's HTML controls in a web view and ties them to the fade-out manager and the
 * pointer. Opacity flows to the page through a script call, while a timer reads back every 200 ms
 * where the page draws and whether it wants its controls held. Those areas become the widget's
 * mask, so the pointer elsewhere reaches what lies behind. A successful load also starts the last
 * channel or reports that there is none. Work that finishes later checks a shared alive flag
 * before touching the widget.
 */
#include "PlayerHtmlViewController.h"

#include <QCursor>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "app/common/Log/TQLog.h"
#include "app/common/Model/Alert/Alert.h"
#include "app/common/Model/Control/Control.h"
#include "app/ui/NextKorvelTV/HalmController.h"
#include "app/ui/Shell/LaunchOptions.h"
#include "platform/foundation/executor.h"

namespace zeph::ui {

namespace {

constexpr int kHitAreaReadMs = 200;

// Fills in only the functions the caller left unset, so the rest of the class can call all three
// without testing them.
PlayerHtmlViewController::Environment withDefaults(PlayerHtmlViewController::Environment env) {
  if (!env.hasLastChannel) {
    env.hasLastChannel = [] {
      auto control = app::Control::sharedInstance();
      return control && control->lastChannel() != nullptr;
    };
  }
  if (!env.startLastChannel) {
    env.startLastChannel = [] {
      if (auto bridge = bridge::HalmController::sharedInstance())
        bridge->receiverCommand("lastChannel");
    };
  }
  if (!env.showNoChannel) env.showNoChannel = [] { ErrorAlert("CSS-EA-001", "CSS-EA-001_INFO"); };
  return env;
}

}  // namespace

PlayerHtmlViewController::PlayerHtmlViewController(QWidget* parent, Environment environment)
    : QWidget(parent),
      env_(withDefaults(std::move(environment))),
      html_(this, "PlayerHtmlViewController") {
  setObjectName("PlayerHtmlViewController");
  // Set before the first load below, so that its end is not missed.
  html_.onLoadFinished = [this](bool ok) { loadFinished(ok); };
  // Nothing takes the pointer until the page says where it draws.
  setAttribute(Qt::WA_TransparentForMouseEvents, true);
  hitTimer_ = new QTimer(this);
  hitTimer_->setInterval(kHitAreaReadMs);
  connect(hitTimer_, &QTimer::timeout, this, [this] { readHitAreas(); });
  hitTimer_->start();
  setIsFadeoutable(true);
  registerToFadeout();

  const auto& version = launchOptions().systemVersion;
  if (version && version->find("10.9") != std::string::npos) {
    TQLog("OS version is Mac OS X v10.9, osVersion = %s", version->c_str());
    html_.load(kHtmlMelkFolder, "preview_10_9/index.html", true);
  } else {
    html_.load(kHtmlMelkFolder, "preview/index.html", true);
  }
  // The constructor has asked for a preview page, so changeToPreviewHtml does nothing until
  // changeToPlayerHtml has cleared this flag.
  hasPreviewHtml_.store(true);
}

// Tasks already posted and script answers still on their way hold only a weak reference to the
// flag; they find it false or gone and return.
PlayerHtmlViewController::~PlayerHtmlViewController() {
  unregisterToFadeout();
  *alive_ = false;
}

void PlayerHtmlViewController::applyFadeoutAlpha(double alpha) {
  if (alpha == alpha_) return;
  alpha_ = alpha;
  sendAlpha();
}

void PlayerHtmlViewController::sendAlpha() {
  QWebEngineView* view = html_.view();
  if (!view || !view->page()) return;
  // The script tests for the function first, so a page that does not define it, or has not loaded
  // yet, raises no error.
  view->page()->runJavaScript(
      QString("window.zephSetControlsAlpha && window.zephSetControlsAlpha(%1)").arg(alpha_));
}

void PlayerHtmlViewController::changeToPreviewHtml() {
  // exchange sets the flag and returns its old value in one step, so of two calls at the same time
  // only one posts a load.
  if (hasPreviewHtml_.exchange(true)) {
    TQLog("PlayerHtmlViewController: the preview page is already in use");
    return;
  }
  // The bridge calls this from its receive queue: the view is touched on the GUI thread only.
  std::weak_ptr<bool> alive = alive_;
  foundation::mainExecutor().post([this, alive] {
    if (auto a = alive.lock(); a && *a) html_.load(kHtmlFolder, "preview.html", false);
  });
}

void PlayerHtmlViewController::changeToPlayerHtml() {
  // The reverse of the test above: the flag must have been true. It changes at once, while the
  // load itself waits for the main executor.
  if (!hasPreviewHtml_.exchange(false)) {
    TQLog("PlayerHtmlViewController: the player page is already in use");
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  foundation::mainExecutor().post([this, alive] {
    if (auto a = alive.lock(); a && *a) html_.load(kHtmlFolder, "player.html", false);
  });
}

// A failed load starts no channel. After a good one the opacity is sent again, because
// applyFadeoutAlpha skips a value that has not changed and the new page would not receive it.
void PlayerHtmlViewController::loadFinished(bool ok) {
  if (!ok) return;
  // A new page starts with its controls shown: it takes the opacity of the moment.
  sendAlpha();
  std::weak_ptr<bool> alive = alive_;
  foundation::mainExecutor().post([this, alive] {
    if (auto a = alive.lock(); !a || !*a) return;
    if (!env_.hasLastChannel())
      env_.showNoChannel();
    else
      env_.startLastChannel();
  });
}

void PlayerHtmlViewController::readHitAreas() {
  // The on-screen displays' clean-up (a change between live and playback) lets go of every
  // client: the page's controls take part again.
  if (auto manager = fadeoutManager(); !manager || !manager->isRegistered(this))
    registerToFadeout();
  QWebEngineView* view = html_.view();
  if (!view || !view->page()) return;
  std::weak_ptr<bool> alive = alive_;
  // The answer comes later as a two-item list: the areas and the hold wish. If the script gives
  // nothing, value() returns empty defaults, which mean no areas and no wish to hold.
  view->page()->runJavaScript(
      "[window.zephHitAreas === undefined ? null : window.zephHitAreas, "
      "window.zephControlsHold === true]",
      [this, alive](const QVariant& answer) {
        if (auto a = alive.lock(); !a || !*a) return;
        const QVariantList parts = answer.toList();
        setHitAreas(parts.value(0));
        // Held while the page asks or the pointer rests on what the page draws; while they are
        // not fully shown yet that shows them first (a hold keeps the opacity where it is).
        const bool pointerOn = isVisible() && hitRegion_.contains(mapFromGlobal(QCursor::pos()));
        const bool hold = parts.value(1).toBool() || pointerOn;
        // At opacity 0.4 a hold would freeze the controls half faded, so the manager is told of
        // pointer movement instead; a later reading sets the hold once the opacity is 1.0.
        if (hold && alpha_ < 1.0 && !isBlocking()) {
          if (auto manager = fadeoutManager()) manager->mouseMoved();
        } else {
          setHold(hold);
        }
      });
}

void PlayerHtmlViewController::setHold(bool hold) {
  // The areas are read five times a second, so the manager is told only when the state changes.
  if (hold == isBlocking()) return;
  setIsBlocking(hold);
  if (auto manager = fadeoutManager()) manager->updateBlockingState();
}

// Page units are multiplied by the zoom factor. Position is cut down and size rounded up: at zoom
// 1.5, x 10.5 becomes 15 and width 10.2 becomes 15.3, then 16. A box with a missing key counts
// that value as 0.
void PlayerHtmlViewController::setHitAreas(const QVariant& areas) {
  QRegion region;
  const double scale =
      html_.view() && html_.view()->page() ? html_.view()->page()->zoomFactor() : 1.0;
  for (const QVariant& item : areas.toList()) {
    const QVariantMap box = item.toMap();
    region += QRect(static_cast<int>(box.value("x").toDouble() * scale),
                    static_cast<int>(box.value("y").toDouble() * scale),
                    static_cast<int>(box.value("width").toDouble() * scale + 0.999),
                    static_cast<int>(box.value("height").toDouble() * scale + 0.999));
  }
  // The attribute is compared too, so the early return happens only when both the region and the
  // pointer setting already agree.
  if (region == hitRegion_ && testAttribute(Qt::WA_TransparentForMouseEvents) == region.isEmpty())
    return;
  hitRegion_ = region;
  if (region.isEmpty()) {
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    clearMask();
  } else {
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // A mask limits drawing as well as the pointer, so anything the page paints outside its
    // reported areas is not seen.
    setMask(region);
  }
}

}  // namespace zeph::ui
