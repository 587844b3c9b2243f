// Runs a fuzz target without libFuzzer: every corpus file whole, a spread of its
// truncations and a fixed set of bit flips, plus a few random inputs. Used as a
// regression test under the sanitizers. A target that reuses one decoder handle
// (it defines ZephFuzzOutputDigest) must give for each corpus file, fed again after
// at least a hundred mutated inputs, the output of a fresh handle.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" __attribute__((weak)) uint64_t ZephFuzzOutputDigest(const uint8_t* data, size_t size,
                                                               int fresh);

namespace {

size_t gFed = 0;

void feed(const std::vector<uint8_t>& bytes, size_t size) {
  // A copy of exactly size bytes, so reads past the end are caught.
  std::vector<uint8_t> copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
  LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
  ++gFed;
}

std::vector<uint8_t> flip(const std::vector<uint8_t>& bytes, int flips, std::mt19937& rng) {
  std::vector<uint8_t> flipped = bytes;
  for (int f = 0; f < flips && !flipped.empty(); ++f) {
    size_t pos = rng() % flipped.size();
    flipped[pos] ^= static_cast<uint8_t>(1u << (rng() % 8));
  }
  return flipped;
}

// Returns false when the reused handle's output for the file differs from a fresh handle's.
bool exercise(const std::vector<uint8_t>& bytes, std::mt19937& rng) {
  const uint8_t* whole = bytes.empty() ? nullptr : bytes.data();
  const uint64_t fresh = ZephFuzzOutputDigest ? ZephFuzzOutputDigest(whole, bytes.size(), 1) : 0;
  gFed = 0;
  feed(bytes, bytes.size());
  const size_t n = bytes.size();
  // Truncations: every short prefix, then about 64 spread over the rest.
  for (size_t len = 0; len < n && len < 64; ++len) feed(bytes, len);
  if (n > 64) {
    size_t step = (n - 64) / 64 + 1;
    for (size_t len = 64; len < n; len += step) feed(bytes, len);
  }
  // Bit flips: single and a few bursts.
  if (n > 0) {
    for (int i = 0; i < 48; ++i) {
      std::vector<uint8_t> flipped = flip(bytes, 1 + (i % 4), rng);
      feed(flipped, flipped.size());
    }
  }
  if (!ZephFuzzOutputDigest) return true;
  for (int i = 0; gFed < 100; ++i) {
    std::vector<uint8_t> flipped = flip(bytes, 1 + (i % 8), rng);
    feed(flipped, flipped.size());
  }
  return ZephFuzzOutputDigest(whole, bytes.size(), 0) == fresh;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::mt19937 rng(12345);
  size_t files = 0;
  size_t differing = 0;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    std::filesystem::path arg = argv[i];
    std::vector<std::filesystem::path> paths;
    if (std::filesystem::is_directory(arg, ec)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(arg, ec))
        if (entry.is_regular_file()) paths.push_back(entry.path());
    } else if (std::filesystem::is_regular_file(arg, ec)) {
      paths.push_back(arg);
    }
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
      std::ifstream in(p, std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
      if (!exercise(bytes, rng)) {
        std::fprintf(stderr, "%s: the reused handle's output differs from a fresh handle's\n",
                     p.string().c_str());
        ++differing;
      }
      ++files;
    }
  }
  for (int i = 0; i < 64; ++i) {
    std::vector<uint8_t> random(rng() % 4096);
    for (auto& b : random) b = static_cast<uint8_t>(rng());
    feed(random, random.size());
  }
  std::printf("ran %zu corpus files with truncations and bit flips\n", files);
  return differing == 0 ? 0 : 1;
}
