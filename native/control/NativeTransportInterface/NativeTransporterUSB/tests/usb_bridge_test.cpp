// The loopback bridge between a TCP client and the simulated stick.
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <poll.h>

#include <cstdint>
#include <cstring>

#include "native/control/NativeTransportInterface/NativeTransporterUSB/UsbNotifications.h"
#include "native/control/NativeTransportInterface/tests/sim_link.h"

namespace {

using simlink::connectLoopback;
using simlink::Rig;
using simlink::waitFor;

// Builds a 12-byte frame: a 4-byte header whose third byte 0x0C is the total length, then the id,
// a length of 8 for the bytes after the header, the tag and two zero bytes. Fields go high byte
// first: commandFrame(0x0101, 77) ends in 01 01 00 08 00 4D 00 00.
std::vector<uint8_t> commandFrame(uint16_t id, uint16_t tag) {
  return {0xAC,
          0x00,
          0x0C,
          0x01,
          static_cast<uint8_t>(id >> 8),
          static_cast<uint8_t>(id),
          0x00,
          0x08,
          static_cast<uint8_t>(tag >> 8),
          static_cast<uint8_t>(tag),
          0,
          0};
}

// Reads what arrives within the time, or until `want` bytes came.
std::vector<uint8_t> readSome(int fd, int ms, size_t want = SIZE_MAX) {
  std::vector<uint8_t> out;
  uint8_t buf[4096];
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // `want` only ends the loop; one recv can take up to 4096 bytes, so the result may be longer
  // than asked for.
  while (out.size() < want && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // Short 20 ms polls let the loop look at the deadline again while nothing arrives.
    if (::poll(&p, 1, 20) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// Waits up to 10 s for the peer to close. An orderly close gives 0 from recv and a reset gives a
// negative value; both count. Unread data would make recv return 1 and the answer false, so
// callers must drain the socket first.
bool closedByPeer(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 10000) <= 0) return false;
  uint8_t b;
  return ::recv(fd, &b, 1, 0) <= 0;
}

TEST(UsbBridge, ListensOnLoopbackOnlyAndRelaysBothWays) {
  Rig rig({}, false);
  ASSERT_TRUE(rig.server);
  const uint16_t port = rig.server->getPort();
  ASSERT_NE(port, 0);
  char serial[kSerialNumberBufferSize];
  rig.server->getTunerSerialNumber(serial);
  EXPECT_STREQ(serial, "ZQ200SIM0001");
  EXPECT_EQ(rig.server->getTunerProductName(), "ZEPH-QM200");

  // Any address of this machine other than loopback is refused.
  ifaddrs* ifs = nullptr;
  if (getifaddrs(&ifs) == 0) {
    for (ifaddrs* i = ifs; i; i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
      sockaddr_in a = *reinterpret_cast<sockaddr_in*>(i->ifa_addr);
      // A top byte of 127 in host order is the loopback network, which is expected to answer.
      if ((ntohl(a.sin_addr.s_addr) >> 24) == 127) continue;
      a.sin_port = htons(port);
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0)
          << "reachable on " << inet_ntoa(a.sin_addr);
      ::close(fd);
    }
    freeifaddrs(ifs);
  }

  int fd = connectLoopback(port);
  ASSERT_GE(fd, 0);
  auto frame = commandFrame(0x0101, 77);
  ASSERT_EQ(::send(fd, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
  // Asking for exactly 13 bytes returns as soon as the reply is complete instead of using up the
  // 10 s.
  auto reply = readSome(fd, 10000, 13);
  // Response: header, id 0x0101, length, tag 77, status 0, mode 1.
  const std::vector<uint8_t> expected = {0xAC, 0x00, 0x0D, 0x81, 0x01, 0x01, 0x00,
                                         0x09, 0x00, 77,   0x00, 0x00, 0x01};
  // 0x0D is the whole frame of 13 bytes, and 0x09 the 9 bytes left after the 4-byte header.
  EXPECT_EQ(reply, expected);
  ::close(fd);
}

TEST(UsbBridge, ASecondClientReplacesTheFirst) {
  Rig rig({}, false);
  ASSERT_TRUE(rig.server);
  int first = connectLoopback(rig.server->getPort());
  ASSERT_GE(first, 0);
  auto f1 = commandFrame(0x0101, 1);
  ::send(first, f1.data(), f1.size(), 0);
  // The stick must have logged the first command before the second client connects, or the command
  // count checked at the end would depend on timing.
  ASSERT_TRUE(waitFor([&] { return rig.sim->commands().size() == 1; }));
  // Drains the first reply; a byte left in the socket would make closedByPeer report an open
  // connection.
  readSome(first, 10000, 13);
  int second = connectLoopback(rig.server->getPort());
  ASSERT_GE(second, 0);
  EXPECT_TRUE(closedByPeer(first));  // the earlier client is closed
  // Only the second client reaches the stick, and the stick's bytes go to it.
  auto f2 = commandFrame(0x0101, 2);
  ::send(first, f2.data(), f2.size(), MSG_NOSIGNAL);
  auto f3 = commandFrame(0x0101, 3);
  ASSERT_EQ(::send(second, f3.data(), f3.size(), 0), 12);
  auto reply = readSome(second, 10000, 13);
  ASSERT_EQ(reply.size(), 13u);
  // Index 9 is the low byte of the tag: 4 header bytes, 2 of id, 2 of length, then the tag at 8
  // and 9.
  EXPECT_EQ(reply[9], 3);
  auto cmds = rig.sim->commands();
  // Tag 2 went out on the replaced connection. Had it been relayed, there would be three commands
  // here, or tag 2 in second place.
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[1].tag, 3);
  ::close(first);
  ::close(second);
}

TEST(UsbBridge, ClosingTheClientStopsTheBridge) {
  Rig rig({}, false);
  ASSERT_TRUE(rig.server);
  int fd = connectLoopback(rig.server->getPort());
  ASSERT_GE(fd, 0);
  ::close(fd);
  // The bridge notices the close on its own thread, so the flag is polled.
  ASSERT_TRUE(waitFor([&] { return rig.server->isTerminated(); }));
  int next = connectLoopback(rig.server->getPort());
  // A late connection may be refused, or taken by the system and then closed; both outcomes pass.
  if (next >= 0) {
    EXPECT_TRUE(closedByPeer(next));
    ::close(next);
  }
}

TEST(UsbBridge, UnpluggingEndsTheReadThreadAndCommandsTimeOut) {
  Rig rig;
  ASSERT_TRUE(rig.transport);
  INativeTransport::TunerMode_t mode = 0;
  // A command that succeeds first shows that the later timeout comes from the unplugging.
  ASSERT_EQ(rig.transport->GetCurrentMode(&mode), 0u);
  ASSERT_TRUE(rig.server->stick()->isReading());
  rig.sim->unplug();
  EXPECT_TRUE(waitFor([&] { return !rig.server->stick()->isReading(); }));
  EXPECT_FALSE(rig.server->stick()->isConnected());
  rig.transport->setWaitScaleForTest(50);
  EXPECT_EQ(rig.transport->GetCurrentMode(&mode), kNtErrTimeout);
}

TEST(UsbBridge, ReplugReconnectsAndTermEndsThePendingRead) {
  auto sim = std::make_shared<tunersim::TunerSim>();
  std::atomic<int> connects{0};
  // The observer holds a reference to `connects` and runs on the posting thread, so it is removed
  // only after the server's scope has ended and before the counter goes away.
  int h = ntusb::addObserver(ntusb::kUSBDidConnectNotification,
                             [&](const std::string&) { connects++; });
  sim->plugIn();
  {
    // start() is not called: constructing the server is enough to open the stick, and no TCP
    // client is needed for the read thread to run.
    USBServer server(0, zusb::simulatedBackend());
    ASSERT_TRUE(waitFor([&] { return server.stick()->isConnected(); }));
    // A stick present at start is re-enumerated once before it is reported.
    EXPECT_EQ(sim->reEnumerations(), 1);
    EXPECT_TRUE(waitFor([&] { return connects.load() == 1; }));
    sim->unplug();
    // The old read thread has to be seen ending before the replug; otherwise the next isReading()
    // check could be met by the first connection.
    ASSERT_TRUE(waitFor([&] { return !server.stick()->isReading(); }));
    sim->plugIn();
    ASSERT_TRUE(waitFor([&] { return server.stick()->isReading(); }));
    EXPECT_TRUE(waitFor([&] { return connects.load() == 2; }));
    // The stick is still plugged in here, so the read ends because of term() and not because the
    // device went away.
    server.term();
    EXPECT_TRUE(waitFor([&] { return !server.stick()->isReading(); }));
  }
  ntusb::removeObserver(h);
  sim->unplug();
}

TEST(UsbBridge, AStickWhoseInterfaceWillNotOpenIsLeftAside) {
  auto sim = std::make_shared<tunersim::TunerSim>();
  sim->plugIn();
  // Someone else holds the stick: the bridge reports nothing and the process goes on.
  auto devs = zusb::simulatedBackend()->devices({tunersim::kVendorId, tunersim::kProductId});
  ASSERT_EQ(devs.size(), 1u);
  // Stays open until after the server is destroyed, so the bridge cannot get the stick at any
  // point of its life.
  ASSERT_EQ(devs[0]->open(true), zusb::kOk);
  {
    USBServer server(0, zusb::simulatedBackend());
    // There is no event to wait for when nothing should happen, so a fixed time is given for the
    // attempt to open.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(server.stick()->isConnected());
    // Starts as "x" so that the empty result proves the call wrote the terminator.
    char serial[kSerialNumberBufferSize] = "x";
    server.getTunerSerialNumber(serial);
    EXPECT_STREQ(serial, "");
  }
  devs[0]->close();
  sim->unplug();
}

TEST(UsbBridge, SerialNumberIsBoundedByTheBytesReceived) {
  // A descriptor that claims 40 bytes of which only 8 arrived.
  uint8_t desc[512];
  // The filler makes an over-read visible: bytes taken from beyond the text would change the
  // result.
  std::memset(desc, 'Z', sizeof(desc));
  // Byte 0 is the descriptor's claimed length and byte 1 its type, 3 for a string; the text
  // follows as two bytes per character.
  desc[0] = 40;
  desc[1] = 3;
  const uint8_t text[] = {'A', 0, 'B', 0, 'C', 0};
  std::memcpy(desc + 2, text, sizeof(text));
  // The smaller of 40 and 8 wins: 8 bytes less the 2-byte head leave 6, which are three
  // characters.
  EXPECT_EQ(USBConnectionManagerMacImpl::serialFromDescriptor(desc, 8), "ABC");
  // One byte does not even hold the 2-byte head, so there is no text.
  EXPECT_EQ(USBConnectionManagerMacImpl::serialFromDescriptor(desc, 1), "");
  // A length byte shorter than the transfer wins too.
  desc[0] = 4;
  // Now the claimed 4 is smaller than 512, leaving 2 bytes of text, one character.
  EXPECT_EQ(USBConnectionManagerMacImpl::serialFromDescriptor(desc, 512), "A");
}

// Counts the callbacks; the counters are atomic because the test polls them while callbacks can
// come from another thread.
struct CountingDelegate : ConnectionDelegate {
  std::atomic<int> connected{0};
  std::atomic<int> disconnected{0};
  void Connected(int, const char*, uint32_t, uint32_t) override { connected++; }
  void Disconnected(int) override { disconnected++; }
};

TEST(UsbBridge, ControlRequestFailureIsAnErrorNotAnException) {
  auto sim = std::make_shared<tunersim::TunerSim>();
  sim->plugIn();
  // Product id comes first in this initialiser, then vendor id.
  const USB_DEVICE_INFO info = {tunersim::kProductId, tunersim::kVendorId, "ZEPH-QM200"};
  CountingDelegate delegate;
  {
    USBConnectionManagerMacImpl usb(&info, 1, zusb::simulatedBackend(), &delegate);
    ASSERT_TRUE(waitFor([&] { return delegate.connected.load() == 1; }));
    EXPECT_TRUE(usb.isConnected());
    // The stick stalls a request it does not know: an error code comes back.
    uint8_t data[4] = {};
    EXPECT_LT(usb.usbWriteControl(0, 0, 0x40, 0x55, 0, 0, data, 4), 0);
    EXPECT_EQ(usb.usbWriteControl(5, 0, 0x40, 0x55, 0, 0, data, 4), -1);  // no such device
    EXPECT_EQ(usb.getNumOfEndpoint(0), 2);
    char name[101];
    ASSERT_EQ(usb.getDeviceName(0, name, sizeof(name)), 0);
    EXPECT_STREQ(name, "ZEPH-QM200");
    // A second stick of the same kind is left alone.
    auto other = std::make_shared<tunersim::TunerSim>();
    other->plugIn();
    // Time for a wrong second Connected call to show up before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(delegate.connected.load(), 1);
    other->unplug();
    // Unplugging the ignored stick must not be taken for the loss of the one in use.
    EXPECT_EQ(delegate.disconnected.load(), 0);
    sim->unplug();
    EXPECT_TRUE(waitFor([&] { return delegate.disconnected.load() == 1; }));
    EXPECT_FALSE(usb.isConnected());
    // Index 0 was valid while the stick was in; after the unplug the same call is refused.
    EXPECT_EQ(usb.usbWriteBulk(0, 1, data, 4), -1);
  }
}

}  // namespace

// A 120-character serial number has to be cut to 99 characters and a terminator at index 99. The
// 20 extra bytes after the caller's 100 are filled with '#', so a write past the limit shows at
// indices 100 to 119.
TEST(UsbBridge, SerialNumberFillsAtMostTheCallersHundredBytes) {
  tunersim::Config cfg;
  cfg.serialNumber = std::string(120, 'S');
  Rig rig(cfg, false);
  ASSERT_TRUE(rig.server);
  char buffer[kSerialNumberBufferSize + 20];
  std::memset(buffer, '#', sizeof(buffer));
  rig.server->getTunerSerialNumber(buffer);
  EXPECT_EQ(std::string(buffer), std::string(kSerialNumberBufferSize - 1, 'S'));
  for (size_t i = kSerialNumberBufferSize; i < sizeof(buffer); ++i) ASSERT_EQ(buffer[i], '#');
}

// What an asynchronous read's completion saw.
struct AsyncReadResult {
  USBConnectionManager* usb = nullptr;
  bool stopRunLoop = false;
  std::atomic<bool> done{false};
  // Starts at 1 so that a successful completion, which stores 0, can be told from none at all.
  std::atomic<int> result{1};
  std::atomic<uint32_t> length{0};
  static void completion(void* context, int result, uint32_t length) {
    auto* self = static_cast<AsyncReadResult*>(context);
    self->result = result;
    self->length = length;
    // Set after result and length, so a thread that sees `done` also sees both values.
    self->done = true;
    // Comes last because it releases the waiting call, whose caller reads the fields straight
    // away. `usb` must be set whenever stopRunLoop is.
    if (self->stopRunLoop) self->usb->runLoopStop(USBConnectionManager::kRunLoopStopAsyncRead);
  }
};

TEST(UsbBridge, AsynchronousReadsCompleteAndAWaitingOneEndsAtRunLoopStop) {
  auto sim = std::make_shared<tunersim::TunerSim>();
  sim->plugIn();
  const USB_DEVICE_INFO info = {tunersim::kProductId, tunersim::kVendorId, "ZEPH-QM200"};
  CountingDelegate delegate;
  {
    USBConnectionManagerMacImpl usb(&info, 1, zusb::simulatedBackend(), &delegate);
    ASSERT_TRUE(waitFor([&] { return delegate.connected.load() == 1; }));
    std::vector<uint8_t> buffer(65535);
    const auto command = commandFrame(0x0101, 7);  // the stick answers with one response frame

    // With wait: the call returns after the completion has stopped the run loop.
    AsyncReadResult waited;
    waited.usb = &usb;
    waited.stopRunLoop = true;
    // The command goes first because the waiting read blocks this thread, which could not send it
    // afterwards.
    ASSERT_EQ(usb.usbWriteBulk(0, 1, command.data(), command.size()), 0);
    ASSERT_EQ(usb.usbReadBulkAsync(0, 2, buffer.data(), buffer.size(), AsyncReadResult::completion,
                                   &waited, true),
              0);
    EXPECT_TRUE(waited.done.load());
    EXPECT_EQ(waited.result.load(), 0);
    // Ten bytes are the least that make the tag at indices 8 and 9 readable.
    ASSERT_GE(waited.length.load(), 10u);
    EXPECT_EQ(buffer[0], 0xAC);                  // start code
    EXPECT_EQ((buffer[8] << 8) | buffer[9], 7);  // the command's tag

    // Without wait: the call returns at once, the completion comes with the stick's answer.
    // A stop with another value, or one made before a waiting read, ends nothing.
    usb.runLoopStop(1);
    AsyncReadResult later;
    ASSERT_EQ(usb.usbReadBulkAsync(0, 2, buffer.data(), buffer.size(), AsyncReadResult::completion,
                                   &later, false),
              0);
    // No command has been sent since the last answer was read, so the stick has nothing to deliver
    // yet; the write must stay below this check.
    EXPECT_FALSE(later.done.load());
    ASSERT_EQ(usb.usbWriteBulk(0, 1, command.data(), command.size()), 0);
    EXPECT_TRUE(waitFor([&] { return later.done.load(); }));
    EXPECT_EQ(later.result.load(), 0);

    // No such stick, or no completion: refused.
    EXPECT_EQ(usb.usbReadBulkAsync(3, 2, buffer.data(), buffer.size(), AsyncReadResult::completion,
                                   &later, false),
              -1);
    EXPECT_EQ(usb.usbReadBulkAsync(0, 2, buffer.data(), buffer.size(), nullptr, nullptr, false),
              -1);

    // A read pending when the stick is unplugged completes with an error.
    AsyncReadResult pending;
    // No command goes with this read, so it is still waiting when the stick is unplugged.
    ASSERT_EQ(usb.usbReadBulkAsync(0, 2, buffer.data(), buffer.size(), AsyncReadResult::completion,
                                   &pending, false),
              0);
    sim->unplug();
    EXPECT_TRUE(waitFor([&] { return pending.done.load(); }));
    // `result` begins non-zero, so it is the wait on `done` that shows the completion ran.
    EXPECT_NE(pending.result.load(), 0);
  }
}
