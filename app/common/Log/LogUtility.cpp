/*
 * Formats debug lines, writes named logs to files or the logging layer, and sends messages over
 * UDP from a background thread. The C entry points turn a null name into the default writer or a
 * refusal, then go through one shared registry, which is created on first use and again after it
 * has been finalized. The registry lock covers only the lookup; each writer has its own lock for
 * its threshold and file. The UDP sender shares a queue, a port and a running flag with its
 * thread.
 */
#include "LogUtility.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <ctime>

#include "TQLog.h"
#include "platform/log/log.h"

namespace {

// Formats in two passes: the first only measures, the second fills a string of that size, so long
// lines are not cut. The level check comes first to spare the formatting when debug is off.
void logAtDebug(const char* format, va_list args) {
  if (!zeph::log::enabled(zeph::log::Level::Debug)) return;
  va_list copy;
  // Measuring uses up a va_list, so it works on a copy and leaves args for the second pass.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return;
  // The extra byte is for the terminator vsnprintf writes; the resize below drops it again.
  std::string text(size_t(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(size_t(n));
  zeph::log::write(zeph::log::Level::Debug, "app", text);
}

// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string validUtf8(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length, 0 meaning it cannot start a character. For E3 83
    // 86, E3 >> 4 is 14, so three bytes; the payload bits then build 3, 195 and 12486, which is
    // U+30C6.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; ok && k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      ok = (d & 0xC0) == 0x80;
      cp = (cp << 6) | (d & 0x3F);
    }
    // No overlong forms, surrogates or values past U+10FFFF.
    if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
               (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (ok) {
      out.append(s, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a valid character right after a broken lead survives: C3 28
      // becomes U+FFFD followed by "(".
      ++i;
    }
  }
  return out;
}

// "yyyy/MM/dd HH:mm:ss.SSS ZZZ" in local time.
std::string timestamp() {
  struct timeval tv;
  ::gettimeofday(&tv, nullptr);
  struct tm tm;
  ::localtime_r(&tv.tv_sec, &tm);
  char date[32], zone[8], out[64];
  std::strftime(date, sizeof date, "%Y/%m/%d %H:%M:%S", &tm);
  std::strftime(zone, sizeof zone, "%z", &tm);
  // Microseconds are cut, not rounded: 123999 prints as .123.
  std::snprintf(out, sizeof out, "%s.%03ld %s", date, long(tv.tv_usec / 1000), zone);
  return out;
}

zeph::log::Level levelOf(int32_t priority) {
  switch (priority) {
    case 0:
      return zeph::log::Level::Debug;
    case 1:
      return zeph::log::Level::Info;
    case 2:
      return zeph::log::Level::Warning;
    // Catches 3 and 4 as well as unknown values, negative ones included.
    default:
      return zeph::log::Level::Error;
  }
}

LogUtility* gShared = nullptr;
std::mutex gSharedLock;

}  // namespace

void TQLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  logAtDebug(format, args);
  va_end(args);
}

void TQLogChar(const char* format, ...) {
  va_list args;
  va_start(args, format);
  logAtDebug(format, args);
  va_end(args);
}

// ---- LogWriter ----

LogWriter::LogWriter(std::optional<std::string> name) : name_(std::move(name)) {}

LogWriter::~LogWriter() {
  std::lock_guard lock(lock_);
  if (file_) std::fclose(file_);
}

const char* LogWriter::stringFromPriority(int32_t priority) {
  switch (priority) {
    case 0:
      return "Debug";
    case 1:
      return "Infomation";
    case 2:
      return "Warning";
    case 3:
      return "Error";
    case 4:
      return "Fatal";
    default:
      return "Unknown";
  }
}

void LogWriter::setPriority(int32_t priority) {
  std::lock_guard lock(lock_);
  priority_ = priority;
}

int32_t LogWriter::priority() const {
  std::lock_guard lock(lock_);
  return priority_;
}

void LogWriter::setPath(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // O_EXCL leaves alone a file that appeared since the stat. A failure here needs no handling,
    // as the fopen below then decides.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  } else if (S_ISDIR(st.st_mode)) {
    return;
  }
  // "r+" neither creates nor empties the file, so old lines stay; the seek to the end makes writes
  // follow them.
  FILE* f = std::fopen(path.c_str(), "r+e");
  if (!f) return;
  std::fseek(f, 0, SEEK_END);
  // The new file is already open here, so a failed open never costs the writer its current one.
  std::lock_guard lock(lock_);
  if (file_) std::fclose(file_);
  file_ = f;
}

void LogWriter::writeMessage(const std::string& message, int32_t priority) {
  std::lock_guard lock(lock_);
  // A threshold of 2 drops 0 and 1, while -1 becomes 4294967295 and passes.
  if (uint32_t(priority) < uint32_t(priority_)) return;
  if (!file_) {
    zeph::log::write(levelOf(priority), name_ ? *name_ : "LogUtility", message);
    return;
  }
  const std::string line = "[" + (name_ ? *name_ : std::string("(null)")) + "](" + timestamp() +
                           ")(" + stringFromPriority(priority) + "): " + validUtf8(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), file_);
  // Flushed per line, still under the lock, so a finished call leaves nothing in the stdio buffer
  // and lines from several threads do not mix.
  std::fflush(file_);
}

// ---- LogUtility ----

LogUtility& LogUtility::sharedUtility() {
  std::lock_guard lock(gSharedLock);
  if (!gShared) gShared = new LogUtility;
  return *gShared;
}

// References obtained from sharedUtility must not be used after this.
void LogUtility::finalize() {
  std::lock_guard lock(gSharedLock);
  delete gShared;
  gShared = nullptr;
}

// Hands out shared ownership, so a writer removed by another thread stays alive until the caller
// is done with it.
std::shared_ptr<LogWriter> LogUtility::find(const std::optional<std::string>& name) {
  std::lock_guard lock(lock_);
  if (!name) return defaultWriter_;
  auto it = writers_.find(*name);
  return it == writers_.end() ? nullptr : it->second;
}

bool LogUtility::addWriter(const std::string& name) {
  std::lock_guard lock(lock_);
  if (writers_.count(name)) return false;
  auto w = std::make_shared<LogWriter>(name);
  // The default writer's threshold is copied once; later changes to it do not reach this writer.
  w->setPriority(defaultWriter_->priority());
  writers_.emplace(name, std::move(w));
  return true;
}

bool LogUtility::removeWriter(const std::string& name) {
  std::lock_guard lock(lock_);
  return writers_.erase(name) > 0;
}

bool LogUtility::setPriority(int32_t priority, const std::optional<std::string>& name) {
  // An unknown name still answers true, unlike write, which reports it.
  if (auto w = find(name)) w->setPriority(priority);
  return true;
}

bool LogUtility::setFile(const std::string& path, const std::optional<std::string>& name) {
  if (auto w = find(name)) w->setPath(path);
  return true;
}

bool LogUtility::write(const std::string& message, const std::optional<std::string>& name,
                       int32_t priority) {
  auto w = find(name);
  if (!w) return false;
  w->writeMessage(message, priority);
  return true;
}

namespace {
std::optional<std::string> nameOf(const char* name) {
  return name ? std::optional<std::string>(name) : std::nullopt;
}
}  // namespace

// Also resets the default writer's threshold to 0 if the registry already exists.
void LUInitialize_() { LogUtility::sharedUtility().setPriority(0, std::nullopt); }
void LUFinalize_() { LogUtility::finalize(); }
bool LUAdd_(const char* name) { return name && LogUtility::sharedUtility().addWriter(name); }
bool LURemove_(const char* name) { return name && LogUtility::sharedUtility().removeWriter(name); }
bool LUSetPriority_(const char* name, int32_t priority) {
  return LogUtility::sharedUtility().setPriority(priority, nameOf(name));
}
bool LUSetPath_(const char* name, const char* path) {
  return path && LogUtility::sharedUtility().setFile(path, nameOf(name));
}
bool LUWrite_(const char* name, int32_t priority, const char* message) {
  return LogUtility::sharedUtility().write(message ? message : "", nameOf(name), priority);
}

// ---- LogWifi ----

LogWifi& LogWifi::sharedInstance() {
  // Never destroyed: log calls may come while the process exits.
  static auto* instance = new LogWifi;
  return *instance;
}

LogWifi::~LogWifi() { disable(); }

void LogWifi::enable(uint16_t port) {
  std::lock_guard control(controlLock_);
  // The old thread must be joined before thread_ is assigned, since assigning over a joinable
  // std::thread ends the process.
  stop();
  std::lock_guard lock(arrayLock_);
  port_ = port;
  running_ = true;
  thread_ = std::thread([this] {
    std::unique_lock lock(arrayLock_);
    for (;;) {
      changed_.wait(lock, [&] { return !running_ || !logArray_.empty(); });
      if (!running_) return;
      std::string message = std::move(logArray_.front());
      logArray_.pop_front();
      // Unlocked for the send because sendUDP takes the same lock for the port, and so that
      // SendLog callers need not wait for the network call.
      lock.unlock();
      sendUDP(message);
      lock.lock();
    }
  });
}

void LogWifi::disable() {
  std::lock_guard control(controlLock_);
  stop();
}

void LogWifi::stop() {
  std::thread t;
  {
    std::lock_guard lock(arrayLock_);
    running_ = false;
    logArray_.clear();
    // Moved out so the join happens without arrayLock_, which the thread needs in order to see
    // running_ go false. A message already taken from the queue is still sent.
    t = std::move(thread_);
  }
  changed_.notify_all();
  if (t.joinable()) t.join();
}

bool LogWifi::enabled() const {
  std::lock_guard lock(arrayLock_);
  return running_;
}

void LogWifi::SendLog(const std::string& message) {
  {
    std::lock_guard lock(arrayLock_);
    // Checked under the lock that stop clears the queue with, so no message slips in after a stop
    // and waits for the next enable.
    if (!running_) return;
    logArray_.push_back(message);
  }
  changed_.notify_all();
}

bool LogWifi::sendUDP(const std::string& message) {
  uint16_t port;
  {
    std::lock_guard lock(arrayLock_);
    port = port_;
  }
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ssize_t n =
      ::sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
  // False for an error or a message too large for one datagram; nothing is retried or split.
  return n == ssize_t(message.size());
}
