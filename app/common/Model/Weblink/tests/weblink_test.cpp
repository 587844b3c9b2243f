// Web links as one table: a name and a description give the URL handed to the opener, or
// nothing; search URLs are read back with python3's urllib.parse.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "app/common/Model/Weblink/WeblinkUtility.h"
#include "app/common/Utilities/UserDefaults.h"
#include "platform/foundation/settings_store.h"
#include "tools/testsupport/zeph_test.h"

namespace zeph::app {
namespace {

// Sets LC_ALL for a scope and puts the earlier value back at its end. The environment belongs to
// the whole process, so nested scopes have to end in reverse order, as block scope ensures.
class ScopedLanguage {
 public:
  explicit ScopedLanguage(const char* lang) {
    // Copied into a string because the pointer from getenv may become invalid once setenv changes
    // the variable.
    if (const char* old = std::getenv("LC_ALL")) saved_ = old;
    setenv("LC_ALL", lang, 1);
  }
  // A variable that was not set before is removed again, since an empty LC_ALL is not the same as
  // none.
  ~ScopedLanguage() { saved_ ? setenv("LC_ALL", saved_->c_str(), 1) : unsetenv("LC_ALL"); }

 private:
  std::optional<std::string> saved_;
};

// Records what would be opened and answers as told.
class Fixture : public ::testing::Test {
 protected:
  Fixture() {
    setUserDefaultsStore(&store_);
    WeblinkUtility::setUrlOpener([this](const std::string& url) {
      opened.push_back(url);
      return answer;
    });
  }
  // The opener captures `this` and the settings hold a pointer to store_, so both are withdrawn
  // before the members are destroyed.
  ~Fixture() override {
    WeblinkUtility::setUrlOpener(nullptr);
    setUserDefaultsStore(nullptr);
  }
  test::TempDir dir_;
  foundation::SettingsStore store_{dir_ / "settings.json"};
  // Fixes the language of the translated search word, which the expected URLs contain as 番組.
  ScopedLanguage language_{"ja_JP.UTF-8"};
  std::vector<std::string> opened;
  // What the recording opener returns; a test changes it to see whether the answer is passed on.
  bool answer = true;
};

using Link = Fixture;

struct Case {
  const char* what;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> url;  // "search:NAME" for the search of that name
};

// Direct links are compared as soon as they are opened. Search URLs are collected and decoded
// together at the end, so one python3 process is enough for all of them.
TEST_F(Link, FromDescriptionOrSearch) {
  const Case cases[] = {
      {"an https link ends at the blank", "N", "詳しくは https://example.jp/a?b=1#c をご覧",
       "https://example.jp/a?b=1#c"},
      {"a www link ends at the line break, with http in front", "N", "www.example.jp/x\nnext",
       "http://www.example.jp/x"},
      {"full-width text is read half-width", "N", "ＨＰ：ｈｔｔｐ：／／ｅｘａｍｐｌｅ．ｊｐ／ｆ",
       "http://example.jp/f"},
      {"https replaces an http link found first", "N", "http://a.jp/one https://b.jp/two",
       "https://b.jp/two"},
      {"ani. links", "N", "see ani.example.jp/p", "http://ani.example.jp/p"},
      {"the link ends at a character no URI holds", "N", "http://a.jp/x<script>", "http://a.jp/x"},
      {"or at a quote", "N", "\"https://a.jp/x\"y", "https://a.jp/x"},
      {"or at a control character", "N", "http://a.jp/\tb", "http://a.jp/"},
      {"or at Japanese text", "N", "https://a.jp/番組", "https://a.jp/"},
      {"or at a grave accent, caret or bar", "N", "http://a.jp/`^|", "http://a.jp/"},
      {"an http text without a host opens nothing", "N", "http:をみて", std::nullopt},
      {"nor one whose host is not ASCII", "N", "http://例え.jp/", std::nullopt},
      {"nor one with a user part only", "N", "http://user@/x", std::nullopt},
      {"a port without a host", "N", "https://:8080/", std::nullopt},
      {"an IP literal is a host", "N", "http://[::1]:8080/a", "http://[::1]:8080/a"},
      {"javascript: is no link", "N", "javascript:alert(1)", "search:N"},
      {"nor file:", "N", "file:///etc/passwd", "search:N"},
      {"no description", "ニュース７", std::nullopt, "search:ニュース７"},
      {"an empty description", "ニュース７", "", "search:ニュース７"},
      {"external characters leave the name", "▶ニュース©", "text", "search:ニュース"},
      {"a name of external characters only", "©▶", "text", std::nullopt},
      {"no name and no link", std::nullopt, "text", std::nullopt},
      {"a name with query characters", "A&B #1 + 100% =?", std::nullopt, "search:A&B #1 + 100% =?"},
      {"a NUL in the name", std::string("A\0B", 3), std::nullopt, "search:AB"},
  };
  std::vector<std::pair<std::string, std::string>> searches;  // URL, the name searched
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    opened.clear();
    const bool result = WeblinkUtility::openWebForEventName(c.name, c.description);
    // The opener answers true throughout this test, so a false result can only mean that there was
    // no URL.
    EXPECT_EQ(result, c.url.has_value());
    EXPECT_EQ(WeblinkUtility::urlForEventName(c.name, c.description).has_value(),
              c.url.has_value());
    if (!c.url) {
      EXPECT_TRUE(opened.empty());
      continue;
    }
    // Stops the test here, as the lines below read opened[0].
    ASSERT_EQ(opened.size(), 1u);
    if (c.url->starts_with("search:")) {
      // 7 is the length of "search:", so what is kept is the name as it should be after filtering.
      searches.emplace_back(opened[0], c.url->substr(7));
    } else {
      EXPECT_EQ(opened[0], *c.url);
    }
  }
  // Asked for after the loop, so the direct links are checked before the tool is needed.
  ZEPH_REQUIRE_TOOL("python3");
  std::string input;
  // One URL a line is unambiguous because a line break in a name would be escaped; the script
  // drops the empty piece after the last break.
  for (const auto& [url, name] : searches) input += url + "\n";
  // strict_parsing turns a malformed query into an error, which the status check reports. The
  // number of q values is printed as well. An unescaped & would cut the name short, a bare # would
  // end the query and a bare + would be read as a blank.
  const auto r = test::run({"python3", "-c",
                            "import sys, urllib.parse\n"
                            "for line in sys.stdin.read().split('\\n')[:-1]:\n"
                            "    u = urllib.parse.urlsplit(line)\n"
                            "    q = urllib.parse.parse_qs(u.query, strict_parsing=True)\n"
                            "    print(u.scheme, u.netloc, u.path, q['ie'][0], len(q['q']))\n"
                            "    print(q['q'][0])\n"},
                           input);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  // The script prints two lines for each URL in the order given, so the output is read back in
  // step with the list.
  for (const auto& [url, name] : searches) {
    std::string parts, q;
    std::getline(lines, parts);
    std::getline(lines, q);
    EXPECT_EQ(parts, "https www.google.co.jp /search UTF-8 1") << url;
    EXPECT_EQ(q, "番組 " + name) << url;
  }
}

TEST_F(Link, TheOpenersAnswerAndTheSearchHostSetting) {
  answer = false;
  EXPECT_FALSE(WeblinkUtility::openWebForEventName("N", "https://a.jp/"));
  // The URL did reach the opener; the false above is its own answer, handed back to the caller.
  EXPECT_EQ(opened, std::vector<std::string>{"https://a.jp/"});
  answer = true;
  // Takes effect on the next call, since the host is read from the settings each time a search is
  // built.
  UDSetString(std::string("search.example"), kWebSearchHostKey);
  opened.clear();
  EXPECT_TRUE(WeblinkUtility::openWebForEventName("N", std::nullopt));
  EXPECT_EQ(opened, std::vector<std::string>{
                        "https://search.example/search?ie=UTF-8&q=%E7%95%AA%E7%B5%84%20N"});
  {
    // The search word is looked up anew for each URL, so the same name now gives
    // "TV%20program%20N". Japanese returns at the end of the block.
    ScopedLanguage english("en_US.UTF-8");
    EXPECT_EQ(WeblinkUtility::urlForEventName("N", std::nullopt),
              "https://search.example/search?ie=UTF-8&q=TV%20program%20N");
  }
  UDSetString(std::string(""), kWebSearchHostKey);
  EXPECT_FALSE(WeblinkUtility::urlForEventName("N", std::nullopt));
}

// The least a recorded programme needs for openWebForMediaContent: a title() that may be empty.
struct Title {
  std::optional<std::string> title() const { return value; }
  std::optional<std::string> value;
};

TEST_F(Link, EventsAndRecordedProgrammes) {
  EXPECT_FALSE(WeblinkUtility::openWebForEvent(nullptr));
  Event event;
  event.eventName = "名前";
  event.eventDescription = "短い説明";
  // The link stands on a line of its own below a heading, and the line break after it ends it. It
  // must win although the event also has a name.
  event.extendedDescription = "\n\n***HP***\nhttps://example.jp/p\n";
  EXPECT_TRUE(WeblinkUtility::openWebForEvent(&event));
  // Without the extended description no link is left, so the same event now leads to a search for
  // its name.
  event.extendedDescription.reset();
  EXPECT_TRUE(WeblinkUtility::openWebForEvent(&event));
  event.eventName.reset();
  EXPECT_FALSE(WeblinkUtility::openWebForEvent(&event));
  // Of the four calls, the one with a null event and the one with neither name nor link opened
  // nothing.
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], "https://example.jp/p");
  // Only the end is compared, which leaves the host out of this test: 番組, a blank and 名前, each
  // byte of them escaped.
  EXPECT_TRUE(opened[1].ends_with("&q=%E7%95%AA%E7%B5%84%20%E5%90%8D%E5%89%8D"));

  opened.clear();
  // The type has to be written out, as it cannot be deduced from nullptr.
  EXPECT_FALSE(WeblinkUtility::openWebForMediaContent<Title>(nullptr));
  const Title none;
  EXPECT_FALSE(WeblinkUtility::openWebForMediaContent(&none));
  // The title's own link is opened with http in front, and the words before it are left out.
  const Title recorded{"録画 www.example.jp"};
  EXPECT_TRUE(WeblinkUtility::openWebForMediaContent(&recorded));
  EXPECT_EQ(opened, std::vector<std::string>{"http://www.example.jp"});
}

}  // namespace
}  // namespace zeph::app
