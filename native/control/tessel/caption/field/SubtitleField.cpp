/*
 * Keeps the screen model of a caption: a linked list of placed characters, a caret, the current
 * attribute and the bitmaps. The Add methods for characters build one and pass it through
 * AddRepeated to AddOne, which settles the caret, stamps the attribute and position on the
 * character, moves the caret on and links it in. The origin is the bottom-left corner and y grows
 * upwards, so a new line lowers caret_y. The caret marks the lower left corner of a cell in
 * horizontal writing and the middle of its top edge in vertical writing.
 */
#include "SubtitleField.h"

namespace {

constexpr int kNormal = 0, kMiddle = 1, kSmall = 2, kDoubleHeight = 3, kDoubleWidth = 4,
              kDoubleBoth = 5;
// Bound of the caret check: a position is settled in a few rounds; a degenerate geometry
// (cells larger than the display) must not loop for ever.
constexpr int kMaxCaretRounds = 16;

const SubtitleColor kTransparent(0, 0, 0, 0);

}  // namespace

// ---- attribute ----

void SubtitleAttribute::Clear(SubtitleSize plane, bool is_vertical, bool oneseg) {
  // Set first because the spacing chosen below depends on it.
  vertical = is_vertical;
  // One-seg keeps its dot size, so a font size set from outside survives a clear.
  if (!oneseg) {
    dot_width = 36;
    dot_height = 36;
  }
  // Planes of other sizes match neither branch and keep the spacing they had.
  if (plane.width == 720 && plane.height == 480) {
    horizontal_spacing = vertical ? 8 : 4;
    vertical_spacing = vertical ? 24 : 16;
  } else if (plane.width == 960 && plane.height == 540) {
    horizontal_spacing = vertical ? 12 : 4;
    vertical_spacing = 24;
  }
  font = 0;
  size = kNormal;
  underline = false;
  highlight = 0;
  ornament = 0;
  decoration = SubtitleColorTable(7);
  foreground = SubtitleColorTable(7);
  foreground_medium = SubtitleColorTable(7);
  background_medium = kTransparent;
  background = kTransparent;
  raster = kTransparent;
  flashing = false;
  flashing_mode = 0;
  palette = 0;
  polarity = 0x40;
  repeat = 1;
  phase = false;
}

// The cell is the glyph plus its spacing, with s along x and t along y; vertical writing swaps the
// two spacing fields. A 36-dot font on a horizontal 720 x 480 plane has spacing 4 and 16, so the
// normal cell is 40 x 52 and the small one 18 + 2 by 18 + 8, or 20 x 26.
SubtitleSize SubtitleAttribute::DisplaySize() const {
  const int32_t w = dot_width, h = dot_height;
  const int32_t s = vertical ? vertical_spacing : horizontal_spacing;
  const int32_t t = vertical ? horizontal_spacing : vertical_spacing;
  switch (size) {
    // Middle size halves the cell along the writing direction only: the height in vertical
    // writing, the width in horizontal.
    case kMiddle:
      if (vertical) return {w + s, h / 2 + (t / 4) * 2};
      return {w / 2 + (s / 4) * 2, h + t};
    case kSmall:
      return {w / 2 + (s / 4) * 2, h / 2 + (t / 4) * 2};
    case kDoubleHeight:
      return {w + s, 2 * h + 2 * t};
    case kDoubleWidth:
      return {2 * w + 2 * s, h + t};
    case kDoubleBoth:
      return {2 * w + 2 * s, 2 * h + 2 * t};
    default:
      return {w + s, h + t};
  }
}

// Gives the glyph box relative to the cell's lower left corner and must agree with DisplaySize. In
// the 40 x 52 cell the glyph starts at (2, 8), half the spacing on each side; in the small 20 x 26
// cell it is 18 x 18 at (1, 4).
SubtitleRect SubtitleAttribute::FontRect() const {
  const int32_t w = dot_width, h = dot_height;
  const int32_t s = vertical ? vertical_spacing : horizontal_spacing;
  const int32_t t = vertical ? horizontal_spacing : vertical_spacing;
  switch (size) {
    case kMiddle:
      if (vertical) return {s / 2, t / 4, w, h / 2};
      return {s / 4, t / 2, w / 2, h};
    case kSmall:
      return {s / 4, t / 4, w / 2, h / 2};
    case kDoubleHeight:
      return {s / 2, vertical ? t : t / 2, w, 2 * h};
    case kDoubleWidth:
      return {vertical ? s : s / 2, t / 2, 2 * w, h};
    case kDoubleBoth:
      return {vertical ? s : s / 2, vertical ? t : t / 2, 2 * w, 2 * h};
    default:
      return {s / 2, t / 2, w, h};
  }
}

// Mode 1 hides in the phase where mode 2 shows, so the two alternate on screen. Other modes are
// never hidden.
bool SubtitleAttribute::IsHidden() const {
  return flashing && ((!phase && flashing_mode == 1) || (phase && flashing_mode == 2));
}

// Hiding is done through colour: the getters turn transparent while the character keeps its cell.
// Polarity 0x41 swaps foreground with background, and the medium tones likewise; raster and
// decoration are not swapped.
SubtitleColor SubtitleAttribute::GetForgroundColor() const {
  if (IsHidden()) return kTransparent;
  return polarity == 0x41 ? background : foreground;
}
SubtitleColor SubtitleAttribute::GetForgroundMediumColor() const {
  if (IsHidden()) return kTransparent;
  return polarity == 0x41 ? background_medium : foreground_medium;
}
SubtitleColor SubtitleAttribute::GetBackgroundMediumColor() const {
  if (IsHidden()) return kTransparent;
  return polarity == 0x41 ? foreground_medium : background_medium;
}
SubtitleColor SubtitleAttribute::GetBackgroundColor() const {
  if (IsHidden()) return kTransparent;
  return polarity == 0x41 ? foreground : background;
}
SubtitleColor SubtitleAttribute::GetRasterColor() const {
  return IsHidden() ? kTransparent : raster;
}
SubtitleColor SubtitleAttribute::GetDecorationColor() const {
  return IsHidden() ? kTransparent : decoration;
}

// ---- characters ----

SubtitleRect SubtitleCharacter::DisplayRect() const {
  // In vertical writing x is the middle of the column and y the top of the cell, so the rectangle
  // is moved by half a width and a full height to reach its lower left corner.
  const SubtitleSize cell = attribute.DisplaySize();
  if (attribute.vertical) return {x - cell.width / 2, y - cell.height, cell.width, cell.height};
  return {x, y, cell.width, cell.height};
}

SubtitleRect SubtitleCharacter::CharacterRect() const {
  const SubtitleRect cell = DisplayRect();
  const SubtitleRect font = attribute.FontRect();
  return {cell.x + font.x, cell.y + font.y, font.width, font.height};
}

// Returns a point in a size: width is x and height is y. A non-spacing mark leaves the caret where
// it is, so the next character lands on the same spot.
SubtitleSize SubtitleCharacter::NextPosition() const {
  if (non_spacing) return {x, y};
  const SubtitleSize cell = attribute.DisplaySize();
  if (attribute.vertical) return {x, y - cell.height};
  return {x + cell.width, y};
}

bool SubtitleCharacter::PreviousCharacterIsNonSpacing() const {
  return previous && previous->non_spacing;
}

// The copy is made through the real type, since copying a DRCS character as its base would lose
// width, height and depth. The links are cleared because the copy is in no list yet; the caller
// owns it.
std::unique_ptr<SubtitleCharacter> SubtitleCharacter::CopyCharacter() const {
  std::unique_ptr<SubtitleCharacter> c;
  if (const auto* drcs = dynamic_cast<const SubtitleCharacterDRCS*>(this)) {
    c = std::make_unique<SubtitleCharacterDRCS>(*drcs);
  } else {
    c = std::make_unique<SubtitleCharacter>(*this);
  }
  c->previous = nullptr;
  c->next = nullptr;
  return c;
}

// Dots travelled since the start, with speed in dots per second. Time is cut to whole milliseconds
// first: 1,500,000 microseconds at speed 40 give 1500 x 40 / 1000 = 60. A negative speed counts as
// 0.
int64_t SubtitleScroll::HeadPosition(uint64_t time_us) const {
  return static_cast<int64_t>(time_us / 1000 * static_cast<uint64_t>(speed < 0 ? 0 : speed) / 1000);
}

// ---- field ----

SubtitleField::SubtitleField() { attribute.Clear(plane_size, false, false); }

SubtitleField::~SubtitleField() { Clear(); }

void SubtitleField::Clear() {
  ClearBitmaps();
  ClearText();
  ClearAction();
  ClearAttribute();
}

// The spacing in the attribute follows the new plane only at the next ClearAttribute, and the
// caret stays where it is.
void SubtitleField::SetPlaneSize(SubtitleSize size, bool is_vertical, bool is_oneseg) {
  plane_size = size;
  vertical = is_vertical;
  oneseg = is_oneseg;
  attribute.vertical = is_vertical;
}

void SubtitleField::SetSize(SubtitleSize size) { display_size = size; }

void SubtitleField::SetDisplayPosition(SubtitleSize position) { display_position = position; }

// The list owns its characters through raw pointers, so this is where they are freed; next is read
// before the delete.
void SubtitleField::ClearText() {
  SubtitleCharacter* c = first;
  while (c) {
    SubtitleCharacter* next = c->next;
    delete c;
    c = next;
  }
  first = nullptr;
  last = nullptr;
}

// Puts the caret on the first cell: (0, 428) for a 40 x 52 cell on a 720 x 480 display. It uses
// the cell of the attribute in force, so a later change of size does not move the caret.
void SubtitleField::ClearAction() {
  const SubtitleSize cell = attribute.DisplaySize();
  if (vertical) {
    caret_x = display_size.width - cell.width / 2;
    caret_y = display_size.height;
  } else {
    caret_x = 0;
    caret_y = display_size.height - cell.height;
  }
}

void SubtitleField::ClearAttribute() { attribute.Clear(plane_size, vertical, oneseg); }

void SubtitleField::ClearBitmaps() { bitmaps.clear(); }

// Wrapping steps by the cell of the character placed last, so the distance fits the line just
// filled and not the size chosen for the next one.
SubtitleSize SubtitleField::LastCell() const {
  return last ? last->attribute.DisplaySize() : attribute.DisplaySize();
}

// With placing set the whole cell must fit; without it the caret may rest on the far edge, so a
// full line wraps only when another character comes. One correction can call for another, hence
// the rounds. False comes back only in horizontal one-seg text that has run past the bottom.
bool SubtitleField::CheckCaretPosition(bool placing) {
  const SubtitleSize cell = attribute.DisplaySize();
  const int32_t dw = display_size.width, dh = display_size.height;
  for (int round = 0; round < kMaxCaretRounds; ++round) {
    bool changed = false;
    if (!vertical) {
      // With a 40-dot cell on a 720-dot line, a caret at 680 still fits, while one at 720 goes to
      // the start of the next line.
      if ((placing && caret_x + cell.width > dw) || (!placing && caret_x > dw)) {
        caret_x = 0;
        caret_y -= LastCell().height;
        changed = true;
      } else if (caret_x < 0) {
        caret_x = dw - cell.width;
        caret_y += cell.height;
        changed = true;
      }
      if (caret_y < 0) {
        // One-seg text does not wrap to the top; AddOne drops the character instead. Otherwise
        // writing continues in the top row.
        if (oneseg) return false;
        caret_y = dh - cell.height;
        changed = true;
      } else if (!placing && caret_y > dh) {
        caret_y = 0;
        changed = true;
      }
    } else {
      // A full column continues at the top of the next one to the left.
      if ((placing && caret_y < cell.height) || (!placing && caret_y < 0)) {
        caret_y = dh;
        caret_x -= LastCell().width;
        changed = true;
      } else if (caret_y > dh) {
        caret_x += LastCell().width;
        caret_y = cell.height;
        changed = true;
      }
      if (placing && caret_x < cell.width / 2) {
        caret_x = dw - cell.width / 2;
        changed = true;
      } else if (!placing && caret_x > dw) {
        caret_x = cell.width / 2;
        changed = true;
      } else if (!placing && caret_x < 0) {
        caret_x = dw - cell.width / 2;
        changed = true;
      }
    }
    if (!changed) return true;
  }
  return true;
}

// Ownership passes from the smart pointer to the list; ClearText and RemoveCovered delete the
// characters.
void SubtitleField::Append(std::unique_ptr<SubtitleCharacter> c) {
  SubtitleCharacter* raw = c.release();
  raw->previous = last;
  raw->next = nullptr;
  if (last) {
    last->next = raw;
  } else {
    first = raw;
  }
  last = raw;
}

// Returns false, and the character is freed, when one-seg text has no room left. A mark skips the
// caret check because it takes no room of its own.
bool SubtitleField::AddOne(std::unique_ptr<SubtitleCharacter> c) {
  if (!c->non_spacing && !CheckCaretPosition(true) && oneseg) return false;
  // A copy, so later attribute changes leave placed characters as they are.
  c->attribute = attribute;
  c->field = this;
  c->x = caret_x;
  c->y = caret_y;
  const SubtitleSize next = c->NextPosition();
  caret_x = next.width;
  caret_y = next.height;
  // Must come before Append, or the new character would lie within its own cell and be removed.
  // During a scroll positions come from LayOutScroll, so overlap at the caret means nothing.
  if (!c->non_spacing && !scrolling) RemoveCovered(c->DisplayRect());
  Append(std::move(c));
  return true;
}

// Removes earlier characters lying wholly inside the new cell, edges included, so writing over a
// cell replaces its content. Partly covered ones stay.
void SubtitleField::RemoveCovered(const SubtitleRect& cell) {
  // The marks at the end of the list belong to the character being placed.
  SubtitleCharacter* end = last;
  while (end && end->non_spacing) end = end->previous;
  end = end ? end->next : first;
  auto within = [&cell](const SubtitleRect& r) {
    return r.x >= cell.x && r.y >= cell.y && r.x + r.width <= cell.x + cell.width &&
           r.y + r.height <= cell.y + cell.height;
  };
  for (SubtitleCharacter* c = first; c && c != end;) {
    // Read before the delete below frees c.
    SubtitleCharacter* following = c->next;
    if (within(c->DisplayRect())) {
      (c->previous ? c->previous->next : first) = c->next;
      (c->next ? c->next->previous : last) = c->previous;
      delete c;
    }
    c = following;
  }
}

// Applies the repeat count to one spacing character, then sets it back to 1; a mark passes through
// without using it up. Count 3 after a mark yields mark and character three times, the first mark
// being in the list already.
void SubtitleField::AddRepeated(std::unique_ptr<SubtitleCharacter> c) {
  if (c->non_spacing) {
    AddOne(std::move(c));
    return;
  }
  // The non-spacing mark placed just before this character, repeated with every copy.
  std::unique_ptr<SubtitleCharacter> mark;
  // Copied before the loop, because last moves on with each placement.
  if (last && last->non_spacing) mark = last->CopyCharacter();
  const uint8_t repeat = attribute.repeat;
  if (repeat >= 1) {
    for (int i = 0; i < repeat; ++i) {
      if (i > 0 && mark) AddOne(mark->CopyCharacter());
      AddOne(c->CopyCharacter());
    }
  } else {
    // Fill the rest of the line.
    const SubtitleSize cell = attribute.DisplaySize();
    // The first copy is placed even if it does not fit; AddOne then wraps it and the new line is
    // filled. With 40-dot cells, a 720-dot line and the caret at 600, copies land at 600, 640 and
    // 680.
    for (int i = 0; i < 4096; ++i) {
      const bool fits = vertical ? caret_y - cell.height >= 0 || i == 0
                                 : caret_x + cell.width <= display_size.width || i == 0;
      if (!fits || cell.width <= 0 || cell.height <= 0) break;
      if (i > 0 && mark) AddOne(mark->CopyCharacter());
      AddOne(c->CopyCharacter());
    }
    CheckCaretPosition(true);
  }
  attribute.repeat = 1;
}

void SubtitleField::AddCharacter(const uint8_t* bytes, uint32_t length, bool non_spacing) {
  auto c = std::make_unique<SubtitleCharacter>();
  c->type = SubtitleCharacter::kText;
  if (bytes && length) c->bytes.assign(bytes, bytes + length);
  c->non_spacing = non_spacing;
  AddRepeated(std::move(c));
}

void SubtitleField::AddDRCS(const uint8_t* pattern, uint32_t length, int32_t width, int32_t height,
                            int32_t bits_per_pixel) {
  auto c = std::make_unique<SubtitleCharacterDRCS>();
  c->type = SubtitleCharacter::kDrcs;
  if (pattern && length) c->bytes.assign(pattern, pattern + length);
  c->width = width;
  c->height = height;
  c->bits_per_pixel = bits_per_pixel;
  AddRepeated(std::move(c));
}

// The type is clamped to 0 to 3 and added to kMosaic, so those four type values must stay
// consecutive. Types 2 and 3 do not move the caret.
void SubtitleField::AddMosaic(const uint8_t* bytes, uint32_t length, int32_t type) {
  auto c = std::make_unique<SubtitleCharacter>();
  c->type = SubtitleCharacter::kMosaic + (type < 0 ? 0 : type > 3 ? 3 : type);
  if (bytes && length) c->bytes.assign(bytes, bytes + length);
  c->non_spacing = type == 2 || type == 3;
  AddRepeated(std::move(c));
}

// A space is a placed character and not a mere caret move: it has a cell with colours, can be
// repeated and removes what it covers.
void SubtitleField::AddSpace(bool full_width) {
  static const uint8_t kFull[2] = {0x81, 0x40};
  static const uint8_t kHalf[1] = {0x20};
  if (full_width) {
    AddCharacter(kFull, 2, false);
  } else {
    AddCharacter(kHalf, 1, false);
  }
}

// Carries no bytes but takes a cell like other spacing characters, so it also clears what it
// covers.
void SubtitleField::AddDEL() {
  auto c = std::make_unique<SubtitleCharacter>();
  c->type = SubtitleCharacter::kDel;
  AddRepeated(std::move(c));
}

// Steps by the current attribute's cell, unlike an automatic wrap, which uses LastCell.
void SubtitleField::NewLine() {
  const SubtitleSize cell = attribute.DisplaySize();
  if (vertical) {
    caret_x -= cell.width;
    caret_y = display_size.height;
  } else {
    caret_x = 0;
    caret_y -= cell.height;
  }
  CheckCaretPosition(false);
}

// Absolute steps count from the top-left cell. With a 40 x 60 cell on a 960 x 540 display, column
// 3 of row 2 is x = 120, y = 540 - 120 - 60 = 360. In vertical writing dc runs down the column and
// dr moves leftwards.
void SubtitleField::Step(int dc, int dr, bool absolute) {
  const SubtitleSize cell = attribute.DisplaySize();
  if (!vertical) {
    if (absolute) {
      caret_x = dc * cell.width;
      caret_y = display_size.height - dr * cell.height - cell.height;
    } else {
      caret_x += dc * cell.width;
      caret_y -= dr * cell.height;
    }
  } else {
    if (absolute) {
      caret_x = display_size.width - cell.width / 2 - dr * cell.width;
      caret_y = display_size.height - dc * cell.height;
    } else {
      caret_x -= dr * cell.width;
      caret_y -= dc * cell.height;
    }
  }
  CheckCaretPosition(false);
}

// Moves one cell at a time, rows first, so that wrapping is applied at each step; a single large
// jump would be wrapped differently. Only the first step of an absolute move is absolute, the rest
// build on it.
void SubtitleField::SetCaret(SubtitleSize cells, bool absolute) {
  const int32_t columns = cells.width;
  const int32_t rows = cells.height;
  if (absolute && columns == 0 && rows == 0) {
    Step(0, 0, true);  // APS 0, 0: the top-left cell
    return;
  }
  bool first_step = absolute;
  const int dr = rows < 0 ? -1 : 1;
  for (int32_t i = 0; i < (rows < 0 ? -rows : rows) && i < 4096; ++i) {
    Step(0, dr, first_step);
    first_step = false;
  }
  const int dc = columns < 0 ? -1 : 1;
  for (int32_t i = 0; i < (columns < 0 ? -columns : columns) && i < 4096; ++i) {
    Step(dc, 0, first_step);
    first_step = false;
  }
}

// Takes dots where SetCaret takes cells; the same wrapping rules apply afterwards.
void SubtitleField::SetCaretPosition(SubtitleSize dots, bool absolute) {
  if (absolute) {
    caret_x = dots.width;
    caret_y = dots.height;
  } else {
    caret_x += dots.width;
    caret_y += dots.height;
  }
  CheckCaretPosition(false);
}

void SubtitleField::StartScroll(uint8_t mode, int32_t speed) {
  scroll.mode = mode;
  scroll.speed = speed;
  scrolling = true;
  LayOutScroll(0);
}

// Sets the characters on one line at y 0, starting at the right edge and moved left by the
// distance travelled. On a 720-dot display, 200 dots of text after 300 dots of travel would start
// at 420. Without rollout it stops at 520; with rollout it runs on until 920 dots are travelled.
// Clearing scrolling makes later UpdateScroll calls do nothing.
void SubtitleField::LayOutScroll(uint64_t time_us) {
  if (!first) return;
  const int64_t head = scroll.HeadPosition(time_us);
  int64_t total = 0;
  for (SubtitleCharacter* c = first; c; c = c->next) {
    // Marks add no width and share the x of the character that follows them.
    if (!c->non_spacing) total += c->attribute.DisplaySize().width;
  }
  int64_t x = display_size.width - head;
  if (!scroll.RolloutIsEnabled() && x + total < display_size.width) {
    x = display_size.width - total;  // rests with its end at the right edge
    scrolling = false;
  }
  if (scroll.RolloutIsEnabled() && x + total <= 0) scrolling = false;
  for (SubtitleCharacter* c = first; c; c = c->next) {
    c->x = static_cast<int32_t>(x);
    c->y = 0;
    if (!c->non_spacing) x += c->attribute.DisplaySize().width;
  }
}

void SubtitleField::UpdateScroll(uint64_t time_us) {
  if (scrolling && first) LayOutScroll(time_us);
}

// Meant to be called once per half period, since it toggles. Characters that do not flash are held
// at phase false; a bitmap without a flashing image ignores its phase.
void SubtitleField::UpdateFlashing() {
  flashing_phase = !flashing_phase;
  for (SubtitleCharacter* c = first; c; c = c->next) {
    c->attribute.phase = c->attribute.flashing ? !c->attribute.phase : false;
  }
  for (SubtitleBitmap& b : bitmaps) b.phase = b.phase ? 0 : 1;
}

// The raster colour in force now is baked into the flashing image, so later changes do not reach
// it. A bitmap that fails to load is left out without notice.
void SubtitleField::AddBitmap(const uint8_t* bytes, uint32_t length) {
  SubtitleBitmap bitmap;
  const uint8_t packed = static_cast<uint8_t>(attribute.palette);
  if (bitmap.LoadData(bytes, length, packed, attribute.raster) == 0) {
    bitmaps.push_back(std::move(bitmap));
  }
}

bool SubtitleField::IsNeedsBitmapFlashing() const {
  for (const SubtitleBitmap& b : bitmaps) {
    if (!b.flashing.empty()) return true;
  }
  return false;
}

// The pointer goes stale when a bitmap is added or the list is cleared, as the vector may move its
// elements.
const SubtitleBitmap* SubtitleField::GetBitmap(uint32_t index) const {
  return index < bitmaps.size() ? &bitmaps[index] : nullptr;
}
