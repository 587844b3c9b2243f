// View of a manager's held section (no ownership): it reads through the owner's data
// pointer and length, so it always shows the owner's current section.
#pragma once

#include <cstdint>

// Names one entry of a table's loop: 0xFFFF0000 is fresh (names nothing); entry n is held
// as n | 0x10000.
typedef uint32_t LoopHandle;
inline constexpr LoopHandle kFreshLoopHandle = 0xFFFF0000u;

class CSection {
 public:
  CSection(const unsigned char* const* data, const unsigned int* length)
      : data_(data), length_(length) {}
  virtual ~CSection() {}
  CSection(const CSection&) = delete;
  CSection& operator=(const CSection&) = delete;

  unsigned char getTableId() const;                // 0xFF when unreadable
  unsigned short getTableIdExtension() const;      // 0
  unsigned char getVersionNumber() const;          // 0
  unsigned char getSectionNumber() const;          // 0xFF
  unsigned char getLastSectionNumber() const;      // 0xFF
  unsigned short getPrivateSectionLength() const;  // 0xFFFF
  // The body behind the header; 0xC0020007 when the header is unreadable.
  uint32_t getPrivateData(const unsigned char** data, unsigned int* length) const;
  // The whole held section, table_id to CRC_32; 0xC0020007 when none is held.
  uint32_t getSectionData(const unsigned char** data, unsigned int* length) const;
  // Points *h at entry n (not checked against the loop here); 0xC0020005 when *h is
  // neither fresh nor a loop handle.
  uint32_t getLoopHandle(unsigned int n, LoopHandle* h) const;
  // The entry number of a handle; 0 for a fresh one.
  unsigned int getIndex(const LoopHandle* h) const;

 protected:
  const unsigned char* bytes() const { return *data_; }
  unsigned int size() const { return *length_; }
  int index(const LoopHandle* h) const { return static_cast<int>(getIndex(h)); }

 private:
  const unsigned char* const* data_;
  const unsigned int* length_;
};
