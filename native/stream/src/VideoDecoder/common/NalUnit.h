// H.264 NAL units as received (start code and leading zeros included) and the list that splits
// an Annex B byte stream into them.
#pragma once

#include <cstdint>
#include <deque>

#include "KvMemBuffer.h"

namespace H264 {

class NalUnit {
 public:
  explicit NalUnit(uint8_t type) : type_(type) {}
  uint8_t ObjectNalUnitType() const { return type_; }
  void Init() { Clear(); }
  void Clear();
  void Uninit();
  // The unit from n bytes holding its start code; -1 without one or for NAL type 0.
  int Parse(const uint8_t* bytes, uint32_t n);
  // A unit with the header of another and the given payload.
  int Generate(const NalUnit& header_source, const uint8_t* rbsp, uint32_t n);
  const KvMemBuffer& GetByteStream();
  const KvMemBuffer& GetRbsp();
  int InsertEmulationPreventionByte();
  int RemoveEmulationPreventionByte();
  uint8_t Header() const { return header_; }
  const uint8_t* Extension() const { return extension_; }

 private:
  bool HasExtension() const { return (header_ & 0x1F) == 14 || (header_ & 0x1F) == 20; }

  const uint8_t type_;
  uint8_t header_ = 0;
  uint8_t extension_[3] = {};
  KvMemBuffer bytes_;
  uint32_t first_ = 0, last_ = 0;  // payload offsets in bytes_; last is the last non-zero byte
  KvMemBuffer rbsp_;
  bool generated_ = false;
};

class NalUnitList {
 public:
  NalUnitList() = default;
  NalUnitList(const NalUnitList& other);
  NalUnitList& operator=(const NalUnitList& other);
  ~NalUnitList() { Uninit(); }

  int Init() {
    Clear();
    return 0;
  }
  void Clear();
  void Uninit() {
    Clear();
    input_.MemFree();
  }
  // Appends bytes and lists every unit that is whole; with flush the rest too. 0, or -1.
  int AddStream(const uint8_t* bytes, uint32_t n, bool flush);
  int AddToList(uint32_t n);
  uint32_t GetCount() const { return static_cast<uint32_t>(list_.size()); }
  NalUnit* GetHead() const { return list_.empty() ? nullptr : list_.front(); }
  NalUnit* GetAt(uint32_t i) const { return i < list_.size() ? list_[i] : nullptr; }
  void RemoveHead();
  void RemoveAt(uint32_t i);
  uint64_t DroppedBytes() const { return dropped_; }

 private:
  KvMemBuffer input_;
  std::deque<NalUnit*> list_;
  uint64_t dropped_ = 0;
};

}  // namespace H264
