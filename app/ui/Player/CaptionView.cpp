/*
 * Connects one caption output to a Qt widget. Once createCaptionOutput has run, the output's view
 * calls back for redraws, removal and hidden changes, and paintEvent has that view draw into
 * image_, which is then painted on the widget. The callbacks hold only a weak reference to alive_,
 * a cell with the widget's address that the destructor nulls, so a late call finds nothing to
 * touch.
 */
#include "CaptionView.h"

#include <QPaintEvent>
#include <QPainter>

#include "app/common/Log/TQLog.h"
#include "app/common/Model/CaptionOut/CaptionController.h"
#include "app/common/Model/CaptionOut/CaptionOutput.h"
#include "app/common/Model/CaptionOut/SubtitleView.h"
#include "app/common/Model/Control/Control.h"
#include "platform/canvas/canvas.h"
#include "platform/foundation/executor.h"

namespace zeph::ui {

CaptionView::CaptionView(int64_t type, std::shared_ptr<app::Control> control, QWidget* parent)
    : QWidget(parent),
      type_(type),
      control_(std::move(control)),
      alive_(std::make_shared<CaptionView*>(this)) {
  setObjectName(type == app::CaptionController::kKindSubtitle ? QStringLiteral("subtitleView")
                                                              : QStringLiteral("textsuperView"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
}

CaptionView::~CaptionView() {
  *alive_ = nullptr;
  destroyCaptionOutput();
}

std::shared_ptr<app::CaptionController> CaptionView::controller() const {
  return control_ ? std::dynamic_pointer_cast<app::CaptionController>(control_->captionController())
                  : nullptr;
}

void CaptionView::createCaptionOutput() {
  // One output per widget: a repeated call does nothing, while a call that got no output leaves
  // output_ null and can be tried again.
  if (output_) return;
  auto caption = controller();
  if (!caption) {
    TQLog("caption view %lld: no caption controller", static_cast<long long>(type_));
    return;
  }
  output_ = caption->createCaptionOutputForType(type_);
  if (!output_ || !output_->view()) return;
  SubtitleView* view = output_->view();
  // Resizes before this point had no view to reach, so the current size is handed over here.
  view->setFrameSize({static_cast<double>(width()), static_cast<double>(height())});
  std::weak_ptr<CaptionView*> alive = alive_;
  // Redraw requests come on the main executor; hidden changes on the thread that set them.
  view->setNeedsDisplayHandler([alive](const canvas::Rect&) {
    if (auto a = alive.lock(); a && *a) (*a)->update();
  });
  view->setRemoveFromSuperviewHandler([alive] {
    if (auto a = alive.lock(); a && *a) (*a)->hide();
  });
  hiddenToken_ = view->hidden().observe(
      [alive](const bool& hidden) {
        auto apply = [alive, hidden] {
          if (auto a = alive.lock(); a && *a) (*a)->setVisible(!hidden);
        };
        // Widgets may be shown or hidden only on the GUI thread, so a change from another thread
        // is posted.
        if (foundation::mainExecutor().isCurrent())
          apply();
        else
          foundation::mainExecutor().post(apply);
      },
      true);
  // The stored setting shown by the new output (the receiver has it from the stored settings
  // the facade hands every new receiver, off the main thread).
  int setting = 0;
  if (type_ == app::CaptionController::kKindSubtitle)
    caption->getSubtitleSetting(&setting);
  else
    caption->getTextSuperSetting(&setting);
  output_->changeLanguage(setting);
}

void CaptionView::destroyCaptionOutput() {
  if (!output_) return;
  // The callbacks are detached before the output is released, so a view still held elsewhere no
  // longer reaches this widget.
  hiddenToken_.reset();
  if (SubtitleView* view = output_->view()) {
    view->setNeedsDisplayHandler({});
    view->setRemoveFromSuperviewHandler({});
  }
  output_.reset();
  if (auto caption = controller()) caption->destroyCaptionOutputForType(type_);
}

void CaptionView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (output_ && output_->view())
    output_->view()->setFrameSize({static_cast<double>(width()), static_cast<double>(height())});
}

void CaptionView::paintEvent(QPaintEvent* event) {
  if (!output_ || !output_->view() || width() <= 0 || height() <= 0) return;
  const qreal scale = devicePixelRatioF();
  // The image is in device pixels: a 101 by 50 widget at ratio 1.5 gets 152 by 75 (151.5 rounds
  // up).
  const QSize pixels(qRound(width() * scale), qRound(height() * scale));
  if (image_.size() != pixels) image_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
  // The image is kept between paints, so without this old text would show through the new.
  image_.fill(Qt::transparent);
  {
    canvas::Canvas canvas(image_.bits(), image_.width(), image_.height(),
                          static_cast<int>(image_.bytesPerLine()));
    // Lets the view draw in widget units: at ratio 2, x = 50 lands on pixel 100.
    if (scale != 1.0) canvas.scale(scale, scale);
    const QRect dirty = event->rect();
    output_->view()->drawRect(
        {static_cast<double>(dirty.x()), static_cast<double>(dirty.y()),
         static_cast<double>(dirty.width()), static_cast<double>(dirty.height())},
        canvas);
  }
  ++paints_;
  QPainter painter(this);
  // With the ratio set, a 200 pixel wide image at ratio 2 covers 100 widget units, not 200.
  image_.setDevicePixelRatio(scale);
  painter.drawImage(QPoint(0, 0), image_);
}

}  // namespace zeph::ui
