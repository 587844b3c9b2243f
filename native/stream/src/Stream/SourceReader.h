// What a stream source tells the player that reads it: the source's input queue is near to
// dropping data, or no longer so. A player passes itself as this interface to GetStream.
#pragma once

#include <cstdint>

namespace zeph::stream {

class SourceReader {
 public:
  virtual uint32_t NotifyNearToDropSourceTs() = 0;
  virtual uint32_t NotifyNotNearToDropSourceTs() = 0;

 protected:
  ~SourceReader() = default;
};

}  // namespace zeph::stream
