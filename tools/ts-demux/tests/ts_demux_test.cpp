// ts-demux against independent programs: elementary streams equal ffmpeg's stream copy, PES
// times equal ffprobe's, PCRs equal a Python reader's, sections equal the generator's valid
// ones (and libdvbpsi reads the same tables), and the one-segment tap holds one service.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "zeph_test.h"

#ifdef ZEPH_HAVE_DVBPSI
#include "tools/testsupport/libdvbpsi.h"
#endif

namespace {

namespace fs = std::filesystem;
using zeph::test::run;
using Bytes = std::vector<uint8_t>;

// The Python helper of these tests. Its first argument picks the job: "captions", "garbage", "pcr"
// or "rewrap".
std::string Script() {
  return (zeph::test::source_dir() / "tools/ts-demux/ts_streams.py").string();
}
std::string Driver() { return (zeph::test::bin_dir() / "ts-demux").string(); }

// ASSERT_EQ returns only from this helper, not from its caller. After a failed command the caller
// goes on, so later steps may add follow-on failures; the first message is the one to read.
void Ok(const zeph::test::RunResult& r, const std::string& what) {
  ASSERT_EQ(r.status, 0) << what << ": " << r.err;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// Splits at commas and keeps empty fields, so a column keeps its index when an earlier one is
// blank. An empty line gives no fields.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::string f;
  std::istringstream in(line);
  while (std::getline(in, f, ',')) out.push_back(f);
  // getline reports no last field after a closing comma. A samples.csv row without flags, such as
  // "273,9000,,0,184,", would give five fields, not six, and fail the column check in the test
  // below.
  if (!line.empty() && line.back() == ',') out.push_back("");
  return out;
}

struct Stream {
  const char* name;
  const char* video_format;  // ffmpeg muxer of the video copy
  fs::path ts;               // with captions
  fs::path video, audio, captions;
};

// The test streams: MPEG-2 and H.264 video with AAC, a caption stream added by the script.
Stream Make(const char* name) {
  // Any name other than "m2" makes the H.264 stream. The name is also part of the cache file
  // names, so each name must stand for one recipe.
  Stream s{name, std::string(name) == "m2" ? "mpeg2video" : "h264", {}, {}, {}, {}};
  // The format is a C string, so it is compared through std::string; == on two char pointers would
  // compare addresses.
  const std::string video_args = s.video_format == std::string("h264")
                                     ? "-c:v libx264 -profile:v high -bf 3 -g 12 -pix_fmt yuv420p"
                                     : "-c:v mpeg2video -b:v 3M -g 15 -bf 2";
  const std::string captions =
      s.video_format == std::string("h264") ? "chibi_maruko_chan.es" : "aijin.es";
  // This recipe makes two files but hands back one path. The caption stream is a by-product that
  // has no cached() call of its own, so it is there only if this recipe has put it there.
  s.ts = zeph::test::cached(std::string("demux_") + name + ".ts", [&](const fs::path& out) {
    zeph::test::TempDir tmp;
    std::vector<std::string> argv = {"ffmpeg",    "-hide_banner",
                                     "-loglevel", "error",
                                     "-f",        "lavfi",
                                     "-i",        "testsrc2=size=352x240:rate=30000/1001",
                                     "-f",        "lavfi",
                                     "-i",        "sine=frequency=997:sample_rate=48000",
                                     "-t",        "3"};
    std::istringstream va(video_args);
    for (std::string a; va >> a;) argv.push_back(a);
    // The PIDs are pinned because the tests name them: video 0x111, audio 0x112, PMT 0x1F0. A
    // change here must be carried over to the .es names and the --pids values below.
    for (const char* a :
         {"-c:a", "aac", "-b:a", "128k", "-aac_pns", "0", "-f", "mpegts", "-mpegts_pmt_start_pid",
          "0x1f0", "-streamid", "0:0x111", "-streamid", "1:0x112"})
      argv.push_back(a);
    argv.push_back((tmp / "plain.ts").string());
    Ok(run(argv), "ffmpeg");
    Ok(run({"python3", Script(), "captions", (tmp / "plain.ts").string(),
            (zeph::test::testdata_dir() / "captions" / captions).string(), out.string()}),
       "captions");
    // The target is spelled out from the cache directory and must be the path that s.captions
    // forms below, the stream's path plus ".cap".
    fs::rename(out.string() + ".captions.es",
               zeph::test::cache_dir() / (std::string("demux_") + name + ".ts.cap"));
  });
  s.captions = s.ts.string() + ".cap";
  // A raw stream copy holds the payload bytes without TS or PES headers, which is what the
  // driver's .es file should hold too.
  s.video = zeph::test::cached(std::string("demux_") + name + ".video", [&](const fs::path& out) {
    Ok(run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", s.ts.string(), "-map", "0:0",
            "-c", "copy", "-f", s.video_format, out.string()}),
       "ffmpeg video copy");
  });
  s.audio = zeph::test::cached(std::string("demux_") + name + ".audio", [&](const fs::path& out) {
    Ok(run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", s.ts.string(), "-map", "0:1",
            "-c", "copy", "-f", "adts", out.string()}),
       "ffmpeg audio copy");
  });
  return s;
}

// ffprobe's PES times of one stream by file position.
std::map<uint64_t, std::pair<uint64_t, uint64_t>> ProbeTimes(const fs::path& ts, int index) {
  // The result is keyed by the packet's byte position in the file, and the value is the pair PTS,
  // DTS. The test looks samples up by their offset, so it needs no matching by order.
  auto r = run({"ffprobe", "-hide_banner", "-loglevel", "error", "-select_streams",
                std::to_string(index), "-show_entries", "packet=pts,dts,pos", "-of", "csv=p=0",
                ts.string()});
  std::map<uint64_t, std::pair<uint64_t, uint64_t>> out;
  for (const std::string& line : Lines(r.out)) {
    const auto f = Fields(line);
    // A packet without a PTS or a position can't be looked up or compared, so it is left out.
    if (f.size() < 3 || f[0] == "N/A" || f[2] == "N/A") continue;
    // A missing DTS means that it equals the PTS. The comparison in the test fills in the driver's
    // empty DTS column the same way.
    const uint64_t pts = std::stoull(f[0]), dts = f[1] == "N/A" ? pts : std::stoull(f[1]);
    out[std::stoull(f[2])] = {pts, dts};
  }
  return out;
}

class TsDemux : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEPH_REQUIRE_TOOL("ffmpeg");
    ZEPH_REQUIRE_TOOL("ffprobe");
    ZEPH_REQUIRE_TOOL("python3");
    if (!fs::exists(zeph::test::testdata_dir() / "captions")) {
      if (zeph::test::in_ci()) FAIL() << "test data missing: " << zeph::test::testdata_dir();
      FAIL() << "test data missing: " << zeph::test::testdata_dir();
    }
  }
  // Runs the driver into a fresh directory, run0, run1 and so on, so that a test can hold the
  // results of several runs side by side. A failed run is only an EXPECT, since ASSERT can't be
  // used in a function that returns a value.
  fs::path Demux(const fs::path& in, const std::vector<std::string>& options) {
    const fs::path out = tmp_ / ("run" + std::to_string(runs_++));
    std::vector<std::string> argv = {Driver()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(in.string());
    argv.push_back(out.string());
    auto r = run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
  }
  zeph::test::TempDir tmp_;
  int runs_ = 0;
};

// Each stream is demultiplexed in five ways, and all must give the same bytes and times: neither
// the mode, nor the leading garbage, nor the way the input is cut into samples may show in the
// output.
TEST_F(TsDemux, ElementaryStreamsAndTimesEqualFfmpeg) {
  for (const char* name : {"m2", "h264"}) {
    const Stream s = Make(name);
    const Bytes video = zeph::test::read_file(s.video), audio = zeph::test::read_file(s.audio);
    const Bytes captions = zeph::test::read_file(s.captions);
    // Guards the caption comparison below: with an empty reference, a run that found no captions
    // would pass.
    ASSERT_GT(captions.size(), 1000u);
    const fs::path garbled = tmp_ / (std::string(name) + "_garbage.ts");
    // The number 1001 must agree with shift below, which takes it off each offset again. It is no
    // multiple of 188 (5 * 188 = 940, 61 left over), so packets no longer start where they would
    // when counted from byte 0.
    Ok(run({"python3", Script(), "garbage", s.ts.string(), garbled.string(), "1001"}), "garbage");
    // The times come from the stream without garbage and serve all the cases. The caption PID
    // 0x130 has no entry, so its bytes are compared but not its times.
    const std::map<int, std::map<uint64_t, std::pair<uint64_t, uint64_t>>> probe = {
        {0x111, ProbeTimes(s.ts, 0)}, {0x112, ProbeTimes(s.ts, 1)}};
    struct Case {
      const char* mode;
      bool garbage;
      const char* chunks;
    };
    // A chunk size of 188 puts one packet in each sample, while the random sizes cut packets
    // anywhere. Each seed is fixed, so a failure can be repeated with the same cuts.
    const Case cases[] = {{"1", false, nullptr},
                          {"2", false, "188"},
                          {"1", true, "random:11"},
                          {"2", true, "random:12"},
                          {"101", true, "random:13"}};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + " mode " + c.mode + (c.garbage ? " with garbage" : "") +
                   (c.chunks ? std::string(" chunks ") + c.chunks : ""));
      std::vector<std::string> options = {"--mode", c.mode};
      if (c.chunks) options.insert(options.end(), {"--chunks", c.chunks});
      const fs::path out = Demux(c.garbage ? garbled : s.ts, options);
      EXPECT_TRUE(zeph::test::read_file(out / "0111.es") == video);
      EXPECT_TRUE(zeph::test::read_file(out / "0112.es") == audio);
      EXPECT_TRUE(zeph::test::read_file(out / "0130.es") == captions);
      // Every PES start's times equal ffprobe's for the packet at the same position.
      const uint64_t shift = c.garbage ? 1001 : 0;
      int starts = 0;
      for (const std::string& line : Lines(zeph::test::read_text(out / "samples.csv"))) {
        const auto f = Fields(line);
        // The columns are pid, pts, dts, offset, length and flags. The count holds for blank
        // columns as well, because Fields keeps them.
        ASSERT_EQ(f.size(), 6u) << line;
        const int pid = std::stoi(f[0]);
        // Only a sample with the PES header carries the times to compare; the samples that
        // continue a PES are passed over.
        if (f[5].find('H') == std::string::npos || !probe.count(pid)) continue;
        ASSERT_FALSE(f[3].empty()) << line;
        const auto& times = probe.at(pid);
        // The offset is a position in the fed file. With garbage in front, a packet at 1001 + 376
        // is looked up at 376, its place in the file that ffprobe read.
        auto it = times.find(std::stoull(f[3]) - shift);
        ASSERT_NE(it, times.end()) << "no ffprobe packet at " << line;
        // PES times have 33 bits and wrap. Both sides are cut to 33 bits, so a counter that runs
        // on past the wrap, at 2^33 + 5, still equals 5.
        const uint64_t mask = (uint64_t{1} << 33) - 1;
        EXPECT_EQ(std::stoull(f[1]) & mask, it->second.first & mask) << line;
        const uint64_t dts = f[2].empty() ? std::stoull(f[1]) : std::stoull(f[2]);
        EXPECT_EQ(dts & mask, it->second.second & mask) << line;
        ++starts;
      }
      // Guards against a loop that compared nothing. Three seconds at 30000/1001 pictures per
      // second are about 90 pictures, so with one picture per PES the audio must add its share.
      EXPECT_GT(starts, 100);
    }
  }
}

// The run on 188-byte packets is the reference. The other packet formats carry the same streams,
// so their output is held against it or against ffmpeg's copies, and their PCRs against the Python
// reader's.
TEST_F(TsDemux, PacketFormatsAndPcr) {
  const Stream s = Make("m2");
  const fs::path plain = Demux(s.ts, {});
  // Gives "pcr,stamp" for the video PID only, as that is the PID carrying the PCR here. The script
  // prints PIDs in decimal, so the filter looks for "273".
  const auto python_pcr = [&](const fs::path& ts, const char* format) {
    auto r = run({"python3", Script(), "pcr", ts.string(), "--format", format});
    std::vector<std::string> out;
    for (const std::string& line : Lines(r.out)) {
      const auto f = Fields(line);
      if (f[0] == std::to_string(0x111)) out.push_back(f[1] + "," + f[2]);
    }
    return out;
  };
  // Brings pcr.csv to the same "pcr,stamp" form by leaving out the discontinuity column. A row
  // without a stamp ends in a comma, for which Fields still gives an empty f[2].
  const auto demux_pcr = [&](const fs::path& out) {
    std::vector<std::string> pcrs;
    for (const std::string& line : Lines(zeph::test::read_text(out / "pcr.csv"))) {
      const auto f = Fields(line);
      pcrs.push_back(f[0] + "," + f[2]);
    }
    return pcrs;
  };
  const auto pcrs = python_pcr(s.ts, "188");
  // Two empty lists would be equal, so the reference must hold a fair number of PCRs first.
  ASSERT_GT(pcrs.size(), 20u);
  EXPECT_EQ(demux_pcr(plain), pcrs);

  // ffmpeg's own 192-byte packets with the time stamp in front.
  const fs::path m2ts = tmp_ / "m2ts.ts";
  // Only video and audio are mapped, so this file has no caption stream to compare.
  Ok(run({"ffmpeg",
          "-hide_banner",
          "-loglevel",
          "error",
          "-i",
          s.ts.string(),
          "-map",
          "0:0",
          "-map",
          "0:1",
          "-c",
          "copy",
          "-streamid",
          "0:0x111",
          "-streamid",
          "1:0x112",
          "-f",
          "mpegts",
          "-mpegts_pmt_start_pid",
          "0x1f0",
          "-mpegts_m2ts_mode",
          "1",
          m2ts.string()}),
     "ffmpeg m2ts");
  {
    // In this mode ffmpeg lists AAC with a private stream type: the PIDs are given.
    const fs::path out = Demux(
        m2ts, {"--packet", "192p", "--chunks", "random:5", "--pids", "v=0x111,a=0x112,pcr=0x111"});
    // Remultiplexing makes new packets but leaves the elementary streams alone, so the copies
    // taken from the first file still serve as the reference.
    EXPECT_TRUE(zeph::test::read_file(out / "0111.es") == zeph::test::read_file(s.video));
    EXPECT_TRUE(zeph::test::read_file(out / "0112.es") == zeph::test::read_file(s.audio));
    // The PCRs are read from the new file and not taken from pcrs, as ffmpeg multiplexed it anew
    // and put stamps in front of its packets.
    EXPECT_EQ(demux_pcr(out), python_pcr(m2ts, "192p"));
  }
  for (const char* format : {"192p", "192s", "204"}) {
    SCOPED_TRACE(format);
    const fs::path wrapped = tmp_ / (std::string("wrapped_") + format);
    Ok(run({"python3", Script(), "rewrap", s.ts.string(), wrapped.string(), "--format", format}),
       "rewrap");
    const fs::path out = Demux(wrapped, {"--packet", format, "--chunks", "random:3"});
    // sections_0000.bin is there without --sections: when no --pids are given, the driver asks for
    // the PAT and the PMT itself.
    for (const char* file : {"0111.es", "0112.es", "0130.es", "sections_0000.bin"})
      EXPECT_TRUE(zeph::test::read_file(out / file) == zeph::test::read_file(plain / file)) << file;
    EXPECT_EQ(demux_pcr(out), python_pcr(wrapped, format));
  }
}

#ifdef ZEPH_HAVE_DVBPSI
// Tables libdvbpsi decodes from a transport stream, by table id.
std::map<int, int> DvbpsiTables(const Bytes& ts) {
  // The library takes plain function pointers, so the callbacks can't capture anything. They reach
  // the counts through the user pointer, which is the address of sink.
  struct Sink {
    std::map<int, int> tables;
  } sink;
  std::vector<dvbpsi_t*> handles;
  // Each PID gets a handle of its own, because a handle keeps the decoding state of one packet
  // sequence. The list is there to delete them all at the end.
  const auto handle = [&](uint16_t) {
    dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
    handles.push_back(h);
    return h;
  };
  std::map<uint16_t, dvbpsi_t*> by_pid;
  by_pid[0x00] = handle(0);
  dvbpsi_pat_attach(
      by_pid[0x00],
      [](void* u, dvbpsi_pat_t* t) {
        // The callback owns the decoded table and has to delete it after counting.
        ++static_cast<Sink*>(u)->tables[0x00];
        dvbpsi_pat_delete(t);
      },
      &sink);
  by_pid[0x1F0] = handle(0x1F0);
  // The decoder is bound to program number 0x400, so the generator's PMT must carry that number to
  // be counted.
  dvbpsi_pmt_attach(
      by_pid[0x1F0], 0x400,
      [](void* u, dvbpsi_pmt_t* t) {
        ++static_cast<Sink*>(u)->tables[0x02];
        dvbpsi_pmt_delete(t);
      },
      &sink);
  for (uint16_t pid : {0x10, 0x11, 0x12, 0x14}) {
    by_pid[pid] = handle(pid);
    by_pid[pid]->p_sys = &sink;
    // These PIDs can carry several kinds of table. The library calls back when it meets a new
    // table id and extension, and the callback attaches the decoder for that id. An id without a
    // branch here, such as 0x4E, is not decoded and not counted.
    dvbpsi_AttachDemux(
        by_pid[pid],
        [](dvbpsi_t* h, uint8_t table, uint16_t extension, void* u) {
          if (table == 0x40)
            dvbpsi_nit_attach(
                h, table, extension,
                [](void* v, dvbpsi_nit_t* t) {
                  ++static_cast<Sink*>(v)->tables[0x40];
                  dvbpsi_nit_delete(t);
                },
                u);
          if (table == 0x42)
            dvbpsi_sdt_attach(
                h, table, extension,
                [](void* v, dvbpsi_sdt_t* t) {
                  ++static_cast<Sink*>(v)->tables[0x42];
                  dvbpsi_sdt_delete(t);
                },
                u);
          if (table == 0x73)
            dvbpsi_tot_attach(
                h, table, extension,
                [](void* v, dvbpsi_tot_t* t) {
                  ++static_cast<Sink*>(v)->tables[0x73];
                  dvbpsi_tot_delete(t);
                },
                u);
        },
        &sink);
  }
  // The packets are taken from byte 0 in steps of 188 with no search for the sync byte, so the
  // input has to be aligned. An incomplete packet at the end is dropped.
  for (size_t pos = 0; pos + 188 <= ts.size(); pos += 188) {
    // The PID is 13 bits over two bytes: 0x41 0xF0 gives 0x01F0 once the three flag bits are
    // masked off.
    const uint16_t pid = static_cast<uint16_t>(((ts[pos + 1] & 0x1F) << 8) | ts[pos + 2]);
    auto it = by_pid.find(pid);
    if (it != by_pid.end()) dvbpsi_packet_push(it->second, const_cast<uint8_t*>(ts.data() + pos));
  }
  // The decoders must be detached before their handles are deleted.
  dvbpsi_pat_detach(by_pid[0x00]);
  dvbpsi_pmt_detach(by_pid[0x1F0]);
  for (uint16_t pid : {0x10, 0x11, 0x12, 0x14}) dvbpsi_DetachDemux(by_pid[pid]);
  for (dvbpsi_t* h : handles) dvbpsi_delete(h);
  return sink.tables;
}
#endif

TEST_F(TsDemux, SectionsFromTheGenerator) {
  const fs::path dir = tmp_ / "sections";
  Ok(run({"python3",
          (zeph::test::source_dir() / "tools/ts-demux/tests/section_streams.py").string(),
          dir.string()}),
     "section streams");
  // Giving --pids keeps the driver from looking for a service, so it adds no PAT or PMT by itself
  // and the list names both. Samples of 100 bytes are shorter than a packet, so each packet is
  // spread over at least two.
  const fs::path out = Demux(dir / "all.ts", {"--pids", "pcr=0x1fff", "--sections",
                                              "0,0x1f0,0x10,0x11,0x12,0x14", "--chunks", "100"});
  std::map<int, int> delivered;  // by table id
  for (const char* pid : {"0000", "01f0", "0010", "0011", "0012", "0014"}) {
    const Bytes want = zeph::test::read_file(dir / (std::string("expect_") + pid + ".bin"));
    const Bytes got = zeph::test::read_file(out / (std::string("sections_") + pid + ".bin"));
    EXPECT_TRUE(got == want) << "PID " << pid << ": " << got.size() << " bytes, " << want.size()
                             << " expected";
    // Steps from section to section: three header bytes plus the 12-bit length. Length bytes 0xB0
    // 0x0D mean 3 + 13 = 16 bytes. The position moves on by at least 3, so the loop ends on broken
    // data too.
    for (size_t pos = 0; pos + 3 <= got.size();) {
      ++delivered[got[pos]];
      pos += 3 + (((got[pos + 1] & 0x0F) << 8) | got[pos + 2]);
    }
  }
  EXPECT_EQ(delivered,
            (std::map<int, int>{{0x00, 1}, {0x02, 1}, {0x40, 1}, {0x42, 2}, {0x4E, 4}, {0x73, 2}}));
#ifdef ZEPH_HAVE_DVBPSI
  // libdvbpsi's EIT decoder waits for a whole present/following pair, which these single
  // sections are not; the EITs are compared with the generator's bytes above.
  delivered.erase(0x4E);
  // One side counts sections and the other whole tables, so the numbers agree only while each
  // table is a single section.
  EXPECT_EQ(DvbpsiTables(zeph::test::read_file(dir / "valid.ts")), delivered);
#endif
}

TEST_F(TsDemux, OnesegTapHoldsOneService) {
  // Three one-segment services, PMTs on 0x1FC8-0x1FCA, with null packets for a constant rate.
  const fs::path ts = zeph::test::cached("demux_oneseg.ts", [](const fs::path& out) {
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error"};
    // Inputs 0 to 2 are the pictures of the three services; input 3 is the one tone they share.
    for (int i = 0; i < 3; ++i)
      argv.insert(argv.end(), {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=15"});
    argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", "2"});
    for (int i = 0; i < 3; ++i) {
      argv.insert(argv.end(), {"-map", std::to_string(i) + ":v", "-map", "3:a"});
    }
    argv.insert(argv.end(),
                {"-c:v", "libx264", "-g", "15", "-c:a", "aac", "-b:a", "48k", "-aac_pns", "0",
                 "-mpegts_pmt_start_pid", "0x1fc8", "-muxrate", "1500000"});
    // Output stream 2i is the video of service i and 2i + 1 its audio. For i = 1, streams 2 and 3
    // get PIDs 0x121 and 0x122 and form program 2.
    for (int i = 0; i < 3; ++i) {
      argv.insert(
          argv.end(),
          {"-streamid", std::to_string(2 * i) + ":" + std::to_string(0x111 + 0x10 * i), "-streamid",
           std::to_string(2 * i + 1) + ":" + std::to_string(0x112 + 0x10 * i), "-program",
           "program_num=" + std::to_string(i + 1) + ":st=" + std::to_string(2 * i) +
               ":st=" + std::to_string(2 * i + 1)});
    }
    argv.insert(argv.end(), {"-f", "mpegts", out.string()});
    Ok(run(argv), "ffmpeg one-segment services");
  });
  const fs::path out =
      Demux(ts, {"--pids", "v=0x111,a=0x112,pcr=0x111", "--sections", "0,0x1fc8,0x1fc9,0x1fca",
                 "--tap", "0x1fc8", "--chunks", "random:9"});
  const Bytes input = zeph::test::read_file(ts), tapped = zeph::test::read_file(out / "tap.ts");
  // What the tap should let through: the PAT, the PMT of the first service and its two elementary
  // streams.
  const std::set<uint16_t> service = {0x0000, 0x1FC8, 0x0111, 0x0112};
  Bytes want;
  std::set<uint16_t> others;
  // Builds the expected recording by copying whole input packets in order, so the tap may neither
  // change nor reorder a packet, and the PAT stays as it was.
  for (size_t pos = 0; pos + 188 <= input.size(); pos += 188) {
    const uint16_t pid = static_cast<uint16_t>(((input[pos + 1] & 0x1F) << 8) | input[pos + 2]);
    if (service.count(pid))
      want.insert(want.end(), input.begin() + pos, input.begin() + pos + 188);
    else
      others.insert(pid);
  }
  // Without packets of other PIDs in the input, a tap that filtered nothing would pass.
  EXPECT_TRUE(others.count(0x1FFF) && others.count(0x1FC9) && others.count(0x1FCA))
      << "the input has null packets and the other PMTs";
  // Comparing the sizes first prints two numbers on a failure, where the byte comparison only says
  // false.
  EXPECT_EQ(tapped.size(), want.size());
  EXPECT_TRUE(tapped == want);
  auto probe = run({"ffprobe", "-hide_banner", "-loglevel", "error", "-show_entries",
                    "program=program_num,pmt_pid:stream=id,codec_name", "-of", "csv=p=0",
                    (out / "tap.ts").string()});
  EXPECT_NE(probe.out.find("1,8136"), std::string::npos) << probe.out;  // program 1, PMT 0x1FC8
  EXPECT_NE(probe.out.find("h264,0x111"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("aac,0x112"), std::string::npos) << probe.out;
  // 0x121 is the second service's video. The copied PAT may still name that service, but without
  // its PMT ffprobe should find no such stream.
  EXPECT_EQ(probe.out.find("0x121"), std::string::npos) << probe.out;
}

}  // namespace
