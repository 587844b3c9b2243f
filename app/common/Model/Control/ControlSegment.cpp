// The segment logic of the facade: the shown segment and the segment decoded behind it, the
// hand-over between the four segment states, the tune of the next or the last channels with its
// delayed sub-decoding and reception judgement, the view mode and the video positions.
#include <cstdint>

#include "Control.h"
#include "app/common/Log/TQLog.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "platform/foundation/executor.h"

namespace zeph::app {

using foundation::Dictionary;

namespace {

// The forced hand-over steps: from (before, current), more than `limit` seconds after the
// change, to the flags of the next state.
struct Transition {
  int32_t before;
  int32_t current;
  float limit;
  bool isOneseg;
  bool subDecode;
};
// Each row's target becomes the current state of the next one, so rows chain. From one-seg only to
// one-seg with full-seg: after 3 s the shown segment flips to full-seg with one-seg, which matches
// the second row, and 0.5 s later only full-seg is left. The fourth and third rows make the same
// journey back to one-seg only.
constexpr Transition kTransitions[] = {
    {Control::kStateOnesegOnly, Control::kStateOnesegWithFullseg, 3.0f, false, true},
    {Control::kStateOnesegWithFullseg, Control::kStateFullsegWithOneseg, 0.5f, false, false},
    {Control::kStateFullsegWithOneseg, Control::kStateOnesegWithFullseg, 1.0f, true, false},
    {Control::kStateFullsegOnly, Control::kStateFullsegWithOneseg, 3.0f, true, true},
};

// The one tuner model name for which viewMode reports a stored 2 unchanged.
constexpr char kTunerWithOnesegOnlyView[] = "KVL-KR740-PL1";

}  // namespace

int32_t Control::playingStreamSourceType() const {
  auto bridge = hollisPlayer();
  PlayerItemPtr item = bridge ? bridge->playerItem() : nullptr;
  return item ? item->streamSourceType() : 0;
}

int32_t Control::currentSegmentState() const {
  std::lock_guard lock(stateMutex_);
  return currentSegmentState_;
}

int32_t Control::beforSegmentState() const {
  std::lock_guard lock(stateMutex_);
  return beforSegmentState_;
}

ChannelPtr Control::nextChannel() const {
  std::lock_guard lock(stateMutex_);
  return nextChannel_;
}

std::optional<sync::TimePoint> Control::lastSegmentChangeDate() const {
  std::lock_guard lock(stateMutex_);
  return lastSegmentChangeDate_;
}

// Cancelling the tag first keeps at most one poll pending, however often the segment changes. The
// task holds a weak pointer, so a waiting poll does not keep the facade alive.
void Control::armPoller() {
  std::weak_ptr<Control> weak = weak_from_this();
  auto& q = queue();
  const std::string tag = tagOf("poll");
  q.cancel(tag);
  q.postAfter(
      kPollInterval,
      [weak] {
        if (auto self = weak.lock()) self->forceSegmentTransitionPolling();
      },
      tag);
}

// Leaves the poll task alone; that one belongs to the segment change, not to the tune.
void Control::cancelDelayedSteps() {
  auto& q = queue();
  q.cancel(tagOf("subdecode"));
  q.cancel(tagOf("judge"));
}

// The two flags pick one of four states: the shown segment and whether the other is decoded behind
// it. The will notification goes out before the model is asked, the did notification after
// setting, current channel and video position have been updated.
bool Control::setSegmentChange(bool isOneseg, bool subDecode) {
  post(WillChangeSegmentNotification);
  const int32_t state = isOneseg ? (subDecode ? kStateOnesegWithFullseg : kStateOnesegOnly)
                                 : (subDecode ? kStateFullsegWithOneseg : kStateFullsegOnly);
  auto m = model();
  const uint32_t r = m ? m->setSegmentChange(state, false) : kFailed;
  if (r == 0) {
    {
      // Only a state the model accepted moves the pair and stamps the date, since the poller
      // matches both against kTransitions. Accepting the same state twice makes before equal to
      // current, which matches no row.
      std::lock_guard lock(stateMutex_);
      beforSegmentState_ = currentSegmentState_;
      currentSegmentState_ = state;
      lastSegmentChangeDate_ = sync::Clock::current().now();
    }
    armPoller();
  } else {
    TQLog("Control: segment state %d refused: 0x%x", state, r);
  }
  // Must be read before the next line overwrites the same key, or NewViewSegmentIsChange would be
  // false on every change.
  const bool before = getSegmentState();
  UDSetBool(isOneseg, keys::UDKeyForSegmentIsOneseg);
  Dictionary info{{"NewViewSegmentIsOnseg", isOneseg},
                  {"NewSubDecode", subDecode},
                  {"NewViewSegmentIsChange", before != isOneseg}};
  channels_.setCurrentChannel(lastChannelALL());
  const uint32_t placed = setVideoOutputPosition(isOneseg, subDecode);
  if (placed != 0) TQLog("Control: video position refused: 0x%x", placed);
  post(DidChangeSegmentNotification, std::move(info));
  return isOneseg;
}

// One tick of the poller: it re-arms itself until a row is due, and the change made then arms it
// again. With TMM playing or no date it returns without re-arming, so polling rests until the next
// accepted change.
void Control::forceSegmentTransitionPolling() {
  if (playingStreamSourceType() == kStreamSourceTmm) return;
  std::optional<sync::TimePoint> date;
  int32_t before = 0, current = 0;
  {
    // Copied and released here because setSegmentChange, called below, takes stateMutex_ itself.
    std::lock_guard lock(stateMutex_);
    date = lastSegmentChangeDate_;
    before = beforSegmentState_;
    current = currentSegmentState_;
  }
  if (!date) return;
  const float elapsed = std::chrono::duration<float>(sync::Clock::current().now() - *date).count();
  auto& q = queue();
  q.cancel(tagOf("poll"));
  for (const Transition& t : kTransitions) {
    if (t.before != before || t.current != current) continue;
    // The limit has to be exceeded: at exactly 3.0 s the first row still waits for the next tick.
    // A pair occurs in one row at most, so the search ends at a match that is not yet due.
    if (elapsed > t.limit) {
      setSegmentChange(t.isOneseg, t.subDecode);
      post(DidAutoSegmentChangeNotification,
           {{"isOneseg", t.isOneseg}, {"subDecode", t.subDecode}});
      return;
    }
    break;
  }
  armPoller();
}

// Keeps the two last-channel keys a matching pair. Without a partner the other key is removed, so
// that a channel left from an earlier tune is not paired with this one.
void Control::storeLastChannels(const Channel& channel) {
  const ChannelPtr partner = channels_.ChannelWithAnotherSegment(channel);
  const char* own =
      channel.isOneseg() ? keys::UDKeyForLastChannelOne : keys::UDKeyForLastChannelFull;
  const char* other =
      channel.isOneseg() ? keys::UDKeyForLastChannelFull : keys::UDKeyForLastChannelOne;
  UDSetInteger(static_cast<int32_t>(channel.channelRefId()), own);
  if (partner)
    UDSetInteger(static_cast<int32_t>(partner->channelRefId()), other);
  else
    UDRemoveObject(other);
}

// Prepares a tune without starting it: switchChannel later takes nextChannel_ ahead of the last
// channels. A null channel changes nothing.
void Control::setNextChannel(const ChannelPtr& channel) {
  if (!channel) return;
  {
    std::lock_guard lock(stateMutex_);
    nextChannel_ = channel;
  }
  storeLastChannels(*channel);
  stopStreamTransfer();
  setSegmentChange(channel->isOneseg(), false);
}

// The channel must not be null; it is dereferenced unchecked once there is a model.
uint32_t Control::selectChannel(const ChannelPtr& channel) {
  auto m = model();
  return m ? m->switchChannel(channel->channelInfo()) : kFailed;
}

uint32_t Control::switchChannel() {
  // The delayed steps of the previous tune end here.
  cancelDelayedSteps();
  // No segment change is needed on this path, as setNextChannel has already made it.
  if (ChannelPtr next = nextChannel()) return selectChannel(next);
  const ChannelPtr full = channels_.lastChannelFullseg();
  const ChannelPtr one = channels_.lastChannelOneseg();
  if (one && !full) {
    setSegmentChange(true, false);
    return selectChannel(one);
  }
  if (full && !one) {
    setSegmentChange(false, false);
    return selectChannel(full);
  }
  if (full && one) {
    // With nothing stored this defaults to one-seg, whereas getSegmentState and
    // toggleSegmentChange default to full-seg.
    const bool seg = UDBoolWithDefault(keys::UDKeyForSegmentIsOneseg, true);
    setSegmentChange(seg, false);
    // Only view mode 0 chooses the segment automatically: one delayed step starts decoding the
    // other segment, another judges reception. In other modes the stored segment stays.
    if (viewMode() == 0) {
      std::weak_ptr<Control> weak = weak_from_this();
      auto& q = queue();
      q.postAfter(
          kSubDecodeDelay,
          [weak, seg] {
            if (auto self = weak.lock()) self->setLastChannelSubDecodeOn(seg);
          },
          tagOf("subdecode"));
      q.postAfter(
          kJudgeDelay,
          [weak] {
            if (auto self = weak.lock()) self->judgeLastChannelSegment();
          },
          tagOf("judge"));
    }
    auto m = model();
    if (!m) return kFailed;
    // The channel of the shown segment goes first and its partner second.
    return seg ? m->switchChannelWithFrequencyOfChannel(one, full, true)
               : m->switchChannelWithFrequencyOfChannel(full, one, false);
  }
  // Neither last channel exists, so the first listed channel is tuned and stored as the last one,
  // together with its partner.
  ChannelArray all = channels_.filteredChannelListALL();
  if (all.empty()) return kFailed;
  const ChannelPtr first = all.front();
  storeLastChannels(*first);
  setSegmentChange(first->isOneseg(), false);
  return selectChannel(first);
}

// Dropping the date keeps kTransitions out of this change. Otherwise one-seg only followed by
// one-seg with full-seg would match the first row and flip to full-seg after 3 s, whatever the
// reception; here judgeLastChannelSegment decides.
void Control::setLastChannelSubDecodeOn(bool isOneseg) {
  if (playingStreamSourceType() == kStreamSourceTmm) return;
  setSegmentChange(isOneseg, true);
  post(DidAutoSegmentChangeNotification, {{"isOneseg", isOneseg}, {"subDecode", true}});
  // The poller armed by that change finds no date and stops.
  std::lock_guard lock(stateMutex_);
  lastSegmentChangeDate_.reset();
}

void Control::judgeLastChannelSegment() {
  if (playingStreamSourceType() == kStreamSourceTmm) return;
  const Dictionary status = signalStatus();
  auto it = status.find("EventSignalLevelCnrValueInChar");
  const int64_t* value = it == status.end() ? nullptr : it->second.asInteger();
  // The level is read as a signed byte, so 255 compares as -1. A missing entry or one that is not
  // an integer compares as 0.
  const auto cn = static_cast<int8_t>(value ? *value : 0);
  const bool oneseg = cn < kCnThreshold;
  // Below the threshold one-seg is shown, at or above it full-seg; either way decoding of the
  // other segment ends.
  setSegmentChange(oneseg, false);
  post(DidAutoSegmentChangeNotification, {{"isOneseg", oneseg}, {"subDecode", false}});
}

bool Control::getSegmentState() { return UDBoolWithDefault(keys::UDKeyForSegmentIsOneseg, false); }

bool Control::toggleSegmentChange() {
  const bool shown = !UDBoolWithDefault(keys::UDKeyForSegmentIsOneseg, false);
  setSegmentChange(shown, false);
  return shown;
}

// A stored 2 is reported as 1 when the tuner's name cannot be read or differs. The stored value
// stays as it is, so 2 is reported again once the matching tuner answers.
int64_t Control::viewMode() {
  const int32_t stored = UDIntegerWithDefault(keys::viewMode, 0);
  if (stored == 2) {
    std::string name;
    if (getTunerModelName(&name) != 0 || name != kTunerWithOnesegOnlyView) return 1;
  }
  return stored;
}

void Control::setViewMode(int64_t mode) {
  if (mode == viewMode()) return;
  UDSetInteger(static_cast<int32_t>(mode), keys::viewMode);
  post(ViewModeDidChangeNotification, {{"ViewMode", mode}});
}

// Folds view mode and shown segment into one number: 1 is full-seg and 2 one-seg, both in view
// mode 1. Any other view mode, 2 included, gives 0.
uint64_t Control::getSegmentChangeMode() {
  if (viewMode() != 1) return 0;
  return getSegmentState() ? 2 : 1;
}

// The inverse of getSegmentChangeMode. Mode 0 leaves the shown segment as it is, and values above
// 2 are ignored.
void Control::setSegmentChangeMode(uint64_t mode) {
  switch (mode) {
    case 0:
      setViewMode(0);
      break;
    case 1:
      setViewMode(1);
      setSegmentChange(false, false);
      break;
    case 2:
      setViewMode(1);
      setSegmentChange(true, false);
      break;
    default:
      break;
  }
}

// The flag true addresses the one-seg output, false the full-seg one. The shown segment gets
// kShownPosition, the other 1 while it is decoded behind and 0 when it is not: one-seg with
// sub-decoding puts full-seg at 1. With TMM playing only the full-seg output is placed, and the
// returned code is that output's.
uint32_t Control::setVideoOutputPosition(bool isOneseg, bool subDecode) {
  const int32_t behind = subDecode ? 1 : 0;
  if (playingStreamSourceType() != kStreamSourceTmm)
    video_->setVideoOutputPosition(isOneseg ? VideoOutputController::kShownPosition : behind, true);
  return video_->setVideoOutputPosition(isOneseg ? behind : VideoOutputController::kShownPosition,
                                        false);
}

}  // namespace zeph::app
