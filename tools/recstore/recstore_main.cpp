// recstore write TS FOLDER NUMBER [SERVICE [PROFILE]]
//                                             writes TS as recording NUMBER (profile 4098: a
//                                             full-segment recording; 0 by default)
// recstore read INDEX OUT.ts                  plays recording INDEX back into OUT.ts
// recstore thumb FRAME.yuv WIDTH HEIGHT OUT   thumbnail of one planar yuv420p frame
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "native/control/NativeTransportInterface/ThumbnailManager/ThumbnailManager.h"
#include "native/control/RecordingStore/LocalContentsCreater.h"
#include "native/control/RecordingStore/LocalContentsParser.h"

namespace {

// Reads the whole file into memory. A path that can't be opened gives an empty vector rather than
// an error, so the caller has to check the size.
std::vector<uint8_t> slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Returns 0 on success and 1 on failure, which main passes on as the exit code.
int write(const char* ts, const char* folder, uint64_t number, uint16_t service, uint32_t profile) {
  std::FILE* in = std::fopen(ts, "rb");
  if (in == nullptr) return 1;
  LocalContentsCreater writer;
  SdRecordStartInfo info{};
  info.serviceId = service;
  info.startTime = number;
  info.profile = profile;
  if (!writer.Init(folder, std::strlen(folder), &info)) {
    std::fclose(in);
    std::fprintf(stderr, "cannot create recording %llu in %s\n",
                 static_cast<unsigned long long>(number), folder);
    return 1;
  }
  // 3008 bytes hold sixteen 188-byte transport stream packets. The last read may be shorter, so
  // the loop passes on got, not the buffer size.
  std::vector<uint8_t> chunk(3008);
  uint64_t pcr = 0;
  size_t got;
  int result = 0;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) {
    // A failed chunk is remembered but doesn't end the loop: the remaining input is still fed and
    // finishStream still runs, then the exit code is 1.
    if (writer.setRawStream(chunk.data(), got, &pcr) != 0) result = 1;
  }
  std::fclose(in);
  // The end info carries the same number that Init received as startTime.
  SdRecordEndInfo end{number};
  if (writer.finishStream(&end) != 0) result = 1;
  return result;
}

// OUT is opened only once the parser has accepted the index and opened the stream, so an earlier
// failure leaves an existing file untouched.
int read(const char* index, const char* out) {
  LocalContentsParser parser;
  SdProgramInfo info{};
  if (!parser.Init(index, std::strlen(index), &info) || parser.openStream(0) != 0) return 1;
  std::FILE* f = std::fopen(out, "wb");
  if (f == nullptr) return 1;
  std::vector<uint8_t> buf(16 * 3008);
  size_t got = 0;
  while (parser.getRawStream(buf.data(), buf.size(), &got) == 0 && got > 0) {
    std::fwrite(buf.data(), 1, got, f);
  }
  std::fclose(f);
  std::fprintf(stderr, "duration %u ms\n", parser.getDurationMsec());
  return 0;
}

int thumb(const char* yuv, int w, int h, const char* out) {
  const std::vector<uint8_t> planar = slurp(yuv);
  if (planar.size() < static_cast<size_t>(w) * h * 3 / 2) return 1;
  // Planar Cb and Cr into the decoder's rows of Cb then Cr halves.
  std::vector<uint8_t> frame(static_cast<size_t>(w) * (h + h / 2));
  std::memcpy(frame.data(), planar.data(), static_cast<size_t>(w) * h);
  // The Cb plane follows the luma, and Cr follows Cb. At 320x240 luma takes 76800 bytes, so Cb
  // starts at 76800 and Cr at 96000.
  const uint8_t* cb = planar.data() + static_cast<size_t>(w) * h;
  const uint8_t* cr = cb + static_cast<size_t>(w / 2) * (h / 2);
  for (int k = 0; k < h / 2; ++k) {
    // Chroma row k lies below the h luma rows and keeps the full width w: at 320x240, 160 bytes of
    // Cb, then 160 of Cr.
    uint8_t* row = &frame[static_cast<size_t>(w) * (h + k)];
    std::memcpy(row, cb + static_cast<size_t>(k) * (w / 2), w / 2);
    std::memcpy(row + w / 2, cr + static_cast<size_t>(k) * (w / 2), w / 2);
  }
  // The path set here is also the key by which getThumbnail looks up the result, so it must be set
  // before the frame is handed over.
  ThumbnailManager::sharedInstance().setRecInfo(out, std::strlen(out));
  YUVDataFrom_vantor_lt_kv_stream(frame.data(), static_cast<unsigned>(frame.size()), w, h, w);
  return ThumbnailManager::getThumbnail(out).has_value() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "write" && argc >= 5 && argc <= 7) {
    // NUMBER is read as decimal, while SERVICE and PROFILE also take a 0x prefix, so 0x1002 equals
    // 4098. SERVICE defaults to 1.
    return write(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10),
                 static_cast<uint16_t>(argc >= 6 ? std::strtoul(argv[5], nullptr, 0) : 1),
                 static_cast<uint32_t>(argc == 7 ? std::strtoul(argv[6], nullptr, 0) : 0));
  }
  if (cmd == "read" && argc == 4) return read(argv[2], argv[3]);
  if (cmd == "thumb" && argc == 6)
    return thumb(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
  // Reached by an unknown command or a wrong argument count; exit code 2 sets this apart from a
  // command that failed.
  std::fprintf(stderr,
               "usage: recstore write TS FOLDER NUMBER [SERVICE [PROFILE]]\n"
               "       recstore read INDEX OUT.ts\n"
               "       recstore thumb FRAME.yuv WIDTH HEIGHT OUT.jpg\n");
  return 2;
}
