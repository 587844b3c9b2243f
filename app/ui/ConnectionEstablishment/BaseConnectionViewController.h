// The base of the panes that show the connection session's progress: the status text, a looping
// frame animation (one frame every 0.1 s on the main executor) and the observation of the
// session's state and of "TunerDeviceListChangedNotification". Both may change on any thread;
// the pane handles them on the GUI thread. Subclasses give the base their status field,
// animation view and computer picture, then call `setUp`.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/ui/EasySetting/FinishingViewController.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/observer_token.h"

namespace zeph::ui {

class BaseConnectionViewController : public FinishingViewController {
 public:
  explicit BaseConnectionViewController(QWidget* parent = nullptr);
  ~BaseConnectionViewController() override;

  // The status text from the session's state and error.
  virtual void updateAppearances();
  // Shows the next frame and steps again after 0.1 s while animating.
  virtual void runAnimation();
  // The search ended without a tuner: the "no tuner" text.
  virtual void searchFinished();
  virtual void searchFailed() {}
  // A change of the device list (on the GUI thread).
  virtual void tunerDeviceChanged(const foundation::Dictionary& /*userInfo*/) {}

  // The pictures of the numbered frames `format` (a printf format of one unsigned number) from 1
  // to `count`; missing pictures are left out.
  static std::vector<QPixmap> framesNamed(const char* format, unsigned count);

  bool animating() const { return mAnimating; }
  int32_t animatingCount() const { return mAnimatingCount; }
  size_t frameCount() const { return mAnimationImages.size(); }
  // The frame list (replaced while running: the index goes on and wraps at the new length).
  void setAnimationImages(std::vector<QPixmap> frames) { mAnimationImages = std::move(frames); }

 protected:
  // The base's set-up, after the subclass gave it its views.
  void setUp();
  // The "no tuner" text.
  std::string noTunerTextKey() const;
  // Cancels this pane's pending animation step.
  void cancelAnimationStep();
  // Schedules `step` on the main executor after 0.1 s, tagged for this pane.
  void scheduleAnimationStep(void (BaseConnectionViewController::*step)());
  // Steps through `frames` in `view`: the shared stepping of the base and reverse animations.
  void stepAnimation(std::vector<QPixmap>& frames, QLabel* view,
                     void (BaseConnectionViewController::*step)());
  // Runs `work` on the GUI thread while the pane lives: at once when already there.
  void onGui(std::function<void()> work);

  QLabel* baseMessageField = nullptr;
  QLabel* baseAnimationImageView = nullptr;
  QLabel* baseShapeOfMacView = nullptr;
  bool mAnimating = false;
  int32_t mAnimatingCount = 0;
  std::vector<QPixmap> mAnimationImages;

 private:
  struct Alive;
  std::shared_ptr<Alive> alive_;
  std::string tag_;
  foundation::ObserverToken deviceToken_;
  foundation::ObserverToken stateToken_;
};

}  // namespace zeph::ui
