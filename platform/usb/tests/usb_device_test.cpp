/*
 * Tests the USB layer against a simulated gadget that queues what is written and hands it back on
 * reads. The simulated tests plug gadgets in and out while a watch or a blocked read is active,
 * and check which callbacks run and which error ends the read. One mutex and one condition
 * variable in the gadget tie together the test thread, the reader and the removal. A last test
 * asks the libusb backend for a device that is absent.
 */
#include "usb_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// A loop-back gadget: what the host writes comes back on its bulk-in pipe.
class Echo : public zusb::sim::Gadget {
 public:
  explicit Echo(uint16_t product) : mProduct(product) {}
  uint16_t vendorId() const override { return 0x1234; }
  uint16_t productId() const override { return mProduct; }
  std::string name() const override { return "ECHO"; }
  std::string serialNumber() const override { return "SN42"; }
  int bulkOut(const uint8_t* d, uint32_t n) override {
    std::lock_guard<std::mutex> lock(m);
    q.insert(q.end(), d, d + n);
    c.notify_all();
    return static_cast<int>(n);
  }
  int bulkIn(uint8_t* buf, uint32_t size, uint32_t* got, uint32_t timeoutMs) override {
    std::unique_lock<std::mutex> lock(m);
    // Remembers the abort count at entry, so only an abort that comes after this read began can
    // end it.
    const int gen = aborts;
    ++waiting;
    c.notify_all();
    // Lowers waiting on every return path. It is declared after the lock and so destroyed before
    // it, which means the count changes while the mutex is still held.
    struct Done {
      int& n;
      ~Done() { --n; }
    } done{waiting};
    auto ready = [&] { return !q.empty() || gone || aborts != gen; };
    // A timeout of 0 means no limit: only data, an abort or removal ends the wait.
    if (timeoutMs == 0) {
      c.wait(lock, ready);
    } else if (!c.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
      return zusb::kErrTimeout;
    }
    // The order sets the priority: removal wins over an abort, and both win over queued bytes,
    // which are then not delivered.
    if (gone) return zusb::kErrNoDevice;
    if (aborts != gen) return zusb::kErrAborted;
    uint32_t n = 0;
    // Hands over what is queued, up to size, without waiting for a full buffer.
    while (n < size && !q.empty()) {
      buf[n++] = q.front();
      q.pop_front();
    }
    *got = n;
    return zusb::kOk;
  }
  void abortIn() override {
    std::lock_guard<std::mutex> lock(m);
    ++aborts;
    c.notify_all();
  }
  void detached() override {
    std::lock_guard<std::mutex> lock(m);
    gone = true;
    c.notify_all();
  }
  // Waits until a read waits in bulkIn (false after two seconds).
  bool awaitReader() {
    // bulkIn holds the mutex from reading the abort count until it sleeps. Once this returns true,
    // the reader has its count, and a following abort is sure to be noticed.
    std::unique_lock<std::mutex> lock(m);
    return c.wait_for(lock, std::chrono::seconds(2), [&] { return waiting > 0; });
  }
  std::mutex m;
  std::condition_variable c;
  std::deque<uint8_t> q;
  bool gone = false;
  int aborts = 0;
  int waiting = 0;  // reads waiting in bulkIn
  uint16_t mProduct;
};

TEST(SimulatedUsb, WatchSeesPresentAndLaterDevicesAndTheirRemoval) {
  auto backend = zusb::simulatedBackend();
  auto first = std::make_shared<Echo>(1);
  zusb::sim::plug(first);
  auto other = std::make_shared<Echo>(2);  // a different product: not matched
  zusb::sim::plug(other);
  // The callbacks capture these by reference, so they are declared before watch and outlive it.
  std::mutex m;
  std::vector<std::shared_ptr<zusb::Device>> arrived;
  int removed = 0;
  auto watch = backend->watch(
      {0x1234, 1},
      [&](std::shared_ptr<zusb::Device> d) {
        std::lock_guard<std::mutex> lock(m);
        arrived.push_back(d);
      },
      [&](zusb::Device*) {
        std::lock_guard<std::mutex> lock(m);
        ++removed;
      });
  // Checked without any waiting, so the arrival callback must have run before watch() returned;
  // the check after the second plug expects the same of plug().
  ASSERT_EQ(arrived.size(), 1u);  // the one already present
  auto second = std::make_shared<Echo>(1);
  zusb::sim::plug(second);
  ASSERT_EQ(arrived.size(), 2u);
  EXPECT_EQ(backend->devices({0x1234, 1}).size(), 2u);
  zusb::sim::unplug(first.get());
  EXPECT_EQ(removed, 1);
  EXPECT_FALSE(arrived[0]->present());
  watch.reset();
  zusb::sim::unplug(second.get());
  EXPECT_EQ(removed, 1);  // no notices after the watch is gone
  zusb::sim::unplug(other.get());
}

TEST(SimulatedUsb, ExclusiveOpenTransfersSerialAndEndingAPendingRead) {
  auto gadget = std::make_shared<Echo>(3);
  zusb::sim::plug(gadget);
  auto devs = zusb::simulatedBackend()->devices({0x1234, 3});
  ASSERT_EQ(devs.size(), 1u);
  auto d = devs[0];
  uint8_t buf[64];
  uint32_t got = 0;
  EXPECT_EQ(d->bulkRead(2, buf, sizeof(buf), &got, 10), zusb::kErrNotOpen);
  ASSERT_EQ(d->open(true), zusb::kOk);
  // The first open was exclusive, so even the same device object can't open again.
  EXPECT_EQ(d->open(true), zusb::kErrBusy);
  ASSERT_EQ(d->useFirstConfiguration(), zusb::kOk);
  ASSERT_EQ(d->claimFirstInterface(), zusb::kOk);
  EXPECT_EQ(d->numEndpoints(), 2);
  const uint8_t msg[] = {9, 8, 7};
  EXPECT_EQ(d->bulkWrite(1, msg, 3, 0), 3);
  ASSERT_EQ(d->bulkRead(2, buf, sizeof(buf), &got, 100), zusb::kOk);
  EXPECT_EQ(got, 3u);
  // The read before took all three bytes, so nothing is left and the 20 ms run out.
  EXPECT_EQ(d->bulkRead(2, buf, sizeof(buf), &got, 20), zusb::kErrTimeout);

  uint8_t desc[512] = {};
  uint32_t n = 0;
  ASSERT_GT(d->controlRequest(0x80, 6, 0x0300 | d->serialNumberIndex(), 0x0409, desc, 512, &n, 100),
            0);
  // A USB string descriptor has a two-byte header and then UTF-16 text: the four characters of
  // "SN42" give 2 + 4 * 2 = 10. The first byte repeats that length, and the text starts at offset
  // 2.
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(desc[0], 10);
  EXPECT_EQ(desc[2], 'S');

  // A read that waits without limit ends when the stall is cleared, and on unplugging.
  std::atomic<int> result{1};
  // Each ends the read once it waits: a stall cleared before the read began aborts nothing.
  std::thread reader([&] { result = d->bulkRead(2, buf, sizeof(buf), &got, 0); });
  EXPECT_TRUE(gadget->awaitReader());
  d->clearPipeStall(2);
  reader.join();
  EXPECT_EQ(result.load(), zusb::kErrAborted);
  // The earlier abort doesn't end this read, since bulkIn takes the abort count afresh.
  std::thread reader2([&] { result = d->bulkRead(2, buf, sizeof(buf), &got, 0); });
  EXPECT_TRUE(gadget->awaitReader());
  zusb::sim::unplug(gadget.get());
  reader2.join();
  EXPECT_EQ(result.load(), zusb::kErrNoDevice);
  // Echo::bulkOut doesn't look at gone and would accept the bytes, so this error must come from
  // the device layer above it.
  EXPECT_EQ(d->bulkWrite(1, msg, 3, 0), zusb::kErrNoDevice);
}

TEST(LibusbBackend, EnumeratesWithoutTheStickPresent) {
  auto backend = zusb::libusbBackend();
  // No stick of this made-up id exists on a build machine; the call must simply answer.
  EXPECT_TRUE(backend->devices({0xFFFE, 0xFFFE}).empty());
}

}  // namespace
