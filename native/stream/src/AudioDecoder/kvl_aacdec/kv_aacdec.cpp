// Decoder handles, configuration keys, stream format detection, ADTS/ADIF framing and the
// per-call decoding loop.
#include <cmath>
#include <cstdlib>
#include <new>

#include "aacdec_internal.h"

using kvl_aacdec::Buffering;
using kvl_aacdec::DecoderHandle;

namespace kvl_aacdec {
namespace {

// Runs a decoder handle through its life: allocation, configuration, decoding and reset. Keys are
// stored while status is 0, KVAACD_detectConfigure freezes most of them, and KVAACD_decode then
// moves status to 2 once PCM comes out or to 3 on an empty call without output. Each decode call
// locks the input into the carry buffer, frames it as ADTS or ADIF, hands the bits to decode_frame
// and lets unlock deal with what is left. The first two frames of a stream are decoded but give no
// PCM. KVAACD_releaseConfigure returns the handle to status 0.
constexpr int kMaxDamagedPerCall = 12;

// Memory from here is released with std::free and no destructor call, so types placed in it must
// not own resources of their own.
void* aligned_zalloc(size_t bytes) {
  void* p = nullptr;
  if (posix_memalign(&p, 16, bytes) != 0) return nullptr;
  std::memset(p, 0, bytes);
  return p;
}

// Also takes a half-built handle: createHandle stops at the first failed allocation, so the
// pointers it did not reach must be null from construction.
void free_handle(DecoderHandle* h) {
  if (!h) return;
  for (int i = 0; i < kMaxChannels; ++i) std::free(h->ch[i]);
  for (int i = 0; i < kMaxCoupling; ++i) {
    // The inner channel goes first, as its pointer lives in the struct freed next.
    if (h->cc[i]) std::free(h->cc[i]->c);
    std::free(h->cc[i]);
  }
  for (int i = 0; i < 3; ++i) std::free(h->cc_overlap[i]);
  for (int i = 0; i < kMaxChannels; ++i) sbr_close(h->sbr[i]);
  std::free(h->sbr_work);
  ssr_destroy(h->ssr);
  h->buffering.destroy();
  delete h;
}

// Each factor is the square of the one before it, from 2^(1/8) up to 2.
void init_cc_scales(DecoderHandle* h) {
  h->cc_scale[0] = std::pow(2.0f, 0.125f);
  h->cc_scale[1] = std::pow(2.0f, 0.25f);
  h->cc_scale[2] = std::pow(2.0f, 0.5f);
  h->cc_scale[3] = 2.0f;
}

// Channel count of a program configuration.
int program_channels(const ProgramConfig& p) {
  // A channel pair counts as two, a single element as one. Two front elements of which one is a
  // pair, one back pair and one LFE make 3 + 2 + 1 = 6.
  int n = 0;
  for (int i = 0; i < p.num_front; ++i) n += p.front_cpe[i] ? 2 : 1;
  for (int i = 0; i < p.num_side; ++i) n += p.side_cpe[i] ? 2 : 1;
  for (int i = 0; i < p.num_back; ++i) n += p.back_cpe[i] ? 2 : 1;
  return n + p.num_lfe;
}

struct AdtsHeader {
  int id, layer, protection_absent, profile, sf_index, private_bit, channel_config;
  int original, home, cib, cis, frame_length, fullness, num_blocks;
};

// Needs seven readable bytes at p. The fields are filled in before the last check, so a may hold
// values of a rejected header.
bool parse_adts(const uint8_t* p, AdtsHeader* a) {
  if (p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) return false;
  a->id = (p[1] >> 3) & 1;
  a->layer = (p[1] >> 1) & 3;
  a->protection_absent = p[1] & 1;
  a->profile = p[2] >> 6;
  a->sf_index = (p[2] >> 2) & 15;
  a->private_bit = (p[2] >> 1) & 1;
  a->channel_config = ((p[2] & 1) << 2) | (p[3] >> 6);
  a->original = (p[3] >> 5) & 1;
  a->home = (p[3] >> 4) & 1;
  a->cib = (p[3] >> 3) & 1;
  a->cis = (p[3] >> 2) & 1;
  // The 13-bit length spans three bytes and counts the header too: low bits 1 in p[3], 0x20 in
  // p[4] and 3 in the top of p[5] give 2048 + 256 + 3 = 2307.
  a->frame_length = ((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5);
  a->fullness = ((p[5] & 0x1F) << 6) | (p[6] >> 2);
  a->num_blocks = p[6] & 3;
  if (a->layer != 0 || a->profile == 3 || a->sf_index > 11) return false;
  return true;
}

// Skips to the next byte pair that may start an ADTS header, starting one byte on.
void search_syncword(Buffering& b) {
  // The byte at the current position was already rejected as a header; without dropping it the
  // search would find the same place again and the caller would loop forever.
  if (!b.get(1)) return;
  for (;;) {
    uint64_t avail = b.length();
    if (avail < 2) return;
    uint32_t n = avail < 1024 ? uint32_t(avail) : 1024u;
    const uint8_t* p = b.peek(n);
    if (!p) return;
    for (uint32_t i = 0; i + 1 < n; ++i) {
      if (p[i] == 0xFF && (p[i + 1] & 0xF0) == 0xF0) {
        if (i) b.get(i);
        return;
      }
    }
    // Keeps the last byte of the window, since it may be the 0xFF of a pair whose second byte
    // comes next. A window under 1024 bytes was all there was, so the search ends there and goes
    // on with later input.
    b.get(n - 1);
    if (n < 1024) return;
  }
}

int read_adif_header(DecoderHandle* h) {
  BitReader& br = h->br;
  // The 32-bit marker is read in two halves of 16 bits.
  uint32_t id = (br.get(16) << 16);
  id |= br.get(16);
  if (id != 0x41444946u) return -1;
  if (br.get1()) {
    for (int i = 0; i < 9; ++i) br.get(8);
  }
  br.get1();
  br.get1();
  int bitstream_type = br.get1();
  br.get(16);
  br.get(7);
  // The field stores the count less one, so there are 1 to 16 program configurations.
  int num_pce = br.get(4) + 1;
  for (int i = 0; i < num_pce; ++i) {
    // Only this stream type carries the 20-bit buffer fullness before each program configuration.
    if (bitstream_type == 0) {
      br.get(16);
      br.get(4);
    }
    ProgramConfig p;
    int tag = get_prog_config(h, &p);
    if (tag < 0) return -1;
    // The first configuration fixes the tag. Later ones with other tags are parsed only to move
    // the reader on, while one with the same tag replaces the first.
    if (h->pce_tag < 0) h->pce_tag = tag;
    if (tag == h->pce_tag) {
      h->pce = p;
      h->profile = p.object_type;
      // Indices above 11 have no usable rate here, so they fall back to index 3, the same default
      // that reset_state sets.
      h->sf_index = p.sf_index <= 11 ? p.sf_index : 3;
      h->out_rate = kSampleRates[h->sf_index];
      h->default_config = false;
      if (accept_pce_slots(h, p) != 0) return -1;
    }
  }
  return br.overrun ? -1 : 0;
}

}  // namespace

// Resets the predictors, coupling overlap and DRC levels, which needs all channels allocated. It
// runs at creation and again at the start of each stream, because reset_state leaves the
// predictors and windows alone.
void init_stream_tables(DecoderHandle* h) {
  for (int i = 0; i < kMaxCoupling; ++i) reset_predictors(h->cc[i]->c->pred, 1024);
  for (int i = 0; i < 3; ++i) std::memset(h->cc_overlap[i], 0, 1024 * sizeof(float));
  h->drc.prog_ref_level = 108;
  h->drc.target_level = 108;
  h->drc.blocks = 0;
  for (int i = 0; i < kMaxChannels; ++i) reset_predictors(h->ch[i]->pred, 1024);
  build_windows(h);
}

// Brings back the defaults and keeps all allocations. Status 0 makes the keys writable again, and
// the cleared format flags make the next decode call detect the format and run init_stream_tables
// anew.
void reset_state(DecoderHandle* h) {
  for (int i = 0; i < kMaxChannels; ++i) {
    Channel* c = h->ch[i];
    std::memset(c->overlap, 0, sizeof(c->overlap));
    std::memset(c->time, 0, sizeof(c->time));
    c->prev_shape = 0;
  }
  for (int i = 0; i < 3; ++i) {
    std::memset(h->cc_overlap[i], 0, 1024 * sizeof(float));
    h->cc_prev_shape[i] = 0;
  }
  h->br = BitReader{};
  h->frame_count = 0;
  h->adif = h->adts = h->header_read = h->first_frame = false;
  h->sbr_initialised = h->sbr_active = h->sbr_double = h->sbr_present_frame = false;
  h->status = 0;
  h->key_input_size = 0;
  h->key_output_size = 0;
  // Stored inverted: 0 here reads back as 1 through KVAACD_KEY_DOWNMIX.
  h->no_downmix = 0;
  h->ssr_bands = 4;
  h->sbr_enabled = 0;
  h->pns_enabled = 0;
  h->dual_mono = 0;
  h->stereo_choice = 0;
  h->sbr_bypass = 0;
  h->pce_tag = -1;
  h->pce = ProgramConfig{};
  h->default_config = true;
  h->leading_sce = 0;
  h->cpe_seen = false;
  h->num_channels = 0;
  h->profile = 0;
  h->sf_index = 3;
  h->out_rate = 48000;
  h->adts_chan_config = 0;
  h->drc.enabled = false;
  h->drc.cut = h->drc.boost = 0.0f;
  h->pns_state = 0;
  std::memset(h->pns_saved, 0, sizeof(h->pns_saved));
  if (h->ssr) ssr_reset(h->ssr);
  h->buffering.clear();
}

}  // namespace kvl_aacdec

using namespace kvl_aacdec;

extern "C" {

int KVAACD_createHandle(KVAACD_HANDLE* handle) {
  if (!handle) return KVAACD_ERR_ARGUMENT;
  DecoderHandle* h = new (std::nothrow) DecoderHandle();
  if (!h) return KVAACD_ERR_MEMORY;
  // From here on ok is tested before each allocation, so one failure skips the rest and reaches
  // the single cleanup below. The caller's handle is written only on success.
  bool ok = h->buffering.create(kCarryCapacity);
  for (int i = 0; ok && i < kMaxChannels; ++i) {
    void* p = aligned_zalloc(sizeof(Channel));
    h->ch[i] = p ? new (p) Channel() : nullptr;
    ok = h->ch[i] != nullptr;
  }
  for (int i = 0; ok && i < kMaxCoupling; ++i) {
    void* p = aligned_zalloc(sizeof(CouplingChannel));
    h->cc[i] = p ? new (p) CouplingChannel() : nullptr;
    ok = h->cc[i] != nullptr;
    if (ok) {
      void* q = aligned_zalloc(sizeof(Channel));
      h->cc[i]->c = q ? new (q) Channel() : nullptr;
      ok = h->cc[i]->c != nullptr;
    }
  }
  for (int i = 0; ok && i < 3; ++i) {
    h->cc_overlap[i] = static_cast<float*>(aligned_zalloc(1024 * sizeof(float)));
    ok = h->cc_overlap[i] != nullptr;
  }
  for (int i = 0; ok && i < kMaxChannels; ++i) {
    h->sbr[i] = sbr_open();
    ok = h->sbr[i] != nullptr;
  }
  if (ok) {
    h->sbr_work = static_cast<float*>(aligned_zalloc(2 * 2048 * sizeof(float)));
    ok = h->sbr_work != nullptr;
  }
  if (ok) {
    h->ssr = ssr_create();
    ok = h->ssr != nullptr;
  }
  if (!ok) {
    free_handle(h);
    return KVAACD_ERR_MEMORY;
  }
  huff_tables();
  // Holds i^(4/3), for example 16 at index 8.
  for (int i = 0; i < 8192; ++i) h->iq_table[i] = float(std::pow(double(i), 4.0 / 3.0));
  // Gain steps of a quarter power of two around index 100: index 100 gives 1, 104 gives 2 and 96
  // gives 0.5.
  for (int i = 0; i < 256; ++i) h->sf_table[i] = float(std::pow(2.0, (i - 100) / 4.0));
  init_cc_scales(h);
  reset_state(h);
  init_stream_tables(h);
  *handle = h;
  return KVAACD_OK;
}

// A null handle is accepted and also returns KVAACD_OK.
int KVAACD_deleteHandle(KVAACD_HANDLE handle) {
  free_handle(static_cast<DecoderHandle*>(handle));
  return KVAACD_OK;
}

// Two keys can change at any time and return from the first switch. The others pass through it to
// the status check, so an unknown key is reported as such even when the configuration is frozen.
int KVAACD_setConfigure(KVAACD_HANDLE handle, uint32_t key, intptr_t value, intptr_t extra) {
  DecoderHandle* h = static_cast<DecoderHandle*>(handle);
  if (!h) return KVAACD_ERR_ARGUMENT;
  const int32_t v = int32_t(value);
  switch (key) {
    case KVAACD_KEY_STEREO_CHOICE:
      if (v < 0 || v > 2) return KVAACD_ERR_ARGUMENT;
      h->stereo_choice = v;
      return KVAACD_OK;
    case KVAACD_KEY_SBR_BYPASS:
      h->sbr_bypass = v != 0;
      return KVAACD_OK;
    case KVAACD_KEY_INPUT_SIZE:
    case KVAACD_KEY_DOWNMIX:
    case KVAACD_KEY_SSR_BANDS:
    case KVAACD_KEY_DRC:
    case KVAACD_KEY_RESERVED:
    case KVAACD_KEY_SBR:
    case KVAACD_KEY_PNS:
    case KVAACD_KEY_DUAL_MONO:
      break;
    default:
      return KVAACD_ERR_UNKNOWN_KEY;
  }
  if (h->status != 0) return KVAACD_ERR_FIXED;
  switch (key) {
    case KVAACD_KEY_INPUT_SIZE:
      if (v < 0) return KVAACD_ERR_ARGUMENT;
      h->key_input_size = v;
      break;
    case KVAACD_KEY_DOWNMIX:
      h->no_downmix = v == 0;
      break;
    case KVAACD_KEY_SSR_BANDS:
      if (v < 1 || v > 4) return KVAACD_ERR_ARGUMENT;
      h->ssr_bands = v;
      break;
    case KVAACD_KEY_DRC: {
      // Here the full value and extra are pointers, not the 32-bit v. The floats are copied, so
      // they need not outlive the call.
      const float* cut = reinterpret_cast<const float*>(value);
      const float* boost = reinterpret_cast<const float*>(extra);
      if (!cut || !boost) return KVAACD_ERR_ARGUMENT;
      // Written as a negated range test so that NaN, which fails every comparison, is rejected
      // too.
      if (!(*cut >= 0.0f && *cut <= 1.0f && *boost >= 0.0f && *boost <= 1.0f))
        return KVAACD_ERR_ARGUMENT;
      h->drc.enabled = true;
      h->drc.cut = *cut;
      h->drc.boost = *boost;
      break;
    }
    case KVAACD_KEY_RESERVED:
      if (v != 0) return KVAACD_ERR_ARGUMENT;
      break;
    case KVAACD_KEY_SBR:
      h->sbr_enabled = v != 0;
      break;
    case KVAACD_KEY_PNS:
      h->pns_enabled = v != 0;
      break;
    case KVAACD_KEY_DUAL_MONO:
      if (v < 0 || v > 2) return KVAACD_ERR_ARGUMENT;
      h->dual_mono = v;
      break;
  }
  return KVAACD_OK;
}

int KVAACD_detectConfigure(KVAACD_HANDLE handle) {
  DecoderHandle* h = static_cast<DecoderHandle*>(handle);
  if (!h) return KVAACD_ERR_ARGUMENT;
  // Computed in 64 bits, as 32 times the input size can pass the 32-bit range. An input size of
  // 12288 gives 393216 + 196608 = 589824; sizes above 67,102,719 are clamped.
  int64_t size = 32 * int64_t(h->key_input_size) + 0x30000;
  h->key_output_size = size > INT32_MAX ? INT32_MAX : int32_t(size);
  // Freezes the keys. Calling this after output also sets status back to 1, so stream queries
  // answer KVAACD_ERR_NOT_YET until decoding raises it again.
  h->status = 1;
  return KVAACD_OK;
}

int KVAACD_getConfigure(KVAACD_HANDLE handle, uint32_t key, int32_t* value) {
  DecoderHandle* h = static_cast<DecoderHandle*>(handle);
  if (!h || !value) return KVAACD_ERR_ARGUMENT;
  // Keys 3, 8, 9 and 19 can be set but not read. An unknown key is reported before a missing
  // configuration, and value is written only on success.
  switch (key) {
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
    case 7:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 17:
    case 18:
      break;
    default:
      return KVAACD_ERR_UNKNOWN_KEY;
  }
  if (h->status == 0) return KVAACD_ERR_NOT_CONFIGURED;
  // Status 3 counts as well, so after an empty call without output these queries return the
  // current fields, even if no PCM was ever made.
  const bool after_output = h->status == 2 || h->status == 3;
  int32_t v = 0;
  switch (key) {
    case KVAACD_KEY_OUTPUT_RATE:
      if (!after_output) return KVAACD_ERR_NOT_YET;
      v = h->out_rate;
      break;
    case KVAACD_KEY_OUTPUT_CHANNELS:
      if (!after_output) return KVAACD_ERR_NOT_YET;
      // ADIF counts the channels of its program configuration; ADTS reports the header's channel
      // field as it is, including 0.
      v = h->adif ? program_channels(h->pce) : h->adts_chan_config;
      break;
    case KVAACD_KEY_OUTPUT_SIZE:
      v = h->key_output_size;
      break;
    case KVAACD_KEY_FRAME_COUNT:
      v = int32_t(h->frame_count);
      break;
    case KVAACD_KEY_STREAM_CHANNELS:
      if (!after_output) return KVAACD_ERR_NOT_YET;
      v = h->num_channels;
      break;
    case KVAACD_KEY_DOWNMIX:
      v = h->no_downmix ? 0 : 1;
      break;
    case KVAACD_KEY_RESERVED:
      v = 0;
      break;
    case KVAACD_KEY_SBR:
      v = h->sbr_enabled ? 1 : 0;
      break;
    case KVAACD_KEY_CORE_RATE:
      if (!after_output) return KVAACD_ERR_NOT_YET;
      v = kSampleRates[h->sf_index];
      break;
    case KVAACD_KEY_SBR_PRESENT:
      if (!after_output) return KVAACD_ERR_NOT_YET;
      v = (h->sbr_enabled && h->sbr_present_frame) ? 1 : 0;
      break;
    case KVAACD_KEY_PNS:
      v = h->pns_enabled ? 1 : 0;
      break;
    case KVAACD_KEY_DUAL_MONO:
      v = h->dual_mono;
      break;
    case KVAACD_KEY_STEREO_CHOICE:
      v = h->stereo_choice;
      break;
  }
  *value = v;
  return KVAACD_OK;
}

int KVAACD_releaseConfigure(KVAACD_HANDLE handle) {
  DecoderHandle* h = static_cast<DecoderHandle*>(handle);
  if (!h) return KVAACD_ERR_ARGUMENT;
  reset_state(h);
  return KVAACD_OK;
}

// Drops only the carried bytes. Overlap, status, keys and the detected format stay, so the next
// input is read as the same kind of stream.
int KVAACD_flush(KVAACD_HANDLE handle) {
  DecoderHandle* h = static_cast<DecoderHandle*>(handle);
  if (!h) return KVAACD_ERR_ARGUMENT;
  h->buffering.clear();
  return KVAACD_OK;
}

int KVAACD_decode(KVAACD_HANDLE handle, const uint8_t* input, uint64_t input_length,
                  uint8_t* output, uint64_t output_capacity, uint64_t* output_length) {
  DecoderHandle* h = static_cast<DecoderHandle*>(handle);
  if (!h) return KVAACD_ERR_ARGUMENT;
  if (!input) input_length = 0;
  Buffering& buf = h->buffering;
  // Once lock has succeeded, each way out must go through unlock. The early returns here and on a
  // channel error leave output_length unwritten.
  if (buf.lock(input, input_length) != 0) return KVAACD_ERR_INPUT;
  // With capacity 0 the checks before decoding hold back each frame that could produce PCM, so a
  // null output is not written to.
  if (!output) output_capacity = 0;

  uint64_t produced = 0;
  int damaged = 0;
  bool stop = false;

  // The choice holds across calls until a reset or a carry overflow clears the flags. With fewer
  // than four bytes the call ends and decides later.
  if (!h->adif && !h->adts) {
    // the first four bytes of the stream choose the format
    const uint8_t* p = buf.peek(4);
    if (!p) {
      stop = true;
    } else if (std::memcmp(p, "ADIF", 4) == 0) {
      h->adif = true;
    } else {
      h->adts = true;
    }
  }

  while (!stop) {
    int blocks = 1;
    if (h->adts) {
      const uint8_t* p = buf.peek(7);
      if (!p) break;
      AdtsHeader a;
      if (!parse_adts(p, &a)) {
        search_syncword(buf);
        continue;
      }
      // With a checksum the header is 9 bytes plus 2 for each further block: num_blocks 2 gives
      // 13.
      const int header_len = a.protection_absent ? 7 : 9 + (a.num_blocks ? 2 * a.num_blocks : 0);
      // no valid frame is longer than the carry area; such a header is taken for a false sync
      if (a.frame_length <= header_len || a.frame_length > kCarryCapacity) {
        search_syncword(buf);
        continue;
      }
      if (!buf.peek(uint32_t(a.frame_length))) break;
      if (!h->first_frame) {
        if (a.channel_config >= 7) {
          buf.unlock();
          return KVAACD_ERR_CHANNELS;
        }
      }
      blocks = a.num_blocks + 1;
      const uint64_t need = uint64_t(frame_pcm_bound(h)) * uint64_t(blocks);
      // Tested before anything is consumed or stored, so a held-back frame leaves the handle as it
      // was. Nothing is needed for the first two frames: with frame_count 1 and one block the sum
      // is 2 and the test is skipped.
      if (h->frame_count + blocks > 2 && produced + need > output_capacity) break;
      // accept the header
      h->profile = a.profile;
      if (a.sf_index != h->sf_index) h->sf_index = a.sf_index;
      // The output rate follows the header only until the first frame has been decoded.
      if (h->frame_count == 0) h->out_rate = kSampleRates[a.sf_index];
      h->adts_chan_config = a.channel_config;
      h->adts_protection_absent = a.protection_absent;
      h->adts_num_blocks = a.num_blocks;
      if (!h->first_frame) {
        init_stream_tables(h);
        h->first_frame = true;
      }
      const uint8_t* frame = buf.get(uint32_t(a.frame_length));
      // Only a single-block frame has its checksum right after the 7 fixed header bytes in this
      // layout, so bytes 7 and 8 are kept as the big-endian word to compare with.
      h->crc_enabled = !a.protection_absent && a.num_blocks == 0;
      if (h->crc_enabled) {
        std::memcpy(h->header_copy, frame, 9);
        h->crc_word = uint16_t((frame[7] << 8) | frame[8]);
      }
      h->br.init(frame + header_len, uint32_t(a.frame_length - header_len));
    } else {
      const uint64_t avail = buf.length();
      uint32_t window = kCarryCapacity;
      // ADIF frames carry no length, so a full window is wanted before decoding. An input shorter
      // than the configured input size is taken as the end of the stream, and then the remaining
      // bytes are enough. With that size left at 0 this never applies.
      if (avail < kCarryCapacity && input_length < uint64_t(h->key_input_size)) {
        window = uint32_t(avail);
        if (window == 0) break;
      }
      const uint8_t* p = buf.peek(window);
      if (!p) break;
      h->br.init(p, window);
      if (!h->header_read) {
        init_stream_tables(h);
        h->pce_tag = -1;
        h->default_config = true;
        read_adif_header(h);
        h->br.byte_align();
        buf.get(h->br.pos / 8);
        if (program_channels(h->pce) >= 7) {
          buf.unlock();
          return KVAACD_ERR_CHANNELS;
        }
        h->header_read = true;
        // The call that reads the header decodes no frames; the bytes after it wait for the next
        // call.
        break;
      }
      if (h->frame_count >= 2 && produced + frame_pcm_bound(h) > output_capacity) break;
      h->crc_enabled = false;
    }

    for (int b = 0; b < blocks; ++b) {
      int rc = decode_frame(h);
      // An ADIF frame's size is known only after decoding, so its bytes are dropped here, while an
      // ADTS frame was taken whole above.
      if (h->adif) buf.get(h->br.pos / 8);
      if (rc != 0) {
        ++damaged;
        // Bounds the work on a broken stream: the twelfth damaged frame ends the call.
        if (damaged >= kMaxDamagedPerCall) {
          stop = true;
          break;
        }
      } else if (h->frame_count >= 2) {
        produced += convert_pcm(h, output + produced, true);
      }
      // Damaged frames count too, so they use up the two frames without output.
      h->frame_count++;
      if (rc != 0 && h->adts) break;  // the rest of a damaged frame is not decodable
      h->br.byte_align();
      // In a protected frame with several blocks a 16-bit checksum follows each block and must be
      // passed over to reach the next one.
      if (h->adts && !h->adts_protection_absent && h->adts_num_blocks) h->br.skip(16);
    }
  }

  if (produced > 0)
    h->status = 2;
  else if (input_length == 0)
    h->status = 3;
  if (output_length) *output_length = produced;
  // When the leftover cannot be carried, it is dropped and the format is detected again on the
  // next call. PCM already produced is still reported through output_length.
  if (buf.unlock() != 0) {
    buf.clear();
    h->adif = h->adts = h->first_frame = h->header_read = false;
    return KVAACD_ERR_OVERFLOW;
  }
  return damaged ? KVAACD_ERR_DAMAGED : KVAACD_OK;
}

}  // extern "C"
