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
};

// What a row answers: the reply's data (nothing: no reply), its result, and the work that
// follows the reply.
struct HalmController::Outcome {
  std::optional<Json> data;
  bool success = true;
  std::function<void()> after;
};

}  // namespace zeph::bridge
