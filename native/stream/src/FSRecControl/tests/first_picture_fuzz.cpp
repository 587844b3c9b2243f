// Any bytes read as the head of a recording: never a read past them, never a hang, and a time
// found is a 33-bit PTS.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "native/stream/src/FSRecControl/FirstPicture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that a read past the end is caught even for an empty input.
  const std::vector<uint8_t> head(data, data + size);
  const auto time = zeph::stream::firstPictureTime(head.data(), head.size());
  if (time && (*time < 0 || *time >= (int64_t{1} << 33))) std::abort();
  return 0;
}
