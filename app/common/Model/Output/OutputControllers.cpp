/*
 * Turns the player view's size, zoom setting, volume and mute into requests on the control model,
 * which is looked up for each request and may be absent. The video side keeps only the size, under
 * its mutex, and reads the zoom from the user defaults each time, so a size change and a zoom
 * change end in the same position request. The audio side holds volume and mute in memory as well
 * as in the defaults and sends both again when a channel or recording is selected.
 */
#include "OutputControllers.h"

#include <cstdint>

#include "app/common/Model/ControlModel/ControlModel.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"

namespace zeph::app {

namespace {
// The recorded-file player's selection of a recording.
constexpr char kDidSelectMediaContentNotification[] = "DidSelectMediaContentNotification";
}  // namespace

// ---- video

VideoOutputController::VideoOutputController(Control* control, SegmentStateSource& segments)
    : FunctionController(control), segments_(segments) {}

bool VideoOutputController::zoomed() const { return UDBoolWithDefault(keys::Zoomed, false); }

void VideoOutputController::setZoomed(bool zoomed) {
  UDSetBool(zoomed, keys::Zoomed);
  // The unchanged size is set again only to resend the position. The setting has to be stored
  // first, because the request reads the zoom back from the defaults.
  const auto [width, height] = playerViewSize();
  setPlayerViewSize(width, height);
}

std::pair<double, double> VideoOutputController::playerViewSize() const {
  std::lock_guard lock(mutex_);
  return {width_, height_};
}

void VideoOutputController::setPlayerViewSize(double width, double height) {
  {
    std::lock_guard lock(mutex_);
    width_ = width;
    height_ = height;
  }
  // Called after the lock is released: the request reads the size through playerViewSize(), which
  // takes the same non-recursive mutex.
  setVideoOutputPosition(kShownPosition, segments_.getSegmentState());
}

uint32_t VideoOutputController::setVideoOutputPosition(int32_t position, bool isOneseg) {
  const auto [width, height] = playerViewSize();
  const auto w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
  const int z = zoomed() ? 1 : 0;
  auto model = controlModel();
  if (!model) return kNoOutputModel;
  const RectPoint whole{0, 0, w, h};
  // A shift by one doubles each side, so 640x360 becomes 1280x720. It is done on unsigned values,
  // where shifting a negative or large size is still defined.
  const RectPoint crop{0, 0, static_cast<int32_t>(static_cast<uint32_t>(w) << z),
                       static_cast<int32_t>(static_cast<uint32_t>(h) << z)};
  return model->setVideoOutputPosition(surfaceForPosition(position), whole, whole, crop, 0,
                                       isOneseg);
}

void* VideoOutputController::surfaceForPosition(int32_t position) {
  // The position code is the surface the receiver's renderer is told to draw on.
  return reinterpret_cast<void*>(static_cast<intptr_t>(position));
}

// ---- audio

AudioOutputController::AudioOutputController(Control* control, SegmentStateSource& segments,
                                             foundation::NotificationCenter& center)
    : FunctionController(control), segments_(segments) {
  for (const char* name : {kDidSelectChannelNotification, kDidSelectMediaContentNotification})
    tokens_.push_back(center.addObserver(
        name, [this](const foundation::Notification&) { applyMuteAndVolume(); }));
  volume_ = UDFloatWithDefault(keys::UDKeyForAudioVolume, 1.0f);
  isMuted.set(UDBoolWithDefault(keys::UDKeyForAudioMute, false));
}

AudioOutputController::~AudioOutputController() { tokens_.clear(); }

int32_t AudioOutputController::segmentSelector() {
  const uint64_t mode = segments_.getSegmentChangeMode();
  // Modes 0, 1 and 2 give 2, 1 and 0. The range check keeps a mode of 3 or more from turning into
  // a negative selector.
  return mode < 3 ? static_cast<int32_t>(2 - mode) : 0;
}

float AudioOutputController::volume() const {
  std::lock_guard lock(mutex_);
  return volume_;
}

void AudioOutputController::setVolume(float volume) {
  std::lock_guard lock(mutex_);
  volume_ = volume;
}

uint32_t AudioOutputController::setAudioVolume(float volume) {
  const int32_t segment = segmentSelector();
  // The model's result is dropped, so the volume is stored even when the receiver refuses it or no
  // model is there.
  if (auto model = controlModel()) model->setVolume(volume, segment);
  UDSetFloat(volume, keys::UDKeyForAudioVolume);
  setVolume(volume);
  setMute(false);
  return 0;
}

uint32_t AudioOutputController::setMute(bool mute) {
  auto model = controlModel();
  const uint32_t r = model ? model->setMute(mute, segmentSelector()) : kNoOutputModel;
  // A refusal or a missing model ends here, before the setting and the flag change, so observers
  // of isMuted hear nothing.
  if (r != 0) return r;
  UDSetBool(mute, keys::UDKeyForAudioMute);
  isMuted.set(mute);
  return 0;
}

void AudioOutputController::applyMuteAndVolume() {
  auto model = controlModel();
  if (!model) return;
  // One selector serves both requests, so they address the same segments even if the mode changes
  // in between.
  const int32_t segment = segmentSelector();
  model->setVolume(volume(), segment);
  model->setMute(isMuted.get(), segment);
}

}  // namespace zeph::app
