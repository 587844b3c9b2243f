// One message of the receiver-message list the user interface keeps: its text, type, time of
// reception and read mark, with the dictionary form the list stores.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace zeph::app {

class ReceiverMessage;
using ReceiverMessagePtr = std::shared_ptr<ReceiverMessage>;

class ReceiverMessage {
 public:
  static constexpr size_t kTitleLength = 20;  // code points

  // From the dictionary form: "receiveTime" (date), "message" (string), "read" (read as a
  // bool) and "messageType" (read as an integer); missing entries read as nothing, false, 0.
  explicit ReceiverMessage(const foundation::Dictionary& info);
  static ReceiverMessagePtr ReceiverMessageWithInfo(const foundation::Dictionary& info);
  ~ReceiverMessage();
  ReceiverMessage(const ReceiverMessage&) = delete;
  ReceiverMessage& operator=(const ReceiverMessage&) = delete;

  // The dictionary form; date and message only when present.
  foundation::Dictionary info() const;

  const std::optional<std::string>& message() const { return message_; }
  int32_t messageType() const { return messageType_; }
  const std::optional<foundation::Date>& receiveTime() const { return receiveTime_; }
  bool read() const { return read_.load(std::memory_order_relaxed); }
  void setRead(bool read) { read_.store(read, std::memory_order_relaxed); }

  // The message cut to its first 20 code points.
  std::string title() const;

  // Equal when time, text and type are.
  bool isEqualToReceiverMessage(const ReceiverMessage& other) const;
  friend bool operator==(const ReceiverMessage& a, const ReceiverMessage& b) {
    return a.isEqualToReceiverMessage(b);
  }

 private:
  const std::optional<std::string> message_;
  const int32_t messageType_;
  const std::optional<foundation::Date> receiveTime_;
  std::atomic<bool> read_;
};

}  // namespace zeph::app
