// The on-screen display's base view and the programme popover's content. The outlets are the
// interface file's widgets of those names, found at set-up.
#pragma once

#include <QFont>
#include <memory>

#include "FadeoutViews.h"

class QAbstractButton;
class QLabel;
class QScrollArea;
class QTextEdit;

namespace zeph::ui {

class EventInfo;
class InfoPopover;
class OsdSlider;

// The popover's content: the programme's texts. Not fadeoutable; it does not block by hovering.
class InfoPopoverView : public FadeoutBlockingSubview {
  Q_OBJECT

 public:
  explicit InfoPopoverView(QWidget* parent = nullptr);
  // The base set-up, the outlets, the caption font at 16 points for the title and 13 for the
  // rest; not fadeoutable.
  void awakeFromNib() override;
  void setFonts(const std::function<QFont(double)>& captionFont);
  // Fills the fields; the next-programme label hides when there is none.
  void setEventInfo(const EventInfo* info);
  // Scrolls the description to its top.
  void workAround();

  QLabel* titleTextField = nullptr;
  QLabel* timeTextField = nullptr;
  QLabel* serviceTextField = nullptr;
  QTextEdit* descriptionTextView = nullptr;
  QLabel* genreTextField = nullptr;
  QLabel* nextProgramIsTextField = nullptr;
  QLabel* nextProgramTimeTextField = nullptr;
  QLabel* nextProgramTitleTextField = nullptr;
  QTextEdit* scrollView = nullptr;  // the description scrolls itself
};

class OsdView : public FadeoutBackgroundView {
  Q_OBJECT

 public:
  explicit OsdView(QWidget* parent = nullptr);
  ~OsdView() override;
  // The base set-up, the outlets, the two areas' look and the popover (its content not
  // answering the mouse).
  void awakeFromNib() override;

  // Muted: the unmute button shows and the mute button hides; the other way round otherwise.
  void mute(bool muted);
  void setVolume(float volume);
  // The title label takes the face at its own size.
  virtual void setFont(const QFont& font);
  static QFont changedFont(const QFont& oldFont, const QFont& newFont);
  // The popover's content (null before set-up).
  InfoPopoverView* infoPopoverView() const;

  QLabel* titleLabel = nullptr;
  QAbstractButton* muteButton = nullptr;
  QAbstractButton* unmuteButton = nullptr;
  OsdSlider* volumeSlider = nullptr;
  QAbstractButton* searchButton = nullptr;
  QAbstractButton* infoButton = nullptr;
  QLabel* leftTiimeLabel = nullptr;
  QLabel* rightTimeLabel = nullptr;
  FadeoutBlockingSubview* controlPanelArea = nullptr;
  FadeoutBlockingSubview* sliderArea = nullptr;
  std::unique_ptr<InfoPopover> infoPopover;

 protected:
  // An outlet of that name, or null.
  template <class T>
  T* outlet(const char* name) {
    return findChild<T*>(QString::fromLatin1(name));
  }
};

// Text of a label; a missing text counts as the empty string.
QString qtext(const std::string& text);

}  // namespace zeph::ui
