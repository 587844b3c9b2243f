// The on-screen display's base controller: mute and volume through the model's audio output
// (followed through its "isMuted"), the web search's fade-out reset, the programme popover and
// a 1.0 s progress timer (a tagged repeating timer of the main executor). The HTML bridge calls
// the argument-less forms; they behave as the buttons.
//
// Threads: everything runs on the main executor's thread (the GUI thread); model observations
// that come elsewhere are posted there while the controller lives.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <string>

#include "OsdEnvironment.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/observer_token.h"
#include "platform/foundation/value.h"

class QAbstractButton;

namespace zeph::ui {

class OsdView;
class OsdSlider;

// Localised text of a key of the default table.
QString osdLocalized(const char* key);
// Replaces each label's and button's text that is a key by its translation.
void localizeTexts(QWidget* root);
// Gives each widget with an "imageName" property that picture: a button's text becomes its tip.
void applyImages(QWidget* root, const std::function<QPixmap(const std::string&)>& image);

class OsdViewController : public QObject {
  Q_OBJECT

 public:
  static constexpr double kProgressInterval = 1.0;

  explicit OsdViewController(QObject* parent = nullptr);
  ~OsdViewController() override;

  OsdView* view() const { return view_; }
  // The kind: a playback display or not.
  virtual bool isRec() const = 0;

  void muteButtonPressed();
  void unmuteButtonPressed();
  void volumeSliderValueChanged(OsdSlider* slider);
  void setAudioVolume(float volume);
  virtual void searchButtonPressed();
  virtual void searchButtonPressedNext();
  virtual void infoButtonPressed(QWidget* button);
  void infoButtonPressedNext(QWidget* button);
  // The popover closes: its content no longer blocks. Answers YES.
  bool popoverShouldClose();
  // Restarts the 1.0 s progress timer with the user info.
  void restartTimerWithUserInfo(const foundation::Dictionary& userInfo);
  virtual void progressTimerTicked(const foundation::Dictionary& userInfo);
  // Stops following the audio output and unregisters every fade-out client (then lets the
  // controls fade again: nothing blocks any more).
  virtual void cleanup();

  bool isRegistered() const { return isRegistered_; }
  bool isProgressTimerRunning() const { return timerRunning_; }

 protected:
  // Takes the view made from the interface file and runs the set-up.
  void setView(OsdView* view);
  virtual void awakeFromNib();
  const OsdEnvironment& env() const { return environment_; }
  std::weak_ptr<const int> aliveToken() const { return alive_; }
  std::shared_ptr<app::Control> control() const;
  foundation::NotificationCenter& center() const;
  // Runs the block on the main executor while the controller lives (at once when already
  // there and `inline` is set).
  void onMain(std::function<void()> block, bool inlineOnMain = false);

 private:
  void isMutedChanged(bool muted);

  OsdEnvironment environment_;
  QPointer<OsdView> view_;
  const std::string timerTag_;
  bool timerRunning_ = false;
  bool isRegistered_ = false;
  foundation::ObserverToken mutedToken_;
  std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
};

}  // namespace zeph::ui
