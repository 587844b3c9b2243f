// A recording written and read back: data blocks, PCR index, seeking, meta
// edits and folder listing, checked against ffprobe and an independent scan.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>

#include "native/control/RecordingStore/LocalContentsCreater.h"
#include "native/control/RecordingStore/LocalContentsList.h"
#include "native/control/RecordingStore/LocalContentsParser.h"
#include "store_test_util.h"
#include "zeph_test.h"

namespace {

namespace fs = std::filesystem;
using namespace recstore_test;
using zeph::test::read_file;
using zeph::test::TempDir;

constexpr size_t kBlock = 3008;

// About 8 s of MPEG-2 video and AAC in a transport stream, service 0x0400.
fs::path makeStream() {
  return zeph::test::cached("recstore_8s.ts", [](const fs::path& out) {
    auto r = zeph::test::run({"ffmpeg",
                              "-v",
                              "error",
                              "-y",
                              "-f",
                              "lavfi",
                              "-i",
                              "testsrc2=size=320x240:rate=25",
                              "-f",
                              "lavfi",
                              "-i",
                              "sine=frequency=997:sample_rate=48000",
                              "-t",
                              "8",
                              "-c:v",
                              "mpeg2video",
                              "-b:v",
                              "600k",
                              "-g",
                              "12",
                              "-c:a",
                              "aac",
                              "-b:a",
                              "64k",
                              "-mpegts_service_id",
                              "0x0400",
                              "-f",
                              "mpegts",
                              out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  });
}

std::string probe(const fs::path& file, const std::string& entries) {
  auto r = zeph::test::run({"ffprobe", "-v", "error", "-show_entries", entries, "-of",
                            "default=nw=1:nk=1", file.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

std::unique_ptr<LocalContentsCreater> newWriter(const fs::path& dir, uint64_t n,
                                                uint16_t service = 1) {
  auto writer = std::make_unique<LocalContentsCreater>();
  SdRecordStartInfo info = startInfo(n, service);
  EXPECT_TRUE(writer->Init(dir.c_str(), dir.string().size(), &info));
  return writer;
}

// Feeds bytes in chunks whose sizes come from the generator.
void feed(LocalContentsCreater& w, const std::vector<uint8_t>& bytes, std::mt19937& rng,
          size_t maxChunk, uint64_t* lastPcr) {
  std::uniform_int_distribution<size_t> size(1, maxChunk);
  for (size_t pos = 0; pos < bytes.size();) {
    const size_t n = std::min(size(rng), bytes.size() - pos);
    ASSERT_EQ(w.setRawStream(bytes.data() + pos, n, lastPcr), 0);
    pos += n;
  }
}

void expectPadding(const std::vector<uint8_t>& bin, size_t from) {
  ASSERT_EQ(bin.size() % kBlock, 0u);
  ASSERT_LT(bin.size() - from, kBlock);
  for (size_t p = from; p < bin.size(); p += kTs) {
    EXPECT_EQ(bin[p], 0x47);
    EXPECT_EQ(pidOf(&bin[p]), 0x1FFF);
    EXPECT_EQ(bin[p + 3], 0x10);  // payload only, continuity 0
    EXPECT_TRUE(std::all_of(&bin[p + 4], &bin[p + kTs], [](uint8_t b) { return b == 0xFF; }));
  }
}

// Checks the PCR index against the PCR packets of one PID found by scanning
// the data file: each entry ends such a packet, the first is the first PCR,
// and each later one is the first PCR at least 0.5 s after the previous entry.
void expectPcrIndexFollowsFile(const std::vector<EachPcrOffset_t>& entries,
                               const std::vector<uint8_t>& bin, int pcrPid) {
  struct Pcr {
    uint64_t base, end;
  };
  std::vector<Pcr> pcrs;
  for (size_t p = 0; p + kTs <= bin.size(); p += kTs) {
    if (pidOf(&bin[p]) == pcrPid && pcrOf(&bin[p]) >= 0) {
      pcrs.push_back({static_cast<uint64_t>(pcrOf(&bin[p])), p + kTs});
    }
  }
  ASSERT_FALSE(pcrs.empty());
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].pcrValue, 0u);
  EXPECT_EQ(entries[0].byteOffset, pcrs[0].end);
  size_t at = 0;  // index into pcrs of the current entry
  for (size_t i = 1; i < entries.size(); ++i) {
    const uint64_t ref = pcrs[at].base;
    size_t next = at + 1;
    while (next < pcrs.size() && pcrs[next].base - ref < 45000) ++next;
    ASSERT_LT(next, pcrs.size()) << "entry " << i;
    EXPECT_EQ(entries[i].byteOffset, pcrs[next].end) << "entry " << i;
    EXPECT_EQ(entries[i].pcrValue - entries[i - 1].pcrValue, pcrs[next].base - ref)
        << "entry " << i;
    EXPECT_LE(pcrs[next].base - ref, 269999u);
    at = next;
  }
  // Nothing left out at the end.
  for (size_t k = at + 1; k < pcrs.size(); ++k) EXPECT_LT(pcrs[k].base - pcrs[at].base, 45000u);
}

TEST(RecordingStoreRoundTrip, FfmpegStreamInMisalignedChunks) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("xmllint");
  const fs::path ts = makeStream();
  const std::vector<uint8_t> input = read_file(ts);
  ASSERT_GT(input.size(), 100 * kBlock);
  ASSERT_EQ(input.size() % kTs, 0u);
  const int pcrPid = std::stoi(probe(ts, "program=pcr_pid"));
  const double duration = std::stod(probe(ts, "format=duration"));

  TempDir dir;
  constexpr uint64_t kN = 1700000000;
  {
    auto writer = newWriter(dir.path(), kN, 0x0400);
    // The tail of an earlier packet first, with sync bytes in it.
    const uint8_t tail[] = {0x47, 0x00, 0x47, 0x12, 0x34};
    uint64_t lastPcr = 0;
    ASSERT_EQ(writer->setRawStream(tail, sizeof(tail), &lastPcr), 0);
    std::mt19937 rng(7);
    feed(*writer, input, rng, 5000, &lastPcr);
    EXPECT_NE(lastPcr, 0u);
    SdRecordEndInfo end{kN + 8};
    ASSERT_EQ(writer->finishStream(&end), 0);
  }
  const fs::path binPath = dir / "rec1700000000.bin";
  const std::vector<uint8_t> bin = read_file(binPath);
  ASSERT_GE(bin.size(), input.size());
  EXPECT_TRUE(std::equal(input.begin(), input.end(), bin.begin()));
  expectPadding(bin, input.size());

  const auto entries = readPcrIndex(read_file(dir / "rec1700000000.pcr"));
  expectPcrIndexFollowsFile(entries, bin, pcrPid);

  for (const char* f : {"rec1700000000.xml", "rec1700000000.mta"}) {
    auto r = zeph::test::run({"xmllint", "--noout", (dir / f).string()});
    EXPECT_EQ(r.status, 0) << f << r.err;
  }

  LocalContentsParser parser;
  SdProgramInfo info{};
  const std::string index = (dir / "rec1700000000.xml").string();
  ASSERT_TRUE(parser.Init(index.c_str(), index.size(), &info));
  EXPECT_NEAR(parser.getDurationMsec() / 1000.0, duration, 1.0);
  EXPECT_EQ(info.durationMsec, parser.getDurationMsec());
  EXPECT_EQ(info.endTime, kN + 8);
  EXPECT_EQ(parser.getServiceId(), 0x0400);
  EXPECT_EQ(parser.getLength(), bin.size() + fs::file_size(index));

  // Playing from the start gives the data file back.
  ASSERT_EQ(parser.openStream(0), 0);
  std::vector<uint8_t> played, buf(4 * kBlock + 100);
  for (;;) {
    size_t got = 0;
    ASSERT_EQ(parser.getRawStream(buf.data(), buf.size(), &got), 0);
    if (got == 0) break;
    EXPECT_LE(got, 4 * kBlock);
    played.insert(played.end(), buf.begin(), buf.begin() + got);
  }
  EXPECT_EQ(played, bin);
  EXPECT_EQ(parser.getCurrentPosMsec(), entries.back().pcrValue / 90);

  // Seeks land on the block holding the last entry at or before the time.
  const uint64_t last = entries.back().pcrValue;
  for (uint64_t s : {uint64_t{1}, uint64_t{60000}, uint64_t{200000}, last / 2, last - 1, last}) {
    ASSERT_EQ(parser.openStream(s), 0) << s;
    auto it = std::upper_bound(entries.begin(), entries.end(), s,
                               [](uint64_t v, const EachPcrOffset_t& e) { return v < e.pcrValue; });
    const uint64_t expected =
        it == entries.begin() ? 0 : std::prev(it)->byteOffset / kBlock * kBlock;
    EXPECT_EQ(parser.currentPosition(), expected) << s;
    size_t got = 0;
    ASSERT_EQ(parser.getRawStream(buf.data(), kBlock, &got), 0);
    EXPECT_EQ(got, kBlock);
    EXPECT_EQ(buf[0], 0x47);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + kBlock, bin.begin() + expected));
    EXPECT_LE(parser.getCurrentPosMsec(), s / 90 + 1) << s;
  }
  EXPECT_EQ(parser.openStream(last + 1), -1);
  size_t got = 0;
  EXPECT_EQ(parser.getRawStream(buf.data(), buf.size(), &got), -1);  // closed by the failed seek

  // Meta edits, read back through a fresh reader.
  EXPECT_EQ(parser.setResumePosMsec(4321), 0);
  EXPECT_EQ(parser.setWriteProtect(true), 0);
  SdExtInfo title = text("renamed");
  EXPECT_EQ(parser.setNewTitleName(&title), 0);
  uint32_t resume = 0;
  EXPECT_EQ(parser.getResumePosMsec(&resume), 0);
  EXPECT_EQ(resume, 4321u);
  LocalContentsParser again;
  SdProgramInfo edited{};
  ASSERT_TRUE(again.Init(index.c_str(), index.size(), &edited));
  EXPECT_EQ(edited.resumePosMsec, 4321u);
  EXPECT_EQ(edited.isPlayed, 1);
  EXPECT_EQ(edited.writeProtect, 1);
  EXPECT_STREQ(edited.title.text, "renamed");
  EXPECT_STREQ(edited.programName.text, "programme");
  EXPECT_EQ(again.setWriteProtect(false), 0);
  auto r = zeph::test::run({"xmllint", "--noout", (dir / "rec1700000000.mta").string()});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(RecordingStoreRoundTrip, PacketsSurviveDamageAndAnySplit) {
  // 100 packets, 37 bytes of junk after the 40th that start like a packet,
  // and 5 stray bytes before the first.
  TsBuilder ts;
  for (int i = 0; i < 100; ++i) ts.payload(0x30 + i);
  // The junk "packet" is found out by the byte 188 after its start.
  ASSERT_NE(ts.bytes[40 * kTs + 188 - 37], 0x47);
  std::vector<uint8_t> input = {0x11, 0x47, 0x22, 0x47, 0x33};
  input.insert(input.end(), ts.bytes.begin(), ts.bytes.begin() + 40 * kTs);
  for (int i = 0; i < 37; ++i) input.push_back(i % 3 == 0 ? 0x47 : static_cast<uint8_t>(i));
  input.insert(input.end(), ts.bytes.begin() + 40 * kTs, ts.bytes.end());

  for (size_t maxChunk : {size_t{1}, size_t{7}, size_t{188}, size_t{189}, kBlock, size_t{20000}}) {
    TempDir dir;
    {
      auto writer = newWriter(dir.path(), 9);
      std::mt19937 rng(static_cast<unsigned>(maxChunk));
      uint64_t pcr = 0;
      feed(*writer, input, rng, maxChunk, &pcr);
      SdRecordEndInfo end{10};
      ASSERT_EQ(writer->finishStream(&end), 0);
    }
    const std::vector<uint8_t> bin = read_file(dir / "rec9.bin");
    ASSERT_EQ(bin.size(), 7 * kBlock) << maxChunk;
    EXPECT_TRUE(std::equal(ts.bytes.begin(), ts.bytes.end(), bin.begin())) << maxChunk;
    expectPadding(bin, ts.bytes.size());
  }
}

TEST(RecordingStoreRoundTrip, LastBlockOfFivePacketsGetsElevenNullPackets) {
  TempDir dir;
  TsBuilder ts;
  for (int i = 0; i < 16 + 5; ++i) ts.payload(0x40);
  {
    auto writer = newWriter(dir.path(), 3);
    uint64_t pcr = 0;
    ASSERT_EQ(writer->setRawStream(ts.bytes.data(), ts.bytes.size(), &pcr), 0);
    // Only whole blocks are written before the end.
    EXPECT_EQ(fs::file_size(dir / "rec3.bin"), kBlock);
    SdRecordEndInfo end{4};
    ASSERT_EQ(writer->finishStream(&end), 0);
    EXPECT_EQ(writer->setRawStream(ts.bytes.data(), kTs, &pcr), -1);  // finished
  }
  const std::vector<uint8_t> bin = read_file(dir / "rec3.bin");
  ASSERT_EQ(bin.size(), 2 * kBlock);
  expectPadding(bin, ts.bytes.size());
  EXPECT_EQ((bin.size() - ts.bytes.size()) / kTs, 11u);
}

TEST(RecordingStoreRoundTrip, UnfinishedRecordingKeepsItsLastPackets) {
  TempDir dir;
  TsBuilder ts;
  for (int i = 0; i < 3; ++i) ts.payload(0x40);
  {
    auto writer = newWriter(dir.path(), 3);
    uint64_t pcr = 0;
    ASSERT_EQ(writer->setRawStream(ts.bytes.data(), ts.bytes.size(), &pcr), 0);
  }
  const std::vector<uint8_t> bin = read_file(dir / "rec3.bin");
  ASSERT_EQ(bin.size(), kBlock);
  EXPECT_TRUE(std::equal(ts.bytes.begin(), ts.bytes.end(), bin.begin()));
  LocalContentsParser parser;
  SdProgramInfo info{};
  const std::string index = (dir / "rec3.xml").string();
  ASSERT_TRUE(parser.Init(index.c_str(), index.size(), &info));
  EXPECT_EQ(info.endTime, 3u);  // no end time written: start plus duration (0)
}

// Service 5 (PCR on 0x101) beside service 6, whose PCR (0x201) runs on another
// clock. The recorded clock starts 2 s before its 33-bit wrap and jumps 10 s
// ahead at 8 s.
TEST(RecordingStoreRoundTrip, PcrIndexUsesTheServiceClockAndSurvivesJumps) {
  TsBuilder ts;
  ts.pat({{5, 0x100}, {6, 0x200}});
  ts.pmt(0x100, 5, 0x101);
  ts.pmt(0x200, 6, 0x201);
  const uint64_t wrap = uint64_t{1} << 33;
  uint64_t clock = wrap - 2 * 90000;
  for (int k = 0; k < 200; ++k) {
    if (k == 81) clock += 900000;
    ts.pcr(0x201, (uint64_t{123456789} + k * 9000 + (k % 7) * 40000) % wrap);
    ts.pcr(0x101, clock % wrap);
    ts.payload(0x111);
    clock += 9000;
  }
  TempDir dir;
  {
    auto writer = newWriter(dir.path(), 11, 5);
    std::mt19937 rng(3);
    uint64_t lastPcr = 0;
    feed(*writer, ts.bytes, rng, 1000, &lastPcr);
    EXPECT_EQ(lastPcr, (clock - 9000) % wrap);
    SdRecordEndInfo end{12};
    ASSERT_EQ(writer->finishStream(&end), 0);
  }
  const std::vector<uint8_t> bin = read_file(dir / "rec11.bin");
  const auto entries = readPcrIndex(read_file(dir / "rec11.pcr"));
  // Every 0.5 s of recorded clock before the jump and after it.
  ASSERT_EQ(entries.size(), 17u + 23u);
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].pcrValue, i * 45000) << i;
    const size_t p = entries[i].byteOffset - kTs;
    EXPECT_EQ(pidOf(&bin[p]), 0x101) << i;
  }
  // The entry after the jump is 0.5 s after the first PCR past it.
  const size_t afterJump = entries[17].byteOffset - kTs;
  EXPECT_EQ(pcrOf(&bin[afterJump]),
            static_cast<int64_t>((wrap - 2 * 90000 + 86 * 9000 + 900000) % wrap));

  LocalContentsParser parser;
  const std::string index = (dir / "rec11.xml").string();
  ASSERT_TRUE(parser.Init(index.c_str(), index.size(), nullptr));
  EXPECT_EQ(parser.getDurationMsec(), 39u * 500);
  ASSERT_EQ(parser.openStream(39u * 45000 - 1), 0);
  EXPECT_EQ(parser.currentPosition(), entries[38].byteOffset / kBlock * kBlock);
}

// A clock that jumps between two entries (a looped station's clock going back, a jump far
// ahead): the index carries on from the clock's last value before the jump, so the index's time
// is the time recorded, the jump's packet aside; from the last entry it lost up to an entry's
// step at each jump.
TEST(RecordingStoreRoundTrip, PcrIndexCarriesOnFromTheLastClockBeforeAJump) {
  const uint64_t wrap = uint64_t{1} << 33;
  for (const int64_t jump : {int64_t{-9000000}, int64_t{90000000}}) {
    SCOPED_TRACE(jump);
    TsBuilder ts;
    ts.pat({{5, 0x100}});
    ts.pmt(0x100, 5, 0x101);
    // A PCR every 0.1 s; 0.3 s after the entry of 2 s, twice.
    uint64_t clock = 5000000;
    for (int k = 0; k < 60; ++k) {
      if (k == 23 || k == 46) clock = (clock + wrap + jump) % wrap;
      ts.pcr(0x101, clock);
      ts.payload(0x111);
      clock = (clock + 9000) % wrap;
    }
    TempDir dir;
    {
      auto writer = newWriter(dir.path(), 13, 5);
      std::mt19937 rng(5);
      uint64_t lastPcr = 0;
      feed(*writer, ts.bytes, rng, 700, &lastPcr);
      SdRecordEndInfo end{14};
      ASSERT_EQ(writer->finishStream(&end), 0);
    }
    const auto entries = readPcrIndex(read_file(dir / "rec13.pcr"));
    // Entries at 0, 0.5, .. 2 s, then from 0.5 s after each jump's packet on: the clock's time
    // before the jump (2.2 s, 4.4 s) and 0.5 s.
    std::vector<uint64_t> times;
    for (const auto& e : entries) times.push_back(e.pcrValue);
    const std::vector<uint64_t> expected = {0,      45000,  90000,  135000, 180000, 243000,
                                            288000, 333000, 378000, 441000, 486000};
    EXPECT_EQ(times, expected);
    LocalContentsParser parser;
    const std::string index = (dir / "rec13.xml").string();
    ASSERT_TRUE(parser.Init(index.c_str(), index.size(), nullptr));
    EXPECT_EQ(parser.getDurationMsec(), 5400u);
  }
}

TEST(RecordingStoreRoundTrip, ReaderFollowsARecordingBeingMade) {
  TsBuilder head;
  head.pat({{1, 0x100}});
  head.pmt(0x100, 1, 0x101);
  TempDir dir;
  auto writer = newWriter(dir.path(), 20);
  uint64_t pcr = 0;
  ASSERT_EQ(writer->setRawStream(head.bytes.data(), head.bytes.size(), &pcr), 0);
  LocalContentsParser parser;
  const std::string index = (dir / "rec20.xml").string();
  ASSERT_TRUE(parser.Init(index.c_str(), index.size(), nullptr));
  EXPECT_EQ(parser.getDurationMsec(), 0u);
  // Beyond what the capacity reserved at construction holds.
  for (int k = 0; k <= 8000; ++k) {
    TsBuilder ts;
    ts.pcr(0x101, 1000 + uint64_t(k) * 45000);
    ASSERT_EQ(writer->setRawStream(ts.bytes.data(), ts.bytes.size(), &pcr), 0);
    // A packet is taken once the next one starts.
    if (k == 10) {
      EXPECT_EQ(parser.getDurationMsec(), 4500u);
    }
  }
  EXPECT_EQ(parser.getDurationMsec(), 7999u * 500);
  SdRecordEndInfo end{21};
  ASSERT_EQ(writer->finishStream(&end), 0);
  EXPECT_EQ(parser.getDurationMsec(), 8000u * 500);
  EXPECT_EQ(parser.pcrList().size(), 8001u);
}

TEST(RecordingStoreRoundTrip, ABlockThatCannotBeWrittenLeavesWholeBlocks) {
  TempDir dir;
  auto writer = newWriter(dir.path(), 30);
  TsBuilder ts;
  for (int i = 0; i < 16 * 4; ++i) ts.payload(0x50);
  // Let the data file grow to two blocks and a part of the third.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limit = saved;
  limit.rlim_cur = 2 * kBlock + 1000;
  setrlimit(RLIMIT_FSIZE, &limit);
  uint64_t pcr = 0;
  const int result = writer->setRawStream(ts.bytes.data(), ts.bytes.size(), &pcr);
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(fs::file_size(dir / "rec30.bin"), 2 * kBlock);
  EXPECT_EQ(writer->droppedBytes(), kBlock);
  // Writing goes on once there is room again.
  ASSERT_EQ(writer->setRawStream(ts.bytes.data(), 16 * kTs, &pcr), 0);
  EXPECT_EQ(fs::file_size(dir / "rec30.bin"), 3 * kBlock);
}

TEST(RecordingStoreList, FindsEveryRecordingInTwoFolders) {
  TempDir a, b;
  const std::set<int64_t> inA = {12, 7, 1500000000}, inB = {3, 9223372036854775807};
  for (int64_t n : inA) newWriter(a.path(), static_cast<uint64_t>(n));
  for (int64_t n : inB) newWriter(b.path(), static_cast<uint64_t>(n));
  // Names that are not recordings.
  for (const char* junk :
       {"notes.txt", "rec.xml", "recX.xml", "rec012.xml", "rec-4.xml",
        "rec99999999999999999999.xml", "rec5.xml.tmp", "rec6.XML", "xrec8.xml", "rec12.xml~"}) {
    zeph::test::write_file(a / junk, "x", 1);
  }
  fs::create_directory(a / "rec77.xml");
  fs::create_symlink(b / "rec3.xml", a / "rec88.xml");

  LocalContentsList list;
  EXPECT_EQ(list.getSize(), -1);
  EXPECT_EQ(list.getProgramNo(0), -1);
  EXPECT_FALSE(list.setPath(nullptr));
  std::set<int64_t> found;
  for (const fs::path& dir : {a.path(), b.path()}) {
    ASSERT_TRUE(list.setPath(dir.c_str()));
    EXPECT_EQ(std::string(list.getPath()), dir.string());
    std::set<int64_t> here;
    for (int i = 0; i < list.getSize(); ++i) here.insert(list.getProgramNo(i));
    EXPECT_EQ(here, dir == a.path() ? inA : inB);
    EXPECT_EQ(list.getProgramNo(list.getSize()), -1);
    found.insert(here.begin(), here.end());
    for (int64_t n : here) {
      EXPECT_TRUE(list.isContain(n));
      char url[4200];
      size_t length = 0;
      ASSERT_EQ(list.getUrl(n, url, sizeof(url), &length), 0);
      EXPECT_EQ(std::string(url, length), (dir / ("rec" + std::to_string(n) + ".xml")).string());
      EXPECT_EQ(list.getUrl(n, url, length, &length), -1);
      EXPECT_EQ(list.getUrl(n, url, sizeof(url), nullptr), -1);
    }
    EXPECT_FALSE(list.isContain(8));
  }
  EXPECT_EQ(found.size(), 5u);

  std::vector<int64_t> numbers = {-1};
  EXPECT_EQ(GetContentsListWithFilePath(b.path().c_str(), &numbers), 3);
  EXPECT_EQ(GetContentsListWithFilePath((a / "missing").c_str(), &numbers), 3);
  list.dealloc();
  EXPECT_EQ(list.getSize(), -1);
}

TEST(RecordingStoreDelete, RemovesExactlyOneUnprotectedRecording) {
  TempDir dir;
  newWriter(dir.path(), 100);
  newWriter(dir.path(), 101);
  zeph::test::write_file(dir / "rec100.dat", "jpeg", 4);
  LocalContentsParser parser;
  const std::string index = (dir / "rec100.xml").string();
  ASSERT_TRUE(parser.Init(index.c_str(), index.size(), nullptr));
  ASSERT_EQ(parser.setWriteProtect(true), 0);
  EXPECT_EQ(parser.deleteFiles(), -1);
  EXPECT_TRUE(fs::exists(dir / "rec100.bin"));
  EXPECT_TRUE(fs::exists(dir / "rec100.xml"));
  ASSERT_EQ(parser.setWriteProtect(false), 0);
  zeph::test::write_file(dir / "rec100.mta.tmp", "cut", 3);  // an interrupted save
  EXPECT_EQ(parser.deleteFiles(), 0);
  EXPECT_FALSE(parser.getIsOk());
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.insert(e.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"rec101.xml", "rec101.mta", "rec101.bin", "rec101.pcr"}));
}

}  // namespace
