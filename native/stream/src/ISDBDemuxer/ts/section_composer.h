// PSI/SI section reassembler of one PID in caller-supplied memory. After each packet,
// SectionComposer_getSection returns the completed sections one by one.
#pragma once

#include <cstdint>

#include "native/control/tessel/lib/base/MemoryResource.h"

struct SectionComposer;

constexpr uint32_t kSectionBufferSize = 4096;

uint32_t SectionComposer_getMemorySize();
SectionComposer* SectionComposer_create(const char* label, MemoryResource memory);
void SectionComposer_setTSPacket(SectionComposer* composer, const uint8_t* packet, uint32_t len);
// The next whole section (the composer's buffer, valid until the next call), or null with
// length 0. The packet given last must stay valid meanwhile.
const uint8_t* SectionComposer_getSection(SectionComposer* composer, uint32_t* length);
void SectionComposer_clear(SectionComposer* composer);
void SectionComposer_delete(SectionComposer* composer);
