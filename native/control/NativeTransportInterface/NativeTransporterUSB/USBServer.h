// The USB bridge: relays the bytes of one loopback TCP client to the stick's bulk-out
// pipe and the stick's bulk-in bytes back to that client.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "USBConnectionManager.h"

// The size of the caller's buffer for the tuner's serial number.
constexpr size_t kSerialNumberBufferSize = 100;

// Owns the stick: opens it when it arrives and runs the read-pipe thread.
class KR700ConnectionManager : public ConnectionDelegate {
 public:
  typedef void (*ReadPipeCallBack)(void* context, const uint8_t* bytes, uint16_t length);

  explicit KR700ConnectionManager(std::shared_ptr<zusb::Backend> backend = zusb::defaultBackend());
  ~KR700ConnectionManager() override;
  KR700ConnectionManager(const KR700ConnectionManager&) = delete;
  KR700ConnectionManager& operator=(const KR700ConnectionManager&) = delete;

  void setReadPipeReceiveCallBack(void* context, ReadPipeCallBack fn);
  int writePipe(const uint8_t* bytes, uint32_t length);
  void term();
  // Copies the serial number (empty before the first connection) as a NUL-terminated text into
  // out, a buffer of kSerialNumberBufferSize bytes; a longer serial number is cut short.
  void getTunerSerialNumber(char* out);
  // The product name the opened stick reports; empty before the first connection.
  std::string getProductName();
  bool isConnected() const { return mConnected.load(); }
  // True while the read-pipe thread runs.
  bool isReading() const { return mReading.load(); }

  void Connected(int index, const char* serial, uint32_t vendorId, uint32_t productId) override;
  void Disconnected(int index) override;

 private:
  void readPipeThread(int index);

  std::mutex mMutex;
  ReadPipeCallBack mReadCb = nullptr;
  void* mReadCtx = nullptr;
  std::atomic<int> mIndex{-1};
  std::atomic<bool> mConnected{false};
  std::atomic<bool> mReading{false};
  std::atomic<bool> mEverConnected{false};
  std::atomic<bool> mTerminating{false};
  struct {
    bool connected = false;
    std::string registryName;
    uint32_t vendorId = 0;
    uint32_t productId = 0;
    std::string serial;
  } mRecord;
  std::thread mReadThread;
  std::unique_ptr<USBConnectionManagerMacImpl> mUsb;  // last: made after the fields it calls into
};

class USBServer {
 public:
  static constexpr uint16_t kDefaultPort = 12345;

  // port 0 takes any free port (see getPort after start).
  explicit USBServer(uint16_t port = kDefaultPort,
                     std::shared_ptr<zusb::Backend> backend = zusb::defaultBackend());
  ~USBServer();
  USBServer(const USBServer&) = delete;
  USBServer& operator=(const USBServer&) = delete;

  // Listens on 127.0.0.1 only. 0, -1 when the port cannot be bound, or the error of
  // starting the accept thread.
  int start();
  void term();
  void stop();
  void sendData(const uint8_t* bytes, uint32_t length);
  // out: kSerialNumberBufferSize bytes (see KR700ConnectionManager).
  void getTunerSerialNumber(char* out);
  // The opened stick's product name (see KR700ConnectionManager).
  std::string getTunerProductName();
  uint16_t getPort() const { return mBoundPort.load(); }
  bool isTerminated() const { return mTerminated.load(); }
  KR700ConnectionManager* stick() { return mStick.get(); }

 private:
  void acceptThread();
  void receiveThread(int fd);
  void dropClient();

  const uint16_t mPort;
  std::atomic<uint16_t> mBoundPort{0};
  std::atomic<bool> mTerminated{false};
  int mListenFd = -1;
  std::mutex mClientMutex;  // guards mClientFd against a close while sending
  int mClientFd = -1;       // written by the accept thread (and stop) only
  std::thread mAcceptThread;
  std::thread mReceiveThread;
  std::atomic<bool> mReplacing{false};
  std::unique_ptr<KR700ConnectionManager> mStick;
};
