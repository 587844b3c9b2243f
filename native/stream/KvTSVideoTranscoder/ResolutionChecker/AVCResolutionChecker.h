// Tells from the beginning of a recorded stream whether its video is H.264 and whether its
// picture size is one the transcoder knows; keeps every byte given to it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Common/BufferManager.h"
#include "Controller/InputTSDataManager.h"
#include "GOPManager/GOPDataContainer.h"

namespace TSV_LIB {

class CAVCResolutionChecker {
 public:
  static constexpr uint64_t kMaxKeptBytes = 104857600;

  virtual ~CAVCResolutionChecker() = default;

  int SetProgramNumber(uint16_t program_number);
  int SetParseTime(uint64_t seconds);
  // 0, -10005, -10600 or a failure of the input manager, the buffer or the container.
  int CheckData(const uint8_t* data, size_t length, uint8_t* finished);
  // 0, or -10006 before any GOP was seen.
  int GetInfo(uint8_t* h264, uint8_t* non_standard_size) const;
  int GetData(const uint8_t** data, uint64_t* length) const;

 private:
  CBufferManager kept_;
  CGOPDataContainer container_;
  uint8_t finished_ = 0;
  uint8_t h264_ = 0;
  uint8_t non_standard_ = 0;
  uint8_t gop_seen_ = 0;
  int64_t last_pcr_ = 0;
  int64_t pcr_progress_ = 0;
  uint64_t parse_time_ = 10;
  uint8_t stopped_storing_ = 0;
  CInputTSDataManager input_;
};

}  // namespace TSV_LIB
