/*
 * Shows the progress of a reconnection as a message over an animated picture, with a second,
 * reversed animation for a connection through the tunnel. The constructor asks the connection
 * environment which case holds, picks views and frames to fit, and leaves the result in
 * mConnectionState. runAnimation() reads that state at each step, so searchFailed() ends the
 * animation merely by changing it. Notices of added tuners are searched for the paired one, which
 * goes to the environment for selection.
 */
#include "ReConnectionViewController.h"

#include <QColor>
#include <QPalette>
#include <QVBoxLayout>

#include "ConnectionEnvironment.h"
#include "ui_ReConnectionViewController.h"

namespace zeph::ui {

ReConnectionViewController::ReConnectionViewController(QWidget* parent)
    : BaseConnectionViewController(parent),
      ui_(std::make_unique<Ui::ReConnectionViewController>()) {
  ui_->setupUi(this);
  // The splash page's colours: light texts on its dark ground, which the pane paints itself
  // where no page shows. The page lies under the pane's texts and pictures.
  QPalette colours = palette();
  colours.setColor(QPalette::Window, QColor(0x0c, 0x13, 0x1b));
  colours.setColor(QPalette::WindowText, QColor(0xee, 0xf2, 0xf6));
  setPalette(colours);
  setAutoFillBackground(true);
  ui_->htmlView->lower();
  // Set before setUp(), because a step taken in the header's initial state 0 would hide the
  // pictures instead of moving them.
  mConnectionState = 1;
  const ConnectionEnvironment& env = connectionEnvironment();
  if (env.splashPage) {
    if (QWidget* splash = env.splashPage(ui_->htmlView)) {
      auto* layout = new QVBoxLayout(ui_->htmlView);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->addWidget(splash);
    }
  }
  // The environment's callbacks may be unset, so each is tested before it is called; an unset
  // serverReady counts as not ready.
  const bool ready = env.serverReady && env.serverReady();
  baseMessageField = ui_->messageField;
  baseAnimationImageView = ready ? ui_->animationImageViewHorizontal : ui_->animationImageView;
  (ready ? ui_->animationImageView : ui_->animationImageViewHorizontal)->hide();
  baseShapeOfMacView = ui_->shapeOfMacView;
  setUp();

  if (env.viaTunnel && env.viaTunnel()) {
    if (env.image) ui_->earthImageView->setPixmap(env.image("nl_earth"));
    ui_->animationImageView->hide();
    ui_->reverseAnimationImageView->show();
    mConnectionState = 2;
    mReverseAnimationImages = framesNamed("nl_fl_%u_data_mac", 11);
  } else {
    ui_->earthImageView->hide();
    ui_->reverseAnimationImageView->hide();
  }
  // A ready server takes precedence over the tunnel: with both true the state goes 1, 2, 1, and
  // the earth and the reverse view prepared above are hidden again.
  if (ready) {
    ui_->earthImageView->hide();
    ui_->reverseAnimationImageView->hide();
    mConnectionState = 1;
    ui_->messageField->setText(localized("ConnectingTuner"));
    setAnimationImages(framesNamed("520_fl_%02u_data_mac", 13));
  }
}

ReConnectionViewController::~ReConnectionViewController() = default;

void ReConnectionViewController::runAnimation() {
  // Cancelling first keeps a call made between two steps from leaving a second step armed; in
  // state 0 nothing is armed afterwards.
  cancelAnimationStep();
  switch (mConnectionState) {
    case 0:
      // The base animation's view too: with the helper ready it is the horizontal one, which
      // would otherwise keep showing a frozen frame.
      if (baseAnimationImageView) baseAnimationImageView->hide();
      ui_->animationImageView->hide();
      ui_->reverseAnimationImageView->hide();
      ui_->earthImageView->hide();
      mAnimating = false;
      break;
    case 1:
    case 3:
      stepAnimation(mAnimationImages, baseAnimationImageView,
                    &BaseConnectionViewController::runAnimation);
      break;
    case 2:
      stepAnimation(mReverseAnimationImages, ui_->reverseAnimationImageView,
                    &BaseConnectionViewController::runAnimation);
      break;
    default:
      break;
  }
}

void ReConnectionViewController::searchFinished() {
  BaseConnectionViewController::searchFinished();
  ui_->animationImageView->hide();
  const auto& env = connectionEnvironment();
  if (env.stopModel) env.stopModel();
}

void ReConnectionViewController::searchFailed() { mConnectionState = 0; }

void ReConnectionViewController::tunerDeviceChanged(const foundation::Dictionary& userInfo) {
  bool add = false;
  if (auto it = userInfo.find("add"); it != userInfo.end() && it->second.asBool())
    add = *it->second.asBool();
  // The paired UDN is asked for only on an addition; a removal, a notice without "add" or a
  // missing pairing ends here.
  const auto& env = connectionEnvironment();
  const auto paired = add && env.pairedTunerUDN ? env.pairedTunerUDN() : std::nullopt;
  if (!paired) return;
  if (auto it = userInfo.find("deviceList"); it != userInfo.end() && it->second.asArray())
    for (const auto& v : *it->second.asArray())
      if (auto d = v.object<app::TunerDevice>(); d && d->udn() == *paired) {
        // The first match ends the search, so a UDN listed twice is selected once.
        if (env.selectTuner) env.selectTuner(*d);
        return;
      }
}

}  // namespace zeph::ui
