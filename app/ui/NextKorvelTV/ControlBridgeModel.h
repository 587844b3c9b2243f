// The bridge's model over the application's control facade, its channel list, channel-scan
// controller and the programme-guide service's client.
#pragma once

#include <functional>
#include <memory>

#include "BridgeModel.h"

namespace zeph::app {
// A declaration is enough here because the class holds the facade through a shared pointer; the
// implementation file includes the full definition.
class Control;
class KorvelDtvApiClient;
}  // namespace zeph::app

namespace zeph::bridge {

// Holds almost no state of its own: settings, channels and recordings stay in the facade and the
// objects behind it, so several of these models over one facade would give the same answers, apart
// from the playing-content function and the guide client, which belong to each model.
class ControlBridgeModel : public BridgeModel {
 public:
  // The recorded programme the player plays (none: live TV); without one, the facade's player
  // of recordings tells.
  using PlayingContent = std::function<app::FileContentPtr()>;

  // guide: null for the process's client.
  explicit ControlBridgeModel(std::shared_ptr<app::Control> control,
                              app::KorvelDtvApiClient* guide = nullptr);
  // May be called while another thread is in playingContent(); a call already under way finishes
  // with the function it copied.
  void setPlayingContent(PlayingContent playing);

  foundation::Executor* queue() override;
  app::ChannelList& channelList() override;
  app::ChannelPtr lastChannel() override;
  float audioVolume() override;
  bool audioMuted() override;
  foundation::Dictionary signalStatus() override;
  bool isRecording() override;
  // Runs the installed function on the calling thread, so that function must cope with whichever
  // thread asks.
  app::FileContentPtr playingContent() override;
  std::shared_ptr<const app::FileContentArray> allFileContents() override;
  app::FileContentPtr fileContentWithProgramIndex(int64_t programIndex) override;
  std::optional<foundation::Dictionary> currentRecordingInfo() override;
  std::optional<foundation::Data> getThumbnail(const std::string& path, int64_t programNo) override;
  uint32_t getRecordPartitionId() override;
  bool setRecordPartitionId(uint32_t volumeId) override;
  bool removeFileContent(const app::FileContentPtr& content) override;
  bool commitEditingForFileContent(const app::FileContentPtr& content) override;
  int64_t startDirectRecording(bool untilNextProgramEnd) override;
  bool stopRecord() override;
  bool isExistSelectedVolume() override;
  foundation::Array getPartitionList() override;
  double playbackPosition() override;
  uint32_t setVideoOutputPosition(bool isOneseg, bool subDecode) override;
  bool isChannelScanning() override;
  int32_t startScanWithDelegate(std::weak_ptr<app::ScanDelegate> delegate, int64_t broadcastType,
                                uint8_t areaCode) override;
  int32_t cancelScan() override;
  int32_t getSubtitleSetting(int32_t* setting) override;
  int32_t getTextSuperSetting(int32_t* setting) override;
  // Accepts 0, 1 or 2. A result of -1 means either a refused value, which is not stored, or a
  // missing receiver, in which case the value is stored all the same.
  int32_t setSubtitleSetting(int64_t setting) override;
  int32_t setTextSuperSetting(int64_t setting) override;
  uint32_t getAudioEsSetting(uint8_t* setting) override;
  uint32_t getAudioDualMonoSetting(uint8_t* setting) override;
  uint32_t setAudioEsSetting(uint8_t setting) override;
  uint32_t setAudioDualMonoSetting(uint8_t setting) override;
  int64_t viewMode() override;
  void setViewMode(int64_t mode) override;
  bool getSegmentState() override;
  void setSegmentChange(bool isOneseg, bool subDecode) override;
  uint8_t areaCode() override;
  uint32_t setAreaCode(uint8_t areaCode) override;
  int32_t getPresetLocationId() override;
  void setPresetLocationId(int32_t locationId) override;
  void setChannelList(const std::optional<app::ChannelArray>& list, uint64_t areaCode) override;
  // Takes 64 bits so that a number from a page arrives whole and can be range-checked before it is
  // narrowed.
  uint8_t areaCodeWithLocationId(int64_t locationId) override;
  int32_t locationIdWithAreaCode(uint8_t areaCode) override;
  uint32_t getTunerModelName(std::string* name) override;
  uint32_t getFirmwareVersion(uint16_t* version) override;
  uint32_t getTunerSystemVersion(std::string* version) override;
  std::optional<std::string> tunerSerialNumber() override;
  void requestPresentPrograms(const std::vector<uint16_t>& serviceIds,
                              unsigned broadcastIndex) override;
  app::KorvelJsonListPtr presentPrograms(unsigned broadcastIndex) override;

 private:
  // The client given to the constructor, else the process's one. The ranking methods go through
  // this and don't read guide_ themselves.
  app::KorvelDtvApiClient& guide();

  // Const, so the pointer is never reassigned and can be read from any thread without a lock;
  // sharing ownership keeps the facade alive as long as this model.
  const std::shared_ptr<app::Control> control_;
  // Not owned. Null is a valid value and selects the process's client.
  app::KorvelDtvApiClient* const guide_;
  // Guards playing_ alone and is held just long enough to copy or replace it, never while the
  // function runs.
  std::mutex playingMutex_;
  // Empty until setPlayingContent is called, which leaves the answer to the facade's player.
  PlayingContent playing_;
};

}  // namespace zeph::bridge
