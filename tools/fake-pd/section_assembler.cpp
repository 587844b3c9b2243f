/*
 * Turns the packets of one PID into whole sections with a small state machine shared by push and
 * consume. push checks the packet header and continuity counter and finds which payload bytes
 * belong to which section; consume appends them to section_ and calls the sink once the coded
 * length is reached. Packets must come in stream order, since a counter gap discards the partial
 * section.
 */
#include "section_assembler.h"

namespace zeph::fakepd {

namespace {
constexpr size_t kPacketSize = 188;
constexpr size_t kMaxSection = 3 + 0xFFF;
}  // namespace

void SectionAssembler::reset() {
  section_.clear();
  in_section_ = false;
  have_cc_ = false;
}

void SectionAssembler::push(const uint8_t* pk, const Sink& sink) {
  if (pk[0] != 0x47) return;
  const bool error = pk[1] & 0x80;
  const bool unit_start = pk[1] & 0x40;
  const unsigned afc = (pk[3] >> 4) & 3;
  const uint8_t cc = pk[3] & 0x0F;
  if (error) {
    if (in_section_) ++dropped_;
    // Clears have_cc_ as well, so the next packet is accepted whatever its counter.
    reset();
    return;
  }
  if (!(afc & 1)) return;  // no payload: the counter does not advance
  if (have_cc_) {
    if (cc == last_cc_) return;  // a repeated packet
    if (cc != ((last_cc_ + 1) & 0x0F)) {
      if (in_section_) ++dropped_;
      section_.clear();
      in_section_ = false;
    }
  }
  have_cc_ = true;
  last_cc_ = cc;

  size_t pos = 4;
  // The length byte counts too: a field length of 183 gives pos 188, so no payload is left.
  if (afc == 3) pos += 1 + size_t(pk[4]);
  if (pos >= kPacketSize) return;
  if (!unit_start) {
    if (in_section_) consume(pk + pos, kPacketSize - pos, sink);
    return;
  }
  const size_t pointer = pk[pos++];
  if (pos + pointer > kPacketSize) {
    if (in_section_) ++dropped_;
    section_.clear();
    in_section_ = false;
    return;
  }
  if (in_section_) {
    consume(pk + pos, pointer, sink);
    if (in_section_) {  // the unit start came before the section was whole
      ++dropped_;
      section_.clear();
      in_section_ = false;
    }
  }
  pos += pointer;
  if (pos < kPacketSize && pk[pos] != 0xFF) {
    in_section_ = true;
    consume(pk + pos, kPacketSize - pos, sink);
  }
}

void SectionAssembler::consume(const uint8_t* p, size_t n, const Sink& sink) {
  while (n > 0 && in_section_) {
    size_t need;
    if (section_.size() < 3) {
      need = 3 - section_.size();
    } else {
      // The low 12 bits count the bytes after the 3-byte header: B0 0D gives 3 + 13 = 16.
      const size_t total = 3 + (((size_t(section_[1]) << 8) | section_[2]) & 0xFFF);
      need = total - section_.size();
    }
    const size_t take = need < n ? need : n;
    section_.insert(section_.end(), p, p + take);
    p += take;
    n -= take;
    if (section_.size() < 3) return;
    const size_t total = 3 + (((size_t(section_[1]) << 8) | section_[2]) & 0xFFF);
    if (total > kMaxSection) {
      section_.clear();
      in_section_ = false;
      return;
    }
    if (section_.size() < total) continue;
    sink(section_.data(), section_.size());
    section_.clear();
    // Another section may follow in the same payload; 0xFF is stuffing up to its end.
    in_section_ = n > 0 && p[0] != 0xFF;
  }
}

}  // namespace zeph::fakepd
