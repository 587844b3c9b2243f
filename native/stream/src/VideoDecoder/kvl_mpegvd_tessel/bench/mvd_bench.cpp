// Google Benchmark of the inverse transforms and the motion-compensated prediction.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_mpegvd_tessel/DownConvertDll_X86/mpeg_core.h"

namespace {

using namespace kvl_mpegvd;

// Makes n blocks of 64 coefficients from a fixed seed, so runs are comparable. Values lie from
// -200 to 199 in the first 24 positions; a position may be drawn twice, so nonzero is an upper
// limit.
std::vector<int16_t> random_blocks(int n, int nonzero) {
  std::mt19937 rng(1);
  std::vector<int16_t> v(size_t(n) * 64, 0);
  for (int b = 0; b < n; ++b)
    for (int k = 0; k < nonzero; ++k)
      v[size_t(b) * 64 + (rng() % 24)] = int16_t(int(rng() % 400) - 200);
  return v;
}

template <void (*Fn)(int16_t*, uint8_t*, ptrdiff_t, bool)>
void BM_Idct(benchmark::State& state) {
  const int n = 256;
  auto src = random_blocks(n, int(state.range(0)));
  std::vector<int16_t> work(src.size());
  std::vector<uint8_t> pic(64 * 64, 128);
  for (auto _ : state) {
    // The transform gets a writable block, so each iteration starts from a fresh copy. The copy is
    // part of the measured time.
    std::memcpy(work.data(), src.data(), src.size() * 2);
    // Blocks land side by side in the top eight rows of the 64-byte-wide picture, and every eighth
    // block returns to the same place.
    for (int b = 0; b < n; ++b) Fn(&work[size_t(b) * 64], &pic[size_t(b % 8) * 8], 64, false);
    benchmark::DoNotOptimize(pic.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_Idct<idct_8x8_ref>)->Arg(1)->Arg(6)->Arg(20);
BENCHMARK(BM_Idct<Idct4x8_ref>)->Arg(1)->Arg(6)->Arg(20);
BENCHMARK(BM_Idct<Idct4x4_ref>)->Arg(1)->Arg(6)->Arg(20);

template <bool kHalf>
void BM_Predict(benchmark::State& state) {
  const int W = 1440, H = 64;
  const int lw = kHalf ? W / 2 : W;
  std::vector<uint8_t> ry(size_t(lw) * H + 16), rc(size_t(lw / 2) * H + 16);
  std::vector<uint8_t> ty(ry.size()), tc(rc.size());
  std::mt19937 rng(2);
  for (auto& v : ry) v = uint8_t(rng());
  for (auto& v : rc) v = uint8_t(rng());
  // Both chroma planes share one vector, the second starting after lw / 2 * H / 2 bytes.
  uint8_t* ref[3] = {ry.data(), rc.data(), rc.data() + size_t(lw / 2) * H / 2};
  uint8_t* tgt[3] = {ty.data(), tc.data(), tc.data() + size_t(lw / 2) * H / 2};
  const int mv = int(state.range(0));  // vector parity case
  int64_t n = 0;
  for (auto _ : state) {
    // The margins leave room for the 16-sample block and its vector. This gives 85 predictions per
    // pass.
    for (int bx = 32; bx < W - 48; bx += 16) {
      stPrediction p{ref, 0, tgt, 0, W, W, 16, 16, bx, 16, mv, mv, 0};
      if (kHalf)
        form_prediction_half_C(p, 1, nullptr);
      else
        form_prediction_C(p, 1, nullptr);
      ++n;
    }
    benchmark::DoNotOptimize(ty.data());
  }
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_Predict<false>)->Arg(0)->Arg(1)->Arg(3);
BENCHMARK(BM_Predict<true>)->Arg(0)->Arg(1)->Arg(2)->Arg(5);

}  // namespace

BENCHMARK_MAIN();
