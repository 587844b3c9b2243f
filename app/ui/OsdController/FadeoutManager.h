// The one process-wide owner of the on-screen controls' opacity. Views register as clients;
// whenever the published opacity changes, every fadeoutable client gets it on the main
// executor. A blocking client (the pointer on a control area, the programme popover open) keeps
// the controls as they are until nothing blocks. In full screen the cursor is blanked once the
// controls have faded out, through the hooks the user interface gives (`CursorEnvironment`).
//
// Threads: the client set is guarded by its own (recursive) lock in every operation, and the
// opacity is applied under it on the main executor, so a client that unregisters in its
// destructor is never called afterwards.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FadeoutAlpha.h"
#include "platform/foundation/executor.h"

namespace zeph::ui {

class FadeoutManager;

// A view that takes part in the fade-out.
class FadeoutClient {
 public:
  FadeoutClient() = default;
  // Unregisters itself from the manager it registered with.
  virtual ~FadeoutClient();
  FadeoutClient(const FadeoutClient&) = delete;
  FadeoutClient& operator=(const FadeoutClient&) = delete;

  bool isBlocking() const { return isBlocking_; }
  void setIsBlocking(bool blocking) { isBlocking_ = blocking; }
  bool isFadeoutable() const { return isFadeoutable_; }
  void setIsFadeoutable(bool fadeoutable) { isFadeoutable_ = fadeoutable; }

  // Registers with (or unregisters from) `manager` (null: the shared manager).
  void registerToFadeout(std::shared_ptr<FadeoutManager> manager = nullptr);
  void unregisterToFadeout();
  std::shared_ptr<FadeoutManager> fadeoutManager() const;

  // The opacity, on the main executor.
  virtual void applyFadeoutAlpha(double alpha) = 0;

 private:
  friend class FadeoutManager;
  std::atomic<bool> isBlocking_{false};
  std::atomic<bool> isFadeoutable_{false};
  mutable std::mutex managerMutex_;
  std::weak_ptr<FadeoutManager> manager_;
};

class FadeoutManager : public std::enable_shared_from_this<FadeoutManager> {
 public:
  static constexpr double kHideCursorDelay = 3.0;

  // What cursor hiding asks of the windows; an empty entry answers NO (or does nothing).
  struct CursorEnvironment {
    std::function<bool()> isMenuBarVisible;
    // The frontmost of the application's windows is the main window.
    std::function<bool()> isMainWindowFrontmost;
    std::function<bool()> isMainWindowFullScreen;
    std::function<bool()> isSelectedPlayerTab;
    // Blanks the cursor until the mouse next moves.
    std::function<void()> hideCursorUntilMouseMoves;
    // Shows the cursor again.
    std::function<void()> showCursor;
  };

  // The process's manager on the main executor, made on first use (or the one a
  // `ScopedFadeoutManager` put in place).
  static std::shared_ptr<FadeoutManager> sharedInstance();
  // A manager of its own, its timers and applications on `executor` (null: the main executor).
  static std::shared_ptr<FadeoutManager> create(foundation::Executor* executor = nullptr);
  ~FadeoutManager();
  FadeoutManager(const FadeoutManager&) = delete;
  FadeoutManager& operator=(const FadeoutManager&) = delete;

  void setCursorEnvironment(CursorEnvironment environment);

  // Adds the client, which then gets the current opacity (on the main executor).
  void registerView(FadeoutClient* view);
  void unregisterView(FadeoutClient* view);
  // Removes every client, one per pass.
  void unregisterAll();
  bool isRegistered(const FadeoutClient* view) const;
  size_t clientCount() const;

  // The pointer moved over the controls: fade in and hold.
  void mouseMoved();
  // Holds the controls while a registered client is blocking; else lets them fade.
  void updateBlockingState();
  // No client blocks any more.
  void resetBlocking();
  // Full screen: blocking reset, and the cursor hidden 3.0 s later (when allowed then).
  void windowWillEnterFullScreen();
  // Out of full screen: blocking reset, the pending hiding cancelled, the cursor shown.
  void windowDidExitFullScreen();

  // The current opacity to every fadeoutable client on the main executor, then hideMouseCursor.
  void applyAlphaOnMainThread();
  bool canHideMouseCursor() const;
  void hideMouseCursor();

  // The opacity last applied (0 at start).
  double alpha() const;
  FadeoutAlpha& fadeoutAlpha() { return *fadeoutAlpha_; }
  foundation::Executor& executor() const { return executor_; }

  struct Private {};
  FadeoutManager(Private, foundation::Executor& executor);

 private:
  void alphaChanged(double newValue, double oldValue);

  foundation::Executor& executor_;
  const std::string hideTag_;
  std::shared_ptr<FadeoutAlpha> fadeoutAlpha_;
  foundation::ObserverToken alphaToken_;
  std::atomic<double> alpha_{0};
  mutable std::recursive_mutex clientsMutex_;
  std::vector<FadeoutClient*> clientViews_;
  mutable std::mutex environmentMutex_;
  CursorEnvironment environment_;
};

// Puts a manager in place of the shared one while it lives (tests).
class ScopedFadeoutManager {
 public:
  explicit ScopedFadeoutManager(std::shared_ptr<FadeoutManager> manager);
  ~ScopedFadeoutManager();
  ScopedFadeoutManager(const ScopedFadeoutManager&) = delete;
  ScopedFadeoutManager& operator=(const ScopedFadeoutManager&) = delete;

 private:
  std::shared_ptr<FadeoutManager> previous_;
};

}  // namespace zeph::ui
