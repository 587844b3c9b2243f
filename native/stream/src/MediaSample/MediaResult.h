// Result codes of the stream engine's media objects (samples, buffers, allocators).
#pragma once

#include <cstdint>

// Result codes; callers treat values up to 0x3FFFFFFF as success.
enum : uint32_t {
  MEDIA_S_OK = 0x00010000,
  MEDIA_E_NO_ALLOCATOR = 0xC0010002,      // resize of a buffer without allocator
  MEDIA_E_NO_INTERFACE = 0xC0010003,      // interface not supported by a sample
  MEDIA_E_INVALID_ARGUMENT = 0xC0010004,  // bad or null argument, unknown block
  MEDIA_E_WRONG_STATE = 0xC0010008,       // locked, not locked, committed, not committed
  MEDIA_E_BUFFER_TOO_SMALL = 0xC0010009,  // destination too small
  MEDIA_E_OUT_OF_MEMORY = 0xC001000A,
  MEDIA_E_PROPERTIES = 0xC0010023,  // properties incomplete, or blocks still out
  MEDIA_E_NOT_FOUND = 0xC0010028,   // absent attribute or interface, no free block
  MEDIA_E_UNEXPECTED = 0xC001F001,  // unexpected failure while committing
};

inline bool MediaSucceeded(uint32_t result) { return result <= 0x3FFFFFFF; }
