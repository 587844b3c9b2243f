// The caption hand-off under load, on the control facade over fake receivers: caption threads
// flooding one output while the shown segment, the language, the decoder and the timers change
// and the output is released full; and a receiver made again while its caption threads are
// blocked on a full output queue.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "caption_output_fixture.h"

namespace {

using namespace captionout;

class CaptionOutputThreads : public CaptionOutputFixture {};

// Two threads that ask at once (as the caption and superimpose decoders, or the entry and the
// output's worker, do) both see what is played: no packet of the shown segment is lost.
TEST_F(CaptionOutputThreads, SimultaneousCaptionThreadsAllPass) {
  setSourceType(260);
  auto subtitle = controller_->createCaptionOutputForType(1);
  auto superimpose = controller_->createCaptionOutputForType(2);
  controller_->setSubtitleSetting(1);
  controller_->setTextSuperSetting(1);
  // Each field drawn asks what is played again, on the outputs' workers.
  const CaptionBytes packet = statement(1, "0C A2", kStartPcrUs);
  constexpr int kPerThread = 500;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int kind : {1, 2}) {
    threads.emplace_back([&, kind] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kPerThread; ++i) entry(packet, kind, 2);
    });
  }
  go = true;
  while (subtitle->engine()->packetsQueued() + superimpose->engine()->packetsQueued() <
             2u * kPerThread &&
         (threads[0].joinable() || threads[1].joinable())) {
    main_.runPending();
    std::this_thread::sleep_for(1ms);
    if (subtitle->engine()->packetsQueued() == kPerThread &&
        superimpose->engine()->packetsQueued() == kPerThread)
      break;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(subtitle->engine()->packetsQueued(), static_cast<uint64_t>(kPerThread));
  EXPECT_EQ(superimpose->engine()->packetsQueued(), static_cast<uint64_t>(kPerThread));
  settle(subtitle);
  settle(superimpose);
}

TEST_F(CaptionOutputThreads, TwoCaptionThreadsIntoOneOutputAcrossChanges) {
  auto output = controller_->createCaptionOutputForType(1);
  controller_->setSubtitleSetting(1);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> sent{0};
  std::vector<std::thread> threads;
  for (int segment : {1, 2}) {
    threads.emplace_back([&, segment] {
      for (int i = 0; !stop; ++i) {
        const int64_t now = pcr_.clockUs();
        if (i % 8 == 0) {
          entry(management(languages(1 + i / 8 % 2), now, i / 16 % 2 ? 0x20 : 0), 1, segment);
        } else {
          // Flashing text and a short wait, due now to a second ahead.
          entry(statement(1 + i % 2, "0C 91 40 A2 9D 20 41 A4", now + (i % 5) * 250000), 1,
                segment);
        }
        ++sent;
      }
    });
  }
  auto& center = foundation::NotificationCenter::defaultCenter();
  for (int round = 0; round < 60; ++round) {
    setOneSegmentShown(round % 2);
    center.post("DidChangeSegmentNotification", {}, {{"NewViewSegmentIsChange", round % 3 != 0}});
    controller_->setSubtitleSetting(round % 3);
    if (round % 10 == 5) output->engine()->Notify(ICaptionReceiver::kActionStop, 0);
    main_.advance(130ms);
    std::this_thread::sleep_for(5ms);
  }
  // The worker stalls, the queue fills behind it, and the output is let go meanwhile.
  pcr_.closeGate();
  std::this_thread::sleep_for(100ms);
  std::thread opener([&] {
    std::this_thread::sleep_for(200ms);
    stop = true;
    pcr_.openGate();
  });
  output.reset();
  controller_->destroyCaptionOutputForType(1);
  opener.join();
  for (auto& t : threads) t.join();
  main_.runPending();
  EXPECT_GT(sent.load(), 100u);
}

// A receiver that runs two caption threads from its start to its end, as the stream engine's
// caption decoders do: they flood the caption entry and are joined at the receiver's end.
class FloodingReceiver : public cmtest::FakeReceiver {
 public:
  using FakeReceiver::FakeReceiver;
  ~FloodingReceiver() override { stopCaptions(); }
  uint32_t init() override {
    const uint32_t r = FakeReceiver::init();
    for (int segment : {1, 2})
      captions_.emplace_back([this, segment] {
        const CaptionBytes m = management(languages(1), -1);
        const CaptionBytes s = statement(1, "0C A2 A4 A6", -1);
        for (int i = 0; !stop_; ++i) entry(i % 10 ? s : m, 1, segment);
      });
    return r;
  }
  uint32_t term() override {
    stopCaptions();
    return FakeReceiver::term();
  }

 private:
  void stopCaptions() {
    stop_ = true;
    for (auto& t : captions_)
      if (t.joinable()) t.join();
    captions_.clear();
  }
  std::atomic<bool> stop_{false};
  std::vector<std::thread> captions_;
};

class FloodingFactory : public cmtest::FakeReceiverFactory {
 public:
  FloodingFactory(std::shared_ptr<cmtest::ReceiverLog> log, std::atomic<bool>& flood)
      : FakeReceiverFactory(log), log_(std::move(log)), flood_(flood) {}
  IReceiverControl* createReceiver(ReceiverCreateParam& p) override {
    if (!flood_) return FakeReceiverFactory::createReceiver(p);
    auto* r = new FloodingReceiver(log_, p);
    std::lock_guard l(log_->m);
    log_->live.push_back(r);
    return r;
  }

 private:
  std::shared_ptr<cmtest::ReceiverLog> log_;
  std::atomic<bool>& flood_;
};

class CaptionFlood : public CaptionOutputFixture {
 protected:
  void makeReceivers(Control::Environment& env) override {
    env.model.receiverFactory = [log = log_, this] {
      return std::make_unique<FloodingFactory>(log, flood_);
    };
  }
  std::atomic<bool> flood_{false};
};

TEST_F(CaptionFlood, ReceiverMadeAgainDuringAFloodEndsItsCaptionThreads) {
  auto output = controller_->createCaptionOutputForType(1);
  controller_->setSubtitleSetting(1);
  flood_ = true;
  setSourceType(4098);  // a flooding receiver
  // Flooding: the queue full, its caption thread blocked on it (the worker draws slowly under a
  // loaded machine, so a count of packets is no sign).
  const auto* engine = output->engine();
  ASSERT_TRUE(waitFor([&] {
    return engine->packetsQueued() >= engine->packetsTaken() + engine->kQueueCapacity;
  })) << engine->packetsQueued()
      << " packets queued, " << engine->packetsTaken() << " taken";
  for (int round = 0; round < 3; ++round) {
    // Its end joins caption threads blocked on the full queue; the worker drains it meanwhile
    // (the PCR is not to be had while the receiver is being replaced). A bound for a wait that
    // never ends, not a speed: a sanitised worker on a loaded machine takes a few tenths of a
    // second a caption, and the drain of the 20 queued ones took over 5 s.
    const auto start = std::chrono::steady_clock::now();
    setSourceType(round % 2 ? 4098 : 259);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 15s) << "round " << round << " took "
                         << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                         << " ms";
    main_.runPending();
  }
  flood_ = false;
  setSourceType(260);
  settle(output);
}

}  // namespace
