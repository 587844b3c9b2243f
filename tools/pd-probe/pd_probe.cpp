// pd-probe [--port N] [--frequency HZ] [--filter PID ...] [--video PID] [--audio PID]
//          [--pcr PID] [--seconds S] [--frame FILE]
//
// Drives the platform-device layer of a full-segment receiver over the stream graph: connects to
// the tuner stick on the loopback bridge, tunes --frequency, starts streaming, opens a section
// filter on each --filter PID and prints every distinct section once ("section <pid> <table_id>
// <section_number> <version> <crc>", hex). With --video/--audio/--pcr it sets the PIDs after the
// first second and prints the layer's notes ("note <kind> <type> <param1>"). The player draws on
// an offscreen video layer given through the layer's surface call and plays its sound in real
// time; --frame writes the picture it drew half a second after its first one as a PPM
// ("frame <width> <height>").
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "native/control/Main/common/utility/ControlSettingLoader.h"
#include "native/control/NativeTransportInterface/NativeTransportImpl.h"
#include "native/control/NativeTransportInterface/NativeTransporterUSB/USBServer.h"
#include "native/control/PD/common/PdLayer/CPDLayer.h"
#include "native/control/PD/common/PdLayer/ComponentHolder.h"
#include "native/control/PD/common/SLClient/IStreamLayerClient.h"
#include "native/control/PD/common/SLClient/SLClientBuilder.h"
#include "native/stream/src/StreamGraph/Stream.h"
#include "platform/log/log.h"
#include "tools/testsupport/offscreen_av.h"

namespace {

struct Options {
  int port = USBServer::kDefaultPort;
  uint32_t frequency = 479142857;
  std::vector<uint16_t> filters;
  int video = -1, audio = -1, pcr = -1;
  double seconds = 5;
  std::string frame;
};

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "pd-probe: %s\nusage: pd-probe [--port N] [--frequency HZ] [--filter PID ...] "
               "[--video PID] [--audio PID] [--pcr PID] [--seconds S] [--frame FILE]\n",
               why);
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) Usage("missing value");
    const std::string v = argv[++i];
    const long n = std::strtol(v.c_str(), nullptr, 0);
    if (a == "--port") {
      o.port = int(n);
    } else if (a == "--frequency") {
      o.frequency = uint32_t(std::strtoul(v.c_str(), nullptr, 0));
    } else if (a == "--filter") {
      if (n < 0 || n > 0x1FFF) Usage("a PID is 0 to 0x1FFF");
      o.filters.push_back(uint16_t(n));
    } else if (a == "--video") {
      o.video = int(n);
    } else if (a == "--audio") {
      o.audio = int(n);
    } else if (a == "--pcr") {
      o.pcr = int(n);
    } else if (a == "--seconds") {
      o.seconds = std::atof(v.c_str());
    } else if (a == "--frame") {
      o.frame = v;
    } else {
      Usage("unknown option");
    }
  }
  return o;
}

std::mutex g_print;

// Prints each distinct section of its PID once.
struct Printer : IPDFilterObserver {
  uint16_t pid = 0;
  std::set<std::tuple<int, int, int, uint32_t>> seen;
  uint32_t update(const IPDSectionFilter*, const unsigned char* d, unsigned int length) override {
    if (length < 8) return 0;
    const int table_id = d[0], number = d[6], version = (d[5] >> 1) & 0x1F;
    const uint32_t crc = uint32_t(d[length - 4]) << 24 | uint32_t(d[length - 3]) << 16 |
                         uint32_t(d[length - 2]) << 8 | d[length - 1];
    std::lock_guard<std::mutex> l(g_print);
    if (seen.emplace(table_id, number, version, crc).second) {
      std::printf("section 0x%04x 0x%02x %d %d 0x%08x\n", pid, table_id, number, version, crc);
      std::fflush(stdout);
    }
    return 0;
  }
};

struct Notes : IReceiverObserver {
  std::atomic<bool> first_picture{false};
  void notify(const note_msg_t* note) override {
    if (note->kind == 21 && note->type == 100 && note->param1 == 0) first_picture = true;
    {
      std::lock_guard<std::mutex> l(g_print);
      std::printf("note %u %u %u\n", note->kind, note->type, note->param1);
      std::fflush(stdout);
    }
    delete[] static_cast<uint32_t*>(note->data);
  }
};

// The graph the layer's builder made, for reading back what its player drew.
IStream* g_graph = nullptr;
uint32_t CreateGraph(StreamLayerMode mode, IStream** stream) {
  const uint32_t r = IStream::CreateInstance(mode, stream);
  g_graph = IsStreamSuccess(r) ? *stream : nullptr;
  return r;
}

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

// The picture the main player drew, as a PPM.
void WriteFrame(const std::string& path) {
  IStreamPlayer* player = nullptr;
  if (!g_graph || !IsStreamSuccess(g_graph->GetStreamPlayer(&player, false)) || !player) return;
  int w = 0, h = 0;
  const auto rgba = zeph::test::readPicture(player, &w, &h);
  if (!zeph::test::writePpm(path, rgba, w, h)) {
    std::fprintf(stderr, "pd-probe: no picture to write (%dx%d)\n", w, h);
    return;
  }
  std::lock_guard<std::mutex> l(g_print);
  std::printf("frame %d %d\n", w, h);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  zeph::log::setSink([](zeph::log::Level, std::string_view tag, std::string_view text) {
    std::fprintf(stderr, "%.*s: %.*s\n", int(tag.size()), tag.data(), int(text.size()),
                 text.data());
  });

  zeph::test::playSoundInRealTime(nullptr);
  zeph::test::OffscreenVideo video;
  if (!video.drawable()) std::fprintf(stderr, "pd-probe: the video layer has no frame buffer\n");
  SLClientBuilder::setGraphFactory(&CreateGraph);

  const int fd = Connect(o.port);
  if (fd < 0) {
    std::fprintf(stderr, "pd-probe: no bridge on port %d\n", o.port);
    return 1;
  }
  NativeTransportImpl transport;
  std::unique_ptr<zrl::ReadStream> in;
  std::unique_ptr<zrl::WriteStream> out;
  zrl::createStreamPairWithSocket(fd, &in, &out);
  transport.setStream(in.get(), out.get());

  ControlSettingLoader loader;
  ComponentHolder video_holder, audio_holder;
  CPDLayer* layer = new CPDLayer();
  ReceiverInitParam param;
  param.sourceType = 258;
  param.fullSegment = 1;
  uint32_t r = layer->Initialize(&video_holder, &audio_holder, param, loader);
  if (r != 0) {
    std::fprintf(stderr, "pd-probe: the layer did not initialise (0x%08x)\n", r);
    layer->release();
    return 1;
  }
  layer->SetTunerOptionalObject(&transport);
  if (auto builder = SLClientBuilder::getInstance()) builder->SetTunerOptionalObjectFS(&transport);
  Notes notes;
  IStreamLayerClient* client = nullptr;
  if (layer->getIStreamLayerClient(&client) == 0 && client) {
    client->setObserver(&notes);
    const RectPoint view{0, 0, 1280, 720};
    r = client->SetSurface(SURFACE_TYPE_VIDEO, zeph::test::OffscreenVideo::surface(), view, view,
                           view, 0, 0, 0, 0);
    if (r != 0) std::fprintf(stderr, "pd-probe: no video surface (0x%08x)\n", r);
  }

  IPDTuner* tuner = nullptr;
  IPDStreamer* streamer = nullptr;
  IPDSectionDemuxer* demux = nullptr;
  layer->queryIPDTuner(&tuner);
  layer->queryIPDStreamer(&streamer);
  layer->queryIPDSectionDemuxer(&demux);
  int status = 0;
  std::vector<std::unique_ptr<Printer>> printers;
  std::vector<IPDSectionFilter*> filters;
  if (!tuner || !streamer || !demux) {
    std::fprintf(stderr, "pd-probe: the layer lacks a component\n");
    status = 1;
  } else {
    PdChannel channel{0, o.frequency, 0, 0};
    r = tuner->setChannel(&channel, false);
    std::printf("tuned 0x%08x\n", r);
    r = streamer->start();
    std::printf("started 0x%08x\n", r);
    std::fflush(stdout);
    for (uint16_t pid : o.filters) {
      auto printer = std::make_unique<Printer>();
      printer->pid = pid;
      unsigned char match[IPDSectionDemuxer::kFilterBytes] = {};
      unsigned char mask[IPDSectionDemuxer::kFilterBytes] = {};
      unsigned char mode[IPDSectionDemuxer::kFilterBytes] = {};
      IPDSectionFilter* f = nullptr;
      const auto type = pid == 0 ? TesselSectionType_PAT : TesselSectionType_PMT;
      if (demux->createFilter(printer.get(), match, mask, mode, type, &f) != 0 || !f) {
        std::fprintf(stderr, "pd-probe: no filter for PID 0x%04x\n", pid);
        status = 1;
        continue;
      }
      demux->startFilter(f, pid, true);
      filters.push_back(f);
      printers.push_back(std::move(printer));
    }
    const auto begin = std::chrono::steady_clock::now();
    bool pids_set = false;
    std::chrono::steady_clock::time_point first_picture{};
    bool frame_written = o.frame.empty();
    while (std::chrono::steady_clock::now() - begin < std::chrono::duration<double>(o.seconds)) {
      if (!frame_written && notes.first_picture) {
        const auto now = std::chrono::steady_clock::now();
        if (first_picture == std::chrono::steady_clock::time_point{}) first_picture = now;
        if (now - first_picture >= std::chrono::milliseconds(500)) {
          frame_written = true;
          WriteFrame(o.frame);
        }
      }
      if (!pids_set && client &&
          std::chrono::steady_clock::now() - begin > std::chrono::seconds(1)) {
        pids_set = true;
        if (o.pcr >= 0) client->SetPcrPid(uint16_t(o.pcr));
        if (o.video >= 0) client->SetPesPid(PID_TYPE_VIDEO, uint16_t(o.video));
        if (o.audio >= 0) client->SetPesPid(PID_TYPE_AUDIO, uint16_t(o.audio));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (IPDSectionFilter* f : filters) {
      demux->stopFilter(f);
      demux->destroyFilter(f);
    }
    streamer->stop();
  }
  layer->release();
  transport.term();
  transport.setStream(nullptr, nullptr);
  video.cleanup();
  return status;
}
