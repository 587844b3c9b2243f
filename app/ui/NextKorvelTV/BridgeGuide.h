// What the HTML bridge reads of the programme guide, the now-watching event, the recorder's
// guide item and the schedule-programs cache, behind one interface so that the programme
// forms run over the process's guide (`ModelBridgeGuide`) or a test's fakes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/Model/Channel/Channel.h"
#include "app/common/Model/EPG/EPGItem.h"

namespace zeph::app {
class Control;
class EPGItemManager;
class KorvelScheduleProgramsManager;
}  // namespace zeph::app

namespace zeph::bridge {

class BridgeGuide {
 public:
  virtual ~BridgeGuide() = default;

  // ---- the guide (any thread)
  // Day `day` of each checked channel of the wave (1 terrestrial, 2 BS, 3 CS, else all).
  virtual app::EPGItemList epgItemsWithBroadcastWaveIndex(int64_t waveIndex, size_t day) = 0;
  // The items on air now of the checked channels of the wave (same numbers).
  virtual app::EPGItemList currentEpgItemsWithBroadcastWaveIndex(int64_t waveIndex) = 0;
  // The item on air now of the channel; null when none.
  virtual app::EPGItemPtr currentEpgItemWithChannel(const app::ChannelPtr& channel) = 0;
  // Eight lists, one per day: the items not ended of the main genre (every item for 255).
  virtual std::vector<app::EPGItemList> epgItemsWithGenre(uint8_t genre) = 0;
  // The first item of days 0 to 7 of the service with the event id; null when none.
  virtual app::EPGItemPtr epgItemWithOriginalNetworkId(uint16_t originalNetworkId,
                                                       uint16_t serviceId, uint16_t eventId) = 0;

  // ---- the facade (main executor)
  // The now-watching event; nothing when the receiver gives none.
  virtual std::optional<app::Event> eventInfo() = 0;
  // The guide item of the running recording; null when none.
  virtual app::EPGItemPtr recorderEpgItem() = 0;

  // ---- the schedule-programs cache (the receive queue)
  // The name of the programme on air on the service ("" when none is known); nothing when
  // the cache answers nothing.
  virtual std::optional<std::string> scheduleEventName(uint16_t serviceId) = 0;
  // The picture of the service's programme on air; empty when none.
  virtual std::vector<uint8_t> scheduleThumbnail(uint16_t serviceId) = 0;
};

// The bridge's guide over the process's programme guide, control facade and schedule cache.
class ModelBridgeGuide : public BridgeGuide {
 public:
  // guide, schedule: null for the process's.
  explicit ModelBridgeGuide(std::shared_ptr<app::Control> control,
                            app::EPGItemManager* guide = nullptr,
                            app::KorvelScheduleProgramsManager* schedule = nullptr);

  app::EPGItemList epgItemsWithBroadcastWaveIndex(int64_t waveIndex, size_t day) override;
  app::EPGItemList currentEpgItemsWithBroadcastWaveIndex(int64_t waveIndex) override;
  app::EPGItemPtr currentEpgItemWithChannel(const app::ChannelPtr& channel) override;
  std::vector<app::EPGItemList> epgItemsWithGenre(uint8_t genre) override;
  app::EPGItemPtr epgItemWithOriginalNetworkId(uint16_t originalNetworkId, uint16_t serviceId,
                                               uint16_t eventId) override;
  std::optional<app::Event> eventInfo() override;
  app::EPGItemPtr recorderEpgItem() override;
  std::optional<std::string> scheduleEventName(uint16_t serviceId) override;
  std::vector<uint8_t> scheduleThumbnail(uint16_t serviceId) override;

 private:
  app::EPGItemManager& guide();
  app::KorvelScheduleProgramsManager& schedule();

  const std::shared_ptr<app::Control> control_;
  app::EPGItemManager* const guide_;
  app::KorvelScheduleProgramsManager* const schedule_;
};

}  // namespace zeph::bridge
