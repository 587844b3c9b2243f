// ts-demux [--packet 188|192p|192s|204] [--mode M] [--chunks N|random:SEED]
//          [--pids v=,a=,s=,t=,pcr=] [--sections PID,...] [--tap PMTPID] IN.ts OUTDIR
//
// Feeds IN.ts in input samples to the demultiplexer and takes the five outputs on threads of
// their own. Without --pids the first service of the PAT and its PMT are read first. Writes to
// OUTDIR: per output PID the PES payloads back to back (<pid>.es, four hex digits), samples.csv
// (pid,pts,dts,offset,length,flags per sample; flags H header, T tail, D discontinuity, E end),
// pcr.csv (pcr,discontinuity,stamp), sections_<pid>.bin (delivered sections back to back),
// tap.ts (with --tap: the one-segment recording tap) and counters.txt.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "native/control/tessel/SectionParser/PsiParser.h"
#include "native/control/tessel/caption/decoder/CaptionDataReaders.h"
#include "native/stream/src/ISDBDemuxer/ISDBDemuxerImple.h"
#include "native/stream/src/Stream/StreamResult.h"

namespace {

namespace fs = std::filesystem;

// In the PID fields 0xFFFF means not given. It lies above the 13-bit range and ParsePid refuses
// it, so it can't clash with a real PID.
struct Options {
  TsPacketType packet = kTsPacket188;
  StreamLayerMode mode = kStreamLayerModeFullseg;
  size_t chunk = 0;  // 0: whole input buffers
  bool random = false;
  uint32_t seed = 0;
  bool have_pids = false;
  // This order is used throughout: Outputs indexes its queues and PIDs by output type, OnPmt fills
  // the same slots, and the closing loop in Run counts through them. A change has to be made in
  // all of them together.
  uint16_t pids[5] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};  // a, v, s, t, pcr
  std::vector<uint16_t> sections;
  uint16_t tap = 0xFFFF;
  std::string in, out;
};

// Doesn't return, so callers need no error path after it. Status 2 sets a bad command line apart
// from a failed run, which gives 1.
[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "ts-demux: %s\nusage: ts-demux [--packet 188|192p|192s|204] [--mode M] "
               "[--chunks N|random:SEED] [--pids v=,a=,s=,t=,pcr=] [--sections PID,...] "
               "[--tap PMTPID] IN.ts OUTDIR\n",
               why);
  std::exit(2);
}

// Base 0 takes both "0x1f0" and "496", and reads a leading 0 as octal, so "010" is 8. Empty text,
// trailing characters and values above 0x1FFF end the program; "-1" wraps to a huge number and is
// refused as well.
uint16_t ParsePid(const std::string& text) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (end == text.c_str() || *end || v > 0x1FFF) Usage("bad PID");
  return static_cast<uint16_t>(v);
}

Options Parse(int argc, char** argv) {
  Options o;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves the shared i past it, so the loop doesn't read the value
    // as an option or a path.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage("missing value");
      return argv[++i];
    };
    if (a == "--packet") {
      const std::string v = value();
      if (v == "188")
        o.packet = kTsPacket188;
      else if (v == "192s")
        o.packet = kTsPacket192TimeStampBehind;
      else if (v == "192p")
        o.packet = kTsPacket192TimeStampInFront;
      else if (v == "204")
        o.packet = kTsPacket204;
      else
        Usage("bad packet format");
    } else if (a == "--mode") {
      o.mode = static_cast<StreamLayerMode>(std::atoi(value().c_str()));
    } else if (a == "--chunks") {
      const std::string v = value();
      // rfind with position 0 tests for the prefix only; the seed starts after its 7 characters.
      if (v.rfind("random:", 0) == 0) {
        o.random = true;
        o.seed = static_cast<uint32_t>(std::strtoul(v.c_str() + 7, nullptr, 0));
      } else {
        o.chunk = std::strtoul(v.c_str(), nullptr, 0);
        // Zero already stands for whole buffers in Options. Text that is no number also becomes 0
        // and ends here.
        if (o.chunk == 0) Usage("bad chunk size");
      }
    } else if (a == "--pids") {
      // Any --pids turns off the search for a service, even if it names only one output. The
      // outputs not named stay at 0xFFFF.
      o.have_pids = true;
      std::string v = value();
      size_t pos = 0;
      // For "v=0x111,a=0x112" the first comma is at 7, so the next item starts at 8. The last item
      // ends at the string's end, and pos then goes one past it, which stops the loop.
      while (pos < v.size()) {
        size_t comma = v.find(',', pos);
        if (comma == std::string::npos) comma = v.size();
        const std::string item = v.substr(pos, comma - pos);
        const size_t eq = item.find('=');
        if (eq == std::string::npos) Usage("bad --pids item");
        const std::string key = item.substr(0, eq);
        const uint16_t pid = ParsePid(item.substr(eq + 1));
        if (key == "a")
          o.pids[0] = pid;
        else if (key == "v")
          o.pids[1] = pid;
        else if (key == "s")
          o.pids[2] = pid;
        else if (key == "t")
          o.pids[3] = pid;
        else if (key == "pcr")
          o.pids[4] = pid;
        else
          Usage("bad --pids key");
        pos = comma + 1;
      }
    } else if (a == "--sections") {
      std::string v = value();
      size_t pos = 0;
      // Cut like --pids. An empty item between two commas reaches ParsePid and is refused, while a
      // single trailing comma is accepted.
      while (pos < v.size()) {
        size_t comma = v.find(',', pos);
        if (comma == std::string::npos) comma = v.size();
        o.sections.push_back(ParsePid(v.substr(pos, comma - pos)));
        pos = comma + 1;
      }
    } else if (a == "--tap") {
      o.tap = ParsePid(value());
    } else if (a.rfind("--", 0) == 0) {
      // Only a double dash marks an option; an argument with one dash is taken as a path.
      Usage("unknown option");
    } else {
      rest.push_back(a);
    }
  }
  if (rest.size() != 2) Usage("need IN.ts and OUTDIR");
  o.in = rest[0];
  o.out = rest[1];
  return o;
}

// Reads the file straight into input samples of a demultiplexer. Units are also cut here, as
// the demultiplexer cuts them, to know each PID's last continuity counter.
class Feeder {
 public:
  // Keeps a reference to the options, which must outlive the feeder. The cutter works in memory_,
  // so that is sized first and must not be resized afterwards.
  explicit Feeder(const Options& o) : o_(o), rng_(o.seed) {
    memory_.resize(TS_PacketComposer_getMemorySize());
    cutter_ = TS_PacketComposer_create(
        "ts-demux", {memory_.data(), static_cast<uint32_t>(memory_.size()), nullptr, nullptr});
    // The cutter gets the unit length and the place of the sync byte in the unit: 4 if a time
    // stamp comes first, otherwise 0.
    TS_PacketComposer_setTsPacketFormat(cutter_, TsPacketTypeToLength(o.packet),
                                        o.packet == kTsPacket192TimeStampInFront ? 4 : 0);
  }
  // The cutter goes first; memory_, in which it lives, is freed only after this body.
  ~Feeder() { TS_PacketComposer_delete(cutter_); }
  bool Open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "rb");
    return file_ != nullptr;
  }
  void Close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }
  // Feeds one input sample (or all of the file); false at its end.
  bool Feed(ISDBDemuxer* d, bool one) {
    // Close() sets file_ to null, so a call after the end of the file returns false at once.
    while (file_) {
      IMediaSample* s = nullptr;
      if (d->GetInputSample(&s) != demux_result::kOk) return false;
      IMediaBuffer* b = nullptr;
      s->GetBuffer(&b);
      unsigned char* data = nullptr;
      unsigned long max = 0, cur = 0;
      b->Lock(&data, &max, &cur);
      size_t n = max;
      // The smallest size is 1, so a count of zero after the read can only come from fread, at the
      // end of the file or on a read error.
      if (o_.random)
        n = std::uniform_int_distribution<size_t>(1, max)(rng_);
      else if (o_.chunk)
        n = std::min<size_t>(o_.chunk, max);
      n = std::fread(data, 1, n, file_);
      // Has to happen while the buffer is locked and before the sample is handed over, as the
      // bytes belong to the demultiplexer after that.
      Track(data, n);
      b->Unlock();
      // Tells the demultiplexer how much of the buffer counts; a read is often shorter than the
      // buffer, at the latest at the end of the file.
      b->SetCurrentLength(n);
      b->Release();
      // An empty sample is not fed, but the reference to it is still released below.
      if (n) d->InputTsData(s);
      s->Release();
      if (n == 0) {
        Close();
        return false;
      }
      if (one) return true;
    }
    return false;
  }
  // Feeds bytes that are not from the file, in samples as full as possible. It ignores the chunk
  // options and doesn't pass the bytes to Track, so LastCounters() still describes the file alone.
  void FeedBytes(ISDBDemuxer* d, const std::vector<uint8_t>& bytes) {
    for (size_t pos = 0; pos < bytes.size();) {
      IMediaSample* s = nullptr;
      if (d->GetInputSample(&s) != demux_result::kOk) return;
      IMediaBuffer* b = nullptr;
      s->GetBuffer(&b);
      unsigned char* data = nullptr;
      unsigned long max = 0, cur = 0;
      b->Lock(&data, &max, &cur);
      const size_t n = std::min<size_t>(max, bytes.size() - pos);
      std::memcpy(data, bytes.data() + pos, n);
      b->Unlock();
      b->SetCurrentLength(n);
      b->Release();
      d->InputTsData(s);
      s->Release();
      pos += n;
    }
  }
  // Polls every millisecond until the demultiplexer has no input waiting. Callers use it before
  // they act on results of what they have just fed.
  static void Drain(ISDBDemuxer* d) {
    while (!d->IsEmptyTSInputBuffer()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The last counter of each PID that carried a payload.
  const std::map<uint16_t, uint8_t>& LastCounters() const { return last_; }

 private:
  // The same cutter is used for sample after sample, because a unit may begin in one and end in
  // the next.
  void Track(const uint8_t* data, size_t n) {
    const uint32_t offset = o_.packet == kTsPacket192TimeStampInFront ? 4 : 0;
    TS_PacketComposer_setBuffer(cutter_, data, static_cast<uint32_t>(n));
    while (const uint8_t* unit = TS_PacketComposer_getTSPacket(cutter_)) {
      const uint8_t* p = unit + offset;
      // Bit 0x10 says that the packet has a payload, and only such packets advance the counter.
      // For p[3] = 0x17 the counter 7 is stored; 0x27 has an adaptation field alone and is passed
      // over.
      if (p[3] & 0x10) last_[static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2])] = p[3] & 0x0F;
    }
  }

  const Options& o_;
  std::mt19937 rng_;
  FILE* file_ = nullptr;
  std::vector<uint8_t> memory_;
  TS_PacketComposer* cutter_ = nullptr;
  std::map<uint16_t, uint8_t> last_;
};

// ---- finding the first service

struct Service {
  // The section handlers fill this in, and the two flags make the first usable table win: later
  // PATs and PMTs change nothing.
  bool pat = false, pmt = false;
  uint16_t pmt_pid = 0xFFFF;
  uint16_t pids[5] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
};

void OnPat(uint16_t, const uint8_t* s, uint32_t n, void* user) {
  auto* sv = static_cast<Service*>(user);
  // The handler gets whatever comes on the PID, so it checks the table id itself.
  if (sv->pat || s[0] != 0x00) return;
  unsigned int count = 0;
  if (PAT_getNumberOfLoopEntities(s, n, &count) != 0) return;
  for (unsigned int i = 0; i < count; ++i) {
    unsigned short program = 0, pid = 0;
    // Program number 0 names the network PID, not a service. If no entry is usable, pat stays
    // false and the next PAT is tried.
    if (PAT_getProgramNumber(s, n, static_cast<int>(i), &program) != 0 || program == 0) continue;
    if (PAT_getPID(s, n, static_cast<int>(i), &pid) != 0) continue;
    sv->pmt_pid = pid;
    sv->pat = true;
    return;
  }
}

void OnPmt(uint16_t pid, const uint8_t* s, uint32_t n, void* user) {
  auto* sv = static_cast<Service*>(user);
  if (sv->pmt || s[0] != 0x02 || pid != sv->pmt_pid) return;
  unsigned short pcr = 0;
  if (PMT_getPCRPID(s, n, &pcr) == 0) sv->pids[4] = pcr;
  unsigned int count = 0;
  PMT_getNumberOfESLoopEntities(s, n, &count);
  for (unsigned int i = 0; i < count; ++i) {
    unsigned char type = 0, tag = 0xFF;
    unsigned short es = 0;
    if (PMT_getStreamType(s, n, static_cast<int>(i), &type) != 0 ||
        PMT_getElementaryPID(s, n, static_cast<int>(i), &es) != 0)
      continue;
    // The tag starts at 0xFF, outside both ranges below, so a private stream whose tag can't be
    // read gets no slot.
    PMTUtil_getComponentTag(s, n, static_cast<int>(i), &tag);
    int slot = -1;
    // The slots are those of Options::pids. MPEG-1, MPEG-2 and H.264 video go to slot 1, and MPEG
    // and AAC audio to slot 0. Private PES streams are told apart by component tag: 0x30 to 0x37
    // are captions, 0x38 to 0x3F superimposed text.
    if (type == 0x01 || type == 0x02 || type == 0x1B)
      slot = 1;
    else if (type == 0x0F || type == 0x11 || type == 0x03 || type == 0x04)
      slot = 0;
    else if (type == 0x06 && tag >= 0x30 && tag <= 0x37)
      slot = 2;
    else if (type == 0x06 && tag >= 0x38 && tag <= 0x3F)
      slot = 3;
    // The first stream of each kind is kept, so a second audio track doesn't replace the main one.
    if (slot >= 0 && sv->pids[slot] == 0xFFFF) sv->pids[slot] = es;
  }
  // Set last, after the slots are filled, because FindService stops feeding as soon as it sees
  // this.
  sv->pmt = true;
}

// Sets no condition on the table id, so the notify function has to sort out the tables it wants.
IsdbDemuxerSectionHandlerInfo AllTables(uint16_t pid, IsdbDemuxerSectionNotify notify, void* user) {
  IsdbDemuxerSectionHandlerInfo r;
  r.enable = true;
  r.pid = pid;
  r.notify = notify;
  r.user = user;
  return r;
}

// Uses a demultiplexer and a feeder of its own and then drops both. Run opens the file again from
// the start, so nothing read here is missing from the output.
bool FindService(const Options& o, Service* sv) {
  ISDBDemuxer* d = ISDBDemuxer::CreateISDBDemuxer(o.mode);
  // Each step runs only if those before it succeeded. A failure skips the loop and still reaches
  // the cleanup at the end.
  bool ok =
      d && d->Init() == demux_result::kOk && d->SetTsPacketType(o.packet) == demux_result::kOk;
  const auto pat = AllTables(0, OnPat, sv);
  ok = ok && d->SetSectionFilter({1, &pat}) == demux_result::kOk &&
       d->StartStreaming() == demux_result::kOk;
  Feeder feeder(o);
  ok = ok && feeder.Open(o.in);
  bool asked_pmt = false;
  // One sample at a time, each fully taken in before the next, so that the PMT is asked for as
  // soon as the PAT is known and reading stops early in a long file.
  while (ok && !sv->pmt && feeder.Feed(d, true)) {
    Feeder::Drain(d);
    // The PMT's PID is known only now. The sample that held the PAT has already gone through, so
    // the PMT is found in a later one.
    if (sv->pat && !asked_pmt) {
      const auto pmt = AllTables(sv->pmt_pid, OnPmt, sv);
      d->SetSectionFilter({1, &pmt});
      asked_pmt = true;
    }
  }
  // The pointer is null if the demultiplexer could not be created.
  if (d) {
    d->StopStreaming();
    d->Terminate();
    ISDBDemuxer::DestroyISDBDemuxer(d);
  }
  return sv->pmt;
}

// ---- the run

struct Outputs {
  ISDBDemuxer* d = nullptr;
  struct Queue {
    std::mutex m;
    std::condition_variable cv;
    std::deque<IMediaSample*> samples;
  } queues[5];
  std::atomic<bool> done{false};
  uint16_t pids[5];
  fs::path dir;
  std::mutex csv_lock;
  FILE* samples_csv = nullptr;
  FILE* pcr_csv = nullptr;
  std::map<uint16_t, FILE*> section_files;
  FILE* tap = nullptr;
  // Atomic because Run clears it while the tap callback may be called from another thread.
  std::atomic<bool> tap_open{true};

  // Only fetches the sample and queues it; the writing is left to the workers so that the
  // demultiplexer is not held up by file output. It uses d, so Run sets that before it registers
  // this function.
  static void Notify(void* ctx, IsdbDemuxerOutputType type) {
    auto* self = static_cast<Outputs*>(ctx);
    IMediaSample* s = nullptr;
    switch (type) {
      case kIsdbDemuxerOutputAudio:
        self->d->GetAudioEs(&s);
        break;
      case kIsdbDemuxerOutputVideo:
        self->d->GetVideoEs(&s);
        break;
      case kIsdbDemuxerOutputSubtitle:
        self->d->GetSubtitleEs(&s);
        break;
      case kIsdbDemuxerOutputTextSuper:
        self->d->GetTextSuperEs(&s);
        break;
      case kIsdbDemuxerOutputPcr:
        self->d->GetPcr(&s);
        break;
      default:
        return;
    }
    // The reference goes with the pointer into the queue, and Worker releases it after writing.
    if (s) self->Push(type, s);
  }
  void Push(int type, IMediaSample* s) {
    Queue& q = queues[type];
    std::lock_guard<std::mutex> lock(q.m);
    q.samples.push_back(s);
    q.cv.notify_one();
  }
  static void OnSection(uint16_t pid, const uint8_t* s, uint32_t n, void* user) {
    auto* self = static_cast<Outputs*>(user);
    // The file is opened at the first section, so a PID that delivers none leaves no file. PID
    // 0x1F0 becomes sections_01f0.bin.
    FILE*& f = self->section_files[pid];
    if (!f) {
      char name[32];
      std::snprintf(name, sizeof name, "sections_%04x.bin", pid);
      f = std::fopen((self->dir / name).c_str(), "wb");
    }
    if (f) std::fwrite(s, 1, n, f);
  }
  static void OnTap(void* ctx, const uint8_t* bytes, uint32_t n) {
    auto* self = static_cast<Outputs*>(ctx);
    if (self->tap && self->tap_open) std::fwrite(bytes, 1, n, self->tap);
  }

  void Worker(int type) {
    FILE* es = nullptr;
    // The PCR output, type 4, has no payload to store and gets no .es file, and neither does an
    // output without a PID.
    if (type < 4 && pids[type] != 0xFFFF) {
      char name[16];
      std::snprintf(name, sizeof name, "%04x.es", pids[type]);
      es = std::fopen((dir / name).c_str(), "wb");
    }
    Queue& q = queues[type];
    for (;;) {
      std::unique_lock<std::mutex> lock(q.m);
      q.cv.wait(lock, [&] { return !q.samples.empty() || done; });
      // After the wait, an empty queue can only mean that done is set. Samples still queued at
      // that moment are written first, so none is lost at the end.
      if (q.samples.empty()) break;
      IMediaSample* s = q.samples.front();
      q.samples.pop_front();
      // The lock is released before the file is written, so Push need not wait for the disk.
      lock.unlock();
      Write(type, s, es);
      s->Release();
    }
    if (es) std::fclose(es);
  }

  void Write(int type, IMediaSample* s, FILE* es) {
    IMediaBuffer* b = nullptr;
    unsigned char* data = nullptr;
    unsigned long max = 0, n = 0;
    if (!MediaSucceeded(s->GetBuffer(&b))) return;
    b->Lock(&data, &max, &n);
    long long time = -1;
    // Whether there is a time is kept apart from its value, so that a sample without one gets an
    // empty column and not a number.
    const bool timed = MediaSucceeded(s->GetSampleTime(&time));
    bool discontinuity = false;
    s->GetDiscontinuity(&discontinuity);
    if (type == kIsdbDemuxerOutputPcr) {
      uint32_t stamp = 0;
      const bool stamped = MediaSucceeded(s->GetUint32(kPcrTimeStamp, &stamp));
      std::lock_guard<std::mutex> lock(csv_lock);
      std::fprintf(pcr_csv, "%lld,%d,%s\n", time, discontinuity ? 1 : 0,
                   stamped ? std::to_string(stamp).c_str() : "");
    } else {
      uint32_t header = 0, tail = 0, end = 0;
      uint64_t offset = 0;
      s->GetUint32(kHasPesHeader, &header);
      s->GetUint32(kHasPesTail, &tail);
      s->GetUint32(kGUIDEndOfElementaryStream, &end);
      const bool has_offset = MediaSucceeded(s->GetUint64(kDemuxUnitOffset, &offset));
      unsigned long skip = 0;
      std::string dts;
      // Six bytes are the start code, the stream id and the length, the least needed to tell the
      // kind of header.
      if (header && !end && n >= 6) {
        const uint8_t id = data[3];
        // These stream ids have no optional PES header, so their payload starts right after the
        // six bytes.
        const bool plain = id == 0xBC || id == 0xBE || id == 0xBF || (id >= 0xF0 && id <= 0xF2) ||
                           id == 0xF8 || id == 0xFF;
        // Otherwise byte 8 gives the length of the optional part. With a PTS and a DTS it is 10,
        // so 9 + 10 = 19 bytes are skipped. A sample too short to hold byte 8 is skipped whole.
        skip = plain ? 6 : (n >= 9 ? 9 + data[8] : n);
        uint64_t v = 0;
        if (PES_getDTS(data, static_cast<uint32_t>(n), &v) == 0) dts = std::to_string(v);
      }
      // An end-of-stream sample adds nothing to the .es file but still gets its row.
      if (end) skip = n;
      // The test also keeps n - skip from wrapping round to a huge count when a header claims more
      // bytes than the sample has.
      if (es && skip < n) std::fwrite(data + skip, 1, n - skip, es);
      std::string flags;
      if (header) flags += 'H';
      if (tail) flags += 'T';
      if (discontinuity) flags += 'D';
      if (end) flags += 'E';
      // Four workers share samples.csv, and the lock keeps each row whole. The order of rows from
      // different PIDs depends on the threads.
      std::lock_guard<std::mutex> lock(csv_lock);
      // Sample times run at 27 MHz and the column is in the 90 kHz units of PES times, hence the
      // division by 300: 2700000 becomes 9000. The times in pcr.csv are not divided.
      std::fprintf(samples_csv, "%u,%s,%s,%s,%lu,%s\n", pids[type],
                   timed ? std::to_string(time / 300).c_str() : "", dts.c_str(),
                   has_offset ? std::to_string(offset).c_str() : "", n, flags.c_str());
    }
    b->Unlock();
    b->Release();
  }
};

// One unit per elementary-stream PID that starts an empty PES right after the file's last
// packet of that PID, in the file's packet format.
std::vector<uint8_t> ClosingUnits(const Options& o, const std::map<uint16_t, uint8_t>& last,
                                  const uint16_t pids[5]) {
  const uint32_t size = TsPacketTypeToLength(o.packet);
  const uint32_t offset = o.packet == kTsPacket192TimeStampInFront ? 4 : 0;
  std::vector<uint8_t> out;
  // If two outputs share a PID it gets one unit; a second would repeat the same continuity
  // counter.
  std::set<uint16_t> done;
  for (int i = 0; i < 4; ++i) {
    const uint16_t pid = pids[i];
    auto it = last.find(pid);
    // A PID that carried no payload in the file has no PES to close and no counter to continue.
    if (pid == 0xFFFF || it == last.end() || !done.insert(pid).second) continue;
    // The fill of 0xFF serves as adaptation field stuffing and also covers the bytes that the
    // longer formats have outside the 188.
    std::vector<uint8_t> unit(size, 0xFF);
    uint8_t* p = unit.data() + offset;
    // The header sets the payload start flag and announces an adaptation field with payload. The
    // counter goes one on from the file's last, 15 wrapping to 0, so no packet seems lost. The
    // sizes add up: 4 header bytes, 1 length byte, 174 of adaptation field and 9 of PES make 188.
    const uint8_t head[] = {0x47, static_cast<uint8_t>(0x40 | (pid >> 8)),
                            static_cast<uint8_t>(pid & 0xFF),
                            static_cast<uint8_t>(0x30 | ((it->second + 1) & 0x0F)),
                            // stuffing in the adaptation field, then an empty PES
                            static_cast<uint8_t>(183 - 9), 0x00};
    std::memcpy(p, head, sizeof head);
    // A PES header with no times and no payload. Its nine bytes are placed to end exactly at the
    // 188th byte of the packet.
    const uint8_t empty_pes[] = {0x00, 0x00, 0x01, 0xBD, 0x00, 0x00, 0x80, 0x00, 0x00};
    std::memcpy(p + 188 - sizeof empty_pes, empty_pes, sizeof empty_pes);
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

int Run(const Options& o, const uint16_t pids[5], uint16_t pmt_pid) {
  Outputs out;
  out.dir = o.out;
  // The size is taken from the member array: the parameter pids is really a pointer, and its
  // sizeof would be that of a pointer.
  std::memcpy(out.pids, pids, sizeof out.pids);
  out.samples_csv = std::fopen((out.dir / "samples.csv").c_str(), "w");
  out.pcr_csv = std::fopen((out.dir / "pcr.csv").c_str(), "w");
  if (!out.samples_csv || !out.pcr_csv) {
    std::fprintf(stderr, "ts-demux: cannot write to %s\n", o.out.c_str());
    return 1;
  }
  ISDBDemuxer* d = ISDBDemuxer::CreateISDBDemuxer(o.mode);
  if (!d) return 1;
  out.d = d;
  // r keeps the first failure. The checked steps after it are skipped, and the one test after
  // StartStreaming reports it.
  uint32_t r = d->Init();
  if (o.tap != 0xFFFF) {
    out.tap = std::fopen((out.dir / "tap.ts").c_str(), "wb");
    d->SetOutputOnesegRecordTS(&Outputs::OnTap, &out);
    d->SetOnesegTSFilteringState(true, o.tap);
  }
  if (IsStreamSuccess(r)) r = d->SetTsPacketType(o.packet);
  d->SetOutputNotifier(&Outputs::Notify, &out);
  std::vector<IsdbDemuxerSectionHandlerInfo> requests;
  std::vector<uint16_t> section_pids = o.sections;
  // With a service found by FindService, its PAT and PMT are saved as well. With --pids there is
  // no PMT PID, and only the listed sections are taken.
  if (pmt_pid != 0xFFFF) {
    section_pids.push_back(0);
    section_pids.push_back(pmt_pid);
  }
  for (uint16_t pid : section_pids) requests.push_back(AllTables(pid, &Outputs::OnSection, &out));
  if (IsStreamSuccess(r) && !requests.empty())
    r = d->SetSectionFilter({static_cast<int32_t>(requests.size()), requests.data()});
  if (IsStreamSuccess(r)) r = d->SetPcrPid(pids[4]);
  d->SetAudioPid(pids[0]);
  d->SetVideoPid(pids[1]);
  d->SetSubtitlePid(pids[2]);
  d->SetTextSuperPid(pids[3]);
  d->SetRecordAudioPids(1, &pids[0]);
  d->SetRecordVideoPids(1, &pids[1]);
  d->SetRecordSubtitlePids(1, &pids[2]);
  d->SetRecordTextSuperPids(1, &pids[3]);
  if (IsStreamSuccess(r)) r = d->StartStreaming();
  if (!IsStreamSuccess(r)) {
    std::fprintf(stderr, "ts-demux: the demultiplexer did not start: 0x%08X\n", r);
    ISDBDemuxer::DestroyISDBDemuxer(d);
    return 1;
  }
  std::vector<std::thread> workers;
  // Samples that arrive before a worker runs wait in its queue. The index is captured by value
  // since the loop changes it; out is captured by reference, so the threads must be joined before
  // this function returns.
  for (int i = 0; i < 5; ++i) workers.emplace_back([&out, i] { out.Worker(i); });
  Feeder feeder(o);
  if (!feeder.Open(o.in)) {
    std::fprintf(stderr, "ts-demux: cannot read %s\n", o.in.c_str());
    return 1;
  }
  feeder.Feed(d, false);
  // The whole file must be through before the tap is closed below, or the end of the recording
  // would be missing.
  Feeder::Drain(d);
  // A PES is handed over when the next one starts: close each stream with an empty PES, which
  // is not part of the input and so is not recorded.
  out.tap_open = false;
  // Needs the counters of the complete file, so it comes after the last Feed.
  feeder.FeedBytes(d, ClosingUnits(o, feeder.LastCounters(), pids));
  Feeder::Drain(d);
  // What is still held: the PES under way of each output.
  d->SetOutputNotifier(nullptr, nullptr);
  // The notifier is off by now, so this loop alone takes the samples. It empties the four
  // elementary outputs and gives the samples to the workers, which are still running.
  for (int i = 0; i < 4; ++i) {
    IMediaSample* s = nullptr;
    for (;;) {
      s = nullptr;
      const uint32_t got = i == 0   ? d->GetAudioEs(&s)
                           : i == 1 ? d->GetVideoEs(&s)
                           : i == 2 ? d->GetSubtitleEs(&s)
                                    : d->GetTextSuperEs(&s);
      if (got != demux_result::kOk || !s) break;
      out.Push(i, s);
    }
  }
  // Must come after the last Push, because a worker that finds its queue empty with done set ends
  // for good.
  out.done = true;
  for (auto& q : out.queues) {
    // A worker may have seen done as false and not yet be waiting. Taking its lock first makes
    // sure that the wake-up comes after it has begun to wait.
    std::lock_guard<std::mutex> lock(q.m);
    q.cv.notify_all();
  }
  // After this no one writes to the two csv files, so they can be closed.
  for (auto& t : workers) t.join();
  uint64_t packets = 0, errors = 0;
  // The counters belong to the implementation class and must be read before the object is
  // destroyed. With another implementation both stay 0.
  if (auto* imple = dynamic_cast<ISDBDemuxerImple*>(d)) imple->GetPacketCounters(&packets, &errors);
  d->StopStreaming();
  d->Terminate();
  ISDBDemuxer::DestroyISDBDemuxer(d);
  std::fclose(out.samples_csv);
  std::fclose(out.pcr_csv);
  // The section and tap files are written from the demultiplexer's callbacks, so they are closed
  // only after it is gone.
  for (auto& [pid, f] : out.section_files) std::fclose(f);
  if (out.tap) std::fclose(out.tap);
  std::ofstream counters(out.dir / "counters.txt");
  counters << "packets " << packets << "\nerrors " << errors << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  std::error_code ec;
  // With the error code the call doesn't throw. If the directory can't be made, Run reports it
  // when it fails to open its first files.
  fs::create_directories(o.out, ec);
  uint16_t pids[5];
  std::memcpy(pids, o.pids, sizeof pids);
  uint16_t pmt_pid = 0xFFFF;
  if (!o.have_pids) {
    Service sv;
    if (!FindService(o, &sv)) {
      std::fprintf(stderr, "ts-demux: no PAT and PMT found\n");
      return 1;
    }
    // Replaces all five PIDs; kinds of stream that the service lacks stay at 0xFFFF and give no
    // .es file.
    std::memcpy(pids, sv.pids, sizeof pids);
    pmt_pid = sv.pmt_pid;
  }
  return Run(o, pids, pmt_pid);
}
