// The base of the wizard's pages and of the connection panes: a page with a delegate that is
// told when the page is finished (`done`). A page has a delegate in the wizard and none where
// another window shows it (the settings window), and some pages behave differently by that.
#pragma once

#include <QString>
#include <QWidget>

namespace zeph::ui {

class FinishingViewController;

class FinishingDelegate {
 public:
  virtual ~FinishingDelegate() = default;
  virtual void viewControllerDidFinish(FinishingViewController* page) = 0;
};

class FinishingViewController : public QWidget {
 public:
  explicit FinishingViewController(QWidget* parent = nullptr) : QWidget(parent) {}

  FinishingDelegate* delegate() const { return delegate_; }
  void setDelegate(FinishingDelegate* delegate) { delegate_ = delegate; }

  // Tells the delegate, if any, that the page is finished.
  virtual void done();

 private:
  FinishingDelegate* delegate_ = nullptr;  // not owned: the wizard outlives its pages
};

// The localised text of a key of the default table.
QString localized(const char* key);

}  // namespace zeph::ui
