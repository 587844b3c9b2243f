// A synchronous stand-in for the application's caption output: it owns and drives one
// SubtitleDecoder the way the application does (converter with the JIS X 0213-compatible
// additional symbols, standard 0, the one-segment layout, PTS x 100 / 9 timing, RenderInterrupt
// after SetAwakeTime, UpdateFlashing as its clock advances) and records every field it is given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "native/control/tessel/caption/decoder/SubtitleDecoder.h"

namespace caption_driver {

// One line per row of text (position and UTF-8 characters), one per DRCS and bitmap; with
// detail, one line per character with its position, size, cell, glyph box (both measured upwards
// from the bottom of the display area), dot size, colours and ornament instead of rows.
std::string DumpField(const SubtitleField& field, const SubtitleTiming& timing, bool detail);
// The text of a placed character in UTF-8 (a full-width space marker as U+3000, DRCS as U+3013).
std::string CharacterText(const SubtitleCharacter& c);

class CaptionOutputDriver : public SubtitleDecoderObserverInterface,
                            public SubtitleDrawableInterface {
 public:
  explicit CaptionOutputDriver(bool detail = false);
  ~CaptionOutputDriver() override;
  CaptionOutputDriver(const CaptionOutputDriver&) = delete;
  CaptionOutputDriver& operator=(const CaptionOutputDriver&) = delete;

  bool ok() const { return initialized_; }
  // A whole caption PES packet: its PTS (microseconds) and payload go to the decoder.
  int ReceivePes(const uint8_t* pes, uint32_t length, bool oneseg = false);
  // A PES payload (synchronized PES data) with its time in microseconds.
  int ReceivePayload(const uint8_t* payload, uint32_t length, int64_t time_us, bool oneseg = false);
  // The view clock; flashing advances every 500 ms of it.
  void AdvanceClock(int64_t now_us);
  void SelectLanguage(int language);
  void Clear();
  // Back to the state right after construction, as at a new stream on a new view clock: the
  // decoder cleared, the first language selected, the clock and everything recorded dropped.
  void Restart();

  SubtitleDecoder& decoder() { return decoder_; }
  const std::vector<std::string>& dumps() const { return dumps_; }
  const std::vector<std::string>& events() const { return events_; }
  // Every field the drawable received, as the texts of their characters.
  const std::vector<std::string>& texts() const { return texts_; }
  int language_count() const { return language_count_; }

  // Observer.
  void LanguageCountChanged(int count) override;
  void FoundManagementData() override;
  void SetAwakeTime(const SubtitleTiming* timing, int milliseconds) override;
  void StartFlashing(const SubtitleTiming* timing) override;
  void StopFlashing() override;
  void StartScroll(const SubtitleTiming* timing) override;
  void StopScroll() override;
  // Drawable.
  void Update(const SubtitleTiming* timing, const SubtitleField* field) override;

 private:
  void RunPending();

  SubtitleDecoder decoder_;
  EightUnitCodeConverterInterface* converter_ = nullptr;
  bool initialized_ = false;
  bool detail_ = false;
  int language_ = 0;
  int language_count_ = 0;
  int64_t clock_us_ = 0;
  int64_t last_flash_us_ = 0;
  bool flashing_ = false;
  bool scrolling_ = false;
  bool awake_marked_ = false;
  int64_t awake_us_ = 0;
  std::vector<std::string> dumps_;
  std::vector<std::string> events_;
  std::vector<std::string> texts_;
};

}  // namespace caption_driver
