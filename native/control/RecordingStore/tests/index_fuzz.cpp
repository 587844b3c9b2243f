// Opens a recording from fuzzed files: input = u16 index length, the index
// text, then the PCR index; a small data file and a valid meta file beside.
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
  if (size < 2) return 0;
  const size_t xmlLength = std::min<size_t>(size - 2, data[0] | data[1] << 8);
  put(dir / "rec7.xml", data + 2, xmlLength);
  put(dir / "rec7.pcr", data + 2 + xmlLength, size - 2 - xmlLength);
  static const char kMeta[] =
      "<Content><TitleName>41</TitleName><WriteProtect>0</WriteProtect>"
      "<ResumePosition>00000000</ResumePosition><IsPlayedFlag>0</IsPlayedFlag></Content>";
  put(dir / "rec7.mta", reinterpret_cast<const uint8_t*>(kMeta), sizeof(kMeta) - 1);
  std::vector<uint8_t> bin(3008 * 3, 0xFF);
  for (size_t i = 0; i < bin.size(); i += 188) bin[i] = 0x47;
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
  return 0;
}
