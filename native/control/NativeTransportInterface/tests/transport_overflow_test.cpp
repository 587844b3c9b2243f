// A device recording whose writer cannot keep up: the lost data is reported.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "native/control/NativeTransportInterface/tests/fake_writer.h"
#include "native/control/NativeTransportInterface/tests/sim_link.h"

namespace {

using simlink::Rig;
using simlink::waitFor;

constexpr uint32_t kFreq = 521142857;  // a UHF full-segment channel
constexpr uint32_t kChunk = NativeTransportImpl::kChunkSize;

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
