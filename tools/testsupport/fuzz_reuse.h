// For fuzz targets that keep one decoder handle for the whole process and reset it between
// inputs: the hook the seed regression uses to check that a reused handle behaves as a fresh
// one, and a digest of everything a decoder gives back.
#pragma once

#include <cstddef>
#include <cstdint>

// Digest of the output for one input: from a handle made for this input alone when fresh is
// non-zero, else from the handle that LLVMFuzzerTestOneInput reuses.
extern "C" uint64_t ZephFuzzOutputDigest(const uint8_t* data, size_t size, int fresh);

namespace zeph_fuzz {

// Whether digests are taken: only the seed regression's check needs them, so the fuzzer's own
// runs skip hashing whole pictures.
inline bool& DigestWanted() {
  static bool wanted = false;
  return wanted;
}

// Digests are taken while one of these lives (in ZephFuzzOutputDigest).
struct DigestScope {
  DigestScope() { DigestWanted() = true; }
  ~DigestScope() { DigestWanted() = false; }
  DigestScope(const DigestScope&) = delete;
  DigestScope& operator=(const DigestScope&) = delete;
};

// FNV-1a over bytes, chained through h; h itself when no digest is wanted.
inline uint64_t Digest(uint64_t h, const void* bytes, size_t n) {
  if (!DigestWanted()) return h;
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

inline uint64_t Digest(uint64_t h, int64_t value) { return Digest(h, &value, sizeof value); }

constexpr uint64_t kDigestStart = 0xcbf29ce484222325ull;

}  // namespace zeph_fuzz
