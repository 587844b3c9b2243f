// An overlay that shows one caption output (1 captions, 2 superimposed text) of the control
// facade's caption controller: the output's view gets this widget's size, follows its hidden
// flag, and each redraw it asks for repaints the widget, which has the view draw into a
// premultiplied image over the widget's pixels. Transparent to the mouse.
#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "platform/foundation/observer_token.h"

class CaptionOutput;

namespace zeph::app {
class CaptionController;
class Control;
}  // namespace zeph::app

namespace zeph::ui {

class CaptionView : public QWidget {
 public:
  CaptionView(int64_t type, std::shared_ptr<app::Control> control, QWidget* parent = nullptr);
  ~CaptionView() override;
  CaptionView(const CaptionView&) = delete;
  CaptionView& operator=(const CaptionView&) = delete;

  int64_t type() const { return type_; }
  const std::shared_ptr<CaptionOutput>& captionOutput() const { return output_; }
  // Once: the output of this type from the caption controller, shown here, and the stored
  // caption settings passed to it.
  void createCaptionOutput();
  // Drops the output and tells the caption controller.
  void destroyCaptionOutput();
  // Paints since the output was made (for drivers and tests).
  int paints() const { return paints_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<app::CaptionController> controller() const;

  const int64_t type_;
  const std::shared_ptr<app::Control> control_;
  std::shared_ptr<CaptionOutput> output_;
  std::shared_ptr<CaptionView*> alive_;
  foundation::ObserverToken hiddenToken_;
  QImage image_;
  int paints_ = 0;
};

}  // namespace zeph::ui
