// The tuner catalogue against its table as written down, for every connected model, an unknown
// one and none; pairing records, device identity and the device identifier.
#include <gtest/gtest.h>

#include <sstream>

#include "DeviceUuid.h"
#include "PairingController.h"
#include "ProductNameManager.h"
#include "UserDefaults.h"
#include "UserDefaultsKeys.h"
#include "platform/foundation/settings_store.h"
#include "zeph_test.h"

namespace zeph::app {
namespace {

// Gives a test its own settings file and makes it the store behind the UD functions. `dir` is
// declared before `store` because the store's path lies in it, and members are destroyed in
// reverse. The destructor body runs before either goes, so the global pointer is cleared while the
// store still exists.
struct ScopedStore {
  test::TempDir dir;
  foundation::SettingsStore store{dir / "settings.json"};
  ScopedStore() { setUserDefaultsStore(&store); }
  ~ScopedStore() { setUserDefaultsStore(nullptr); }
};

// The catalogue as a table: model, shown name ("-" for the model's own), recordable, quality
// settable, remotable, versatile, Wi-Fi, retail, attenuator, disc burnable, network tuner,
// tuners, contents, reservations, option.
constexpr char kModels[] = R"(
HQ-LW03-DNTA|-|Y|N|N|N|Y|N|Y|N|Y|2|500|100|Default
HQ-LW04-DLMO|-|Y|N|N|N|Y|N|Y|N|Y|2|500|100|Default
KVL-NV826|-|Y|N|N|N|Y|Y|Y|N|Y|2|500|100|Default
KVL-NV827|-|Y|N|N|N|Y|Y|Y|N|Y|2|500|100|Default
KVL-NV842L|-|Y|N|Y|Y|N|Y|N|N|Y|1|500|100|Default
KVL-NV842L-DV|-|Y|N|Y|Y|N|Y|N|N|Y|1|500|100|Default
KVL-NV842W|-|Y|N|Y|Y|N|Y|Y|N|Y|2|500|100|Default
TWX-NV842L-RM1|HQ-LW06-DLMO|Y|N|Y|Y|N|N|N|N|Y|1|500|100|Default
TWX-NV842L-RM2|HQ-LW06-DLMO|Y|N|Y|Y|N|N|N|N|Y|1|500|100|Default
KVL-NWX-ORB|-|Y|Y|N|N|N|Y|Y|Y|N|2|10000|300|Option_2
KVL-TRIVO-002|対応パソコン|Y|N|N|N|N|Y|N|N|N|2|10000|300|Option_1
)";
// option: label, repeat limited, follow programme, protect at reservation, minutes, daily
// folder, manual recording, multiple recordings.
constexpr char kOptions[] = R"(
Default|Y|N|Y|Y|720|N|Y|N
Option_1|N|Y|N|N|1439|Y|N|Y
Option_2|Y|N|Y|Y|720|N|Y|Y
)";

// Splits one of the tables above into lines, and each line into its fields at the bars. A model
// line yields 15 fields, the option's name at index 14; an option line yields 9, its own name at
// index 0.
std::vector<std::vector<std::string>> rows(const char* text) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The raw strings begin with a line break right after the opening parenthesis, so their first
    // line is empty.
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::istringstream f(line);
    for (std::string field; std::getline(f, field, '|');) fields.push_back(field);
    out.push_back(fields);
  }
  return out;
}

// Every query's answer as one line, to compare with the table's.
std::string answers(const ProductNameManager& m) {
  // The order below has to match the expected text: shown name, the model table's columns from
  // "recordable" to the option's name, whether an option is in use, then the option table's
  // columns. A query added to one side needs its place on the other.
  auto yn = [](bool b) { return b ? "Y" : "N"; };
  std::ostringstream o;
  // "(none)" keeps a missing shown name apart from an empty one. The tuner count goes through
  // int{} so that it prints as a number even if its type is a character type.
  o << m.connectedTunerShownName().value_or("(none)") << "|" << yn(m.connectedTunerRecordable())
    << "|" << yn(m.connectedTunerRecordingQualitySettable()) << "|"
    << yn(m.connectedTunerRemotable()) << "|" << yn(m.connectedTunerVarsatilable()) << "|"
    << yn(m.connectedTunerHasWiFi()) << "|" << yn(m.connectedTunerIsRetail()) << "|"
    << yn(m.connectedTunerHasAttenuator()) << "|" << yn(m.connectedTunerDiscBurnable()) << "|"
    << yn(m.connectedTunerIsNollet()) << "|" << int{m.connectedTunerTunerCount()} << "|"
    << m.maxContents() << "|" << m.maxReservations() << "|" << m.recRsvOptionName() << "|"
    << yn(m.useRecRsvOption()) << "|" << yn(m.isLabelSupportd()) << "|"
    << yn(m.isRepeatTypeLimited()) << "|" << yn(m.followProgramSettable()) << "|"
    << yn(m.isProtectAtRsvSupported()) << "|" << m.maxRecordMinutes() << "|"
    << yn(m.useDailyContentsFolder()) << "|" << yn(m.isManualRecEnabled()) << "|"
    << yn(m.isMultiRecSupported());
  return o.str();
}

// Leaves out the option's name at index 0 and puts a bar before each value, so the result can be
// appended directly: the Default row gives "|Y|N|Y|Y|720|N|Y|N".
std::string optionAnswers(const std::vector<std::string>& option) {
  std::string s;
  for (size_t i = 1; i < option.size(); ++i) s += "|" + option[i];
  return s;
}

// Checks the whole catalogue by building the expected line for each table row and comparing it
// with what a newly built manager answers for that model.
TEST(ProductNameManagerTest, EveryQueryForEveryConnectedModel) {
  const auto models = rows(kModels);
  const auto options = rows(kOptions);
  auto optionNamed = [&](const std::string& name) {
    for (const auto& o : options) {
      if (o[0] == name) return o;
    }
    // A misspelt option name in the table fails the test, but a row is still returned so the
    // remaining cases run.
    ADD_FAILURE() << name;
    return options[0];
  };
  // What the queries answer without a catalogue row: nine times N, from recordable to network
  // tuner, and a tuner count of 0.
  const std::string defaults = "|N|N|N|N|N|N|N|N|N|0|";
  struct Case {
    std::string name;
    std::optional<std::string> udn, model;
    std::string want;
  };
  // The cases without a catalogue row. With the UDN or the model absent the limits are 500
  // contents and 100 reservations; with both present but the model unknown they are 0 and 0. The
  // option is Default in all three.
  std::vector<Case> cases = {
      {"no UDN", std::nullopt, "KVL-NWX-ORB",
       "(none)" + defaults + "500|100|Default|N" + optionAnswers(optionNamed("Default"))},
      {"UDN without a model", "uuid:1", std::nullopt,
       "(none)" + defaults + "500|100|Default|N" + optionAnswers(optionNamed("Default"))},
      {"unknown model", "uuid:1", "KVL-MV520",
       "(none)" + defaults + "0|0|Default|N" + optionAnswers(optionNamed("Default"))},
  };
  for (const auto& m : models) {
    std::string want = (m[1] == "-" ? m[0] : m[1]);
    for (size_t i = 2; i < m.size(); ++i) want += "|" + m[i];
    // The Y or N between the option's name and its values is useRecRsvOption, expected for
    // anything but Default. For KVL-TRIVO-002 the line ends "|Option_1|Y|N|Y|N|N|1439|Y|N|Y".
    want += std::string("|") + (m[14] != "Default" ? "Y" : "N") + optionAnswers(optionNamed(m[14]));
    cases.push_back({m[0], "uuid:1", m[0], want});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedStore settings;
    // Written before the manager is built: no setter is called on it here, so the UDN and model in
    // the settings are its only way to the connected tuner.
    UDSetString(c.udn, keys::UDN);
    UDSetString(c.model, keys::UDKeyForPairedTunerModel);
    ProductNameManager m;
    EXPECT_EQ(answers(m), c.want);
    EXPECT_EQ(m.productArray().size(), 11u);
    EXPECT_EQ(m.recResOptionArray().size(), 3u);
    // Needs both UDN and model, and is also true for KVL-MV520, which has no catalogue row: the
    // answer follows the model's name, not a row.
    EXPECT_EQ(m.isMV520(),
              c.udn && c.model && (*c.model == "KVL-NWX-ORB" || *c.model == "KVL-MV520"));
  }
}

// Follows one manager through several changes of the connected model. No UDN is stored here, so
// the setter has to take effect without one.
TEST(ProductNameManagerTest, NamesAndTheConnectedModel) {
  ScopedStore settings;
  bool ready = true;
  int asked = 0;
  // The callback supplies the local-mode answer and counts how often it is asked. It captures
  // `ready` by reference, so the test can change the answer later without building a new manager.
  ProductNameManager m([&] {
    ++asked;
    return ready;
  });
  EXPECT_EQ(m.modelNameSet().size(), 11u);
  EXPECT_EQ(m.modelNameSet().count("ZEPH-QM200"), 0u);
  // Not a model in the table but the name shown for two of them; a shown name passed in comes back
  // unchanged.
  EXPECT_EQ(m.shownNameFromModelName("HQ-LW06-DLMO"), "HQ-LW06-DLMO");
  // A model with a shown name of its own is translated to that name, while KVL-NV826, marked "-"
  // in the table, keeps its model name.
  EXPECT_EQ(m.shownNameFromModelName("TWX-NV842L-RM2"), "HQ-LW06-DLMO");
  EXPECT_EQ(m.shownNameFromModelName("KVL-NV826"), "KVL-NV826");
  EXPECT_EQ(m.shownNameFromModelName("ZEPH-QM200"), std::nullopt);

  m.setConnectedTunerModelName("KVL-NWX-ORB");
  // The setter writes the name through to the settings, and the flag below takes the callback's
  // answer.
  EXPECT_EQ(UDString(keys::UDKeyForPairedTunerModel), "KVL-NWX-ORB");
  EXPECT_TRUE(UDBool(keys::UDKeyForPairedInLocalMV520));
  EXPECT_EQ(asked, 1);
  // The limits come from the newly connected row at once, here 10000 contents and the options of
  // Option_2.
  EXPECT_EQ(m.maxContents(), 10000u);
  EXPECT_TRUE(m.isMultiRecSupported());

  // Setting the same model again asks the callback again, so a flag stored as true goes back to
  // false.
  ready = false;
  m.setConnectedTunerModelName("KVL-NWX-ORB");
  EXPECT_FALSE(UDBool(keys::UDKeyForPairedInLocalMV520));
  m.setConnectedTunerModelName("KVL-TRIVO-002");
  // The flag was already false, so this line alone would not show whether the callback was asked;
  // the count that follows does.
  EXPECT_FALSE(UDBool(keys::UDKeyForPairedInLocalMV520));
  EXPECT_EQ(asked, 2);  // asked only for the two local-mode models
  EXPECT_EQ(m.maxRecordMinutes(), 1439u);

  // An unknown name is kept as the name, the connected row stays, nothing is stored.
  m.setConnectedTunerModelName("KVL-MV520");
  EXPECT_EQ(m.connectedTunerModelName(), "KVL-MV520");
  // Still the shown name of KVL-TRIVO-002, the row connected before, although the model name has
  // already changed. The name and the row can differ after an unknown model.
  EXPECT_EQ(m.connectedTunerShownName(), "対応パソコン");
  EXPECT_EQ(UDString(keys::UDKeyForPairedTunerModel), "KVL-TRIVO-002");
  EXPECT_TRUE(m.isMV520());
}

// Keeps apart the controller's own copy of the pairing record and the one in the settings, as they
// change at different moments.
TEST(PairingControllerTest, RecordInTheSettings) {
  ScopedStore settings;
  // Stored before the controller is built, which then has to find the record without being told to
  // load it.
  UDSetObject(foundation::Value(foundation::Data{1, 2, 3}), keys::PairingInfo);
  UDSetString("uuid:zeph", keys::UDN);
  PairingController p(nullptr);
  EXPECT_EQ(p.pairingInfo(), (foundation::Data{1, 2, 3}));
  EXPECT_TRUE(p.hasBeenDonePairing());
  EXPECT_EQ(p.getPairedTunerUDN(), "uuid:zeph");
  p.clearPairingInfo();
  // Clearing removes both copies: the settings no longer count as paired and pairingInfo() is
  // empty.
  EXPECT_FALSE(p.hasBeenDonePairing());
  EXPECT_EQ(p.pairingInfo(), std::nullopt);
  // Changes the controller's copy alone; savePairingInfo() is the step that carries it to the
  // settings.
  p.setPairingInfo(foundation::Data{9});
  EXPECT_FALSE(p.hasBeenDonePairing());  // the settings, not the field
  p.savePairingInfo();
  EXPECT_TRUE(p.hasBeenDonePairing());
  // Written out: a new store on the file reads it.
  foundation::SettingsStore reopened(settings.dir / "settings.json");
  EXPECT_EQ(reopened.object(keys::PairingInfo), foundation::Value(foundation::Data{9}));
}

// The first row differs in interface and name at the same time and is still the same tuner; each
// other row changes exactly one of model, serial number and UDN, so a comparison that forgot one
// of them would fail on its row.
TEST(TunerDeviceTest, SameTunerByModelSerialAndUdn) {
  TunerDevice a("KVL-NV826", "S1", "uuid:1", "en0", "Living room");
  struct Case {
    TunerDevice other;
    bool equal;
  } cases[] = {
      {{"KVL-NV826", "S1", "uuid:1", "wlan0", "Bedroom"}, true},
      {{"KVL-NV827", "S1", "uuid:1", "en0", "Living room"}, false},
      {{"KVL-NV826", "S2", "uuid:1", "en0", "Living room"}, false},
      {{"KVL-NV826", "S1", "uuid:2", "en0", "Living room"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(a.isEqualTo(c.other), c.equal) << c.other.serialNumber();
  EXPECT_TRUE(a.isEqualTo(a));
}

TEST(DeviceUuidTest, AllZeroUuidIntoABufferOfSixteenBytes) {
  // One byte longer than the identifier, and filled with 0xAA, so that bytes the call wrote can be
  // told from bytes it left alone.
  uint8_t buffer[17];
  std::fill(std::begin(buffer), std::end(buffer), 0xAA);
  uint32_t written = 7;
  // With room for 15 bytes the call is refused before it writes anything: count and buffer keep
  // their earlier values.
  EXPECT_EQ(iOS_Utility::getUuidOfDevice(buffer, 15, &written), 0xFFFFFFFFu);
  EXPECT_EQ(written, 7u);
  EXPECT_EQ(buffer[0], 0xAA);
  EXPECT_EQ(iOS_Utility::getUuidOfDevice(buffer, 17, &written), 0u);
  // The count is the 16 bytes written, not the 17 offered, and the last byte keeps its 0xAA.
  EXPECT_EQ(written, 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(buffer[i], 0);
  EXPECT_EQ(buffer[16], 0xAA);
  // Exactly 16 bytes are enough, and a caller that does not want the count may pass null for it.
  EXPECT_EQ(iOS_Utility::getUuidOfDevice(buffer, 16, nullptr), 0u);
}

}  // namespace
}  // namespace zeph::app
