/*
 * Drives a decoder handle over a whole stream and prepares what its output is compared with: x264
 * encodes a test pattern, and ffmpeg decodes streams for reference. Annex B data can be cut into
 * NAL units and gathered into access units, which tests then drop or damage. Picture parameter
 * sets can be unpacked to bits, changed and packed again through a small reader and writer that
 * mirror each other. Failures of the external programs are recorded as gtest failures, so those
 * helpers belong inside a running test.
 */
#include "native/stream/src/VideoDecoder/kvl_h264bdec/tests/decode_util.h"

#include <gtest/gtest.h>

#include "zeph_test.h"

namespace zeph::h264b::test {

namespace fs = std::filesystem;

// Drains the decoder after each chunk, since one chunk may complete several pictures. chunk must
// be above 0 or the loop never advances. results gets one code per feeding call, the closing one
// included, but none from the zero-length queries.
Decoded DecodeStream(const std::vector<uint8_t>& stream, int colour_space,
                     std::vector<std::pair<int, int>> config, size_t chunk) {
  Decoded out;
  Handle h;
  KvH264BDec_SetConfiguration(h.h, KvH264BDecKeyAnalyzeType, 0);
  KvH264BDec_SetConfiguration(h.h, KvH264BDecKeyMaximumSize, 8 << 20);
  KvH264BDec_SetConfiguration(h.h, KvH264BDecKeyColorSpace, colour_space);
  // Set after the defaults above, so a pair with the same key overrides them.
  for (auto [k, v] : config) KvH264BDec_SetConfiguration(h.h, k, v);
  AlignedBuffer buf(8 << 20);
  auto drain = [&](int rc) {
    out.results.push_back(rc);
    while (rc == 1 || rc == 2) {
      KvH264BDecPictureInfo info{};
      // Length 0 feeds nothing and describes the waiting picture; buf.data only serves as a
      // non-null pointer. The loop ends when this query reports no further picture.
      rc = KvH264BDec_Decode(h.h, buf.data, 0, &info);
      if (rc != 1 && rc != 2) break;
      if (rc == 2) ++out.damaged;
      out.width = info.width;
      out.height = info.height;
      int32_t number = -1;
      const int got = KvH264BDec_GetOutputBufferWithSize(h.h, buf.data, buf.size, 0, &number);
      EXPECT_GE(got, 0);
      if (got < 0) break;
      out.bytes.insert(out.bytes.end(), buf.data, buf.data + info.outputBytes);
      ++out.pictures;
    }
  };
  KvH264BDecPictureInfo info{};
  for (size_t pos = 0; pos < stream.size(); pos += chunk) {
    const size_t n = std::min(chunk, stream.size() - pos);
    drain(KvH264BDec_Decode(h.h, stream.data() + pos, static_cast<uint32_t>(n), &info));
  }
  // NAL type 11 ends the stream. The delimiter after it, type 9, brings the start code that marks
  // where the type 11 unit stops.
  static const uint8_t kEndOfStream[] = {0, 0, 0, 1, 0x0b, 0, 0, 0, 1, 0x09, 0x10};
  drain(KvH264BDec_Decode(h.h, kEndOfStream, sizeof(kEndOfStream), &info));
  return out;
}

std::vector<uint8_t> FfmpegDecode(const fs::path& file,
                                  const std::vector<std::string>& input_options) {
  zeph::test::TempDir tmp;
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-threads", "1"};
  argv.insert(argv.end(), input_options.begin(), input_options.end());
  // Passthrough keeps ffmpeg from repeating or dropping frames to fit a frame rate, so its output
  // can be compared picture by picture.
  const std::vector<std::string> rest = {"-i",          file.string(), "-fps_mode",
                                         "passthrough", "-f",          "rawvideo",
                                         "-pix_fmt",    "yuv420p",     (tmp / "out.yuv").string()};
  argv.insert(argv.end(), rest.begin(), rest.end());
  const auto r = zeph::test::run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  return zeph::test::read_file(tmp / "out.yuv");
}

// Only name enters the cache name. Calls that differ in size, options or frames need different
// names, or they would share one file.
fs::path X264Stream(const std::string& name, const std::string& size,
                    const std::vector<std::string>& options, int frames) {
  return zeph::test::cached("h264b_" + name + ".264", [&](const fs::path& out) {
    zeph::test::TempDir tmp;
    const auto src = tmp / "src.y4m";
    auto r = zeph::test::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                              "testsrc2=size=" + size + ":rate=15", "-frames:v",
                              std::to_string(frames), "-pix_fmt", "yuv420p", src.string()});
    // ASSERT returns from the lambda only; X264Stream itself carries on.
    ASSERT_EQ(r.status, 0) << r.err;
    // Baseline has no B pictures, so coded order is output order and tests can use a picture
    // number as an access unit index.
    std::vector<std::string> argv = {"x264", "--quiet", "--profile", "baseline", "--level", "1.3"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-o", out.string(), src.string()});
    r = zeph::test::run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
  });
}

namespace {

struct BitIn {
  std::vector<uint8_t> d;
  size_t pos = 0;
  uint32_t Bit() {
    // Takes the highest bit of a byte first; past the end it yields 0 without touching memory.
    const uint32_t b = pos < d.size() * 8 ? (d[pos >> 3] >> (7 - (pos & 7))) & 1 : 0;
    ++pos;
    return b;
  }
  // Exp-Golomb code: 00101 has two leading zeros and then the suffix 01, giving 3 + 1 = 4.
  uint32_t Ue() {
    int lz = 0;
    while (!Bit() && lz < 32) ++lz;
    uint32_t v = 0;
    for (int i = 0; i < lz; ++i) v = (v << 1) | Bit();
    return (1u << lz) - 1 + v;
  }
  int32_t Se() {
    const uint32_t k = Ue();
    // Odd codes are positive and even ones zero or negative: 1, 2, 3, 4 become 1, -1, 2, -2.
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }
};

struct BitOut {
  std::vector<uint8_t> d;
  int n = 0;
  void Bit(uint32_t b) {
    if (n % 8 == 0) d.push_back(0);
    if (b) d.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
    ++n;
  }
  void Ue(uint32_t v) {
    // 64 bits keep v + 1 from wrapping at the largest v. For v = 4, x is 101 in binary and len 2,
    // so 00101 is written.
    const uint64_t x = uint64_t(v) + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    for (int i = 0; i < len; ++i) Bit(0);
    for (int i = len; i >= 0; --i) Bit((x >> i) & 1);
  }
  void Se(int32_t v) {
    Ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v));
  }
};

}  // namespace

// The extra zero of a four-byte start code lands at the end of the unit before it. Joined again,
// the units give the stream from its first three-byte start code on.
std::vector<std::vector<uint8_t>> Units(const std::vector<uint8_t>& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i);
  std::vector<std::vector<uint8_t>> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
    units.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                       s.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return units;
}

std::vector<std::vector<uint8_t>> AccessUnits(const std::vector<uint8_t>& s) {
  std::vector<std::vector<uint8_t>> aus;
  std::vector<uint8_t> pending;  // units since the last slice
  for (auto& u : Units(s)) {
    const int type = u.size() > 3 ? (u[3] & 0x1f) : 0;
    const bool vcl = type == 1 || type == 5;
    // The slice header opens with first_mb_in_slice, whose value 0 is coded as the single bit 1,
    // so the top bit of u[4] marks a new picture.
    if (vcl && u.size() > 4 && (u[4] & 0x80)) {  // first_mb_in_slice 0
      aus.push_back(std::move(pending));
      pending.clear();
    }
    // Other units wait in pending because only the next slice tells whether they belong to the
    // current picture or to a new one.
    if (vcl && !aus.empty()) {
      aus.back().insert(aus.back().end(), pending.begin(), pending.end());
      pending.clear();
      aus.back().insert(aus.back().end(), u.begin(), u.end());
    } else {
      pending.insert(pending.end(), u.begin(), u.end());
    }
  }
  if (!aus.empty()) aus.back().insert(aus.back().end(), pending.begin(), pending.end());
  return aus;
}

// Slices keep their own QP deltas, so each picture using a rewritten set is decoded with a QP one
// lower than it was coded with.
std::vector<uint8_t> LowerInitialQp(const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> out;
  size_t i = 0;
  std::vector<size_t> starts;
  for (size_t k = 0; k + 3 <= stream.size(); ++k)
    if (stream[k] == 0 && stream[k + 1] == 0 && stream[k + 2] == 1) starts.push_back(k + 3);
  for (size_t s = 0; s < starts.size(); ++s) {
    const size_t begin = starts[s];
    size_t end = s + 1 < starts.size() ? starts[s + 1] - 3 : stream.size();
    while (end > begin && stream[end - 1] == 0) --end;
    out.insert(out.end(), {0, 0, 0, 1});
    if ((stream[begin] & 0x1f) != 8) {
      out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(begin),
                 stream.begin() + static_cast<std::ptrdiff_t>(end));
      continue;
    }
    BitIn in;
    int zeros = 0;
    for (size_t k = begin + 1; k < end; ++k) {
      // Removes emulation prevention bytes: 00 00 03 01 becomes 00 00 01, as the fields must be
      // read from the raw payload.
      if (zeros >= 2 && stream[k] == 3) {
        zeros = 0;
        continue;
      }
      zeros = stream[k] == 0 ? zeros + 1 : 0;
      in.d.push_back(stream[k]);
    }
    BitOut o;
    o.Ue(in.Ue());  // pic_parameter_set_id
    o.Ue(in.Ue());  // seq_parameter_set_id
    o.Bit(in.Bit());
    o.Bit(in.Bit());
    // A value above 0 would bring slice group fields next, which this fixed sequence does not
    // read.
    o.Ue(in.Ue());  // num_slice_groups_minus1 (0 in these streams)
    o.Ue(in.Ue());
    o.Ue(in.Ue());
    o.Bit(in.Bit());
    o.Bit(in.Bit());
    o.Bit(in.Bit());
    // The code length may change, 0 being 1 and -1 being 011, so all later bits move and the set
    // is rewritten bit by bit.
    o.Se(in.Se() - 1);  // pic_init_qp_minus26
    o.Se(in.Se());
    o.Se(in.Se());
    o.Bit(in.Bit());
    o.Bit(in.Bit());
    o.Bit(in.Bit());
    // Stop bit, then zeros up to a whole byte.
    o.Bit(1);
    while (o.n % 8) o.Bit(0);
    out.push_back(stream[begin]);
    zeros = 0;
    for (uint8_t b : o.d) {
      // Puts the prevention bytes back, so that the new payload cannot imitate a start code.
      if (zeros >= 2 && b <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
  }
  (void)i;
  return out;
}

}  // namespace zeph::h264b::test
