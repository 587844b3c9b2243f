/*
 * Runs a caption decoder without threads or a real clock and turns what it draws into text. A
 * packet's time first moves the clock forward, then the payload is rendered, and any wait the
 * decoder asks for is resumed at once, so a receive call returns with its fields already recorded.
 * The decoder calls back into the same object, as observer and as drawable, during these calls.
 * The clock, the flashing state and the wait mark are plain members without a lock, so one thread
 * at a time may use a driver.
 */
#include "CaptionOutputDriver.h"

#include <cstdio>

#include "native/control/tessel/caption/decoder/CaptionDataReaders.h"

namespace caption_driver {

namespace {

// Encodes in one to three bytes, which covers values up to 0xFFFF; callers pass no more than 16
// bits. For example 0x3013 becomes E3 80 93.
std::string Utf8(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

std::string Hex(const SubtitleColor& c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x", c.red, c.green, c.blue, c.alpha);
  return buf;
}

// Any kind other than a time or an STM is written as "now", which is also how a kind added later
// would appear.
std::string TimingText(const SubtitleTiming& t) {
  char buf[64];
  if (t.kind == SubtitleTiming_Time) {
    std::snprintf(buf, sizeof buf, "t=%lld", static_cast<long long>(t.time));
  } else if (t.kind == SubtitleTiming_STM) {
    std::snprintf(buf, sizeof buf, "stm=%02x%02x%02x%02x%02x", t.stm[0], t.stm[1], t.stm[2],
                  t.stm[3], t.stm[4]);
  } else {
    std::snprintf(buf, sizeof buf, "now");
  }
  return buf;
}

}  // namespace

// One byte is copied as it is, and longer text is read as big-endian 16-bit units, so 30 42 gives
// U+3042. Characters that are neither text nor DRCS give an empty string.
std::string CharacterText(const SubtitleCharacter& c) {
  if (c.type == SubtitleCharacter::kDrcs) return Utf8(0x3013);
  if (c.type != SubtitleCharacter::kText) return "";
  const std::vector<uint8_t>& b = c.bytes;
  if (b.size() == 1) return std::string(1, static_cast<char>(b[0]));
  // This pair must be tested before the general loop, which would turn it into U+8140 instead of a
  // space.
  if (b.size() == 2 && b[0] == 0x81 && b[1] == 0x40) return Utf8(0x3000);
  std::string s;
  for (size_t i = 0; i + 1 < b.size(); i += 2)
    s += Utf8(static_cast<uint32_t>(b[i] << 8 | b[i + 1]));
  return s;
}

std::string DumpField(const SubtitleField& f, const SubtitleTiming& timing, bool detail) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "field %s plane=%dx%d%s display=%dx%d@%d,%d\n",
                TimingText(timing).c_str(), f.plane_size.width, f.plane_size.height,
                f.vertical ? " vertical" : "", f.display_size.width, f.display_size.height,
                f.display_position.width, f.display_position.height);
  std::string out = buf;
  std::string row;
  int32_t row_x = 0, row_y = 0;
  bool have_row = false;
  // Prints the row at the position of its first character. It does nothing when no row is open, so
  // it can be called freely. It writes into the shared buf, so text already there must have been
  // appended to out before the call.
  auto flush = [&] {
    if (!have_row) return;
    std::snprintf(buf, sizeof buf, "  text %d,%d: ", row_x, row_y);
    out += buf + row + "\n";
    row.clear();
    have_row = false;
  };
  for (const SubtitleCharacter* c = f.first; c; c = c->next) {
    const SubtitleAttribute& a = c->attribute;
    if (detail) {
      const SubtitleRect glyph = c->CharacterRect();
      std::snprintf(buf, sizeof buf,
                    "  char %d,%d size=%d cell=%dx%d glyph=%d,%d,%dx%d dot=%dx%d fg=%s bg=%s%s%s: ",
                    c->x, c->y, a.size, a.DisplaySize().width, a.DisplaySize().height, glyph.x,
                    glyph.y, glyph.width, glyph.height, a.dot_width, a.dot_height,
                    Hex(a.GetForgroundColor()).c_str(), Hex(a.GetBackgroundColor()).c_str(),
                    a.flashing ? " flashing" : "", a.underline ? " underline" : "");
      out += buf;
      if (a.ornament != 0) {
        // Before the text's colon: the ornament and its colour (1 is hemming).
        out.erase(out.size() - 2);
        std::snprintf(buf, sizeof buf, " ornament=%d:%s: ", a.ornament,
                      Hex(a.GetDecorationColor()).c_str());
        out += buf;
      }
      out += CharacterText(*c) + "\n";
    } else {
      // Only a change of y ends a row; gaps between characters on the same y do not show.
      if (have_row && c->y != row_y) flush();
      if (!have_row) {
        row_x = c->x;
        row_y = c->y;
        have_row = true;
      }
      row += CharacterText(*c);
    }
    if (const auto* drcs = dynamic_cast<const SubtitleCharacterDRCS*>(c)) {
      // Ends the row first, so that the DRCS line follows the row holding its U+3013 mark, and
      // before buf is filled, because flush overwrites it.
      if (!detail) flush();
      std::snprintf(buf, sizeof buf, "  drcs %d,%d %dx%d bits=%d\n", c->x, c->y, drcs->width,
                    drcs->height, drcs->bits_per_pixel);
      out += buf;
    }
  }
  flush();
  for (uint32_t i = 0; i < f.BitmapCount(); ++i) {
    const SubtitleBitmap* b = f.GetBitmap(i);
    std::snprintf(buf, sizeof buf, "  bitmap %d,%d bytes=%u flashing=%zu\n", b->x, b->y,
                  b->GetLength(), b->flashing_colors.size());
    out += buf;
  }
  // A negative number means the field has no sound.
  if (f.pending_sound >= 0) {
    std::snprintf(buf, sizeof buf, "  sound %d\n", f.pending_sound);
    out += buf;
  }
  return out;
}

// Each early return leaves initialized_ false, so callers must check ok() before use.
CaptionOutputDriver::CaptionOutputDriver(bool detail) : detail_(detail) {
  converter_ = Utf16EightUnitCodeConverter_create(
      Arib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter_convertSpecial);
  if (!converter_) return;
  if (decoder_.Initialize(this, this, converter_, 0) != 0) return;
  SubtitleOnesegLayoutInfo layout;
  layout.format = {960, 540};
  layout.font = {36, 36};
  layout.spacing = {4, 4};
  layout.display_size = {640, 480};
  layout.display_position = {160, 300};
  decoder_.SetOnesegLayoutInfo(layout);
  initialized_ = true;
}

// The decoder was given the converter, so it is finalized before the converter is deleted.
CaptionOutputDriver::~CaptionOutputDriver() {
  decoder_.Finalize();
  if (converter_) Utf16EightUnitCodeConverter_delete(converter_);
}

void CaptionOutputDriver::RunPending() {
  // The awake time of a TIME wait: resume at once, as the output's thread would when it comes.
  for (int guard = 0; awake_marked_ && guard < 1024; ++guard) {
    // Cleared before resuming, because the resumed decoding may call SetAwakeTime again; that new
    // mark then keeps the loop going, up to 1024 rounds.
    awake_marked_ = false;
    SubtitleTiming t;
    t.kind = SubtitleTiming_Time;
    t.time = awake_us_;
    if (awake_us_ > clock_us_) AdvanceClock(awake_us_);
    decoder_.RenderInterrupt(&t);
  }
}

// Without a readable PTS the time stays 0 and the clock does not move; without a payload the
// result is -1 and nothing is decoded.
int CaptionOutputDriver::ReceivePes(const uint8_t* pes, uint32_t length, bool oneseg) {
  uint64_t pts = 0;
  int64_t time_us = 0;
  // Turns 90 kHz ticks into microseconds: 90000 * 100 / 9 = 1000000.
  if (PES_getPTS(pes, length, &pts) == 0) time_us = static_cast<int64_t>(pts * 100 / 9);
  const uint8_t* payload = nullptr;
  uint32_t payload_length = 0;
  if (PES_getPayload(pes, length, &payload, &payload_length) != 0) return -1;
  return ReceivePayload(payload, payload_length, time_us, oneseg);
}

int CaptionOutputDriver::ReceivePayload(const uint8_t* payload, uint32_t length, int64_t time_us,
                                        bool oneseg) {
  // The clock moves first, so flash steps already due reach the decoder before the new data. An
  // earlier time never sets it back here.
  if (time_us > clock_us_) AdvanceClock(time_us);
  SubtitleTiming t;
  t.kind = SubtitleTiming_Time;
  t.time = time_us;
  const int r = decoder_.Render(payload, length, &t, oneseg, false);
  RunPending();
  return r;
}

void CaptionOutputDriver::AdvanceClock(int64_t now_us) {
  clock_us_ = now_us;
  if (!flashing_) return;
  // Catches up one half second at a time, each step with its own time. From 0 to 1500000 it steps
  // at 500000 and 1000000, then stops, because a difference of exactly 500000 is not yet due.
  while (clock_us_ - last_flash_us_ > 500000) {
    last_flash_us_ += 500000;
    SubtitleTiming t;
    t.kind = SubtitleTiming_Time;
    t.time = last_flash_us_;
    decoder_.UpdateFlashing(&t);
  }
}

void CaptionOutputDriver::SelectLanguage(int language) {
  language_ = language;
  decoder_.SetOutputLanguage(language);
}

void CaptionOutputDriver::Clear() {
  // Drops the wait, so that the next payload does not resume decoding that was cleared.
  awake_marked_ = false;
  decoder_.Clear();
  decoder_.Update(nullptr);
}

void CaptionOutputDriver::Restart() {
  // Clearing comes first, so anything the decoder reports meanwhile is wiped with the records
  // below. The converter and the detail choice stay.
  Clear();
  SelectLanguage(0);
  language_count_ = 0;
  clock_us_ = last_flash_us_ = awake_us_ = 0;
  flashing_ = scrolling_ = awake_marked_ = false;
  dumps_.clear();
  events_.clear();
  texts_.clear();
}

void CaptionOutputDriver::LanguageCountChanged(int count) {
  events_.push_back("languages " + std::to_string(count));
  language_count_ = count;
  // Applies the remembered choice again whenever the announced languages change.
  decoder_.SetOutputLanguage(language_);
}

void CaptionOutputDriver::FoundManagementData() { events_.push_back("management"); }

void CaptionOutputDriver::SetAwakeTime(const SubtitleTiming* timing, int milliseconds) {
  events_.push_back("awake +" + std::to_string(milliseconds) + "ms");
  // The wait counts from the later of the clock and the given time: clock 1000000, time 1200000
  // and 300 ms give 1500000. A second call replaces the first.
  int64_t base = clock_us_;
  if (timing && timing->kind == SubtitleTiming_Time && timing->time > base) base = timing->time;
  awake_us_ = base + int64_t{milliseconds} * 1000;
  awake_marked_ = true;
}

void CaptionOutputDriver::StartFlashing(const SubtitleTiming*) {
  events_.push_back("flashing on");
  // A repeated start keeps the running rhythm; only a fresh one begins at the current clock.
  if (!flashing_) last_flash_us_ = clock_us_;
  flashing_ = true;
}

void CaptionOutputDriver::StopFlashing() { flashing_ = false; }

void CaptionOutputDriver::StartScroll(const SubtitleTiming*) {
  events_.push_back("scroll on");
  scrolling_ = true;
}

void CaptionOutputDriver::StopScroll() { scrolling_ = false; }

void CaptionOutputDriver::Update(const SubtitleTiming* timing, const SubtitleField* field) {
  if (!field) return;
  SubtitleTiming now;
  // A missing timing is replaced by a default one, so the dump can always be written.
  const SubtitleTiming& t = timing ? *timing : now;
  dumps_.push_back(DumpField(*field, t, detail_));
  std::string text;
  for (const SubtitleCharacter* c = field->first; c; c = c->next) text += CharacterText(*c);
  texts_.push_back(text);
}

}  // namespace caption_driver
