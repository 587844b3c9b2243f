// ts-decode IN.ts [--video OUT.yuv] [--audio OUT.raw] [--times OUT.csv] [--alsa DEVICE]
//
// Runs the first service of IN.ts through the demultiplexer and the video and audio decoding
// stages as fast as the stages take samples (no synchronisation). Writes the pictures as tight
// I420, the PCM as the audio stage gives it (16-bit interleaved), and per sample one line of
// times.csv: "video,<time>,<width>,<height>", "audio,<time>,<bytes>,<channels>,<rate>,<0|1
// discontinuity>" or "event,<type>,<value>" (times in 27 MHz ticks). --alsa also plays the PCM
// through the audio output on that ALSA device.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "native/control/tessel/SectionParser/PsiParser.h"
#include "native/stream/src/AudioDecoder/AudioDecoderKorvel/AudioDecoderKorvel.h"
#include "native/stream/src/AudioRenderer/AudioRenderer.h"
#include "native/stream/src/ISDBDemuxer/ISDBDemuxer.h"
#include "native/stream/src/Stream/CComPtr.h"
#include "native/stream/src/VideoDecoder/VideoDecoderKorvelCpu/VideoDecoderKorvelCpu.h"
#include "platform/audio/audio_output.h"

namespace {

// An empty string means the option was not given; main and File both rely on this.
struct Options {
  std::string in, video, audio, times, alsa;
};

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "ts-decode: %s\nusage: ts-decode IN.ts [--video OUT.yuv] [--audio OUT.raw] "
               "[--times OUT.csv] [--alsa DEVICE]\n",
               why);
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Advances i past the value, so the outer loop does not see it as an argument of its own. A
    // repeated option keeps its last value.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage("missing value");
      return argv[++i];
    };
    if (a == "--video")
      o.video = value();
    else if (a == "--audio")
      o.audio = value();
    else if (a == "--times")
      o.times = value();
    else if (a == "--alsa")
      o.alsa = value();
    else if (a.rfind("--", 0) == 0)
      Usage("unknown option");
    else if (o.in.empty())
      o.in = a;
    else
      Usage("more than one input");
  }
  if (o.in.empty()) Usage("need IN.ts");
  return o;
}

// Owns one output stream. An empty path leaves f null, which the writers take as "not wanted";
// main tells that apart from a failed open by looking at the path.
struct File {
  FILE* f = nullptr;
  explicit File(const std::string& path, const char* mode) {
    if (!path.empty()) f = std::fopen(path.c_str(), mode);
  }
  ~File() {
    if (f) std::fclose(f);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
};

// The first service of the PAT: its video and audio PIDs and the video stream type. Reads the
// sections that begin in one packet, as multiplexers write PAT and PMT.
struct Service {
  // PIDs have 13 bits, at most 0x1FFF, so 0xFFFF can stand for "not found" and matches no packet.
  uint16_t pmt = 0xFFFF, video = 0xFFFF, audio = 0xFFFF, pcr = 0xFFFF;
  uint8_t video_type = 0;
};

// Scans 188-byte packets from the current file position until a PMT of the chosen program has been
// read. The position is left behind that packet, so the caller has to rewind.
bool FindService(FILE* f, Service* sv) {
  uint8_t k[188];
  while (std::fread(k, 1, 188, f) == 188) {
    // Wants the sync byte, the flag that a section begins in this packet, and a payload.
    if (k[0] != 0x47 || !(k[1] & 0x40) || !(k[3] & 0x10)) continue;
    const uint16_t pid = static_cast<uint16_t>(((k[1] & 0x1F) << 8) | k[2]);
    size_t at = 4;
    // The adaptation field is its length byte plus that many bytes: a length of 7 moves the
    // payload from offset 4 to 12.
    if (k[3] & 0x20) at += 1 + k[4];
    if (at >= 188) continue;
    at += 1 + k[at];  // pointer field
    if (at + 3 > 188) continue;
    const uint8_t* s = k + at;
    const unsigned n = static_cast<unsigned>(188 - at);
    // The 12-bit length counts the bytes after the 3-byte header: s[1] = 0xB0 and s[2] = 0x0D give
    // 3 + 13 = 16. A section running past the packet is skipped, and the scan goes on to a later
    // one.
    const unsigned length = 3u + (((s[1] & 0x0F) << 8) | s[2]);
    if (length > n) continue;
    if (pid == 0 && s[0] == 0x00 && sv->pmt == 0xFFFF) {
      unsigned count = 0;
      PAT_getNumberOfLoopEntities(s, length, &count);
      for (unsigned i = 0; i < count && sv->pmt == 0xFFFF; ++i) {
        unsigned short program = 0, p = 0;
        // Program number 0 in a PAT points to the network information, not to a service, so it is
        // passed over.
        if (PAT_getProgramNumber(s, length, static_cast<int>(i), &program) == 0 && program &&
            PAT_getPID(s, length, static_cast<int>(i), &p) == 0)
          sv->pmt = p;
      }
    } else if (pid == sv->pmt && s[0] == 0x02) {
      unsigned short pcr = 0;
      if (PMT_getPCRPID(s, length, &pcr) == 0) sv->pcr = pcr;
      unsigned count = 0;
      PMT_getNumberOfESLoopEntities(s, length, &count);
      for (unsigned i = 0; i < count; ++i) {
        unsigned char type = 0;
        unsigned short es = 0;
        if (PMT_getStreamType(s, length, static_cast<int>(i), &type) != 0 ||
            PMT_getElementaryPID(s, length, static_cast<int>(i), &es) != 0)
          continue;
        // 0x02 is MPEG-2 video, 0x1B H.264 and 0x0F AAC in ADTS. The first stream of each kind
        // wins; later ones are ignored.
        if ((type == 0x02 || type == 0x1B) && sv->video == 0xFFFF) {
          sv->video = es;
          sv->video_type = type;
        } else if (type == 0x0F && sv->audio == 0xFFFF) {
          sv->audio = es;
        }
      }
      // A PMT without usable video or audio still counts as found; the PID concerned stays 0xFFFF
      // and main leaves that stage uninitialised.
      return true;
    }
  }
  return false;
}

// Samples of one demultiplexer output, handed to a worker thread.
class Queue {
 public:
  // Takes over the caller's reference without adding one; whoever pops the sample releases it. The
  // queue has no upper limit, so this never waits for the decoder.
  void Push(IMediaSample* s) {
    {
      std::lock_guard lock(mutex_);
      samples_.push_back(s);
    }
    cond_.notify_one();
  }
  // Call after the last Push. Samples already queued are still handed out before Pop returns null.
  void Close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    cond_.notify_all();
  }
  // Null once closed and empty.
  IMediaSample* Pop() {
    // Testing samples_ before closed_ matters: a closed queue with samples left must be drained,
    // not abandoned.
    std::unique_lock lock(mutex_);
    cond_.wait(lock, [&] { return !samples_.empty() || closed_; });
    if (samples_.empty()) return nullptr;
    IMediaSample* s = samples_.front();
    samples_.pop_front();
    return s;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<IMediaSample*> samples_;
  bool closed_ = false;
};

// The shared state of a run and the context pointer for the demultiplexer and stage callbacks.
// Samples go from Notify through a queue to a decoding worker, and come back decoded through
// Picture or Pcm.
struct Run {
  ISDBDemuxer* demuxer = nullptr;
  Queue video_queue, audio_queue;
  std::unique_ptr<File> yuv, pcm, csv;
  // Picture, Pcm and OnEvent write to the same csv; the lock keeps their lines whole.
  std::mutex csv_mutex;
  int32_t video_type = kVideoDecodeMpeg2;
  std::atomic<int64_t> last_output{0};  // steady-clock milliseconds of the last output
  std::unique_ptr<AudioRendererX> renderer;
  // Set once the renderer has been initialised and started; while it is false, each PCM block
  // tries again.
  bool rendering = false;
  // Scratch space for Picture, kept between calls so that pictures of equal size need no new
  // allocation.
  std::vector<uint8_t> frame;

  void Touch() {
    last_output = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  }

  // Fetches the sample that became ready and passes its reference to the worker's queue, so
  // decoding does not run inside the demultiplexer's callback. PCR samples are fetched and
  // released without further use.
  static void Notify(void* context, IsdbDemuxerOutputType type) {
    auto* self = static_cast<Run*>(context);
    IMediaSample* s = nullptr;
    if (type == kIsdbDemuxerOutputVideo) {
      self->demuxer->GetVideoEs(&s);
      if (s) self->video_queue.Push(s);
    } else if (type == kIsdbDemuxerOutputAudio) {
      self->demuxer->GetAudioEs(&s);
      if (s) self->audio_queue.Push(s);
    } else if (type == kIsdbDemuxerOutputPcr) {
      self->demuxer->GetPcr(&s);
      if (s) s->Release();
    }
  }

  static void OnFrame(void* context, IMediaSample* sample) {
    static_cast<Run*>(context)->Picture(sample);
  }
  static void OnEvent(void* context, VideoDecodeEventType type, int32_t* value) {
    auto* self = static_cast<Run*>(context);
    if (!self->csv->f) return;
    std::lock_guard lock(self->csv_mutex);
    // An event without a value is written as -1.
    std::fprintf(self->csv->f, "event,%d,%d\n", static_cast<int>(type), value ? *value : -1);
  }
  static void OnPcm(void* context, IMediaSample* sample, bool) {
    static_cast<Run*>(context)->Pcm(sample);
  }

  void Picture(IMediaSample* s) {
    Touch();
    long long time = 0;
    s->GetSampleTime(&time);
    uint32_t w = 0, h = 0, stride = 0;
    s->GetUint32(kKvlWidth, &w);
    s->GetUint32(kKvlHeight, &h);
    s->GetUint32(kKvlTextureStride, &stride);
    if (csv->f) {
      std::lock_guard lock(csv_mutex);
      std::fprintf(csv->f, "video,%lld,%u,%u\n", time, w, h);
    }
    // The times line is written before this point, so --times works without --video.
    if (!yuv->f) return;
    CComPtr<IMediaBuffer> b;
    if (!MediaSucceeded(s->GetBuffer(&b)) || !b) return;
    unsigned char* d = nullptr;
    unsigned long max = 0, len = 0;
    if (!MediaSucceeded(b->Lock(&d, &max, &len))) return;
    const uint32_t cw = w / 2, ch = h / 2;
    // The Cr half of a chroma row: MPEG-2 textures keep it a macroblock-aligned half width on.
    const uint32_t cr = video_type == kVideoDecodeMpeg2 ? (w + 15) / 16 * 8 : cw;
    // Each chroma row holds Cb at its start and Cr at cr. For an MPEG-2 width of 1000, cw is 500
    // but cr is 1015 / 16 * 8 = 504, so 4 padding bytes lie between them. A picture whose rows
    // would reach past the buffer or the stride is not written.
    if (size_t{h + ch} * stride <= len && cr + cw <= stride) {
      // Tight I420: 1440x540 takes 777,600 luma bytes and two chroma planes of 194,400, together
      // 1,166,400.
      frame.resize(size_t{w} * h + 2 * size_t{cw} * ch);
      uint8_t* u = frame.data() + size_t{w} * h;
      uint8_t* v = u + size_t{cw} * ch;
      for (uint32_t r = 0; r < h; ++r)
        std::memcpy(&frame[size_t{r} * w], d + size_t{r} * stride, w);
      // Chroma rows follow the h luma rows at the same stride; each is split into the separate U
      // and V planes.
      for (uint32_t r = 0; r < ch; ++r) {
        const uint8_t* row = d + size_t{h + r} * stride;
        std::memcpy(u + size_t{r} * cw, row, cw);
        std::memcpy(v + size_t{r} * cw, row + cr, cw);
      }
      std::fwrite(frame.data(), 1, frame.size(), yuv->f);
    }
    b->Unlock();
  }

  void Pcm(IMediaSample* s) {
    Touch();
    long long time = 0;
    s->GetSampleTime(&time);
    uint32_t channels = 0, rate = 0;
    s->GetUint32(kAudioChannel, &channels);
    s->GetUint32(kAudioFrequency, &rate);
    bool discontinuity = false;
    s->GetDiscontinuity(&discontinuity);
    CComPtr<IMediaBuffer> b;
    if (!MediaSucceeded(s->GetBuffer(&b)) || !b) return;
    unsigned long len = 0;
    // The length is read without locking, as the csv line needs it even when no PCM file is
    // written.
    b->GetCurrentLength(&len);
    if (csv->f) {
      std::lock_guard lock(csv_mutex);
      std::fprintf(csv->f, "audio,%lld,%lu,%u,%u,%d\n", time, len, channels, rate,
                   discontinuity ? 1 : 0);
    }
    unsigned char* d = nullptr;
    unsigned long max = 0;
    if (pcm->f && len && MediaSucceeded(b->Lock(&d, &max, &len))) {
      std::fwrite(d, 1, len, pcm->f);
      b->Unlock();
    }
    if (renderer) {
      // The renderer is set up from the first PCM block, since its Init takes a sample. That same
      // block is then rendered too, so the sound loses nothing at the start.
      if (!rendering) {
        AudioRendererInitInfo info;
        info.sample = s;
        rendering =
            IsStreamSuccess(renderer->Init(&info)) && IsStreamSuccess(renderer->StartRendering());
        if (rendering) renderer->SetMute(kMuteOff);
      }
      if (rendering) renderer->Render(s);
    }
  }
};

// Feeds the whole file to the demultiplexer in its own input samples.
void FeedFile(ISDBDemuxer* d, FILE* f) {
  for (;;) {
    IMediaSample* s = nullptr;
    // A failed request or a null sample ends the feeding early, without an error to the caller.
    if (d->GetInputSample(&s) != demux_result::kOk || !s) return;
    IMediaBuffer* b = nullptr;
    s->GetBuffer(&b);
    unsigned char* data = nullptr;
    unsigned long max = 0, cur = 0;
    b->Lock(&data, &max, &cur);
    // The buffer's capacity sets the read size. The length is set to what was really read, so a
    // short last block carries no stale bytes.
    const size_t n = std::fread(data, 1, max, f);
    b->Unlock();
    b->SetCurrentLength(n);
    b->Release();
    // At the end of the file the empty sample is not fed, but its reference is still released
    // below.
    if (n) d->InputTsData(s);
    s->Release();
    if (n == 0) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  FILE* in = std::fopen(o.in.c_str(), "rb");
  if (!in) Usage("cannot read the input");
  Service sv;
  if (!FindService(in, &sv)) {
    std::fprintf(stderr, "ts-decode: no PAT and PMT found\n");
    return 1;
  }
  // FindService consumed packets from the start; the demultiplexer needs them as well.
  std::rewind(in);

  // Declared before the decoders and so destroyed after them: their callbacks hold its address,
  // also on the early returns below.
  Run run;
  run.yuv = std::make_unique<File>(o.video, "wb");
  run.pcm = std::make_unique<File>(o.audio, "wb");
  run.csv = std::make_unique<File>(o.times, "w");
  if ((!o.video.empty() && !run.yuv->f) || (!o.audio.empty() && !run.pcm->f) ||
      (!o.times.empty() && !run.csv->f)) {
    std::fprintf(stderr, "ts-decode: cannot write an output\n");
    return 1;
  }
  if (!o.alsa.empty()) {
    // The device is chosen before the renderer is created; playback itself starts with the first
    // PCM block.
    zeph::audio::setAlsaDevice(o.alsa);
    run.renderer = std::make_unique<AudioRendererX>();
  }
  run.video_type = sv.video_type == 0x1B ? kVideoDecodeH264 : kVideoDecodeMpeg2;

  VideoDecoderKorvelCpu video;
  AudioDecoderKorvel audio;
  // Without a PID the stage is not initialised.
  if (sv.video != 0xFFFF) {
    VideoDecoderInitInfo info;
    info.decode_type = run.video_type;
    info.frame_callback = &Run::OnFrame;
    info.frame_context = &run;
    info.event_callback = &Run::OnEvent;
    info.event_context = &run;
    if (!IsStreamSuccess(video.Init(&info))) {
      std::fprintf(stderr, "ts-decode: the video stage did not start\n");
      return 1;
    }
  }
  if (sv.audio != 0xFFFF) {
    AudioDecoderInitInfo info;
    info.decode_callback = &Run::OnPcm;
    info.decode_context = &run;
    if (!IsStreamSuccess(audio.Init(&info))) {
      std::fprintf(stderr, "ts-decode: the audio stage did not start\n");
      return 1;
    }
  }

  ISDBDemuxer* d = ISDBDemuxer::CreateISDBDemuxer(kStreamLayerModeFullseg);
  if (!d || !IsStreamSuccess(d->Init())) {
    std::fprintf(stderr, "ts-decode: the demultiplexer did not start\n");
    return 1;
  }
  run.demuxer = d;
  d->SetTsPacketType(kTsPacket188);
  // The notifier, its context and the PIDs are in place before streaming starts, so the first
  // output finds its queue.
  d->SetOutputNotifier(&Run::Notify, &run);
  d->SetVideoPid(sv.video);
  d->SetAudioPid(sv.audio);
  d->SetPcrPid(sv.pcr);
  d->StartStreaming();

  // One worker per stream, so slow picture decoding does not hold up the sound. Each ends when its
  // queue is closed and empty, and releases the reference it got from Pop.
  std::thread video_worker([&] {
    while (IMediaSample* s = run.video_queue.Pop()) {
      video.Decode(s, false);
      s->Release();
    }
  });
  std::thread audio_worker([&] {
    while (IMediaSample* s = run.audio_queue.Pop()) {
      audio.Decode(s, false);
      s->Release();
    }
  });

  FeedFile(d, in);
  std::fclose(in);
  while (!d->IsEmptyTSInputBuffer()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The PES under way of each output is handed over only by the next: take what is held.
  d->SetOutputNotifier(nullptr, nullptr);
  // s is cleared before every call, so a pointer already pushed cannot be taken for a new sample.
  for (IMediaSample* s = nullptr; d->GetVideoEs(&s) == demux_result::kOk && s; s = nullptr)
    run.video_queue.Push(s);
  for (IMediaSample* s = nullptr; d->GetAudioEs(&s) == demux_result::kOk && s; s = nullptr)
    run.audio_queue.Push(s);
  // Closing comes after the last push and before the joins; without it the workers would wait in
  // Pop forever.
  run.video_queue.Close();
  run.audio_queue.Close();
  video_worker.join();
  audio_worker.join();
  // The stages' own threads finish what they hold: wait until nothing came for a moment.
  run.Touch();
  // Each picture or PCM block moves last_output forward, so the loop ends once more than 100 ms
  // pass without one. The Touch before it starts the count afresh, even if the last output is long
  // past.
  for (;;) {
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (now - run.last_output > 100) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (run.renderer && run.rendering) {
    // Gives the output queue at most 2000 steps of 5 ms, about 10 seconds, so a stalled device
    // cannot hang the program.
    for (int i = 0; i < 2000 && run.renderer->Output().QueuedFrames() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The device still holds the last of the sound: closing now would cut it off. Wait until
    // what was handed over has been heard (silence queued after it may still be held).
    const int64_t pending = run.renderer->Output().PendingUs();
    // The wait is in microseconds and capped at 2 seconds.
    if (pending > 0)
      std::this_thread::sleep_for(std::chrono::microseconds(std::min<int64_t>(pending, 2000000)));
  }
  // The decoding stages stop before the renderer, because Pcm, called from the audio stage, uses
  // it.
  video.Terminate();
  audio.Terminate();
  if (run.renderer) run.renderer->Terminate();
  d->StopStreaming();
  d->Terminate();
  ISDBDemuxer::DestroyISDBDemuxer(d);
  return 0;
}
