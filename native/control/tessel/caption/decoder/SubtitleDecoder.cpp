/*
 * Turns caption data into calls on a subtitle renderer. Render checks and unwraps the data in
 * DecodeData, which tells management data from statements, and DecodeAndRender then splits the
 * data units into text, DRCS patterns and bitmaps. Text is parsed into a linked list that
 * RenderData walks. Layout codes in management data are stored in management_ and applied later,
 * while those in statements go straight to the renderer. A TIME code suspends the walk until
 * RenderInterrupt or the next DecodeAndRender. Initialize must succeed before anything is
 * rendered.
 */
#include "SubtitleDecoder.h"

#include <cstring>

#include "CaptionDataReaders.h"

namespace {

// Size of the private copy of the data units; DecodeAndRender refuses a longer area.
constexpr uint32_t kBufferSize = 32768;
// Matches no group: management ids are 0x00 and 0x20, and a statement id masked with 0xF0 is at
// most 0xF0. While it is set, statements are refused and the next management data counts as new.
constexpr uint8_t kNoGroup = 255;

SubtitleTiming NowTiming() {
  SubtitleTiming t;
  t.kind = SubtitleTiming_Now;
  return t;
}

}  // namespace

// A value of -1 means "not given", and the code that applies the layout skips it. The DRCS table
// is refilled to its full size because StoreDrcs writes by index and does not grow it.
void SubtitleManagement::Reset() {
  format_width = format_height = -1;
  vertical = 0;
  display_width = display_height = -1;
  display_x = display_y = -1;
  font_width = font_height = -1;
  word_interval = column_interval = -1;
  drcs.assign(kSubtitleDrcsTableSize, SubtitleDrcs{});
  drcs_count = 0;
}

SubtitleDecoder::SubtitleDecoder() { management_.Reset(); }

SubtitleDecoder::~SubtitleDecoder() { Finalize(); }

// Returns 0 on success and 1 on failure. A missing converter is refused before anything is
// changed; otherwise an earlier session is torn down first, so the call can be repeated. The
// converter and observer are only borrowed and must outlive their use here.
int SubtitleDecoder::Initialize(SubtitleDecoderObserverInterface* observer,
                                SubtitleDrawableInterface* drawable,
                                EightUnitCodeConverterInterface* converter,
                                TesselStandard standard) {
  if (!converter) return 1;
  Finalize();
  converter_ = converter;
  observer_ = observer;
  statement_drcs_.assign(kSubtitleDrcsTableSize, SubtitleDrcs{});
  management_.Reset();
  buffer_.assign(kBufferSize, 0);
  MemoryResource memory;
  if (MemoryResource_allocMemory(&memory, EightUnitCodeParser_Caption_getMemorySize()) != 0) {
    return 1;
  }
  parser_ = EightUnitCodeParser_Caption_create(standard == 1 ? 1 : 0, memory);
  if (!parser_) {
    // With no parser to take the memory over, it has to be released here.
    MemoryResource_release(memory);
    return 1;
  }
  renderer_ = SDKSubtitleRendererClass_create(drawable);
  // The parser made above stays until the next Finalize. Render refuses to work meanwhile, since
  // record_ is still null.
  if (!renderer_) return 1;
  record_ = SDKSubtitleRendererClass_getSubtitleRendererInterface(renderer_);
  Clear();
  return 0;
}

// Can be called repeatedly, as each pointer is tested and then nulled. record_ comes from
// renderer_, so both go together. The DRCS tables and buffer_ end up empty, and only Initialize
// gives them their working size again.
int SubtitleDecoder::Finalize() {
  if (renderer_) SDKSubtitleRendererClass_destroy(renderer_);
  renderer_ = nullptr;
  record_ = nullptr;
  if (parser_) {
    // The list goes back through the parser that made it, so this must come before the delete.
    GiveBackList();
    EightUnitCodeParser_delete(parser_);
  }
  parser_ = nullptr;
  list_ = nullptr;
  resume_entity_ = nullptr;
  time_pending_ = false;
  statement_drcs_.clear();
  statement_drcs_count_ = 0;
  management_.drcs.clear();
  management_.drcs_count = 0;
  buffer_.clear();
  return 0;
}

// At most one parsed list is held at a time. resume_entity_ may point into it, so callers must
// drop or replace that pointer too.
void SubtitleDecoder::GiveBackList() {
  if (parser_ && list_) EightUnitCodeParser_clear(parser_, list_);
  list_ = nullptr;
}

// Forgets both halves of a suspended statement: the entity after the TIME code in the current
// list, and the range of units in buffer_ that were not reached. An index of -1 means that no
// units are left over.
void SubtitleDecoder::DropTimeWait() {
  time_pending_ = false;
  resume_entity_ = nullptr;
  resume_index_ = -1;
  resume_count_ = -1;
  resume_length_ = 0;
}

// Asks once after each Clear, which resets the flag; later calls return at once.
void SubtitleDecoder::AskLatency() {
  if (latency_asked_) return;
  uint32_t latency = 0;
  SubtitleRendererInterface_getLatency(record_, &latency);
  latency_asked_ = true;
}

// Returns to the state before any management data, with an empty screen drawn at once. The chosen
// output language, the language records and the one-seg layout are kept. Returns 1 if there is no
// renderer.
int SubtitleDecoder::Clear() {
  if (!record_) return 1;
  language_count_ = 0;
  management_group_ = kNoGroup;
  group_switch_pending_ = false;
  // Has to come before InitializeCS, which would otherwise apply the old layout again.
  management_.Reset();
  DropTimeWait();
  latency_asked_ = false;
  GiveBackList();
  statement_drcs_count_ = 0;
  SubtitleRendererInterface_initializeManagement(record_);
  SubtitleRendererInterface_initializeSubtitle(record_);
  SubtitleRendererInterface_initializeText(record_);
  InitializeCS();
  const SubtitleTiming now = NowTiming();
  SubtitleRendererInterface_draw(record_, &now);
  return 0;
}

// Sends the stored layout to the renderer, leaving out what was not given. Sizes must be above 0,
// but 0 is a real value for positions and intervals, so those are tested with >= 0. Width and
// height, or x and y, are sent only as a pair.
void SubtitleDecoder::ApplyStoredLayout(bool oneseg) {
  const SubtitleManagement& m = management_;
  if (m.format_width > 0 && m.format_height > 0) {
    SubtitleRendererInterface_setFormat(record_, m.format_width, m.format_height, m.vertical != 0,
                                        oneseg);
  }
  if (m.display_width > 0 && m.display_height > 0) {
    SubtitleRendererInterface_setDisplaySize(record_, m.display_width, m.display_height);
  }
  if (m.display_x >= 0 && m.display_y >= 0) {
    SubtitleRendererInterface_setDisplayPosition(record_, m.display_x, m.display_y);
  }
  if (m.font_width > 0 && m.font_height > 0) {
    SubtitleRendererInterface_setFontDotSize(record_, m.font_width, m.font_height);
  }
  if (m.word_interval >= 0) SubtitleRendererInterface_setWordInterval(record_, m.word_interval);
  if (m.column_interval >= 0) {
    SubtitleRendererInterface_setColumnInterval(record_, m.column_interval);
  }
}

// Clears the screen, stops flashing and scrolling, and puts the stored layout back, so layout
// changes made by a statement do not outlive it. RenderData calls this in the middle of a list, so
// list_ must not be given back here.
void SubtitleDecoder::InitializeCS() {
  DropTimeWait();
  if (observer_) {
    observer_->StopFlashing();
    observer_->StopScroll();
  }
  SubtitleRendererInterface_clearDisplay(record_);
  const SubtitleManagement& m = management_;
  if (m.font_width > 0 && m.font_height > 0) {
    SubtitleRendererInterface_setFontDotSize(record_, m.font_width, m.font_height);
  }
  if (m.word_interval >= 0) SubtitleRendererInterface_setWordInterval(record_, m.word_interval);
  if (m.column_interval >= 0) {
    SubtitleRendererInterface_setColumnInterval(record_, m.column_interval);
  }
  if (m.format_width > 0 && m.format_height > 0) {
    SubtitleRendererInterface_setFormat(record_, m.format_width, m.format_height, m.vertical != 0,
                                        oneseg_);
  }
  if (m.display_width > 0 && m.display_height > 0) {
    SubtitleRendererInterface_setDisplaySize(record_, m.display_width, m.display_height);
  }
  if (m.display_x >= 0 && m.display_y >= 0) {
    SubtitleRendererInterface_setDisplayPosition(record_, m.display_x, m.display_y);
  }
}

// Resets the subtitle and management state of the renderer and draws, after choosing the writing
// format if a valid language record is given. A null or invalid record leaves the format as it is.
// Without a renderer it does nothing, so the language and layout setters may be called before
// Initialize.
void SubtitleDecoder::ChangeLanguage(const SubtitleManagementLanguage* language,
                                     const SubtitleTiming* time) {
  if (!record_) return;
  if (language && language->valid) {
    switch (language->format) {
      case 8:
        SubtitleRendererInterface_setFormat(record_, 960, 540, false, false);
        break;
      case 9:
        SubtitleRendererInterface_setFormat(record_, 960, 540, true, false);
        break;
      case 10:
        SubtitleRendererInterface_setFormat(record_, 720, 480, false, false);
        break;
      case 11:
        SubtitleRendererInterface_setFormat(record_, 720, 480, true, false);
        break;
      // The size comes from layout_, not from a fixed pair. It is also stored in management_, so
      // that InitializeCS and ApplyStoredLayout can set it again later; formats 8 to 11 are sent
      // to the renderer only.
      case 15:
        management_.format_width = layout_.format.width;
        management_.format_height = layout_.format.height;
        management_.vertical = 0;
        management_.font_width = layout_.font.width;
        management_.font_height = layout_.font.height;
        management_.word_interval = layout_.spacing.width;
        management_.column_interval = layout_.spacing.height;
        management_.display_width = layout_.display_size.width;
        management_.display_height = layout_.display_size.height;
        management_.display_x = layout_.display_position.width;
        management_.display_y = layout_.display_position.height;
        SubtitleRendererInterface_setFormat(record_, layout_.format.width, layout_.format.height,
                                            false, true);
        SubtitleRendererInterface_setBackgroundColour(record_, 8);
        break;
      default:
        break;
    }
  }
  SubtitleRendererInterface_initializeSubtitle(record_);
  SubtitleRendererInterface_initializeManagement(record_);
  SubtitleTiming t = NowTiming();
  // Just the time field is taken over and the kind becomes Time, whatever kind the caller's timing
  // had. A null time draws now.
  if (time) {
    t.kind = SubtitleTiming_Time;
    t.time = time->time;
  }
  SubtitleRendererInterface_draw(record_, &t);
}

// Acts only on a change. New management data sets 0 first and then the real count, so going from
// two languages to two others runs 2, 0, 2 and still reaches the renderer and the observer. The
// language records must be filled in before the second call.
void SubtitleDecoder::SetLanguageCount(int count, const SubtitleTiming* time) {
  if (count == language_count_) return;
  language_count_ = count;
  if (language_ == 0 || language_ == 1) ChangeLanguage(&languages_[language_], time);
  if (observer_) observer_->LanguageCountChanged(count);
}

// The choice is kept even if the stream does not have that language yet. With one language known,
// choosing 1 passes null: the screen is reset but the format stays.
int SubtitleDecoder::SetOutputLanguage(SubtitleOutputLanguage language) {
  if (language == language_) return 0;
  language_ = language;
  // The last test keeps the index inside languages_, which has two entries.
  const bool known = language >= 0 && language < language_count_ && language < 2;
  ChangeLanguage(known ? &languages_[language] : nullptr, nullptr);
  return 0;
}

// Both records are copied whatever the count is. Those at or above *count may be left from earlier
// management data, so read the count first.
int SubtitleDecoder::GetLanguageInfo(int* count, SubtitleManagementLanguage languages[2]) const {
  if (count) *count = language_count_;
  if (languages) {
    languages[0] = languages_[0];
    languages[1] = languages_[1];
  }
  return 0;
}

int SubtitleDecoder::SetOnesegLayoutInfo(const SubtitleOnesegLayoutInfo& layout) {
  // Stored first because ChangeLanguage reads it when the chosen language has format 15.
  layout_ = layout;
  ChangeLanguage((language_ == 0 || language_ == 1) ? &languages_[language_] : nullptr, nullptr);
  return 0;
}

// This and the two calls below hand record_ on without a test, so they need a successful
// Initialize.
int SubtitleDecoder::Update(const SubtitleTiming* timing) {
  return SubtitleRendererInterface_draw(record_, timing);
}

int SubtitleDecoder::UpdateFlashing(const SubtitleTiming* timing) {
  return SubtitleRendererInterface_updateFlashing(record_, timing);
}

int SubtitleDecoder::UpdateScroll(const SubtitleTiming* timing, uint64_t time) {
  return SubtitleRendererInterface_updateScroll(record_, timing, time);
}

// Returns 0 when the data was handled, 1 when it is not for the current group or language or holds
// a malformed unit, and -1 on bad data or before Initialize. With language_only the bytes are not
// read and only the language state is reset.
int SubtitleDecoder::Render(const uint8_t* bytes, uint32_t length, const SubtitleTiming* timing,
                            bool oneseg, bool language_only) {
  if (!record_ || !parser_) return -1;
  if (language_only) {
    ChangeLanguage(nullptr, timing);
    return 0;
  }
  oneseg_ = oneseg;
  // One parser serves both kinds of caption, so its mode is set on each call.
  if (oneseg) {
    EightUnitCodeParser_change_OnesegCaption(parser_);
  } else {
    EightUnitCodeParser_change_Caption(parser_);
  }
  // A copy is kept because DecodeData may change it to STM, and the observer gets it when
  // flashing, scrolling or a wait begins.
  timing_ = timing ? *timing : NowTiming();
  new_management_ = false;
  bool statement = false;
  const uint8_t* area = nullptr;
  uint32_t area_length = 0;
  // Decoding comes before any clearing, so data that is refused here leaves the statement on the
  // screen alone.
  int r = DecodeData(bytes, length, oneseg, &area, &area_length, &statement);
  if (r != 0) return r;
  if (statement) {
    // A one-seg statement replaces the whole screen. Otherwise only the text state is reset, and
    // the clearing is left to codes in the statement itself.
    if (oneseg) {
      InitializeCS();
    } else {
      SubtitleRendererInterface_initializeText(record_);
    }
    if (observer_) {
      observer_->StopFlashing();
      observer_->StopScroll();
    }
  }
  // Units in management data only fill management_; this is where their values reach the renderer.
  // Without one-seg it is repeated for each statement, to undo layout codes of the one before. For
  // one-seg, InitializeCS has just done that.
  if (new_management_ || !oneseg) ApplyStoredLayout(oneseg);
  if (statement) {
    r = DecodeAndRender(area, area_length, false);
    // A result of 1 goes on to the draw, so what came before a malformed unit is still shown.
    if (r < 0) return r;
  }
  // Management data that only repeats the current group changes nothing to draw.
  if (!statement && !new_management_) return 0;
  SubtitleRendererInterface_draw(record_, &timing_);
  return 0;
}

// Handles management data completely, and for a statement only finds its data units: *statement
// becomes true and *area points into the input. Returns 1 for a statement of another group or
// language.
int SubtitleDecoder::DecodeData(const uint8_t* bytes, uint32_t length, bool oneseg,
                                const uint8_t** area, uint32_t* area_length, bool* statement) {
  int verdict = -1;
  if (SynchronizedPesData_checkValidity(bytes, length, &verdict) != 0 || verdict != 0) return -1;
  const uint8_t* group = nullptr;
  uint32_t group_length = 0;
  if (SynchronizedPesData_getSynchronizedPesDataByte(bytes, length, &group, &group_length) != 0) {
    return -1;
  }
  if (DataGroup_checkValidity(group, group_length, &verdict) != 0 || verdict != 0) return -1;
  uint8_t id = 0;
  if (DataGroup_getDataGroupId(group, group_length, &id) != 0) return -1;
  const SubtitleTiming* time = oneseg ? &timing_ : nullptr;
  const bool management = id == 0x00 || id == 0x20;
  if (!management) {
    // Statement 0x21 gives 0x20 and passes only if management data 0x20 was the last accepted.
    // Statements that arrive before any management data fail here, as the group is then 255.
    if ((id & 0xF0) != management_group_) {
      // Makes the next management data count as new even if its id has not changed.
      if (oneseg) group_switch_pending_ = true;
      return 1;
    }
  } else if (id != management_group_ || group_switch_pending_) {
    management_group_ = id;
    // Going to 0 first makes the later SetLanguageCount see a change even if the new count equals
    // the old.
    SetLanguageCount(0, time);
    SubtitleRendererInterface_initializeManagement(record_);
    new_management_ = true;
    group_switch_pending_ = false;
  }
  const uint8_t* data = nullptr;
  uint32_t data_length = 0;
  if (DataGroup_getDataGroupDataByte(group, group_length, &data, &data_length) != 0) return -1;
  if (!management) {
    const int number = id & 0x0F;
    if (language_ == -1) return -1;
    // Language 0 takes statement number 1 and language 1 takes number 2. An output language other
    // than -1, 0 and 1 takes statements of any number.
    const bool taken = (language_ != 0 && language_ != 1) || (number == 1 && language_ == 0) ||
                       (number == 2 && language_ == 1);
    if (!taken) return 1;
    const uint8_t* stm = nullptr;
    // A time given by the caller wins; the STM of the statement is used only if the timing is
    // still "now".
    if (timing_.kind == SubtitleTiming_Now && CaptionData_getSTM(data, data_length, &stm) == 0) {
      timing_.kind = SubtitleTiming_STM;
      std::memcpy(timing_.stm, stm, 5);
    }
    if (CaptionData_getDataUnit(data, data_length, area, area_length) != 0) return -1;
    *statement = true;
    return 0;
  }
  // Patterns sent in statements last until the next management data, even a repeated one; those in
  // management_ last until new management data.
  statement_drcs_count_ = 0;
  if (!new_management_) {
    if (observer_) observer_->FoundManagementData();
    return 0;
  }
  // Must come before SetLanguageCount, which may store a format 15 layout in management_ that a
  // later reset would wipe out.
  management_.Reset();
  uint8_t count = 0;
  if (CaptionManagementData_getNumberOfLanguages(data, data_length, &count) != 0 || count > 2) {
    // Forgetting the group makes the next management data with this id be decoded again and not
    // taken for a repeat.
    management_group_ = kNoGroup;
    if (observer_) observer_->FoundManagementData();
    return 1;
  }
  for (uint8_t i = 0; i < count; ++i) {
    SubtitleManagementLanguage& l = languages_[i];
    l = SubtitleManagementLanguage{};
    l.index = i;
    const uint8_t* record = nullptr;
    uint32_t record_length = 0;
    // The chain stops at the first failure, so the record is not read unless it was found. A bad
    // record keeps its place with valid 0, and ChangeLanguage then ignores its format.
    bool ok =
        CaptionManagementData_getLanguageData(data, data_length, i, &record, &record_length) == 0;
    ok = ok &&
         CaptionManagementData_getLanguageLanguageTag(record, record_length, &l.language_tag) == 0;
    ok = ok && CaptionManagementData_getLanguageDMF(record, record_length, &l.dmf) == 0;
    ok = ok && CaptionManagementData_getLanguageISO639Code(record, record_length, &l.iso639) == 0;
    ok = ok && CaptionManagementData_getLanguageFormat(record, record_length, &l.format) == 0;
    ok = ok &&
         CaptionManagementData_getLanguageRollupMode(record, record_length, &l.rollup_mode) == 0;
    l.valid = ok ? 1 : 0;
  }
  SetLanguageCount(count, time);
  if (observer_) observer_->FoundManagementData();
  const uint8_t* units = nullptr;
  uint32_t units_length = 0;
  if (CaptionManagementData_getDataUnit(data, data_length, &units, &units_length) == 0 &&
      units_length > 0) {
    // Runs after the language change, so layout codes in these units override the values set for
    // format 15.
    DecodeAndRender(units, units_length, true);
  }
  return 0;
}

// Adds the patterns of one unit to the management or the statement table. Returns 1 if the unit
// cannot be read or its codes would not all fit. The room is tested before the first write, but
// entries added before a later read error stay.
int SubtitleDecoder::StoreDrcs(const uint8_t* data, uint32_t length, bool two_byte,
                               bool management) {
  std::vector<SubtitleDrcs>& table = management ? management_.drcs : statement_drcs_;
  int32_t& count = management ? management_.drcs_count : statement_drcs_count_;
  uint8_t codes = 0;
  if (DrcsDataStructure_getNumberOfCode(data, length, &codes) != 0) return 1;
  if (codes > kSubtitleDrcsTableSize || count + codes > kSubtitleDrcsTableSize) return 1;
  for (uint32_t i = 0; i < codes; ++i) {
    uint16_t code = 0;
    uint8_t depth = 0, width = 0, height = 0;
    const uint8_t* pattern = nullptr;
    uint32_t pattern_length = 0;
    if (DrcsDataStructure_getCharacterCode(data, length, i, &code) != 0 ||
        DrcsDataStructure_getDepth(data, length, i, 0, &depth) != 0 ||
        DrcsDataStructure_getWidth(data, length, i, 0, &width) != 0 ||
        DrcsDataStructure_getHeight(data, length, i, 0, &height) != 0 ||
        DrcsDataStructure_getPatternData(data, length, i, 0, &pattern, &pattern_length) != 0) {
      return 1;
    }
    SubtitleDrcs& d = table[static_cast<size_t>(count)];
    // A one-byte code carries its set in the high byte: 0x4121 is stored as set 0x41 and code
    // 0x21. A two-byte code is kept whole with set 0. findDrcs is called with the same split.
    d.code = two_byte ? code : static_cast<uint16_t>(code & 0xFF);
    d.set = two_byte ? 0 : static_cast<uint8_t>(code >> 8);
    d.depth = depth;
    d.width = width;
    d.height = height;
    d.SetData(pattern, pattern_length);
    // Counted last, so an entry can be found only once it is complete.
    ++count;
  }
  return 0;
}

// Runs the data units in order, so a DRCS unit must come before the text that uses it. Returns 0
// when done or suspended by TIME, 1 on a malformed unit, and -1 if the area is too long or null
// with a length, or if rendering fails.
int SubtitleDecoder::DecodeAndRender(const uint8_t* area, uint32_t length, bool management) {
  AskLatency();
  time_pending_ = false;
  // The waiting entity lies in the list given back next, so the pointer has to go first.
  resume_entity_ = nullptr;
  GiveBackList();
  if (resume_index_ >= 0) {
    // The rest of a statement suspended by TIME comes first; the new units follow it (they
    // used to be dropped, losing a statement).
    const uint32_t start = static_cast<uint32_t>(resume_index_);
    const uint32_t count = static_cast<uint32_t>(resume_count_);
    const uint32_t rest_length = resume_length_;
    // Cleared before the units run, with the values kept in locals, so the leftover is used once
    // and a clear screen inside it cannot upset the loop.
    resume_index_ = -1;
    resume_count_ = -1;
    resume_length_ = 0;
    std::vector<uint8_t> rest(buffer_.begin(), buffer_.begin() + rest_length);
    for (uint32_t i = start; i < count && !time_pending_; ++i) {
      const uint8_t* unit = nullptr;
      uint32_t unit_length = 0;
      if (CaptionData_getDataUnitData(rest.data(), rest_length, i, &unit, &unit_length) != 0) {
        break;
      }
      const uint8_t* body = nullptr;
      uint32_t body_length = 0;
      uint8_t parameter = 0;
      DataUnit_getDataUnitParameter(unit, unit_length, &parameter);
      if (DataUnit_getDataUnitDataByte(unit, unit_length, &body, &body_length) != 0) break;
      if (parameter != 0x20 || body_length == 0) continue;
      GiveBackList();
      if (EightUnitCodeParser_parse(parser_, body, body_length, &list_) != 0) {
        GiveBackList();
        break;
      }
      RenderData(list_, false);
    }
    // A TIME inside the leftover ends it, and no wait is kept, because the new units start now.
    time_pending_ = false;
    resume_entity_ = nullptr;
    GiveBackList();
  }
  if (length > kBufferSize) return -1;
  if (length > 0 && !area) return -1;
  // The units are copied because those after a TIME are needed after this call, when the caller's
  // bytes may be gone.
  if (length > 0) std::memcpy(buffer_.data(), area, length);
  uint32_t count = 0;
  if (CaptionData_getNumberOfDataUnitLoops(buffer_.data(), length, &count) != 0) return 1;
  for (uint32_t i = 0; i < count; ++i) {
    // Tested before the next unit touches list_, which still holds the waiting entity. With three
    // units and a TIME in the first, the loop stops at i = 1 and saves index 1 of 3. A TIME in the
    // last unit saves no index, only the entity.
    if (time_pending_) {
      resume_index_ = static_cast<int32_t>(i);
      resume_count_ = static_cast<int32_t>(count);
      resume_length_ = length;
      break;
    }
    const uint8_t* unit = nullptr;
    uint32_t unit_length = 0;
    int verdict = -1;
    if (CaptionData_getDataUnitData(buffer_.data(), length, i, &unit, &unit_length) != 0 ||
        DataUnit_checkValidity(unit, unit_length, &verdict) != 0 || verdict != 0) {
      return 1;
    }
    uint8_t parameter = 0;
    const uint8_t* body = nullptr;
    uint32_t body_length = 0;
    if (DataUnit_getDataUnitParameter(unit, unit_length, &parameter) != 0 ||
        DataUnit_getDataUnitDataByte(unit, unit_length, &body, &body_length) != 0) {
      return 1;
    }
    switch (parameter) {
      case 0x20: {
        GiveBackList();
        if (body_length == 0) break;
        if (EightUnitCodeParser_parse(parser_, body, body_length, &list_) != 0) {
          GiveBackList();
          return 1;
        }
        if (RenderData(list_, management) < 0) return -1;
        break;
      }
      case 0x30:
      case 0x31:
        if (body_length == 0) break;
        if (StoreDrcs(body, body_length, parameter == 0x31, management) != 0) return 1;
        break;
      case 0x35:
        if (body_length == 0) break;
        // A non-zero result is taken as a bitmap that has to flash, not as a failure.
        if (SubtitleRendererInterface_drawBitmap(record_, body, body_length) != 0 && observer_) {
          observer_->StartFlashing(&timing_);
        }
        break;
      default:
        break;
    }
  }
  return 0;
}

// Searches from the newest entry back, statement patterns before management ones, so a code
// defined twice gives its latest pattern. An entry with code 0 ends the search in its table. The
// result points into the table and holds until that entry is overwritten.
const SubtitleDrcs* SubtitleDecoder::findDrcs(uint16_t code, uint8_t set) const {
  for (int i = statement_drcs_count_ - 1; i >= 0; --i) {
    const SubtitleDrcs& d = statement_drcs_[static_cast<size_t>(i)];
    if (d.code == 0) break;
    if (d.code == code && d.set == set) return &d;
  }
  for (int i = management_.drcs_count - 1; i >= 0; --i) {
    const SubtitleDrcs& d = management_.drcs[static_cast<size_t>(i)];
    if (d.code == 0) break;
    if (d.code == code && d.set == set) return &d;
  }
  return nullptr;
}

// Draws one character: a nested list, a DRCS pattern or converted text. A character with no
// pattern or no conversion is skipped and still gives 0, so one unknown code does not stop the
// statement.
int SubtitleDecoder::RenderCharacter(const EightUnitCodeEntity* e, bool management) {
  if (e->child1) return RenderData(e->child1, management);  // external character: its text
  const EightUnitCodeConverterInterface* t = converter_;
  uint8_t scratch[33];
  // Goes in as the space available and comes back as the length written. It is one less than the
  // array, to leave a byte for the closing zero.
  uint8_t room = 32;
  int r = 1;
  bool non_spacing = false;
  const int set = e->param1;
  if (set >= EightUnitCodeSet_Drcs1 && set <= EightUnitCodeSet_Drcs15) {
    // Gives the set byte that StoreDrcs took from the high byte of the code: a set value of 7
    // becomes 0x41 and 8 becomes 0x42.
    const SubtitleDrcs* d = findDrcs(e->code1, static_cast<uint8_t>(0x41 + (set - 7)));
    if (d) {
      SubtitleRendererInterface_drawDrcs(
          record_, d->height, d->width, DrcsDataStructure_convertDepthToBitsPixel(d->depth),
          d->pattern.data(), static_cast<uint32_t>(d->pattern.size()));
    }
    return 0;
  }
  if (set == EightUnitCodeSet_Drcs0) {
    // Both bytes form the key, as stored for two-byte codes: 0x30 and 0x21 give 0x3021.
    const SubtitleDrcs* d = findDrcs(static_cast<uint16_t>(e->code1 << 8 | e->code2), 0);
    if (d) {
      SubtitleRendererInterface_drawDrcs(
          record_, d->height, d->width, DrcsDataStructure_convertDepthToBitsPixel(d->depth),
          d->pattern.data(), static_cast<uint32_t>(d->pattern.size()));
    }
    return 0;
  }
  switch (set) {
    case EightUnitCodeSet_Kanji:
      r = EightUnitCodeConverterInterface_convertKanji1(t, e->code1, e->code2, 0, scratch, &room);
      // Code 1/13 is flagged as non-spacing and 1/12 is not; the renderer gets the flag with the
      // text.
      non_spacing =
          (e->code1 == 1 && e->code2 >= 13 && e->code2 <= 18) || (e->code1 == 2 && e->code2 == 94);
      break;
    case EightUnitCodeSet_Alphanumeric:
      r = EightUnitCodeConverterInterface_convertAlphabetNumber(t, e->code1, 0, scratch, &room);
      break;
    case EightUnitCodeSet_Hiragana:
      r = EightUnitCodeConverterInterface_convertHirakana(t, e->code1, scratch, &room);
      break;
    case EightUnitCodeSet_Katakana:
      r = EightUnitCodeConverterInterface_convertKatakana(t, e->code1, scratch, &room);
      break;
    case EightUnitCodeSet_JisX0201Katakana:
      r = EightUnitCodeConverterInterface_convertJIS_X0201(t, e->code1, scratch, &room);
      break;
    case EightUnitCodeSet_AdditionalSymbols:
      r = EightUnitCodeConverterInterface_convertSpecial(t, e->code1, e->code2, scratch, &room);
      break;
    case EightUnitCodeSet_LatinExtension:
      r = EightUnitCodeConverterInterface_convertLatin(t, e->code1, scratch, &room);
      break;
    case EightUnitCodeSet_LatinSpecial:
      r = EightUnitCodeConverterInterface_convertLatinSpecial(t, e->code1, scratch, &room);
      break;
    default:
      return 0;
  }
  // Also bounds the write below: a length of 32 puts the zero in the last byte of scratch.
  if (r != 0 || room == 0 || room > 32) return 0;
  scratch[room] = 0;
  SubtitleRendererInterface_drawCharacter(record_, scratch, room, non_spacing);
  return 0;
}

// Walks a list and turns each entity into a renderer call. With management set, the layout codes
// go to management_ instead; other codes reach the renderer either way. A failure in a nested list
// is remembered but does not stop the walk.
int SubtitleDecoder::RenderData(const EightUnitCodeEntity* list, bool management) {
  bool flashing = false;
  bool scroll = false;
  int result = 0;
  const SubtitleRendererInterface* r = record_;
  SubtitleManagement& m = management_;
  for (const EightUnitCodeEntity* e = list; e; e = e->next) {
    switch (e->type) {
      case EightUnitCodeEntity_Character:
        if (RenderCharacter(e, management) < 0) result = -1;
        break;
      case EightUnitCodeEntity_AlternativeCharacter:
        if (RenderData(e->child1, management) < 0) result = -1;
        break;
      case EightUnitCodeEntity_Time:
        // The walk ends here and the list must stay alive, because RenderInterrupt goes on from
        // this entity. The observer is told when to wake the decoder.
        resume_entity_ = e->next;
        time_pending_ = true;
        if (observer_) observer_->SetAwakeTime(&timing_, e->param1);
        goto done;
      case EightUnitCodeEntity_FlashingControl:
        if (e->param1 == 2) {
          SubtitleRendererInterface_flcEnd(r);
        } else {
          // A parameter of 2 ends flashing, 1 starts it inverted, and other values start it
          // normally.
          SubtitleRendererInterface_flcStart(
              r, e->param1 == 1 ? FlcStartMode_Inverted : FlcStartMode_Normal);
          flashing = true;
        }
        break;
      case EightUnitCodeEntity_SetWritingFormat:
        if (management) {
          m.format_width = e->param1;
          m.format_height = e->param2;
          m.vertical = e->param3 ? 1 : 0;
        } else {
          SubtitleRendererInterface_setFormat(r, e->param1, e->param2, e->param3 != 0, false);
        }
        break;
      case EightUnitCodeEntity_SetDisplayFormat:
        if (management) {
          m.display_width = e->param1;
          m.display_height = e->param2;
        } else {
          SubtitleRendererInterface_setDisplaySize(r, e->param1, e->param2);
        }
        break;
      case EightUnitCodeEntity_SetDisplayPosition:
        if (management) {
          m.display_x = e->param1;
          m.display_y = e->param2;
        } else {
          SubtitleRendererInterface_setDisplayPosition(r, e->param1, e->param2);
        }
        break;
      case EightUnitCodeEntity_CharacterComposition:
        if (management) {
          m.font_width = e->param1;
          m.font_height = e->param2;
        } else {
          SubtitleRendererInterface_setFontDotSize(r, e->param1, e->param2);
        }
        break;
      case EightUnitCodeEntity_SetHorizontalSpacing:
        if (management) {
          m.word_interval = e->param1;
        } else {
          SubtitleRendererInterface_setWordInterval(r, e->param1);
        }
        break;
      case EightUnitCodeEntity_SetVerticalSpacing:
        if (management) {
          m.column_interval = e->param1;
        } else {
          SubtitleRendererInterface_setColumnInterval(r, e->param1);
        }
        break;
      case EightUnitCodeEntity_Scroll:
        SubtitleRendererInterface_setScroll(r, static_cast<uint8_t>(e->param1), e->param2);
        scroll = true;
        break;
      case EightUnitCodeEntity_Space:
        SubtitleRendererInterface_drawSP(r);
        break;
      case EightUnitCodeEntity_Delete:
        SubtitleRendererInterface_drawDEL(r);
        break;
      case EightUnitCodeEntity_ClearScreen:
        InitializeCS();
        break;
      case EightUnitCodeEntity_ForegroundColor:
        SubtitleRendererInterface_setForegroundColour(r, static_cast<SubtitleColourSet>(e->param1));
        break;
      case EightUnitCodeEntity_ActivePositionReturn:
        SubtitleRendererInterface_setAPR(r);
        break;
      case EightUnitCodeEntity_ForegroundMediumColor:
        SubtitleRendererInterface_setForegroundMediumColour(
            r, static_cast<SubtitleColourSet>(e->param1));
        break;
      case EightUnitCodeEntity_BackgroundMediumColor:
        SubtitleRendererInterface_setBackgroundMediumColour(
            r, static_cast<SubtitleColourSet>(e->param1));
        break;
      case EightUnitCodeEntity_BackgroundColor:
        SubtitleRendererInterface_setBackgroundColour(r, static_cast<SubtitleColourSet>(e->param1));
        break;
      case EightUnitCodeEntity_ColorPalette:
        SubtitleRendererInterface_setColorPalette(r, static_cast<uint8_t>(e->param1));
        break;
      case EightUnitCodeEntity_ActivePositionBackward:
        // The first number moves by rows and the second by columns, so backward is (0, -1) and
        // down is (1, 0).
        SubtitleRendererInterface_moveCaret(r, 0, -1);
        break;
      case EightUnitCodeEntity_ActivePositionForward:
        SubtitleRendererInterface_moveCaret(r, 0, 1);
        break;
      case EightUnitCodeEntity_ActivePositionDown:
        SubtitleRendererInterface_moveCaret(r, 1, 0);
        break;
      case EightUnitCodeEntity_ActivePositionUp:
        SubtitleRendererInterface_moveCaret(r, -1, 0);
        break;
      case EightUnitCodeEntity_ParameterizedForward:
        SubtitleRendererInterface_moveCaret(r, 0, e->param1);
        break;
      case EightUnitCodeEntity_ActivePositionSet:
        SubtitleRendererInterface_setCaret(r, e->code1, e->code2);
        break;
      case EightUnitCodeEntity_PatternPolarity:
        SubtitleRendererInterface_setPatternPole(r, static_cast<uint8_t>(e->param1));
        break;
      case EightUnitCodeEntity_RepeatCharacter:
        SubtitleRendererInterface_setRepeat(r, static_cast<uint8_t>(e->param1));
        break;
      case EightUnitCodeEntity_Underline:
        SubtitleRendererInterface_setUnderline(r, static_cast<uint8_t>(e->param1));
        break;
      case EightUnitCodeEntity_Highlight:
        SubtitleRendererInterface_setSurrounding(r, static_cast<uint8_t>(e->param1));
        break;
      case EightUnitCodeEntity_RasterColor:
        SubtitleRendererInterface_setRasterColour(r, static_cast<uint8_t>(e->param1));
        break;
      case EightUnitCodeEntity_ActiveCoordinatePositionSet:
        SubtitleRendererInterface_setCaretPosition(r, e->param1, e->param2);
        break;
      case EightUnitCodeEntity_CharacterFont:
        SubtitleRendererInterface_setFont(r, e->param1);
        break;
      case EightUnitCodeEntity_Ornament:
        SubtitleRendererInterface_setFontDecoration(r, static_cast<uint8_t>(e->param1), e->code1);
        break;
      case EightUnitCodeEntity_BuiltinSound:
        SubtitleRendererInterface_playInternalSound(r, e->param1);
        break;
      case EightUnitCodeEntity_FontSize:
        SubtitleRendererInterface_setFontSize(r, e->param1);
        break;
      default:  // NUL, CSI o, raw data
        break;
    }
  }
// Reached on TIME too, so flashing or scrolling begun before the wait starts at once. The observer
// is called once per list, however many such codes it holds.
done:
  if (observer_) {
    if (flashing) observer_->StartFlashing(&timing_);
    if (scroll) observer_->StartScroll(&timing_);
  }
  return result;
}

// Continues a statement after its TIME wait and draws the result. Returns -1 when no wait is open
// or nothing follows the TIME in its list. Units not reached in buffer_ are left for the next
// DecodeAndRender.
int SubtitleDecoder::RenderInterrupt(const SubtitleTiming* timing) {
  if (timing) timing_ = *timing;
  if (!time_pending_ || !resume_entity_) return -1;
  // Both fields are cleared before the walk, because another TIME in the rest sets them again.
  // Text with two TIME codes is therefore shown in three steps.
  time_pending_ = false;
  const EightUnitCodeEntity* start = resume_entity_;
  resume_entity_ = nullptr;
  if (RenderData(start, false) < 0) return -1;
  SubtitleRendererInterface_draw(record_, &timing_);
  return 0;
}
