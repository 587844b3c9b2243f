/*
 * Looks up a packet's PID in a small unsorted table and calls the callback stored there with the
 * packet and the registered context. Entries 0 to count - 1 are the live ones: adding appends,
 * removing fills the hole from the end, so the order can change. The PID and counter of the packet
 * before are remembered across calls to drop an immediate repeat. Everything lives in the caller's
 * memory, which is released on delete.
 */
#include "pid_filter.h"

#include <cstring>
#include <new>

#include "module_memory.h"
#include "ts_packet.h"

namespace {

struct Entry {
  uint16_t pid;
  PID_Filter_Callback callback;
  void* context;
  char name[16];
};

}  // namespace

struct PID_Filter {
  MemoryResource memory;
  Entry entries[kPidFilterMaxHandlers + 1];
  int32_t count;
  uint16_t last_pid;  // kNullPid: none
  uint8_t last_cc;
};

uint32_t PID_Filter_getMemorySize() { return ModuleMemorySize<PID_Filter>(); }

PID_Filter* PID_Filter_create(MemoryResource memory) {
  if (!memory.data || memory.size < PID_Filter_getMemorySize()) return nullptr;
  auto* f = new (ModuleAddress<PID_Filter>(memory.data)) PID_Filter{};
  f->memory = memory;
  for (Entry& e : f->entries) e.pid = kNullPid;
  f->last_pid = kNullPid;
  return f;
}

int PID_Filter_addHandler(PID_Filter* f, uint16_t pid, PID_Filter_Callback callback, void* context,
                          const char* name) {
  if (!f || pid > 0x1FFE || f->count >= kPidFilterMaxHandlers) return -1;
  for (int i = 0; i < f->count; ++i)
    if (f->entries[i].pid == pid) return -1;
  Entry& e = f->entries[f->count];
  e.pid = pid;
  e.callback = callback;
  e.context = context;
  // Zeroing 16 bytes and copying at most 15 keeps the name terminated even when it is cut.
  std::memset(e.name, 0, sizeof e.name);
  if (name) std::strncpy(e.name, name, sizeof e.name - 1);
  ++f->count;
  return 0;
}

int PID_Filter_removeHandler(PID_Filter* f, uint16_t pid, PID_Filter_Callback) {
  if (!f || pid > 0x1FFE) return -1;
  for (int i = 0; i < f->count; ++i) {
    if (f->entries[i].pid != pid) continue;
    const int last = f->count - 1;
    f->entries[i] = f->entries[last];
    f->entries[last] = Entry{};
    f->entries[last].pid = kNullPid;
    --f->count;
    return 0;
  }
  return 1;
}

int PID_Filter_getPIDList(PID_Filter* f, uint16_t* list, int capacity, int* count) {
  if (!f || !count || capacity < 0 || (!list && capacity != 0)) return 1;
  if (capacity == 0) {
    *count = f->count;
    return 0;
  }
  const int n = capacity < f->count ? capacity : f->count;
  for (int i = 0; i < n; ++i) list[i] = f->entries[i].pid;
  *count = n;
  return 0;
}

int PID_Filter_setTSPacket(PID_Filter* f, const uint8_t* packet, uint32_t len) {
  if (!f) return -1;
  uint16_t pid = 0;
  uint8_t cc = 0;
  if (!packet || TS_Packet_getPid(packet, len, &pid) != 0 ||
      TS_Packet_getContinuityCounter(packet, len, &cc) != 0) {
    // A packet that can't be read also ends the run, so the next readable one is not taken for a
    // repeat.
    f->last_pid = kNullPid;
    return -1;
  }
  if (f->last_pid != kNullPid && pid == f->last_pid && cc == f->last_cc) return 1;  // duplicate
  // Stored before the lookup, so a packet without a handler also separates two equal ones.
  f->last_pid = pid;
  f->last_cc = cc;
  if (pid == kNullPid) return 1;
  for (int i = 0; i < f->count; ++i) {
    if (f->entries[i].pid != pid) continue;
    if (f->entries[i].callback) f->entries[i].callback(packet, f->entries[i].context);
    return 0;
  }
  return 1;
}

void PID_Filter_clear(PID_Filter* f) {
  // last_cc may keep its old value, as it is compared only while last_pid holds a real PID.
  if (f) f->last_pid = kNullPid;
}

void PID_Filter_delete(PID_Filter* f) {
  if (!f) return;
  // Copied out first, because the resource record lies inside the object being destroyed.
  const MemoryResource memory = f->memory;
  f->~PID_Filter();
  MemoryResource_release(memory);
}
