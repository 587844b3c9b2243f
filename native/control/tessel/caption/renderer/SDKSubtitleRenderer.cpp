/*
 * Carries out the renderer callbacks by editing one SubtitleField, then hands that field to the
 * drawable. The record's context is the SDKSubtitleRendererClass itself, so a callback finds its
 * field and drawable without globals. Setters change the field's current attribute or geometry and
 * draw calls add content, but the drawable is told only by Draw, UpdateFlashing and UpdateScroll.
 * Colours and caret positions are worked out from the palette and display area in force at the
 * call, so those have to be set first.
 */
#include "SDKSubtitleRenderer.h"

#include <new>

namespace {

// The cast has no check: it relies on the create function passing the renderer as context and
// returning it only when its field exists.
SubtitleField* F(void* context) { return static_cast<SDKSubtitleRendererClass*>(context)->field; }

// Passes the live field, not a copy, so later callbacks change the same object. Without a drawable
// the step is skipped and the callback still returns 0.
void Show(void* context, const SubtitleTiming* timing) {
  auto* r = static_cast<SDKSubtitleRendererClass*>(context);
  if (r->drawable) r->drawable->Update(timing, r->field);
}

int GetLatency(void*, uint32_t*) { return 0; }
int InitializeManagement(void* c) {
  F(c)->pending_sound = -1;
  F(c)->ClearText();
  return 0;
}
// Only lowers the scrolling flag; characters already placed stay in the field.
int InitializeSubtitle(void* c) {
  F(c)->StopScroll();
  return 0;
}
int InitializeText(void* c) {
  SubtitleField* f = F(c);
  f->StopScroll();
  f->ClearAttribute();
  f->ClearAction();
  f->pending_sound = -1;
  return 0;
}
// Goes further than InitializeText: bitmaps and text are dropped as well as attributes and action
// state.
int ClearDisplay(void* c) {
  SubtitleField* f = F(c);
  f->StopScroll();
  f->ClearBitmaps();
  f->ClearAttribute();
  f->ClearAction();
  f->ClearText();
  return 0;
}
// Display area and plane get the same size with the origin at 0,0, so the display covers the whole
// plane until SetDisplaySize or SetDisplayPosition narrows it. The geometry is in place before the
// action state and text are cleared.
int SetFormat(void* c, int32_t width, int32_t height, bool vertical, bool oneseg) {
  SubtitleField* f = F(c);
  f->StopScroll();
  f->SetPlaneSize({width, height}, vertical, oneseg);
  f->SetSize({width, height});
  f->SetDisplayPosition({0, 0});
  f->ClearAction();
  f->ClearText();
  return 0;
}
int DrawCharacter(void* c, const uint8_t* bytes, uint8_t length, bool non_spacing) {
  F(c)->AddCharacter(bytes, length, non_spacing);
  return 0;
}
// Height comes before width here, but AddDRCS takes width first. Both are int32_t, so a swap would
// compile unnoticed.
int DrawDrcs(void* c, int32_t height, int32_t width, int32_t bits, const uint8_t* pattern,
             uint32_t length) {
  F(c)->AddDRCS(pattern, length, width, height, bits);
  return 0;
}
int DrawMosaic(void* c, const uint8_t* bytes, uint8_t length, int32_t type) {
  F(c)->AddMosaic(bytes, length, type);
  return 0;
}
int DrawSP(void* c) {
  F(c)->AddSpace(true);
  return 0;
}
int DrawDEL(void* c) {
  F(c)->AddDEL();
  return 0;
}
int SetFontSize(void* c, int32_t size) {
  F(c)->attribute.size = size;
  return 0;
}
// The palette is read now, so a SetColorPalette has to come before the colour it is meant for.
int SetForeground(void* c, SubtitleColourSet v) {
  F(c)->attribute.foreground = SubtitleColor::FromTable(F(c)->attribute.palette, v);
  return 0;
}
int SetAPR(void* c) {
  F(c)->NewLine();
  return 0;
}
int FlcStart(void* c, int32_t mode) {
  F(c)->attribute.flashing = true;
  F(c)->attribute.flashing_mode = mode;
  return 0;
}
// The mode goes back to 1, the inverted value, while the cleared flag marks flashing as off.
int FlcEnd(void* c) {
  F(c)->attribute.flashing = false;
  F(c)->attribute.flashing_mode = 1;
  return 0;
}
int SetForegroundMedium(void* c, SubtitleColourSet v) {
  F(c)->attribute.foreground_medium = SubtitleColor::FromTable(F(c)->attribute.palette, v);
  return 0;
}
int SetBackgroundMedium(void* c, SubtitleColourSet v) {
  F(c)->attribute.background_medium = SubtitleColor::FromTable(F(c)->attribute.palette, v);
  return 0;
}
int SetBackground(void* c, SubtitleColourSet v) {
  F(c)->attribute.background = SubtitleColor::FromTable(F(c)->attribute.palette, v);
  return 0;
}
// The byte carries its own palette in the upper four bits, so the current palette is not used:
// 0x27 gives palette 2, colour 7.
int SetRaster(void* c, uint8_t v) {
  F(c)->attribute.raster = SubtitleColor::FromTable(v >> 4, v & 0x0F);
  return 0;
}
// SetCaret takes columns as width and rows as height, hence the swapped order; false makes the
// move relative to the caret.
int MoveCaret(void* c, int32_t rows, int32_t columns) {
  F(c)->SetCaret({columns, rows}, false);
  return 0;
}
int SetCaret(void* c, int32_t row, int32_t column) {
  F(c)->SetCaret({column, row}, true);
  return 0;
}
// Stores only the number. Colours already set on the attribute are not looked up again.
int SetColorPalette(void* c, uint8_t palette) {
  F(c)->attribute.palette = palette;
  return 0;
}
// Converts a plane position with y growing downwards into dots from the bottom left of the display
// area. With the display at 100,50 and 400 high, the position 130,90 becomes x = 130 - 100 = 30
// and y = 50 + 400 - 90 = 360. The display position and size must therefore be set before this
// call.
int SetCaretPosition(void* c, int32_t x, int32_t y) {
  SubtitleField* f = F(c);
  f->SetCaretPosition(
      {x - f->display_position.width, f->display_position.height + f->display_size.height - y},
      true);
  return 0;
}
int SetDisplaySize(void* c, int32_t width, int32_t height) {
  F(c)->SetSize({width, height});
  F(c)->ClearAction();
  return 0;
}
int SetDisplayPosition(void* c, int32_t x, int32_t y) {
  F(c)->SetDisplayPosition({x, y});
  return 0;
}
int SetFontDotSize(void* c, int32_t width, int32_t height) {
  F(c)->attribute.dot_width = width;
  F(c)->attribute.dot_height = height;
  return 0;
}
int SetWordInterval(void* c, int32_t v) {
  F(c)->attribute.horizontal_spacing = v;
  return 0;
}
int SetColumnInterval(void* c, int32_t v) {
  F(c)->attribute.vertical_spacing = v;
  return 0;
}
int SetFont(void* c, int32_t v) {
  F(c)->attribute.font = v;
  return 0;
}
// The colour is packed in decimal, palette times 100 plus colour: 207 gives palette 2, colour 7. A
// byte ends at 255, so the palette here is 0 to 2.
int SetFontDecoration(void* c, uint8_t ornament, uint8_t colour) {
  F(c)->attribute.ornament = ornament;
  F(c)->attribute.decoration =
      SubtitleColor::FromTable(colour / 100, colour - 100 * (colour / 100));
  return 0;
}
int SetRepeat(void* c, uint8_t v) {
  F(c)->attribute.repeat = v;
  return 0;
}
int SetUnderline(void* c, uint8_t v) {
  F(c)->attribute.underline = v != 0;
  return 0;
}
int SetSurrounding(void* c, uint8_t v) {
  F(c)->attribute.highlight = v;
  return 0;
}
int SetPatternPole(void* c, uint8_t v) {
  F(c)->attribute.polarity = v;
  return 0;
}
int SetScroll(void* c, uint8_t mode, int32_t speed) {
  F(c)->StartScroll(mode, speed);
  return 0;
}
// Nothing is played here; the number waits in the field, where -1 means none. A second call
// replaces a sound still waiting.
int PlayInternalSound(void* c, int32_t sound) {
  F(c)->pending_sound = sound;
  return 0;
}
// The one callback here that can return something other than 0: 1 tells the caller that the
// field's bitmaps need flashing updates.
int DrawBitmap(void* c, const uint8_t* bytes, uint32_t length) {
  F(c)->AddBitmap(bytes, length);
  return F(c)->IsNeedsBitmapFlashing() ? 1 : 0;
}
// Scrolling is brought to time 0 before the field is shown, so the drawable gets the starting
// layout; later positions come through UpdateScroll.
int Draw(void* c, const SubtitleTiming* timing) {
  F(c)->UpdateScroll(0);
  Show(c, timing);
  return 0;
}
int UpdateFlashing(void* c, const SubtitleTiming* timing) {
  F(c)->UpdateFlashing();
  Show(c, timing);
  return 0;
}
int UpdateScroll(void* c, const SubtitleTiming* timing, uint64_t time) {
  F(c)->UpdateScroll(time);
  Show(c, timing);
  return 0;
}

}  // namespace

SDKSubtitleRendererClass* SDKSubtitleRendererClass_create(SubtitleDrawableInterface* drawable) {
  auto* r = new (std::nothrow) SDKSubtitleRendererClass;
  if (!r) return nullptr;
  r->drawable = drawable;
  r->field = new (std::nothrow) SubtitleField;
  // The callbacks are matched by position with SUBTITLE_RENDERER_CALLBACKS. Many share one
  // signature, such as SetWordInterval and SetColumnInterval, so a wrong order can compile and
  // call the wrong function.
  r->record = SubtitleRendererInterface_create(
      r, GetLatency, InitializeManagement, InitializeSubtitle, InitializeText, ClearDisplay,
      SetFormat, DrawCharacter, DrawDrcs, DrawMosaic, DrawSP, DrawDEL, SetFontSize, SetForeground,
      SetAPR, FlcStart, FlcEnd, SetForegroundMedium, SetBackgroundMedium, SetBackground, SetRaster,
      MoveCaret, SetCaret, SetColorPalette, SetCaretPosition, SetDisplaySize, SetDisplayPosition,
      SetFontDotSize, SetWordInterval, SetColumnInterval, SetFont, SetFontDecoration, SetRepeat,
      SetUnderline, SetSurrounding, SetPatternPole, SetScroll, PlayInternalSound, DrawBitmap, Draw,
      UpdateFlashing, UpdateScroll);
  // One exit covers both failed allocations, since destroy accepts a renderer whose field or
  // record is still null.
  if (!r->field || !r->record) {
    SDKSubtitleRendererClass_destroy(r);
    return nullptr;
  }
  return r;
}

// The record stays owned by the renderer and is valid until destroy; the caller must not delete
// it.
SubtitleRendererInterface* SDKSubtitleRendererClass_getSubtitleRendererInterface(
    SDKSubtitleRendererClass* renderer) {
  return renderer ? renderer->record : nullptr;
}

// Frees the field and the record but not the drawable, which belongs to the caller and must
// outlive the last draw.
void SDKSubtitleRendererClass_destroy(SDKSubtitleRendererClass* renderer) {
  if (!renderer) return;
  delete renderer->field;
  SubtitleRendererInterface_delete(renderer->record);
  delete renderer;
}

const char* SDKSubtitleRendererClass_getName() { return "SDKSubtitleRendererClass(Cocoa)"; }
