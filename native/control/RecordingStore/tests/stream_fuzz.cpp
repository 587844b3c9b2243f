// Writes fuzzed stream bytes as a recording in chunks of a fuzzed size, then
// checks the data file: whole 3,008-byte blocks of packets that start with
// the sync byte, and PCR-index entries that only move forward.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_dir.h"
#include "native/control/RecordingStore/LocalContentsCreater.h"

namespace {

// A file that cannot be opened comes back as an empty vector.
std::vector<uint8_t> slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& dir = recstore_fuzz::fuzzDir();
  if (size < 2) return 0;
  // The first two input bytes pick a chunk size from 1 to 4000; FF FF gives 65535 % 4000 + 1 =
  // 1536. The added one keeps the write loop moving forward.
  const size_t chunk = 1 + (data[0] | data[1] << 8) % 4000;
  data += 2;
  size -= 2;
  {
    // The inner scope destroys the writer before its files are read back.
    LocalContentsCreater writer;
    SdRecordStartInfo info{};
    info.serviceId = 1;
    info.startTime = 1;
    if (!writer.Init(dir.c_str(), dir.string().size(), &info)) abort();
    uint64_t pcr = 0;
    for (size_t pos = 0; pos < size; pos += chunk) {
      // The result is ignored because refusing malformed input is acceptable; only what reaches
      // the files is checked.
      writer.setRawStream(data + pos, std::min(chunk, size - pos), &pcr);
    }
    SdRecordEndInfo end{2};
    writer.finishStream(&end);
  }
  const std::vector<uint8_t> bin = slurp(dir / "rec1.bin");
  // A block is 16 packets of 188 bytes, so the packet loop below never reads past the end.
  if (bin.size() % 3008 != 0) abort();
  for (size_t p = 0; p < bin.size(); p += 188) {
    if (bin[p] != 0x47) abort();
  }
  const std::vector<uint8_t> pcr = slurp(dir / "rec1.pcr");
  if (pcr.size() % 16 != 0) abort();
  uint64_t lastValue = 0, lastOffset = 0;
  for (size_t i = 0; i < pcr.size(); i += 16) {
    uint64_t value = 0, offset = 0;
    for (int b = 7; b >= 0; --b) {
      value = value << 8 | pcr[i + b];
      offset = offset << 8 | pcr[i + 8 + b];
    }
    // Repeated values and offsets pass, and an offset may equal the file size, but it must fall on
    // a packet boundary.
    if (value < lastValue || offset < lastOffset || offset > bin.size() || offset % 188 != 0) {
      abort();
    }
    lastValue = value;
    lastOffset = offset;
  }
  // The fixed start time gives every run the same names, so the files are removed before the next
  // input.
  for (const char* ext : {".xml", ".mta", ".bin", ".pcr"}) {
    std::filesystem::remove(dir / (std::string("rec1") + ext));
  }
  return 0;
}
