// Errors of the high-profile decoder's parsing: the failing routine stores the
// code in the caller's error cell and unwinds to the caller's recovery point.
#pragma once

#include <cstdint>

namespace kvl_h264hp {

constexpr int32_t kErrNoMemory = -1;
constexpr int32_t kErrMalformed = -3;
constexpr int32_t kErrWorker = -10000;

struct DecodeError {
  int32_t code;
};

// Stores code in *cell (when given) and unwinds to the recovery point.
[[noreturn]] inline void RaiseError(int32_t* cell, int32_t code) {
  if (cell) *cell = code;
  throw DecodeError{code};
}

}  // namespace kvl_h264hp
