// Elementary-stream header readers against ffmpeg's trace_headers and ffprobe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ESHeader/AVCHeader.h"
#include "ESHeader/MP2VideoHeader.h"
#include "tests/trace_headers.h"
#include "zeph_test.h"

using namespace TSV_MP4AVC;
using zeph::tsv::test::TraceHeaders;
using zeph::tsv::test::TraceUnit;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Twelve frames of a 176x144 test pattern, the common input for the H.264 and MPEG-2 encodes
// below. The Y4M container carries size, rate and pixel format, so the encoders need no options
// for them. The checks for 12 slices, pictures and timing messages depend on the frame count here.
fs::path Source176() {
  return zeph::test::cached("tsv_src176.y4m", [](const fs::path& out) {
    auto r = zeph::test::run({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                              "testsrc2=size=176x144:rate=30000/1001", "-frames:v", "12",
                              "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe", "-y", out.string()});
    // ASSERT_EQ returns from the enclosing function, which must return void. Here that is the
    // lambda, so a failed ffmpeg run is recorded as a failure but does not stop the calling test
    // by itself.
    ASSERT_EQ(r.status, 0) << r.err;
  });
}

// Encodes the shared source with x264. The cached file name holds the case name but not the
// options, so two calls with the same name must pass the same options, as the tests that reuse
// "poc2" and "baseline" do. A keyframe interval of 15 is longer than the 12 frames, and scene cuts
// are off, so the stream has a single IDR picture at its start.
fs::path X264(const std::string& name, const std::vector<std::string>& opts) {
  return zeph::test::cached("tsv_" + name + ".264", [&](const fs::path& out) {
    std::vector<std::string> argv = {"x264",          "--quiet",   "--keyint", "15",
                                     "--no-scenecut", "--threads", "1"};
    argv.insert(argv.end(), opts.begin(), opts.end());
    argv.insert(argv.end(), {"-o", out.string(), Source176().string()});
    auto r = zeph::test::run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
  });
}

// Compares a value only when the trace contains that syntax element. Optional elements are absent
// from many streams, and our struct then holds a default that has no counterpart in the trace. The
// name must match the trace spelling exactly, because a name that is not found is skipped without
// a failure.
void ExpectField(const TraceUnit& u, const std::string& name, int64_t ours) {
  if (u.Has(name)) {
    EXPECT_EQ(ours, u.Get(name)) << u.title << " " << name;
  }
}

// The left column uses the trace spelling and the right column our member, and the two can differ,
// as with max_num_ref_frames and num_ref_frames. For the HRD values the first CPB entry, index
// [0], is the one compared.
void CompareSps(const TraceUnit& u, const _stSPS& s) {
  // Widening to int64_t lets one table hold flags, signed values and full 32-bit unsigned values
  // such as time_scale without changing their sign or size.
  const std::pair<const char*, int64_t> fields[] = {
      {"profile_idc", s.profile_idc},
      {"level_idc", s.level_idc},
      {"seq_parameter_set_id", s.seq_parameter_set_id},
      {"chroma_format_idc", s.chroma_format_idc},
      {"seq_scaling_matrix_present_flag", s.seq_scaling_matrix_present_flag},
      {"log2_max_frame_num_minus4", s.log2_max_frame_num_minus4},
      {"pic_order_cnt_type", s.pic_order_cnt_type},
      {"log2_max_pic_order_cnt_lsb_minus4", s.log2_max_pic_order_cnt_lsb_minus4},
      {"max_num_ref_frames", s.num_ref_frames},
      {"pic_width_in_mbs_minus1", s.pic_width_in_mbs_minus1},
      {"pic_height_in_map_units_minus1", s.pic_height_in_map_units_minus1},
      {"frame_mbs_only_flag", s.frame_mbs_only_flag},
      {"mb_adaptive_frame_field_flag", s.mb_adaptive_frame_field_flag},
      {"direct_8x8_inference_flag", s.direct_8x8_inference_flag},
      {"frame_cropping_flag", s.frame_cropping_flag},
      {"frame_crop_bottom_offset", s.frame_crop_bottom_offset},
      {"vui_parameters_present_flag", s.vui_parameters_present_flag},
      {"aspect_ratio_idc", s.vui.aspect_ratio_idc},
      {"timing_info_present_flag", s.vui.timing_info_present_flag},
      {"num_units_in_tick", s.vui.num_units_in_tick},
      {"time_scale", s.vui.time_scale},
      {"fixed_frame_rate_flag", s.vui.fixed_frame_rate_flag},
      {"nal_hrd_parameters_present_flag", s.vui.nal_hrd_parameters_present_flag},
      {"vcl_hrd_parameters_present_flag", s.vui.vcl_hrd_parameters_present_flag},
      {"cpb_cnt_minus1", s.vui.nal_hrd.cpb_cnt_minus1},
      {"bit_rate_scale", s.vui.nal_hrd.bit_rate_scale},
      {"cpb_size_scale", s.vui.nal_hrd.cpb_size_scale},
      {"bit_rate_value_minus1[0]", s.vui.nal_hrd.bit_rate_value_minus1},
      {"cpb_size_value_minus1[0]", s.vui.nal_hrd.cpb_size_value_minus1},
      {"cbr_flag[0]", s.vui.nal_hrd.cbr_flag},
      {"initial_cpb_removal_delay_length_minus1",
       s.vui.nal_hrd.initial_cpb_removal_delay_length_minus1},
      {"cpb_removal_delay_length_minus1", s.vui.nal_hrd.cpb_removal_delay_length_minus1},
      {"dpb_output_delay_length_minus1", s.vui.nal_hrd.dpb_output_delay_length_minus1},
      {"time_offset_length", s.vui.nal_hrd.time_offset_length},
      {"low_delay_hrd_flag", s.vui.low_delay_hrd_flag},
      {"pic_struct_present_flag", s.vui.pic_struct_present_flag},
      {"bitstream_restriction_flag", s.vui.bitstream_restriction_flag},
      {"max_num_reorder_frames", s.vui.max_num_reorder_frames},
      {"max_dec_frame_buffering", s.vui.max_dec_frame_buffering},
  };
  for (auto [name, v] : fields) ExpectField(u, name, v);
}

// pic_init_qp_minus26, pic_init_qs_minus26 and chroma_qp_index_offset can be negative, so they
// rely on the signed 64-bit column.
void ComparePps(const TraceUnit& u, const _stPPS& p) {
  const std::pair<const char*, int64_t> fields[] = {
      {"pic_parameter_set_id", p.pic_parameter_set_id},
      {"seq_parameter_set_id", p.seq_parameter_set_id},
      {"entropy_coding_mode_flag", p.entropy_coding_mode_flag},
      {"bottom_field_pic_order_in_frame_present_flag",
       p.bottom_field_pic_order_in_frame_present_flag},
      {"num_slice_groups_minus1", p.num_slice_groups_minus1},
      {"num_ref_idx_l0_default_active_minus1", p.num_ref_idx_l0_default_active_minus1},
      {"num_ref_idx_l1_default_active_minus1", p.num_ref_idx_l1_default_active_minus1},
      {"weighted_pred_flag", p.weighted_pred_flag},
      {"weighted_bipred_idc", p.weighted_bipred_idc},
      {"pic_init_qp_minus26", p.pic_init_qp_minus26},
      {"pic_init_qs_minus26", p.pic_init_qs_minus26},
      {"chroma_qp_index_offset", p.chroma_qp_index_offset},
      {"deblocking_filter_control_present_flag", p.deblocking_filter_control_present_flag},
      {"constrained_intra_pred_flag", p.constrained_intra_pred_flag},
      {"redundant_pic_cnt_present_flag", p.redundant_pic_cnt_present_flag},
  };
  for (auto [name, v] : fields) ExpectField(u, name, v);
}

// Elements in a slice header have no fixed position, so one misread element shifts all that follow
// it. The marking flags at the end of the table therefore also check that the list modification
// and weight syntax before them was consumed to the exact bit. The active reference counts are
// compared only when the slice codes them, that is when the override flag is set.
void CompareSlice(const TraceUnit& u, const _stSliceHdr& s) {
  const std::pair<const char*, int64_t> fields[] = {
      {"first_mb_in_slice", s.first_mb_in_slice},
      {"slice_type", s.slice_type},
      {"pic_parameter_set_id", s.pic_parameter_set_id},
      {"frame_num", s.frame_num},
      {"field_pic_flag", s.field_pic_flag},
      {"bottom_field_flag", s.bottom_field_flag},
      {"idr_pic_id", s.idr_pic_id},
      {"pic_order_cnt_lsb", s.pic_order_cnt_lsb},
      {"delta_pic_order_cnt_bottom", s.delta_pic_order_cnt_bottom},
      {"direct_spatial_mv_pred_flag", s.direct_spatial_mv_pred_flag},
      {"num_ref_idx_active_override_flag", s.num_ref_idx_active_override_flag},
      {"num_ref_idx_l0_active_minus1", s.num_ref_idx_l0_active_minus1},
      {"num_ref_idx_l1_active_minus1", s.num_ref_idx_l1_active_minus1},
      {"ref_pic_list_modification_flag_l0", s.ref_pic_list_modification_flag_l0},
      {"ref_pic_list_modification_flag_l1", s.ref_pic_list_modification_flag_l1},
      {"no_output_of_prior_pics_flag", s.no_output_of_prior_pics_flag},
      {"long_term_reference_flag", s.long_term_reference_flag},
      {"adaptive_ref_pic_marking_mode_flag", s.adaptive_ref_pic_marking_mode_flag},
  };
  for (auto [name, v] : fields) ExpectField(u, name, v);
}

// The name serves as the cache file name, as the test name suffix and as the key for the extra
// checks at the end of the test. It must be unique and use only letters, digits and underscores,
// which googletest requires of parameter names.
struct X264Case {
  const char* name;
  std::vector<std::string> opts;
};

}  // namespace

// The instances register under the suite X264/AvcHeaders. The plain TEST further down that uses
// the name AvcHeaders is a separate suite, so the two do not clash over their fixture class.
class AvcHeaders : public ::testing::TestWithParam<X264Case> {};

// Walks the file packet by packet, with the packet sizes from the trace deciding how many bytes
// the scanner gets. Within a packet, NAL unit i of the scanner is paired with traced unit i, and
// the NAL type selects the comparison.
TEST_P(AvcHeaders, FieldsEqualTraceHeaders) {
  ZEPH_REQUIRE_TOOL("x264");
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const fs::path file = X264(GetParam().name, GetParam().opts);
  const Bytes es = zeph::test::read_file(file);
  auto packets = TraceHeaders(file.string(), {"Sequence Parameter Set", "Picture Parameter Set",
                                              "Supplemental Enhancement Information",
                                              "Slice Header", "Access Unit Delimiter"});
  ASSERT_FALSE(packets.empty());
  // One scanner serves all packets. The parameter sets come with the IDR picture at the start, and
  // the slices of later packets can be read only with the SPS and PPS remembered from there.
  CGetNalUnitInfo2 scanner;
  size_t offset = 0, slices = 0, timings = 0, weighted = 0, marked = 0;
  for (const auto& packet : packets) {
    // Checked before the scanner is given the range, so a trace that does not fit the file ends
    // the test instead of causing a read past the buffer.
    ASSERT_LE(offset + packet.size, es.size());
    const auto& list = scanner.Parse(es.data() + offset, packet.size);
    offset += packet.size;
    // The pairing by index below needs equal counts. A fatal check here keeps packet.units[i] in
    // range and stops one missed unit from producing a mismatch in all later ones.
    ASSERT_EQ(list.size(), packet.units.size());
    for (size_t i = 0; i < list.size(); ++i) {
      const _stNalUnitInfo& n = list[i];
      const TraceUnit& u = packet.units[i];
      // Fatal, unlike the next two checks, because the type decides which struct is compared. With
      // different types the field comparisons would mean nothing.
      ASSERT_EQ(n.nal_unit_type, u.Get("nal_unit_type"));
      EXPECT_EQ(n.nal_ref_idc, u.Get("nal_ref_idc"));
      EXPECT_EQ(n.failed, 0) << u.title;
      if (n.nal_unit_type == 7) CompareSps(u, n.sps);
      if (n.nal_unit_type == 8) ComparePps(u, n.pps);
      if (n.nal_unit_type == 9) {
        EXPECT_EQ(n.primary_pic_type, u.Get("primary_pic_type"));
      }
      // Type 1 is a slice of a non-IDR picture and type 5 a slice of an IDR picture. has_slice
      // must hold before the slice fields are compared.
      if (n.nal_unit_type == 1 || n.nal_unit_type == 5) {
        ASSERT_TRUE(n.has_slice);
        CompareSlice(u, n.slice);
        ++slices;
        // The denominator appears in the trace only when the slice has an explicit weight table,
        // so this counts weighted slices.
        weighted += u.Has("luma_log2_weight_denom");
        marked += n.slice.adaptive_ref_pic_marking_mode_flag;
      }
      if (n.nal_unit_type == 6) {
        // One SEI NAL unit can hold several messages, so each is checked by its own read flag. The
        // delays are traced only for streams with HRD parameters and pic_struct only when the SPS
        // announces it; ExpectField skips whichever is absent.
        for (const _stSEI_Message& m : n.sei) {
          if (m.picture_timing_read) {
            ++timings;
            ExpectField(u, "cpb_removal_delay", m.picture_timing.cpb_removal_delay);
            ExpectField(u, "dpb_output_delay", m.picture_timing.dpb_output_delay);
            ExpectField(u, "pic_struct", m.picture_timing.pic_struct);
          }
          if (m.buffering_period_read)
            ExpectField(u, "initial_cpb_removal_delay[0]",
                        m.buffering_period.nal_initial_cpb_removal_delay);
        }
      }
    }
    // The scanner reports one pic_struct for the packet without saying which unit it came from, so
    // a match with one traced unit is enough.
    if (scanner.IsPicStructRead()) {
      bool traced = false;
      for (const auto& u : packet.units) traced |= u.Get("pic_struct") == scanner.GetPicStruct();
      EXPECT_TRUE(traced);
    }
  }
  // The packets must cover the file exactly, with no bytes left over at the end.
  EXPECT_EQ(offset, es.size());
  // One slice per picture for the 12 source frames.
  EXPECT_EQ(slices, 12u);
  // The marking flags follow the weights of explicitly weighted P slices.
  if (GetParam().name == std::string("high_cqm")) {
    // ExpectField passes when an element is missing, so without these counts the case would still
    // succeed if the encoder wrote no weights or marking commands at all.
    EXPECT_GT(weighted, 0u);
    EXPECT_GT(marked, 0u);
  }
  // Both cases make x264 write a picture timing message for every picture, mbaff through
  // --pic-struct and hrd through --nal-hrd.
  if (GetParam().name == std::string("mbaff") || GetParam().name == std::string("hrd")) {
    EXPECT_EQ(timings, 12u);
  }
}

// Each case brings in different syntax: access unit delimiters, B slices, weights and marking,
// interlaced coding, HRD parameters, and picture order count type 2. The closing lambda turns the
// case name into the test suffix, for example FieldsEqualTraceHeaders/hrd.
INSTANTIATE_TEST_SUITE_P(
    X264, AvcHeaders,
    ::testing::Values(
        X264Case{"baseline", {"--profile", "baseline", "--aud"}},
        X264Case{"main", {"--profile", "main", "--bframes", "2"}},
        X264Case{"high_cqm", {"--cqm", "jvt", "--bframes", "3", "--b-pyramid", "normal"}},
        X264Case{"mbaff", {"--tff", "--pic-struct", "--bframes", "2", "--weightp", "2"}},
        X264Case{"hrd", {"--nal-hrd", "vbr", "--vbv-bufsize", "1000", "--vbv-maxrate", "1000"}},
        X264Case{"poc2", {"--bframes", "0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without B-frames the output order equals the decoding order, which is what picture order count
// type 2 requires. Pinning the value shows that the "poc2" case really covers the type that codes
// no picture order count in its slices. The whole file goes through a single Parse call here.
TEST(AvcHeaders, PocType2WithoutBFrames) {
  ZEPH_REQUIRE_TOOL("x264");
  const Bytes es = zeph::test::read_file(X264("poc2", {"--bframes", "0"}));
  CGetNalUnitInfo2 scanner;
  scanner.Parse(es.data(), es.size());
  ASSERT_NE(scanner.GetFirstSPSInfo(), nullptr);
  EXPECT_EQ(scanner.GetFirstSPSInfo()->sps.pic_order_cnt_type, 2u);
}

// The interlaced flags, top field first and the 16:9 aspect give the sequence and picture coding
// fields values other than those of a plain progressive encode. Traced units are matched to our
// structs by title, not by index as in the H.264 test.
TEST(Mpeg2Headers, FieldsEqualTraceHeaders) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const fs::path file = zeph::test::cached("tsv_src176.m2v", [](const fs::path& out) {
    auto r = zeph::test::run(
        {"ffmpeg", "-v",          "error", "-nostdin",  "-i",      Source176().string(),
         "-c:v",   "mpeg2video",  "-g",    "15",        "-bf",     "2",
         "-flags", "+ildct+ilme", "-top",  "1",         "-aspect", "16:9",
         "-f",     "mpeg2video",  "-y",    out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  });
  const Bytes es = zeph::test::read_file(file);
  auto packets =
      TraceHeaders(file.string(), {"Sequence Header", "Sequence Extension", "Picture Header",
                                   "Picture Coding Extension", "Group of Pictures Header",
                                   "Sequence Display Extension"});
  size_t offset = 0, pictures = 0;
  for (const auto& packet : packets) {
    // A new parser for each packet, so the read flags tested below can only have been set by this
    // packet and not by an earlier one.
    TSV_MP2VIDEO::CGetSequenceHeaderInfo info;
    ASSERT_EQ(info.Parse(es.data() + offset, packet.size), 0);
    offset += packet.size;
    for (const auto& u : packet.units) {
      if (u.title == "Sequence Header") {
        ASSERT_TRUE(info.sequence_header_read);
        const auto& h = info.sequence_header;
        ExpectField(u, "horizontal_size_value", h.horizontal_size_value);
        ExpectField(u, "vertical_size_value", h.vertical_size_value);
        ExpectField(u, "aspect_ratio_information", h.aspect_ratio_information);
        ExpectField(u, "frame_rate_code", h.frame_rate_code);
        ExpectField(u, "bit_rate_value", h.bit_rate_value);
        ExpectField(u, "vbv_buffer_size_value", h.vbv_buffer_size_value);
      } else if (u.title == "Sequence Extension") {
        // Each branch first requires the read flag. Otherwise a header that was never found would
        // be compared through its default values.
        ASSERT_TRUE(info.sequence_ext_read);
        ExpectField(u, "profile_and_level_indication",
                    info.sequence_ext.profile_and_level_indication);
        ExpectField(u, "progressive_sequence", info.sequence_ext.progressive_sequence);
        ExpectField(u, "chroma_format", info.sequence_ext.chroma_format);
        ExpectField(u, "low_delay", info.sequence_ext.low_delay);
      } else if (u.title == "Picture Header") {
        ASSERT_TRUE(info.picture_header_read);
        ++pictures;
        ExpectField(u, "temporal_reference", info.picture_header.temporal_reference);
        ExpectField(u, "picture_coding_type", info.picture_header.picture_coding_type);
      } else if (u.title == "Picture Coding Extension") {
        ASSERT_TRUE(info.picture_coding_ext_read);
        const auto& e = info.picture_coding_ext;
        ExpectField(u, "f_code[0][0]", e.f_code[0][0]);
        ExpectField(u, "intra_dc_precision", e.intra_dc_precision);
        ExpectField(u, "picture_structure", e.picture_structure);
        ExpectField(u, "top_field_first", e.top_field_first);
        ExpectField(u, "alternate_scan", e.alternate_scan);
        ExpectField(u, "repeat_first_field", e.repeat_first_field);
        ExpectField(u, "progressive_frame", e.progressive_frame);
      }
    }
  }
  EXPECT_EQ(pictures, 12u);
}

// Walks the ADTS stream using our own frame lengths and checks each against the packet size from
// ffprobe. The length includes the ADTS header, so adding it to the position lands on the next
// header.
TEST(AacHeaders, FrameSizesEqualFfprobePackets) {
  ZEPH_REQUIRE_TOOL("ffprobe");
  const fs::path file = zeph::test::cached("tsv_tone.aac", [](const fs::path& out) {
    auto r = zeph::test::run({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                              "sine=frequency=997:sample_rate=48000:duration=1", "-ac", "2", "-c:a",
                              "aac", "-aac_pns", "0", "-f", "adts", "-y", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  });
  const Bytes es = zeph::test::read_file(file);
  auto r = zeph::test::run(
      {"ffprobe", "-v", "error", "-show_entries", "packet=size", "-of", "csv=p=0", file.string()});
  ASSERT_EQ(r.status, 0);
  std::istringstream in(r.out);
  std::vector<size_t> sizes;
  // Extraction stops at the first text that is not a number or at the end of the output. The size
  // check after it catches an empty or cut-off list: one second at 48000 Hz in frames of 1024
  // samples is about 47 packets, well above 40.
  for (size_t s; in >> s;) sizes.push_back(s);
  ASSERT_GT(sizes.size(), 40u);
  size_t pos = 0;
  for (size_t expected : sizes) {
    TSV_AAC::_stAACHeader h;
    // The reader gets all the remaining bytes, not one frame, so it has to take the frame length
    // from the header. A failure must end the loop, since the next position depends on that
    // length.
    ASSERT_EQ(h.SetData(es.data() + pos, es.size() - pos), 0);
    // Index 3 is the ADTS code for 48000 Hz, the rate of the generated tone.
    EXPECT_EQ(h.sampling_frequency_index, 3);
    EXPECT_EQ(h.channel_configuration, 2);
    EXPECT_EQ(h.aac_frame_length, expected);
    pos += h.aac_frame_length;
  }
  EXPECT_EQ(pos, es.size());
}

TEST(HeaderReaders, SmallCases) {
  CGetRBSP rbsp;
  // Emulation prevention: a 3 after two zero bytes is dropped, and the count of zeros starts again
  // after it. The input 0 0 3 0 0 3 1 loses both threes, so seven bytes become five.
  const uint8_t epb[] = {0, 0, 3, 0, 0, 3, 1};
  const uint8_t* out = nullptr;
  uint64_t n = 0;
  ASSERT_TRUE(rbsp.GetRBSP(epb, sizeof epb, &out, &n));
  EXPECT_EQ(Bytes(out, out + n), (Bytes{0, 0, 0, 0, 1}));

  const uint8_t zeros[5] = {0, 0, 0, 0, 0x80};  // 32 zero bits, then a 1
  _stBitStruct bs;
  CParseBitCtrl::Init(&bs, zeros, sizeof zeros);
  // An Exp-Golomb code with 32 leading zeros stands for at least 2^32 - 1, above the range H.264
  // allows, and the data ends before its suffix does. The reader is expected to return 0 for it.
  EXPECT_EQ(CParseBitCtrl::ue(&bs), 0u);

  TSV_AAC::_stAACHeader h;
  const uint8_t adts7[] = {0xFF, 0xF1, 0x4D, 0xC0, 0x20, 0x1F, 0xFC};
  // The two error codes are distinct: -1 when there are fewer than the seven bytes of an ADTS
  // header, -2 when the header is complete but nothing follows it.
  EXPECT_EQ(h.SetData(adts7, 7), -2);
  EXPECT_EQ(h.SetData(adts7, 6), -1);

  // Two pictures: only the first one's header and extension are reported.
  const uint8_t two[] = {0, 0, 1, 0, 0x00, 0x48, 0, 0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3, 0x80, 0x80,
                         0, 0, 1, 0, 0x00, 0x90, 0, 0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3, 0x81, 0x80};
  TSV_MP2VIDEO::CGetSequenceHeaderInfo info;
  ASSERT_EQ(info.Parse(two, sizeof two), 0);
  EXPECT_EQ(info.picture_header.temporal_reference, 1);
  EXPECT_EQ(info.picture_header.picture_coding_type, 1);
  EXPECT_EQ(info.picture_coding_ext.repeat_first_field, 0);
}

// Inputs that drive loops by stream values end at the standard's limits or the data's end.
TEST(HeaderReaders, LoopsDrivenByStreamValuesEnd) {
  // A P slice whose list modification runs into zeros: the loop must stop at the data end.
  _stPPS pps;
  _stSPS sps;
  // These two settings remove the field flags and the picture order count from the slice syntax,
  // so the bits below line up as described. Changing either one shifts every bit after frame_num.
  sps.frame_mbs_only_flag = 1;
  sps.pic_order_cnt_type = 2;
  std::vector<_stPPS> list{pps};
  // first_mb 0, slice_type 0 (P), pps 0, frame_num 4 bits, override 0, modification 1, then
  // zero bytes only.
  const uint8_t slice[] = {0xE0, 0x80, 0x00, 0x00, 0x00};
  _stSliceHdr hdr;
  // The modification loop ends at the code value 3, which a run of zero bits never produces, so
  // the end of the data has to stop it and make set return false.
  EXPECT_FALSE(hdr.set(slice, sizeof slice, list, sps, 1, 1));
  // The flag stays set after the failure, which shows that parsing got as far as the loop and did
  // not give up earlier.
  EXPECT_EQ(hdr.ref_pic_list_modification_flag_l0, 1);

  // An SPS with poc type 1 and a cycle of 2^31 entries is refused at once.
  const uint8_t sps_big[] = {0x42, 0x00, 0x1E, 0xD3, 0x00, 0x00,
                             0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFE};
  _stSPS s;
  // H.264 allows at most 255 entries in this cycle. The count must be checked before the loop over
  // the entries starts.
  EXPECT_FALSE(s.set(sps_big, sizeof sps_big));

  // A PPS with more slice groups than the standard allows is refused.
  const uint8_t pps_groups[] = {0xC1, 0x20, 0x00};
  _stPPS p;
  // The limit is eight slice groups, so num_slice_groups_minus1 may not exceed 7.
  EXPECT_FALSE(p.set(pps_groups, sizeof pps_groups));

  // SEI whose payloadType is a run of 0xFF up to the data end: nothing is read past it.
  const uint8_t sei[] = {0, 0, 1, 6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  CGetNalUnitInfo2 scanner;
  const auto& nals = scanner.Parse(sei, sizeof sei);
  ASSERT_EQ(nals.size(), 1u);
  EXPECT_TRUE(nals[0].sei.empty());
}

// Pins an ordering rule: taking an SPS discards the PPS seen before it, so slice headers can be
// read only when the PPS follows its SPS.
TEST(HeaderReaders, PpsBeforeSpsIsLostAtTheSps) {
  ZEPH_REQUIRE_TOOL("x264");
  const Bytes es = zeph::test::read_file(X264("baseline", {"--profile", "baseline", "--aud"}));
  CGetNalUnitInfo2 scanner;
  scanner.Parse(es.data(), es.size());
  const auto& list = scanner.GetList();
  // Find the SPS and PPS NAL units and feed them in the wrong order, then a slice.
  Bytes sps, pps, idr;
  for (size_t i = 0; i < list.size(); ++i) {
    // The offset points just past the three-byte start code, so stepping back by 3 keeps the start
    // code in the copy. With a four-byte start code the extra zero ends up at the tail of the
    // previous copy, where it is harmless trailing padding.
    const size_t start = list[i].offset - 3;
    const size_t end = i + 1 < list.size() ? list[i + 1].offset - 3 : es.size();
    Bytes nal(es.begin() + start, es.begin() + end);
    // The empty() tests keep the first unit of each type and ignore later ones.
    if (list[i].nal_unit_type == 7 && sps.empty()) sps = nal;
    if (list[i].nal_unit_type == 8 && pps.empty()) pps = nal;
    if (list[i].nal_unit_type == 5 && idr.empty()) idr = nal;
  }
  ASSERT_FALSE(idr.empty());
  // A second scanner is needed because the first already remembers the SPS and PPS from the full
  // stream and could read the slice with them.
  CGetNalUnitInfo2 fresh;
  Bytes wrong = pps;
  wrong.insert(wrong.end(), sps.begin(), sps.end());
  wrong.insert(wrong.end(), idr.begin(), idr.end());
  const auto& out = fresh.Parse(wrong.data(), wrong.size());
  // All three units are still listed in the wrong order; what is lost is the slice header, not the
  // NAL unit.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_FALSE(out[2].has_slice);  // no PPS left for the slice
}
