// Helpers of the whole-stream transcoder tests: a stream through a handle, packets by PID.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "ESTranscoder/H264RevisedTranscoder.h"
#include "KvTSVideoTranscoder.h"
#include "tests/streams.h"

namespace zeph::tsv::test {

// Runs a whole byte stream through one TSV handle and gives the tests its output to inspect.
// Transcode creates the handle, configures it, calls detection, feeds the input and deletes the
// handle, taking what varies between tests from Settings. PidPackets cuts a stream into the
// packets of one PID, and Ffprobe returns what the external tool prints about a file. Failed TSV
// calls are non-fatal expectations, so a run goes on to its end after one.
inline uint64_t Ptr(const void* p) { return uint64_t(uintptr_t(p)); }

struct Settings {
  int32_t type = 0;
  uint32_t mode = 0;
  bool source_packets = false;
  uint32_t size_preset = 5;
  std::vector<_TSV_GOP_EDIT_ENTRY> edits;
};

// The stream through a handle in chunks of `chunk` bytes; the last call carries no bytes.
inline Bytes Transcode(const Bytes& in, const Settings& s, size_t chunk) {
  TSV_HANDLE h = nullptr;
  EXPECT_EQ(TSV_createHandle(&h, s.type), 0);
  _TSV_VIDEO_FULLSEG_TRANSCODE_PARAMETER full{};
  full.first_word = full.second_word = 2;
  full.output_video_type = 1;
  full.encoder_option = 1;
  full.max_bit_rate = 4000;
  full.average_bit_rate = 3900;
  full.video_profile = 1;
  full.h264_level = 41;
  _TSV_VIDEO_CHECKOUT_TRANSCODE_PARAMETER co{};
  co.size_preset = s.size_preset;
  // The list borrows the storage of s.edits; full, co and list itself all stay in scope until the
  // handle is deleted.
  const _TSV_GOP_EDIT_LIST list{s.edits.size(), s.edits.data()};
  EXPECT_EQ(TSV_setConfigure(h, 3, s.mode, 0), 0);
  EXPECT_EQ(TSV_setConfigure(h, 2, 1, 0), 0);
  EXPECT_EQ(TSV_setConfigure(h, 4, Ptr(&full), 0), 0);
  EXPECT_EQ(TSV_setConfigure(h, 5, Ptr(&co), 0), 0);
  if (!s.edits.empty()) {
    EXPECT_EQ(TSV_setConfigure(h, 6, Ptr(&list), 0), 0);
  }
  if (s.source_packets) {
    EXPECT_EQ(TSV_setConfigure(h, 7, 1, 0), 0);
  }
  EXPECT_EQ(TSV_detectConfigure(h), 0);
  Bytes out;
  // With 500 bytes and a chunk of 200 the calls carry 200, 200, 100 and then 0 bytes. Empty input
  // makes only the final call, and so does a chunk of 0, which would leave the input unread.
  for (size_t pos = 0;; pos += chunk) {
    const size_t n = pos < in.size() ? std::min(chunk, in.size() - pos) : 0;
    const uint8_t* o = nullptr;
    uint64_t olen = 0;
    const bool last = n == 0;
    EXPECT_EQ(TSV_transcode(h, n ? in.data() + pos : nullptr, n, &o, &olen, last ? 1 : 0), 0);
    out.insert(out.end(), o, o + olen);
    if (last) break;
  }
  EXPECT_EQ(TSV_deleteHandle(h), 0);
  return out;
}

// Payload-carrying packets of one PID, in order (188-byte view of 192-byte input).
inline std::vector<Bytes> PidPackets(const Bytes& ts, uint16_t pid) {
  // In 192-byte input the sync byte follows 4 leading bytes, so head becomes 4 and the copies
  // start at 0x47.
  const size_t step = (ts.size() >= 192 && ts[4] == 0x47 && ts[0] != 0x47) ? 192 : 188;
  const size_t head = step - 188;
  std::vector<Bytes> out;
  for (size_t off = head; off + 188 <= ts.size(); off += step)
    if (ts[off] == 0x47 && Pid(&ts[off]) == pid)
      out.emplace_back(ts.begin() + off, ts.begin() + off + 188);
  return out;
}

inline std::string Ffprobe(const fs::path& f, const std::string& entries) {
  return zeph::test::run({"ffprobe", "-v", "error", "-show_entries", entries, "-of", "default=nw=1",
                          f.string()})
      .out;
}

}  // namespace zeph::tsv::test
