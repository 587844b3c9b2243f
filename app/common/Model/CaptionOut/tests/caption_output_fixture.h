// The control facade over fake receivers, linked to the simulated stick so that its player bridge
// stands, with its caption controller installed as the caption entry's: the receiver's PCR
// follows a test clock (10 s at the start, exact in microseconds) and can be taken away or held
// back (which stalls an output's worker: it asks for the PCR with every field it draws); the
// main executor is a manual one on that clock. And caption PES packets made with the test
// builders.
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
#include "app/common/Model/Control/Control.h"
#include "app/common/Model/Player/HollisPlayer.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/notification_center.h"
#include "platform/sync/clock.h"
#include "platform/usb/usb_device.h"
#include "tools/testsupport/caption_builders.h"
#include "tools/testsupport/receiver_fakes.h"
#include "tools/testsupport/zeph_test.h"

namespace captionout {

using namespace zeph::app;
using namespace std::chrono_literals;
namespace foundation = zeph::foundation;
using zeph::test::CaptionBytes;
using zeph::test::CaptionLanguage;
using zeph::test::Hex;

constexpr int64_t kStartPcrUs = 10000000;  // the receiver's PCR when the test starts

// The PCR in 90 kHz ticks of a time in microseconds on the receiver's clock.
inline uint64_t ticks(int64_t us) { return static_cast<uint64_t>(us) * 9 / 100; }

// An item of any stream-source type.
class TypedItem : public PlayerItem {
 public:
  explicit TypedItem(int32_t type) : type_(type) {}
  int64_t playerItemType() const override { return kTypeChannel; }
  int32_t streamSourceType() const override { return type_; }

 private:
  const int32_t type_;
};

// The receiver's PCR on the test clock, answered by the fake receivers (request kind 130).
class ReceiverPcr {
 public:
  explicit ReceiverPcr(zeph::sync::TestClock& clock) : clock_(clock), start_(clock.now()) {}
  // 0 with the PCR; waits while held back.
  uint32_t answer(IReceiverParam* p) {
    {
      std::unique_lock lock(gateMutex_);
      gateChanged_.wait(lock, [&] { return gateOpen_; });
    }
    if (!available.load()) return 0x80000003;
    static_cast<CReceiverPCR*>(p)->pcr = ticks(clockUs());
    return 0;
  }
  // The PCR now, in microseconds.
  int64_t clockUs() const {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(clock_.now() - start_);
    return kStartPcrUs + us.count();
  }
  // The PCR is 10 s from now on (before any output asks for it).
  void restart() { start_ = clock_.now(); }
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
  std::atomic<bool> available{true};

 private:
  zeph::sync::TestClock& clock_;
  zeph::sync::TimePoint start_;
  std::mutex gateMutex_;
  std::condition_variable gateChanged_;
  bool gateOpen_ = true;
};

// No recording volumes (the machine's are left alone).
class NoVolumes : public RecordVolumes {
 public:
  foundation::Array recVolumeList() override { return {}; }
  std::vector<std::string> recVolumePathList() override { return {}; }
  uint32_t selectedVolumeId() override { return 0; }
  uint32_t volumeWithVolumeId(uint32_t, foundation::Dictionary*) override { return 1; }
  uint32_t selectVolumeWithVolumeId(uint32_t) override { return 1; }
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

// Caption PES packets with a PTS in microseconds (none: -1).
inline CaptionBytes pes(const CaptionBytes& payload, int64_t ptsUs) {
  if (ptsUs >= 0) return zeph::test::Pes(payload, ticks(ptsUs));
  // No PTS: flags 0, no header data.
  CaptionBytes p = {0, 0, 1, 0xBD, 0, 0, 0x80, 0x00, 0};
  p.insert(p.end(), payload.begin(), payload.end());
  p[4] = static_cast<uint8_t>((p.size() - 6) >> 8);
  p[5] = static_cast<uint8_t>(p.size() - 6);
  return p;
}
// Management data of the languages in group A (0) or B (0x20): a change of it comes in the
// other group, whose statements then follow (0x21, 0x22).
inline CaptionBytes management(std::vector<CaptionLanguage> languages, int64_t ptsUs,
                               uint8_t group = 0) {
  return pes(
      zeph::test::SyncPes(zeph::test::DataGroup(group, zeph::test::ManagementData(languages, {}))),
      ptsUs);
}
// A statement of a language's group (1 first, 2 second).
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
  void SetUp() override {
    log_->answer = [this](char verb, IReceiverParam* p) -> uint32_t {
      return verb == 'g' && p->getType() == 130 ? pcr_.answer(p) : 0;
    };
    usb_ = std::make_unique<USBManager>(0, zusb::simulatedBackend());
    Control::Environment env;
    env.model.usbManager = usb_.get();
    env.model.receiverFactory = [log = log_] {
      return std::make_unique<cmtest::FakeReceiverFactory>(log);
    };
    makeReceivers(env);
    env.channels = &channels_;
    env.volumes = std::make_shared<NoVolumes>();
    env.queue = &main_;  // receiver work and delayed steps on the test clock
    control_ = Control::create(env);
    controller_ = std::dynamic_pointer_cast<CaptionController>(control_->captionController());
    ASSERT_TRUE(controller_);
    installCaptionHandOff(controller_);
    ASSERT_TRUE(control_->start());
    ASSERT_TRUE(cmtest::pumpUntil(main_, [&] { return usb_->isConnected(); }));
    for (int i = 0; i < 2000 && !control_->hollisPlayer(); ++i) {
      main_.advance(10ms);
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(control_->hollisPlayer());
    setSourceType(259);
    pcr_.restart();
  }
  void TearDown() override {
    pcr_.openGate();
    installCaptionHandOff(nullptr);
    controller_.reset();
    if (control_) control_->stop();
    control_.reset();
    main_.runPending();
    usb_.reset();
  }

  // Another factory of receivers than the fake receivers'.
  virtual void makeReceivers(Control::Environment& /*env*/) {}

  // What is played: an item of the type (0: none).
  void setSourceType(int32_t type) {
    control_->hollisPlayer()->setPlayerItem(type ? std::make_shared<TypedItem>(type) : nullptr);
    main_.runPending();
  }
  void setOneSegmentShown(bool shown) { ::UDSetBool(shown, keys::UDKeyForSegmentIsOneseg); }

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
  // Waits (in real time) until the condition holds; false after the limit.
  template <class Pred>
  bool waitFor(Pred pred, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  cmtest::Sandbox sandbox_;
  zeph::sync::TestClock clock_;
  zeph::sync::ClockOverride override_{clock_};
  foundation::ManualExecutor main_{clock_};
  foundation::ScopedMainExecutor scoped_{main_};
  ReceiverPcr pcr_{clock_};
  std::shared_ptr<cmtest::ReceiverLog> log_ = std::make_shared<cmtest::ReceiverLog>();
  cmtest::Stick stick_;
  std::unique_ptr<USBManager> usb_;
  ChannelList channels_{foundation::NotificationCenter::defaultCenter(),
                        std::filesystem::path("/nonexistent")};
  std::shared_ptr<Control> control_;
  std::shared_ptr<CaptionController> controller_;
};

}  // namespace captionout
