// The video and audio output of the player view: where the receiver draws each segment's
// picture (the view's size, zoomed or not) and the volume and mute of the segments played.
// Both are per-function controllers of the control facade and reach the receiver through the
// receiver bridge it hands them; what they need of the facade's segment logic comes through
// `SegmentStateSource`.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "app/common/Model/FunctionController/FunctionController.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/observable.h"

namespace zeph::app {

// What the output controllers read of the segment logic.
class SegmentStateSource {
 public:
  virtual ~SegmentStateSource() = default;
  // Whether the one-segment picture is shown.
  virtual bool getSegmentState() = 0;
  // 0 automatic, 1 fixed full-segment, 2 fixed one-segment.
  virtual uint64_t getSegmentChangeMode() = 0;
};

// Answered without a receiver bridge.
inline constexpr uint32_t kNoOutputModel = 0xFFFFFFFF;

class VideoOutputController : public FunctionController {
 public:
  // Position code of the segment shown; the receiver's renderer draws on this surface.
  static constexpr int32_t kShownPosition = 2;

  VideoOutputController(Control* control, SegmentStateSource& segments);

  // The "Zoomed" setting (default NO); setting it applies the position again.
  bool zoomed() const;
  void setZoomed(bool zoomed);

  std::pair<double, double> playerViewSize() const;
  // Stores the size and applies the shown segment's position (code 2).
  void setPlayerViewSize(double width, double height);

  // The position code goes to the receiver as the surface; input crop and destination are the
  // view's whole size, the output crop twice that when zoomed. The receiver's result.
  uint32_t setVideoOutputPosition(int32_t position, bool isOneseg);
  // The surface the receiver is told to draw on for a position code (for `kShownPosition` the
  // player view's video layer).
  static void* surfaceForPosition(int32_t position);
  void repaintVideo() {}

 private:
  SegmentStateSource& segments_;
  mutable std::mutex mutex_;
  double width_ = 0;
  double height_ = 0;
};

class AudioOutputController : public FunctionController {
 public:
  // Loads the volume ("UDKeyForAudioVolume", 1.0) and mute ("UDKeyForAudioMute", NO) settings
  // and applies both to every channel or recording selected.
  AudioOutputController(
      Control* control, SegmentStateSource& segments,
      foundation::NotificationCenter& center = foundation::NotificationCenter::defaultCenter());
  ~AudioOutputController() override;

  // The segments a call addresses: 2 both (automatic), 1 full-segment, 0 one-segment.
  int32_t segmentSelector();

  // Sets the receiver's volume, stores it, then unmutes; 0.
  uint32_t setAudioVolume(float volume);
  // The receiver's result; the flag is stored only when the receiver took it.
  uint32_t setMute(bool mute);
  // The stored volume and mute to the receiver (results ignored).
  void applyMuteAndVolume();

  float volume() const;
  // Stores the field only.
  void setVolume(float volume);
  // Observers are called on the thread that changes it.
  foundation::Observable<bool> isMuted;

 private:
  SegmentStateSource& segments_;
  mutable std::mutex mutex_;
  float volume_ = 1.0f;
  std::vector<foundation::ObserverToken> tokens_;
};

}  // namespace zeph::app
