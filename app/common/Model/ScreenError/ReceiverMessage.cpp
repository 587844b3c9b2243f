/*
 * Turns the stored dictionary form of a receiver message into an object and back, and cuts its
 * text to a title. A text or date entry of another type reads as absent, so info() leaves it out
 * again. The read mark can change and takes no part in equality.
 */
#include "ReceiverMessage.h"

#include "TQLog.h"
#include "UserDefaults.h"

namespace zeph::app {

using foundation::Dictionary;
using foundation::Value;

namespace {

const Value& messageMember(const Dictionary& d, std::string_view key) {
  // Static, because the function returns a reference that must outlive the call when the key is
  // missing.
  static const Value kNull;
  auto it = d.find(key);
  return it == d.end() ? kNull : it->second;
}

std::optional<std::string> textOf(const Value& v) {
  if (const std::string* s = v.asString()) return *s;
  return std::nullopt;
}

std::optional<foundation::Date> dateOf(const Value& v) {
  if (const foundation::Date* d = v.asDate()) return *d;
  return std::nullopt;
}

}  // namespace

ReceiverMessage::ReceiverMessage(const Dictionary& info)
    : message_(textOf(messageMember(info, "message"))),
      messageType_(static_cast<int32_t>(integerValue(messageMember(info, "messageType")))),
      receiveTime_(dateOf(messageMember(info, "receiveTime"))),
      read_(boolValue(messageMember(info, "read"))) {}

ReceiverMessagePtr ReceiverMessage::ReceiverMessageWithInfo(const Dictionary& info) {
  return std::make_shared<ReceiverMessage>(info);
}

ReceiverMessage::~ReceiverMessage() { TQLog("dealloc, %s", "ReceiverMessage"); }

Dictionary ReceiverMessage::info() const {
  Dictionary d;
  if (receiveTime_) d["receiveTime"] = *receiveTime_;
  if (message_) d["message"] = *message_;
  d["read"] = read();
  d["messageType"] = messageType_;
  return d;
}

std::string ReceiverMessage::title() const {
  if (!message_) return "";
  const std::string& s = *message_;
  size_t points = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // A byte that does not continue a UTF-8 sequence starts a code point.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && points++ == kTitleLength) {
      // The count is compared before it grows, so the cut falls where the 21st code point starts:
      // 25 letters give 20, while a text of exactly 20 is returned whole below.
      return s.substr(0, i);
    }
  }
  return s;
}

bool ReceiverMessage::isEqualToReceiverMessage(const ReceiverMessage& other) const {
  return receiveTime_ == other.receiveTime_ && message_ == other.message_ &&
         messageType_ == other.messageType_;
}

}  // namespace zeph::app
