// Layers over the scripted stream engine, and an observer that keeps the notes it is given.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "native/control/Main/common/utility/ControlSettingLoader.h"
#include "native/control/PD/common/PdLayer/CPDLayer.h"
#include "native/control/PD/common/PdLayer/ComponentHolder.h"
#include "native/control/PD/common/SLClient/SLClientBuilder.h"
#include "native/control/PD/tests/scripted_stream.h"

namespace zeph::pd::testing {

// Gives tests a real CPDLayer whose stream graph comes from the scripted factory. ScriptedTest
// empties the shared Graphs state and installs the factory before the test body, and a Layer then
// asks for its graph during init with the values packed by Param. Tests drive and inspect that
// graph through graphs() and log().
inline ReceiverInitParam Param(uint32_t source, uint32_t full, uint32_t sub = 0,
                               uint32_t standard = 0) {
  ReceiverInitParam p;
  p.sourceType = source;
  p.fullSegment = full;
  p.sub = sub;
  p.standard = standard;
  return p;
}

// One receiver's layer; releases it at the end.
struct Layer {
  ControlSettingLoader loader;
  ComponentHolder video, audio;
  // Holds one reference. A test that releases the layer itself must set this to null, or the
  // destructor releases it again. The destructor body runs before the holders and loader are
  // destroyed, so they outlive that release.
  CPDLayer* layer = new CPDLayer();
  uint32_t init(const ReceiverInitParam& p) { return layer->Initialize(&video, &audio, p, loader); }
  ~Layer() {
    if (layer) layer->release();
  }
  template <class I>
  I* query(uint32_t (IPDLayer::*op)(I**)) {
    // Stays null if the query fails and leaves it untouched; otherwise the caller has to release
    // the result.
    I* out = nullptr;
    EXPECT_EQ((layer->*op)(&out), 0u);
    return out;
  }
};

// Installs the scripted graph factory and clears what earlier tests left.
class ScriptedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Graphs::current().reset();
    SLClientBuilder::setGraphFactory(&Graphs::create);
  }
  void TearDown() override { SLClientBuilder::setGraphFactory(nullptr); }
  Graphs& graphs() { return Graphs::current(); }
  CallLog& log() { return Graphs::current().log; }
};

class NoteSink : public IReceiverObserver {
 public:
  void notify(const note_msg_t* note) override {
    std::lock_guard<std::mutex> lock(mutex_);
    notes_.push_back(*note);
    // The sink owns the payload and frees it as a uint32_t array. The stored copy is then nulled
    // so that notes() hands out no dangling pointer.
    if (note->data) delete[] static_cast<uint32_t*>(note->data);
    notes_.back().data = nullptr;
  }
  std::vector<note_msg_t> notes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notes_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    notes_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<note_msg_t> notes_;
};

}  // namespace zeph::pd::testing
