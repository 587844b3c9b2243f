// What the on-screen displays show, without Qt: the programme popover's texts (`EventInfo`),
// the live display's times, progress and recording messages, and the playback display's time
// texts. Dates are seconds since 1970, shown in the local time zone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/common/Model/EPG/EPGItem.h"

namespace zeph::ui {

// The texts of one programme for the popover.
class EventInfo {
 public:
  // The description is shown in the caption font at this size.
  static constexpr double kDescriptionFontSize = 13;

  // Missing texts become empty ones; the time is empty for a programme without a length; the
  // next programme counts only with both its title and its time.
  static std::shared_ptr<const EventInfo> initWithEvent(
      const app::Event& event, const std::optional<std::string>& serviceName,
      const std::optional<std::string>& nextTitle, const std::optional<std::string>& nextTime);

  std::string title;
  // "yyyy/MM/dd(EEE) HH:mm 〜 HH:mm（N 分）".
  std::string time;
  std::string service;
  std::string genre;
  std::string nextProgramTitle;
  std::string nextProgramTime;
  // The description followed by the extended description.
  std::string eventDescription;
  bool isNextProgramEmpty = true;
};

// ---- the live display

// "HH:mm" of the date in Japan time (as every programme time shown); "--:--" for none.
std::string stringFromDate(std::optional<double> date);
// The next programme's time: "HH:mm 〜 HH:mm（N 分）".
std::string nextProgramTimeString(double start, double end);

// The bar's value and its red part. Without a start or with a length of 0 the bar is full and
// has no red part; the values are not clamped (the bar clips them).
struct TvOsdProgress {
  float progress = 1.0f;
  float red = 0;
  bool redEnabled = false;
};
TvOsdProgress tvOsdProgress(std::optional<double> start, double duration,
                            std::optional<double> recordingStart, double now);

// The localisation key of a direct recording's refusal: null for 0 (success) and 10 (nothing
// shown), the empty key for codes outside the table.
const char* errorMessageKeyFromDirectRecordError(int64_t result);

// ---- the playback display

// Seconds rounded to the nearest whole second as "HH:MM:SS" (hours as many digits as needed);
// a negative or not-a-number time reads as 0.
std::string stringFromTimeInterval(double seconds);

}  // namespace zeph::ui
