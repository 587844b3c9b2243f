/*
 * Answers processor queries with fixed values, except for the count, which comes from a
 * process-wide override or else from sysconf.
 */
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_processor_info/kvl_processor_info.h"

#include <unistd.h>

#include <atomic>

namespace {

// 0 means no override; atomic, so threads may set and read it concurrently.
std::atomic<int32_t> g_override{0};

}  // namespace

namespace zeph::kvl {

void setProcessorCountOverride(int32_t count) { g_override.store(count > 0 ? count : 0); }

}  // namespace zeph::kvl

int32_t KVL_PI_NumOfProcessors(int32_t* processors, int32_t* second, int32_t* third) {
  int32_t count = g_override.load();
  if (count <= 0) {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure, which becomes 1.
    count = online > 0 && online <= 0x7FFFFFFF ? static_cast<int32_t>(online) : 1;
  }
  if (processors) *processors = count;
  if (second) *second = 0;
  if (third) *third = 1;
  return 1;
}

int32_t KVL_PI_InstructionSet(void) { return 0; }
int32_t KVL_PI_ProcessorType(void) { return 0; }
int32_t KVL_PI_GetVersion(void) { return 0x02010000; }
