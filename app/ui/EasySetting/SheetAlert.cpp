/*
 * Builds a message box that deletes itself on closing, opens it without blocking, then reports it
 * to the tap.
 */
#include "SheetAlert.h"

#include <QMessageBox>
#include <QPushButton>

#include "FinishingViewController.h"
#include "app/ui/Shell/WindowFrames.h"

namespace zeph::ui {
namespace {

SheetAlertTap& tap() {
  static SheetAlertTap t;
  return t;
}

}  // namespace

QMessageBox* showSheetAlert(QWidget* page, const char* key) {
  QWidget* window = page ? page->window() : nullptr;
  auto* box = new QMessageBox(window);
  box->setWindowTitle(applicationName());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName("sheetAlert");
  box->setText(localized(key));
  box->addButton(localized("OK"), QMessageBox::AcceptRole);
  // Without a page there is no window to block, so the whole application is.
  box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
  box->open();
  // The tap gets the key, not the localised text.
  if (tap()) tap()(key, box);
  return box;
}

void setSheetAlertTap(SheetAlertTap t) { tap() = std::move(t); }

}  // namespace zeph::ui
