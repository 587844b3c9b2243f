/*
 * Keeps one process-wide table of observers keyed by handle and, on a post, calls those whose name
 * matches.
 */
#include "UsbNotifications.h"

#include <map>
#include <mutex>
#include <vector>

namespace ntusb {

namespace {
struct Entry {
  std::string name;
  Observer observer;
};
std::mutex gMutex;
std::map<int, Entry>& observers() {
  static std::map<int, Entry> m;
  return m;
}
int gNext = 0;
}  // namespace

int addObserver(const std::string& name, Observer observer) {
  std::lock_guard<std::mutex> lock(gMutex);
  // The counter is raised first, so the first handle is 1.
  observers()[++gNext] = Entry{name, std::move(observer)};
  return gNext;
}

void removeObserver(int handle) {
  std::lock_guard<std::mutex> lock(gMutex);
  observers().erase(handle);
}

void post(const std::string& name) {
  // Matches are copied under the lock and called after it is released, so an observer can itself
  // add or remove observers without deadlock.
  std::vector<Observer> call;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    for (auto& [id, e] : observers())
      if (e.name == name) call.push_back(e.observer);
  }
  for (auto& o : call) o(name);
}

void notifyDeviceConnected() { post(kUSBDidConnectNotification); }
void notifyServerConnectionWait() { post(kServerConnectionWaitNotification); }

}  // namespace ntusb
