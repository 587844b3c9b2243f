// The result page of a channel scan while it runs: a bar from 0 to 1 and the percentage.
#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class ProgressViewController;
}

namespace zeph::ui {

class ProgressViewController : public QWidget {
 public:
  explicit ProgressViewController(QWidget* parent = nullptr);
  ~ProgressViewController() override;

  double progress() const { return progress_; }
  // The bar at the value and the label "N%", N the integer part of value x 100.
  void setProgress(double value);

  Ui::ProgressViewController& ui() { return *ui_; }

 private:
  std::unique_ptr<Ui::ProgressViewController> ui_;
  double progress_ = 0;
};

}  // namespace zeph::ui
