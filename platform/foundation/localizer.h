// Translated texts of the resource folder: one table per language and table name, as the
// property list "locale/<language>/<table>.plist" (a dictionary of key to text).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/foundation/resources.h"

namespace zeph::foundation {

class Localizer {
 public:
  static constexpr std::string_view kDefaultTable = "Localizable";
  static constexpr std::string_view kDefaultLanguage = "ja";

  // Tables of `language` in `bundle`; a language without a folder there reads Japanese.
  Localizer(Bundle bundle, std::string_view language);

  // The localizer of the main bundle in the environment's language; a new one when the main
  // bundle's folder or the language changed since the last call.
  static std::shared_ptr<const Localizer> main();

  // The language of the environment: the first set of LC_ALL, LC_MESSAGES and LANG, cut to its
  // language code ("ja_JP.UTF-8" gives "ja"); Japanese when none is set, for "C" and "POSIX"
  // and for values that are not a language code.
  static std::string environmentLanguage();

  const std::string& language() const { return language_; }

  // The text of `key` in `table`; the key itself when the table or the key is missing.
  std::string localizedString(std::string_view key, std::string_view table = kDefaultTable) const;

 private:
  using Table = std::map<std::string, std::string, std::less<>>;
  const Table& table(std::string_view name) const;

  Bundle bundle_;
  std::string language_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, Table, std::less<>> tables_;  // under mutex_, loaded on first use
};

// The main localizer's text of `key` in `table`.
std::string localizedString(std::string_view key,
                            std::string_view table = Localizer::kDefaultTable);

}  // namespace zeph::foundation
