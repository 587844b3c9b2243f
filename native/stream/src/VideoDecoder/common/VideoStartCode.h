// MPEG video start-code units (00 00 01 xx and the bytes up to the next start code) and the
// list that splits a byte stream into them.
#pragma once

#include <cstdint>
#include <deque>
#include <map>

#include "KvMemBuffer.h"

namespace MPEG::VIDEO {

class VideoStartCode {
 public:
  explicit VideoStartCode(uint8_t value) : value_(value) {}
  uint8_t ObjectStartCode() const { return value_; }
  void Init() { Clear(); }
  void Clear();
  void Uninit() { bytes_.MemFree(); }
  // Takes the unit from n bytes that begin with its start code; -1 when they do not.
  int Parse(const uint8_t* bytes, uint32_t n);
  const KvMemBuffer& GetByteStream() const { return bytes_; }
  uint32_t FirstWord() const { return first_word_; }
  uint8_t NextByte() const { return next_byte_; }

 private:
  const uint8_t value_;
  uint32_t first_word_ = 0;
  uint8_t next_byte_ = 0;
  KvMemBuffer bytes_;
};

class VideoStartCodeList {
 public:
  VideoStartCodeList() = default;
  ~VideoStartCodeList() { Uninit(); }
  VideoStartCodeList(const VideoStartCodeList&) = delete;
  VideoStartCodeList& operator=(const VideoStartCodeList&) = delete;

  int Init() {
    Clear();
    return 0;
  }
  void Clear();
  void Uninit();
  // Appends bytes and lists every unit that is whole; with flush the rest too. 0, or -1.
  int AddStream(const uint8_t* bytes, uint32_t n, bool flush);
  int AddToList(uint32_t n);
  void RemoveHead();
  uint32_t GetCount() const { return static_cast<uint32_t>(list_.size()); }
  VideoStartCode* GetHead() const { return list_.empty() ? nullptr : list_.front(); }
  VideoStartCode* GetAt(uint32_t i) const { return i < list_.size() ? list_[i] : nullptr; }
  uint64_t DroppedBytes() const { return dropped_; }

 private:
  KvMemBuffer input_;
  std::deque<VideoStartCode*> list_;
  std::multimap<uint8_t, VideoStartCode*> pool_;  // idle units by start-code value
  uint64_t dropped_ = 0;
};

}  // namespace MPEG::VIDEO
