// Pictures and sound for drivers that run the stream graph without a window or a sound card: an
// offscreen EGL video layer the players draw on, the picture a player last drew read back, and
// the players' sound sent to the real-time test sink.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl/gl_context.h"

class IStreamPlayer;
class VideoLayer;

namespace zeph::test {

// The video layer on the root context (Mesa's surfaceless platform where offered, or with
// kWindowWhereDisplayed a window where a display exists), its presenter refreshing at the
// display rate. Players draw on it once given `surface()`.
class OffscreenVideo {
 public:
  explicit OffscreenVideo(
      int width = 1280, int height = 720,
      zeph::gl::Context::Surface where = zeph::gl::Context::Surface::kOffscreen);
  ~OffscreenVideo();
  OffscreenVideo(const OffscreenVideo&) = delete;
  OffscreenVideo& operator=(const OffscreenVideo&) = delete;

  // The handle a player's video output is given to draw on the layer.
  static void* surface() { return reinterpret_cast<void*>(2); }
  // False when the layer has no frame buffer to draw on.
  bool drawable() const { return drawable_; }
  // Tears the shared drawing objects down; only once the players are gone.
  void cleanup();
  VideoLayer& layer() { return *layer_; }

 private:
  std::unique_ptr<VideoLayer> layer_;
  bool drawable_ = false;
};

// Every audio renderer opened from now on plays to a RealTimeSink writing its PCM to `pcm`
// (null: nowhere).
void playSoundInRealTime(FILE* pcm);

// The picture the player's renderer last drew, RGBA with the top row first, at the picture's
// own size; empty (and 0 x 0) when it drew none.
std::vector<uint8_t> readPicture(IStreamPlayer* player, int* width, int* height);

// Writes RGBA as a binary PPM (alpha dropped); false when the file cannot be written.
bool writePpm(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height);

}  // namespace zeph::test
