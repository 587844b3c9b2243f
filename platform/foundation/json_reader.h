// Reading JSON that comes from outside the process (services, files, command lines). Arrays
// and objects may nest only so deep: copying, comparing and writing a JSON value recurse once
// per level, and a small answer nested hundreds of thousands of levels deep would otherwise
// run a thread out of stack long after it was read.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace zeph::foundation {

// Deeper than any document the system reads, far shallower than a thread's stack allows.
inline constexpr int kMaxJsonDepth = 512;

// Why a text was refused.
enum class JsonRefusal { NotJson, TooDeep };

// The value of a JSON text (a scalar at the top is a value too); nothing when the text is
// not JSON or nests arrays and objects more than maxDepth levels deep. When refused and why
// is given, *why says which.
std::optional<nlohmann::json> readJson(std::string_view text, int maxDepth = kMaxJsonDepth,
                                       JsonRefusal* why = nullptr);

}  // namespace zeph::foundation
