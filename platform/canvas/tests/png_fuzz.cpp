// PNG bytes from outside (caption bitmaps) through the decoder: no crash, nothing beyond the
// limits, and what decodes is drawn.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/canvas/canvas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zeph::canvas;
  Image image = Image::decodePng(data, size);
  if (!image) return 0;
  if (image.width() > 1920 || image.height() > 1080) std::abort();
  Canvas c(64, 64);
  c.drawImage(image, {3, 5, 50, 40});
  return 0;
}
