// The request a row of the bridge's table reads and the outcome it answers (the bridge's own
// sources only).
#pragma once

#include <functional>
#include <optional>

#include "HalmController.h"

namespace zeph::bridge {

// One request as the dispatcher hands it to its row.
struct HalmController::Request {
  const Json* data;       // "Data", or null when absent
  const Json& sessionId;  // "SessionId" (null when absent)
  DataReader reader;
  // The request's data given back unchanged, as rows that answer with what they were sent do.
  std::optional<Json> echo() const { return data ? std::optional<Json>(*data) : std::nullopt; }
};

// What a row answers: the reply's data (nothing: no reply), its result, and the work that
// follows the reply.
struct HalmController::Outcome {
  std::optional<Json> data;
  bool success = true;
  std::function<void()> after;
};

}  // namespace zeph::bridge
