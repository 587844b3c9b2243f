// The receiver messages kept in the settings ("ReceiverMessages"): read with typed checks (an
// entry that is no dictionary is skipped; "receiveTime" counts only as a date, "message" only
// as text, "read" only as a boolean, "messageType" only as a number) and kept while younger than
// 30 days or without a receive time.
#pragma once

#include <vector>

#include "app/common/Model/ScreenError/ReceiverMessage.h"
#include "platform/foundation/value.h"

namespace zeph::ui {

inline constexpr double kReceiverMessageMaxAge = 2592000;  // 30 days in seconds

// A message received less than 30 days before `now` (seconds since 1970), or without a time.
bool isReceiverMessageKept(const app::ReceiverMessage& message, double now);
// The kept messages of the stored value, in stored order.
std::vector<app::ReceiverMessagePtr> receiverMessagesFromStored(const foundation::Value& stored,
                                                                double now);
// The stored form of the kept messages, in order.
foundation::Array storedFormOfReceiverMessages(const std::vector<app::ReceiverMessagePtr>& messages,
                                               double now);

}  // namespace zeph::ui
