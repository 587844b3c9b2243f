// The processor count the decoder starts its workers by, and its override.
#include <gtest/gtest.h>
#include <unistd.h>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_processor_info/kvl_processor_info.h"

namespace {

TEST(ProcessorInfo, CountsOnlineProcessorsUnlessOverridden) {
  // None of the expected values is -1, so an output the call leaves unwritten fails its check.
  int32_t n = -1, second = -1, third = -1;
  EXPECT_EQ(KVL_PI_NumOfProcessors(&n, &second, &third), 1);
  EXPECT_EQ(n, static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_EQ(second, 0);
  EXPECT_EQ(third, 1);
  // The override replaces the system's count whatever the machine has.
  zeph::kvl::setProcessorCountOverride(8);
  EXPECT_EQ(KVL_PI_NumOfProcessors(&n, nullptr, nullptr), 1);
  EXPECT_EQ(n, 8);
  // Zero removes the override. It is process-wide state, so leaving 8 set would reach later tests
  // in the same program.
  zeph::kvl::setProcessorCountOverride(0);
  KVL_PI_NumOfProcessors(&n, nullptr, nullptr);
  EXPECT_EQ(n, static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN)));
  // Every output pointer may be null.
  EXPECT_EQ(KVL_PI_NumOfProcessors(nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(KVL_PI_InstructionSet(), 0);
  EXPECT_EQ(KVL_PI_ProcessorType(), 0);
  EXPECT_EQ(KVL_PI_GetVersion(), 0x02010000);
}

}  // namespace
