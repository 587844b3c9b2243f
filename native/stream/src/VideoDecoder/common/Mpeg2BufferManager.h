// Collects an MPEG-2 video elementary stream across PES payloads and hands out one picture at a
// time (a frame picture, or the two field pictures of one temporal_reference), cut at start
// codes. Results: 0, -1 locked state wrong, -3 nothing (more) to give, -4 bad argument.
#pragma once

#include <cstdint>
#include <memory>

class BufferManager {
 public:
  explicit BufferManager(uint32_t unit_size);
  virtual ~BufferManager();
  BufferManager(const BufferManager&) = delete;
  BufferManager& operator=(const BufferManager&) = delete;

  virtual int lock(const uint8_t* bytes, uint32_t n);
  virtual int unlock();
  virtual int borrow(uint32_t offset, uint32_t n, const uint8_t** pointer, uint32_t* length);
  virtual int putForward(uint32_t offset, uint32_t n);
  virtual int flush();

  bool valid() const { return block_ != nullptr; }
  int32_t held() const { return length_; }

 protected:
  uint32_t unit_size_;
  std::unique_ptr<uint8_t[]> memory_;
  uint8_t* block_ = nullptr;  // 16-byte aligned, 2 x unit size
  uint8_t* read_ = nullptr;
  int32_t length_ = 0;
  bool locked_ = false;
};

// Status bits of getPicture.
enum Mpeg2PictureStatus : int {
  kMpeg2Nothing = 1,
  kMpeg2PictureStart = 2,
  kMpeg2PictureComplete = 4
};

class Mpeg2BufferManager : public BufferManager {
 public:
  static Mpeg2BufferManager* CreateInstance(uint32_t unit_size);
  static int DestroyInstance(Mpeg2BufferManager* manager);  // the instances left

  ~Mpeg2BufferManager() override;
  int flush() override;
  // One whole picture (its bytes and the next start code), or null with length 0. Status bits
  // as above; the result is 0 or the borrow failure.
  int getPicture(const uint8_t** picture, uint32_t* length, int* status);

  static int getTemporalReference(const uint8_t* bytes, uint32_t length);
  static bool _isFieldPicture(const uint8_t* bytes, uint32_t length);

 private:
  explicit Mpeg2BufferManager(uint32_t unit_size) : BufferManager(unit_size) {}
  // 1: the picture is complete and ends at end_.
  bool _searchPictureFrom1Buffer(const uint8_t* bytes, uint32_t length, int* status);
  void ResetSearch();

  int state_ = 0;  // 0 looking, 1 after a sequence or GOP header, 2 inside a picture
  uint32_t start_ = 0, second_start_ = 0, end_ = 0, scanned_ = 0;
  bool start_recorded_ = false;
  bool first_field_pending_ = false;
  int32_t pending_temporal_reference_ = -1;
  static int instances_;
};
