// Builds sections, messages and descriptors with the repository's generator (tools/tsgen).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "native/control/tessel/lib/base/KV_Crc.h"
#include "zeph_test.h"

namespace section_test {

using Bytes = std::vector<uint8_t>;

// The bytes each JSON spec describes (see tools/tsgen/README.md), made by one run of the
// generator and kept in the test cache for later runs.
inline std::vector<Bytes> GenMany(const std::vector<std::string>& specs) {
  std::string list = "[";
  for (size_t i = 0; i < specs.size(); ++i) list += (i ? "," : "") + specs[i];
  list += "]";
  uint64_t h = 1469598103934665603ull;  // FNV-1a of the list names the cached file
  for (unsigned char c : list) h = (h ^ c) * 1099511628211ull;
  char name[40];
  std::snprintf(name, sizeof name, "tsgen-%016llx.bin", static_cast<unsigned long long>(h));
  auto path = zeph::test::cached(name, [&](const zeph::test::fs::path& out) {
    auto script = zeph::test::source_dir() / "tools" / "tsgen" / "tsgen.py";
    auto r = zeph::test::run({"python3", script.string(), "batch", "-o", out.string()}, list);
    if (r.status != 0) ADD_FAILURE() << r.err;
  });
  Bytes all = zeph::test::read_file(path);
  std::vector<Bytes> out;
  size_t pos = 0;
  while (pos + 4 <= all.size()) {
    size_t n = (size_t(all[pos]) << 24) | (all[pos + 1] << 16) | (all[pos + 2] << 8) | all[pos + 3];
    pos += 4;
    if (pos + n > all.size()) break;
    out.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(pos),
                     all.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  }
  EXPECT_EQ(out.size(), specs.size()) << "generator output incomplete";
  out.resize(specs.size());
  return out;
}

inline Bytes Gen(const std::string& json) { return GenMany({json})[0]; }

// Rewrites the CRC_32 of a section after a test changed its bytes.
inline void FixCrc(Bytes& s) {
  ASSERT_GE(s.size(), 4u);
  uint32_t crc = KV_ComputeCrc32(0xFFFFFFFF, s.data(), static_cast<uint32_t>(s.size() - 4));
  for (int i = 0; i < 4; ++i) s[s.size() - 4 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

inline unsigned Len(const Bytes& b) { return static_cast<unsigned>(b.size()); }

inline std::string Str(const unsigned char* p, size_t n) {
  return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

constexpr uint32_t kJpn = 0x6A706E;  // "jpn"

}  // namespace section_test
