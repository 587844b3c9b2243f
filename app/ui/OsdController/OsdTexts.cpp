#include "OsdTexts.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "app/common/Utilities/Utility/Utility.h"
#include "platform/text/date_format.h"

namespace zeph::ui {

std::shared_ptr<const EventInfo> EventInfo::initWithEvent(
    const app::Event& event, const std::optional<std::string>& serviceName,
    const std::optional<std::string>& nextTitle, const std::optional<std::string>& nextTime) {
  auto info = std::make_shared<EventInfo>();
  info->title = event.eventName.value_or("");
  // The end time is the start plus the duration in seconds, so both must be known; otherwise the
  // time stays empty.
  if (event.duration != 0 && event.startDate)
    info->time =
        app::dateString(event.startDate, *event.startDate + event.duration, true, true, true);
  info->service = serviceName.value_or("");
  info->genre = event.mainGenre.value_or("");
  // A title without a time, or a time without a title, counts as no next programme, and both
  // fields stay empty.
  info->isNextProgramEmpty = !(nextTitle && nextTime);
  if (!info->isNextProgramEmpty) {
    info->nextProgramTitle = *nextTitle;
    info->nextProgramTime = *nextTime;
  }
  info->eventDescription =
      app::detailStringFromEventInfo({event.eventDescription, event.extendedDescription, {}});
  return info;
}

std::string stringFromDate(std::optional<double> date) {
  // The same dashes serve for a missing date and for a formatter that can't be made.
  if (!date) return "--:--";
  auto format = text::DateFormat::withPattern("HH:mm", "", app::kJapanZone);
  return format ? format->format(*date) : "--:--";
}

std::string nextProgramTimeString(double start, double end) {
  return app::dateString(start, end, false, false, true);
}

TvOsdProgress tvOsdProgress(std::optional<double> start, double duration,
                            std::optional<double> recordingStart, double now) {
  TvOsdProgress p;
  // The length is the divisor, so 0 keeps the defaults. With start 1000, length 3600, recording
  // from 1900 and now 2800, progress is 0.5 and red is 0.25.
  if (start && duration != 0) {
    p.progress = static_cast<float>((now - *start) / duration);
    if (recordingStart) {
      p.red = static_cast<float>((*recordingStart - *start) / duration);
      p.redEnabled = true;
    }
  }
  return p;
}

// Null and the empty key differ: null means there is no message at all, while the empty key marks
// a code the table does not know.
const char* errorMessageKeyFromDirectRecordError(int64_t result) {
  switch (result) {
    case 0:
    case 10:
      return nullptr;
    case 1:
      return "RFM-WA-001";
    case 2:
      return "RFM-WA-003";
    case 3:
      return "RFM-WA-004";
    case 4:
      return "RFM-WA-002";
    case 5:
      return "RFM-WA-005";
    case 6:
      return "RS-EA-002";
    case 7:
      return "RS-EA-007";
    case 8:
      return "RFM-WA-006";
    default:
      return "";
  }
}

std::string stringFromTimeInterval(double seconds) {
  // Kept to what 64 bits of whole seconds hold.
  const double rounded = std::round(seconds);
  // Converting a double outside the 64-bit range is undefined, so the range is checked first;
  // not-a-number fails both comparisons and gives 0. For example, 3725.4 rounds to 3725 and reads
  // "01:02:05".
  const uint64_t s = rounded >= 0 && rounded < 1.8e19 ? static_cast<uint64_t>(rounded) : 0;
  char text[64];
  std::snprintf(text, sizeof text, "%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64, s / 3600,
                (s / 60) % 60, s % 60);
  return text;
}

}  // namespace zeph::ui
