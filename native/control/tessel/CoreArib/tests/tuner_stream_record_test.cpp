// The tuner, stream and record components against the fake platform-device layer: what
// reaches the layer, and what happens when the layer lacks the object.
#include <gtest/gtest.h>

#include "component_test_util.h"
#include "native/control/tessel/Core/CoreResult.h"
#include "native/control/tessel/CoreArib/CCoreAribStream.h"
#include "native/control/tessel/CoreArib/CCoreAribTuner.h"

namespace core_arib_test {
namespace {

using zeph::fakepd::FakePdLayer;
using zeph::fakepd::PdObject;
namespace core = zeph::core;

using Tuner = Held<CCoreAribTuner, ICoreAribTuner>;
using Stream = Held<CCoreAribStream, ICoreAribStream>;
using Record = Held<CCoreAribRecord, ICoreAribRecord>;

TEST(CoreAribTuner, SetChannelReachesTheTunerAsBroadcastTypeFrequencyTsIdAndServiceId) {
  FakePdLayer fake;
  Tuner tuner;
  CTesselChannel channel;
  channel.setPhysicalFrequency(557142857);
  channel.setTransportStreamID(0x7FE0);
  channel.setServiceID(0x0400);
  // Without a layer the call is refused. The check on tunedChannels tells this apart from a call
  // that tunes first and reports an error afterwards.
  EXPECT_EQ(tuner->setChannel(TesselBroadcastType_TERRESTRIAL, &channel, false), core::kWrongState);
  EXPECT_TRUE(fake.tunedChannels().empty());
  ASSERT_EQ(tuner.impl()->setPDLayer(&fake), 0u);
  // Each broadcast type with the tuner mode it maps to.
  const uint32_t modes[4] = {1, 8, 2, 4};
  // Only type 3 asks for a scan, so both values of the flag are seen passing through.
  for (int type = 0; type < 4; ++type)
    EXPECT_EQ(tuner->setChannel(static_cast<TesselBroadcastType>(type), &channel, type == 3), 0u);
  const auto tuned = fake.tunedChannels();
  ASSERT_EQ(tuned.size(), 4u);
  for (int type = 0; type < 4; ++type) {
    EXPECT_EQ(tuned[type].channel.broadcastType, static_cast<uint32_t>(type));
    EXPECT_EQ(tuned[type].channel.frequency, 557142857u);
    EXPECT_EQ(tuned[type].channel.transportStreamId, 0x7FE0);
    EXPECT_EQ(tuned[type].channel.serviceId, 0x0400);
    EXPECT_EQ(tuned[type].mode, modes[type]);
    EXPECT_EQ(tuned[type].scan, type == 3);
  }
  // The layer's own refusal comes back unchanged.
  EXPECT_EQ(tuner->setChannel(static_cast<TesselBroadcastType>(7), &channel, false), 0xC0010004u);
  EXPECT_EQ(tuner->setChannel(TesselBroadcastType_BS, nullptr, false), core::kNullArgument);
  // The refused type 7 and the null channel left no entry behind the four good ones.
  EXPECT_EQ(fake.tunedChannels().size(), 4u);
  EXPECT_FALSE(tuner->isRunning());
  ASSERT_EQ(tuner.impl()->unsetPDLayer(), 0u);
  // The remaining 1 is the fake's own reference, so the tuner has given back what it took from the
  // layer.
  EXPECT_EQ(fake.getRefCount(), 1u);
}

TEST(CoreAribTuner, LevelAndLockFromTheLayerAndStartNeverCallsBack) {
  FakePdLayer fake;
  // The level 63 and the lock read below come from this entry, which is why the channel further
  // down uses the same frequency.
  fake.setStream(473142857, std::vector<uint8_t>(188 * 4, 0), true, 63);
  Tuner tuner;
  unsigned level = 0;
  bool locked = false;
  EXPECT_EQ(tuner->getSignalIntensity(&level), core::kWrongState);
  EXPECT_EQ(tuner->getSyncState(locked), core::kWrongState);
  // Static, so that the lambda passed to start can set it without a capture.
  static bool called = false;
  // start reports success even before a layer is set. It must not call back now or after tuning,
  // so the flag is checked only after stop.
  EXPECT_EQ(tuner->start([](void*, bool, long) { called = true; }, nullptr, 10), 0u);
  ASSERT_EQ(tuner.impl()->setPDLayer(&fake), 0u);
  CTesselChannel channel;
  channel.setPhysicalFrequency(473142857);
  ASSERT_EQ(tuner->setChannel(TesselBroadcastType_TERRESTRIAL, &channel, false), 0u);
  EXPECT_EQ(tuner->getSignalIntensity(&level), 0u);
  EXPECT_EQ(level, 63u);
  EXPECT_EQ(tuner->getSyncState(locked), 0u);
  EXPECT_TRUE(locked);
  EXPECT_EQ(tuner->stop(), 0u);
  EXPECT_FALSE(called);
  // A layer without a tuner: setPDLayer still succeeds and keeps none.
  tuner.impl()->unsetPDLayer();
  fake.setMissing(PdObject::kTuner, true);
  EXPECT_EQ(tuner.impl()->setPDLayer(&fake), 0u);
  EXPECT_EQ(tuner->setChannel(TesselBroadcastType_TERRESTRIAL, &channel, false), core::kWrongState);
}

TEST(CoreAribStream, StartsAndStopsStreamingAndRefusesWithoutAStreamer) {
  FakePdLayer fake;
  Stream stream;
  EXPECT_EQ(stream->start(), core::kWrongState);
  EXPECT_EQ(stream->stop(), core::kWrongState);
  EXPECT_EQ(stream.impl()->setPDLayer(nullptr), core::kNoLayer);
  fake.setMissing(PdObject::kStreamer, true);
  // Here a missing object makes setPDLayer fail with the layer's own code, whereas the tuner and
  // the recorder accept a layer that lacks theirs. start must then be refused with streaming still
  // off, and the same stream object must take the layer on a later try.
  EXPECT_EQ(stream.impl()->setPDLayer(&fake), 0xC0010002u);
  EXPECT_EQ(stream->start(), core::kWrongState);
  EXPECT_FALSE(fake.streaming());
  fake.setMissing(PdObject::kStreamer, false);
  ASSERT_EQ(stream.impl()->setPDLayer(&fake), 0u);
  EXPECT_EQ(stream->start(), 0u);
  EXPECT_TRUE(stream->isRunning());
  EXPECT_TRUE(fake.streaming());
  EXPECT_EQ(stream->stop(), 0u);
  EXPECT_FALSE(stream->isRunning());
  EXPECT_FALSE(fake.streaming());
  stream.impl()->unsetPDLayer();
  EXPECT_EQ(fake.getRefCount(), 1u);
}

TEST(CoreAribRecord, RecorderErrorsPassThroughAndNoRecorderIsAnError) {
  FakePdLayer fake;
  Record record;
  EXPECT_EQ(record.impl()->setPDLayer(nullptr), core::kNoLayer);
  // Without a recorder start and stop fail, so that no caller takes them for success.
  fake.setMissing(PdObject::kRecorder, true);
  EXPECT_EQ(record.impl()->setPDLayer(&fake), 0u);
  EXPECT_EQ(record->start(), core::kWrongState);
  // kWrongState must also count as an error under core::failed, for callers that test results that
  // way instead of comparing codes.
  EXPECT_TRUE(core::failed(record->start()));
  EXPECT_FALSE(record->isRunning());
  EXPECT_EQ(record->stop(), core::kWrongState);
  // The fake's recorder refuses start and stop (0xC0010001): passed back, flag clear.
  fake.setMissing(PdObject::kRecorder, false);
  // Accepted with no unsetPDLayer since the first call. The single unsetPDLayer at the end must
  // still bring the reference count back to 1.
  ASSERT_EQ(record.impl()->setPDLayer(&fake), 0u);
  EXPECT_EQ(record->start(), 0xC0010001u);
  EXPECT_FALSE(record->isRunning());
  EXPECT_EQ(record->stop(), 0xC0010001u);
  EXPECT_FALSE(record->isRunning());
  record.impl()->unsetPDLayer();
  EXPECT_EQ(fake.getRefCount(), 1u);
}

}  // namespace
}  // namespace core_arib_test
