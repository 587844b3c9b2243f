// The socket bridge between the tuner transport and the USB bridge server: it owns the bridge
// (which opens the tuner stick and listens on loopback once the stick is there), connects the
// transport's byte streams to it, and tells its connection delegate when the link stands or
// when no stick came within 3.0 s of its creation.
#pragma once

#include <cstdint>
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

  // The manager of the process: the bridge on kBridgePort over the default USB back end,
  // created on first use.
  static USBManager& sharedInstance();

  // A manager of its own (tests and tools); port 0 lets the bridge take any free port, which
  // the transport is then connected to. The 3.0 s check is armed on the main executor now.
  explicit USBManager(uint16_t port = kBridgePort,
                      std::shared_ptr<zusb::Backend> backend = zusb::defaultBackend());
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

  // The serial number and product name of the opened stick; empty without one.
  std::string tunerSerialNumber();
  std::string tunerProductName();
  // A recording's thumbnail through the transport; nothing when there is none.
  std::optional<foundation::Data> getThumbnail(const std::string& path, int64_t programNo);

  // The bridge's bound port, 0 while it does not listen.
  uint16_t port();
  // Whether the transport has a connection to the bridge now.
  bool isConnected();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zeph::app
