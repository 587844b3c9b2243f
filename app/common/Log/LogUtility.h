// Named log writers with a priority threshold that append lines to files, a
// registry of them with a default writer and C entry points, and a sender of log
// messages as UDP datagrams to the local machine.
//
// Priorities: 0 "Debug", 1 "Infomation", 2 "Warning", 3 "Error", 4 "Fatal", any
// other "Unknown"; compared as unsigned values, so -1 passes every threshold.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class LogWriter {
 public:
  explicit LogWriter(std::optional<std::string> name);
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  static const char* stringFromPriority(int32_t priority);

  void setPriority(int32_t priority);
  int32_t priority() const;
  // A missing file is made (empty, mode 0600) and then appended to; a folder, or
  // a file that cannot be opened, leaves the current file in place.
  void setPath(const std::string& path);
  // At or above the threshold: with a file, one line
  // "[name](yyyy/MM/dd HH:mm:ss.SSS ZZZ)(priority name): message"; without, the
  // message goes to the logging layer at the matching level.
  void writeMessage(const std::string& message, int32_t priority);

  const std::optional<std::string>& name() const { return name_; }

 private:
  const std::optional<std::string> name_;
  mutable std::mutex lock_;
  int32_t priority_ = 0;
  FILE* file_ = nullptr;
};

class LogUtility {
 public:
  static LogUtility& sharedUtility();
  static void finalize();

  bool addWriter(const std::string& name);
  bool removeWriter(const std::string& name);
  // Without a name: the default writer. An unknown name changes nothing.
  bool setPriority(int32_t priority, const std::optional<std::string>& name);
  bool setFile(const std::string& path, const std::optional<std::string>& name);
  // NO when no writer has the name.
  bool write(const std::string& message, const std::optional<std::string>& name, int32_t priority);

  LogWriter& defaultWriter() { return *defaultWriter_; }

 private:
  std::shared_ptr<LogWriter> find(const std::optional<std::string>& name);

  std::mutex lock_;  // guards writers_, so writers come and go safely while others write
  std::map<std::string, std::shared_ptr<LogWriter>> writers_;
  std::shared_ptr<LogWriter> defaultWriter_ = std::make_shared<LogWriter>(std::nullopt);
};

void LUInitialize_();
void LUFinalize_();
bool LUAdd_(const char* name);
bool LURemove_(const char* name);
bool LUSetPriority_(const char* name, int32_t priority);
bool LUSetPath_(const char* name, const char* path);
bool LUWrite_(const char* name, int32_t priority, const char* message);

// Sends log messages, one datagram each, to 127.0.0.1 on its own thread. It sends
// nothing until the application enables it; messages queued before are dropped.
class LogWifi {
 public:
  static constexpr uint16_t kDefaultPort = 61111;

  static LogWifi& sharedInstance();
  ~LogWifi();

  // Starts the sending thread, to the port given (a running one is restarted). Enabling and
  // disabling may be called from any thread, also at the same time: they take turns.
  void enable(uint16_t port = kDefaultPort);
  void disable();
  bool enabled() const;

  void SendLog(const std::string& message);
  // One datagram of the message's UTF-8 bytes to 127.0.0.1 and the port.
  bool sendUDP(const std::string& message);

 private:
  void stop();  // with the control lock held: ends and joins the sending thread

  // Lock order: control, then array. The sending thread takes the array lock only.
  std::mutex controlLock_;  // one enable or disable at a time: owns starting and joining thread_
  mutable std::mutex arrayLock_;
  std::condition_variable changed_;
  std::deque<std::string> logArray_;
  bool running_ = false;
  uint16_t port_ = kDefaultPort;
  std::thread thread_;
};
