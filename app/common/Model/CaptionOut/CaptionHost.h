// What the caption hand-off reads of the control facade: the stream-source type of what is
// played, whether one-segment is shown and the receiver's PCR. It is asked on the stream
// engine's caption threads and on the caption outputs' threads, so no answer waits for the
// main executor, nor for a receiver that is being made again or ended (whose end may wait for
// those threads): the PCR then fails, and the source type reads 0 while the player bridge
// changes its item.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "app/common/Model/CaptionOut/SubtitleView.h"

namespace zeph::app {

class CaptionHost : public CaptionSourceState {
 public:
  // 0 with the receiver's current PCR (90 kHz ticks); any other value without one.
  virtual uint32_t getPcr(uint64_t* pcr) const = 0;
};

// A host made of functions; one left empty answers 0, false and a failure.
class CaptionHostFunctions : public CaptionHost {
 public:
  std::function<int()> sourceType;
  std::function<bool()> oneSegmentShown;
  std::function<uint32_t(uint64_t*)> pcr;

  int streamSourceType() const override { return sourceType ? sourceType() : 0; }
  bool isOneSegmentShown() const override { return oneSegmentShown && oneSegmentShown(); }
  uint32_t getPcr(uint64_t* value) const override { return pcr && value ? pcr(value) : 0xFFFFFFFF; }
};

// The caption clock of a PCR: microseconds (PCR x 100 / 9), -1 without one.
inline int64_t captionClockOf(const CaptionHost* host) {
  uint64_t pcr = 0;
  if (!host || host->getPcr(&pcr) != 0) return -1;
  return static_cast<int64_t>(pcr * 100 / 9);
}

}  // namespace zeph::app
