// A waiting GetBuffer is released by a buffer coming back on another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "MediaSampleInterfaces.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(MediaAllocatorThreads, WaitingGetBufferIsReleasedByARelease) {
  IMediaAllocator* a = nullptr;
  ASSERT_EQ(CreateMediaAllocator(&a, "input"), MEDIA_S_OK);
  a->SetProperties(2, 4096, 16);
  ASSERT_EQ(a->Commit(), MEDIA_S_OK);
  IMediaBuffer *one = nullptr, *two = nullptr;
  ASSERT_EQ(a->GetBuffer(&one, false), MEDIA_S_OK);
  ASSERT_EQ(a->GetBuffer(&two, false), MEDIA_S_OK);
  // The holder releases through a sample, still locked, as a careless stage would.
  IMediaSample* sample = nullptr;
  ASSERT_EQ(CreateMediaSample(&sample, one), MEDIA_S_OK);
  one->Release();
  unsigned char* data = nullptr;
  unsigned long max = 0, cur = 0;
  one->Lock(&data, &max, &cur);

  std::atomic<bool> got{false};
  IMediaBuffer* third = nullptr;
  std::thread waiter([&] {
    EXPECT_EQ(a->GetBuffer(&third, true), MEDIA_S_OK);
    got = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(got);
  const auto t = Clock::now();
  std::thread releaser([&] { sample->Release(); });
  waiter.join();
  releaser.join();
  // Woken by the release, not by the once-a-second recheck.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count(), 900);
  ASSERT_TRUE(got);
  third->Release();
  two->Release();
  EXPECT_EQ(a->Decommit(), MEDIA_S_OK);
  a->Release();
}

TEST(MediaAllocatorThreads, ManyStagesShareOnePool) {
  IMediaAllocator* a = nullptr;
  CreateMediaAllocator(&a, "audio");
  a->SetProperties(3, 256, 8);
  ASSERT_EQ(a->Commit(), MEDIA_S_OK);
  std::atomic<int> cycles{0};
  std::vector<std::thread> stages;
  for (int s = 0; s < 4; ++s) {
    stages.emplace_back([&, s] {
      for (int i = 0; i < 200; ++i) {
        IMediaBuffer* b = nullptr;
        ASSERT_EQ(a->GetBuffer(&b, true), MEDIA_S_OK);
        unsigned char* data = nullptr;
        unsigned long max = 0, cur = 0;
        ASSERT_EQ(b->Lock(&data, &max, &cur), MEDIA_S_OK);
        data[0] = static_cast<unsigned char>(s);
        b->SetCurrentLength(1);
        b->Unlock();
        // Handed to another thread, which drops the last reference.
        std::thread([b] { b->Release(); }).join();
        ++cycles;
      }
    });
  }
  for (auto& t : stages) t.join();
  EXPECT_EQ(cycles, 800);
  EXPECT_EQ(a->Decommit(), MEDIA_S_OK);  // every block came back
  a->Release();
}

}  // namespace
