/*
 * Checks typed reads and writes of settings and of the constants in Constants.plist, including how
 * a value of one kind answers when read as another. Settings go through a process-wide store
 * pointer that the first fixture aims at a store over a temporary file; reopening that store shows
 * what reached the disk. Constants are cached for the process, so the second fixture clears the
 * caches around each test. python3 acts as the independent reader of the settings file and writer
 * of the property lists.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "UserDefaults.h"
#include "UserDefaultsKeys.h"
#include "zeph_test.h"

using namespace zeph::foundation;
namespace fs = std::filesystem;

namespace {

// Each row stores a value one way and reads it back every typed way.
struct Row {
  const char* key;
  std::function<void(const char* key)> store;
  int32_t asInteger;
  bool asBool;
  float asFloat;
  std::optional<std::string> asString;
};

// Swaps the arguments so that the table's rows read key first.
void object(const char* key, Value v) { UDSetObject(v, key); }

const std::vector<Row>& rows() {
  // Numbers in text are read from the front after blanks: "  42abc" gives 42, and "-1e3s" gives -1
  // as an integer but -1000 as a float. "0.5" is false as a bool although its float is not zero,
  // while the double 2.5 is true. Integers keep their low 32 bits, so 2^32+5 reads as 5. 0.1f is
  // stored as a double, hence the long text it reads back as.
  static const std::vector<Row> table = {
      {"abc", [](auto k) { object(k, "abc"); }, 0, false, 0.0f, "abc"},
      {"42abc", [](auto k) { object(k, "  42abc"); }, 42, true, 42.0f, "  42abc"},
      {"yes", [](auto k) { object(k, "yes"); }, 0, true, 0.0f, "yes"},
      {"no", [](auto k) { object(k, "no"); }, 0, false, 0.0f, "no"},
      {"signed zeros", [](auto k) { object(k, " -007x"); }, -7, true, -7.0f, " -007x"},
      {"zero point five", [](auto k) { object(k, "0.5"); }, 0, false, 0.5f, "0.5"},
      {"exponent", [](auto k) { object(k, "-1e3s"); }, -1, true, -1000.0f, "-1e3s"},
      {"T", [](auto k) { object(k, "\tTrue"); }, 0, true, 0.0f, "\tTrue"},
      {"double", [](auto k) { object(k, 2.5); }, 2, true, 2.5f, "2.5"},
      {"big double", [](auto k) { object(k, 1e300); }, -1, true, INFINITY, "1e+300"},
      {"2^32+5", [](auto k) { object(k, (int64_t{1} << 32) + 5); }, 5, true, 4294967301.0f,
       "4294967301"},
      {"minus one", [](auto k) { UDSetInteger(-1, k); }, -1, true, -1.0f, "-1"},
      {"float", [](auto k) { UDSetFloat(0.1f, k); }, 0, true, 0.1f, "0.10000000149011612"},
      {"NO", [](auto k) { UDSetBool(false, k); }, 0, false, 0.0f, "0"},
      {"YES", [](auto k) { UDSetBool(true, k); }, 1, true, 1.0f, "1"},
      {"data",
       [](auto k) {
         object(k, Data{1, 2});
       },
       0, false, 0.0f, std::nullopt},
      {"date", [](auto k) { object(k, Date{5}); }, 0, false, 0.0f, std::nullopt},
      {"mixed array",
       [](auto k) {
         object(k, Array{"a", 1});
       },
       0, false, 0.0f, std::nullopt},
      {"string array",
       [](auto k) {
         object(k, Array{"a", "b"});
       },
       0, false, 0.0f, std::nullopt},
      {"dictionary",
       [](auto k) {
         // The leading $ matters: the file uses such names to mark data and dates, so this key has
         // to be escaped there and come back unchanged.
         object(k, Dictionary{{"$k", 1}});
       },
       0, false, 0.0f, std::nullopt},
      {"set string", [](auto k) { UDSetString(std::string("/Volumes/x"), k); }, 0, false, 0.0f,
       "/Volumes/x"},
  };
  return table;
}

void checkRows() {
  for (const Row& r : rows()) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(UDInteger(r.key), r.asInteger);
    EXPECT_EQ(UDBool(r.key), r.asBool);
    EXPECT_EQ(UDFloat(r.key), r.asFloat);
    EXPECT_EQ(UDString(r.key), r.asString);
    // A value of another kind answers its neutral value, not the default.
    EXPECT_EQ(UDIntegerWithDefault(r.key, 77), r.asInteger);
    // The default is the opposite of the expected answer, so falling back to it would fail in
    // every row.
    EXPECT_EQ(UDBoolWithDefault(r.key, !r.asBool), r.asBool);
    EXPECT_EQ(UDStringWithDefault(r.key, "/"), r.asString);
  }
  EXPECT_EQ(UDData("data"), Data({1, 2}));
  EXPECT_EQ(UDData("abc"), std::nullopt);
  EXPECT_EQ(UDStringArray("string array"), StringArray({"a", "b"}));
  // One element that is not a string makes the whole string array absent; the plain array read
  // below still returns both elements.
  EXPECT_EQ(UDStringArray("mixed array"), std::nullopt);
  EXPECT_EQ(UDArray("mixed array"), Array({"a", 1}));
  EXPECT_EQ(UDArray("abc"), std::nullopt);
  EXPECT_EQ(UDDictionary("dictionary"), Dictionary({{"$k", 1}}));
  EXPECT_EQ(UDObject("date"), Value(Date{5}));
  EXPECT_EQ(UDDataWithDefault("abc", Data{9}), std::nullopt);
}

class UserDefaults : public ::testing::Test {
 protected:
  void SetUp() override { open(); }
  // Unhooks the store before the fixture's members are destroyed, so the global pointer does not
  // outlive what it points to.
  void TearDown() override { zeph::app::setUserDefaultsStore(nullptr); }
  void open() {
    // The order matters: the global pointer is cleared first, then the old store is destroyed, and
    // only then is a new one built over the same file. Calling this again within a test thus
    // stands for a restart of the program.
    zeph::app::setUserDefaultsStore(nullptr);
    store_.reset();
    store_ = std::make_unique<SettingsStore>(file_);
    zeph::app::setUserDefaultsStore(store_.get());
  }
  zeph::test::TempDir dir_;
  fs::path file_ = dir_ / "zeph-mobile" / "settings.json";
  // Declared after dir_, so it is destroyed first, while the folder object still exists.
  std::unique_ptr<SettingsStore> store_;
};

TEST_F(UserDefaults, TableReadsTheSameBeforeAndAfterReopening) {
  for (const Row& r : rows()) r.store(r.key);
  {
    SCOPED_TRACE("before");
    checkRows();
  }
  // Asserted because the second pass depends on it: it reads what this call wrote.
  ASSERT_TRUE(UDSynchronize());
  open();
  {
    SCOPED_TRACE("after reopening");
    checkRows();
  }
  ZEPH_REQUIRE_TOOL("python3");
  // Pins the form on disk: booleans stay JSON booleans, bytes 1 and 2 become base64 "AQI=" under
  // "$data", a date sits under "$date", and the key "$k" is written "$$k". A failed assert prints
  // no "ok", so the comparison below reports the script's error.
  const char* script = R"(
import json, sys
d = json.load(open(sys.argv[1]))
assert d['minus one'] == -1 and d['2^32+5'] == 4294967301
assert d['float'] == 0.10000000149011612 and d['double'] == 2.5
assert d['NO'] is False and d['YES'] is True
assert d['data'] == {'$data': 'AQI='} and d['date'] == {'$date': 5.0}
assert d['mixed array'] == ['a', 1] and d['dictionary'] == {'$$k': 1}
assert d['42abc'] == '  42abc'
print('ok')
)";
  auto r = zeph::test::run({"python3", "-c", script, file_.string()});
  EXPECT_EQ(r.out, "ok\n") << r.err;
}

TEST_F(UserDefaults, DefaultsOnlyForAbsentKeys) {
  EXPECT_EQ(UDIntegerWithDefault("absent", 23), 23);
  EXPECT_EQ(UDBoolWithDefault("absent", true), true);
  EXPECT_EQ(UDFloatWithDefault("absent", 1.0f), 1.0f);
  EXPECT_EQ(UDStringWithDefault("absent", "/"), "/");
  EXPECT_EQ(UDObjectWithDefault("absent", 5), Value(5));
  EXPECT_EQ(UDStringArrayWithDefault("absent", StringArray{"x"}), StringArray{"x"});
  EXPECT_EQ(UDInteger("absent"), 0);
  EXPECT_EQ(UDString("absent"), std::nullopt);

  // A stored false is a value, so the default true must not replace it.
  UDSetBool(false, "b");
  EXPECT_FALSE(UDBoolWithDefault("b", true));
  UDSetObject(Value(), "b");  // nil removes
  EXPECT_TRUE(UDObject("b").isNull());
  EXPECT_EQ(UDObjectWithDefault("b", "d"), Value("d"));
  UDSetString(std::nullopt, "b");
  EXPECT_TRUE(UDObject("b").isNull());

  // A removed key answers its registered value.
  UDSetString(std::string("/Volumes/R"), zeph::app::keys::RecVolumePath);
  // Registering does not override the value already stored; it shows once that value is removed.
  store_->registerDefaults({{zeph::app::keys::RecVolumePath, "/"}});
  EXPECT_EQ(UDString(zeph::app::keys::RecVolumePath), "/Volumes/R");
  UDRemoveObject(zeph::app::keys::RecVolumePath);
  EXPECT_EQ(UDString(zeph::app::keys::RecVolumePath), "/");
}

TEST_F(UserDefaults, InitialiseKeepsOnlyPersistentKeys) {
  UDSetBool(true, zeph::app::keys::PersistentIsEnabledCollectLog);
  UDSetBool(true, zeph::app::keys::EasySettingIsDone);
  UDSetInteger(23, zeph::app::keys::UDKeyForAreaCode);
  EXPECT_TRUE(zeph::app::resetUserDefaultsForInitialise());
  // Reads the file afresh, so the reset must have reached the disk and not just the store in
  // memory.
  open();
  EXPECT_EQ(store_->dictionary(),
            Dictionary({{zeph::app::keys::PersistentIsEnabledCollectLog, true}}));
}

TEST_F(UserDefaults, SynchronizeAnswersNoWhenTheFolderCannotBeMade) {
  // A plain file takes the folder's name, so the folder for settings.json cannot be created.
  zeph::test::write_file(dir_ / "zeph-mobile", "x", 1);
  open();
  UDSetInteger(1, "k");
  EXPECT_FALSE(UDSynchronize());
}

class Constants : public ::testing::Test {
 protected:
  // Cleared on both sides of a test, since a cached file or bundle would otherwise answer for the
  // next one.
  void SetUp() override { zeph::app::resetConstantsCachesForTesting(); }
  void TearDown() override {
    Bundle::setMainFolder({});
    zeph::app::resetConstantsCachesForTesting();
  }
  // Writes Constants.plist into the folder with python3's plistlib.
  static void writeConstants(const fs::path& folder, const std::string& pythonDict) {
    fs::create_directories(folder);
    auto r = zeph::test::run({"python3", "-c",
                              "import datetime, plistlib, sys\n"
                              "plistlib.dump(" +
                                  pythonDict + ", open(sys.argv[1], 'wb'))",
                              (folder / "Constants.plist").string()});
    // A fatal failure leaves this helper alone; the calling test carries on.
    ASSERT_EQ(r.status, 0) << r.err;
  }
  zeph::test::TempDir dir_;
};

TEST_F(Constants, TheShippedFileHoldsTheLibraryFolder) {
  EXPECT_EQ(UDConstString(zeph::app::keys::LIBRARY_DATA_FOLDER), "zeph-mobile");
}

TEST_F(Constants, EveryKindFromPlistlibAndAMissingFileUntilItAppears) {
  ZEPH_REQUIRE_TOOL("python3");
  Bundle::setMainFolder(dir_ / "main");
  // Asking before the file exists must not fix the answer: the same calls find the values once it
  // is written below.
  EXPECT_EQ(UDConsts(), std::nullopt);
  EXPECT_EQ(UDConstString("LIBRARY_DATA_FOLDER"), std::nullopt);
  EXPECT_EQ(UDConstInteger("n"), 0);
  EXPECT_EQ(UDConstBool("b"), false);
  EXPECT_EQ(UDConstFloat("r"), 0.0f);
  writeConstants(dir_ / "main",
                 "{'LIBRARY_DATA_FOLDER': 'lib', 'n': 2**32 + 7, 'ns': ' 12x', 'b': True, "
                 "'r': 2.5, 'd': b'\\x00\\x01', 'a': ['x', 'y'], 'm': ['x', 1], 'dict': {'k': 1}, "
                 "'t': datetime.datetime(2000, 1, 1)}");
  auto consts = UDConsts();
  ASSERT_TRUE(consts.has_value());
  EXPECT_EQ(consts->size(), 10u);
  EXPECT_EQ(UDConstString("LIBRARY_DATA_FOLDER"), "lib");
  // 2^32 + 7 keeps its low 32 bits, which are 7.
  EXPECT_EQ(UDConstInteger("n"), 7);
  EXPECT_EQ(UDConstInteger("ns"), 12);
  EXPECT_EQ(UDConstBool("b"), true);
  EXPECT_EQ(UDConstFloat("r"), 2.5f);
  EXPECT_EQ(UDConstData("d"), Data({0, 1}));
  EXPECT_EQ(UDConstStringArray("a"), StringArray({"x", "y"}));
  EXPECT_EQ(UDConstStringArray("m"), std::nullopt);
  EXPECT_EQ(UDConstArray("m"), Array({"x", 1}));
  EXPECT_EQ(UDConstDictionary("dict"), Dictionary({{"k", 1}}));
  // 946684800 is midnight UTC on 1 January 2000, so a date without a zone is taken as UTC.
  EXPECT_EQ(UDConstObject("t"), Value(Date{946684800}));
  // Unlike UDString, which turns the setting -1 into "-1", a number is not converted to text here.
  EXPECT_EQ(UDConstString("n"), std::nullopt);
  // Kept for the life of the process: a changed file is not read again.
  writeConstants(dir_ / "main", "{'LIBRARY_DATA_FOLDER': 'other'}");
  EXPECT_EQ(UDConstString("LIBRARY_DATA_FOLDER"), "lib");
}

TEST_F(Constants, TheFirstBundleAnswersForEveryLaterOne) {
  ZEPH_REQUIRE_TOOL("python3");
  Bundle a(dir_ / "A"), b(dir_ / "B");
  writeConstants(dir_ / "B", "{'k': 'B', 'n': 2}");
  // This lookup finds nothing, yet it settles on A as the source. Later calls naming b read A's
  // file, so "n" is 1 and not the 2 written for B.
  EXPECT_EQ(UDConstsInBundle(a), std::nullopt);  // A has none yet
  writeConstants(dir_ / "A", "{'k': 'A', 'n': 1, 'a': ['s']}");
  EXPECT_EQ(UDConstStringInBundle("k", b), "A");
  EXPECT_EQ(UDConstsInBundle(b), Dictionary({{"k", "A"}, {"n", 1}, {"a", Array{"s"}}}));
  EXPECT_EQ(UDConstIntegerInBundle("n", b), 1);
  EXPECT_EQ(UDConstsInBundletringArrayInBundle("a", b), StringArray({"s"}));
  EXPECT_EQ(UDConstBoolInBundle("n", b), true);
  EXPECT_EQ(UDConstFloatInBundle("missing", b), 0.0f);
}

}  // namespace
