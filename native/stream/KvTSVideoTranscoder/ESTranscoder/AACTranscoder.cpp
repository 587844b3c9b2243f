/*
 * Cuts an ADTS byte stream into whole AAC frames and gathers them, not re-encoded, in an output
 * buffer. Each InputESData call hands its bytes to the cutter, which lists the complete frames by
 * their offset in its own buffer and holds an unfinished tail for the next call. The listed frames
 * are appended to the output, which is then scanned again to rebuild the frame sizes and to drop
 * audio time from the front. Initialize has to run before InputESData, which otherwise returns an
 * error. The same header test finds frames in both scans.
 */
#include "ESTranscoder/AACTranscoder.h"

#include "Common/TSVResult.h"
#include "ESHeader/MP2VideoHeader.h"
#include "TimeStamp/TimeStampManager.h"

namespace TSV_LIB {

const uint64_t s_c_aac_sampling_freq_val[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                                24000, 22050, 16000, 12000, 11025, 8000};

// A true result does not mean the frame is complete: callers compare frame_length with the bytes
// they have. On false the outs are left untouched.
bool ReadADTSFrameHeader(const uint8_t* data, size_t length, uint64_t* frame_length,
                         uint8_t* channel_configuration, uint8_t* sampling_index, uint8_t* id) {
  // The length test comes first because it guards the two byte reads. The 12-bit syncword fills
  // the first byte and the upper half of the second, so FF F1 goes on to the full parse while FF
  // E0 is rejected here.
  if (length < 7 || data[0] != 0xFF || data[1] < 0xF0) return false;
  TSV_AAC::_stAACHeader h;
  if (h.SetData(data, length) != 0) return false;
  // A frame shorter than its own header would never move the scan on.
  if (h.aac_frame_length < 7) return false;
  *frame_length = h.aac_frame_length;
  *channel_configuration = h.channel_configuration;
  *sampling_index = h.sampling_frequency_index;
  *id = h.ID;
  return true;
}

int CInputAACFrameManager::InputData(const uint8_t* data, uint64_t length) {
  // The frames of the last call and the bytes no frame can start in leave the buffer; a stream
  // without ADTS frames would otherwise grow it and be rescanned whole on every call.
  input_.SetUsedDataSize(consumed_);
  consumed_ = 0;
  listed_ = 0;
  offsets_.clear();
  lengths_.clear();
  channels_.clear();
  frequencies_.clear();
  indexes_.clear();
  leftover_ = 0;
  if (int r = input_.SetData(data, length, true)) return r;
  const uint8_t* d = input_.GetData();
  const uint64_t n = input_.GetUsedSize();
  // The last kHeader - 1 bytes may start a header whose rest is still to come.
  constexpr uint64_t kHeader = 7;
  // With 100 bytes and no frame found, this keeps the last 6, from offset 94; fewer than 7 bytes
  // are all kept.
  uint64_t keep_from = n >= kHeader ? n - (kHeader - 1) : 0;
  uint64_t listed = 0;
  for (uint64_t pos = 0; pos + 1 < n;) {
    uint64_t frame = 0;
    uint8_t ch = 0, index = 0, id = 0;
    if (!ReadADTSFrameHeader(d + pos, size_t(n - pos), &frame, &ch, &index, &id)) {
      // Moves one byte at a time, so the scan finds the next header after damaged or foreign
      // bytes.
      ++pos;
      continue;
    }
    // For example, a 371-byte frame at offset 700 of 1000 held bytes has only 300 of them, so the
    // next call drops the first 700 bytes and appends behind those 300.
    if (frame > n - pos) {  // incomplete: waits for more bytes
      keep_from = pos;
      break;
    }
    offsets_.push_back(pos);
    lengths_.push_back(frame);
    channels_.push_back(ch);
    indexes_.push_back(index);
    frequencies_.push_back(index < 12 ? s_c_aac_sampling_freq_val[index] : 0);
    mpeg4_ = id == 0 ? 1 : 0;
    // 255 means no frame seen yet. A change of channels or sampling index restarts the totals, and
    // the present frame becomes the first one counted in the new run.
    if ((current_channels_ != 255 && ch != current_channels_) ||
        (current_index_ != 255 && index != current_index_)) {
      accumulated_bytes_ = 0;
      accumulated_duration_ = 0;
    }
    current_channels_ = ch;
    current_index_ = index;
    accumulated_bytes_ += frame;
    accumulated_duration_ += AACFrameDuration(index);
    listed += frame;
    pos += frame;
    // The tail guard can lie inside the last frame: with frames ending at 998 of 1000 bytes it
    // stood at 994 and must move to 998, or the end of a listed frame would be scanned again.
    if (keep_from < pos) keep_from = pos;
  }
  // Only noted here and removed by the next call, because the listed offsets and the pointers from
  // GetFrameData refer to the buffer as it is now.
  consumed_ = keep_from;
  listed_ = listed;
  // Counts skipped bytes too, so it can be larger than what stays for the next call.
  leftover_ = n > listed ? n - listed : 0;
  return TSV_OK;
}

// An index outside the list still returns TSV_OK, so callers must check the pointer or the length.
// The pointer leads into input_ and holds only until the next InputData.
int CInputAACFrameManager::GetFrameData(uint64_t index, const uint8_t** data, uint64_t* length,
                                        uint8_t* channel_configuration,
                                        uint64_t* sampling_frequency) {
  if (index >= offsets_.size() || index >= lengths_.size() || index >= channels_.size() ||
      index >= frequencies_.size()) {
    if (data) *data = nullptr;
    if (length) *length = 0;
    if (channel_configuration) *channel_configuration = 255;
    if (sampling_frequency) *sampling_frequency = 0;
    return TSV_OK;
  }
  if (data) *data = input_.GetData() + offsets_[index];
  if (length) *length = lengths_[index];
  if (channel_configuration) *channel_configuration = channels_[index];
  if (sampling_frequency) *sampling_frequency = frequencies_[index];
  return TSV_OK;
}

int CAACTranscoder::Initialize(bool) {
  enabled_ = 1;
  pickup_ = 1;
  return TSV_OK;
}

// Leaves cutter_ and drop_allowance alone, so a frame split across the reset is still completed by
// the next input.
void CAACTranscoder::ResetBuffer() {
  output_.Refresh();
  sizes_.clear();
}

int CAACTranscoder::InputESData(const uint8_t* data, uint64_t length) {
  if (!enabled_) return TSV_ERR_AAC_STAGE;
  if (cutter_.InputData(data, length) != 0) return TSV_ERR_AAC_STAGE;
  if (pickup_) {
    // One growth for all frames of the call rather than one per frame.
    if (cutter_.GetListedSize() != 0 &&
        output_.SetMemorySize(output_.GetUsedSize() + cutter_.GetListedSize()) != 0)
      return TSV_ERR_AAC_STAGE;
    for (uint64_t i = 0; i < cutter_.GetFrameCount(); ++i) {
      const uint8_t* frame = nullptr;
      uint64_t size = 0;
      cutter_.GetFrameData(i, &frame, &size);
      if (output_.SetData(frame, size, true) != 0) return TSV_ERR_AAC_STAGE;
    }
  }
  // Rebuilt from the whole output, which may still hold frames from calls made since the last
  // ResetBuffer.
  sizes_.clear();
  int64_t duration = 0;
  const uint8_t* d = output_.GetData();
  const uint64_t n = output_.GetUsedSize();
  for (uint64_t pos = 0; n >= 2 && pos + 1 < n;) {
    uint64_t frame = 0;
    uint8_t ch = 0, index = 0, id = 0;
    if (!ReadADTSFrameHeader(d + pos, size_t(n - pos), &frame, &ch, &index, &id)) {
      ++pos;
      continue;
    }
    // The value of the last frame survives the loop and is used below for every dropped frame.
    duration = AACFrameDuration(index);
    if (frame <= n - pos) sizes_.push_back(frame);
    pos += frame;
  }
  // Drop whole frames from the front while the allowance covers them.
  if (duration > 0 && drop_allowance >= 1 && duration < drop_allowance) {
    // With a duration of 1920 and an allowance of 5000, two frames go and 1160 remains for later
    // calls.
    uint64_t dropped = 0, bytes = 0;
    while (dropped < sizes_.size() && drop_allowance >= duration) {
      drop_allowance -= duration;
      bytes += sizes_[dropped];
      ++dropped;
    }
    sizes_.erase(sizes_.begin(), sizes_.begin() + int64_t(dropped));
    // The bytes and the sizes must lose the same frames, or the sizes would no longer line up with
    // the output.
    output_.SetUsedDataSize(bytes);
  }
  return TSV_OK;
}

}  // namespace TSV_LIB
