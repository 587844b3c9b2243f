// caption-dump FILE.es [--detail] [--languages] [--oneseg]: reads caption PES payloads one after
// another
// (synchronized PES data: data identifier, private stream id, header length, header, one data
// group with its CRC-16), decodes them as the application's caption output does and prints every
// field drawn; with --languages also a line "languages N CODE..." whenever the management data
// announces other languages. --oneseg decodes them as a one-segment service's.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/caption-driver/CaptionOutputDriver.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: caption-dump FILE.es [--detail] [--languages] [--oneseg]\n");
    return 2;
  }
  bool detail = false, languages = false, oneseg = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--detail") == 0) {
      detail = true;
    } else if (std::strcmp(argv[i], "--languages") == 0) {
      languages = true;
    } else if (std::strcmp(argv[i], "--oneseg") == 0) {
      oneseg = true;
    } else {
      std::fprintf(stderr, "caption-dump: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "caption-dump: cannot open %s\n", argv[1]);
    return 2;
  }
  const std::vector<uint8_t> es((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  caption_driver::CaptionOutputDriver driver(detail);
  if (!driver.ok()) {
    std::fprintf(stderr, "caption-dump: decoder could not start\n");
    return 1;
  }
  size_t pos = 0;
  size_t units = 0;
  size_t refused = 0;
  size_t printed = 0;
  std::string announced;
  while (pos + 3 <= es.size()) {
    const size_t header = es[pos + 2] & 0x0F;
    const size_t group = pos + 3 + header;
    if (group + 5 > es.size()) break;
    const size_t size = static_cast<size_t>(es[group + 3] << 8 | es[group + 4]);
    const size_t end = group + 5 + size + 2;
    if (end > es.size()) break;
    const int r =
        driver.ReceivePayload(es.data() + pos, static_cast<uint32_t>(end - pos), 0, oneseg);
    ++units;
    if (r < 0) {
      ++refused;
      std::printf("unit %zu refused\n", units - 1);
    }
    if (languages) {
      int count = 0;
      SubtitleManagementLanguage list[2];
      driver.decoder().GetLanguageInfo(&count, list);
      std::string line = "languages " + std::to_string(count);
      for (int i = 0; i < count && i < 2; ++i) {
        const uint32_t code = list[i].iso639;
        line += ' ';
        for (int shift : {16, 8, 0}) line += static_cast<char>((code >> shift) & 0xFF);
      }
      if (line != announced && count > 0) std::printf("%s\n", line.c_str());
      announced = line;
    }
    for (; printed < driver.dumps().size(); ++printed) {
      std::fputs(driver.dumps()[printed].c_str(), stdout);
    }
    pos = end;
  }
  std::printf("units %zu refused %zu trailing %zu\n", units, refused, es.size() - pos);
  return refused ? 1 : 0;
}
