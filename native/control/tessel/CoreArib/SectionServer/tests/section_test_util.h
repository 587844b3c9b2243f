// A section server over the fake platform-device layer, and an observer that records every
// event with the section it read through the table's wrapper.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "native/control/tessel/CoreArib/SectionServer/CFilterObserverProxy.h"
#include "native/control/tessel/CoreArib/SectionServer/CPsiManagers.h"
#include "native/control/tessel/CoreArib/SectionServer/CSectionServer.h"
#include "native/control/tessel/CoreArib/SectionServer/CSiManagers.h"
#include "tools/fake-pd/fake_pd_layer.h"
#include "tools/fake-pd/testing/fake_pd_testing.h"

namespace section_server_test {

using zeph::fakepd::FakePdLayer;
using zeph::fakepd::testing::Bytes;

// The held section as the wrapper of the manager's table shows it.
inline Bytes ReadThroughWrapper(ISectionManager* m) {
  TesselSectionType type{};
  m->getSectionType(&type);
  const CSection* view = nullptr;
  switch (type) {
    case TesselSectionType_PAT: {
      const CPat* t = nullptr;
      if (m->getSection(&t) == 0) view = t;
      break;
    }
    case TesselSectionType_PMT: {
      const CPmt* t = nullptr;
      if (m->getSection(&t) == 0) view = t;
      break;
    }
    case TesselSectionType_NIT: {
      const CNit* t = nullptr;
      if (m->getSection(&t) == 0) view = t;
      break;
    }
    case TesselSectionType_TOT: {
      const CTot* t = nullptr;
      if (m->getSection(&t) == 0) view = t;
      break;
    }
    case TesselSectionType_BIT: {
      const CBit* t = nullptr;
      if (m->getSection(&t) == 0) view = t;
      break;
    }
    case TesselSectionType_SDTT: {
      const CSdtt* t = nullptr;
      if (m->getSection(&t) == 0) view = t;
      break;
    }
    default:
      break;
  }
  const unsigned char* data = nullptr;
  unsigned int length = 0;
  if (!view || view->getSectionData(&data, &length) != 0) return {};
  return Bytes(data, data + length);
}

class RecordingObserver : public IEventObserver {
 public:
  enum Kind { kUpdate = 0, kTimeout = 1, kRecovery = 2, kPartial = 3 };
  struct Event {
    Kind kind;
    ISectionManager* manager;
    unsigned short ext;
    unsigned char number;
    Bytes section;
  };

  uint32_t update(ISectionManager* m, unsigned short e, unsigned char n) override {
    return record(kUpdate, m, e, n);
  }
  uint32_t timeout(ISectionManager* m, unsigned short e, unsigned char n) override {
    return record(kTimeout, m, e, n);
  }
  uint32_t recovery(ISectionManager* m, unsigned short e, unsigned char n) override {
    return record(kRecovery, m, e, n);
  }
  uint32_t partial(ISectionManager* m, unsigned short e, unsigned char n) override {
    return record(kPartial, m, e, n);
  }

  std::vector<Event> events() {
    std::lock_guard<std::mutex> g(mutex_);
    return events_;
  }
  size_t count(Kind kind) {
    std::lock_guard<std::mutex> g(mutex_);
    size_t n = 0;
    for (auto& e : events_) n += e.kind == kind;
    return n;
  }
  // Waits (in real time, for synchronisation only) until `n` events of `kind` arrived.
  bool await(Kind kind, size_t n, int ms = 10000) {
    std::unique_lock<std::mutex> g(mutex_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] {
      size_t c = 0;
      for (auto& e : events_) c += e.kind == kind;
      return c >= n;
    });
  }
  // Runs inside every callback, after the event is recorded. Set while deliveries may run
  // (a time-out can come at any moment), so it is swapped under the lock.
  void setHook(std::function<void(const Event&)> hook) {
    std::lock_guard<std::mutex> g(mutex_);
    hook_ = std::make_shared<const std::function<void(const Event&)>>(std::move(hook));
  }

 private:
  uint32_t record(Kind kind, ISectionManager* m, unsigned short e, unsigned char n) {
    Event ev{kind, m, e, n, ReadThroughWrapper(m)};
    std::shared_ptr<const std::function<void(const Event&)>> hook;
    {
      std::lock_guard<std::mutex> g(mutex_);
      events_.push_back(ev);
      hook = hook_;
    }
    cv_.notify_all();
    if (hook && *hook) (*hook)(ev);
    return 0;
  }
  std::shared_ptr<const std::function<void(const Event&)>> hook_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// The section server attached to a fake layer that streams.
struct Engine {
  FakePdLayer fake;
  CSectionServer server;
  IPDStreamer* streamer = nullptr;

  Engine() {
    EXPECT_EQ(server.initialize(), 0u);
    EXPECT_EQ(server.setPDLayer(&fake), 0u);
    fake.queryIPDStreamer(&streamer);
    streamer->start();
  }
  ~Engine() {
    streamer->stop();
    server.unsetPDLayer();
    server.finalize();
    streamer->release();
  }
  // Returns once every event stacked so far has been delivered.
  void drain() {
    IEventObserver marker;
    server.removeEventAtEventObserver(&marker);
  }
  ISectionManager* manager(TesselSectionType type) { return server.proxy(type)->findManager(0); }
};

}  // namespace section_server_test
