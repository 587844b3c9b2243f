// Thumbnail registration from a recording writer's thread racing with frames
// from the video decoder's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "native/control/NativeTransportInterface/ThumbnailManager/ThumbnailManager.h"
#include "zeph_test.h"

namespace {

namespace fs = std::filesystem;
using zeph::test::TempDir;

// Registrations from a writer thread race with frames from a decoder thread:
// every thumbnail that appears is whole and belongs to a registered path.
TEST(Thumbnail, RegistrationRacingWithConversion) {
  TempDir dir;
  const int w = 480, h = 270;
  std::vector<uint8_t> frame(static_cast<size_t>(w) * (h + h / 2), 90);
  std::atomic<bool> done{false};
  std::thread decoder([&] {
    while (!done.load()) {
      YUVDataFrom_vantor_lt_kv_stream(frame.data(), static_cast<unsigned>(frame.size()), w, h, w);
    }
  });
  for (int i = 0; i < 40; ++i) {
    const fs::path path = dir / ("rec" + std::to_string(i) + ".dat");
    ThumbnailManager::sharedInstance().setRecInfo(path.c_str(), path.string().size());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  done = true;
  decoder.join();
  int made = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename();
    ASSERT_EQ(name.rfind("rec", 0), 0u) << name;
    ASSERT_EQ(e.path().extension(), ".dat") << name;
    const auto bytes = zeph::test::read_file(e.path());
    ASSERT_GT(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
    EXPECT_EQ(bytes[bytes.size() - 1], 0xD9);
    ++made;
  }
  EXPECT_GE(made, 1);
}

}  // namespace
