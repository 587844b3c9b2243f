// The ARIB core on the fake platform-device layer, as tests and fuzz targets drive it: the
// factory made, initialised and given the layer, its section server, and the layer's streamer,
// started by the owner once its components are in place. Torn down in the reverse order; an
// owner stops its own components in its destructor, which runs first.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "native/control/PD/common/IPDStreamer.h"
#include "native/control/tessel/Core/CCoreAribFactory.h"
#include "native/control/tessel/CoreArib/SectionServer/CSectionServer.h"
#include "native/control/tessel/lib/base/IUNotification.h"
#include "tools/fake-pd/fake_pd_layer.h"

namespace core_arib_test {

class Rig {
 public:
  zeph::fakepd::FakePdLayer fake;
  ICoreFactory* factory;
  CSectionServer* server = nullptr;
  IPDStreamer* streamer = nullptr;
  uint32_t initialized;  // the factory's answers, for the owner to check
  uint32_t attached;

  // `no_demuxer`: the layer has no section demultiplexer to give.
  explicit Rig(TesselStandard standard = 0, bool no_demuxer = false)
      : factory(createCoreAribFactory(standard)) {
    fake.setMissing(zeph::fakepd::PdObject::kSectionDemuxer, no_demuxer);
    initialized = factory->initialize();
    attached = factory->setPDLayer(&fake);
    server = static_cast<CCoreAribFactory*>(factory)->getSectionServer();
    fake.queryIPDStreamer(&streamer);
  }
  ~Rig() {
    if (started_) streamer->stop();
    streamer->release();
    factory->unsetPDLayer();
    factory->finalize();
    factory->release();
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  bool ready() const { return initialized == 0 && attached == 0 && server && streamer; }

  void start() {
    streamer->start();
    started_ = true;
  }

  // The factory's component of that type as the interface asked for, or null.
  template <class Interface>
  Interface* component(const CCoreComponentType& type) {
    ICoreComponentBase* c = nullptr;
    if (factory->getCoreComponentInterfaceWithType(type, &c) != 0) return nullptr;
    return dynamic_cast<Interface*>(c);
  }

  // Waits until every section injected so far has been handed out and every event it raised
  // has been delivered; false when the layer did not go idle in time.
  bool settled() {
    const bool idle = fake.waitIdle(20000);
    IEventObserver marker;
    server->removeEventAtEventObserver(&marker);
    return idle;
  }

 private:
  bool started_ = false;
};

// The notifications posted on a centre, in order, for a test to count and wait for.
class Notes {
 public:
  struct Note {
    uint32_t type;
    uint32_t value;
    bool operator==(const Note&) const = default;
  };
  std::function<void(const Note&)> hook;  // runs inside the notification, before it is kept

  // True when the centre took every key.
  bool attach(IUNotificationCenter* center, std::initializer_list<unsigned> keys) {
    bool all = true;
    for (unsigned k : keys) all = center->addObserver(&Notes::on, this, k) == 0 && all;
    return all;
  }
  void detach(IUNotificationCenter* center, std::initializer_list<unsigned> keys) {
    for (unsigned k : keys) center->removeObserver(&Notes::on, this, k);
  }
  std::vector<Note> all() {
    std::lock_guard<std::mutex> g(mutex_);
    return notes_;
  }
  void clear() {
    std::lock_guard<std::mutex> g(mutex_);
    notes_.clear();
  }
  size_t count(uint32_t type) {
    std::lock_guard<std::mutex> g(mutex_);
    return countLocked([&](const Note& x) { return x.type == type; });
  }
  size_t count(uint32_t type, uint32_t value) {
    std::lock_guard<std::mutex> g(mutex_);
    return countLocked([&](const Note& x) { return x.type == type && x.value == value; });
  }
  // Waits (in real time, only to synchronise) for the n-th note of a type.
  bool awaitType(uint32_t type, size_t n) {
    std::unique_lock<std::mutex> g(mutex_);
    return cv_.wait_for(g, std::chrono::seconds(20), [&] {
      return countLocked([&](const Note& x) { return x.type == type; }) >= n;
    });
  }
  // Waits for the n-th note of a type and value.
  bool await(uint32_t type, uint32_t value, size_t n = 1) {
    std::unique_lock<std::mutex> g(mutex_);
    return cv_.wait_for(g, std::chrono::seconds(20), [&] {
      return countLocked([&](const Note& x) { return x.type == type && x.value == value; }) >= n;
    });
  }

 private:
  static void on(void* self, IUNotification* n) {
    auto* o = static_cast<Notes*>(self);
    const Note note{n->getType(), n->getValue()};
    if (o->hook) o->hook(note);
    {
      std::lock_guard<std::mutex> g(o->mutex_);
      o->notes_.push_back(note);
    }
    o->cv_.notify_all();
  }
  template <class Match>
  size_t countLocked(Match match) const {
    return static_cast<size_t>(std::count_if(notes_.begin(), notes_.end(), match));
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Note> notes_;
};

}  // namespace core_arib_test
