// Allocation helpers of the picture side: containers sized without throwing.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace kvl_h264hp {

// Makes v hold n value-initialised elements; false without memory.
template <typename T, typename A>
bool ResizeZeroed(std::vector<T, A>& v, size_t n) {
  try {
    v.assign(n, T());
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace kvl_h264hp
