// A fake of the bridge's guide: eight days of items, the items on air, the now-watching event,
// the recorder's item and the schedule cache's names and pictures, all set by the test.
#pragma once

#include <map>

#include "app/ui/NextKorvelTV/BridgeGuide.h"
#include "halm_fakes.h"

namespace zeph::bridge::fakes {

// 2026-12-15 12:00 UTC = 21:00 Japan time, a Tuesday.
inline constexpr double kNow = 1797336000;

// Optional parts that are not given get no key in the info dictionary at all, so a test can tell a
// missing name or description from an empty one. Times are seconds since 1970, and each genre is
// one byte with the main genre in the high half: 0x31 is main 3, sub 1.
inline app::EPGItemPtr makeItem(uint16_t onid, uint16_t sid, uint16_t eventId, double start,
                                int64_t duration, std::optional<std::string> name,
                                std::vector<int> genres = {},
                                std::optional<std::string> description = {},
                                foundation::Array extended = {}, int rating = 0, int ca = 0) {
  foundation::Dictionary info{{"startTime", foundation::Date{start}},
                              {"duration", duration},
                              {"exist", 1},
                              {"eventId", eventId},
                              {"originalNetworkId", onid},
                              {"serviceId", sid},
                              {"rating", rating},
                              {"ca_pay_service", ca}};
  if (name) info["eventName"] = *name;
  if (description) info["eventDescription"] = *description;
  if (!extended.empty()) info["items"] = extended;
  if (!genres.empty()) {
    foundation::Array g;
    for (int b : genres) g.push_back(b);
    info["genres"] = g;
  }
  return app::EPGItem::epgItemWithInfo(info);
}

// A null name or text leaves its key out; an entry with only a name is how the tests check that
// incomplete entries are dropped.
inline foundation::Value extendedEntry(const char* name, const char* text) {
  foundation::Dictionary d;
  if (name) d["name"] = name;
  if (text) d["text"] = text;
  return d;
}

// Takes the first byte below 0xC0, so {0xC1, 0x30} gives 3. The 255 for "no genre" cannot clash
// with a real result, which is at most 11.
inline uint8_t mainGenreOf(const app::EPGItem& item) {
  for (uint8_t b : item.genreBytes())
    if (b < 0xC0) return b >> 4;
  return 255;
}

// The methods read the public members directly and without a lock, so a test fills them before
// other threads start asking.
class FakeGuide : public BridgeGuide {
 public:
  app::EPGItemList epgItemsWithBroadcastWaveIndex(int64_t wave, size_t day) override {
    app::EPGItemList out;
    if (day >= days.size()) return out;
    for (const auto& item : days[day])
      if (ofWave(*item, wave)) out.push_back(item);
    return out;
  }
  app::EPGItemList currentEpgItemsWithBroadcastWaveIndex(int64_t wave) override {
    app::EPGItemList out;
    for (const auto& item : current)
      if (ofWave(*item, wave)) out.push_back(item);
    return out;
  }
  // The channel must not be null; the first matching item on air wins.
  app::EPGItemPtr currentEpgItemWithChannel(const app::ChannelPtr& channel) override {
    for (const auto& item : current)
      if (item->serviceId() == channel->serviceId() &&
          item->originalNetworkId() == channel->originalNetworkId())
        return item;
    return nullptr;
  }
  // The result has eight lists even when days are empty. Genre 255 takes every item, ended ones
  // too; another genre needs an end after kNow, and an item without an end counts as ended.
  std::vector<app::EPGItemList> epgItemsWithGenre(uint8_t genre) override {
    std::vector<app::EPGItemList> out(8);
    for (size_t d = 0; d < days.size() && d < 8; ++d)
      for (const auto& item : days[d])
        if (genre == 255 || (item->endTime().value_or(0) > kNow && mainGenreOf(*item) == genre))
          out[d].push_back(item);
    return out;
  }
  app::EPGItemPtr epgItemWithOriginalNetworkId(uint16_t onid, uint16_t sid,
                                               uint16_t eventId) override {
    for (const auto& day : days)
      for (const auto& item : day)
        if (item->originalNetworkId() == onid && item->serviceId() == sid &&
            item->eventId() == eventId)
          return item;
    return nullptr;
  }
  // To be called on the main executor only, like recorderEpgItem(); the fixtures' TearDown expects
  // gOffMainCalls to stay 0.
  std::optional<app::Event> eventInfo() override {
    onMainOnly();
    return event;
  }
  app::EPGItemPtr recorderEpgItem() override {
    onMainOnly();
    return recorderItem;
  }
  // Three answers: a service without an entry gives an empty string, an entry of nullopt gives
  // nullopt, and otherwise the stored name is returned.
  std::optional<std::string> scheduleEventName(uint16_t sid) override {
    auto it = names.find(sid);
    if (it == names.end()) return std::string();
    return it->second;
  }
  std::vector<uint8_t> scheduleThumbnail(uint16_t sid) override {
    auto it = pictures.find(sid);
    return it == pictures.end() ? std::vector<uint8_t>() : it->second;
  }

  // Waves 1, 2 and 3 stand for the item's indices 0, 1 and 2; another value, such as 255, lets
  // every item through.
  static bool ofWave(const app::EPGItem& item, int64_t wave) {
    const int w = item.broadcastWaveIndex();
    if (wave == 1) return w == 0;
    if (wave == 2) return w == 1;
    if (wave == 3) return w == 2;
    return true;
  }

  // Sized to eight from the start, so a test can assign days[3] without filling the days before
  // it.
  std::vector<app::EPGItemList> days = std::vector<app::EPGItemList>(8);
  app::EPGItemList current;
  std::optional<app::Event> event;
  app::EPGItemPtr recorderItem;
  std::map<uint16_t, std::optional<std::string>> names;
  std::map<uint16_t, std::vector<uint8_t>> pictures;
};

}  // namespace zeph::bridge::fakes
