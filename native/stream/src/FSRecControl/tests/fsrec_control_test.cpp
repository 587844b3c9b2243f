// The full-segment recorder: its own writer thread, the transport's recording (started,
// refused, adopted), listing, playback and a full disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "native/control/NativeTransportInterface/NativeTransportImpl.h"
#include "native/control/RecordingStore/tests/store_test_util.h"
#include "native/stream/localTunerSource/tests/fake_transport.h"
#include "native/stream/src/FSRecControl/FSRecControl.h"
#include "native/stream/src/Stream/CComPtr.h"
#include "zeph_test.h"

namespace {

namespace fs = std::filesystem;
using zeph::test::TempDir;

[[maybe_unused]] constexpr uint32_t kOk = 0x00020000;
[[maybe_unused]] constexpr uint32_t kRecOk = 0x00060000;
[[maybe_unused]] constexpr uint32_t kRecWrongState = 0xC0060008;

std::vector<uint8_t> stream() {
  const fs::path path = zeph::test::cached("fsrec_3s.ts", [](const fs::path& out) {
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
    ASSERT_EQ(r.status, 0) << r.err;
  });
  return zeph::test::read_file(path.string());
}

// A transport whose recording hands out a store writer and ends it on stopRecord.
struct RecordingTransport : FakeTransport {
  bool recording = false;
  LocalContentsCreater* writer = nullptr;
  std::vector<bool> stopsWithEnd;  // one entry per stopRecord: whether an end was given
  LocalContentsCreater* startRecord() override {
    recording = true;
    writer = new LocalContentsCreater();
    return writer;
  }
  LocalContentsCreater* stopRecord(const FSRecEndInfo* end) override {
    stopsWithEnd.push_back(end != nullptr);
    if (writer != nullptr) writer->finishStream(end);
    delete writer;
    writer = nullptr;
    recording = false;
    return nullptr;
  }
  bool isRecording() override { return recording; }
};

struct Recorder {
  CComPtr<FSRecControl> control;
  int losses = 0;
  explicit Recorder(const fs::path& dir) {
    control.Attach(FSRecControl::CreateInstance());
    FSRecInitInfo init{dir.c_str(), 0};
    EXPECT_EQ(control->Initialize(&init), kRecOk);
    EXPECT_EQ(control->SetContentPathList({dir.string()}), 0u);
    control->SetRecordErrorHandler([](void* self) { ++static_cast<Recorder*>(self)->losses; },
                                   this);
  }
  void write(const std::vector<uint8_t>& bytes) {
    for (size_t pos = 0; pos < bytes.size(); pos += 3008)
      EXPECT_EQ(control->WriteTsData(bytes.data() + pos, static_cast<uint32_t>(std::min<size_t>(
                                                             3008, bytes.size() - pos))),
                kRecOk);
  }
};

#if !ZEPH_FORKING_TESTS
TEST(FSRecControl, OwnWriterRecordsEveryQueuedByteAndPlaysItBack) {
  ZEPH_REQUIRE_TOOL("ffprobe");
  TempDir dir;
  CComPtr<FSRecControl> fresh;
  fresh.Attach(FSRecControl::CreateInstance());
  SdRecordStartInfo info = recstore_test::startInfo(1700000000, 0x0400);
  EXPECT_EQ(fresh->StartRecord(&info, nullptr, 1), kRecWrongState);  // not initialised

  Recorder rec(dir.path());
  const auto ts = stream();
  EXPECT_EQ(rec.control->WriteTsData(ts.data(), 188), 0x00060008u);
  ASSERT_EQ(rec.control->StartRecord(&info, nullptr, 1), kRecOk);
  EXPECT_EQ(rec.control->StartRecord(&info, nullptr, 1), kRecWrongState);
  EXPECT_TRUE(rec.control->IsWritingState());
  EXPECT_EQ(rec.control->Terminate(), 0xC0020021u);
  rec.write(ts);
  SdRecordEndInfo end{1700000003};
  ASSERT_EQ(rec.control->StopRecord(&end), kRecOk);  // drains the queue first
  EXPECT_EQ(rec.control->StopRecord(&end), kRecWrongState);
  EXPECT_EQ(rec.losses, 0);

  int count = 0;
  ASSERT_EQ(rec.control->GetNumOfProgram(&count), kRecOk);
  EXPECT_EQ(count, 1);
  auto program = std::make_unique<FSRecProgramInfo>();
  program->contentType = 9;
  ASSERT_EQ(rec.control->GetProgramInfo(0, program.get()), kOk);
  EXPECT_EQ(program->info.programNo, 1700000000);
  EXPECT_EQ(program->contentType, 0u);
  auto r = zeph::test::run({"ffprobe", "-v", "error", "-show_entries",
                            "program=program_id:stream=codec_name", "-of", "default=nw=1:nk=1",
                            (dir / "rec1700000000.bin").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("1024"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("mpeg2video"), std::string::npos) << r.out;
  // Every packet written, padded to whole blocks.
  const auto stored = zeph::test::read_file((dir / "rec1700000000.bin").string());
  ASSERT_GE(stored.size(), ts.size());
  EXPECT_TRUE(std::equal(ts.begin(), ts.end(), stored.begin()));

  // A new title lands in the recording's meta file; an unknown recording is refused.
  SdExtInfo title{1, "Renamed", 7};
  EXPECT_EQ(rec.control->SetNewTitleName(1700000000, &title), kOk);
  EXPECT_EQ(rec.control->SetNewTitleName(1700000001, &title), 0xC0020004u);
  EXPECT_EQ(rec.control->SetNewTitleName(1700000000, nullptr), 0xC0020004u);
  ASSERT_EQ(rec.control->GetProgramInfo(0, program.get()), kOk);
  EXPECT_EQ(std::string(program->info.title.text, program->info.title.length), "Renamed");

  uint16_t service = 0;
  ASSERT_EQ(rec.control->SetProgramNo(1700000000, 1, &service), kRecOk);
  EXPECT_EQ(service, 0x0400);
  EXPECT_EQ(rec.control->SetWriteProtect(1700000000, 1, 1), 0xC0020008u);
  IStreamSource* source = rec.control.get();
  ASSERT_EQ(source->StartStreaming(), kOk);
  std::vector<uint8_t> buffer(3008 * 4), got;
  uint32_t length = 0, result = 0;
  while ((result = source->GetStream(buffer.data(), buffer.size(), &length, nullptr)) == kOk)
    got.insert(got.end(), buffer.begin(), buffer.begin() + length);
  EXPECT_EQ(result, 0x00020053u);
  EXPECT_EQ(got, stored);
  EXPECT_EQ(source->GetStream(buffer.data(), buffer.size(), &length, nullptr), 0x00020053u);
  uint32_t at = 1000;
  ASSERT_EQ(rec.control->SeekPosition(&at, false), kOk);
  EXPECT_EQ(source->GetStream(buffer.data(), buffer.size(), &length, nullptr), kOk);
  EXPECT_GT(length, 0u);
}

TEST(FSRecControl, TransportRecordingStartedRefusedAndAdopted) {
  TempDir dir;
  SdRecordStartInfo info = recstore_test::startInfo(77, 0x0400);
  SdRecordEndInfo end{80};
  {
    RecordingTransport transport;
    Recorder rec(dir.path());
    rec.control->SetTunerOptionalObject(&transport);
    ASSERT_EQ(rec.control->StartRecord(&info, nullptr, 1), kRecOk);
    EXPECT_TRUE(transport.recording);
    ASSERT_EQ(rec.control->StopRecord(&end), kRecOk);
    EXPECT_EQ(transport.stopsWithEnd, std::vector<bool>{true});
    int count = 0;
    rec.control->GetNumOfProgram(&count);
    EXPECT_EQ(count, 1);
  }
  {
    // Recording 77 exists: the store refuses to overwrite it. The transport ends its own
    // recording and frees its writer.
    RecordingTransport transport;
    Recorder rec(dir.path());
    rec.control->SetTunerOptionalObject(&transport);
    EXPECT_EQ(rec.control->StartRecord(&info, nullptr, 1), 0xC0060005u);
    EXPECT_FALSE(rec.control->IsWritingState());
    EXPECT_EQ(transport.stopsWithEnd, std::vector<bool>{false});
    EXPECT_FALSE(transport.recording);
  }
  {
    // A recording already running in the transport is adopted and ended with success.
    RecordingTransport transport;
    transport.recording = true;
    Recorder rec(dir.path());
    rec.control->SetTunerOptionalObject(&transport);
    EXPECT_TRUE(rec.control->IsWritingState());
    EXPECT_EQ(rec.control->StopRecord(&end), kRecOk);
    EXPECT_EQ(transport.stopsWithEnd, std::vector<bool>{true});
    EXPECT_FALSE(rec.control->IsWritingState());
  }
}

// A store writer that refuses every block, as a full disk does.
struct RefusingWriter : LocalContentsCreater {
  int setRawStream(const uint8_t*, size_t, uint64_t*) override { return -1; }
};
struct RefusingTransport : RecordingTransport {
  LocalContentsCreater* startRecord() override {
    recording = true;
    writer = new RefusingWriter();
    return writer;
  }
};

// The loss is reported from the writer's thread without the recorder's locks held, so that the
// handler may ask the recorder (ThreadSanitizer finds no lock-order inversion with StartRecord,
// which takes the recorder's lock and then the handlers').
TEST(FSRecControl, LossHandlerMayCallTheRecorder) {
  TempDir dir;
  RefusingTransport transport;
  CComPtr<FSRecControl> control;
  control.Attach(FSRecControl::CreateInstance());
  FSRecInitInfo init{dir.path().c_str(), 0};
  ASSERT_EQ(control->Initialize(&init), kRecOk);
  ASSERT_EQ(control->SetContentPathList({dir.path().string()}), 0u);
  control->SetTunerOptionalObject(&transport);
  struct Seen {
    FSRecControl* recorder;
    std::atomic<int> losses{0};
    std::atomic<int> counted{-1};
  } seen{control.get()};
  control->SetRecordErrorHandler(
      [](void* self) {
        auto* s = static_cast<Seen*>(self);
        int count = -1;
        s->recorder->GetNumOfProgram(&count);
        s->counted = count;
        ++s->losses;
      },
      &seen);
  const auto ts = stream();
  for (uint64_t number : {300, 400}) {
    SdRecordStartInfo info = recstore_test::startInfo(number, 0x0400);
    ASSERT_EQ(control->StartRecord(&info, nullptr, 1), kRecOk);
    const int before = seen.losses;
    ASSERT_EQ(control->WriteTsData(ts.data(), 3008), kRecOk);
    for (int i = 0; i < 1000 && seen.losses == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(seen.losses, before + 1) << number;  // once per recording
    SdRecordEndInfo end{number + 3};
    EXPECT_EQ(control->StopRecord(&end), kRecOk);
  }
  EXPECT_GE(seen.counted, 0);
}

// Ends the process when a test hangs: a deadlock cannot be undone.
struct Watchdog {
  std::atomic<bool> done{false};
  std::thread thread;
  explicit Watchdog(int seconds) {
    thread = std::thread([this, seconds] {
      for (int i = 0; i < seconds * 100 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!done) {
        ADD_FAILURE() << "deadlock";
        std::abort();
      }
    });
  }
  ~Watchdog() {
    done = true;
    thread.join();
  }
};

// A loss handler that waits until a stop of the recording has begun and then asks the recorder
// (the stop waits for the handler's thread meanwhile), or, told to, stops the recording itself.
struct StopWatcher {
  FSRecControl* recorder = nullptr;
  bool stopItself = false;
  std::atomic<bool> entered{false};
  std::atomic<int> counted{-1};
  std::atomic<uint32_t> ownStop{0};
  static void onLoss(void* self) {
    auto* w = static_cast<StopWatcher*>(self);
    w->entered = true;
    if (w->stopItself) {
      w->ownStop = w->recorder->StopRecord(nullptr);
      return;
    }
    for (int i = 0; i < 2000 && w->recorder->IsWritingState(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int count = -1;
    w->recorder->GetNumOfProgram(&count);
    w->counted = count;
  }
  void waitEntered() {
    for (int i = 0; i < 2000 && !entered; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
};

// A store writer for the transport's recording that refuses every block, as a full disk does.
NtRecordWriterOps refusingTransportWriter() {
  NtRecordWriterOps ops;
  ops.create = [](void*) -> LocalContentsCreater* { return new LocalContentsCreater(); };
  ops.write = [](void*, LocalContentsCreater*, const uint8_t*, uint32_t) { return -1; };
  ops.finish = [](void*, LocalContentsCreater* writer, const FSRecEndInfo* end) {
    return end != nullptr ? writer->finishStream(end) : 0;
  };
  ops.destroy = [](void*, LocalContentsCreater* writer) { delete writer; };
  return ops;
}

// The loss handler runs on the recorder's writer thread (a writer of the transport fed through
// WriteTsData) or on the transport's own recording thread, and a stop waits for that thread:
// the stop does not hold the recorder's lock meanwhile, so a handler that asks the recorder
// lets the stop finish. A stop from the handler itself is refused, and the recording goes on.
TEST(FSRecControl, ALossHandlerMayCallTheRecorderWhileARecordingStops) {
  Watchdog watchdog(60);
  TempDir dir;
  const auto ts = stream();
  uint64_t number = 500;
  for (const bool ownThread : {true, false}) {
    SCOPED_TRACE(ownThread ? "writer thread" : "transport thread");
    RefusingTransport fake;
    NativeTransportImpl transport;
    transport.setRecordWriterOps(refusingTransportWriter());
    CComPtr<FSRecControl> control;
    control.Attach(FSRecControl::CreateInstance());
    FSRecInitInfo init{dir.path().c_str(), 0};
    ASSERT_EQ(control->Initialize(&init), kRecOk);
    ASSERT_EQ(control->SetContentPathList({dir.path().string()}), 0u);
    if (ownThread)
      control->SetTunerOptionalObject(&fake);
    else
      control->SetTunerOptionalObject(&transport);
    for (const bool stopItself : {true, false}) {
      SCOPED_TRACE(stopItself ? "the handler stops" : "the caller stops");
      StopWatcher watcher;
      watcher.recorder = control.get();
      watcher.stopItself = stopItself;
      control->SetRecordErrorHandler(&StopWatcher::onLoss, &watcher);
      SdRecordStartInfo info = recstore_test::startInfo(++number, 0x0400);
      ASSERT_EQ(control->StartRecord(&info, nullptr, 1), kRecOk);
      if (ownThread)
        ASSERT_EQ(control->WriteTsData(ts.data(), 3008), kRecOk);
      else
        ASSERT_EQ(transport.recordQueue()->addData(ts.data(), 3008, false), kNtSuccess);
      watcher.waitEntered();
      ASSERT_TRUE(watcher.entered);
      SdRecordEndInfo end{number + 3};
      EXPECT_EQ(control->StopRecord(&end), kRecOk);
      if (stopItself) {
        EXPECT_EQ(watcher.ownStop, kRecWrongState);
      } else {
        EXPECT_GE(watcher.counted, 0);
      }
      EXPECT_FALSE(control->IsWritingState());
      control->SetRecordErrorHandler(nullptr, nullptr);
    }
  }
}

TEST(FSRecControl, AnswersBeforeInitialiseAndWithoutRecording) {
  CComPtr<FSRecControl> control;
  control.Attach(FSRecControl::CreateInstance());
  int count = 0;
  SdRecordEndInfo end{1};
  void* out = nullptr;
  EXPECT_EQ(control->QueryInterface(IID_ISdControl, &out), 0xC0060003u);
  EXPECT_EQ(control->QueryInterface(IID_IFSRecControl, nullptr), 0xC0060004u);
  EXPECT_EQ(control->GetNumOfProgram(&count), kRecWrongState);
  EXPECT_EQ(control->Refresh(1), kRecWrongState);
  EXPECT_EQ(control->StopRecord(&end), kRecWrongState);
  EXPECT_EQ(control->Initialize(nullptr), 0xC002F001u);
  uint32_t length = 5;
  std::vector<uint8_t> buffer(3008);
  EXPECT_EQ(control->GetStream(buffer.data(), 3008, &length, nullptr), kOk);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(control->SetContentPathList({}), 0xC0060004u);
  SdExtInfo title{1, "x", 1};
  EXPECT_EQ(control->SetNewTitleName(1, &title), kRecWrongState);
}
#else
// Forks a child that sets a file-size limit; not among the threaded tests, as a child of a
// threaded process under ThreadSanitizer may not start threads.
// With a file-size limit the store refuses blocks: the player hears of it once.
TEST(FSRecControl, FullDiskIsReportedOncePerRecording) {
  TempDir dir;
  const auto ts = stream();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 16 * 3008;
    setrlimit(RLIMIT_FSIZE, &limit);
    Recorder rec(dir.path());
    int losses = 0;
    for (uint64_t n : {100, 200}) {
      SdRecordStartInfo info = recstore_test::startInfo(n, 0x0400);
      if (rec.control->StartRecord(&info, nullptr, 1) != kRecOk) _exit(2);
      rec.write(ts);
      SdRecordEndInfo end{n + 3};
      rec.control->StopRecord(&end);
      losses += rec.losses == 1 ? 1 : 0;
      rec.losses = 0;
    }
    _exit(losses == 2 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
