/*
 * Reads MPEG-2 video headers and the ADTS header of AAC audio into plain fields. For video, Parse
 * walks the stream from start code to start code and passes the remaining bytes to the matching
 * setData, which opens a bit reader behind the start code and takes the fields in stream order.
 * Because each read moves the shared position, unused bits must be read too. The read flags tell
 * which headers hold usable values. The ADTS part stands alone and picks its bits straight from
 * the bytes.
 */
#include "ESHeader/MP2VideoHeader.h"

#include "ESHeader/BitReader.h"

namespace TSV_MP2VIDEO {

namespace {
using TSV_MP4AVC::_stBitStruct;
using B = TSV_MP4AVC::CParseBitCtrl;

template <typename T>
T Bits(_stBitStruct* bs, int n) {
  return static_cast<T>(B::GetBits(bs, n));
}

// Starts a reader after the 4-byte start code when it matches.
bool Open(_stBitStruct* bs, const uint8_t* data, size_t length, uint8_t code) {
  // The length test comes first so that the four byte accesses stay in range.
  if (length < 4 || data[0] != 0 || data[1] != 0 || data[2] != 1 || data[3] != code) return false;
  B::Init(bs, data + 4, length - 4);
  return true;
}
}  // namespace

int _stSequenceHeader::setData(const uint8_t* data, size_t length) {
  // Empty input counts as success and leaves the fields as they were. A wrong start code gives -1
  // and also leaves them, since the reset comes after both checks.
  if (data == nullptr || length == 0) return 0;
  _stBitStruct bs;
  if (!Open(&bs, data, length, 0xB3)) return -1;
  *this = _stSequenceHeader{};
  horizontal_size_value = Bits<uint16_t>(&bs, 12);
  vertical_size_value = Bits<uint16_t>(&bs, 12);
  aspect_ratio_information = Bits<uint8_t>(&bs, 4);
  frame_rate_code = Bits<uint8_t>(&bs, 4);
  bit_rate_value = Bits<uint32_t>(&bs, 18);
  // Marker bit: its value is dropped, but it must be consumed to keep the next field aligned.
  B::GetBits(&bs, 1);
  vbv_buffer_size_value = Bits<uint16_t>(&bs, 10);
  constrained_parameters_flag = Bits<uint8_t>(&bs, 1);
  load_intra_quantiser_matrix = Bits<uint8_t>(&bs, 1);
  // The matrix starts at bit 63, one bit short of a byte boundary, so it has to go through the
  // reader and cannot be copied as bytes.
  if (load_intra_quantiser_matrix)
    for (uint8_t& v : intra_quantiser_matrix) v = Bits<uint8_t>(&bs, 8);
  load_non_intra_quantiser_matrix = Bits<uint8_t>(&bs, 1);
  if (load_non_intra_quantiser_matrix)
    for (uint8_t& v : non_intra_quantiser_matrix) v = Bits<uint8_t>(&bs, 8);
  // Without matrices the fields fill exactly 64 bits, so a 12-byte header ends in the all-read
  // state. Only an overrun is a failure.
  return bs.state == B::kOverrun ? -1 : 0;
}

int stSequenceExt::setData(const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0) return 0;
  _stBitStruct bs;
  if (!Open(&bs, data, length, 0xB5)) return -1;
  *this = stSequenceExt{};
  extension_start_code_identifier = Bits<uint8_t>(&bs, 4);
  // Several extensions share start code B5 and differ in this id. The reset has already happened,
  // so a wrong id leaves the earlier values cleared.
  if (extension_start_code_identifier != 1) return -1;
  profile_and_level_indication = Bits<uint8_t>(&bs, 8);
  progressive_sequence = Bits<uint8_t>(&bs, 1);
  chroma_format = Bits<uint8_t>(&bs, 2);
  // Upper two bits of a 14-bit size whose lower 12 are in the sequence header: extension 1 with
  // value 0 means 4096.
  horizontal_size_extension = Bits<uint8_t>(&bs, 2);
  vertical_size_extension = Bits<uint8_t>(&bs, 2);
  // Sits above the 18 bits of bit_rate_value; the joined number counts units of 400 bit/s, so
  // 20000 is 8 Mbit/s.
  bit_rate_extension = Bits<uint16_t>(&bs, 12);
  B::GetBits(&bs, 1);
  vbv_buffer_size_extension = Bits<uint8_t>(&bs, 8);
  low_delay = Bits<uint8_t>(&bs, 1);
  frame_rate_extension_n = Bits<uint8_t>(&bs, 2);
  frame_rate_extension_d = Bits<uint8_t>(&bs, 5);
  return bs.state == B::kOverrun ? -1 : 0;
}

int stSequenceDispEx::setData(const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0) return 0;
  _stBitStruct bs;
  if (!Open(&bs, data, length, 0xB5)) return -1;
  *this = stSequenceDispEx{};
  extension_start_code_identifier = Bits<uint8_t>(&bs, 4);
  if (extension_start_code_identifier != 2) return -1;
  video_format = Bits<uint8_t>(&bs, 3);
  colour_description = Bits<uint8_t>(&bs, 1);
  // The three colour bytes are in the stream only when the flag is set; reading them regardless
  // would shift the display size by 24 bits.
  if (colour_description) {
    colour_primaries = Bits<uint8_t>(&bs, 8);
    transfer_characteristics = Bits<uint8_t>(&bs, 8);
    matrix_coefficients = Bits<uint8_t>(&bs, 8);
  }
  display_horizontal_size = Bits<uint16_t>(&bs, 14);
  B::GetBits(&bs, 1);
  display_vertical_size = Bits<uint16_t>(&bs, 14);
  return bs.state == B::kOverrun ? -1 : 0;
}

int _stPictureHeader::setData(const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0) return 0;
  _stBitStruct bs;
  if (!Open(&bs, data, length, 0x00)) return -1;
  *this = _stPictureHeader{};
  temporal_reference = Bits<uint16_t>(&bs, 10);
  picture_coding_type = Bits<uint8_t>(&bs, 3);
  return bs.state == B::kOverrun ? -1 : 0;
}

int stPictureCodingExt::setData(const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0) return 0;
  _stBitStruct bs;
  if (!Open(&bs, data, length, 0xB5)) return -1;
  *this = stPictureCodingExt{};
  extension_start_code_identifier = Bits<uint8_t>(&bs, 4);
  if (extension_start_code_identifier != 8) return -1;
  // First index is forward or backward, second is horizontal or vertical.
  f_code[0][0] = Bits<uint8_t>(&bs, 4);
  f_code[0][1] = Bits<uint8_t>(&bs, 4);
  f_code[1][0] = Bits<uint8_t>(&bs, 4);
  f_code[1][1] = Bits<uint8_t>(&bs, 4);
  intra_dc_precision = Bits<uint8_t>(&bs, 2);
  // 1 is a top field, 2 a bottom field and 3 a whole frame.
  picture_structure = Bits<uint8_t>(&bs, 2);
  top_field_first = Bits<uint8_t>(&bs, 1);
  frame_pred_frame_dct = Bits<uint8_t>(&bs, 1);
  concealment_motion_vectors = Bits<uint8_t>(&bs, 1);
  q_scale_type = Bits<uint8_t>(&bs, 1);
  intra_vlc_format = Bits<uint8_t>(&bs, 1);
  alternate_scan = Bits<uint8_t>(&bs, 1);
  repeat_first_field = Bits<uint8_t>(&bs, 1);
  chroma_420_type = Bits<uint8_t>(&bs, 1);
  progressive_frame = Bits<uint8_t>(&bs, 1);
  return bs.state == B::kOverrun ? -1 : 0;
}

int CGetSequenceHeaderInfo::Parse(const uint8_t* es, size_t length) {
  // Too short for a start code plus one byte; results of an earlier call survive because the reset
  // comes later.
  if (es == nullptr || length < 5) return 0;
  *this = CGetSequenceHeaderInfo{};
  // The bound keeps es[i + 3] inside the buffer.
  for (size_t i = 0; i + 4 <= length; ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    const uint8_t code = es[i + 3];
    const uint8_t* at = es + i;
    const size_t left = length - i;
    if (code == 0xB3) {
      // A bad sequence header ends the scan with -1, whereas a bad extension or picture header
      // only leaves its flag at 0.
      if (sequence_header.setData(at, left) != 0) return -1;
      sequence_header_read = 1;
    } else if (code == 0xB5 && left >= 5) {
      // The id is the top half of the byte after the start code, which is why at least 5 bytes are
      // required.
      const uint8_t id = at[4] >> 4;
      if (id == 1) {
        sequence_ext_read = sequence_ext.setData(at, left) == 0 ? 1 : 0;
      } else if (id == 2) {
        sequence_disp_ext_read = sequence_disp_ext.setData(at, left) == 0 ? 1 : 0;
      } else if (id == 8 && picture_header_read) {
        // Accepted only after a picture header, as it describes that picture. The scan stops here
        // even if reading it failed.
        picture_coding_ext_read = picture_coding_ext.setData(at, left) == 0 ? 1 : 0;
        return 0;
      }
    } else if (code == 0x00) {
      // Another picture begins, so the one already read has no coding extension and its header
      // must not be overwritten.
      if (picture_header_read) return 0;
      picture_header_read = picture_header.setData(at, left) == 0 ? 1 : 0;
      picture_coding_ext_read = 0;
    }
    // Together with the loop's own step this moves past all four start code bytes.
    i += 3;
  }
  return 0;
}

}  // namespace TSV_MP2VIDEO

namespace TSV_AAC {

int _stAACHeader::SetData(const uint8_t* d, size_t length) {
  // Seven bytes is the ADTS header without its optional CRC.
  if (d == nullptr || length < 7) return -1;
  const uint16_t sync = static_cast<uint16_t>((d[0] << 4) | (d[1] >> 4));
  const uint8_t lay = (d[1] >> 1) & 3;
  // The three bits straddle two bytes: 0x50 and 0x80 give 0 from the first and 2 from the second,
  // so stereo.
  const uint8_t ch = static_cast<uint8_t>(((d[2] & 1) << 2) | (d[3] >> 6));
  // Checked on locals before any field is stored, so a rejected header leaves the object
  // unchanged.
  if (sync != 0xFFF || lay != 0 || ch == 7) return -2;
  syncword = sync;
  ID = (d[1] >> 3) & 1;
  layer = lay;
  protection_absent = d[1] & 1;
  profile = d[2] >> 6;
  sampling_frequency_index = (d[2] >> 2) & 0x0F;
  private_bit = (d[2] >> 1) & 1;
  channel_configuration = ch;
  original_copy = (d[3] >> 5) & 1;
  home = (d[3] >> 4) & 1;
  copyright_identification_bit = (d[3] >> 3) & 1;
  copyright_identification_start = (d[3] >> 2) & 1;
  // Thirteen bits over three bytes, counting the header as well: 0x80, 0x2E, 0x7F give 0 + 368 + 3
  // = 371 bytes.
  aac_frame_length = static_cast<uint16_t>(((d[3] & 3) << 11) | (d[4] << 3) | (d[5] >> 5));
  // Eleven bits; all ones, 0x7FF, marks a variable bit rate stream.
  adts_buffer_fullness = static_cast<uint16_t>(((d[5] & 0x1F) << 6) | (d[6] >> 2));
  // Stored minus one, so 0 means one block in the frame.
  number_of_raw_data_blocks_in_frame = d[6] & 3;
  return 0;
}

}  // namespace TSV_AAC
