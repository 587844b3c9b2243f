// Picture, slice and macroblock decoding; motion vector decoding.
#include <algorithm>
#include <utility>

#include "Getvlc.h"
#include "mpeg_core.h"

namespace kvl_mpegvd {

namespace {

// Bit flags held in the values of the macroblock type tables; one macroblock can carry several.
enum { MB_INTRA = 1, MB_PATTERN = 2, MB_BACKWARD = 4, MB_FORWARD = 8, MB_QUANT = 0x10 };

// The code tables, built once when the decoder's code is loaded.
const VlcTables& gPicVlc = Vlc();

// Takes the chroma plane size from the allocated geometry, which is smaller than the coded one at
// half width. The store must already have its memory.
void origins_of(uint8_t* o[3], const FrameStore* s, const _MPEGVIDEO* m) {
  o[0] = s->luma;
  o[1] = s->chroma;
  o[2] = s->chroma + size_t(m->alloc_chroma_w) * m->alloc_chroma_h;
}

// Each escape adds 33 to the code that ends the sequence, so an escape followed by 5 means 38;
// stuffing is dropped. The guard bounds endless runs of either. On failure the result 1 looks like
// a normal increment, so callers must test fault.
int get_mba_inc(_MPEGVIDEO* m) {
  const VlcTable& t = gPicVlc.mba;
  int val = 0;
  for (int guard = 0; guard < 4096; ++guard) {
    const VlcEntry& e = t.e[m->ld.Show(11)];
    if (e.len == 0) {
      m->fault = 1;
      return 1;
    }
    m->ld.Flush(e.len);
    if (e.value == kMbaEscape) {
      val += 33;
    } else if (e.value != kMbaStuffing) {
      return val + e.value;
    }
  }
  m->fault = 1;
  return 1;
}

// Returns 0 for an invalid code as well as for no change; only fault tells them apart.
int get_motion_code(_MPEGVIDEO* m) {
  const VlcTable& t = gPicVlc.motion;
  const VlcEntry& e = t.e[m->ld.Show(11)];
  if (e.len == 0) {
    m->fault = 1;
    return 0;
  }
  m->ld.Flush(e.len);
  return e.value;
}

// One bit 0 means 0, bits 10 mean 1 and bits 11 mean -1.
int get_dmvector(_MPEGVIDEO* m) {
  if (!m->ld.Get1()) return 0;
  return m->ld.Get1() ? -1 : 1;
}

// Adds the coded difference to the predictor and wraps the result into -lim to lim-1. With r_size
// 1 the limit is 32: predictor 30, code 2 and residual 1 add 4, and 34 wraps to -30. Full-pel
// vectors are halved for the sum and doubled again for storage.
void decode_motion_vector(int* pred, int r_size, int code, int residual, int full_pel) {
  int lim = 16 << r_size;
  int vec = full_pel ? (*pred >> 1) : *pred;
  if (code > 0) {
    vec += ((code - 1) << r_size) + residual + 1;
    if (vec >= lim) vec -= lim + lim;
  } else if (code < 0) {
    vec -= ((-code - 1) << r_size) + residual + 1;
    if (vec < -lim) vec += lim + lim;
  }
  *pred = full_pel ? vec * 2 : vec;
}

// Reads follow the bitstream order: horizontal code, residual and dmvector, then the same for
// vertical. A residual is present only when its size and the code are both nonzero.
void motion_vector(_MPEGVIDEO* m, int* PMV, int* dmvector, int h_r, int v_r, int dmv, int mvscale,
                   int full_pel) {
  int code = get_motion_code(m);
  int residual = (h_r != 0 && code != 0) ? int(m->ld.Get(h_r)) : 0;
  decode_motion_vector(&PMV[0], h_r, code, residual, full_pel);
  if (dmv) dmvector[0] = get_dmvector(m);
  code = get_motion_code(m);
  residual = (v_r != 0 && code != 0) ? int(m->ld.Get(v_r)) : 0;
  // Field vectors in a frame picture count field lines, while the predictor is kept in frame
  // lines. It is halved for the sum and doubled afterwards.
  if (mvscale) PMV[1] >>= 1;
  decode_motion_vector(&PMV[1], v_r, code, residual, full_pel);
  if (mvscale) PMV[1] *= 2;
  if (dmv) dmvector[1] = get_dmvector(m);
}

// PMV is indexed by vector number, direction s, then component. A single vector is copied to the
// second slot, so that a later macroblock with two vectors predicts from the right values. Dual
// prime sends no field select bit.
void motion_vectors(_MPEGVIDEO* m, int PMV[2][2][2], int* dmvector, int mvfs[2][2], int s,
                    int count, int mv_format_field, int h_r, int v_r, int dmv, int mvscale) {
  if (count == 1) {
    if (mv_format_field && !dmv) mvfs[1][s] = mvfs[0][s] = int(m->ld.Get1());
    motion_vector(m, PMV[0][s], dmvector, h_r, v_r, dmv, mvscale, 0);
    PMV[1][s][0] = PMV[0][s][0];
    PMV[1][s][1] = PMV[0][s][1];
  } else {
    mvfs[0][s] = int(m->ld.Get1());
    motion_vector(m, PMV[0][s], dmvector, h_r, v_r, dmv, mvscale, 0);
    mvfs[1][s] = int(m->ld.Get1());
    motion_vector(m, PMV[1][s], dmvector, h_r, v_r, dmv, mvscale, 0);
  }
}

struct Modes {
  int type = 0, motion_type = -1, count = 1, mv_format_field = 0, dmv = 0, mvscale = 0,
      dct_type = 0;
};

int macroblock_modes(_MPEGVIDEO* m, Modes& md) {
  const VlcTables& v = gPicVlc;
  const VlcTable* t;
  switch (m->picture_coding_type) {
    case 1:
      t = &v.mb_i;
      break;
    case 2:
      t = &v.mb_p;
      break;
    case 3:
      t = &v.mb_b;
      break;
    default:
      t = &v.mb_d;
      break;
  }
  const VlcEntry& e = t->e[m->ld.Show(t->bits)];
  if (e.len == 0) {
    m->fault = 1;
    return 1;
  }
  m->ld.Flush(e.len);
  md.type = e.value;
  bool frame = m->picture_structure == 3;
  if (md.type & (MB_FORWARD | MB_BACKWARD)) {
    // Frame prediction is implied when frame_pred_frame_dct is set; otherwise two bits choose the
    // type.
    md.motion_type = (frame && m->frame_pred_frame_dct) ? 2 : int(m->ld.Get(2));
  } else if ((md.type & MB_INTRA) && m->concealment_motion_vectors) {
    // Concealment vectors in intra macroblocks have no coded type, so it follows from the picture
    // structure.
    md.motion_type = frame ? 2 : 1;
  } else {
    md.motion_type = -1;
  }
  if (frame) {
    // In a frame picture type 1 is field prediction with two vectors, 2 is frame prediction and 3
    // is dual prime. In a field picture type 2 instead means two vectors, one for each 16x8 half.
    md.count = md.motion_type == 1 ? 2 : 1;
    md.mv_format_field = md.motion_type != 2;
    md.dmv = md.motion_type == 3;
    md.mvscale = md.mv_format_field;
  } else {
    md.count = md.motion_type == 2 ? 2 : 1;
    md.mv_format_field = 1;
    md.dmv = md.motion_type == 3;
    md.mvscale = 0;
  }
  // The bit is sent only where field DCT is allowed and the macroblock can have coefficients;
  // otherwise frame DCT applies.
  md.dct_type = (frame && !m->frame_pred_frame_dct && (md.type & (MB_INTRA | MB_PATTERN)))
                    ? int(m->ld.Get1())
                    : 0;
  return 0;
}

}  // namespace

// Scales the one coded vector to the opposite-parity fields and adds the small coded corrections.
// The result is halved for a field one period away and multiplied by 3/2 for one three periods
// away, with halves rounded away from zero. With the top field first, mvx 5 and correction 1 give
// 4 and 9.
void DCD_Dual_Prime_Arithmetic(_MPEGVIDEO* m, int DMV[2][2], const int* dmvector, int mvx,
                               int mvy) {
  auto h = [](int v) { return (v + (v > 0)) >> 1; };
  auto t = [](int v) { return (3 * v + (v > 0)) >> 1; };
  if (m->picture_structure == 3) {
    if (m->top_field_first) {
      DMV[0][0] = h(mvx) + dmvector[0];
      // The -1 and +1 make up for the vertical offset between lines of opposite parity.
      DMV[0][1] = h(mvy) + dmvector[1] - 1;
      DMV[1][0] = t(mvx) + dmvector[0];
      DMV[1][1] = t(mvy) + dmvector[1] + 1;
    } else {
      DMV[0][0] = t(mvx) + dmvector[0];
      DMV[0][1] = t(mvy) + dmvector[1] - 1;
      DMV[1][0] = h(mvx) + dmvector[0];
      DMV[1][1] = h(mvy) + dmvector[1] + 1;
    }
  } else {
    // A field picture predicts one field only, so DMV[1] is left untouched.
    DMV[0][0] = h(mvx) + dmvector[0];
    DMV[0][1] = h(mvy) + dmvector[1] + (m->picture_structure == 1 ? -1 : 1);
  }
}

namespace {

// Decodes the macroblocks of one slice; returns false when the slice was abandoned.
bool decode_slice(_MPEGVIDEO* m, int mb_addr, int limit) {
  // The caller has already turned the first increment into mb_addr, so the loop reads none for the
  // first macroblock. Predictors start from zero in every slice, which lets slices be decoded
  // independently.
  BitReader& ld = m->ld;
  int dc_dct_pred[3] = {0, 0, 0};
  int PMV[2][2][2] = {};
  int mvfs[2][2] = {};
  int dmvector[2] = {0, 0};
  int prev_type = 0;
  int prev_motion_type = 2;
  const bool frame = m->picture_structure == 3;
  const int pct = m->picture_coding_type;
  const int bcount = m->block_count;
  bool first = true;
  for (;;) {
    int inc = 1;
    if (!first) {
      if (ld.Show(23) == 0) return true;  // start code: the slice ends
      inc = get_mba_inc(m);
      if (m->fault) return false;
    }
    first = false;
    // Skipped macroblocks.
    for (int k = 1; k < inc; ++k) {
      // An increment of 4 means three skipped macroblocks. Each is checked, because a damaged
      // increment can lead past the picture.
      if (mb_addr >= limit) return false;
      dc_dct_pred[0] = dc_dct_pred[1] = dc_dct_pred[2] = 0;
      // A skipped macroblock in a P picture uses a zero vector. In a B picture the vectors and
      // direction of the preceding macroblock are used again.
      if (pct == 2) {
        PMV[0][0][0] = PMV[0][0][1] = PMV[1][0][0] = PMV[1][0][1] = 0;
      }
      int motion_type = frame ? 2 : 1;
      if (!frame) {
        // In a field picture the prediction comes from the field of the same parity.
        int sel = m->picture_structure == 2 ? 1 : 0;
        mvfs[0][0] = mvfs[0][1] = sel;
      }
      int stwtype = pct == 1 ? 8 : 0;
      int type = prev_type & ~MB_INTRA;
      int bx = 16 * (mb_addr % m->mb_width), by = 16 * (mb_addr / m->mb_width);
      DCD_motion_compensation(m, type, motion_type, PMV, mvfs, dmvector, stwtype, 0, 1, bx, by);
      ++m->mb_decoded;
      ++mb_addr;
    }
    if (mb_addr >= limit) return false;
    // Coded macroblock.
    Modes md;
    if (macroblock_modes(m, md)) return false;
    // The new scale stays in force for the macroblocks that follow, until another one is sent.
    if (md.type & MB_QUANT) Set_Quantiser_Scale(m, int(ld.Get(5)));
    bool intra = md.type & MB_INTRA;
    if (m->mpeg2) {
      if ((md.type & MB_FORWARD) || (intra && m->concealment_motion_vectors))
        motion_vectors(m, PMV, dmvector, mvfs, 0, md.count, md.mv_format_field, m->f_code[0][0] - 1,
                       m->f_code[0][1] - 1, md.dmv, md.mvscale);
      // After a bad vector code the bit position is meaningless, so the slice is given up before
      // more is read.
      if (m->fault) return false;
      if (md.type & MB_BACKWARD)
        motion_vectors(m, PMV, dmvector, mvfs, 1, md.count, md.mv_format_field, m->f_code[1][0] - 1,
                       m->f_code[1][1] - 1, 0, md.mvscale);
      if (m->fault) return false;
    } else {
      // MPEG-1 has one f_code per direction for both components, and one vector per direction.
      if (md.type & MB_FORWARD)
        motion_vector(m, PMV[0][0], dmvector, m->forward_f_code - 1, m->forward_f_code - 1, 0, 0,
                      m->full_pel_forward_vector);
      if (md.type & MB_BACKWARD)
        motion_vector(m, PMV[0][1], dmvector, m->backward_f_code - 1, m->backward_f_code - 1, 0, 0,
                      m->full_pel_backward_vector);
      if (m->fault) return false;
    }
    // A marker bit follows concealment vectors.
    if (intra && m->concealment_motion_vectors) ld.Flush(1);
    int cbp;
    if (md.type & MB_PATTERN) {
      const VlcTable& t = gPicVlc.cbp;
      const VlcEntry& e = t.e[ld.Show(9)];
      if (e.len == 0) {
        m->fault = 1;
        return false;
      }
      ld.Flush(e.len);
      cbp = e.value;
    } else {
      // Without a coded pattern an intra macroblock has all its blocks, 63 for six of them, and
      // other macroblocks have none.
      cbp = intra ? (1 << bcount) - 1 : 0;
    }
    for (int i = 0; i < bcount; ++i) {
      // The highest bit belongs to block 0: with six blocks, a pattern of 32 codes only the first.
      if (cbp & (1 << (bcount - 1 - i))) {
        // The block decoders write only the coefficients they read, so the rest must be zero
        // beforehand.
        std::fill_n(m->blocks + 64 * i, 64, int16_t{0});
        int r = intra ? m->decode_intra_block(m, i, dc_dct_pred) : m->decode_non_intra_block(m, i);
        if (r || m->fault) {
          // MPEG-2 block decoding reports a bad code only by its result, so the fault is recorded
          // here.
          m->fault = 1;
          return false;
        }
        m->not_coded[i] = 0;
      } else {
        m->not_coded[i] = 1;
      }
    }
    if (pct == 4) ld.Flush(1);  // end_of_macroblock
    int motion_type = md.motion_type;
    if (intra && !m->concealment_motion_vectors) {
      std::memset(PMV, 0, sizeof(PMV));
    }
    // DC prediction runs only across consecutive intra macroblocks.
    if (!intra) dc_dct_pred[0] = dc_dct_pred[1] = dc_dct_pred[2] = 0;
    // A P macroblock without a forward vector is still predicted, from the same position with a
    // zero vector.
    if (pct == 2 && !(md.type & MB_FORWARD) && !intra) {
      PMV[0][0][0] = PMV[0][0][1] = PMV[1][0][0] = PMV[1][0][1] = 0;
      if (frame) {
        motion_type = 2;
      } else {
        motion_type = 1;
        mvfs[0][0] = m->picture_structure == 2 ? 1 : 0;
      }
    }
    if (!m->mpeg2 && (md.type & (MB_FORWARD | MB_BACKWARD))) motion_type = 2;
    int bx = 16 * (mb_addr % m->mb_width), by = 16 * (mb_addr / m->mb_width);
    DCD_motion_compensation(m, md.type, motion_type, PMV, mvfs, dmvector, 0, md.dct_type, 0, bx,
                            by);
    ++m->mb_decoded;
    // Skipped macroblocks that follow take their prediction direction from here.
    prev_type = md.type;
    prev_motion_type = motion_type;
    ++mb_addr;
    (void)prev_motion_type;
  }
}

const uint8_t* find_start_code(const uint8_t* p, const uint8_t* end) {
  while (end - p >= 3) {
    // A byte above 1 cannot be part of 00 00 01, so none of the three positions can start a match.
    // Returns end when nothing is found, which makes the last slice run to the end of the data.
    if (p[2] > 1) {
      p += 3;
    } else if (p[0] == 0 && p[1] == 0 && p[2] == 1) {
      return p;
    } else {
      ++p;
    }
  }
  return end;
}

}  // namespace

// Called once for a frame picture or once for each field. The first field returns early with
// second_field set; damage checks and output wait for the second.
int DCD_Decode_Picture(_MPEGVIDEO* m) {
  if (m->picture_structure == 3) m->second_field = 0;
  const int pct = m->picture_coding_type;
  if (pct == 3) {
    // B pictures go to the auxiliary store, which keeps both references intact.
    m->current_store = m->aux_store;
  } else {
    // The older reference is overwritten by the new one. Swapping only before the first field
    // keeps both fields of a picture in one store.
    if (!m->second_field) std::swap(m->forward_store, m->backward_store);
    m->current_store = m->backward_store;
  }
  origins_of(m->forward_ref, m->forward_store, m);
  origins_of(m->backward_ref, m->backward_store, m);
  origins_of(m->auxframe, m->aux_store, m);
  origins_of(m->current_frame, m->current_store, m);
  if (!m->second_field) {
    m->mb_decoded = 0;
    m->current_store->damaged = false;
  }
  // The bottom field starts on the second line of each plane.
  if (m->picture_structure == 2) {
    m->current_frame[0] += m->alloc_luma_w;
    m->current_frame[1] += m->alloc_chroma_w;
    m->current_frame[2] += m->alloc_chroma_w;
  }
  const bool field = m->picture_structure != 3;
  int limit = m->mb_width * m->mb_height;
  if (field) limit /= 2;
  // With half_vert set, the bottom field of a B picture is not decoded. Its macroblocks are still
  // counted below, so the picture is not taken for incomplete.
  bool skip_body = m->half_vert && pct == 3 && m->picture_structure == 2;
  m->fault = 0;
  bool damaged = false;
  if (!skip_body) {
    BitReader& ld = m->ld;
    DCD_next_start_code(m);
    for (;;) {
      uint32_t code = ld.Show(32);
      if (code < 0x101 || code > 0x1AF) break;
      ld.Flush(32);
      // The slice ends at the next start code: reading is bounded there, so a damaged slice
      // cannot run into the start code that follows it.
      _VideoCtrl* c = ld.ctrl;
      const uint8_t* end = c->endPtr;
      // The reader has buffered bytes ahead. Going back by the whole bytes still held, less
      // padCount, gives the first unread byte; 32 bits without padding means four bytes back.
      const uint8_t* pos = c->readPtr - (ld.count / 8 - c->padCount);
      if (pos > end) pos = end;
      const uint8_t* slice_end = find_start_code(pos, end);
      c->readPtr = pos;
      c->endPtr = slice_end;
      ld.Init(c);
      int svp = int(code & 0xff);
      int ext = DCD_slice_header(m);
      int inc = get_mba_inc(m);
      // Start code 0x103 with no extension is row 2. At 45 macroblocks per row and an increment of
      // 1, the address is 90.
      int row = (ext << 7) + svp - 1;
      int addr = row * m->mb_width + inc - 1;
      // A slice outside the picture, or one whose first increment is invalid, is skipped alone.
      if (m->fault || addr >= limit) {
        damaged = true;
      } else if (!decode_slice(m, addr, limit)) {
        damaged = true;
      }
      // Decoding resumes at the slice end found earlier, however far the slice was read. Clearing
      // the fault and restoring the real end of data confines damage to one slice.
      m->fault = 0;
      c->readPtr = slice_end;
      c->endPtr = end;
      ld.Init(c);
      DCD_next_start_code(m);
    }
  } else {
    m->mb_decoded += limit;
  }
  if (damaged) m->current_store->damaged = true;
  if (field && !m->second_field) {
    m->second_field = 1;
    return 0;
  }
  // Macroblocks not reached, or references that were damaged, make the picture damaged.
  int total = m->mb_width * m->mb_height;
  // Both fields add to mb_decoded, so it is compared with the full frame.
  if (m->mb_decoded < total) m->current_store->damaged = true;
  if (pct == 2 && m->forward_store->damaged) m->current_store->damaged = true;
  if (pct == 3 && (m->forward_store->damaged || m->backward_store->damaged))
    m->current_store->damaged = true;
  // Removes the one-line offset of a bottom field before the writer sees the planes.
  origins_of(m->current_frame, m->current_store, m);
  if (m->output_enabled && m->writer) {
    // Restores display order. A B picture is written at once, while a new reference normally
    // releases the previous one. For decoding order I0 P3 B1 B2, decoding P3 writes I0, then B1
    // and B2 follow, and P3 waits for the next reference or DCD_Flush_Picture.
    if (pct == 3 || m->write_current) {
      m->writer(m, m->current_frame);
      m->output_damaged = m->current_store->damaged;
    } else {
      m->writer(m, m->forward_ref);
      m->output_damaged = m->forward_store->damaged;
    }
    m->output_written = true;
  }
  if (field) m->second_field = 0;
  return 0;
}

// Writes the last reference picture, which is otherwise held until another reference arrives. Does
// nothing without a writer or before the stores exist, and does not look at output_enabled.
void DCD_Flush_Picture(_MPEGVIDEO* m) {
  if (!m->writer || !m->backward_store || !m->backward_store->luma) return;
  origins_of(m->backward_ref, m->backward_store, m);
  m->writer(m, m->backward_ref);
  m->output_damaged = m->backward_store->damaged;
  m->output_written = true;
}

}  // namespace kvl_mpegvd
