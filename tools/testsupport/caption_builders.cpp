#include "caption_builders.h"

namespace zeph::test {

CaptionBytes Cat(std::initializer_list<CaptionBytes> parts) {
  CaptionBytes out;
  for (const CaptionBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

uint16_t Crc16(const CaptionBytes& bytes) {
  uint16_t crc = 0;
  for (uint8_t b : bytes) {
    crc = static_cast<uint16_t>(crc ^ (b << 8));
    for (int i = 0; i < 8; ++i) {
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

namespace {
void Put24(CaptionBytes* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v >> 16));
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}
}  // namespace

CaptionBytes DataUnit(uint8_t parameter, const CaptionBytes& body) {
  CaptionBytes out = {0x1F, parameter};
  Put24(&out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

CaptionBytes ManagementData(const std::vector<CaptionLanguage>& languages,
                            const CaptionBytes& units, uint8_t tmd) {
  CaptionBytes out;
  out.reserve(16 + units.size());
  out.push_back(static_cast<uint8_t>(tmd << 6 | 0x3F));
  if (tmd == 2) out.resize(out.size() + 5, 0);  // OTM
  out.push_back(static_cast<uint8_t>(languages.size()));
  for (const CaptionLanguage& l : languages) {
    out.push_back(static_cast<uint8_t>(l.tag << 5 | 0x10 | l.dmf));
    if (l.dmf >= 0x0C && l.dmf <= 0x0E) out.push_back(0);
    for (int i = 0; i < 3; ++i) out.push_back(static_cast<uint8_t>(l.code[i]));
    out.push_back(static_cast<uint8_t>(l.format << 4));
  }
  Put24(&out, static_cast<uint32_t>(units.size()));
  out.insert(out.end(), units.begin(), units.end());
  return out;
}

CaptionBytes StatementData(const CaptionBytes& units, const CaptionBytes& stm) {
  CaptionBytes out = {static_cast<uint8_t>((stm.empty() ? 0 : 1) << 6 | 0x3F)};
  out.insert(out.end(), stm.begin(), stm.end());
  Put24(&out, static_cast<uint32_t>(units.size()));
  out.insert(out.end(), units.begin(), units.end());
  return out;
}

CaptionBytes DataGroup(uint8_t id, const CaptionBytes& data) {
  CaptionBytes out = {static_cast<uint8_t>(id << 2), 0, 0, static_cast<uint8_t>(data.size() >> 8),
                      static_cast<uint8_t>(data.size())};
  out.insert(out.end(), data.begin(), data.end());
  const uint16_t crc = Crc16(out);
  out.push_back(static_cast<uint8_t>(crc >> 8));
  out.push_back(static_cast<uint8_t>(crc));
  return out;
}

CaptionBytes SyncPes(const CaptionBytes& group) { return Cat({{0x80, 0xFF, 0xF0}, group}); }

CaptionBytes Pes(const CaptionBytes& payload, uint64_t pts) {
  CaptionBytes out = {0, 0, 1, 0xBD, 0, 0, 0x80, 0x80, 5};
  out.push_back(static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
  out.push_back(static_cast<uint8_t>(pts >> 22));
  out.push_back(static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1));
  out.push_back(static_cast<uint8_t>(pts >> 7));
  out.push_back(static_cast<uint8_t>(((pts << 1) & 0xFE) | 1));
  out.insert(out.end(), payload.begin(), payload.end());
  const size_t length = out.size() - 6;
  out[4] = static_cast<uint8_t>(length >> 8);
  out[5] = static_cast<uint8_t>(length);
  return out;
}

CaptionBytes DrcsCode(uint16_t code, uint8_t depth, uint8_t width, uint8_t height,
                      const CaptionBytes& pattern) {
  CaptionBytes out = {
      static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), 1, 0x01, depth, width, height};
  out.insert(out.end(), pattern.begin(), pattern.end());
  return out;
}

CaptionBytes Drcs(const std::vector<CaptionBytes>& codes) {
  CaptionBytes out = {static_cast<uint8_t>(codes.size())};
  for (const CaptionBytes& c : codes) out.insert(out.end(), c.begin(), c.end());
  return out;
}

}  // namespace zeph::test
