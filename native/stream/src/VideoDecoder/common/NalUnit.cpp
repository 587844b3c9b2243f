/*
 * Splits an H.264 byte stream into NAL units and converts each between its escaped bytes and its
 * raw payload. NalUnitList collects input until the start code of the following unit shows where
 * the current one ends, then has Parse copy it into a unit that the list owns and deletes. A unit
 * starts with one of the two forms, from Parse or Generate, and derives the other when its getter
 * is first called. The getters return references to the unit's own buffers, whose content changes
 * with the next Parse, Generate or Clear.
 */
#include "NalUnit.h"

#include <new>

namespace H264 {

namespace {

// Index of the first 00 00 01 at or after from with room for one byte behind it, or -1.
int64_t FindStartCode(const uint8_t* b, uint32_t n, uint32_t from) {
  for (uint32_t i = from; i + 3 < n; ++i) {
    // A byte above 1 rules out a start code at i, i + 1 and i + 2, so all three are skipped.
    if (b[i + 2] > 1) {
      i += 2;
      continue;
    }
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) return i;
  }
  return -1;
}

}  // namespace

void NalUnit::Clear() {
  header_ = 0;
  extension_[0] = extension_[1] = extension_[2] = 0;
  bytes_.Reset();
  rbsp_.Reset();
  first_ = last_ = 0;
  generated_ = false;
}

// Clear keeps the buffers' memory for reuse; this gives it back.
void NalUnit::Uninit() {
  bytes_.MemFree();
  rbsp_.MemFree();
}

int NalUnit::Parse(const uint8_t* b, uint32_t n) {
  if (!b) return -1;
  const int64_t at = FindStartCode(b, n, 0);
  if (at < 0) return -1;
  const uint32_t i = static_cast<uint32_t>(at);
  header_ = b[i + 3];
  // The low five bits are the unit type. header_ is already replaced when a unit is refused here.
  if ((header_ & 0x1F) == 0) return -1;
  first_ = i + 4;
  if (HasExtension()) {
    if (i + 7 > n) return -1;
    for (int k = 0; k < 3; ++k) extension_[k] = b[i + 4 + k];
    first_ = i + 7;
  }
  // first_ and last_ enclose the payload without trailing zeros, both ends included. If nothing is
  // left, last_ ends below first_ and the payload is empty.
  last_ = n - 1;
  while (last_ >= first_ && b[last_] == 0) --last_;
  bytes_.Reset();
  rbsp_.Reset();
  generated_ = false;
  return bytes_.Push(b, n) == 0 ? 0 : -1;
}

// Takes header and extension from source and a payload without escapes; the byte stream is built
// on demand.
int NalUnit::Generate(const NalUnit& source, const uint8_t* rbsp, uint32_t n) {
  header_ = source.header_;
  for (int k = 0; k < 3; ++k) extension_[k] = source.extension_[k];
  rbsp_.Reset();
  bytes_.Reset();
  generated_ = true;
  return rbsp_.Push(rbsp, n) == 0 ? 0 : -1;
}

const KvMemBuffer& NalUnit::GetByteStream() {
  if (generated_ && bytes_.Length() == 0) InsertEmulationPreventionByte();
  return bytes_;
}

const KvMemBuffer& NalUnit::GetRbsp() {
  if (!generated_ && rbsp_.Length() == 0) RemoveEmulationPreventionByte();
  return rbsp_;
}

int NalUnit::InsertEmulationPreventionByte() {
  bytes_.Reset();
  const uint8_t head[4] = {0, 0, 0, 1};
  if (bytes_.Push(head, 4) || bytes_.Push(&header_, 1)) return KvMemBuffer::kNoMemory;
  if (HasExtension() && bytes_.Push(extension_, 3)) return KvMemBuffer::kNoMemory;
  const uint8_t* r = rbsp_.Data();
  int zeros = 0;
  for (int32_t k = 0; k < rbsp_.Length(); ++k) {
    // Two zeros followed by a byte up to 3 could pass for a start code or an escape, so 00 00 01
    // is written as 00 00 03 01. The count restarts, so four zeros become 00 00 03 00 00.
    if (zeros >= 2 && r[k] <= 3) {
      const uint8_t three = 3;
      if (bytes_.Push(&three, 1)) return KvMemBuffer::kNoMemory;
      zeros = 0;
    }
    if (bytes_.Push(r + k, 1)) return KvMemBuffer::kNoMemory;
    zeros = r[k] == 0 ? zeros + 1 : 0;
  }
  return 0;
}

int NalUnit::RemoveEmulationPreventionByte() {
  rbsp_.Reset();
  if (last_ < first_ || bytes_.Length() == 0) return 0;
  const uint8_t* p = bytes_.Data();
  int zeros = 0;
  for (uint32_t k = first_; k <= last_; ++k) {
    // Reverses the insertion: 00 00 03 01 gives 00 00 01.
    if (zeros >= 2 && p[k] == 3) {
      zeros = 0;
      continue;
    }
    if (rbsp_.Push(p + k, 1)) return KvMemBuffer::kNoMemory;
    zeros = p[k] == 0 ? zeros + 1 : 0;
  }
  return 0;
}

NalUnitList::NalUnitList(const NalUnitList& other) { *this = other; }

NalUnitList& NalUnitList::operator=(const NalUnitList& other) {
  if (this == &other) return *this;
  Clear();
  input_ = other.input_;
  dropped_ = other.dropped_;
  for (NalUnit* unit : other.list_) {
    auto* copy = new (std::nothrow) NalUnit(unit->ObjectNalUnitType());
    if (!copy) break;
    const KvMemBuffer& bytes = unit->GetByteStream();
    // The copy is parsed anew from the byte stream, so even a generated unit arrives as a parsed
    // one. Units that fail to parse are left out.
    if (copy->Parse(bytes.Data(), static_cast<uint32_t>(bytes.Length())) != 0) {
      delete copy;
      continue;
    }
    list_.push_back(copy);
  }
  return *this;
}

void NalUnitList::Clear() {
  input_.Reset();
  for (NalUnit* unit : list_) delete unit;
  list_.clear();
}

int NalUnitList::AddToList(uint32_t n) {
  const uint8_t* b = input_.Data();
  const int64_t at = FindStartCode(b, n, 0);
  const uint8_t type = at >= 0 ? (b[at + 3] & 0x1F) : 0;
  auto* unit = new (std::nothrow) NalUnit(type);
  if (!unit) return -1;
  if (unit->Parse(b, n) != 0) {
    delete unit;
    // A unit without a start code or of type 0 cannot be used: it is dropped so that the
    // units behind it still come through.
    dropped_ += n;
    input_.Pop(n);
    return 0;
  }
  list_.push_back(unit);
  // The unit holds its own copy of the bytes by now, so they can leave the input.
  input_.Pop(n);
  return 0;
}

int NalUnitList::AddStream(const uint8_t* bytes, uint32_t n, bool flush) {
  const int32_t old = input_.Length();
  if (n && (!bytes || input_.Push(bytes, n) != 0)) return -1;
  // A start code may be split between two calls. With 100 old bytes the search resumes at 97, the
  // first position that lacked a fourth byte before.
  uint32_t i = old < 4 ? 0 : static_cast<uint32_t>(old - 3);
  for (;;) {
    const uint32_t length = static_cast<uint32_t>(input_.Length());
    const uint8_t* b = input_.Data();
    const int64_t at = FindStartCode(b, length, i);
    if (at < 0) break;
    const uint32_t s = static_cast<uint32_t>(at);
    bool nonzero = false;
    for (uint32_t k = 0; k < s && !nonzero; ++k) nonzero = b[k] != 0;
    // Only zeros in front means this is the current unit's own start code, not the end of a unit.
    if (!nonzero) {
      i = s + 3;
      continue;
    }
    // A zero right before belongs to a four-byte start code and is left to the next unit.
    const uint32_t end = b[s - 1] == 0 ? s - 1 : s;
    if (AddToList(end) != 0) return -1;
    const int64_t next = FindStartCode(input_.Data(), static_cast<uint32_t>(input_.Length()), 0);
    // Continues behind the start code now at the front, which opens the next unit.
    i = next < 0 ? 0 : static_cast<uint32_t>(next) + 3;
  }
  // The last unit has no start code behind it to mark its end, so the caller has to ask for it.
  if (flush && input_.Length() > 0) AddToList(static_cast<uint32_t>(input_.Length()));
  return 0;
}

void NalUnitList::RemoveHead() {
  if (list_.empty()) return;
  delete list_.front();
  list_.pop_front();
}

// Later units move down by one index; an index past the end does nothing.
void NalUnitList::RemoveAt(uint32_t i) {
  if (i >= list_.size()) return;
  delete list_[i];
  list_.erase(list_.begin() + i);
}

}  // namespace H264
