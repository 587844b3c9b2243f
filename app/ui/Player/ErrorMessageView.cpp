/*
 * Requests and counts a redisplay for screen-error notifications until cleanup; those from other
 * threads are posted to the main executor, and alive_, nulled by the destructor, turns a late one
 * into a no-op.
 */
#include "ErrorMessageView.h"

#include "app/common/Model/ScreenError/ScreenError.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/notification_center.h"

namespace zeph::ui {

ErrorMessageView::ErrorMessageView(QWidget* parent)
    : QWidget(parent), alive_(std::make_shared<ErrorMessageView*>(this)) {
  setObjectName(QStringLiteral("errorMessageView"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  std::weak_ptr<ErrorMessageView*> alive = alive_;
  token_ = foundation::NotificationCenter::defaultCenter().addObserver(
      app::ScreenErrorUpdatedNotification, [alive](const foundation::Notification&) {
        auto apply = [alive] {
          if (auto a = alive.lock(); a && *a) (*a)->currentErrorChanged();
        };
        if (foundation::mainExecutor().isCurrent())
          apply();
        else
          foundation::mainExecutor().post(apply);
      });
}

ErrorMessageView::~ErrorMessageView() {
  *alive_ = nullptr;
  cleanup();
}

void ErrorMessageView::cleanup() {
  if (isFinished_) return;
  // Dropping the token ends the subscription; the flag also silences work already posted to the
  // main executor.
  token_.reset();
  isFinished_ = true;
}

void ErrorMessageView::currentErrorChanged() {
  // Without a parent there is nothing on screen to refresh, so the change is not counted either.
  if (isFinished_ || !parentWidget()) return;
  ++redisplays_;
  update();
}

}  // namespace zeph::ui
