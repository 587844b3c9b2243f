// bridge-run's windows: what the application's windows do for the bridge, done on the model
// as the player view does it (the channel's item on the player bridge, the channel shown, the
// facade's next channel and tune; a recording selected on the facade's player of recordings
// with its playback control, which the playback display's buttons and seek bar drive), each
// action printed as a JSON line {"ui": ...}.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "app/common/Model/Control/Control.h"
#include "app/common/Model/Playback/PlayControl.h"
#include "app/ui/NextKorvelTV/BridgeUi.h"

namespace zeph::bridgerun {

class StandInUi : public bridge::BridgeUi {
 public:
  using Print = std::function<void(const nlohmann::json& line)>;

  // initialize: the application's initialise action once its line is printed (wipe, quit).
  StandInUi(std::shared_ptr<app::Control> control, Print print, std::function<void()> initialize);

  void orderFrontMainWindow() override;
  void showMainWindow() override;
  void selectChannel(const app::ChannelPtr& channel, bool gotoViewer) override;
  void toggleFullScreen() override;
  bool isFullScreen() override;
  void changeToPreviewHtml() override;
  void play(const app::PlaybackSourcePtr& source, bool gotoViewer) override;
  app::PlaybackSourcePtr playingSource() override;
  SourceKind playingSourceKind() override;
  void restartPlayer() override;
  OsdKind osdKind() override;
  void setAudioVolume(float volume) override;
  void muteButtonPressed() override;
  void unmuteButtonPressed() override;
  void searchButtonPressed() override;
  void infoButtonPressed() override;
  void pauseButtonPressed() override;
  void playButtonPressed() override;
  void stopButtonPressed() override;
  void startDraggingSeekbar(double fraction) override;
  void seekbarValueChange(double fraction) override;
  void endDraggingSeekbar(double fraction) override;
  void initialize() override;
  void selectChannelUp() override;
  void selectChannelDown() override;
  void showManagementWindow() override;
  void changeManagementHtml(int64_t windowType) override;
  void showSettingsWindow() override;
  void closeFirstRunWindow() override;

  // The main window enters or leaves full screen (posts "ChangeFullScreenNotification").
  void setFullScreen(bool on);

 private:
  // Plays the channel as the player view does; the result of the tune, or why not.
  nlohmann::json play(const app::ChannelPtr& channel);
  void step(int direction);
  // Ends the recording's playback (its control disposed, the recording deselected).
  void endPlayback();
  std::shared_ptr<app::PlayControl> playControl();
  void printSeek(const char* what, double fraction, int32_t result);

  const std::shared_ptr<app::Control> control_;
  const Print print_;
  const std::function<void()> initialize_;
  std::mutex mutex_;
  app::ChannelPtr playing_;
  app::PlaybackSourcePtr recording_;
  std::shared_ptr<app::PlayControl> playControl_;
  bool fullScreen_ = false;
};

// A channel as the lines print it.
nlohmann::json channelJson(const app::ChannelPtr& channel);

}  // namespace zeph::bridgerun
