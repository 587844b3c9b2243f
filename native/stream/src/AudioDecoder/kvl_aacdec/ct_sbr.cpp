// SBR decoder instances: payload checks, header and channel-element reading, frequency band
// tables, envelope and noise decoding, and the low-power processing (real-valued 32-band QMF
// analysis, HF generation, HF adjustment, 64-band QMF synthesis).
#include "ct_sbr.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "aacdec_internal.h"
#include "platform/ipp/kernel_attributes.h"

namespace kvl_aacdec {

using namespace sbr;

namespace {

enum { FIXFIX = 0, FIXVAR = 1, VARFIX = 2, VARVAR = 3 };
constexpr int kSlots = 16;  // SBR time slots per frame (two QMF slots each)
// A real-valued subband carries about half the energy of its complex counterpart, in which
// the transmitted envelope energies are expressed.
constexpr float kRealToComplex = 2.0f;

// Reads bits most significant first. A read past the end sets fail, parks pos at the end and
// returns 0, so later reads of one or more bits fail too. Callers can therefore parse a whole
// element and test fail once afterwards.
struct Reader {
  const uint8_t* data;
  uint32_t size_bits;
  uint32_t pos = 0;
  bool fail = false;
  uint32_t get(int n) {
    if (n == 0) return 0;
    if (pos + uint32_t(n) > size_bits) {
      fail = true;
      pos = size_bits;
      return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++pos) v = (v << 1) | ((data[pos >> 3] >> (7 - (pos & 7))) & 1u);
    return v;
  }
  // Grows the code one bit at a time and looks for an entry of the same length and value. The
  // index minus lav is the signed delta, so with lav = 12 index 10 gives -2. No match within 20
  // bits counts as a read failure.
  int huff(int book) {
    const Book& b = kBooks[book];
    uint32_t code = 0;
    for (int len = 1; len <= 20; ++len) {
      code = (code << 1) | get(1);
      if (fail) return 0;
      for (int i = 0; i < b.size; ++i)
        if (b.bits[i] == len && b.codes[i] == code) return i - b.lav;
    }
    fail = true;
    return 0;
  }
};

struct Header {
  int amp_res = 1, start_freq = 5, stop_freq = 0, xover_band = 0, freq_scale = 2, alter_scale = 1,
      noise_bands = 2, limiter_bands = 2, limiter_gains = 2, interpol_freq = 1, smoothing_mode = 1;
};

// What one frame's payload says about one channel. Borders in t_env and t_noise count SBR slots,
// each worth two of the QMF slots used by the signal code. Envelope e runs from t_env[e] up to,
// but not including, t_env[e + 1]. The parser leaves raw deltas in env and noise; delta_decode
// turns them into absolute values in place.
struct FrameData {
  int frame_class = FIXFIX;
  int num_env = 1;
  int t_env[6] = {0, kSlots};
  int freq_res[5] = {1};
  int pointer = 0;
  int num_noise = 1;
  int t_noise[3] = {0, kSlots};
  // Index of the transient envelope, or -1 for none. It may equal num_env, which places the
  // transient in the first envelope of the next frame.
  int l_a = -1;
  int amp_res = 1;
  int df_env[5] = {};
  int df_noise[2] = {};
  int invf[5] = {};
  int coupling = 0;
  int env[5][64] = {};  // delta-decoded values
  int noise[2][5] = {};
  int add_harmonic_flag = 0;
  int add_harmonic[64] = {};
};

// Everything a channel has to remember between frames: the last decoded values that time deltas
// build on, the gain history and the filter bank memories. sbr_init rebuilds it from these
// defaults, so a new field needs its start value here.
struct SbrChannel {
  Header header;
  int sync = 0;  // 0 not synchronised, 1 upsampling only, 2 active
  FrameData fd;
  // previous frame
  int prev_env[64] = {};  // last envelope at high resolution
  int prev_freq_res = 1;
  int prev_noise[5] = {};
  int prev_invf[5] = {};
  float prev_bw[5] = {};
  int prev_l_a = -1;
  float e_orig[5][64] = {};  // dequantised, per SBR band
  float q_orig[2][5] = {};
  bool reset = true;
  bool first_use = true;
  int prev_sine[64] = {};
  // smoothing history
  float g_hist[5][64] = {};
  float q_hist[5][64] = {};
  bool hist_valid = false;
  int noise_index = 0;
  int sine_index = 0;
  // signal state
  float analysis[320] = {};
  float synthesis[1280] = {};
  // Slots 0 to 7 are carried over from the previous frame and 8 to 39 are new. Output reads slots
  // 2 to 33, which leaves two earlier slots for the prediction filter and room for an envelope
  // that ends late: the last possible border, 19, ends at 19 * 2 + 2 = 40.
  float xlow[40][32] = {};
  float xhigh[40][64] = {};
  int prev_kx = 32;
  int prev_m = 0;
  // degree of aliasing per QMF band of the high band, carried over from the low band
  float deg_alias[64] = {};
};

}  // namespace

// The QMF window and modulation tables: the same for every instance, built once.
struct QmfTables {
  float window[640];
  float ana_cos[32][64];
  float syn_cos[128][64];
};

// One set of frequency tables serves all channels, so a header that changes them for one element
// changes them for the others too. The tables hold borders as QMF band numbers, n + 1 of them for
// n bands. f_high is cut from master, f_low from f_high, f_noise from f_low, and f_lim combines
// f_low with the patch borders.
struct SbrDecoder {
  int core_rate = 24000;
  int out_rate = 48000;
  bool dual_rate = true;
  // frequency tables
  int k0 = 0, k2 = 0, kx = 32, m = 0;
  int master[65] = {};
  int n_master = 0;
  int f_high[65] = {}, n_high = 0;
  int f_low[65] = {}, n_low = 0;
  int f_noise[6] = {}, n_noise = 0;
  int f_lim[65] = {}, n_lim = 0;
  int patch_start[8] = {}, patch_width[8] = {}, n_patches = 0;
  Header table_header;  // header the tables were built from
  bool tables_valid = false;
  SbrChannel ch[4];
  const QmfTables* qmf = nullptr;  // shared by every instance
};

namespace {

// Shift register that starts at 0 and takes the bits most significant first from any bit offset,
// with no padding to whole bytes. A single 1 bit gives 0x233.
uint32_t crc10_bits(const uint8_t* data, uint32_t start, uint32_t bits) {
  uint32_t crc = 0;
  for (uint32_t i = 0; i < bits; ++i) {
    uint32_t p = start + i;
    uint32_t bit = (data[p >> 3] >> (7 - (p & 7))) & 1u;
    uint32_t top = (crc >> 9) & 1u;
    crc = (crc << 1) & 0x3FF;
    if (top ^ bit) crc ^= 0x233;
  }
  return crc & 0x3FF;
}

// ---- frequency tables ----
int rate_row(int fs) {
  switch (fs) {
    case 16000:
      return 0;
    case 22050:
      return 1;
    case 24000:
      return 2;
    case 32000:
      return 3;
    default:
      break;
  }
  if (fs >= 44100 && fs <= 64000) return 4;
  if (fs >= 88200 && fs <= 96000) return 5;
  return 6;
}

// Splits the range into n bands of equal frequency ratio. The border is rounded, not the width, so
// the widths add up to stop - start: 10 to 20 in two bands gives borders 14 and 20, hence widths 4
// and 6.
void make_steps(int* dk, int start, int stop, int n) {
  double prev = start;
  for (int i = 0; i < n; ++i) {
    double cur = std::floor(start * std::pow(double(stop) / start, double(i + 1) / n) + 0.5);
    dk[i] = int(cur - prev);
    prev = cur;
  }
}

// Derives the band tables from one header, each step using the ones before it: master grid,
// resolutions, noise bands, patches, limiter bands. It returns -1 when a result would not fit the
// arrays or the filter banks. table_header and tables_valid are updated only on success.
int build_tables(SbrDecoder* s, const Header& h) {
  const int fs = s->out_rate;
  // At an output rate of 48000 this is int(10.67 + 0.5) = 11, the base to which the offset chosen
  // by start_freq is added.
  int start_min = fs < 32000   ? int(384000.0 / fs + 0.5)
                  : fs < 64000 ? int(512000.0 / fs + 0.5)
                               : int(640000.0 / fs + 0.5);
  int k0 = start_min + kStartOffset[rate_row(fs)][h.start_freq];
  int k2;
  if (h.stop_freq == 14) {
    k2 = 2 * k0;
  } else if (h.stop_freq == 15) {
    k2 = 3 * k0;
  } else {
    int stop_min = fs < 32000   ? int(768000.0 / fs + 0.5)
                   : fs < 64000 ? int(1024000.0 / fs + 0.5)
                                : int(1280000.0 / fs + 0.5);
    int dk[13];
    make_steps(dk, stop_min, 64, 13);
    // Sorting puts the narrow steps first. stop_freq then adds that many of them to stop_min, so 0
    // stays at stop_min and 13 arrives at 64.
    std::sort(dk, dk + 13);
    k2 = stop_min;
    for (int i = 0; i < h.stop_freq; ++i) k2 += dk[i];
  }
  k2 = std::min(k2, 64);
  if (k0 <= 0 || k2 <= k0) return -1;
  const int max_span = fs <= 32000 ? 48 : fs == 44100 ? 35 : 32;
  if (k2 - k0 > max_span) return -1;

  // The master grid depends only on these four fields and on the output rate, for which sbr_init
  // clears tables_valid. A new crossover, noise or limiter setting keeps the grid.
  if (!s->tables_valid || h.start_freq != s->table_header.start_freq ||
      h.stop_freq != s->table_header.stop_freq || h.freq_scale != s->table_header.freq_scale ||
      h.alter_scale != s->table_header.alter_scale) {
    int n = 0;
    int* mt = s->master;
    if (h.freq_scale == 0) {
      int dk = h.alter_scale ? 2 : 1;
      int num = h.alter_scale ? 2 * int((k2 - k0) / 4.0 + 0.5) : 2 * ((k2 - k0) / 2);
      if (num <= 0 || num > 64) return -1;
      int v[64];
      for (int i = 0; i < num; ++i) v[i] = dk;
      // Equal widths may miss k2, so the difference is spread one band at a time. For k0 = 10, k2
      // = 21 and width 1, ten bands reach 20, diff is 1 and the topmost band grows to 2. With
      // width 2, six bands reach 22, diff is -1 and the lowest band shrinks to 1.
      int diff = k2 - (k0 + num * dk);
      int incr = diff < 0 ? 1 : -1;
      int k = diff < 0 ? 0 : num - 1;
      while (diff != 0 && k >= 0 && k < num) {
        v[k] -= incr;
        k += incr;
        diff += incr;
      }
      mt[0] = k0;
      for (int i = 0; i < num; ++i) mt[i + 1] = mt[i] + v[i];
      n = num;
    } else {
      static const int kBands[3] = {12, 10, 8};
      const int bands = kBands[h.freq_scale - 1];
      const double warp = h.alter_scale ? 1.3 : 1.0;
      // Above this ratio the range is split at 2 * k0: the first octave gets the full band
      // density, and warp can make the part above it coarser.
      const bool two = double(k2) / k0 > 2.2449;
      const int k1 = two ? 2 * k0 : k2;
      // Halving inside the rounding and doubling outside keeps the count even: 10 bands per octave
      // over exactly one octave gives 2 * int(5.5) = 10.
      int num0 = 2 * int(bands * std::log(double(k1) / k0) / (2.0 * std::log(2.0)) + 0.5);
      if (num0 <= 0 || num0 > 63) return -1;
      int dk0[64];
      make_steps(dk0, k0, k1, num0);
      // Rounding can leave a wider band below a narrower one; after sorting, the widths never
      // shrink towards higher frequencies.
      std::sort(dk0, dk0 + num0);
      mt[0] = k0;
      for (int i = 0; i < num0; ++i) mt[i + 1] = mt[i] + dk0[i];
      n = num0;
      if (two) {
        int num1 = 2 * int(bands * std::log(double(k2) / k1) / (2.0 * std::log(2.0) * warp) + 0.5);
        if (num1 <= 0 || num0 + num1 > 64) return -1;
        int dk1[64];
        make_steps(dk1, k1, k2, num1);
        std::sort(dk1, dk1 + num1);
        if (dk1[0] < dk0[num0 - 1]) {
          int change = dk0[num0 - 1] - dk1[0];
          dk1[0] += change;
          dk1[num1 - 1] -= change;
          std::sort(dk1, dk1 + num1);
        }
        for (int i = 0; i < num1; ++i) mt[num0 + i + 1] = mt[num0 + i] + dk1[i];
        n = num0 + num1;
      }
    }
    // Equal or falling borders would mean empty bands, so such a grid is refused.
    for (int i = 0; i < n; ++i)
      if (mt[i + 1] <= mt[i]) return -1;
    s->n_master = n;
  }
  if (h.xover_band >= s->n_master) return -1;
  s->n_high = s->n_master - h.xover_band;
  for (int i = 0; i <= s->n_high; ++i) s->f_high[i] = s->master[i + h.xover_band];
  // Low-resolution bands join the high-resolution ones in pairs, and an odd count leaves the
  // lowest one single. Five high bands give f_high entries 0, 1, 3, 5 as borders; four give 0, 2,
  // 4.
  s->n_low = (s->n_high + 1) / 2;
  s->f_low[0] = s->f_high[0];
  for (int i = 1; i <= s->n_low; ++i)
    s->f_low[i] = (s->n_high & 1) ? s->f_high[2 * i - 1] : s->f_high[2 * i];
  s->kx = s->f_high[0];
  s->m = s->f_high[s->n_high] - s->kx;
  s->k0 = k0;
  s->k2 = k2;
  // The low band comes from a 32-band analysis and the output goes through a 64-band synthesis,
  // which sets both limits.
  if (s->kx > 32 || s->kx + s->m > 64 || s->m <= 0) return -1;
  int nq = 1;
  if (h.noise_bands > 0) {
    // noise_bands counts bands per octave between kx and k2: a value of 2 with kx = 20 and k2 = 40
    // gives 2 bands. At least one band is kept even for a very short range.
    nq = int(h.noise_bands * std::log(double(k2) / s->kx) / std::log(2.0) + 0.5);
    if (nq < 1) nq = 1;
  }
  if (nq > 5) return -1;
  s->n_noise = nq;
  s->f_noise[0] = s->f_low[0];
  int ik = 0;
  for (int k = 1; k <= nq; ++k) {
    // Shares out the low-resolution bands as evenly as whole numbers allow, with the remainder
    // going to later noise bands: five over two gives 2 and 3. The last step divides by 1, so the
    // final border meets f_low[n_low].
    ik += (s->n_low - ik) / (nq + 1 - k);
    s->f_noise[k] = s->f_low[ik];
  }
  // patches
  const int goal = int(2048000.0 / s->out_rate + 0.5);
  int k = s->n_master;
  // A QMF band is out_rate / 128 wide, so goal is the band near 16 kHz, for example 43 at 48000.
  // If the range goes beyond it, the first patch aims at the first master border at or above goal.
  if (goal < s->kx + s->m) {
    k = 0;
    for (int i = 0; s->master[i] < goal; ++i) k = i + 1;
  }
  int msb = k0, usb = s->kx, np = 0, sb = 0;
  int guard = 0;
  // Each round fills the high band from usb upwards with a copy of the low bands just under k0.
  // The inner loop steps down from the border aimed at until the width fits between band 1 and k0.
  // odd makes the distance from source to target even, so even bands land on even bands: with k0 =
  // 11 and sb = 32 it is 1, and the shift sb - k0 + odd is 22.
  do {
    int j = k + 1;
    int odd;
    do {
      --j;
      sb = s->master[j];
      odd = (sb - 2 + k0) % 2;
    } while (j > 0 && sb > k0 - 1 + msb - odd);
    int width = std::max(sb - usb, 0);
    if (np >= 6) return -1;
    s->patch_width[np] = width;
    s->patch_start[np] = k0 - odd - width;
    if (width > 0) {
      usb = sb;
      msb = sb;
      ++np;
    } else {
      // The first limit is measured from k0 and may allow no border above kx. Raising msb to kx
      // loosens it for the next round.
      msb = s->kx;
    }
    // Once a patch ends within two bands of the border aimed at, the next one aims for the top of
    // the range.
    if (s->master[k] - sb < 3) k = s->n_master;
    if (++guard > 64) return -1;
  } while (sb != s->kx + s->m);
  // A last patch of one or two bands is dropped unless it is the only one.
  if (np > 1 && s->patch_width[np - 1] < 3) --np;
  if (np == 0) return -1;
  for (int p = 0; p < np; ++p)
    if (s->patch_start[p] < 1) return -1;
  s->n_patches = np;
  // limiter bands
  if (h.limiter_bands == 0) {
    s->f_lim[0] = s->f_low[0];
    s->f_lim[1] = s->f_low[s->n_low];
    s->n_lim = 1;
  } else {
    static const double kLim[3] = {1.2, 2.0, 3.0};
    const double lim = kLim[h.limiter_bands - 1];
    int borders[8];
    borders[0] = s->kx;
    for (int p = 1; p <= np; ++p) borders[p] = borders[p - 1] + s->patch_width[p - 1];
    int t[80];
    int n = 0;
    for (int i = 0; i <= s->n_low; ++i) t[n++] = s->f_low[i];
    for (int p = 1; p < np; ++p) t[n++] = borders[p];
    std::sort(t, t + n);
    auto is_border = [&](int v) {
      for (int p = 0; p <= np; ++p)
        if (borders[p] == v) return true;
      return false;
    };
    int nr = n - 1;
    int kk = 1;
    while (kk <= nr) {
      double oct = std::log(double(t[kk]) / t[kk - 1]) / std::log(2.0);
      // Neighbouring borders less than 0.49 / lim octaves apart are merged. Borders 20 and 21 at
      // lim = 2 give 0.07 * 2 = 0.14, so one of them goes. A patch border wins over an ordinary
      // one, and two patch borders in a row both stay unless they coincide.
      if (oct * lim < 0.49) {
        int remove;
        if (t[kk] == t[kk - 1]) {
          remove = kk;
        } else if (is_border(t[kk])) {
          if (is_border(t[kk - 1])) {
            ++kk;
            continue;
          }
          remove = kk - 1;
        } else {
          remove = kk;
        }
        for (int i = remove; i < nr; ++i) t[i] = t[i + 1];
        --nr;
        continue;
      }
      ++kk;
    }
    for (int i = 0; i <= nr; ++i) s->f_lim[i] = t[i];
    s->n_lim = nr;
  }
  s->table_header = h;
  s->tables_valid = true;
  return 0;
}

// ---- bitstream ----
int read_header(Reader& r, Header* h) {
  Header n = *h;
  n.amp_res = r.get(1);
  n.start_freq = r.get(4);
  n.stop_freq = r.get(4);
  n.xover_band = r.get(3);
  r.get(2);
  int extra1 = r.get(1), extra2 = r.get(1);
  if (extra1) {
    n.freq_scale = r.get(2);
    n.alter_scale = r.get(1);
    n.noise_bands = r.get(2);
  } else {
    // A clear flag selects the default values, not those of the previous header.
    n.freq_scale = 2, n.alter_scale = 1, n.noise_bands = 2;
  }
  if (extra2) {
    n.limiter_bands = r.get(2);
    n.limiter_gains = r.get(2);
    n.interpol_freq = r.get(1);
    n.smoothing_mode = r.get(1);
  } else {
    n.limiter_bands = 2, n.limiter_gains = 2, n.interpol_freq = 1, n.smoothing_mode = 1;
  }
  if (r.fail) return -1;  // a half-read header changes nothing
  *h = n;
  return 0;
}

int ceil_log2(int n) {
  int b = 0;
  while ((1 << b) < n) ++b;
  return b;
}

// Reads how the frame is cut into envelopes. The first half of a class name describes the start
// border, the second half the end border: FIX puts it on the frame edge, VAR up to three slots
// later. The result is written into f while reading, so f must not be used after a return of -1.
int read_grid(Reader& r, FrameData* f, int amp_res) {
  f->frame_class = r.get(2);
  int abs0 = 0, abs1 = kSlots, rel0[4] = {}, rel1[4] = {}, n0 = 0, n1 = 0;
  int ne;
  f->amp_res = amp_res;
  switch (f->frame_class) {
    case FIXFIX: {
      ne = 1 << r.get(2);
      // The two bits can ask for 8 envelopes, more than t_env and freq_res can hold.
      if (ne > 4) return -1;
      int res = r.get(1);
      for (int e = 0; e < ne; ++e) f->freq_res[e] = res;
      // A frame with a single envelope uses the fine amplitude step whatever the header says.
      // read_envelope and dequantise therefore go by this copy and not by the header.
      if (ne == 1) f->amp_res = 0;
      f->pointer = 0;
      f->num_env = ne;
      for (int e = 0; e <= ne; ++e) f->t_env[e] = e * kSlots / ne;
      break;
    }
    case FIXVAR:
      abs1 = int(r.get(2)) + kSlots;
      n1 = r.get(2);
      ne = n1 + 1;
      for (int i = 0; i < n1; ++i) rel1[i] = 2 * int(r.get(2)) + 2;
      f->pointer = r.get(ceil_log2(ne + 1));
      // FIXVAR sends the resolutions from the last envelope to the first, matching its borders,
      // which are counted back from the end.
      for (int e = 0; e < ne; ++e) f->freq_res[ne - 1 - e] = r.get(1);
      break;
    case VARFIX:
      abs0 = r.get(2);
      n0 = r.get(2);
      ne = n0 + 1;
      for (int i = 0; i < n0; ++i) rel0[i] = 2 * int(r.get(2)) + 2;
      f->pointer = r.get(ceil_log2(ne + 1));
      for (int e = 0; e < ne; ++e) f->freq_res[e] = r.get(1);
      break;
    default:
      abs0 = r.get(2);
      abs1 = int(r.get(2)) + kSlots;
      n0 = r.get(2);
      n1 = r.get(2);
      ne = n0 + n1 + 1;
      if (ne > 5) return -1;
      for (int i = 0; i < n0; ++i) rel0[i] = 2 * int(r.get(2)) + 2;
      for (int i = 0; i < n1; ++i) rel1[i] = 2 * int(r.get(2)) + 2;
      f->pointer = r.get(ceil_log2(ne + 1));
      for (int e = 0; e < ne; ++e) f->freq_res[e] = r.get(1);
      break;
  }
  if (r.fail) return -1;
  if (f->frame_class != FIXFIX) {
    f->num_env = ne;
    f->t_env[0] = abs0;
    f->t_env[ne] = abs1;
    for (int i = 0; i < n0; ++i) f->t_env[i + 1] = f->t_env[i] + rel0[i];
    // Counts back from the end border: abs1 = 17 with one step of 4 gives the borders 0, 13, 17.
    for (int i = 0; i < n1; ++i) f->t_env[ne - 1 - i] = f->t_env[ne - i] - rel1[i];
    // Steps from the two ends can meet or cross. An envelope of zero length would later make
    // adjust_hf divide by zero.
    for (int e = 0; e < ne; ++e)
      if (f->t_env[e + 1] <= f->t_env[e]) return -1;
    if (f->pointer > ne + 1) return -1;
  }
  // transient envelope and noise borders
  const int ne2 = f->num_env;
  // FIXVAR and VARVAR count the pointer from the end: with two envelopes, 2 means envelope 1, and
  // 1 gives l_a = 2, the first envelope of the next frame. VARFIX counts from the start, so there
  // 2 means envelope 1 and smaller values mean no transient.
  if (f->frame_class == FIXFIX)
    f->l_a = -1;
  else if (f->frame_class == VARFIX)
    f->l_a = f->pointer > 1 ? f->pointer - 1 : -1;
  else
    f->l_a = f->pointer > 0 ? ne2 + 1 - f->pointer : -1;
  f->num_noise = ne2 > 1 ? 2 : 1;
  f->t_noise[0] = f->t_env[0];
  f->t_noise[f->num_noise] = f->t_env[ne2];
  if (f->num_noise == 2) {
    int mid;
    if (f->frame_class == FIXFIX)
      mid = ne2 / 2;
    else if (f->frame_class == VARFIX)
      mid = f->pointer == 0 ? 1 : f->pointer == 1 ? ne2 - 1 : f->pointer - 1;
    else
      mid = f->pointer > 1 ? ne2 + 1 - f->pointer : ne2 - 1;
    // The middle border must leave at least one envelope on each side. A pointer of num_env + 1
    // would put it on the edge of the frame.
    if (mid < 1 || mid >= ne2) return -1;
    f->t_noise[1] = f->t_env[mid];
  }
  return 0;
}

void copy_grid(const FrameData& a, FrameData* b) {
  b->frame_class = a.frame_class;
  b->num_env = a.num_env;
  std::memcpy(b->t_env, a.t_env, sizeof(a.t_env));
  std::memcpy(b->freq_res, a.freq_res, sizeof(a.freq_res));
  b->pointer = a.pointer;
  b->num_noise = a.num_noise;
  std::memcpy(b->t_noise, a.t_noise, sizeof(a.t_noise));
  b->l_a = a.l_a;
  b->amp_res = a.amp_res;
}

// A flag of 0 means deltas across frequency, 1 means deltas against the previous envelope or noise
// floor.
void read_dtdf(Reader& r, FrameData* f) {
  for (int e = 0; e < f->num_env; ++e) f->df_env[e] = r.get(1);
  for (int n = 0; n < f->num_noise; ++n) f->df_noise[n] = r.get(1);
}

void read_invf(Reader& r, FrameData* f, int nq) {
  for (int n = 0; n < nq; ++n) f->invf[n] = r.get(2);
}

int bands_of(const SbrDecoder* s, int res) { return res ? s->n_high : s->n_low; }

// Stores raw deltas, so the grid, the df flags and the band tables must be known first, as they
// set the number of values and the code book. A frequency-coded envelope starts with an absolute
// value in plain bits; a time-coded one has no such start. Balance values are sent at half
// resolution and doubled here.
void read_envelope(Reader& r, const SbrDecoder* s, FrameData* f, bool balance) {
  const int amp = f->amp_res;
  int tbook, fbook, bits;
  if (balance) {
    tbook = amp ? T_BAL30 : T_BAL15;
    fbook = amp ? F_BAL30 : F_BAL15;
    bits = amp ? 5 : 6;
  } else {
    tbook = amp ? T_ENV30 : T_ENV15;
    fbook = amp ? F_ENV30 : F_ENV15;
    bits = amp ? 6 : 7;
  }
  const int mul = balance ? 2 : 1;
  for (int e = 0; e < f->num_env; ++e) {
    const int nb = bands_of(s, f->freq_res[e]);
    if (f->df_env[e] == 0) {
      f->env[e][0] = mul * int(r.get(bits));
      for (int b = 1; b < nb; ++b) f->env[e][b] = mul * r.huff(fbook);
    } else {
      for (int b = 0; b < nb; ++b) f->env[e][b] = mul * r.huff(tbook);
    }
  }
}

void read_noise(Reader& r, const SbrDecoder* s, FrameData* f, bool balance) {
  const int tbook = balance ? T_NOISEBAL30 : T_NOISE30;
  const int fbook = balance ? F_BAL30 : F_ENV30;
  const int mul = balance ? 2 : 1;
  for (int n = 0; n < f->num_noise; ++n) {
    if (f->df_noise[n] == 0) {
      f->noise[n][0] = mul * int(r.get(5));
      for (int b = 1; b < s->n_noise; ++b) f->noise[n][b] = mul * r.huff(fbook);
    } else {
      for (int b = 0; b < s->n_noise; ++b) f->noise[n][b] = mul * r.huff(tbook);
    }
  }
}

void read_sinusoidal(Reader& r, const SbrDecoder* s, FrameData* f) {
  // Cleared first because an absent flag must remove the sinusoids of the previous frame.
  std::memset(f->add_harmonic, 0, sizeof(f->add_harmonic));
  f->add_harmonic_flag = r.get(1);
  if (f->add_harmonic_flag)
    for (int b = 0; b < s->n_high; ++b) f->add_harmonic[b] = r.get(1);
}

void read_extended(Reader& r) {
  if (!r.get(1)) return;
  int size = r.get(4);
  // A size of 15 is an escape that adds the next byte, so up to 270 bytes can be skipped.
  if (size == 15) size += r.get(8);
  for (int i = 0; i < size; ++i) r.get(8);
}

int read_sce(Reader& r, SbrDecoder* s, SbrChannel* c) {
  if (r.get(1)) r.get(4);
  FrameData& f = c->fd;
  if (read_grid(r, &f, c->header.amp_res) != 0) return -1;
  read_dtdf(r, &f);
  // Saved before read_invf overwrites it, since generate_hf picks the filter strength from the old
  // and the new mode together.
  std::memcpy(c->prev_invf, f.invf, sizeof(f.invf));
  read_invf(r, &f, s->n_noise);
  read_envelope(r, s, &f, false);
  read_noise(r, s, &f, false);
  read_sinusoidal(r, s, &f);
  read_extended(r);
  f.coupling = 0;
  return r.fail ? -1 : 0;
}

// With coupling the second channel takes over the grid and filter modes of the first and carries a
// balance instead of a level, which unmap_coupled later resolves. The field order differs as well:
// coupled channels send envelope and noise one channel after the other, uncoupled ones send both
// envelopes and then both noise floors.
int read_cpe(Reader& r, SbrDecoder* s, SbrChannel* a, SbrChannel* b) {
  if (r.get(1)) r.get(8);
  const int coupling = r.get(1);
  FrameData& fa = a->fd;
  FrameData& fb = b->fd;
  std::memcpy(a->prev_invf, fa.invf, sizeof(fa.invf));
  std::memcpy(b->prev_invf, fb.invf, sizeof(fb.invf));
  if (coupling) {
    if (read_grid(r, &fa, a->header.amp_res) != 0) return -1;
    copy_grid(fa, &fb);
    read_dtdf(r, &fa);
    read_dtdf(r, &fb);
    read_invf(r, &fa, s->n_noise);
    std::memcpy(fb.invf, fa.invf, sizeof(fa.invf));
    read_envelope(r, s, &fa, false);
    read_noise(r, s, &fa, false);
    read_envelope(r, s, &fb, true);
    read_noise(r, s, &fb, true);
  } else {
    if (read_grid(r, &fa, a->header.amp_res) != 0) return -1;
    if (read_grid(r, &fb, b->header.amp_res) != 0) return -1;
    read_dtdf(r, &fa);
    read_dtdf(r, &fb);
    read_invf(r, &fa, s->n_noise);
    read_invf(r, &fb, s->n_noise);
    read_envelope(r, s, &fa, false);
    read_envelope(r, s, &fb, false);
    read_noise(r, s, &fa, false);
    read_noise(r, s, &fb, false);
  }
  read_sinusoidal(r, s, &fa);
  read_sinusoidal(r, s, &fb);
  read_extended(r);
  fa.coupling = coupling ? 1 : 0;
  fb.coupling = coupling ? 2 : 0;
  return r.fail ? -1 : 0;
}

// ---- envelope and noise decoding ----
void delta_decode(const SbrDecoder* s, SbrChannel* c) {
  // Sums the deltas in place, so this must run exactly once per parsed frame; a second run would
  // add them up again. Time deltas may cross a change of resolution, so the previous envelope is
  // first expanded to high resolution, each high band taking the value of the low band it lies in.
  FrameData& f = c->fd;
  for (int e = 0; e < f.num_env; ++e) {
    const int res = f.freq_res[e];
    const int nb = bands_of(s, res);
    if (f.df_env[e] == 0) {
      for (int b = 1; b < nb; ++b) f.env[e][b] += f.env[e][b - 1];
    } else {
      // the previous envelope, held at high resolution
      const int* prev = e == 0 ? c->prev_env : nullptr;
      int tmp[64];
      if (!prev) {
        const int pres = f.freq_res[e - 1];
        // expand the previous envelope of this frame to high resolution
        for (int k = 0; k < s->n_high; ++k) {
          if (pres) {
            tmp[k] = f.env[e - 1][k];
          } else {
            int i = 0;
            while (i + 1 < s->n_low && s->f_low[i + 1] <= s->f_high[k]) ++i;
            tmp[k] = f.env[e - 1][i];
          }
        }
        prev = tmp;
      }
      for (int b = 0; b < nb; ++b) {
        int hi = b;
        if (!res) {
          // a low-resolution band maps onto the high band sharing its lower border
          hi = 0;
          while (hi < s->n_high && s->f_high[hi] != s->f_low[b]) ++hi;
          if (hi >= s->n_high) hi = 0;
        }
        f.env[e][b] += prev[hi];
      }
    }
  }
  // keep the last envelope at high resolution for the next frame
  const int last = f.num_env - 1;
  for (int k = 0; k < s->n_high; ++k) {
    if (f.freq_res[last]) {
      c->prev_env[k] = f.env[last][k];
    } else {
      int i = 0;
      while (i + 1 < s->n_low && s->f_low[i + 1] <= s->f_high[k]) ++i;
      c->prev_env[k] = f.env[last][i];
    }
  }
  for (int n = 0; n < f.num_noise; ++n) {
    for (int b = 0; b < s->n_noise; ++b) {
      if (f.df_noise[n] == 0) {
        if (b > 0) f.noise[n][b] += f.noise[n][b - 1];
      } else {
        // The first noise floor builds on the last one of the previous frame, the second on the
        // first of this frame.
        f.noise[n][b] += n == 0 ? c->prev_noise[b] : f.noise[n - 1][b];
      }
    }
  }
  for (int b = 0; b < s->n_noise; ++b) c->prev_noise[b] = f.noise[f.num_noise - 1][b];
}

// One envelope step is a factor of 2 at amp_res 1 and the square root of 2 at amp_res 0, so a
// value of 4 gives 64 * 16 or 64 * 4. Noise values count downwards: 6 gives a noise-to-signal
// ratio of 1, and larger values mean less noise.
void dequantise(const SbrDecoder* s, SbrChannel* c) {
  FrameData& f = c->fd;
  const float a = f.amp_res ? 1.0f : 0.5f;
  for (int e = 0; e < f.num_env; ++e)
    for (int b = 0; b < bands_of(s, f.freq_res[e]); ++b)
      c->e_orig[e][b] = 64.0f * std::exp2(a * float(f.env[e][b]));
  for (int n = 0; n < f.num_noise; ++n)
    for (int b = 0; b < s->n_noise; ++b) c->q_orig[n][b] = std::exp2(6.0f - float(f.noise[n][b]));
}

void unmap_coupled(const SbrDecoder* s, SbrChannel* l, SbrChannel* r) {
  FrameData& f = l->fd;
  const float a = f.amp_res ? 1.0f : 0.5f;
  const float pan = f.amp_res ? 12.0f : 24.0f;
  for (int e = 0; e < f.num_env; ++e) {
    for (int b = 0; b < bands_of(s, f.freq_res[e]); ++b) {
      float t1 = 64.0f * std::exp2(a * float(f.env[e][b]));
      // t2 is the ratio of right to left. A balance equal to pan is the centre, where t2 is 1 and
      // both sides get the same energy.
      float t2 = std::exp2(a * (pan - float(r->fd.env[e][b])));
      float left = t1 / (1.0f + t2);
      l->e_orig[e][b] = left;
      r->e_orig[e][b] = left * t2;
    }
  }
  for (int n = 0; n < f.num_noise; ++n) {
    for (int b = 0; b < s->n_noise; ++b) {
      // The extra 1.0f in the exponent makes up for the split. A noise value of 6 with a centred
      // balance of 12 gives t1 = 2 and t2 = 1, so each side gets 1. A smaller balance moves noise
      // to the right channel.
      float t1 = std::exp2(6.0f - float(f.noise[n][b]) + 1.0f);
      float t2 = std::exp2(12.0f - float(r->fd.noise[n][b]));
      float left = t1 / (1.0f + t2);
      l->q_orig[n][b] = left;
      r->q_orig[n][b] = left * t2;
    }
  }
}

// ---- signal processing ----
ZEPH_DSP_KERNEL void analysis(SbrDecoder* s, SbrChannel* c, const float* in, int stride,
                              int bands) {
  for (int slot = 0; slot < 32; ++slot) {
    // The newest sample ends up at index 319 and the window is applied backwards from there, using
    // every second of its 640 taps. Five segments of 64 are folded into u before the cosine step
    // makes one real value per band.
    std::memmove(c->analysis, c->analysis + 32, 288 * sizeof(float));
    for (int i = 0; i < 32; ++i) c->analysis[288 + i] = in[(slot * 32 + i) * stride];
    float u[64];
    for (int n = 0; n < 64; ++n) {
      float acc = 0.0f;
      for (int j = 0; j < 5; ++j) {
        int idx = n + 64 * j;
        acc += c->analysis[319 - idx] * s->qmf->window[2 * idx];
      }
      u[n] = acc;
    }
    float* x = c->xlow[8 + slot];
    for (int k = 0; k < 32; ++k) {
      // Bands from the crossover upwards are filled by generate_hf and adjust_hf, so the core
      // signal must not leak into them.
      if (k >= bands) {
        x[k] = 0.0f;
        continue;
      }
      float acc = 0.0f;
      for (int n = 0; n < 64; ++n) acc += u[n] * s->qmf->ana_cos[k][n];
      x[k] = acc;
    }
  }
}

ZEPH_DSP_KERNEL void synthesis(SbrDecoder* s, SbrChannel* c, const float (*x)[64], float* out,
                               int stride) {
  for (int slot = 0; slot < 32; ++slot) {
    // Each slot adds 128 modulated values for 64 output samples. The buffer keeps ten slots, from
    // which the window takes five pairs of 64-value segments.
    std::memmove(c->synthesis + 128, c->synthesis, 1152 * sizeof(float));
    const float* in = x[slot];
    for (int n = 0; n < 128; ++n) {
      float acc = 0.0f;
      for (int k = 0; k < 64; ++k) acc += in[k] * s->qmf->syn_cos[n][k];
      c->synthesis[n] = acc;
    }
    for (int k = 0; k < 64; ++k) {
      float acc = 0.0f;
      for (int n = 0; n < 5; ++n) {
        acc += c->synthesis[256 * n + k] * s->qmf->window[128 * n + k];
        acc += c->synthesis[256 * n + 192 + k] * s->qmf->window[128 * n + 64 + k];
      }
      out[(slot * 64 + k) * stride] = acc;
    }
  }
}

float new_bw(int invf, int prev) {
  switch (invf) {
    case 0:
      return prev == 1 ? 0.6f : 0.0f;
    case 1:
      return prev == 0 ? 0.6f : 0.75f;
    case 2:
      return 0.9f;
    default:
      return 0.98f;
  }
}

void generate_hf(SbrDecoder* s, SbrChannel* c) {
  const FrameData& f = c->fd;
  float bw[5];
  for (int q = 0; q < s->n_noise; ++q) {
    float nb = new_bw(f.invf[q], c->prev_invf[q]);
    // Rises follow the target faster than falls: from 0 towards 0.9 gives about 0.816, and a
    // target of 0 after that gives about 0.204. Very small results then snap to 0, which makes the
    // filter a plain copy.
    float b = nb < c->prev_bw[q] ? 0.75f * nb + 0.25f * c->prev_bw[q]
                                 : 0.90625f * nb + 0.09375f * c->prev_bw[q];
    if (b < 0.015625f) b = 0.0f;
    if (b > 0.99609375f) b = 0.99609375f;
    bw[q] = b;
    c->prev_bw[q] = b;
  }
  // linear prediction coefficients of the low bands over 38 slots, with the first reflection
  // coefficient of each band, which tells at which edge of the band its energy lies
  float a0[32] = {}, a1[32] = {}, refl[32] = {};
  for (int k = 1; k < s->k0 && k < 32; ++k) {
    double p01 = 0, p02 = 0, p11 = 0, p12 = 0, p22 = 0;
    for (int n = 0; n < 38; ++n) {
      const double x0 = c->xlow[n + 2][k], x1 = c->xlow[n + 1][k], x2 = c->xlow[n][k];
      p01 += x0 * x1;
      p02 += x0 * x2;
      p11 += x1 * x1;
      p12 += x1 * x2;
      p22 += x2 * x2;
    }
    // For a perfectly predictable band the two products are equal; the 1e-6 keeps d slightly above
    // zero there.
    double d = p11 * p22 - p12 * p12 / (1.0 + 1e-6);
    double al1 = d != 0.0 ? (p01 * p12 - p02 * p11) / d : 0.0;
    double al0 = p11 != 0.0 ? -(p01 + al1 * p12) / p11 : 0.0;
    // Coefficients of 4 or more are discarded, and the band is then copied without filtering.
    if (std::fabs(al0) >= 4.0 || std::fabs(al1) >= 4.0) al0 = al1 = 0.0;
    a0[k] = float(al0);
    a1[k] = float(al1);
    refl[k] = p11 != 0.0 ? float(std::clamp(-p01 / p11, -1.0, 1.0)) : 0.0f;
  }
  // degree of aliasing: two neighbouring bands whose energy meets at their common edge (the
  // spectra of odd bands are mirrored) alias into each other once their gains differ
  float deg[32] = {};
  for (int k = 2; k < s->k0 && k < 32; ++k) {
    const float sgn = (k & 1) ? 1.0f : -1.0f;  // energy at the lower edge of band k
    if (sgn * refl[k] <= 0.0f) continue;
    if (sgn * refl[k - 1] > 0.0f) {
      deg[k] = 1.0f;
      if (sgn * refl[k - 2] < 0.0f) deg[k - 1] = 1.0f - refl[k - 1] * refl[k - 1];
    } else if (sgn * refl[k - 2] < 0.0f) {
      // The stronger the reflection coefficient of the band below, the smaller the degree: 0.8
      // gives 1 - 0.64 = 0.36.
      deg[k] = 1.0f - refl[k - 1] * refl[k - 1];
    }
  }
  std::memset(c->deg_alias, 0, sizeof(c->deg_alias));
  const int l0 = f.t_env[0] * 2, l1 = f.t_env[f.num_env] * 2;
  // Only slots covered by this frame's envelopes are cleared. Earlier ones still hold the end of
  // the previous frame's last envelope, which is output until the first border.
  for (int l = l0; l < l1; ++l) std::memset(c->xhigh[l + 2], 0, sizeof(c->xhigh[0]));
  int k = s->kx;
  for (int p = 0; p < s->n_patches; ++p) {
    for (int x = 0; x < s->patch_width[p]; ++x, ++k) {
      const int src = s->patch_start[p] + x;
      if (k >= 64 || src < 0 || src >= 32) continue;
      c->deg_alias[k] = x == 0 ? 0.0f : deg[src];  // a patch's first band has no lower neighbour
      int q = 0;
      while (q + 1 < s->n_noise && s->f_noise[q + 1] <= k) ++q;
      const float g = bw[q];
      // Scaling by g and g * g weakens the filter evenly: g = 0 leaves a plain copy of the source
      // band, while g near 1 removes most of what the prediction can explain.
      const float c0 = g * a0[src], c1 = g * g * a1[src];
      for (int l = l0; l < l1; ++l) {
        const int t = l + 2;
        c->xhigh[t][k] = c->xlow[t][src] + c0 * c->xlow[t - 1][src] + c1 * c->xlow[t - 2][src];
      }
    }
  }
}

// Brings the patched bands to the transmitted energies in place and adds noise and sinusoids. It
// needs the output of generate_hf and the dequantised values. Per envelope it measures energy,
// computes gains, limits, boosts, reduces aliasing and only then touches the samples. The work
// arrays are indexed from kx, whereas the tables and xhigh use absolute band numbers.
void adjust_hf(SbrDecoder* s, SbrChannel* c) {
  static const float kLimGain[4] = {0.70795f, 1.0f, 1.41254f, 1e10f};
  static const float kPhase[4] = {1.0f, 0.0f, -1.0f, 0.0f};
  static const float kSmooth[5] = {0.33333333f, 0.30150283f, 0.21816950f, 0.11516383f, 0.03183050f};
  const FrameData& f = c->fd;
  const Header& h = c->header;
  const int kx = s->kx, m = s->m;
  if (c->first_use) {
    std::memset(c->prev_sine, 0, sizeof(c->prev_sine));
    c->first_use = false;
  }
  // sinusoids mapped to the middle band of each high-resolution band
  int sine_map[64] = {};
  for (int b = 0; b < s->n_high; ++b) {
    if (!f.add_harmonic[b]) continue;
    // Borders 20 and 23 put the sinusoid into band 21.
    int mid = (s->f_high[b + 1] + s->f_high[b]) / 2;
    sine_map[mid - kx] = 1;
  }
  int new_prev_sine[64] = {};
  for (int e = 0; e < f.num_env; ++e) {
    const int res = f.freq_res[e];
    const int* table = res ? s->f_high : s->f_low;
    const int nb = bands_of(s, res);
    const int t0 = f.t_env[e] * 2 + 2, t1 = f.t_env[e + 1] * 2 + 2;
    int qn = 0;
    while (qn + 1 < f.num_noise && f.t_noise[qn + 1] <= f.t_env[e]) ++qn;
    float eo[64], ec[64], qo[64], g[64], qm[64], sm[64];
    int smapped[64], sidx[64];
    for (int b = 0; b < nb; ++b) {
      int lo = table[b] - kx, hi = table[b + 1] - kx;
      bool any_sine = false;
      for (int j = lo; j < hi; ++j) {
        // A new sinusoid starts at the transient envelope and sounds earlier only if the previous
        // frame had it too. With l_a = -1 it starts at the first envelope.
        bool on = sine_map[j] && (e >= f.l_a || c->prev_sine[j]);
        sidx[j] = on ? 1 : 0;
        any_sine |= on;
      }
      float band_energy = 0.0f;
      // Without interpolation one average serves the whole band, so the patch keeps its fine
      // shape. With interpolation each QMF band is measured by itself and pulled towards the same
      // level.
      if (!h.interpol_freq) {
        for (int j = lo; j < hi; ++j)
          for (int t = t0; t < t1; ++t) band_energy += c->xhigh[t][j + kx] * c->xhigh[t][j + kx];
        band_energy *= kRealToComplex / float((t1 - t0) * (hi - lo));
      }
      for (int j = lo; j < hi; ++j) {
        eo[j] = c->e_orig[e][b];
        smapped[j] = any_sine;
        if (h.interpol_freq) {
          float acc = 0.0f;
          for (int t = t0; t < t1; ++t) acc += c->xhigh[t][j + kx] * c->xhigh[t][j + kx];
          ec[j] = kRealToComplex * acc / float(t1 - t0);
        } else {
          ec[j] = band_energy;
        }
      }
    }
    for (int j = 0; j < m; ++j) {
      int q = 0;
      while (q + 1 < s->n_noise && s->f_noise[q + 1] <= j + kx) ++q;
      qo[j] = c->q_orig[qn][q];
      if (sidx[j]) new_prev_sine[j] = 1;
    }
    // No noise is added in a transient envelope, so delta = 0 leaves the full energy to the
    // patched signal. The second test catches a transient that the previous frame announced as
    // lying past its end.
    const bool transient = e == f.l_a || e == c->prev_l_a;
    const float delta = transient ? 0.0f : 1.0f;
    for (int j = 0; j < m; ++j) {
      const float tmp = eo[j] / (1.0f + qo[j]);
      qm[j] = std::sqrt(tmp * qo[j]);
      sm[j] = std::sqrt(tmp * float(sidx[j]));
      // Signal and noise share the energy in the ratio 1 to qo. In a band with a sinusoid, the
      // sinusoid takes the signal's share and the patched signal gets only the noise share: with
      // qo = 1 the gain aims at half of eo.
      if (!smapped[j])
        g[j] = std::sqrt(eo[j] / ((1.0f + ec[j]) * (1.0f + qo[j] * delta)));
      else
        g[j] = std::sqrt(eo[j] * qo[j] / ((1.0f + ec[j]) * (1.0f + qo[j])));
    }
    for (int l = 0; l < s->n_lim; ++l) {
      const int lo = s->f_lim[l] - kx, hi = s->f_lim[l + 1] - kx;
      float so = 0.0f, sc = 0.0f;
      for (int j = lo; j < hi; ++j) so += eo[j], sc += ec[j];
      // The ratio over the whole limiter band caps the gain of each QMF band in it, so a nearly
      // empty patched band is not blown up far beyond its neighbours.
      float gmax = kLimGain[h.limiter_gains] * std::sqrt((1e-12f + so) / (1e-12f + sc));
      gmax = std::min(gmax, 1e5f);
      for (int j = lo; j < hi; ++j) {
        // Noise is cut by the same ratio as the gain: g = 4 limited to 2 also halves qm.
        float qmax = g[j] > 0.0f ? qm[j] * gmax / g[j] : qm[j];
        qm[j] = std::min(qm[j], qmax);
        g[j] = std::min(g[j], gmax);
      }
      float s1 = 0.0f;
      for (int j = lo; j < hi; ++j) {
        s1 += ec[j] * g[j] * g[j] + sm[j] * sm[j];
        if (delta != 0.0f && sm[j] == 0.0f) s1 += qm[j] * qm[j];
      }
      // Limiting loses energy, and this common factor restores it up to a gain of 1.585, about
      // 2.51 in power. s1 counts noise only where the slot loop below will add it.
      float boost = std::sqrt((1e-12f + so) / (1e-12f + s1));
      boost = std::min(boost, 1.584893192f);
      for (int j = lo; j < hi; ++j) g[j] *= boost, qm[j] *= boost, sm[j] *= boost;
    }
    aliasingReduction(c->deg_alias, kx, m, ec, smapped, g);
    // Gains from before a reset belong to a different band layout. Filling the history with the
    // current gains lets smoothing start from a steady state.
    if (c->reset || !c->hist_valid) {
      for (int i = 0; i < 5; ++i)
        for (int j = 0; j < m; ++j) c->g_hist[i][j] = g[j], c->q_hist[i][j] = qm[j];
      c->hist_valid = true;
      c->reset = false;
    }
    // A smoothing_mode of 0 switches smoothing on. The history is updated in either case, so a
    // later envelope that smooths finds recent gains.
    const bool smooth = h.smoothing_mode == 0 && !transient;
    for (int t = t0; t < t1; ++t) {
      // shift in the gains of this slot
      for (int i = 4; i > 0; --i) {
        std::memcpy(c->g_hist[i], c->g_hist[i - 1], sizeof(c->g_hist[0]));
        std::memcpy(c->q_hist[i], c->q_hist[i - 1], sizeof(c->q_hist[0]));
      }
      std::memcpy(c->g_hist[0], g, sizeof(float) * m);
      std::memcpy(c->q_hist[0], qm, sizeof(float) * m);
      float* y = c->xhigh[t];
      for (int j = 0; j < m; ++j) {
        float gf = g[j], qf = qm[j];
        if (smooth) {
          gf = 0.0f;
          qf = 0.0f;
          for (int i = 0; i < 5; ++i) gf += c->g_hist[i][j] * kSmooth[i];
          for (int i = 0; i < 5; ++i) qf += c->q_hist[i][j] * kSmooth[i];
        }
        if (sm[j] != 0.0f || transient) qf = 0.0f;
        // Steps once per band and slot even where no noise is added, so the position in the noise
        // table does not depend on the signal.
        c->noise_index = (c->noise_index + 1) & 511;
        float v = y[j + kx] * gf;
        if (sm[j] != 0.0f) {
          v += sm[j] * kPhase[c->sine_index];
        } else {
          v += qf * kNoiseReal[c->noise_index];
        }
        y[j + kx] = v;
      }
      if (c->sine_index & 1) {
        // a sinusoid in quadrature has no real part in its own band: in the real-valued bank it
        // leaks into both neighbouring bands, with opposite signs (band kx - 1 included)
        const float phase = 0.00815f * kPhase[(c->sine_index + 1) & 3];
        // phase is -0.00815 for sine_index 1 and +0.00815 for 3. The loop goes one band past each
        // end of the range, hence the bounds tests on j, and stops at the last synthesis band.
        for (int k = kx - 1; k <= kx + m && k < 64; ++k) {
          const int j = k - kx;
          const float below = j >= 1 && j <= m ? sm[j - 1] : 0.0f;
          const float above = j + 1 < m ? sm[j + 1] : 0.0f;
          const float sign = (k & 1) ? -1.0f : 1.0f;
          y[k] += sign * phase * (below - above);
        }
      }
      c->sine_index = (c->sine_index + 1) & 3;
    }
  }
  std::memset(c->prev_sine, 0, sizeof(c->prev_sine));
  for (int j = 0; j < m; ++j) c->prev_sine[j] = new_prev_sine[j];
  // Hands a transient that lies past the end of this frame to envelope 0 of the next one.
  c->prev_l_a = f.l_a == f.num_env ? 0 : -1;
}

// Turns 1024 core samples into 2048 output samples. The history must shift before analysis writes
// the new slots, and generate_hf must run before adjust_hf. An inactive channel sends all 32 low
// bands through the same filter banks, which keeps their memories running for a later switch to
// active.
void process_channel(SbrDecoder* s, SbrChannel* c, const float* in, int stride, float* out,
                     bool active) {
  // carry the last 8 slots of every matrix
  std::memmove(c->xlow[0], c->xlow[32], 8 * sizeof(c->xlow[0]));
  std::memmove(c->xhigh[0], c->xhigh[32], 8 * sizeof(c->xhigh[0]));
  std::memset(c->xhigh[8], 0, 32 * sizeof(c->xhigh[0]));
  analysis(s, c, in, stride, active ? s->kx : 32);
  const int kx = active ? s->kx : 32;
  if (active) {
    if (s->kx > c->prev_kx) {
      // Bands that lay above the old crossover count as silent in the two slots the prediction
      // filter looks back to.
      for (int t = 0; t < 2; ++t)
        for (int k = c->prev_kx; k < s->kx; ++k) c->xlow[t][k] = 0.0f;
    }
    generate_hf(s, c);
    adjust_hf(s, c);
  }
  float x[32][64];
  const int border = active ? c->fd.t_env[0] * 2 : 0;
  for (int i = 0; i < 32; ++i) {
    const int t = i + 2;
    // Until the first border the last envelope of the previous frame is still running, so its
    // crossover divides low from high bands. A t_env[0] of 2 makes this hold for output slots 0 to
    // 3.
    const int n = (active && i < border) ? c->prev_kx : kx;
    for (int k = 0; k < 64; ++k) {
      float v = 0.0f;
      if (k < n && k < 32) v = c->xlow[t][k];
      // from band n - 1 on: a sinusoid at the first SBR band leaks into the band below it
      if (active && k >= n - 1 && k < 64) v += c->xhigh[t][k];
      x[i][k] = v;
    }
  }
  synthesis(s, c, x, out, 1);
  if (active) c->prev_kx = s->kx;
}

}  // namespace

// Real-valued subbands alias into their neighbours when neighbouring gains differ: within each
// run of bands with aliasing and outside the SBR bands that carry a sinusoid, the gains are
// pulled towards the run's common gain by the degree of aliasing, keeping the run's energy.
void sbr::aliasingReduction(const float* deg, int kx, int m, const float* ec, const int* sine_band,
                            float* g) {
  // Holds a start and an end for each run. A nonzero deg[k + 1] ties band k to band k + 1, so if
  // only deg[kx + 1] is set the run goes from kx up to, but not including, kx + 2. A band with a
  // sinusoid closes the run just before itself.
  int borders[66];
  int n = 0;
  bool grouping = false;
  for (int k = kx; k < kx + m - 1; ++k) {
    if (deg[k + 1] != 0.0f && !sine_band[k - kx]) {
      if (!grouping) borders[n++] = k, grouping = true;
    } else if (grouping) {
      borders[n++] = sine_band[k - kx] ? k : k + 1;
      grouping = false;
    }
  }
  if (grouping) borders[n++] = kx + m;
  constexpr float kEps = 1e-12f;
  for (int i = 0; i + 1 < n; i += 2) {
    const int lo = borders[i] - kx, hi = borders[i + 1] - kx;
    float e_est = 0.0f, e_total = 0.0f;
    for (int j = lo; j < hi; ++j) e_est += ec[j], e_total += ec[j] * g[j] * g[j];
    const float target = e_total / (e_est + kEps);
    float g2[64];
    float e_new = 0.0f;
    for (int j = lo; j < hi; ++j) {
      float alpha = deg[j + kx];
      // Aliasing with the upper neighbour is recorded under that neighbour, so the larger of the
      // two degrees counts.
      if (j < m - 1) alpha = std::max(alpha, deg[j + kx + 1]);
      // Energies 1 and 1 with gains 1 and 3 give target = 10 / 2 = 5. An alpha of 1 sets both
      // squared gains to 5, while 0 leaves them at 1 and 9. Since alpha can differ between bands,
      // the sum may shift, and norm brings it back to e_total.
      g2[j] = alpha * target + (1.0f - alpha) * g[j] * g[j];
      e_new += ec[j] * g2[j];
    }
    const float norm = e_total / (e_new + kEps);
    for (int j = lo; j < hi; ++j) g[j] = std::sqrt(g2[j] * norm);
  }
}

uint32_t sbr::crc10(const uint8_t* data, uint32_t start_bit, uint32_t bits) {
  return crc10_bits(data, start_bit, bits);
}

namespace {

const QmfTables& qmf_tables() {
  // A local static is built on first use, and only once even if several threads open decoders
  // together. The second half of the window mirrors the first except for the signs at 384 and 512.
  static const QmfTables tables = [] {
    QmfTables t;
    for (int i = 0; i <= 320; ++i) t.window[i] = kQmfWindowHalf[i];
    for (int i = 321; i < 640; ++i)
      t.window[i] = (i == 384 || i == 512) ? -kQmfWindowHalf[640 - i] : kQmfWindowHalf[640 - i];
    for (int k = 0; k < 32; ++k)
      for (int n = 0; n < 64; ++n)
        t.ana_cos[k][n] = float(2.0 * std::cos((k + 0.5) * (M_PI / 64.0) * (2 * n - 96)));
    for (int n = 0; n < 128; ++n)
      for (int k = 0; k < 64; ++k)
        t.syn_cos[n][k] = float(std::cos((k + 0.5) * (M_PI / 128.0) * (2 * n - 64)) / 32.0);
    return t;
  }();
  return tables;
}

}  // namespace

SbrDecoder* sbr_open() {
  void* p = std::calloc(1, sizeof(SbrDecoder));
  if (!p) return nullptr;
  SbrDecoder* s = new (p) SbrDecoder();
  s->qmf = &qmf_tables();
  return s;
}

// free matches the calloc in sbr_open. No destructor runs, which holds only as long as the struct
// owns no resources; qmf points to shared static tables and must not be released here.
void sbr_close(SbrDecoder* s) { std::free(s); }

// Puts every channel back to its defaults and invalidates the tables, so SBR stays off until a
// header arrives. Core rates up to 24000 are doubled at the output, higher ones are kept.
void sbr_init(SbrDecoder* s, int core_rate) {
  s->core_rate = core_rate;
  s->dual_rate = core_rate <= 24000;
  s->out_rate = s->dual_rate ? core_rate * 2 : core_rate;
  s->tables_valid = false;
  for (auto& c : s->ch) {
    c.~SbrChannel();
    new (&c) SbrChannel();
  }
}

float sbr_upsampling_factor(const SbrDecoder* s) { return s->dual_rate ? 2.0f : 1.0f; }

// Works in place on interleaved samples: 1024 per channel come in and, with dual_rate, 2048 go
// out, so t needs room for the larger count. All payloads are checked first, then parsed, and only
// then are samples written, so an error code means t is unchanged. Channel state parsed before the
// error is kept, though.
int sbr_apply(SbrDecoder* s, const SbrSlotStore* store, float* t, int channels, int bypass) {
  if (store->count == 0) {
    s->ch[0].sync = s->ch[1].sync == 2 ? 1 : s->ch[1].sync;
    // A frame without payloads falls back to plain upsampling. Only a header brings SBR back, and
    // since sync is then not 2 it forces a reset.
    s->ch[0].sync = 1;
    s->ch[1].sync = 1;
  }
  // check pass
  for (int i = 0; i < store->count; ++i) {
    const SbrPayload& p = store->payload[i];
    if (p.length < 1) return 15;
    if (p.ext_type == 14) {
      if (p.length < 2) return 14;
      uint32_t bits = uint32_t(p.length) * 8;
      // The checksum follows the first 4 bits, with four of its bits in byte 0 and six in byte 1,
      // and covers everything from bit 14 onwards.
      uint32_t want = ((p.data[0] & 0x0F) << 6) | (p.data[1] >> 2);
      if (crc10_bits(p.data, 14, bits - 14) != want) return 14;
    }
  }
  // parse pass
  int f = 0;
  for (int i = 0; i < store->count; ++i) {
    const SbrPayload& p = store->payload[i];
    if (p.is_pair != 0 && p.is_pair != 1) return 10;
    const int need = p.is_pair ? 2 : 1;
    if (f + need > channels) return 2;  // a slot gives at most its own channels
    Reader r{p.data, uint32_t(p.length) * 8};
    r.get(4);
    if (p.ext_type == 14) r.get(10);
    const int header_flag = r.get(1);
    if (r.fail) return 15;
    bool reset = false;
    if (header_flag) {
      Header h = s->ch[f].header;
      if (read_header(r, &h) != 0) return 12;
      Header& cur = s->ch[f].header;
      bool changed = h.start_freq != cur.start_freq || h.stop_freq != cur.stop_freq ||
                     h.xover_band != cur.xover_band || h.freq_scale != cur.freq_scale ||
                     h.alter_scale != cur.alter_scale || h.noise_bands != cur.noise_bands;
      // Repeating the same header on an active channel is not a reset, so its delta bases and gain
      // history carry on.
      reset = changed || s->ch[f].sync != 2 || !s->tables_valid;
      if (reset) {
        Header saved = s->table_header;
        bool was_valid = s->tables_valid;
        if (build_tables(s, h) != 0) {
          s->table_header = saved;
          s->tables_valid = was_valid && build_tables(s, saved) == 0;
          return 13;
        }
      }
      cur = h;
      if (p.is_pair) s->ch[f + 1].header = h;
    }
    if (reset) {
      for (int k = 0; k < need; ++k) {
        SbrChannel& c = s->ch[f + k];
        c.sync = 2;
        c.reset = true;
        c.fd = FrameData{};
        // Time deltas in the next payload must not build on values that belong to the old band
        // layout.
        std::memset(c.prev_env, 0, sizeof(c.prev_env));
        std::memset(c.prev_noise, 0, sizeof(c.prev_noise));
      }
    }
    if (s->ch[f].sync == 2) {
      int rc = p.is_pair ? read_cpe(r, s, &s->ch[f], &s->ch[f + 1]) : read_sce(r, s, &s->ch[f]);
      if (rc != 0) return 5;
    }
    f += need;
  }
  // output pass
  float* work = t;
  static thread_local float out[2 * 2048];
  const bool grouped = s->ch[0].sync == 2 && store->count > 0;
  int fch = 0;
  const int groups = grouped ? store->count : 1;
  for (int gi = 0; gi < groups; ++gi) {
    // Without active SBR on the first channel the element layout does not matter, and all channels
    // are handled as one group.
    const int n = grouped ? (store->payload[gi].is_pair ? 2 : 1) : channels;
    const bool active = s->ch[fch].sync == 2;
    if (active) {
      delta_decode(s, &s->ch[fch]);
      if (n == 2) delta_decode(s, &s->ch[fch + 1]);
      if (n == 2 && s->ch[fch].fd.coupling) {
        unmap_coupled(s, &s->ch[fch], &s->ch[fch + 1]);
      } else {
        dequantise(s, &s->ch[fch]);
        if (n == 2) dequantise(s, &s->ch[fch + 1]);
      }
    }
    for (int k = 0; k < n && fch + k < channels; ++k) {
      float* dst = out;
      if (bypass || !s->dual_rate) {
        const int factor = s->dual_rate ? 2 : 1;
        // Doubling the rate here is plain repetition: samples a, b become a, a, b, b. The filter
        // bank memories do not advance.
        for (int i = 0; i < 1024; ++i)
          for (int r = 0; r < factor; ++r) dst[i * factor + r] = work[i * channels + fch + k];
      } else {
        process_channel(s, &s->ch[fch + k], work + fch + k, channels, dst, active);
      }
      const int count = s->dual_rate ? 2048 : 1024;
      // Touches only this channel's places in the interleaving, so the input of the channels still
      // to come stays intact.
      for (int i = 0; i < count; ++i) work[i * channels + fch + k] = dst[i];
    }
    fch += n;
  }
  return 0;
}

}  // namespace kvl_aacdec
