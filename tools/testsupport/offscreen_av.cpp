#include "tools/testsupport/offscreen_av.h"

#include "native/stream/src/AVPlayer/AVPlayer.h"
#include "native/stream/src/OpenGLManager/VideoLayer.h"
#include "native/stream/src/StreamPlayer/StreamPlayer.h"
#include "native/stream/src/VideoRenderer/VideoRenderer.h"
#include "platform/audio/audio_output.h"
#include "tools/testsupport/realtime_sink.h"

namespace zeph::test {

OffscreenVideo::OffscreenVideo(int width, int height, zeph::gl::Context::Surface where)
    : layer_(std::make_unique<VideoLayer>(zeph::gl::Context::createRoot(where), width, height)) {
  drawable_ = layer_->setupGL() == 0;
  layer_->presenter().start(16683);
}

OffscreenVideo::~OffscreenVideo() = default;

void OffscreenVideo::cleanup() { layer_->cleanupGL(); }

void playSoundInRealTime(FILE* pcm) {
  zeph::avplayer::setAudioOutputFactory(
      [pcm](const zeph::audio::PcmFormat& format, zeph::audio::OutputCallback callback) {
        return std::make_unique<zeph::audio::OutputQueue>(
            format, std::move(callback), std::make_unique<RealTimeSink>(format, pcm));
      });
}

std::vector<uint8_t> readPicture(IStreamPlayer* player, int* width, int* height) {
  *width = *height = 0;
  auto* stream_player = static_cast<StreamPlayer*>(player);
  auto* av = stream_player ? static_cast<AVPlayerImple*>(stream_player->GetAVPlayer()) : nullptr;
  auto* renderer = av ? static_cast<VideoRendererX*>(av->Renderer()) : nullptr;
  if (!renderer) return {};
  return renderer->ReadOffscreen(width, height);
}

bool writePpm(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height) {
  if (width <= 0 || height <= 0 || rgba.size() < size_t(width) * size_t(height) * 4) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fprintf(f, "P6\n%d %d\n255\n", width, height) > 0;
  for (size_t i = 0; ok && i < size_t(width) * size_t(height); ++i)
    ok = std::fwrite(&rgba[i * 4], 1, 3, f) == 3;
  return std::fclose(f) == 0 && ok;
}

}  // namespace zeph::test
