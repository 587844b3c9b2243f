// Core creation and disposal, frame-store set-up, weight tables.
#include <cstdlib>
#include <new>

#include "mpeg_core.h"

namespace kvl_mpegvd {

namespace {

// Returns nullptr on failure. Blocks from here are released with plain free, as free_stores and
// DCD_DisposeVideoDecoder do.
void* aligned_alloc16(size_t size) {
  void* p = nullptr;
  if (posix_memalign(&p, 16, size) != 0) return nullptr;
  return p;
}

// Works on partly filled stores too, since free accepts null. Zeroing the recorded sizes makes
// Sequence_Needs_Realloc see a mismatch for any real picture size, so released stores cannot pass
// for reusable ones.
void free_stores(_MPEGVIDEO* m) {
  for (auto& s : m->store) {
    free(s.luma);
    free(s.chroma);
    s.luma = s.chroma = nullptr;
    s.damaged = false;
  }
  m->alloc_luma_w = m->alloc_luma_h = m->alloc_chroma_w = m->alloc_chroma_h = 0;
}

// Both chroma planes share one allocation, with the second starting chroma_plane bytes in. That is
// why only two pointers per store are ever freed.
void set_origins(uint8_t* o[3], const FrameStore& s, size_t chroma_plane) {
  o[0] = s.luma;
  o[1] = s.chroma;
  o[2] = s.chroma ? s.chroma + chroma_plane : nullptr;
}

}  // namespace

_VideoCtrl* Core_Ctrl(_MPEGVIDEO* m) { return m->ld.ctrl; }

uint32_t setupUNIT() { return 0x80; }

namespace {

// Sets up a new core; a previous one hands over its block memory, frame stores and weights.
int init_core(_MPEGVIDEO* m, _MPEGVIDEO* previous) {
  // Saturation table for indexes -384 to 639, reached through clip, which points at the entry for
  // 0: clip[-5] is 0 and clip[300] is 255.
  for (int i = -384; i < 640; ++i) m->clip_store[i + 384] = uint8_t(i < 0 ? 0 : i > 255 ? 255 : i);
  m->clip = m->clip_store + 384;
  // Ownership moves here. The pointers in the previous core are cleared so that its disposal in
  // DCD_ResetVideoDecoder does not free memory the new core now uses.
  if (previous) {
    m->block_mem = previous->block_mem;
    previous->block_mem = nullptr;
    for (int i = 0; i < 3; ++i) {
      m->store[i] = previous->store[i];
      previous->store[i] = FrameStore();
    }
    m->alloc_luma_w = previous->alloc_luma_w;
    m->alloc_luma_h = previous->alloc_luma_h;
    m->alloc_chroma_w = previous->alloc_chroma_w;
    m->alloc_chroma_h = previous->alloc_chroma_h;
    m->alloc_half = previous->alloc_half;
    std::memcpy(m->weight, previous->weight, sizeof m->weight);
    std::memcpy(m->weight_source, previous->weight_source, sizeof m->weight_source);
    std::memcpy(m->weight_built, previous->weight_built, sizeof m->weight_built);
  } else {
    // Room for 12 blocks of 64 coefficients, the largest block_count, plus 256 bytes.
    m->block_mem = aligned_alloc16(12 * 64 * sizeof(int16_t) + 256);
  }
  if (!m->block_mem) return -1;
  m->blocks = static_cast<int16_t*>(m->block_mem);
  std::memset(m->block_mem, 0, 12 * 64 * sizeof(int16_t) + 256);
  m->unit_bits = setupUNIT();
  m->downScaleHori = m->downScaleVert = 0;
  Load_Matrix_Zigzag(m->intra_q, nullptr);
  for (int i = 0; i < 64; ++i) m->non_intra_q[i] = 16;
  std::memcpy(m->chroma_intra_q, m->intra_q, 64);
  std::memcpy(m->chroma_non_intra_q, m->non_intra_q, 64);
  // The matrices must be in place first. After a hand-over only matrices that differ from their
  // recorded source are multiplied out again, but the w_ pointers still have to be aimed at this
  // core's own tables.
  DCD_Rebuild_Weights(m);
  Setup_form_prediction_Functions(m, false);
  Setup_IDCT_Functions(m, false, false);
  Setup_Decode_Block_Functions(m, false);
  return 0;
}

}  // namespace

// If the block memory cannot be allocated, the result is -1 but *core still holds the new object,
// so the caller has to dispose of it.
int DCD_InitVideoDecoder(_MPEGVIDEO** core) {
  if (!core) return -1;
  _MPEGVIDEO* m = new (std::nothrow) _MPEGVIDEO();
  *core = m;
  if (!m) return -1;
  return init_core(m, nullptr);
}

// The old core is disposed of in every case, after init_core has taken what it can reuse. If the
// new object cannot be allocated, *core ends up null and the old stores are gone. Store roles are
// not carried over; DCD_Initialize_Sequence assigns them again.
int DCD_ResetVideoDecoder(_MPEGVIDEO** core) {
  if (!core) return -1;
  if (!*core) return DCD_InitVideoDecoder(core);
  _MPEGVIDEO* previous = *core;
  _MPEGVIDEO* m = new (std::nothrow) _MPEGVIDEO();
  *core = m;
  const int result = m ? init_core(m, previous) : -1;
  DCD_DisposeVideoDecoder(&previous);
  return result;
}

// Accepts a null handle or an empty one, and clears the handle, so a second call does nothing.
void DCD_DisposeVideoDecoder(_MPEGVIDEO** core) {
  if (!core || !*core) return;
  _MPEGVIDEO* m = *core;
  free_stores(m);
  free(m->block_mem);
  delete m;
  *core = nullptr;
}

// Multiplies each matrix by every quantiser scale in advance, so block decoding needs one lookup
// per coefficient. With a matrix entry of 16 and code 9, the linear scale 18 gives 288 and the
// non-linear scale 10 gives 160.
void DCD_Rebuild_Weights(_MPEGVIDEO* m) {
  const uint8_t* mats[4] = {m->intra_q, m->non_intra_q, m->chroma_intra_q, m->chroma_non_intra_q};
  for (int k = 0; k < 4; ++k) {
    // Headers often repeat the same matrices; comparing 64 bytes saves 4096 products.
    if (m->weight_built[k] && std::memcmp(m->weight_source[k], mats[k], 64) == 0) continue;
    std::memcpy(m->weight_source[k], mats[k], 64);
    m->weight_built[k] = true;
    for (int t = 0; t < 2; ++t)
      for (int c = 0; c < 32; ++c) {
        uint32_t qs = t ? kNonLinearQuant[c] : uint32_t(2 * c);
        for (int i = 0; i < 64; ++i) m->weight[k][t][c][i] = mats[k][i] * qs;
      }
  }
  int code = m->quantiser_scale_code;
  int t = m->q_scale_type ? 1 : 0;
  m->w_intra = m->weight[0][t][code];
  m->w_non_intra = m->weight[1][t][code];
  m->w_chroma_intra = m->weight[2][t][code];
  m->w_chroma_non_intra = m->weight[3][t][code];
}

// Macroblock columns and rows; interlaced MPEG-2 rounds the rows up to whole field pairs.
static void macroblock_counts(const _MPEGVIDEO* m, int& mbw, int& mbh) {
  mbw = (m->horizontal_size + 15) / 16;
  // A 720-line picture has 45 rows when progressive but 46 when interlaced, so each field gets 23
  // whole rows.
  mbh = (!m->mpeg2 || m->progressive_sequence) ? (m->vertical_size + 15) / 16
                                               : 2 * ((m->vertical_size + 31) / 32);
}

// Planes the current sequence needs at the configured resolution.
static void wanted_geometry(const _MPEGVIDEO* m, int& lw, int& lh, int& cw, int& ch) {
  int mbw, mbh;
  macroblock_counts(m, mbw, mbh);
  lw = 16 * mbw;
  lh = 16 * mbh;
  cw = lw / 2;
  ch = lh / 2;
  // Only widths are halved. A 720x480 sequence then needs 360x480 luma and 180x240 for each chroma
  // plane.
  if (m->half) {
    lw /= 2;
    cw /= 2;
  }
}

bool Sequence_Needs_Realloc(const _MPEGVIDEO* m) {
  int lw, lh, cw, ch;
  wanted_geometry(m, lw, lh, cw, ch);
  // The half flag is compared as well because sizes alone can agree: 1440 wide at half width needs
  // the same planes as 720 wide at full width.
  return lw != m->alloc_luma_w || lh != m->alloc_luma_h || cw != m->alloc_chroma_w ||
         ch != m->alloc_chroma_h || m->half != m->alloc_half;
}

int DCD_Initialize_Sequence(_MPEGVIDEO* m) {
  // MPEG-1 has no extension to carry these fields, so they get the values that describe
  // progressive 4:2:0 frames.
  if (!m->mpeg2) {
    m->progressive_sequence = 1;
    m->progressive_frame = 1;
    m->picture_structure = 3;
    m->frame_pred_frame_dct = 1;
    m->chroma_format = 1;
    m->matrix_coefficients = 5;
  }
  macroblock_counts(m, m->mb_width, m->mb_height);
  m->coded_width = 16 * m->mb_width;
  m->coded_height = 16 * m->mb_height;
  m->chroma_width = m->chroma_format == 3 ? m->coded_width : m->coded_width / 2;
  m->chroma_height = m->chroma_format == 1 ? m->coded_height / 2 : m->coded_height;
  m->block_count = m->chroma_format == 1 ? 6 : m->chroma_format == 2 ? 8 : 12;

  // Stores of the same geometry are used again.
  const bool keep = m->store[0].luma && !Sequence_Needs_Realloc(m);
  if (!keep) free_stores(m);
  int lw, lh, cw, ch;
  wanted_geometry(m, lw, lh, cw, ch);
  if (lw <= 0 || lh <= 0) return -1;
  // Widened before multiplying so the product is not formed in int.
  size_t luma = size_t(lw) * lh, chroma_plane = size_t(cw) * ch;
  for (auto& s : m->store) {
    if (!keep) {
      // 16 spare bytes: interpolation may read one sample past a plane's last line.
      s.luma = static_cast<uint8_t*>(aligned_alloc16(luma + 16));
      s.chroma = static_cast<uint8_t*>(aligned_alloc16(2 * chroma_plane + 16));
    }
    // One failed allocation releases all three stores and zeroes their sizes, so the next call
    // starts afresh.
    if (!s.luma || !s.chroma) {
      free_stores(m);
      return -1;
    }
    // Black until a picture is decoded into the store.
    std::memset(s.luma, 16, luma + 16);
    std::memset(s.chroma, 128, 2 * chroma_plane + 16);
    s.damaged = false;
  }
  m->alloc_luma_w = lw;
  m->alloc_luma_h = lh;
  m->alloc_chroma_w = cw;
  m->alloc_chroma_h = ch;
  m->alloc_half = m->half;
  // Starting roles only. DCD_Decode_Picture swaps forward and backward before the first reference
  // picture, which therefore lands in store 1.
  m->backward_store = &m->store[0];
  m->forward_store = &m->store[1];
  m->aux_store = &m->store[2];
  set_origins(m->backward_ref, m->store[0], chroma_plane);
  set_origins(m->forward_ref, m->store[1], chroma_plane);
  set_origins(m->auxframe, m->store[2], chroma_plane);
  m->second_field = 0;
  return 0;
}

void DCD_Initialize_Buffer(_MPEGVIDEO* m, _VideoCtrl* ctrl) { m->ld.Init(ctrl); }

}  // namespace kvl_mpegvd
