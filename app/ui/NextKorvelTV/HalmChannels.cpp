// The bridge's channel lists, channel selection, volume, mute, web search, and the caption and
// audio choices with their events.
#include "HalmController.h"
#include "app/common/Log/TQLog.h"
#include "app/common/Model/ChannelList/ChannelList.h"

namespace zeph::bridge {

namespace {

// Keeps the order and any repeats of the channel list. The entries are dereferenced unchecked, so
// the list must not hold null channels.
std::vector<uint16_t> serviceIds(const app::ChannelArray& channels) {
  std::vector<uint16_t> ids;
  ids.reserve(channels.size());
  for (const auto& c : channels) ids.push_back(c->serviceId());
  return ids;
}

// The viewing count of the first ranking entry of the service (16-bit comparison); 0 when none.
Json previewPointOf(const app::KorvelJsonList& ranking, uint16_t serviceId) {
  // The ranking is JSON from a service, so its shape is tested at each level and a malformed entry
  // is skipped rather than ending the search.
  for (const Json& entry : ranking) {
    if (!entry.is_object()) continue;
    auto program = entry.find("program");
    if (program == entry.end() || !program->is_object()) continue;
    auto id = program->find("service_id");
    if (id == program->end()) continue;
    auto sid = read::integer(*id);
    // Only the low 16 bits count: an entry with service_id 66560 (0x10400) matches service 1024
    // (0x0400).
    if (!sid || static_cast<uint16_t>(*sid & 0xFFFF) != serviceId) continue;
    auto count = entry.find("count");
    // The first matching entry decides. If its count is missing or not a number the result is 0,
    // and later entries for the same service are not tried.
    if (count == entry.end() || !count->is_number()) return 0;
    return *count;
  }
  return 0;
}

}  // namespace

// Gives the codes that getChannelList accepts from the page, so a channel's type can be sent back
// to ask for its list. Only TR channels are split, into 6 for one-segment and 1 for the rest; an
// unknown type counts as 1.
int HalmController::pageBroadcastType(const app::Channel& channel) {
  switch (channel.broadcastType()) {
    case app::Channel::kBroadcastTypeCS:
      return 3;
    case app::Channel::kBroadcastTypeBS:
      return 2;
    case app::Channel::kBroadcastTypeTR:
      return channel.isOneseg() ? 6 : 1;
    default:
      return 1;
  }
}

// Returns nothing, rather than an empty array, when no channel is listed, when no ranking could be
// had, or when the wait was broken off. Without isGetPreviewPoint the ranking is not read and the
// points are 0.
std::optional<Json> HalmController::getChannelList(uint32_t broadcastType, bool isGetPreviewPoint) {
  TQLog("getChannelList, broadcastIndex = %u, isGetPreviewPoint = %d", broadcastType,
        isGetPreviewPoint ? 1 : 0);
  app::ChannelList& list = model_->channelList();
  app::ChannelArray listed, asked;
  unsigned index = 0;
  switch (broadcastType) {
    // Types 1 and 6 list a part of the TR channels but ask the ranking for the whole TR list,
    // because both share ranking index 1.
    case 1:
      listed = list.filteredChannelListFullseg();
      asked = list.filteredChannelListTR();
      index = 1;
      break;
    case 6:
      listed = list.filteredChannelListOneseg();
      asked = list.filteredChannelListTR();
      index = 1;
      break;
    // Lists the TR channels unsplit; each entry still carries its own type, 1 or 6.
    case 255:
      listed = list.filteredChannelListTR();
      asked = listed;
      index = 1;
      break;
    case 2:
      listed = list.checkedChannelListBS();
      asked = listed;
      index = 2;
      break;
    case 3:
      listed = list.checkedChannelListCS();
      asked = listed;
      index = 3;
      break;
    default:
      break;
  }
  // An unknown type, such as 4, also ends here: the switch leaves the list empty, and no ranking
  // is requested with index 0.
  if (listed.empty()) {
    TQLog("checkedChannelList == nil");
    return std::nullopt;
  }
  // Asked for even when the points aren't wanted, so that a later call can find a newer ranking.
  // It doesn't wait, hence the repeated reads below.
  model_->requestPresentPrograms(serviceIds(asked), index);
  app::KorvelJsonListPtr ranking;
  if (isGetPreviewPoint) {
    // A fresh ranking asked just now may land meanwhile: up to three reads 100 ms apart.
    for (int read = 0; read < kRankingReads; ++read) {
      ranking = model_->presentPrograms(index);
      if (ranking && !ranking->empty()) break;
      TQLog(
          "programListWithPreviewPoint == nil || programListWithPreviewPoint.count == 0, index = "
          "%d",
          read);
      // There is no pause after the last read, so three reads wait about 200 ms at most. When
      // pause() returns false the whole request is given up, not just the retry.
      if (read + 1 < kRankingReads && !pause(kRankingRetry)) return std::nullopt;
    }
    // Null after the last read fails the request, while a ranking that is present but empty is
    // accepted and gives every channel 0 points.
    if (!ranking) return std::nullopt;
  }
  Json out = Json::array();
  for (const auto& channel : listed) {
    Json dictionary = createDictionaryWithChannel(channel, ranking);
    TQLog("%s: %u %s %s", "getChannelList", channel->threeDigitNumbr(),
          channel->serviceName().value_or("").c_str(), dictionary["previewPoint"].dump().c_str());
    out.push_back(std::move(dictionary));
  }
  return out;
}

Json HalmController::createDictionaryWithChannel(const app::ChannelPtr& channel,
                                                 const app::KorvelJsonListPtr& ranking) {
  // May be null when no channel is current; "previewing" is then false. Channels are compared by
  // value, so a separate object for the same channel still matches.
  const app::ChannelPtr current = model_->channelList().currentChannel();
  Json d = {
      {"objectId", channel->channelRefId()},
      {"visible", channel->checked()},
      {"broadcastType", pageBroadcastType(*channel)},
      {"serviceId", channel->serviceId()},
      {"originalNetworkId", channel->originalNetworkId()},
      {"digitalNumber", channel->threeDigitNumbr()},
      {"branchNumber", nullptr},
      {"serviceName", nullptr},
      {"previewing", current && *current == *channel},
      {"previewPoint", ranking ? previewPointOf(*ranking, channel->serviceId()) : Json(0)},
  };
  // The key is there from the start as null and is filled only for a nonzero number, so the page
  // finds the same keys in each entry. The service name is treated likewise.
  if (channel->branchNumber() != 0) d["branchNumber"] = channel->branchNumber();
  if (channel->serviceName()) d["serviceName"] = *channel->serviceName();
  return d;
}

// True means that the channel was found and handed to the window, not that it plays. An unknown
// pair of ids returns false before the user interface is touched.
bool HalmController::selectChannel(uint16_t serviceId, uint16_t originalNetworkId) {
  app::ChannelPtr channel =
      model_->channelList().channelWithServiceId(serviceId, originalNetworkId);
  if (!channel) return false;
  // The lambda captures the local channel by reference, so it must have run before this method
  // returns.
  onMain([&] { ui()->selectChannel(channel, false); });
  return true;
}

void HalmController::setAudioVolume(float volume) {
  onMain([&] {
    auto windows = ui();
    // The interface is fetched once, so the test and the call go to the same object. Without an
    // on-screen display the volume is dropped, not kept for later.
    if (windows->osdKind() != BridgeUi::OsdKind::kNone) windows->setAudioVolume(volume);
  });
}

void HalmController::mute() {
  onMain([&] {
    auto windows = ui();
    if (windows->osdKind() != BridgeUi::OsdKind::kNone) windows->muteButtonPressed();
  });
}

void HalmController::unmute() {
  onMain([&] {
    auto windows = ui();
    if (windows->osdKind() != BridgeUi::OsdKind::kNone) windows->unmuteButtonPressed();
  });
}

// Searches only from the live or playback display. Another kind of display is logged, and having
// none is passed over silently.
void HalmController::webSearch() {
  onMain([&] {
    auto windows = ui();
    switch (windows->osdKind()) {
      case BridgeUi::OsdKind::kLive:
      case BridgeUi::OsdKind::kPlayback:
        windows->searchButtonPressed();
        break;
      case BridgeUi::OsdKind::kOther:
        TQLog("invalid class ");
        break;
      case BridgeUi::OsdKind::kNone:
        break;
    }
  });
}

namespace {

// Always two entries, tags 1 and 2, with at most one selected. Setting 2 selects the second;
// setting 0 (off) selects neither, which is how the page learns that captions are off.
Json captionList(int32_t setting) {
  return Json::array({Json{{"languageTag", 1}, {"languageCode", 1}, {"select", setting == 1}},
                      Json{{"languageTag", 2}, {"languageCode", 2}, {"select", setting == 2}}});
}

}  // namespace

Json HalmController::getSubtitleList() {
  TQLog("getSubtitleList");
  int32_t setting = 0;
  const int32_t status = model_->getSubtitleSetting(&setting);
  if (status != 0) {
    TQLog("fail to getSubtitleSetting, err = %d", status);
    return Json::array();
  }
  return captionList(setting);
}

Json HalmController::getTextSuperList() {
  TQLog("getTextSuperList");
  int32_t setting = 0;
  const int32_t status = model_->getTextSuperSetting(&setting);
  if (status != 0) {
    TQLog("fail to getTextSuperSetting, err = %d", status);
    return Json::array();
  }
  return captionList(setting);
}

// Builds the list from two settings and returns an empty one if either can't be read, so the page
// never gets a half-filled choice.
Json HalmController::getAudioInfoList() {
  TQLog("getAudioInfoList");
  uint8_t es = 1;
  uint32_t status = model_->getAudioEsSetting(&es);
  if (status != 0) {
    TQLog("fail to getAudioEsSetting, err = %d", static_cast<int>(status));
    return Json::array();
  }
  uint8_t dualMono = 0;
  status = model_->getAudioDualMonoSetting(&dualMono);
  if (status != 0) {
    TQLog("fail to getAudioDualMonoSetting, err = %d", static_cast<int>(status));
    return Json::array();
  }
  Json list = Json::array();
  for (int tag : {1, 2}) {
    const bool selected = es == tag;
    // Only the selected entry carries the dual-mono choice, raised by one so that 0 can mean "not
    // selected". With es 2 and dualMono 1, tag 1 gets 0 and tag 2 gets 2.
    list.push_back(Json{{"componentTag", tag},
                        {"languageCode", {100, 101}},
                        {"select", selected},
                        {"dualMono", selected ? dualMono + 1 : 0},
                        {"audioCodingMode", 1},
                        {"simulcastGroupTag", 0},
                        {"enable", true}});
  }
  return list;
}

// Reads the setting again when called, so a change must be stored before this runs or the page is
// sent the old choice. If the read fails, the event still goes out, with an empty list.
void HalmController::notifyRepSubtitleInfoUpdate() {
  TQLog("notifyRepSubtitleInfoUpdate");
  sendEvent("repSubtitleInfoUpdate", getSubtitleList());
}

void HalmController::notifyRepTextSuperInfoUpdate() {
  TQLog("notifyRepTextSuperInfoUpdate");
  sendEvent("repTextSuperInfoUpdate", getTextSuperList());
}

// Sends the whole list, not the difference, so the page can replace what it shows without knowing
// which of the two audio settings changed.
void HalmController::notifyRepAudioInfoUpdate() {
  TQLog("notifyRepAudioInfoUpdate");
  sendEvent("repAudioInfoUpdate", getAudioInfoList());
}

}  // namespace zeph::bridge
