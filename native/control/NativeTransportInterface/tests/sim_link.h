// Test rig: a simulated stick on the simulated bus, the real loopback bridge in front
// of it, and a transport bound to a connection to the bridge (what the application's
// USB manager does).
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "native/control/NativeTransportInterface/NativeTransportImpl.h"
#include "native/control/NativeTransportInterface/NativeTransporterUSB/USBServer.h"
#include "platform/runloop/runloop.h"
#include "tools/tuner-sim/tuner_sim.h"
#include "zeph_test.h"

namespace simlink {

// cached() is given only the name, not the length or the pattern, so each combination of the two
// needs a name of its own. A script that fails throws, with its error output in the message.
inline std::string makeTs(const std::string& name, int seconds, const std::string& pattern) {
  auto path = zeph::test::cached(name, [&](const std::filesystem::path& tmp) {
    auto r = zeph::test::run(
        {"sh", (zeph::test::source_dir() / "tools/tuner-sim/make_test_ts.sh").string(),
         tmp.string(), std::to_string(seconds), pattern});
    if (r.status != 0) throw std::runtime_error("ffmpeg failed: " + r.err);
  });
  return path.string();
}

template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look after the deadline, so that a condition met during the final sleep still counts;
  // with a limit of 0 it is the only one.
  return pred();
}

// Returns a connected socket that the caller owns, or -1. A failed socket() needs no check of its
// own, as connect() then fails on the bad descriptor.
inline int connectLoopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct Rig {
  std::shared_ptr<tunersim::TunerSim> sim;
  std::unique_ptr<USBServer> server;
  std::unique_ptr<NativeTransportImpl> transport;
  std::unique_ptr<zrl::ReadStream> in;
  std::unique_ptr<zrl::WriteStream> out;

  // On a failure the constructor records it and returns with transport still null, so a test must
  // check rig.transport before using it.
  explicit Rig(tunersim::Config config = {}, bool bind = true) {
    sim = std::make_shared<tunersim::TunerSim>(config);
    sim->plugIn();
    server = std::make_unique<USBServer>(0, zusb::simulatedBackend());
    if (!waitFor([&] { return server->stick()->isConnected(); })) {
      ADD_FAILURE() << "the simulated stick was not found";
      return;
    }
    if (server->start() != 0) {
      ADD_FAILURE() << "the bridge did not start";
      return;
    }
    transport = std::make_unique<NativeTransportImpl>();
    // The parameter hides the method of the same name, hence this->.
    if (bind) this->bind();
  }

  void bind() {
    int fd = connectLoopback(server->getPort());
    ASSERT_GE(fd, 0);
    zrl::createStreamPairWithSocket(fd, &in, &out);
    // The transport gets plain pointers; the rig keeps ownership of both streams.
    transport->setStream(in.get(), out.get());
  }

  ~Rig() {
    // Teardown runs against the data flow: the transport is ended and detached before its streams
    // are freed, then the bridge stops, and the stick is unplugged last. The null checks cover a
    // constructor that returned early.
    if (transport) {
      transport->term();
      transport->setStream(nullptr, nullptr);
    }
    transport.reset();
    in.reset();
    out.reset();
    if (server) server->term();
    server.reset();
    if (sim) sim->unplug();
  }
};

}  // namespace simlink
