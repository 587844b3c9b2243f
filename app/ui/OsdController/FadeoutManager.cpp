/*
 * Spreads one opacity over the registered clients and tries to hide the cursor after each pass.
 * Pointer moves and blocking changes go into the FadeoutAlpha; its values come back through
 * alphaChanged, which posts the pass to the executor. Clients are kept as raw pointers, so each
 * must unregister before it is destroyed, while a client holds its manager weakly. The shared
 * slot, the client list and the cursor hooks have a lock each.
 */
#include "FadeoutManager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace zeph::ui {

namespace {

std::mutex& sharedMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<FadeoutManager>& sharedSlot() {
  static std::shared_ptr<FadeoutManager> shared;
  return shared;
}

// The address makes the tag differ between live managers, so cancelling one manager's pending hide
// leaves another's on the same executor alone.
std::string tagFor(const void* object) {
  char tag[64];
  std::snprintf(tag, sizeof tag, "FadeoutManager.hideMouseCursor.%p", object);
  return tag;
}

}  // namespace

// ---- FadeoutClient

FadeoutClient::~FadeoutClient() { unregisterToFadeout(); }

void FadeoutClient::registerToFadeout(std::shared_ptr<FadeoutManager> manager) {
  if (!manager) manager = FadeoutManager::sharedInstance();
  {
    // This lock is let go before registerView takes `clientsMutex_`. The manager's destructor
    // takes the two in the order client list, then view, so nesting them the other way round could
    // deadlock.
    std::lock_guard lock(managerMutex_);
    manager_ = manager;
  }
  manager->registerView(this);
}

void FadeoutClient::unregisterToFadeout() {
  if (auto manager = fadeoutManager()) manager->unregisterView(this);
}

std::shared_ptr<FadeoutManager> FadeoutClient::fadeoutManager() const {
  std::lock_guard lock(managerMutex_);
  return manager_.lock();
}

// ---- FadeoutManager

std::shared_ptr<FadeoutManager> FadeoutManager::sharedInstance() {
  std::lock_guard lock(sharedMutex());
  auto& shared = sharedSlot();
  if (!shared) shared = create();
  return shared;
}

std::shared_ptr<FadeoutManager> FadeoutManager::create(foundation::Executor* executor) {
  auto manager = std::make_shared<FadeoutManager>(
      Private{}, executor ? *executor : foundation::mainExecutor());
  std::weak_ptr<FadeoutManager> weak = manager;
  manager->alphaToken_ = manager->fadeoutAlpha_->observeAlpha([weak](double value, double old) {
    if (auto self = weak.lock()) self->alphaChanged(value, old);
  });
  return manager;
}

FadeoutManager::FadeoutManager(Private, foundation::Executor& executor)
    : executor_(executor), hideTag_(tagFor(this)), fadeoutAlpha_(FadeoutAlpha::init(&executor)) {}

FadeoutManager::~FadeoutManager() {
  alphaToken_.reset();
  executor_.cancel(hideTag_);
  std::lock_guard lock(clientsMutex_);
  for (FadeoutClient* view : clientViews_) {
    std::lock_guard viewLock(view->managerMutex_);
    view->manager_.reset();
  }
}

void FadeoutManager::setCursorEnvironment(CursorEnvironment environment) {
  std::lock_guard lock(environmentMutex_);
  environment_ = std::move(environment);
}

// Registering twice keeps a single entry but still posts a pass, and that pass goes to every
// fadeoutable client, not just the new one.
void FadeoutManager::registerView(FadeoutClient* view) {
  if (!view) return;
  {
    std::lock_guard lock(clientsMutex_);
    if (std::find(clientViews_.begin(), clientViews_.end(), view) == clientViews_.end())
      clientViews_.push_back(view);
  }
  applyAlphaOnMainThread();
}

void FadeoutManager::unregisterView(FadeoutClient* view) {
  std::lock_guard lock(clientsMutex_);
  std::erase(clientViews_, view);
}

void FadeoutManager::unregisterAll() {
  // The lock is released between passes and the front is read afresh each time, so the list may
  // change meanwhile; the loop ends when it finds the list empty.
  for (;;) {
    FadeoutClient* view = nullptr;
    {
      std::lock_guard lock(clientsMutex_);
      if (clientViews_.empty()) return;
      view = clientViews_.front();
    }
    unregisterView(view);
  }
}

bool FadeoutManager::isRegistered(const FadeoutClient* view) const {
  std::lock_guard lock(clientsMutex_);
  return std::find(clientViews_.begin(), clientViews_.end(), view) != clientViews_.end();
}

size_t FadeoutManager::clientCount() const {
  std::lock_guard lock(clientsMutex_);
  return clientViews_.size();
}

void FadeoutManager::mouseMoved() { fadeoutAlpha_->update(); }

void FadeoutManager::updateBlockingState() {
  bool blocking = false;
  {
    std::lock_guard lock(clientsMutex_);
    blocking = std::any_of(clientViews_.begin(), clientViews_.end(),
                           [](const FadeoutClient* view) { return view->isBlocking(); });
  }
  // The order matters: `update` is ignored while paused, so it has to bring the input to 1.0
  // before setPause freezes it there. If the alpha is already paused, both calls leave the input
  // alone.
  if (blocking) {
    fadeoutAlpha_->update();
    fadeoutAlpha_->setPause(true);
  } else {
    fadeoutAlpha_->setPause(false);
  }
}

void FadeoutManager::resetBlocking() {
  {
    std::lock_guard lock(clientsMutex_);
    for (FadeoutClient* view : clientViews_) view->setIsBlocking(false);
  }
  updateBlockingState();
}

void FadeoutManager::windowWillEnterFullScreen() {
  resetBlocking();
  std::weak_ptr<FadeoutManager> weak = weak_from_this();
  // The tag lets windowDidExitFullScreen and the destructor cancel this task. Whether hiding is
  // allowed is decided when it runs, not now.
  executor_.postAfter(
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::duration<double>(kHideCursorDelay)),
      [weak] {
        if (auto self = weak.lock()) self->hideMouseCursor();
      },
      hideTag_);
}

void FadeoutManager::windowDidExitFullScreen() {
  resetBlocking();
  executor_.cancel(hideTag_);
  std::function<void()> show;
  {
    // The hook is copied out and called unlocked, so it may itself call setCursorEnvironment
    // without deadlocking.
    std::lock_guard lock(environmentMutex_);
    show = environment_.showCursor;
  }
  if (show) show();
}

void FadeoutManager::alphaChanged(double newValue, double oldValue) {
  if (newValue == oldValue || newValue == alpha_.load()) return;
  alpha_ = newValue;
  applyAlphaOnMainThread();
}

void FadeoutManager::applyAlphaOnMainThread() {
  // The opacity is fixed at the time of posting, whereas hideMouseCursor reads `alpha_` when the
  // task runs.
  const double alpha = alpha_.load();
  std::weak_ptr<FadeoutManager> weak = weak_from_this();
  executor_.post([weak, alpha] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->clientsMutex_);
      // A copy: a client may unregister another while it takes the opacity.
      const std::vector<FadeoutClient*> views = self->clientViews_;
      for (FadeoutClient* view : views) {
        // The lock is recursive so that applyFadeoutAlpha may unregister a view on this same
        // thread. The search in the live list then skips a copied pointer that was just removed
        // and may no longer point to a view.
        if (std::find(self->clientViews_.begin(), self->clientViews_.end(), view) ==
            self->clientViews_.end())
          continue;
        if (view->isFadeoutable()) view->applyFadeoutAlpha(alpha);
      }
    }
    self->hideMouseCursor();
  });
}

// Any opacity other than exactly 0 ends the test before a hook is asked. An empty isMenuBarVisible
// prevents hiding, as the other empty queries do. The hooks run with `environmentMutex_` held,
// which is not recursive, so they must not call setCursorEnvironment or hideMouseCursor on this
// manager.
bool FadeoutManager::canHideMouseCursor() const {
  if (alpha_.load() != 0) return false;
  std::lock_guard lock(environmentMutex_);
  const auto& e = environment_;
  if (!e.isMenuBarVisible || e.isMenuBarVisible()) return false;
  if (!e.isMainWindowFrontmost || !e.isMainWindowFrontmost()) return false;
  if (!e.isMainWindowFullScreen || !e.isMainWindowFullScreen()) return false;
  return e.isSelectedPlayerTab && e.isSelectedPlayerTab();
}

void FadeoutManager::hideMouseCursor() {
  if (!canHideMouseCursor()) return;
  std::function<void()> hide;
  {
    std::lock_guard lock(environmentMutex_);
    hide = environment_.hideCursorUntilMouseMoves;
  }
  if (hide) hide();
}

double FadeoutManager::alpha() const { return alpha_.load(); }

// ---- ScopedFadeoutManager

ScopedFadeoutManager::ScopedFadeoutManager(std::shared_ptr<FadeoutManager> manager) {
  std::lock_guard lock(sharedMutex());
  previous_ = std::exchange(sharedSlot(), std::move(manager));
}

// Nested scopes have to end in reverse order, since each puts back what it found. If that was
// null, sharedInstance creates a manager on its next call.
ScopedFadeoutManager::~ScopedFadeoutManager() {
  std::lock_guard lock(sharedMutex());
  sharedSlot() = std::move(previous_);
}

}  // namespace zeph::ui
