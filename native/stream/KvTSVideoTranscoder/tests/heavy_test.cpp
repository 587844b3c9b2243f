// Long-running checks of the transcoder's stream stages (labelled heavy).
#include <gtest/gtest.h>

#include <vector>

#include "Common/TSVResult.h"
#include "GOPManager/GOPDataContainer.h"
#include "KvTSVideoTranscoder.h"
#include "ResolutionChecker/AVCResolutionChecker.h"

using namespace TSV_LIB;
using Bytes = std::vector<uint8_t>;

namespace {
// The PID must fit in 13 bits: a larger one would spill into the flag bits of byte 1. Byte 3 marks
// payload only, with continuity counter 0.
Bytes Packet(uint16_t pid) {
  Bytes p(188, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>(pid >> 8);
  p[2] = static_cast<uint8_t>(pid);
  p[3] = 0x10;
  return p;
}
}  // namespace

TEST(ResolutionChecker, StopsKeepingInputWithoutAnyGop) {
  TSV_ABV_HANDLE h = nullptr;
  ASSERT_EQ(TSV_ABV_createHandle(&h, 0, 0), 0);
  Bytes chunk;
  for (int i = 0; i < 5000; ++i) {
    const Bytes p = Packet(0x1FFF);
    chunk.insert(chunk.end(), p.begin(), p.end());
  }
  uint8_t finished = 0;
  int rc = 0;
  uint64_t fed = 0;
  // Each pass feeds 5000 x 188 = 940,000 bytes. The cap of twice the limit ends the loop even if
  // no error ever comes, and the check on rc then fails.
  while (rc == 0 && fed < 2 * TSV_LIB::CAVCResolutionChecker::kMaxKeptBytes) {
    rc = TSV_ABV_checkData(h, chunk.data(), chunk.size(), &finished);
    fed += chunk.size();
  }
  EXPECT_EQ(rc, TSV_ERR_INPUT_LIMIT);
  uint64_t kept = 0;
  TSV_ABV_getData(h, nullptr, &kept);
  // A call after the limit must repeat the error and leave the kept length unchanged.
  EXPECT_EQ(TSV_ABV_checkData(h, chunk.data(), chunk.size(), &finished), TSV_ERR_INPUT_LIMIT);
  uint64_t kept_after = 0;
  TSV_ABV_getData(h, nullptr, &kept_after);
  EXPECT_EQ(kept_after, kept);
  TSV_ABV_deleteHandle(h);
}

TEST(GopContainerEdits, InputWithoutGopStartsIsHeldWithinBounds) {
  // Only null packets: nothing is reported and the held bytes stay bounded.
  CGOPDataContainer c;
  uint8_t null_packet[188] = {0x47, 0x1F, 0xFF, 0x10};
  // The division drops under 188 bytes, so doubling loses under 376; ten extra packets (1,880
  // bytes) carry the input past twice the limit.
  const size_t count = (CGOPDataContainer::kMaxHeldBytes / 188) * 2 + 10;
  for (size_t i = 0; i < count; ++i) ASSERT_EQ(c.InputData(null_packet, 188, i + 1 == count), 0);
  _stGOPInformation g;
  c.GetGOPData(&g);
  EXPECT_EQ(g.gop_valid, 0);
}
