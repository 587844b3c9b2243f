/*
 * Turns caption fields into images and shows them when they are due. An update draws the whole
 * field off screen on the calling thread, then schedules the finished record as a tagged task on
 * the main executor. When that task fires, its image becomes the current one, a sound notification
 * goes out and a redraw is requested; drawRect then scales the image from the caption plane to the
 * view. The state behind these steps sits in a shared Core under one mutex. Queued tasks hold the
 * Core weakly and look up their tag in it, so a dropped drawing or a destroyed view turns them
 * into no-ops.
 */
#include "app/common/Model/CaptionOut/SubtitleView.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include "app/common/Font/AFLoader.h"
#include "app/common/Model/CaptionOut/AribAdditionalSymbols.h"
#include "app/common/Views/DrawingFunctions.h"
#include "platform/foundation/executor.h"
#include "platform/sync/clock.h"

using zeph::canvas::Canvas;
using zeph::canvas::Color;
using zeph::canvas::Image;
using zeph::canvas::Rect;
namespace foundation = zeph::foundation;

namespace zeph::app {

namespace {

// A function-local static is built on first use and under the language's own locking, so this
// works even during the start-up of other static objects.
std::mutex& sourceMutex() {
  static std::mutex m;
  return m;
}

// To be used only with sourceMutex held. It is null until a state is set.
std::shared_ptr<CaptionSourceState>& sourceSlot() {
  static std::shared_ptr<CaptionSourceState> s;
  return s;
}

}  // namespace

void setCaptionSourceState(std::shared_ptr<CaptionSourceState> state) {
  std::lock_guard lock(sourceMutex());
  sourceSlot() = std::move(state);
}

std::shared_ptr<CaptionSourceState> captionSourceState() {
  std::lock_guard lock(sourceMutex());
  // The caller gets its own reference, so the state stays alive for it even if another thread
  // replaces the slot meanwhile.
  return sourceSlot();
}

// Type 259 depends on what the state reports as shown at the moment. Types 260, 4097 and 4099 give
// true without asking; other types and a null state give false.
bool captionOneSegmentBackground(const CaptionSourceState* state) {
  if (!state) return false;
  const int type = state->streamSourceType();
  if (type == 259) return state->isOneSegmentShown();
  return type == 260 || type == 4097 || type == 4099;
}

}  // namespace zeph::app

namespace {

// Glyphs are drawn at most this large; larger ones are scaled up from it.
constexpr int kMaxGlyphSize = 256;

// Numbers the views so that their timer tags differ; otherwise cancelling a tag of one view could
// hit a task of another on the shared executor.
std::atomic<uint64_t> gNextView{1};

// The engine's box (y its lower edge from the bottom) in the image of height H (y down).
Rect boxInImage(const SubtitleRect& r, int32_t H) {
  // The top edge is the height less both the lower edge and the box's own height: with H = 540, y
  // = 20 and height = 60 it lies at 460.
  return {static_cast<double>(r.x), static_cast<double>(H - r.y - r.height),
          static_cast<double>(r.width), static_cast<double>(r.height)};
}

// Writes one code point as one to four UTF-8 bytes. U+3042, for example, takes the third branch
// and gives E3 81 82. Surrogates are not filtered here; characterText deals with them before it
// calls.
void appendUtf8(std::string& s, char32_t cp) {
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A character's text: its bytes as big-endian UTF-16 (surrogate pairs read whole; a lone
// surrogate is dropped), a single byte as that character; the converter's full-width space
// marker 0x81 0x40 as the bytes 0x20 0x00. Private-use code points of the ARIB symbols become
// their Unicode code points where Unicode has them.
std::string characterText(const std::vector<uint8_t>& bytes) {
  std::string s;
  if (bytes.size() == 1) {
    // A single byte skips the symbol mapping. 0xE9 becomes U+00E9, which takes two bytes in UTF-8.
    appendUtf8(s, bytes[0]);
    return s;
  }
  // Read as UTF-16 the marker would be the ideograph U+8140. The replacement bytes give U+2000, a
  // space, and go through the same loop as other text.
  const bool marker = bytes.size() == 2 && bytes[0] == 0x81 && bytes[1] == 0x40;
  const uint8_t* b = marker ? reinterpret_cast<const uint8_t*>("\x20\x00") : bytes.data();
  const size_t n = marker ? 2 : bytes.size();
  // An odd byte at the end is ignored, and empty input gives an empty string, which the caller
  // takes as nothing to draw.
  for (size_t i = 0; i + 1 < n; i += 2) {
    char32_t unit = static_cast<char32_t>(b[i] << 8 | b[i + 1]);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 3 < n) {
        const char32_t low = static_cast<char32_t>(b[i + 2] << 8 | b[i + 3]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // D83C DE00, for example, gives 0x10000 + 0xF000 + 0x200 = U+1F200. The index then moves
          // on by two more bytes, so the low half is not read again as a lone surrogate.
          appendUtf8(s, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
          i += 2;
        }
      }
      // Without a valid low half only this unit is dropped; the unit after it is still read on its
      // own.
      continue;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) continue;
    appendUtf8(s, captionUnicode(unit));
  }
  return s;
}

// Packs a colour with alpha in the top byte and each channel scaled by alpha, rounded to the
// nearest step: red 200 at alpha 128 gives (25600 + 127) / 255 = 100. Alpha 0 gives 0 for the
// whole pixel.
uint32_t premultiplied(const SubtitleColor& c) {
  const uint32_t a = c.alpha;
  const auto pre = [a](uint32_t v) { return (v * a + 127) / 255; };
  return a << 24 | pre(c.red) << 16 | pre(c.green) << 8 | pre(c.blue);
}

// Draws the text in both passes (hemming in the decoration colour, then the glyph) with the
// ascent line at the top of the box.
void drawPasses(Canvas& canvas, const std::string& text, const zeph::canvas::Font& font,
                const Rect& box, const SubtitleAttribute& a) {
  // Text mode, colours and line width are changed below; the restore at the end keeps them from
  // reaching later drawing on the same canvas.
  canvas.save();
  canvas.setTextMode(zeph::canvas::TextMode::FillStroke);
  const TextAttributes attributes{font, std::nullopt};
  // Text is placed by its baseline, so the font's ascent is added to bring the ascent line to the
  // box's top.
  const double baseline = box.y + font.ascent();
  if (a.ornament == 1) {
    CGContextSetFillStrokeColorWithColor(&canvas,
                                         SubtitleView::colorForCharacter(a.GetDecorationColor()));
    // A stroke is centred on the outline, so about one pixel shows outside the glyph. This pass
    // must come first, so that the glyph covers the inner half.
    canvas.setLineWidth(2);
    CGContextDrawText(&canvas, text, attributes, box.x, baseline);
  }
  CGContextSetFillStrokeColorWithColor(&canvas,
                                       SubtitleView::colorForCharacter(a.GetForgroundColor()));
  canvas.setLineWidth(0.5);
  CGContextDrawText(&canvas, text, attributes, box.x, baseline);
  canvas.restore();
}

// Draws the parts of one field on a canvas that it only refers to and that must outlive it. H is
// the canvas height, needed to turn the engine's upward y into the image's downward one.
struct FieldDrawing {
  Canvas& canvas;
  int32_t H;
  bool oneSegmentBackground;
  Color raster;  // the display area's colour, as a screen clear leaves it

  void character(const SubtitleCharacter& c, const Rect& glyph) {
    const SubtitleAttribute& a = c.attribute;
    if (c.type == SubtitleCharacter::kDel) {
      // A deleted character is a solid block in the foreground colour, whatever its bytes hold.
      canvas.fillRect(glyph, SubtitleView::colorForCharacter(a.GetForgroundColor()));
      return;
    }
    if (c.bytes.empty()) return;
    const std::string text = characterText(c.bytes);
    if (text.empty()) return;
    const bool qualifies = a.size == 0 || (a.size == 1 && c.bytes.size() == 1);
    // Only a qualifying character with a dot width of 20 to 256 is drawn at its own size. A width
    // of 36 is used as it is; 16 falls back to 72 and 300 is clamped to 256, and both are then
    // scaled into the box below.
    int size = qualifies && a.dot_width >= 20 ? a.dot_width : 72;
    size = std::clamp(size, 1, kMaxGlyphSize);
    const zeph::canvas::Font font = SubtitleView::aribFontWithSize(size);
    if (qualifies && size == a.dot_width) {
      drawPasses(canvas, text, font, glyph, a);
      return;
    }
    // The other sizes are drawn into a square of their own and stretched to the glyph box, whose
    // sides may differ. If the square cannot be made, the cell keeps only its background and
    // lines.
    Canvas square(size, size);
    if (!square.ok()) return;
    drawPasses(square, text, font, {0, 0, static_cast<double>(size), static_cast<double>(size)}, a);
    canvas.drawImage(square.takeImage(), glyph);
  }

  void drcs(const SubtitleCharacterDRCS& c, const Rect& glyph) {
    // The raster goes under the pattern, so it shows through pattern colours that are not opaque,
    // and it is all that remains when the pattern cannot be built.
    canvas.fillRect(glyph, SubtitleView::colorForCharacter(c.attribute.GetRasterColor()));
    const Image pattern = SubtitleView::drcsImage(c, oneSegmentBackground);
    if (pattern) canvas.drawImage(pattern, glyph);
  }

  void letter(const SubtitleCharacter& c) {
    const SubtitleAttribute& a = c.attribute;
    // In this mode a fixed half-transparent black replaces the character's own background colour.
    const Color background = oneSegmentBackground
                                 ? Color{0, 0, 0, 0.5}
                                 : SubtitleView::colorForCharacter(a.GetBackgroundColor());
    const Color foreground = SubtitleView::colorForCharacter(a.GetForgroundColor());
    // The cell, which carries the background and the lines, and the glyph box further down come
    // from separate rectangles of the character.
    const Rect cell = boxInImage(c.DisplayRect(), H);
    // The cell goes back to the raster first: a character written over others (of another size
    // or place) leaves nothing of them within its cell, whatever its background's alpha.
    if (!c.PreviousCharacterIsNonSpacing()) {
      // Clearing comes before the fill because a raster that is not opaque would blend with the
      // old pixels. The whole step is skipped after a non-spacing character, so that what is
      // already drawn in the cell stays beneath this one.
      canvas.clearRect(cell);
      canvas.fillRect(cell, raster);
      canvas.fillRect(cell, background);
    }
    const Rect glyph = boxInImage(c.CharacterRect(), H);
    switch (c.type) {
      case SubtitleCharacter::kText:
      case SubtitleCharacter::kDel:
        character(c, glyph);
        break;
      case SubtitleCharacter::kDrcs:
        // A record of this type that is not really a DRCS object draws no pattern, but still gets
        // its lines.
        if (const auto* d = dynamic_cast<const SubtitleCharacterDRCS*>(&c)) drcs(*d, glyph);
        break;
      // These kinds break instead of returning, so their enclosures and underline are still drawn.
      case 3:
      case 4:
      case 5:
      case 6:
        break;  // mosaics are not drawn
      default:
        return;  // unknown kinds: the background only
    }
    lines(a, cell, foreground);
  }

  // Enclosures and the underline, one pixel wide: 1 the bottom row, 2 the right column, 4 the
  // top row, 8 the left column of the cell.
  void lines(const SubtitleAttribute& a, const Rect& cell, const Color& colour) {
    const unsigned s = a.highlight & 0x0F;
    const bool u = a.underline, v = a.vertical;
    const int32_t wi = a.horizontal_spacing, ci = a.vertical_spacing;
    if (s == 0 && !u) return;
    unsigned set = 0;
    // Vertical writing turns the sides a quarter clockwise: bottom becomes left, left becomes top,
    // top becomes right and right becomes bottom. A side counts only if the spacing tested with it
    // is positive. With highlight 5, vertical writing and a vertical spacing of 4, set becomes 8 |
    // 2, the left and right columns.
    if ((s & 1) && ci > 0) set |= v ? 8 : 1;
    if ((s & 2) && wi > 0) set |= v ? 1 : 2;
    if ((s & 4) && ci > 0) set |= v ? 2 : 4;
    if ((s & 8) && wi > 0) set |= v ? 4 : 8;
    // The underline shares the mask with the enclosures, so a side asked for by both is filled
    // once and a translucent colour is not laid on twice.
    if (u && ci > 0) set |= v ? 2 : 1;
    if (set & 1) canvas.fillRect({cell.x, cell.maxY() - 1, cell.width, 1}, colour);
    if (set & 2) canvas.fillRect({cell.maxX() - 1, cell.y, 1, cell.height}, colour);
    if (set & 4) canvas.fillRect({cell.x, cell.y, cell.width, 1}, colour);
    if (set & 8) canvas.fillRect({cell.x, cell.y, 1, cell.height}, colour);
  }

  // Places the decoded bitmaps at their own size, with y taken as it is, not flipped as for
  // characters. Drawing goes to the current context, so this must run inside the block that
  // drawAll sets up. Bitmaps that cannot be decoded are skipped.
  void bitmaps(const SubtitleField& field) {
    for (uint32_t i = 0; i < field.BitmapCount(); ++i) {
      const SubtitleBitmap* b = field.GetBitmap(i);
      if (!b) continue;
      if (std::optional<Bitmap> bitmap = Bitmap::initWithBitmap(*b)) {
        const zeph::canvas::Size size = bitmap->size();
        bitmap->drawInRect({bitmap->location().x, bitmap->location().y, size.width, size.height});
      }
    }
  }
};

}  // namespace

// ---- drawing target, bitmap ----

void SubtitleViewDrawableInterface::Update(const SubtitleTiming* timing,
                                           const SubtitleField* field) {
  // The field is drawn during this call, on the calling thread, and the view keeps no pointer to
  // it afterwards.
  view_.update(field, timing);
}

// Gives nothing for missing, empty or undecodable data. The decoder is handed the view's size
// limits together with the bytes.
std::optional<Bitmap> Bitmap::initWithBitmap(const SubtitleBitmap& bitmap) {
  const uint8_t* bytes = bitmap.GetBuffer();
  const uint32_t length = bitmap.GetLength();
  if (!bytes || length == 0) return std::nullopt;
  Image image = Image::decodePng(bytes, length,
                                 {SubtitleView::kMaxImageWidth, SubtitleView::kMaxImageHeight});
  if (!image) return std::nullopt;
  Bitmap b;
  b.image_ = std::move(image);
  b.location_ = {static_cast<double>(bitmap.x), static_cast<double>(bitmap.y)};
  return b;
}

zeph::canvas::Size Bitmap::size() const {
  return {static_cast<double>(image_.width()), static_cast<double>(image_.height())};
}

void Bitmap::drawInRect(const Rect& rect) const {
  Canvas* canvas = CurrentCGContext();
  // Outside a drawing block there is no current context, and the bitmap is left undrawn.
  if (!canvas) return;
  canvas->save();
  canvas->drawImage(image_, rect);
  canvas->restore();
}

// ---- the view ----

struct SubtitleView::Core {
  // A finished drawing waiting for its time. Its presence in the timers map is what makes it
  // valid: once erased, its task does nothing even if it still runs.
  struct Timer {
    zeph::sync::TimePoint fireAt;
    SubtitleUpdateRecord record;
  };

  std::mutex mutex;  // the view lock
  // Null once the view is destroyed; tasks that still reach the Core check it before they touch
  // the view.
  SubtitleView* owner = nullptr;
  const SubtitleViewClockInterface* clock = nullptr;
  std::map<std::string, Timer> timers;
  std::string tagPrefix;
  uint64_t nextTimer = 0;
  SubtitleSize planeSize{0, 0};
  Rect displayRect;
  Image image;
  // When false, fired drawings still replace the image, but no redraw is requested and drawRect
  // leaves the canvas alone.
  bool enableRedraw = true;
  bool isLive = false;

  std::shared_ptr<SubtitleViewTap> tap;
  uint64_t nextSerial = 1;

  // Guards the two values below, which make sense only as a pair read together. It is taken after
  // mutex has been released, never along with it.
  std::mutex totLock;
  // Seconds here and microseconds in clockTime; a negative value means not set.
  double totTime = -1;
  int64_t clockTime = -1;

  // Under mutex.
  void cancelAll() {
    for (const auto& [tag, timer] : timers) foundation::mainExecutor().cancel(tag);
    timers.clear();
  }

  void clear() {
    SubtitleView* view;
    {
      std::lock_guard lock(mutex);
      if (!owner) return;
      cancelAll();
      image = Image();
      view = owner;
    }
    // Requested after the lock is released, because drawRect takes the same mutex.
    view->setNeedsDisplay();
  }

  // A scheduled drawing's time has come (main executor).
  void fire(const std::string& tag) {
    SubtitleView* view;
    int32_t sound;
    bool redraw;
    std::shared_ptr<SubtitleViewTap> shownTap;
    SubtitleUpdateRecord shown;
    {
      std::lock_guard lock(mutex);
      auto it = timers.find(tag);
      // The tag is missing if a newer field or a clear dropped this drawing after its task had
      // already left the executor's queue.
      if (!owner || it == timers.end()) return;
      SubtitleUpdateRecord record = std::move(it->second.record);
      timers.erase(it);
      shownTap = tap;
      // The copy for the tap must be made before the record's image is moved out below.
      if (shownTap) shown = record;
      planeSize = record.planeSize;
      // The position arrives in a size type: its width is the x of the area and its height the y,
      // both in plane coordinates.
      displayRect = {static_cast<double>(record.displayPosition.width),
                     static_cast<double>(record.displayPosition.height),
                     static_cast<double>(record.displaySize.width),
                     static_cast<double>(record.displaySize.height)};
      image = std::move(record.image);
      sound = record.internalSound;
      redraw = enableRedraw;
      view = owner;
    }
    // Outside the lock: the sound's observers may call back into the view. The view is
    // destroyed on the main executor only, so it outlives this block.
    if (shownTap) shownTap->recordShown(shown);
    // A negative index stops the sound; 0 and above play that index.
    if (sound < 0) {
      view->stopInternalSound();
    } else {
      view->playInternalSound(sound);
    }
    if (redraw) view->setNeedsDisplay();
  }
};

SubtitleView::SubtitleView() : core_(std::make_shared<Core>()) {
  setFrameSize({600, 400});
  core_->owner = this;
  core_->tagPrefix = "SubtitleView." + std::to_string(gNextView++) + ".";
  // This shared pointer has no control block: it carries the view's address as sender without
  // owning it, so a notification does not prolong the view's life.
  sender_ =
      foundation::Value::fromObject(std::shared_ptr<SubtitleView>(std::shared_ptr<void>(), this));
  initTime();
  std::weak_ptr<Core> weak = core_;
  // Clearing is posted to the main executor whatever thread the notification arrives on. The weak
  // reference makes it do nothing once the Core is gone.
  auto clearOnMain = [weak] {
    foundation::mainExecutor().post([weak] {
      if (auto core = weak.lock()) core->clear();
    });
  };
  auto& center = foundation::NotificationCenter::defaultCenter();
  for (const char* name : {"kFIRST_FRAME_DISPLAYED", "WillSelectChannelNotification",
                           "WillSelectMediaContentNotification"}) {
    observations_.push_back(center.addObserver(
        name, [clearOnMain](const foundation::Notification&) { clearOnMain(); }));
  }
  observations_.push_back(center.addObserver(
      "DidChangeSegmentNotification", [clearOnMain](const foundation::Notification& n) {
        // The conditional yields a value, a copy of the entry or an empty one, and the reference
        // keeps it alive to the end of the handler.
        const foundation::Value& change = n.userInfo.count("NewViewSegmentIsChange")
                                              ? n.userInfo.at("NewViewSegmentIsChange")
                                              : foundation::Value();
        bool changed = false;
        // The flag is accepted as a bool, an integer or a floating-point number. A missing or
        // other value leaves it false, and nothing is cleared.
        if (const bool* b = change.asBool()) changed = *b;
        if (const int64_t* i = change.asInteger()) changed = *i != 0;
        if (const double* d = change.asDouble()) changed = *d != 0;
        if (changed) clearOnMain();
      }));
}

SubtitleView::~SubtitleView() {
  // Observers go before the Core is emptied, so that notifications stop asking for clears. Tasks
  // already queued then find either no owner or no Core.
  observations_.clear();
  std::lock_guard lock(core_->mutex);
  core_->owner = nullptr;
  core_->cancelAll();
  core_->image = Image();
}

// The clock is borrowed, not owned, and must stay valid while it is set and until calls that use
// it have returned. Null is allowed and means that fields are shown at once.
void SubtitleView::setClock(const SubtitleViewClockInterface* clock) {
  std::lock_guard lock(core_->mutex);
  core_->clock = clock;
}

void SubtitleView::setIsLive(bool live) {
  std::lock_guard lock(core_->mutex);
  core_->isLive = live;
}

void SubtitleView::setEnableRedraw(bool enable) {
  std::lock_guard lock(core_->mutex);
  core_->enableRedraw = enable;
}

void SubtitleView::update(const SubtitleField* field, const SubtitleTiming* timing) {
  if (!field) return;
  // Stays 0 for an unknown kind. Only a value above 0 can delay a field in updateMain, so 0 and -1
  // both mean at once.
  int64_t c = 0;
  const int32_t kind = timing ? timing->kind : SubtitleTiming_Now;
  if (kind == SubtitleTiming_Now) {
    c = -1;
  } else if (kind == SubtitleTiming_Time) {
    c = timing->time;
  } else if (kind == SubtitleTiming_STM) {
    bool live;
    {
      std::lock_guard lock(core_->mutex);
      live = core_->isLive;
    }
    // A time of day: dropped by a view that is not live; a live one finds no date for it.
    if (!live || !timeFronBCD(timing->stm)) return;
  }
  SubtitleUpdateRecord record;
  record.clock = c;
  record.internalSound = field->pending_sound;
  record.planeSize = field->plane_size;
  record.displaySize = field->display_size;
  record.displayPosition = field->display_position;
  // Drawing runs without the view lock, so a large field does not hold up drawRect or timers that
  // fire meanwhile.
  record.image = drawAll(*field);
  std::shared_ptr<SubtitleViewTap> tap;
  {
    std::lock_guard lock(core_->mutex);
    record.serial = core_->nextSerial++;
    tap = core_->tap;
  }
  // Called outside the lock, so the tap may call back into the view, and before the record is
  // moved away. A field that came without timing is not reported.
  if (tap && timing) tap->fieldDrawn(*field, *timing, record);
  updateMain(std::move(record));
}

void SubtitleView::updateMain(SubtitleUpdateRecord record) {
  std::lock_guard lock(core_->mutex);
  if (!core_->owner) return;
  double delay = 0;
  int64_t now = -1;
  // Both clocks are in microseconds: now = 5,000,000 against a record at 7,500,000 gives 2.5
  // seconds. GetViewClock is called with the view lock held, so it must not call back into the
  // view.
  if (core_->clock && core_->clock->GetViewClock(&now) == 0 && now > 0 && record.clock > 0 &&
      now < record.clock) {
    const double x = static_cast<double>(record.clock - now) / 1e6;
    // A longer delay is not cut to the limit but ignored, and the field is shown at once.
    if (x <= kMaxDelaySeconds) delay = x;
  }
  const auto wait =
      std::chrono::duration_cast<zeph::sync::Duration>(std::chrono::duration<double>(delay));
  const zeph::sync::TimePoint fireAt = zeph::sync::Clock::current().now() + wait;
  // A newer field drops the drawings scheduled for the same or a later time.
  for (auto it = core_->timers.begin(); it != core_->timers.end();) {
    // With drawings due at 10 s and 12 s, a new one for 11 s drops the second and keeps the first.
    // The task is cancelled before the erase, which destroys the tag.
    if (!(it->second.fireAt < fireAt)) {
      foundation::mainExecutor().cancel(it->first);
      it = core_->timers.erase(it);
    } else {
      ++it;
    }
  }
  const std::string tag = core_->tagPrefix + std::to_string(core_->nextTimer++);
  // The timer is stored before its task is posted, with the lock held throughout. A task that
  // starts at once waits for the lock in fire and then finds its entry.
  core_->timers.emplace(tag, Core::Timer{fireAt, std::move(record)});
  std::weak_ptr<Core> weak = core_;
  foundation::mainExecutor().postAfter(
      wait,
      [weak, tag] {
        if (auto core = weak.lock()) core->fire(tag);
      },
      tag);
}

// Besides the pending drawings this also drops the image now on show.
void SubtitleView::clearTimer() { core_->clear(); }

void SubtitleView::drawRect(const Rect& dirty, Canvas& canvas) {
  std::lock_guard lock(core_->mutex);
  const zeph::canvas::Size F = frameSize();
  const double pw = core_->planeSize.width, ph = core_->planeSize.height;
  // Written as a negated test so that sizes that are not numbers are refused too, before the
  // divisions below. It also covers the time before a first field has set the plane size.
  if (!(F.width > 0 && F.height > 0 && pw > 0 && ph > 0) || !core_->enableRedraw) return;
  // Converts the dirty area from view to plane coordinates, where displayRect lives. With a view
  // 600 wide and a plane 960 wide, x = 300 becomes 480.
  const Rect inPlane{dirty.x * pw / F.width, dirty.y * ph / F.height, dirty.width * pw / F.width,
                     dirty.height * ph / F.height};
  const Rect common = inPlane.intersection(core_->displayRect);
  if (common.width == 0 && common.height == 0) return;
  const Rect& d = core_->displayRect;
  // The way back from plane to view: x = 480 becomes 300 again with the same sizes.
  const Rect R{d.x * F.width / pw, d.y * F.height / ph, d.width * F.width / pw,
               d.height * F.height / ph};
  // The whole area is cleared and redrawn even if only part of it was dirty. Without the clear, a
  // translucent image would blend with the one before, and a removed image would stay visible.
  canvas.clearRect(R);
  if (core_->image) canvas.drawImage(core_->image, R);
}

void SubtitleView::playInternalSound(int index) {
  // The view plays nothing itself; it only announces the index, naming itself as the sender.
  foundation::NotificationCenter::defaultCenter().post(kPlaySoundNotification, sender_,
                                                       {{"Index", index}});
}

void SubtitleView::stopInternalSound() {
  foundation::NotificationCenter::defaultCenter().post(kStopSoundNotification, sender_);
}

void SubtitleView::initTime() {
  std::lock_guard lock(core_->totLock);
  core_->totTime = -1;
  core_->clockTime = -1;
}

void SubtitleView::updateTOTTime(double seconds) {
  const SubtitleViewClockInterface* clock;
  {
    std::lock_guard lock(core_->mutex);
    clock = core_->clock;
  }
  int64_t now = -1;
  // A missing or failing clock leaves the earlier pair as it was.
  if (!clock || clock->GetViewClock(&now) != 0 || now < 0) return;
  std::lock_guard lock(core_->totLock);
  // The time and the clock reading taken with it are stored under one lock, so currentDate cannot
  // combine a new value with an old one.
  core_->totTime = seconds;
  core_->clockTime = now;
}

std::optional<double> SubtitleView::currentDate() const {
  const SubtitleViewClockInterface* clock;
  {
    std::lock_guard lock(core_->mutex);
    clock = core_->clock;
  }
  int64_t now = -1;
  if (!clock || clock->GetViewClock(&now) != 0 || now < 0) return std::nullopt;
  std::lock_guard lock(core_->totLock);
  if (core_->totTime < 0 || core_->clockTime < 0) return std::nullopt;
  // Moves the stored time on by what the clock has run since: 1000 s noted at 2,000,000 and read
  // at 5,500,000 gives 1003.5 s.
  return core_->totTime + static_cast<double>(now - core_->clockTime) / 1e6;
}

std::optional<double> SubtitleView::timeFronBCD(const uint8_t*) const { return std::nullopt; }

void SubtitleView::setTap(std::shared_ptr<SubtitleViewTap> tap) {
  std::lock_guard lock(core_->mutex);
  core_->tap = std::move(tap);
}

size_t SubtitleView::pendingUpdates() const {
  std::lock_guard lock(core_->mutex);
  return core_->timers.size();
}

bool SubtitleView::hasImage() const {
  std::lock_guard lock(core_->mutex);
  return static_cast<bool>(core_->image);
}

// ---- drawing ----

std::unique_ptr<Canvas> SubtitleView::newContextWithSize(int width, int height) {
  // The limits are checked before a canvas of that size is made. The null result becomes an empty
  // image in drawAll.
  if (width <= 0 || height <= 0 || width > kMaxImageWidth || height > kMaxImageHeight)
    return nullptr;
  auto canvas = std::make_unique<Canvas>(width, height);
  if (!canvas->ok()) return nullptr;
  return canvas;
}

// Maps 0 to 255 onto 0 to 1 and leaves the channels unscaled by alpha, unlike premultiplied.
Color SubtitleView::colorForCharacter(const SubtitleColor& c) {
  return {c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
}

zeph::canvas::Font SubtitleView::aribFontWithSize(double size) {
  return AFLoader::sharedLoader().aribFontWithSize(size);
}

foundation::Bundle SubtitleView::thisBundle() { return foundation::Bundle::main(); }

Image SubtitleView::drcsImage(const SubtitleCharacterDRCS& c, bool oneSegmentBackground) {
  const int w = c.width, h = c.height, depth = c.bits_per_pixel;
  if ((depth != 1 && depth != 2) || w <= 0 || h <= 0 || w > kMaxImageWidth || h > kMaxImageHeight)
    return Image();
  const SubtitleAttribute& a = c.attribute;
  // Indexed by the pattern's two-bit values, from background at 0 through the two medium colours
  // to foreground at 3.
  uint32_t table[4] = {
      premultiplied(a.GetBackgroundColor()), premultiplied(a.GetBackgroundMediumColor()),
      premultiplied(a.GetForgroundMediumColor()), premultiplied(a.GetForgroundColor())};
  if (oneSegmentBackground) table[0] = premultiplied(SubtitleColor(0, 0, 0, 0x80));
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, table[0]);
  const std::vector<uint8_t>& bytes = c.bytes;
  for (int row = 0; row < h; ++row) {
    for (int x = 0; x < w; ++x) {
      // Rows are not padded to whole bytes; the bits run on from one row to the next. With width
      // 18 and depth 2, pixel 3 of row 1 starts at bit 42: byte 5, shift 4. Depths 1 and 2 divide
      // 8, so an entry never spans two bytes.
      const size_t bit = (static_cast<size_t>(row) * w + x) * depth;
      if (bit / 8 >= bytes.size()) continue;  // a short pattern: the rest is background
      const unsigned byte = bytes[bit / 8];
      const unsigned shift = 8 - depth - bit % 8;
      unsigned entry = (byte >> shift) & (depth == 1 ? 1u : 3u);
      // One-bit patterns use only the ends of the table, background and foreground.
      if (depth == 1) entry = entry ? 3 : 0;
      pixels[static_cast<size_t>(row) * w + x] = table[entry];
    }
  }
  return Image::fromPixels(reinterpret_cast<const uint8_t*>(pixels.data()), w, h, w * 4);
}

Image SubtitleView::drawAll(const SubtitleField& field) {
  std::unique_ptr<Canvas> canvas =
      newContextWithSize(field.display_size.width, field.display_size.height);
  if (!canvas) return Image();
  const Color raster = colorForCharacter(field.attribute.GetRasterColor());
  canvas->fillRect(
      {0, 0, static_cast<double>(canvas->width()), static_cast<double>(canvas->height())}, raster);
  // Looked up once per field, so all its characters get the same kind of background.
  const std::shared_ptr<zeph::app::CaptionSourceState> source = zeph::app::captionSourceState();
  FieldDrawing drawing{*canvas, field.display_size.height,
                       zeph::app::captionOneSegmentBackground(source.get()), raster};
  // A field of bitmaps alone shows them too.
  CGContextDrawWithBlock(canvas.get(), [&] {
    // Characters are drawn in list order, so a later one replaces earlier ones where their cells
    // overlap.
    for (const SubtitleCharacter* c = field.first; c; c = c->next) drawing.letter(*c);
    // Bitmaps come last and so lie over the characters.
    drawing.bitmaps(field);
  });
  return canvas->takeImage();
}
