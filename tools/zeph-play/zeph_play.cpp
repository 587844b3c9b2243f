// zeph-play --mode 1|2|3|50|51 [--port N] [--frequency HZ] [--record DIR]
//           [--recording DIR INDEX] [--segment-mode M@SECONDS ...] [--seconds S] [--frames DIR]
//           [--pcm FILE | --alsa DEVICE] [--seek-bench N] [--rate TENTHS]
//
// Plays through the stream graph: live from the tuner stick on the loopback bridge (tuned to
// --frequency), or a recording of DIR's list. Takes the television service from the PAT and
// PMT the players' section filters deliver (a one-segment player takes the one whose PMT is on
// 0x1FC8-0x1FCF), draws pictures on an EGL video layer, shown in a window where a display exists
// (DISPLAY), else offscreen, and plays sound in real time (or on ALSA). Prints every event with
// its monotonic time ("event <player> <type> <value> <seconds>"), the seconds from tuning to the
// first sound and picture, the A/V offset of each white flash against its 1 kHz beep with how far
// a starved machine may have moved its picture and its sound and how late the picture came
// after its due time ("mark <flash s> <beep s> <ms> <picture starved ms> <sound starved ms>
// <picture late ms>"), each time the sound ran dry ("underrun <s> <dry ms> <starved ms>"),
// queue-pressure notices, dropped chunks, pictures presented and processor
// seconds per second played. Pictures on the layer are reported as "shown <player> WxH <seconds>"
// when the player or the size changes and every half second otherwise. The start, each segment
// change and the stop print "started", "segment-mode M" and "stopped" with the result and the
// times the call was made and returned, then "state": which players stream and whether the stick
// does. --pcm writes what is heard: every player's sound mixed, each sample at the time it plays
// (48 kHz, stereo, signed 16-bit), from the time "pcm-start" prints. With --seek-bench N a
// recording is paused after two seconds and sought N times across its length; each seek prints
// the milliseconds until its call returned and until its picture was shown ("seek ...").
// With --rate a recording is paused once its service is found, given the play rate in tenths
// (the player takes it only while a recording plays or is paused) and played on: "rate TENTHS
// <result> <seconds>".
// ZEPH_PLAY_FLASH_DELAY_MS holds each flash back that long after it was presented (to see that a
// late picture shows in its mark).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "native/control/NativeTransportInterface/NativeTransportImpl.h"
#include "native/control/NativeTransportInterface/NativeTransporterUSB/USBServer.h"
#include "native/control/NativeTransportInterface/TsQueue/TsQueue.h"
#include "native/control/RecordingStore/RecordingStoreTransport.h"
#include "native/stream/src/AVPlayer/AVDeviceFactory.h"
#include "native/stream/src/StreamGraph/Stream.h"
#include "native/stream/src/UsbTuner/UsbTuner.h"
#include "platform/audio/audio_output.h"
#include "platform/log/log.h"
#include "platform/runloop/runloop.h"
#include "tools/testsupport/heard_sound.h"
#include "tools/testsupport/offscreen_av.h"
#include "tools/testsupport/realtime_sink.h"
#include "tools/testsupport/starvation.h"

namespace {

struct Options {
  int mode = 1;
  int port = USBServer::kDefaultPort;
  int frequency = 473142857;
  std::string record, recording, frames, pcm, alsa;
  int index = 0;
  std::vector<std::pair<int, double>> segment_modes;  // mode, seconds after the start
  double seconds = -1;                                // live: 10 s; a recording: to its end
  int seek_bench = 0;
  int rate = 0;  // tenths; 0: the player's own
};

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "zeph-play: %s\nusage: zeph-play --mode 1|2|3|50|51 [--port N] [--frequency HZ] "
               "[--record DIR] [--recording DIR INDEX] [--segment-mode M@SECONDS ...] "
               "[--seconds S] [--frames DIR] [--pcm FILE | --alsa DEVICE] [--seek-bench N] "
               "[--rate TENTHS]\n",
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
    if (a == "--mode") {
      o.mode = std::atoi(value().c_str());
    } else if (a == "--port") {
      o.port = std::atoi(value().c_str());
    } else if (a == "--frequency") {
      o.frequency = std::atoi(value().c_str());
    } else if (a == "--record") {
      o.record = value();
    } else if (a == "--recording") {
      o.recording = value();
      o.index = std::atoi(value().c_str());
    } else if (a == "--segment-mode") {
      const std::string v = value();
      const size_t at = v.find('@');
      if (at == std::string::npos) Usage("--segment-mode wants M@SECONDS");
      o.segment_modes.emplace_back(std::atoi(v.c_str()), std::atof(v.c_str() + at + 1));
    } else if (a == "--seconds") {
      o.seconds = std::atof(value().c_str());
    } else if (a == "--frames") {
      o.frames = value();
    } else if (a == "--pcm") {
      o.pcm = value();
    } else if (a == "--alsa") {
      o.alsa = value();
    } else if (a == "--rate") {
      o.rate = std::atoi(value().c_str());
      if (o.rate <= 0) Usage("--rate wants tenths above 0");
    } else if (a == "--seek-bench") {
      o.seek_bench = std::atoi(value().c_str());
    } else {
      Usage("unknown option");
    }
  }
  if (o.mode != 1 && o.mode != 2 && o.mode != 3 && o.mode != 50 && o.mode != 51)
    Usage("mode 1, 2, 3, 50 or 51");
  if ((o.mode == 50 || o.mode == 51) == o.recording.empty())
    Usage("modes 50 and 51 play a --recording, the others the stick");
  if (o.rate > 0 && o.recording.empty()) Usage("--rate plays a --recording (modes 50 and 51)");
  if (!o.pcm.empty() && !o.alsa.empty()) Usage("--pcm and --alsa exclude each other");
  if (o.seek_bench > 0 && o.recording.empty()) Usage("--seek-bench seeks in a --recording");
  return o;
}

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + t.tv_nsec / 1e9;
}

std::mutex g_print;
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Print(const char* format, ...) {
  std::lock_guard<std::mutex> l(g_print);
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fflush(stdout);
}

bool IsOnesegPmt(uint16_t pid) { return pid >= 0x1FC8 && pid <= 0x1FCF; }

// One player of the graph: its service from the sections, what it showed and heard.
struct Player {
  explicit Player(const char* label) : name(label) {}
  const char* name;
  StreamPlayer* player = nullptr;
  bool oneseg = false;
  std::mutex mutex;
  std::condition_variable cond;
  uint16_t pmt = 0xFFFF, pcr = 0xFFFF, video = 0xFFFF, audio = 0xFFFF;
  uint16_t service = 0xFFFF;  // its program number in the PAT
  bool have_pids = false;
  bool ended = false;
  double first_audio = -1, first_picture = -1, last_picture = -1;
  uint64_t pictures = 0;
  bool bright = false;
  unsigned long long clock = 0;  // the player's clock at the last look, 90 kHz
  bool have_clock = false;
  zeph::test::WaitWatch* watch = nullptr;
  int64_t flash_delay_us = 0;
  std::vector<zeph::test::WaitWatch::Moment> flashes;
  std::string frames;

  static void Event(void* user, StreamLayerEvenType event, void* payload) {
    auto* self = static_cast<Player*>(user);
    const double t = Now();
    const int value = payload ? *static_cast<int32_t*>(payload) : -1;
    {
      std::lock_guard<std::mutex> l(self->mutex);
      if (event == kStreamEventFirstAudioFrame && self->first_audio < 0) self->first_audio = t;
      if (event == kStreamEventFirstVideoFrame && self->first_picture < 0) self->first_picture = t;
      if (event == kStreamEventEndOfStream) self->ended = true;
    }
    Print("event %s %d %d %.6f\n", self->name, int(event), value, t);
  }

  // PAT, then the chosen service's PMT.
  static void Section(uint16_t pid, const uint8_t* s, uint32_t length, void* user) {
    auto* self = static_cast<Player*>(user);
    if (length < 12) return;
    const size_t end = std::min<size_t>(length, 3 + (size_t(s[1] & 0x0F) << 8 | s[2])) - 4;
    std::lock_guard<std::mutex> l(self->mutex);
    if (pid == 0 && s[0] == 0x00 && self->pmt == 0xFFFF) {
      uint16_t first = 0xFFFF, chosen = 0xFFFF, first_number = 0xFFFF, chosen_number = 0xFFFF;
      for (size_t i = 8; i + 4 <= end; i += 4) {
        const uint16_t number = uint16_t(s[i] << 8 | s[i + 1]);
        if (number == 0) continue;  // the network PID
        const uint16_t pmt = uint16_t((s[i + 2] & 0x1F) << 8 | s[i + 3]);
        if (first == 0xFFFF) {
          first = pmt;
          first_number = number;
        }
        if (chosen == 0xFFFF && IsOnesegPmt(pmt) == self->oneseg) {
          chosen = pmt;
          chosen_number = number;
        }
      }
      self->pmt = chosen != 0xFFFF ? chosen : first;
      self->service = chosen != 0xFFFF ? chosen_number : first_number;
      self->cond.notify_all();
    } else if (pid == self->pmt && s[0] == 0x02 && !self->have_pids && end > 12) {
      self->pcr = uint16_t((s[8] & 0x1F) << 8 | s[9]);
      size_t i = 12 + (size_t(s[10] & 0x0F) << 8 | s[11]);
      while (i + 5 <= end) {
        const uint8_t type = s[i];
        const uint16_t es = uint16_t((s[i + 1] & 0x1F) << 8 | s[i + 2]);
        if ((type == 0x02 || type == 0x1B) && self->video == 0xFFFF) self->video = es;
        if (type == 0x0F && self->audio == 0xFFFF) self->audio = es;
        i += 5 + (size_t(s[i + 3] & 0x0F) << 8 | s[i + 4]);
      }
      self->have_pids = true;
      self->cond.notify_all();
    }
  }

  static IsdbDemuxerSectionHandlerInfo Filter(uint16_t pid, void* user) {
    IsdbDemuxerSectionHandlerInfo info;
    info.enable = true;
    info.pid = pid;
    info.notify = &Player::Section;
    info.user = user;
    return info;
  }

  // Waits for the service and gives its PIDs to the player.
  bool Select(double limit) {
    player->CreateSectionFilter();
    IsdbDemuxerSectionHandlerInfo pat = Filter(0, this);
    player->SetSectionFilter({1, &pat});
    std::unique_lock<std::mutex> l(mutex);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    if (!cond.wait_until(l, until, [&] { return pmt != 0xFFFF; })) return false;
    const uint16_t pmt_pid = pmt;
    l.unlock();
    IsdbDemuxerSectionHandlerInfo filters[2] = {Filter(0, this), Filter(pmt_pid, this)};
    filters[0].enable = false;
    player->SetSectionFilter({2, filters});
    l.lock();
    if (!cond.wait_until(l, until, [&] { return have_pids; })) return false;
    l.unlock();
    Apply();
    Print("service %s pmt 0x%04x video 0x%04x audio 0x%04x pcr 0x%04x\n", name, pmt, video, audio,
          pcr);
    return true;
  }

  // Reports the player's clock going back by more than a second (a looped broadcast).
  void WatchClock() {
    unsigned long long pcr = 0;
    auto* av = static_cast<AVPlayerImple*>(player->GetAVPlayer());
    if (!av || !IsStreamSuccess(av->GetPcr(&pcr))) return;
    if (have_clock && pcr + 90000 < clock) Print("clock-back %s %.6f\n", name, Now());
    clock = pcr;
    have_clock = true;
  }

  void Apply() {
    player->SetVideoPid(video);
    player->SetAudioPid(audio);
    player->SetPcrPid(pcr);
    player->SetRecordVideoPids(1, &video);
    player->SetRecordAudioPids(1, &audio);
  }

  void Presented(IMediaSample* sample) {
    watch->watchThisThread();
    uint32_t w = 0, h = 0, stride = 0;
    sample->GetUint32(kKvlWidth, &w);
    sample->GetUint32(kKvlHeight, &h);
    sample->GetUint32(kKvlTextureStride, &stride);
    IMediaBuffer* raw = nullptr;
    unsigned char* d = nullptr;
    unsigned long max = 0, len = 0;
    bool now_bright = false;
    if (MediaSucceeded(sample->GetBuffer(&raw)) && raw) {
      if (MediaSucceeded(raw->Lock(&d, &max, &len))) {
        uint64_t sum = 0;
        if (size_t(stride) * h <= len && w <= stride)
          for (uint32_t y = 0; y < h; y += 4)
            for (uint32_t x = 0; x < w; x += 4) sum += d[size_t(y) * stride + x];
        raw->Unlock();
        const uint64_t n = uint64_t((h + 3) / 4) * ((w + 3) / 4);
        now_bright = n && sum / n > 200;
      }
      raw->Release();
    }
    if (now_bright && !bright && flash_delay_us > 0)
      std::this_thread::sleep_for(std::chrono::microseconds(flash_delay_us));
    const auto moment = watch->moment(zeph::test::monotonicUs());
    const double t = moment.at_us / 1e6;
    std::lock_guard<std::mutex> l(mutex);
    ++pictures;
    last_picture = t;
    cond.notify_all();
    if (now_bright && !bright) flashes.push_back(moment);
    bright = now_bright;
    if (pictures == 1) Print("picture %s %ux%u %.6f\n", name, w, h, t);
  }
};

// What the layer shows: the pictures of the player that holds it, reported when the player or
// the size changes and every half second otherwise.
struct Screen {
  std::atomic<const Player*> holder{nullptr};
  std::mutex mutex;
  const Player* last = nullptr;
  uint32_t width = 0, height = 0;
  double at = -1;

  void Presented(const Player& pl, IMediaSample* sample, double t) {
    if (holder.load() != &pl) return;
    uint32_t w = 0, h = 0;
    sample->GetUint32(kKvlWidth, &w);
    sample->GetUint32(kKvlHeight, &h);
    std::lock_guard<std::mutex> l(mutex);
    if (last == &pl && w == width && h == height && t - at < 0.5) return;
    last = &pl;
    width = w;
    height = h;
    at = t;
    Print("shown %s %ux%u %.6f\n", pl.name, w, h, t);
  }
};

int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

double ProcessorSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
         u.ru_stime.tv_usec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  const bool live = o.recording.empty();
  // The process clock from here on; pictures wait on the software renderer's workers.
  zeph::test::WaitWatch watch({"llvmpipe"});
  const char* flash_delay = std::getenv("ZEPH_PLAY_FLASH_DELAY_MS");

  // Queue-pressure notices of the players come as log lines.
  std::atomic<int> near_drop{0};
  zeph::log::setSink([&](zeph::log::Level, std::string_view tag, std::string_view text) {
    if (tag == "StreamPlayer" && text.find("near to drop") != std::string_view::npos) {
      if (text.find("no longer") == std::string_view::npos) ++near_drop;
      Print("notice %.*s %.6f\n", int(text.size()), text.data(), Now());
    } else {
      std::fprintf(stderr, "%.*s: %.*s\n", int(tag.size()), tag.data(), int(text.size()),
                   text.data());
    }
  });
  zeph::log::setThreshold(zeph::log::Level::Debug);

  FILE* pcm = nullptr;
  if (!o.pcm.empty() && !(pcm = std::fopen(o.pcm.c_str(), "wb"))) Usage("cannot write --pcm");
  std::unique_ptr<zeph::test::HeardSound> heard;
  if (!o.alsa.empty()) {
    zeph::audio::setAlsaDevice(o.alsa);
  } else if (pcm) {
    const double origin = Now();
    heard = std::make_unique<zeph::test::HeardSound>(pcm, origin);
    Print("pcm-start %.6f\n", origin);
    zeph::avplayer::setAudioOutputFactory([h = heard.get()](const zeph::audio::PcmFormat& format,
                                                            zeph::audio::OutputCallback callback) {
      return std::make_unique<zeph::audio::OutputQueue>(
          format, std::move(callback), std::make_unique<zeph::test::HeardSink>(format, h));
    });
  } else {
    zeph::test::playSoundInRealTime(nullptr);
  }
  if (!o.frames.empty()) std::filesystem::create_directories(o.frames);

  zeph::test::OffscreenVideo video(1280, 720, zeph::gl::Context::Surface::kWindowWhereDisplayed);
  if (!video.drawable()) std::fprintf(stderr, "zeph-play: the video layer has no frame buffer\n");

  std::unique_ptr<NativeTransportImpl> transport;
  std::unique_ptr<zrl::ReadStream> in;
  std::unique_ptr<zrl::WriteStream> out;
  if (live) {
    const int fd = Connect(o.port);
    if (fd < 0) {
      std::fprintf(stderr, "zeph-play: no bridge on port %d\n", o.port);
      return 1;
    }
    transport = std::make_unique<NativeTransportImpl>();
    zrl::createStreamPairWithSocket(fd, &in, &out);
    transport->setStream(in.get(), out.get());
    transport->setRecordWriterOps(recstore::transportWriterOps());  // recordings to the store
  }

  IStream* graph = nullptr;
  uint32_t r = IStream::CreateInstance(StreamLayerMode(o.mode), &graph);
  if (!IsStreamSuccess(r)) {
    std::fprintf(stderr, "zeph-play: no graph for mode %d (0x%08x)\n", o.mode, r);
    return 1;
  }
  Player players[2] = {Player("main"), Player("sub")};
  IStreamPlayer* p = nullptr;
  graph->GetStreamPlayer(&p, false);
  players[0].player = static_cast<StreamPlayer*>(p);
  players[0].oneseg = o.mode == 2 || o.mode == 50;
  p = nullptr;
  const bool with_sub = graph->GetStreamPlayer(&p, true) == 0x00010000;
  players[1].player = static_cast<StreamPlayer*>(p);
  players[1].oneseg = true;
  Screen screen;
  const KvRect view{0, 0, 1280, 720};
  void* const surface = zeph::test::OffscreenVideo::surface();
  for (Player& pl : players) {
    if (!pl.player) continue;
    pl.player->SetCallBack(&Player::Event, &pl);
    pl.watch = &watch;
    if (flash_delay) pl.flash_delay_us = int64_t(std::atof(flash_delay) * 1000);
    auto* av = static_cast<AVPlayerImple*>(pl.player->GetAVPlayer());
    av->SetPresentObserver([&pl, &o, &screen](IMediaSample* sample, int64_t) {
      pl.Presented(sample);
      screen.Presented(pl, sample, Now());
      if (!o.frames.empty()) {
        int w = 0, h = 0;
        const auto rgba = zeph::test::readPicture(pl.player, &w, &h);
        long long t = 0;
        sample->GetSampleTime(&t);
        zeph::test::writePpm(o.frames + "/" + pl.name + "-" + std::to_string(t) + ".ppm", rgba, w,
                             h);
      }
    });
  }
  // The presented player draws on the layer; the other one keeps none.
  auto present = [&](int segment_mode) {
    const bool sub_shown = with_sub && (segment_mode == 2 || segment_mode == 3);
    screen.holder = &players[sub_shown ? 1 : 0];
    players[0].player->SetVideoOutputPosition(sub_shown ? nullptr : surface, view, view, view, 0);
    if (with_sub)
      players[1].player->SetVideoOutputPosition(sub_shown ? surface : nullptr, view, view, view, 0);
  };
  present(0);
  // Which players stream, and whether the stick does (-1: no stick).
  auto state = [&] {
    Print("state main %d sub %d stick %d %.6f\n", int(players[0].player->IsStreaming()),
          with_sub ? int(players[1].player->IsStreaming()) : -1,
          transport ? int(transport->isStreaming()) : -1, Now());
  };

  ILocalTuner* tuner = nullptr;
  IFSRecControl* fsrec = nullptr;
  ISdControl* sdrec = nullptr;
  graph->QueryInterface(IID_IFSRecControl, reinterpret_cast<void**>(&fsrec));
  graph->QueryInterface(IID_ISdControl, reinterpret_cast<void**>(&sdrec));
  if (live) {
    graph->QueryInterface(IID_ILocalTuner, reinterpret_cast<void**>(&tuner));
    tuner->SetTunerOptionalObject(transport.get());
    graph->SetTunerOptionalObjectFS(transport.get());
  } else {
    // The recording at the index of the folder's list.
    int count = 0;
    uint32_t number = 0;
    if (o.mode == 51 && fsrec) {
      FSRecInitInfo init{o.recording.c_str(), 0};
      fsrec->Initialize(&init);
      fsrec->SetContentPathList({o.recording});
      fsrec->GetNumOfProgram(&count);
      auto info = std::make_unique<FSRecProgramInfo>();
      if (o.index < count && IsStreamSuccess(fsrec->GetProgramInfo(o.index, info.get())))
        number = static_cast<uint32_t>(info->info.programNo);
      uint16_t service = 0;
      r = fsrec->SetProgramNo(number, 1, &service);
    } else if (sdrec) {
      sdrec->Initialize(o.recording.c_str());
      sdrec->SetContentPathList({o.recording});
      sdrec->GetNumOfProgram(&count);
      auto info = std::make_unique<SdProgramInfo>();
      if (o.index < count && IsStreamSuccess(sdrec->GetProgramInfo(o.index, info.get())))
        number = static_cast<uint32_t>(info->programNo);
      uint16_t service = 0;
      r = sdrec->SetProgramNo(number, 1, &service);
    }
    if (o.index >= count || !IsStreamSuccess(r)) {
      std::fprintf(stderr, "zeph-play: no recording %d in %s (%d listed)\n", o.index,
                   o.recording.c_str(), count);
      return 1;
    }
  }

  const double tuned = Now();
  if (tuner) {
    ILocalTunerChannelInfo channel;
    channel.frequency = o.frequency;
    r = tuner->SetChannel(channel);
    if (!IsStreamSuccess(r)) {
      std::fprintf(stderr, "zeph-play: tuning failed (0x%08x)\n", r);
      return 1;
    }
  }
  Print("tuned %.6f\n", tuned);
  const double cpu_start = ProcessorSeconds();
  double asked = Now();
  r = graph->StartStreaming();
  if (!IsStreamSuccess(r)) {
    std::fprintf(stderr, "zeph-play: the graph did not start (0x%08x)\n", r);
    return 1;
  }
  Print("started 0x%08x %.6f %.6f\n", r, asked, Now());
  state();
  if (!players[0].Select(10)) {
    std::fprintf(stderr, "zeph-play: no television service found\n");
    return 1;
  }
  // A recording read on while its service was looked for is read again from its start by the
  // player itself once its streams are chosen: no seek of ours.
  if (!live && o.rate > 0) {
    // The rate is set while paused, then the recording plays on.
    players[0].player->Pause();
    r = players[0].player->SetPlayRate(static_cast<uint32_t>(o.rate));
    Print("rate %d 0x%08x %.6f\n", o.rate, r, Now());
    players[0].player->Play();
  }

  // Seeks in a paused recording, each showing the picture it lands on.
  if (o.seek_bench > 0) {
    Player& pl = players[0];
    std::this_thread::sleep_for(std::chrono::seconds(2));
    int64_t duration = 0;
    pl.player->GetDuration(&duration);
    r = pl.player->Pause();
    std::vector<double> calls, shown;
    for (int i = 0; i < o.seek_bench; ++i) {
      const int64_t target = duration * (i % 2 ? o.seek_bench - i : i + 1) / (o.seek_bench + 1);
      uint64_t before;
      {
        std::lock_guard<std::mutex> l(pl.mutex);
        before = pl.pictures;
      }
      const double t0 = Now();
      r = pl.player->Seek(kSeekFromStart, target);
      const double t1 = Now();
      std::unique_lock<std::mutex> l(pl.mutex);
      const bool got =
          pl.cond.wait_for(l, std::chrono::seconds(3), [&] { return pl.pictures > before; });
      const double t2 = got ? pl.last_picture : -1;
      l.unlock();
      int64_t at = -1;
      pl.player->GetCurrentPosition(&at);
      calls.push_back((t1 - t0) * 1000);
      if (got) shown.push_back((std::max(t2, t0) - t0) * 1000);
      Print("seek %lld %lld 0x%08x %.1f %.1f\n", static_cast<long long>(target),
            static_cast<long long>(at), r, (t1 - t0) * 1000, got ? (t2 - t0) * 1000 : -1.0);
    }
    auto median = [](std::vector<double> v) {
      if (v.empty()) return -1.0;
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    Print("seek-median %.1f %.1f shown %zu of %d\n", median(calls), median(shown), shown.size(),
          o.seek_bench);
    std::lock_guard<std::mutex> l(pl.mutex);
    pl.ended = true;  // the run ends here
  }

  if (!o.record.empty()) {
    std::filesystem::create_directories(o.record);
    SdRecordStartInfo info{};
    info.startTime = static_cast<uint64_t>(std::time(nullptr));
    // The recorders follow the recorded service's own tables (a one-segment service's PMT PID
    // comes from its id).
    {
      std::lock_guard<std::mutex> l(players[0].mutex);
      info.serviceId = players[0].service != 0xFFFF ? players[0].service : 1;
    }
    info.profile = o.mode == 2 ? 4097 : 4098;
    int result = 0;
    if (o.mode == 2 && sdrec) {
      sdrec->Initialize(o.record.c_str());
      sdrec->SetContentPathList({o.record});
      r = sdrec->StartRecord(&info, &result, 1);
    } else if (fsrec) {
      FSRecInitInfo init{o.record.c_str(), 0};
      fsrec->Initialize(&init);
      fsrec->SetContentPathList({o.record});
      r = fsrec->StartRecord(&info, &result, 1);
    }
    Print("record 0x%08x %.6f\n", r, Now());
  }

  // Segment changes at their times; the end of a recording ends the run. A recording plays to its
  // end unless --seconds limits it, with its duration and room for the start as a watchdog.
  double limit = o.seconds;
  if (limit < 0 && !live) {
    uint32_t duration = 0;
    if (o.mode == 51 && fsrec)
      static_cast<FSRecControl*>(fsrec)->GetDurationMsec(&duration);
    else if (sdrec)
      static_cast<SdControl*>(sdrec)->GetDurationMsec(&duration);
    limit = duration / 1000.0 * 1.5 + 30;
  } else if (limit < 0) {
    limit = 10;
  }
  const double start = Now();
  size_t next = 0;
  while (Now() - start < limit) {
    if (next < o.segment_modes.size() && Now() - start >= o.segment_modes[next].second) {
      const int m = o.segment_modes[next].first;
      bool was_streaming[2] = {};
      for (int i = 0; i < 2; ++i)
        was_streaming[i] = players[i].player && players[i].player->IsStreaming();
      asked = Now();
      r = graph->SetSegmentChangeMode(StreamLayerSegmentChangeMode(m));
      present(m);
      Print("segment-mode %d 0x%08x %.6f %.6f\n", m, r, asked, Now());
      state();
      // A player that stopped forgot its service: one that starts (again) is given it.
      for (int i = 0; i < 2; ++i) {
        Player& pl = players[i];
        if (!pl.player || was_streaming[i] || !pl.player->IsStreaming()) continue;
        bool known;
        {
          std::lock_guard<std::mutex> l(pl.mutex);
          known = pl.have_pids;
        }
        if (known)
          pl.Apply();
        else
          pl.Select(5);
      }
      ++next;
    }
    if (!live) {
      std::lock_guard<std::mutex> l(players[0].mutex);
      if (players[0].ended) break;  // the recording played out
    }
    for (Player& pl : players)
      if (pl.player) pl.WatchClock();
    if (heard) heard->flush(Now() - 0.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double played = Now() - start;
  const double cpu = ProcessorSeconds() - cpu_start;

  if (!o.record.empty()) {
    SdRecordEndInfo end{static_cast<uint64_t>(std::time(nullptr))};
    if (o.mode == 2 && sdrec)
      r = sdrec->StopRecord(&end);
    else if (fsrec)
      r = fsrec->StopRecord(&end);
    int count = 0;
    if (o.mode == 2 && sdrec)
      sdrec->GetNumOfProgram(&count);
    else if (fsrec)
      fsrec->GetNumOfProgram(&count);
    Print("recorded 0x%08x %d\n", r, count);
  }
  uint64_t dropped = 0;
  if (transport) {
    for (Player& pl : players) {
      if (!pl.player) continue;
      iTsQueueOut* queue = nullptr;
      if (transport->getStreamQueue(
              &queue, UsbTuner::readerKey(static_cast<zeph::stream::SourceReader*>(pl.player))) ==
          kNtSuccess)
        if (auto* q = dynamic_cast<TsQueue*>(queue)) dropped += q->droppedChunks();
    }
  }
  asked = Now();
  r = graph->StopStreaming();
  Print("stopped 0x%08x %.6f %.6f\n", r, asked, Now());
  state();
  watch.finish();  // the probe has passed every due time of the pictures shown

  for (Player& pl : players) {
    if (!pl.player) continue;
    std::lock_guard<std::mutex> l(pl.mutex);
    if (pl.first_audio >= 0) Print("first-audio %s %.3f\n", pl.name, pl.first_audio - tuned);
    if (pl.first_picture >= 0) Print("first-picture %s %.3f\n", pl.name, pl.first_picture - tuned);
    Print("pictures %s %llu %.3f\n", pl.name, static_cast<unsigned long long>(pl.pictures), played);
    if (pl.last_picture >= 0) Print("last-picture %s %.3f\n", pl.name, pl.last_picture - tuned);
    const auto onsets = zeph::test::RealTimeSink::Onsets();
    for (const auto& moment : pl.flashes) {
      const int64_t flash = moment.at_us;
      int64_t best = -1;
      for (int64_t b : onsets)
        if (best < 0 || std::llabs(b - flash) < std::llabs(best - flash)) best = b;
      if (best >= 0)
        Print("mark %.6f %.6f %.1f %.1f %.1f %.1f\n", flash / 1e6, best / 1e6,
              (best - flash) / 1000.0, watch.starvedUs(moment) / 1000.0,
              zeph::test::RealTimeSink::StarvedUs(flash - 500000, std::max(flash, best)) / 1000.0,
              zeph::test::WaitWatch::lateUs(moment) / 1000.0);
    }
  }
  // Each time the sound device had nothing to play: when it began again, how long it was dry
  // and how much of that the machine held its thread back.
  for (const auto& u : zeph::test::RealTimeSink::Underruns())
    Print("underrun %.6f %.1f %.1f\n", u.at_us / 1e6, u.dry_us / 1000.0, u.starved_us / 1000.0);
  Print("near-drop %d\n", near_drop.load());
  Print("dropped %llu\n", static_cast<unsigned long long>(dropped));
  Print("cpu %.3f %.3f %.3f\n", cpu, played, played > 0 ? cpu / played : 0.0);

  if (tuner) tuner->Release();
  if (fsrec) fsrec->Release();
  if (sdrec) sdrec->Release();
  graph->Release();
  if (transport) {
    transport->term();
    transport->setStream(nullptr, nullptr);
  }
  video.cleanup();
  if (heard) {
    zeph::avplayer::setAudioOutputFactory(nullptr);
    heard->flush(-1);
  }
  if (pcm) std::fclose(pcm);
  return 0;
}
