/*
 * Splits an MPEG video byte stream into units that each begin with a start code. AddStream gathers
 * bytes in input_ and searches for the next start code, and AddToList turns what lies before it
 * into a unit. Units move between list_ and pool_ and are owned by one of the two, so Uninit frees
 * each once.
 */
#include "VideoStartCode.h"

#include <new>

namespace MPEG::VIDEO {

void VideoStartCode::Clear() {
  bytes_.Reset();
  first_word_ = 0;
  next_byte_ = 0;
}

int VideoStartCode::Parse(const uint8_t* b, uint32_t n) {
  if (!b || n < 4 || b[0] != 0 || b[1] != 0 || b[2] != 1) return -1;
  first_word_ = 0x00000100u | b[3];
  next_byte_ = n > 4 ? b[4] : 0;
  bytes_.Reset();
  return bytes_.Push(b, n) == 0 ? 0 : -1;
}

void VideoStartCodeList::Clear() {
  input_.Reset();
  // A unit's value is const, so it can be reused only for the same start code; hence the pool is
  // keyed by it.
  for (VideoStartCode* unit : list_) pool_.emplace(unit->ObjectStartCode(), unit);
  list_.clear();
  dropped_ = 0;
}

void VideoStartCodeList::Uninit() {
  for (VideoStartCode* unit : list_) delete unit;
  list_.clear();
  for (auto& [value, unit] : pool_) delete unit;
  pool_.clear();
  input_.MemFree();
}

int VideoStartCodeList::AddToList(uint32_t n) {
  const uint8_t* b = input_.Data();
  if (n < 4 || b[0] != 0 || b[1] != 0 || b[2] != 1) {
    dropped_ += n;
    input_.Pop(n);
    return 0;
  }
  const uint8_t value = b[3];
  VideoStartCode* unit = nullptr;
  auto it = pool_.find(value);
  if (it != pool_.end()) {
    unit = it->second;
    pool_.erase(it);
  } else {
    unit = new (std::nothrow) VideoStartCode(value);
    if (!unit) return -1;
  }
  unit->Clear();
  if (unit->Parse(b, n) != 0) {
    pool_.emplace(value, unit);
    return -1;
  }
  list_.push_back(unit);
  // Popped only after Parse, because b points into input_.
  input_.Pop(n);
  return 0;
}

int VideoStartCodeList::AddStream(const uint8_t* bytes, uint32_t n, bool flush) {
  const int32_t old = input_.Length();
  if (n && (!bytes || input_.Push(bytes, n) != 0)) return -1;
  // Earlier calls tested positions up to old - 5: with 100 old bytes, 95 was the last with five
  // bytes available, so the search resumes there.
  uint32_t i = old < 6 ? 0 : static_cast<uint32_t>(old - 5);
  for (;;) {
    const uint32_t length = static_cast<uint32_t>(input_.Length());
    const uint8_t* b = input_.Data();
    bool found = false;
    // Starts at 1 because position 0 holds the current unit's own start code.
    for (i = i < 1 ? 1 : i; i + 5 <= length; ++i) {
      if (b[i + 2] > 1) {
        i += 2;  // no start code can begin at i, i + 1 or i + 2
        continue;
      }
      if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
        found = true;
        break;
      }
    }
    if (!found) break;
    if (AddToList(i) != 0) return -1;
    i = 0;
  }
  if (flush && input_.Length() > 0) return AddToList(static_cast<uint32_t>(input_.Length()));
  return 0;
}

void VideoStartCodeList::RemoveHead() {
  if (list_.empty()) return;
  VideoStartCode* unit = list_.front();
  list_.pop_front();
  pool_.emplace(unit->ObjectStartCode(), unit);
}

}  // namespace MPEG::VIDEO
