// The time stamp of a recording's first picture, read from the head of its transport stream: the
// origin of the recording's picture times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zeph::stream {

// In 188-byte packets: the earliest PTS (90 kHz) of the first video PID's pictures before its
// second intra picture (MPEG-2 I picture, H.264 I or IDR slice), as a demultiplexer takes the
// stream's start time; nothing when no intra picture is found in the bytes given.
std::optional<int64_t> firstPictureTime(const uint8_t* ts, size_t length);
// The same over the first `limit` bytes of a file.
std::optional<int64_t> firstPictureTime(const std::string& path, size_t limit = 8 << 20);

}  // namespace zeph::stream
