#include "USBServer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "UsbNotifications.h"
#include "platform/log/log.h"

namespace {

const USB_DEVICE_INFO kStickInfo = {0x0080, 0x3275, "ZEPH-QM200"};
constexpr uint32_t kReadSize = 65535;
constexpr int kStickPipeOut = 1;
constexpr int kStickPipeIn = 2;

void serverReadCallback(void* context, const uint8_t* bytes, uint16_t length) {
  if (context != nullptr && bytes != nullptr && length > 0)
    static_cast<USBServer*>(context)->sendData(bytes, length);
}

}  // namespace

// ---- KR700ConnectionManager ----

KR700ConnectionManager::KR700ConnectionManager(std::shared_ptr<zusb::Backend> backend) {
  // The delegate is set before the search starts, so the first arrival is not missed.
  mUsb = std::make_unique<USBConnectionManagerMacImpl>(&kStickInfo, 1, std::move(backend), this,
                                                       false);
  mUsb->start();
}

KR700ConnectionManager::~KR700ConnectionManager() {
  mUsb->removeDelegate();
  if (mEverConnected.load()) mUsb->disconnect(mIndex.load());
  if (mReadThread.joinable()) mReadThread.join();
  mUsb.reset();
}

void KR700ConnectionManager::setReadPipeReceiveCallBack(void* context, ReadPipeCallBack fn) {
  std::lock_guard<std::mutex> lock(mMutex);
  mReadCb = fn;
  mReadCtx = context;
}

int KR700ConnectionManager::writePipe(const uint8_t* bytes, uint32_t length) {
  if (!mConnected.load()) return -1;
  return mUsb->usbWriteBulk(mIndex.load(), kStickPipeOut, bytes, length);
}

void KR700ConnectionManager::term() {
  mTerminating = true;
  if (!mEverConnected.load()) return;
  // Clearing the stall ends a pending read; repeated briefly in case the read thread
  // was between two reads when it came.
  for (int i = 0; i < 20 && mReading.load(); ++i) {
    mUsb->clearPipe(mIndex.load());
    for (int k = 0; k < 10 && mReading.load(); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void KR700ConnectionManager::getTunerSerialNumber(char* out) {
  if (out == nullptr) return;
  std::lock_guard<std::mutex> lock(mMutex);
  const size_t n = std::min(mRecord.serial.size(), kSerialNumberBufferSize - 1);
  std::memcpy(out, mRecord.serial.data(), n);
  out[n] = '\0';
}

std::string KR700ConnectionManager::getProductName() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mRecord.registryName;
}

void KR700ConnectionManager::Connected(int index, const char* serial, uint32_t vendorId,
                                       uint32_t productId) {
  char name[101] = {};
  mUsb->getDeviceName(index, name, sizeof(name));
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mRecord.connected = true;
    mRecord.serial = serial != nullptr ? serial : "";
    mRecord.registryName = name;
    mRecord.vendorId = vendorId;
    mRecord.productId = productId;
  }
  // A read thread of an earlier connection has ended with its failed read.
  if (mReadThread.joinable()) mReadThread.join();
  mIndex = index;
  mConnected = true;
  mEverConnected = true;
  ntusb::notifyDeviceConnected();
  mReading = true;
  try {
    mReadThread = std::thread([this, index] { readPipeThread(index); });
  } catch (const std::system_error&) {
    mReading = false;
    zeph::log::write(zeph::log::Level::Error, "KR700ConnectionManager",
                     "cannot start the read-pipe thread");
  }
}

void KR700ConnectionManager::Disconnected(int) {
  mConnected = false;
  std::lock_guard<std::mutex> lock(mMutex);
  mRecord.connected = false;
}

void KR700ConnectionManager::readPipeThread(int index) {
  std::vector<uint8_t> buffer(kReadSize);
  while (!mTerminating.load()) {
    std::this_thread::yield();
    uint32_t got = 0;
    int r = mUsb->usbReadBulk(index, kStickPipeIn, buffer.data(), kReadSize, &got, 0);
    if (r != zusb::kOk) break;  // unplugged, closed or stopped: the thread ends
    if (got == 0) continue;
    std::lock_guard<std::mutex> lock(mMutex);
    if (mReadCb) mReadCb(mReadCtx, buffer.data(), static_cast<uint16_t>(got));
  }
  mReading = false;
}

// ---- USBServer ----

USBServer::USBServer(uint16_t port, std::shared_ptr<zusb::Backend> backend) : mPort(port) {
  mStick = std::make_unique<KR700ConnectionManager>(std::move(backend));
  mStick->setReadPipeReceiveCallBack(this, serverReadCallback);
}

USBServer::~USBServer() {
  stop();
  // The stick goes first: its read thread may still be sending to the client.
  mStick.reset();
  std::lock_guard<std::mutex> lock(mClientMutex);
  if (mClientFd >= 0) ::close(mClientFd);
  mClientFd = -1;
  if (mListenFd >= 0) ::close(mListenFd);
  mListenFd = -1;
}

int USBServer::start() {
  if (mListenFd >= 0 || mAcceptThread.joinable()) return -1;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(mPort);
  // Loopback only: nothing off this machine may command the tuner or read its stream.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 5) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  mBoundPort = ntohs(addr.sin_port);
  mListenFd = fd;
  mTerminated = false;
  try {
    mAcceptThread = std::thread([this] { acceptThread(); });
  } catch (const std::system_error& e) {
    ::close(mListenFd);
    mListenFd = -1;
    return e.code().value() != 0 ? e.code().value() : -1;
  }
  ntusb::notifyServerConnectionWait();
  return 0;
}

void USBServer::term() {
  mTerminated = true;
  if (mStick) mStick->term();
}

void USBServer::stop() {
  mTerminated = true;
  if (mAcceptThread.joinable()) mAcceptThread.join();
  dropClient();
}

void USBServer::dropClient() {
  // Only the accept thread (or stop, after it has ended) changes the client socket.
  const int old = mClientFd;
  if (old >= 0) ::shutdown(old, SHUT_RDWR);  // ends a blocked send and the receive thread
  if (mReceiveThread.joinable()) mReceiveThread.join();
  std::lock_guard<std::mutex> lock(mClientMutex);
  if (mClientFd >= 0) ::close(mClientFd);
  mClientFd = -1;
}

void USBServer::acceptThread() {
  for (;;) {
    pollfd p{mListenFd, POLLIN, 0};
    int ready = ::poll(&p, 1, 100);
    if (mTerminated.load()) break;
    if (ready <= 0) continue;

    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    int fd = ::accept4(mListenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) continue;  // retried
    if (mTerminated.load()) {
      ::close(fd);
      break;
    }
    if (peer.sin_family != AF_INET || (ntohl(peer.sin_addr.s_addr) >> 24) != 127) {
      ::close(fd);
      continue;
    }
    // One peer at a time: the earlier connection is closed before the new one relays,
    // so two relays never write to the stick.
    mReplacing = true;
    dropClient();
    mReplacing = false;
    {
      std::lock_guard<std::mutex> lock(mClientMutex);
      mClientFd = fd;
    }
    try {
      mReceiveThread = std::thread([this, fd] { receiveThread(fd); });
    } catch (const std::system_error&) {
      dropClient();
    }
  }
  // A stopped bridge takes no more connections.
  ::close(mListenFd);
  mListenFd = -1;
}

void USBServer::receiveThread(int fd) {
  uint8_t buffer[1024];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      // The client went away; a connection being replaced does not stop the bridge.
      if (!mReplacing.load()) mTerminated = true;
      break;
    }
    if (mTerminated.load()) break;
    mStick->writePipe(buffer, static_cast<uint32_t>(n));
  }
  ::shutdown(fd, SHUT_RDWR);
}

void USBServer::sendData(const uint8_t* bytes, uint32_t length) {
  if (bytes == nullptr || length == 0) return;
  std::lock_guard<std::mutex> lock(mClientMutex);
  if (mClientFd < 0) return;
  uint32_t done = 0;
  while (done < length) {
    ssize_t n = ::send(mClientFd, bytes + done, length - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<uint32_t>(n);
  }
}

void USBServer::getTunerSerialNumber(char* out) {
  if (out == nullptr) return;
  out[0] = '\0';
  if (mStick) mStick->getTunerSerialNumber(out);
}

std::string USBServer::getTunerProductName() { return mStick ? mStick->getProductName() : ""; }
