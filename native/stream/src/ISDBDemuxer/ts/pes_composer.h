// PES reassembler of one PID in caller-supplied memory. Output goes into a caller buffer of at
// least 196 bytes: an 8-byte header {int32 head flag, int32 status} followed by PES bytes.
// Status: 0 the PES (or its last part) ended normally; 1 it ended with a fault or was cut;
// 2 the buffer is full and the PES continues in the next one.
#pragma once

#include <cstdint>

#include "native/control/tessel/lib/base/MemoryResource.h"

struct PES_Composer;

constexpr uint32_t kPesOutputHeaderSize = 8;
constexpr uint32_t kPesOutputMinSize = 196;

enum PesOutputStatus : int32_t { kPesEnded = 0, kPesFault = 1, kPesContinues = 2 };

uint32_t PES_Composer_getMemorySize();
PES_Composer* PES_Composer_create(const char* label, MemoryResource memory);
int PES_Composer_setOutputBuffer(PES_Composer* composer, uint8_t* buffer, uint32_t size);
// 1: the output buffer is handed back with outLength bytes (header included) and must be set
// again; 0: nothing to hand back; -1: misuse. A null packet flushes carried payload.
int PES_Composer_compose(PES_Composer* composer, const uint8_t* packet, uint32_t len,
                         uint32_t* outLength);
// Tags: the caller names the PES that may start with the next packet (PES_Composer_setStartTag,
// consumed by that start) and learns which PES the last buffer handed back belongs to
// (PES_Composer_getHandedBackTag); kPesNoTag when none was named.
constexpr uint64_t kPesNoTag = UINT64_MAX;
void PES_Composer_setStartTag(PES_Composer* composer, uint64_t tag);
uint64_t PES_Composer_getHandedBackTag(const PES_Composer* composer);
// Hands the buffer back (status 1) and resets the composer.
int PES_Composer_releaseOutputBuffer(PES_Composer* composer, int* outLength);
void PES_Composer_clear(PES_Composer* composer);
int PES_Composer_getStatistics(PES_Composer* composer, int* completed, uint32_t* faults);
void PES_Composer_delete(PES_Composer* composer);
