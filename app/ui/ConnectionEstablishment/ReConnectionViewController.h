// The reconnecting pane of the connection window: the session's progress over the animation (a
// reverse animation with the earth when the model connects through the tunnel). Its connection
// state: 1 the normal animation, 2 the reverse one, 0 after a failure (the next step stops the
// animation and hides the pictures), 3 as 1.
#pragma once

#include <memory>
#include <vector>

#include "BaseConnectionViewController.h"

namespace Ui {
class ReConnectionViewController;
}

namespace zeph::ui {

class ReConnectionViewController : public BaseConnectionViewController {
 public:
  explicit ReConnectionViewController(QWidget* parent = nullptr);
  ~ReConnectionViewController() override;

  void runAnimation() override;
  void searchFinished() override;
  void searchFailed() override;
  void tunerDeviceChanged(const foundation::Dictionary& userInfo) override;

  int32_t connectionState() const { return mConnectionState; }
  Ui::ReConnectionViewController& ui() { return *ui_; }

 private:
  void runReverseAnimation();

  std::unique_ptr<Ui::ReConnectionViewController> ui_;
  int32_t mConnectionState = 0;
  std::vector<QPixmap> mReverseAnimationImages;
};

}  // namespace zeph::ui
