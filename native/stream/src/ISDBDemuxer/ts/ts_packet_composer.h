// Re-cutter: turns arbitrary chunks of a byte stream into whole packet units of 188, 192 or
// 204 bytes, resynchronising on the sync byte. A unit's sync byte sits at its sync offset:
// 0, or 4 for 192-byte units whose 4-byte time stamp comes in front of the packet.
#pragma once

#include <cstdint>

#include "native/control/tessel/lib/base/MemoryResource.h"

struct TS_PacketComposer;

uint32_t TS_PacketComposer_getMemorySize();
TS_PacketComposer* TS_PacketComposer_create(const char* label, MemoryResource memory);
// -1 unless size is 188, 192 or 204; resets input, carry and counters. Sync offset 0.
int TS_PacketComposer_setTsPacketSize(TS_PacketComposer* composer, uint32_t size);
// As above with the sync byte at offset 0 or 4 (4 only for 192-byte units).
int TS_PacketComposer_setTsPacketFormat(TS_PacketComposer* composer, uint32_t size,
                                        uint32_t sync_offset);
void TS_PacketComposer_setBuffer(TS_PacketComposer* composer, const uint8_t* data, uint32_t len);
// One whole unit, valid until the next call, or null when the input is used up.
const uint8_t* TS_PacketComposer_getTSPacket(TS_PacketComposer* composer);
// The stream offset of the unit returned last: bytes given since the format was set.
int TS_PacketComposer_getUnitPosition(TS_PacketComposer* composer, uint64_t* offset);
void TS_PacketComposer_assumeAlignment(TS_PacketComposer* composer, int flag);
void TS_PacketComposer_clear(TS_PacketComposer* composer);
int TS_PacketComposer_getStatistics(TS_PacketComposer* composer, int* input_bytes,
                                    int* output_count);
void TS_PacketComposer_delete(TS_PacketComposer* composer);
