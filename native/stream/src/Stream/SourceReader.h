// What a stream source tells the player that reads it: the source's input queue is near to
// dropping data, or no longer so. A player passes itself as this interface to GetStream, and
// tells the source when it has just started streaming.
#pragma once

#include <cstdint>

namespace zeph::stream {

class SourceReader {
 public:
  virtual uint32_t NotifyNearToDropSourceTs() = 0;
  virtual uint32_t NotifyNotNearToDropSourceTs() = 0;
  // True once after each start of the reader: what a live source queued for it before then
  // is old and is dropped rather than presented late.
  virtual bool TakeStreamingStart() { return false; }

 protected:
  ~SourceReader() = default;
};

}  // namespace zeph::stream
