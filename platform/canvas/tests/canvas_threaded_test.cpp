// Canvases on several threads sharing faces, the fallback lookups and images, as the two caption
// outputs' threads do.
#include <gtest/gtest.h>

#include <thread>

#include "platform/canvas/canvas.h"

namespace zeph::canvas {
namespace {

TEST(CanvasThreads, SharedFacesAndImagesOnFourThreads) {
  std::shared_ptr<const FontFace> face = FontRegistry::shared().fallbackFace();
  if (!face) GTEST_SKIP() << "no font installed";
  const uint8_t rgba[] = {255, 0, 0, 255, 0, 0, 255, 128};
  const Image shared = Image::fromRgba(rgba, 2, 1);
  std::vector<std::vector<uint8_t>> pngs(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        Canvas c(200, 50);
        c.setTextMode(TextMode::FillStroke);
        c.setFillColor({1, 1, 1, 1});
        c.setStrokeColor({0, 0, 0, 1});
        // Code points looked up in fontconfig by every thread at once.
        c.drawText("字幕\u2B05\u2B06\u2605" + std::to_string(i % 3), Font(face, 20 + t), {2, 30});
        c.drawImage(shared, {0, 0, 10, 5});
        if (i == 19) pngs[t] = c.encodePng();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& png : pngs) EXPECT_FALSE(png.empty());
}

}  // namespace
}  // namespace zeph::canvas
