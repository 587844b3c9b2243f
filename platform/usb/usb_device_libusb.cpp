// libusb-1.0 back end.
#include <libusb-1.0/libusb.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "usb_device.h"

namespace zusb {

namespace {

// Codes without a case of their own, an overflow for instance, come out as kErrIo. Callers of this
// back end therefore see the zusb codes and not libusb's numbers, which differ for the same
// condition.
int mapError(int e) {
  switch (e) {
    case LIBUSB_SUCCESS:
      return kOk;
    case LIBUSB_ERROR_INVALID_PARAM:
      return kErrInvalid;
    case LIBUSB_ERROR_ACCESS:
      return kErrAccess;
    case LIBUSB_ERROR_NO_DEVICE:
      return kErrNoDevice;
    case LIBUSB_ERROR_NOT_FOUND:
      return kErrNotFound;
    case LIBUSB_ERROR_BUSY:
      return kErrBusy;
    case LIBUSB_ERROR_TIMEOUT:
      return kErrTimeout;
    case LIBUSB_ERROR_PIPE:
      return kErrPipe;
    case LIBUSB_ERROR_INTERRUPTED:
      return kErrAborted;
    default:
      return kErrIo;
  }
}

// One libusb context with a thread that handles its events (hot-plug notices).
class Context {
 public:
  Context() {
    // On failure mCtx stays null and no event thread starts. LibusbBackend tests get() for null
    // before it lists devices or makes a watch.
    if (libusb_init(&mCtx) != LIBUSB_SUCCESS) {
      mCtx = nullptr;
      return;
    }
    mThread = std::thread([this] {
      while (!mStop.load()) {
        // 200000 microseconds: with no events the call returns after 200 ms, so mStop is looked at
        // about five times a second and the destructor's join waits about that long at worst.
        timeval tv{0, 200000};
        libusb_handle_events_timeout_completed(mCtx, &tv, nullptr);
      }
    });
  }
  ~Context() {
    // The event thread uses mCtx, so it has to be stopped and joined before libusb_exit frees the
    // context.
    mStop = true;
    if (mThread.joinable()) mThread.join();
    if (mCtx) libusb_exit(mCtx);
  }
  libusb_context* get() const { return mCtx; }

 private:
  libusb_context* mCtx = nullptr;
  std::atomic<bool> mStop{false};
  std::thread mThread;
};

// One stick seen through libusb. The object holds its own reference on the libusb_device and a
// share of the Context, so both outlive any list or notice the device came from. Use runs in the
// order open, useFirstConfiguration, claimFirstInterface, then transfers; pipe numbers mean
// nothing until the claim has filled mEndpoints.
class LibusbDevice : public Device {
 public:
  LibusbDevice(std::shared_ptr<Context> ctx, libusb_device* dev) : mCtx(std::move(ctx)), mDev(dev) {
    libusb_ref_device(mDev);
    libusb_device_descriptor d{};
    // If the descriptor can't be read, mDesc keeps its zeros, so vendor, product and string
    // indexes all read as 0.
    if (libusb_get_device_descriptor(mDev, &d) == LIBUSB_SUCCESS) mDesc = d;
    uint8_t ports[8];
    int n = libusb_get_port_numbers(mDev, ports, 8);
    // Packs the place on the bus into 32 bits: bus number in the top byte, then four bits for each
    // of up to six hub ports, nearest the root first. Bus 1, ports 2 then 3 gives 0x01000000 |
    // 0x00200000 | 0x00030000 = 0x01230000. A negative n, libusb's error result, leaves just the
    // bus number.
    mLocation = static_cast<uint32_t>(libusb_get_bus_number(mDev)) << 24;
    for (int i = 0; i < n && i < 6; ++i)
      mLocation |= static_cast<uint32_t>(ports[i] & 0xF) << (20 - 4 * i);
  }
  ~LibusbDevice() override {
    // The handle must be closed before the device reference goes; mCtx is released after this
    // body, so the context still exists for both calls.
    close();
    libusb_unref_device(mDev);
  }
  libusb_device* raw() const { return mDev; }

  uint16_t vendorId() const override { return mDesc.idVendor; }
  uint16_t productId() const override { return mDesc.idProduct; }
  std::string name() const override {
    std::lock_guard<std::mutex> lock(mMutex);
    // An empty result is stored too but does not count as cached, so a name that could not be read
    // is asked for again at the next call.
    if (!mName.empty()) return mName;
    // The product string needs an open handle; open one briefly when not open.
    libusb_device_handle* h = mHandle;
    bool temp = false;
    // A handle opened here is closed below and never stored in mHandle, so asking for the name
    // does not make the device count as open.
    if (h == nullptr && libusb_open(mDev, &h) == LIBUSB_SUCCESS) temp = true;
    std::string out;
    // Index 0 in a USB descriptor means that the device has no such string.
    if (h != nullptr && mDesc.iProduct != 0) {
      unsigned char buf[256];
      int n = libusb_get_string_descriptor_ascii(h, mDesc.iProduct, buf, sizeof(buf));
      if (n > 0) out.assign(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    }
    if (temp) libusb_close(h);
    mName = out;
    return out;
  }
  uint32_t locationId() const override { return mLocation; }
  bool present() const override { return !mGone.load(); }

  int open(bool seize) override {
    std::lock_guard<std::mutex> lock(mMutex);
    // Covers a second open through this same object; a holder elsewhere shows up as an error from
    // libusb_open or from the later claim.
    if (mHandle != nullptr) return kErrBusy;
    int r = libusb_open(mDev, &mHandle);
    if (r != LIBUSB_SUCCESS) {
      mHandle = nullptr;
      return mapError(r);
    }
    // With auto-detach, libusb takes a kernel driver off the interface when it is claimed and puts
    // it back on release. The result is ignored because some platforms do not support this, and
    // open should still succeed there.
    if (seize) libusb_set_auto_detach_kernel_driver(mHandle, 1);
    mAbort = false;
    return kOk;
  }
  void close() override {
    // Set before the lock is taken, so a bulkRead waiting without limit sees it at the end of its
    // current slice.
    mAbort = true;
    std::lock_guard<std::mutex> lock(mMutex);
    if (mHandle == nullptr) return;
    if (mInterface >= 0) libusb_release_interface(mHandle, mInterface);
    mInterface = -1;
    // Forgetting the endpoints makes endpoint() return 0 for every pipe until the interface is
    // claimed again.
    mEndpoints.clear();
    libusb_close(mHandle);
    mHandle = nullptr;
  }
  int reEnumerate() override { return reset(); }
  int reset() override {
    libusb_device_handle* h = handle();
    // A reset goes through the open handle, so reEnumerate, which is the same operation here, also
    // needs open first.
    if (h == nullptr) return kErrNotOpen;
    int r = libusb_reset_device(h);
    // After this case the caller has to close and open again; mHandle is not replaced here.
    return r == LIBUSB_ERROR_NOT_FOUND ? kOk
                                       : mapError(r);  // re-enumerated: the old handle is gone
  }
  int useFirstConfiguration() override {
    libusb_device_handle* h = handle();
    if (h == nullptr) return kErrNotOpen;
    libusb_config_descriptor* cfg = nullptr;
    // The 0 is an index into the device's configurations, not a configuration value. The value to
    // select is read from the descriptor, since devices may number their configurations freely.
    int r = libusb_get_config_descriptor(mDev, 0, &cfg);
    if (r != LIBUSB_SUCCESS) return mapError(r);
    const int value = cfg->bConfigurationValue;
    libusb_free_config_descriptor(cfg);
    int current = -1;
    // Setting a configuration that is already active acts as a light reset of the device, so the
    // call is skipped when nothing would change.
    if (libusb_get_configuration(h, &current) == LIBUSB_SUCCESS && current == value) return kOk;
    return mapError(libusb_set_configuration(h, value));
  }
  int claimFirstInterface() override {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mHandle == nullptr) return kErrNotOpen;
    libusb_config_descriptor* cfg = nullptr;
    int r = libusb_get_active_config_descriptor(mDev, &cfg);
    if (r != LIBUSB_SUCCESS) return mapError(r);
    if (cfg->bNumInterfaces < 1 || cfg->interface[0].num_altsetting < 1) {
      libusb_free_config_descriptor(cfg);
      return kErrNotFound;
    }
    // alt points into cfg. The interface number and the endpoint addresses are copied out before
    // cfg is freed, and alt must not be used after that.
    const libusb_interface_descriptor& alt = cfg->interface[0].altsetting[0];
    const int number = alt.bInterfaceNumber;
    std::vector<uint8_t> eps;
    for (int i = 0; i < alt.bNumEndpoints; ++i) eps.push_back(alt.endpoint[i].bEndpointAddress);
    libusb_free_config_descriptor(cfg);
    r = libusb_claim_interface(mHandle, number);
    if (r != LIBUSB_SUCCESS) return mapError(r);
    // State changes after a successful claim and not before, so a failed claim leaves no endpoints
    // behind and close() has nothing to release.
    mInterface = number;
    mEndpoints = eps;
    return kOk;
  }
  int numEndpoints() override {
    std::lock_guard<std::mutex> lock(mMutex);
    return static_cast<int>(mEndpoints.size());
  }
  int resetPipe(int pipe) override { return clearHalt(pipe); }
  int clearPipeStall(int pipe) override {
    // The direction bit of the endpoint address tells whether a read can be waiting here; an OUT
    // pipe leaves mAbort alone.
    if (pipe > 0 && endpoint(pipe) & LIBUSB_ENDPOINT_IN) mAbort = true;  // ends a pending read
    return clearHalt(pipe);
  }
  int bulkWrite(int pipe, const uint8_t* data, uint32_t length, uint32_t timeoutMs) override {
    libusb_device_handle* h = handle();
    if (h == nullptr) return kErrNotOpen;
    if (data == nullptr) return kErrInvalid;
    int done = 0;
    int r = libusb_bulk_transfer(h, endpoint(pipe), const_cast<uint8_t*>(data),
                                 static_cast<int>(length), &done, timeoutMs);
    if (r == LIBUSB_ERROR_NO_DEVICE) mGone = true;
    return r == LIBUSB_SUCCESS ? done : mapError(r);
  }
  int bulkRead(int pipe, uint8_t* buffer, uint32_t size, uint32_t* got,
               uint32_t timeoutMs) override {
    if (got) *got = 0;
    libusb_device_handle* h = handle();
    if (h == nullptr) return kErrNotOpen;
    if (buffer == nullptr || got == nullptr) return kErrInvalid;
    mAbort = false;
    // Without a time-out, read in slices so that clearPipeStall and close can end the wait.
    const unsigned slice = timeoutMs == 0 ? 250 : timeoutMs;
    for (;;) {
      int done = 0;
      int r = libusb_bulk_transfer(h, endpoint(pipe), buffer, static_cast<int>(size), &done, slice);
      // A time-out may come after some bytes have already arrived. They are handed over as a
      // success with the short count, since returning the time-out would lose them.
      if (r == LIBUSB_SUCCESS || (r == LIBUSB_ERROR_TIMEOUT && done > 0)) {
        *got = static_cast<uint32_t>(done);
        return kOk;
      }
      if (r == LIBUSB_ERROR_NO_DEVICE) mGone = true;
      // Goes round again in one case: a slice with no data while the caller asked for no limit.
      // With timeoutMs 100, an idle pipe ends here with kErrTimeout after one pass.
      if (r != LIBUSB_ERROR_TIMEOUT || timeoutMs != 0) return mapError(r);
      // Tested after the slice, so an abort takes effect within about 250 ms and not at once.
      if (mAbort.load()) return kErrAborted;
    }
  }
  int controlRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                     uint8_t* data, uint16_t length, uint32_t* transferred,
                     uint32_t timeoutMs) override {
    if (transferred) *transferred = 0;
    libusb_device_handle* h = handle();
    if (h == nullptr) return kErrNotOpen;
    int r = libusb_control_transfer(h, requestType, request, value, index, data, length, timeoutMs);
    if (r < 0) return mapError(r);
    if (transferred) *transferred = static_cast<uint32_t>(r);
    // The byte count is both returned and stored in transferred, so 0 is a success without a data
    // stage and a caller must test for less than 0.
    return r;
  }
  uint8_t serialNumberIndex() override { return mDesc.iSerialNumber; }

  // Called by the watch's dispatcher when the stick leaves. Raising mAbort as well lets a read
  // without limit end even if libusb reports nothing but time-outs.
  void markGone() {
    mGone = true;
    mAbort = true;
  }

 private:
  libusb_device_handle* handle() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mHandle;
  }
  uint8_t endpoint(int pipe) {
    std::lock_guard<std::mutex> lock(mMutex);
    // Pipe 1 is mEndpoints[0]. Address 0 belongs to the control endpoint and so can't be a claimed
    // one, which frees it to mean "no such pipe".
    if (pipe <= 0 || pipe > static_cast<int>(mEndpoints.size())) return 0;
    return mEndpoints[static_cast<size_t>(pipe - 1)];
  }
  int clearHalt(int pipe) {
    libusb_device_handle* h = handle();
    if (h == nullptr) return kErrNotOpen;
    // The control pipe needs no clearing: a stall there is lifted by the next request, so this
    // succeeds without bus traffic.
    if (pipe == 0) return kOk;
    const uint8_t ep = endpoint(pipe);
    if (ep == 0) return kErrInvalid;
    return mapError(libusb_clear_halt(h, ep));
  }

  std::shared_ptr<Context> mCtx;
  libusb_device* mDev;
  libusb_device_descriptor mDesc{};
  uint32_t mLocation = 0;
  // Guards mName, mHandle, mInterface and mEndpoints.
  mutable std::mutex mMutex;
  mutable std::string mName;
  libusb_device_handle* mHandle = nullptr;
  int mInterface = -1;
  std::vector<uint8_t> mEndpoints;
  // Atomic because bulkRead polls it while clearPipeStall, close or markGone may set it from
  // another thread.
  std::atomic<bool> mAbort{false};
  // Goes from false to true once and is not set back. A stick plugged in again is represented by a
  // new object.
  std::atomic<bool> mGone{false};
};

class LibusbBackend;

// Hot-plug notices arrive on libusb's event thread, where no transfer may run; a
// dispatcher thread hands them to the watcher's callbacks.
class LibusbWatch : public Watch {
 public:
  LibusbWatch(std::shared_ptr<Context> ctx, const Match& match, Backend::Arrived arrived,
              Backend::Removed removed)
      : mCtx(std::move(ctx)), mArrived(std::move(arrived)), mRemoved(std::move(removed)) {
    // Started before registration, because the enumerate flag makes libusb call onHotplug for
    // present devices while the register call is still running. Those events pass through the same
    // queue as later ones.
    mThread = std::thread([this] { dispatch(); });
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
      libusb_hotplug_register_callback(
          mCtx->get(),
          static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                            LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
          LIBUSB_HOTPLUG_ENUMERATE, match.vendor, match.product, LIBUSB_HOTPLUG_MATCH_ANY,
          &LibusbWatch::onHotplug, this, &mHandle);
      mRegistered = true;
    } else {
      // No hot-plug support: report what is present now.
      libusb_device** list = nullptr;
      ssize_t n = libusb_get_device_list(mCtx->get(), &list);
      for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(list[i], &d) == LIBUSB_SUCCESS &&
            d.idVendor == match.vendor && d.idProduct == match.product)
          queue(list[i], true);
      }
      if (list) libusb_free_device_list(list, 1);
    }
  }
  ~LibusbWatch() override {
    // Deregistering comes first so that no new event is queued while the dispatcher shuts down.
    // The join means a watch must not be destroyed from inside its own callbacks, which run on
    // that very thread.
    if (mRegistered) libusb_hotplug_deregister_callback(mCtx->get(), mHandle);
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mStop = true;
      mCond.notify_all();
    }
    if (mThread.joinable()) mThread.join();
  }

 private:
  static int LIBUSB_CALL onHotplug(libusb_context*, libusb_device* dev, libusb_hotplug_event event,
                                   void* user) {
    static_cast<LibusbWatch*>(user)->queue(dev, event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
    return 0;
  }
  void queue(libusb_device* dev, bool arrived) {
    // The reference keeps dev valid until the dispatcher gets to it, after the callback or the
    // device list has let go. dispatch() drops it again, for handled and for left-over events.
    libusb_ref_device(dev);
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.push_back({dev, arrived});
    mCond.notify_all();
  }
  void dispatch() {
    for (;;) {
      std::pair<libusb_device*, bool> ev;
      {
        std::unique_lock<std::mutex> lock(mMutex);
        mCond.wait(lock, [&] { return mStop || !mEvents.empty(); });
        // Stopping wins over waiting events: they are dropped without a notice and their
        // references released after the loop.
        if (mStop) break;
        ev = mEvents.front();
        mEvents.pop_front();
      }
      if (ev.second) {
        auto d = std::make_shared<LibusbDevice>(mCtx, ev.first);
        // Remembered by libusb pointer so that the removal reaches the same object the watcher was
        // given. That object's reference keeps the pointer from being reused for another device in
        // the meantime.
        mKnown[ev.first] = d;
        if (mArrived) mArrived(d);
      } else {
        auto it = mKnown.find(ev.first);
        if (it != mKnown.end()) {
          // Marked before the callback, so present() is already false when the watcher hears of
          // it. The raw pointer passed on is certain to be valid just for the call, as the erase
          // drops the watch's share.
          it->second->markGone();
          if (mRemoved) mRemoved(it->second.get());
          mKnown.erase(it);
        }
      }
      libusb_unref_device(ev.first);
    }
    std::lock_guard<std::mutex> lock(mMutex);
    for (auto& e : mEvents) libusb_unref_device(e.first);
    mEvents.clear();
  }

  std::shared_ptr<Context> mCtx;
  Backend::Arrived mArrived;
  Backend::Removed mRemoved;
  libusb_hotplug_callback_handle mHandle{};
  bool mRegistered = false;
  std::mutex mMutex;
  std::condition_variable mCond;
  std::deque<std::pair<libusb_device*, bool>> mEvents;
  bool mStop = false;
  std::map<libusb_device*, std::shared_ptr<LibusbDevice>> mKnown;  // dispatcher thread only
  std::thread mThread;
};

class LibusbBackend : public Backend {
 public:
  LibusbBackend() : mCtx(std::make_shared<Context>()) {}
  std::vector<std::shared_ptr<Device>> devices(const Match& match) override {
    std::vector<std::shared_ptr<Device>> out;
    if (mCtx->get() == nullptr) return out;
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(mCtx->get(), &list);
    for (ssize_t i = 0; i < n; ++i) {
      libusb_device_descriptor d{};
      // New objects are made at each call. Two calls give two objects for one stick, each with its
      // own open state, and neither is the one a watch hands out.
      if (libusb_get_device_descriptor(list[i], &d) == LIBUSB_SUCCESS &&
          d.idVendor == match.vendor && d.idProduct == match.product)
        out.push_back(std::make_shared<LibusbDevice>(mCtx, list[i]));
    }
    if (list) libusb_free_device_list(list, 1);
    return out;
  }
  std::unique_ptr<Watch> watch(const Match& match, Arrived arrived, Removed removed) override {
    // A null result means libusb could not be initialised, so callers have to test for it.
    if (mCtx->get() == nullptr) return nullptr;
    return std::make_unique<LibusbWatch>(mCtx, match, std::move(arrived), std::move(removed));
  }

 private:
  std::shared_ptr<Context> mCtx;
};

std::mutex gDefaultMutex;
std::shared_ptr<Backend> gDefault;

}  // namespace

std::shared_ptr<Backend> libusbBackend() {
  static std::shared_ptr<Backend> backend = std::make_shared<LibusbBackend>();
  return backend;
}

std::shared_ptr<Backend> defaultBackend() {
  std::lock_guard<std::mutex> lock(gDefaultMutex);
  // The choice is made at first use and then kept; changing the environment variable later has no
  // effect. Passing null to setDefaultBackend clears it, and the next call here chooses afresh.
  if (!gDefault) {
    const char* env = std::getenv("ZEPH_USB_BACKEND");
    gDefault = (env != nullptr && std::strcmp(env, "simulated") == 0) ? simulatedBackend()
                                                                      : libusbBackend();
  }
  return gDefault;
}

void setDefaultBackend(std::shared_ptr<Backend> backend) {
  std::lock_guard<std::mutex> lock(gDefaultMutex);
  gDefault = std::move(backend);
}

}  // namespace zusb
