// A discovered tuner as the connection views show it. Nothing here discovers network tuners,
// so nothing makes one yet.
#pragma once

#include <string>

namespace zeph::app {

class TunerDevice {
 public:
  TunerDevice(std::string modelName, std::string serialNumber, std::string udn,
              std::string networkInterface, std::string friendlyName)
      : modelName_(std::move(modelName)),
        serialNumber_(std::move(serialNumber)),
        udn_(std::move(udn)),
        networkInterface_(std::move(networkInterface)),
        friendlyName_(std::move(friendlyName)) {}

  const std::string& modelName() const { return modelName_; }
  const std::string& serialNumber() const { return serialNumber_; }
  const std::string& udn() const { return udn_; }
  const std::string& networkInterface() const { return networkInterface_; }
  const std::string& friendlyName() const { return friendlyName_; }

  // The same tuner: model, serial number and UDN equal (interface and name do not count).
  bool isEqualTo(const TunerDevice& other) const {
    return this == &other || (modelName_ == other.modelName_ &&
                              serialNumber_ == other.serialNumber_ && udn_ == other.udn_);
  }

 private:
  const std::string modelName_;
  const std::string serialNumber_;
  const std::string udn_;
  const std::string networkInterface_;
  const std::string friendlyName_;
};

}  // namespace zeph::app
