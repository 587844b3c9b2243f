// Direct recording, the recording volumes and the playback of recorded programmes: the pages'
// record button, the record list's volumes, playing a recording in the main window and the
// player page's trick play.
#include <algorithm>
#include <cmath>

#include "HalmController.h"
#include "HalmRequest.h"
#include "app/common/Log/TQLog.h"
#include "app/common/Model/Player/PlayerItem.h"
#include "app/common/Utilities/ModelNow.h"
#include "app/common/Utilities/UserDefaults.h"

namespace zeph::bridge {

namespace {

using Outcome = HalmController::Outcome;

// Whole milliseconds of a position in seconds, held within 0 to 2^32 - 1.
uint32_t wholeMilliseconds(double seconds) {
  // The fraction of a millisecond is cut off, not rounded: 12.3456 s gives 12345.
  const double ms = std::floor(seconds * 1000.0);
  // Written as a negation so that NaN, which fails every comparison, ends here with zero and
  // negative positions. Both limits must come before the cast, because converting an out-of-range
  // double to uint32_t is undefined.
  if (!(ms > 0)) return 0;
  if (ms >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(ms);
}

// The running recording's start and planned stop when it is the programme of this index.
struct Chase {
  bool recording = false;
  // Set only when recording is true, and it can be absent even then, so users test both.
  std::optional<double> stopDate;
};

// Ties the recorder's state to one recording by programIndex. A missing dictionary, a null
// content, or an index that is absent, not a number or different all give the default Chase, so
// callers treat the recording as finished.
Chase chaseOf(const std::optional<foundation::Dictionary>& info, const app::FileContentPtr& c) {
  Chase out;
  if (!info || !c) return out;
  auto index = info->find("programIndex");
  out.recording = index != info->end() && index->second.isNumber() &&
                  app::integerValue(index->second) == c->programIndex();
  if (!out.recording) return out;
  auto stop = info->find("stopDate");
  if (stop != info->end()) {
    if (const foundation::Date* d = stop->second.asDate()) out.stopDate = d->seconds;
  }
  return out;
}

// A member that may be absent or null (then def), else of its type; false when it is neither.
template <class T, class F>
bool optionalMember(const Json* data, const char* name, T def, F read, T* out) {
  *out = def;
  // A request without an object as its data counts as one without the member, so the default
  // stands and the read succeeds.
  if (!data || !data->is_object()) return true;
  auto it = data->find(name);
  if (it == data->end() || it->is_null()) return true;
  auto value = read(*it);
  // On failure *out already holds the default, never a half-read value.
  if (!value) return false;
  *out = static_cast<T>(*value);
  return true;
}

}  // namespace

// ---- direct recording and volumes

bool HalmController::startRecording(bool untilNextProgramEnd) {
  // Starts as a failure code, so that only a 0 assigned from the model reports success.
  int64_t code = 1;
  onModel([&] { code = model_->startDirectRecording(untilNextProgramEnd); });
  if (code == 0) return true;
  // This code fails without a log line or an alert, unlike the other non-zero codes.
  if (code == 10) return false;
  // The key lookup takes a 32-bit code, so a value that would not fit is given an empty key
  // instead of being narrowed to some other code. An empty key raises no alert.
  const std::string key = code >= INT32_MIN && code <= INT32_MAX
                              ? errorMessageKeyFromDirectRecordError(static_cast<int32_t>(code))
                              : std::string();
  TQLog("msg %s", key.c_str());
  if (!key.empty()) postErrorAlert(key, std::nullopt);
  return false;
}

// Both ids are ignored: the model's stopRecord takes no target.
bool HalmController::stopRecording(uint16_t, uint16_t) {
  bool stopped = false;
  onModel([&] { stopped = model_->stopRecord(); });
  return stopped;
}

std::optional<Json> HalmController::getPartitionList() {
  foundation::Array volumes;
  onModel([&] { volumes = model_->getPartitionList(); });
  // No volumes at all gives nullopt, which reqGetPartitionList answers as a failure. Entries that
  // are not dictionaries are skipped further down, so a list holding only such entries gives an
  // empty array and counts as success.
  if (volumes.empty()) return std::nullopt;
  Json out = Json::array();
  for (const auto& value : volumes) {
    const foundation::Dictionary* volume = value.asDictionary();
    if (!volume) continue;
    // A missing or non-numeric member reads as 0, so one incomplete volume does not lose the whole
    // list.
    auto number = [&](const char* key) -> int64_t {
      auto it = volume->find(key);
      return it != volume->end() && it->second.isNumber() ? app::integerValue(it->second) : 0;
    };
    auto path = volume->find("path");
    const std::string* name = path != volume->end() ? path->second.asString() : nullptr;
    out.push_back(Json{{"partitionId", static_cast<uint32_t>(number("partitionId"))},
                       {"path", name ? *name : std::string()},
                       {"recordableTime", number("recordableTime")}});
  }
  return out;
}

Outcome HalmController::reqStartDirectRecording(Request& r) {
  const auto mode = r.reader.u32("recordingMode");
  if (!r.reader.ok()) return {Json{{"errorInfo", r.reader.errorInfo()}}, false, {}};
  bool volume = false;
  onModel([&] { volume = model_->isExistSelectedVolume(); });
  // Checked before the mode is looked at, so without a selected volume the user gets the alert
  // whatever mode was sent.
  if (!volume) {
    postErrorAlert("ERR_NO_RECPARTITION", std::string("ERR_NO_RECPARTITION_INFO"));
    return {Json{{"noRecPartition", "errorInfo"}}, false, {}};
  }
  bool ok = false;
  if (*mode == 2) {
    ok = startRecording(true);
  } else if (*mode == 1) {
    ok = startRecording(false);
  } else {
    TQLog("recordTypeIndex invaild");
  }
  // Scheduled whether or not the start succeeded, so the pages refresh their list after a failed
  // or unknown mode too.
  later(kRecordingListDelay,
        [](HalmController& self) { self.notifyRepUpdateCurrentRecordingProgramList(); });
  return {r.echo(), ok, {}};
}

// Both ids must be readable before anything is stopped, although stopRecording does not use their
// values.
Outcome HalmController::reqStopRecording(Request& r) {
  const auto serviceId = r.reader.low16("serviceId");
  const auto networkId = r.reader.low16("originalNetworkId");
  if (!r.reader.ok()) return {Json{{"errorInfo", r.reader.errorInfo()}}, false, {}};
  const bool ok = stopRecording(*serviceId, *networkId);
  later(kRecordingListDelay,
        [](HalmController& self) { self.notifyRepUpdateCurrentRecordingProgramList(); });
  return {r.echo(), ok, {}};
}

Outcome HalmController::reqGetPartitionList(Request&) {
  if (std::optional<Json> list = getPartitionList()) return {std::move(*list), true, {}};
  return {Json("0"), false, {}};
}

// ---- playing a recording

bool HalmController::setFileContent(const Json* objectId) {
  // The replace handler matters: with the default one, dump throws on a string that is not valid
  // UTF-8, and a log line would abort the request.
  TQLog(
      "setFileContent, contentIdStr = %s",
      objectId ? objectId->dump(-1, ' ', true, Json::error_handler_t::replace).c_str() : "(null)");
  const std::optional<int64_t> index = objectId ? programIndexOf(*objectId) : std::nullopt;
  app::FileContentPtr content = index ? model_->fileContentWithProgramIndex(*index) : nullptr;
  if (!content) {
    TQLog("targetContent == nil");
    return false;
  }
  auto source = std::make_shared<const app::RecSource>(content);
  bool same = false;
  onMain([&] {
    app::PlaybackSourcePtr playing = ui()->playingSource();
    same = playing && source->isEqualToPlaybackSource(playing.get());
  });
  // The recording is already the playing source: this counts as success, with no standby event and
  // no restart.
  if (same) return true;
  // The standby event is issued before play is called, so the order of these two steps is what the
  // pages see as the change of programme.
  notifyRepProgramStandby(nullptr, content);
  onMain([&] {
    ui()->play(source, false);
    // A failure to set the output position is only logged. Playback has been started by then, so
    // the method still returns true.
    const uint32_t err = model_->setVideoOutputPosition(content->profile() == 3, false);
    if (err != 0) TQLog("fail to setVideoOutputPosition, err = 0x%x", err);
  });
  return true;
}

// The window comes to the front first, even when the recording then turns out to be unknown.
Outcome HalmController::reqPlayMediaContent(Request& r) {
  onMain([&] { ui()->orderFrontMainWindow(); });
  // An unknown recording plays nothing: the page is told so.
  if (!setFileContent(r.reader.any("objectId")))
    return {Json{{"errorInfo", "no content"}}, false, {}};
  return {r.echo(), true, {}};
}

// Content and position are read in one block on the main executor, so that they describe the same
// moment. The operations call this after their action to fill the play-info event.
HalmController::Playing HalmController::playingNow() {
  Playing out;
  onMain([&] {
    out.content = model_->playingContent();
    out.positionMilliSecond = wholeMilliseconds(model_->playbackPosition());
  });
  return out;
}

// Only code 5 uses the position and the seek type. Codes without a case, among them the 0 that
// reqTrickPlay passes for an absent member, do nothing.
void HalmController::trickPlay(int64_t code, float seekPosition, int64_t seekType) {
  switch (code) {
    case 1:
      pause();
      break;
    case 2:
      resume();
      break;
    case 3:
      skipForward();
      break;
    case 4:
      skipBack();
      break;
    case 5:
      seek(seekPosition, seekType);
      break;
    case 7:
      goToHead();
      break;
    case 10:
      stop();
      break;
    default:
      break;
  }
}

// The button is pressed only while the playback display is up, but the event goes out in either
// case. Its last argument is 3 here and 2 after resume, goToHead, skip and the end of a seek.
void HalmController::pause() {
  onMain([&] {
    auto windows = ui();
    if (windows->osdKind() == BridgeUi::OsdKind::kPlayback) windows->pauseButtonPressed();
  });
  // The position as it is, in whole milliseconds like the other operations (not 500 ms on).
  const Playing now = playingNow();
  notifyRepFilePlayInfoUpdate(now.content, now.positionMilliSecond, 3);
}

void HalmController::resume() {
  onMain([&] {
    auto windows = ui();
    if (windows->osdKind() == BridgeUi::OsdKind::kPlayback) windows->playButtonPressed();
  });
  const Playing now = playingNow();
  notifyRepFilePlayInfoUpdate(now.content, now.positionMilliSecond, 2);
}

// Moves the way a user's drag would: a value change to 0, then the release. The early return
// leaves only the lambda, so the event is still sent without a playback display.
void HalmController::goToHead() {
  onMain([&] {
    auto windows = ui();
    if (windows->osdKind() != BridgeUi::OsdKind::kPlayback) return;
    windows->seekbarValueChange(0);
    windows->endDraggingSeekbar(0);
  });
  const Playing now = playingNow();
  notifyRepFilePlayInfoUpdate(now.content, now.positionMilliSecond, 2);
}

void HalmController::skipForward() { skip(true); }
void HalmController::skipBack() { skip(false); }

void HalmController::skip(bool forward) {
  {
    // Both directions share one time stamp. It is renewed only by an accepted skip, so repeated
    // presses inside kSkipDebounce are dropped without prolonging the wait.
    const sync::TimePoint now = sync::Clock::current().now();
    // The lock ends with this block and is not held while the work on the main executor runs.
    std::lock_guard lock(stateMutex_);
    if (dateSkipPlayCalled_ && now - *dateSkipPlayCalled_ < kSkipDebounce) return;
    dateSkipPlayCalled_ = now;
  }
  onMain([&] {
    app::FileContentPtr content = model_->playingContent();
    // A recording still running has no final length yet, so the time since its start serves
    // instead: 600 s after the start, the span is 600 and the skip stays within what exists.
    const Chase chase = chaseOf(model_->currentRecordingInfo(), content);
    double length = 0;
    if (content)
      length = chase.recording ? app::modelNow() - content->recordStartTime() : content->duration();
    const auto span = static_cast<float>(length);
    const double position = model_->playbackPosition();
    auto windows = ui();
    // Returns from the lambda only; the play-info event below is sent regardless.
    if (windows->osdKind() != BridgeUi::OsdKind::kPlayback) return;
    // A recording without a length has no place to skip to.
    if (!(span > 0)) {
      TQLog("skip: no length to skip in");
      return;
    }
    // Forward is held to kSkipForwardSeconds before the end, and back to the start. In a recording
    // shorter than the forward step the forward target is negative, which the clamp below turns
    // into 0.
    const double target = forward ? std::min(static_cast<double>(span) - kSkipForwardSeconds,
                                             position + kSkipForwardSeconds)
                                  : std::max(0.0, position - kSkipBackSeconds);
    // The seek bar takes a fraction of the length: a target of 150 s in a span of 600 s is 0.25.
    const double fraction = std::clamp(target / span, 0.0, 1.0);
    windows->seekbarValueChange(fraction);
    windows->endDraggingSeekbar(fraction);
  });
  const Playing now = playingNow();
  notifyRepFilePlayInfoUpdate(now.content, now.positionMilliSecond, 2);
}

// A drag arrives as separate calls: type 1 begins it, type 2 moves it and type 3 releases it. Only
// the release sends a play-info event.
void HalmController::seek(float seekPosition, int64_t seekType) {
  TQLog("seek: seekPosition = %f, seekType = %lld", static_cast<double>(seekPosition),
        static_cast<long long>(seekType));
  bool playback = false;
  onMain([&] { playback = ui()->osdKind() == BridgeUi::OsdKind::kPlayback; });
  if (!playback) {
    TQLog("osd == nil || osd is not kind of class of PlayOsdViewController");
    return;
  }
  const double fraction = seekPosition;
  switch (seekType) {
    case 1:
      onMain([&] { ui()->startDraggingSeekbar(fraction); });
      break;
    case 2:
      onMain([&] { ui()->seekbarValueChange(fraction); });
      break;
    case 3:
      // The release and its event off the pages' queue; the display is driven on the main
      // executor.
      later(std::chrono::milliseconds(0), [fraction](HalmController& self) {
        // This runs later than the check at the top of seek, and the display may have changed in
        // between, so its kind is tested again.
        self.onMain([&] {
          auto windows = self.ui();
          if (windows->osdKind() == BridgeUi::OsdKind::kPlayback)
            windows->endDraggingSeekbar(fraction);
        });
        // Read in the same deferred task, after the release, so that the event does not carry the
        // position from before it.
        const Playing now = self.playingNow();
        self.notifyRepFilePlayInfoUpdate(now.content, now.positionMilliSecond, 2);
      });
      break;
    default:
      TQLog("invalid seekType, seekType = %lld", static_cast<long long>(seekType));
      break;
  }
}

// Returning to the last channel does not depend on the playback display having been there to stop.
void HalmController::stop() {
  onMain([&] {
    auto windows = ui();
    if (windows->osdKind() == BridgeUi::OsdKind::kPlayback) windows->stopButtonPressed();
  });
  selectLastChannelCommand();
}

void HalmController::infoButtonPressed() {
  onMain([&] {
    auto windows = ui();
    switch (windows->osdKind()) {
      case BridgeUi::OsdKind::kLive:
        windows->infoButtonPressed();
        break;
      case BridgeUi::OsdKind::kPlayback:
        break;
      default:
        TQLog("invalid class ");
        break;
    }
  });
}

Outcome HalmController::reqTrickPlay(Request& r) {
  int64_t code = 0;
  float position = 0;
  int64_t seekType = 0;
  // An absent or null trickPlay is accepted as 0 and answered as a success that does nothing; only
  // a value of the wrong type is an error.
  if (!optionalMember<int64_t>(r.data, "trickPlay", 0, read::integer, &code)) {
    r.reader.fail("trickPlay");
    return {Json{{"errorInfo", r.reader.errorInfo()}}, false, {}};
  }
  if (code == 5) {
    // A position outside 0 to 1 is refused, not clamped, so a bad request never moves playback.
    auto fraction = [](const Json& v) -> std::optional<double> {
      auto f = read::finite(v);
      if (f && *f >= 0 && *f <= 1) return f;
      return std::nullopt;
    };
    if (!optionalMember<float>(r.data, "seekPosition", 0.0f, fraction, &position)) {
      r.reader.fail("seekPosition");
    } else if (!optionalMember<int64_t>(r.data, "seekType", 0, read::integer, &seekType)) {
      r.reader.fail("seekType");
    }
    if (!r.reader.ok()) return {Json{{"errorInfo", r.reader.errorInfo()}}, false, {}};
    // The page's position is on the scale of the whole programme; a recording still being
    // recorded plays only what has been recorded so far.
    std::optional<foundation::Dictionary> info;
    app::FileContentPtr content;
    // Content and recorder state are fetched together, so that chaseOf compares values of the same
    // moment.
    onMain([&] {
      content = model_->playingContent();
      info = model_->currentRecordingInfo();
    });
    const Chase chase = chaseOf(info, content);
    if (chase.recording && chase.stopDate) {
      const double start = content->recordStartTime();
      const double duration = *chase.stopDate - start;
      const double elapsed = app::modelNow() - start;
      // Without a span or an elapsed time the position is passed on as it is.
      if (duration > 0 && elapsed > 0) {
        // With a planned 3600 s of which 1800 s are recorded, 0.25 means 900 s and becomes 0.5 of
        // the recorded part. 0.75 lies beyond what exists and becomes 1, the end of it.
        if (position > elapsed / duration) {
          position = 1.0f;
        } else {
          position = static_cast<float>(position * duration / elapsed);
        }
      }
    }
  }
  trickPlay(code, position, seekType);
  return {r.echo(), true, {}};
}

}  // namespace zeph::bridge
