// What the HTML bridge asks of the application model: the control facade's operations, the
// channel list of the area, the channel-scan controller and the programme-guide service's
// ranking, gathered behind one interface so that the bridge runs over the process's model
// (`ControlBridgeModel`) or a test's fakes. Every call is made on the model's queue (`queue()`;
// without one, the main executor) unless a line says otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/Model/Channel/Channel.h"
#include "app/common/Model/ControlModel/ControlModelDelegates.h"
#include "app/common/Model/FileContent/FileContent.h"
#include "app/ui/EventHubs/KorvelDtvApiClient.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/value.h"

namespace zeph::app {
class ChannelList;
}

namespace zeph::bridge {

class BridgeModel {
 public:
  virtual ~BridgeModel() = default;

  // Where calls that wait on the receiver run, in order with the user interface's (never the
  // main thread); null: the main executor.
  virtual foundation::Executor* queue() { return nullptr; }

  // ---- the channel list of the area (thread-safe: any thread)
  virtual app::ChannelList& channelList() = 0;

  // ---- the facade
  // The last channel viewed when still listed, else the first listed; null when none.
  virtual app::ChannelPtr lastChannel() = 0;
  // The audio output's volume (0 to 1) and mute state.
  virtual float audioVolume() = 0;
  virtual bool audioMuted() = 0;
  // The latest signal report; empty before the first.
  virtual foundation::Dictionary signalStatus() = 0;
  // Whether a recording runs, of either segment.
  virtual bool isRecording() = 0;
  // The recorded programme being played; null during live TV (any thread).
  virtual app::FileContentPtr playingContent() = 0;

  // ---- recorded programmes (the library: any thread)
  // The library's programmes in its order; null when there is no library.
  virtual std::shared_ptr<const app::FileContentArray> allFileContents() { return nullptr; }
  virtual app::FileContentPtr fileContentWithProgramIndex(int64_t) { return nullptr; }
  // The running recording's information ("programIndex", "stopDate"); nothing when none.
  virtual std::optional<foundation::Dictionary> currentRecordingInfo() { return std::nullopt; }

  // The thumbnail the receiver keeps for a recording; nothing when none (main executor).
  virtual std::optional<foundation::Data> getThumbnail(const std::string&, int64_t) {
    return std::nullopt;
  }
  // The recording volume chosen, and the choice of one by its id (false: no such volume);
  // main executor.
  virtual uint32_t getRecordPartitionId() { return 0; }
  virtual bool setRecordPartitionId(uint32_t) { return false; }
  // Removes the recording, its files and its entry; false when that failed (main executor).
  virtual bool removeFileContent(const app::FileContentPtr&) { return false; }
  // Stores an edited recording (its protection); false when that failed (main executor).
  virtual bool commitEditingForFileContent(const app::FileContentPtr&) { return false; }

  // ---- direct recording and playback (main executor)
  // Records the channel on air to the end of its programme (or of the next one): the direct
  // recorder's result code, 0 when it started.
  virtual int64_t startDirectRecording(bool /*untilNextProgramEnd*/) { return 1; }
  // Stops the running recording and its stop timer; false when nothing was recorded.
  virtual bool stopRecord() { return false; }
  // Whether the chosen recording volume is present.
  virtual bool isExistSelectedVolume() { return false; }
  // The recording volumes: "partitionId", "path" (display name) and "recordableTime" each.
  virtual foundation::Array getPartitionList() { return {}; }
  // The played recording's position (the playback control's apparent position, seconds); 0
  // when nothing plays.
  virtual double playbackPosition() { return 0; }
  // Places the video for the segment shown; 0 on success.
  virtual uint32_t setVideoOutputPosition(bool /*isOneseg*/, bool /*subDecode*/) { return 0; }

  // ---- channel scan
  virtual bool isChannelScanning() = 0;
  // 0 when the scan of the wave mask for the area started; the delegate is held weakly.
  virtual int32_t startScanWithDelegate(std::weak_ptr<app::ScanDelegate> delegate,
                                        int64_t broadcastType, uint8_t areaCode) = 0;
  virtual int32_t cancelScan() = 0;

  // ---- captions and audio: 0 on success (any thread for the getters)
  virtual int32_t getSubtitleSetting(int32_t* setting) = 0;
  virtual int32_t getTextSuperSetting(int32_t* setting) = 0;
  virtual int32_t setSubtitleSetting(int64_t setting) = 0;
  virtual int32_t setTextSuperSetting(int64_t setting) = 0;
  virtual uint32_t getAudioEsSetting(uint8_t* setting) = 0;
  virtual uint32_t getAudioDualMonoSetting(uint8_t* setting) = 0;
  virtual uint32_t setAudioEsSetting(uint8_t setting) = 0;
  virtual uint32_t setAudioDualMonoSetting(uint8_t setting) = 0;

  // ---- segments
  virtual int64_t viewMode() = 0;
  virtual void setViewMode(int64_t mode) = 0;
  // True when one-segment is shown.
  virtual bool getSegmentState() = 0;
  virtual void setSegmentChange(bool isOneseg, bool subDecode) = 0;

  // ---- area, locations and the area's list
  virtual uint8_t areaCode() = 0;
  virtual uint32_t setAreaCode(uint8_t areaCode) = 0;
  virtual int32_t getPresetLocationId() = 0;
  virtual void setPresetLocationId(int32_t locationId) = 0;
  // Stores the area's list (and hands its terrestrial channels to the receiver).
  virtual void setChannelList(const std::optional<app::ChannelArray>& list, uint64_t areaCode) = 0;
  // The location tables: 255 and -1 for values without an entry.
  virtual uint8_t areaCodeWithLocationId(int64_t locationId) = 0;
  virtual int32_t locationIdWithAreaCode(uint8_t areaCode) = 0;

  // ---- the tuner: 0 on success, the output left as it was otherwise
  virtual uint32_t getTunerModelName(std::string* name) = 0;
  virtual uint32_t getFirmwareVersion(uint16_t* version) = 0;
  virtual uint32_t getTunerSystemVersion(std::string* version) = 0;
  // The stick's serial number ("" when it gives none); nothing without a receiver bridge.
  virtual std::optional<std::string> tunerSerialNumber() = 0;

  // ---- the programme-guide service's ranking (any thread)
  // Asks for a new ranking of the service ids; does not wait.
  virtual void requestPresentPrograms(const std::vector<uint16_t>& serviceIds,
                                      unsigned broadcastIndex) = 0;
  // The ranking held now for index 1, 2 or 3; null when none.
  virtual app::KorvelJsonListPtr presentPrograms(unsigned broadcastIndex) = 0;
};

}  // namespace zeph::bridge
