// Result codes of the tuner transport.
#pragma once

#include <cstdint>

typedef uint32_t NtErrorCode_t;

constexpr NtErrorCode_t kNtSuccess = 0;
constexpr NtErrorCode_t kNtErrBadParameter = 0x80000002;  // bad argument, buffer too small
constexpr NtErrorCode_t kNtErrNoStream = 0x80000003;    // no stream bound, queue empty or finished
constexpr NtErrorCode_t kNtErrWrongSize = 0x80000004;   // response data of the wrong size
constexpr NtErrorCode_t kNtErrTimeout = 0x80000005;     // no response in time
constexpr NtErrorCode_t kNtErrTerminated = 0x80000006;  // terminated while waiting
constexpr NtErrorCode_t kNtErrBusy = 0x80000007;        // not tuned: a device recording runs
