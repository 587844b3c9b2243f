// Tables that python3's plistlib writes, read by language and table.
#include "platform/foundation/localizer.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "zeph_test.h"

namespace zeph::foundation {
namespace {

// Restores one environment variable when the test ends.
class EnvVar {
 public:
  // The old value is copied into a string because a later setenv may invalidate the pointer getenv
  // returned. A variable that was unset leaves saved_ empty, which is not the same as one set to
  // an empty text.
  explicit EnvVar(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v;
  }
  // A variable that did not exist before is removed again, not left behind as an empty one.
  ~EnvVar() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Null removes the variable, while "" sets it to an empty text. The environment cases below need
  // both states.
  void set(const char* value) {
    if (value) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> saved_;
};

// A resource folder with Japanese and English tables and a French folder without tables.
class LocalizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEPH_REQUIRE_TOOL("python3");
    // French has no named tables, so its folder is made but stays empty. secret.plist goes
    // straight into locale, one level above the language folders, so that the table name
    // "../secret" points at a file that really exists.
    const char* script = R"(
import os, plistlib, sys
root = sys.argv[1]
tables = {
  'ja': {'Localizable': {'~': '〜', 'Minute': '分', 'E200': 'TUNER_IS_BUSY',
                         'TUNER_IS_BUSY': 'チューナーは使用中です', 'number': 7},
         'Errors': {'ERR_X': 'エラー', 'ERR_X_INFO': '詳しく'}},
  'en': {'Localizable': {'~': '~', 'Minute': 'min'}},
  'fr': {},
}
for lang, named in tables.items():
  os.makedirs(os.path.join(root, 'locale', lang))
  for name, table in named.items():
    with open(os.path.join(root, 'locale', lang, name + '.plist'), 'wb') as f:
      plistlib.dump(table, f)
with open(os.path.join(root, 'locale', 'secret.plist'), 'wb') as f:
  plistlib.dump({'k': 'outside'}, f)
)";
    auto r = test::run({"python3", "-c", script, dir_.path().string()});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  test::TempDir dir_;
};

TEST_F(LocalizerTest, LooksKeysUpInTheLanguagesTablesAndAnswersUnknownKeysThemselves) {
  Localizer ja(Bundle(dir_.path()), "ja");
  struct Case {
    const char* key;
    const char* table;
    const char* text;
  } cases[] = {
      {"~", "Localizable", "〜"},
      {"Minute", "Localizable", "分"},
      {"E200", "Localizable", "TUNER_IS_BUSY"},
      {"ERR_X", "Errors", "エラー"},
      {"ERR_X_INFO", "Errors", "詳しく"},
      {"ERR_X", "Localizable", "ERR_X"},  // in another table only
      {"unknown", "Localizable", "unknown"},
      {"", "Localizable", ""},
      {"number", "Localizable", "number"},  // not a text
      {"~", "NoSuchTable", "~"},
      {"k", "../secret", "k"},  // a table name never leaves the language's folder
      {"k", "..", "k"},
  };
  // A miss has to give back the key itself. For "../secret" a lookup that left the folder would
  // answer "outside" instead of "k", so a wrong path cannot pass as an ordinary miss.
  for (const auto& c : cases) EXPECT_EQ(ja.localizedString(c.key, c.table), c.text) << c.key;
  // A key's text looked up again, as the screen-error messages do.
  EXPECT_EQ(ja.localizedString(ja.localizedString("E200")), "チューナーは使用中です");

  Localizer en(Bundle(dir_.path()), "en");
  EXPECT_EQ(en.language(), "en");
  EXPECT_EQ(en.localizedString("Minute"), "min");
  EXPECT_EQ(en.localizedString("E200"), "E200");  // no fall-back to another language's key
  EXPECT_EQ(en.localizedString("ERR_X", "Errors"), "ERR_X");

  // A folder without tables is a language whose every key answers itself; no folder is Japanese.
  EXPECT_EQ(Localizer(Bundle(dir_.path()), "fr").localizedString("~"), "~");
  // Both checks are needed: language() tells which language was chosen, and Minute shows that its
  // table is the one being read, not just that the name was replaced.
  for (const char* other : {"de", "", "../ja", "JA"}) {
    Localizer l(Bundle(dir_.path()), other);
    EXPECT_EQ(l.language(), "ja") << other;
    EXPECT_EQ(l.localizedString("Minute"), "分") << other;
  }
}

TEST_F(LocalizerTest, TheMainLocalizerFollowsTheEnvironmentAndTheMainFolder) {
  // These are built before the first set, so they capture the values the process started with and
  // put them back when the test ends.
  EnvVar all("LC_ALL"), messages("LC_MESSAGES"), lang("LANG");
  struct Case {
    const char* all;
    const char* messages;
    const char* lang;
    const char* language;
  } cases[] = {
      {nullptr, nullptr, nullptr, "ja"},
      {nullptr, nullptr, "en_US.UTF-8", "en"},
      {nullptr, "en_GB", "ja_JP.UTF-8", "en"},
      {"ja_JP.UTF-8", "en_GB", "en_US", "ja"},
      {"", "", "en@euro", "en"},
      {nullptr, nullptr, "C", "ja"},
      {nullptr, nullptr, "POSIX", "ja"},
      {nullptr, nullptr, "C.UTF-8", "ja"},
      {nullptr, "EN_us", nullptr, "en"},
      {nullptr, nullptr, "../../etc", "ja"},
  };
  // All three variables are set in each round, nulls included, so nothing of the previous row
  // remains. LC_ALL goes before LC_MESSAGES, and that before LANG: ja_JP.UTF-8, en_GB, en_US gives
  // ja. An empty value counts as unset, so "", "", en@euro falls through to LANG and gives en.
  for (const auto& c : cases) {
    all.set(c.all);
    messages.set(c.messages);
    lang.set(c.lang);
    EXPECT_EQ(Localizer::environmentLanguage(), c.language)
        << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " "
        << (c.lang ? c.lang : "-");
  }

  Bundle::setMainFolder(dir_.path());
  // The folder stays the same while LC_ALL changes between the two lookups, so the language has to
  // follow the environment at the time of the call and cannot be fixed by the first one.
  all.set("en_US.UTF-8");
  EXPECT_EQ(localizedString("Minute"), "min");
  all.set("ja_JP.UTF-8");
  EXPECT_EQ(localizedString("Minute"), "分");
  EXPECT_EQ(localizedString("ERR_X_INFO", "Errors"), "詳しく");
  // LC_ALL is still Japanese here, so getting the key back shows that the tables of the former
  // main folder are no longer used.
  test::TempDir empty;
  Bundle::setMainFolder(empty.path());
  EXPECT_EQ(localizedString("Minute"), "Minute");
  // The main folder is shared by the whole process. An empty path brings back the default, so
  // later tests do not look into this test's temporary folder.
  Bundle::setMainFolder({});
}

}  // namespace
}  // namespace zeph::foundation
