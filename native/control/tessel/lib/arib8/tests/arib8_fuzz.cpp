// Feeds arbitrary bytes to the 8-unit code parser (every profile) and the text decoder.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "native/control/tessel/lib/arib8/CPsiSiCharDecoder.h"
#include "native/control/tessel/lib/arib8/EightUnitCodeParser.h"

namespace {

struct Parsers {
  std::vector<uint8_t> psisi_memory;
  std::vector<uint8_t> caption_memory;
  EightUnitCodeParser* psisi = nullptr;
  EightUnitCodeParser* caption = nullptr;
  Parsers()
      : psisi_memory(EightUnitCodeParser_PSISI_getMemorySize()),
        caption_memory(EightUnitCodeParser_Caption_getMemorySize()) {
    MemoryResource m;
    MemoryResource_set(&m, psisi_memory.data(), static_cast<uint32_t>(psisi_memory.size()), nullptr,
                       nullptr);
    psisi = EightUnitCodeParser_PSISI_create(0, m);
    MemoryResource_set(&m, caption_memory.data(), static_cast<uint32_t>(caption_memory.size()),
                       nullptr, nullptr);
    caption = EightUnitCodeParser_Caption_create(0, m);
  }
};

// Touches every entity, nested lists included.
uint32_t Walk(const EightUnitCodeEntity* e, int depth) {
  uint32_t sum = 0;
  for (; e; e = e->next) {
    sum += static_cast<uint32_t>(e->type) + e->code1 + e->code2;
    if (depth < 8)
      sum += Walk(e->child1, depth + 1) + Walk(e->child2, depth + 1) + Walk(e->child3, depth + 1);
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Parsers parsers;
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const uint8_t* text = data + 1;
  const uint32_t length = static_cast<uint32_t>(size - 1 > 65536 ? 65536 : size - 1);
  EightUnitCodeParser* p = (mode & 1) ? parsers.caption : parsers.psisi;
  if (p == parsers.caption) {
    if (mode & 2) {
      EightUnitCodeParser_change_OnesegCaption(p);
    } else {
      EightUnitCodeParser_change_Caption(p);
    }
  }
  p->latin = (mode & 4) ? 1 : 0;
  EightUnitCodeEntity* list = nullptr;
  EightUnitCodeParser_parse(p, length ? text : nullptr, length, &list);
  volatile uint32_t sink = Walk(list, 0);
  (void)sink;
  if (list) EightUnitCodeParser_clear(p, list);

  CPsiSiCharDecoder decoder;
  PsiSiCharDecodeType type = (mode & 8) ? PsiSiCharDecodeType_Sjis : PsiSiCharDecodeType_Utf16LE;
  EightUnitCodeConvertSpecialFunc special =
      (mode & 8)    ? FontWorks_SjisEightUnitCodeConverter_convertSpecial
      : (mode & 16) ? Arib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter_convertSpecial
                    : Arib_Utf16EightUnitCodeConverter_convertSpecial;
  if (decoder.init(type, special, (mode & 4) ? 1 : 0) != 0) return 0;
  decoder.parse(length ? text : nullptr, length);
  uint32_t decoded = 0;
  decoder.getDecodedLength(&decoded);
  std::vector<uint8_t> out(decoded);
  if (decoded) decoder.getDecodedData(out.data(), decoded);
  return 0;
}
