// The caption decoder: takes caption or superimpose PES payloads (synchronized PES data), follows
// the management data, selects the statements of the chosen language and draws them through the
// screen-model renderer.
#pragma once

#include <cstdint>
#include <vector>

#include "native/control/tessel/caption/renderer/SDKSubtitleRenderer.h"
#include "native/control/tessel/caption/renderer/SubtitleRendererInterface.h"
#include "native/control/tessel/lib/arib8/CPsiSiCharDecoder.h"
#include "native/control/tessel/lib/arib8/EightUnitCodeConverter.h"
#include "native/control/tessel/lib/arib8/EightUnitCodeParser.h"

typedef int32_t SubtitleOutputLanguage;  // 0 or 1; -1 none

// The decoder reports back through these callbacks. Timing arrives by pointer, so an
// implementation that needs it after the call should copy the value instead of keeping the
// pointer.
class SubtitleDecoderObserverInterface {
 public:
  // Virtual so that an implementation can be deleted through a pointer to this interface.
  virtual ~SubtitleDecoderObserverInterface() = default;
  virtual void LanguageCountChanged(int count) = 0;
  virtual void FoundManagementData() = 0;
  virtual void SetAwakeTime(const SubtitleTiming* timing, int milliseconds) = 0;
  virtual void StartFlashing(const SubtitleTiming* timing) = 0;
  virtual void StopFlashing() = 0;
  virtual void StartScroll(const SubtitleTiming* timing) = 0;
  virtual void StopScroll() = 0;
};

// One language entry of the management data. Since valid starts at 0, a slot that was never filled
// reads as holding no language.
struct SubtitleManagementLanguage {
  uint8_t index = 0;
  uint8_t language_tag = 0;
  uint8_t dmf = 0;
  uint32_t iso639 = 0;
  uint8_t format = 0;
  uint8_t rollup_mode = 0;
  uint8_t valid = 0;
};

// One downloaded character pattern with its key. A code alone is not unique: the set tells a
// one-byte DRCS from DRCS-0, so both must be compared in a lookup.
struct SubtitleDrcs {
  uint16_t code = 0;
  uint8_t set = 0;  // 0x41-0x4F for a one-byte DRCS, 0 for DRCS-0
  uint8_t depth = 0;
  uint8_t height = 0;
  uint8_t width = 0;
  std::vector<uint8_t> pattern;
  // Copies the bytes, so the caller's buffer may go away afterwards. Null or a zero length leaves
  // an empty pattern instead of the former one. The bytes must not lie inside pattern itself,
  // because that is cleared first.
  void SetData(const uint8_t* bytes, uint32_t length) {
    pattern.clear();
    if (bytes && length) pattern.assign(bytes, bytes + length);
  }
};

constexpr int kSubtitleDrcsTableSize = 188;

// Sizes and positions start at -1, so a value that was never set can be told from a real 0.
struct SubtitleManagement {
  int32_t format_width = -1;
  int32_t format_height = -1;
  uint8_t vertical = 0;
  int32_t display_width = -1;
  int32_t display_height = -1;
  int32_t display_x = -1;
  int32_t display_y = -1;
  int32_t font_width = -1;
  int32_t font_height = -1;
  int32_t word_interval = -1;
  int32_t column_interval = -1;
  // The vector itself starts empty; check that it has been sized before indexing it.
  std::vector<SubtitleDrcs> drcs;  // 188 entries
  int32_t drcs_count = 0;
  void Reset();
};

// The defaults form a whole grid: a 36-dot font with 4 dots of spacing gives 40-dot cells, so 640
// x 480 holds 16 columns and 12 rows.
struct SubtitleOnesegLayoutInfo {
  SubtitleSize format{640, 480};
  SubtitleSize font{36, 36};
  SubtitleSize spacing{4, 4};
  SubtitleSize display_size{640, 480};
  SubtitleSize display_position{0, 0};
};

class SubtitleDecoder {
 public:
  SubtitleDecoder();
  ~SubtitleDecoder();
  // Copying is barred because the object holds raw pointers to its renderer, parser and entity
  // list, which a member-wise copy would share.
  SubtitleDecoder(const SubtitleDecoder&) = delete;
  SubtitleDecoder& operator=(const SubtitleDecoder&) = delete;

  int Initialize(SubtitleDecoderObserverInterface* observer, SubtitleDrawableInterface* drawable,
                 EightUnitCodeConverterInterface* converter, TesselStandard standard);
  int Finalize();
  int Clear();
  // 0 handled, 1 not for this decoder or refused, -1 malformed.
  int Render(const uint8_t* bytes, uint32_t length, const SubtitleTiming* timing, bool oneseg,
             bool language_only);
  int RenderInterrupt(const SubtitleTiming* timing);
  int Update(const SubtitleTiming* timing);
  int UpdateFlashing(const SubtitleTiming* timing);
  int UpdateScroll(const SubtitleTiming* timing, uint64_t time);
  int SetOutputLanguage(SubtitleOutputLanguage language);
  // The language chosen last (-1 none).
  SubtitleOutputLanguage OutputLanguage() const { return language_; }
  // The array parameter is really a pointer, so the compiler does not check its size: the caller
  // must supply room for two entries.
  int GetLanguageInfo(int* count, SubtitleManagementLanguage languages[2]) const;
  int SetOnesegLayoutInfo(const SubtitleOnesegLayoutInfo& layout);
  // Takes the key as SubtitleDrcs stores it: set is 0x41 to 0x4F for a one-byte DRCS and 0 for
  // DRCS-0.
  const SubtitleDrcs* findDrcs(uint16_t code, uint8_t set) const;
  // The screen model (for tests and tools).
  const SubtitleField* field() const { return renderer_ ? renderer_->field : nullptr; }

 private:
  // The int is taken up by the status, so the statement area, its length and the statement flag
  // come back through the pointers.
  int DecodeData(const uint8_t* bytes, uint32_t length, bool oneseg, const uint8_t** area,
                 uint32_t* area_length, bool* statement);
  int DecodeAndRender(const uint8_t* area, uint32_t length, bool management);
  int RenderData(const EightUnitCodeEntity* list, bool management);
  int RenderCharacter(const EightUnitCodeEntity* e, bool management);
  int StoreDrcs(const uint8_t* data, uint32_t length, bool two_byte, bool management);
  void ChangeLanguage(const SubtitleManagementLanguage* language, const SubtitleTiming* time);
  void SetLanguageCount(int count, const SubtitleTiming* time);
  void InitializeCS();
  void ApplyStoredLayout(bool oneseg);
  void DropTimeWait();
  void GiveBackList();
  void AskLatency();

  // Signed so that -1 can mean no choice; test for it before using the value as an index into
  // languages_.
  SubtitleOutputLanguage language_ = -1;
  int language_count_ = 0;
  uint8_t management_group_ = 255;
  SDKSubtitleRendererClass* renderer_ = nullptr;
  SubtitleDecoderObserverInterface* observer_ = nullptr;
  // A DRCS table with its own count, apart from the one inside management_, so that either can be
  // emptied without touching the other.
  std::vector<SubtitleDrcs> statement_drcs_;
  int statement_drcs_count_ = 0;
  const SubtitleRendererInterface* record_ = nullptr;
  int32_t resume_index_ = -1;
  int32_t resume_count_ = -1;
  uint32_t resume_length_ = 0;
  std::vector<uint8_t> buffer_;
  bool latency_asked_ = false;
  bool time_pending_ = false;
  const EightUnitCodeEntity* resume_entity_ = nullptr;
  EightUnitCodeParser* parser_ = nullptr;
  EightUnitCodeEntity* list_ = nullptr;
  // Two slots, matching the output language numbers 0 and 1.
  SubtitleManagementLanguage languages_[2];
  EightUnitCodeConverterInterface* converter_ = nullptr;
  SubtitleManagement management_;
  // Held by value, whereas the public calls take timing by pointer.
  SubtitleTiming timing_;
  // Starts with the struct's defaults, so a usable layout exists even before SetOnesegLayoutInfo
  // is called.
  SubtitleOnesegLayoutInfo layout_;
  bool group_switch_pending_ = false;
  bool oneseg_ = false;
  bool new_management_ = false;
};
