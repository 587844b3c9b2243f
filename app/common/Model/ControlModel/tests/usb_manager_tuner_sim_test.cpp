// The USB manager of a tuner-sim: no bridge of its own, each transport connected to the
// tuner-sim's loopback port at once, or by the check 3.0 s later, which reports a missing
// tuner-sim as no stick.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/common/Model/ControlModel/USBManager.h"
#include "native/control/NativeTransportInterface/NativeTransportImpl.h"
#include "native/control/NativeTransportInterface/NativeTransporterUSB/USBServer.h"
#include "platform/foundation/executor.h"
#include "platform/sync/clock.h"
#include "tools/tuner-sim/tuner_sim.h"

namespace {

using namespace zeph::app;
namespace foundation = zeph::foundation;
using std::chrono::milliseconds;

// Keeps the delegate's callbacks as text in the order they arrive, so a test can compare the whole
// history with one vector. The mutex lets a callback arrive on another thread while the test
// reads, and all() returns a copy for the same reason.
class Calls : public USBConnectionDelegate {
 public:
  void Connected() override { add("Connected"); }
  void ConnectFailed(int32_t reason) override { add("ConnectFailed " + std::to_string(reason)); }
  void Disconnected() override { add("Disconnected"); }
  void Uncommunicatable() override { add("Uncommunicatable"); }
  std::vector<std::string> all() {
    std::lock_guard lock(m_);
    return calls_;
  }

 private:
  void add(std::string call) {
    std::lock_guard lock(m_);
    calls_.push_back(std::move(call));
  }
  std::mutex m_;
  std::vector<std::string> calls_;
};

// A tuner-sim in this process: the simulated stick and a bridge of its own on a free port.
class TunerSimServer {
 public:
  explicit TunerSimServer(uint16_t port = 0) {
    sim_ = std::make_shared<tunersim::TunerSim>(tunersim::Config{});
    sim_->plugIn();
    server_ = std::make_unique<USBServer>(port, zusb::simulatedBackend());
    // Waits until the server has noticed the plugged-in stick, at most 200 rounds of 10 ms, or 2
    // s. The loop ends without an error when the time is up, so started() tells only whether the
    // server itself came up.
    for (int i = 0; i < 200 && !server_->stick()->isConnected(); ++i)
      std::this_thread::sleep_for(milliseconds(10));
    started_ = server_->start() == 0;
  }
  // The server is shut down before the stick is unplugged, so it does not see the stick vanish
  // while still serving.
  ~TunerSimServer() {
    server_->term();
    server_->stop();
    sim_->unplug();
  }
  bool started() const { return started_; }
  uint16_t port() const { return server_->getPort(); }

 private:
  std::shared_ptr<tunersim::TunerSim> sim_;
  std::unique_ptr<USBServer> server_;
  bool started_ = false;
};

// A loopback port nothing listens on (bound once, then freed).
uint16_t freePort() {
  // The return value is read before the local server's destructor stops it, so the number handed
  // back is that of a port just released.
  TunerSimServer server;
  return server.port();
}

class TunerSimLink : public ::testing::Test {
 protected:
  void TearDown() override {
    // Null in tests that build their own managers. Otherwise the manager must let go of the
    // delegate and the transport while both still exist, and only then is the transport ended and
    // the manager destroyed.
    if (usb) {
      usb->removeConnectionDelegate(&calls);
      usb->releaseNativeTransportImpl(&transport);
    }
    transport.term();
    usb.reset();
    // Runs what is still queued on the main executor while the fixture's members are alive.
    main.runPending();
  }

  // The order of these members matters: the executor is built on the clock, and the scope that
  // installs it as main executor needs it built.
  zeph::sync::TestClock clock;
  foundation::ManualExecutor main{clock};
  foundation::ScopedMainExecutor scoped{main};
  Calls calls;
  NativeTransportImpl transport;
  std::unique_ptr<USBManager> usb;
};

TEST_F(TunerSimLink, ATransportIsConnectedAtOnceAndSpeaksToTheStick) {
  TunerSimServer sim;
  ASSERT_TRUE(sim.started());
  usb = std::make_unique<USBManager>(USBManager::TunerSimBridge{sim.port()});
  usb->setConnectionDelegate(&calls);
  EXPECT_EQ(usb->tunerProductName(), "");
  EXPECT_EQ(usb->tunerSerialNumber(), "");
  usb->setNativeTransportImpl(&transport);
  // The clock has not moved yet, so the connection was made inside setNativeTransportImpl and not
  // by the later check.
  EXPECT_EQ(calls.all(), std::vector<std::string>{"Connected"});
  EXPECT_TRUE(usb->isConnected());
  EXPECT_EQ(usb->port(), sim.port());
  uint16_t protocol = 0, firmware = 0;
  EXPECT_EQ(transport.GetVersionInformation(&protocol, &firmware), kNtSuccess);
  EXPECT_EQ(protocol, 0x0102);
  // The stick is in the tuner-sim's process: its model and serial number are the ones the
  // tuner-sim simulates (the model tells the waves it receives; the serial number is shown in
  // the platform information).
  EXPECT_EQ(usb->tunerProductName(), tunersim::kModelName);
  EXPECT_EQ(usb->tunerSerialNumber(), tunersim::Config{}.serialNumber);
  // Five seconds go past the 3.0 s check, which must not report an existing connection a second
  // time.
  main.advance(std::chrono::seconds(5));
  EXPECT_EQ(calls.all(), std::vector<std::string>{"Connected"});
}

// Both cases start with nobody listening, so setting the transport reports nothing. Only what
// happens before the check differs: the port stays dead, or a server opens on it.
TEST_F(TunerSimLink, TheCheckConnectsALateTunerSimOrReportsNoStickOnce) {
  const uint16_t port = freePort();
  struct Case {
    bool serveLate;
    std::vector<std::string> calls;
  } cases[] = {{false, {"ConnectFailed 4"}}, {true, {"Connected"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serveLate);
    Calls seen;
    NativeTransportImpl t;
    USBManager manager(USBManager::TunerSimBridge{port});
    manager.setConnectionDelegate(&seen);
    manager.setNativeTransportImpl(&t);
    EXPECT_TRUE(seen.all().empty());
    std::unique_ptr<TunerSimServer> sim;
    if (c.serveLate) {
      // Takes the very port the manager was given at construction, since the manager is not told
      // of the late start.
      sim = std::make_unique<TunerSimServer>(port);
      ASSERT_TRUE(sim->started());
    }
    // 2999 ms stay silent and the next millisecond brings the report, which pins the check to
    // exactly 3000 ms.
    main.advance(milliseconds(2999));
    EXPECT_TRUE(seen.all().empty());
    main.advance(milliseconds(1));
    EXPECT_EQ(seen.all(), c.calls);
    // Ten more seconds must add no call: the check neither repeats its failure nor announces the
    // connection twice.
    main.advance(std::chrono::seconds(10));
    EXPECT_EQ(seen.all(), c.calls);
    EXPECT_EQ(manager.tunerProductName(), c.serveLate ? tunersim::kModelName : "");
    EXPECT_EQ(manager.tunerSerialNumber(), c.serveLate ? tunersim::Config{}.serialNumber : "");
    manager.removeConnectionDelegate(&seen);
    manager.releaseNativeTransportImpl(&t);
    t.term();
  }
}

TEST_F(TunerSimLink, AReleasedTransportIsNotReportedAndTheNextOneConnectsAnew) {
  const uint16_t port = freePort();
  usb = std::make_unique<USBManager>(USBManager::TunerSimBridge{port});
  usb->setConnectionDelegate(&calls);
  {
    NativeTransportImpl first;
    usb->setNativeTransportImpl(&first);
    // Releasing before the check is due has to call the check off. The transport is gone when the
    // clock passes 3 s, and the delegate must hear nothing of it.
    usb->releaseNativeTransportImpl(&first);
    first.term();
  }
  main.advance(std::chrono::seconds(5));
  EXPECT_TRUE(calls.all().empty());
  TunerSimServer sim(port);
  ASSERT_TRUE(sim.started());
  // No time is advanced after this call, so the new transport gets its own immediate attempt and
  // does not depend on the check of the first one.
  usb->setNativeTransportImpl(&transport);
  EXPECT_EQ(calls.all(), std::vector<std::string>{"Connected"});
}

// The shared manager belongs to the whole process, so this test needs to be its first user in the
// test program. The other tests here build managers of their own.
TEST(USBManagerShared, TheMakerGivenBeforeTheFirstUseMakesTheProcesssManager) {
  ASSERT_TRUE(USBManager::setSharedInstanceMaker(
      [] { return std::make_unique<USBManager>(USBManager::TunerSimBridge{4321}); }));
  EXPECT_EQ(USBManager::sharedInstance().port(), 4321);
  // Once the instance exists a maker comes too late and is refused.
  EXPECT_FALSE(USBManager::setSharedInstanceMaker({}));
  EXPECT_EQ(&USBManager::sharedInstance(), &USBManager::sharedInstance());
}

}  // namespace
