// Individual channel stream: ICS information, sections, scale factors, pulse, TNS and
// spectral data, dequantised and scaled into window order.
#include <cmath>

#include "aacdec_internal.h"

namespace kvl_aacdec {

int read_ics_info(DecoderHandle* h, IcsInfo* ics) {
  BitReader& br = h->br;
  br.get1();  // ics_reserved_bit
  ics->window_sequence = br.get(2);
  ics->window_shape = br.get1();
  ics->pred_present = 0;
  ics->pred_reset = 0;
  std::memset(ics->pred_used, 0, sizeof(ics->pred_used));
  if (ics->window_sequence == EIGHT_SHORT) {
    ics->max_sfb = br.get(4);
    int grouping = br.get(7);
    ics->num_windows = 8;
    ics->num_groups = 1;
    ics->group_len[0] = 1;
    for (int w = 1; w < 8; ++w) {
      if (grouping & (1 << (6 - (w - 1)))) {
        ics->group_len[ics->num_groups - 1]++;
      } else {
        ics->group_len[ics->num_groups++] = 1;
      }
    }
    ics->num_swb = kShortBands[h->sf_index].count;
    ics->swb = kShortBands[h->sf_index].offsets;
  } else {
    ics->max_sfb = br.get(6);
    ics->num_windows = 1;
    ics->num_groups = 1;
    ics->group_len[0] = 1;
    ics->num_swb = kLongBands[h->sf_index].count;
    ics->swb = kLongBands[h->sf_index].offsets;
    ics->pred_present = br.get1();
    if (ics->pred_present) {
      if (h->profile != 0) return -1;  // prediction exists in the Main profile only
      ics->pred_reset = br.get1();
      if (ics->pred_reset) ics->pred_reset_group = br.get(5);
      int limit = kPredMaxBands[h->sf_index];
      int n = ics->max_sfb < limit ? ics->max_sfb : limit;
      for (int b = 0; b < n; ++b) ics->pred_used[b] = uint8_t(br.get1());
    }
  }
  if (ics->max_sfb > ics->num_swb) return -1;
  return br.overrun ? -1 : 0;
}

namespace {

int read_section_data(DecoderHandle* h, Channel* c) {
  BitReader& br = h->br;
  const IcsInfo& ics = c->ics;
  const int bits = ics.window_sequence == EIGHT_SHORT ? 3 : 5;
  const uint32_t esc = (1u << bits) - 1;
  for (int g = 0; g < ics.num_groups; ++g) {
    int k = 0;
    while (k < ics.max_sfb) {
      int cb = br.get(4);
      int len = 0;
      uint32_t inc;
      do {
        inc = br.get(bits);
        len += int(inc);
        if (br.overrun) return -1;
      } while (inc == esc);
      if (k + len > ics.max_sfb) return -1;
      for (int i = 0; i < len; ++i) c->cb[g][k + i] = uint8_t(cb);
      k += len;
    }
    for (int b = ics.max_sfb; b < 64; ++b) c->cb[g][b] = ZERO_HCB;
  }
  return 0;
}

int read_scale_factors(DecoderHandle* h, Channel* c) {
  BitReader& br = h->br;
  const IcsInfo& ics = c->ics;
  int sf = c->global_gain;
  int is_pos = 0;
  int noise = c->global_gain - 90;
  bool noise_first = true;
  for (int g = 0; g < ics.num_groups; ++g) {
    for (int b = 0; b < ics.max_sfb; ++b) {
      switch (c->cb[g][b]) {
        case ZERO_HCB:
          c->sf[g][b] = 0;
          break;
        case INTENSITY_HCB:
        case INTENSITY_HCB2:
          is_pos += huff_decode(br, 0) - 60;
          c->sf[g][b] = int16_t(is_pos);
          break;
        case NOISE_HCB:
          if (!h->pns_enabled) return -1;
          if (noise_first) {
            noise += int(br.get(9)) - 256;
            noise_first = false;
          } else {
            noise += huff_decode(br, 0) - 60;
          }
          c->sf[g][b] = int16_t(noise);
          break;
        case RESERVED_HCB:
          return -1;
        default:
          sf += huff_decode(br, 0) - 60;
          if (sf < 0 || sf > 255) return -1;
          c->sf[g][b] = int16_t(sf);
          break;
      }
      if (br.overrun) return -1;
    }
  }
  return 0;
}

int read_tns(DecoderHandle* h, Channel* c) {
  BitReader& br = h->br;
  const IcsInfo& ics = c->ics;
  const bool is_long = ics.window_sequence != EIGHT_SHORT;
  TnsData& t = c->tns;
  for (int w = 0; w < ics.num_windows; ++w) {
    t.n_filt[w] = br.get(is_long ? 2 : 1);
    if (t.n_filt[w] == 0) continue;
    t.coef_res[w] = br.get1();
    int top = ics.num_swb;
    for (int f = 0; f < t.n_filt[w]; ++f) {
      int length = br.get(is_long ? 6 : 4);
      int order = br.get(is_long ? 5 : 3);
      int bottom = top - length < 0 ? 0 : top - length;
      t.start[w][f] = bottom;
      t.end[w][f] = top;
      t.order[w][f] = order;
      top = bottom;
      if (order) {
        t.direction[w][f] = br.get1();
        t.coef_compress[w][f] = br.get1();
        int nbits = 3 + t.coef_res[w] - t.coef_compress[w][f];
        for (int i = 0; i < order; ++i) {
          int v = int(br.get(nbits));
          if (v & (1 << (nbits - 1))) v -= 1 << nbits;  // sign extension
          t.coef[w][f][i] = int8_t(v);
        }
      }
    }
  }
  return br.overrun ? -1 : 0;
}

int get_escape(BitReader& br, int v) {
  int sign = v < 0 ? -1 : 1;
  int n = 4;
  while (br.get1()) {
    ++n;
    if (n > 30 || br.overrun) return INT32_MIN;
  }
  uint32_t word;
  if (n > 16) {
    uint32_t hi = br.get(n - 16);
    word = (hi << 16) | br.get(16);
  } else {
    word = br.get(n);
  }
  int64_t value = (int64_t{1} << n) + word;
  if (value > INT32_MAX) return INT32_MIN;
  return sign * int(value);
}

int read_spectral(DecoderHandle* h, Channel* c, int32_t* q) {
  BitReader& br = h->br;
  const IcsInfo& ics = c->ics;
  std::memset(q, 0, 1024 * sizeof(int32_t));
  int win = 0;
  for (int g = 0; g < ics.num_groups; ++g) {
    for (int b = 0; b < ics.max_sfb; ++b) {
      int cb = c->cb[g][b];
      if (cb == ZERO_HCB || cb >= NOISE_HCB) continue;
      const SpectralBook& book = kSpectralBooks[cb];
      const HuffTable& table = huff_tables()[cb];
      const int8_t(*unpacked)[4] = table.unpacked;
      const int width = ics.swb[b + 1] - ics.swb[b];
      for (int w = 0; w < ics.group_len[g]; ++w) {
        int32_t* out = q + (win + w) * 128 + ics.swb[b];
        for (int k = 0; k < width; k += book.dim) {
          int idx = huff_decode_table(br, table);
          if (br.overrun) return -1;
          int vals[4];
          const int8_t* u = unpacked[idx];
          for (int i = 0; i < book.dim; ++i) vals[i] = u[i];
          if (!book.is_signed) {
            // One sign bit per non-zero value, in order: read together.
            int n = 0;
            for (int i = 0; i < book.dim; ++i) n += vals[i] != 0;
            const uint32_t signs = br.get(n);
            for (int i = 0; i < book.dim; ++i) {  // without branches: the signs are random
              const int nonzero = vals[i] != 0;
              n -= nonzero;
              const int flip = -(static_cast<int>((signs >> n) & 1u) & nonzero);
              vals[i] = (vals[i] ^ flip) - flip;
            }
            if (cb == ESC_HCB) {
              for (int i = 0; i < 2; ++i) {
                if (vals[i] == 16 || vals[i] == -16) {
                  vals[i] = get_escape(br, vals[i]);
                  if (vals[i] == INT32_MIN) return -1;
                }
              }
            }
          }
          if (br.overrun) return -1;
          for (int i = 0; i < book.dim; ++i) out[k + i] = vals[i];
        }
      }
    }
    win += ics.group_len[g];
  }
  return 0;
}

}  // namespace

int read_ics(DecoderHandle* h, Channel* c, bool common_window, bool scale_flag) {
  BitReader& br = h->br;
  c->global_gain = br.get(8);
  if (!common_window && !scale_flag) {
    if (read_ics_info(h, &c->ics) != 0) return -1;
  }
  const IcsInfo& ics = c->ics;
  std::memset(c->cb, 0, sizeof(c->cb));
  std::memset(c->sf, 0, sizeof(c->sf));
  std::memset(c->corr_noise, 0, sizeof(c->corr_noise));
  if (read_section_data(h, c) != 0) return -1;
  if (read_scale_factors(h, c) != 0) return -1;

  int pulse_present = 0, pulse_num = 0, pulse_start = 0;
  int pulse_offset[4] = {}, pulse_amp[4] = {};
  c->tns_present = false;
  if (!scale_flag) {
    pulse_present = br.get1();
    if (pulse_present) {
      if (ics.window_sequence == EIGHT_SHORT) return -1;
      pulse_num = br.get(2) + 1;
      pulse_start = br.get(6);
      for (int i = 0; i < pulse_num; ++i) {
        pulse_offset[i] = br.get(5);
        pulse_amp[i] = br.get(4);
      }
    }
    c->tns_present = br.get1() != 0;
    if (c->tns_present && read_tns(h, c) != 0) return -1;
    const bool gain_control = br.get1() != 0;
    if (h->profile == 2) {
      // coupling channels 0 to 2 keep their gain data for their own band synthesis
      int stream = h->cur_slot;
      if (stream < 0) stream = h->cur_cc < 3 ? kMaxChannels + h->cur_cc : -1;
      if (ssr_read_gain_control(h, br, stream, ics.window_sequence, gain_control) != 0) return -1;
    }
    if (br.overrun) return -1;
  }

  int32_t q[1024];
  if (read_spectral(h, c, q) != 0) return -1;

  if (pulse_present && pulse_start <= ics.num_swb) {
    int k = pulse_start < ics.num_swb ? ics.swb[pulse_start] : 1024;
    for (int i = 0; i < pulse_num; ++i) {
      k += pulse_offset[i];
      if (k > 1023) break;
      if (q[k] > 0)
        q[k] += pulse_amp[i];
      else
        q[k] -= pulse_amp[i];
    }
  }

  // dequantise and scale, in window order
  float* spec = c->spec;
  std::memset(spec, 0, sizeof(c->spec));
  int win = 0;
  for (int g = 0; g < ics.num_groups; ++g) {
    for (int b = 0; b < ics.max_sfb; ++b) {
      int cb = c->cb[g][b];
      if (cb == ZERO_HCB || cb >= NOISE_HCB) continue;
      int sf = c->sf[g][b];
      float gain = sf == 0 ? 0.0f : h->sf_table[sf];
      for (int w = 0; w < ics.group_len[g]; ++w) {
        int base = (win + w) * 128;
        for (int k = ics.swb[b]; k < ics.swb[b + 1]; ++k) {
          // iq_table[0] is 0, and -(x * gain) is (-x) * gain exactly: no branch on the value.
          const int v = q[base + k];
          const uint32_t a = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
          const float m =
              (a < 8192 ? h->iq_table[a] : float(std::pow(double(a), 4.0 / 3.0))) * gain;
          uint32_t bits;
          std::memcpy(&bits, &m, 4);
          bits ^= uint32_t(v) & 0x80000000u;  // the sign of the value, without a branch
          std::memcpy(&spec[base + k], &bits, 4);
        }
      }
    }
    win += ics.group_len[g];
  }
  return 0;
}

}  // namespace kvl_aacdec
