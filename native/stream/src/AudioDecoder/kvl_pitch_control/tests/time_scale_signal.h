// Signals and measurements shared by the time-scale tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "CTimeScaleManager.h"

namespace timescale_test {

constexpr int kRate = 48000;

// Interleaved stereo: a 1 kHz beep of 40 ms every second from 0.5 s on, silence between.
inline std::vector<short> Beeps(int seconds, int channels = 2) {
  std::vector<short> pcm(static_cast<size_t>(seconds) * kRate * channels, 0);
  for (int s = 0; s < seconds; ++s) {
    const int start = s * kRate + kRate / 2;
    for (int i = 0; i < kRate / 25; ++i) {
      const short v = static_cast<short>(12000 * std::sin(2 * M_PI * 1000.0 * i / kRate));
      for (int c = 0; c < channels; ++c) pcm[static_cast<size_t>(start + i) * channels + c] = v;
    }
  }
  return pcm;
}

inline std::vector<short> Sine(int frames, double freq, int channels = 2) {
  std::vector<short> pcm(static_cast<size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i) {
    const short v = static_cast<short>(10000 * std::sin(2 * M_PI * freq * i / kRate));
    for (int c = 0; c < channels; ++c) pcm[static_cast<size_t>(i) * channels + c] = v;
  }
  return pcm;
}

// Runs the whole input through the modifier in blocks of `block` frames, the way
// the audio stage does, and returns the output.
inline std::vector<short> RunAll(CTimeScaleManager& ts, const std::vector<short>& in, int channels,
                                 int block = 1024) {
  std::vector<short> out;
  const int frames = static_cast<int>(in.size() / channels);
  std::vector<short> buf;
  for (int pos = 0; pos < frames; pos += block) {
    const int n = std::min(block, frames - pos);
    int expect = 0;
    ts.Transform(channels, kRate, in.data() + static_cast<size_t>(pos) * channels, n, nullptr,
                 expect);
    buf.assign(static_cast<size_t>(expect) * channels, 0);
    int got = -1;
    if (ts.Transform(channels, kRate, in.data() + static_cast<size_t>(pos) * channels, n,
                     buf.data(), got) != 0)
      return {};
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got) * channels);
  }
  return out;
}

// Frames (of the first channel) where a beep starts: the first loud sample after
// at least 0.2 s of quiet.
inline std::vector<int64_t> Onsets(const std::vector<short>& pcm, int channels) {
  std::vector<int64_t> onsets;
  int64_t lastLoud = -kRate;
  const int64_t frames = static_cast<int64_t>(pcm.size() / channels);
  for (int64_t i = 0; i < frames; ++i) {
    if (std::abs(pcm[static_cast<size_t>(i) * channels]) > 3000) {
      if (i - lastLoud > kRate / 5) onsets.push_back(i);
      lastLoud = i;
    }
  }
  return onsets;
}

}  // namespace timescale_test
