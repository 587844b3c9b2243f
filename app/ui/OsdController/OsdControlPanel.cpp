/*
 * Swaps the on-screen display inside the panel's view. switchOsd removes the current one through
 * cleanup, then builds the other kind and adds its view to the layout. `osd_` owns the controller,
 * and `osdViewController_` points to the same object.
 */
#include "OsdControlPanel.h"

#include "OsdView.h"
#include "OsdViewController.h"
#include "PlayOsdViewController.h"
#include "TvOsdViewController.h"
#include "ui_OsdControlPanel.h"

namespace zeph::ui {

OsdControlPanel::OsdControlPanel(QObject* parent) : QObject(parent), view_(new QWidget) {
  Ui::OsdControlPanel ui;
  ui.setupUi(view_.get());
  view_->setAttribute(Qt::WA_TranslucentBackground);
}

OsdControlPanel::~OsdControlPanel() { cleanup(); }

bool OsdControlPanel::isRec() const { return osd_ && osd_->isRec(); }

void OsdControlPanel::switchOsd(bool rec) {
  // isRec() is also false with no display, so `osd_` is tested too: the first switchOsd(false)
  // must still build one.
  if (osd_ && osd_->isRec() == rec) return;
  cleanup();
  std::unique_ptr<OsdViewController> next;
  if (rec)
    next = std::make_unique<PlayOsdViewController>();
  else
    next = std::make_unique<TvOsdViewController>();
  OsdView* v = next->view();
  v->setObjectName(rec ? "PlayOsdViewController" : "TvOsdViewController");
  view_->layout()->addWidget(v);
  v->setGeometry(view_->rect());
  v->show();
  osdViewController_ = next.get();
  osd_ = std::move(next);
}

void OsdControlPanel::cleanup() {
  if (!osd_) return;
  osd_->cleanup();
  // The view is unparented before the controller goes, so the panel's view no longer has it as a
  // child to delete.
  if (OsdView* v = osd_->view()) {
    view_->layout()->removeWidget(v);
    v->setParent(nullptr);
  }
  osdViewController_ = nullptr;
  osd_.reset();
}

}  // namespace zeph::ui
