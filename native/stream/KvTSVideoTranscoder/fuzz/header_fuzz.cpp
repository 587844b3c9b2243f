// Fuzz target: arbitrary bytes through the elementary-stream header readers and the video time
// stamps that use them.
#include <cstddef>
#include <cstdint>

#include "ESHeader/AVCHeader.h"
#include "ESHeader/MP2VideoHeader.h"
#include "TimeStamp/TimeStampManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TSV_MP4AVC::CGetNalUnitInfo2 scanner;
  scanner.Parse(data, size);
  scanner.Parse(data, size);  // with the parameter sets of the first scan kept
  TSV_MP4AVC::_stSPS sps;
  sps.set(data, size);
  sps.IsBDAV16_9();
  TSV_MP4AVC::_stPPS pps;
  pps.set(data, size);
  TSV_MP2VIDEO::CGetSequenceHeaderInfo mp2;
  mp2.Parse(data, size);
  TSV_AAC::_stAACHeader adts;
  adts.SetData(data, size);
  TSV_LIB::CVideoTimeStampManager stamps;
  stamps.Initialize(900000, 0x111);
  stamps.StartGOPData();
  // The input as up to eight pictures.
  const size_t part = size / 8 + 1;
  for (size_t off = 0; off < size; off += part)
    stamps.SetPictureData(data + off, size - off < part ? size - off : part);
  stamps.GetGOPTimeStamp();
  TSV_LIB::CAudioTimeStampManager audio;
  audio.base_pts = 0;
  audio.SetFrameData(data, size);
  return 0;
}
