// The receiver's notes turned into the model's state and notifications, on the receiver's note
// thread, and the check that the stream found on the tuned frequency is the selected channel's.
#include <chrono>

#include "ControlModel.h"
#include "app/common/Log/TQLog.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "platform/foundation/executor.h"

namespace zeph::app {

namespace {
// Quiet time required after the last network note: each new note restarts the wait, so notes at 0
// s and 2 s lead to one check, at 5 s.
constexpr auto kTransportStreamCheckDelay = std::chrono::milliseconds(3000);
}

// The handler's result goes straight back to the receiver: 0 for an accepted note, kBadNote for a
// null note or a kind without a handler.
uint32_t ControlModel::notify(const IHollisNote* note) {
  if (!note) return kBadNote;
  // The player bridge's interfaces see every note first, whatever its kind.
  if (auto player = hollisPlayer()) {
    player->handleHollisNote(note);
    // The model may drop its bridge while the note is handled, which would make this reference the
    // last one, so it is handed on instead of being let go on the note thread.
    releaseOnMain(std::move(player));
  }
  switch (note->getType()) {
    case HollisInformation::kKind:
      return notifyByInformation(note);
    case HollisScan::kKind:
      return notifyByScanProgress(note);
    case HollisProgramUpdate::kKind:
      return notifyByProgramUpdate(note);
    case HollisParentalLock::kKind:
      return notifyByParentalLock(note);
    case HollisNit::kKind:
      return notifyByNit(note);
    case HollisEpg::kKind:
      return notifyByEpg(note);
    case HollisStreamMessage::kKind:
      return notifyByStreamMessage(note);
    case HollisSegmentChange::kKind:
      return notifyBySegmentChange(note);
    case HollisTOT::kKind:
      return notifyByTOT(note);
    // These kinds are accepted with 0 but change nothing in the model; removing one from the list
    // would turn its answer into kBadNote.
    case 7:
    case 11:
    case 12:
    case 13:
    case 16:
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
    case 30:
    case 33:
    case 34:
    case 35:
      return notifyByIgnored(note);
    default:  // 3, 5, 6, 8, 9, 10 and unknown kinds have no handler
      return kBadNote;
  }
}

uint32_t ControlModel::notifyByIgnored(const IHollisNote*) { return 0; }

uint32_t ControlModel::notifyByInformation(const IHollisNote* note) {
  if (!note || note->getType() != HollisInformation::kKind) return kBadNote;
  const auto* n = static_cast<const HollisInformation*>(note);
  foundation::Dictionary info{
      {"InfoType", static_cast<int32_t>(n->type)},
      {"MainCode", n->mainCode},
      {"SubCode", n->subCode},
      {"Action", static_cast<int32_t>(n->level)},
      {"isFromOneseg", n->segment == 0},
  };
  // The type indexes the name table below, so this test must come first. A type past the end is
  // still accepted, but posts nothing.
  if (n->type >= std::size(kHollisInformationNotifications)) return 0;
  post(kHollisInformationNotifications[n->type], std::move(info));
  return 0;
}

uint32_t ControlModel::notifyByProgramUpdate(const IHollisNote* note) {
  if (!note || note->getType() != HollisProgramUpdate::kKind) return kBadNote;
  const auto* n = static_cast<const HollisProgramUpdate*>(note);
  TQLog("[PROGRAM UPDATE] ServiceID: %04x", n->serviceId);
  // The delegate runs before the ids below are stored, so if it reads them during the call it
  // still finds those of the previous update.
  if (ProgramUpdateDelegate* delegate = programUpdateDelegate())
    delegate->programUpdateWithServiceId(n->serviceId);
  auto player = hollisPlayer();
  const int64_t sourceType = player ? player->sourceType() : 0;
  releaseOnMain(std::move(player));
  // Source type 2 outranks the segment: with type 2 and segment 0 only updatedMCServiceId_
  // changes. Without a player the type is 0 and the segment decides. A segment other than 0 or 1
  // stores nothing, yet the notification still goes out.
  if (sourceType == 2)
    updatedMCServiceId_ = n->serviceId;
  else if (n->segment == 0)
    updatedOSServiceId_ = n->serviceId;
  else if (n->segment == 1)
    updatedFSServiceId_ = n->serviceId;
  post(kProgramUpdateWithServiceIdNotification, {{"ServiceId", n->serviceId}});
  return 0;
}

uint32_t ControlModel::notifyByParentalLock(const IHollisNote* note) {
  if (!note || note->getType() != HollisParentalLock::kKind) {
    TQLog("pl == NULL");
    return kBadNote;
  }
  const auto* n = static_cast<const HollisParentalLock*>(note);
  TQLog("[PARENTAL_LOCK] isLimit: %d", n->locked);
  post(kParentalLockNotification, {{"isLimit", n->locked != 0}});
  return 0;
}

uint32_t ControlModel::notifyByEpg(const IHollisNote* note) {
  if (!note || note->getType() != HollisEpg::kKind) {
    TQLog("ce == NULL");
    return kBadNote;
  }
  const auto* n = static_cast<const HollisEpg*>(note);
  // The receiver reports the wave bit already (1, 2 or 4); anything else counts as terrestrial.
  const int64_t wave = n->wave == 2 || n->wave == 4 ? n->wave : 1;
  foundation::Array ids;
  for (uint16_t id : n->serviceIds) ids.emplace_back(id);
  post(kEpgNotification, {{"broadcastType", wave}, {"serviceIDs", std::move(ids)}});
  return 0;
}

uint32_t ControlModel::notifyByStreamMessage(const IHollisNote* note) {
  if (!note || note->getType() != HollisStreamMessage::kKind) return kBadNote;
  const auto* n = static_cast<const HollisStreamMessage*>(note);
  TQLog("StreamMessage InfoType = %d, Info Main Code = %d", n->message, n->value);
  switch (n->message) {
    case 0:
      post(kFirstFrameDisplayedNotification);
      break;
    case 5:
      // The zero test covers the whole value, but only its low 16 bits are posted: 0x00012003
      // gives MainCode 0x2003.
      if (n->level == 0 && n->value != 0)
        post(kSdCardInfoOccurredNotification, {{"MainCode", n->value & 0xFFFF}});
      break;
    case 7:
      post(kEndOfStreamNotification);
      break;
    case 12:
      post(kFilePlayErrorNotification);
      break;
    default:
      break;
  }
  return 0;
}

uint32_t ControlModel::notifyBySegmentChange(const IHollisNote* note) {
  if (!note || note->getType() != HollisSegmentChange::kKind) return kBadNote;
  const uint32_t state = static_cast<const HollisSegmentChange*>(note)->judged;
  TQLog("ToSegmentState: 0x%x", state);
  // Only states 10 to 13 are announced; others are accepted silently. 10 gives isOneseg alone, 11
  // both flags, 12 subDecode alone, 13 neither.
  if (state < 10 || state > 13) return 0;
  const bool oneseg = state == 10 || state == 11;
  const bool subDecode = state == 11 || state == 12;
  foundation::Dictionary info{{"isOneseg", oneseg}, {"subDecode", subDecode}};
  TQLog("[notifyBySegmentChange] %s", foundation::Value(info).debugString().c_str());
  post(kAutoSegmentChangeNotification, std::move(info));
  return 0;
}

uint32_t ControlModel::notifyByTOT(const IHollisNote* note) {
  if (!note || note->getType() != HollisTOT::kKind) return kBadNote;
  const uint32_t time = static_cast<const HollisTOT*>(note)->seconds;
  TQLog("TOT Time: %u", time);
  // The latest time and the history change under one lock, so no reader sees a half-shifted
  // history.
  std::lock_guard lock(mutex_);
  totTime_ = time;
  // Shifts from the end so that each time is copied before it is overwritten; the oldest drops
  // out. With three slots, {30, 20, 10} and a new 40 become {40, 30, 20}.
  for (size_t i = kTotCount - 1; i > 0; --i) totTimes_[i] = totTimes_[i - 1];
  totTimes_[0] = time;
  return 0;
}

uint32_t ControlModel::notifyByNit(const IHollisNote* note) {
  // Unlike the other handlers, this one answers 0 to a note of the wrong kind. An empty note also
  // returns early, keeping the stored records and starting no check.
  if (!note || note->getType() != HollisNit::kKind) return 0;
  const auto* n = static_cast<const HollisNit*>(note);
  if (n->count == 0 || !n->channels) return 0;
  {
    std::lock_guard lock(mutex_);
    // The store holds 27 records; a note with more keeps its first 27.
    const uint32_t kept = std::min<uint32_t>(n->count, kNitCapacity);
    // Slots past the new count keep older records, so readers must stop at nitChannelCnt_.
    for (uint32_t i = 0; i < kept; ++i) nitChannels_[i] = n->channels[i];
    nitChannelCnt_ = kept;
    segmentSelectMode_ = static_cast<int32_t>(n->segment);
  }
  // Only the last of several notes within 3 s is checked.
  std::weak_ptr<ControlModel> weak = weak_from_this();
  const std::string tag = tag_ + ".nit";
  // The check is queued from the main executor. The cancel must precede postAfter, as both use the
  // same tag and the reverse order would drop the new check. The weak pointer lets the model be
  // destroyed while a check is waiting.
  foundation::mainExecutor().post([weak, tag] {
    foundation::Executor& main = foundation::mainExecutor();
    main.cancel(tag);
    main.postAfter(
        kTransportStreamCheckDelay,
        [weak] {
          if (auto self = weak.lock()) self->checkTransportStream();
        },
        tag);
  });
  return 0;
}

void ControlModel::checkTransportStream() {
  if (!options_.channelWithId) return;
  std::vector<IReceiverParam::Channel> records;
  int32_t mode = 0;
  {
    std::lock_guard lock(mutex_);
    // Records and mode are copied together, so they belong to the same note and the lock is free
    // during the channel lookup and the post.
    records.assign(nitChannels_.begin(), nitChannels_.begin() + nitChannelCnt_);
    mode = segmentSelectMode_;
  }
  const bool byFrequency = currentStreamSourceType() == 260;
  const char* key = nullptr;
  // A frequency match uses the full-segment key whatever the mode is. Otherwise mode 1 selects
  // that key, mode 0 the one-segment key, and any other mode ends the check.
  if (byFrequency || mode == 1)
    key = keys::UDKeyForLastChannelFull;
  else if (mode == 0)
    key = keys::UDKeyForLastChannelOne;
  else
    return;
  const foundation::Value stored = UDObject(key);
  if (stored.isNull() || records.empty()) return;
  const ChannelPtr last = options_.channelWithId(static_cast<uint32_t>(integerValue(stored)));
  if (!last) return;
  for (const auto& record : records) {
    const bool same = byFrequency ? record.frequency == last->frequency()
                                  : record.channelNumber == last->phyNumber();
    // Only a record for the tuned channel can prove a mismatch. If the stored channel is 27 with
    // stream id 5, a record of 27 with id 6 posts, while 27 with id 5 or 26 with id 6 does not.
    // The first mismatch ends the check, so it posts at most once.
    if (same && record.transportStreamId != last->transportStreamId()) {
      post(kDetectTsIdDoesNotMatchToSelectedChannel);
      return;
    }
  }
}

uint32_t ControlModel::totTime() const {
  std::lock_guard lock(mutex_);
  return totTime_;
}

std::array<uint32_t, ControlModel::kTotCount> ControlModel::totTimes() const {
  std::lock_guard lock(mutex_);
  return totTimes_;
}

std::vector<IReceiverParam::Channel> ControlModel::nitChannels() const {
  std::lock_guard lock(mutex_);
  return {nitChannels_.begin(), nitChannels_.begin() + nitChannelCnt_};
}

// A note may arrive between this call and nitChannels(), so take the size of the returned vector
// when both are needed.
uint32_t ControlModel::nitChannelCnt() const {
  std::lock_guard lock(mutex_);
  return nitChannelCnt_;
}

int32_t ControlModel::segmentSelectMode() const {
  std::lock_guard lock(mutex_);
  return segmentSelectMode_;
}

}  // namespace zeph::app
