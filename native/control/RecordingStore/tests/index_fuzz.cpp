// Opens a recording from fuzzed files and reads it back: the index, the meta file and the PCR
// index come from the input (u16 index length, u16 meta length, the index text, the meta text,
// then the PCR index), a small data file is written beside them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "fuzz_dir.h"
#include "native/control/RecordingStore/LocalContentsParser.h"

namespace {

void put(const std::filesystem::path& p, const uint8_t* data, size_t size) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& dir = recstore_fuzz::fuzzDir();
  if (size < 4) return 0;
  const size_t xmlLength = std::min<size_t>(size - 4, data[0] | data[1] << 8);
  const size_t metaLength = std::min<size_t>(size - 4 - xmlLength, data[2] | data[3] << 8);
  const uint8_t* xml = data + 4;
  put(dir / "rec7.xml", xml, xmlLength);
  put(dir / "rec7.mta", xml + xmlLength, metaLength);
  put(dir / "rec7.pcr", xml + xmlLength + metaLength, size - 4 - xmlLength - metaLength);
  static const std::vector<uint8_t> bin = [] {
    std::vector<uint8_t> b(3008 * 3, 0xFF);
    for (size_t i = 0; i < b.size(); i += 188) b[i] = 0x47;
    return b;
  }();
  put(dir / "rec7.bin", bin.data(), bin.size());

  LocalContentsParser parser;
  SdProgramInfo info{};
  const std::string index = (dir / "rec7.xml").string();
  if (!parser.Init(index.c_str(), index.size(), &info)) return 0;
  std::vector<uint8_t> buf(3008 * 2);
  for (uint64_t at :
       {uint64_t{0}, uint64_t{1}, uint64_t{45000}, info.durationMsec * uint64_t{90}}) {
    if (parser.openStream(at) != 0) continue;
    size_t got = 0;
    while (parser.getRawStream(buf.data(), buf.size(), &got) == 0 && got > 0) {
    }
    parser.getCurrentPosMsec();
  }
  parser.getLength();
  uint32_t resume = 0;
  parser.getResumePosMsec(&resume);
  // The meta file written back and read again.
  const uint32_t written = resume ^ 1;
  if (parser.setResumePosMsec(written) == 0 &&
      (parser.getResumePosMsec(&resume) != 0 || resume != written))
    __builtin_trap();
  return 0;
}
