/*
 * Drives the time-scale modifier through its public interface and checks what comes out: result
 * codes, frame counts, latency, pitch, tempo and silence after a restart. Each test makes an
 * instance, sets its rate before the first Transform, then either calls Transform directly or
 * pushes a whole synthetic signal through RunAll and measures the result. Expected frame counts
 * all come from rounding the total input divided by the rate. Instances are released through the
 * manager's own destroy function.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "CTimeScaleUnit.h"
#include "time_scale_signal.h"

using namespace timescale_test;

namespace {

// Lets unique_ptr release an instance through DestroyInstance, the counterpart of CreateInstance,
// instead of a plain delete.
struct Destroy {
  void operator()(CTimeScaleManager* p) const { CTimeScaleManager::DestroyInstance(p); }
};
using Instance = std::unique_ptr<CTimeScaleManager, Destroy>;

Instance Make(double rate) {
  Instance ts(CTimeScaleManager::CreateInstance());
  EXPECT_TRUE(ts->SetRate(rate));
  return ts;
}

}  // namespace

// A null output pointer turns the call into a query that reports the frame count. The counts are
// rounded: 1024 / 1.2 = 853.33 gives 853, and 1024 / 3.5 = 292.57 gives 293. The input limit is
// 1024 frames, so 1025 is refused with -2, while a null input gives -1 even for zero frames.
TEST(TimeScale, ArgumentsAndQueries) {
  std::vector<short> in(1025 * 2, 0), out(20000 * 2);
  struct Case {
    double rate;
    const short* in;
    int frames;
    short* out;
    int result;
    int outFrames;
  } cases[] = {
      {1.0, in.data(), 0, out.data(), 0, 0},   {1.0, nullptr, 0, out.data(), -1, 0},
      {1.0, nullptr, 10, out.data(), -1, 0},   {1.0, in.data(), 1025, out.data(), -2, 0},
      {1.0, in.data(), -1, out.data(), -2, 0}, {2.0, in.data(), 1024, nullptr, 0, 512},
      {1.2, in.data(), 1024, nullptr, 0, 853}, {0.1, in.data(), 1024, nullptr, 0, 10240},
      {3.5, in.data(), 1024, nullptr, 0, 293},
  };
  for (const auto& c : cases) {
    auto ts = Make(c.rate);
    // A start value that no case expects shows that Transform writes the count on errors as well.
    int outFrames = -7;
    EXPECT_EQ(ts->Transform(2, kRate, c.in, c.frames, c.out, outFrames), c.result)
        << c.rate << " " << c.frames;
    EXPECT_EQ(outFrames, c.outFrames) << c.rate << " " << c.frames;
  }
}

TEST(TimeScale, RateBounds) {
  Instance ts(CTimeScaleManager::CreateInstance());
  EXPECT_TRUE(ts->SetRate(0.1));
  EXPECT_TRUE(ts->SetRate(3.5));
  EXPECT_FALSE(ts->SetRate(0.09));
  EXPECT_FALSE(ts->SetRate(3.6));
  EXPECT_FALSE(ts->SetRate(std::nan("")));
  std::vector<short> in(1024 * 2, 0);
  int n = 0;
  // The query shows which rate is in force after the three refusals.
  ts->Transform(2, kRate, in.data(), 1024, nullptr, n);
  EXPECT_EQ(n, 293);  // still 3.5
}

TEST(TimeScale, RefusedFormatLeavesStateAlone) {
  auto ts = Make(1.0);
  // Sized for seven channels, so the buffers would be large enough even if the refused layout were
  // read.
  std::vector<short> in(1024 * 7, 1000), out(2048 * 7);
  int n = 0;
  ASSERT_EQ(ts->Transform(2, kRate, in.data(), 1024, out.data(), n), 0);
  EXPECT_EQ(ts->Transform(0, kRate, in.data(), 1024, out.data(), n), -3);
  EXPECT_EQ(ts->Transform(7, kRate, in.data(), 1024, out.data(), n), -3);
  EXPECT_EQ(ts->Transform(2, 0, in.data(), 1024, out.data(), n), -4);
  EXPECT_EQ(n, 0);
  // The stream goes on where it was: the first input frame still lands at the latency.
  ASSERT_EQ(ts->Transform(2, kRate, in.data(), 1024, out.data(), n), 0);
  EXPECT_EQ(n, 1024);
}

// An impulse at the first input frame comes out after the store's latency, and
// everything before it is silence; at rates from about 0.8 up that is frame 6600.
TEST(TimeScale, FirstFrameLandsAfterLatency) {
  for (double rate : {0.5, 0.8, 1.0, 1.2, 2.0, 3.5}) {
    auto ts = Make(rate);
    std::vector<short> in(static_cast<size_t>(kRate) * 2, 0);
    for (int i = 0; i < 8; ++i) in[static_cast<size_t>(i) * 2] = in[i * 2 + 1] = 20000;
    auto out = RunAll(*ts, in, 2);
    // The cast holds because CTimeScaleUnit is the one implementation behind the manager. The
    // usual 6600 is the anchor 5000 plus the hop 2000 less the search range 400.
    const int latency = static_cast<CTimeScaleUnit&>(*ts).LatencyFrames();
    if (rate >= 0.8) {
      EXPECT_EQ(latency, 6600) << rate;
    }
    size_t first = 0;
    while (first < out.size() / 2 && out[first * 2] == 0) ++first;
    EXPECT_EQ(first, static_cast<size_t>(latency)) << rate;
  }
}

// Whatever the block sizes, the frames delivered are round(total in / rate), and
// every call delivers within one frame of its share.
TEST(TimeScale, DeliveredFramesFollowTotalInput) {
  // A fixed seed gives the same block sizes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (double rate : {0.3, 0.7, 1.0, 1.2, 1.4, 1.7, 2.9}) {
    auto ts = Make(rate);
    std::vector<short> in(1024 * 2, 500), out(12000 * 2);
    int64_t totalIn = 0, totalOut = 0;
    for (int call = 0; call < 3000; ++call) {
      const int n = 1 + static_cast<int>(rng() % 1024);
      // The query must leave the stream where it is, or the real call after it would report a
      // different count.
      int query = 0, got = 0;
      ASSERT_EQ(ts->Transform(2, kRate, in.data(), n, nullptr, query), 0);
      ASSERT_EQ(ts->Transform(2, kRate, in.data(), n, out.data(), got), 0);
      ASSERT_EQ(got, query);
      // A call delivers the difference of two rounded totals, each off by at most half a frame. At
      // rate 1.7, two single-frame blocks give totals round(0.59) = 1 and round(1.18) = 1, so the
      // second delivers nothing.
      ASSERT_LE(std::abs(got - n / rate), 1.0) << rate;
      totalIn += n;
      totalOut += got;
      ASSERT_EQ(totalOut, static_cast<int64_t>(totalIn / rate + 0.5)) << rate << " " << call;
    }
  }
}

// Pitch: a 1 kHz sine stays at 1 kHz within 0.5 %.
TEST(TimeScale, SineKeepsItsFrequency) {
  for (double rate : {0.5, 1.2, 1.5, 2.0}) {
    auto ts = Make(rate);
    auto in = Sine(kRate * 6, 1000.0);
    auto out = RunAll(*ts, in, 2);
    const size_t frames = out.size() / 2;
    // Skips the silence of the latency at the front and leaves out the last 2000 frames.
    const size_t start = 20000, end = frames - 2000;
    ASSERT_GT(end, start + kRate);
    // Count rising zero crossings and measure the span between the first and last.
    int64_t firstCross = -1, lastCross = -1;
    int crossings = 0;
    for (size_t i = start + 1; i < end; ++i) {
      if (out[(i - 1) * 2] < 0 && out[i * 2] >= 0) {
        if (firstCross < 0) firstCross = static_cast<int64_t>(i);
        lastCross = static_cast<int64_t>(i);
        ++crossings;
      }
    }
    // N rising crossings enclose N - 1 full periods, hence the subtraction.
    const double freq = (crossings - 1) * static_cast<double>(kRate) / (lastCross - firstCross);
    EXPECT_NEAR(freq, 1000.0, 5.0) << "rate " << rate;
  }
}

// Tempo: beeps one second apart come out 1/rate seconds apart within 20 ms.
TEST(TimeScale, BeepsFollowTheRate) {
  for (double rate : {0.5, 1.0, 1.2, 1.5, 2.0}) {
    auto ts = Make(rate);
    auto out = RunAll(*ts, Beeps(10), 2);
    auto onsets = Onsets(out, 2);
    // Ten beeps go in, but RunAll does not flush, so sound still held in the store at the end is
    // missing from the output.
    ASSERT_GE(onsets.size(), 8u) << rate;
    for (size_t i = 1; i < onsets.size(); ++i) {
      EXPECT_NEAR((onsets[i] - onsets[i - 1]) / static_cast<double>(kRate), 1.0 / rate, 0.020)
          << "rate " << rate << " beep " << i;
    }
  }
}

TEST(TimeScale, MonoAndSixChannels) {
  for (int channels : {1, 6}) {
    auto ts = Make(1.5);
    auto out = RunAll(*ts, Beeps(5, channels), channels);
    auto onsets = Onsets(out, channels);
    ASSERT_GE(onsets.size(), 4u);
    // Every channel carries the same faded and copied signal.
    for (size_t i = 0; i < out.size(); i += channels)
      for (int c = 1; c < channels; ++c) ASSERT_EQ(out[i + c], out[i]);
  }
}

// A change of rate or format starts again from silence.
TEST(TimeScale, ChangesRestartWithSilence) {
  auto ts = Make(1.0);
  auto loud = Sine(kRate, 440.0);
  RunAll(*ts, loud, 2);
  ASSERT_TRUE(ts->SetRate(1.3));
  std::vector<short> out(2048 * 2);
  int n = 0;
  ASSERT_EQ(ts->Transform(2, kRate, loud.data(), 1024, out.data(), n), 0);
  // 1024 / 1.3 = 787.69, rounded to 788. That is far less than the latency, so all of it must be
  // silence if the old sound is gone.
  EXPECT_EQ(n, 788);
  for (int i = 0; i < n * 2; ++i) ASSERT_EQ(out[i], 0);
  RunAll(*ts, loud, 2);
  ASSERT_EQ(ts->Transform(2, 44100, loud.data(), 1024, out.data(), n), 0);
  for (int i = 0; i < n * 2; ++i) ASSERT_EQ(out[i], 0);
  RunAll(*ts, loud, 2);
  ts->InitializeBuffer();
  ASSERT_EQ(ts->Transform(2, 44100, loud.data(), 1024, out.data(), n), 0);
  for (int i = 0; i < n * 2; ++i) ASSERT_EQ(out[i], 0);
}
