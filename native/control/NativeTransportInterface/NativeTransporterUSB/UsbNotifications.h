// The two notices of the USB bridge ("USBDidConnectNotification" when the stick has
// been opened, "ServerConnectionWaitNotification" when the bridge listens), posted to
// whoever observes them in this process. Observers run on the posting thread.
#pragma once

#include <functional>
#include <string>

namespace ntusb {

constexpr const char* kUSBDidConnectNotification = "USBDidConnectNotification";
constexpr const char* kServerConnectionWaitNotification = "ServerConnectionWaitNotification";

using Observer = std::function<void(const std::string& name)>;
int addObserver(const std::string& name, Observer observer);  // returns a handle
void removeObserver(int handle);
void post(const std::string& name);

void notifyDeviceConnected();
void notifyServerConnectionWait();

}  // namespace ntusb
