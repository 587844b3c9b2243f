/*
 * Converts receiver messages between the stored settings value and model objects. Both directions
 * apply the same age check, so an expired message is neither loaded nor written back.
 */
#include "ReceiverMessages.h"

namespace zeph::ui {

bool isReceiverMessageKept(const app::ReceiverMessage& message, double now) {
  // The limit itself is excluded: at an age of 2591999 seconds a message is kept, at 2592000 it is
  // dropped. A receive time in the future gives a negative age and is kept.
  const auto& time = message.receiveTime();
  return !time || now - time->seconds < kReceiverMessageMaxAge;
}

std::vector<app::ReceiverMessagePtr> receiverMessagesFromStored(const foundation::Value& stored,
                                                                double now) {
  std::vector<app::ReceiverMessagePtr> out;
  const foundation::Array* array = stored.asArray();
  if (!array) return out;
  for (const foundation::Value& entry : *array) {
    const foundation::Dictionary* d = entry.asDictionary();
    if (!d) continue;
    // Only fields of the expected type are copied. A wrong type drops the field, not the entry, so
    // a message whose "receiveTime" is no date counts as having no time and does not expire.
    foundation::Dictionary typed;
    if (auto it = d->find("receiveTime"); it != d->end() && it->second.asDate())
      typed["receiveTime"] = *it->second.asDate();
    if (auto it = d->find("message"); it != d->end() && it->second.asString())
      typed["message"] = *it->second.asString();
    if (auto it = d->find("read"); it != d->end() && it->second.asBool())
      typed["read"] = *it->second.asBool();
    if (auto it = d->find("messageType"); it != d->end()) {
      if (const int64_t* i = it->second.asInteger()) typed["messageType"] = *i;
    }
    auto message = app::ReceiverMessage::ReceiverMessageWithInfo(typed);
    if (isReceiverMessageKept(*message, now)) out.push_back(std::move(message));
  }
  return out;
}

foundation::Array storedFormOfReceiverMessages(const std::vector<app::ReceiverMessagePtr>& messages,
                                               double now) {
  foundation::Array out;
  for (const auto& m : messages)
    if (m && isReceiverMessageKept(*m, now)) out.emplace_back(m->info());
  return out;
}

}  // namespace zeph::ui
