/*
 * Gathers stream payloads in a window of twice the unit size and cuts pictures out of it at start
 * codes. lock appends a payload and sets a flag that unlock must clear before the next lock or
 * flush. getPicture borrows the bytes not yet searched, runs them through a state machine that
 * survives between calls, and consumes a finished picture with putForward. Pointers handed out
 * lead into the window itself, so a later lock or unlock may move or overwrite what they show.
 */
#include "Mpeg2BufferManager.h"

#include <cstring>
#include <new>

BufferManager::BufferManager(uint32_t unit_size) : unit_size_(unit_size) {
  memory_.reset(new (std::nothrow) uint8_t[2 * static_cast<size_t>(unit_size) + 15]);
  if (!memory_) return;
  // The 15 spare bytes allow rounding up to a multiple of 16: an allocation at 0x1003 gives a
  // block at 0x1010.
  const uintptr_t at = (reinterpret_cast<uintptr_t>(memory_.get()) + 15) & ~uintptr_t{15};
  block_ = reinterpret_cast<uint8_t*>(at);
  read_ = block_;
}

BufferManager::~BufferManager() = default;

int BufferManager::lock(const uint8_t* bytes, uint32_t n) {
  if (locked_) return -1;
  if (!bytes || n > unit_size_ || uint64_t(length_) + n > 2 * uint64_t{unit_size_}) return -4;
  // The bytes fit in total but not behind read_, so the consumed gap at the front is closed first.
  if (static_cast<uint64_t>(read_ - block_) + length_ + n > 2 * uint64_t{unit_size_}) {
    std::memmove(block_, read_, static_cast<size_t>(length_));
    read_ = block_;
  }
  std::memcpy(read_ + length_, bytes, n);
  length_ += static_cast<int32_t>(n);
  locked_ = true;
  return 0;
}

int BufferManager::unlock() {
  if (!locked_) return -1;
  // Search offsets count from read_, so they stay valid when data and read_ move together.
  if (read_ != block_) {
    std::memmove(block_, read_, static_cast<size_t>(length_));
    read_ = block_;
  }
  locked_ = false;
  return 0;
}

// Lends bytes without copying or consuming them. An n of 0 asks for everything from offset on;
// asking for more than is there lends the rest and returns -3.
int BufferManager::borrow(uint32_t offset, uint32_t n, const uint8_t** pointer, uint32_t* length) {
  if (!pointer || !length) return -4;
  if (static_cast<int64_t>(offset) >= length_) {
    *pointer = nullptr;
    *length = 0;
    return -3;
  }
  *pointer = read_ + offset;
  const uint32_t rest = static_cast<uint32_t>(length_) - offset;
  if (n == 0) {
    *length = rest;
    return 0;
  }
  if (n <= rest) {
    *length = n;
    return 0;
  }
  *length = rest;
  return -3;
}

int BufferManager::putForward(uint32_t offset, uint32_t n) {
  // With 100 bytes held, offset 10 and n 20 consume 30 bytes. An n of 0, or one larger than the
  // rest, consumes all 100, the latter with -3.
  const uint64_t rest = length_ > static_cast<int64_t>(offset) ? length_ - offset : 0;
  const bool fits = n != 0 && n <= rest;
  const uint64_t step = offset + (fits ? n : rest);
  const uint64_t move =
      step < static_cast<uint64_t>(length_) ? step : static_cast<uint64_t>(length_);
  read_ += move;
  length_ -= static_cast<int32_t>(move);
  return n != 0 && !fits ? -3 : 0;
}

int BufferManager::flush() {
  if (locked_) return -1;
  read_ = block_;
  length_ = 0;
  return 0;
}

int Mpeg2BufferManager::instances_ = 0;

Mpeg2BufferManager* Mpeg2BufferManager::CreateInstance(uint32_t unit_size) {
  auto* m = new (std::nothrow) Mpeg2BufferManager(unit_size);
  if (!m) return nullptr;
  if (!m->valid()) {
    delete m;
    return nullptr;
  }
  // Counted only once the buffer exists, so a failed creation leaves the count alone.
  ++instances_;
  return m;
}

int Mpeg2BufferManager::DestroyInstance(Mpeg2BufferManager* m) {
  if (!m) return instances_;
  delete m;
  return --instances_;
}

Mpeg2BufferManager::~Mpeg2BufferManager() = default;

// Must follow any consumption of data, because the recorded offsets are relative to read_ and
// would point at the wrong bytes.
void Mpeg2BufferManager::ResetSearch() {
  state_ = 0;
  start_ = second_start_ = end_ = scanned_ = 0;
  start_recorded_ = false;
  first_field_pending_ = false;
  pending_temporal_reference_ = -1;
}

int Mpeg2BufferManager::flush() {
  const int r = BufferManager::flush();
  if (r == 0) ResetSearch();
  return r;
}

// Joins the ten bits behind the first picture start code: bytes 0x12 0x80 give 72 + 2 = 74.
// Returns -1 when there is no complete one.
int Mpeg2BufferManager::getTemporalReference(const uint8_t* b, uint32_t n) {
  for (uint32_t i = 0; i + 6 <= n; ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0)
      return (b[i + 4] << 2) | (b[i + 5] >> 6);
  }
  return -1;
}

bool Mpeg2BufferManager::_isFieldPicture(const uint8_t* b, uint32_t n) {
  if (n <= 7) return false;
  uint32_t p = 0;
  for (; p + 6 <= n; ++p)
    if (b[p] == 0 && b[p + 1] == 0 && b[p + 2] == 1 && b[p + 3] == 0) break;
  if (p + 6 > n) return false;
  const int type = (b[p + 5] >> 3) & 7;
  // The first start code after the picture header must be the picture coding extension.
  for (uint32_t i = p + (type == 1 ? 8 : 9); i + 6 <= n; ++i) {
    if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
    if (b[i + 3] != 0xB5 || (b[i + 4] >> 4) != 8) return false;
    const int structure = b[i + 6] & 3;
    // 1 and 2 are the top and bottom field, 3 is a whole frame.
    return structure == 1 || structure == 2;
  }
  return false;
}

bool Mpeg2BufferManager::_searchPictureFrom1Buffer(const uint8_t* b, uint32_t length, int* status) {
  for (uint32_t n = 0; n + 3 < length; ++n) {
    // A byte above 1 here cannot belong to a start code beginning at n, n + 1 or n + 2, so with
    // the loop's own step all three are passed over.
    if (b[n + 2] > 1) {
      n += 2;
      continue;
    }
    if (b[n] != 0 || b[n + 1] != 0 || b[n + 2] != 1) continue;
    const uint8_t c = b[n + 3];
    // n counts from the searched part, the recorded starts from read_.
    const uint32_t at = n + scanned_;
    for (;;) {  // the same code may be examined twice (state 2, then state 0)
      if (state_ == 0) {
        if (c == 0x00 || c == 0xB3 || c == 0xB8) {
          state_ = c == 0x00 ? 2 : 1;
          // A start is already held when a first field waits for its partner; start_ must then
          // survive, since the pair is handed out from there.
          if (start_recorded_) {
            second_start_ = at;
          } else {
            start_ = at;
            start_recorded_ = true;
            if (c == 0x00) *status = kMpeg2PictureStart;
          }
        }
        break;
      }
      if (state_ == 1) {
        if (c == 0x00) {
          state_ = 2;
          *status = kMpeg2PictureStart;
        }
        break;
      }
      // Only a picture, sequence, sequence end or GOP code closes a picture; slices, extensions
      // and user data belong to it.
      if (c != 0x00 && c != 0xB3 && c != 0xB7 && c != 0xB8) break;
      state_ = 0;
      const uint32_t unit_start = first_field_pending_ ? second_start_ : start_;
      const uint8_t* unit = read_ + unit_start;
      const uint32_t unit_length = at > unit_start ? at - unit_start : 0;
      const int tr = getTemporalReference(unit, unit_length);
      if (!_isFieldPicture(unit, unit_length)) {
        // A frame picture cannot complete a waiting field, so that field is dropped and the output
        // begins at the frame.
        if (first_field_pending_) {
          first_field_pending_ = false;
          pending_temporal_reference_ = -1;
          start_ = second_start_;
        }
        end_ = n;
        return true;
      }
      if (first_field_pending_) {
        // Both fields share one temporal_reference, so start_ to here is the whole picture.
        if (tr == pending_temporal_reference_) {
          first_field_pending_ = false;
          end_ = n;
          return true;
        }
        // The first field has no partner: give it up.
        start_ = second_start_;
        pending_temporal_reference_ = tr;
        continue;
      }
      first_field_pending_ = true;
      pending_temporal_reference_ = tr;
      // The code that closed this field is looked at again in state 0, as it may also open the
      // second one.
      continue;
    }
  }
  return false;
}

int Mpeg2BufferManager::getPicture(const uint8_t** picture, uint32_t* length, int* status) {
  if (!picture || !length || !status) return -4;
  *picture = nullptr;
  *length = 0;
  *status = kMpeg2Nothing;
  const uint8_t* bytes = nullptr;
  uint32_t n = 0;
  const int r = borrow(scanned_, 0, &bytes, &n);
  if (r != 0) return r;
  if (_searchPictureFrom1Buffer(bytes, n, status)) {
    *status |= kMpeg2PictureComplete;
    // With start_ 0, scanned_ 100 and end_ 50 the picture has 150 bytes, and size is 154 with the
    // next start code. That code is lent too, but putForward leaves it in the window to open the
    // next picture.
    const uint32_t size = end_ + scanned_ - start_ + 4;
    const uint32_t start = start_;
    uint32_t got = 0;
    borrow(start, size, picture, &got);
    *length = got;
    putForward(start, size - 4);
    const int keep = *status;
    ResetSearch();
    *status = keep;
    return 0;
  }
  // The last three bytes are searched again next time, because a start code may be split between
  // payloads.
  scanned_ += n > 3 ? n - 3 : 0;
  return 0;
}
