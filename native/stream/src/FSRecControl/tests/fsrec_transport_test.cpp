// The full-segment recorder over the tuner transport's own recording, fed by the simulated
// stick through the loopback bridge.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "native/control/NativeTransportInterface/tests/sim_link.h"
#include "native/control/RecordingStore/RecordingStoreTransport.h"
#include "native/control/RecordingStore/tests/store_test_util.h"
#include "native/stream/src/FSRecControl/FSRecControl.h"
#include "native/stream/src/Stream/CComPtr.h"

namespace {

[[maybe_unused]] constexpr uint32_t kFreq = 521142857;
[[maybe_unused]] constexpr size_t kTs = 188;

struct Live {
  std::string ts = simlink::makeTs("fsrec_station.ts", 2, "testsrc2");
  std::vector<uint8_t> file = zeph::test::read_file(ts);
  zeph::test::TempDir dir;
  std::unique_ptr<simlink::Rig> rig;
  CComPtr<FSRecControl> rec;
  std::atomic<int> losses{0};

  Live() {
    tunersim::Config cfg;
    cfg.bitRate = 4000000;
    rig = std::make_unique<simlink::Rig>(cfg);
    if (!rig->transport) return;
    rig->sim->setStationFile(kFreq, ts);
    rig->transport->setRecordWriterOps(recstore::transportWriterOps());
    rec.Attach(FSRecControl::CreateInstance());
    FSRecInitInfo init{dir.path().c_str(), 0};
    rec->Initialize(&init);
    rec->SetContentPathList({dir.path().string()});
    rec->SetRecordErrorHandler([](void* self) { ++static_cast<Live*>(self)->losses; }, this);
    rec->SetTunerOptionalObject(rig->transport.get());
  }
  // Records until the stick has sent bytes more than the file's length.
  uint32_t record(uint64_t number, size_t bytes) {
    SdRecordStartInfo info = recstore_test::startInfo(number, 1);
    EXPECT_EQ(rec->StartRecord(&info, nullptr, 1), 0x00060000u);
    const uint64_t from = rig->sim->streamedBytes();
    EXPECT_TRUE(simlink::waitFor([&] { return rig->sim->streamedBytes() >= from + bytes; },
                                 std::chrono::seconds(30)));
    SdRecordEndInfo end{number + 5};
    return rec->StopRecord(&end);
  }
};

#if !ZEPH_FORKING_TESTS
TEST(FSRecControlLive, RecordsThroughTheTransportAndListsAtOnce) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  Live live;
  ASSERT_TRUE(live.rig->transport);
  ASSERT_EQ(live.rig->transport->selectChannel(kFreq, false, true, false), 0u);
  ASSERT_EQ(live.rig->transport->StartStreaming(), 0u);
  ASSERT_EQ(live.record(1650000000, live.file.size() + 50000), 0x00060000u);
  EXPECT_FALSE(live.rig->transport->isRecording());
  EXPECT_EQ(live.losses, 0);
  int count = 0;
  ASSERT_EQ(live.rec->GetNumOfProgram(&count), 0x00060000u);
  EXPECT_EQ(count, 1);

  // A run of the looped file's packets, then padding.
  const auto bin = zeph::test::read_file(live.dir / "rec1650000000.bin");
  size_t packets = bin.size() / kTs;
  while (packets > 0 && recstore_test::pidOf(&bin[(packets - 1) * kTs]) == 0x1FFF) --packets;
  ASSERT_GT(packets * kTs, live.file.size());
  size_t start = live.file.size();
  for (size_t p = 0; p < live.file.size(); p += kTs)
    if (std::equal(bin.begin(), bin.begin() + 2 * kTs, live.file.begin() + p)) {
      start = p;
      break;
    }
  ASSERT_LT(start, live.file.size());
  for (size_t i = 0; i < packets; ++i)
    ASSERT_TRUE(std::equal(bin.begin() + i * kTs, bin.begin() + (i + 1) * kTs,
                           live.file.begin() + (start + i * kTs) % live.file.size()))
        << "packet " << i;
}
#else
// Forks a child that sets a file-size limit; not among the threaded tests, as a child of a
// threaded process under ThreadSanitizer may not start threads.
// The store refuses the transport's blocks past a file-size limit (each recording runs past the
// transport's first second, when its writing begins): the recorder passes the
// transport's notice on once per recording.
TEST(FSRecControlLive, FullDiskDuringATransportRecordingIsReportedOnce) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  simlink::makeTs("fsrec_station.ts", 2, "testsrc2");  // made before the child runs
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 16 * 3008;
    setrlimit(RLIMIT_FSIZE, &limit);
    int code = 0;
    {
      Live live;
      if (!live.rig->transport ||
          live.rig->transport->selectChannel(kFreq, false, true, false) != 0 ||
          live.rig->transport->StartStreaming() != 0)
        _exit(3);
      live.record(100, 1500000);
      code = live.losses == 1 ? 0 : 10 + live.losses.load();
      live.losses = 0;
      live.record(200, 1500000);
      if (code == 0 && live.losses != 1) code = 20 + live.losses.load();
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
