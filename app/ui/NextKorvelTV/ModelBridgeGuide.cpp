// The bridge's guide over the process's programme guide, control facade and schedule cache.
#include "BridgeGuide.h"
#include "app/common/Model/Control/Control.h"
#include "app/common/Model/EPG/EPGItemManager.h"
#include "app/common/Model/Recorder/RecorderController.h"
#include "app/ui/EventHubs/KorvelScheduleProgramsManager.h"

namespace zeph::bridge {

// Shares ownership of the control, but only borrows the guide and the schedule, which must outlive
// this object. All three may be null.
ModelBridgeGuide::ModelBridgeGuide(std::shared_ptr<app::Control> control,
                                   app::EPGItemManager* guide,
                                   app::KorvelScheduleProgramsManager* schedule)
    : control_(std::move(control)), guide_(guide), schedule_(schedule) {}

// The shared instance is looked up at each call and only when no guide was given, so an object
// made with its own guide does not touch the process-wide one.
app::EPGItemManager& ModelBridgeGuide::guide() {
  return guide_ ? *guide_ : app::EPGItemManager::sharedInstance();
}

// Chooses between the given cache and the shared one in the same way as guide().
app::KorvelScheduleProgramsManager& ModelBridgeGuide::schedule() {
  return schedule_ ? *schedule_ : app::KorvelScheduleProgramsManager::sharedInstance();
}

app::EPGItemList ModelBridgeGuide::epgItemsWithBroadcastWaveIndex(int64_t waveIndex, size_t day) {
  return guide().epgItemsWithBroadcastWaveIndex(waveIndex, day);
}

app::EPGItemList ModelBridgeGuide::currentEpgItemsWithBroadcastWaveIndex(int64_t waveIndex) {
  return guide().currentEpgItemsWithBroadcastWaveIndex(waveIndex);
}

app::EPGItemPtr ModelBridgeGuide::currentEpgItemWithChannel(const app::ChannelPtr& channel) {
  return guide().currentEpgItemWithChannel(channel);
}

std::vector<app::EPGItemList> ModelBridgeGuide::epgItemsWithGenre(uint8_t genre) {
  return guide().epgItemsWithGenre(genre);
}

app::EPGItemPtr ModelBridgeGuide::epgItemWithOriginalNetworkId(uint16_t originalNetworkId,
                                                               uint16_t serviceId,
                                                               uint16_t eventId) {
  return guide().epgItemWithOriginalNetworkId(originalNetworkId, serviceId, eventId);
}

// Gives nothing both when there is no control and when the control has no information at the
// moment; otherwise the dictionary is turned into an Event for the caller.
std::optional<app::Event> ModelBridgeGuide::eventInfo() {
  if (!control_) return std::nullopt;
  std::optional<foundation::Dictionary> info = control_->eventInfo();
  if (!info) return std::nullopt;
  return app::Event(*info);
}

// Each link may be missing: without a control or a recorder the result is null, the same answer as
// a recorder with no item. The local shared pointer keeps the recorder alive during the call.
app::EPGItemPtr ModelBridgeGuide::recorderEpgItem() {
  if (!control_) return nullptr;
  std::shared_ptr<app::RecorderController> recorder = control_->recorderController();
  return recorder ? recorder->epgItem() : nullptr;
}

std::optional<std::string> ModelBridgeGuide::scheduleEventName(uint16_t serviceId) {
  return schedule().getEventName(serviceId);
}

std::vector<uint8_t> ModelBridgeGuide::scheduleThumbnail(uint16_t serviceId) {
  return schedule().getThumbnail(serviceId);
}

}  // namespace zeph::bridge
