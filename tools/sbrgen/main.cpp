// Adds an SBR payload to every frame of an ADTS AAC-LC stream, making an HE-AAC stream that
// independent decoders can decode. The payload carries a header and one envelope with flat
// spectral envelope values (coded with the zero-delta codeword) and one noise floor.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Bits {
  Bytes bytes;
  size_t n = 0;
  void put(uint32_t v, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (n % 8 == 0) bytes.push_back(0);
      if ((v >> i) & 1) bytes.back() |= uint8_t(0x80 >> (n % 8));
      ++n;
    }
  }
  void put_bits_of(const Bytes& src, size_t from, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      size_t p = from + i;
      put((src[p / 8] >> (7 - p % 8)) & 1, 1);
    }
  }
  void align() {
    while (n % 8) put(0, 1);
  }
};

struct Options {
  int start_freq = 13, stop_freq = 9, freq_scale = 2, alter_scale = 1;
  int envelope = 44;  // first envelope value, 1.5 dB steps (one-envelope frames)
  int noise = 10;     // noise floor value
  int invf = 0;
  bool crc = false;
  bool harmonic = false;
  int header_every = 1;        // frames between headers (0: only the first frame)
  int skip_header_frames = 0;  // frames at the start without any header
};

// Number of high-resolution bands the decoder derives from the header, computed as the
// standard builds its master table (enough to know how many zero deltas to write).
int high_bands(const Options& o, int fs) {
  // k0 and k2 as the standard derives them for 44.1 to 64 kHz output (48 kHz here)
  static const int off[16] = {-4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20};
  int k0 = int(512000.0 / fs + 0.5) + off[o.start_freq];
  int stop_min = int(1024000.0 / fs + 0.5);
  int dk[13];
  double prev = stop_min;
  for (int i = 0; i < 13; ++i) {
    double cur = double(int(stop_min * std::pow(64.0 / stop_min, (i + 1) / 13.0) + 0.5));
    dk[i] = int(cur - prev);
    prev = cur;
  }
  std::sort(dk, dk + 13);
  int k2 = stop_min;
  for (int i = 0; i < o.stop_freq; ++i) k2 += dk[i];
  if (k2 > 64) k2 = 64;
  if (o.freq_scale == 0)
    return o.alter_scale ? 2 * int((k2 - k0) / 4.0 + 0.5) : 2 * ((k2 - k0) / 2);
  static const int bands[3] = {12, 10, 8};
  const int bpo = bands[o.freq_scale - 1];
  const double warp = o.alter_scale ? 1.3 : 1.0;
  if (double(k2) / k0 > 2.2449) {
    int k1 = 2 * k0;
    int n0 = 2 * int(bpo * std::log(double(k1) / k0) / (2 * std::log(2.0)) + 0.5);
    int n1 = 2 * int(bpo * std::log(double(k2) / k1) / (2 * std::log(2.0) * warp) + 0.5);
    return n0 + n1;
  }
  return 2 * int(bpo * std::log(double(k2) / k0) / (2 * std::log(2.0)) + 0.5);
}

Bytes sbr_payload(const Options& o, bool pair, bool header, int nbands) {
  Bits b;
  b.put(o.crc ? 14 : 13, 4);
  const size_t crc_pos = b.n;
  if (o.crc) b.put(0, 10);
  b.put(header ? 1 : 0, 1);
  if (header) {
    b.put(1, 1);  // amp_res
    b.put(uint32_t(o.start_freq), 4);
    b.put(uint32_t(o.stop_freq), 4);
    b.put(0, 3);  // xover band
    b.put(0, 2);
    b.put(1, 1);  // header_extra_1
    b.put(0, 1);
    b.put(uint32_t(o.freq_scale), 2);
    b.put(uint32_t(o.alter_scale), 1);
    b.put(0, 2);  // one noise band
  }
  b.put(0, 1);  // bs_data_extra
  const int channels = pair ? 2 : 1;
  if (pair) b.put(0, 1);  // no coupling
  for (int c = 0; c < channels; ++c) {
    b.put(0, 2);  // FIXFIX
    b.put(0, 2);  // one envelope
    b.put(1, 1);  // high frequency resolution
  }
  for (int c = 0; c < channels; ++c) {
    b.put(0, 1);  // envelope coded in frequency direction
    b.put(0, 1);  // noise floor likewise
  }
  for (int c = 0; c < channels; ++c) b.put(uint32_t(o.invf), 2);  // one noise band each
  for (int c = 0; c < channels; ++c) {
    // one-envelope FIXFIX frames code the envelope in 1.5 dB steps: 7-bit first value, then
    // the zero-delta codeword "00" of the frequency-direction book
    b.put(uint32_t(o.envelope), 7);
    for (int k = 1; k < nbands; ++k) b.put(0, 2);
  }
  for (int c = 0; c < channels; ++c) b.put(uint32_t(o.noise), 5);
  for (int c = 0; c < channels; ++c) {
    b.put(o.harmonic ? 1 : 0, 1);
    if (o.harmonic)
      for (int k = 0; k < nbands; ++k) b.put(k == nbands / 2 ? 1 : 0, 1);
  }
  b.put(0, 1);  // no extended data
  b.align();
  if (o.crc) {
    uint32_t crc = 0;
    for (size_t i = crc_pos + 10; i < b.n; ++i) {
      uint32_t bit = (b.bytes[i / 8] >> (7 - i % 8)) & 1;
      uint32_t top = (crc >> 9) & 1;
      crc = (crc << 1) & 0x3FF;
      if (top ^ bit) crc ^= 0x233;
    }
    for (int i = 0; i < 10; ++i) {
      size_t p = crc_pos + i;
      if ((crc >> (9 - i)) & 1) b.bytes[p / 8] |= uint8_t(0x80 >> (p % 8));
    }
  }
  return b.bytes;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto val = [&](int& dst) {
      if (i + 1 < argc) dst = std::atoi(argv[++i]);
    };
    if (a == "--crc")
      o.crc = true;
    else if (a == "--harmonic")
      o.harmonic = true;
    else if (a == "--envelope")
      val(o.envelope);
    else if (a == "--noise")
      val(o.noise);
    else if (a == "--invf")
      val(o.invf);
    else if (a == "--start")
      val(o.start_freq);
    else if (a == "--stop")
      val(o.stop_freq);
    else if (a == "--header-every")
      val(o.header_every);
    else if (a == "--no-header-frames")
      val(o.skip_header_frames);
    else
      files.push_back(a);
  }
  if (files.size() != 2) {
    std::fprintf(stderr,
                 "usage: sbrgen [--crc] [--harmonic] [--envelope N] [--noise N] [--invf N]\n"
                 "              [--start N] [--stop N] [--header-every N]\n"
                 "              [--no-header-frames N] CORE24k.aac OUT.aac\n");
    return 2;
  }
  FILE* in = std::fopen(files[0].c_str(), "rb");
  if (!in) return 1;
  Bytes s;
  for (int c; (c = std::fgetc(in)) != EOF;) s.push_back(uint8_t(c));
  std::fclose(in);
  Bytes out;
  const int nbands = high_bands(o, 48000);
  size_t pos = 0;
  int frame = 0;
  while (pos + 7 <= s.size()) {
    const size_t len = ((s[pos + 3] & 3) << 11) | (s[pos + 4] << 3) | (s[pos + 5] >> 5);
    if (len < 8 || pos + len > s.size() || !(s[pos + 1] & 1)) break;
    Bytes raw(s.begin() + long(pos + 7), s.begin() + long(pos + len));
    // the END identifier ends at the last set bit; everything before it is kept
    size_t last = raw.size() * 8;
    while (last > 0 && !((raw[(last - 1) / 8] >> (7 - (last - 1) % 8)) & 1)) --last;
    const size_t body = last - 3;
    const bool pair = (((s[pos + 2] & 1) << 2) | (s[pos + 3] >> 6)) == 2;  // channel configuration
    const int since = frame - o.skip_header_frames;
    const bool header =
        since == 0 || (since > 0 && o.header_every > 0 && since % o.header_every == 0);
    Bytes payload = sbr_payload(o, pair, header, nbands);
    Bits b;
    b.put_bits_of(raw, 0, body);
    b.put(6, 3);  // FIL
    const size_t count = payload.size();
    if (count >= 15) {
      b.put(15, 4);
      b.put(uint32_t(count - 14), 8);
    } else {
      b.put(uint32_t(count), 4);
    }
    b.put_bits_of(payload, 0, count * 8);
    b.put(7, 3);  // END
    b.align();
    const size_t flen = b.bytes.size() + 7;
    Bytes h(s.begin() + long(pos), s.begin() + long(pos + 7));
    h[3] = uint8_t((h[3] & 0xFC) | ((flen >> 11) & 3));
    h[4] = uint8_t(flen >> 3);
    h[5] = uint8_t((h[5] & 0x1F) | ((flen & 7) << 5));
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), b.bytes.begin(), b.bytes.end());
    pos += len;
    ++frame;
  }
  FILE* f = std::fopen(files[1].c_str(), "wb");
  if (!f) return 1;
  std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
  std::fprintf(stderr, "frames %d sbr-bands %d\n", frame, nbands);
  return frame > 0 ? 0 : 1;
}
