#include "platform/foundation/json_reader.h"

namespace zeph::foundation {

std::optional<nlohmann::json> readJson(std::string_view text, int maxDepth, JsonRefusal* why) {
  using json = nlohmann::json;
  // The parser keeps its own stack on the heap; what is deeper than the bound is dropped as
  // it is read, and the whole text is then refused.
  bool tooDeep = false;
  json value = json::parse(
      text.begin(), text.end(),
      [&](int depth, json::parse_event_t event, json&) {
        const bool opens =
            event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
        if (opens && depth >= maxDepth) tooDeep = true;
        return !tooDeep;
      },
      false);
  if (tooDeep || value.is_discarded()) {
    if (why) *why = tooDeep ? JsonRefusal::TooDeep : JsonRefusal::NotJson;
    return std::nullopt;
  }
  return value;
}

}  // namespace zeph::foundation
