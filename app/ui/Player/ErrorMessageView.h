// An overlay that follows the current screen error: each change of the screen-error
// controller's current error (reported on any thread) marks it for redisplay on the GUI thread
// while it is in a view tree. It draws nothing of its own and lets the mouse through.
#pragma once

#include <QWidget>
#include <memory>

#include "platform/foundation/observer_token.h"

namespace zeph::ui {

class ErrorMessageView : public QWidget {
 public:
  explicit ErrorMessageView(QWidget* parent = nullptr);
  ~ErrorMessageView() override;
  ErrorMessageView(const ErrorMessageView&) = delete;
  ErrorMessageView& operator=(const ErrorMessageView&) = delete;

  // Once: stops following the errors.
  void cleanup();
  bool isFinished() const { return isFinished_; }
  // Redisplays asked for since it was made (for tests and drivers).
  int redisplays() const { return redisplays_; }

 private:
  void currentErrorChanged();

  std::shared_ptr<ErrorMessageView*> alive_;
  foundation::ObserverToken token_;
  bool isFinished_ = false;
  int redisplays_ = 0;
};

}  // namespace zeph::ui
