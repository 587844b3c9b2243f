// The playback on-screen display: the recording's title, position and remaining time, a seek
// bar, play, pause, go-to-start, skips with the accumulated skip shown, a busy screen with a
// spinner, close, and the base's audio, search and popover. It drives the model's playback
// control and follows its state.
//
// Threads: the playback control reports on any thread; its changes are handled on the main
// executor. The selection's end ("WillDeselectMediaContentNotification") lets the control go on
// the posting thread, so the control and its observations are guarded.
#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "OsdView.h"
#include "OsdViewController.h"
#include "app/common/Model/FileContent/FileContent.h"

namespace zeph::app {
class PlayControl;
class RecPlayController;
}  // namespace zeph::app

namespace zeph::ui {

class ActivityIndicator;

class PlayOsdView : public OsdView {
  Q_OBJECT

 public:
  explicit PlayOsdView(QWidget* parent = nullptr);
  // The outlets, `resetAppearance`, the spinner running, the close button white, the line,
  // then the base's set-up.
  void awakeFromNib() override;

  void resetAppearance();
  void setEventInfoWithTitleText(const std::string& title, const std::string& position,
                                 const std::string& remained);
  void setProgress(double progress, const std::string& position, const std::string& remained);
  void play();
  void pause();
  void changePauseState(bool paused);
  void busy(bool busy);
  void parentalLock(bool locked);
  void skipForward(const QString& text);
  void skipBackward(const QString& text);

  QAbstractButton* headButton = nullptr;
  QAbstractButton* playButton = nullptr;
  QAbstractButton* pauseButton = nullptr;
  QAbstractButton* closeButton = nullptr;
  QWidget* playStateBackgroundView = nullptr;
  QAbstractButton* skipBackButton = nullptr;
  QAbstractButton* skipForwardButton = nullptr;
  OsdSlider* seekBar = nullptr;
  QWidget* busyScreen = nullptr;
  ActivityIndicator* activityIndicator = nullptr;
  QLabel* skipForwardOsdImage = nullptr;
  QLabel* skipForwardText = nullptr;
  QLabel* skipBackOsdImage = nullptr;
  QLabel* skipBackText = nullptr;
  QWidget* verticalLine = nullptr;

 private:
  void hideSkipIndicators();
  // Every transport, audio and window control, enabled or not.
  void enableControls(bool enable, bool skipButtonsToo);
};

class PlayOsdViewController : public OsdViewController {
  Q_OBJECT

 public:
  explicit PlayOsdViewController(QObject* parent = nullptr);
  ~PlayOsdViewController() override;
  bool isRec() const override { return true; }
  PlayOsdView* playView() const;

  void initAppearances();
  void updateProgress();
  static std::string stringFromTimeInterval(double seconds);
  void disposePlayControl();
  void goToRecList();
  // Stops the transfer, deselects the recording, then the recorded list.
  void closeButtonPressed();
  // The bridge's stop: deselects, then stops the transfer; the view stays.
  void stopButtonPressed();
  void playButtonPressed();
  void pauseButtonPressed();
  void headButtonPressed();
  void skipForwardButtonPressed();
  void skipBackButtonPressed();
  // The seek bar moved: how it moved picks the control's operation.
  void sliderValueChanged(OsdSlider* sender, int phase);
  void seek(double position);
  void startDraggingSeekbarWithNormalizedPos(double position);
  void seekbarValueChangeWithNormalizedPos(double position);
  void endDraggingSeekbarWithNormalizedPos(double position);
  void searchButtonPressed() override;
  void infoButtonPressed(QWidget* button) override;
  // The argument-less form answers the playing item.
  app::FileContentPtr infoButtonPressed();
  void cleanup() override;

  std::shared_ptr<app::PlayControl> playControl() const;
  app::FileContentPtr playingContent() const;

 private:
  void awakeFromNib() override;
  void skipRepeatStateChanged(int64_t state);
  // Runs the work with the playback control on the control's executor (at once when already
  // there): its calls wait on the receiver, so they never run on the main thread there.
  void withPlayControl(std::function<void(app::PlayControl&)> work);

  mutable std::mutex mutex_;
  std::shared_ptr<app::PlayControl> playControl_;
  std::vector<foundation::ObserverToken> controlTokens_;
  app::FileContentPtr playingContent_;
  std::vector<foundation::ObserverToken> tokens_;
};

}  // namespace zeph::ui
