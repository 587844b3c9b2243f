// The platform-device layers the engine may be handed, each with a way to put a whole section
// in front of its filters and to see what it asked of the stream below: the product layer over
// the scripted stream engine, and the test double in tools/fake-pd.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "native/control/PD/tests/pd_fixture.h"
#include "tools/fake-pd/fake_pd_layer.h"

namespace zeph::pd::testing {

class Subject {
 public:
  virtual ~Subject() = default;
  virtual IPDLayer* layer() = 0;
  // Delivers the section to the started filters of its PID and returns once it has.
  virtual void send(uint16_t pid, const Bytes& section) = 0;
  // The PIDs sections of the type are taken from, ascending.
  virtual std::vector<uint16_t> sectionPids(TesselSectionType type) = 0;
  // The same once the filters stopped meanwhile are disposed of (the product layer deletes them
  // on its own thread): polled until they equal `expected`, for at most 5 s.
  std::vector<uint16_t> settledPids(TesselSectionType type, const std::vector<uint16_t>& expected) {
    std::vector<uint16_t> pids = sectionPids(type);
    for (int i = 0; i < 500 && pids != expected; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      pids = sectionPids(type);
    }
    return pids;
  }
  // The PCR PID last given to the stream below; -1 before any.
  virtual int pcrPid() = 0;
};

class ProductSubject : public Subject {
 public:
  ProductSubject() {
    Graphs::current().reset();
    SLClientBuilder::setGraphFactory(&Graphs::create);
    EXPECT_EQ(l_.init(Param(258, 1)), 0u);
    graph_ = Graphs::current().last();
  }
  ~ProductSubject() override {
    l_.layer->release();
    l_.layer = nullptr;
    SLClientBuilder::setGraphFactory(nullptr);
  }
  IPDLayer* layer() override { return l_.layer; }
  void send(uint16_t pid, const Bytes& section) override { graph_->main.deliver(pid, section); }
  std::vector<uint16_t> sectionPids(TesselSectionType type) override {
    std::vector<uint16_t> pids;
    for (const auto& r : graph_->main.requests())
      if (r.kind == int(type)) pids.push_back(r.pid);
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    return pids;
  }
  int pcrPid() override {
    const std::string call = Graphs::current().log.last("Main.SetPcrPid ");
    return call.empty() ? -1 : std::atoi(call.c_str() + 15);
  }

 private:
  Layer l_;
  ScriptedStream* graph_ = nullptr;
};

class FakeSubject : public Subject {
 public:
  IPDLayer* layer() override { return &fake_; }
  void send(uint16_t pid, const Bytes& section) override {
    fake_.injectSection(pid, section);
    EXPECT_TRUE(fake_.waitIdle(5000));
  }
  std::vector<uint16_t> sectionPids(TesselSectionType type) override {
    std::vector<uint16_t> pids;
    for (const auto& f : fake_.liveFilters())
      if (f.type == type && f.attached) pids.push_back(f.pid);
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    return pids;
  }
  int pcrPid() override { return fake_.pcrPid(); }

 private:
  zeph::fakepd::FakePdLayer fake_;
};

using SubjectFactory = std::unique_ptr<Subject> (*)();

// Both layers, for INSTANTIATE_TEST_SUITE_P, named "CPDLayer" and "FakePd".
inline auto Subjects() {
  return ::testing::Values(
      +[]() -> std::unique_ptr<Subject> { return std::make_unique<ProductSubject>(); },
      +[]() -> std::unique_ptr<Subject> { return std::make_unique<FakeSubject>(); });
}
inline std::string SubjectName(size_t index) {
  return index == 0 ? std::string("CPDLayer") : std::string("FakePd");
}

}  // namespace zeph::pd::testing
