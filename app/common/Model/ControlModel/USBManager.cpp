#include "USBManager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "app/common/Log/TQLog.h"
#include "native/control/NativeTransportInterface/NativeTransporterUSB/USBServer.h"
#include "native/control/NativeTransportInterface/NativeTransporterUSB/UsbNotifications.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/observer_token.h"
#include "platform/runloop/runloop.h"

namespace zeph::app {

namespace {

constexpr auto kConnectCheckDelay = std::chrono::milliseconds(3000);

int connectLoopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A call to the connection delegate.
struct DelegateCall {
  enum Kind { kConnected, kConnectFailed } kind;
  int32_t reason = 0;
};

}  // namespace

struct USBManager::State {
  uint16_t port = USBManager::kBridgePort;
  bool tunerSim = false;  // the bridge is a tuner-sim's on port, none is made here
  std::string tunerSimProduct;
  std::string tunerSimSerial;
  std::shared_ptr<zusb::Backend> backend;
  std::string timerTag;

  // The streams made for one transport on a connection to one bridge.
  struct Link {
    INativeTransport* transport = nullptr;
    std::unique_ptr<zrl::ReadStream> in;
    std::unique_ptr<zrl::WriteStream> out;
    uint64_t serverGeneration = 0;
  };

  std::mutex connectMutex;  // serialises connections; taken before m
  std::mutex m;             // guards what follows
  std::unique_ptr<USBServer> server;
  uint64_t serverGeneration = 0;
  bool stickReported = false;
  INativeTransport* transport = nullptr;
  std::vector<Link> links;  // the current transport's last, and any not released yet

  // The bridge posts its notices on the thread that starts it, which may hold m: the queue has
  // a lock of its own.
  std::mutex queueMutex;
  std::unique_ptr<foundation::SerialQueue> queue;  // null once the manager is gone

  // The delegate: one registration, whose removal waits for its call in flight.
  foundation::detail::ObserverList<DelegateCall> delegateCalls;
  std::mutex delegateMutex;  // guards the token's replacement
  foundation::ObserverToken delegateToken;
  USBConnectionDelegate* delegate = nullptr;  // which one the token calls

  int didConnectHandle = 0;
  int connectionWaitHandle = 0;

  void post(std::function<void()> block) {
    std::lock_guard lock(queueMutex);
    if (queue) queue->post(std::move(block));
  }

  // Whether the current transport's streams lead to the bridge that runs now.
  bool connectedLocked() const {
    if (tunerSim)
      return transport && !links.empty() && links.back().transport == transport && links.back().in;
    return transport && server && !server->isTerminated() && !links.empty() &&
           links.back().transport == transport && links.back().in &&
           links.back().serverGeneration == serverGeneration;
  }

  // Makes the bridge when there is none or it has ended, and starts it when the stick is open.
  void startBridgeLocked() {
    if (tunerSim) return;
    if (!server) {
      server = std::make_unique<USBServer>(port, backend);
      ++serverGeneration;
    }
    if (server->getPort() == 0 && !server->isTerminated() && server->stick()->isConnected()) {
      if (server->start() != 0) TQLog("USBManager: the bridge could not listen on port %u", port);
    }
  }

  void stickReportedNow() {
    std::lock_guard lock(m);
    stickReported = true;
    if (server && !server->isTerminated()) startBridgeLocked();
  }

  // Connects the transport to the listening bridge (once per bridge); true when it did.
  bool connect() {
    std::lock_guard serial(connectMutex);
    INativeTransport* t = nullptr;
    uint16_t bound = 0;
    uint64_t generation = 0;
    {
      std::lock_guard lock(m);
      if (!transport || connectedLocked()) return false;
      if (!tunerSim && (!server || server->isTerminated() || server->getPort() == 0)) return false;
      t = transport;
      bound = tunerSim ? port : server->getPort();
      generation = serverGeneration;
    }
    const int fd = connectLoopback(bound);
    if (fd < 0) {
      TQLog("USBManager: no connection to 127.0.0.1:%u", bound);
      return false;
    }
    Link link;
    link.transport = t;
    link.serverGeneration = generation;
    zrl::createStreamPairWithSocket(fd, &link.in, &link.out);
    if (!link.in || !link.out) return false;
    t->setStream(link.in.get(), link.out.get());
    std::vector<Link> old;
    {
      std::lock_guard lock(m);
      // The transport has let go of its earlier streams.
      for (auto it = links.begin(); it != links.end();) {
        if (it->transport == t) {
          old.push_back(std::move(*it));
          it = links.erase(it);
        } else {
          ++it;
        }
      }
      links.push_back(std::move(link));
    }
    return true;
  }

  void tellConnected() { delegateCalls.notify(DelegateCall{DelegateCall::kConnected, 0}); }

  void check() {
    if (tunerSim) {
      // The tuner-sim may have begun to serve since the transport was given.
      if (connect()) {
        TQLog("USBManager: connected to the tuner-sim on 127.0.0.1:%u", port);
        tellConnected();
        return;
      }
      bool connected = false;
      {
        std::lock_guard lock(m);
        connected = connectedLocked();
      }
      if (!connected)
        delegateCalls.notify(
            DelegateCall{DelegateCall::kConnectFailed, USBManager::kReasonNotFound});
      return;
    }
    bool reported = false;
    {
      std::lock_guard lock(m);
      reported = stickReported || connectedLocked() ||
                 (server && server->stick() && server->stick()->isConnected());
    }
    if (!reported)
      delegateCalls.notify(DelegateCall{DelegateCall::kConnectFailed, USBManager::kReasonNotFound});
  }
};

namespace {
std::mutex gSharedMutex;
std::function<std::unique_ptr<USBManager>()> gSharedMaker;  // under gSharedMutex
bool gSharedMade = false;                                   // under gSharedMutex
}  // namespace

USBManager& USBManager::sharedInstance() {
  // Never destroyed: transports of models still alive at exit may hold its streams.
  static USBManager* shared = [] {
    std::function<std::unique_ptr<USBManager>()> maker;
    {
      std::lock_guard lock(gSharedMutex);
      gSharedMade = true;
      maker = std::move(gSharedMaker);
    }
    std::unique_ptr<USBManager> made = maker ? maker() : nullptr;
    return made ? made.release() : new USBManager();
  }();
  return *shared;
}

bool USBManager::setSharedInstanceMaker(std::function<std::unique_ptr<USBManager>()> maker) {
  std::lock_guard lock(gSharedMutex);
  if (gSharedMade) return false;
  gSharedMaker = std::move(maker);
  return true;
}

USBManager::USBManager(TunerSimBridge bridge) : state_(std::make_shared<State>()) {
  state_->port = bridge.port;
  state_->tunerSim = true;
  state_->tunerSimProduct = std::move(bridge.productName);
  state_->tunerSimSerial = std::move(bridge.serialNumber);
  char tag[64];
  std::snprintf(tag, sizeof tag, "USBManager.check.%p", static_cast<void*>(state_.get()));
  state_->timerTag = tag;
  state_->queue = std::make_unique<foundation::SerialQueue>("USBManager");
}

USBManager::USBManager(uint16_t port, std::shared_ptr<zusb::Backend> backend)
    : state_(std::make_shared<State>()) {
  state_->port = port;
  state_->backend = std::move(backend);
  char tag[64];
  std::snprintf(tag, sizeof tag, "USBManager.check.%p", static_cast<void*>(state_.get()));
  state_->timerTag = tag;
  state_->queue = std::make_unique<foundation::SerialQueue>("USBManager");
  std::weak_ptr<State> weak = state_;
  // Observed before the bridge exists, so that its first notices are not missed. The notices
  // come on the bridge's threads; the work is done on the manager's queue.
  state_->didConnectHandle =
      ntusb::addObserver(ntusb::kUSBDidConnectNotification, [weak](const std::string&) {
        if (auto s = weak.lock())
          s->post([weak] {
            if (auto s = weak.lock()) s->stickReportedNow();
          });
      });
  state_->connectionWaitHandle =
      ntusb::addObserver(ntusb::kServerConnectionWaitNotification, [weak](const std::string&) {
        if (auto s = weak.lock())
          s->post([weak] {
            if (auto s = weak.lock(); s && s->connect()) {
              TQLog("USBManager: connected again to the bridge");
              s->tellConnected();
            }
          });
      });
  {
    std::lock_guard lock(state_->m);
    state_->startBridgeLocked();
  }
  foundation::mainExecutor().postAfter(
      kConnectCheckDelay,
      [weak] {
        if (auto s = weak.lock()) s->check();
      },
      state_->timerTag);
}

USBManager::~USBManager() {
  if (state_->didConnectHandle) ntusb::removeObserver(state_->didConnectHandle);
  if (state_->connectionWaitHandle) ntusb::removeObserver(state_->connectionWaitHandle);
  foundation::mainExecutor().cancel(state_->timerTag);
  setConnectionDelegate(nullptr);
  std::unique_ptr<USBServer> server;
  std::unique_ptr<foundation::SerialQueue> queue;
  std::vector<State::Link> links;
  {
    std::lock_guard lock(state_->queueMutex);
    queue = std::move(state_->queue);
  }
  // The queue's block in flight ends before the bridge goes.
  queue.reset();
  {
    std::lock_guard lock(state_->m);
    server = std::move(state_->server);
    links = std::move(state_->links);
    state_->transport = nullptr;
  }
  server.reset();
}

void USBManager::setConnectionDelegate(USBConnectionDelegate* delegate) {
  std::lock_guard lock(state_->delegateMutex);
  state_->delegateToken.reset();
  state_->delegate = delegate;
  if (!delegate) return;
  state_->delegateToken = state_->delegateCalls.add([delegate](const DelegateCall& call) {
    if (call.kind == DelegateCall::kConnected)
      delegate->Connected();
    else
      delegate->ConnectFailed(call.reason);
  });
}

void USBManager::removeConnectionDelegate(USBConnectionDelegate* delegate) {
  std::lock_guard lock(state_->delegateMutex);
  if (state_->delegate != delegate) return;
  state_->delegateToken.reset();
  state_->delegate = nullptr;
}

void USBManager::setNativeTransportImpl(INativeTransport* transport) {
  if (state_->tunerSim) {
    foundation::mainExecutor().cancel(state_->timerTag);
    {
      std::lock_guard lock(state_->m);
      state_->transport = transport;
    }
    if (!transport) return;
    if (state_->connect()) {
      TQLog("USBManager: connected to the tuner-sim on 127.0.0.1:%u", state_->port);
      state_->tellConnected();
      return;
    }
    std::weak_ptr<State> weak = state_;
    foundation::mainExecutor().postAfter(
        kConnectCheckDelay,
        [weak] {
          if (auto s = weak.lock()) s->check();
        },
        state_->timerTag);
    return;
  }
  std::unique_ptr<USBServer> ended;
  {
    std::lock_guard lock(state_->m);
    state_->transport = transport;
    if (state_->server && state_->server->isTerminated()) ended = std::move(state_->server);
  }
  // An ended bridge closes the stick before a new one opens it.
  ended.reset();
  {
    std::lock_guard lock(state_->m);
    if (transport) state_->startBridgeLocked();
  }
  if (transport && state_->connect()) {
    TQLog("USBManager: connected to the bridge");
    state_->tellConnected();
  }
}

void USBManager::releaseNativeTransportImpl(INativeTransport* transport) {
  if (!transport) return;
  std::vector<State::Link> gone;
  // A connection under way ends first; none starts for this transport after this.
  std::lock_guard serial(state_->connectMutex);
  {
    std::lock_guard lock(state_->m);
    if (state_->transport == transport) {
      state_->transport = nullptr;
      // A tuner-sim's check was for this transport.
      if (state_->tunerSim) foundation::mainExecutor().cancel(state_->timerTag);
    }
    for (auto it = state_->links.begin(); it != state_->links.end();) {
      if (it->transport == transport) {
        gone.push_back(std::move(*it));
        it = state_->links.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The transport lets go of the streams before they close.
  if (!gone.empty()) transport->setStream(nullptr, nullptr);
}

void USBManager::setPath(const char* path) {
  INativeTransport* t = nullptr;
  {
    std::lock_guard lock(state_->m);
    t = state_->transport;
  }
  if (t) t->setPath(path);
}

void USBManager::term() {
  std::lock_guard lock(state_->m);
  if (state_->server) state_->server->term();
}

std::string USBManager::tunerSerialNumber() {
  char serial[kSerialNumberBufferSize] = {};
  std::lock_guard lock(state_->m);
  // A tuner-sim's manager has no bridge of its own to read the stick's descriptor from.
  if (state_->tunerSim) return state_->connectedLocked() ? state_->tunerSimSerial : std::string();
  if (state_->server) state_->server->getTunerSerialNumber(serial);
  return serial;
}

std::string USBManager::tunerProductName() {
  std::lock_guard lock(state_->m);
  if (state_->tunerSim) return state_->connectedLocked() ? state_->tunerSimProduct : std::string();
  if (!state_->server || !state_->server->stick() || !state_->server->stick()->isConnected())
    return {};
  return state_->server->getTunerProductName();
}

std::optional<foundation::Data> USBManager::getThumbnail(const std::string& path,
                                                         int64_t programNo) {
  INativeTransport* t = nullptr;
  {
    std::lock_guard lock(state_->m);
    t = state_->transport;
  }
  if (!t) return std::nullopt;
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  const NtErrorCode_t r = t->getThumbnail(path.c_str(), programNo, &bytes, &length);
  std::unique_ptr<uint8_t[]> owned(bytes);  // made with array-new by the transport
  if (r != kNtSuccess || !bytes || length == 0) return std::nullopt;
  return foundation::Data(bytes, bytes + length);
}

uint16_t USBManager::port() {
  std::lock_guard lock(state_->m);
  if (state_->tunerSim) return state_->port;
  return state_->server && !state_->server->isTerminated() ? state_->server->getPort() : 0;
}

bool USBManager::isConnected() {
  std::lock_guard lock(state_->m);
  return state_->connectedLocked();
}

}  // namespace zeph::app
