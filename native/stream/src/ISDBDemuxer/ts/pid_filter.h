// PID dispatcher: calls one handler per PID, in caller-supplied memory, and drops a packet
// that repeats the PID and continuity counter of the packet just before it.
#pragma once

#include <cstdint>

#include "native/control/tessel/lib/base/MemoryResource.h"

typedef void (*PID_Filter_Callback)(const uint8_t* packet, void* context);
struct PID_Filter;

constexpr int kPidFilterMaxHandlers = 50;

uint32_t PID_Filter_getMemorySize();
PID_Filter* PID_Filter_create(MemoryResource memory);
// -1 for a PID above 0x1FFE, a PID that has a handler, or when 50 are registered.
int PID_Filter_addHandler(PID_Filter* filter, uint16_t pid, PID_Filter_Callback callback,
                          void* context, const char* name);
// 0 removed, 1 the PID has no handler, -1 bad arguments.
int PID_Filter_removeHandler(PID_Filter* filter, uint16_t pid, PID_Filter_Callback callback);
int PID_Filter_getPIDList(PID_Filter* filter, uint16_t* list, int capacity, int* count);
// 0 a handler was called, 1 dropped or no handler, -1 bad input.
int PID_Filter_setTSPacket(PID_Filter* filter, const uint8_t* packet, uint32_t len);
void PID_Filter_clear(PID_Filter* filter);
void PID_Filter_delete(PID_Filter* filter);
