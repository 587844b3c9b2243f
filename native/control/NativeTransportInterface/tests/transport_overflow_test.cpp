// A device recording whose writer cannot keep up: the lost data is reported.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "native/control/NativeTransportInterface/tests/sim_link.h"

namespace {

using simlink::Rig;
using simlink::waitFor;

constexpr uint32_t kFreq = 521142857;  // a UHF full-segment channel
constexpr uint32_t kChunk = NativeTransportImpl::kChunkSize;

struct FakeWriter {
  std::mutex m;
  std::vector<uint8_t> data;
  bool finished = false;
  bool destroyed = false;
  std::atomic<bool> hold{false};
  std::atomic<int> created{0};
  uint64_t dropped = 0;
  int errors = 0;
};

NtRecordWriterOps fakeOps(FakeWriter* w) {
  NtRecordWriterOps ops;
  ops.context = w;
  ops.create = [](void* ctx) {
    static_cast<FakeWriter*>(ctx)->created++;
    return reinterpret_cast<LocalContentsCreater*>(ctx);
  };
  ops.write = [](void* ctx, LocalContentsCreater*, const uint8_t* bytes, uint32_t len) {
    auto* self = static_cast<FakeWriter*>(ctx);
    while (self->hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard<std::mutex> lock(self->m);
    self->data.insert(self->data.end(), bytes, bytes + len);
    return 0;
  };
  ops.finish = [](void* ctx, LocalContentsCreater*, const FSRecEndInfo*) {
    auto* self = static_cast<FakeWriter*>(ctx);
    std::lock_guard<std::mutex> lock(self->m);
    self->finished = true;
    return 0;
  };
  ops.destroy = [](void* ctx, LocalContentsCreater*) {
    auto* self = static_cast<FakeWriter*>(ctx);
    std::lock_guard<std::mutex> lock(self->m);
    self->destroyed = true;
  };
  return ops;
}

void onRecordError(void* ctx, uint64_t dropped, bool writeFailed) {
  auto* self = static_cast<FakeWriter*>(ctx);
  std::lock_guard<std::mutex> lock(self->m);
  self->dropped = dropped;
  self->errors++;
}

TEST(TransportRecording, AnOverflowingRecordQueueIsReported) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const std::string ts = simlink::makeTs("transport_station_a.ts", 2, "testsrc2");
  FakeWriter w;
  Rig rig;  // unpaced: as fast as the link carries it
  ASSERT_TRUE(rig.transport);
  rig.sim->setStationFile(kFreq, ts);
  auto& t = *rig.transport;
  w.hold = true;  // a writer that cannot keep up
  t.setRecordWriterOps(fakeOps(&w));
  t.setRecordErrorCallBack(&w, onRecordError);
  ASSERT_EQ(t.selectChannel(kFreq, false, true, false), 0u);
  ASSERT_EQ(t.StartStreaming(), 0u);
  ASSERT_NE(t.startRecord(), nullptr);
  ASSERT_TRUE(
      waitFor([&] { return rig.sim->streamedBytes() > 4500000; }, std::chrono::seconds(60)));
  w.hold = false;
  ASSERT_TRUE(waitFor([&] { return t.recordDroppedBytes() > 0; }));
  t.stopRecord(nullptr);
  std::lock_guard<std::mutex> lock(w.m);
  EXPECT_GE(w.errors, 1);
  EXPECT_GT(w.dropped, 0u);
  EXPECT_EQ(w.dropped % kChunk, 0u);
}

}  // namespace
