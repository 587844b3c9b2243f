// Block decoding: run-level decoding of one 8x8 block and dequantisation.
#include "Getvlc.h"
#include "mpeg_core.h"

namespace kvl_mpegvd {

namespace {

// The tables, built once when the decoder's code is loaded.
const VlcTables& gVlc = Vlc();

inline int get_dc_diff(_MPEGVIDEO* m, bool luma) {
  const VlcTable& t = luma ? gVlc.dc_luma : gVlc.dc_chroma;
  const VlcEntry& e = t.e[m->ld.Show(t.bits)];
  m->ld.Flush(e.len);
  int size = e.value;
  if (size == 0) return 0;
  int v = int(m->ld.Get(size));
  if (!(v >> (size - 1))) v -= (1 << size) - 1;
  return v;
}

// Looks up one coefficient code; returns nullptr for an invalid code.
inline const DctEntry* lookup(const DctTable& t, uint32_t top16) {
  if (top16 >= 0x200) return &t.a[top16 >> 6];
  if (top16 < 0x10) return nullptr;
  return &t.b[top16];
}

inline int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

enum CoefResult { kCoef, kEndOfBlock, kBadCode };

// Reads one run/level code. The first coefficient of a non-intra block has the short form
// "1s". Escapes: MPEG-2 a 12-bit level (0 and -2048 forbidden), MPEG-1 an 8-bit level with
// 16-bit extensions.
template <bool kMpeg2>
inline CoefResult read_coef(BitReader& ld, const DctTable& tab, bool first_non_intra, int& run,
                            int& level, bool& neg) {
  uint32_t top = ld.Show(16);
  if (first_non_intra && (top & 0x8000)) {
    run = 0;
    level = 1;
    neg = (top >> 14) & 1;  // the sign follows the code in the bits already shown
    ld.Flush(2);
    return kCoef;
  }
  const DctEntry* e = lookup(tab, top);
  if (!e || e->len == 0) return kBadCode;
  if (e->run == kEob) {
    ld.Flush(e->len);
    return kEndOfBlock;
  }
  if (e->run != kEsc) {
    run = e->run;
    level = e->level;
    if (e->len < 16) {  // code and sign in one step
      neg = (top >> (15 - e->len)) & 1;
      ld.Flush(e->len + 1);
    } else {
      ld.Flush(e->len);
      neg = ld.Get1();
    }
    return kCoef;
  }
  ld.Flush(6);
  run = int(ld.Get(6));
  int lv;
  if (kMpeg2) {
    lv = int(ld.Get(12));
    if ((lv & 0x7ff) == 0) return kBadCode;
    if (lv & 0x800) lv -= 4096;
  } else {
    lv = int(ld.Get(8));
    if (lv == 0x80) {
      lv = int(ld.Get(8)) - 256;
    } else if (lv == 0x00) {
      lv = int(ld.Get(8));
    } else if (lv > 127) {
      lv -= 256;
    }
    if (lv == 0) return kBadCode;
  }
  neg = lv < 0;
  level = neg ? -lv : lv;
  return kCoef;
}

// The coefficients of one block after the first one given (i) into blk; 1 for a bad code.
template <bool kIntra>
inline int mpeg2_coefficients(BitReader& ld, int16_t* blk, int i, int parity, const uint32_t* w,
                              const DctTable& tab, const uint8_t* scan) {
  bool firstNonIntra = !kIntra;
  for (;;) {
    int run, level;
    bool neg;
    CoefResult r = read_coef<true>(ld, tab, firstNonIntra, run, level, neg);
    firstNonIntra = false;
    if (r == kEndOfBlock) break;
    if (r == kBadCode) return 1;
    i += run;
    if (i > 63) return 1;
    int pos = scan[i];
    uint32_t prod =
        kIntra ? (uint32_t(level) * w[pos]) >> 4 : ((2u * uint32_t(level) + 1u) * w[pos]) >> 5;
    int val = prod > 2048u ? 2048 : int(prod);
    // The sign without a branch on it (it is as likely one way as the other).
    const int sign = -int(neg);
    val = (val ^ sign) - sign;
    val = val > 2047 ? 2047 : val;  // saturation to -2048..2047
    blk[pos] = int16_t(val);
    parity ^= val;
    ++i;
  }
  // Mismatch control: an even sum toggles the lowest bit of the last coefficient.
  if (!(parity & 1)) blk[63] ^= 1;
  return 0;
}

template <bool kIntra>
int decode_mpeg2_ac(_MPEGVIDEO* m, int16_t* blk, int i, int parity, const uint32_t* w,
                    const DctTable& tab) {
  // A copy of the reader the compiler keeps in registers, given back whatever the result.
  BitReader ld = m->ld;
  const int r =
      mpeg2_coefficients<kIntra>(ld, blk, i, parity, w, tab, gScanTable[m->alternate_scan]);
  m->ld = ld;
  return r;
}

int Decode_MPEG2_Intra_Block(_MPEGVIDEO* m, int comp, int* dc_dct_pred) {
  int16_t* blk = m->blocks + 64 * comp;
  int cc = comp < 4 ? 0 : (comp & 1) + 1;
  int diff = get_dc_diff(m, cc == 0);
  dc_dct_pred[cc] = int(int16_t(dc_dct_pred[cc] + diff));
  // The predictor restarts at 0, so this value is 1024 below the standard's reconstruction;
  // the intra transforms add 128 to every sample. Saturate on the standard's value.
  int dc = dc_dct_pred[cc] * (1 << (3 - m->intra_dc_precision));
  dc = clamp(dc + 1024, -2048, 2047) - 1024;
  blk[0] = int16_t(dc);
  const uint32_t* w = (cc == 0 || m->chroma_format == 1) ? m->w_intra : m->w_chroma_intra;
  const DctTable& tab = m->intra_vlc_format ? gVlc.b15 : gVlc.b14;
  return decode_mpeg2_ac<true>(m, blk, 1, dc, w, tab);
}

int Decode_MPEG2_Non_Intra_Block(_MPEGVIDEO* m, int comp) {
  int16_t* blk = m->blocks + 64 * comp;
  int cc = comp < 4 ? 0 : 1;
  const uint32_t* w = (cc == 0 || m->chroma_format == 1) ? m->w_non_intra : m->w_chroma_non_intra;
  return decode_mpeg2_ac<false>(m, blk, 0, 0, w, gVlc.b14);
}

// MPEG-1: oddification, limits -2048..2047.
template <bool kIntra>
int decode_mpeg1_ac(_MPEGVIDEO* m, int16_t* blk, int i) {
  BitReader& ld = m->ld;
  const uint8_t* scan = gScanTable[0];
  const uint8_t* W = kIntra ? m->intra_q : m->non_intra_q;
  const DctTable& tab = gVlc.b14;
  for (;;) {
    int run, level;
    bool neg;
    CoefResult r = read_coef<false>(ld, tab, !kIntra && i == 0, run, level, neg);
    if (r == kEndOfBlock) break;
    i += run;
    if (r == kBadCode || i > 63) {
      m->fault = 1;
      return 1;
    }
    int pos = scan[i];
    int val;
    if (kIntra) {
      int g = level * m->quantiser_scale * W[pos];
      val = g < 8 ? 0 : (((g >> 3) - 1) | 1);
    } else {
      int g = (2 * level + 1) * m->quantiser_scale * W[pos];
      val = g < 16 ? 0 : (((g >> 4) - 1) | 1);
    }
    val = neg ? (val > 2048 ? -2048 : -val) : (val > 2047 ? 2047 : val);
    blk[pos] = int16_t(val);
    ++i;
  }
  return 0;
}

int Decode_MPEG1_Intra_Block(_MPEGVIDEO* m, int comp, int* dc_dct_pred) {
  int16_t* blk = m->blocks + 64 * comp;
  int cc = comp < 4 ? 0 : (comp & 1) + 1;
  dc_dct_pred[cc] = int(int16_t(dc_dct_pred[cc] + get_dc_diff(m, cc == 0)));
  blk[0] = int16_t(clamp(dc_dct_pred[cc] * 8, -3072, 1023));
  if (m->picture_coding_type == 4) return 0;
  return decode_mpeg1_ac<true>(m, blk, 1);
}

int Decode_MPEG1_Non_Intra_Block(_MPEGVIDEO* m, int comp) {
  return decode_mpeg1_ac<false>(m, m->blocks + 64 * comp, 0);
}

int Intra_Block(_MPEGVIDEO* m, int comp, int* dc) {
  return m->mpeg2 ? Decode_MPEG2_Intra_Block(m, comp, dc) : Decode_MPEG1_Intra_Block(m, comp, dc);
}
int Non_Intra_Block(_MPEGVIDEO* m, int comp) {
  return m->mpeg2 ? Decode_MPEG2_Non_Intra_Block(m, comp) : Decode_MPEG1_Non_Intra_Block(m, comp);
}

}  // namespace

// Coefficients are stored in raster order at every resolution: the reduced transforms read
// the low-frequency corner directly.
bool Setup_Decode_Block_Functions(_MPEGVIDEO* m, bool half) {
  if (!m) return false;
  (void)half;
  m->decode_intra_block = Intra_Block;
  m->decode_non_intra_block = Non_Intra_Block;
  return true;
}

}  // namespace kvl_mpegvd
