// The programme guide, the programme search and the reservation requests of the bridge: the
// programme and preview-programme dictionaries, the lists built of them, and the reservation
// requests, which reserve nothing.
#include <cinttypes>
#include <cmath>
#include <set>

#include "HalmController.h"
#include "HalmRequest.h"
#include "app/common/Log/TQLog.h"
#include "app/common/Model/ChannelList/ChannelList.h"
#include "app/common/Utilities/UserDefaults.h"
#include "platform/foundation/base64.h"

namespace zeph::bridge {

namespace {

using Outcome = HalmController::Outcome;

// A default-constructed Json is null, so an absent value reaches the page as null and not as an
// empty string or 0.
Json orNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }
Json orNull(const std::optional<double>& date) { return date ? Json(*date) : Json(); }

// The item's genres as {"main", "sub"} objects; null when it has none.
Json genresOf(const app::EPGItem& item) {
  Json out = Json::array();
  for (const auto& value : item.genres()) {
    const foundation::Dictionary* d = value.asDictionary();
    if (!d) continue;
    Json entry = Json::object();
    for (const char* key : {"main", "sub"}) {
      auto it = d->find(key);
      // A key that is missing or not a number is left out of the entry, so an entry can hold one
      // key or neither and still be listed.
      if (it != d->end() && it->second.isNumber()) entry[key] = app::integerValue(it->second);
    }
    out.push_back(std::move(entry));
  }
  return out.empty() ? Json() : out;
}

// The guide item's extended items that have both a name and a text; null when none.
Json extendedItemsOf(const app::EPGItem& item) {
  Json out = Json::array();
  if (auto items = item.items()) {
    for (const auto& value : *items) {
      const foundation::Dictionary* d = value.asDictionary();
      if (!d) continue;
      auto name = d->find("name");
      auto text = d->find("text");
      if (name == d->end() || text == d->end()) continue;
      const std::string* n = name->second.asString();
      const std::string* t = text->second.asString();
      // Both must be strings; a pair with only one usable half is dropped, whereas itemMatches
      // also searches such a half.
      if (!n || !t) continue;
      out.push_back(Json{{"itemName", *n}, {"extendedText", *t}});
    }
  }
  return out.empty() ? Json() : out;
}

// True when the keyword occurs in the item's name, description or an extended item.
bool itemMatches(const app::EPGItem& item, const std::string& keyword) {
  // A plain byte search: upper and lower case differ, and nothing is normalised.
  auto has = [&](const std::optional<std::string>& text) {
    return text && text->find(keyword) != std::string::npos;
  };
  if (has(item.eventName()) || has(item.eventDescription())) return true;
  if (auto items = item.items()) {
    for (const auto& value : *items) {
      const foundation::Dictionary* d = value.asDictionary();
      if (!d) continue;
      auto name = d->find("name");
      auto text = d->find("text");
      if (name == d->end() || text == d->end()) continue;
      const std::string* n = name->second.asString();
      const std::string* t = text->second.asString();
      if ((n && n->find(keyword) != std::string::npos) ||
          (t && t->find(keyword) != std::string::npos))
        return true;
    }
  }
  return false;
}

// Null equals nothing, not even another null. The "recording" flags depend on this, because an
// unresolved recorder channel or partner must not match.
bool sameChannel(const app::ChannelPtr& a, const app::ChannelPtr& b) { return a && b && *a == *b; }

// A whole number of a JSON value (an integral double included); nothing otherwise.
std::optional<int64_t> wholeNumber(const Json& v) {
  if (v.is_number_integer()) {
    // An unsigned value above INT64_MAX would turn negative in the conversion below, so it is
    // refused first.
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
      return std::nullopt;
    return v.get<int64_t>();
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // The bound lies just under 2^63, which keeps the cast defined. 5.0 gives 5, while 5.5, NaN
    // and infinity give nothing.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18)
      return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

}  // namespace

// ---- forms

app::ChannelPtr HalmController::channelOfItem(const app::EPGItemPtr& item) const {
  if (!item) return nullptr;
  return model_->channelList().channelWithServiceId(item->serviceId(), item->originalNetworkId());
}

// Takes the recorder's state once, so that a list can judge all its entries by the same state and
// without asking the model again for each.
HalmController::RecordingContext HalmController::recordingContext() {
  RecordingContext context;
  app::EPGItemPtr recorderItem;
  onModel([&] {
    context.recording = model_->isRecording();
    context.lastChannel = model_->lastChannel();
    // The recorder's item is asked for only during a recording; otherwise recorderHasItem is false
    // and the recorder channel null.
    if (context.recording && guide_) recorderItem = guide_->recorderEpgItem();
  });
  // Kept apart from recorderChannel because an item may exist whose channel is not in the channel
  // list. previewDictionary then does not fall back to the last channel.
  context.recorderHasItem = recorderItem != nullptr;
  context.recorderChannel = channelOfItem(recorderItem);
  if (context.recording) {
    // The partner is the list's other-segment channel of the same channel. With it, both entries
    // of such a pair are marked as recording.
    const app::ChannelList& list = model_->channelList();
    if (context.recorderChannel)
      context.recorderPartner = list.ChannelWithAnotherSegment(*context.recorderChannel);
    if (context.lastChannel)
      context.lastPartner = list.ChannelWithAnotherSegment(*context.lastChannel);
  }
  return context;
}

Json HalmController::programDictionary(const RecordingContext& context,
                                       const app::ChannelPtr& channel, const app::EPGItemPtr& item,
                                       const std::optional<std::string>& reservationTitle,
                                       bool detail) {
  // The empty object is the sign for "no entry": the callers test empty() and drop it or answer
  // nothing.
  if (!channel) {
    TQLog("channel == nil");
    return Json::object();
  }
  // Each member is present from the start, as null, so the page finds the same keys whether or not
  // a guide item fills them below.
  Json d = {
      {"serviceInfo", createDictionaryWithChannel(channel, app::KorvelJsonListPtr())},
      {"previewing", sameChannel(model_->channelList().currentChannel(), channel)},
      {"recording", context.recording && (sameChannel(context.recorderChannel, channel) ||
                                          sameChannel(context.recorderPartner, channel))},
      {"objectId", nullptr},
      {"eventName", nullptr},
      {"eventDescription", nullptr},
      {"startDate", nullptr},
      {"endDate", nullptr},
      {"genre", nullptr},
      {"freeCA", nullptr},
      {"parentalRate", nullptr},
      {"extendedItemInfo", nullptr},
  };
  // The name comes from the first source there is: the guide item, then the reservation title,
  // then the guide's schedule for the service. An item without a name leaves null and does not
  // move on to the next source.
  if (item) {
    d["objectId"] = item->eventId();
    d["eventName"] = orNull(item->eventName());
    // Without detail the member stays null but keeps its key; extendedItemInfo below works the
    // same way.
    if (detail) d["eventDescription"] = orNull(item->eventDescription());
    d["startDate"] = orNull(item->startTime());
    d["endDate"] = orNull(item->endTime());
    d["genre"] = genresOf(*item);
    d["freeCA"] = item->ca_pay_service();
    d["parentalRate"] = item->rating();
    if (detail) d["extendedItemInfo"] = extendedItemsOf(*item);
  } else if (reservationTitle) {
    d["eventName"] = *reservationTitle;
  } else if (guide_) {
    d["eventName"] = orNull(guide_->scheduleEventName(channel->serviceId()));
  }
  return d;
}

Json HalmController::previewDictionary(const RecordingContext& context,
                                       const app::ChannelPtr& channel,
                                       const std::optional<app::Event>& event,
                                       const app::EPGItemPtr& item,
                                       const std::optional<std::string>& reservationTitle,
                                       bool detail) {
  if (!channel) {
    TQLog("channel == nil");
    return Json::object();
  }
  // When the recorder has a guide item, its channel decides. Without one, the last channel stands
  // in for it. In both cases the partner channel counts too.
  const bool recording =
      context.recording &&
      (context.recorderHasItem ? sameChannel(context.recorderChannel, channel) ||
                                     sameChannel(context.recorderPartner, channel)
                               : sameChannel(context.lastChannel, channel) ||
                                     sameChannel(context.lastPartner, channel));
  Json d = {
      {"serviceInfo", createDictionaryWithChannel(channel, app::KorvelJsonListPtr())},
      {"previewing", sameChannel(model_->channelList().currentChannel(), channel)},
      {"recording", recording},
      {"objectId", nullptr},
      {"eventName", nullptr},
      {"eventDescription", nullptr},
      {"startDate", nullptr},
      {"endDate", nullptr},
      {"genre", nullptr},
      {"freeCA", nullptr},
      {"parentalRate", nullptr},
      {"extendedItemInfo", nullptr},
  };
  // With an event, each member is taken from the event if it has it and from the guide item
  // otherwise. A reservation title is not used in this branch.
  if (event) {
    if (event->eventId) {
      d["objectId"] = *event->eventId;
    } else if (item) {
      d["objectId"] = item->eventId();
    }
    // The receiver names a programme after its service when it knows no better.
    const std::optional<std::string> serviceName = channel->serviceName();
    // An event name that is a prefix of the service name counts as no name: for a service "Channel
    // One", the event name "Channel" gives way to the item's name, while "News" is kept. An empty
    // event name is a prefix as well. If there is no item to take over, eventName stays null.
    const bool useItemName =
        !event->eventName || !serviceName ||
        (event->eventName->size() <= serviceName->size() &&
         serviceName->compare(0, event->eventName->size(), *event->eventName) == 0);
    if (!useItemName) {
      d["eventName"] = *event->eventName;
    } else if (item) {
      d["eventName"] = orNull(item->eventName());
    }
    if (detail) {
      if (event->eventDescription) {
        d["eventDescription"] = *event->eventDescription;
      } else if (item) {
        d["eventDescription"] = orNull(item->eventDescription());
      }
    }
    if (event->startDate) {
      d["startDate"] = *event->startDate;
      // A duration of 0 leaves endDate null. The item's end is not put beside the event's start,
      // so the two times always come from one source.
      if (event->duration != 0) d["endDate"] = *event->startDate + event->duration;
    } else if (item) {
      d["startDate"] = orNull(item->startTime());
      d["endDate"] = orNull(item->endTime());
    }
    if (event->rating) {
      d["parentalRate"] = *event->rating;
    } else if (item) {
      d["parentalRate"] = item->rating();
    }
    // Genre and freeCA are taken from the guide item alone, so without an item they stay null even
    // when there is an event.
    if (item) {
      d["genre"] = genresOf(*item);
      d["freeCA"] = item->ca_pay_service();
    }
    if (detail) {
      Json extended;
      // A description that is present but yields no items does not fall back to the guide item;
      // extendedItemInfo then stays null.
      if (event->extendedDescription && !event->extendedDescription->empty()) {
        extended = extendedItemsOfDescription(*event->extendedDescription);
      } else if (item) {
        extended = extendedItemsOf(*item);
      }
      // An empty array is not stored, so the page sees either null or at least one item.
      if (extended.is_array() && !extended.empty()) d["extendedItemInfo"] = std::move(extended);
    }
  } else if (reservationTitle) {
    d["eventName"] = *reservationTitle;
  } else {
    // Without an event or title, only the name and the thumbnail are filled in. An item without a
    // name falls through to the schedule here, unlike in programDictionary.
    if (item && item->eventName()) {
      d["eventName"] = *item->eventName();
    } else if (guide_) {
      d["eventName"] = orNull(guide_->scheduleEventName(channel->serviceId()));
    }
    // The thumbnailInfo key exists only in dictionaries built by this branch, and is null when the
    // schedule has no picture.
    Json thumbnail;
    const std::vector<uint8_t> picture =
        guide_ ? guide_->scheduleThumbnail(channel->serviceId()) : std::vector<uint8_t>();
    if (picture.empty()) {
      TQLog("base64EncodedStr == nil");
    } else {
      thumbnail = Json{{"thumbnail", foundation::base64Encode(picture)}, {"mediaType", 0}};
    }
    d["thumbnailInfo"] = std::move(thumbnail);
  }
  return d;
}

// Blocks are separated by a blank line, and the pieces in a block by "***". For
// "***Genre***Drama\n\nplain" the first block splits into "", "Genre" and "Drama" and gives one
// item; the second has a single piece and gives none.
Json HalmController::extendedItemsOfDescription(std::string_view description) {
  Json out = Json::array();
  size_t start = 0;
  // A start equal to the size is allowed: it occurs when the text ends in a separator, finds an
  // empty last part and leaves through the break below.
  while (start <= description.size()) {
    size_t end = description.find("\n\n", start);
    if (end == std::string_view::npos) end = description.size();
    const std::string_view part = description.substr(start, end - start);
    if (!part.empty()) {
      std::vector<std::string_view> pieces;
      size_t p = 0;
      while (true) {
        const size_t q = part.find("***", p);
        if (q == std::string_view::npos) {
          pieces.push_back(part.substr(p));
          break;
        }
        pieces.push_back(part.substr(p, q - p));
        // Steps over the three characters of the separator, so matches cannot overlap.
        p = q + 3;
      }
      // Exactly three pieces make an item, of which the first is discarded. A text that itself
      // contains "***" gives four or more pieces, and its block is dropped.
      if (pieces.size() == 3) {
        out.push_back(
            Json{{"itemName", std::string(pieces[1])}, {"extendedText", std::string(pieces[2])}});
      }
    }
    if (end == description.size()) break;
    start = end + 2;
  }
  return out;
}

// Gathers a fresh RecordingContext on every call, which suits a single dictionary. The list
// methods call programDictionary or previewDictionary directly with one shared context.
Json HalmController::createDictionaryWithChannel(const app::ChannelPtr& channel,
                                                 const app::EPGItemPtr& item,
                                                 const std::optional<std::string>& reservationTitle,
                                                 bool isGetDetailInfo) {
  return programDictionary(recordingContext(), channel, item, reservationTitle, isGetDetailInfo);
}

Json HalmController::createDictionaryWithChannel(const app::ChannelPtr& channel,
                                                 const std::optional<app::Event>& eventInfo,
                                                 const app::EPGItemPtr& item,
                                                 const std::optional<std::string>& reservationTitle,
                                                 bool isGetDetailInfo) {
  return previewDictionary(recordingContext(), channel, eventInfo, item, reservationTitle,
                           isGetDetailInfo);
}

std::optional<nlohmann::json> HalmGuideForms::programDictionary(const app::ChannelPtr& channel) {
  // The bridge is held weakly. Locking it keeps it alive for the length of this call, and once it
  // is gone the form answers nothing.
  auto bridge = bridge_.lock();
  if (!bridge || !channel) return std::nullopt;
  auto guide = bridge->guide();
  // No item on air is not a failure: the dictionary is still built, with a name from the guide's
  // schedule if it has one.
  app::EPGItemPtr item = guide ? guide->currentEpgItemWithChannel(channel) : nullptr;
  Json d = bridge->createDictionaryWithChannel(channel, item, std::nullopt, true);
  if (d.empty()) return std::nullopt;
  return d;
}

std::optional<nlohmann::json> HalmGuideForms::previewProgramDictionary(
    const app::ChannelPtr& channel) {
  auto bridge = bridge_.lock();
  if (!bridge || !channel) return std::nullopt;
  auto guide = bridge->guide();
  app::EPGItemPtr item = guide ? guide->currentEpgItemWithChannel(channel) : nullptr;
  std::optional<app::Event> event;
  // eventInfo takes no channel, so the same event is used whichever one is passed here; the caller
  // has to pass the channel the event belongs to.
  if (guide) bridge->onModel([&] { event = guide->eventInfo(); });
  Json d = bridge->createDictionaryWithChannel(channel, event, item, std::nullopt, true);
  if (d.empty()) return std::nullopt;
  return d;
}

// ---- lists

Json HalmController::getCurrentProgramList(uint32_t broadcastType) {
  TQLog("getCurrentProgramList, broadcastIndex = %lu", static_cast<unsigned long>(broadcastType));
  app::ChannelList& list = model_->channelList();
  app::ChannelArray channels;
  // The numbers differ from those of a search condition: BS is 2 and CS 3 here, but 3 and 4 in
  // getSearchProgramList. An unlisted number leaves the list empty and gives an empty array.
  switch (broadcastType) {
    case 1:
      channels = list.checkedChannelListFullseg();
      break;
    case 2:
      channels = list.checkedChannelListBS();
      break;
    case 3:
      channels = list.checkedChannelListCS();
      break;
    case 6:
      channels = list.checkedChannelListOneseg();
      break;
    default:
      break;
  }
  Json out = Json::array();
  if (channels.empty()) {
    TQLog("checkedChannelList == nil || checkedChannelList.count == 0");
    return out;
  }
  app::EPGItemList current;
  if (guide_) current = guide_->currentEpgItemsWithBroadcastWaveIndex(broadcastType);
  if (current.empty()) TQLog("currentEpgItems == nil || currentEpgItems.count == 0");
  // Taken once, outside the loop, so that all rows agree on what is being recorded.
  const RecordingContext context = recordingContext();
  for (const auto& channel : channels) {
    if (!channel) continue;
    app::EPGItemPtr onAir;
    for (const auto& item : current) {
      // An item is matched through its own channel's channelRefId. An item whose channel is not in
      // the list matches nothing, and the first match wins.
      app::ChannelPtr itemChannel = channelOfItem(item);
      if (itemChannel && itemChannel->channelRefId() == channel->channelRefId()) {
        onAir = item;
        break;
      }
    }
    // No event is passed, so a channel without an item on air still gets its row, named from the
    // schedule.
    Json d = previewDictionary(context, channel, std::nullopt, onAir, std::nullopt, true);
    if (d.empty()) {
      TQLog("dic == nil || dic.count == 0");
      continue;
    }
    out.push_back(std::move(d));
  }
  return out;
}

Json HalmController::getProgramList(uint32_t broadcastType, uint32_t dateSegment) {
  TQLog("getProgramList, broadcastIndex = %lu, dateSegment = %lu",
        static_cast<unsigned long>(broadcastType), static_cast<unsigned long>(dateSegment));
  Json out = Json::array();
  if (!guide_) return out;
  const RecordingContext context = recordingContext();
  for (const auto& item : guide_->epgItemsWithBroadcastWaveIndex(broadcastType, dateSegment)) {
    // An item whose channel cannot be found gives an empty dictionary and is left out. Without
    // detail, description and extended items are null; getProgramDetailInfo supplies them for a
    // single programme.
    Json d = programDictionary(context, channelOfItem(item), item, std::nullopt, false);
    if (d.empty()) {
      TQLog("dic == nil || dic.count == 0");
      continue;
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::optional<Json> HalmController::getProgramDetailInfo(uint32_t programRefId) {
  TQLog("getProgramDetailInfo, programRefId = %u", programRefId);
  if (!guide_) return std::nullopt;
  // The reference holds an event id and a service id but no network id, which is why the checked
  // channels are searched for the network below.
  const uint16_t eventId = getEventIdFromProgramRefId(programRefId);
  const uint16_t serviceId = getShortChannelRefIdFromProgramRefId(programRefId);
  app::EPGItemPtr found;
  app::ChannelPtr channel;
  // The checked channels of every wave, terrestrial first.
  app::ChannelList& list = model_->channelList();
  app::ChannelArray channels = list.checkedChannelListTR();
  for (const auto& c : list.checkedChannelListBS()) channels.push_back(c);
  for (const auto& c : list.checkedChannelListCS()) channels.push_back(c);
  for (const auto& c : channels) {
    // A service id of 0 in the reference matches every channel, and the event id alone then
    // decides.
    if (!c || (serviceId != 0 && c->serviceId() != serviceId)) continue;
    // The first channel with a matching item wins, so the order in which the waves were joined
    // settles any clash of ids.
    found = guide_->epgItemWithOriginalNetworkId(c->originalNetworkId(), c->serviceId(), eventId);
    if (found) {
      channel = c;
      break;
    }
  }
  if (!found) {
    TQLog("dic == nil || dic.count == 0");
    return std::nullopt;
  }
  Json d = programDictionary(recordingContext(), channel, found, std::nullopt, true);
  if (d.empty()) {
    TQLog("dic == nil || dic.count == 0");
    return std::nullopt;
  }
  return d;
}

Json HalmController::getRecordingProgramList(uint32_t broadcastType) {
  TQLog("getRecordingProgramList broadcastIndex %lu", static_cast<unsigned long>(broadcastType));
  // Recordings are not listed by this method: the answer is an empty array for every broadcast
  // type.
  return Json::array();
}

std::optional<Json> HalmController::programSearchCondition() const {
  // Returns a copy made under the lock, so callers can read it at leisure while another thread
  // replaces the condition.
  std::lock_guard lock(stateMutex_);
  return programSearchCondition_;
}

void HalmController::setProgramSearchCondition(std::optional<Json> condition) {
  // Passing nullopt clears the condition; searches then give empty lists until a new one is set.
  std::lock_guard lock(stateMutex_);
  programSearchCondition_ = std::move(condition);
}

Json HalmController::getProgramSearchConditions() {
  std::optional<Json> condition = programSearchCondition();
  Json out = Json::array();
  if (!condition) {
    TQLog("self.programSearchCondition == nil");
    return out;
  }
  // At most one condition is stored, so the array has either no element or one.
  out.push_back(std::move(*condition));
  return out;
}

Json HalmController::getSearchProgramList(const std::optional<Json>& condition) {
  Json out = Json::array();
  if (!condition || !condition->is_object()) {
    TQLog("programSearchCondition == nil");
    return out;
  }
  TQLog("getSearchProgramList");
  // A condition without a readable main genre searches every genre.
  uint8_t genre = 255;
  if (auto g = condition->find("genre"); g != condition->end() && g->is_object()) {
    if (auto m = g->find("main"); m != g->end()) {
      // Only the low byte is kept: 258 becomes 2, and -1 becomes 255, the same as having no genre.
      if (auto main = wholeNumber(*m)) genre = static_cast<uint8_t>(*main & 0xFF);
    }
  }
  // A missing or unreadable type stays 0 and reaches the default case, which searches all three
  // waves.
  int64_t type = 0;
  if (auto b = condition->find("broadcastType"); b != condition->end()) {
    type = wholeNumber(*b).value_or(0);
  }
  app::ChannelList& list = model_->channelList();
  app::ChannelArray channels;
  int wave = -1;  // any
  // Each case sets the channels and the wave as a pair. The wave numbers are those of
  // broadcastWaveIndex: 0 terrestrial, 1 BS, 2 CS.
  switch (type) {
    case 4:
      channels = list.checkedChannelListCS();
      wave = 2;
      break;
    case 3:
      channels = list.checkedChannelListBS();
      wave = 1;
      break;
    case 2:
      channels = list.checkedChannelListTR();
      wave = 0;
      break;
    default:
      channels = list.checkedChannelListTR();
      for (const auto& c : list.checkedChannelListBS()) channels.push_back(c);
      for (const auto& c : list.checkedChannelListCS()) channels.push_back(c);
      break;
  }
  std::optional<std::string> keyword;
  // Only the first keyword is used. If it is not a string, or is empty, the search is not narrowed
  // by text.
  if (auto k = condition->find("keywords"); k != condition->end() && k->is_array() && !k->empty()) {
    if ((*k)[0].is_string()) keyword = (*k)[0].get<std::string>();
  }
  if (!guide_) return out;
  const RecordingContext context = recordingContext();
  // Guards against an item that appears under more than one day. It compares addresses, so two
  // separate objects for the same programme would both be listed.
  std::set<const app::EPGItem*> added;
  for (const auto& day : guide_->epgItemsWithGenre(genre)) {
    for (const auto& item : day) {
      if (!item) continue;
      if (wave >= 0 && item->broadcastWaveIndex() != wave) continue;
      bool listed = false;
      // The item must belong to a checked channel. Both ids are compared, because a service id
      // alone need not be unique across networks.
      for (const auto& c : channels) {
        if (c && c->serviceId() == item->serviceId() &&
            c->originalNetworkId() == item->originalNetworkId()) {
          listed = true;
          break;
        }
      }
      if (!listed) continue;
      if (keyword && !keyword->empty() && !itemMatches(*item, *keyword)) continue;
      // Comes after the filters, so the set holds only items that passed them; insert reports
      // false for one already taken.
      if (!added.insert(item.get()).second) continue;
      Json d = programDictionary(context, channelOfItem(item), item, std::nullopt, true);
      if (d.empty()) {
        TQLog("dic == nil || dic.count == 0");
        continue;
      }
      out.push_back(std::move(d));
    }
  }
  return out;
}

// ---- reservations

Json HalmController::getReservationList() {
  TQLog("getReservationList");
  return Json::array();
}

std::optional<Json> HalmController::getReservationInfo(uint32_t reservationId) {
  TQLog("getReservationInfo, reservationId = %u", reservationId);
  return std::nullopt;
}

// Nothing is stored. The false is what reqSetProgramReservation passes on as a failed request,
// together with the echo.
bool HalmController::registerProgramReservation(uint32_t programRefId, const Json&) {
  TQLog("reserveProgramReservation, programRefId = %u", programRefId);
  return false;
}

bool HalmController::changeProgramReservation(uint32_t reservationId, const Json&) {
  TQLog("changeProgramReservation, reservationId = %u", reservationId);
  return false;
}

// The result has bit 0 for Sunday up to bit 6 for Saturday, as in weekDayBitOfDate. Apart from a
// single day, only the number of days counts and their values are not read: 5 gives 62 (Monday to
// Friday), 6 gives 126 (Monday to Saturday), 7 gives 127. Other sizes give 0.
int HalmController::reserveWeekDayBits(const Json& days) {
  switch (days.size()) {
    case 1: {
      const int64_t n = wholeNumber(days[0]).value_or(0);
      // Brings the number into 0 to 31, since shifting by a negative or too large amount is
      // undefined. Day 3 gives 8; 8 and -1 (which becomes 31) shift out of the low byte and give
      // 0.
      const int64_t shift = ((n % 32) + 32) % 32;
      return static_cast<int>((uint64_t{1} << shift) & 0xFF);
    }
    case 5:
      return 62;
    case 6:
      return 126;
    case 7:
      return 127;
    default:
      return 0;
  }
}

int HalmController::weekDayBitOfDate(double date) {
  // Japan time has no daylight saving: UTC+9 always. 1970-01-01 was a Thursday.
  const auto days = static_cast<int64_t>(std::floor((date + 9 * 3600) / 86400));
  // The added 7 keeps the remainder non-negative for dates before 1970. Date 0 is day 0, weekday
  // 4, and gives 16; day -5 gives weekday 6, a Saturday.
  const int64_t weekday = ((days + 4) % 7 + 7) % 7;  // 0 Sunday
  return 1 << weekday;
}

Json HalmController::createProgramReservationDictionaryWithEpgItem(const app::EPGItemPtr& item,
                                                                   const Json* reserveDayOfWeek) {
  Json d = Json::object();
  if (!item) {
    TQLog("epgItem == nil");
    return d;
  }
  // Name and start are written only when the item has them; unlike in the programme dictionaries,
  // a missing value leaves out its key.
  if (auto name = item->eventName()) d["title"] = *name;
  d["desiredPriority"] = 0;
  d["eventId"] = item->eventId();
  if (auto start = item->startTime()) d["startTime"] = *start;
  d["duration"] = item->duration();
  // Without a channel in the list, the network, stream, service and wave members are all left out
  // together.
  if (app::ChannelPtr channel = channelOfItem(item)) {
    d["originalNetworkId"] = channel->originalNetworkId();
    d["transportStreamId"] = channel->transportStreamId();
    d["serviceId"] = channel->serviceId();
    const uint16_t network = channel->originalNetworkId();
    // Network 4 is BS, 6 and 7 are CS, and all others count as terrestrial: the same 0, 1, 2 as
    // the waves in getSearchProgramList.
    d["broadcastWave"] = network == 4 ? 1 : (network == 6 || network == 7) ? 2 : 0;
  }
  d["timeMigration"] = 1;
  // Given days make a repeating reservation with count 0. Otherwise the count is 1 and the weekday
  // bit follows from the start time, so an item without a start has no repeatWeekDay.
  if (reserveDayOfWeek && reserveDayOfWeek->is_array() && !reserveDayOfWeek->empty()) {
    d["repeatCount"] = 0;
    d["repeatWeekDay"] = reserveWeekDayBits(*reserveDayOfWeek);
  } else {
    d["repeatCount"] = 1;
    if (auto start = item->startTime()) d["repeatWeekDay"] = weekDayBitOfDate(*start);
  }
  return d;
}

void HalmController::notifyRepUpdateReservations(int updateType,
                                                 const std::optional<std::string>& idStr) {
  TQLog("notifyRepUpdateReservations, updateType = %d, reservationIdStr = %s", updateType,
        idStr ? idStr->c_str() : "(null)");
  // Only update types 1 to 3 produce an event; anything else is logged and dropped before the id
  // is read.
  if (updateType < 1 || updateType > 3) {
    TQLog("invalid updateType, updateType = %d", updateType);
    return;
  }
  if (!idStr) {
    TQLog("reservationIdStr = nil");
    return;
  }
  // The leading hexadecimal digits (after an optional "0x"), held at 2^32 - 1.
  std::string_view text = *idStr;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // The prefix goes only when a hexadecimal digit follows it. A bare "0x" is kept and reads as 0,
  // the scan stopping at the "x".
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
      std::isxdigit(static_cast<unsigned char>(text[2])))
    text.remove_prefix(2);
  uint64_t id = 0;
  for (char c : text) {
    // "1A-3" gives 26. A text without leading digits gives 0, and the event is still sent with
    // that id.
    if (!std::isxdigit(static_cast<unsigned char>(c))) break;
    const int digit = std::isdigit(static_cast<unsigned char>(c))
                          ? c - '0'
                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    // Capping at each step keeps the 64-bit product from overflowing however long the text is, and
    // once the cap is reached further digits leave it there.
    id = std::min<uint64_t>(id * 16 + static_cast<uint64_t>(digit), UINT32_MAX);
  }
  // Type and id are captured by value, because the task runs after this call and its idStr
  // reference have ended.
  later(kEventDelay, [updateType, id](HalmController& self) {
    self.sendEvent("repUpdateReservations",
                   Json{{"updateType", updateType}, {"objectIds", Json::array({id})}});
  });
}

// ---- rows

Outcome HalmController::reqCurrentProgramList(Request& r) {
  const auto type = r.reader.u32("broadcastType");
  // The value may be dereferenced only after this check; the other request methods follow the same
  // order.
  if (!r.reader.ok()) return {Json{{"errorInfo", r.reader.errorInfo()}}, false, {}};
  return {getCurrentProgramList(*type), true, {}};
}

Outcome HalmController::reqCurrentRecordingProgramList(Request& r) {
  const auto type = r.reader.u32("broadcastType");
  if (!r.reader.ok()) return {Json{{"errorInfo", r.reader.errorInfo()}}, false, {}};
  return {getRecordingProgramList(*type), true, {}};
}

Outcome HalmController::reqGetReservationList(Request&) { return {getReservationList(), true, {}}; }

Outcome HalmController::reqReservationInfo(Request& r) {
  const auto id = r.reader.u32("objectId");
  if (!r.reader.ok()) return {Json{{"errorInfo", r.reader.errorInfo()}}, false, {}};
  // No info answers with the echoed request and a failure. As getReservationInfo gives none for
  // any id, a readable request ends this way.
  if (std::optional<Json> info = getReservationInfo(*id)) return {std::move(*info), true, {}};
  return {r.echo(), false, {}};
}

Outcome HalmController::reqSetProgramReservation(Request& r) {
  const auto id = r.reader.u32("recordTargetId");
  if (!r.reader.ok()) return {Json{{"errorInfo", r.reader.errorInfo()}}, false, {}};
  const Json* days = r.reader.any("reserveDayOfWeek");
  // The days are optional: an absent member is passed as a null Json, not refused.
  const bool ok = registerProgramReservation(*id, days ? *days : Json());
  return {r.echo(), ok, {}};
}

Outcome HalmController::reqChangeProgramReservation(Request& r) {
  const auto id = r.reader.u32("objectId");
  if (!r.reader.ok()) return {Json{{"errorInfo", r.reader.errorInfo()}}, false, {}};
  const Json* days = r.reader.any("reserveDayOfWeek");
  const bool ok = changeProgramReservation(*id, days ? *days : Json());
  return {r.echo(), ok, {}};
}

Outcome HalmController::reqGetProgramList(Request& r) {
  const auto day = r.reader.u32("dateSegment");
  const auto type = r.reader.u32("broadcastType");
  // One check covers both reads, so the request is refused if either member is unreadable.
  if (!r.reader.ok()) return {Json{{"errorInfo", r.reader.errorInfo()}}, false, {}};
  return {getProgramList(*type, *day), true, {}};
}

Outcome HalmController::reqProgramInfo(Request& r) {
  // Pages send the reference as an unsigned or (its bits) a signed 32-bit number.
  std::optional<uint32_t> reference;
  if (const Json* v = r.reader.any("objectId")) {
    // The range takes in both forms, and the cast maps them onto the same bits: -1 and 4294967295
    // are one reference. Anything wider is refused rather than cut down.
    if (auto n = read::integer(*v); n && *n >= INT32_MIN && *n <= int64_t{UINT32_MAX})
      reference = static_cast<uint32_t>(*n);
  }
  if (!reference) {
    r.reader.fail("objectId");
    return {Json{{"errorInfo", r.reader.errorInfo()}}, false, {}};
  }
  if (std::optional<Json> d = getProgramDetailInfo(*reference)) return {std::move(*d), true, {}};
  return {r.echo(), false, {}};
}

Outcome HalmController::reqProgramSearchConditions(Request&) {
  return {getProgramSearchConditions(), true, {}};
}

Outcome HalmController::reqSearchProgramList(Request& r) {
  const Json* key = r.reader.any("searchKey");
  if (!key || !key->is_string()) {
    r.reader.fail("searchKey");
    return {Json{{"errorInfo", r.reader.errorInfo()}}, false, {}};
  }
  std::optional<Json> condition = programSearchCondition();
  Json result = Json::array();
  if (condition && condition->is_object()) {
    auto stored = condition->find("key");
    // The key must equal the "key" of the stored condition. A stale or unknown key gives an empty
    // list, still as a success, so the page shows no results instead of those of another search.
    if (stored != condition->end() && *stored == *key) result = getSearchProgramList(condition);
  }
  return {std::move(result), true, {}};
}

}  // namespace zeph::bridge
