// Finding, opening and talking to the tuner stick over USB.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync/signal.h"
#include "platform/usb/usb_device.h"

// What identifies a stick model.
struct USB_DEVICE_INFO {
  uint32_t productId;
  uint32_t vendorId;
  char modelName[100];
};

class ConnectionDelegate {
 public:
  virtual void Connected(int index, const char* serial, uint32_t vendorId, uint32_t productId) = 0;
  virtual void Disconnected(int index) = 0;
  virtual ~ConnectionDelegate() = default;
};

class ConnectionDeviceManager {
 public:
  enum CallBackEvent_t { kConnected = 0, kDisconnected = 1 };

  // Reports either event to the delegate and keeps the connected flag.
  virtual void callDelegateDisconnected(CallBackEvent_t event, int index, const char* serial,
                                        uint32_t vendorId, uint32_t productId);
  virtual ~ConnectionDeviceManager() = default;
  virtual void setDelegate(ConnectionDelegate* delegate);
  virtual void removeDelegate();
  virtual bool isConnected() const { return mConnected.load(); }
  virtual void disconnect() = 0;
  virtual void setUseResetDevice(bool use) { mUseReset = use; }
  virtual bool getUseResetDevice() const { return mUseReset.load(); }
  virtual int getDeviceName(int index, char* buffer, uint32_t size) = 0;

 protected:
  std::mutex mDelegateMutex;
  ConnectionDelegate* mDelegate = nullptr;
  std::atomic<bool> mConnected{false};
  std::atomic<bool> mUseReset{false};
};

class USBConnectionManager : public ConnectionDeviceManager {
 public:
  // Completion of an asynchronous read: the transfer's result (0 success) and the bytes read.
  typedef void (*ReadCompletion)(void* context, int result, uint32_t length);
  static constexpr int kRunLoopStopAsyncRead = 2;

  virtual int getNumOfDevices() = 0;
  virtual int getNumOfEndpoint(int index) = 0;
  virtual int usbWriteBulk(int index, int pipe, const uint8_t* bytes, uint32_t length) = 0;
  virtual int usbReadBulk(int index, int pipe, uint8_t* buffer, uint32_t size, uint32_t* outLength,
                          uint32_t timeoutMs) = 0;
  // Starts a read whose completion comes on another thread; with wait, returns only once
  // runLoopStop(kRunLoopStopAsyncRead) has been called (by the completion, typically).
  virtual int usbReadBulkAsync(int index, int pipe, uint8_t* buffer, uint32_t size,
                               ReadCompletion completion, void* context, bool wait) = 0;
  virtual int usbWriteControl(int index, int unused, uint8_t requestType, uint8_t request,
                              uint16_t value, uint16_t indexField, uint8_t* data,
                              uint16_t length) = 0;
  using ConnectionDeviceManager::disconnect;
  virtual void disconnect(int index) = 0;
  // kRunLoopStopAsyncRead ends the wait of usbReadBulkAsync; other values do nothing.
  virtual void runLoopStop(int value) = 0;
  virtual int usbDeviceOpen(int index) = 0;
  virtual int clearPipe(int index) = 0;
};

// The USB implementation over the platform's USB layer (libusb or the simulated bus).
class USBConnectionManagerMacImpl : public USBConnectionManager {
 public:
  USBConnectionManagerMacImpl(const USB_DEVICE_INFO* records, int count,
                              std::shared_ptr<zusb::Backend> backend = zusb::defaultBackend(),
                              ConnectionDelegate* delegate = nullptr, bool startNow = true);
  ~USBConnectionManagerMacImpl() override;
  // Starts looking for the sticks (once); for an owner that must finish its own
  // construction before the first report can reach it.
  void start();

  int getNumOfDevices() override;
  int getNumOfEndpoint(int index) override;
  int usbWriteBulk(int index, int pipe, const uint8_t* bytes, uint32_t length) override;
  int usbReadBulk(int index, int pipe, uint8_t* buffer, uint32_t size, uint32_t* outLength,
                  uint32_t timeoutMs) override;
  // -1 when the stick is not connected or the completion is null; the buffer must stay valid
  // until the completion has run.
  int usbReadBulkAsync(int index, int pipe, uint8_t* buffer, uint32_t size,
                       ReadCompletion completion, void* context, bool wait) override;
  // 0 on success, -1 when not connected, the transfer's error otherwise (never throws).
  int usbWriteControl(int index, int unused, uint8_t requestType, uint8_t request, uint16_t value,
                      uint16_t indexField, uint8_t* data, uint16_t length) override;
  void disconnect() override { disconnect(0); }
  void disconnect(int index) override;
  void runLoopStop(int value) override;
  int usbDeviceOpen(int index) override;
  int clearPipe(int index) override;
  int getDeviceName(int index, char* buffer, uint32_t size) override;
  std::string serialNumber(int index);

  // Reads the serial-number string descriptor; the text is bounded by the bytes the
  // transfer actually returned.
  static std::string serialFromDescriptor(const uint8_t* desc, uint32_t transferred);

 private:
  struct DeviceRecord {
    std::shared_ptr<zusb::Device> device;
    std::string registryName;
    uint32_t locationId = 0;
    int index = 0;
    std::string serial;
    bool connected = false;
  };
  void notificationThread(USB_DEVICE_INFO info);
  void deviceAdded(const USB_DEVICE_INFO& info, std::shared_ptr<zusb::Device> device);
  void deviceRemoved(zusb::Device* device);
  std::shared_ptr<DeviceRecord> record(int index);

  std::shared_ptr<zusb::Backend> mBackend;
  std::vector<USB_DEVICE_INFO> mInfos;
  std::mutex mMutex;
  std::condition_variable mCond;
  bool mStop = false;
  std::vector<std::shared_ptr<DeviceRecord>> mRecords;  // by index
  std::vector<std::unique_ptr<zusb::Watch>> mWatches;
  std::vector<std::thread> mThreads;
  // Asynchronous reads: each runs on a thread of its own, joined once it has finished (at the
  // next read, or at destruction, where closing the devices ends a pending read).
  struct AsyncRead {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mAsyncMutex;
  std::vector<AsyncRead> mAsyncReads;
  zeph::sync::Signal mAsyncStop;
};
