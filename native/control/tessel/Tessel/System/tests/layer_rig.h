// The engine layer on the fake platform-device layer, and a stream run of the core components
// in the order the streams start them (handlers, service, stream), for tests of the layer's
// objects.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "native/control/tessel/Core/CCoreAribFactory.h"
#include "native/control/tessel/CoreArib/CCoreAribService.h"
#include "native/control/tessel/CoreArib/CCoreAribStream.h"
#include "native/control/tessel/CoreArib/CCoreAribTuner.h"
#include "native/control/tessel/CoreArib/PesHandler/CCorePesHandlerBase.h"
#include "native/control/tessel/CoreArib/SectionServer/CSectionServer.h"
#include "native/control/tessel/Tessel/System/CTesselLayer.h"
#include "native/control/tessel/Tessel/System/TesselNotificationType.h"
#include "native/control/tessel/lib/base/CUNotificationCenter.h"
#include "tools/fake-pd/fake_pd_layer.h"

namespace layer_test {

template <class I>
I* Find(ICoreFactory* factory, int index) {
  ICoreComponentBase* base = nullptr;
  if (!factory || factory->getCoreComponentInterfaceWithType({0, index, ""}, &base) != 0)
    return nullptr;
  return dynamic_cast<I*>(base);
}

// The core factory the rig's layer makes: the system's components, one of them left out, and
// components of the test's own behind them.
inline std::vector<CCoreAribFactory::CreateFunc>& Table() {
  static std::vector<CCoreAribFactory::CreateFunc> table;
  return table;
}
inline void UseTable(CCoreAribFactory::CreateFunc without = nullptr,
                     std::vector<CCoreAribFactory::CreateFunc> extra = {}) {
  Table().clear();
  for (auto f : CCoreAribFactory::createTable())
    if (f != without) Table().push_back(f);
  Table().insert(Table().end(), extra.begin(), extra.end());
}
inline ICoreFactory* TableFactory(TesselStandard standard) {
  return createCoreAribFactory(standard, Table());
}

struct Note {
  uint32_t type;
  uint32_t value;
  const void* sender;
};

// Every notification of the layer's center, in posting order.
class LayerNotes {
 public:
  void observe(CUNotificationCenter* center) {
    for (unsigned int k = 0; k < kTesselNotificationTypeCount; ++k)
      center->addObserver(&LayerNotes::callback, this, k);
  }
  std::vector<Note> take() {
    std::lock_guard<std::mutex> g(mutex_);
    return std::move(notes_);
  }
  std::vector<uint32_t> types() {
    std::vector<uint32_t> out;
    for (const Note& n : take()) out.push_back(n.type);
    return out;
  }
  // Waits until a notification of `type` (with `value` when given) has come (up to 20 s).
  bool await(uint32_t type, std::optional<uint32_t> value = std::nullopt) {
    std::unique_lock<std::mutex> g(mutex_);
    return cv_.wait_for(g, std::chrono::seconds(20), [&] {
      for (const Note& n : notes_)
        if (n.type == type && (!value || n.value == *value)) return true;
      return false;
    });
  }

 private:
  static void callback(void* context, IUNotification* n) {
    auto* self = static_cast<LayerNotes*>(context);
    std::lock_guard<std::mutex> g(self->mutex_);
    self->notes_.push_back({n->getType(), n->getValue(), n->getSender()});
    self->cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Note> notes_;
};

struct LayerRig {
  zeph::fakepd::FakePdLayer fake;
  CTesselLayer* layer;
  LayerNotes notes;
  bool running = false;

  explicit LayerRig(CTesselLayer::FactoryMaker maker = nullptr, bool attach = true)
      : layer(new CTesselLayer(maker)) {
    if (!attach) return;
    EXPECT_EQ(layer->initialize(0), 0);
    EXPECT_EQ(layer->setPDLayer(&fake), 0);
    if (layer->getNotificationCenter()) notes.observe(layer->getNotificationCenter());
  }
  ~LayerRig() {
    stopRun();
    layer->unsetPDLayer();
    layer->finalize();
    EXPECT_EQ(layer->release(), 0u);
  }
  LayerRig(const LayerRig&) = delete;
  LayerRig& operator=(const LayerRig&) = delete;

  ICoreFactory* factory() const { return layer->getCoreFactory(); }
  ICorePesHandlerBase* handler(int index) const {
    return Find<ICorePesHandlerBase>(factory(), index);
  }

  // Plays `ts` looping on one frequency and starts the core for service `sid` as a stream run
  // does: the audio, video, subtitle and superimpose handlers, the service, the stream.
  void startRun(std::vector<uint8_t> ts, uint16_t sid, bool loop = true) {
    constexpr uint32_t kFrequency = 473142857;
    fake.setStream(kFrequency, std::move(ts));
    fake.setLoop(loop);
    auto* tuner = Find<ICoreAribTuner>(factory(), 1);
    auto* service = Find<ICoreAribService>(factory(), 2);
    auto* stream = Find<ICoreAribStream>(factory(), 0);
    ASSERT_TRUE(tuner && service && stream);
    CTesselChannel channel;
    channel.setServiceID(sid);
    channel.setPhysicalFrequency(kFrequency);
    ASSERT_EQ(tuner->setChannel(TesselBroadcastType_TERRESTRIAL, &channel, false), 0u);
    for (int index : {19, 20, 21, 22}) ASSERT_EQ(handler(index)->start(), 0u);
    AdditionalChannelInformation info{0, 0};
    ASSERT_EQ(service->setService(&channel, &info), 0u);
    ASSERT_EQ(service->submit(), 0u);
    ASSERT_EQ(service->start(), 0u);
    ASSERT_EQ(stream->start(), 0u);
    running = true;
  }
  void stopRun() {
    if (!running) return;
    running = false;
    auto* service = Find<ICoreAribService>(factory(), 2);
    Find<ICoreAribStream>(factory(), 0)->stop();
    service->stop();
    service->unsubmit();
    for (int index : {22, 21, 20, 19}) handler(index)->stop();
  }
  // Every section played or injected so far has been delivered and its events dispatched; a
  // looping stream is held where it is.
  void drain() {
    fake.pauseDelivery(true);
    EXPECT_TRUE(fake.waitIdle(20000));
    IEventObserver marker;
    static_cast<CCoreAribFactory*>(factory())->getSectionServer()->removeEventAtEventObserver(
        &marker);
  }
};

}  // namespace layer_test
