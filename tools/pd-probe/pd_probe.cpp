// pd-probe [--port N] [--frequency HZ] [--filter PID ...] [--video PID] [--audio PID]
//          [--pcr PID] [--seconds S] [--frame FILE] [--record DIR] [--record-seconds S]
//
// Drives the device side of a full-segment receiver (its platform-device layer over the stream
// graph, as the receiver builds it): connects to
// the tuner stick on the loopback bridge, tunes --frequency, starts streaming, opens a section
// filter on each --filter PID and prints every distinct section once ("section <pid> <table_id>
// <section_number> <version> <crc>", hex). With --video/--audio/--pcr it sets the PIDs after the
// first second and prints the layer's notes ("note <kind> <type> <param1>"). The player draws on
// an offscreen video layer given through the layer's surface call and plays its sound in real
// time; --frame writes the picture it drew half a second after its first one as a PPM
// ("frame <width> <height>"). --record makes a full-segment recording into DIR from the moment
// the PIDs are set, --record-seconds long (4 by default), and then lists the folder's programmes
// ("program <index> <start> <end> <duration ms> <folder>").
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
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
#include "native/control/PD/common/IPDLayer.h"
#include "native/control/PD/common/SLClient/IStreamLayerClient.h"
#include "native/control/PD/common/SLClient/SLClientBuilder.h"
#include "native/control/PD/common/TesselPdLayer/TesselPdLayer.h"
#include "native/control/RecordingStore/RecordingStoreTransport.h"
#include "native/stream/src/StreamGraph/Stream.h"
#include "platform/log/log.h"
#include "tools/testsupport/offscreen_av.h"

namespace {

// Defaults of a plain run. A PID of -1 means the option was not given, and an empty frame or
// record path turns that step off.
struct Options {
  int port = USBServer::kDefaultPort;
  uint32_t frequency = 479142857;
  std::vector<uint16_t> filters;
  int video = -1, audio = -1, pcr = -1;
  double seconds = 5;
  std::string frame;
  std::string record;
  double record_seconds = 4;
};

// Exits with 2 for a bad command line, while main returns 1 for failures at run time.
[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "pd-probe: %s\nusage: pd-probe [--port N] [--frequency HZ] [--filter PID ...] "
               "[--video PID] [--audio PID] [--pcr PID] [--seconds S] [--frame FILE] [--record "
               "DIR] [--record-seconds S]\n",
               why);
  std::exit(2);
}

// Options are read in pairs of name and value, so the check for a value comes before the name is
// looked at: a lone last argument is reported as a missing value even when its name is unknown.
Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) Usage("missing value");
    const std::string v = argv[++i];
    // Base 0 takes hexadecimal and decimal alike: "0x100" and "256" both give 256. The number is
    // worked out for path options too, where it goes unused.
    const long n = std::strtol(v.c_str(), nullptr, 0);
    if (a == "--port") {
      o.port = int(n);
    } else if (a == "--frequency") {
      // Parsed again as unsigned, since a long of 32 bits could not hold the upper half of the
      // uint32_t range.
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
    } else if (a == "--record") {
      o.record = v;
    } else if (a == "--record-seconds") {
      o.record_seconds = std::atof(v.c_str());
    } else {
      Usage("unknown option");
    }
  }
  return o;
}

// Held for one whole output line by Print, the observers and WriteFrame, so that lines from
// different threads do not mix. It is not recursive: calling Print while holding it would
// deadlock.
std::mutex g_print;
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Print(const char* format, ...) {
  std::lock_guard<std::mutex> l(g_print);
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  // Output to a pipe is block buffered, so without the flush a reading process would see the lines
  // late.
  std::fflush(stdout);
}

// Prints each distinct section of its PID once.
struct Printer : IPDFilterObserver {
  // update is not told the PID, so main stores it here before the filter is created.
  uint16_t pid = 0;
  // Table id, section number, version and CRC of what was printed, guarded by g_print. A repeat is
  // dropped, while a new version or a changed body with another CRC prints again.
  std::set<std::tuple<int, int, int, uint32_t>> seen;
  uint32_t update(const IPDSectionFilter*, const unsigned char* d, unsigned int length) override {
    // The fields read below reach byte 6, and length is unsigned, so length - 4 would wrap round
    // for a section shorter than four bytes.
    if (length < 8) return 0;
    // The version is bits 1 to 5 of byte 5: 0xC3 shifted right gives 0x61, and masked with 0x1F
    // gives version 1.
    const int table_id = d[0], number = d[6], version = (d[5] >> 1) & 0x1F;
    // The CRC is the last four bytes, highest first: 2A B1 04 B2 prints as 0x2ab104b2.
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
  // Set in notify and polled by main's loop, hence atomic.
  std::atomic<bool> first_picture{false};
  void notify(const note_msg_t* note) override {
    if (note->kind == 21 && note->type == 100 && note->param1 == 0) first_picture = true;
    {
      std::lock_guard<std::mutex> l(g_print);
      std::printf("note %u %u %u\n", note->kind, note->type, note->param1);
      std::fflush(stdout);
    }
    // The handler frees the note's data as an array of uint32_t, whatever the note's kind, so
    // nothing after this may read it. A null pointer does no harm here.
    delete[] static_cast<uint32_t*>(note->data);
  }
};

// The graph the layer's builder made, for reading back what its player drew.
IStream* g_graph = nullptr;
// Passes the creation through and remembers the result without owning it. A failed creation clears
// g_graph, which makes WriteFrame return early instead of using a stale graph.
uint32_t CreateGraph(StreamLayerMode mode, IStream** stream) {
  const uint32_t r = IStream::CreateInstance(mode, stream);
  g_graph = IsStreamSuccess(r) ? *stream : nullptr;
  return r;
}

// Returns a connected socket that the caller takes over, or -1 when nothing accepts on that
// loopback port.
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
  // Without a graph or player it returns with no message, so a missing "frame" line is the only
  // sign.
  if (!g_graph || !IsStreamSuccess(g_graph->GetStreamPlayer(&player, false)) || !player) return;
  int w = 0, h = 0;
  const auto rgba = zeph::test::readPicture(player, &w, &h);
  if (!zeph::test::writePpm(path, rgba, w, h)) {
    std::fprintf(stderr, "pd-probe: no picture to write (%dx%d)\n", w, h);
    return;
  }
  // Taken only after the file is written, so the observers are not held up by the disk.
  std::lock_guard<std::mutex> l(g_print);
  std::printf("frame %d %d\n", w, h);
  std::fflush(stdout);
}

// A full-segment recording into folder, started at start_time (seconds since 1970).
bool StartRecording(TesselPdLayer& pd, const std::string& folder, uint64_t start_time) {
  RDefs_FSRecInitInfo init{};
  // Holds a pointer to folder's characters, not a copy. The memcpy below carries that pointer into
  // init, so folder must stay alive and unchanged; main passes o.record, which lives until main
  // returns.
  const FSRecInitInfo engine{folder.c_str(), 0};
  static_assert(sizeof engine == sizeof init.bytes);
  std::memcpy(init.bytes, &engine, sizeof engine);
  // Each step runs only if the one before returned 0, so r ends as the first failure and is what
  // "record-start" prints.
  uint32_t r = pd.FSInitialize(&init);
  if (r == 0) r = pd.SetContentPathList({folder});
  RDefs_FSRecStartInfo info{};
  // Fixed rather than taken from the tuned stream; the test's broadcast is multiplexed with this
  // same service id.
  info.info.serviceId = 1024;
  info.info.startTime = start_time;
  info.info.remoteControlKeyId = 255;
  info.info.targetProfile = 4098;  // full segment
  for (RDefs_SdExtInfo* text : {&info.info.title, &info.info.programName, &info.info.serviceName}) {
    text->type = 1;
    std::snprintf(text->text, sizeof text->text, "pd-probe");
    // The length leaves out the terminating zero: 8 for "pd-probe".
    text->length = uint32_t(std::strlen(text->text));
  }
  info.broadcastType = 1;
  int result = 0;
  RDefs_FSRecStartErrorType error = 0;
  if (r == 0) r = pd.StartFSRecord(&info, &result, 1, &error);
  Print("record-start 0x%08x %llu %u\n", r, static_cast<unsigned long long>(start_time), error);
  return r == 0;
}

// Stops the recording and lists the folder's programmes as the receiver reads them.
void StopRecording(TesselPdLayer& pd, uint64_t start_time) {
  RDefs_FSRecEndInfo end{};
  // Whole seconds could make start and end equal, or the end earlier if the system clock was set
  // back. A start of 1000 stopped within the same second ends at 1001.
  end.endTime = std::max<uint64_t>(uint64_t(std::time(nullptr)), start_time + 1);
  uint32_t r = pd.StopFSRecord(&end);
  Print("record-stop 0x%08x %llu\n", r, static_cast<unsigned long long>(end.endTime));
  uint32_t count = 0;
  // Refreshed after the stop and before the count, so that the listing is read with the new
  // recording finished.
  pd.FSRefresh(1);
  r = pd.GetFSNumOfProgram(&count);
  for (uint32_t i = 0; r == 0 && i < count; ++i) {
    auto info = std::make_unique<RDefs_FSRecProgramInfo>();
    // An unreadable entry is skipped but keeps its index, so the printed numbers can have gaps.
    if (pd.GetFSProgramInfo(i, info.get()) != 0) continue;
    Print("program %u %llu %llu %llu %s\n", i,
          static_cast<unsigned long long>(info->info.recordStartTime),
          static_cast<unsigned long long>(info->info.recordEndTime),
          static_cast<unsigned long long>(info->info.durationMsec), info->info.path);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  // Log text goes to stderr, leaving stdout to the result lines that a caller parses. The views
  // need not end in a zero, so their sizes are passed as precisions.
  zeph::log::setSink([](zeph::log::Level, std::string_view tag, std::string_view text) {
    std::fprintf(stderr, "%.*s: %.*s\n", int(tag.size()), tag.data(), int(text.size()),
                 text.data());
  });

  zeph::test::playSoundInRealTime(nullptr);
  zeph::test::OffscreenVideo video;
  if (!video.drawable()) std::fprintf(stderr, "pd-probe: the video layer has no frame buffer\n");
  // Installed before pd.init, so that a graph built from then on passes through CreateGraph and
  // g_graph is known.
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
  // The transport gets raw pointers while in and out keep ownership. They are destroyed before
  // transport, being declared later, which is why the pointers are cleared at the end of main.
  transport.setStream(in.get(), out.get());
  transport.setRecordWriterOps(recstore::transportWriterOps());  // recordings to the store

  ControlSettingLoader loader;
  TesselPdLayer pd;
  ReceiverInitParam param;
  param.sourceType = 258;
  param.fullSegment = 1;
  uint32_t r = pd.init(param, loader);
  IPDLayer* layer = pd.getPDLayer();
  if (r != 0 || !layer) {
    std::fprintf(stderr, "pd-probe: the layer did not initialise (0x%08x)\n", r);
    return 1;
  }
  pd.SetTunerOptionalObject(&transport);
  Notes notes;
  pd.addObserver(&notes);
  const RectPoint view{0, 0, 1280, 720};
  r = pd.SetSurface(SURFACE_TYPE_VIDEO, zeph::test::OffscreenVideo::surface(), view, view, view, 0,
                    0, 0, 0);
  // Not fatal: sections can still be printed without a picture.
  if (r != 0) std::fprintf(stderr, "pd-probe: no video surface (0x%08x)\n", r);

  IPDTuner* tuner = nullptr;
  IPDStreamer* streamer = nullptr;
  IPDSectionDemuxer* demux = nullptr;
  IPDVideoDecoder* video_decoder = nullptr;
  IPDAudioDecoder* audio_decoder = nullptr;
  IPDRecorder* recorder = nullptr;
  // The results of these queries are not looked at; a pointer left null is what marks a missing
  // component below.
  layer->queryIPDTuner(&tuner);
  layer->queryIPDStreamer(&streamer);
  layer->queryIPDSectionDemuxer(&demux);
  layer->queryIPDVideoDecoder(0x02, &video_decoder);
  layer->queryIPDAudioDecoder(0x0F, &audio_decoder);
  layer->queryIPDRecorder(&recorder);
  int status = 0;
  std::vector<std::unique_ptr<Printer>> printers;
  std::vector<IPDSectionFilter*> filters;
  if (!tuner || !streamer || !demux || !video_decoder || !audio_decoder || !recorder) {
    std::fprintf(stderr, "pd-probe: the layer lacks a component\n");
    status = 1;
  } else {
    PdChannel channel{0, o.frequency, 0, 0};
    // The result is printed and the run goes on, so a failed tune shows in the output and not in
    // the exit status.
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
      // PID 0 is asked for as a PAT and every other PID as a PMT, even 0x11, which the test also
      // filters.
      const auto type = pid == 0 ? TesselSectionType_PAT : TesselSectionType_PMT;
      if (demux->createFilter(printer.get(), match, mask, mode, type, &f) != 0 || !f) {
        std::fprintf(stderr, "pd-probe: no filter for PID 0x%04x\n", pid);
        status = 1;
        // The printer made for this PID is destroyed here; the other filters still run, but the
        // exit status becomes 1.
        continue;
      }
      demux->startFilter(f, pid, true);
      filters.push_back(f);
      // The filter was given the Printer's address. Growth of the vector moves the unique_ptrs and
      // not the Printers, so that address stays valid until the filters are destroyed below.
      printers.push_back(std::move(printer));
    }
    using Clock = std::chrono::steady_clock;
    // Intervals use the steady clock, which changes of the system time do not disturb; only the
    // recording's start and end stamps use calendar time.
    const auto begin = Clock::now();
    bool pids_set = false;
    Clock::time_point first_picture{}, record_start{};
    // Without --frame the picture counts as written already, which disables the step.
    bool frame_written = o.frame.empty();
    bool recording = false;
    uint64_t start_time = 0;
    while (Clock::now() - begin < std::chrono::duration<double>(o.seconds)) {
      const auto now = Clock::now();
      if (!frame_written && notes.first_picture) {
        // The half second runs from the pass that noticed the note. Noticed at 2.00 s, the frame
        // is written on the first pass at or after 2.50 s; if the loop ends sooner, none is
        // written.
        if (first_picture == Clock::time_point{}) first_picture = now;
        if (now - first_picture >= std::chrono::milliseconds(500)) {
          frame_written = true;
          WriteFrame(o.frame);
        }
      }
      // The PIDs as the engine sets them: clock, decoders and what a recording keeps.
      if (!pids_set && now - begin > std::chrono::seconds(1)) {
        // Set at once so that the block runs a single time.
        pids_set = true;
        if (o.pcr >= 0) demux->setPcrPid(uint16_t(o.pcr));
        if (o.video >= 0) {
          unsigned short pid = uint16_t(o.video);
          video_decoder->setPid(pid);
          recorder->setVideoPid(1, &pid);
        }
        if (o.audio >= 0) {
          unsigned short pid = uint16_t(o.audio);
          audio_decoder->setPid(pid);
          recorder->setAudioPid(1, &pid);
        }
        if (!o.record.empty()) {
          start_time = uint64_t(std::time(nullptr));
          // Comes after the recorder has been given its PIDs, so they are in place when recording
          // starts.
          recording = StartRecording(pd, o.record, start_time);
          record_start = now;
        }
      }
      // Counted from the pass that started the recording. With the defaults it would stop just
      // after 5 s, about when the loop itself ends, so the stop after the loop may be the one that
      // runs.
      if (recording && now - record_start >= std::chrono::duration<double>(o.record_seconds)) {
        recording = false;
        StopRecording(pd, start_time);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (recording) StopRecording(pd, start_time);
    for (IPDSectionFilter* f : filters) {
      // Filters go before the streamer stops and while their printers still exist, since each
      // holds a pointer to one.
      demux->stopFilter(f);
      demux->destroyFilter(f);
    }
    streamer->stop();
  }
  // Reached also when a component was missing, so each pointer is tested before release.
  for (IPDUnknown* c : std::initializer_list<IPDUnknown*>{tuner, streamer, demux, video_decoder,
                                                          audio_decoder, recorder})
    if (c) c->release();
  // Detached before the layer is shut down; notes was declared after pd and is therefore destroyed
  // first.
  pd.removeObserver(&notes);
  pd.term();
  transport.term();
  transport.setStream(nullptr, nullptr);
  video.cleanup();
  return status;
}
