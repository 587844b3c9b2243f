// What the receiver bridge (`ControlModel`) tells its neighbours and what it is given to make:
// the device, scan and programme-update delegates; the player bridge it makes once the tuner
// link stands; the factory of its receivers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "native/control/Main/LocalTuner/Receiver/ClientMainControl.h"
#include "platform/foundation/value.h"

class IHollisNote;
class IReceiverControl;

namespace zeph::app {

class ControlModel;

// Connection events of the tuner (the control facade implements it). deviceFound comes on the
// thread that reported the link, deviceConnectionSuccessed on the main thread, the others on
// the thread of the event (the main thread, the transport's thread for a lost link).
class DeviceDelegate {
 public:
  virtual ~DeviceDelegate() = default;
  virtual void deviceFound() = 0;
  virtual void deviceConnectionSuccessed() = 0;
  virtual void deviceConnectionFailed(int32_t reason) = 0;
  virtual void deviceDisconnected() = 0;
  virtual void deviceUncommunicatable() = 0;
};

// Channel-scan reports, on the receiver's note thread. Each dictionary holds "model" (the
// reporting bridge, `ControlModel::notificationObject`); progress adds "progress" (the share
// of the wave done, a double) and "channelList" (the channels found so far, `channelValue`s).
class ScanDelegate {
 public:
  virtual ~ScanDelegate() = default;
  virtual void scanBegan(const foundation::Dictionary& info) = 0;
  virtual void scanScanning(const foundation::Dictionary& info) = 0;
  virtual void scanFinished(const foundation::Dictionary& info) = 0;
};

// Told the service id of each programme-guide update, on the receiver's note thread.
class ProgramUpdateDelegate {
 public:
  virtual ~ProgramUpdateDelegate() = default;
  virtual void programUpdateWithServiceId(uint16_t serviceId) = 0;
};

// The player bridge: what is played, and the player interfaces of the current receiver. The
// model makes one when the tuner link stands and ends it (`term`) when the link goes or the
// model stops. It sees every receiver note first, on the note thread. It and its interfaces
// reach the receiver only through `ControlModel::withReceiver`, which keeps the receiver from
// being replaced or destroyed during the call.
class PlayerBridge {
 public:
  virtual ~PlayerBridge() = default;
  virtual void term() = 0;
  virtual void setRecordPath(const std::string& path) = 0;
  virtual void setRecordPathList(const std::vector<std::string>& paths) = 0;
  // The model's receiver after a re-creation (null when the new type was refused).
  virtual void setReceiverControl(IReceiverControl* receiver) = 0;
  virtual void handleHollisNote(const IHollisNote* note) = 0;
  // 1 combined live, 2 ISDB-Tmm live, 3 one-segment recordings, 4 full-segment recordings,
  // 0 nothing played.
  virtual int64_t sourceType() const = 0;
};

using PlayerBridgeFactory =
    std::function<std::shared_ptr<PlayerBridge>(const std::shared_ptr<ControlModel>& model)>;

// Makes and destroys the model's receivers: the receiver control's `ClientMainControl` unless a
// test gives another.
class ReceiverFactory {
 public:
  virtual ~ReceiverFactory() = default;
  // Null for a type no receiver serves or when every slot is taken.
  virtual IReceiverControl* createReceiver(ReceiverCreateParam& param) = 0;
  virtual uint32_t destroyReceiver(IReceiverControl* receiver) = 0;
};

// Null when no factory could be made.
using ReceiverFactoryMaker = std::function<std::unique_ptr<ReceiverFactory>()>;

// The receiver control's own factory.
std::unique_ptr<ReceiverFactory> makeClientMainControlFactory();

}  // namespace zeph::app
