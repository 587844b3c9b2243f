/*
 * Binds the widgets of the interface file to member pointers and writes texts, fonts, mute state
 * and volume into them. OsdView builds the programme popover during its own set-up and owns it,
 * while InfoPopoverView fills the popover's fields from an EventInfo. The set-up must run after
 * the interface file has created the child widgets, since they are found by object name. Outlets
 * that are not found stay null, and the setters skip them.
 */
#include "OsdView.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollBar>
#include <QTextEdit>

#include "OsdTexts.h"
#include "OsdWidgets.h"
#include "ui_InfoPopoverView.h"

namespace zeph::ui {

QString qtext(const std::string& text) { return QString::fromStdString(text); }

// ---- InfoPopoverView

InfoPopoverView::InfoPopoverView(QWidget* parent) : FadeoutBlockingSubview(parent) {}

void InfoPopoverView::awakeFromNib() {
  FadeoutBlockingSubview::awakeFromNib();
  titleTextField = findChild<QLabel*>("titleTextField");
  timeTextField = findChild<QLabel*>("timeTextField");
  serviceTextField = findChild<QLabel*>("serviceTextField");
  descriptionTextView = findChild<QTextEdit*>("descriptionTextView");
  genreTextField = findChild<QLabel*>("genreTextField");
  nextProgramIsTextField = findChild<QLabel*>("nextProgramIsTextField");
  nextProgramTimeTextField = findChild<QLabel*>("nextProgramTimeTextField");
  nextProgramTitleTextField = findChild<QLabel*>("nextProgramTitleTextField");
  // The text edit is its own scroll area, so both pointers name the same widget and workAround()
  // scrolls the description through this one.
  scrollView = descriptionTextView;
  setIsFadeoutable(false);
}

// An empty function leaves the fonts as they are. The body font is made once and shared by the
// remaining fields.
void InfoPopoverView::setFonts(const std::function<QFont(double)>& captionFont) {
  if (!captionFont) return;
  if (titleTextField) titleTextField->setFont(captionFont(16));
  const QFont body = captionFont(13);
  for (QWidget* w : std::initializer_list<QWidget*>{
           timeTextField, serviceTextField, genreTextField, descriptionTextView,
           nextProgramIsTextField, nextProgramTimeTextField, nextProgramTitleTextField})
    if (w) w->setFont(body);
}

// A null info clears the fields and hides the next-programme label, so no text of an earlier
// programme stays behind.
void InfoPopoverView::setEventInfo(const EventInfo* info) {
  auto set = [](QLabel* label, const std::string& text) {
    if (label) label->setText(qtext(text));
  };
  set(titleTextField, info ? info->title : "");
  set(timeTextField, info ? info->time : "");
  set(serviceTextField, info ? info->service : "");
  set(genreTextField, info ? info->genre : "");
  set(nextProgramTimeTextField, info ? info->nextProgramTime : "");
  set(nextProgramTitleTextField, info ? info->nextProgramTitle : "");
  if (nextProgramIsTextField) nextProgramIsTextField->setHidden(!info || info->isNextProgramEmpty);
  if (descriptionTextView)
    descriptionTextView->setPlainText(qtext(info ? info->eventDescription : ""));
}

// Setting a scroll bar to the value it already has does nothing, so it is moved to 1 first to make
// the step back to 0 a real change. When the text fits, the range is empty and both calls stay at
// 0.
void InfoPopoverView::workAround() {
  if (!scrollView) return;
  QScrollBar* bar = scrollView->verticalScrollBar();
  bar->setValue(1);
  bar->setValue(0);
}

// ---- OsdView

OsdView::OsdView(QWidget* parent) : FadeoutBackgroundView(parent) {}

// Defined here because the header only forward-declares InfoPopover, and the unique_ptr needs the
// complete type to delete it.
OsdView::~OsdView() = default;

void OsdView::awakeFromNib() {
  FadeoutBackgroundView::awakeFromNib();
  titleLabel = outlet<QLabel>("titleLabel");
  muteButton = outlet<QAbstractButton>("muteButton");
  unmuteButton = outlet<QAbstractButton>("unmuteButton");
  volumeSlider = outlet<OsdSlider>("volumeSlider");
  searchButton = outlet<QAbstractButton>("searchButton");
  infoButton = outlet<QAbstractButton>("infoButton");
  leftTiimeLabel = outlet<QLabel>("leftTiimeLabel");
  rightTimeLabel = outlet<QLabel>("rightTimeLabel");
  controlPanelArea = outlet<FadeoutBlockingSubview>("controlPanelArea");
  sliderArea = outlet<FadeoutBlockingSubview>("sliderArea");
  // The areas are set up by hand, as finding them does not run their own set-up. An interface file
  // may lack either one.
  for (FadeoutBlockingSubview* area : {controlPanelArea, sliderArea}) {
    if (!area) continue;
    area->awakeFromNib();
    area->setPanelLook(true);
  }
  auto* content = new InfoPopoverView;
  Ui::InfoPopoverView ui;
  // The children must exist before awakeFromNib() looks them up by name.
  ui.setupUi(content);
  content->awakeFromNib();
  content->setRespondMouse(false);
  infoPopover = std::make_unique<InfoPopover>(content);
  infoPopover->setObjectName("infoPopover");
}

InfoPopoverView* OsdView::infoPopoverView() const {
  // The cast holds because awakeFromNib() gives the popover an InfoPopoverView; other content
  // would break it.
  return infoPopover ? static_cast<InfoPopoverView*>(infoPopover->contentView()) : nullptr;
}

void OsdView::mute(bool muted) {
  // Exactly one of the two buttons is visible at a time, so together they act as a toggle.
  if (unmuteButton) unmuteButton->setHidden(!muted);
  if (muteButton) muteButton->setHidden(muted);
}

void OsdView::setVolume(float volume) {
  if (volumeSlider) volumeSlider->setDoubleValue(volume);
}

// Takes the face from the new font and the size from the old one. A font sized in pixels reports a
// point size of -1, so its pixel size is carried over instead: an old 12-pixel title stays at 12
// pixels whatever size the new font has.
QFont OsdView::changedFont(const QFont& oldFont, const QFont& newFont) {
  QFont font = newFont;
  if (oldFont.pointSizeF() > 0)
    font.setPointSizeF(oldFont.pointSizeF());
  else
    font.setPixelSize(oldFont.pixelSize());
  return font;
}

void OsdView::setFont(const QFont& font) {
  if (titleLabel) titleLabel->setFont(changedFont(titleLabel->font(), font));
}

}  // namespace zeph::ui
