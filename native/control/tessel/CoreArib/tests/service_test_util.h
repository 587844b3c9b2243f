// A section server on the fake layer, streaming, for components that take sections, and a
// recorder of the notifications a component posts.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <ostream>
#include <vector>

#include "native/control/tessel/CoreArib/SectionServer/CSectionServer.h"
#include "native/control/tessel/lib/base/IUNotification.h"
#include "tools/fake-pd/fake_pd_layer.h"

namespace core_arib_test {

struct ServerRig {
  zeph::fakepd::FakePdLayer fake;
  CSectionServer server;
  IPDStreamer* streamer = nullptr;

  ServerRig() {
    EXPECT_EQ(server.initialize(), 0u);
    EXPECT_EQ(server.setPDLayer(&fake), 0u);
    fake.queryIPDStreamer(&streamer);
    streamer->start();
  }
  ~ServerRig() {
    streamer->stop();
    streamer->release();
    server.unsetPDLayer();
    server.finalize();
  }
  // Sends a section on `pid` and returns once its events have been delivered.
  void send(uint16_t pid, const std::vector<uint8_t>& section) {
    fake.injectSection(pid, section);
    settle();
  }
  void settle() {
    EXPECT_TRUE(fake.waitIdle(10000));
    IEventObserver marker;
    server.removeEventAtEventObserver(&marker);
  }
  // PIDs of the live filters for one table_id.
  std::vector<uint16_t> filterPids(uint8_t table_id) const {
    std::vector<uint16_t> pids;
    for (auto& f : fake.liveFilters())
      if (f.table_id == table_id && f.attached) pids.push_back(f.pid);
    return pids;
  }
};

// Every notification with its type and value, and a value the test reads at that moment.
struct Note {
  uint32_t type;
  uint32_t value;
  int32_t state;
  bool operator==(const Note&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const Note& n) {
  return o << "{" << n.type << ", 0x" << std::hex << n.value << std::dec << ", " << n.state << "}";
}

class NoteRecorder {
 public:
  // `probe` is read on the posting thread at each post (the state, for the service).
  template <class Probe>
  void observe(IUNotificationCenter* center, unsigned keys, Probe probe) {
    probe_ = [probe] { return static_cast<int32_t>(probe()); };
    for (unsigned int k = 0; k < keys; ++k) center->addObserver(&NoteRecorder::callback, this, k);
  }
  std::vector<Note> take() {
    std::lock_guard<std::mutex> g(mutex_);
    auto out = std::move(notes_);
    notes_.clear();
    return out;
  }

 private:
  static void callback(void* context, IUNotification* n) {
    auto* self = static_cast<NoteRecorder*>(context);
    const int32_t state = self->probe_ ? self->probe_() : 0;
    std::lock_guard<std::mutex> g(self->mutex_);
    self->notes_.push_back({n->getType(), n->getValue(), state});
  }
  std::function<int32_t()> probe_;
  std::mutex mutex_;
  std::vector<Note> notes_;
};

}  // namespace core_arib_test
