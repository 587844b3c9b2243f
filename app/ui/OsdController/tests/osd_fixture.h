// The displays over a real control facade on fake receivers, with the main executor and the
// fade-out manager on a test clock, the displays' environment pointing at the test's channel
// list, guide items, recordings in progress, catalogue and recorders, and a main window.
#pragma once

#include <QApplication>
#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "FadeoutManager.h"
#include "FadeoutViews.h"
#include "OsdEnvironment.h"
#include "app/common/Model/Control/tests/control_fixture.h"
#include "app/common/Model/Tuner/ProductNameManager.h"
#include "qt_application.h"

namespace osdtest {

using namespace controltest;
using zeph::ui::FadeoutManager;
using zeph::ui::OsdEnvironment;

// Sets four fields and leaves the rest at their defaults, so a display can match the item by
// network, service, start and recording flag alone.
inline MediaContentPtr recordingItem(uint16_t originalNetworkId, uint16_t serviceId, double start) {
  MediaContent::Fields f;
  f.originalNetworkId = originalNetworkId;
  f.serviceId = serviceId;
  f.startDate = start;
  f.isRecording = true;
  return std::make_shared<MediaContent>(f);
}

// SetUp points the shared displays' environment at lambdas that read this fixture's members when
// called, so a test may change guide, recording, startResult or now after SetUp and the next call
// sees it. The lambdas hold a bare this, which is why TearDown must put the saved environment back
// before the fixture goes.
class OsdFixture : public ControlFixture {
 protected:
  void SetUp() override {
    // Qt needs the application object before the first QWidget is made.
    zeph::test::qtApplication();
    window = std::make_unique<QWidget>();
    zeph::ui::FadeoutClientView::setApplicationActiveForTesting(1);
    // Copied before the first assignment below, since e refers to the same shared object.
    saved_ = zeph::ui::osdEnvironment();
    OsdEnvironment& e = zeph::ui::osdEnvironment();
    e.control = [this] { return control; };
    e.channels = [this]() -> ChannelList& { return list; };
    e.epgItem = [this](uint16_t onid, uint16_t sid, uint16_t eid) -> EPGItemPtr {
      // find keeps a missing id from being inserted; the display gets null for it.
      auto it = guide.find({onid, sid, eid});
      return it == guide.end() ? nullptr : it->second;
    };
    e.recordingContents = [this] {
      // Returns a copy made under the lock, so the caller can walk it while a test changes the
      // vector.
      std::lock_guard l(stateMutex);
      return recording;
    };
    e.products = [this]() -> ProductNameManager& { return products; };
    e.startDirectRecording = [this](bool untilNext) {
      calls.push_back(untilNext ? "start next" : "start current");
      return startResult;
    };
    e.stopDirectRecording = [this] {
      std::lock_guard l(stateMutex);
      calls.push_back("stop");
      return stopResult;
    };
    // Calling an empty std::function would throw, so a test that sets no factory gives the display
    // a null control instead.
    e.createPlayControl = [this] { return makePlayControl ? makePlayControl() : nullptr; };
    e.playingContent = [this] { return playing; };
    e.isChasing = [this] { return chasing; };
    e.deselectFileContent = [this] { calls.push_back("deselect"); };
    e.stopStreamTransfer = [this] { calls.push_back("stopStreamTransfer"); };
    e.openWebForEvent = [this](const zeph::app::Event& event) {
      calls.push_back("web " + event.eventName.value_or(""));
      return true;
    };
    e.openWebForMediaContent = [this](const FileContentPtr& item) {
      calls.push_back(std::string("web item ") + (item ? "yes" : "none"));
      return true;
    };
    e.goToRecList = [this] { calls.push_back("goToRecList"); };
    e.mainWindow = [this] { return window.get(); };
    e.contextChannelMenu = [] { return nullptr; };
    e.image = [](const std::string&) { return QPixmap(); };
    e.center = nullptr;
    // Background work goes to the same test executor as main-thread work, so a test runs both from
    // one place.
    e.background = &main;
    e.now = [this] { return now; };
    window->resize(960, 540);
    window->show();
  }
  void TearDown() override {
    // The base goes first, while the window and the lambdas still exist for whatever it runs; then
    // the window, and last the environment.
    ControlFixture::TearDown();
    window.reset();
    zeph::ui::osdEnvironment() = saved_;
    zeph::ui::FadeoutClientView::setApplicationActiveForTesting(-1);
  }
  // The receiver's programme: a name, a start, a length and the next event's id (0: none).
  void setProgramme(const std::string& name, uint32_t start, uint32_t duration, uint16_t next) {
    std::lock_guard l(log->m);
    // Captures by copy, because the receiver calls this after setProgramme has returned and name
    // may be gone.
    log->fill = [=](IReceiverParam* param) {
      // The cast below relies on this check; other parameters are left untouched.
      if (param->getType() != 107) return;
      auto* q = static_cast<CReceiverProgram*>(param);
      q->count = 2;
      auto& p = q->programs[0];
      p.charCode = 3;
      // A name longer than the field is cut to the field's size, and nameLength carries the length
      // without a terminator.
      p.nameLength = static_cast<uint32_t>(std::min(name.size(), sizeof p.name));
      std::memcpy(p.name, name.data(), p.nameLength);
      p.eventId = 7;
      p.start = start;
      p.duration = duration;
      q->programs[1].eventId = next;
    };
  }
  void noProgramme() {
    std::lock_guard l(log->m);
    // With fill cleared nothing writes a programme, and the answer below fails just the 'g'
    // request for type 107. That answer stays set: a later setProgramme replaces fill but not
    // answer.
    log->fill = nullptr;
    log->answer = [](char verb, IReceiverParam* p) {
      return verb == 'g' && p->getType() == 107 ? 0x80000003u : 0u;
    };
  }
  // A started facade over fake receivers with the channels stored and one shown.
  void startModel() {
    storeChannels();
    make();
    // A failed ASSERT returns from this helper, not from the test that called it.
    ASSERT_TRUE(control->start());
    list.setCurrentChannel(full1);
    main.runPending();
  }

  OsdEnvironment saved_;
  std::shared_ptr<FadeoutManager> manager = FadeoutManager::create(&main);
  // Declared after manager, so it is built from a ready manager and destroyed before it.
  zeph::ui::ScopedFadeoutManager scopedManager{manager};
  std::map<std::tuple<uint16_t, uint16_t, uint16_t>, EPGItemPtr> guide;
  std::mutex stateMutex;
  std::vector<MediaContentPtr> recording;
  ProductNameManager products;
  std::vector<std::string> calls;
  int64_t startResult = 0;
  int64_t stopResult = 0;
  std::function<std::shared_ptr<PlayControl>()> makePlayControl;
  FileContentPtr playing;
  bool chasing = false;
  double now = 1'700'000'600;
  std::unique_ptr<QWidget> window;
};

}  // namespace osdtest
