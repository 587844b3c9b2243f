/*
 * Turns arbitrary chunks of an MPEG-1/2 elementary stream into single pictures in the caller's
 * buffer. Process appends input, HavePictureData tells when a whole picture is buffered, and
 * DecodeBuffer parses the headers, asks prepareDec whether to decode and report the picture, and
 * drops the bytes it used. References are reported one reference late, which puts the output in
 * display order. A handle needs its output settings and a successful detectConfigure before it
 * decodes, and releaseConfigure returns it to the unconfigured state.
 */
#include "CHandleMpvDec.h"

#include <algorithm>
#include <new>

namespace kvl_mpegvd {

namespace {

bool recognised(uint8_t code) {
  return code == 0x00 || code == 0xB3 || code == 0xB5 || code == 0xB7 || code == 0xB8;
}

// Position of the next recognised start code at or after pos whose code byte is buffered,
// or `size` when there is none.
size_t next_code(const uint8_t* d, size_t pos, size_t size) {
  while (pos + 3 < size) {
    // A byte above 1 cannot be part of 00 00 01, so no start code can begin at pos, pos + 1 or pos
    // + 2 and all three are skipped.
    if (d[pos + 2] > 1) {
      pos += 3;
    } else if (d[pos] == 0 && d[pos + 1] == 0 && d[pos + 2] == 1) {
      if (recognised(d[pos + 3])) return pos;
      pos += 1;
    } else {
      pos += 1;
    }
  }
  return size;
}

}  // namespace

CHandleMpvDec::CHandleMpvDec(MVD_ERR* err) {
  if (DCD_InitVideoDecoder(&core_) != 0) {
    DCD_DisposeVideoDecoder(&core_);
    if (err) err->result = MVD_ERR_MEMORY;
    return;
  }
  core_->ld.ctrl = &ctrl_;
}

CHandleMpvDec::~CHandleMpvDec() { DCD_DisposeVideoDecoder(&core_); }

// Restarts the whole-picture scan. hpPos_ is an offset into buffer_, so this must follow whenever
// bytes are dropped from the front.
void CHandleMpvDec::ResetBuffer() {
  hpPos_ = 0;
  hpCount_ = 0;
  hpField_ = false;
}

// Reports whether the front picture is complete, which shows only when the start code after it
// arrives. The scan resumes at hpPos_ with its counts kept, so a small new chunk does not cause a
// full rescan.
bool CHandleMpvDec::HavePictureData() {
  const uint8_t* d = buffer_.data();
  const size_t size = buffer_.size();
  if (size < 4) return false;
  size_t pos = hpPos_;
  for (;;) {
    size_t p = next_code(d, pos, size);
    if (p >= size) {
      // The last three bytes may begin a start code split across two chunks, so they are looked at
      // again. With 100 bytes and pos at 40, the next scan starts at 97.
      hpPos_ = std::max(pos, size >= 3 ? size - 3 : size_t(0));
      return false;
    }
    uint8_t code = d[p + 3];
    if (code == 0x00) {
      ++hpCount_;
      // A frame picture ends at the second picture code. Two field pictures share one frame, so
      // there the third code ends the pair.
      if (hpCount_ > (hpField_ ? 2 : 1)) return true;
    } else if (code == 0xB3 || code == 0xB8) {
      if (hpCount_ > 0) return true;
    } else if (code == 0xB7) {
      return true;
    } else if (code == 0xB5 && hpCount_ > 0) {
      // Byte p + 6 holds the picture structure. If it has not arrived, the scan stays on this
      // code; hpCount_ is untouched, so nothing is counted twice.
      if (p + 6 >= size) {
        hpPos_ = p;
        return false;
      }
      if (!hpField_ && (d[p + 4] >> 4) == 8) hpField_ = (d[p + 6] & 3) != 3;
    }
    pos = p + 4;
    hpPos_ = pos;
  }
}

// Converts the bit reader's state back to a buffer offset: bytes delivered to the reader minus the
// whole or partial bytes it still holds. With 40 bytes delivered and 17 bits left, (17 + 7) / 8 is
// 3, so the scan resumes at 37.
size_t CHandleMpvDec::ResumePosition(size_t code_pos) const {
  const size_t size = buffer_.size();
  if (core_->ld.ReadBeyond()) return size;
  int64_t delivered = (ctrl_.readPtr - buffer_.data()) + ctrl_.padCount;
  int64_t pos = delivered - (core_->ld.count + 7) / 8;
  if (pos < int64_t(code_pos) + 4) pos = int64_t(code_pos) + 4;
  if (pos > int64_t(size)) pos = int64_t(size);
  return size_t(pos);
}

MVD_RESULT CHandleMpvDec::setupSequence() {
  bool resized = sequenceReady_ && Sequence_Needs_Realloc(core_);
  if (!sequenceReady_ || resized) {
    if (DCD_Initialize_Sequence(core_) != 0) {
      sequenceReady_ = 0;
      return MVD_ERR_MEMORY;
    }
    if (resized) {
      // A new picture size: the references are gone; restart at the next I picture.
      iPictureCount_ = 0;
      refPictureCount_ = 0;
      heldPicture_ = 0;
    }
    sequenceReady_ = 1;
  }
  return MVD_OK;
}

// Chooses whether a new picture is decoded, whether output is written, and what the caller is
// told. A reference is held until the next one arrives: for decode order I0 P3 B1 B2, I0 gives
// MVD_NEED_DATA, P3 reports I0, and B1 and B2 report themselves.
MVD_RESULT CHandleMpvDec::prepareDec(int type, Decision& d) {
  MVD_RESULT result;
  bool f;
  // Mode 1 decodes without output, mode 2 does so for one last picture, and mode 3 drops B
  // pictures until another type ends the mode and is handled normally.
  if (refDecodeMode_ == 1) {
    d = {true, false};
    return MVD_NEED_DATA;
  }
  if (refDecodeMode_ == 2) {
    refDecodeMode_ = 3;
    d = {true, false};
    return MVD_NEED_DATA;
  }
  if (refDecodeMode_ == 3) {
    if (type == 3) {
      d = {false, false};
      return MVD_NEED_DATA;
    }
    refDecodeMode_ = 0;
  }
  ctrl_.pictureCodingType = type;
  ctrl_.temporalReference = core_->temporal_reference;
  ctrl_.topFieldFirst = core_->top_field_first;
  core_->output_enabled = true;
  if (outputPictType_ == MVD_PICT_I_ONLY) {
    f = type == 1;
    result = f ? MVD_OK : MVD_NEED_DATA;
  } else {
    if (type == 3) {
      if (bSkipCount_ > 0) {
        --bSkipCount_;
        d = {false, false};
        return MVD_NEED_DATA;
      }
      f = true;
      result = MVD_OK;
    } else {
      f = true;
      // The values reported belong to the reference being output now, so they must be copied out
      // before the new picture's values overwrite them below.
      if (heldPicture_) {
        ctrl_.pictureCodingType = heldInfo_[0];
        ctrl_.temporalReference = heldInfo_[1];
        ctrl_.topFieldFirst = heldInfo_[2];
        result = MVD_OK;
      } else {
        result = MVD_NEED_DATA;
      }
      heldInfo_[0] = type;
      heldInfo_[1] = core_->temporal_reference;
      heldInfo_[2] = core_->top_field_first;
      heldPicture_ = 1;
    }
  }
  // Suppresses the next decodeFreeCount_ pictures that would have been reported. References are
  // still decoded, because later pictures predict from them; B pictures are not.
  if (result == MVD_OK && decodeFreeCount_ > 0) {
    --decodeFreeCount_;
    if (type == 3) f = false;
    result = MVD_NEED_DATA;
  }
  if (iPictureCount_ <= 1 && refPictureCount_ <= 1 && !core_->closed_gop && type == 3) {
    f = false;
    result = MVD_NEED_DATA;
  }
  d = {f, f};
  // A held reference that is not reported this time is written later; nothing else is
  // written by a picture whose result asks for more data.
  if (result != MVD_OK) d.output = false;
  return result;
}

// Parses from the front of the buffer until a frame or a pair of fields is finished, then removes
// what was consumed. Headers met on the way are applied to core_.
MVD_RESULT CHandleMpvDec::DecodeBuffer() {
  MVD_RESULT result = MVD_NEED_DATA;
  const uint8_t* d = buffer_.data();
  const size_t size = buffer_.size();
  size_t pos = 0;
  while (size - pos > 3) {
    size_t p = next_code(d, pos, size);
    if (p >= size) {
      pos = std::max(pos, size - 3);
      break;
    }
    uint8_t code = d[p + 3];
    ctrl_.readPtr = d + p + 4;
    ctrl_.endPtr = d + size;
    DCD_Initialize_Buffer(core_, &ctrl_);
    if (code == 0xB3) {
      DCD_sequence_header(core_);
      if (core_->horizontal_size > kMaxWidth || core_->vertical_size > kMaxHeight)
        core_->sequence_valid = false;
      if (core_->sequence_valid) {
        MVD_RESULT r = setupSequence();
        if (r != MVD_OK) return r;
      }
      pos = ResumePosition(p);
    } else if (code == 0xB8) {
      DCD_group_of_pictures_header(core_);
      refPictureCount_ = 0;
      pos = ResumePosition(p);
    } else if (code == 0x00) {
      DCD_picture_header(core_);
      const int type = core_->picture_coding_type;
      const bool field = core_->picture_structure == 1 || core_->picture_structure == 2;
      // Field pictures need an even number of macroblock rows in the frame stores.
      if (field && (core_->mb_height & 1)) core_->picture_valid = false;
      Decision dec;
      // The second field must follow the choice made for the first, so prepareDec runs once for
      // the pair and its counters move once.
      if (core_->second_field && field) {
        dec = fieldDecision_;
      } else {
        core_->second_field = 0;
        if (!sequenceReady_ || !core_->sequence_valid || !core_->picture_valid) {
          dec = {};
        } else {
          if (type == 1) ++iPictureCount_;
          if (iPictureCount_ == 0) {
            dec = {};
          } else {
            if (type == 1 || type == 2) ++refPictureCount_;
            // After a broken link the reference before the group is not the one these B pictures
            // were coded from, so they are dropped until two references have come since the group
            // header.
            if (core_->broken_link && refPictureCount_ < 2 && type == 3) {
              dec = {};
            } else {
              result = prepareDec(type, dec);
            }
          }
        }
        fieldDecision_ = dec;
      }
      bool decode = dec.decode && core_->picture_valid && core_->sequence_valid && sequenceReady_;
      // Nothing is predicted from a B picture, so one that is not shown needs no decoding.
      if (decode && !dec.output && type == 3) decode = false;
      if (decode) {
        core_->output_enabled = dec.output;
        core_->write_current = outputPictType_ == MVD_PICT_I_ONLY;
        core_->output_written = false;
        DCD_Decode_Picture(core_);
        if (core_->output_written) lastOutputDamaged_ = core_->output_damaged;
      } else if (field) {
        // A skipped field still has to flip the field state, or its partner would be taken for a
        // first field.
        core_->second_field ^= 1;
      }
      pos = ResumePosition(p);
      if (!core_->second_field) break;
    } else if (code == 0xB7) {
      // No later reference will push out the held one after a sequence end code, so it is written
      // here.
      if (heldPicture_) {
        ctrl_.outBufSize = outBufSize_;
        DCD_Flush_Picture(core_);
        lastOutputDamaged_ = core_->output_damaged;
        heldPicture_ = 0;
        result = MVD_OK;
      }
      pos = p + 4;
      break;
    } else {
      pos = p + 4;  // a stray extension start code
    }
  }
  buffer_.Advance(std::min(pos, size));
  ResetBuffer();
  return result;
}

// Reports at most one picture per call. After MVD_OK more pictures may be buffered, so the caller
// repeats with a non-null input and length 0 until MVD_NEED_DATA, then feeds more. A null input
// marks the end of data and is repeated the same way to drain.
MVD_RESULT CHandleMpvDec::Process(const uint8_t* input, uint32_t length, uint8_t* output) {
  if (!core_) return MVD_ERR_MEMORY;
  if (!configured_) return MVD_ERR_STATE;
  if (!output) return MVD_ERR_MEMORY;
  ctrl_.outBuffer = output;
  ctrl_.outBufSize = outBufSize_;
  if (input && length) {
    if (!buffer_.Add(input, length)) return MVD_ERR_MEMORY;
  }
  for (;;) {
    if (!HavePictureData()) {
      if (input || endOfDataMode_ != MVD_EOD_FLUSH) {
        // Data that never completes a picture is not kept without limit.
        if (buffer_.size() > kMaxBufferedBytes) {
          // Three bytes are kept because they may be the front of a split start code.
          buffer_.Advance(buffer_.size() - 3);
          ResetBuffer();
        }
        return MVD_NEED_DATA;
      }
      // At end of data no following start code will come, so the last buffered picture is decoded
      // as it stands. Only when that reports nothing is the held reference written; a further call
      // then finds neither and returns MVD_NEED_DATA.
      MVD_RESULT r = DecodeBuffer();
      if (r != MVD_NEED_DATA) return r;
      if (heldPicture_) {
        DCD_Flush_Picture(core_);
        lastOutputDamaged_ = core_->output_damaged;
        heldPicture_ = 0;
        return MVD_OK;
      }
      return MVD_NEED_DATA;
    }
    MVD_RESULT r = DecodeBuffer();
    if (r != MVD_NEED_DATA) return r;
  }
}

// Loads caller values as an MPEG-1 sequence header, which the extension may then turn into MPEG-2.
// It sets sequence_valid, so it must run before the extension readers, which can only clear it.
void CHandleMpvDec::ReadInfo_sequence_header(const tagSequenceInfo& info) {
  _MPEGVIDEO* m = core_;
  m->mpeg2 = 0;
  m->sequence_valid = true;
  m->scalable_mode = 0;
  m->horizontal_size = info.horizontal_size & 0xfff;
  m->vertical_size = info.vertical_size & 0xfff;
  m->aspect_ratio_information = info.aspect_ratio_information;
  m->frame_rate_code = info.frame_rate_code;
  m->bit_rate_value = info.bit_rate_value;
  m->vbv_buffer_size = info.vbv_buffer_size;
  m->constrained_parameters_flag = info.constrained_parameters_flag;
  m->load_intra_quantiser_matrix = info.load_intra_quantiser_matrix;
  m->load_non_intra_quantiser_matrix = info.load_non_intra_quantiser_matrix;
  uint8_t q[64];
  if (info.load_intra_quantiser_matrix) {
    for (int i = 0; i < 64; ++i)
      q[i] = info.intra_quantiser_matrix[i] ? info.intra_quantiser_matrix[i] : 1;
    Load_Matrix_Zigzag(m->intra_q, q);
  } else {
    Load_Matrix_Zigzag(m->intra_q, nullptr);
  }
  if (info.load_non_intra_quantiser_matrix) {
    for (int i = 0; i < 64; ++i)
      q[i] = info.non_intra_quantiser_matrix[i] ? info.non_intra_quantiser_matrix[i] : 1;
    Load_Matrix_Zigzag(m->non_intra_q, q);
  } else {
    std::memset(m->non_intra_q, 16, 64);
  }
  std::memcpy(m->chroma_intra_q, m->intra_q, 64);
  std::memcpy(m->chroma_non_intra_q, m->non_intra_q, 64);
  m->chroma_format = 1;
  DCD_Rebuild_Weights(m);
}

void CHandleMpvDec::ReadInfo_sequence_extension(const tagSequenceInfo& info) {
  _MPEGVIDEO* m = core_;
  m->mpeg2 = 1;
  int pli = info.profile_and_level_indication;
  // The top bit marks an escape value without profile and level fields, so the old ones stay. For
  // 0x48 the profile is 4 and the level 8.
  if (!(pli & 0x80)) {
    m->profile = (pli >> 4) & 7;
    m->level = pli & 15;
  }
  m->progressive_sequence = info.progressive_sequence ? 1 : 0;
  m->chroma_format = info.chroma_format;
  // Adds bits 12 and 13 above the 12 bits the header reader kept: an extension of 1 adds 4096.
  m->horizontal_size |= (info.horizontal_size_extension & 3) << 12;
  m->vertical_size |= (info.vertical_size_extension & 3) << 12;
  m->low_delay = info.low_delay;
  m->frame_rate_extension_n = info.frame_rate_extension_n;
  m->frame_rate_extension_d = info.frame_rate_extension_d;
  if (m->chroma_format != 1) m->sequence_valid = false;
}

void CHandleMpvDec::ReadInfo_sequence_scalable_extension(const tagSequenceInfo& info) {
  // Stored plus one, so that 0 can stand for a stream without scalability. Scalable layers are not
  // decoded, hence the cleared flag.
  core_->scalable_mode = (info.scalable_mode & 3) + 1;
  core_->layer_id = info.layer_id;
  core_->sequence_valid = false;
}

// Primes the decoder as if headers had been parsed. A null info keeps the values already in core_
// and only sets up the sequence again. When the sequence is not valid, the call still returns
// MVD_OK and leaves the frame stores alone.
MVD_RESULT CHandleMpvDec::loadSequenceInfo(const tagSequenceInfo* info) {
  if (info) {
    ReadInfo_sequence_header(*info);
    if (info->flags & 1) ReadInfo_sequence_extension(*info);
    if (info->flags & 2) {
      core_->video_format = info->video_format;
      core_->colour_description = info->colour_description;
      core_->colour_primaries = info->colour_primaries;
      core_->transfer_characteristics = info->transfer_characteristics;
      core_->matrix_coefficients = info->matrix_coefficients;
      core_->display_horizontal_size = info->display_horizontal_size;
      core_->display_vertical_size = info->display_vertical_size;
    }
    if (info->flags & 4) ReadInfo_sequence_scalable_extension(*info);
    if (core_->horizontal_size == 0 || core_->vertical_size == 0 ||
        core_->horizontal_size > kMaxWidth || core_->vertical_size > kMaxHeight)
      core_->sequence_valid = false;
  }
  if (core_->sequence_valid && core_->horizontal_size > 0) {
    sequenceReady_ = 0;
    if (DCD_Initialize_Sequence(core_) != 0) return MVD_ERR_MEMORY;
    sequenceReady_ = 1;
  }
  return MVD_OK;
}

// Starts at a new stream position: buffered bytes, the held reference and the picture counts are
// dropped, and prepareDec suppresses the next count pictures due for output.
MVD_RESULT CHandleMpvDec::setDecodeFreePosition(const tagSequenceInfo* info, uint32_t count) {
  MVD_RESULT r = loadSequenceInfo(info);
  if (r != MVD_OK) return r;
  buffer_.Reset();
  ResetBuffer();
  refPictureCount_ = iPictureCount_ = 0;
  refDecodeMode_ = 0;
  heldPicture_ = 0;
  core_->second_field = 0;
  decodeFreeCount_ = count;
  return MVD_OK;
}

// Sets one value; first and second point to 32-bit integers, except where first is a
// tagSequenceInfo. Output format, display size, picture type and picture size are locked while
// configured, because detectConfigure has already relied on them.
MVD_RESULT CHandleMpvDec::setConfigure(uint32_t key, void* first, void* second) {
  if (!core_) return MVD_ERR_MEMORY;
  auto i32 = [](void* p) { return *static_cast<int32_t*>(p); };
  switch (key) {
    case MVD_KEY_OUTPUT_FORMAT: {
      if (configured_) return MVD_ERR_STATE;
      if (!first) return MVD_ERR_ARG;
      int v = i32(first);
      // Only formats with an output writer are accepted.
      if (v == 11 || v == 22) {
        ctrl_.writerCode = 0;
        ctrl_.bitsPerPixel = 16;
      } else if (v == 14) {
        ctrl_.writerCode = 12;
        ctrl_.bitsPerPixel = 12;
      } else {
        return MVD_ERR_ARG;
      }
      outputFormat_ = v;
      return MVD_OK;
    }
    case MVD_KEY_DISPLAY_SIZE: {
      if (configured_) return MVD_ERR_STATE;
      if (!first || !second) return MVD_ERR_ARG;
      int line = i32(first), height = i32(second);
      if (line % 16 != 0 || line < 0 || height < 0) return MVD_ERR_ARG;
      ctrl_.lineSize = line;
      ctrl_.displayHeight = height;
      return MVD_OK;
    }
    case MVD_KEY_OUTPUT_PICT_TYPE: {
      if (configured_) return MVD_ERR_STATE;
      if (!first) return MVD_ERR_ARG;
      int v = i32(first);
      if (v != MVD_PICT_I_ONLY && v != MVD_PICT_ALL) return MVD_ERR_ARG;
      outputPictType_ = v;
      return MVD_OK;
    }
    case MVD_KEY_DECODE_FREE: {
      if (!second) return MVD_ERR_ARG;
      return setDecodeFreePosition(static_cast<const tagSequenceInfo*>(first),
                                   *static_cast<uint32_t*>(second));
    }
    case MVD_KEY_PICTURE_SIZE: {
      if (configured_) return MVD_ERR_STATE;
      if (!first || !second) return MVD_ERR_ARG;
      int w = i32(first), h = i32(second);
      if (w < 0 || h < 0 || w > 8192 || h > 8192) return MVD_ERR_ARG;
      pictureWidth_ = w;
      pictureHeight_ = h;
      return MVD_OK;
    }
    case MVD_KEY_REF_DECODE_ON: {
      if (!configured_) return MVD_ERR_STATE;
      MVD_RESULT r = loadSequenceInfo(static_cast<const tagSequenceInfo*>(first));
      if (r != MVD_OK) return r;
      buffer_.Reset();
      ResetBuffer();
      refPictureCount_ = iPictureCount_ = decodeFreeCount_ = 0;
      heldPicture_ = 0;
      core_->second_field = 0;
      refDecodeMode_ = 1;
      return MVD_OK;
    }
    case MVD_KEY_REF_DECODE_OFF: {
      if (!configured_ || refDecodeMode_ != 1) return MVD_ERR_STATE;
      bool picture = false;
      // The last picture fed usually still waits here for the start code after it. It belongs to
      // the reference-only stretch, so mode 2 hides it; with no picture buffered, mode 3 starts
      // directly.
      const uint8_t* d = buffer_.data();
      for (size_t p = next_code(d, 0, buffer_.size()); p < buffer_.size();
           p = next_code(d, p + 4, buffer_.size()))
        if (d[p + 3] == 0x00) picture = true;
      refDecodeMode_ = picture ? 2 : 3;
      return MVD_OK;
    }
    case MVD_KEY_SKIP_B:
      if (!first) return MVD_ERR_ARG;
      bSkipCount_ = i32(first);
      return MVD_OK;
    case MVD_KEY_END_OF_DATA_MODE: {
      if (!first) return MVD_ERR_ARG;
      int v = i32(first);
      if (v != MVD_EOD_FLUSH && v != MVD_EOD_NO_FLUSH) return MVD_ERR_ARG;
      endOfDataMode_ = v;
      return MVD_OK;
    }
    case MVD_KEY_HALF_HORIZONTAL:
      if (!first) return MVD_ERR_ARG;
      downScaleHori_ = i32(first) != 0;
      core_->downScaleHori = downScaleHori_;
      return MVD_OK;
    case MVD_KEY_HALF_VERTICAL:
      if (!first) return MVD_ERR_ARG;
      downScaleVert_ = i32(first) != 0;
      core_->downScaleVert = downScaleVert_;
      return MVD_OK;
    case MVD_KEY_TEXTURE_STRIDE:
      if (!first) return MVD_ERR_ARG;
      textureStride_ = *static_cast<uint32_t*>(first);
      core_->textureStride = textureStride_;
      return MVD_OK;
    case MVD_KEY_YUV_FORMAT:
      if (!first) return MVD_ERR_ARG;
      core_->yuv_format = i32(first);
      return MVD_OK;
    case MVD_KEY_SOC_TYPE:
      if (!first) return MVD_ERR_ARG;
      core_->soc_flag = i32(first) == 1;
      return MVD_OK;
    case MVD_KEY_RENDERER_TYPE:
      if (!first) return MVD_ERR_ARG;
      core_->renderer_flag = i32(first) == 1;
      return MVD_OK;
    default:
      return MVD_ERR_ARG;
  }
}

MVD_RESULT CHandleMpvDec::getConfigure(uint32_t key, void* first, void* second) {
  if (!core_) return MVD_ERR_MEMORY;
  auto put = [](void* p, int64_t v) { *static_cast<int32_t*>(p) = int32_t(v); };
  if (key == MVD_KEY_VERSION) {
    if (!first) return MVD_ERR_ARG;
    put(first, 0x02010101);
    return MVD_OK;
  }
  switch (key) {
    case MVD_KEY_OUTPUT_FORMAT:
      if (!first || !outputFormat_) return MVD_ERR_ARG;
      put(first, outputFormat_);
      return MVD_OK;
    case MVD_KEY_DISPLAY_SIZE:
      if (!first || !second) return MVD_ERR_ARG;
      if (!ctrl_.lineSize || !ctrl_.displayHeight || outputFormat_ == 14) return MVD_ERR_ARG;
      put(first, ctrl_.lineSize);
      put(second, ctrl_.displayHeight);
      return MVD_OK;
    case MVD_KEY_OUTPUT_PICT_TYPE:
      if (!first || !outputPictType_) return MVD_ERR_ARG;
      put(first, outputPictType_);
      return MVD_OK;
    case MVD_KEY_PICTURE_SIZE:
      if (!first || !second) return MVD_ERR_ARG;
      // This is the coded size from the stream, not the size set with the same key, and it is 0
      // until the sequence is set up.
      put(first, sequenceReady_ ? core_->coded_width : 0);
      put(second, sequenceReady_ ? core_->coded_height : 0);
      return MVD_OK;
    case MVD_KEY_OUTPUT_BUFFER_SIZE:
      if (!first || !configured_) return MVD_ERR_ARG;
      put(first, int64_t(outBufSize_));
      return MVD_OK;
    case MVD_KEY_END_OF_DATA_MODE:
      if (!first) return MVD_ERR_ARG;
      put(first, endOfDataMode_);
      return MVD_OK;
    case MVD_KEY_TEMPORAL_REFERENCE:
      if (!first) return MVD_ERR_ARG;
      put(first, ctrl_.temporalReference);
      return MVD_OK;
    case MVD_KEY_PICTURE_CODING_TYPE:
      if (!first) return MVD_ERR_ARG;
      put(first, ctrl_.pictureCodingType);
      return MVD_OK;
    case MVD_KEY_TOP_FIELD_FIRST:
      if (!first) return MVD_ERR_ARG;
      put(first, ctrl_.topFieldFirst);
      return MVD_OK;
    case MVD_KEY_FRAME_CENTRE_OFFSET:
      if (!first || !second) return MVD_ERR_ARG;
      put(first, core_->frame_centre_horizontal_offset[0]);
      put(second, core_->frame_centre_vertical_offset[0]);
      return MVD_OK;
    case MVD_KEY_DISPLAY_EXTENSION_SIZE:
      if (!first || !second) return MVD_ERR_ARG;
      put(first, core_->display_horizontal_size);
      put(second, core_->display_vertical_size);
      return MVD_OK;
    case MVD_KEY_PICTURE_DAMAGED:
      if (!first) return MVD_ERR_ARG;
      put(first, lastOutputDamaged_);
      return MVD_OK;
    case MVD_KEY_TEXTURE_STRIDE:
      if (!first) return MVD_ERR_ARG;
      put(first, textureStride_);
      return MVD_OK;
    default:
      return MVD_ERR_KEY;
  }
}

// Checks and completes the output settings; Process refuses to run until this succeeds. Zero
// stands for a setting not given. When both kinds of size are given, format 14 uses the picture
// size and the others use the display size.
MVD_RESULT CHandleMpvDec::detectConfigure() {
  if (!core_) return MVD_ERR_MEMORY;
  if (ctrl_.lineSize && ctrl_.displayHeight) {
    if (outputFormat_ == 14) {
      ctrl_.lineSize = ctrl_.displayHeight = 0;
    } else {
      pictureWidth_ = pictureHeight_ = 0;
    }
  }
  if (pictureWidth_ && pictureHeight_) {
    // For width 720, writer 12 gets a line size of 720 and the 16-bit formats get 16 * 720 / 8 =
    // 1440.
    ctrl_.lineSize =
        ctrl_.writerCode == 12 ? pictureWidth_ : ctrl_.bitsPerPixel * pictureWidth_ / 8;
    ctrl_.displayHeight = pictureHeight_;
  }
  Setup_OutputFrameBuffer_Functions(core_, ctrl_.writerCode, downScaleHori_ != 0,
                                    downScaleVert_ != 0);
  if (outputPictType_ && outputFormat_ && ctrl_.lineSize && ctrl_.displayHeight) {
    // The buffer is a square whose side is the smallest power of two covering the picture width,
    // if set, and one and a half heights. For 1920x1080 that is max(1620, 1920), so the side is
    // 2048 and the size 4194304.
    uint64_t need = std::max<uint64_t>(uint64_t(ctrl_.displayHeight) + ctrl_.displayHeight / 2,
                                       uint64_t(pictureWidth_));
    uint64_t side = 1;
    while (side < need) side <<= 1;
    // Replaces a stride set earlier by key, so a caller's own stride has to be set after this
    // call.
    textureStride_ = uint32_t(side);
    core_->textureStride = textureStride_;
    outBufSize_ = side * side;
    configured_ = 1;
    // A stream whose frame stores were made before the resolution was fixed gets new ones.
    if (sequenceReady_ && Sequence_Needs_Realloc(core_)) {
      if (DCD_Initialize_Sequence(core_) != 0) {
        sequenceReady_ = 0;
        configured_ = 0;
        return MVD_ERR_MEMORY;
      }
      iPictureCount_ = refPictureCount_ = 0;
      heldPicture_ = 0;
    }
    return MVD_OK;
  }
  configured_ = 0;
  return MVD_ERR_STATE;
}

MVD_RESULT CHandleMpvDec::releaseConfigure() {
  buffer_.Reset();
  ResetBuffer();
  ctrl_ = _VideoCtrl();
  configured_ = 0;
  outputPictType_ = outputFormat_ = 0;
  pictureWidth_ = pictureHeight_ = 0;
  outBufSize_ = 0;
  refDecodeMode_ = 0;
  sequenceReady_ = 0;
  iPictureCount_ = refPictureCount_ = decodeFreeCount_ = 0;
  bSkipCount_ = 0;
  heldPicture_ = 0;
  downScaleHori_ = downScaleVert_ = 0;
  endOfDataMode_ = MVD_EOD_FLUSH;
  lastOutputDamaged_ = 0;
  if (DCD_ResetVideoDecoder(&core_) != 0) {
    DCD_DisposeVideoDecoder(&core_);
    return MVD_ERR_MEMORY;
  }
  // The reset takes the address of core_ and may replace the object, so the link to ctrl_ is made
  // again as in the constructor.
  core_->ld.ctrl = &ctrl_;
  return MVD_OK;
}

}  // namespace kvl_mpegvd

using kvl_mpegvd::CHandleMpvDec;

extern "C" {

// The handle is stored even when the decoder's init fails, so the caller must pass it to
// MVD_deleteHandle after an error too.
MVD_RESULT MVD_createHandle(MVD_HANDLE* handle) {
  if (!handle) return MVD_ERR_MEMORY;
  kvl_mpegvd::MVD_ERR err;
  CHandleMpvDec* h = new (std::nothrow) CHandleMpvDec(&err);
  *handle = h;
  if (!h) return MVD_ERR_MEMORY;
  return err.result;
}

MVD_RESULT MVD_deleteHandle(MVD_HANDLE handle) {
  delete static_cast<CHandleMpvDec*>(handle);
  return MVD_OK;
}

MVD_RESULT MVD_setConfigure(MVD_HANDLE handle, uint32_t key, void* first, void* second) {
  if (!handle) return MVD_ERR_ARG;
  return static_cast<CHandleMpvDec*>(handle)->setConfigure(key, first, second);
}

MVD_RESULT MVD_getConfigure(MVD_HANDLE handle, uint32_t key, void* first, void* second) {
  if (!handle) return MVD_ERR_ARG;
  return static_cast<CHandleMpvDec*>(handle)->getConfigure(key, first, second);
}

MVD_RESULT MVD_detectConfigure(MVD_HANDLE handle) {
  if (!handle) return MVD_ERR_ARG;
  return static_cast<CHandleMpvDec*>(handle)->detectConfigure();
}

// The length of output is not passed, so it must hold at least the size read with
// MVD_KEY_OUTPUT_BUFFER_SIZE.
MVD_RESULT MVD_decode(MVD_HANDLE handle, const uint8_t* input, uint32_t length, uint8_t* output) {
  if (!handle) return MVD_ERR_ARG;
  return static_cast<CHandleMpvDec*>(handle)->Process(input, length, output);
}

MVD_RESULT MVD_releaseConfigure(MVD_HANDLE handle) {
  if (!handle) return MVD_ERR_ARG;
  return static_cast<CHandleMpvDec*>(handle)->releaseConfigure();
}

}  // extern "C"
