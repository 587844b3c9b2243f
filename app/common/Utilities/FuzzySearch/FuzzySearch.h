// The form of programme titles the guide stores for finding the same programme again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zeph::app {

// External characters dropped, the title normalised in Shift_JIS, and at most its first five
// characters. nullopt when the title does not fit 128 Shift_JIS bytes or has no Shift_JIS form.
std::optional<std::string> stringForFuzzySearch(std::string_view title);

}  // namespace zeph::app
