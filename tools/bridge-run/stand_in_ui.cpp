/*
 * Carries out the bridge's window and player requests on the application's model and reports them
 * through print_ as JSON lines. Live channels and recordings exclude each other: starting a
 * channel first ends the recording, and a recording that starts clears playing_. mutex_ guards
 * playing_, recording_, playControl_ and fullScreen_; it is held just to read or swap them and
 * released before calls into the model, the printer or the notification center. It is not
 * recursive, so a method holding it must not call another that locks it.
 */
#include "stand_in_ui.h"

#include <cstdio>
#include <utility>

#include "app/common/Model/ChannelList/ChannelList.h"
#include "app/common/Model/ChannelScan/ChannelScanController.h"
#include "app/common/Model/Output/OutputControllers.h"
#include "app/common/Model/Playback/RecPlayController.h"
#include "app/common/Model/Player/HollisPlayer.h"
#include "app/ui/NextKorvelTV/HalmController.h"
#include "platform/foundation/notification_center.h"

namespace zeph::bridgerun {

using nlohmann::json;

// A null channel becomes JSON null, and serviceName is left out when the channel has none, so a
// reader of the lines must allow for both.
json channelJson(const app::ChannelPtr& c) {
  if (!c) return nullptr;
  json j = {{"channelRefId", c->channelRefId()}, {"originalNetworkId", c->originalNetworkId()},
            {"serviceId", c->serviceId()},       {"threeDigitNumber", c->threeDigitNumbr()},
            {"frequency", c->frequency()},       {"broadcastType", c->broadcastType()}};
  if (c->serviceName()) j["serviceName"] = *c->serviceName();
  return j;
}

StandInUi::StandInUi(std::shared_ptr<app::Control> control, Print print,
                     std::function<void()> initialize)
    : control_(std::move(control)), print_(std::move(print)), initialize_(std::move(initialize)) {}

// The window requests from here to closeFirstRunWindow print a line and change no state.
void StandInUi::orderFrontMainWindow() { print_({{"ui", "orderFront"}}); }
void StandInUi::showMainWindow() { print_({{"ui", "showWindow"}, {"windowType", 2}}); }
void StandInUi::changeToPreviewHtml() { print_({{"ui", "changeToPreviewHtml"}}); }
void StandInUi::showManagementWindow() { print_({{"ui", "showManagementWindow"}}); }
// Prints the same "showWindow" action as showMainWindow and showSettingsWindow; the windowType
// number tells them apart.
void StandInUi::changeManagementHtml(int64_t windowType) {
  print_({{"ui", "showWindow"}, {"windowType", windowType}});
}
void StandInUi::showSettingsWindow() { print_({{"ui", "showWindow"}, {"windowType", 8}}); }
void StandInUi::closeFirstRunWindow() { print_({{"ui", "toggleWindow"}, {"windowType", 12}}); }

// Callers check for null first. A refusal returns before anything is touched, so whatever was
// playing goes on and playing_ keeps its value.
json StandInUi::play(const app::ChannelPtr& channel) {
  // The player's refusals.
  if (control_->isRecording()) return "refused: recording";
  if (control_->channelScanController()->isChannelScanning()) return "refused: scanning";
  auto bridge = control_->hollisPlayer();
  if (!bridge) return "no player bridge";
  // Comes after the refusals, so a refused channel does not stop a recording's playback.
  endPlayback();
  // The item, the current channel and the next channel are set before switchChannel(), which takes
  // no argument and so has to find its target in the model.
  bridge->setPlayerItem(std::make_shared<app::ChannelPlayerItem>(channel));
  control_->channelList().setCurrentChannel(channel);
  control_->setNextChannel(channel);
  const uint32_t r = control_->switchChannel();
  control_->videoOutputController()->setPlayerViewSize(1280, 720);
  {
    std::lock_guard lock(mutex_);
    // Stored whatever the tune returned: after a failed tune the channel still counts as playing,
    // and restartPlayer() tries it again.
    playing_ = channel;
  }
  // "0x", eight digits and the terminator take 11 of the 16 bytes; a result of 0 reads
  // "0x00000000".
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", r);
  return code;
}

void StandInUi::selectChannel(const app::ChannelPtr& channel, bool gotoViewer) {
  json line = {{"ui", "selectChannel"}, {"gotoViewer", gotoViewer}};
  if (channel) {
    line["serviceId"] = channel->serviceId();
    line["originalNetworkId"] = channel->originalNetworkId();
    line["channel"] = channelJson(channel);
    line["result"] = play(channel);
  } else {
    line["result"] = "no channel";
  }
  print_(line);
}

void StandInUi::restartPlayer() {
  app::ChannelPtr channel;
  {
    std::lock_guard lock(mutex_);
    // Copied out because play() locks mutex_ itself. While a recording plays this is null, and the
    // line says "nothing playing".
    channel = playing_;
  }
  print_({{"ui", "restart"}, {"result", channel ? play(channel) : json("nothing playing")}});
}

void StandInUi::toggleFullScreen() {
  bool on = false;
  {
    std::lock_guard lock(mutex_);
    on = !fullScreen_;
  }
  // Printed before the state changes, so this line precedes whatever the notification leads to.
  // The lock is already released, as setFullScreen() takes it again.
  print_({{"ui", "fullScreen"}, {"fullscreen", on}});
  setFullScreen(on);
}

void StandInUi::setFullScreen(bool on) {
  {
    std::lock_guard lock(mutex_);
    fullScreen_ = on;
  }
  // Posted with the lock released, so an observer that calls isFullScreen() does not deadlock.
  foundation::NotificationCenter::defaultCenter().post(bridge::ChangeFullScreenNotification);
}

bool StandInUi::isFullScreen() {
  std::lock_guard lock(mutex_);
  return fullScreen_;
}

bridge::BridgeUi::SourceKind StandInUi::playingSourceKind() {
  std::lock_guard lock(mutex_);
  // The recording is tested first here, in osdKind() and in playingSource(), so the three agree on
  // what is playing.
  if (recording_) return SourceKind::kRecording;
  return playing_ ? SourceKind::kLive : SourceKind::kNone;
}

bridge::BridgeUi::OsdKind StandInUi::osdKind() {
  std::lock_guard lock(mutex_);
  if (recording_) return OsdKind::kPlayback;
  return playing_ ? OsdKind::kLive : OsdKind::kNone;
}

void StandInUi::play(const app::PlaybackSourcePtr& source, bool gotoViewer) {
  json line = {{"ui", "play"}, {"gotoViewer", gotoViewer}};
  // Rejected before endPlayback(), so an unusable source leaves the current playback running.
  if (!source || !source->isRec() || !source->content()) {
    line["result"] = "no recording";
    print_(line);
    return;
  }
  line["objectId"] = source->content()->programIndex();
  auto player = control_->recPlayController();
  if (!player) {
    line["result"] = "no player of recordings";
    print_(line);
    return;
  }
  // The old recording ends before the new one is selected. If the selection then fails, the old
  // one is not resumed, but a live channel in playing_ stays recorded as playing.
  endPlayback();
  // As the player view does: the recording selected, then the playback display's control.
  const app::KVCError error = player->selectFileContentToPlay(source->content());
  line["result"] = error;
  if (error == 0) {
    // Created before the lock is taken, so the model is not called under mutex_. The three fields
    // then change together, and other threads see either the old state or the new one.
    auto playControl = player->createPlayControl();
    std::lock_guard lock(mutex_);
    recording_ = source;
    playControl_ = std::move(playControl);
    playing_ = nullptr;
  }
  print_(line);
}

app::PlaybackSourcePtr StandInUi::playingSource() {
  std::lock_guard lock(mutex_);
  if (recording_) return recording_;
  // A live source is built anew on each call, so two results for the same channel are different
  // objects and their pointers do not compare equal.
  return playing_ ? std::make_shared<const app::LiveSource>(playing_) : nullptr;
}

// The fields are emptied under the lock and the model is called afterwards. Of two callers at
// once, the second finds recording_ null and returns, so the playback is ended once. With a live
// channel this does nothing.
void StandInUi::endPlayback() {
  std::shared_ptr<app::PlayControl> playControl;
  bool playing = false;
  {
    std::lock_guard lock(mutex_);
    playing = recording_ != nullptr;
    recording_ = nullptr;
    playControl = std::exchange(playControl_, nullptr);
  }
  if (!playing) return;
  if (auto player = control_->recPlayController()) player->deselectFileContent();
  if (playControl) playControl->dispose();
}

// Returns a shared copy, so the control object outlives an endPlayback() on another thread until
// the caller is done with it.
std::shared_ptr<app::PlayControl> StandInUi::playControl() {
  std::lock_guard lock(mutex_);
  return playControl_;
}

void StandInUi::infoButtonPressed() { print_({{"ui", "info"}}); }

void StandInUi::pauseButtonPressed() {
  auto c = playControl();
  // A live channel has no control, so it too gives "nothing playing". Both arms are wrapped in
  // json because the conditional needs one type.
  print_({{"ui", "pause"}, {"result", c ? json(c->pause()) : json("nothing playing")}});
}

void StandInUi::playButtonPressed() {
  auto c = playControl();
  print_({{"ui", "resume"}, {"result", c ? json(c->resume()) : json("nothing playing")}});
}

void StandInUi::stopButtonPressed() {
  // The line appears even when nothing is playing, and before the playback ends.
  print_({{"ui", "stop"}});
  endPlayback();
}

void StandInUi::printSeek(const char* what, double fraction, int32_t result) {
  print_({{"ui", what}, {"fraction", fraction}, {"result", result}});
}

// The three seek bar calls print nothing without a control, unlike pause and resume. The seek is
// an argument of printSeek(), so it has run by the time its line appears.
void StandInUi::startDraggingSeekbar(double fraction) {
  if (auto c = playControl())
    printSeek("startDragging", fraction, c->startDraggingSeekbarWithNormalizedPos(fraction));
}

void StandInUi::seekbarValueChange(double fraction) {
  if (auto c = playControl())
    printSeek("seekbar", fraction, c->seekbarValueChangeWithNormalizedPos(fraction));
}

void StandInUi::endDraggingSeekbar(double fraction) {
  if (auto c = playControl())
    printSeek("endDragging", fraction, c->endDraggingSeekbarWithNormalizedPos(fraction));
}

void StandInUi::setAudioVolume(float volume) {
  const uint32_t r = control_->audioOutputController()->setAudioVolume(volume);
  // The result is printed as a plain number here and for mute, not as the hexadecimal text that
  // play() returns.
  print_({{"ui", "volume"}, {"value", volume}, {"result", r}});
}

void StandInUi::muteButtonPressed() {
  const uint32_t r = control_->audioOutputController()->setMute(true);
  print_({{"ui", "mute"}, {"result", r}});
}

void StandInUi::unmuteButtonPressed() {
  const uint32_t r = control_->audioOutputController()->setMute(false);
  print_({{"ui", "unmute"}, {"result", r}});
}

void StandInUi::searchButtonPressed() { print_({{"ui", "webSearch"}}); }

void StandInUi::initialize() {
  print_({{"ui", "initialize"}});
  if (initialize_) initialize_();
}

// Moves through the checked channels, wrapping at both ends, and prints one line of its own
// without going through selectChannel().
void StandInUi::step(int direction) {
  const app::ChannelArray channels = control_->channelList().checkedChannelListALL();
  if (channels.empty()) {
    print_({{"ui", direction > 0 ? "selectChannelUp" : "selectChannelDown"},
            {"result", "no channel"}});
    return;
  }
  app::ChannelPtr current;
  {
    std::lock_guard lock(mutex_);
    current = playing_;
  }
  size_t index = 0;
  bool found = false;
  for (size_t i = 0; i < channels.size(); ++i) {
    // Compares the channels' values, not their pointers, so the list may hold other objects for
    // the same channel. The first match counts.
    if (current && *channels[i] == *current) {
      index = i;
      found = true;
      break;
    }
  }
  const size_t n = channels.size();
  // With five channels, up from index 4 gives 5 % 5 = 0 and down from 0 gives (0 + 5 - 1) % 5 = 4;
  // adding n first keeps the unsigned index from going below zero. If the current channel is not
  // in the list, both directions start at the first.
  const size_t next = !found ? 0 : direction > 0 ? (index + 1) % n : (index + n - 1) % n;
  // The tune runs while the line is being built, so the line carries its result. After a refusal
  // playing_ is unchanged, and the next step starts from the same place.
  print_({{"ui", direction > 0 ? "selectChannelUp" : "selectChannelDown"},
          {"channel", channelJson(channels[next])},
          {"result", play(channels[next])}});
}

void StandInUi::selectChannelUp() { step(1); }
void StandInUi::selectChannelDown() { step(-1); }

}  // namespace zeph::bridgerun
