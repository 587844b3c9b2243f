// What the control facade is given by its neighbours: the recording volumes, what the player
// view plays, and the base of the caption controller it owns. Each has a default, so the
// facade runs without the user interface.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/common/Model/FunctionController/FunctionController.h"
#include "app/common/Model/Player/PlayerItem.h"
#include "platform/foundation/value.h"

namespace zeph::app {

// The application's notifications of the launch and of the initialise action (posted on the
// main thread by the application delegate).
inline constexpr char FiveAMNotification[] = "FiveAMNotification";

// The recording volumes (the process's volume manager unless a test gives its own).
class RecordVolumes {
 public:
  virtual ~RecordVolumes() = default;
  virtual foundation::Array recVolumeList() = 0;
  virtual std::vector<std::string> recVolumePathList() = 0;
  virtual uint32_t selectedVolumeId() = 0;
  // 0 with the volume's entry ("RecordPath" its record folder), else a failure.
  virtual uint32_t volumeWithVolumeId(uint32_t volumeId, foundation::Dictionary* volume) = 0;
  virtual uint32_t selectVolumeWithVolumeId(uint32_t volumeId) = 0;
};

// What the player view plays; nothing (no player view) counts as live TV.
using PlayingSourceFunction = std::function<PlaybackSourcePtr()>;

// The base of the caption controller: restores its stored settings on each new receiver.
class CaptionControllerBase : public FunctionController {
 public:
  using FunctionController::FunctionController;
  virtual void loadSavedSettings() {}
};

}  // namespace zeph::app
