// The application's caption entry as tests and drivers link it until the application model
// exists: each packet is copied and handed, on a thread of the entry's own, to a caption output
// driver that decodes it as the application does. Packets and their arrival are recorded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zeph::captionentry {

struct Packet {
  std::vector<uint8_t> bytes;
  int caption_type = 0;
  int segment = 0;
  int64_t arrival_us = 0;  // monotonic
};

// Every packet received so far, in order.
std::vector<Packet> received();
// Waits until every packet received so far has been decoded; then the fields drawn.
std::vector<std::string> decodedFields();
void clear();
int64_t nowUs();  // the monotonic clock the arrivals are measured on

}  // namespace zeph::captionentry
