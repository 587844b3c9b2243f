// The player tab: the one entry that plays a live channel or a recording. It refuses a live
// channel while a live channel records and anything while a channel scan runs, installs the
// player item on the player bridge and hands the source to the AV player.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "AVPlayerViewController.h"
#include "app/common/Model/Player/PlayerItem.h"

namespace zeph::app {
class Control;
}

namespace zeph::ui {

class PlayerViewController : public QWidget {
 public:
  explicit PlayerViewController(std::shared_ptr<app::Control> control, QWidget* parent = nullptr);
  ~PlayerViewController() override;
  PlayerViewController(const PlayerViewController&) = delete;
  PlayerViewController& operator=(const PlayerViewController&) = delete;

  // Plays the source (none: stops). Every call restarts playback: forcePlay changes nothing.
  void play(const app::PlaybackSourcePtr& source, bool forcePlay);
  void restart();
  bool isRecPlay() const;
  app::PlaybackSourcePtr playingSource() const;
  // The on-screen display the panel shows now (none once closed).
  OsdViewController* osdViewController() const;
  // Adds the view over the video.
  void addSubview(QWidget* view);
  void closeAutoMessage() {}
  bool canCloseAutoMessage() const { return false; }
  // Before the window closes: the AV player cleans up and goes.
  void prepairToClose();

  // What tells whether a recording runs (default: the facade's device).
  void setRecordingQuery(std::function<bool()> query) { isRecording_ = std::move(query); }

  AVPlayerViewController* avplayerViewController() const { return avplayer_; }
  QWidget* videoView() const { return avplayer_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  const std::shared_ptr<app::Control> control_;
  // The alert of a change refused while recording, posted to the main executor.
  static void refuseWhileRecording();

  QPointer<AVPlayerViewController> avplayer_;
  std::function<bool()> isRecording_;
};

}  // namespace zeph::ui
