/*
 * Looks up translated texts in per-language property lists, reading a table from disk the first
 * time it is asked for. The free function goes through main(), which keeps one shared instance and
 * replaces it when the folder or the environment's language differs. An instance settles its
 * language once, on construction, and caches its tables under a mutex.
 */
#include "platform/foundation/localizer.h"

#include <cstdlib>
#include <system_error>

namespace zeph::foundation {

namespace fs = std::filesystem;

namespace {

bool isLanguageCode(std::string_view s) {
  if (s.size() < 2 || s.size() > 8) return false;
  for (char c : s)
    if (c < 'a' || c > 'z') return false;
  return true;
}

// A table name is one path component of plain characters.
bool isTableName(std::string_view s) {
  // Refusing a leading dot rules out "." and "..", and the loop lets no slash through, so the name
  // adds no further step to the path.
  if (s.empty() || s.size() > 64 || s[0] == '.') return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-' || c == '.'))
      return false;
  return true;
}

fs::path languageFolder(const Bundle& bundle, std::string_view language) {
  return bundle.resource("locale") / std::string(language);
}

}  // namespace

Localizer::Localizer(Bundle bundle, std::string_view language) : bundle_(std::move(bundle)) {
  std::error_code ec;
  // The code check comes first, so only two to eight lowercase letters are tried as a folder name.
  // With ec given, a file system error counts as no folder.
  if (isLanguageCode(language) && fs::is_directory(languageFolder(bundle_, language), ec)) {
    language_ = language;
  } else {
    language_ = kDefaultLanguage;
  }
}

std::string Localizer::environmentLanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string_view v(value);
    v = v.substr(0, v.find_first_of("_.@"));
    // Ends the search instead of trying the next variable: with LC_ALL=C, a LANG of "de_DE" is not
    // looked at.
    if (v == "C" || v == "POSIX") break;
    std::string code;
    for (char c : v) code += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return isLanguageCode(code) ? code : std::string(kDefaultLanguage);
  }
  return std::string(kDefaultLanguage);
}

std::shared_ptr<const Localizer> Localizer::main() {
  static std::mutex mutex;
  static std::shared_ptr<const Localizer> current;
  static fs::path currentFolder;
  static std::string currentLanguage;
  Bundle bundle = Bundle::main();
  std::string language = environmentLanguage();
  std::lock_guard lock(mutex);
  if (!current || currentFolder != bundle.folder() || currentLanguage != language) {
    currentFolder = bundle.folder();
    currentLanguage = language;
    current = std::make_shared<const Localizer>(std::move(bundle), language);
  }
  // Ownership is shared, so a localizer replaced by a later call lives on for callers that still
  // hold it.
  return current;
}

const Localizer::Table& Localizer::table(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto found = tables_.find(name);
  if (found != tables_.end()) return found->second;
  // The empty table enters the cache before loading, so a refused name or a failed read is
  // remembered and not tried again. Map nodes do not move and no table is changed once filled,
  // which lets the reference outlive the lock.
  Table& t = tables_[std::string(name)];
  if (!isTableName(name)) return t;
  auto plist =
      readPropertyList(languageFolder(bundle_, language_) / (std::string(name) + ".plist"));
  if (const Dictionary* d = plist ? plist->asDictionary() : nullptr) {
    for (const auto& [key, value] : *d)
      if (const std::string* s = value.asString()) t.emplace(key, *s);
  }
  return t;
}

std::string Localizer::localizedString(std::string_view key, std::string_view tableName) const {
  const Table& t = table(tableName);
  auto found = t.find(key);
  return found != t.end() ? found->second : std::string(key);
}

std::string localizedString(std::string_view key, std::string_view table) {
  return Localizer::main()->localizedString(key, table);
}

}  // namespace zeph::foundation
