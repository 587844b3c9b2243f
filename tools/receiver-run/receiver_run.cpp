// Drives one receiver over the whole native stack and a simulated tuner stick served through
// the loopback bridge in this process, printing every note the receiver hands out.
//   receiver-run [--type T] [--station HZ=TS ...] [--port N] [--record-dir DIR] COMMAND...
// With --port the stick is the one a tuner-sim serves on that loopback port.
// Commands, run in order:
//   scan [HZ ...]          channel scan (terrestrial; the given frequencies or the table)
//   list                   the scanned terrestrial list
//   select HZ SID          select the service on that frequency and start the live stream
//   program                the present and following events (waiting up to 5 s for them)
//   record SECONDS         record to the record folder (file system) for that long
//   contents               the recordings of the record folder
//   play INDEX             (type 4098) play recording INDEX of the record folder's listing
//   frame FILE             after the first-frame note (waiting up to 20 s), the picture the
//                          player drew half a second later, as a PPM ("frame <width> <height>")
//   wait SECONDS           keep printing notes
// The player draws on an offscreen video layer given through the surface setting and plays its
// sound in real time to nowhere.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "native/control/Main/LocalTuner/Receiver/ClientMainControl.h"
#include "native/control/Main/common/Receiver/IHollisNote.h"
#include "native/control/NativeTransportInterface/NativeTransportImpl.h"
#include "native/control/NativeTransportInterface/NativeTransporterUSB/USBServer.h"
#include "native/control/PD/common/SLClient/SLClientBuilder.h"
#include "native/control/RecordingStore/RecordingStoreTransport.h"
#include "native/stream/src/StreamGraph/Stream.h"
#include "platform/runloop/runloop.h"
#include "tools/testsupport/offscreen_av.h"
#include "tools/tuner-sim/tuner_sim.h"

namespace {

std::mutex gPrint;

class Printer : public IHollisObserver {
 public:
  std::atomic<bool> scanEnded{false};
  std::atomic<bool> firstFrame{false};
  void notify(const IHollisNote* note) override {
    if (note->getType() == HollisScan::kKind && static_cast<const HollisScan*>(note)->state == 2)
      scanEnded = true;
    if (note->getType() == HollisStreamMessage::kKind &&
        static_cast<const HollisStreamMessage*>(note)->message == 0)
      firstFrame = true;
    std::lock_guard g(gPrint);
    std::printf("note %u", note->getType());
    switch (note->getType()) {
      case HollisScan::kKind: {
        auto* n = static_cast<const HollisScan*>(note);
        std::printf(" scan state=%u done=%u total=%u frequency=%u channels=%u", n->state, n->done,
                    n->total, n->frequency, n->channelCount);
        for (uint32_t i = 0; i < n->channelCount; ++i)
          std::printf(" [network=%u ts=%u service=%u type=%u]", n->channels[i].networkId,
                      n->channels[i].transportStreamId, n->channels[i].serviceId,
                      n->channels[i].serviceType);
        break;
      }
      case HollisInformation::kKind: {
        auto* n = static_cast<const HollisInformation*>(note);
        std::printf(" information type=%u level=%u main=0x%X sub=0x%X", n->type, n->level,
                    n->mainCode, n->subCode);
        break;
      }
      case HollisStreamMessage::kKind: {
        auto* n = static_cast<const HollisStreamMessage*>(note);
        std::printf(" stream message=%u level=%u value=%u", n->message, n->level, n->value);
        break;
      }
      case HollisComponentCount::kKind: {
        auto* n = static_cast<const HollisComponentCount*>(note);
        std::printf(" components kind=%u count=%u", n->component, n->count);
        break;
      }
      case HollisTOT::kKind:
        std::printf(" tot=%u", static_cast<const HollisTOT*>(note)->seconds);
        break;
      case HollisProgramUpdate::kKind:
        std::printf(" program service=%u",
                    static_cast<const HollisProgramUpdate*>(note)->serviceId);
        break;
      case HollisChannel::kKind:
      case HollisNit::kKind:
        std::printf(" channels=%u", static_cast<const IHollisChannel*>(note)->count);
        break;
      default:
        break;
    }
    std::printf("\n");
    std::fflush(stdout);
  }
};

// The last graph the layer's builder made, for reading back what its player drew.
std::atomic<IStream*> gGraph{nullptr};
uint32_t createGraph(StreamLayerMode mode, IStream** stream) {
  const uint32_t r = IStream::CreateInstance(mode, stream);
  if (IsStreamSuccess(r)) gGraph = *stream;
  return r;
}

// The picture the main player drew, as a PPM.
void writeFrame(const std::string& path) {
  IStreamPlayer* player = nullptr;
  IStream* graph = gGraph;
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  if (graph && IsStreamSuccess(graph->GetStreamPlayer(&player, false)) && player)
    rgba = zeph::test::readPicture(player, &w, &h);
  std::lock_guard g(gPrint);
  if (!zeph::test::writePpm(path, rgba, w, h))
    std::printf("frame none\n");
  else
    std::printf("frame %d %d\n", w, h);
  std::fflush(stdout);
}

int connectLoopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void say(const char* what, uint32_t result) {
  std::lock_guard g(gPrint);
  std::printf("%s 0x%08X\n", what, result);
  std::fflush(stdout);
}

int usage() {
  std::fprintf(stderr,
               "usage: receiver-run [--type T] [--station HZ=TS ...] [--port N] [--record-dir DIR] "
               "COMMAND...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t type = 258;
  std::vector<std::pair<uint32_t, std::string>> stations;
  std::string recordDir = "/tmp";
  int port = -1;
  int i = 1;
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--type") {
      type = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    } else if (a == "--station") {
      const size_t eq = v.find('=');
      if (eq == std::string::npos) return usage();
      stations.emplace_back(static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10)),
                            v.substr(eq + 1));
    } else if (a == "--port") {
      port = std::atoi(v.c_str());
    } else if (a == "--record-dir") {
      recordDir = v;
    } else {
      return usage();
    }
  }

  // The stick, the bridge and the transport bound to a connection to the bridge; with --port
  // another process serves the stick.
  std::shared_ptr<tunersim::TunerSim> sim;
  std::unique_ptr<USBServer> server;
  if (port < 0) {
    sim = std::make_shared<tunersim::TunerSim>(tunersim::Config{});
    for (auto& [hz, path] : stations) sim->setStationFile(hz, path);
    sim->plugIn();
    server = std::make_unique<USBServer>(0, zusb::simulatedBackend());
    for (int k = 0; k < 200 && !server->stick()->isConnected(); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (server->start() != 0) {
      std::fprintf(stderr, "receiver-run: the bridge did not start\n");
      return 1;
    }
    port = server->getPort();
  }
  NativeTransportImpl transport;
  std::unique_ptr<zrl::ReadStream> in;
  std::unique_ptr<zrl::WriteStream> out;
  const int fd = connectLoopback(static_cast<uint16_t>(port));
  if (fd < 0) {
    std::fprintf(stderr, "receiver-run: no connection to the bridge\n");
    return 1;
  }
  zrl::createStreamPairWithSocket(fd, &in, &out);
  transport.setStream(in.get(), out.get());
  transport.setRecordWriterOps(recstore::transportWriterOps());  // recordings to the store

  zeph::test::playSoundInRealTime(nullptr);
  zeph::test::OffscreenVideo video;
  if (!video.drawable())
    std::fprintf(stderr, "receiver-run: the video layer has no frame buffer\n");
  SLClientBuilder::setGraphFactory(&createGraph);

  ClientMainControl* factory = ClientMainControl::create();
  ReceiverCreateParam create;
  create.sourceType = type;
  IReceiverControl* rc = factory->createReceiver(create);
  if (!rc) {
    std::fprintf(stderr, "receiver-run: no receiver for type %u\n", type);
    return 2;
  }
  Printer printer;
  uint32_t r = rc->init();
  say("init", r);
  int status = r == 0 ? 0 : 1;
  if (r == 0) {
    rc->addObserver(&printer);
    CReceiverTunerModule module;
    module.transport = &transport;
    say("tuner-module", rc->set(&module));
    CReceiverRootPathList roots;
    roots.paths.push_back(recordDir);
    say("root-paths", rc->set(&roots));
    // The record folder of new full-segment recordings: the recorder's init record holds its
    // path and a reserved word.
    CReceiverSdRoot root;
    const struct {
      const char* path;
      uint64_t reserved;
    } init{recordDir.c_str(), 0};
    static_assert(sizeof init == sizeof root.fsInit.bytes);
    std::memcpy(root.fsInit.bytes, &init, sizeof init);
    say("record-root", rc->set(&root));
    CReceiverSurface surface;
    surface.surfaceType = SURFACE_TYPE_VIDEO;
    surface.output = zeph::test::OffscreenVideo::surface();
    surface.inCrop = surface.destination = surface.outCrop = RectPoint{0, 0, 1280, 720};
    say("surface", rc->set(&surface));
    uint16_t selected = 0;  // the service of the last select
    for (; i < argc; ++i) {
      const std::string command = argv[i];
      auto next = [&](uint32_t otherwise) {
        return i + 1 < argc && std::isdigit(static_cast<unsigned char>(argv[i + 1][0]))
                   ? static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0))
                   : otherwise;
      };
      if (command == "scan") {
        std::vector<uint32_t> frequencies;
        for (uint32_t f; (f = next(0)) != 0;) frequencies.push_back(f);
        CReceiverChannelScan scan;
        scan.action = 1;
        scan.waves = 1;
        scan.frequencies = frequencies.empty() ? nullptr : frequencies.data();
        scan.frequencyCount = static_cast<uint32_t>(frequencies.size());
        printer.scanEnded = false;
        const uint32_t started = rc->execute(&scan);
        say("scan", started);
        for (int k = 0; started == 0 && k < 12000 && !printer.scanEnded; ++k)
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
      } else if (command == "list") {
        CReceiverChannelList list;
        list.waves = 1;
        say("list", rc->get(&list));
        std::lock_guard g(gPrint);
        for (uint32_t k = 0; k < list.count; ++k)
          std::printf("channel %u frequency=%u network=%u ts=%u service=%u type=%u\n", k,
                      list.channels[k].frequency, list.channels[k].networkId,
                      list.channels[k].transportStreamId, list.channels[k].serviceId,
                      list.channels[k].serviceType);
      } else if (command == "select") {
        CReceiverSelectChannel select;
        select.tuneForm = 6;
        select.frequency = next(0);
        select.serviceId = static_cast<uint16_t>(next(0));
        selected = select.serviceId;
        say("select", rc->execute(&select));
      } else if (command == "program") {
        // The present event may not have come yet: asked again for up to 5 s.
        CReceiverProgram program;
        uint32_t r = rc->get(&program);
        for (int k = 0; k < 50 && r == 0x80000002; ++k) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          r = rc->get(&program);
        }
        say("program", r);
        std::lock_guard g(gPrint);
        for (uint32_t k = 0; k < program.count; ++k)
          std::printf("event %u id=%u start=%llu duration=%u\n", k, program.programs[k].eventId,
                      static_cast<unsigned long long>(program.programs[k].start),
                      program.programs[k].duration);
      } else if (command == "record") {
        const uint32_t seconds = next(4);
        RDefs_FSRecStartInfo start{};
        start.info.startTime = static_cast<uint64_t>(time(nullptr));
        start.info.serviceId = selected;
        for (RDefs_SdExtInfo* text :
             {&start.info.title, &start.info.programName, &start.info.serviceName}) {
          text->type = 1;
          std::snprintf(text->text, sizeof text->text, "receiver-run");
          text->length = static_cast<uint32_t>(std::strlen(text->text));
        }
        start.info.targetProfile = 4098;
        start.broadcastType = 1;
        CReceiverRecord record;
        record.device = 1;
        record.storageType = 1;
        record.fsStart = &start;
        say("record-start", rc->execute(&record));
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        RDefs_FSRecEndInfo end{};
        end.endTime = static_cast<uint64_t>(time(nullptr));
        record.action = 1;
        record.fsEnd = &end;
        say("record-stop", rc->execute(&record));
      } else if (command == "contents") {
        CReceiverSdContent content;
        content.device = 1;
        content.storageType = 1;
        say("contents", rc->get(&content));
        std::lock_guard g(gPrint);
        std::printf("recordings %u\n", content.count);
      } else if (command == "play") {
        // The listing names each recording by its number, which selection takes.
        const uint32_t index = next(0);
        CReceiverSdContent listing;
        listing.device = 1;
        listing.storageType = 1;
        CReceiverSelectContent content;
        content.storageType = 1;
        uint32_t r = rc->get(&listing);
        if (r == 0 && index >= listing.count) r = 0x80000001;
        if (r == 0) {
          content.programIndex = listing.fsPrograms[index].info.programIndex;
          r = rc->execute(&content);
        }
        say("play", r);
      } else if (command == "frame" && i + 1 < argc) {
        const std::string path = argv[++i];
        for (int k = 0; k < 200 && !printer.firstFrame; ++k)
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        writeFrame(path);
      } else if (command == "wait") {
        std::this_thread::sleep_for(std::chrono::seconds(next(1)));
      } else {
        std::fprintf(stderr, "receiver-run: unknown command %s\n", command.c_str());
        status = 2;
        break;
      }
    }
    rc->removeObserver(&printer);
    say("term", rc->term());
  }
  factory->destroyReceiver(rc);
  ClientMainControl::destroy(factory);
  transport.term();
  transport.setStream(nullptr, nullptr);
  if (server) server->term();
  if (sim) sim->unplug();
  video.cleanup();
  return status;
}
