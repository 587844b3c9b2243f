// Helpers of the AAC decoder tests: streams made by ffmpeg, reference decodes, comparisons.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "native/stream/src/AudioDecoder/kvl_aacdec/kv_aacdec.h"
#include "zeph_test.h"

namespace aactest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Pcm = std::vector<int16_t>;

// Makes (once per build) an ADTS stream with ffmpeg from the given arguments.
inline fs::path ffmpeg_stream(const std::string& name, const std::vector<std::string>& args) {
  // The directory has to exist before ffmpeg writes its output into it.
  fs::create_directories(zeph::test::cache_dir() / "aac");
  return zeph::test::cached("aac/" + name, [&](const fs::path& out) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-f", "adts", out.string()});
    auto r = zeph::test::run(argv);
    // ASSERT_EQ leaves only this lambda, so the calling test records the failure but keeps
    // running.
    ASSERT_EQ(r.status, 0) << r.err;
  });
}

// Copies the bytes in host order, which matches the s16le data on little-endian machines. An odd
// last byte is dropped.
inline Pcm to_pcm(const Bytes& b) {
  Pcm p(b.size() / 2);
  std::memcpy(p.data(), b.data(), p.size() * 2);
  return p;
}

inline Pcm ffmpeg_decode(const fs::path& in, const std::vector<std::string>& extra = {}) {
  zeph::test::TempDir tmp;
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-i", in.string()};
  // Placed after the input, so ffmpeg reads these as output options, such as a channel or rate
  // change.
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.insert(argv.end(), {"-f", "s16le", (tmp / "out.raw").string()});
  auto r = zeph::test::run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  return to_pcm(zeph::test::read_file(tmp / "out.raw"));
}

inline Pcm faad_decode(const fs::path& in) {
  zeph::test::TempDir tmp;
  auto r = zeph::test::run(
      {"faad", "-q", "-b", "1", "-f", "2", "-o", (tmp / "out.raw").string(), in.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return to_pcm(zeph::test::read_file(tmp / "out.raw"));
}

// results has one code per decode call, the closing empty one included. The rate and channel
// fields stay 0 if no call returned both KVAACD_OK and PCM.
struct Decoded {
  Pcm pcm;
  std::vector<int> results;
  int32_t rate = 0, channels = 0, stream_channels = 0;
};

struct Keys {
  std::vector<std::pair<uint32_t, int32_t>> kv;
};

// Decodes through the C interface in slices chosen by next_slice (default 12,288 bytes).
inline Decoded decode(const Bytes& in, const Keys& keys = {},
                      std::function<size_t(size_t)> next_slice = nullptr, uint64_t capacity = 0) {
  Decoded d;
  KVAACD_HANDLE h = nullptr;
  EXPECT_EQ(KVAACD_createHandle(&h), 0);
  KVAACD_releaseConfigure(h);
  // Equal to the default slice, so for ADIF only a shorter slice counts as the end of the stream.
  // Custom slices below this size have that effect on every call.
  KVAACD_setConfigure(h, KVAACD_KEY_INPUT_SIZE, 12288, 0);
  KVAACD_setConfigure(h, KVAACD_KEY_SBR, 1, 0);
  // Applied after the two defaults, so a test can override them, and before KVAACD_detectConfigure
  // freezes the keys.
  for (auto& k : keys.kv) EXPECT_EQ(KVAACD_setConfigure(h, k.first, k.second, 0), 0);
  KVAACD_detectConfigure(h);
  int32_t out_size = 0;
  KVAACD_getConfigure(h, KVAACD_KEY_OUTPUT_SIZE, &out_size);
  // Without an explicit capacity this is 589824 bytes for the default input size.
  if (capacity == 0) capacity = uint64_t(out_size);
  std::vector<uint8_t> out(capacity);
  size_t pos = 0;
  for (;;) {
    size_t n = next_slice ? next_slice(in.size() - pos) : 12288;
    if (n > in.size() - pos) n = in.size() - pos;
    uint64_t produced = 0;
    int rc = KVAACD_decode(h, in.data() + pos, n, out.data(), out.size(), &produced);
    d.results.push_back(rc);
    // PCM is kept whatever the result code, as a call with damaged frames can also deliver good
    // ones.
    if (produced) {
      size_t old = d.pcm.size();
      d.pcm.resize(old + produced / 2);
      std::memcpy(d.pcm.data() + old, out.data(), produced);
    }
    if (rc == KVAACD_OK && produced) {
      KVAACD_getConfigure(h, KVAACD_KEY_OUTPUT_RATE, &d.rate);
      KVAACD_getConfigure(h, KVAACD_KEY_STREAM_CHANNELS, &d.stream_channels);
      KVAACD_getConfigure(h, KVAACD_KEY_OUTPUT_CHANNELS, &d.channels);
    }
    pos += n;
    // Checked after the call, so the decoder gets one empty input to drain what it carried. A
    // next_slice that returns 0 early ends the decode at that point.
    if (n == 0) break;
  }
  KVAACD_deleteHandle(h);
  return d;
}

struct Compare {
  double snr = 0;
  int max_diff = 0;
  size_t samples = 0;
};

// Compares ours with ref[offset...], both interleaved with the same channel count.
inline Compare compare(const Pcm& ours, const Pcm& ref, size_t offset) {
  Compare c;
  double sig = 0, err = 0;
  // Only the overlapping part is compared. An offset past the end of ref gives samples 0 and an
  // snr of 200, so tests should look at samples as well.
  size_t n = ref.size() > offset ? std::min(ours.size(), ref.size() - offset) : 0;
  for (size_t i = 0; i < n; ++i) {
    double r = ref[offset + i], d = double(ours[i]) - r;
    sig += r * r;
    err += d * d;
    c.max_diff = std::max(c.max_diff, int(std::fabs(d)));
  }
  c.samples = n;
  // 200 stands for an exact match, where the ratio would divide by zero. A signal energy a million
  // times the error energy gives 60 dB.
  c.snr = err == 0 ? 200.0 : 10.0 * std::log10(sig / err);
  return c;
}

// ch counts from 0: channel 1 of 2 takes samples 1, 3, 5 and so on.
inline Pcm channel_of(const Pcm& p, int channels, int ch) {
  Pcm out;
  for (size_t i = ch; i < p.size(); i += channels) out.push_back(p[i]);
  return out;
}

// Splits an ADTS stream into frames (header included).
inline std::vector<Bytes> adts_frames(const Bytes& s) {
  std::vector<Bytes> frames;
  size_t pos = 0;
  while (pos + 7 <= s.size()) {
    size_t len = ((s[pos + 3] & 3) << 11) | (s[pos + 4] << 3) | (s[pos + 5] >> 5);
    // Sync bits are not checked, so s must start on a frame. A length under 7 would stall or
    // misplace the walk and ends it, as does a truncated last frame.
    if (len < 7 || pos + len > s.size()) break;
    frames.emplace_back(s.begin() + long(pos), s.begin() + long(pos + len));
    pos += len;
  }
  return frames;
}

inline Bytes join(const std::vector<Bytes>& frames) {
  Bytes out;
  for (auto& f : frames) out.insert(out.end(), f.begin(), f.end());
  return out;
}

// Bit writer and reader for building test streams.
struct BitWriter {
  // Bits go in from the top of each byte: put(5, 3) on an empty writer gives the byte 0xA0. Bytes
  // appended directly to the vector are not counted in bits.
  Bytes bytes;
  size_t bits = 0;
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bits % 8 == 0) bytes.push_back(0);
      if ((v >> i) & 1) bytes.back() |= uint8_t(0x80 >> (bits % 8));
      ++bits;
    }
  }
  void align() {
    while (bits % 8) put(0, 1);
  }
};
// pos counts bits from the top of the first byte. n may be at most 32, and the range must lie
// inside b, as nothing checks it.
inline uint32_t get_bits(const Bytes& b, size_t pos, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    size_t p = pos + i;
    v = (v << 1) | ((b[p / 8] >> (7 - p % 8)) & 1);
  }
  return v;
}

// Bit length of a raw data block without its END element: the END identifier ends at the
// last set bit of the block (only zero padding follows it).
inline size_t payload_bits(const Bytes& raw) {
  // The END identifier is three set bits. For two bytes ending in 0xE0, last stops at 11 and the
  // result is 8. raw must hold such an identifier, or the subtraction wraps.
  size_t last = raw.size() * 8;
  while (last > 0 && !((raw[(last - 1) / 8] >> (7 - (last - 1) % 8)) & 1)) --last;
  return last - 3;
}

// An ADTS frame around a raw data block.
inline Bytes adts_frame(const Bytes& raw, int profile, int sf_index, int channel_config,
                        int num_blocks = 0) {
  // The fields add up to 56 bits, so the header fills exactly 7 bytes and raw can be appended as
  // whole bytes. The 13-bit length limits raw to 8184 bytes; put would cut off higher bits.
  BitWriter w;
  const size_t len = raw.size() + 7;
  w.put(0xFFF, 12);
  w.put(0, 1);
  w.put(0, 2);
  w.put(1, 1);
  w.put(uint32_t(profile), 2);
  w.put(uint32_t(sf_index), 4);
  w.put(0, 1);
  w.put(uint32_t(channel_config), 3);
  w.put(0, 4);
  w.put(uint32_t(len), 13);
  w.put(0x7FF, 11);
  w.put(uint32_t(num_blocks), 2);
  w.bytes.insert(w.bytes.end(), raw.begin(), raw.end());
  return w.bytes;
}

// Transforms a in place without scaling; its size must be a power of two.
inline void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    // Bit-reversed order, with i < j so that each pair is swapped just once: for 8 points 1 trades
    // with 4 and 3 with 6.
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    // Merges neighbouring transforms of half the length, doubling until the whole array is one.
    const auto w = std::polar(1.0, -2 * M_PI / double(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> wk = 1;
      for (size_t j = 0; j < len / 2; ++j, wk *= w) {
        auto u = a[i + j], v = a[i + j + len / 2] * wk;
        a[i + j] = u + v;
        a[i + j + len / 2] = u - v;
      }
    }
  }
}

// Energy between the given 2048-point FFT bin edges over the whole signal (Hann windows).
inline std::vector<double> band_energy(const Pcm& p, int channels, int ch, size_t skip,
                                       const std::vector<int>& edges) {
  // edges must be non-empty and ascending within 0 to 2048, and each band excludes its upper edge.
  // Bin k lies at k * rate / 2048, so bin 100 is 2343.75 Hz at 48 kHz.
  const int n = 2048;
  std::vector<double> e(edges.size() - 1, 0.0);
  Pcm x = channel_of(p, channels, ch);
  // skip counts samples of the one channel. Blocks do not overlap, and a tail shorter than 2048
  // samples is left out.
  for (size_t start = skip; start + n <= x.size(); start += n) {
    std::vector<std::complex<double>> bins(n);
    for (int i = 0; i < n; ++i)
      bins[i] = double(x[start + i]) * (0.5 - 0.5 * std::cos(2 * M_PI * i / n));
    fft(bins);
    for (size_t b = 0; b + 1 < edges.size(); ++b)
      for (int k = edges[b]; k < edges[b + 1]; ++k) e[b] += std::norm(bins[k]);
  }
  return e;
}

}  // namespace aactest
