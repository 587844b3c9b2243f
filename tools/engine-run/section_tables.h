// The SI tables engine-run prints by content: their names on the command line and the JSON
// of what a delivery shows through the table's wrappers.
#pragma once

#include <string>

#include "native/control/tessel/Core/TesselTypes.h"

class ISectionManager;

namespace zeph::enginerun {

// sdt, sdt-other, bit, nbit-reference, nbit-message, and with a key after a colon:
// eit-pf:SID, eit-pf-other:SID, eit-schedule-N:SID (N 0..7 for table_id 0x50, 0x51, 0x58,
// 0x59, 0x60, 0x61, 0x68, 0x69), l-eit:SID, n-eit:SID, m-eit:SID, w-eit:SID, sdtt:ID,
// sdtt-strong:ID, cdt:ID, ldt:TSID. False for any other name.
bool siTypeByName(const std::string& item, TesselSectionType* type, unsigned short* key);

// The name of a type as the output shows it ("?" for none).
const char* siTypeName(TesselSectionType type);

// The contents of the table a delivery shows (the SDT entry, EIT segment, LDT array, ... the
// event names by tableIdExtension) as one JSON object; empty for the types printed by CRC.
std::string tableJson(ISectionManager* manager, TesselSectionType type,
                      unsigned short tableIdExtension);

}  // namespace zeph::enginerun
