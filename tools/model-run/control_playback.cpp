// model-run's commands of the player of recordings (as the playback display drives it) and of
// the legacy recorded items.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "app/common/Model/FileContent/FileContentLibrary.h"
#include "app/common/Model/MediaContent/MediaContentList.h"
#include "app/common/Model/Playback/RecPlayController.h"
#include "control_session.h"
#include "platform/foundation/executor.h"
#include "platform/text/japan_time.h"

namespace zeph::modelrun {

using namespace app;
using nlohmann::json;

namespace {

// An absent value becomes null instead of a missing key, so the printed records keep the same keys
// whatever the item holds.
json optionalJson(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }
json optionalJson(const std::optional<double>& d) { return d ? json(*d) : json(nullptr); }

// The fields are read once into a local copy, so the printed values come from a single fields()
// call; recordingState is asked of the item itself because it is not taken from that copy.
json mediaContentJson(const MediaContent& m) {
  const MediaContent::Fields f = m.fields();
  return {{"object_id", optionalJson(f.object_id)},
          {"dc_title", optionalJson(f.dc_title)},
          {"startDate", optionalJson(f.startDate)},
          {"endDate", optionalJson(f.endDate)},
          {"res_duration", f.res_duration},
          {"serviceName", optionalJson(f.serviceName)},
          {"broadcastType", f.broadcastType},
          {"channelNumber", f.channelNumber},
          {"channelBranch", f.channelBranch},
          {"genreMain", f.genreMain},
          {"genreSub", f.genreSub},
          {"labelText", optionalJson(f.labelText)},
          {"playbackState", f.playbackState},
          {"isProtected", f.isProtected},
          {"isRecording", f.isRecording},
          {"recordingState", m.recordingState()},
          {"hasRecordError", f.hasRecordError},
          {"recordError", optionalJson(f.recordError)},
          {"resumeOffset", f.resumeOffset}};
}

json itemsJson(const std::vector<MediaContentPtr>& items) {
  json out = json::array();
  for (const auto& i : items) out.push_back(mediaContentJson(*i));
  return out;
}

// Seconds to the millisecond for the printed lines.
double ms(double seconds) { return std::round(seconds * 1000) / 1000; }

// Taken from the steady clock, so a change of the wall clock cannot stretch or cut a wait. The
// value has meaning only as a difference between two readings.
double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// run() asks this set whether to hand a command to playback(). A name added here without a branch
// there would run to the end of playback() and print result 0 as if something had been done.
bool ControlSession::isPlaybackCommand(const std::string& command) {
  static const std::set<std::string> names = {
      "playrec", "pause",    "resume",   "seek",         "jump",          "skip",
      "drag",    "position", "deselect", "playrec-stop", "until-position"};
  return names.count(command) > 0;
}

// Returns true when the answer comes later and hooks_.resume() lets the commands go on, which is
// the case for until-position alone; the others have answered on return. The branches ahead of the
// playControl_ check work without a play control, so their place before it matters.
bool ControlSession::playback(const std::string& command, const std::function<std::string()>& arg) {
  auto rec = control_->recPlayController();
  if (!rec) {
    hooks_.result(command, "no player of recordings");
    hooks_.failed();
    return false;
  }
  if (command == "until-position") {
    // "+S": S past the position the playback display holds now (a seek's target).
    const std::string to = arg();
    // rfind with start 0 tests just the first character, and the comparison adds 1 to skip the
    // sign. "+5" gives 5, to which the position now is added below (40 makes 45); "12.5" is taken
    // as it stands.
    double target = std::strtod(to.c_str() + (to.rfind('+', 0) == 0), nullptr);
    if (to.rfind('+', 0) == 0) {
      auto info = playControl_ ? playControl_->timeInfo() : nullptr;
      auto player = rec->player();
      // The displayed position is preferred; without time info the player's own time serves, and
      // without a player the target counts from 0.
      target += info ? info->apparentPosition() : player ? player->currentTime() : 0;
    }
    // The second word is the limit in seconds. It is read after the target because arg() yields
    // the words in order; a limit of 0, or one that is no number, ends the wait at the first
    // check.
    const double limit = std::strtod(arg().c_str(), nullptr);
    untilPosition(target, monotonicSeconds(), monotonicSeconds() + limit);
    return true;
  }
  if (command == "playrec") {
    // "last": the newest recording (the one just made).
    const std::string which = arg();
    // Base 0 takes decimal, 0x hexadecimal and leading-zero octal, so "010" is 8. "last" reads as
    // 0 here and is replaced below.
    int64_t index = std::strtoll(which.c_str(), nullptr, 0);
    if (which == "last") {
      auto library = control_->fileContentLibrary();
      // Refreshed first so that a recording just made is in the list. The highest programIndex
      // counts as the newest; with no library or an empty list the index stays -1 and
      // playRecording() answers for it.
      if (library) library->updateAllFileContents();
      index = -1;
      if (auto all = library ? library->allFileContents() : nullptr)
        for (const auto& c : *all) index = std::max(index, c->programIndex());
    }
    playRecording(index);
    return false;
  }
  if (command == "deselect") {
    // The play control goes together with the selection. Left in place, it would let pause or seek
    // pass the check below and act on a recording no longer selected.
    rec->deselectFileContent();
    if (playControl_) playControl_->dispose();
    playControl_.reset();
    hooks_.result("deselect", true);
    return false;
  }
  auto player = rec->player();
  if (command == "jump") {
    const double seconds = std::strtod(arg().c_str(), nullptr);
    // Goes straight to the player, past the play control that seek uses, so it needs a player but
    // no playControl_.
    hooks_.result("jump", player ? json(player->jump(seconds)) : json("no player"));
    return false;
  }
  if (command == "playrec-stop") {
    hooks_.result("playrec-stop", player ? json(player->stop()) : json("no player"));
    return false;
  }
  if (command == "position") {
    position();
    return false;
  }
  // The commands from here on act through the play control, which exists once playRecording() has
  // selected a recording with error 0.
  auto control = playControl_;
  if (!control) {
    hooks_.result(command, "nothing played: playrec first");
    hooks_.failed();
    return false;
  }
  int32_t r = 0;
  if (command == "pause") {
    r = control->pause();
  } else if (command == "resume") {
    r = control->resume();
  } else if (command == "seek") {
    r = control->seek(std::strtod(arg().c_str(), nullptr));
  } else if (command == "skip") {
    const std::string way = arg();
    // Checked before the call because the choice below takes everything but "f" as backward.
    if (way != "f" && way != "b") {
      hooks_.result("skip", "f or b");
      hooks_.failed();
      return false;
    }
    r = way == "f" ? control->skipForward() : control->skipBackward();
  } else if (command == "drag") {
    // A drag from the fraction to itself, as a tap on the seek bar.
    const double x = std::strtod(arg().c_str(), nullptr);
    // The three calls follow the order of a real drag: start, change, end. The result printed is
    // that of the end alone.
    control->startDraggingSeekbarWithNormalizedPos(x);
    control->seekbarValueChangeWithNormalizedPos(x);
    r = control->endDraggingSeekbarWithNormalizedPos(x);
  }
  // Read right after the call, so this is the state at that moment; a later change shows with the
  // position command.
  json out = {{"result", r},
              {"state", control->state.get()},
              {"isBusy", control->isBusy.get()},
              {"skipInterval", control->skipInterval.get()}};
  if (auto info = control->timeInfo()) out["apparentPosition"] = ms(info->apparentPosition());
  hooks_.result(command, out);
  return false;
}

// An unknown index returns before the current play control is touched, so what was playing stays
// controllable. The outcome is reported through the hooks, not to the caller.
void ControlSession::playRecording(int64_t programIndex) {
  auto rec = control_->recPlayController();
  auto library = control_->fileContentLibrary();
  // The list as the recordings page reads it when shown: a stop stored a resume point since.
  if (library) library->updateAllFileContents();
  FileContentPtr content = library ? library->fileContentWithProgramIndex(programIndex) : nullptr;
  if (!content) {
    hooks_.result("playrec", library ? "no such recording" : "no library: set an item first");
    hooks_.failed();
    return;
  }
  // The old control is let go before the new selection. If the selection then fails, playControl_
  // stays empty and pause, seek and the like answer that nothing is played.
  if (playControl_) playControl_->dispose();
  playControl_.reset();
  const KVCError error = rec->selectFileContentToPlay(content);
  json out = {{"err", error}, {"resumeTime", content->resumeTime()}};
  if (error == 0) {
    playControl_ = rec->createPlayControl();
    out["isChasing"] = rec->isChasing();
    out["duration"] = ms(rec->duration());
  }
  if (auto bridge = control_->hollisPlayer()) out["sourceType"] = bridge->sourceType();
  hooks_.result("playrec", out);
}

// Polls instead of blocking: each round checks once and posts the next one 100 ms later, so the
// main executor stays free for the player. previous is the time of the round before, negative when
// there was none.
void ControlSession::untilPosition(double target, double started, double deadline,
                                   double previous) {
  auto rec = control_->recPlayController();
  auto player = rec ? rec->player() : nullptr;
  // The player is fetched anew each round. Without one the position is -1, so a target of 0 or
  // more waits until the deadline.
  const double at = player ? player->currentTime() : -1;
  const double now = monotonicSeconds();
  // With target 45, started 100 and deadline 110, a position of 45.03 at 103.2 prints after 3.2; a
  // position of 44 at 110.05 prints after 10.05 with timeOut. Reaching the target wins when both
  // conditions hold, and gap tells how far apart the last two checks were.
  if (at >= target || now >= deadline) {
    json out = {{"target", ms(target)}, {"currentTime", ms(at)}, {"after", ms(now - started)}};
    if (at < target) out["timeOut"] = true;
    if (previous >= 0) out["gap"] = ms(now - previous);
    hooks_.result("until-position", out);
    hooks_.resume();
    return;
  }
  foundation::mainExecutor().postAfter(
      std::chrono::milliseconds(100),
      [this, target, started, deadline, now] { untilPosition(target, started, deadline, now); },
      "model-run.until-position");
}

// Works without a play control, then with the player's and controller's values alone. A missing
// player prints currentTime as null, and the displayed positions are added when time info exists.
void ControlSession::position() {
  auto rec = control_->recPlayController();
  auto player = rec->player();
  json out = {{"currentTime", player ? json(ms(player->currentTime())) : json(nullptr)},
              {"duration", ms(rec->duration())},
              {"isChasing", rec->isChasing()}};
  if (playControl_) {
    out["state"] = playControl_->state.get();
    out["isBusy"] = playControl_->isBusy.get();
    if (auto info = playControl_->timeInfo()) {
      out["apparentPosition"] = ms(info->apparentPosition());
      out["apparentDuration"] = ms(info->apparentDuration());
      out["actualPosition"] = ms(info->actualPosition());
    }
  }
  hooks_.result("position", out);
}

void ControlSession::legacy(const std::function<std::string()>& arg) {
  std::vector<std::string> words;
  const std::string what = arg();
  words.push_back(what);
  // The words must be taken now, since the answer runs later: two for sort and month, none for
  // list, one for the rest. An unknown word also uses up one word after it.
  const int more = what == "sort" || what == "month" ? 2 : what == "list" ? 0 : 1;
  for (int i = 0; i < more; ++i) words.push_back(arg());
  // Made on first use, the list queues its stored items to the main executor: answer after them.
  MediaContentList::sharedInstance();
  foundation::mainExecutor().post([this, words] {
    const MediaContentList& list = MediaContentList::sharedInstance();
    const std::string& what = words[0];
    json out;
    if (what == "list") {
      out = {{"count", list.count()},
             {"recording", list.recordingContents().size()},
             {"contents", itemsJson(list.sortedMediaContents(0, false))}};
      json genres = json::array(), labels = json::array();
      for (const auto& g : list.genres())
        genres.push_back({{"main", g->main()}, {"name", optionalJson(g->name())}});
      for (const auto& l : list.labels()) labels.push_back(l->text());
      out["genres"] = genres;
      out["labels"] = labels;
    } else if (what == "sort") {
      const std::string& key = words[1];
      // A key starting with a digit is a number, anything else a key name to convert. The cast is
      // needed because isdigit is undefined for negative char values.
      const int64_t number = !key.empty() && std::isdigit(static_cast<unsigned char>(key[0]))
                                 ? std::strtoll(key.c_str(), nullptr, 10)
                                 : MediaContentList::convertSortKeyNameToKey(key);
      // Any order word but "desc" sorts ascending.
      out = itemsJson(list.sortedMediaContents(number, words[2] != "desc"));
    } else if (what == "filter") {
      // The filter's result is sorted in place by date before it is printed.
      auto items = list.filteredContents(words[1]);
      MediaContentList::sortByDescriptors(items, MediaContentList::dateSortDescriptor(false));
      out = itemsJson(items);
    } else if (what == "keyword") {
      out = itemsJson(list.filteredSortedMediaContents(words[1], 0, false, std::nullopt));
    } else if (what == "month") {
      const int64_t year = std::strtoll(words[1].c_str(), nullptr, 10);
      const int64_t month = std::strtoll(words[2].c_str(), nullptr, 10);
      auto group = MediaContentsPerMonth::mediaContentsPerMonthWithYear(year, month);
      const double from = group->date();
      // The month runs from its own date up to, but not including, the next month's. 2023 12 gives
      // year 2024 and 12 % 12 + 1 = 1, January; month 6 gives 7 in the same year. Items without a
      // start date are left out.
      const double to = MediaContentsPerMonth(month == 12 ? year + 1 : year, month % 12 + 1).date();
      for (const auto& item : list.contents()) {
        const auto start = item->startDate();
        if (start && *start >= from && *start < to) group->addMediaContent(item);
      }
      out = {{"date", from}, {"contents", itemsJson(group->contents())}};
    } else {
      // An unknown word prints the usage and counts as failed, yet still reaches resume() below;
      // without that the commands would stay waiting.
      out = "list, sort KEY asc|desc, filter NAME, keyword K or month Y M";
      hooks_.failed();
    }
    hooks_.result("legacy " + what, out);
    hooks_.resume();
  });
}

}  // namespace zeph::modelrun
