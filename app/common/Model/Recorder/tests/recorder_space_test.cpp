// Free space where the recording is written, on tmpfs volumes of known size mounted in a private
// mount namespace of the test: 500 MiB free starts and a page less is refused; a volume filled
// below 500 MiB while recording stops once, at the first check; a full home does not refuse a
// roomy record volume. Mounting needs root (as CI runs); elsewhere the tests are skipped.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>

#include "recorder_fixture.h"

namespace zeph::app {
namespace {

using namespace testing_recorder;

std::string privateMounts() {
  if (::geteuid() != 0) return "mounting needs root";
  if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("private mounts: ") + std::strerror(errno);
  return "";
}

class RecorderSpace : public Recorder {
 protected:
  void SetUp() override {
    Recorder::SetUp();
    why_ = privateMounts();
  }
  void TearDown() override {
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it)
      ::umount2(it->c_str(), MNT_DETACH);
    Recorder::TearDown();
  }
  // A tmpfs of that many bytes; its folder.
  fs::path tmpfs(const std::string& name, uint64_t bytes) {
    const fs::path point = root_ / name;
    fs::create_directories(point);
    const std::string options = "size=" + std::to_string(bytes);
    EXPECT_EQ(::mount("tmpfs", point.c_str(), "tmpfs", 0, options.c_str()), 0)
        << std::strerror(errno);
    mounted_.push_back(point);
    return point;
  }
  void fill(const fs::path& file, uint64_t bytes) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fallocate(fd, 0, ::lseek(fd, 0, SEEK_END), static_cast<off_t>(bytes)), 0)
        << std::strerror(errno);
    ::close(fd);
  }
  int stops() {
    int n = 0;
    for (const auto& name : posts_.names())
      n += name == RecorderControllerDidStopRecordingNotification;
    return n;
  }

  std::string why_;
  test::TempDir root_;
  std::vector<fs::path> mounted_;
};

#define ZEPH_REQUIRE_MOUNTS()            \
  do {                                   \
    if (!why_.empty()) {                 \
      if (test::in_ci()) FAIL() << why_; \
      GTEST_SKIP() << why_;              \
    }                                    \
  } while (0)

constexpr uint64_t kMiB = uint64_t{1} << 20;

TEST_F(RecorderSpace, FiveHundredMebibytesStartAndAPageLessIsRefused) {
  ZEPH_REQUIRE_MOUNTS();
  const fs::path volume = tmpfs("rec", 500 * kMiB);
  // The record folder need not exist yet: its volume counts.
  host_->path = (volume / "Zeph Mobile/Rec").string();
  EXPECT_TRUE(recorder().canRecordFreeSpace());
  ASSERT_EQ(start({}), 0);
  recorder().stop();
  ASSERT_NO_FATAL_FAILURE(fill(volume / "fill", static_cast<uint64_t>(::getpagesize())));
  EXPECT_FALSE(recorder().canRecordFreeSpace());
  posts_.clear();
  EXPECT_EQ(start({}), kKVCErrorNoSpace);
  EXPECT_TRUE(posts_.names().empty());
  EXPECT_FALSE(recorder().isRecording());
}

TEST_F(RecorderSpace, AVolumeFilledWhileRecordingStopsOnceAtTheFirstCheck) {
  ZEPH_REQUIRE_MOUNTS();
  const fs::path volume = tmpfs("rec", 520 * kMiB);
  host_->path = volume.string();
  ASSERT_EQ(start({}), 0);
  ASSERT_NO_FATAL_FAILURE(fill(volume / "fill", 30 * kMiB));
  main_.advance(std::chrono::seconds(14));
  EXPECT_TRUE(recorder().isRecording());
  posts_.clear();
  main_.advance(std::chrono::seconds(1));
  EXPECT_FALSE(recorder().isRecording());
  EXPECT_EQ(stops(), 1);
  EXPECT_EQ(kvcErrorFromValue(
                posts_.last(RecorderControllerDidStopRecordingNotification).userInfo.at(kErrorKey)),
            errorWithKVCError(kKVCErrorNoSpace));
  // No further check stops again, nor runs.
  main_.advance(std::chrono::seconds(120));
  EXPECT_EQ(stops(), 1);
  EXPECT_EQ(main_.timerCount(), 0u);
}

TEST_F(RecorderSpace, AFullHomeDoesNotRefuseARoomyRecordVolume) {
  ZEPH_REQUIRE_MOUNTS();
  const fs::path home = tmpfs("home", 1 * kMiB);
  ASSERT_NO_FATAL_FAILURE(fill(home / "fill", 1 * kMiB));
  const fs::path volume = tmpfs("rec", 600 * kMiB);
  const char* oldHome = std::getenv("XDG_DATA_HOME");
  const std::string saved = oldHome ? oldHome : "";
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  host_->path = volume.string();
  EXPECT_EQ(start({}), 0);
  recorder().stop();
  // And the other way round: a full record volume refuses, whatever the home.
  host_->path = home.string();
  EXPECT_EQ(start({}), kKVCErrorNoSpace);
  if (oldHome) {
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
}  // namespace zeph::app

#undef ZEPH_REQUIRE_MOUNTS
