// A caption bitmap (data unit 0x35): position, flashing colours and an indexed-colour PNG made
// self-contained with a palette and transparency from the caption colour table.
#pragma once

#include <cstdint>
#include <vector>

#include "SubtitleColor.h"

class SubtitleBitmap {
 public:
  // 1 when an image is already held, -1 for an unreadable body, else the LoadImage result.
  int LoadData(const uint8_t* bytes, uint32_t length, uint8_t palette, SubtitleColor raster);
  int LoadImage(const uint8_t* bytes, uint32_t length, uint8_t palette, SubtitleColor raster);
  void UnloadData();
  // The flashing-phase image while the phase flag is set and such an image exists.
  const uint8_t* GetBuffer() const;
  uint32_t GetLength() const;

  int32_t x = 0;
  int32_t y = 0;
  std::vector<uint8_t> normal;
  std::vector<uint8_t> flashing;  // empty without flashing colours
  std::vector<uint8_t> flashing_colors;
  uint8_t phase = 0;
};

// 0 and the finished PNG in out, or 1 when refused.
int createPNG(const uint8_t* png, uint32_t length, uint8_t palette, uint32_t flc_count,
              const uint8_t* flc_indexes, const SubtitleColor* replacement,
              std::vector<uint8_t>* out);
bool hasChunk(const uint8_t* png, uint32_t length, const char type[4]);
// The CRC-32 of the PNG specification.
uint32_t make_crc(const uint8_t* bytes, uint32_t length);
