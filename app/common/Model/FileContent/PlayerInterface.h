// What the player interfaces (the recorder, the recorded-file library, the recorded-file player)
// are: the operations the player bridge calls on them, the way to their receiver, and the error
// codes they answer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/value.h"

class IHollisNote;
class IReceiverControl;

namespace zeph::app {

class PlayerItem;

// An interface the player bridge makes for each receiver and item: set up once all of the
// receiver's interfaces are made, torn down before the receiver goes (no note reaches it after
// that), told every receiver note on the receiver's note thread, and the recorded-file player
// told each item. Every operation does nothing unless the interface needs it.
class PlayerInterface {
 public:
  virtual ~PlayerInterface() = default;
  virtual void setUp() {}
  virtual void tearDown() {}
  virtual void handleHollisNote(const IHollisNote* /*note*/) {}
  virtual void setPlayerItem(const std::shared_ptr<const PlayerItem>& /*item*/) {}
};

// Runs a call on the receiver the interface was made for, which stays alive and in place for
// the call (the receiver bridge's `withReceiver`); answers `noReceiver` when there is none.
using ReceiverAccess = std::function<uint32_t(
    const std::function<uint32_t(IReceiverControl&)>& call, uint32_t noReceiver)>;

// Access to one receiver the caller keeps alive (drivers and tests).
inline ReceiverAccess directReceiverAccess(IReceiverControl* receiver) {
  return [receiver](const std::function<uint32_t(IReceiverControl&)>& call, uint32_t noReceiver) {
    return receiver ? call(*receiver) : noReceiver;
  };
}

// Result codes of the player interfaces (0 none): receiver results translated, and the
// recorder's own refusals and stops.
using KVCError = int64_t;

// 0 for 0; 0x80000001 to 0x80000006 give 2 to 7, 0x80000009 to 0x8000000D give 8 to 12; any
// other result 1.
inline KVCError KVCErrorFromRCUError(uint32_t result) {
  if (result == 0) return 0;
  if (result >= 0x80000001 && result <= 0x80000006) return result - 0x80000001 + 2;
  if (result >= 0x80000009 && result <= 0x8000000D) return result - 0x80000009 + 8;
  return 1;
}

// An error of the player interfaces: a `KVCError` code (never 0).
struct KVCErrorValue {
  KVCError code = 0;
  friend bool operator==(const KVCErrorValue&, const KVCErrorValue&) = default;
};
using OptionalKVCError = std::optional<KVCErrorValue>;

// Nothing for 0, else the error of that code.
inline OptionalKVCError errorWithKVCError(KVCError code) {
  if (code == 0) return std::nullopt;
  return KVCErrorValue{code};
}

// The error domain of `KVCError`.
inline constexpr char kKVCErrorDomain[] = "jp.zeph.mobile.HollisPlayer.KVCError";

// An error as a notification payload: {"domain": the domain, "code": the code}; and back
// (nothing for another value).
inline foundation::Value kvcErrorValue(const KVCErrorValue& error) {
  return foundation::Dictionary{{"domain", foundation::Value(kKVCErrorDomain)},
                                {"code", foundation::Value(error.code)}};
}
inline OptionalKVCError kvcErrorFromValue(const foundation::Value& value) {
  const int64_t* code = value["code"].asInteger();
  if (!code || value["domain"] != foundation::Value(kKVCErrorDomain)) return std::nullopt;
  return errorWithKVCError(*code);
}

}  // namespace zeph::app
