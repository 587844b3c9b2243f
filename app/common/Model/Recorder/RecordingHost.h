// What recording asks of the control facade, the player bridge and the channel list. The
// control facade implements it and installs itself; tests give their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/common/Model/Channel/Channel.h"
#include "app/common/Model/EPG/EPGItem.h"
#include "platform/foundation/value.h"

namespace zeph::app {

class FileContentLibrary;
class RecorderController;

class RecordingHost {
 public:
  virtual ~RecordingHost() = default;

  // ---- the device and the player bridge
  // The device records (a recording may run from before the receiver was made again).
  virtual bool isRecording() = 0;
  // The player bridge's library and recorder; null when there is none.
  virtual std::shared_ptr<FileContentLibrary> fileContentLibrary() = 0;
  virtual std::shared_ptr<RecorderController> recorderController() = 0;
  // The bridge's source type: 1 combined live, 2 ISDB-Tmm live, 3 and 4 recordings, 0 none.
  virtual int64_t sourceType() = 0;
  // The bridge's record folder (where a recording is written).
  virtual std::string recordPath() = 0;

  // ---- the facade
  // The services of the last programme updates of each segment (0 none yet).
  virtual uint16_t updatedFSServiceId() = 0;
  virtual uint16_t updatedOSServiceId() = 0;
  virtual uint16_t updatedMCServiceId() = 0;
  // Arms the facade's one-shot stop of the running recording at the date (seconds since 1970),
  // and disarms it.
  virtual void setTimerForStopRecord(double stopDate) = 0;
  virtual void stopTimerForStopRecord() = 0;
  // The description of the running recording; nothing when none runs.
  virtual void updateCurrentRecordingInfo(const std::optional<foundation::Dictionary>& info) = 0;
  // The now-watching programme's name.
  virtual std::optional<std::string> eventName() = 0;
  // The present and following programmes of a channel; nothing on failure.
  virtual std::optional<EPGItemList> EPGItemsByEITPFAfterForChannel(const ChannelPtr& channel) = 0;
  // The main code of the screen error shown; nothing when none is.
  virtual std::optional<uint32_t> currentScreenErrorMainCode() = 0;

  // ---- the channel list
  virtual ChannelPtr currentChannel() = 0;
};

// The host of the process (none: recording refuses with "no channel", nothing is asked).
void setRecordingHost(std::shared_ptr<RecordingHost> host);
std::shared_ptr<RecordingHost> recordingHost();

// The number of items of the legacy recorded-item list, for `validateError`; 0 until its owner
// registers a function.
void setMediaContentListCountFunction(std::function<size_t()> count);
size_t mediaContentListCount();

}  // namespace zeph::app
