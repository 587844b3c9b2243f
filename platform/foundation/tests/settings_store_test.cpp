/*
 * Checks that settings survive the way to disk and back: a store takes values, writes them through
 * synchronize, its background queue or its destructor, and a second store on the same path reads
 * them. The codec tests compare encoded text with referenceText, which dumps the same tree through
 * nlohmann, and Python's json and base64 modules act as outside readers. Where a test needs the
 * file finished first, the store sits in an inner block, because its destructor writes what is
 * pending. The path test changes XDG_CONFIG_HOME for the whole process and puts it back at the
 * end.
 */
#include "platform/foundation/settings_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "platform/foundation/base64.h"
#include "platform/foundation/settings_codec.h"
#include "platform/log/log.h"
#include "settings_reference.h"
#include "zeph_test.h"

namespace zeph::foundation {
namespace {

namespace fs = std::filesystem;
using zeph::test::TempDir;

// Every kind, nested kinds and keys that look like the file's own "$" forms.
Dictionary everyKind() {
  // Picked for what a round trip can lose: integers beyond 32 bits, a whole double that must not
  // turn into an integer, and the float 0.1f, which widens to 0.10000000149011612. Dictionary keys
  // such as "$data" and "$$x" must not be read as the file's own forms.
  return {
      {"bool", true},
      {"false", false},
      {"int", int64_t{-(int64_t{1} << 40)}},
      {"int max", std::numeric_limits<int64_t>::max()},
      {"int min", std::numeric_limits<int64_t>::min()},
      {"double", 2.5},
      {"whole double", 2.0},
      {"negative zero", -0.0},
      {"float", 0.1f},
      {"inf", std::numeric_limits<double>::infinity()},
      {"-inf", -std::numeric_limits<double>::infinity()},
      {"string", "テレビ \"quoted\" \\ \n"},
      {"empty string", ""},
      {"data", Data{0, 1, 2, 0xff, 0xfe}},
      {"empty data", Data{}},
      {"date", Date{1765713600.25}},
      {"array", Array{1, "two", Data{3}, Array{}, Dictionary{}}},
      {"dictionary", Dictionary{{"$data", "not data"}, {"$$x", 1}, {"plain", Date{-1.5}}}},
      {"$date", "a key like the date form"},
      {"$", "a lone dollar"},
  };
}

TEST(SettingsStore, EveryKindReadsBackAfterReopening) {
  TempDir dir;
  const fs::path file = dir / "cfg" / "settings.json";
  const Dictionary values = everyKind();
  {
    SettingsStore store(file);
    for (const auto& [k, v] : values) EXPECT_TRUE(store.set(k, v)) << k;
    for (const auto& [k, v] : values) EXPECT_EQ(store.object(k), v) << k;  // seen at once
    EXPECT_TRUE(store.synchronize());
  }
  // The first store is gone by now, so these values can only come from the file.
  SettingsStore reopened(file);
  EXPECT_EQ(reopened.dictionary().size(), values.size());
  for (const auto& [k, v] : values) {
    SCOPED_TRACE(k);
    EXPECT_EQ(reopened.object(k), v) << reopened.object(k).debugString();
  }
  // -0.0 compares equal to 0.0, so the loop above would not notice a lost sign.
  EXPECT_TRUE(std::signbit(*reopened.object("negative zero").asDouble()));
}

// The text is the one nlohmann's dump writes of the same tree, compact and indented: every kind,
// texts with every escape, bad UTF-8 (replaced) and its well-formed neighbours, deep nesting.
TEST(SettingsCodec, WritesTheTextNlohmannWritesOfTheSameTree) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  Dictionary deep{{"leaf", 1}};
  // Each round puts the previous dictionary into an array inside a new dictionary: two levels a
  // round, 80 above the innermost one.
  for (int i = 0; i < 40; ++i) deep = {{"k" + std::to_string(i), Array{Value(deep), i}}};
  // The overlong literal is split before its "b" because a hex escape swallows the hex digits that
  // follow it.
  const std::vector<std::pair<std::string, Value>> cases = {
      {"every kind", Value(everyKind())},
      {"controls", Value(controls + "\x7f\"\\/")},
      {"edges of UTF-8", Value("\u0080\u07ff\u0800\ud7ff\ue000\uffff\U00010000\U0010ffff")},
      {"overlong", Value(std::string("a\xc0\xaf"
                                     "b"))},
      {"surrogate", Value(std::string("\xed\xa0\x80"))},
      {"past U+10FFFF", Value(std::string("\xf4\x90\x80\x80"))},
      {"cut short", Value(std::string("テ\xe3\x83"))},
      {"lone continuation", Value(std::string("\x80"
                                              "x"))},
      {"bad key", Value(Dictionary{{std::string("k\xff"), 1}, {"$\xfe", 2}})},
      {"doubles", Value(Array{1e15, 1e16, 1e-5, 1e-4, 123456789.125, -0.0, 5e-324,
                              1.7976931348623157e308, Date{0}, Date{-1e-7}})},
      {"deep", Value(deep)},
      {"empty", Value(Dictionary{})},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    // Stores each value under a plain key and under one starting with "$", so the escaping of keys
    // is tried beside every kind of value.
    const Dictionary settings{{"value", value}, {"$" + name, value}};
    for (bool pretty : {false, true})
      EXPECT_EQ(encodeSettings(settings, pretty), testing::referenceText(settings, pretty));
  }
  EXPECT_EQ(encodeSettings({}, true), "{}");
}

// Pieces written one by one give the text of the dictionary they describe.
TEST(SettingsCodec, AWriterOfPiecesWritesTheTextOfTheirDictionary) {
  std::string text;
  // The writer puts its output into text, which therefore has to outlive it.
  SettingsWriter w(text);
  w.beginDictionary();
  // Keys are given unescaped, and the writer doubles the "$" itself. The texts are compared whole,
  // so the keys must come in the order encodeSettings uses: $date, a, b.
  w.key("$date");
  w.date(1.5);
  w.key("a");
  w.beginArray();
  // Empty containers side by side show that the comma after a closed element is right and that
  // none appears inside an empty one.
  w.beginArray();
  w.endArray();
  w.beginDictionary();
  w.endDictionary();
  w.integer(-7);
  w.boolean(false);
  w.string("t\"\x01");
  w.value(Data{1, 2, 3});
  // A whole tree may be handed over in the middle of an array; it must come out as if written
  // piece by piece.
  w.value(Value(Dictionary{{"k", Array{1, 2}}}));
  w.endArray();
  w.key("b");
  w.beginDictionary();
  w.key("c");
  w.value(Value());
  w.endDictionary();
  w.endDictionary();
  const Dictionary same{{"$date", Date{1.5}},
                        {"a", Array{Array{}, Dictionary{}, -7, false, "t\"\x01", Data{1, 2, 3},
                                    Dictionary{{"k", Array{1, 2}}}}},
                        {"b", Dictionary{{"c", Value()}}}};
  EXPECT_EQ(text, encodeSettings(same, false));
}

TEST(SettingsStore, PythonsJsonReadsTheFile) {
  ZEPH_REQUIRE_TOOL("python3");
  TempDir dir;
  const fs::path file = dir / "settings.json";
  {
    SettingsStore store(file);
    for (const auto& [k, v] : everyKind()) store.set(k, v);
  }  // written when the store goes
  // The type checks are needed because Python holds 2 == 2.0, so equality alone would miss a
  // double written as an integer. 'Aw==' is the single byte 3, and the doubled dollars show the
  // key escaping as an outside reader sees it.
  const char* script = R"(
import base64, json, math, sys
d = json.load(open(sys.argv[1], encoding='utf-8'))
assert d['bool'] is True and d['false'] is False
assert d['int'] == -(1 << 40) and type(d['int']) is int
assert d['int max'] == 2**63 - 1 and d['int min'] == -2**63
assert type(d['double']) is float and d['double'] == 2.5
assert type(d['whole double']) is float
assert d['float'] == 0.10000000149011612
assert d['inf'] == {'$real': 'inf'} and d['-inf'] == {'$real': '-inf'}
assert d['string'] == 'テレビ "quoted" \\ \n'
assert d['data'] == {'$data': base64.b64encode(bytes([0, 1, 2, 255, 254])).decode()}
assert d['empty data'] == {'$data': ''}
assert d['date'] == {'$date': 1765713600.25}
assert d['array'] == [1, 'two', {'$data': 'Aw=='}, [], {}]
assert d['dictionary'] == {'$$data': 'not data', '$$$x': 1, 'plain': {'$date': -1.5}}
assert d['$$date'] == 'a key like the date form' and d['$$'] == 'a lone dollar'
print('ok')
)";
  // A failed assert ends Python with a non-zero status and leaves its traceback in r.err, which is
  // printed with the failure.
  auto r = zeph::test::run({"python3", "-c", script, file.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n");
}

TEST(SettingsStore, FileAndFolderModes) {
  TempDir dir;
  const fs::path file = dir / "a" / "b" / "settings.json";
  SettingsStore store(file);
  store.set("k", 1);
  // The write normally happens in the background, so it is forced here before stat looks for the
  // file.
  ASSERT_TRUE(store.synchronize());
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: owner only, for the
  // file and for both folders the store had to make.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const fs::path& folder : {dir / "a", dir / "a" / "b"}) {
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
}

TEST(SettingsStore, RegistrationDomainAnswersForAbsentKeys) {
  TempDir dir;
  SettingsStore store(dir / "settings.json");
  // Registered values are a fallback: a stored value hides them, and removing it brings them back.
  store.registerDefaults({{"RecVolumePath", "/"}, {"n", 3}});
  EXPECT_EQ(store.object("RecVolumePath"), Value("/"));
  store.set("RecVolumePath", "/media/x");
  EXPECT_EQ(store.object("RecVolumePath"), Value("/media/x"));
  store.remove("RecVolumePath");
  EXPECT_EQ(store.object("RecVolumePath"), Value("/"));
  store.set("n", Value());  // null removes
  EXPECT_EQ(store.object("n"), Value(3));
  EXPECT_TRUE(store.object("other").isNull());
  EXPECT_TRUE(store.dictionary().empty());  // registered values are not stored
  // A value that wraps a C++ object has no form in the file, so set refuses it, also inside an
  // array, and the key stays absent.
  EXPECT_FALSE(store.set("object", Value::fromObject(std::make_shared<int>(1))));
  EXPECT_FALSE(store.set("nested", Array{Value::fromObject(std::make_shared<int>(1))}));
  EXPECT_TRUE(store.object("object").isNull());
}

TEST(SettingsStore, RemoveAllExceptKeepsOnlyThePrefix) {
  ZEPH_REQUIRE_TOOL("python3");
  TempDir dir;
  const fs::path file = dir / "settings.json";
  SettingsStore store(file);
  // "Persistent" lacks the plus sign and "persistent+x" differs in case, so both must go: the
  // prefix is matched exactly.
  for (const char* k : {"Persistent+IsEnabledCollectLog", "Persistent+DidShowAgreementKey",
                        "Persistent", "persistent+x", "EasySettingIsDone", "UDKeyForAreaCode"})
    store.set(k, true);
  store.removeAllExcept("Persistent+");
  ASSERT_TRUE(store.synchronize());
  auto r = zeph::test::run({"python3", "-c",
                            "import json,sys; print(sorted(json.load(open(sys.argv[1]))))",
                            file.string()});
  // Iterating a Python dict gives its keys, so this is the full sorted list of what the file
  // holds.
  EXPECT_EQ(r.out, "['Persistent+DidShowAgreementKey', 'Persistent+IsEnabledCollectLog']\n");
}

TEST(SettingsStore, SynchronizeAnswersNoWhileTheFolderCannotBeMade) {
  TempDir dir;
  zeph::test::write_file(dir / "blocker", "x", 1);  // a file where the folder should be
  zeph::log::CaptureSink log;
  SettingsStore store(dir / "blocker" / "settings.json");
  store.set("k", 1);
  EXPECT_FALSE(store.synchronize());
  EXPECT_TRUE(log.contains("cannot write", "settings"));
  EXPECT_EQ(store.object("k"), Value(1));  // still seen
  fs::remove(dir / "blocker");
  EXPECT_TRUE(store.synchronize());  // the change was still pending
  // A new store reads from disk, so this shows that the late write really landed.
  EXPECT_EQ(SettingsStore(dir / "blocker" / "settings.json").object("k"), Value(1));
}

TEST(SettingsStore, AnUnreadableFileIsSetAside) {
  // Some of these texts are not JSON at all; others are valid JSON that the settings form refuses.
  // "$k" is one of those, since the writer doubles a leading dollar and "k" is no known form. The
  // 600 nested arrays go past the reader's depth limit.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"not JSON", "{\"k\": 1"},
      {"not an object", "[1, 2]"},
      {"a bad data form", R"({"k": {"$data": "@@@@"}})"},
      {"an unknown dollar key", R"({"$k": 1})"},
      {"too deep", "{\"k\": " + std::string(600, '[') + std::string(600, ']') + "}"},
      {"invalid UTF-8", "{\"k\": \"\xff\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so that the count of files set aside below starts from
    // nothing.
    TempDir dir;
    const fs::path file = dir / "settings.json";
    zeph::test::write_file(file, c.text.data(), c.text.size());
    zeph::log::CaptureSink log;
    SettingsStore store(file);
    EXPECT_TRUE(store.dictionary().empty());
    EXPECT_TRUE(log.contains("unreadable", "settings"));
    EXPECT_FALSE(fs::exists(file));
    std::vector<fs::path> aside;
    // Lists the whole folder: a single entry means the file was renamed and nothing else was left
    // beside it.
    for (const auto& e : fs::directory_iterator(dir.path())) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(aside[0].filename().string().starts_with("settings.json.unreadable-"));
    // The bytes must be unchanged, so the user's old settings can still be recovered by hand.
    EXPECT_EQ(zeph::test::read_text(aside[0]), c.text);
    // The store stays usable after setting the file aside and writes a new one under the original
    // name.
    store.set("k", 2);
    EXPECT_TRUE(store.synchronize());
    EXPECT_EQ(SettingsStore(file).object("k"), Value(2));
  }
}

TEST(SettingsStore, StaleTemporariesAreRemovedLiveOnesKept) {
  TempDir dir;
  const fs::path file = dir / "settings.json";
  zeph::test::write_file(dir / "settings.json.tmp-dead01", "{", 1);
  // Belongs to a different settings file, so this store must leave it alone although nobody holds
  // its lock.
  zeph::test::write_file(dir / "other.json.tmp-abcdef", "{", 1);
  // A writer still at work holds the lock on its temporary file.
  zeph::test::write_file(dir / "settings.json.tmp-live01", "{", 1);
  // A flock lock belongs to the open file description, so this one also conflicts with the store's
  // own attempt, although both are in the same process.
  int live = ::open((dir / "settings.json.tmp-live01").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  {
    // The cleaning is done by the constructor, so the checks follow it directly.
    SettingsStore store(file);
    EXPECT_FALSE(fs::exists(dir / "settings.json.tmp-dead01"));
    EXPECT_TRUE(fs::exists(dir / "settings.json.tmp-live01"));
    EXPECT_TRUE(fs::exists(dir / "other.json.tmp-abcdef"));
  }
  ::close(live);
}

TEST(SettingsStore, ChangesReachTheFileFromTheBackground) {
  TempDir dir;
  const fs::path file = dir / "settings.json";
  // Kept alive to the end of the test; otherwise its destructor could write the file and hide a
  // background queue that does nothing.
  SettingsStore store(file);
  // Both waits below poll up to 2000 times at 5 ms, about ten seconds each, and stop as soon as
  // the file or the value is there.
  store.set("k", "v");
  // No synchronize: the background queue writes it soon.
  for (int i = 0; i < 2000 && !fs::exists(file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(fs::exists(file));
  for (int i = 0; i < 2000 && SettingsStore(file).object("k").isNull(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(SettingsStore(file).object("k"), Value("v"));
}

TEST(SettingsStore, ConcurrentWritersAndReaders) {
  TempDir dir;
  const fs::path file = dir / "settings.json";
  {
    SettingsStore store(file);
    std::vector<std::thread> threads;
    // Each thread writes only its own key and reads its neighbour's, so the final value of every
    // key is known although the threads interleave.
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          store.set("k" + std::to_string(t), i);
          (void)store.object("k" + std::to_string((t + 1) % 4));
          // Runs at i = 0, 50, 100 and 150, so forced writes overlap with sets from other threads.
          // The values after 150 are left to the background queue or the destructor.
          if (i % 50 == 0) store.synchronize();
        }
      });
    }
    // The threads use the store by reference, so they must end before the block destroys it.
    for (auto& th : threads) th.join();
  }
  SettingsStore reopened(file);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(reopened.object("k" + std::to_string(t)), Value(199));
}

TEST(SettingsStore, StandardPathFollowsXdgConfigHome) {
  const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
  // Copied because setenv and unsetenv may invalidate the pointer from getenv; savedXdg later only
  // tells whether the variable was set.
  const std::string saved = savedXdg ? savedXdg : "";
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/";
  struct Case {
    const char* xdg;  // nullptr: unset
    fs::path expected;
  } cases[] = {
      {"/tmp/cfg", "/tmp/cfg/zeph-mobile/settings.json"},
      {nullptr, fs::path(home) / ".config/zeph-mobile/settings.json"},
      {"", fs::path(home) / ".config/zeph-mobile/settings.json"},
      {"relative/dir", fs::path(home) / ".config/zeph-mobile/settings.json"},
  };
  // The relative path must be ignored in favour of ~/.config, as the XDG rules accept absolute
  // paths only.
  for (const auto& c : cases) {
    if (c.xdg)
      ::setenv("XDG_CONFIG_HOME", c.xdg, 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    // EXPECT rather than ASSERT, so a failed case does not leave the test before the variable is
    // restored.
    EXPECT_EQ(SettingsStore::standardPath(), c.expected);
  }
  if (savedXdg)
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(Base64, AgainstRfc4648AndPython) {
  struct Case {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  // Traced for "f": 0x66 is 01100110, whose first six bits give 25, Z, and whose last two, filled
  // with zeros, give 32, g. Two padding signs complete the group of four: "Zg==".
  for (const auto& c : cases) {
    Data d(c.plain, c.plain + std::strlen(c.plain));
    EXPECT_EQ(base64Encode(d), c.encoded);
    EXPECT_EQ(base64Decode(c.encoded), d);
  }
  // In turn: a group cut short, a letter after padding, one letter that cannot fill a byte, a sign
  // outside the alphabet, padding in front, and a space without leave to skip it.
  for (const char* bad : {"Zg=", "Zg=a", "Z===", "Zm9v!A==", "=Zm9", "Zm 9v"})
    EXPECT_FALSE(base64Decode(bad)) << bad;
  // With the second argument true, line breaks and spaces are skipped; the same space made "Zm 9v"
  // fail above.
  EXPECT_EQ(base64Decode("Zm9v\n YmFy\r\n", true), base64Decode("Zm9vYmFy"));

  // Asked for only here, so the fixed cases above are checked even where python3 is absent.
  ZEPH_REQUIRE_TOOL("python3");
  // 769 bytes leave one over after the groups of three, so padding is covered too. As 7 is odd,
  // each full run of 256 holds every byte value once, and i / 256 shifts the runs against each
  // other.
  Data all(256 * 3 + 1);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 7 + i / 256);
  auto r = zeph::test::run(
      {"python3", "-c",
       "import base64,sys; print(base64.b64encode(bytes.fromhex(sys.stdin.read())).decode())"},
      [&] {
        std::string hex;
        // Room for two hex digits and the terminating zero.
        char b[3];
        for (uint8_t x : all) {
          std::snprintf(b, sizeof b, "%02x", x);
          hex += b;
        }
        return hex;
      }());
  // Python's print adds the newline.
  EXPECT_EQ(r.out, base64Encode(all) + "\n");
}

}  // namespace
}  // namespace zeph::foundation
