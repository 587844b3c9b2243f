// Placement of a module's state in caller-supplied memory: at the first address aligned for the
// state (its pointers need 8 bytes on this platform), so the memory holds the state plus the
// alignment less one.
#pragma once

#include <cstddef>
#include <cstdint>

template <class State>
constexpr uint32_t ModuleMemorySize() {
  return static_cast<uint32_t>(sizeof(State) + alignof(State) - 1);
}

template <class State>
void* ModuleAddress(void* memory) {
  const uintptr_t a = alignof(State);
  return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(memory) + a - 1) & ~(a - 1));
}
