/*
 * Watches the USB backend for sticks of the given models, keeps a record of each one it manages to
 * set up, and runs transfers on them by index. One thread per model registers a watch; its
 * callbacks add a record or mark it unplugged, then tell the delegate. The transfer methods first
 * fetch a connected record, so an index goes dead on unplugging. mMutex guards the records, the
 * watches and the stop flag, and is released before the delegate is called, because the delegate
 * may call back in here.
 */
#include "USBConnectionManager.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/log/log.h"

// Handles both events, despite its name. The delegate runs with mDelegateMutex held, so
// removeDelegate returns only after a running report has ended, and a delegate must not call
// setDelegate or removeDelegate from inside a report.
void ConnectionDeviceManager::callDelegateDisconnected(CallBackEvent_t event, int index,
                                                       const char* serial, uint32_t vendorId,
                                                       uint32_t productId) {
  std::lock_guard<std::mutex> lock(mDelegateMutex);
  if (event == kConnected) {
    mConnected = true;
    if (mDelegate) mDelegate->Connected(index, serial, vendorId, productId);
  } else {
    mConnected = false;
    if (mDelegate) mDelegate->Disconnected(index);
  }
}

void ConnectionDeviceManager::setDelegate(ConnectionDelegate* delegate) {
  std::lock_guard<std::mutex> lock(mDelegateMutex);
  mDelegate = delegate;
}

void ConnectionDeviceManager::removeDelegate() {
  std::lock_guard<std::mutex> lock(mDelegateMutex);
  mDelegate = nullptr;
}

USBConnectionManagerMacImpl::USBConnectionManagerMacImpl(const USB_DEVICE_INFO* records, int count,
                                                         std::shared_ptr<zusb::Backend> backend,
                                                         ConnectionDelegate* delegate,
                                                         bool startNow)
    : mBackend(std::move(backend)) {
  mDelegate = delegate;
  for (int i = 0; records != nullptr && i < count; ++i) mInfos.push_back(records[i]);
  if (startNow) start();
}

void USBConnectionManagerMacImpl::start() {
  std::lock_guard<std::mutex> lock(mMutex);
  // A second call does nothing while threads exist, and once destruction has begun no thread is
  // started.
  if (!mThreads.empty() || mStop) return;
  for (const USB_DEVICE_INFO& info : mInfos)
    mThreads.emplace_back([this, info] { notificationThread(info); });
}

USBConnectionManagerMacImpl::~USBConnectionManagerMacImpl() {
  {
    // Set under the lock so that a thread between testing mStop and going to sleep cannot miss the
    // notify.
    std::lock_guard<std::mutex> lock(mMutex);
    mStop = true;
  }
  mCond.notify_all();
  for (auto& t : mThreads)
    if (t.joinable()) t.join();
  // The watches are taken only after the joins, since a thread may still be adding one. They are
  // destroyed with mMutex released: a callback in progress needs that mutex, and the destruction
  // waits for the callback.
  std::vector<std::unique_ptr<zusb::Watch>> watches;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    watches.swap(mWatches);
  }
  watches.clear();  // waits for notices in progress
  {
    std::lock_guard<std::mutex> lock(mMutex);
    for (auto& r : mRecords)
      if (r && r->device) r->device->close();
    mRecords.clear();
  }
  std::lock_guard<std::mutex> lock(mAsyncMutex);
  // After this join no completion can run any more.
  for (auto& a : mAsyncReads) a.thread.join();
  mAsyncReads.clear();
}

void USBConnectionManagerMacImpl::notificationThread(USB_DEVICE_INFO info) {
  if (!mBackend) return;
  const zusb::Match match{static_cast<uint16_t>(info.vendorId),
                          static_cast<uint16_t>(info.productId)};
  // Without the reset flag, sticks already present are re-enumerated here; with it, deviceAdded
  // resets the stick after opening instead. The flag therefore has to be set before start() to
  // affect this choice.
  if (!getUseResetDevice()) {
    // A stick left open by an earlier run starts afresh.
    for (auto& dev : mBackend->devices(match)) {
      if (dev->name() != info.modelName) continue;
      if (dev->open(true) != zusb::kOk) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      dev->reEnumerate();
      dev->close();
    }
  }
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mStop) return;
  }
  auto watch = mBackend->watch(
      match, [this, info](std::shared_ptr<zusb::Device> d) { deviceAdded(info, std::move(d)); },
      [this](zusb::Device* d) { deviceRemoved(d); });
  std::unique_lock<std::mutex> lock(mMutex);
  if (watch) mWatches.push_back(std::move(watch));
  // Keeps the thread parked until destruction; if the stop came while the watch was being
  // registered, the wait returns at once.
  mCond.wait(lock, [this] { return mStop; });
}

std::string USBConnectionManagerMacImpl::serialFromDescriptor(const uint8_t* desc,
                                                              uint32_t transferred) {
  std::string out;
  if (desc == nullptr || transferred < 2) return out;
  // UTF-16LE characters after the 2-byte header, as far as both the descriptor's
  // own length and the bytes received allow.
  const uint32_t end = std::min<uint32_t>(desc[0], transferred);
  // With desc[0] = 8 but only 6 bytes received, end is 6: the pairs at 2 and 4 are read, and i = 6
  // fails the test, giving two characters. Testing i + 1 also drops a lone last byte.
  for (uint32_t i = 2; i + 1 < end && out.size() < 127; i += 2) {
    const uint16_t ch = static_cast<uint16_t>(desc[i] | (desc[i + 1] << 8));
    if (ch == 0) break;
    // Anything outside printable ASCII becomes '?', one for each 16-bit unit.
    out.push_back(ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : '?');
  }
  return out;
}

void USBConnectionManagerMacImpl::deviceAdded(const USB_DEVICE_INFO& info,
                                              std::shared_ptr<zusb::Device> device) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mStop) return;
    // One stick at a time: a second one of the same kind is left alone.
    for (auto& r : mRecords)
      if (r && r->connected) return;
  }
  // The record stays private to this call until it is pushed below, so it is filled without the
  // lock and a failed setup leaves no trace in mRecords.
  auto rec = std::make_shared<DeviceRecord>();
  rec->device = device;
  rec->registryName = device->name();
  rec->locationId = device->locationId();
  if (device->open(true) != zusb::kOk) {
    zeph::log::writef(zeph::log::Level::Error, "USB", "cannot open %s", rec->registryName.c_str());
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (getUseResetDevice()) device->reset();
  if (device->useFirstConfiguration() != zusb::kOk || device->claimFirstInterface() != zusb::kOk) {
    // The stick is left aside and the failure reported; the process goes on.
    zeph::log::writef(zeph::log::Level::Error, "USB", "cannot open the interface of %s",
                      rec->registryName.c_str());
    device->close();
    return;
  }
  const int endpoints = device->numEndpoints();
  for (int pipe = 0; pipe <= endpoints; ++pipe) {
    device->resetPipe(pipe);
    device->clearPipeStall(pipe);
  }
  uint8_t desc[512] = {};
  uint32_t got = 0;
  const uint8_t idx = device->serialNumberIndex();
  // Index 0 means the device has no serial string. Otherwise this is a standard GET_DESCRIPTOR for
  // a string in US English; index 3 gives the value 0x0303. If it fails, the serial stays empty
  // and the stick is still reported.
  if (idx != 0 && device->controlRequest(0x80, 6, static_cast<uint16_t>(0x0300 | idx), 0x0409, desc,
                                         sizeof(desc), &got, 1000) >= 0) {
    rec->serial = serialFromDescriptor(desc, got);
  }
  int index;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Records are not erased before destruction, so indexes stay stable: a stick plugged in first
    // gets 0, and after a replug it gets 1.
    index = static_cast<int>(mRecords.size());
    rec->index = index;
    rec->connected = true;
    mRecords.push_back(rec);
  }
  callDelegateDisconnected(kConnected, index, rec->serial.c_str(), info.vendorId, info.productId);
}

void USBConnectionManagerMacImpl::deviceRemoved(zusb::Device* device) {
  std::shared_ptr<DeviceRecord> rec;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Matching only connected records makes a repeated removal notice harmless.
    for (auto& r : mRecords)
      if (r && r->device.get() == device && r->connected) rec = r;
    if (!rec) return;
    // From here record() refuses this index, and deviceAdded can accept another stick.
    rec->connected = false;
  }
  zeph::log::writef(zeph::log::Level::Info, "USB", "%s removed", rec->registryName.c_str());
  rec->device->close();
  callDelegateDisconnected(kDisconnected, rec->index, rec->serial.c_str(), 0, 0);
}

// Returns null for an index out of range or an unplugged stick. The shared pointer keeps the
// device object alive during a transfer, but the stick may still be unplugged meanwhile, so
// callers must check the transfer's own result.
std::shared_ptr<USBConnectionManagerMacImpl::DeviceRecord> USBConnectionManagerMacImpl::record(
    int index) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (index < 0 || index >= static_cast<int>(mRecords.size())) return nullptr;
  auto r = mRecords[static_cast<size_t>(index)];
  return r && r->connected ? r : nullptr;
}

// Counts unplugged sticks too: after one replug the result is 2.
int USBConnectionManagerMacImpl::getNumOfDevices() {
  std::lock_guard<std::mutex> lock(mMutex);
  return static_cast<int>(mRecords.size());
}

int USBConnectionManagerMacImpl::getNumOfEndpoint(int index) {
  auto r = record(index);
  return r ? r->device->numEndpoints() : 0;
}

int USBConnectionManagerMacImpl::usbWriteBulk(int index, int pipe, const uint8_t* bytes,
                                              uint32_t length) {
  auto r = record(index);
  if (!r) return -1;
  uint32_t done = 0;
  while (done < length) {
    int n = r->device->bulkWrite(pipe, bytes + done, length - done, 0);
    // Zero counts as failure, or a stick accepting nothing would keep the loop spinning. Bytes
    // sent before a failure are not reported.
    if (n <= 0) return -1;
    done += static_cast<uint32_t>(n);
  }
  return 0;
}

int USBConnectionManagerMacImpl::usbReadBulk(int index, int pipe, uint8_t* buffer, uint32_t size,
                                             uint32_t* outLength, uint32_t timeoutMs) {
  if (outLength) *outLength = 0;
  auto r = record(index);
  if (!r) return -1;
  return r->device->bulkRead(pipe, buffer, size, outLength, timeoutMs);
}

int USBConnectionManagerMacImpl::usbReadBulkAsync(int index, int pipe, uint8_t* buffer,
                                                  uint32_t size, ReadCompletion completion,
                                                  void* context, bool wait) {
  auto r = record(index);
  if (!r || completion == nullptr) return -1;
  // Must come before the thread starts, or it could wipe out the stop of a quick completion and
  // leave the wait below hanging.
  if (wait) mAsyncStop.reset();  // a stop before this read does not end its wait
  {
    std::lock_guard<std::mutex> lock(mAsyncMutex);
    for (auto it = mAsyncReads.begin(); it != mAsyncReads.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = mAsyncReads.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The thread holds its own reference, so the device outlives the record if need be.
    std::shared_ptr<zusb::Device> device = r->device;
    try {
      mAsyncReads.push_back(
          AsyncRead{std::thread([device, pipe, buffer, size, completion, context, done] {
                      uint32_t got = 0;
                      const int result = device->bulkRead(pipe, buffer, size, &got, 0);
                      completion(context, result, got);
                      // Set last, so the join on a later call finds a thread with nothing left to
                      // do.
                      done->store(true);
                    }),
                    done});
    } catch (const std::system_error&) {
      // The thread could not be started: the completion will not run, and returning here skips a
      // wait that nothing would end.
      return -1;
    }
  }
  // mAsyncMutex is already released, so other reads can be started during the wait.
  if (wait) mAsyncStop.wait();
  return 0;
}

void USBConnectionManagerMacImpl::runLoopStop(int value) {
  if (value == kRunLoopStopAsyncRead) mAsyncStop.set();
}

int USBConnectionManagerMacImpl::usbWriteControl(int index, int, uint8_t requestType,
                                                 uint8_t request, uint16_t value,
                                                 uint16_t indexField, uint8_t* data,
                                                 uint16_t length) {
  auto r = record(index);
  if (!r) return -1;
  uint32_t transferred = 0;
  int result = r->device->controlRequest(requestType, request, value, indexField, data, length,
                                         &transferred, 1000);
  if (result < 0) {
    zeph::log::writef(zeph::log::Level::Warning, "USB", "usbWriteControl returned 0x%08X(0x%08X)",
                      static_cast<unsigned>(result) | 0xE0000000u, static_cast<unsigned>(result));
    return result;
  }
  // The number of bytes transferred is not passed on.
  return 0;
}

// Closes the device but leaves the record connected and sends no report, so usbDeviceOpen can
// reopen the same index.
void USBConnectionManagerMacImpl::disconnect(int index) {
  auto r = record(index);
  if (r) r->device->close();
}

int USBConnectionManagerMacImpl::usbDeviceOpen(int index) {
  auto r = record(index);
  if (!r) return -1;
  return r->device->open(true);
}

int USBConnectionManagerMacImpl::clearPipe(int index) {
  auto r = record(index);
  if (!r) return -1;
  // Pipe 2 is the one USBServer.cpp reads the stick from; its term() relies on this call to end a
  // pending read.
  return r->device->clearPipeStall(2);
}

int USBConnectionManagerMacImpl::getDeviceName(int index, char* buffer, uint32_t size) {
  auto r = record(index);
  if (!r || buffer == nullptr || size == 0) return -1;
  // Cuts a long name to size - 1 characters and always terminates it.
  std::snprintf(buffer, size, "%s", r->registryName.c_str());
  return 0;
}

// An empty result means either no connected stick or one whose serial could not be read.
std::string USBConnectionManagerMacImpl::serialNumber(int index) {
  auto r = record(index);
  return r ? r->serial : std::string();
}
