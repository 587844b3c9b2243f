// A recording writer for tests: keeps what the transport's recording thread writes,
// and can be held back to play a writer that cannot keep up.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "native/control/NativeTransportInterface/INativeTransport.h"

namespace {

// Serves as the context of both the writer operations and onRecordError. m guards the plain
// fields; hold and created are atomic, so they are used without it.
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
    // The context doubles as the handle: it is non-null, so creation counts as successful, and the
    // other operations ignore it and work through ctx.
    return reinterpret_cast<LocalContentsCreater*>(ctx);
  };
  ops.write = [](void* ctx, LocalContentsCreater*, const uint8_t* bytes, uint32_t len) {
    // The hold loop runs before m is taken, so a stalled write does not block a test that locks m.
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
  // The count is overwritten, not added up: the last report's value stays, while errors counts the
  // reports.
  self->dropped = dropped;
  self->errors++;
}

}  // namespace
