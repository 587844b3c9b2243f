// Feeds arbitrary bytes to the caption data readers and, as a file of caption PES payloads
// (one input is one stream of data groups), to the decoder with the application-like driver.
// One driver serves the whole process and is restarted before each input as at a new stream.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "native/control/tessel/caption/decoder/CaptionDataReaders.h"
#include "tools/caption-driver/CaptionOutputDriver.h"
#include "tools/testsupport/fuzz_reuse.h"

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

// Plays the data groups of the input; returns a digest of every field and event the driver saw.
uint64_t Play(caption_driver::CaptionOutputDriver& driver, const uint8_t* data, size_t size) {
  uint64_t digest = zeph_fuzz::kDigestStart;
  if (size == 0 || !driver.ok()) return digest;
  driver.Restart();
  const uint32_t n = static_cast<uint32_t>(size > (1u << 20) ? (1u << 20) : size);
  // One-segment when the first byte is odd (a real .es file starts with 0x80).
  const bool oneseg = data[0] & 1;
  size_t pos = 0;
  int64_t time = 0;
  while (pos + 3 <= n) {
    const size_t group = pos + 3 + (data[pos + 2] & 0x0F);
    if (group + 5 > n) break;
    const size_t end = group + 5 + static_cast<size_t>(data[group + 3] << 8 | data[group + 4]) + 2;
    if (end > n) break;
    digest = zeph_fuzz::Digest(
        digest, driver.ReceivePayload(data + pos, static_cast<uint32_t>(end - pos), time, oneseg));
    time += 300000;
    driver.AdvanceClock(time);
    pos = end;
  }
  driver.decoder().SetOutputLanguage(1);
  driver.Clear();
  for (const auto* list : {&driver.dumps(), &driver.events()}) {
    for (const std::string& s : *list) digest = zeph_fuzz::Digest(digest, s.data(), s.size() + 1);
  }
  return digest;
}

caption_driver::CaptionOutputDriver& Shared() {
  static caption_driver::CaptionOutputDriver driver;
  return driver;
}

}  // namespace

extern "C" uint64_t ZephFuzzOutputDigest(const uint8_t* data, size_t size, int fresh) {
  zeph_fuzz::DigestScope scope;
  if (!fresh) return Play(Shared(), data, size);
  caption_driver::CaptionOutputDriver driver;
  return Play(driver, data, size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Readers(data, static_cast<uint32_t>(size > (1u << 20) ? (1u << 20) : size));
  Play(Shared(), data, size);
  return 0;
}
