/*
 * Tests the separator through its C functions, against a second splitter and against a rebuilt
 * stream. Separator feeds a stream in chunks of chosen sizes and drains the queue after each, so
 * the same units must come out wherever the chunk borders fall. ReferenceSplit supplies the
 * expected units; Reassemble and Normalize compare in the other direction, from units back to
 * bytes. Short hand-written streams cover borders, empty and dropped units, locking and bad
 * arguments.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kvl_h264_NALUSeparator.h"
#include "zeph_test.h"

namespace zt = zeph::test;
using Bytes = std::vector<uint8_t>;

namespace {

// A straightforward splitter to compare with: cut at every 00 00 01, drop the
// zeros in front of each start code, then turn 00 00 03 into 00 00.
std::vector<Bytes> ReferenceSplit(const Bytes& s) {
  std::vector<size_t> starts;
  // The bound is i + 2 < size because size - 2 would wrap around for streams shorter than two
  // bytes.
  for (size_t i = 0; i + 2 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i);
  std::vector<Bytes> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t begin = starts[k] + 3;
    // The first zero of a four-byte start code lands at the end of the previous unit and is
    // trimmed: 65 09 00 before 00 00 01 becomes 65 09. Stopping at begin leaves an empty unit when
    // two start codes touch.
    size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
    while (end > begin && s[end - 1] == 0) --end;
    Bytes unit;
    int zeros = 0;
    for (size_t i = begin; i < end; ++i) {
      if (zeros >= 2 && s[i] == 3) {
        // Counting restarts after a dropped 3, so in 00 00 03 00 00 03 both are removed.
        zeros = 0;
        continue;
      }
      unit.push_back(s[i]);
      zeros = s[i] == 0 ? zeros + 1 : 0;
    }
    units.push_back(unit);
  }
  return units;
}

// Start codes and emulation prevention bytes put back.
Bytes Reassemble(const std::vector<Bytes>& units) {
  Bytes out;
  for (const auto& unit : units) {
    out.insert(out.end(), {0, 0, 1});
    int zeros = 0;
    for (uint8_t b : unit) {
      // After two zeros a byte of 0 to 3 needs a 3 in front: 00 00 01 becomes 00 00 03 01. The
      // count restarts there, and a zero byte then counts as the first of a new run.
      if (zeros >= 2 && b <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
  }
  return out;
}

// The stream with every zero byte in front of a start code removed.
Bytes Normalize(const Bytes& s) {
  Bytes out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    while (j < s.size() && s[j] == 0) ++j;
    const size_t zeros = j - i;
    // Two or more zeros and a 1 form a start code however long the run is, so 00 00 00 01 shrinks
    // to 00 00 01.
    if (zeros >= 2 && j < s.size() && s[j] == 1) {
      out.insert(out.end(), {0, 0, 1});
      i = j + 1;
    } else if (j == s.size()) {
      break;  // trailing zeros end the last unit
    } else {
      // Copies the zero run together with the non-zero byte that ends it, so i advances by at
      // least one byte each round.
      out.insert(out.end(), s.begin() + static_cast<std::ptrdiff_t>(i),
                 s.begin() + static_cast<std::ptrdiff_t>(j) + 1);
      i = j + 1;
    }
  }
  return out;
}

struct Separator {
  KvlH264NALUSeparatorHandle h = nullptr;
  Separator() { EXPECT_EQ(KvlH264NALUSeparator_CreateHandle(&h), 0); }
  ~Separator() { KvlH264NALUSeparator_DestroyHandle(h); }

  // Copies each unit before unlocking it, since the bytes are only lent until Unlock. The loop
  // ends at the first Lock status other than 0.
  std::vector<Bytes> Drain() {
    std::vector<Bytes> units;
    const uint8_t* p = nullptr;
    uint32_t len = 0;
    int32_t type = 0;
    while (KvlH264NALUSeparator_Lock(h, &p, &len, &type) == 0) {
      units.emplace_back(p, p + len);
      if (len > 0) {
        EXPECT_EQ(type, p[0] & 0x1F);
      }
      EXPECT_EQ(KvlH264NALUSeparator_Unlock(h), 0);
    }
    return units;
  }

  // Feeds the stream in chunks of the given sizes (cycled), then ends it.
  std::vector<Bytes> Split(const Bytes& s, const std::vector<size_t>& chunks) {
    std::vector<Bytes> units;
    size_t pos = 0, k = 0;
    uint32_t count = 0;
    while (pos < s.size()) {
      // Ten bytes with sizes {4} go in as 4, 4 and 2. Sizes must not be zero, or pos would stop
      // advancing.
      size_t n = std::min(chunks[k++ % chunks.size()], s.size() - pos);
      EXPECT_EQ(KvlH264NALUSeparator_Parse(h, s.data() + pos, static_cast<uint32_t>(n), &count), 0);
      pos += n;
      for (auto& u : Drain()) units.push_back(std::move(u));
    }
    // The last unit has no start code after it, so only this call closes it.
    EXPECT_EQ(KvlH264NALUSeparator_InterruptParse(h, &count), 0);
    for (auto& u : Drain()) units.push_back(std::move(u));
    return units;
  }
};

std::vector<zt::fs::path> Streams() {
  std::vector<zt::fs::path> files;
  for (const auto& e : zt::fs::directory_iterator(zt::testdata_dir() / "h264")) {
    const auto ext = e.path().extension();
    if (ext == ".264" || ext == ".jsv" || ext == ".h264") files.push_back(e.path());
  }
  // Directory order is unspecified, and one generator draws the chunk sizes file after file;
  // sorting gives each file the same sizes on every run.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

TEST(NaluSeparator, EveryChunkSizeGivesTheSameUnits) {
  // The first few kilobytes of a conformance stream, cut at a start code.
  Bytes full = zt::read_file(zt::testdata_dir() / "h264" / "BA_MW_D.264");
  Bytes s(full.begin(), full.begin() + 6000);
  auto ref = ReferenceSplit(s);
  ASSERT_GT(ref.size(), 5u);
  // Size 1 puts a border between every two bytes, so start codes and prevention bytes are split at
  // each possible place. A new Separator per size keeps state from carrying over.
  for (size_t chunk = 1; chunk <= 300; ++chunk) {
    Separator sep;
    ASSERT_EQ(sep.Split(s, {chunk}), ref) << "chunk " << chunk;
  }
}

TEST(NaluSeparator, RandomSplitsOfEveryStream) {
  std::mt19937 rng(42);
  auto files = Streams();
  ASSERT_GT(files.size(), 20u);
  for (const auto& file : files) {
    Bytes s = zt::read_file(file);
    auto ref = ReferenceSplit(s);
    std::vector<size_t> chunks(97);
    // Sizes run from 1 to 7 or from 1 to 5000. Small ones often cut through start codes, large
    // ones can hold several units; adding 1 rules out zero.
    for (auto& c : chunks) c = 1 + rng() % (rng() % 2 ? 7 : 5000);
    Separator sep;
    auto units = sep.Split(s, chunks);
    ASSERT_EQ(units, ref) << file;
    // This can match only if a file has no other bytes before its first start code, because
    // Normalize keeps such bytes and the units do not contain them.
    EXPECT_EQ(Reassemble(units), Normalize(s)) << file;
  }
}

TEST(NaluSeparator, EdgeCases) {
  struct Case {
    std::string name;
    std::vector<Bytes> chunks;
    std::vector<Bytes> units;
  } cases[] = {
      {"start code split 00 00 | 01",
       {{0, 0, 1, 0x67, 5, 0, 0}, {1, 0x68, 7}},
       {{0x67, 5}, {0x68, 7}}},
      {"four-byte start code",
       {{0, 0, 0, 1, 0x65, 9, 0, 0, 0, 1, 0x41, 2}},
       {{0x65, 9}, {0x41, 2}}},
      {"emulation prevention",
       {{0, 0, 1, 0x65, 0, 0, 3, 1, 0, 0, 3, 0, 0x80}},
       {{0x65, 0, 0, 1, 0, 0, 0, 0x80}}},
      {"prevention byte split", {{0, 0, 1, 0x65, 0, 0}, {3}, {2, 7}}, {{0x65, 0, 0, 2, 7}}},
      {"two start codes in a row", {{0, 0, 1, 0, 0, 1, 0x09, 0xF0}}, {{}, {0x09, 0xF0}}},
      {"garbage before the first start code", {{7, 8, 0, 9, 0, 0, 1, 0x06, 5}}, {{0x06, 5}}},
      {"one-byte chunks",
       {{0}, {0}, {1}, {0x09}, {0x10}, {0}, {0}, {1}, {0x0A}},
       {{0x09, 0x10}, {0x0A}}},
      {"forbidden bit drops the unit", {{0, 0, 1, 0x85, 1, 2, 0, 0, 1, 0x41, 3}}, {{0x41, 3}}},
  };
  // Units pile up in the queue until the end here, unlike in Split. Two touching start codes must
  // give an empty unit, while header 0x85, whose top bit is set, must give none.
  for (const auto& c : cases) {
    Separator sep;
    uint32_t count = 0;
    std::vector<Bytes> units;
    for (const auto& chunk : c.chunks) {
      ASSERT_EQ(KvlH264NALUSeparator_Parse(sep.h, chunk.data(), static_cast<uint32_t>(chunk.size()),
                                           &count),
                0);
    }
    // Null input of length 0 takes the end-of-data path and closes the last unit.
    EXPECT_EQ(KvlH264NALUSeparator_Parse(sep.h, nullptr, 0, &count), 0);
    EXPECT_EQ(sep.Drain(), c.units) << c.name;
  }
}

// The second start code closes 67 01 02, but 68 03 stays open because more bytes could follow.
// Nothing is drained, so the second count is the queue total of 2, not the one unit just closed.
TEST(NaluSeparator, LastUnitWaitsForTheEndOfData) {
  Separator sep;
  const Bytes s = {0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3};
  uint32_t count = 0;
  ASSERT_EQ(KvlH264NALUSeparator_Parse(sep.h, s.data(), static_cast<uint32_t>(s.size()), &count),
            0);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(KvlH264NALUSeparator_InterruptParse(sep.h, &count), 0);
  EXPECT_EQ(count, 2u);
}

TEST(NaluSeparator, LockingAndArguments) {
  Separator sep;
  const uint8_t* p = nullptr;
  uint32_t len = 0, count = 0;
  int32_t type = 0;
  EXPECT_EQ(KvlH264NALUSeparator_Lock(sep.h, &p, &len, &type), KVL_H264_NALU_SEPARATOR_NO_UNIT);
  EXPECT_EQ(KvlH264NALUSeparator_Unlock(sep.h), KVL_H264_NALU_SEPARATOR_NOT_LOCKED);
  // Three start codes close two units; 0x41 stays open.
  const Bytes s = {0, 0, 1, 0x67, 1, 0, 0, 1, 0x68, 2, 0, 0, 1, 0x41};
  ASSERT_EQ(KvlH264NALUSeparator_Parse(sep.h, s.data(), static_cast<uint32_t>(s.size()), &count),
            0);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(KvlH264NALUSeparator_Lock(sep.h, &p, &len, &type), 0);
  EXPECT_EQ(type, 7);
  // A second unit is waiting, yet only one can be lent at a time.
  EXPECT_EQ(KvlH264NALUSeparator_Lock(sep.h, &p, &len, &type),
            KVL_H264_NALU_SEPARATOR_ALREADY_LOCKED);
  EXPECT_EQ(KvlH264NALUSeparator_Unlock(sep.h), 0);
  // Reset must discard the second queued unit and the open one, so the next Lock finds nothing.
  EXPECT_EQ(KvlH264NALUSeparator_Reset(sep.h), 0);
  EXPECT_EQ(KvlH264NALUSeparator_Lock(sep.h, &p, &len, &type), KVL_H264_NALU_SEPARATOR_NO_UNIT);

  EXPECT_EQ(KvlH264NALUSeparator_CreateHandle(nullptr), KVL_H264_NALU_SEPARATOR_BAD_ARGUMENT);
  EXPECT_EQ(KvlH264NALUSeparator_Parse(nullptr, s.data(), 3, &count),
            KVL_H264_NALU_SEPARATOR_BAD_ARGUMENT);
  EXPECT_EQ(KvlH264NALUSeparator_Parse(sep.h, s.data(), 3, nullptr),
            KVL_H264_NALU_SEPARATOR_BAD_ARGUMENT);
  EXPECT_EQ(KvlH264NALUSeparator_Lock(sep.h, nullptr, &len, &type),
            KVL_H264_NALU_SEPARATOR_BAD_ARGUMENT);
  EXPECT_EQ(KvlH264NALUSeparator_Unlock(nullptr), KVL_H264_NALU_SEPARATOR_BAD_ARGUMENT);
  EXPECT_EQ(KvlH264NALUSeparator_Reset(nullptr), KVL_H264_NALU_SEPARATOR_BAD_ARGUMENT);
  KvlH264NALUSeparator_DestroyHandle(nullptr);
}
