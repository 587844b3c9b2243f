// The one-segment recorder: recording through the tap's writes, listing, playback, seeking,
// edits, and a full disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "native/control/RecordingStore/tests/store_test_util.h"
#include "native/stream/src/SdControl/SdControl.h"
#include "native/stream/src/Stream/CComPtr.h"
#include "zeph_test.h"

namespace {

namespace fs = std::filesystem;
using zeph::test::TempDir;

// Runs the recorder against real files in temporary folders: transport streams made with ffmpeg
// are written in as a tap would write them, then listed, played back through the IStreamSource
// side of the same object, retitled, protected and deleted. The Recorder fixture does the common
// setup, and its record() makes one whole recording from start to stop. Each test has its own
// folders and control, so order between tests does not matter. Results are compared as whole
// 32-bit codes, because answers that share their low digits can differ in the high ones.
constexpr uint32_t kOk = 0x00020000;
// Not a failure, yet different from kOk, so a read loop that runs while the answer is kOk stops
// here too.
constexpr uint32_t kEnd = 0x00020053;
// Recording calls and SetContentPathList succeed with this value, while Initialize, listing and
// playback succeed with kOk. The two are not interchangeable in a comparison.
constexpr uint32_t kRecOk = 0x00050000;
// Expected from StartRecord while a recording runs and from StopRecord when none does.
constexpr uint32_t kRecRefused = 0xC0050008;
// Must stay equal to the -mpegts_service_id given to ffmpeg below; ffprobe prints it in decimal,
// as 1024.
constexpr uint16_t kService = 0x0400;

// Three seconds of MPEG-2 video and AAC, service 0x0400.
std::vector<uint8_t> stream() {
  const fs::path path = zeph::test::cached("sdcontrol_3s.ts", [](const fs::path& out) {
    // At 25 frames a second, -g 12 puts intra pictures at most 0.48 s apart, so the three seconds
    // hold several of them.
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
                              "sine=frequency=440:sample_rate=48000",
                              "-t",
                              "3",
                              "-c:v",
                              "mpeg2video",
                              "-b:v",
                              "400k",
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
    // A fatal assertion needs a function returning void, which the lambda is and stream() is not.
    // It leaves only the lambda; read_file below still runs.
    ASSERT_EQ(r.status, 0) << r.err;
  });
  return zeph::test::read_file(path.string());
}

// The control is given this object's address for its callback, so a Recorder must stay where it
// was built and not be copied or moved.
struct Recorder {
  CComPtr<SdControl> control;
  std::vector<std::pair<bool, uint16_t>> calls;
  explicit Recorder(const fs::path& dir) {
    // Attach adopts the reference that comes from CreateInstance. Assigning the raw pointer
    // instead would add a second one that nothing releases.
    control.Attach(SdControl::CreateInstance());
    // Constructors cannot use gtest's fatal assertions, so a failed setup is reported and the test
    // carries on.
    EXPECT_EQ(control->Initialize(dir.c_str()), kOk);
    // The lambda captures nothing and finds its Recorder through self, the pointer passed as the
    // second argument.
    control->SetRecControlHandler(
        [](void* self, bool on, uint16_t pid) {
          static_cast<Recorder*>(self)->calls.emplace_back(on, pid);
        },
        this);
    // Initialize alone is not relied on for listing: the folder list decides what is listed, here
    // the same folder that is recorded into.
    EXPECT_EQ(control->SetContentPathList({dir.string()}), kRecOk);
  }
  // Records bytes in tap-sized writes; answers the worst write result.
  uint32_t record(uint64_t number, const std::vector<uint8_t>& bytes) {
    SdRecordStartInfo info = recstore_test::startInfo(number, kService);
    EXPECT_EQ(control->StartRecord(&info, nullptr, 1), kRecOk);
    // Keeps the last answer that was not kRecOk, so a later success cannot hide an earlier
    // failure.
    uint32_t worst = kRecOk;
    // Seven packets are 1316 bytes; 3000 bytes would go in as 1316, 1316 and 368. Empty input
    // makes no write at all, so worst stays kRecOk.
    for (size_t pos = 0; pos < bytes.size(); pos += 188 * 7) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(188 * 7, bytes.size() - pos));
      const uint32_t r = control->WriteTsData(bytes.data() + pos, n);
      if (r != kRecOk) worst = r;
    }
    // The end is the recording's number plus 3, in step with the three-second stream: 1700000000
    // would end at 1700000003.
    SdRecordEndInfo end{number + 3};
    // A recording of nothing is kept, but is no success.
    EXPECT_EQ(control->StopRecord(&end), bytes.empty() ? 0xC0050051 : kRecOk);
    return worst;
  }
};

TEST(SdControl, RecordsTheTapAndListsTheRecordingAtOnce) {
  ZEPH_REQUIRE_TOOL("ffprobe");
  TempDir dir;
  Recorder rec(dir.path());
  const auto ts = stream();
  // Differs from kRecRefused in the top bits only, so a write while idle is not answered with the
  // code of a refused start.
  EXPECT_EQ(rec.control->WriteTsData(ts.data(), 188), 0x00050008u);  // not recording

  SdRecordStartInfo info = recstore_test::startInfo(1700000000, kService);
  ASSERT_EQ(rec.control->StartRecord(&info, nullptr, 1), kRecOk);
  EXPECT_TRUE(rec.control->IsWritingState(nullptr));
  // A second start changes nothing.
  SdRecordStartInfo other = recstore_test::startInfo(1700000100, kService);
  // The refused start must leave no trace: the calls, the count and the missing meta file for
  // 1700000100 are checked below.
  EXPECT_EQ(rec.control->StartRecord(&other, nullptr, 1), kRecRefused);
  for (size_t pos = 0; pos < ts.size(); pos += 188 * 16)
    ASSERT_EQ(
        rec.control->WriteTsData(ts.data() + pos, std::min<size_t>(188 * 16, ts.size() - pos)),
        kRecOk);
  SdRecordEndInfo end{1700000003};
  ASSERT_EQ(rec.control->StopRecord(&end), kRecOk);
  EXPECT_EQ(rec.control->StopRecord(&end), kRecRefused);
  EXPECT_FALSE(rec.control->IsWritingState(nullptr));
  // Exactly two calls, so neither the refused start nor the second stop reached the handler.
  // 0x0400 & 7 is 0, which leaves the PMT PID at 0x1FC8; switching off passes 0xFFFF.
  EXPECT_EQ(rec.calls, (std::vector<std::pair<bool, uint16_t>>{{true, 0x1FC8}, {false, 0xFFFF}}));

  int count = 0;
  ASSERT_EQ(rec.control->GetNumOfProgram(&count), kOk);
  EXPECT_EQ(count, 1);
  auto program = std::make_unique<SdProgramInfo>();
  ASSERT_EQ(rec.control->GetProgramInfo(0, program.get()), kOk);
  EXPECT_EQ(program->programNo, 1700000000);
  EXPECT_EQ(std::string(program->path), dir.path().string());
  // Despite its name, this field carries the size of the data file in bytes.
  EXPECT_EQ(program->reserved64, fs::file_size(dir / "rec1700000000.bin"));
  // The stored file may be longer than what was written, so only a lower bound is checked.
  EXPECT_GE(program->reserved64, ts.size());
  // Indexes start at 0, so with one recording 1 is already past the end.
  EXPECT_EQ(rec.control->GetProgramInfo(1, program.get()), 0xC0020004u);
  EXPECT_FALSE(fs::exists(dir / "rec1700000100.xml"));

  // ffprobe reads the recording as the service, with its video and sound.
  auto r = zeph::test::run({"ffprobe", "-v", "error", "-show_entries",
                            "program=program_id:stream=codec_name", "-of", "default=nw=1:nk=1",
                            (dir / "rec1700000000.bin").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("1024"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("mpeg2video"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("aac"), std::string::npos) << r.out;
}

// A one-segment service whose PMT is not on 0x1FC8: the tap is told the service's own PMT PID
// (0x1FC8 | service id & 7), which the player of the recording reads too; a recording that holds
// nothing to play (its PMT never came) is no success.
TEST(SdControl, RecordsTheServicesOwnPmtAndFailsARecordingOfNothing) {
  const fs::path path = zeph::test::cached("sdcontrol_oneseg_0599.ts", [](const fs::path& out) {
    // Service id and PMT PID are chosen together: 0x0599 & 7 is 1, and 0x1FC8 | 1 is 0x1FC9.
    auto r = zeph::test::run({"ffmpeg",
                              "-v",
                              "error",
                              "-y",
                              "-f",
                              "lavfi",
                              "-i",
                              "testsrc2=size=320x180:rate=15",
                              "-f",
                              "lavfi",
                              "-i",
                              "sine=frequency=440:sample_rate=48000",
                              "-t",
                              "2",
                              "-c:v",
                              "libx264",
                              "-profile:v",
                              "baseline",
                              "-b:v",
                              "200k",
                              "-c:a",
                              "aac",
                              "-b:a",
                              "64k",
                              "-mpegts_service_id",
                              "0x0599",
                              "-mpegts_pmt_start_pid",
                              "0x1FC9",
                              "-f",
                              "mpegts",
                              out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  });
  const auto ts = zeph::test::read_file(path.string());
  // What a tap that dropped the service's PMT would hand on: the rest of the stream.
  std::vector<uint8_t> withoutPmt;
  // Takes whole 188-byte packets and drops a partial tail. The PID is the low 5 bits of byte 1
  // followed by byte 2, so 0x1F and 0xC9 give 0x1FC9; the mask removes the flag bits above it.
  for (size_t pos = 0; pos + 188 <= ts.size(); pos += 188)
    if (((ts[pos + 1] & 0x1F) << 8 | ts[pos + 2]) != 0x1FC9)
      withoutPmt.insert(withoutPmt.end(), ts.begin() + pos, ts.begin() + pos + 188);
  struct Case {
    uint16_t service;
    // Borrowed: points at ts or withoutPmt, which outlive the table.
    const std::vector<uint8_t>* bytes;
    // Follows from the service id alone, not from the stream: 0x059F & 7 is 7, giving 0x1FCF
    // although the stream's PMT is on 0x1FC9.
    uint16_t pmtPid;
    uint32_t stop;
  } cases[] = {
      {0x0599, &ts, 0x1FC9, kRecOk},
      {0x0599, &withoutPmt, 0x1FC9, 0xC0050051},  // no PMT: no clock, nothing to play
      {0x059F, &ts, 0x1FCF, kRecOk},              // not listed: the stream's first service is taken
  };
  uint64_t number = 1700000000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    TempDir dir;
    Recorder rec(dir.path());
    SdRecordStartInfo info = recstore_test::startInfo(++number, c.service);
    ASSERT_EQ(rec.control->StartRecord(&info, nullptr, 1), kRecOk);
    SdCurrentPIDList pids{};
    // Asked before any bytes are written, so entry 0 can only come from the service id given to
    // StartRecord.
    rec.control->GetCurrentPIDList(&pids);
    EXPECT_EQ(pids.pids[0], c.pmtPid);
    const auto& bytes = *c.bytes;
    for (size_t pos = 0; pos < bytes.size(); pos += 188 * 16)
      ASSERT_EQ(rec.control->WriteTsData(bytes.data() + pos,
                                         std::min<size_t>(188 * 16, bytes.size() - pos)),
                kRecOk);
    SdRecordEndInfo end{number + 2};
    EXPECT_EQ(rec.control->StopRecord(&end), c.stop);
    EXPECT_EQ(rec.calls,
              (std::vector<std::pair<bool, uint16_t>>{{true, c.pmtPid}, {false, 0xFFFF}}));
    // Kept in the list either way; opened to play, its PMT PID is the service's.
    int count = 0;
    ASSERT_EQ(rec.control->GetNumOfProgram(&count), kOk);
    EXPECT_EQ(count, 1);
    uint16_t service = 0;
    // Takes the recording's number, not its place in the list, and hands back the service id.
    ASSERT_EQ(rec.control->SetProgramNo(static_cast<uint32_t>(number), 1, &service), kOk);
    EXPECT_EQ(service, c.service);
    rec.control->GetCurrentPIDList(&pids);
    EXPECT_EQ(pids.pids[0], c.pmtPid);
  }
}

TEST(SdControl, PlaysBackToTheEndAndAgainAfterASeek) {
  TempDir dir;
  Recorder rec(dir.path());
  ASSERT_EQ(rec.record(500, stream()), kRecOk);
  // record() answers kRecOk because nothing was written; the failing answer of StopRecord is
  // checked inside it.
  ASSERT_EQ(rec.record(600, {}), kRecOk);
  // Playback is compared with the stored file rather than the input, since the two may differ in
  // length.
  const auto stored = zeph::test::read_file((dir / "rec500.bin").string());
  // A borrowed view of the same object; rec holds the reference.
  IStreamSource* source = rec.control.get();

  std::vector<uint8_t> buffer(3008 * 8);
  uint32_t length = 0;
  // With no recording chosen, reading and starting are both refused.
  EXPECT_EQ(source->GetStream(buffer.data(), buffer.size(), &length, nullptr), 0xC0020008u);
  EXPECT_EQ(source->StartStreaming(), 0xC0020008u);
  uint16_t service = 0;
  EXPECT_EQ(rec.control->SetProgramNo(999, 1, &service), 0xC0020004u);
  ASSERT_EQ(rec.control->SetProgramNo(500, 1, &service), kOk);
  EXPECT_EQ(service, kService);
  ASSERT_EQ(source->StartStreaming(), kOk);
  // Recordings cannot be protected while one is open for playback.
  EXPECT_EQ(rec.control->SetWriteProtect(500, 1, 1), 0xC0020008u);

  auto readAll = [&] {
    std::vector<uint8_t> got;
    uint32_t r = kOk;
    // Stops at the first answer other than kOk, be it the end or a failure; the check after the
    // loop tells them apart. Only length bytes of the buffer are valid after each read.
    while ((r = source->GetStream(buffer.data(), buffer.size(), &length, nullptr)) == kOk)
      got.insert(got.end(), buffer.begin(), buffer.begin() + length);
    EXPECT_EQ(r, kEnd);
    EXPECT_EQ(length, 0u);
    return got;
  };
  EXPECT_EQ(readAll(), stored);
  // The end is lasting: further reads repeat it until a seek moves the position.
  EXPECT_EQ(source->GetStream(buffer.data(), buffer.size(), &length, nullptr), kEnd);
  uint32_t duration = 0;
  ASSERT_EQ(rec.control->GetDurationMsec(&duration), kOk);
  // The clip lasts three seconds; the loose bound leaves room for how the duration is measured.
  EXPECT_GT(duration, 2000u);
  uint32_t at = 0;
  ASSERT_EQ(rec.control->SeekPosition(&at, false), kOk);
  EXPECT_EQ(readAll(), stored);

  // A recording of no bytes ends at the first read.
  ASSERT_EQ(rec.control->SetProgramNo(600, 1, &service), kOk);
  // Recording 500 was not closed first, so SetProgramNo also switches from one open recording to
  // another.
  ASSERT_EQ(source->StartStreaming(), kOk);
  EXPECT_EQ(source->GetStream(buffer.data(), buffer.size(), &length, nullptr), kEnd);

  // A new title lands in the meta file, also while the recording plays.
  SdExtInfo title{1, "\xE6\x96\xB0\xE9\xA1\x8C", 6};
  // The title's length counts bytes: two characters of three UTF-8 bytes each make 6.
  EXPECT_EQ(rec.control->SetNewTitleName(500, &title), kOk);
  EXPECT_EQ(rec.control->SetNewTitleName(999, &title), 0xC0020004u);
  EXPECT_EQ(rec.control->SetNewTitleName(500, nullptr), 0xC0020004u);
  auto program = std::make_unique<SdProgramInfo>();
  // The order inside a folder is not relied on, so both entries are searched. make_unique zeroes a
  // plain struct, so programNo does not start out as 500.
  for (uint32_t i = 0; i < 2 && program->programNo != 500; ++i)
    ASSERT_EQ(rec.control->GetProgramInfo(i, program.get()), kOk);
  ASSERT_EQ(program->programNo, 500);
  EXPECT_EQ(std::string(program->title.text, program->title.length), "\xE6\x96\xB0\xE9\xA1\x8C");

  // Protection and deletion once playback is closed.
  EXPECT_EQ(source->Terminate(), kOk);
  // The same call was refused while playback was open; Terminate is what makes it possible.
  EXPECT_EQ(rec.control->SetWriteProtect(500, 1, 1), kOk);
  EXPECT_EQ(rec.control->DeleteProgram(500, 1), 0xC0020004u);  // protected
  EXPECT_EQ(rec.control->SetWriteProtect(500, 1, 0), kOk);
  EXPECT_EQ(rec.control->DeleteProgram(500, 1), kOk);
  int count = 0;
  rec.control->GetNumOfProgram(&count);
  // The empty recording 600 is the one that remains.
  EXPECT_EQ(count, 1);
  EXPECT_FALSE(fs::exists(dir / "rec500.bin"));
}

TEST(SdControl, IndexRunsAcrossTheFoldersInOrder) {
  TempDir a, b;
  const std::vector<uint64_t> inA = {10, 20, 30}, inB = {5, 7};
  for (const auto& [dir, numbers] : {std::pair{&a, inA}, std::pair{&b, inB}}) {
    // Each Recorder is gone before the listing control is made, so that control can learn of the
    // recordings only from the folders.
    Recorder rec(dir->path());
    for (uint64_t n : numbers) rec.record(n, {});
  }
  CComPtr<SdControl> control;
  control.Attach(SdControl::CreateInstance());
  ASSERT_EQ(control->SetContentPathList({a.path().string(), b.path().string()}), kRecOk);
  // An empty list is refused and the earlier one stays in force, as the count of 5 below shows.
  EXPECT_EQ(control->SetContentPathList({}), 0xC0020004u);
  int count = 0;
  ASSERT_EQ(control->GetNumOfProgram(&count), kOk);
  EXPECT_EQ(count, 5);
  auto info = std::make_unique<SdProgramInfo>();
  // Three recordings in a take indexes 0 to 2 and two in b take 3 and 4; the order within a folder
  // is left open.
  ASSERT_EQ(control->GetProgramInfo(4, info.get()), kOk);
  EXPECT_EQ(std::string(info->path), b.path().string());
  EXPECT_TRUE(info->programNo == 5 || info->programNo == 7);
  ASSERT_EQ(control->GetProgramInfo(3, info.get()), kOk);
  EXPECT_EQ(std::string(info->path), b.path().string());
  ASSERT_EQ(control->GetProgramInfo(2, info.get()), kOk);
  EXPECT_EQ(std::string(info->path), a.path().string());
  EXPECT_EQ(control->GetProgramInfo(5, info.get()), 0xC0020004u);
}

// The store refuses the bytes once the file-size limit is reached: the writes say so.
TEST(SdControl, FullDiskFailsTheWrites) {
  TempDir dir;
  // Made before the fork, so ffmpeg does not run under the child's file-size limit.
  const auto ts = stream();
  // The limit holds for a whole process, so a child takes it and the test runner stays unaffected.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The signal's default action would kill the child; ignored, the write fails with an error the
    // store can report.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    // 48128 bytes, well below the roughly 150000 that three seconds of 400 kbit/s video come to.
    // Only the soft limit is lowered.
    limit.rlim_cur = 16 * 3008;
    setrlimit(RLIMIT_FSIZE, &limit);
    Recorder rec(dir.path());
    const uint32_t worst = rec.record(42, ts);
    // _exit skips destructors and exit handlers, so the child does not remove the folder or run
    // the parent's test shutdown.
    _exit(worst == 0xC0050050u ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SdControl, FixedAnswers) {
  CComPtr<SdControl> control;
  control.Attach(SdControl::CreateInstance());
  void* out = nullptr;
  EXPECT_EQ(control->QueryInterface(IID_ISdControl, &out), kOk);
  // Each successful QueryInterface adds a reference, which has to be released through the
  // interface that was asked for.
  static_cast<ISdControl*>(out)->Release();
  EXPECT_EQ(control->QueryInterface(IID_IStreamSource, &out), kOk);
  EXPECT_EQ(out, static_cast<IStreamSource*>(control.get()));
  static_cast<IStreamSource*>(out)->Release();
  EXPECT_EQ(control->QueryInterface(IID_IFSRecControl, &out), 0xC0020003u);
  EXPECT_EQ(control->Initialize(nullptr), 0xC002F001u);
  SdCurrentPIDList pids{};
  // The answer is a refusal, yet the list is still filled with defaults: 0x1FC8 first and 0xFFFF
  // in an unused slot.
  EXPECT_EQ(control->GetCurrentPIDList(&pids), 0xC0050008u);
  EXPECT_EQ(pids.pids[0], 0x1FC8);
  EXPECT_EQ(pids.pids[5], 0xFFFF);
  // Starts at the other value, so the check below proves that the call wrote to it.
  TsPacketType type = kTsPacket204;
  EXPECT_EQ(control->GetPacketType(&type), kOk);
  EXPECT_EQ(type, kTsPacket188);
  uint32_t ms = 0;
  EXPECT_EQ(control->SeekPosition(nullptr, false), 0xC0020004u);
  // A null argument and a missing recording have different codes here, whereas GetCurrentPosMsec
  // answers 0xC0020004 for the missing recording.
  EXPECT_EQ(control->SeekPosition(&ms, false), 0xC0020008u);
  EXPECT_EQ(control->GetCurrentPosMsec(&ms), 0xC0020004u);
  EXPECT_EQ(control->SetResumePosMsec(5), 0xC0020008u);
}

}  // namespace
