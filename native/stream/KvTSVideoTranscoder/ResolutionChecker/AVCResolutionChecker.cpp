/*
 * Decides from the first packets of a transport stream whether its video is H.264 and whether its
 * picture size gets flagged. CheckData keeps the bytes, cuts them into packets and passes these
 * one by one to a GOP container, whose answers set the result flags. It ends on an MPEG-2 GOP, on
 * enough PCR progress, or on the size limit once a GOP was seen. GetInfo and GetData read that
 * state. The C functions wrap one checker as a handle, which the caller owns until
 * TSV_ABV_deleteHandle.
 */
#include "ResolutionChecker/AVCResolutionChecker.h"

#include <new>

#include "Common/TSVResult.h"
#include "KvTSVideoTranscoder.h"

namespace TSV_LIB {

int CAVCResolutionChecker::SetProgramNumber(uint16_t program_number) {
  if (program_number != 0)
    container_.TableManager().SetProgramNumberOrPMTPID(program_number, false);
  return TSV_OK;
}

int CAVCResolutionChecker::SetParseTime(uint64_t seconds) {
  // 0 selects 10 seconds; above 60 the call fails and the earlier value stays.
  if (seconds > 60) return TSV_ERR_NOT_SUPPORTED;
  parse_time_ = seconds == 0 ? 10 : seconds;
  return TSV_OK;
}

int CAVCResolutionChecker::CheckData(const uint8_t* data, size_t length, uint8_t* finished) {
  if (finished != nullptr) *finished = finished_;
  // After the decision a chunk is refused before it is stored, so kept_ stops growing.
  if (finished_) return TSV_ERR_ALREADY_DECIDED;
  // Once the limit was passed without a GOP, the input is no longer kept.
  if (!stopped_storing_) {
    if (int rc = AppendGrowing(kept_, data, length); rc != TSV_OK) return rc;
  }
  if (int rc = input_.InputData(data, length, false); rc != TSV_OK) return rc;
  const auto& list = input_.GetTSPacketList();
  for (const uint8_t* packet : list) {
    if (int rc = container_.InputData(packet, 188, false); rc != TSV_OK) return rc;
    _stGOPInformation gop;
    container_.GetGOPData(&gop);
    // A decision in mid-chunk is final, but the remaining packets still go through the container.
    if (!gop.gop_valid || finished_) continue;
    gop_seen_ = 1;
    if (gop.video_stream_type == 0x1B) {
      h264_ = 1;
      if (gop.width == 0 || gop.height == 0 || (gop.width == 480 && gop.height == 480))
        non_standard_ = 1;
      if (gop.first_pcr > 0) {
        // Sums forward steps alone, so a PCR that jumps back adds nothing and counting goes on
        // from there. With the default of 10 seconds the sum must reach 270000000 ticks of 27 MHz.
        if (last_pcr_ > 0 && last_pcr_ < gop.first_pcr) pcr_progress_ += gop.first_pcr - last_pcr_;
        last_pcr_ = gop.first_pcr;
        if (pcr_progress_ >= static_cast<int64_t>(parse_time_) * 27000000) finished_ = 1;
      }
    } else if (gop.video_stream_type == 0x02) {
      finished_ = 1;
      h264_ = 0;
      non_standard_ = 0;
    }
  }
  input_.DropPackets(list.size());
  if (finished_) {
    if (finished != nullptr) *finished = 1;
    return TSV_OK;
  }
  if (finished != nullptr) *finished = 0;
  if (kept_.GetUsedSize() <= kMaxKeptBytes) return TSV_OK;
  if (gop_seen_) {
    finished_ = 1;
    if (finished != nullptr) *finished = 1;
    return TSV_OK;
  }
  // Later calls still parse, and since the kept size stays above the limit, the first GOP they
  // find ends the check.
  stopped_storing_ = 1;
  return TSV_ERR_INPUT_LIMIT;
}

int CAVCResolutionChecker::GetInfo(uint8_t* h264, uint8_t* non_standard_size) const {
  if (!gop_seen_) return TSV_ERR_NO_DATA;
  if (h264 != nullptr) *h264 = h264_;
  if (non_standard_size != nullptr) *non_standard_size = non_standard_;
  return TSV_OK;
}

int CAVCResolutionChecker::GetData(const uint8_t** data, uint64_t* length) const {
  if (data != nullptr) *data = kept_.GetData();
  if (length != nullptr) *length = kept_.GetUsedSize();
  return TSV_OK;
}

}  // namespace TSV_LIB

// ---------------------------------------------------------------- C interface

using TSV_LIB::CAVCResolutionChecker;

extern "C" {

int32_t TSV_ABV_createHandle(TSV_ABV_HANDLE* handle, uint16_t program_number,
                             uint32_t parse_seconds) {
  if (handle == nullptr) return TSV_LIB::TSV_ERR_ARGUMENT;
  auto* checker = new (std::nothrow) CAVCResolutionChecker();
  if (checker == nullptr) return TSV_LIB::TSV_ERR_NO_MEMORY;
  int rc = checker->SetProgramNumber(program_number);
  if (rc == 0) rc = checker->SetParseTime(parse_seconds);
  // Reached with more than 60 seconds; *handle stays unwritten, so the checker has to be freed
  // here.
  if (rc != 0) {
    delete checker;
    return rc;
  }
  *handle = checker;
  return 0;
}

int32_t TSV_ABV_checkData(TSV_ABV_HANDLE handle, const uint8_t* data, uint64_t length,
                          uint8_t* finished) {
  if (handle == nullptr) return TSV_LIB::TSV_ERR_ARGUMENT;
  return static_cast<CAVCResolutionChecker*>(handle)->CheckData(data, static_cast<size_t>(length),
                                                                finished);
}

int32_t TSV_ABV_getInfo(TSV_ABV_HANDLE handle, uint8_t* h264, uint8_t* non_standard_size) {
  if (handle == nullptr) return TSV_LIB::TSV_ERR_ARGUMENT;
  return static_cast<CAVCResolutionChecker*>(handle)->GetInfo(h264, non_standard_size);
}

int32_t TSV_ABV_getData(TSV_ABV_HANDLE handle, const uint8_t** data, uint64_t* length) {
  if (handle == nullptr) return TSV_LIB::TSV_ERR_ARGUMENT;
  return static_cast<CAVCResolutionChecker*>(handle)->GetData(data, length);
}

int32_t TSV_ABV_deleteHandle(TSV_ABV_HANDLE handle) {
  if (handle == nullptr) return TSV_LIB::TSV_ERR_ARGUMENT;
  delete static_cast<CAVCResolutionChecker*>(handle);
  return 0;
}

}  // extern "C"
