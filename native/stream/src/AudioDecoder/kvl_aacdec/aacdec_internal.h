// Internal state and helpers of the AAC decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kv_aacdec.h"

namespace kvl_aacdec {

constexpr int kMaxChannels = 8;
constexpr int kMaxCoupling = 8;
constexpr int kCarryCapacity = 6144;
constexpr int kSlotUnlisted = 7;

enum WindowSequence { ONLY_LONG = 0, LONG_START = 1, EIGHT_SHORT = 2, LONG_STOP = 3 };
enum {
  ZERO_HCB = 0,
  ESC_HCB = 11,
  RESERVED_HCB = 12,
  NOISE_HCB = 13,
  INTENSITY_HCB2 = 14,
  INTENSITY_HCB = 15
};
enum { ID_SCE = 0, ID_CPE, ID_CCE, ID_LFE, ID_DSE, ID_PCE, ID_FIL, ID_END };

// ---- tables ----
struct SpectralBook {
  const uint16_t* codes;
  const uint8_t* bits;
  int size;
  int dim;
  int lav;
  bool is_signed;
};
struct BandTable {
  const uint16_t* offsets;
  int count;
};
extern const uint32_t kSfCodes[121];
extern const uint8_t kSfBits[121];
extern const SpectralBook kSpectralBooks[12];
extern const BandTable kLongBands[12];
extern const BandTable kShortBands[12];
extern const int kSampleRates[16];
extern const uint8_t kTnsMaxBandsLong[12];
extern const uint8_t kTnsMaxBandsShort[12];
extern const uint8_t kPredMaxBands[12];

// Fast Huffman lookup built once for all handles: a first level of kHuffRootBits bits and
// second-level tables for longer codes. Entry: value | (length << 16); length 0 with
// sub != 0 points to a sub-table.
struct HuffEntry {
  int32_t value;    // codebook index, or sub-table start when len == 0
  uint8_t len;      // code length (0: sub-table)
  uint8_t subbits;  // bits of the sub-table
};
struct HuffTable {
  HuffEntry* entries = nullptr;
  const int8_t (*unpacked)[4] = nullptr;  // spectral books: the values of each index
  int root_bits = 0;
  int max_len = 0;
};
// 0: scale factor book; 1..11 spectral books.
const HuffTable* huff_tables();

// ---- bit reader ----
struct BitReader {
  const uint8_t* data = nullptr;
  uint32_t size_bits = 0;
  uint32_t pos = 0;  // bits consumed
  bool overrun = false;

  void init(const uint8_t* d, uint32_t bytes) {
    data = d;
    size_bits = bytes * 8u;
    pos = 0;
    overrun = false;
  }
  // Up to 25 bits beyond pos, zero-padded past the end.
  uint32_t peek(int n) const {
    const uint32_t byte = pos >> 3;
    const uint32_t bytes = size_bits >> 3;
    uint32_t v;
    if (byte + 4 <= bytes) {
      const uint8_t* p = data + byte;
      v = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    } else {
      v = 0;
      for (uint32_t i = 0; i < 4; ++i) {
        v <<= 8;
        if (byte + i < bytes) v |= data[byte + i];
      }
    }
    v <<= (pos & 7);
    return n == 0 ? 0 : v >> (32 - n);
  }
  void skip(uint32_t n) {
    pos += n;
    if (pos > size_bits) {
      overrun = true;
      pos = size_bits;
    }
  }
  uint32_t get(int n) {
    if (n == 0) return 0;
    if (pos + static_cast<uint32_t>(n) > size_bits) {
      overrun = true;
      pos = size_bits;
      return 0;
    }
    uint32_t v = peek(n);
    pos += n;
    return v;
  }
  uint32_t get1() { return get(1); }
  uint32_t left() const { return size_bits - pos; }
  void byte_align() { skip((8 - (pos & 7)) & 7); }
};

// ---- stream data ----
struct IcsInfo {
  int window_sequence = 0;
  int window_shape = 0;
  int max_sfb = 0;
  int num_windows = 1;
  int num_groups = 1;
  int group_len[8] = {1};
  int num_swb = 0;                // bands per window
  const uint16_t* swb = nullptr;  // band offsets of one window
  int pred_present = 0;
  int pred_reset = 0;
  int pred_reset_group = 0;
  uint8_t pred_used[64] = {};
};

struct TnsData {
  int n_filt[8];
  int coef_res[8];
  int start[8][3];  // bands
  int end[8][3];
  int order[8][3];
  int direction[8][3];
  int coef_compress[8][3];
  int8_t coef[8][3][32];
};

struct PredState {
  float r0, r1, cor0, cor1, var0, var1;
};

struct Channel {
  alignas(16) float spec[1024];
  alignas(16) float time[2048];
  alignas(16) float overlap[1024];
  IcsInfo ics;
  uint8_t cb[8][64];
  int16_t sf[8][64];
  uint8_t ms[8][64];
  uint8_t corr_noise[8][64];  // noise band that repeats the left channel's noise
  int ms_kind = 0;
  bool tns_present = false;
  TnsData tns;
  int prev_shape = 0;
  PredState pred[1024];
  int global_gain = 0;
};

struct CouplingChannel {
  Channel* c = nullptr;  // the coupling channel's own stream (spec, ics, predictor)
  int ind_sw = 0;
  int domain = 0;
  int num_lists = 0;
  int num_targets = 0;
  int target_slot[16];
  int target_list[16];
  float gains[6][8][64];
  float time[1024];
  bool attached = false;
};

struct ProgramConfig {
  int tag = -1;
  int object_type = 0;
  int sf_index = 0;
  int num_front = 0, num_side = 0, num_back = 0, num_lfe = 0, num_assoc = 0, num_cc = 0;
  int front_cpe[16], front_tag[16];
  int side_cpe[16], side_tag[16];
  int back_cpe[16], back_tag[16];
  int lfe_tag[16];
  int assoc_tag[16];
  int cc_ind[16], cc_tag[16];
  int mono_mixdown = 0, stereo_mixdown = 0;
  int matrix_mixdown_present = 0, matrix_mixdown_idx = 0, pseudo_surround = 0;
  char comment[256] = {};
};

struct SlotInfo {
  bool present = false;
  int tag = 0;
  bool paired = false;
  bool left = false;
  int pair_slot = -1;
  bool sce = false;  // a single channel element (not LFE)
};

struct SbrPayload {
  int is_pair = 0;
  int ext_type = 0;
  int length = 0;
  uint8_t data[1024];
};
struct SbrSlotStore {
  int count = 0;
  SbrPayload payload[2];
};

struct DrcState {
  bool enabled = false;
  float cut = 0.0f;
  float boost = 0.0f;
  int prog_ref_level = 108;
  int target_level = 108;
  int blocks = 0;  // dynamic range blocks of this frame
  // per channel slot the bands of this frame
  int num_bands[kMaxChannels];
  int band_top[kMaxChannels][17];
  int sign[kMaxChannels][17];
  int ctl[kMaxChannels][17];
};

// Carry-over buffer: bytes left from earlier calls joined to the current input.
class Buffering {
 public:
  bool create(uint32_t capacity);
  void destroy();
  void clear();
  int lock(const uint8_t* input, uint64_t length);
  const uint8_t* peek(uint32_t n);
  const uint8_t* get(uint32_t n);
  uint64_t length() const { return carried_ + unread_; }
  int unlock();

 private:
  uint8_t* carry_ = nullptr;
  uint8_t* scratch_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t carried_ = 0;
  const uint8_t* read_ = nullptr;  // into carry_ while carried_, else into input
  const uint8_t* input_ = nullptr;
  uint64_t unread_ = 0;
  bool locked_ = false;
};

struct SbrDecoder;  // one per slot, in sbr files
struct SsrState;

struct DecoderHandle {
  // configuration
  int status = 0;
  int32_t key_input_size = 0;
  int32_t key_output_size = 0;
  int no_downmix = 0;  // key 7 stored inverted
  int32_t ssr_bands = 4;
  int32_t sbr_enabled = 0;
  int32_t pns_enabled = 0;
  int32_t dual_mono = 0;
  int32_t stereo_choice = 0;
  int32_t sbr_bypass = 0;

  // format
  bool adif = false, adts = false, header_read = false, first_frame = false;
  int profile = 0;
  int sf_index = 3;
  int out_rate = 48000;
  int adts_chan_config = 0;
  int adts_protection_absent = 1;
  int adts_num_blocks = 0;
  uint64_t frame_count = 0;
  Buffering buffering;

  // bit reader and CRC
  BitReader br;
  bool crc_enabled = false;
  uint8_t header_copy[9] = {};
  uint16_t crc_word = 0;

  // channel map
  int pce_tag = -1;
  ProgramConfig pce;
  bool default_config = true;
  int num_channels = 0;  // channels placed this frame
  int leading_sce = 0;
  bool cpe_seen = false;
  int front = 0, back = 0, lfe = 0;
  SlotInfo slot[kMaxChannels];
  int front_lr = 0, back_used = 0, front_elements = 0;
  int8_t pce_slot[2][16];         // slot of a listed element by (is_pair, tag), -1 unlisted
  int8_t frame_slot[2][16];       // slot of each element decoded in this frame
  int frame_order[kMaxChannels];  // slots in the order their elements came
  int frame_order_count = 0;
  int elements_sce = 0, elements_cpe = 0;
  int last_element_slot = -1;
  bool only_two_sce = false;

  Channel* ch[kMaxChannels] = {};
  // coupling
  CouplingChannel* cc[kMaxCoupling] = {};
  float* cc_overlap[3] = {};  // overlap of independently switched coupling channels 0 to 2
  int cc_prev_shape[3] = {};
  int num_cc = 0;
  float cc_scale[4] = {};

  DrcState drc;
  // data stream element
  int dse_tag = 0, dse_count = 0;
  uint8_t dse_bytes[512] = {};

  // window and transform state
  bool windows_built = false;
  float sine_long[1024], kbd_long[1024], sine_short[128], kbd_short[128];
  float iq_table[8192];  // |q|^(4/3)
  float sf_table[256];   // 2^((sf - 100) / 4)
  int cur_slot = -1;     // slot of the channel stream being read (-1 coupling)
  int cur_cc = 0;        // index of the coupling channel being read
  float fft_work[2 * 512 * 2];
  float twiddle_long[2048];  // pre- and post-twiddles for 1024 coefficients
  float twiddle_short[256];
  float fft_tw_long[512];  // 256 complex roots for a 512-point FFT
  float fft_tw_short[64];
  uint16_t bitrev_long[512];
  uint16_t bitrev_short[64];
  PredState pred_template[1];

  // perceptual noise substitution, per handle
  int64_t pns_state = 0;
  int64_t pns_saved[8][64] = {};

  // SBR
  bool sbr_present_frame = false;  // key 13
  bool sbr_active = false;
  bool sbr_double = false;  // SBR doubles the rate of this frame
  bool sbr_initialised = false;
  SbrSlotStore sbr_store[kMaxChannels];
  SbrDecoder* sbr[kMaxChannels] = {};
  float* sbr_work = nullptr;  // 2 x 2048 interleaved

  SsrState* ssr = nullptr;
};

// ---- functions ----
int decode_frame(DecoderHandle* h);  // one raw data block; 0 good
int get_prog_config(DecoderHandle* h, ProgramConfig* p);
int accept_pce_slots(DecoderHandle* h, const ProgramConfig& p);
void init_stream_tables(DecoderHandle* h);
void reset_state(DecoderHandle* h);
uint16_t crc16_bits(uint16_t crc, const uint8_t* data, uint32_t start_bit, uint32_t bits,
                    uint32_t protected_len);

int read_ics(DecoderHandle* h, Channel* c, bool common_window, bool scale_flag);
int read_ics_info(DecoderHandle* h, IcsInfo* ics);
int huff_decode(BitReader& br, int book);
// huff_decode with the book's table at hand, for the spectral loop.
inline int huff_decode_table(BitReader& br, const HuffTable& t) {
  HuffEntry e = t.entries[br.peek(t.root_bits)];
  if (e.len == 0) {
    if (e.subbits == 0) {
      br.overrun = true;
      return 0;
    }
    const uint32_t sub = br.peek(t.root_bits + e.subbits) & ((1u << e.subbits) - 1);
    e = t.entries[e.value + sub];
    if (e.len == 0) {
      br.overrun = true;
      return 0;
    }
  }
  br.skip(e.len);
  return e.value;
}

void ms_stereo(Channel* l, Channel* r);
void intensity_stereo(Channel* l, Channel* r);
void pns_channel(DecoderHandle* h, Channel* c, Channel* left_of_pair);
void predict(DecoderHandle* h, Channel* c);
void predict_reset(DecoderHandle* h, Channel* c);
void pns_predict_reset(Channel* c);
void tns_apply(DecoderHandle* h, Channel* c);
void reset_predictors(PredState* p, int n);

void build_windows(DecoderHandle* h);
// Rising half (n / 2 values) of the Kaiser-Bessel derived window of length n.
void kbd_window(float* w, int n, double alpha);
// Tables of an inverse MDCT of m coefficients: twiddle 2m floats, fft_tw m / 2 floats, bitrev
// m / 2 entries.
void build_imdct_tables(int m, float* twiddle, float* fft_tw, uint16_t* bitrev);
// Inverse MDCT of m (at most 1024) coefficients into 2m time values, scaled by 2 / 2m; work
// holds m floats.
void imdct_core(const float* x, float* y, int m, const float* twiddle, const float* fft_tw,
                const uint16_t* bitrev, float* work);
// The butterfly stages of length 8 and up of the n-point complex FFT (interleaved re/im,
// twiddles exp(-2 pi i j / n) for j < n / 2): the plain form and an SSE2 form with the same
// operations in the same order per value, so both give the same bits. imdct_core uses the
// form chosen once by the processor's features.
void fft_stages_plain(float* d, int n, const float* tw);
#if defined(ZEPH_IPP_SIMD) && defined(__SSE2__)
#define KVL_AACDEC_FFT_SSE2 1
void fft_stages_sse2(float* d, int n, const float* tw);
#endif
int filterbank(DecoderHandle* h, const IcsInfo& ics, int prev_shape, const float* spec,
               float* overlap, float* out);
uint32_t convert_pcm(DecoderHandle* h, uint8_t* out, bool write);
uint32_t frame_pcm_bound(const DecoderHandle* h);

int read_coupling(DecoderHandle* h);
void apply_coupling(DecoderHandle* h, int slot, int stage);
int ind_coupling(DecoderHandle* h);
int read_drc(DecoderHandle* h, BitReader& br, int count_bytes);
void apply_drc(DecoderHandle* h, int slot, Channel* c);

// SBR and SSR
SbrDecoder* sbr_open();
void sbr_close(SbrDecoder* s);
void sbr_init(SbrDecoder* s, int core_rate);
float sbr_upsampling_factor(const SbrDecoder* s);
int sbr_apply(SbrDecoder* s, const SbrSlotStore* store, float* time_data, int channels, int bypass);
// SSR streams: channel slots 0 to 7, then coupling channels 0 to 2.
constexpr int kSsrStreams = kMaxChannels + 3;
SsrState* ssr_create();
void ssr_destroy(SsrState* s);
void ssr_reset(SsrState* s);
// Reads gain_control_data (when present) of one stream; stream -1 reads and drops it.
int ssr_read_gain_control(DecoderHandle* h, BitReader& br, int stream, int window_sequence,
                          bool present);
// Band synthesis of one stream: 1,024 spectral lines to 1,024 time samples.
int ssr_synthesis(DecoderHandle* h, int stream, const IcsInfo& ics, int prev_shape,
                  const float* spec, float* out);

}  // namespace kvl_aacdec
