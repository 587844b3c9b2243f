// The x264 compression session: framing of its output, parameter sets without VUI, key-frame
// spacing, reordering, restarts after completion, teardown with pictures pending, and an
// independent decode of what it makes.
#include "platform/videoenc/compression_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "tools/testsupport/zeph_test.h"

namespace zeph::videoenc {
namespace {

// Feeds painted pictures through x264 compression sessions and checks the units that come back,
// then tests the bit-level parameter set helpers on hand-made bytes. Outputs arrive on the
// session's own thread and are gathered under a mutex. The tests read the gathered units without
// that lock, which holds only because completeFrames or the session's destruction has returned
// first. The collector is declared before its session, so it is destroyed after it and late
// callbacks still find it alive.
struct Collected {
  std::mutex mutex;
  struct Unit {
    bool sync;
    int64_t pts, dts;
    int32_t time_scale;
    std::vector<uint8_t> data;
    std::shared_ptr<const FormatDescription> format;
  };
  std::vector<Unit> units;
  int failures = 0;
  void add(const EncodedFrame& f) {
    std::lock_guard<std::mutex> lock(mutex);
    if (f.status != kOk) {
      ++failures;
      return;
    }
    // The bytes are copied out of the callback's pointer, so a unit stays readable after the
    // callback returns; the format is kept alive by its shared pointer.
    units.push_back({f.sync, f.pts, f.dts, f.time_scale, {f.data, f.data + f.size}, f.format});
  }
};

// A moving picture: diagonal ramps shifted by the frame number.
void paint(PixelBuffer& b, int n) {
  // Rows are addressed through bytesPerRow because the alignment can make them longer than the
  // width. The sum wraps at 256: x 200, y 50, n 5 gives 265, stored as 9.
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x)
      b.plane(0)[y * b.bytesPerRow(0) + x] = uint8_t(x + y + 3 * n);
  for (int p = 1; p < 3; ++p)
    for (int y = 0; y < b.height() / 2; ++y)
      for (int x = 0; x < b.width() / 2; ++x)
        b.plane(p)[y * b.bytesPerRow(p) + x] = uint8_t(128 + (p == 1 ? x - n : y + n) / 4);
}

std::unique_ptr<CompressionSession> makeSession(int w, int h, Collected* c) {
  // -99 is no Status value, so a create that never writes the status fails the check below.
  int32_t status = -99;
  auto s = CompressionSession::create(
      w, h, 64, [c](const EncodedFrame& f) { c->add(f); }, &status);
  EXPECT_EQ(status, kOk);
  if (!s) return s;
  // Settings have to go in here, before the first encodeFrame, since they answer kErrorState
  // afterwards.
  EXPECT_EQ(s->setRealTime(true), kOk);
  EXPECT_EQ(s->setAllowFrameReordering(true), kOk);
  EXPECT_EQ(s->setExpectedFrameRate(30000.0 / 1001.0), kOk);
  EXPECT_EQ(s->setPixelAspectRatio(4, 3), kOk);
  EXPECT_EQ(s->setProfileLevel(Profile::kH264Main31), kOk);
  EXPECT_EQ(s->setEntropyMode(EntropyMode::kCABAC), kOk);
  EXPECT_EQ(s->setAverageBitRate(2000000), kOk);
  EXPECT_EQ(s->setMaxKeyFrameInterval(15), kOk);
  EXPECT_EQ(s->setThreads(2), kOk);
  return s;
}

void encode(CompressionSession& s, int first, int count) {
  for (int i = first; i < first + count; ++i) {
    // A buffer is requested per picture because the session may still hold the earlier ones;
    // repainting one of those would change a picture that is waiting to be encoded.
    auto b = s.pixelBufferPool()->createPixelBuffer();
    paint(*b, i);
    // Picture i is shown at i * 1001 / 30000 seconds, matching the configured frame rate. A failed
    // ASSERT leaves only this helper, not the calling test.
    ASSERT_EQ(s.encodeFrame(b, int64_t(i) * 1001, 30000), kOk);
  }
}

// NAL unit types of a length-prefixed unit; empty when the lengths do not add up.
std::vector<int> nalTypes(const std::vector<uint8_t>& d, int length_size) {
  std::vector<int> types;
  size_t pos = 0;
  while (pos < d.size()) {
    if (pos + length_size > d.size()) return {};
    size_t len = 0;
    // Big-endian: the bytes 00 00 01 02 give 258.
    for (int i = 0; i < length_size; ++i) len = (len << 8) | d[pos + i];
    pos += length_size;
    // Refusing a zero length also keeps the header read below inside the buffer.
    if (len == 0 || pos + len > d.size()) return {};
    // The low five bits of the header byte are the type: 0x65 gives 5, an IDR slice.
    types.push_back(d[pos] & 0x1F);
    pos += len;
  }
  return types;
}

TEST(CompressionSession, OutputFramingKeyFramesAndReordering) {
  Collected c;
  auto s = makeSession(720, 540, &c);
  ASSERT_TRUE(s);
  encode(*s, 0, 40);
  ASSERT_EQ(s->completeFrames(), kOk);
  ASSERT_EQ(c.failures, 0);
  ASSERT_EQ(c.units.size(), 40u);
  std::set<int64_t> pts;
  // Starting from INT64_MIN lets the first dts pass the strictly increasing check, even if it is
  // negative.
  int64_t last_sync = 0, previous_dts = INT64_MIN;
  bool reordered = false;
  for (size_t i = 0; i < c.units.size(); ++i) {
    const auto& u = c.units[i];
    ASSERT_TRUE(u.format);
    EXPECT_EQ(u.time_scale, 30000);
    auto types = nalTypes(u.data, u.format->nal_length_size);
    ASSERT_FALSE(types.empty()) << "unit " << i;
    for (int t : types) {
      EXPECT_NE(t, 9) << "no delimiters from the encoder";
      // SPS (7) and PPS (8) travel in the format description, so they must not appear in the data
      // as well.
      EXPECT_NE(t, 7);
      EXPECT_NE(t, 8);
    }
    // The first NAL unit decides: a sync unit has to open directly with an IDR slice.
    EXPECT_EQ(u.sync, types[0] == 5);
    if (i == 0) {
      EXPECT_TRUE(u.sync);
    }
    if (u.sync) {
      // Units come in decode order, so this spacing is counted in output positions, not in
      // presentation time.
      EXPECT_LE(int64_t(i) - last_sync, 15);
      last_sync = int64_t(i);
    }
    EXPECT_GT(u.dts, previous_dts);
    EXPECT_GE(u.pts, u.dts);
    // Only a picture shown before its predecessor in decode order makes pts fall back, which is
    // the sign of reordering.
    if (i > 0 && u.pts < c.units[i - 1].pts) reordered = true;
    previous_dts = u.dts;
    pts.insert(u.pts);
  }
  // The loop measures only from one sync unit to the next; this covers the tail. With 40 units the
  // last sync must sit at index 25 or later.
  EXPECT_LE(int64_t(c.units.size()) - last_sync, 15);
  // Forty distinct values running from 0 to 39039 mean that no timestamp was lost, doubled or
  // shifted by the reordering.
  EXPECT_EQ(pts.size(), 40u);
  EXPECT_EQ(*pts.begin(), 0);
  EXPECT_EQ(*pts.rbegin(), 39 * 1001);
  EXPECT_TRUE(reordered) << "B-frames expected";

  // Parameter sets: Main profile, level 3.1, CABAC, and no VUI in the SPS.
  const auto& f = *c.units[0].format;
  ASSERT_EQ(f.parameter_sets.size(), 2u);
  const auto& sps = f.parameter_sets[0];
  ASSERT_GE(sps.size(), 4u);
  EXPECT_EQ(sps[0] & 0x1F, 7);
  EXPECT_EQ(sps[1], 77);
  EXPECT_EQ(sps[3], 31);
  // The flag's position counts bits in the RBSP, so the emulation-prevention bytes must come out
  // before the search.
  auto rbsp = NalToRbsp(sps.data(), sps.size());
  size_t flag = 0;
  ASSERT_TRUE(FindSPSVUIFlag(rbsp.data(), rbsp.size(), &flag));
  // Bits are numbered from the most significant end: position 61 is byte 7, shifted right by 2.
  EXPECT_EQ((rbsp[flag / 8] >> (7 - flag % 8)) & 1, 0);
  // Stop bit right after the flag, then only zero bits.
  const size_t stop = flag + 1;
  EXPECT_EQ((rbsp[stop / 8] >> (7 - stop % 8)) & 1, 1);
  EXPECT_EQ(rbsp.size(), stop / 8 + 1);
  EXPECT_EQ(f.parameter_sets[1][0] & 0x1F, 8);
  // With the VUI gone from the SPS, the pixel aspect ratio is carried by the format description
  // instead.
  EXPECT_TRUE(f.has_pixel_aspect);
  EXPECT_EQ(f.pixel_aspect_h, 4);
  EXPECT_EQ(f.pixel_aspect_v, 3);

  // Properties are fixed once pictures flow.
  EXPECT_EQ(s->setAverageBitRate(1000000), kErrorState);
}

TEST(CompressionSession, IndependentDecoderReadsEveryPicture) {
  ZEPH_REQUIRE_TOOL("ffprobe");
  Collected c;
  auto s = makeSession(352, 288, &c);
  ASSERT_TRUE(s);
  encode(*s, 0, 20);
  ASSERT_EQ(s->completeFrames(), kOk);
  // A second stream after completion starts again with a sync frame.
  encode(*s, 20, 10);
  ASSERT_EQ(s->completeFrames(), kOk);
  ASSERT_EQ(c.units.size(), 30u);
  // Index 20 is the first unit of the second stream because the first completeFrames had already
  // delivered all 20 earlier ones.
  EXPECT_TRUE(c.units[20].sync);

  // The decoder reads a raw Annex B stream: start codes replace the length fields, and the
  // parameter sets go in ahead of each sync unit, since the units don't contain them.
  std::vector<uint8_t> annexb;
  for (const auto& u : c.units) {
    if (u.sync)
      for (const auto& ps : u.format->parameter_sets) {
        annexb.insert(annexb.end(), {0, 0, 0, 1});
        annexb.insert(annexb.end(), ps.begin(), ps.end());
      }
    size_t pos = 0;
    while (pos + 4 <= u.data.size()) {
      size_t len = (size_t(u.data[pos]) << 24) | (u.data[pos + 1] << 16) | (u.data[pos + 2] << 8) |
                   u.data[pos + 3];
      annexb.insert(annexb.end(), {0, 0, 0, 1});
      annexb.insert(annexb.end(), u.data.begin() + pos + 4, u.data.begin() + pos + 4 + len);
      pos += 4 + len;
    }
  }
  test::TempDir dir;
  test::write_file(dir / "out.264", annexb);
  auto r = test::run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                      "-show_entries", "stream=width,height,nb_read_frames,profile", "-of",
                      "default=nw=1", (dir / "out.264").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // At this log level ffprobe prints only errors, so empty output means it met none while
  // decoding.
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("width=352"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("height=288"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("profile=Main"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("nb_read_frames=30"), std::string::npos) << r.out;
}

TEST(CompressionSession, TeardownAndInvalidateWithPicturesPending) {
  for (int round = 0; round < 3; ++round) {
    Collected c;
    auto s = makeSession(320, 240, &c);
    ASSERT_TRUE(s);
    encode(*s, 0, 12);
    // Round 1 drops the pending pictures; rounds 0 and 2 leave them for the destructor to finish.
    if (round == 1) {
      s->invalidate();
      EXPECT_EQ(s->encodeFrame(s->pixelBufferPool()->createPixelBuffer(), 0, 30000), kErrorState);
      EXPECT_EQ(s->completeFrames(), kErrorState);
    }
    s.reset();  // completes what is pending (unless invalidated) and joins the worker
    // How many pictures were encoded before invalidate depends on timing, so round 1 has no count
    // to check.
    if (round != 1) {
      EXPECT_EQ(c.units.size(), 12u);
    }
  }
}

TEST(CompressionSession, RefusesBadSizesAndSettings) {
  int32_t status = 0;
  struct Size {
    int w, h;
  };
  for (Size sz : {Size{0, 240}, Size{321, 240}, Size{320, 8}, Size{9000, 240}}) {
    EXPECT_FALSE(CompressionSession::create(sz.w, sz.h, 16, nullptr, &status)) << sz.w;
    EXPECT_EQ(status, kErrorArgument);
  }
  Collected c;
  auto s = makeSession(320, 240, &c);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->setPreset("nonesuch"), kErrorArgument);
  // A refused preset must leave the session configurable, so a valid one is still taken.
  EXPECT_EQ(s->setPreset("ultrafast"), kOk);
  EXPECT_EQ(s->setExpectedFrameRate(0), kErrorArgument);
  EXPECT_EQ(s->setPixelAspectRatio(0, 1), kErrorArgument);
  EXPECT_EQ(s->setMaxKeyFrameInterval(0), kErrorArgument);
  // A well-formed buffer, but 160x120 does not match the 320x240 session.
  auto other = std::make_shared<PixelBuffer>(160, 120, 16);
  EXPECT_EQ(s->encodeFrame(other, 0, 30000), kErrorArgument);
  EXPECT_EQ(s->encodeFrame(nullptr, 0, 30000), kErrorArgument);
}

TEST(SPSHelpers, EmulationPreventionRoundTripsAndVUIIsCut) {
  struct Case {
    std::vector<uint8_t> rbsp, nal;
  };
  // A 3 goes in when two zeros are followed by a byte of 3 or less, and the zero count then
  // restarts; four zeros therefore need one insertion, and 0 0 4 needs none.
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, 3, 0}},
      {{0, 0, 1, 0, 0, 2}, {0, 0, 3, 1, 0, 0, 3, 2}},
      {{0, 0, 4}, {0, 0, 4}},
      {{0, 0, 0, 0}, {0, 0, 3, 0, 0}},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(RbspToNal(k.rbsp.data(), k.rbsp.size()), k.nal);
    EXPECT_EQ(NalToRbsp(k.nal.data(), k.nal.size()), k.rbsp);
  }
  // Baseline SPS 320x240 with a VUI (aspect ratio info): 67 42 c0 0d ... as x264 writes it.
  // Built by hand: profile 66, level 13, sps id 0, log2_max_frame_num-4 0, poc type 2,
  // max refs 1, gaps 0, width 20 MBs, height 15 MBs, frame_mbs_only 1, direct8x8 1,
  // cropping 0, vui 1 (aspect_ratio_info 1, idc 1, ...).
  // Bits after level: 1 (id) 1 (frame num) 011 (poc 2) 010 (refs 1) 0 (gaps)
  // 000010100 (19) 0001111 (14) 1 1 0 | 1 (vui) 1 00000001 ... then stop bit.
  std::vector<uint8_t> sps = {0x67, 66, 0xC0, 13};
  const std::string bits =
      "1"
      "1"
      "011"
      "010"
      "0"
      "000010100"
      "0001111"
      "1"
      "1"
      "0"
      "1"
      "1"
      "00000001"
      "0"
      "0"
      "0"
      "0"
      "0"
      "0"
      "0"
      "1";
  // 46 bits round up to 6 bytes, filled from the most significant bit; the unused low bits stay
  // zero after the stop bit.
  std::vector<uint8_t> tail((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') tail[i / 8] |= uint8_t(0x80 >> (i % 8));
  sps.insert(sps.end(), tail.begin(), tail.end());
  size_t flag = 0;
  // These bytes contain no two zeros in a row, so the same array serves as RBSP here and as NAL
  // for StripSPSVUI.
  ASSERT_TRUE(FindSPSVUIFlag(sps.data(), sps.size(), &flag));
  EXPECT_EQ(flag, 32u + 1 + 1 + 3 + 3 + 1 + 9 + 7 + 1 + 1 + 1);
  auto stripped = StripSPSVUI(sps.data(), sps.size());
  // The flag is bit 60, so 28 bits after the level byte, the flag and the stop bit make 30, which
  // fill 4 bytes: 8 in total.
  ASSERT_EQ(stripped.size(), 4u + (flag - 32 + 2 + 7) / 8);
  // Same bits up to the flag, flag 0, stop bit 1.
  for (size_t i = 0; i < flag + 2; ++i) {
    const int want = i < flag ? (sps[i / 8] >> (7 - i % 8)) & 1 : (i == flag ? 0 : 1);
    EXPECT_EQ((stripped[i / 8] >> (7 - i % 8)) & 1, want) << "bit " << i;
  }
  // Five bytes leave only 8 bits after the level, which end before the picture width.
  EXPECT_FALSE(FindSPSVUIFlag(sps.data(), 5, &flag));
  const uint8_t pps[] = {0x68, 0xCE, 0x38, 0x80};
  // The header 0x68 has type 8, a PPS, so it is refused as an SPS.
  EXPECT_FALSE(FindSPSVUIFlag(pps, sizeof pps, &flag));
}

}  // namespace
}  // namespace zeph::videoenc
