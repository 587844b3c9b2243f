// The recorded programmes of the bridge: the content dictionary and the recorded service
// dictionary, the list and the details of the library's programmes.
#include <charconv>
#include <cmath>

#include "HalmController.h"
#include "HalmRequest.h"
#include "app/common/Log/TQLog.h"
#include "app/common/Model/ChannelList/ChannelList.h"
#include "app/common/Model/FileContent/FileContentLibrary.h"
#include "app/common/Model/Recorder/DirectRecordController.h"
#include "app/common/Utilities/ModelNow.h"
#include "app/common/Utilities/UserDefaults.h"
#include "platform/foundation/base64.h"

namespace zeph::bridge {

namespace {

// Whole seconds as an unsigned 32-bit number (negative and beyond-range values held at the
// ends).
uint32_t wholeSeconds(double seconds) {
  // The negated test also sends NaN to 0; written as seconds <= 0 it would let NaN through to the
  // cast below, whose result is then undefined.
  if (!(seconds > 0)) return 0;
  // This must come before the cast, since converting a double beyond the range of uint32_t is
  // undefined. 4294967295.0 is exactly representable, so the bound is sharp.
  if (seconds >= 4294967295.0) return UINT32_MAX;
  // The fraction is cut, not rounded: 59.9 gives 59.
  return static_cast<uint32_t>(seconds);
}

}  // namespace

// Reads a programme index that a page may send as a JSON string or as a number; the string form is
// parsed here, everything else is left to read::integer. Callers get nullopt for a value that
// names no index, and must test it before the lookup.
std::optional<int64_t> HalmController::programIndexOf(const Json& objectId) {
  if (objectId.is_string()) {
    const std::string& text = objectId.get_ref<const std::string&>();
    int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole text has to be the number. "42" gives 42, while "42a" stops at the "a" with ptr
    // short of end and is refused, as are a leading space, a plus sign and a value beyond 64 bits.
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
  }
  return read::integer(objectId);
}

// Describes the channel from what the recording itself stores. createDictionaryWithFileContent
// falls back on it when the channel list no longer yields a channel for the service name. Without
// a content or a service name there is nothing to describe, and the result is nullopt.
std::optional<Json> HalmController::createServiceInfoDictionaryFromFileContent(
    const app::FileContentPtr& content) {
  if (!content || !content->serviceName()) return std::nullopt;
  const uint16_t branch = content->branchNumber();
  // Marker values are replaced before they reach the page: a broadcast type of 255 becomes 1, a
  // digital number of 0xFFFF becomes 0, and a branch of 0 or 255 becomes null. Other values pass
  // unchanged.
  return Json{
      {"serviceName", *content->serviceName()},
      {"broadcastType", content->broadcastType() == 255 ? 1 : content->broadcastType()},
      {"digitalNumber", content->digitalNumber() == 0xFFFF ? 0 : content->digitalNumber()},
      {"branchNumber", branch == 0 || branch == 255 ? Json() : Json(branch)},
  };
}

// Builds one library entry by joining the stored content with the state of the recording in
// progress, so that a programme still being recorded shows a running duration and a planned end.
// An empty object means there was no content; the callers test for that and drop the entry.
Json HalmController::createDictionaryWithFileContent(const app::FileContentPtr& content) {
  if (!content) {
    TQLog("content == nil");
    return Json::object();
  }
  std::optional<foundation::Dictionary> recording;
  // The recording state is read on the model's queue, with this thread waiting. If the block isn't
  // run because of a shutdown, recording stays empty and the programme is described as a finished
  // one.
  onModel([&] { recording = model_->currentRecordingInfo(); });
  bool recordingNow = false;
  std::optional<double> stopDate;
  if (recording) {
    auto index = recording->find("programIndex");
    // The info describes whichever programme is being recorded, so its index has to match this
    // content. A missing or non-numeric index counts as no match.
    recordingNow = index != recording->end() && index->second.isNumber() &&
                   app::integerValue(index->second) == content->programIndex();
    // The stop date is picked up even when the recording is of another programme; the recordingNow
    // test further down keeps it from being used then.
    auto stop = recording->find("stopDate");
    if (stop != recording->end()) {
      if (const foundation::Date* d = stop->second.asDate()) stopDate = d->seconds;
    }
  }
  // A start or end of 0 is a recording without one.
  const double start = content->recordStartTime();
  const Json startDate = start != 0 ? Json(start) : Json();
  Json recDuration;
  // For a recording in progress the duration is the time since its start: started at 1000 and
  // asked at 1090.7, it gives 90. With no start time it stays null, because now minus 0 would be a
  // meaningless length.
  if (recordingNow) {
    if (start != 0) recDuration = wholeSeconds(app::modelNow() - start);
  } else {
    recDuration = wholeSeconds(content->duration());
  }
  Json endDate;
  // The planned stop of the current recording wins over the stored end time. With neither, endDate
  // stays null.
  if (recordingNow && stopDate) {
    endDate = *stopDate;
  } else if (content->recordEndTime() != 0) {
    endDate = content->recordEndTime();
  }
  Json serviceInfo;
  // A recording without a service name names no channel.
  app::ChannelPtr channel =
      content->serviceName() ? model_->channelList().channelWithServiceName(content->serviceName())
                             : nullptr;
  // The entry from the channel list is preferred, and the recording's own data fills in when the
  // list has no such channel. If both fail, serviceInfo stays null.
  if (channel) {
    serviceInfo = createDictionaryWithChannel(channel, app::KorvelJsonListPtr());
  } else if (auto service = createServiceInfoDictionaryFromFileContent(content)) {
    serviceInfo = std::move(*service);
  }
  // startDate is copied here and not moved, since the outer dictionary below uses it again;
  // serviceInfo and endDate are not needed afterwards and are moved.
  const Json programInfo = {
      {"objectId", content->programIndex()},
      {"serviceInfo", std::move(serviceInfo)},
      {"endDate", std::move(endDate)},
      {"startDate", startDate},
      {"eventName", content->title() ? Json(*content->title()) : Json()},
      {"eventDescription", nullptr},
      {"genre", nullptr},
      {"freeCA", false},
      {"parentalRate", 0},
      {"extendedItemInfo", nullptr},
  };
  return Json{
      {"objectId", content->programIndex()},
      {"recStartDate", startDate},
      {"recDuration", std::move(recDuration)},
      {"playbackState", content->isWatched() ? 3 : 1},
      {"resumeOffset", content->resumeTime()},
      {"reservationId", 0},
      {"autoRecordConditionId", 0},
      {"deleteProtected", content->isLocked()},
      {"recordState", recordingNow ? 2 : 1},
      {"recErrorState", 1},
      {"programInfo", programInfo},
      {"recordQuality", 1},
      {"chapterInfo", Json::array()},
      {"extractState", 1},
      {"editState", 1},
      {"partitionId", 0},
      {"partitionConnected", true},
  };
}

// Maps a single-bit flag to the state number for the page. No flag gives 1. The results follow no
// formula (2 gives 13, 4 gives 12), so each has its own case. Several bits together, such as 3,
// match no case and give 0.
int HalmController::getRecErrorState(uint32_t flag) {
  switch (flag) {
    case 0:
      return 1;
    case 1:
      return 3;
    case 2:
      return 13;
    case 4:
      return 12;
    case 8:
      return 14;
    case 16:
      return 6;
    case 32:
      return 9;
    case 64:
      return 19;
    case 128:
      return 10;
    case 256:
      return 11;
    case 512:
      return 28;
    case 1024:
      return 2;
    default:
      return 0;
  }
}

// Codes run from 1, the array from 0, hence code - 1. The keys are not in numeric order: code 2
// gives "RFM-WA-003" and code 4 gives "RFM-WA-002", so sorting the array would change the
// messages. A code outside 1 to 9 gives an empty string.
std::string HalmController::errorMessageKeyFromDirectRecordError(int32_t code) {
  static const char* const kKeys[] = {"RFM-WA-001", "RFM-WA-003", "RFM-WA-004",
                                      "RFM-WA-002", "RFM-WA-005", "RS-EA-002",
                                      "RS-EA-007",  "RFM-WA-006", "RFM-WA-007"};
  if (code < 1 || code > 9) return "";
  return kKeys[code - 1];
}

// Describes the library's contents one after another in the order the model gives them. A null
// list from the model becomes an empty array, so the page still receives a list.
Json HalmController::getContentList() {
  Json out = Json::array();
  auto contents = model_->allFileContents();
  if (!contents) return out;
  for (const auto& content : *contents) {
    Json d = createDictionaryWithFileContent(content);
    // An empty dictionary stands for a null content; it is left out so that the page gets no entry
    // without an objectId.
    if (d.empty()) {
      TQLog("dic == nil || dic.count == 0");
      continue;
    }
    out.push_back(std::move(d));
  }
  return out;
}

// Looks up one programme by the id from a request. A missing id, an unreadable id and an unknown
// recording end alike in nullopt, which reqContentInfo turns into a failure that echoes the
// request.
std::optional<Json> HalmController::getContentInfo(const Json* objectId) {
  if (!objectId) {
    TQLog("contentIdStr == nil");
    return std::nullopt;
  }
  // The whole index: a 32-bit cut would name another recording.
  const std::optional<int64_t> index = programIndexOf(*objectId);
  if (!index) return std::nullopt;
  app::FileContentPtr content = model_->fileContentWithProgramIndex(*index);
  if (!content) return std::nullopt;
  Json d = createDictionaryWithFileContent(content);
  if (d.empty()) return std::nullopt;
  return d;
}

// Turns the ids of a request into contents before the caller changes anything. A non-null playing
// asks for a check against the content being played: one match gives up the whole list, stores the
// index in *playing and returns nullopt. Ids without a content are skipped, and a list with none
// left is nullopt too, so a returned array is not empty.
std::optional<app::FileContentArray> HalmController::contentsOf(const Json* objectIds,
                                                                int64_t* playing) {
  if (!objectIds || !objectIds->is_array() || objectIds->empty()) {
    TQLog("contentIds == nil || contentIds.count == 0");
    return std::nullopt;
  }
  app::FileContentPtr playingContent = playing ? model_->playingContent() : nullptr;
  app::FileContentArray found;
  for (const Json& objectId : *objectIds) {
    const std::optional<int64_t> index = programIndexOf(objectId);
    // The check comes before the lookup and the push, and the return discards what was already
    // found. With ids 5, 6 and 7 and 6 playing, nothing is returned, so 5 isn't removed either.
    if (index && playingContent && playingContent->programIndex() == *index) {
      TQLog(
          "currentSource.isRec && currentSource.content.programIndex == contentId, contentId = "
          "%lld",
          static_cast<long long>(*index));
      *playing = *index;
      return std::nullopt;
    }
    app::FileContentPtr content = index ? model_->fileContentWithProgramIndex(*index) : nullptr;
    // An id that couldn't be read arrives here as well, as a null content, and is logged in the
    // form in which the page sent it.
    if (!content) {
      // The replace handler matters: with the default one, dump throws on text that isn't valid
      // UTF-8.
      TQLog("targetContent == nil, contentId = %s",
            objectId.dump(-1, ' ', true, Json::error_handler_t::replace).c_str());
      continue;
    }
    found.push_back(std::move(content));
  }
  if (found.empty()) {
    TQLog("targetContents = nil || targetContents.count == 0");
    return std::nullopt;
  }
  return found;
}

// Tells the pages that one programme changed. In this file 3 is sent for a removal and 2 for a
// change; a type outside 1 to 3 is logged and not sent.
void HalmController::notifyRepUpdateContent(int64_t programIndex, int updateType) {
  if (updateType < 1 || updateType > 3) {
    TQLog("invalid updateType, updateType = %d", updateType);
    return;
  }
  sendEvent("repUpdateContent", Json{{"objectId", programIndex}, {"updateType", updateType}});
}

// Removes the listed programmes one by one, each in its own step on the model's queue. Passing
// &playing makes contentsOf refuse the whole list when one of them is being played.
bool HalmController::removeContents(const Json* objectIds) {
  int64_t playing = -1;
  std::optional<app::FileContentArray> contents = contentsOf(objectIds, &playing);
  if (!contents) return false;
  bool all = true;
  for (const auto& content : *contents) {
    // Starts as false, so a block that a shutdown kept from running counts as a failed removal.
    bool removed = false;
    onModel([&] { removed = model_->removeFileContent(content); });
    if (!removed) {
      TQLog("fail to removeFileContent");
      all = false;
      continue;
    }
    notifyRepUpdateContent(content->programIndex(), 3);
  }
  // A removal that failed is a failure for the page, the others done all the same.
  return all;
}

// Locks or unlocks the listed programmes. The nullptr leaves out the playing check, so a recording
// may be protected while it plays. Contents already in the wanted state need no commit but still
// get their events; those whose commit failed get none.
bool HalmController::changeContentsProtection(const Json* objectIds, bool isProtection) {
  std::optional<app::FileContentArray> contents = contentsOf(objectIds, nullptr);
  if (!contents) return false;
  bool all = true;
  for (const auto& content : *contents) {
    if (content->isLocked() != isProtection) {
      // The change is made on a copy and handed over by the commit, so the shared content isn't
      // altered when the commit fails.
      auto copy = std::make_shared<app::MutableFileContent>(*content);
      copy->setLocked(isProtection);
      bool committed = false;
      onModel([&] { committed = model_->commitEditingForFileContent(copy); });
      if (!committed) {
        TQLog("fail to commitEditingForFileContent");
        all = false;
        continue;
      }
    }
    // Only the index is captured by the delayed blocks, which run after this call has returned.
    const int64_t index = content->programIndex();
    // The second event is timed before the first is sent, 3 s after it.
    later(kProtectionEventDelay, [index](HalmController& self) {
      self.later(kProtectionEventDelay,
                 [index](HalmController& again) { again.notifyRepUpdateContent(index, 2); });
      self.notifyRepUpdateContent(index, 2);
    });
  }
  return all;
}

void HalmController::notifyRepUpdateCurrentRecordingProgramList() {
  sendEvent("repUpdateCurrentRecordingProgramList", "0");
}

void HalmController::notifyPartitionListUpdated() { sendEvent("repPartitionListUpdated", "0"); }

// Start, stop and list update all lead to the same event; the name of the notification only
// chooses the log line.
void HalmController::recordingListNotified(const foundation::Notification& n) {
  if (n.name == app::DirectRecordStarted) {
    TQLog("directRecordStarted");
  } else if (n.name == app::DirectRecordStopped) {
    TQLog("directRecordStopped");
  } else {
    TQLog("contentListUpdate");
  }
  notifyRepUpdateCurrentRecordingProgramList();
}

// Forwards the library's own notifications to the pages, one event for each content. Only a
// deletion is sent as 3, so an added content goes out as 2, like an updated one.
void HalmController::contentsNotified(const foundation::Notification& n) {
  const int type = n.name == app::FileContentDeletedNotification ? 3 : 2;
  if (n.userInfo.empty()) {
    TQLog("userInfo == nil");
    return;
  }
  auto array = n.userInfo.find(app::kContentArrayKey);
  const foundation::Array* contents = array != n.userInfo.end() ? array->second.asArray() : nullptr;
  if (!contents) {
    TQLog("contentArray == nil");
    return;
  }
  // Values that hold no content are passed over, and the rest are still announced.
  for (const auto& value : *contents) {
    if (app::FileContentPtr content = app::fileContentFromValue(value))
      notifyRepUpdateContent(content->programIndex(), type);
  }
}

void HalmController::partitionsNotified(const foundation::Notification&) {
  notifyPartitionListUpdated();
}

// The bridge is held weakly because it owns its forms; a strong pointer back would keep both alive
// for good. Once the bridge is gone the result is nullopt.
std::optional<nlohmann::json> HalmGuideForms::contentDictionary(
    const app::FileContentPtr& content) {
  auto bridge = bridge_.lock();
  if (!bridge || !content) return std::nullopt;
  Json d = bridge->createDictionaryWithFileContent(content);
  if (d.empty()) return std::nullopt;
  return d;
}

std::optional<HalmForms::PlayInfo> HalmGuideForms::playInfo(const app::FileContentPtr& content) {
  if (!content) return std::nullopt;
  return PlayInfo{content->programIndex(), content->duration(), content->resumeTime()};
}

HalmController::Outcome HalmController::reqGetContentList(Request&) {
  return {getContentList(), true, {}};
}

// The reader's pointer may be null when objectId is missing; getContentInfo handles that.
HalmController::Outcome HalmController::reqContentInfo(Request& r) {
  if (std::optional<Json> d = getContentInfo(r.reader.any("objectId")))
    return {std::move(*d), true, {}};
  return {r.echo(), false, {}};
}

// Fetches the picture on the model's queue and returns it as base64 text. No picture, an empty one
// and a block that didn't run all give nullopt.
std::optional<std::string> HalmController::getThumbnail(const std::string& path,
                                                        int64_t contentId) {
  std::optional<foundation::Data> picture;
  onModel([&] { picture = model_->getThumbnail(path, contentId); });
  if (!picture || picture->empty()) return std::nullopt;
  return foundation::base64Encode(*picture);
}

HalmController::Outcome HalmController::reqThumbnail(Request& r) {
  const auto objectId = r.reader.integer("objectId");
  // objectId may be dereferenced only after this check.
  if (!r.reader.ok()) return {Json{{"errorInfo", r.reader.errorInfo()}}, false, {}};
  app::FileContentPtr content = model_->fileContentWithProgramIndex(*objectId);
  std::optional<std::string> thumbnail;
  if (content && content->path()) thumbnail = getThumbnail(*content->path(), *objectId);
  if (!thumbnail) {
    TQLog("thumbnailBase64Str == nil");
    return {r.echo(), false, {}};
  }
  // The id goes back as the JSON value the page sent, not as the parsed number, so the page can
  // match it with its own.
  return {Json{{"objectId", *r.reader.any("objectId")}, {"thumbnail", std::move(*thumbnail)}},
          true,
          {}};
}

HalmController::Outcome HalmController::reqSetRecordPartitionId(Request& r) {
  const auto id = r.reader.u32("partitionId");
  if (!r.reader.ok()) return {Json{{"errorInfo", r.reader.errorInfo()}}, false, {}};
  bool ok = false;
  onModel([&] { ok = model_->setRecordPartitionId(*id); });
  // The data is "0" in both cases; the outcome shows in the success flag.
  return {Json("0"), ok, {}};
}

HalmController::Outcome HalmController::reqGetRecordPartitionId(Request&) {
  uint32_t id = 0;
  onModel([&] { id = model_->getRecordPartitionId(); });
  return {Json{{"partitionId", id}}, true, {}};
}

HalmController::Outcome HalmController::reqRemoveContents(Request& r) {
  const bool ok = removeContents(r.reader.any("objectIds"));
  return {r.echo(), ok, {}};
}

HalmController::Outcome HalmController::reqContentsProtect(Request& r) {
  const auto protection = r.reader.boolean("protection");
  // A bad protection value ends the request before the ids are looked at, so nothing is changed.
  if (!r.reader.ok()) return {Json{{"errorInfo", r.reader.errorInfo()}}, false, {}};
  const bool ok = changeContentsProtection(r.reader.any("objectIds"), *protection);
  return {r.echo(), ok, {}};
}

}  // namespace zeph::bridge
