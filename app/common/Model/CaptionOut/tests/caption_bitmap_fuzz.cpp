// Caption bitmaps' PNG bytes from outside through Bitmap and onto a picture: no crash, nothing
// beyond 1920 x 1080 decoded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/common/Model/CaptionOut/SubtitleView.h"
#include "app/common/Views/DrawingFunctions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SubtitleBitmap engine;
  engine.x = size > 0 ? data[0] : 0;
  engine.y = size > 1 ? data[1] : 0;
  engine.normal.assign(data, data + size);
  std::optional<Bitmap> bitmap = Bitmap::initWithBitmap(engine);
  if (!bitmap) return 0;
  if (bitmap->size().width > 1920 || bitmap->size().height > 1080) std::abort();
  zeph::canvas::Canvas canvas(320, 240);
  CGContextDrawWithBlock(&canvas, [&] {
    bitmap->drawInRect(
        {bitmap->location().x, bitmap->location().y, bitmap->size().width, bitmap->size().height});
  });
  return 0;
}
