// A small generator of H.264 streams that x264 does not write: frame_num gaps,
// long-term references and memory management operations, field pictures. Its
// pictures are I_PCM intra pictures and P pictures of skipped macroblocks only,
// which any decoder (ffmpeg among them) decodes, so that its output order can be
// the reference.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_test_util.h"

namespace h264hp_test {

struct GenSequence {
  int widthMbs = 1;
  int heightMapUnits = 1;  // frame macroblock rows, or field rows without frame_mbs_only
  bool frameMbsOnly = true;
  int pocType = 0;
  int log2MaxFrameNum = 4;  // 4..16
  int log2MaxPocLsb = 6;
  int maxNumRefFrames = 3;
  bool gapsAllowed = false;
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
  int numRefIdxActive = 1;                     // P slices (written as an override)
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
  static Bytes Pps(int id = 0) {
    BitWriter w;
    w.ue(id);
    w.ue(0);
    w.u(1, 0);  // CAVLC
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
    w.ue(p.firstMb);        // first_mb_in_slice
    w.ue(p.intra ? 7 : 5);  // I or P, all slices alike
    w.ue(p.ppsId);          // pic_parameter_set_id
    w.u(seq_.log2MaxFrameNum, p.frameNum);
    if (!seq_.frameMbsOnly) {
      w.u(1, p.field != 0);
      if (p.field) w.u(1, p.field == 2);
    }
    if (p.idr) w.ue(p.idrPicId);
    if (seq_.pocType == 0) w.u(seq_.log2MaxPocLsb, p.pocLsb);
    if (!p.intra) {
      w.u(1, 1);  // num_ref_idx_active_override_flag
      w.ue(p.numRefIdxActive - 1);
      w.u(1, !p.modifications.empty());
      for (const auto& m : p.modifications) {
        w.ue(m.idc);
        if (m.idc != 3) w.ue(m.value);
      }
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
    w.se(0);  // slice_qp_delta
    w.ue(1);  // disable_deblocking_filter_idc
    const int mbs = p.mbCount >= 0 ? p.mbCount : MbsPerPicture(p.field) - p.firstMb;
    if (p.intra && p.macroblocks) {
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
    w.trailing();
    const uint8_t header = static_cast<uint8_t>((p.nalRefIdc << 5) | (p.mvc ? 20 : p.idr ? 5 : 1));
    return w.nal(header);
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
    Append(out, Pps());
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
