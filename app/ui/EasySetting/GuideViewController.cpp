/*
 * Fills the generated form with localised texts and a picture chosen by the kind of machine, and
 * turns a click on Next into `done`, which reaches the delegate.
 */
#include "GuideViewController.h"

#include <QPixmap>

#include "ui_GuideViewController.h"

namespace zeph::ui {

GuideViewController::GuideViewController(const std::function<QPixmap(const std::string&)>& image,
                                         bool isNoteType, QWidget* parent)
    : FinishingViewController(parent), ui_(std::make_unique<Ui::GuideViewController>()) {
  ui_->setupUi(this);
  ui_->titleField->setText(localized("GuideTitle"));
  ui_->guideText->setText(localized("GuideText"));
  ui_->nextButton->setText(localized("Next"));
  if (image) ui_->shapeOfMacImageView->setPixmap(image(isNoteType ? "nl_macbook" : "nl_imac"));
  connect(ui_->nextButton, &QPushButton::clicked, this, [this] { done(); });
}

// Defined here, where the form class is complete, as unique_ptr needs.
GuideViewController::~GuideViewController() = default;

}  // namespace zeph::ui
