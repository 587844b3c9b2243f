// timescale RATE IN.raw OUT.raw: plays 16-bit little-endian PCM (48 kHz, two
// channels interleaved) at RATE without changing its pitch, fed in blocks of 1024
// frames as the audio stage does. Prints frames in and out and the time taken.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CTimeScaleManager.h"

// Each block passes through Transform twice, first with a null output to learn the frame count,
// then with a buffer of that size. Bad arguments or a refused rate exit with 2, file and transform
// failures with 1.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s RATE IN.raw OUT.raw\n", argv[0]);
    return 2;
  }
  char* end = nullptr;
  const double rate = std::strtod(argv[1], &end);
  // strtod leaves end at the start when it parsed nothing, and otherwise at the first unread
  // character, so an empty argument and trailing text as in "1.5x" are both refused.
  if (end == argv[1] || *end != '\0') {
    std::fprintf(stderr, "timescale: bad rate '%s'\n", argv[1]);
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "timescale: cannot read %s\n", argv[2]);
    return 1;
  }
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  if (!out) {
    std::fprintf(stderr, "timescale: cannot write %s\n", argv[3]);
    return 1;
  }
  // The deleter hands the instance back through DestroyInstance on every return below, error paths
  // included.
  std::unique_ptr<CTimeScaleManager, void (*)(CTimeScaleManager*)> ts(
      CTimeScaleManager::CreateInstance(), CTimeScaleManager::DestroyInstance);
  if (!ts || !ts->SetRate(rate)) {
    std::fprintf(stderr, "timescale: rate must lie between 0.1 and 3.5\n");
    return 2;
  }
  constexpr int kChannels = 2, kRate = 48000, kBlock = 1024;
  std::vector<short> block(kBlock * kChannels);
  std::vector<short> result;
  long long framesIn = 0, framesOut = 0;
  std::chrono::steady_clock::duration busy{};
  for (;;) {
    in.read(reinterpret_cast<char*>(block.data()),
            static_cast<std::streamsize>(block.size() * sizeof(short)));
    // A frame is 4 bytes, so a last read of 1000 bytes gives 250 frames, and up to 3 stray bytes
    // are dropped. The short read sets the stream's fail state, so the next read counts 0 and ends
    // the loop.
    const int frames = static_cast<int>(in.gcount() / (kChannels * sizeof(short)));
    if (frames == 0) break;
    const auto t0 = std::chrono::steady_clock::now();
    int expect = 0;
    ts->Transform(kChannels, kRate, block.data(), frames, nullptr, expect);
    // The count is in frames, hence the factor for two interleaved channels.
    result.resize(static_cast<size_t>(expect) * kChannels);
    int got = 0;
    if (int rc = ts->Transform(kChannels, kRate, block.data(), frames, result.data(), got);
        rc != 0) {
      std::fprintf(stderr, "timescale: transform failed (%d)\n", rc);
      return 1;
    }
    // File reading and writing stay outside the measured time.
    busy += std::chrono::steady_clock::now() - t0;
    out.write(reinterpret_cast<const char*>(result.data()),
              static_cast<std::streamsize>(static_cast<size_t>(got) * kChannels * sizeof(short)));
    framesIn += frames;
    framesOut += got;
  }
  if (!out) {
    std::fprintf(stderr, "timescale: write failed\n");
    return 1;
  }
  std::fprintf(stderr, "frames in %lld, out %lld, time %.3f s\n", framesIn, framesOut,
               std::chrono::duration<double>(busy).count());
  return 0;
}
