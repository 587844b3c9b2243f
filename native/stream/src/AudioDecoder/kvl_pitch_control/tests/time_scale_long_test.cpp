// Thirty minutes of audio at every rate from 0.5 to 2.0: the output position
// does not drift and the stores are never overrun.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CTimeScaleUnit.h"
#include "time_scale_signal.h"

using namespace timescale_test;

class TimeScaleLong : public ::testing::TestWithParam<int> {};

TEST_P(TimeScaleLong, ThirtyMinutesWithoutDrift) {
  const double rate = GetParam() / 10.0;
  std::unique_ptr<CTimeScaleManager, void (*)(CTimeScaleManager*)> ts(
      CTimeScaleManager::CreateInstance(), CTimeScaleManager::DestroyInstance);
  ASSERT_TRUE(ts->SetRate(rate));
  const int latency = static_cast<CTimeScaleUnit&>(*ts).LatencyFrames();

  // Silence with a beep at the start of each minute; generated per block to save memory.
  const int64_t totalFrames = 30LL * 60 * kRate;
  const int beepFrames = kRate / 25;
  std::vector<short> in(1024 * 2), out(12000 * 2);
  int64_t inPos = 0, outPos = 0;
  std::vector<int64_t> onsets;
  int64_t lastLoud = -kRate;
  while (inPos < totalFrames) {
    for (int i = 0; i < 1024; ++i) {
      const int64_t f = inPos + i;
      const int64_t inMinute = f % (60LL * kRate);
      short v = 0;
      if (inMinute < beepFrames)
        v = static_cast<short>(12000 * std::sin(2 * M_PI * inMinute / 48.0));
      in[i * 2] = in[i * 2 + 1] = v;
    }
    int n = 0;
    ASSERT_EQ(ts->Transform(2, kRate, in.data(), 1024, out.data(), n), 0);
    for (int i = 0; i < n; ++i) {
      if (std::abs(out[i * 2]) > 3000) {
        if (outPos + i - lastLoud > kRate / 5) onsets.push_back(outPos + i);
        lastLoud = outPos + i;
      }
    }
    inPos += 1024;
    outPos += n;
  }
  EXPECT_EQ(outPos, static_cast<int64_t>(inPos / rate + 0.5));
  ASSERT_EQ(onsets.size(), 30u);
  // Each beep comes out 60 / rate seconds of output after the one before, give or
  // take the splice granularity: all offsets lie within one output hop (2000 frames,
  // 42 ms); a drift of even a fraction of a frame per call would add up to seconds.
  EXPECT_NEAR((onsets[0] - latency) / static_cast<double>(kRate), 0.0, 0.060);
  double lo = 1e9, hi = -1e9;
  for (size_t m = 0; m < onsets.size(); ++m) {
    const double offset = (onsets[m] - m * 60.0 * kRate / rate) / kRate;
    lo = std::min(lo, offset);
    hi = std::max(hi, offset);
  }
  EXPECT_LE(hi - lo, 2001.0 / kRate) << "rate " << rate;
}

INSTANTIATE_TEST_SUITE_P(Rates, TimeScaleLong, ::testing::Range(5, 21));
