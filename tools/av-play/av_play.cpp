// av-play IN.ts [--frames DIR] [--pcm OUT.raw | --alsa DEVICE] [--mode M] [--marks]
//
// Plays the first service of IN.ts through the demultiplexer and the AV player at the stream's
// pace: one thread per demultiplexer output, pictures on an EGL video layer (in a window where a
// display exists, else offscreen), sound through the audio output (ALSA with --alsa, else a device
// of our own that plays in real time and, with --pcm, writes what it plays). Prints every stream
// event with its monotonic time
// ("event <type> <data> <seconds>"). --frames writes each presented picture as read back from
// the renderer (DIR/<27 MHz time>.ppm). --marks prints for each white flash the time its 1 kHz
// beep was played minus the time the flash was presented, and how far a starved machine may have
// moved each side: the picture's thread held back after its due time, the sound device dry for
// want of a processor, and how late the picture came after its due time (-1: it did not wait)
// ("mark <flash s> <beep s> <ms> <picture starved ms> <sound starved ms> <picture late ms>").
// AV_PLAY_FLASH_DELAY_MS holds each flash back that long after it was presented (to see that a
// late picture shows in its mark).
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "native/stream/src/AVPlayer/AVPlayer.h"
#include "native/stream/src/ISDBDemuxer/ISDBDemuxer.h"
#include "native/stream/src/OpenGLManager/VideoLayer.h"
#include "native/stream/src/Stream/CComPtr.h"
#include "platform/audio/audio_output.h"
#include "tools/caption-entry/caption_entry.h"
#include "tools/testsupport/realtime_sink.h"
#include "tools/testsupport/starvation.h"
#include "tools/testsupport/ts_service.h"

namespace {

struct Options {
  std::string in, frames, pcm, alsa;
  int mode = -1;
  bool marks = false;
};

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "av-play: %s\nusage: av-play IN.ts [--frames DIR] [--pcm OUT.raw | --alsa DEVICE] "
               "[--mode M] [--marks]\n",
               why);
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage("missing value");
      return argv[++i];
    };
    if (a == "--frames")
      o.frames = value();
    else if (a == "--pcm")
      o.pcm = value();
    else if (a == "--alsa")
      o.alsa = value();
    else if (a == "--mode")
      o.mode = std::atoi(value().c_str());
    else if (a == "--marks")
      o.marks = true;
    else if (a.rfind("--", 0) == 0)
      Usage("unknown option");
    else if (o.in.empty())
      o.in = a;
    else
      Usage("more than one input");
  }
  if (o.in.empty()) Usage("need IN.ts");
  if (!o.pcm.empty() && !o.alsa.empty()) Usage("--pcm and --alsa exclude each other");
  return o;
}

int64_t NowUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// Samples of one demultiplexer output for its worker; Push blocks beyond limit (0: none).
class Queue {
 public:
  explicit Queue(size_t limit = 0) : limit_(limit) {}
  void Push(IMediaSample* s) {
    std::unique_lock lock(mutex_);
    cond_.wait(lock, [&] { return limit_ == 0 || samples_.size() < limit_ || closed_; });
    samples_.push_back(s);
    cond_.notify_all();
  }
  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    cond_.notify_all();
  }
  IMediaSample* Pop() {
    std::unique_lock lock(mutex_);
    cond_.wait(lock, [&] { return !samples_.empty() || closed_; });
    if (samples_.empty()) return nullptr;
    IMediaSample* s = samples_.front();
    samples_.pop_front();
    cond_.notify_all();
    return s;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<IMediaSample*> samples_;
  size_t limit_;
  bool closed_ = false;
};

using zeph::test::RealTimeSink;  // the sound device when no ALSA device is named

struct Run {
  ISDBDemuxer* demuxer = nullptr;
  AVPlayer* player = nullptr;
  Queue video, audio, pcr, subtitle, superimpose;
  std::mutex print_mutex;
  std::string frames;
  bool marks = false;
  zeph::test::WaitWatch* watch = nullptr;
  int64_t flash_delay_us = 0;
  std::mutex flash_mutex;
  std::vector<zeph::test::WaitWatch::Moment> flashes;
  bool bright = false;

  static void Notify(void* context, IsdbDemuxerOutputType type) {
    auto* self = static_cast<Run*>(context);
    IMediaSample* s = nullptr;
    switch (type) {
      case kIsdbDemuxerOutputVideo:
        self->demuxer->GetVideoEs(&s);
        if (s) self->video.Push(s);
        break;
      case kIsdbDemuxerOutputAudio:
        self->demuxer->GetAudioEs(&s);
        if (s) self->audio.Push(s);
        break;
      case kIsdbDemuxerOutputPcr:
        self->demuxer->GetPcr(&s);
        if (s) self->pcr.Push(s);
        break;
      case kIsdbDemuxerOutputSubtitle:
        self->demuxer->GetSubtitleEs(&s);
        if (s) self->subtitle.Push(s);
        break;
      case kIsdbDemuxerOutputTextSuper:
        self->demuxer->GetTextSuperEs(&s);
        if (s) self->superimpose.Push(s);
        break;
    }
  }

  static void Event(void* user, StreamLayerEvenType event, void* payload) {
    auto* self = static_cast<Run*>(user);
    const bool numeric = event == kStreamEventFirstVideoFrame || event == kStreamEventAspectRatio ||
                         event == kStreamEventAudioCodingMode;
    std::lock_guard lock(self->print_mutex);
    std::printf("event %d %d %.6f\n", int(event),
                numeric && payload ? *static_cast<int32_t*>(payload) : -1, NowUs() / 1e6);
    std::fflush(stdout);
  }

  void Presented(IMediaSample* sample, int64_t time_us) {
    if (marks) {
      watch->watchThisThread();
      // Mean luma of the picture: a flash is a bright picture after dark ones.
      uint32_t w = 0, h = 0, stride = 0;
      sample->GetUint32(kKvlWidth, &w);
      sample->GetUint32(kKvlHeight, &h);
      sample->GetUint32(kKvlTextureStride, &stride);
      CComPtr<IMediaBuffer> b;
      unsigned char* d = nullptr;
      unsigned long max = 0, len = 0;
      if (MediaSucceeded(sample->GetBuffer(&b)) && b && MediaSucceeded(b->Lock(&d, &max, &len))) {
        uint64_t sum = 0;
        if (size_t(stride) * h <= len && w <= stride)
          for (uint32_t y = 0; y < h; y += 4)
            for (uint32_t x = 0; x < w; x += 4) sum += d[size_t(y) * stride + x];
        b->Unlock();
        const uint64_t n = uint64_t((h + 3) / 4) * ((w + 3) / 4);
        const bool now_bright = n && sum / n > 200;
        if (now_bright && !bright && flash_delay_us > 0) {
          std::this_thread::sleep_for(std::chrono::microseconds(flash_delay_us));
          time_us = NowUs();
        }
        const auto moment = watch->moment(time_us);
        if (now_bright && !bright) {
          std::lock_guard lock(flash_mutex);
          flashes.push_back(moment);
        }
        bright = now_bright;
      }
    }
    if (!frames.empty()) {
      auto* renderer =
          static_cast<VideoRendererX*>(static_cast<AVPlayerImple*>(player)->Renderer());
      int w = 0, h = 0;
      const auto rgba = renderer->ReadOffscreen(&w, &h);
      long long t = 0;
      sample->GetSampleTime(&t);
      const std::string path = frames + "/" + std::to_string(t) + ".ppm";
      if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fprintf(f, "P6\n%d %d\n255\n", w, h);
        for (size_t i = 0; i + 3 < rgba.size(); i += 4) std::fwrite(&rgba[i], 1, 3, f);
        std::fclose(f);
      }
    }
  }
};

// The PCR of a packet of pid, or -1.
int64_t PacketPcr(const uint8_t* k, uint16_t pid) {
  if (k[0] != 0x47 || uint16_t(((k[1] & 0x1F) << 8) | k[2]) != pid) return -1;
  if (!(k[3] & 0x20) || k[4] < 7 || !(k[5] & 0x10)) return -1;
  const int64_t base = (int64_t(k[6]) << 25) | (int64_t(k[7]) << 17) | (int64_t(k[8]) << 9) |
                       (int64_t(k[9]) << 1) | (k[10] >> 7);
  return base * 300 + (((k[10] & 1) << 8) | k[11]);
}

// Feeds the file as a tuner delivers it: each packet when the PCR says it is due.
void FeedFile(ISDBDemuxer* d, FILE* f, uint16_t pcr_pid) {
  constexpr size_t kChunk = 188 * 7;
  int64_t first_pcr = -1, start_us = 0, last_pcr = -1, offset = 0;
  for (;;) {
    IMediaSample* s = nullptr;
    if (d->GetInputSample(&s) != demux_result::kOk || !s) return;
    IMediaBuffer* b = nullptr;
    s->GetBuffer(&b);
    unsigned char* data = nullptr;
    unsigned long max = 0, cur = 0;
    b->Lock(&data, &max, &cur);
    const size_t n = std::fread(data, 1, std::min<unsigned long>(max, kChunk), f);
    int64_t due = -1;
    for (size_t p = 0; p + 188 <= n; p += 188) {
      int64_t pcr = PacketPcr(data + p, pcr_pid);
      if (pcr < 0) continue;
      if (last_pcr >= 0 && (pcr < last_pcr || pcr - last_pcr > 27000000LL * 5))
        offset += last_pcr - pcr;  // a wrap or a jump: the pace goes on
      last_pcr = pcr;
      if (first_pcr < 0) {
        first_pcr = pcr;
        start_us = NowUs();
      }
      due = start_us + (pcr + offset - first_pcr) / 27;
    }
    b->Unlock();
    b->SetCurrentLength(n);
    b->Release();
    if (due > 0) {
      const int64_t wait = due - NowUs();
      if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait));
    }
    if (n) d->InputTsData(s);
    s->Release();
    if (n == 0) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  // The process clock from here on; pictures wait on the software renderer's workers.
  zeph::test::WaitWatch watch({"llvmpipe"});
  FILE* in = std::fopen(o.in.c_str(), "rb");
  if (!in) Usage("cannot read the input");
  zeph::test::TsService sv;
  if (!zeph::test::FindTsService(in, &sv)) {
    std::fprintf(stderr, "av-play: no PAT and PMT found\n");
    return 1;
  }
  std::rewind(in);
  const StreamLayerMode mode = StreamLayerMode(
      o.mode >= 0 ? o.mode
                  : (sv.video_type == 0x1B ? kStreamLayerModeOneseg : kStreamLayerModeFullseg));

  FILE* pcm = nullptr;
  if (!o.pcm.empty() && !(pcm = std::fopen(o.pcm.c_str(), "wb"))) Usage("cannot write --pcm");
  if (!o.alsa.empty()) {
    zeph::audio::setAlsaDevice(o.alsa);
  } else {
    zeph::avplayer::setAudioOutputFactory(
        [pcm](const zeph::audio::PcmFormat& format, zeph::audio::OutputCallback callback) {
          return std::make_unique<zeph::audio::OutputQueue>(
              format, std::move(callback), std::make_unique<RealTimeSink>(format, pcm));
        });
  }
  if (!o.frames.empty()) std::filesystem::create_directories(o.frames);

  VideoLayer layer(zeph::gl::Context::createRoot(zeph::gl::Context::Surface::kWindowWhereDisplayed),
                   1280, 720);
  if (layer.setupGL() != 0) std::fprintf(stderr, "av-play: the video layer has no frame buffer\n");
  layer.presenter().start(16683);

  Run run;
  run.frames = o.frames;
  run.marks = o.marks;
  run.watch = &watch;
  if (const char* delay = std::getenv("AV_PLAY_FLASH_DELAY_MS"))
    run.flash_delay_us = int64_t(std::atof(delay) * 1000);
  AVPlayer* player = AVPlayerFactory::CreateInstance(mode);
  if (!player || !IsStreamSuccess(player->Init(mode))) {
    std::fprintf(stderr, "av-play: no AV player for mode %d\n", int(mode));
    return 1;
  }
  run.player = player;
  auto* imple = static_cast<AVPlayerImple*>(player);
  imple->SetPresentObserver(
      [&run](IMediaSample* sample, int64_t time_us) { run.Presented(sample, time_us); });
  player->SetCallBack(&Run::Event, &run);
  player->SetCaptionDecoderSegment(1);
  player->SetTextSuperDecoderSegment(1);
  const KvRect view{0, 0, 1280, 720};
  player->SetVideoOutputPosition(reinterpret_cast<void*>(2), view, view, view, 0);
  player->StartStreaming();

  ISDBDemuxer* d = ISDBDemuxer::CreateISDBDemuxer(mode);
  if (!d || !IsStreamSuccess(d->Init())) {
    std::fprintf(stderr, "av-play: the demultiplexer did not start\n");
    return 1;
  }
  run.demuxer = d;
  d->SetTsPacketType(kTsPacket188);
  d->SetOutputNotifier(&Run::Notify, &run);
  d->SetVideoPid(sv.video);
  d->SetAudioPid(sv.audio);
  d->SetPcrPid(sv.pcr);
  if (sv.subtitle != 0xFFFF) d->SetSubtitlePid(sv.subtitle);
  if (sv.superimpose != 0xFFFF) d->SetTextSuperPid(sv.superimpose);
  d->StartStreaming();

  auto worker = [](Queue& q, auto&& use) {
    return std::thread([&q, use] {
      while (IMediaSample* s = q.Pop()) {
        use(s);
        s->Release();
      }
    });
  };
  std::thread tv = worker(run.video, [player](IMediaSample* s) { player->SetVideoEs(s, false); });
  std::thread ta = worker(run.audio, [player](IMediaSample* s) { player->SetAudioEs(s, false); });
  std::thread tp = worker(run.pcr, [player](IMediaSample* s) { player->SetPcr(s); });
  std::thread ts = worker(run.subtitle, [player](IMediaSample* s) { player->SetSubtitleEs(s); });
  std::thread tt =
      worker(run.superimpose, [player](IMediaSample* s) { player->SetTextSuperEs(s); });

  FeedFile(d, in, sv.pcr);
  std::fclose(in);
  while (!d->IsEmptyTSInputBuffer()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  d->SetOutputNotifier(nullptr, nullptr);
  for (IMediaSample* s = nullptr; d->GetVideoEs(&s) == demux_result::kOk && s; s = nullptr)
    run.video.Push(s);
  for (IMediaSample* s = nullptr; d->GetAudioEs(&s) == demux_result::kOk && s; s = nullptr)
    run.audio.Push(s);
  for (Queue* q : {&run.video, &run.audio, &run.pcr, &run.subtitle, &run.superimpose}) q->Close();
  for (std::thread* t : {&tv, &ta, &tp, &ts, &tt}) t->join();
  // What the stages still hold plays out.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  player->StopStreaming();
  player->Terminate();
  AVPlayer::Destroy(player);
  d->StopStreaming();
  d->Terminate();
  ISDBDemuxer::DestroyISDBDemuxer(d);
  layer.cleanupGL();
  if (pcm) std::fclose(pcm);

  std::printf("captions %zu\n", zeph::captionentry::received().size());
  if (o.marks) {
    watch.finish();
    const auto onsets = RealTimeSink::Onsets();
    for (const auto& moment : run.flashes) {
      // The beep nearest the flash.
      const int64_t flash = moment.at_us;
      int64_t best = -1;
      for (int64_t b : onsets)
        if (best < 0 || std::llabs(b - flash) < std::llabs(best - flash)) best = b;
      if (best >= 0)
        std::printf("mark %.6f %.6f %.1f %.1f %.1f %.1f\n", flash / 1e6, best / 1e6,
                    (best - flash) / 1000.0, watch.starvedUs(moment) / 1000.0,
                    RealTimeSink::StarvedUs(flash - 500000, std::max(flash, best)) / 1000.0,
                    zeph::test::WaitWatch::lateUs(moment) / 1000.0);
    }
  }
  return 0;
}
