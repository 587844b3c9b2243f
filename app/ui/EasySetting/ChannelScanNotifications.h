// The start and end of a channel scan, posted on the default notification center with the
// posting page as object; the end carries whether the scan ran to its end (a boolean under
// kChannelScanIsFinishedKey).
#pragma once

namespace zeph::ui {

inline constexpr char kChannelScanWillStartNotification[] = "ChannelScanWillStartNotification";
inline constexpr char kChannelScanDidEndNotification[] = "ChannelScanDidEndNotification";
inline constexpr char kChannelScanIsFinishedKey[] = "ChannelScanIsFinishedKey";

}  // namespace zeph::ui
