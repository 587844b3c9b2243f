/*
 * Replaces the video of a transport stream with an H.264 elementary stream, and separately reports
 * what a checking library finds in a stream. For the mux, input packets go one at a time into a
 * GOP container; a GOP that comes out is paired by order with the next GOP of the mapped H.264
 * file, given time stamps, multiplexed with its system packets and a rewritten PMT, and written at
 * once. One Muxer carries the state that must last from GOP to GOP, such as the time stamps, the
 * place in the video and whether the PAT has gone out. The check shares none of this and only
 * feeds file chunks to a library handle.
 */
#include "mux.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "BufferingWatcher/TSPacketMultiplexer.h"
#include "Common/TSVResult.h"
#include "Controller/InputTSDataManager.h"
#include "ESHeader/AVCHeader.h"
#include "GOPManager/GOPDataContainer.h"
#include "KvTSVideoTranscoder.h"
#include "SourcePacketizer/SourcePacketizer.h"
#include "TableManager/PSIRewriter.h"
#include "TimeStamp/TimeStampManager.h"

namespace zeph::tsv {

using namespace TSV_LIB;

namespace {

using Bytes = std::vector<uint8_t>;

// A read-only mapping of the video file: only the GOP being packetized stays resident.
class MappedFile {
 public:
  // A failure leaves data_ null, which ok() reports. An empty file counts as a failure too, since
  // mmap refuses a length of zero. The descriptor can be closed at once because the mapping
  // outlives it.
  explicit MappedFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
      void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        data_ = static_cast<const uint8_t*>(p);
        size_ = static_cast<size_t>(st.st_size);
      }
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<uint8_t*>(data_), size_);
  }
  // A copy would unmap the same range a second time.
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool ok() const { return data_ != nullptr; }
  // Lets the pages of [offset, offset + length) go.
  void Release(size_t offset, size_t length) const {
    // madvise needs a start on a page boundary, so the offset is rounded down: with 4096-byte
    // pages, Release(5000, 100) starts at 4096 and covers 1004 bytes. Neighbouring bytes on those
    // pages go as well, which costs only a reread, as the mapping is read-only and backed by the
    // file.
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t from = offset / page * page;
    if (data_ != nullptr && from < size_)
      ::madvise(const_cast<uint8_t*>(data_) + from, std::min(size_, offset + length) - from,
                MADV_DONTNEED);
  }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// The access units of an H.264 elementary stream, grouped into GOPs at delimiters with
// primary_pic_type 0 (or at sequence parameter sets when the stream has no delimiters).
struct VideoGop {
  std::vector<std::pair<size_t, size_t>> units;  // offset, length
};

// Works in two passes: the first collects the start codes and learns whether delimiters occur,
// which decides how the second cuts units and GOPs. level_idc must come in as 0 to be filled, and
// then keeps the value of the first sequence parameter set.
std::vector<VideoGop> SplitGops(const MappedFile& file, uint8_t* level_idc) {
  struct View {
    const uint8_t* d;
    size_t n;
    uint8_t operator[](size_t i) const { return d[i]; }
    size_t size() const { return n; }
  } es{file.data(), file.size()};
  std::vector<size_t> nal;  // offsets of start codes (first 00 of 00 00 01)
  bool has_aud = false;
  constexpr size_t kWindow = 16 << 20;  // pages behind the scan are let go
  // The first release comes at 32 MiB and frees bytes 0 to 16 MiB, so at least one full window
  // behind the scan stays mapped in.
  size_t next_release = 2 * kWindow;
  for (size_t i = 0; i + 3 < es.size(); ++i) {
    if (i >= next_release) {
      file.Release(next_release - 2 * kWindow, kWindow);
      next_release += kWindow;
    }
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
      // A fourth, leading zero belongs to the start code: for 00 00 00 01 at offset 100 the match
      // is at 101 and 100 is stored. The second pass relies on this to find the NAL header.
      nal.push_back(i > 0 && es[i - 1] == 0 ? i - 1 : i);
      if ((es[i + 3] & 0x1F) == 9) has_aud = true;
      i += 2;
    }
  }
  file.Release(0, es.size());
  std::vector<VideoGop> gops;
  size_t unit_start = SIZE_MAX;
  bool prev_slice = false;
  size_t released = 0;
  // The extra round at k == nal.size() has no NAL; it takes the end of the file as the offset and
  // closes the last unit.
  for (size_t k = 0; k <= nal.size(); ++k) {
    const size_t off = k < nal.size() ? nal[k] : es.size();
    if (off >= released + 2 * kWindow) {
      file.Release(released, kWindow);
      released += kWindow;
    }
    bool new_unit = k == nal.size(), new_gop = false;
    if (k < nal.size()) {
      // A 1 in the third byte means a three-byte start code; otherwise the leading zero was
      // included and the header is one byte further on.
      const size_t h = es[off + 2] == 1 ? off + 3 : off + 4;
      const uint8_t type = h < es.size() ? es[h] & 0x1F : 0;
      // In a sequence parameter set, level_idc follows the NAL header, the profile and the
      // constraint flags, hence h + 3.
      if (type == 7 && h + 3 < es.size() && *level_idc == 0) *level_idc = es[h + 3];
      const bool slice = type >= 1 && type <= 5;
      if (has_aud) {
        new_unit = type == 9;
        new_gop = type == 9 && h + 1 < es.size() && (es[h + 1] >> 5) == 0;
      } else {
        // Without delimiters, a slice directly after another opens a unit only if its
        // first_mb_in_slice is 0, which is coded as a single 1 bit at the top of the byte. A
        // sequence parameter set clears prev_slice, so the slice after it stays in the unit that
        // the set opened.
        new_unit = type == 7 || (slice && prev_slice && h + 1 < es.size() && (es[h + 1] & 0x80));
        new_gop = type == 7;
      }
      if (type == 7 || type == 8 || type == 6) prev_slice = false;
      if (slice) prev_slice = true;
    }
    // The finished unit must be stored before a new GOP is added below, or it would land in the
    // GOP that follows it. Units ahead of the first GOP start are dropped.
    if (new_unit && unit_start != SIZE_MAX && !gops.empty())
      gops.back().units.emplace_back(unit_start, off - unit_start);
    if (new_unit) unit_start = off;
    if (new_gop) gops.emplace_back();
  }
  return gops;
}

struct Muxer {
  MuxOptions o;
  std::unique_ptr<MappedFile> video_es;
  std::vector<VideoGop> video_gops;
  size_t next_gop = 0;
  // Used when the video has no sequence parameter set to read; level_idc is ten times the level,
  // so this is 4.1.
  uint8_t level = 41;
  CGOPDataContainer container;
  CPMTDataManager pmt;
  CVideoTimeStampManager stamps;
  CPESCreator pes;
  CTSPacketCreator video_packets;
  CTSPacketMultiplexer mux;
  CSourcePacketizer packetizer;
  CBufferManager output;
  zeph::tsv::PCRPacketRepair pcr_repair;
  bool psi_sent = false;
  std::ofstream out;
  uint64_t gops_in = 0, pictures_out = 0;

  int ProcessGOP(const _stGOPInformation& g, bool last);
  int MakeVideo(const _stGOPInformation& g);
  int Flush();
};

// The scan flag makes no difference at 720 lines, and a height not listed gives 0.
uint8_t FormatCode(int height, bool progressive) {
  switch (height) {
    case 480:
      return progressive ? 3 : 1;
    case 576:
      return progressive ? 7 : 2;
    case 720:
      return 5;
    case 1080:
      return progressive ? 6 : 4;
    default:
      return 0;
  }
}

// Fills video_packets for one source GOP. Pairing is by count, not by time: the nth call that gets
// as far as next_gop takes the nth H.264 GOP. Once those run out it still succeeds, so ProcessGOP
// goes on to multiplex the system packets.
int Muxer::MakeVideo(const _stGOPInformation& g) {
  video_packets.Buffer().Refresh();
  video_packets.SetPID(g.video_pid);
  stamps.Initialize(g.first_dts, g.video_pid);
  if (g.dts_gap != 0) stamps.offset += static_cast<int64_t>(g.dts_gap);
  if (next_gop >= video_gops.size()) return TSV_OK;
  const VideoGop& vg = video_gops[next_gop++];
  if (!stamps.gop_started && stamps.start_time == -1) stamps.start_offset = 3003;
  stamps.StartGOPData();
  for (const auto& [off, len] : vg.units)
    if (int rc = stamps.SetPictureData(video_es->data() + off, len); rc != TSV_OK) return rc;
  const auto& ts = stamps.GetGOPTimeStamp();
  // Units and stamps are matched by index, so with unequal counts no PES is made for this GOP.
  // next_gop has already moved on, and the next source GOP takes the following H.264 one.
  if (ts.size() != vg.units.size()) return TSV_OK;
  for (size_t i = 0; i < ts.size(); ++i) {
    // A picture whose first stamp is negative gets no PES and is not counted in pictures_out.
    if (ts[i].first < 0) continue;
    const uint8_t* p = nullptr;
    uint64_t n = 0;
    const auto [off, len] = vg.units[i];
    if (int rc = pes.CreateVideoPES(video_es->data() + off, len, ts[i].first, ts[i].second, &p, &n);
        rc != TSV_OK)
      return rc;
    if (int rc = video_packets.InputData(p, n); rc != TSV_OK) return rc;
    ++pictures_out;
  }
  // The units lie one after another in the file, so a single range covers them: (1000, 500) and
  // (1500, 300) release 800 bytes from 1000.
  if (!vg.units.empty())
    video_es->Release(vg.units.front().first,
                      vg.units.back().first + vg.units.back().second - vg.units.front().first);
  return TSV_OK;
}

// Called after every input packet, so it returns early while the container has no valid GOP to
// give. A GOP without system packets is also passed over, unless it is the last. The order below
// matters: MakeVideo fills the buffer that is handed to the multiplexer, and the repair and
// packetizing steps work on what the multiplexer returns.
int Muxer::ProcessGOP(const _stGOPInformation& g, bool last) {
  if (!g.gop_valid || (!last && g.system_length == 0)) return TSV_OK;
  ++gops_in;
  if (std::getenv("TSV_TOOL_DEBUG"))
    std::fprintf(stderr, "GOP %llu dts %lld sys %llu last %d\n", (unsigned long long)g.gop_number,
                 (long long)g.first_dts, (unsigned long long)g.system_length, last);
  _stChangeVideoInfo info{};
  // 0x1B is the MPEG-2 systems stream type for H.264 video.
  info.output_stream_type = 0x1B;
  info.source_stream_type = g.video_stream_type;
  info.source_aspect = g.wide ? 3 : 2;
  info.source_format = FormatCode(g.height, g.progressive);
  info.output_frame_rate = 4;
  info.output_aspect = info.source_aspect;
  info.output_format = info.source_format;
  if (int rc = pmt.Initialize(g.pmt_pid, g.video_pid, info, false); rc != TSV_OK) return rc;
  // Stays 0 when the GOP brings no PMT section, so no new PMT is put in front of it.
  uint8_t changed = 0;
  if (g.pmt_section != nullptr) {
    if (int rc = pmt.SetOriginalPMTData(g.pmt_section, g.pmt_section_length, &changed, false);
        rc != TSV_OK)
      return rc;
  }
  Bytes pat_packets, pmt_packets;
  const auto take_pmt = [&]() {
    const uint8_t* p = nullptr;
    uint64_t n = 0;
    pmt.PacketCreator().GetTSPackeData(&p, &n);
    return Bytes(p, p + n);
  };
  // The first GOP that gets here is led by the PAT and PMT; later ones get a PMT in front only
  // when it has changed.
  if (!psi_sent) {
    pat_packets.assign(g.pat_packets, g.pat_packets + g.pat_length);
    pmt_packets = take_pmt();
    psi_sent = true;
  } else if (changed) {
    pmt_packets = take_pmt();
  }
  if (int rc = MakeVideo(g); rc != TSV_OK) return rc;
  CBufferManager& sys = mux.SystemInput();
  sys.SetData(pat_packets.data(), pat_packets.size(), true);
  sys.SetData(pmt_packets.data(), pmt_packets.size(), true);
  for (uint64_t off = 0; off + 188 <= g.system_length; off += 188) {
    const uint8_t* p = g.system_packets + off;
    const uint16_t pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
    // The source's PMT packets never pass through. The one that starts a section is replaced by
    // the whole rewritten PMT and the rest are dropped, so a PMT spanning two packets yields one
    // rewritten copy. The test against 0 keeps an unset pmt_pid from matching the PAT's PID.
    if (pid == g.pmt_pid && g.pmt_pid != 0) {
      if (p[1] & 0x40) {
        const Bytes again = take_pmt();
        if (int rc = sys.SetData(again.data(), again.size(), true); rc != TSV_OK) return rc;
      }
      continue;
    }
    if (int rc = sys.SetData(p, 188, true); rc != TSV_OK) return rc;
  }
  CBufferManager& vb = video_packets.Buffer();
  if (int rc = mux.VideoInput().SetData(vb.GetData(), vb.GetUsedSize(), true); rc != TSV_OK)
    return rc;
  mux.InitSystemTSPacketStream(g.pmt_pid, false);
  mux.InitVideoTSPacketStream(1, g.video_pid, 1, 0, level);
  const uint8_t* m = nullptr;
  uint64_t n = 0;
  if (int rc = mux.MuxData(&m, &n, last, false, pmt_packets.size()); rc != TSV_OK) return rc;
  if (std::getenv("TSV_TOOL_DEBUG"))
    std::fprintf(stderr, "held video %llu system %llu out %llu\n",
                 static_cast<unsigned long long>(mux.VideoInput().GetUsedSize()),
                 static_cast<unsigned long long>(mux.SystemInput().GetUsedSize()),
                 static_cast<unsigned long long>(n));
  pcr_repair.AddPID(g.video_pid);
  // Takes m and n by address, so the steps below use whatever it leaves there; it has to come
  // before the source packetizer, which reads them.
  if (int rc = pcr_repair.Apply(&m, &n); rc != TSV_OK) return rc;
  if (o.source_packets) {
    const uint8_t* sp = nullptr;
    uint64_t sp_length = 0;
    if (packetizer.PacketizeData(m, n, &sp, &sp_length, nullptr, last) != 0)
      return TSV_ERR_PACKETIZER;
    // From here m and n describe the source packets, so both output forms share the write below.
    m = sp;
    n = sp_length;
  }
  if (int rc = output.SetData(m, n, true); rc != TSV_OK) return rc;
  return Flush();
}

// A stream error comes back as TSV_ERR_NO_MEMORY, which makes ProcessGOP fail and RunMux stop with
// status 1.
int Muxer::Flush() {
  out.write(reinterpret_cast<const char*>(output.GetData()),
            static_cast<std::streamsize>(output.GetUsedSize()));
  output.Refresh();
  return out ? TSV_OK : TSV_ERR_NO_MEMORY;
}

}  // namespace

int RunMux(const MuxOptions& options) {
  auto m = std::make_unique<Muxer>();
  m->o = options;
  bool ok = false;
  m->video_es = std::make_unique<MappedFile>(options.video);
  ok = m->video_es->ok();
  if (!ok) {
    std::fprintf(stderr, "tsv-tool: cannot read %s\n", options.video.c_str());
    return 1;
  }
  // Remains 0 if no sequence parameter set is found, and the Muxer's default level then stands.
  uint8_t level_idc = 0;
  m->video_gops = SplitGops(*m->video_es, &level_idc);
  m->video_es->Release(0, m->video_es->size());
  if (level_idc != 0) m->level = level_idc;
  std::ifstream in(options.input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "tsv-tool: cannot read %s\n", options.input.c_str());
    return 1;
  }
  // Opened after both inputs, because opening truncates: an unreadable input leaves an existing
  // output file as it was.
  m->out.open(options.output, std::ios::binary);
  if (!m->out) {
    std::fprintf(stderr, "tsv-tool: cannot write %s\n", options.output.c_str());
    return 1;
  }
  CInputTSDataManager input;
  std::vector<char> chunk(1 << 20);
  bool end = false;
  while (!end) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const size_t got = static_cast<size_t>(in.gcount());
    // A file of exactly 2 MiB gives two full chunks without setting end; a third read then returns
    // 0 bytes and sets it. InputData can therefore be called with a length of 0 and end true.
    end = got < chunk.size() && in.eof();
    if (int rc = input.InputData(reinterpret_cast<const uint8_t*>(chunk.data()), got, end);
        rc != 0) {
      std::fprintf(stderr, "tsv-tool: input is not a transport stream (%d)\n", rc);
      return 1;
    }
    const auto& list = input.GetTSPacketList();
    for (size_t i = 0; i < list.size(); ++i) {
      const bool last = end && i + 1 == list.size();
      if (int rc = m->container.InputData(list[i], 188, last); rc != 0) {
        std::fprintf(stderr, "tsv-tool: container failed (%d)\n", rc);
        return 1;
      }
      // The GOP is fetched after every single packet, so one that this packet completes is handled
      // before the next goes in.
      _stGOPInformation g;
      m->container.GetGOPData(&g);
      if (int rc = m->ProcessGOP(g, last); rc != 0) {
        std::fprintf(stderr, "tsv-tool: GOP failed (%d)\n", rc);
        return 1;
      }
    }
    // Read before DropPackets, since list is a reference into input and not a copy.
    const bool none = list.empty();
    input.DropPackets(list.size());
    // With an empty final list no packet could carry the last flag, so the container is ended with
    // a null packet and its remaining GOP is processed as the last.
    if (end && none) {
      m->container.InputData(nullptr, 0, true);
      _stGOPInformation g;
      m->container.GetGOPData(&g);
      if (int rc = m->ProcessGOP(g, true); rc != 0) return 1;
    }
  }
  std::fprintf(stderr, "tsv-tool: %llu GOPs in, %llu pictures out, %llu GOPs dropped\n",
               static_cast<unsigned long long>(m->gops_in),
               static_cast<unsigned long long>(m->pictures_out),
               static_cast<unsigned long long>(m->container.GetDroppedGOPCount()));
  return 0;
}

// Results go to stdout, while a file that cannot be opened is reported on stderr. The status is 0
// only if both the check and the query for its result succeed.
int RunCheck(const std::string& input, int parse_seconds) {
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "tsv-tool: cannot read %s\n", input.c_str());
    return 1;
  }
  TSV_ABV_HANDLE h = nullptr;
  int rc = TSV_ABV_createHandle(&h, 0, static_cast<uint32_t>(parse_seconds));
  if (rc != 0) {
    std::printf("create %d\n", rc);
    return 1;
  }
  std::vector<char> chunk(1 << 16);
  uint8_t finished = 0;
  // A short read at the end of the file puts the stream in a failed state, which ends the loop
  // after those last bytes have been checked.
  while (!finished && in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<uint64_t>(in.gcount());
    if (got == 0) break;
    rc = TSV_ABV_checkData(h, reinterpret_cast<const uint8_t*>(chunk.data()), got, &finished);
    if (rc != 0) break;
  }
  uint8_t h264 = 0, non_standard = 0;
  // Asked for even after a failed check, and before the handle is deleted; the check's own error
  // takes precedence in the output.
  const int info = TSV_ABV_getInfo(h, &h264, &non_standard);
  if (rc != 0) {
    std::printf("check %d\n", rc);
  } else if (info != 0) {
    std::printf("info %d\n", info);
  } else {
    std::printf("h264 %d non-standard-size %d finished %d\n", h264, non_standard, finished);
  }
  TSV_ABV_deleteHandle(h);
  return rc == 0 && info == 0 ? 0 : 1;
}

}  // namespace zeph::tsv
