// The application's settings: a dictionary of property-list values kept in a JSON
// file, with an in-memory registration domain that answers for keys the file lacks.
// Changes are seen at once by every reader and reach the file from a background
// queue soon after, on synchronize() and at exit. The file is replaced atomically
// (a temporary file in the same folder, fsync, rename, fsync of the folder), so a
// crash leaves either the old or the new contents.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace zeph::foundation {

class SerialQueue;

class SettingsStore {
 public:
  // Opens the store kept in `file`: loads it, removes temporary files that a
  // writer which died left beside it, and sets an unreadable file aside (renamed
  // to "<name>.unreadable-<time>") so that it is not overwritten.
  explicit SettingsStore(std::filesystem::path file);
  // Writes pending changes.
  ~SettingsStore();
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // The application's store in standardPath(), opened on first use and written
  // at exit.
  static SettingsStore& standard();
  // $XDG_CONFIG_HOME/zeph-mobile/settings.json, the config home being ~/.config
  // when the variable is unset or not absolute.
  static std::filesystem::path standardPath();

  const std::filesystem::path& path() const { return file_; }

  // The value of the key in the application's domain, else in the registration
  // domain; null when neither has it.
  Value object(std::string_view key) const;
  // Stores the value (null removes the key). False, and nothing stored, for a
  // value that cannot be stored (an object).
  bool set(std::string_view key, Value value);
  void remove(std::string_view key);
  // Removes every key of the application's domain not beginning with the prefix.
  void removeAllExcept(std::string_view prefix);
  // Adds the values to the registration domain (kept in memory only).
  void registerDefaults(const Dictionary& defaults);
  // The application's domain as it stands.
  Dictionary dictionary() const;

  // Writes pending changes now; false when the file cannot be written (its
  // folder cannot be made, the disk is full, ...). The changes stay pending.
  bool synchronize();

 private:
  void changed();
  void load();

  const std::filesystem::path file_;
  mutable std::mutex m_;
  Dictionary values_;
  Dictionary registered_;
  uint64_t generation_ = 0;  // counts changes
  bool flushQueued_ = false;

  std::mutex writeMutex_;  // one writer at a time
  uint64_t written_ = 0;   // the generation the file holds (under writeMutex_)

  std::unique_ptr<SerialQueue> queue_;
};

// Writes bytes to `file` atomically: a temporary file beside it (locked while it
// is written, so that openers can tell a live one from a stale one), fsync,
// rename over the file, fsync of the folder. Missing folders are made with mode
// 0700, the file gets mode 0600. False (and errno set) on failure.
bool writeFileAtomically(const std::filesystem::path& file, std::string_view bytes);
// Removes the temporary files of writeFileAtomically for `file` whose writer is gone.
void removeStaleTemporaries(const std::filesystem::path& file);

}  // namespace zeph::foundation
