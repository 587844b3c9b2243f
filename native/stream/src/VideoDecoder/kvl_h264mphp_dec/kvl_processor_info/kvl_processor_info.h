// Processor information for the high-profile decoder: how many workers to
// start.
#pragma once

#include <cstdint>

extern "C" {

// Sets *processors to the number of online processors (1 when the system
// cannot tell, or the process-wide override when one is set), *second to 0
// and *third to 1; null pointers are left alone. Returns 1.
int32_t KVL_PI_NumOfProcessors(int32_t* processors, int32_t* second, int32_t* third);
int32_t KVL_PI_InstructionSet(void);  // 0
int32_t KVL_PI_ProcessorType(void);   // 0
int32_t KVL_PI_GetVersion(void);      // 0x02010000
}

namespace zeph::kvl {

// A processor count that KVL_PI_NumOfProcessors reports instead of the
// system's, for the whole process (tests and benchmarks choose the worker
// count with it); 0 or a negative value removes it.
void setProcessorCountOverride(int32_t count);

}  // namespace zeph::kvl
