/*
 * Turns a click on one of three buttons into stored connection settings and a change of pane. The
 * three select methods differ only in the flags they pass to store(), which writes and
 * synchronises them and then calls goConnectionView(). That hides this pane and asks the window
 * controller, if one has been set, for the connection pane.
 */
#include "SelectConnectionViewController.h"

#include "ConnectionWindowController.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/ui/EasySetting/FinishingViewController.h"
#include "ui_SelectConnectionViewController.h"

namespace zeph::ui {

SelectConnectionViewController::SelectConnectionViewController(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::SelectConnectionViewController>()) {
  ui_->setupUi(this);
  ui_->messageField->setText(localized("SelectModeMessage"));
  ui_->homeModeButton->setText(localized("HomeMode"));
  ui_->remoteModeButton->setText(localized("RemoteMode"));
  ui_->remoteReservationModeButton->setText(localized("RemoteReservationMode"));
  connect(ui_->homeModeButton, &QPushButton::clicked, this, [this] { homeModeSelect(); });
  connect(ui_->remoteModeButton, &QPushButton::clicked, this, [this] { remoteModeSelect(); });
  connect(ui_->remoteReservationModeButton, &QPushButton::clicked, this,
          [this] { remoteReservationModeSelect(); });
}

SelectConnectionViewController::~SelectConnectionViewController() = default;

// All three keys are written on every choice, so nothing of an earlier mode survives. They are
// synchronised before the pane changes, so the next pane starts with the new mode already stored.
void SelectConnectionViewController::store(bool localMode, bool viaTunnel, bool remoteReservation) {
  UDSetBool(localMode, "LocalMode");
  UDSetBool(viaTunnel, "viaTunnel");
  UDSetBool(remoteReservation, "RemoteReservation");
  UDSynchronize();
  goConnectionView();
}

void SelectConnectionViewController::homeModeSelect() { store(true, false, false); }
void SelectConnectionViewController::remoteModeSelect() { store(false, true, false); }
void SelectConnectionViewController::remoteReservationModeSelect() { store(false, true, true); }

void SelectConnectionViewController::goConnectionView() {
  // Hidden at once, since the pane itself may outlive this call.
  hide();
  // The window controller drops this pane (later: this is its own button's handler).
  if (mSuperWindowController) mSuperWindowController->showConnectionViewController();
}

}  // namespace zeph::ui
