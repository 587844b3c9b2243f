// Gathers the sections of one PID from 188-byte transport-stream packets: pointer_field,
// sections split over packets and several in one packet, stuffing, and a continuity gap
// that drops the section in progress. No CRC check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace zeph::fakepd {

class SectionAssembler {
 public:
  using Sink = std::function<void(const uint8_t* section, size_t length)>;

  // Feeds one packet of this assembler's PID; calls sink for every completed section.
  void push(const uint8_t* packet, const Sink& sink);
  // Forgets the section in progress and the continuity state.
  void reset();
  // Sections dropped because a gap or a new unit start cut them short.
  uint64_t dropped() const { return dropped_; }

 private:
  void consume(const uint8_t* p, size_t n, const Sink& sink);

  std::vector<uint8_t> section_;
  bool in_section_ = false;
  bool have_cc_ = false;
  uint8_t last_cc_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace zeph::fakepd
