/*
 * Keeps the settings in memory and carries changes to the file. Setters alter values_ under m_,
 * raise generation_ and call changed(), which posts at most one waiting flush to the queue;
 * synchronize() then copies the values and replaces the file through writeFileAtomically.
 * Comparing generation_ with written_ tells whether anything is pending. Where both mutexes are
 * held, writeMutex_ is taken before m_, and m_ is never held during file output, so readers do not
 * wait for the disk.
 */
#include "platform/foundation/settings_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/foundation/executor.h"
#include "platform/foundation/settings_codec.h"
#include "platform/log/log.h"

namespace zeph::foundation {

namespace fs = std::filesystem;

namespace {

// Shared by the writer and the cleanup, which finds leftovers by the file name followed by this
// mark; changing it strands temporaries written under the old one.
constexpr std::string_view kTempMark = ".tmp-";

// A file descriptor closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice, perhaps after its number had been reused.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Makes the folder and its missing parents with mode 0700.
bool makeFolders(const fs::path& folder) {
  // An empty path is the parent of a bare file name and means the current folder. For /a/b/c with
  // only /a present, the recursion stops at /a, then makes b and c on the way back.
  if (folder.empty()) return true;
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  if (errno != ENOENT) return false;
  if (folder.has_parent_path() && folder.parent_path() != folder &&
      !makeFolders(folder.parent_path()))
    return false;
  // EEXIST counts as success because another process may make the folder between the stat and the
  // mkdir.
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// On failure the part already read is dropped and error holds the errno; on success error is left
// untouched.
std::optional<std::string> readFile(const fs::path& file, int& error) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) {
    error = errno;
    return std::nullopt;
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

std::string timestamp() {
  time_t now = ::time(nullptr);
  struct tm tm;
  ::localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

}  // namespace

bool writeFileAtomically(const fs::path& file, std::string_view bytes) {
  const fs::path folder = file.parent_path();
  if (!makeFolders(folder)) return false;
  // The name lies in the target's own folder because rename cannot cross file systems. mkostemp
  // puts the real name in place of the X's, so tmp is what rename and unlink use afterwards.
  std::string tmp = file.string() + std::string(kTempMark) + "XXXXXX";
  Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));  // mode 0600
  if (!fd.ok()) return false;
  bool ok = ::flock(fd.get(), LOCK_EX) == 0 && writeAll(fd.get(), bytes) &&
            ::fsync(fd.get()) == 0 && ::rename(tmp.c_str(), file.c_str()) == 0;
  if (!ok) {
    // unlink may change errno, and synchronize() reports the cause from it.
    int saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
    return false;
  }
  // The rename is durable once the folder is synced.
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // When only this step fails, the result is false although the new contents are already in place.
  return dir.ok() && ::fsync(dir.get()) == 0;
}

void removeStaleTemporaries(const fs::path& file) {
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  const std::string prefix = file.filename().string() + std::string(kTempMark);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    // A live writer holds the lock on its temporary file.
    Fd fd(::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    // The lock is only tried, never waited for, and a lock gained here goes when fd closes at the
    // end of the pass.
    if (fd.ok() && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::unlink(entry.path().c_str()) == 0)
      zeph::log::writef(zeph::log::Level::Info, "settings", "removed the stale temporary file %s",
                        entry.path().c_str());
  }
}

SettingsStore::SettingsStore(fs::path file) : file_(std::move(file)) {
  removeStaleTemporaries(file_);
  load();
  queue_ = std::make_unique<SerialQueue>("zeph.settings");
}

SettingsStore::~SettingsStore() {
  // Queued flushes use this object, so the queue must go before the members do. A flush dropped
  // unrun loses nothing, as synchronize() writes whatever is pending.
  queue_.reset();  // a write in progress ends first
  synchronize();
}

// Runs in the constructor before other threads can reach the store, hence without a lock.
// generation_ stays equal to written_, so loading alone causes no write.
void SettingsStore::load() {
  int error = 0;
  auto text = readFile(file_, error);
  if (!text) {
    if (error != ENOENT)
      zeph::log::writef(zeph::log::Level::Warning, "settings", "cannot read %s: %s", file_.c_str(),
                        std::strerror(error));
    // With no file there, nothing needs setting aside. Other read errors fall through to the
    // rename, as does text that does not decode.
    if (error == ENOENT || error == ENOTDIR) return;
  } else if (auto values = decodeSettings(*text)) {
    values_ = std::move(*values);
    return;
  }
  // Unreadable: keep it for the user to look at rather than overwrite it.
  std::string aside = file_.string() + ".unreadable-" + timestamp();
  // The time has a resolution of one second and rename would replace an existing file, so a taken
  // name gets -1, -2 and so on.
  for (int i = 1; ::access(aside.c_str(), F_OK) == 0; ++i)
    aside = file_.string() + ".unreadable-" + timestamp() + "-" + std::to_string(i);
  if (::rename(file_.c_str(), aside.c_str()) == 0) {
    zeph::log::writef(zeph::log::Level::Warning, "settings", "%s is unreadable; set aside as %s",
                      file_.c_str(), aside.c_str());
  } else {
    zeph::log::writef(zeph::log::Level::Warning, "settings",
                      "%s is unreadable and cannot be set aside: %s", file_.c_str(),
                      std::strerror(errno));
  }
}

SettingsStore& SettingsStore::standard() {
  // Never destroyed; written by an exit handler, before the other statics go.
  static SettingsStore* store = [] {
    auto* s = new SettingsStore(standardPath());
    // The handler calls standard() only at exit, when the static is set; calling it directly in
    // this initializer would re-enter it.
    std::atexit([] { standard().synchronize(); });
    return s;
  }();
  return *store;
}

fs::path SettingsStore::standardPath() {
  fs::path home;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    home = xdg;
  } else {
    const char* h = std::getenv("HOME");
    home = fs::path(h && h[0] ? h : "/") / ".config";
  }
  return home / "zeph-mobile" / "settings.json";
}

Value SettingsStore::object(std::string_view key) const {
  std::lock_guard lock(m_);
  if (auto it = values_.find(key); it != values_.end()) return it->second;
  if (auto it = registered_.find(key); it != registered_.end()) return it->second;
  return Value();
}

bool SettingsStore::set(std::string_view key, Value value) {
  if (value.isNull()) {
    remove(key);
    return true;
  }
  if (!isStorable(value)) {
    zeph::log::writef(zeph::log::Level::Warning, "settings", "the value of %.*s cannot be stored",
                      int(key.size()), key.data());
    return false;
  }
  {
    std::lock_guard lock(m_);
    auto it = values_.find(key);
    if (it == values_.end()) {
      values_.emplace(std::string(key), std::move(value));
    } else {
      it->second = std::move(value);
    }
    // Raised under the same lock as the change, so a snapshot and its number always match. Storing
    // an equal value counts as a change too.
    ++generation_;
  }
  // changed() locks m_ itself, and the mutex is not recursive, so the block above must end first.
  changed();
  return true;
}

void SettingsStore::remove(std::string_view key) {
  {
    std::lock_guard lock(m_);
    auto it = values_.find(key);
    if (it == values_.end()) return;
    values_.erase(it);
    ++generation_;
  }
  changed();
}

void SettingsStore::removeAllExcept(std::string_view prefix) {
  {
    std::lock_guard lock(m_);
    // An empty prefix matches every key and so removes nothing.
    size_t removed = std::erase_if(
        values_, [&](const auto& kv) { return !std::string_view(kv.first).starts_with(prefix); });
    if (removed == 0) return;
    ++generation_;
  }
  changed();
}

void SettingsStore::registerDefaults(const Dictionary& defaults) {
  std::lock_guard lock(m_);
  // A later registration replaces an earlier one. generation_ stays as it is, since defaults are
  // not written to the file.
  for (const auto& [k, v] : defaults) registered_.insert_or_assign(k, v);
}

Dictionary SettingsStore::dictionary() const {
  std::lock_guard lock(m_);
  return values_;
}

void SettingsStore::changed() {
  {
    std::lock_guard lock(m_);
    // Changes made while a flush waits share it: ten quick sets may cost one write.
    if (flushQueued_) return;
    flushQueued_ = true;
  }
  queue_->post([this] {
    {
      std::lock_guard lock(m_);
      // Cleared before the snapshot is taken, so a change arriving during the write queues another
      // flush instead of being missed.
      flushQueued_ = false;
    }
    synchronize();
  });
}

bool SettingsStore::synchronize() {
  std::lock_guard writing(writeMutex_);
  Dictionary snapshot;
  uint64_t generation;
  {
    std::lock_guard lock(m_);
    if (generation_ == written_) return true;
    snapshot = values_;
    generation = generation_;
  }
  if (!writeFileAtomically(file_, encodeSettings(snapshot))) {
    zeph::log::writef(zeph::log::Level::Warning, "settings", "cannot write %s: %s", file_.c_str(),
                      std::strerror(errno));
    return false;
  }
  // Records the number taken with the snapshot, not the current one. If the snapshot was 5 and a
  // set made it 6 during the write, the next call still sees 6 against 5 and writes. After a
  // failure written_ stays behind, so the changes remain pending.
  written_ = generation;
  return true;
}

}  // namespace zeph::foundation
