// The caption screen model: placed characters with their attributes, bitmaps, plane and display
// geometry, caret, scrolling, flashing and the pending built-in sound. Positions are dots with y
// growing upwards from the bottom of the display area.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "SubtitleBitmap.h"
#include "SubtitleColor.h"

class SubtitleField;

struct SubtitleRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

class SubtitleAttribute {
 public:
  // Reset for a plane (dot size, spacing, colours, flashing, palette, polarity, repeat).
  void Clear(SubtitleSize plane, bool vertical, bool oneseg);
  // The cell of the current size (character plus spacing).
  SubtitleSize DisplaySize() const;
  // The glyph rectangle inside the cell (x and y offsets, width, height).
  SubtitleRect FontRect() const;
  bool IsHidden() const;
  SubtitleColor GetForgroundColor() const;
  SubtitleColor GetForgroundMediumColor() const;
  SubtitleColor GetBackgroundMediumColor() const;
  SubtitleColor GetBackgroundColor() const;
  SubtitleColor GetRasterColor() const;
  SubtitleColor GetDecorationColor() const;

  int32_t font = 0;
  int32_t dot_width = 36;
  int32_t dot_height = 36;
  int32_t size = 0;  // EightUnitCodeFontSize
  int32_t horizontal_spacing = 4;
  int32_t vertical_spacing = 24;
  bool vertical = false;
  bool underline = false;
  uint8_t highlight = 0;
  uint8_t ornament = 0;
  bool flashing = false;
  int32_t flashing_mode = 0;  // 1 inverted, 2 normal
  uint8_t palette = 0;
  uint8_t polarity = 0x40;  // 0x41 inverted
  uint8_t repeat = 1;
  SubtitleColor foreground;
  SubtitleColor foreground_medium;
  SubtitleColor background_medium{0, 0, 0, 0};
  SubtitleColor background{0, 0, 0, 0};
  SubtitleColor raster{0, 0, 0, 0};
  SubtitleColor decoration;
  bool phase = false;
};

class SubtitleCharacter {
 public:
  enum Type : int32_t { kText = 0, kDel = 1, kDrcs = 2, kMosaic = 3 };  // 3 to 6 mosaic A to D

  virtual SubtitleRect DisplayRect() const;
  virtual SubtitleRect CharacterRect() const;
  virtual ~SubtitleCharacter() = default;
  // The caret position behind this character.
  virtual SubtitleSize NextPosition() const;
  bool PreviousCharacterIsNonSpacing() const;
  std::unique_ptr<SubtitleCharacter> CopyCharacter() const;

  int32_t type = kText;
  SubtitleCharacter* previous = nullptr;
  SubtitleCharacter* next = nullptr;
  SubtitleAttribute attribute;
  const SubtitleField* field = nullptr;
  int32_t x = 0;
  int32_t y = 0;
  std::vector<uint8_t> bytes;  // UTF-16 high byte first, or a DRCS pattern
  bool non_spacing = false;
};

// A DRCS character (type kDrcs): its bytes are the pattern.
class SubtitleCharacterDRCS : public SubtitleCharacter {
 public:
  int32_t width = 0;
  int32_t height = 0;
  int32_t bits_per_pixel = 0;
};

struct SubtitleScroll {
  uint8_t mode = 0;   // SCR P1
  int32_t speed = 0;  // dots per second
  int64_t HeadPosition(uint64_t time_us) const;
  bool RolloutIsEnabled() const { return mode == 2 || mode == 4; }
};

class SubtitleField {
 public:
  SubtitleField();
  ~SubtitleField();
  SubtitleField(const SubtitleField&) = delete;
  SubtitleField& operator=(const SubtitleField&) = delete;

  void SetPlaneSize(SubtitleSize size, bool vertical, bool oneseg);
  void SetSize(SubtitleSize size);
  void SetDisplayPosition(SubtitleSize position);
  void Clear();
  void ClearText();
  void ClearAction();
  void ClearAttribute();
  void ClearBitmaps();
  void StopScroll() { scrolling = false; }
  void AddCharacter(const uint8_t* bytes, uint32_t length, bool non_spacing);
  void AddDRCS(const uint8_t* pattern, uint32_t length, int32_t width, int32_t height,
               int32_t bits_per_pixel);
  void AddMosaic(const uint8_t* bytes, uint32_t length, int32_t type);
  void AddSpace(bool full_width);
  void AddDEL();
  void NewLine();
  // cells: width = columns, height = rows.
  void SetCaret(SubtitleSize cells, bool absolute);
  void SetCaretPosition(SubtitleSize dots, bool absolute);
  void StartScroll(uint8_t mode, int32_t speed);
  void UpdateScroll(uint64_t time_us);
  void UpdateFlashing();
  void AddBitmap(const uint8_t* bytes, uint32_t length);
  bool IsNeedsBitmapFlashing() const;
  const SubtitleBitmap* GetBitmap(uint32_t index) const;
  uint32_t BitmapCount() const { return static_cast<uint32_t>(bitmaps.size()); }
  // The caret check; false when a one-segment field refuses the position.
  bool CheckCaretPosition(bool placing);

  SubtitleCharacter* first = nullptr;
  SubtitleCharacter* last = nullptr;
  SubtitleAttribute attribute;
  SubtitleSize plane_size{960, 540};
  SubtitleSize display_size{960, 540};
  SubtitleSize display_position{0, 0};
  int32_t caret_x = 0;
  int32_t caret_y = 0;
  SubtitleScroll scroll;
  bool scrolling = false;
  bool flashing_phase = false;
  std::vector<SubtitleBitmap> bitmaps;
  int32_t pending_sound = -1;
  bool oneseg = false;
  bool vertical = false;

 private:
  // Adds one copy at the caret; false when a one-segment field dropped it.
  bool AddOne(std::unique_ptr<SubtitleCharacter> c);
  void Append(std::unique_ptr<SubtitleCharacter> c);
  // A character written over a cell replaces what it covers whole (with its marks), as on a
  // display plane: text written again in place stays one layer deep.
  void RemoveCovered(const SubtitleRect& cell);
  void AddRepeated(std::unique_ptr<SubtitleCharacter> c);
  void Step(int dc, int dr, bool absolute);
  SubtitleSize LastCell() const;
  void LayOutScroll(uint64_t time_us);
};
