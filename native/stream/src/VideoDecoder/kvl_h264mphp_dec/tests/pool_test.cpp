// The worker pool of the high-profile decoder: pictures decoded by 1, 2 and 4
// workers equal ffmpeg's and each other's, damaged streams show the same
// pictures whatever the worker count, the limiter of pictures in flight, and
// task lists that cannot grow.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/decode_controller.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture_context.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/thread_manager.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_corpus.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_interface.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_samples.h"
#include "zeph_test.h"

namespace {

namespace zt = zeph::test;
using h264hp_test::Bytes;
using h264hp_test::DecodeWithWorkers;
using h264hp_test::ShownSamples;

struct PoolCase {
  const char* name;
  std::vector<std::string> options;
};

const PoolCase kPoolCases[] = {
    {"pyramid",
     {"--bframes", "3", "--b-pyramid", "normal", "--ref", "4", "--weightp", "2", "--weightb"}},
    {"temporal-slices", {"--bframes", "2", "--direct", "temporal", "--slices", "3", "--ref", "3"}},
    {"spatial-cavlc", {"--no-cabac", "--bframes", "2", "--direct", "spatial", "--ref", "2"}},
};

zt::fs::path PoolStream(const PoolCase& c) {
  std::vector<std::string> options = {"--keyint", "8"};
  options.insert(options.end(), c.options.begin(), c.options.end());
  return h264hp_test::X264(std::string("pool-") + c.name, "176x144", options, 10);
}

TEST(H264Pool, PicturesOfEveryWorkerCountMatchFfmpeg) {
  ZEPH_REQUIRE_TOOL("x264");
  ZEPH_REQUIRE_TOOL("ffmpeg");
  for (const PoolCase& c : kPoolCases) {
    const auto file = PoolStream(c);
    const Bytes stream = zt::read_file(file);
    const Bytes want = h264hp_test::FfmpegI420(file);
    for (int32_t workers : {1, 2, 4}) {
      const auto shown = DecodeWithWorkers(stream, workers);
      EXPECT_TRUE(h264hp_test::Joined(shown) == want) << c.name << " with " << workers;
    }
  }
}

// Skip levels against ffmpeg's -skip_frame: the pictures not marked skipped are
// the ones ffmpeg shows, with its samples, whatever the worker count.
TEST(H264Pool, SkipLevelsShowFfmpegsPicturesOfSkipFrame) {
  ZEPH_REQUIRE_TOOL("x264");
  ZEPH_REQUIRE_TOOL("ffmpeg");
  struct SkipCase {
    int level;
    const char* skipFrame;
    const char* pyramid;  // B pictures as references or not
  };
  const SkipCase cases[] = {{1, "noref", "normal"}, {2, "bidir", "none"}, {3, "nointra", "none"}};
  for (const SkipCase& c : cases) {
    const auto file = h264hp_test::X264(std::string("pool-skip-") + c.pyramid, "176x144",
                                        {"--keyint", "6", "--min-keyint", "6", "--scenecut", "0",
                                         "--bframes", "3", "--b-pyramid", c.pyramid, "--ref", "3"},
                                        14);
    const Bytes want = h264hp_test::Ffmpeg(file, {"-skip_frame", c.skipFrame});
    const Bytes stream = zt::read_file(file);
    for (int32_t workers : {1, 4}) {
      const auto shown = DecodeWithWorkers(stream, workers, c.level);
      ASSERT_EQ(shown.size(), 14u);
      const auto got = ShownSamples(shown);
      EXPECT_TRUE(got.first == want)
          << "level " << c.level << ", " << workers << " workers: " << got.second.size()
          << " pictures, ffmpeg " << want.size() / (176 * 144 * 3 / 2);
    }
  }
}

// A byte flipped in some slices and others cut short: the pictures marked
// skipped or broken, and the samples of the others, do not depend on which
// worker finished first.
Bytes Damaged(const Bytes& stream, uint32_t seed) {
  Bytes out;
  uint32_t state = seed;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  for (Bytes unit : h264hp_test::SplitStream(stream)) {
    const int type = unit.empty() ? 0 : unit[0] & 31;
    if ((type == 1 || type == 5) && unit.size() > 8) {
      const uint32_t r = next() % 8;
      if (r == 0) unit.resize(unit.size() / 2);
      if (r == 1 || r == 2) unit[4 + next() % (unit.size() - 4)] ^= uint8_t(1 + next() % 255);
    }
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

TEST(H264Pool, DamagedStreamsShowTheSamePicturesWithOneAndFourWorkers) {
  ZEPH_REQUIRE_TOOL("x264");
  const Bytes clean = zt::read_file(PoolStream(kPoolCases[0]));
  int damagedPictures = 0;
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    const Bytes stream = Damaged(clean, seed);
    const auto one = DecodeWithWorkers(stream, 1);
    const auto four = DecodeWithWorkers(stream, 4);
    ASSERT_EQ(one.size(), four.size()) << seed;
    const auto a = ShownSamples(one);
    const auto b = ShownSamples(four);
    EXPECT_EQ(a.second, b.second) << seed;
    EXPECT_TRUE(a.first == b.first) << seed;
    damagedPictures += int(one.size() - a.second.size());
  }
  // The damage reached pictures, so the marks were exercised.
  EXPECT_GT(damagedPictures, 0);
}

TEST(H264Pool, OneWorkerKeepsAtMostFivePicturesInFlight) {
  ZEPH_REQUIRE_TOOL("x264");
  using namespace kvl_h264hp;
  const Bytes stream = zt::read_file(PoolStream(kPoolCases[0]));
  DispatchHandle handle;
  handle.context = std::make_unique<DecoderContext>();
  ASSERT_EQ(StartPictureWorkers(*handle.context, 1), 0);
  ThreadManager& pool = *Pics(*handle.context).pool;
  EXPECT_EQ(pool.GetNumOfDecodeParam(), 5u);
  EXPECT_EQ(pool.GetNumOfPictureBuffer(), 6u);
  for (const Bytes& unit : h264hp_test::SplitStream(stream)) {
    int32_t status = 0;
    ProcessNALU(handle, unit.data(), uint32_t(unit.size()), &status);
    EXPECT_GE(status, 0);
    EXPECT_LE(pool.InFlight(), 5u);
  }
  EXPECT_EQ(pool.WaitProcessEnd(), 1);
  EXPECT_EQ(pool.InFlight(), 0u);
}

// Permits come back in submission order: a picture that finishes before an
// older one keeps its permit until the older one is done.
TEST(H264Pool, LimiterReturnsPermitsInSubmissionOrder) {
  using namespace kvl_h264hp;
  DecodeLimitter limiter(2);
  ASSERT_TRUE(limiter.valid());
  StorablePicture older, newer, third;
  ASSERT_EQ(limiter.StartDecodeLimit(&older), 1);
  ASSERT_EQ(limiter.StartDecodeLimit(&newer), 1);
  limiter.EndDecodeLimit(&newer);
  EXPECT_EQ(limiter.InFlight(), 2u);
  std::atomic<bool> started{false};
  std::thread t([&] {
    limiter.StartDecodeLimit(&third);
    started = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(started);  // no permit came back yet
  limiter.EndDecodeLimit(&older);
  t.join();
  EXPECT_TRUE(started);
  EXPECT_EQ(limiter.InFlight(), 1u);
  limiter.EndDecodeLimit(&third);
  EXPECT_EQ(limiter.WaitLimitCleared(), 1);
}

// Task lists that cannot grow: the picture gives its permit back, the handle
// is dead, and destroying it does not wait for the lost picture.
TEST(H264Pool, TaskListsThatCannotGrowKillTheHandle) {
  ZEPH_REQUIRE_TOOL("x264");
  using kvl_h264hp::ThreadTaskManager;
  const auto units = h264hp_test::SplitStream(zt::read_file(PoolStream(kPoolCases[0])));
  h264hp_test::WorkerCount count(1);
  ThreadTaskManager::growthLimitForTest = 0;
  {
    h264hp_test::Handle d;
    int32_t result = 0;
    for (const Bytes& unit : units) {
      int32_t ready = 0;
      result = KvlH264HPDec_Decode(d.h, unit.data(), int32_t(unit.size()), &ready, 0);
      if (result != 0) break;
    }
    EXPECT_EQ(result, KVL_H264HPDEC_E_DEAD);
    int32_t ready = -1;
    EXPECT_EQ(KvlH264HPDec_FinishDecode(d.h, 1, &ready), KVL_H264HPDEC_E_DEAD);
  }
  ThreadTaskManager::growthLimitForTest = -1;
}

}  // namespace
