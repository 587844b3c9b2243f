// The wizard's guide page: the computer and what to do before connecting.
#pragma once

#include <memory>

#include "FinishingViewController.h"

namespace Ui {
class GuideViewController;
}

namespace zeph::ui {

class GuideViewController : public FinishingViewController {
 public:
  // `image` gives a picture of the resource folder by name; `isNoteType` whether the machine is
  // a notebook.
  GuideViewController(const std::function<QPixmap(const std::string&)>& image, bool isNoteType,
                      QWidget* parent = nullptr);
  ~GuideViewController() override;
  Ui::GuideViewController& ui() { return *ui_; }

 private:
  std::unique_ptr<Ui::GuideViewController> ui_;
};

}  // namespace zeph::ui
