// A receiver bridge over fake receivers with a player bridge whose interfaces record what is
// done to them, for the player tests.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/common/Model/ControlModel/tests/control_model_fakes.h"
#include "app/common/Model/Player/HollisPlayer.h"

namespace playertest {

using namespace cmtest;

// Every call made to the interfaces, in order: "make recorder", "setUp recorder", "note
// recorder 32", "item player 3", "tearDown library", ...
struct InterfaceLog {
  std::mutex m;
  std::vector<std::string> calls;
  void add(std::string call) {
    std::lock_guard l(m);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> take() {
    std::lock_guard l(m);
    return std::exchange(calls, {});
  }
};

class FakeInterface : public PlayerInterface {
 public:
  FakeInterface(std::shared_ptr<InterfaceLog> log, std::string name, ReceiverAccess access)
      : log_(std::move(log)), name_(std::move(name)), access_(std::move(access)) {}
  void setUp() override { log_->add("setUp " + name_); }
  void tearDown() override {
    torn_ = true;
    log_->add("tearDown " + name_);
  }
  void handleHollisNote(const IHollisNote* note) override {
    // A note after the tear-down is the fault the bridge must not make.
    if (torn_) lateNotes_++;
    notes_++;
    if (quiet_) return;
    log_->add("note " + name_ + " " + std::to_string(note->getType()));
  }
  void setPlayerItem(const PlayerItemPtr& item) override {
    log_->add("item " + name_ + " " + std::to_string(item ? item->playerItemType() : -1));
  }
  // A request through the interface's access: the receiver's answer, or `none`.
  uint32_t ask(uint32_t none) {
    return access_(
        [](IReceiverControl& r) {
          CReceiverPCR pcr;
          return r.get(&pcr);
        },
        none);
  }
  void setQuiet(bool quiet) { quiet_ = quiet; }
  int lateNotes() const { return lateNotes_.load(); }
  int notes() const { return notes_.load(); }
  bool torn() const { return torn_.load(); }

 private:
  std::shared_ptr<InterfaceLog> log_;
  std::string name_;
  ReceiverAccess access_;
  std::atomic<bool> torn_{false};
  std::atomic<bool> quiet_{false};
  std::atomic<int> lateNotes_{0};
  std::atomic<int> notes_{0};
};

// Makers of recording interfaces; every interface made is kept for the test.
struct Interfaces {
  std::shared_ptr<InterfaceLog> log = std::make_shared<InterfaceLog>();
  std::mutex m;
  std::vector<std::shared_ptr<FakeInterface>> made;

  HollisPlayer::Makers makers() {
    auto maker = [this](const char* name) {
      return [this, name](const HollisPlayer::Context& context) {
        log->add(std::string("make ") + name);
        auto i = std::make_shared<FakeInterface>(log, name, context.receiver);
        std::lock_guard l(m);
        made.push_back(i);
        return std::shared_ptr<PlayerInterface>(i);
      };
    };
    return {maker("player"), maker("recorder"), maker("library")};
  }
  std::vector<std::shared_ptr<FakeInterface>> all() {
    std::lock_guard l(m);
    return made;
  }
};

inline ChannelPtr channelOf(uint16_t network, uint16_t service) {
  return Channel::channelWithInfo({{"originalNetworkId", network},
                                   {"serviceId", service},
                                   {"transportStreamId", network},
                                   {"frequency", 521142857},
                                   {"phyNumber", 21}});
}

inline FileContentPtr contentOf(int32_t profile, int32_t index) {
  RDefs_SdProgramInfo info{};
  info.programIndex = index;
  info.profile = static_cast<RDefs_SdProfile>(profile);
  return FileContent::initWithSdProgramInfo(&info);
}

}  // namespace playertest
