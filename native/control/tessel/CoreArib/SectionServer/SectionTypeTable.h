// The section types this system serves: table_id, PID, filter kind and the manager class
// made on the first subscription of a (type, key) pair.
#pragma once

#include <cstdint>

#include "native/control/tessel/Core/TesselTypes.h"

class CEventDispatcher;
class ISectionManager;

namespace zeph::section {

inline constexpr int kSectionTypeCount = 35;

// Types whose managers filter on their own (each manager its own platform filter).
bool hasOwnFilters(TesselSectionType type);

// The key a subscription of `type` is filed under: 0 for the tables held once per stream
// (PAT, PMT, NIT, TOT, BIT), whatever key the subscriber gives.
unsigned short sectionKey(TesselSectionType type, unsigned short key);

// A new, uninitialised manager of `type` for `key`; null with *result 0xC0020002 when the
// type has no manager here, 0xC002000A when memory ran out.
ISectionManager* createSectionManager(TesselSectionType type, unsigned short key,
                                      CEventDispatcher* dispatcher, uint32_t* result);

}  // namespace zeph::section
