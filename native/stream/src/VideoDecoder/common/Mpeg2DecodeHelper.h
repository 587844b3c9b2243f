// Reader of the MPEG-2 video headers of one picture unit, and the picture time table.
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

// present is 1 once ParsePicture has read the header; otherwise every field is 0. The sizes hold
// only the low 12 bits.
struct SequenceHeader {
  int64_t present, horizontal_size, vertical_size, aspect_ratio_information, frame_rate_code,
      bit_rate, vbv_buffer_size;
};
struct GopHeader {
  int64_t present, drop_frame_flag, hours, minutes, seconds, pictures, closed_gop, broken_link;
};
struct PictureHeader {
  int64_t present, temporal_reference, picture_coding_type, vbv_delay;
};
// ParsePicture reads up to progressive_frame; composite_display_flag and the fields behind it stay
// 0. The first index of f_code is the direction, forward then backward, the second horizontal then
// vertical.
struct PictureCodingExtension {
  int64_t present, f_code[2][2], intra_dc_precision, picture_structure, top_field_first,
      frame_pred_frame_dct, concealment_motion_vectors, q_scale_type, intra_vlc_format,
      alternate_scan, repeat_first_field, chroma_420_type, progressive_frame,
      composite_display_flag, v_axis, field_sequence, sub_carrier, burst_amplitude,
      sub_carrier_phase;
};
// The size extensions are the two bits above the 12 in SequenceHeader and are not merged in:
// extension 1 with size 0 means 4096.
struct SequenceExtension {
  int64_t present, profile_and_level_indication, progressive_sequence, chroma_format,
      horizontal_size_extension, vertical_size_extension, bit_rate_extension,
      vbv_buffer_size_extension, low_delay, frame_rate_extension_n, frame_rate_extension_d;
};
// The three colour values are 0 unless colour_description is 1.
struct SequenceDisplayExtension {
  int64_t present, video_format, colour_description, colour_primaries, transfer_characteristics,
      matrix_coefficients, display_horizontal_size, display_vertical_size;
};

namespace Mpeg2DecodeHelper {
// 0 with found at the first 00 00 01; 0x80004005 without one; 0x80004003 for a null argument.
uint32_t SearchStartCode(const uint8_t* bytes, uint32_t length, const uint8_t** found);
uint32_t GetCode(const uint8_t* p);
// A null struct pointer skips that header; null bytes just leave the structs cleared.
void ParsePicture(const uint8_t* bytes, uint32_t length, SequenceHeader* sequence, GopHeader* gop,
                  PictureHeader* picture, PictureCodingExtension* coding,
                  SequenceExtension* sequence_extension, SequenceDisplayExtension* display);
}  // namespace Mpeg2DecodeHelper

// One entry of the time table.
struct TimeStampInformation {
  int64_t time = -1;
  // Stays -1 for a picture entered without times.
  int64_t second_time = -1;
  bool occupied = false;
  int explicit_time = 0;  // 1: from the stream
  int repeat_first_field = 0;
  int progressive_sequence = 0;
  // Caller's values, handed back unchanged by GetTime.
  uint32_t words[3] = {};
};

// Presentation times per temporal_reference: entered in decoding order, read in display order.
class TimeStampManager {
 public:
  TimeStampManager() : table_(15) {}
  // Must use the unit of the times passed in. Until it is set, extrapolated times all equal the
  // base time.
  void SetAvgTimePerFrame(int64_t time) { average_ = time; }
  void SetTime(int temporal_reference, int64_t time, int64_t second_time, uint32_t w0, uint32_t w1,
               int repeat_first_field, int progressive_sequence, uint32_t w2);
  // For a picture without a time of its own; it leaves the base as it was.
  void SetTime(int temporal_reference, uint32_t w0, uint32_t w1, int repeat_first_field,
               int progressive_sequence, uint32_t w2);
  // For the first picture entered of a group, as it restarts the count that the next untimed group
  // head relies on.
  void SetGopHead(int temporal_reference, int64_t time, int64_t second_time, uint32_t w0,
                  uint32_t w1, int repeat_first_field, int progressive_sequence, uint32_t w2);
  void SetGopHead(int temporal_reference, uint32_t w0, uint32_t w1, int repeat_first_field,
                  int progressive_sequence, uint32_t w2);
  // 0, or 1 for a null pointer or a temporal_reference outside the table.
  int GetTime(int temporal_reference, int64_t* time, int64_t* second_time, uint32_t* w0,
              uint32_t* w1, int* repeat_first_field, int* progressive_sequence, uint32_t* w2);
  // The table keeps its grown size, and the average and frame duration survive.
  void ClearTable();
  void SetFrameRate(int64_t rate, int64_t scale);
  static int getRepeatFirstFieldCount(const TimeStampInformation& entry);
  int TableSize() const { return static_cast<int>(table_.size()); }
  int64_t FrameDuration() const { return frame_duration_; }
  int64_t LastOutputTime() const { return last_output_; }

 private:
  // first is the picture to be read next, second one of the following group with the same
  // reference.
  struct Slot {
    TimeStampInformation first, second;
  };
  void setTime(int temporal_reference, int64_t time, int64_t second_time, int explicit_time,
               uint32_t w0, uint32_t w1, int repeat_first_field, int progressive_sequence,
               uint32_t w2);

  int64_t average_ = 0;
  // Time of the picture with base_temporal_reference_, from which untimed pictures are
  // extrapolated.
  int64_t base_time_ = 0;
  int base_temporal_reference_ = 0;
  std::vector<Slot> table_;
  // Fields added by repeats among the pictures read since reference 0, leaving out those before
  // the base.
  int extra_fields_ = 0;
  // Pictures entered since the last group head, counting the head itself.
  int entered_ = 0;
  // INT64_MIN means that nothing has been read out yet.
  int64_t last_output_ = INT64_MIN;
  // One frame at 30000/1001 per second: 1001 * 27000000 / 30000.
  int64_t frame_duration_ = 900900;
};
