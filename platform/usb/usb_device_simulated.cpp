// The simulated USB bus: gadgets plugged in by tests or tools appear as devices.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "usb_device.h"

namespace zusb {

namespace {

class SimBus;

// Gives a Gadget the host-side view of a USB device. It keeps the state a real stick's handle
// would have (present, open, claimed) and checks it before passing a transfer on, so calls in the
// wrong order fail here as well. The gadget is called without mMutex held, which lets one thread
// wait in bulkIn while another closes or writes.
class SimDevice : public Device {
 public:
  SimDevice(std::shared_ptr<sim::Gadget> gadget, uint32_t location)
      : mGadget(std::move(gadget)), mLocation(location) {}

  uint16_t vendorId() const override { return mGadget->vendorId(); }
  uint16_t productId() const override { return mGadget->productId(); }
  std::string name() const override { return mGadget->name(); }
  uint32_t locationId() const override { return mLocation; }
  bool present() const override { return mPresent.load(); }
  sim::Gadget* gadget() const { return mGadget.get(); }

  int open(bool seize) override {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mPresent) return kErrNoDevice;
    if (mOpen) return kErrBusy;
    mOpen = true;
    // A claim does not carry over from an earlier open; claimFirstInterface is needed after each
    // one.
    mClaimed = false;
    return kOk;
  }
  void close() override {
    bool wasOpen;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      wasOpen = mOpen;
      mOpen = false;
      mClaimed = false;
    }
    // Done after the lock is released, and just when the device was open, so that a reader waiting
    // in bulkIn is woken once the closed state is in place.
    if (wasOpen) mGadget->abortIn();
  }
  int reEnumerate() override {
    // kOk is 0, so a non-zero r is an error code and is passed straight back.
    if (int r = check(false)) return r;
    mGadget->reEnumerated();
    return kOk;
  }
  int reset() override { return check(false); }
  int useFirstConfiguration() override { return check(false); }
  int claimFirstInterface() override {
    if (int r = check(false)) return r;
    std::lock_guard<std::mutex> lock(mMutex);
    mClaimed = true;
    return kOk;
  }
  int numEndpoints() override { return check(true) ? 0 : mGadget->numEndpoints(); }
  int resetPipe(int pipe) override { return pipeCheck(pipe); }
  int clearPipeStall(int pipe) override {
    if (int r = pipeCheck(pipe)) return r;
    // Pipe 2 is the one a read can be waiting on; clearing any other valid pipe has no effect on
    // the gadget.
    if (pipe == 2) mGadget->abortIn();
    return kOk;
  }
  int bulkWrite(int pipe, const uint8_t* data, uint32_t length, uint32_t) override {
    if (int r = pipeCheck(pipe)) return r;
    if (pipe != 1 || data == nullptr) return kErrInvalid;
    return mGadget->bulkOut(data, length);
  }
  int bulkRead(int pipe, uint8_t* buffer, uint32_t size, uint32_t* got,
               uint32_t timeoutMs) override {
    if (got) *got = 0;
    if (int r = pipeCheck(pipe)) return r;
    if (pipe != 2 || buffer == nullptr || got == nullptr) return kErrInvalid;
    int r = mGadget->bulkIn(buffer, size, got, timeoutMs);
    // An unplug ends bulkIn through abortIn, which by itself would look like a cleared stall.
    // Looking at mPresent afterwards turns that kErrAborted into kErrNoDevice, the answer callers
    // use to tell a lost stick from a stopped read.
    if (!mPresent) return kErrNoDevice;
    return r;
  }
  int controlRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                     uint8_t* data, uint16_t length, uint32_t* transferred, uint32_t) override {
    if (transferred) *transferred = 0;
    if (int r = check(false)) return r;
    // GET_DESCRIPTOR of the serial-number string, in UTF-16LE with its 2-byte header.
    if (requestType == 0x80 && request == 6 && (value >> 8) == 3 && data != nullptr) {
      const uint8_t idx = static_cast<uint8_t>(value & 0xFF);
      std::vector<uint8_t> desc;
      if (idx == 0) {
        // String index 0 is the list of languages: length 4, type 3, then 0x0409 (US English) with
        // the low byte first.
        desc = {4, 3, 0x09, 0x04};
      } else if (idx == serialNumberIndex()) {
        const std::string s = mGadget->serialNumber();
        // The length byte covers the header and two bytes per character. 126 characters give 2 + 2
        // * 126 = 254; 127 would give 256, which no longer fits in a byte.
        const size_t chars = std::min<size_t>(s.size(), 126);
        // A serial number "AB12" becomes ten bytes: 10, 3, 'A', 0, 'B', 0, '1', 0, '2', 0.
        desc.push_back(static_cast<uint8_t>(2 + 2 * chars));
        desc.push_back(3);
        for (size_t i = 0; i < chars; ++i) {
          desc.push_back(static_cast<uint8_t>(s[i]));
          desc.push_back(0);
        }
      } else {
        return kErrPipe;
      }
      // A short buffer gets a cut-off descriptor, as on a real bus. A host may ask for two bytes
      // first and read the full length from the first of them.
      const uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(desc.size()));
      std::memcpy(data, desc.data(), n);
      if (transferred) *transferred = n;
      return static_cast<int>(n);
    }
    // Any other request is answered the way a device refuses one it does not support, with a
    // stall.
    return kErrPipe;
  }
  uint8_t serialNumberIndex() override { return 3; }

  void markGone() {
    // The order matters: a reader woken by abortIn looks at mPresent next and must already find it
    // false.
    mPresent = false;
    mGadget->abortIn();
  }

 private:
  int check(bool needClaim) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mPresent) return kErrNoDevice;
    if (!mOpen) return kErrNotOpen;
    // A missing claim is reported with the same code as a missing open. A removed device is tested
    // first, so it gives kErrNoDevice whatever the other flags say.
    if (needClaim && !mClaimed) return kErrNotOpen;
    return kOk;
  }
  int pipeCheck(int pipe) {
    if (int r = check(true)) return r;
    // Lets pipe 0 through, so resetPipe and clearPipeStall accept the control pipe; bulkWrite and
    // bulkRead narrow the choice to pipes 1 and 2 themselves.
    if (pipe < 0 || pipe > mGadget->numEndpoints()) return kErrInvalid;
    return kOk;
  }

  std::shared_ptr<sim::Gadget> mGadget;
  const uint32_t mLocation;
  // Atomic because present() and bulkRead look at it without taking mMutex.
  std::atomic<bool> mPresent{true};
  std::mutex mMutex;
  bool mOpen = false;
  bool mClaimed = false;
};

// Held by shared_ptr, so plug and unplug can copy the matching ones under the lock and call them
// after releasing it.
struct Watcher {
  Match match;
  Backend::Arrived arrived;
  Backend::Removed removed;
};

// The one bus that sim::plug, sim::unplug and each SimBackend call share. Changes to the lists
// happen under mMutex; the callbacks run afterwards under mNotifyMutex alone, so a callback may
// call devices() or plug another gadget.
class SimBus {
 public:
  static SimBus& instance() {
    static SimBus bus;
    return bus;
  }

  void plug(std::shared_ptr<sim::Gadget> gadget) {
    if (!gadget) return;
    std::vector<std::shared_ptr<Watcher>> watchers;
    std::shared_ptr<SimDevice> dev;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      // Counts up and does not reuse numbers: the first device gets 0x14100001, and a gadget
      // plugged in again gets a new location.
      dev = std::make_shared<SimDevice>(gadget, ++mNextLocation);
      mDevices.push_back(dev);
      for (auto& [id, w] : mWatchers)
        if (matches(w->match, *dev)) watchers.push_back(w);
    }
    std::lock_guard<std::recursive_mutex> notify(mNotifyMutex);
    for (auto& w : watchers)
      if (w->arrived) w->arrived(dev);
  }

  void unplug(sim::Gadget* gadget) {
    std::vector<std::shared_ptr<Watcher>> watchers;
    std::shared_ptr<SimDevice> dev;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      auto it = std::find_if(mDevices.begin(), mDevices.end(),
                             [&](const auto& d) { return d->gadget() == gadget; });
      if (it == mDevices.end()) return;
      // This share keeps the device, and through it the gadget, alive until the removal callbacks
      // have returned, even if the bus held the last other one.
      dev = *it;
      mDevices.erase(it);
      for (auto& [id, w] : mWatchers)
        if (matches(w->match, *dev)) watchers.push_back(w);
    }
    // Transfers start failing before any watcher is told, so a removal callback already finds
    // present() false.
    dev->markGone();
    gadget->detached();
    std::lock_guard<std::recursive_mutex> notify(mNotifyMutex);
    for (auto& w : watchers)
      if (w->removed) w->removed(dev.get());
  }

  std::vector<std::shared_ptr<Device>> devices(const Match& match) {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<std::shared_ptr<Device>> out;
    for (auto& d : mDevices)
      if (matches(match, *d)) out.push_back(d);
    return out;
  }

  int addWatcher(std::shared_ptr<Watcher> w) {
    std::vector<std::shared_ptr<Device>> present;
    int id;
    // Held across the first notices so that a plug in between is not reported twice
    // or before the present ones.
    std::lock_guard<std::recursive_mutex> notify(mNotifyMutex);
    {
      std::lock_guard<std::mutex> lock(mMutex);
      id = ++mNextWatcher;
      mWatchers[id] = w;
      for (auto& d : mDevices)
        if (matches(w->match, *d)) present.push_back(d);
    }
    for (auto& d : present)
      if (w->arrived) w->arrived(d);
    return id;
  }

  void removeWatcher(int id) {
    // Waits for callbacks running on another thread. Lock order is mNotifyMutex before mMutex, as
    // in addWatcher; taking them the other way round could deadlock.
    std::lock_guard<std::recursive_mutex> notify(mNotifyMutex);
    std::lock_guard<std::mutex> lock(mMutex);
    mWatchers.erase(id);
  }

 private:
  static bool matches(const Match& m, const Device& d) {
    return d.vendorId() == m.vendor && d.productId() == m.product;
  }
  std::mutex mMutex;
  // Recursive so that a callback, which runs with it held, may itself add or destroy a watch or
  // plug a gadget on the same thread.
  std::recursive_mutex mNotifyMutex;
  std::vector<std::shared_ptr<SimDevice>> mDevices;
  std::map<int, std::shared_ptr<Watcher>> mWatchers;
  uint32_t mNextLocation = 0x14100000;
  int mNextWatcher = 0;
};

class SimWatch : public Watch {
 public:
  explicit SimWatch(int id) : mId(id) {}
  ~SimWatch() override { SimBus::instance().removeWatcher(mId); }

 private:
  int mId;
};

class SimBackend : public Backend {
 public:
  std::vector<std::shared_ptr<Device>> devices(const Match& match) override {
    return SimBus::instance().devices(match);
  }
  std::unique_ptr<Watch> watch(const Match& match, Arrived arrived, Removed removed) override {
    auto w = std::make_shared<Watcher>(Watcher{match, std::move(arrived), std::move(removed)});
    // addWatcher reports the devices already present before it returns. Those arrived calls run on
    // the caller's thread, before the caller has the Watch in hand.
    return std::make_unique<SimWatch>(SimBus::instance().addWatcher(w));
  }
};

}  // namespace

std::shared_ptr<Backend> simulatedBackend() {
  static std::shared_ptr<Backend> backend = std::make_shared<SimBackend>();
  return backend;
}

namespace sim {
void plug(std::shared_ptr<Gadget> gadget) { SimBus::instance().plug(std::move(gadget)); }
void unplug(Gadget* gadget) { SimBus::instance().unplug(gadget); }
}  // namespace sim

}  // namespace zusb
