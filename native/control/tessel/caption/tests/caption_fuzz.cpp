// Feeds arbitrary bytes to the caption data readers and, as a file of caption PES payloads,
// to the decoder with the application-like driver.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "native/control/tessel/caption/decoder/CaptionDataReaders.h"
#include "native/control/tessel/caption/driver/CaptionOutputDriver.h"

namespace {

void Readers(const uint8_t* d, uint32_t n) {
  int verdict = 0;
  uint64_t t = 0;
  const uint8_t* p = nullptr;
  uint32_t len = 0;
  uint8_t byte = 0;
  uint32_t count = 0;
  PES_checkValidity(d, n, &verdict);
  PES_getPTS(d, n, &t);
  PES_getDTS(d, n, &t);
  PES_getPayload(d, n, &p, &len);
  CaptionManagementData_getNumberOfLanguages(d, n, &byte);
  for (uint8_t i = 0; i < 3; ++i) CaptionManagementData_getLanguageData(d, n, i, &p, &len);
  CaptionManagementData_getDataUnit(d, n, &p, &len);
  CaptionData_getDataUnit(d, n, &p, &len);
  CaptionData_getNumberOfDataUnitLoops(d, n, &count);
  if (DrcsDataStructure_getNumberOfCode(d, n, &byte) == 0) {
    for (uint32_t c = 0; c < byte && c < 8; ++c) {
      for (uint32_t f = 0; f < 3; ++f) DrcsDataStructure_getPatternData(d, n, c, f, &p, &len);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t n = static_cast<uint32_t>(size > (1u << 20) ? (1u << 20) : size);
  Readers(data, n);
  caption_driver::CaptionOutputDriver driver;
  if (!driver.ok()) return 0;
  // One-segment when the first byte is odd (a real .es file starts with 0x80).
  const bool oneseg = data[0] & 1;
  size_t pos = 0;
  int64_t time = 0;
  while (pos + 3 <= n) {
    const size_t group = pos + 3 + (data[pos + 2] & 0x0F);
    if (group + 5 > n) break;
    const size_t end = group + 5 + static_cast<size_t>(data[group + 3] << 8 | data[group + 4]) + 2;
    if (end > n) break;
    driver.ReceivePayload(data + pos, static_cast<uint32_t>(end - pos), time, oneseg);
    time += 300000;
    driver.AdvanceClock(time);
    pos = end;
  }
  driver.decoder().SetOutputLanguage(1);
  driver.Clear();
  return 0;
}
