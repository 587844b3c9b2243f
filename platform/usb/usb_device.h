// USB access to the tuner stick: matching by vendor and product id, arrival and
// removal notices (devices already present included), exclusive open,
// re-enumeration, configuration, pipes, bulk and control transfers.
// Back ends: libusb-1.0 for real sticks, a simulated bus for tests and for running
// without hardware. Callers never see which one runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zusb {

// Results: 0 or a byte count for success, negative for failure.
constexpr int kOk = 0;
constexpr int kErrIo = -1;
constexpr int kErrInvalid = -2;
constexpr int kErrAccess = -3;
constexpr int kErrNoDevice = -4;
constexpr int kErrNotFound = -5;
constexpr int kErrBusy = -6;
constexpr int kErrTimeout = -7;
constexpr int kErrPipe = -9;      // stalled pipe
constexpr int kErrAborted = -10;  // a pending transfer ended by clearPipeStall or close
constexpr int kErrNotOpen = -11;

struct Match {
  uint16_t vendor = 0;
  uint16_t product = 0;
};

// One device. Pipe 0 is the control pipe; pipes 1.. are the endpoints of the
// claimed interface in descriptor order.
class Device {
 public:
  virtual ~Device() = default;
  virtual uint16_t vendorId() const = 0;
  virtual uint16_t productId() const = 0;
  virtual std::string name() const = 0;  // the product name the device reports
  virtual uint32_t locationId() const = 0;
  virtual bool present() const = 0;

  virtual int open(bool seize) = 0;  // exclusive; kErrBusy when another holder has it
  virtual void close() = 0;
  virtual int reEnumerate() = 0;
  virtual int reset() = 0;
  virtual int useFirstConfiguration() = 0;
  virtual int claimFirstInterface() = 0;
  virtual int numEndpoints() = 0;
  virtual int resetPipe(int pipe) = 0;
  virtual int clearPipeStall(int pipe) = 0;  // also ends a read pending on that pipe
  // Bytes written, or negative.
  virtual int bulkWrite(int pipe, const uint8_t* data, uint32_t length, uint32_t timeoutMs) = 0;
  // Reads what arrives (at most size bytes); timeoutMs 0 waits without limit.
  virtual int bulkRead(int pipe, uint8_t* buffer, uint32_t size, uint32_t* got,
                       uint32_t timeoutMs) = 0;
  // A request on the default pipe; transferred receives the byte count.
  virtual int controlRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                             uint8_t* data, uint16_t length, uint32_t* transferred,
                             uint32_t timeoutMs) = 0;
  virtual uint8_t serialNumberIndex() = 0;
};

// Keeps a registration alive; destroying it stops the notices.
class Watch {
 public:
  virtual ~Watch() = default;
};

class Backend {
 public:
  using Arrived = std::function<void(std::shared_ptr<Device>)>;
  using Removed = std::function<void(Device*)>;
  virtual ~Backend() = default;
  virtual std::vector<std::shared_ptr<Device>> devices(const Match& match) = 0;
  // Calls arrived for every matching device present now and for each that comes
  // later, and removed when one goes; on a thread of the back end.
  virtual std::unique_ptr<Watch> watch(const Match& match, Arrived arrived, Removed removed) = 0;
};

std::shared_ptr<Backend> libusbBackend();
std::shared_ptr<Backend> simulatedBackend();
// The back end in use: the simulated one when ZEPH_USB_BACKEND=simulated or after
// setDefaultBackend, libusb otherwise.
std::shared_ptr<Backend> defaultBackend();
void setDefaultBackend(std::shared_ptr<Backend> backend);

namespace sim {

// The device side of a simulated device: what a simulated stick implements.
class Gadget {
 public:
  virtual ~Gadget() = default;
  virtual uint16_t vendorId() const = 0;
  virtual uint16_t productId() const = 0;
  virtual std::string name() const = 0;
  virtual std::string serialNumber() const = 0;
  virtual int numEndpoints() const { return 2; }
  // Host to device on pipe 1. Bytes taken, or negative.
  virtual int bulkOut(const uint8_t* data, uint32_t length) = 0;
  // Device to host on pipe 2: waits for bytes (timeoutMs 0: without limit).
  virtual int bulkIn(uint8_t* buffer, uint32_t size, uint32_t* got, uint32_t timeoutMs) = 0;
  // Ends a pending bulkIn with kErrAborted (a stall cleared by the host).
  virtual void abortIn() = 0;
  // Called when the gadget is unplugged or the host closes it.
  virtual void detached() {}
  virtual void reEnumerated() {}
};

// Plugs a gadget into the simulated bus: watchers get an arrival notice.
void plug(std::shared_ptr<Gadget> gadget);
// Removes it: pending and later transfers fail with kErrNoDevice, watchers get a removal.
void unplug(Gadget* gadget);

}  // namespace sim

}  // namespace zusb
