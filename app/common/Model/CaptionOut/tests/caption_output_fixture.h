// A caption controller installed as the caption entry's, over a host whose PCR follows a test
// clock (10 s at the start, exact in microseconds), the main executor a manual one on that clock,
// a settings store of the test's own; and caption PES packets made with the test builders.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/common/Model/CaptionOut/CaptionController.h"
#include "app/common/Utilities/UserDefaults.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/settings_store.h"
#include "platform/sync/clock.h"
#include "tools/testsupport/caption_builders.h"
#include "tools/testsupport/zeph_test.h"

namespace captionout {

using namespace zeph::app;
using namespace std::chrono_literals;
namespace foundation = zeph::foundation;
using zeph::test::CaptionBytes;
using zeph::test::CaptionLanguage;
using zeph::test::Hex;

constexpr int64_t kStartPcrUs = 10000000;  // the receiver's PCR when the test starts
constexpr uint64_t kTicksPerSecond = 90000;

// The PCR in 90 kHz ticks of a time in microseconds on the receiver's clock.
inline uint64_t ticks(int64_t us) { return static_cast<uint64_t>(us) * 9 / 100; }

// The facade as the caption hand-off sees it: what is played, the shown segment and the PCR,
// which follows the test clock. The PCR can be taken away, and held back (a gate) to stall the
// output's worker, which asks for it with every field it draws.
class TestHost : public CaptionHost {
 public:
  explicit TestHost(zeph::sync::TestClock& clock) : clock_(clock), start_(clock.now()) {}
  int streamSourceType() const override { return type.load(); }
  bool isOneSegmentShown() const override { return oneSegmentShown.load(); }
  uint32_t getPcr(uint64_t* pcr) const override {
    {
      std::unique_lock lock(gateMutex_);
      gateChanged_.wait(lock, [&] { return gateOpen_; });
    }
    if (!hasPcr.load()) return 0xFFFFFFFF;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.now() - start_);
    *pcr = ticks(kStartPcrUs) + static_cast<uint64_t>(ns.count()) * 9 / 100000;
    return 0;
  }
  // The PCR now, in microseconds.
  int64_t clockUs() const {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(clock_.now() - start_);
    return kStartPcrUs + us.count();
  }
  void closeGate() {
    std::lock_guard lock(gateMutex_);
    gateOpen_ = false;
  }
  void openGate() {
    {
      std::lock_guard lock(gateMutex_);
      gateOpen_ = true;
    }
    gateChanged_.notify_all();
  }

  std::atomic<int> type{259};
  std::atomic<bool> oneSegmentShown{false};
  std::atomic<bool> hasPcr{true};

 private:
  zeph::sync::TestClock& clock_;
  const zeph::sync::TimePoint start_;
  mutable std::mutex gateMutex_;
  mutable std::condition_variable gateChanged_;
  bool gateOpen_ = true;
};

// Counts the fields a view showed: each shown field posts its built-in sound's play or stop.
class ShownFields {
 public:
  explicit ShownFields(SubtitleView& view) {
    auto& center = foundation::NotificationCenter::defaultCenter();
    for (const char* name :
         {SubtitleView::kPlaySoundNotification, SubtitleView::kStopSoundNotification})
      tokens_.push_back(center.addObserver(name, view.senderValue(),
                                           [this](const foundation::Notification&) { ++count_; }));
  }
  int count() const { return count_.load(); }

 private:
  std::atomic<int> count_{0};
  std::vector<foundation::ObserverToken> tokens_;
};

// Caption PES packets: management data of the languages, statements of a language's group
// (1 first, 2 second), each with a PTS in microseconds (none: -1).
inline CaptionBytes pes(const CaptionBytes& payload, int64_t ptsUs) {
  CaptionBytes p = zeph::test::Pes(payload, ptsUs < 0 ? 0 : ticks(ptsUs));
  if (ptsUs < 0) {
    // No PTS: flags 0, no header data.
    p = {0, 0, 1, 0xBD, 0, 0, 0x80, 0x00, 0};
    p.insert(p.end(), payload.begin(), payload.end());
    p[4] = static_cast<uint8_t>((p.size() - 6) >> 8);
    p[5] = static_cast<uint8_t>(p.size() - 6);
  }
  return p;
}
// Group A (0) or B (0x20): a change of the management data comes in the other group, whose
// statements then follow (0x21, 0x22).
inline CaptionBytes management(std::vector<CaptionLanguage> languages, int64_t ptsUs,
                               uint8_t group = 0) {
  return pes(
      zeph::test::SyncPes(zeph::test::DataGroup(group, zeph::test::ManagementData(languages, {}))),
      ptsUs);
}
inline CaptionBytes statement(uint8_t group, const std::string& textHex, int64_t ptsUs) {
  return pes(zeph::test::SyncPes(zeph::test::DataGroup(
                 group, zeph::test::StatementData(zeph::test::DataUnit(0x20, Hex(textHex))))),
             ptsUs);
}
inline std::vector<CaptionLanguage> languages(int count) {
  std::vector<CaptionLanguage> l = {CaptionLanguage{0, 0x0A, "jpn", 8}};
  if (count > 1) l.push_back(CaptionLanguage{1, 0x0A, "eng", 8});
  return l;
}

inline void entry(const CaptionBytes& packet, int kind = 1, int segment = 1) {
  ReceivePesPacketFrom_vantor_lt_kv_stream(packet.data(), static_cast<unsigned>(packet.size()),
                                           kind, segment);
}

class CaptionOutputFixture : public ::testing::Test {
 protected:
  CaptionOutputFixture() {
    zeph::app::setUserDefaultsStore(&store_);
    installCaptionHandOff(controller_);
  }
  ~CaptionOutputFixture() override {
    installCaptionHandOff(nullptr);
    host_->openGate();
    controller_.reset();
    main_.runPending();
    zeph::app::setUserDefaultsStore(nullptr);
  }

  // Waits (in real time) until the output's worker is done with every packet queued, then runs
  // what it scheduled on the main executor for now.
  void settle(const std::shared_ptr<CaptionOutput>& output) {
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (output->engine()->packetsTaken() < output->engine()->packetsQueued() &&
           std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(output->engine()->packetsTaken(), output->engine()->packetsQueued());
    main_.runPending();
  }
  // Waits (in real time) until the condition holds; false after 20 s.
  template <class Pred>
  bool waitFor(Pred pred, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  zeph::test::TempDir dir_;
  foundation::SettingsStore store_{dir_ / "settings.json"};
  zeph::sync::TestClock clock_;
  zeph::sync::ClockOverride override_{clock_};
  foundation::ManualExecutor main_{clock_};
  foundation::ScopedMainExecutor scoped_{main_};
  std::shared_ptr<TestHost> host_ = std::make_shared<TestHost>(clock_);
  std::shared_ptr<CaptionController> controller_ = CaptionController::create(nullptr, host_);
};

}  // namespace captionout
