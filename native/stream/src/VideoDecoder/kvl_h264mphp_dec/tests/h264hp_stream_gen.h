// A small generator of H.264 streams that x264 does not write: frame_num gaps,
// long-term references and memory management operations, field pictures. Its
// pictures are I_PCM intra pictures and P pictures of skipped macroblocks only,
// which any decoder (ffmpeg among them) decodes, so that its output order can be
// the reference.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_test_util.h"

namespace h264hp_test {

// The arithmetic encoder of H.264 CABAC, written as the standard gives it
// (one bit per renormalisation step), over a BitWriter.
class CabacWriter {
 public:
  // Contexts from (m, n) pairs at a slice QP.
  CabacWriter(BitWriter& w, const int8_t (*mn)[2], int contexts, int qp) : w_(w) {
    for (int i = 0; i < contexts; ++i) {
      int pre = ((mn[i][0] * std::clamp(qp, 0, 51)) >> 4) + mn[i][1];
      pre = std::clamp(pre, 1, 126);
      state_.push_back(pre <= 63 ? 63 - pre : pre - 64);
      mps_.push_back(pre <= 63 ? 0 : 1);
    }
  }

  void Bin(int ctx, int bin) {
    static constexpr uint8_t kLps[64][4] = {
        {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205},
        {116, 142, 169, 195}, {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166},
        {95, 116, 137, 158},  {90, 110, 130, 150},  {85, 104, 123, 142},  {81, 99, 117, 135},
        {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},   {66, 80, 95, 110},
        {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
        {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},
        {41, 50, 59, 69},     {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},
        {33, 41, 48, 56},     {32, 39, 46, 53},     {30, 37, 43, 50},     {29, 35, 41, 48},
        {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},     {23, 28, 33, 39},
        {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
        {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},
        {14, 18, 21, 24},     {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},
        {12, 14, 17, 20},     {11, 14, 16, 19},     {11, 13, 15, 18},     {10, 12, 15, 17},
        {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},      {8, 10, 12, 14},
        {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
        {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2}};
    static constexpr uint8_t kNextLps[64] = {
        0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12, 13, 13, 15, 15, 16, 16,
        18, 18, 19, 19, 21, 21, 22, 22, 23, 24, 24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30,
        31, 32, 32, 33, 33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63};
    int& s = state_[size_t(ctx)];
    int& m = mps_[size_t(ctx)];
    const uint32_t lps = kLps[s][(range_ >> 6) & 3];
    range_ -= lps;
    if (bin != m) {
      low_ += range_;
      range_ = lps;
      if (s == 0) m = 1 - m;
      s = kNextLps[s];
    } else if (s < 62) {
      ++s;
    }
    Renorm();
  }

  void Bypass(int bin) {
    low_ <<= 1;
    if (bin) low_ += range_;
    if (low_ >= 1024) {
      Put(1);
      low_ -= 1024;
    } else if (low_ < 512) {
      Put(0);
    } else {
      low_ -= 512;
      ++outstanding_;
    }
  }

  // A terminating bin; 1 flushes the encoder (its last bit is a stop bit).
  void Terminate(int bin) {
    range_ -= 2;
    if (!bin) {
      Renorm();
      return;
    }
    low_ += range_;
    range_ = 2;
    Renorm();
    Put((low_ >> 9) & 1);
    w_.u(2, ((low_ >> 7) & 3) | 1);
  }

  // Starts again after I_PCM samples.
  void Restart() {
    low_ = 0;
    range_ = 510;
    outstanding_ = 0;
    first_ = true;
  }

 private:
  void Renorm() {
    while (range_ < 256) {
      if (low_ < 256) {
        Put(0);
      } else if (low_ >= 512) {
        low_ -= 512;
        Put(1);
      } else {
        low_ -= 256;
        ++outstanding_;
      }
      range_ <<= 1;
      low_ <<= 1;
    }
  }
  void Put(uint32_t b) {
    if (first_) {
      first_ = false;
    } else {
      w_.u(1, b);
    }
    for (; outstanding_ > 0; --outstanding_) w_.u(1, 1 - b);
  }

  BitWriter& w_;
  std::vector<int> state_, mps_;
  uint32_t low_ = 0, range_ = 510;
  int outstanding_ = 0;
  bool first_ = true;
};

struct GenSequence {
  int widthMbs = 1;
  int heightMapUnits = 1;  // frame macroblock rows, or field rows without frame_mbs_only
  bool frameMbsOnly = true;
  int pocType = 0;
  int log2MaxFrameNum = 4;  // 4..16
  int log2MaxPocLsb = 6;
  int maxNumRefFrames = 3;
  bool gapsAllowed = false;
  // CABAC slices; the (m, n) pairs of the contexts for I slices and for each
  // cabac_init_idc.
  bool cabac = false;
  const int8_t (*cabacInitI)[2] = nullptr;
  const int8_t (*cabacInitPB)[460][2] = nullptr;
  // Bitstream restriction of the VUI (0: none): how far output may lag decoding.
  int maxNumReorderFrames = -1;
  int maxDecFrameBuffering = 0;
};

struct GenMmco {
  int op = 0;
  int value1 = 0;  // difference_of_pic_nums_minus1, long_term_pic_num or max_..._plus1
  int value2 = 0;  // long_term_frame_idx of operation 3
};

struct GenModification {
  int idc = 3;
  int value = 0;
};

// MVC NAL unit header extension of a prefix unit or a slice of another view.
struct GenMvcHeader {
  int nonIdr = 1;
  int viewId = 0;
  int anchor = 0;
  int interView = 1;
};

struct GenPicture {
  bool idr = false;
  bool intra = false;  // I_PCM macroblocks; otherwise a P slice of skipped macroblocks
  int nalRefIdc = 1;
  int frameNum = 0;
  int field = 0;  // 0 frame, 1 top field, 2 bottom field
  int idrPicId = 0;
  int pocLsb = 0;
  int numRefIdxActive = 1;  // P slices (written as an override)
  // CAVLC only: a B slice of skipped macroblocks (direct prediction, spatial
  // or temporal) with numRefIdxActiveL1 entries in list 1.
  bool bSlice = false;
  bool directSpatial = true;
  int numRefIdxActiveL1 = 1;
  std::vector<GenModification> modifications;  // list 0, ending with idc 3 when given
  bool longTermReference = false;              // IDR: long_term_reference_flag
  std::vector<GenMmco> mmco;                   // adaptive marking when not empty
  uint8_t sample = 0x80;                       // value of every I_PCM sample
  int firstMb = 0;                             // first_mb_in_slice
  int mbCount = -1;                            // macroblocks of the slice, -1: to the end
  int ppsId = 0;
  // MVC: a slice of another view (nal_unit_type 20) with this header; or, for
  // a base-view slice, the prefix unit (type 14) written before it.
  bool mvc = false;
  GenMvcHeader header;
  // Intra slices: writes the slice data instead of I_PCM macroblocks.
  std::function<void(BitWriter&)> macroblocks;
  // CABAC: cabac_init_idc of P slices, the I_PCM macroblocks among the skipped
  // ones of a P slice, and the macroblocks of an intra slice in place of I_PCM
  // (the writer's contexts are those of the slice; the slice ends after it).
  int cabacInitIdc = 0;
  std::vector<int> pcmMbs;
  std::function<void(CabacWriter&, BitWriter&)> cabacMacroblocks;
};

// An IDR picture of I_PCM macroblocks.
inline GenPicture GenIdr(uint8_t sample = 0x80) {
  GenPicture p;
  p.idr = p.intra = true;
  p.sample = sample;
  return p;
}

// A P picture of skipped macroblocks.
inline GenPicture GenP(int frameNum, int pocLsb, int nalRefIdc = 1) {
  GenPicture p;
  p.frameNum = frameNum;
  p.pocLsb = pocLsb;
  p.nalRefIdc = nalRefIdc;
  return p;
}

class StreamGenerator {
 public:
  explicit StreamGenerator(const GenSequence& seq) : seq_(seq) {}

  Bytes Sps() const {
    BitWriter w;
    WriteSpsBody(w, 77);
    w.trailing();
    return w.nal(0x67);
  }

  // A subset SPS of two views (view 1 refers to view 0 in anchor and
  // non-anchor pictures) with the same sequence values.
  Bytes SubsetSps() const {
    BitWriter w;
    WriteSpsBody(w, 118);
    w.u(1, 1);  // bit_equal_to_one
    w.ue(1);    // num_views_minus1
    w.ue(0);
    w.ue(1);  // view_id 0 and 1
    w.ue(1);  // num_anchor_refs_l0[1]
    w.ue(0);
    w.ue(0);  // num_anchor_refs_l1[1]
    w.ue(1);  // num_non_anchor_refs_l0[1]
    w.ue(0);
    w.ue(0);  // num_non_anchor_refs_l1[1]
    w.ue(0);  // num_level_values_signalled_minus1
    w.u(8, 30);
    w.ue(0);  // num_applicable_ops_minus1
    w.u(3, 0);
    w.ue(0);  // applicable_op_num_target_views_minus1
    w.ue(1);
    w.ue(1);    // applicable_op_num_views_minus1
    w.u(1, 0);  // mvc_vui_parameters_present_flag
    w.u(1, 0);  // additional_extension2_flag
    w.trailing();
    return w.nal(0x6F);
  }

  static void WriteMvcHeader(BitWriter& w, const GenMvcHeader& h) {
    w.u(1, 0);  // svc_extension_flag
    w.u(1, h.nonIdr);
    w.u(6, 0);  // priority_id
    w.u(10, h.viewId);
    w.u(3, 0);  // temporal_id
    w.u(1, h.anchor);
    w.u(1, h.interView);
    w.u(1, 1);  // reserved_one_bit
  }

  static Bytes Prefix(int nalRefIdc, const GenMvcHeader& h) {
    BitWriter w;
    WriteMvcHeader(w, h);
    return w.nal(static_cast<uint8_t>((nalRefIdc << 5) | 14));
  }

 private:
  void WriteSpsBody(BitWriter& w, int profile) const {
    w.u(8, profile);
    w.u(8, 0);
    w.u(8, 30);
    w.ue(0);
    if (profile >= 100) {
      w.ue(1);    // 4:2:0
      w.ue(0);    // 8-bit luma
      w.ue(0);    // 8-bit chroma
      w.u(1, 0);  // no transform bypass
      w.u(1, 0);  // no scaling matrix
    }
    w.ue(seq_.log2MaxFrameNum - 4);
    w.ue(seq_.pocType);
    if (seq_.pocType == 0) w.ue(seq_.log2MaxPocLsb - 4);
    w.ue(seq_.maxNumRefFrames);
    w.u(1, seq_.gapsAllowed);
    w.ue(seq_.widthMbs - 1);
    w.ue(seq_.heightMapUnits - 1);
    w.u(1, seq_.frameMbsOnly);
    if (!seq_.frameMbsOnly) w.u(1, 0);  // no MBAFF
    w.u(1, 1);                          // direct_8x8_inference_flag
    w.u(1, 0);                          // no cropping
    const bool vui = seq_.maxNumReorderFrames >= 0;
    w.u(1, vui);
    if (vui) {
      w.u(1, 0);  // aspect
      w.u(1, 0);  // overscan
      w.u(1, 0);  // video signal
      w.u(1, 0);  // chroma location
      w.u(1, 0);  // timing
      w.u(1, 0);  // NAL HRD
      w.u(1, 0);  // VCL HRD
      w.u(1, 0);  // pic_struct
      w.u(1, 1);  // bitstream_restriction_flag
      w.u(1, 1);
      w.ue(0);
      w.ue(0);
      w.ue(16);
      w.ue(16);
      w.ue(seq_.maxNumReorderFrames);
      w.ue(seq_.maxDecFrameBuffering);
    }
  }

 public:
  static Bytes Pps(int id = 0, bool cabac = false) {
    BitWriter w;
    w.ue(id);
    w.ue(0);
    w.u(1, cabac);  // entropy_coding_mode_flag
    w.u(1, 0);
    w.ue(0);
    w.ue(0);
    w.ue(0);
    w.u(1, 0);
    w.u(2, 0);
    w.se(0);
    w.se(0);
    w.se(0);
    w.u(1, 1);  // deblocking_filter_control_present_flag
    w.u(1, 0);
    w.u(1, 0);
    w.trailing();
    return w.nal(0x68);
  }

  int MbsPerPicture(int field) const {
    const int rows = seq_.frameMbsOnly ? seq_.heightMapUnits : seq_.heightMapUnits * 2;
    return seq_.widthMbs * (field ? rows / 2 : rows);
  }

  Bytes Slice(const GenPicture& p) const {
    BitWriter w;
    if (p.mvc) WriteMvcHeader(w, p.header);
    w.ue(p.firstMb);                       // first_mb_in_slice
    w.ue(p.intra ? 7 : p.bSlice ? 6 : 5);  // I, B or P, all slices alike
    w.ue(p.ppsId);                         // pic_parameter_set_id
    w.u(seq_.log2MaxFrameNum, p.frameNum);
    if (!seq_.frameMbsOnly) {
      w.u(1, p.field != 0);
      if (p.field) w.u(1, p.field == 2);
    }
    if (p.idr) w.ue(p.idrPicId);
    if (seq_.pocType == 0) w.u(seq_.log2MaxPocLsb, p.pocLsb);
    if (p.bSlice) w.u(1, p.directSpatial);
    if (!p.intra) {
      w.u(1, 1);  // num_ref_idx_active_override_flag
      w.ue(p.numRefIdxActive - 1);
      if (p.bSlice) w.ue(p.numRefIdxActiveL1 - 1);
      w.u(1, !p.modifications.empty());
      for (const auto& m : p.modifications) {
        w.ue(m.idc);
        if (m.idc != 3) w.ue(m.value);
      }
      if (p.bSlice) w.u(1, 0);  // list 1 unmodified
    }
    if (p.nalRefIdc) {
      if (p.idr) {
        w.u(1, 0);
        w.u(1, p.longTermReference);
      } else {
        w.u(1, !p.mmco.empty());
        for (const auto& m : p.mmco) {
          w.ue(m.op);
          if (m.op == 1 || m.op == 2 || m.op == 3 || m.op == 4 || m.op == 6) w.ue(m.value1);
          if (m.op == 3) w.ue(m.value2);
        }
      }
    }
    if (seq_.cabac && !p.intra) w.ue(p.cabacInitIdc);
    w.se(0);  // slice_qp_delta
    w.ue(1);  // disable_deblocking_filter_idc
    const int mbs = p.mbCount >= 0 ? p.mbCount : MbsPerPicture(p.field) - p.firstMb;
    if (seq_.cabac) {
      WriteCabacData(w, p, mbs);
    } else if (p.intra && p.macroblocks) {
      p.macroblocks(w);
    } else if (p.intra) {
      for (int i = 0; i < mbs; ++i) {
        w.ue(25);  // I_PCM
        w.align();
        for (int k = 0; k < 384; ++k) w.u(8, p.sample);
      }
    } else {
      w.ue(mbs);  // mb_skip_run over the whole picture
    }
    if (seq_.cabac) {
      w.align();  // the encoder's last bit was the stop bit
    } else {
      w.trailing();
    }
    const uint8_t header = static_cast<uint8_t>((p.nalRefIdc << 5) | (p.mvc ? 20 : p.idr ? 5 : 1));
    return w.nal(header);
  }

  // CABAC slice data: I_PCM macroblocks, or skipped ones with I_PCM among
  // them, each followed by end_of_slice_flag. The slice QP is 26.
  void WriteCabacData(BitWriter& w, const GenPicture& p, int mbs) const {
    while (w.bits() % 8) w.u(1, 1);  // cabac_alignment_one_bit
    CabacWriter c(w, p.intra ? seq_.cabacInitI : seq_.cabacInitPB[p.cabacInitIdc], 460, 26);
    if (p.cabacMacroblocks) {
      p.cabacMacroblocks(c, w);
      return;
    }
    std::vector<int> skipped(size_t(mbs), 0);
    for (int i = 0; i < mbs; ++i) {
      const bool pcm = p.intra || std::count(p.pcmMbs.begin(), p.pcmMbs.end(), i);
      // Neighbours in the slice: left, above.
      const bool left = (p.firstMb + i) % seq_.widthMbs > 0 && i > 0;
      const bool up = i >= seq_.widthMbs;
      if (!p.intra) {
        const int condA = left && !skipped[size_t(i) - 1];
        const int condB = up && !skipped[size_t(i - seq_.widthMbs)];
        c.Bin(11 + condA + condB, !pcm);  // mb_skip_flag
        skipped[size_t(i)] = !pcm;
      }
      if (pcm) {
        if (p.intra) {
          c.Bin(3 + left + up, 1);  // mb_type I_PCM, first bin
        } else {
          c.Bin(14, 1);  // intra prefix
          c.Bin(17, 1);
        }
        c.Terminate(1);
        w.align();
        for (int k = 0; k < 384; ++k) w.u(8, p.sample);
        c.Restart();
      }
      c.Terminate(i == mbs - 1);  // end_of_slice_flag
    }
  }

  // An SEI unit with one recovery point message.
  static Bytes RecoveryPointSei(int recoveryFrameCnt) {
    BitWriter payload;
    payload.ue(recoveryFrameCnt);
    payload.u(1, 1);     // exact_match_flag
    payload.u(1, 0);     // broken_link_flag
    payload.u(2, 0);     // changing_slice_group_idc
    payload.trailing();  // bit_equal_to_one, then zero bits to the byte's end
    Bytes unit = {0x06, 6, static_cast<uint8_t>(payload.bytes().size())};
    unit.insert(unit.end(), payload.bytes().begin(), payload.bytes().end());
    unit.push_back(0x80);
    return unit;
  }

  // An Annex B stream: parameter sets, then each picture's slice.
  Bytes Stream(const std::vector<GenPicture>& pictures) const {
    Bytes out;
    Append(out, Sps());
    Append(out, Pps(0, seq_.cabac));
    for (const auto& p : pictures) Append(out, Slice(p));
    return out;
  }

  // A NAL unit with start code and emulation prevention bytes.
  static void Append(Bytes& out, const Bytes& unit) {
    out.insert(out.end(), {0, 0, 0, 1});
    int zeros = 0;
    for (uint8_t b : unit) {
      if (zeros >= 2 && b <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
  }

 private:
  GenSequence seq_;
};

// A sequence and its pictures.
struct GenStream {
  GenSequence seq;
  std::vector<GenPicture> pictures;
  Bytes Encode() const { return StreamGenerator(seq).Stream(pictures); }
};

// Gaps in frame_num (allowed): 2, then 3, then 5 frames missing (more than the
// 3 reference frames), then across the wrap of frame_num.
inline GenStream GapStream() {
  GenStream g;
  g.seq.gapsAllowed = true;
  g.seq.maxNumRefFrames = 3;
  g.seq.log2MaxFrameNum = 4;
  g.seq.maxNumReorderFrames = 0;
  g.seq.maxDecFrameBuffering = 3;
  g.pictures = {GenIdr(),    GenP(1, 2),   GenP(4, 8),  GenP(5, 10),
                GenP(9, 18), GenP(15, 30), GenP(0, 32), GenP(3, 38)};
  return g;
}

// Long-term references: an IDR picture kept long-term, operations 4 and 6
// (current picture long-term), 2 (long-term unmarked), 1 (short-term unmarked)
// and 5 (all unmarked, counts restart), lists modified to name long-term
// pictures, and non-reference pictures shown before the references they follow.
inline GenStream LongTermStream() {
  GenStream g;
  g.seq.maxNumRefFrames = 3;
  g.seq.maxNumReorderFrames = 1;
  g.seq.maxDecFrameBuffering = 3;
  GenPicture idr = GenIdr();
  idr.longTermReference = true;  // long-term frame index 0
  GenPicture d1 = GenP(1, 4);
  d1.mmco = {{4, 3}, {6, 1}, {0}};  // MaxLongTermFrameIdx 2; this picture long-term 1
  GenPicture d2 = GenP(2, 2, 0);
  d2.modifications = {{2, 1}, {3}};  // long-term picture 1 first
  GenPicture d3 = GenP(2, 8);
  d3.modifications = {{2, 0}, {3}};
  d3.mmco = {{2, 0}, {0}};  // the IDR picture stops being a reference
  GenPicture d4 = GenP(3, 6, 0);
  d4.numRefIdxActive = 2;
  d4.modifications = {{2, 1}, {3}};
  GenPicture d5 = GenP(3, 12);
  d5.mmco = {{1, 0}, {0}};  // frame_num 2 stops being a reference
  GenPicture d6 = GenP(4, 16);
  d6.mmco = {{5}, {0}};  // everything unmarked; this picture's count becomes 0
  g.pictures = {idr, d1, d2, d3, d4, d5, d6, GenP(1, 4), GenP(2, 2, 0)};
  return g;
}

// Field pictures: pairs in both field orders, and a last top field alone.
inline GenStream FieldStream() {
  GenStream g;
  g.seq.frameMbsOnly = false;
  g.seq.heightMapUnits = 1;  // a frame of two macroblock rows
  g.seq.maxNumRefFrames = 2;
  g.seq.maxNumReorderFrames = 0;
  g.seq.maxDecFrameBuffering = 2;
  auto field = [](GenPicture p, int parity) {
    p.field = parity;
    return p;
  };
  GenPicture top = GenIdr();
  top.field = 1;
  GenPicture bottom = field(GenP(0, 1), 2);
  bottom.intra = true;
  GenPicture second = field(GenP(1, 5), 2);
  second.numRefIdxActive = 2;
  g.pictures = {top,
                bottom,
                field(GenP(1, 4), 1),
                second,
                field(GenP(2, 8), 2),  // bottom field first
                field(GenP(2, 9), 1),
                field(GenP(3, 12), 1)};  // alone
  return g;
}

}  // namespace h264hp_test
