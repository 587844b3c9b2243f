// AAC stage: ADTS frames cut whole and passed on unchanged, with drops from the front when
// the owner asks to skip audio time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Common/BufferManager.h"

namespace TSV_LIB {

// Sampling frequency in Hz by ADTS sampling_frequency_index (0 above 11).
extern const uint64_t s_c_aac_sampling_freq_val[12];

// An ADTS header at data that can start a frame: valid fields and aac_frame_length of at
// least 7 (the header itself). Gives the header's fields through the outs.
bool ReadADTSFrameHeader(const uint8_t* data, size_t length, uint64_t* frame_length,
                         uint8_t* channel_configuration, uint8_t* sampling_index, uint8_t* id);

class CInputAACFrameManager {
 public:
  // 0 or -10000.
  int InputData(const uint8_t* data, uint64_t length);
  // Frame `index` of the last call; null, 0 and channel configuration 255 outside the list.
  int GetFrameData(uint64_t index, const uint8_t** data, uint64_t* length,
                   uint8_t* channel_configuration = nullptr,
                   uint64_t* sampling_frequency = nullptr);
  uint64_t GetFrameCount() const { return offsets_.size(); }
  uint64_t GetFrameOffset(uint64_t index) const { return offsets_[index]; }
  uint64_t GetFrameLength(uint64_t index) const { return lengths_[index]; }
  uint64_t GetHeldSize() const { return input_.GetUsedSize(); }
  // Bytes of the held ones that the next call drops: the listed frames and the bytes before
  // them or before an incomplete frame that cannot start one.
  uint64_t GetConsumedSize() const { return consumed_; }
  // Total length of the frames of the last call.
  uint64_t GetListedSize() const { return listed_; }
  uint64_t GetLeftoverSize() const { return leftover_; }
  uint8_t IsMPEG4() const { return mpeg4_; }
  uint64_t GetAccumulatedBytes() const { return accumulated_bytes_; }
  int64_t GetAccumulatedDuration() const { return accumulated_duration_; }

 private:
  CBufferManager input_;
  std::vector<uint64_t> offsets_;
  std::vector<uint64_t> lengths_;
  std::vector<uint8_t> channels_;
  std::vector<uint64_t> frequencies_;
  std::vector<uint8_t> indexes_;
  uint64_t consumed_ = 0;
  uint64_t listed_ = 0;
  uint64_t leftover_ = 0;
  uint8_t mpeg4_ = 0;
  uint64_t accumulated_bytes_ = 0;
  int64_t accumulated_duration_ = 0;
  uint8_t current_channels_ = 255;
  uint8_t current_index_ = 255;
};

class CAACTranscoder {
 public:
  int Initialize(bool unused = false);
  void ResetBuffer();
  // 0 or -10300.
  int InputESData(const uint8_t* data, uint64_t length);
  int InitalizeDecoder() { return 0; }
  int InitalizeEncoder() { return 0; }
  int Finalize() { return 0; }

  CBufferManager& OutputES() { return output_; }
  const std::vector<uint64_t>& FrameSizes() const { return sizes_; }
  int64_t drop_allowance = 0;  // 90 kHz time still to drop

 private:
  uint8_t enabled_ = 0;
  uint8_t pickup_ = 0;
  CBufferManager output_;
  std::vector<uint64_t> sizes_;
  CInputAACFrameManager cutter_;
};

}  // namespace TSV_LIB
