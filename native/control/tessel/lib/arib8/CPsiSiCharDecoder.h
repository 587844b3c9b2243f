// Decodes a broadcast text field (8-unit code) into one zero-terminated UTF-16 or Shift_JIS
// string.
#pragma once

#include <cstdint>

#include "EightUnitCodeConverter.h"
#include "EightUnitCodeParser.h"

// The broadcast standard (1 selects the Latin initial designations).
typedef int32_t TesselStandard;

enum PsiSiCharDecodeType : int32_t {
  PsiSiCharDecodeType_Utf16LE = 1,
  PsiSiCharDecodeType_Utf16BE = 2,
  PsiSiCharDecodeType_Sjis = 3,
};

class CPsiSiCharDecoder {
 public:
  CPsiSiCharDecoder();
  virtual ~CPsiSiCharDecoder();
  CPsiSiCharDecoder(const CPsiSiCharDecoder&) = delete;
  CPsiSiCharDecoder& operator=(const CPsiSiCharDecoder&) = delete;

  uint32_t init(PsiSiCharDecodeType type, EightUnitCodeConvertSpecialFunc convert_special,
                TesselStandard standard);
  // 0, or 0x4006F001 when the text was decoded only up to a coding error.
  uint32_t parse(const uint8_t* bytes, uint32_t length);
  // Bytes of the decoded text, terminator included.
  uint32_t getDecodedLength(uint32_t* length);
  uint32_t getDecodedData(uint8_t* buffer, uint32_t size);

 private:
  // Walks the list converting characters; writes into buffer when it is not null.
  uint32_t CollectTextEntry(const EightUnitCodeEntity* list, uint8_t* buffer, uint32_t size);
  void Cleanup();

  PsiSiCharDecodeType type_ = PsiSiCharDecodeType_Utf16LE;
  EightUnitCodeConverterInterface* converter_ = nullptr;
  EightUnitCodeParser* parser_ = nullptr;
  EightUnitCodeEntity* list_ = nullptr;
  uint32_t decoded_length_ = 0;
  uint32_t terminator_size_ = 0;
};
