// The socket bridge between the tuner transport and the USB bridge server: it owns the bridge
// (which opens the tuner stick and listens on loopback once the stick is there), connects the
// transport's byte streams to it, and tells its connection delegate when the link stands or
// when no stick came within 3.0 s of its creation. A manager of a tuner-sim makes no bridge: the
// tuner-sim serves one on a loopback port, to which each transport is connected.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "native/control/NativeTransportInterface/INativeTransport.h"
#include "platform/foundation/value.h"
#include "platform/usb/usb_device.h"

namespace zeph::app {

// What the USB manager tells about the tuner link (the receiver bridge implements it).
class USBConnectionDelegate {
 public:
  virtual ~USBConnectionDelegate() = default;
  // The transport has a standing connection to the bridge.
  virtual void Connected() = 0;
  // No tuner link; 4: no tuner was reported within 3.0 s.
  virtual void ConnectFailed(int32_t reason) = 0;
  virtual void Disconnected() = 0;
  virtual void Uncommunicatable() = 0;
};

class USBManager {
 public:
  static constexpr uint16_t kBridgePort = 12345;
  static constexpr int32_t kReasonNotFound = 4;

  // The manager of the process: the bridge on kBridgePort over the default USB back end (or
  // what the maker given before makes), created on first use.
  static USBManager& sharedInstance();
  // Before the first sharedInstance(): how the process's manager is made (a tuner-sim's for the
  // application's --tuner-sim-port, tests' own). False, and nothing changed, once it was made.
  static bool setSharedInstanceMaker(std::function<std::unique_ptr<USBManager>()> maker);

  // A manager of its own (tests and tools); port 0 lets the bridge take any free port, which
  // the transport is then connected to. The 3.0 s check is armed on the main executor now.
  explicit USBManager(uint16_t port = kBridgePort,
                      std::shared_ptr<zusb::Backend> backend = zusb::defaultBackend());
  // The manager of a tuner-sim that serves the bridge on 127.0.0.1:port: no bridge of its own
  // and no stick opened here. Each transport given is connected to that port (Connected from
  // inside setNativeTransportImpl); when that fails, the check 3.0 s later tries once more and
  // reports ConnectFailed 4 when no connection stands then.
  // While connected, the stick's product name and serial number are the simulated stick's (the
  // stick's USB descriptors stay in the tuner-sim's process; its protocol does not carry them).
  struct TunerSimBridge {
    uint16_t port = 0;
    std::string productName = "ZEPH-QM200";
    std::string serialNumber = "ZQ200SIM0001";
  };
  explicit USBManager(TunerSimBridge bridge);
  ~USBManager();
  USBManager(const USBManager&) = delete;
  USBManager& operator=(const USBManager&) = delete;

  // Not owned. Clearing or replacing it waits for a call to the old delegate in flight on
  // another thread.
  void setConnectionDelegate(USBConnectionDelegate* delegate);
  // Clears the delegate when it is this one (as setConnectionDelegate(nullptr)).
  void removeConnectionDelegate(USBConnectionDelegate* delegate);

  // Stores the transport (not owned) and connects it to the bridge at once when the bridge
  // listens; the delegate's Connected then comes from inside this call. A bridge ended by
  // `term` (or by its client going away) is made again first. Whenever the bridge (again)
  // listens later, the transport is connected anew and Connected comes on the manager's own
  // thread. Nothing is reported when a connection fails.
  void setNativeTransportImpl(INativeTransport* transport);
  // Forgets the transport (a connection under way ends first, none starts after) and frees the
  // streams made for it, unbinding them from it first.
  void releaseNativeTransportImpl(INativeTransport* transport);

  void setPath(const char* path);
  // Ends the bridge: it closes the stick and takes no more connections.
  void term();

  // The serial number and product name of the opened stick; empty without one (and with a
  // tuner-sim, whose stick is opened in its own process).
  std::string tunerSerialNumber();
  std::string tunerProductName();
  // A recording's thumbnail through the transport; nothing when there is none.
  std::optional<foundation::Data> getThumbnail(const std::string& path, int64_t programNo);

  // The bridge's bound port, 0 while it does not listen (a tuner-sim's port).
  uint16_t port();
  // Whether the transport has a connection to the bridge now.
  bool isConnected();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zeph::app
