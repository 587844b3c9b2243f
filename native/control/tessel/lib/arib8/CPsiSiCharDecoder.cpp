/*
 * Turns 8-unit code into a zero-terminated string in two steps: a parser builds a linked list of
 * entities, and a converter table turns each entity into bytes. init must succeed first, as it
 * creates both. parse keeps the list and walks it once just to measure it; getDecodedData walks
 * the same list again to write, so the caller can size a buffer in between. The list lives until
 * the next parse, init or destruction. UTF-16 is produced high byte first and swapped at the end
 * for little-endian output.
 */
#include "CPsiSiCharDecoder.h"

#include <cstring>

#include "native/control/tessel/lib/base/TesselResult.h"

namespace {
// kNoMemory also reports a caller's buffer that is too small, and kWrongLength a writing walk
// whose byte count differs from the measured one.
constexpr uint32_t kOk = zeph::tessel::kResultOk;
constexpr uint32_t kPartial = zeph::tessel::kResultPartial;
constexpr uint32_t kNullArgument = zeph::tessel::kErrorNullArgument;
constexpr uint32_t kWrongLength = zeph::tessel::kErrorRefused;
constexpr uint32_t kWrongState = zeph::tessel::kErrorWrongState;
constexpr uint32_t kNoMemory = zeph::tessel::kErrorNoMemory;
}  // namespace

CPsiSiCharDecoder::CPsiSiCharDecoder() = default;

CPsiSiCharDecoder::~CPsiSiCharDecoder() { Cleanup(); }

// The list goes first because clearing it needs the parser. Pointers are reset to null, so running
// this again, as init and then the destructor do, frees nothing twice.
void CPsiSiCharDecoder::Cleanup() {
  if (parser_) {
    if (list_) EightUnitCodeParser_clear(parser_, list_);
    EightUnitCodeParser_delete(parser_);  // releases the memory it was built in
  }
  list_ = nullptr;
  parser_ = nullptr;
  if (converter_) EightUnitCodeConverterInterface_delete(converter_);
  converter_ = nullptr;
  decoded_length_ = 0;
}

// May be called again on the same object, since it starts by dropping the earlier parser,
// converter and text. An unknown type creates no converter and ends in kNoMemory.
uint32_t CPsiSiCharDecoder::init(PsiSiCharDecodeType type,
                                 EightUnitCodeConvertSpecialFunc convert_special,
                                 TesselStandard standard) {
  Cleanup();
  type_ = type;
  if (type == PsiSiCharDecodeType_Utf16LE || type == PsiSiCharDecodeType_Utf16BE) {
    converter_ = Utf16EightUnitCodeConverter_create(convert_special);
    terminator_size_ = 2;
  } else if (type == PsiSiCharDecodeType_Sjis) {
    converter_ = SjisEightUnitCodeConverter_create(convert_special);
    terminator_size_ = 1;
  }
  MemoryResource memory;
  // A return of 0 means the memory was obtained. It passes to the parser on success, so it is
  // released here only when creation fails.
  if (MemoryResource_allocMemory(&memory, EightUnitCodeParser_PSISI_getMemorySize()) == 0) {
    parser_ = EightUnitCodeParser_PSISI_create(standard == 1 ? 1 : 0, memory);
    if (!parser_) MemoryResource_release(memory);
  }
  if (!converter_ || !parser_) {
    Cleanup();
    return kNoMemory;
  }
  return kOk;
}

uint32_t CPsiSiCharDecoder::parse(const uint8_t* bytes, uint32_t length) {
  if (!parser_ || !converter_) return kWrongState;
  if (list_) {
    EightUnitCodeParser_clear(parser_, list_);
    list_ = nullptr;
  }
  decoded_length_ = 0;
  // Tested before the null check, so an empty field may come with a null pointer. It decodes to
  // the terminator alone.
  if (length == 0) {
    decoded_length_ = terminator_size_;
    return kOk;
  }
  if (!bytes) return kNullArgument;
  int r = EightUnitCodeParser_parse(parser_, bytes, length, &list_);
  // Measured whether or not the parser reported an error, so text before a coding error can still
  // be fetched. Three two-byte UTF-16 characters give 6 + 2 = 8.
  decoded_length_ = CollectTextEntry(list_, nullptr, 0) + terminator_size_;
  return r != 0 ? kPartial : kOk;
}

uint32_t CPsiSiCharDecoder::getDecodedLength(uint32_t* length) {
  if (!length) return kNullArgument;
  *length = decoded_length_;
  return kOk;
}

uint32_t CPsiSiCharDecoder::getDecodedData(uint8_t* buffer, uint32_t size) {
  if (!buffer) return kNullArgument;
  if (size < decoded_length_) return kNoMemory;
  // This supplies the terminator: the walk below writes characters only. The whole buffer is
  // cleared, not just the part in use.
  std::memset(buffer, 0, size);
  uint32_t written = CollectTextEntry(list_, buffer, size);
  // Also the outcome after a successful init without a parse, where the stored length is 0 but the
  // terminator size is not.
  if (written + terminator_size_ != decoded_length_) return kWrongLength;
  if (type_ == PsiSiCharDecodeType_Utf16LE) {
    // The converters write 30 42 for U+3042, which becomes 42 30. The range includes the
    // terminator, whose zeros are unaffected.
    for (uint32_t i = 0; i + 1 < decoded_length_; i += 2) {
      uint8_t t = buffer[i];
      buffer[i] = buffer[i + 1];
      buffer[i + 1] = t;
    }
  }
  return kOk;
}

// Both walks must make the same choices, or the count check in getDecodedData fails. An empty list
// gives 0.
uint32_t CPsiSiCharDecoder::CollectTextEntry(const EightUnitCodeEntity* list, uint8_t* buffer,
                                             uint32_t size) {
  uint32_t total = 0;
  const EightUnitCodeConverterInterface* t = converter_;
  for (const EightUnitCodeEntity* e = list; e; e = e->next) {
    uint8_t scratch[32];
    // Capacity on the way in, bytes written on the way out. It must be set afresh for each entity:
    // a leftover 2 would fail the converter's room check and lose the character.
    uint8_t room = sizeof scratch;
    // Stays 1 for entity types and character sets not handled below, which are then skipped.
    int r = 1;
    if (e->type == EightUnitCodeEntity_ActivePositionReturn) {
      r = EightUnitCodeConverterInterface_convertReturn(t, scratch, &room);
    } else if (e->type == EightUnitCodeEntity_Space) {
      r = EightUnitCodeConverterInterface_convertSpace(t, e->param1, scratch, &room);
    } else if (e->type == EightUnitCodeEntity_Character) {
      switch (e->param1) {
        case EightUnitCodeSet_Kanji:
          r = EightUnitCodeConverterInterface_convertKanji1(t, e->code1, e->code2, e->param3,
                                                            scratch, &room);
          break;
        case EightUnitCodeSet_Alphanumeric:
          r = EightUnitCodeConverterInterface_convertAlphabetNumber(t, e->code1, e->param3, scratch,
                                                                    &room);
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
        default:
          break;
      }
    }
    // A character that cannot be converted adds no bytes, and the walk goes on with the next one.
    if (r != 0) continue;
    if (buffer) {
      if (total + room > size) break;  // never write past the caller's buffer
      std::memcpy(buffer + total, scratch, room);
    }
    total += room;
  }
  return total;
}
