// The first element of a sequence that a test accepts.
#pragma once

#include <iterator>

namespace zeph::app {

// A pointer to the first element, in order, for which `test` answers true; nullptr when none
// does. Elements after the match are not tested.
template <class Range, class Test>
auto findFirst(Range& range, Test&& test) -> decltype(&*std::begin(range)) {
  for (auto& element : range)
    if (test(element)) return &element;
  return nullptr;
}

}  // namespace zeph::app
