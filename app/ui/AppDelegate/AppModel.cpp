// The process's application model for the delegate: the control facade's shared instance (on a
// tuner-sim when the application was started with --tuner-sim-port), the shared channel list,
// the caption font, the guide, the tuner catalogue, the web services and the pages' bridge.
#include "AppModel.h"

#include "app/common/Font/AFLoader.h"
#include "app/common/Log/TQLog.h"
#include "app/common/Model/CaptionOut/CaptionController.h"
#include "app/common/Model/Control/Control.h"
#include "app/common/Model/ControlModel/USBManager.h"
#include "app/common/Model/EPG/EPGItem.h"
#include "app/common/Model/EPG/EPGItemManager.h"
#include "app/common/Model/Recorder/RecorderController.h"
#include "app/common/Model/Tuner/PairingController.h"
#include "app/common/Model/Tuner/ProductNameManager.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "app/ui/EventHubs/EventHubsSender.h"
#include "app/ui/EventHubs/EventHubsSenderHalm.h"
#include "app/ui/EventHubs/KorvelScheduleProgramsManager.h"
#include "app/ui/NextKorvelTV/HalmController.h"
#include "app/ui/Shell/LaunchOptions.h"

namespace zeph::ui {

namespace {

namespace keys = app::keys;
using app::Control;

// The facade's caption controller (null when the facade was given another kind).
std::shared_ptr<app::CaptionController> captionControllerOf(const Control& control) {
  return std::dynamic_pointer_cast<app::CaptionController>(control.captionController());
}

// The process's telemetry sender: the application's events over the model's notifications.
app::EventHubsSender& telemetry() {
  return app::EventHubsSender::sharedInstance(
      [] { return std::make_unique<app::EventHubsSenderHalm>(); });
}

class ProcessAppModel : public AppModel {
 public:
  explicit ProcessAppModel(std::shared_ptr<Control> control) : control_(std::move(control)) {}

  app::ChannelList& channelList() override { return control_->channelList(); }

  bool loadCaptionFont() override { return AFLoader::sharedLoader().load(); }
  bool unloadCaptionFont() override { return AFLoader::sharedLoader().unload(); }
  void saveGuide() override { app::EPGItemManager::sharedInstance().saveEpgItemsNow(); }
  uint8_t areaCode() override { return control_->areaCode(); }
  void setChannelList(const std::optional<app::ChannelArray>& list, uint8_t areaCode) override {
    control_->setChannelList(list, areaCode);
  }
  void makeWebServices() override {
    telemetry();
    std::weak_ptr<Control> weak = control_;
    app::KorvelScheduleProgramsManager::sharedInstance([weak] {
      std::vector<uint16_t> ids;
      if (auto control = weak.lock())
        for (const auto& c : control->channelList().checkedChannelListFullseg())
          if (c) ids.push_back(c->serviceId());
      return ids;
    });
  }
  std::optional<std::string> currentEventName(uint16_t originalNetworkId,
                                              uint16_t serviceId) override {
    const auto item = app::EPGItemManager::sharedInstance().currentEpgItemWithOriginalNetworkId(
        originalNetworkId, serviceId);
    return item ? item->eventName() : std::nullopt;
  }
  bool hasCurrentEpgItem(const app::ChannelPtr& channel) override {
    return app::EPGItemManager::sharedInstance().currentEpgItemWithChannel(channel) != nullptr;
  }
  std::shared_ptr<bridge::HalmController> htmlBridge() override {
    return bridge::HalmController::sharedInstance();
  }
  void sendDeactivate() override { telemetry().sendDeactivate(); }
  bool needsShowAgreement() override { return !UDBool(keys::PersistentDidShowAgreementKey); }

  bool controlStop() override { return control_->stop(); }
  void savePairingInfo() override {
    if (auto pairing = control_->pairingController()) pairing->savePairingInfo();
  }
  bool isRecording() override { return control_->isRecordingAny(); }
  void stopRecording() override {
    if (auto recorder = control_->recorderController()) recorder->stop();
  }
  void setPlayingSource(std::function<app::PlaybackSourcePtr()> playingSource) override {
    control_->setPlayingSource(std::move(playingSource));
  }
  bool connectedTunerIsNollet() override {
    return app::ProductNameManager::sharedInstance().connectedTunerIsNollet();
  }
  bool isMV520() override { return app::ProductNameManager::sharedInstance().isMV520(); }

  app::ChannelPtr lastChannel() override { return control_->lastChannel(); }
  app::ChannelPtr lastChannelALL() override { return control_->lastChannelALL(); }
  app::ChannelPtr lastChannelTR() override { return control_->lastChannelTR(); }

  int getAudioEsSetting() override {
    uint8_t v = 1;
    control_->getAudioEsSetting(&v);
    return v;
  }
  // The setters that reach the receiver run on the facade's queue, in the order asked.
  void setAudioEsSetting(int setting, std::function<void()> done) override {
    performThen([setting](Control& c) { c.setAudioEsSetting(static_cast<uint8_t>(setting)); },
                std::move(done));
  }
  int getAudioDualMonoSetting() override {
    uint8_t v = 0;
    control_->getAudioDualMonoSetting(&v);
    return v;
  }
  void setAudioDualMonoSetting(int setting, std::function<void()> done) override {
    performThen([setting](Control& c) { c.setAudioDualMonoSetting(static_cast<uint8_t>(setting)); },
                std::move(done));
  }
  // The stored caption settings. A change is stored at once (the menu's check marks read it),
  // then goes through the facade's caption controller on the facade's queue, which shows or
  // hides the player's caption view and hands it to the receiver.
  int getSubtitleSetting() override {
    return UDIntegerWithDefault(keys::UDKeyForSubtitleSetting, 0);
  }
  void setSubtitleSetting(int setting) override {
    UDSetInteger(setting, keys::UDKeyForSubtitleSetting);
    control_->perform([setting](Control& c) {
      if (auto caption = captionControllerOf(c))
        caption->setSubtitleSetting(setting);
      else if (auto model = c.controlModel())
        model->setSubtitleSetting(setting);
    });
  }
  int getTextSuperSetting() override {
    return UDIntegerWithDefault(keys::UDKeyForTextSuperSetting, 0);
  }
  void setTextSuperSetting(int setting) override {
    UDSetInteger(setting, keys::UDKeyForTextSuperSetting);
    control_->perform([setting](Control& c) {
      if (auto caption = captionControllerOf(c))
        caption->setTextSuperSetting(setting);
      else if (auto model = c.controlModel())
        model->setTextSuperSetting(setting);
    });
  }
  uint64_t getSegmentChangeMode() override { return control_->getSegmentChangeMode(); }
  void setSegmentChangeMode(uint64_t mode, std::function<void()> done) override {
    performThen([mode](Control& c) { c.setSegmentChangeMode(mode); }, std::move(done));
  }

 private:
  void performThen(std::function<void(Control&)> work, std::function<void()> done) {
    control_->perform(
        [work = std::move(work)](Control& c) {
          work(c);
          return true;
        },
        [done = std::move(done)](Control&, bool) {
          if (done) done();
        });
  }

  std::shared_ptr<Control> control_;
};

}  // namespace

std::shared_ptr<AppModel> processAppModel() {
  static std::shared_ptr<AppModel> model = [] {
    // On a tuner-sim the bridge is the tuner-sim's: the USB manager makes none of its own.
    if (const auto port = launchOptions().tunerSimPort) {
      const uint16_t p = *port;
      app::USBManager::setSharedInstanceMaker(
          [p] { return std::make_unique<app::USBManager>(app::USBManager::TunerSimBridge{p}); });
      TQLog("tuner-sim on 127.0.0.1:%u", static_cast<unsigned>(p));
    }
    return std::make_shared<ProcessAppModel>(Control::sharedInstance());
  }();
  return model;
}

}  // namespace zeph::ui
