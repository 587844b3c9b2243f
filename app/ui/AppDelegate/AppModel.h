// What the application delegate asks of the application model, in one interface: the control
// facade, the channel list, the caption font, the programme guide, the tuner catalogue, the
// recorder and the web services. `processAppModel()` is the process's (over `Control`'s shared
// facade, made on its first use); tests give fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/common/Model/Channel/Channel.h"
#include "app/common/Model/ChannelList/ChannelList.h"
#include "app/common/Model/Player/PlayerItem.h"

namespace zeph::bridge {
class HalmController;
}

namespace zeph::ui {

class AppModel {
 public:
  virtual ~AppModel() = default;

  virtual app::ChannelList& channelList() = 0;

  // ---- launch and quit
  virtual bool loadCaptionFont() = 0;
  virtual bool unloadCaptionFont() = 0;
  // The stored area code (0 when none).
  virtual uint8_t areaCode() = 0;
  // Stores the area's list and makes it current (its terrestrial channels also go to the
  // receiver).
  virtual void setChannelList(const std::optional<app::ChannelArray>& list, uint8_t areaCode) = 0;
  // The telemetry sender and the schedule-programs cache.
  virtual void makeWebServices() = 0;
  // The guide's programme on air now on the channel's service (its name), none when none.
  virtual std::optional<std::string> currentEventName(uint16_t originalNetworkId,
                                                      uint16_t serviceId) = 0;
  // The guide's item on air now on the channel (made on the guide's first use); false when none.
  virtual bool hasCurrentEpgItem(const app::ChannelPtr& channel) = 0;
  // The HTML pages' bridge (made on first use; null: none, the pages get no replies).
  virtual std::shared_ptr<bridge::HalmController> htmlBridge() { return nullptr; }
  // The deactivation event of the telemetry sender.
  virtual void sendDeactivate() = 0;
  // Stores the programme guide now, in place of a save still waiting for its delay.
  virtual void saveGuide() = 0;
  // Whether the consent page has yet to be finished once ("Persistent+DidShowAgreementKey" not
  // YES).
  virtual bool needsShowAgreement() = 0;

  // ---- the tuner session
  // Stops the control facade (receiver, transport, device link); its answer.
  virtual bool controlStop() = 0;
  virtual void savePairingInfo() = 0;
  virtual bool isRecording() = 0;
  // Ends a running recording.
  virtual void stopRecording() = 0;
  // What the main window's player plays, which the model's record stop asks (an empty
  // function: none, live TV).
  virtual void setPlayingSource(std::function<app::PlaybackSourcePtr()> playingSource) = 0;
  virtual bool connectedTunerIsNollet() = 0;
  virtual bool isMV520() = 0;

  // ---- channels
  virtual app::ChannelPtr lastChannel() = 0;
  virtual app::ChannelPtr lastChannelALL() = 0;
  virtual app::ChannelPtr lastChannelTR() = 0;

  // ---- settings of the menus
  // The setters that reach the receiver return at once; `done` runs on the main executor once
  // the model has taken the setting (menus read it back then).
  virtual int getAudioEsSetting() = 0;
  virtual void setAudioEsSetting(int setting, std::function<void()> done = {}) = 0;
  virtual int getAudioDualMonoSetting() = 0;
  virtual void setAudioDualMonoSetting(int setting, std::function<void()> done = {}) = 0;
  virtual int getSubtitleSetting() = 0;
  virtual void setSubtitleSetting(int setting) = 0;
  virtual int getTextSuperSetting() = 0;
  virtual void setTextSuperSetting(int setting) = 0;
  virtual uint64_t getSegmentChangeMode() = 0;
  virtual void setSegmentChangeMode(uint64_t mode, std::function<void()> done = {}) = 0;
};

// The process's model, made on the first call (on the GUI thread).
std::shared_ptr<AppModel> processAppModel();

}  // namespace zeph::ui
