// caption-draw FILE.es [--out DIR] [--repeat N]: decodes a caption stream as caption-dump does
// and draws every field with the caption view's drawing (the bundle's caption font), N times
// (default 1). With --out, each field's picture is written as DIR/N.png. Prints the fields drawn
// and the processor seconds the drawing took (decoding left out).
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/common/Font/AFLoader.h"
#include "app/common/Model/CaptionOut/SubtitleView.h"
#include "tools/caption-driver/CaptionOutputDriver.h"

namespace {

// Counts the processor time of the whole process, so time spent waiting is left out and the work
// of all threads is added together.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Keeps a copy of every field the decoder draws.
class Collector : public caption_driver::CaptionOutputDriver {
 public:
  // The base class records its text dump first. The copy then lets main draw after decoding has
  // ended, without relying on how long the decoder keeps its own field.
  void Update(const SubtitleTiming* timing, const SubtitleField* field) override {
    CaptionOutputDriver::Update(timing, field);
    if (!field) return;
    auto copy = std::make_unique<SubtitleField>();
    copy->SetPlaneSize(field->plane_size, field->vertical, field->oneseg);
    copy->SetSize(field->display_size);
    copy->SetDisplayPosition(field->display_position);
    copy->attribute = field->attribute;
    copy->bitmaps = field->bitmaps;
    for (const SubtitleCharacter* c = field->first; c; c = c->next) {
      std::unique_ptr<SubtitleCharacter> d = c->CopyCharacter();
      // The copied character must refer to the copied field, or it would still lead back to the
      // decoder's.
      d->field = copy.get();
      SubtitleCharacter* raw = d.release();
      // Appends at the tail, which keeps the decoder's order. The first character becomes the
      // head, and later ones are linked in both directions.
      raw->previous = copy->last;
      if (copy->last) {
        copy->last->next = raw;
      } else {
        copy->first = raw;
      }
      copy->last = raw;
    }
    fields.push_back(std::move(copy));
  }
  std::vector<std::unique_ptr<SubtitleField>> fields;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: caption-draw FILE.es [--out DIR] [--repeat N]\n");
    return 2;
  }
  std::string out;
  int repeat = 1;
  // Options are read as name and value pairs, so a last name without a value is ignored. A count
  // that is not a number, zero or negative becomes 1.
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--out") == 0) out = argv[i + 1];
    if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[i + 1]));
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "caption-draw: cannot open %s\n", argv[1]);
    return 2;
  }
  const std::vector<uint8_t> es((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  if (!AFLoader::sharedLoader().load())
    std::fprintf(stderr,
                 "caption-draw: no caption font in the bundle, drawing with the fallback\n");
  Collector collector;
  if (!collector.ok()) return 1;
  size_t pos = 0;
  // Each unit gives its own length: 3 bytes, a header sized by the low four bits of the third, a
  // 5-byte group head ending in a big-endian size, the data and 2 closing bytes. With no header
  // and size 16, the unit is 3 + 5 + 16 + 2 = 26 bytes. A unit cut short ends the loop.
  while (pos + 3 <= es.size()) {
    const size_t group = pos + 3 + (es[pos + 2] & 0x0F);
    if (group + 5 > es.size()) break;
    const size_t end = group + 5 + static_cast<size_t>(es[group + 3] << 8 | es[group + 4]) + 2;
    if (end > es.size()) break;
    collector.ReceivePayload(es.data() + pos, static_cast<uint32_t>(end - pos), 0);
    pos = end;
  }
  size_t drawn = 0;
  const double start = cpuSeconds();
  for (int r = 0; r < repeat; ++r) {
    // The drawn count runs over all rounds: 10 fields that all give an image count 30 with
    // --repeat 3.
    for (size_t i = 0; i < collector.fields.size(); ++i) {
      const zeph::canvas::Image image = SubtitleView::drawAll(*collector.fields[i]);
      if (image) ++drawn;
      // Only the first round writes files, since later rounds draw the same copies. A field
      // without an image leaves a gap in the file numbers.
      if (r == 0 && !out.empty() && image) {
        const std::vector<uint8_t> png = image.encodePng();
        std::ofstream f(out + "/" + std::to_string(i) + ".png", std::ios::binary);
        f.write(reinterpret_cast<const char*>(png.data()),
                static_cast<std::streamsize>(png.size()));
      }
    }
  }
  const double seconds = cpuSeconds() - start;
  std::printf("fields %zu drawn %zu seconds %.3f\n", collector.fields.size(), drawn, seconds);
  AFLoader::sharedLoader().unload();
  return 0;
}
