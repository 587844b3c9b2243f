// The bridge's envelope: replies echo any session id, messages without a reply get none, and
// every member a row reads is refused when it is missing, null, of another type or too wide,
// with nothing done.
#include <gtest/gtest.h>

#include "halm_fixture.h"

namespace zeph::bridge::fakes {
namespace {

using Envelope = BridgeFixture;

// The session id is sent back as the JSON value it was, whether an object, an array or a fraction.
// Null counts as an id as long as the member is present; only a missing member is refused.
TEST_F(Envelope, InitializeEchoesTheSessionIdWhateverItsType) {
  const json expected = {
      {"ApiName", "resInitialize"},
      {"SessionId", 7},
      {"Data", {{"notSupportedItem", {2, 3, 4, 5, 7, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}}}},
      {"Result", "success"}};
  EXPECT_EQ(call("reqInitialize", json(), 7), expected);
  for (const json& id : {json("7"), json({{"a", 1}}), json::array({1, "x"}), json(nullptr),
                         json(-1.5), json(true)}) {
    json reply = call("reqInitialize", json(), id);
    EXPECT_EQ(reply["SessionId"], id);
    EXPECT_EQ(reply["Result"], "success");
  }
  // Replies are written pretty-printed.
  WebSocketReply raw = bridge->makeSendData(R"({"ApiName":"reqInitialize","SessionId":1})");
  ASSERT_TRUE(raw.text);
  EXPECT_NE(raw.text->find('\n'), std::string::npos);
}

// Pins the size of the table and a few positions, so that a row added, lost or moved is noticed.
// Reply names follow from request names by putting "res" in place of the first three letters;
// reqStopChannelScan is the exception, as it answers under the name of the start request.
TEST_F(Envelope, NamesOfTheTableInOrder) {
  const auto table = HalmController::requestTable();
  ASSERT_EQ(table.size(), 78u);
  EXPECT_EQ(table.front(), std::make_pair(std::string("rptLog"), std::string()));
  EXPECT_EQ(table[69],
            std::make_pair(std::string("reqStopChannelScan"), std::string("resStartChannelScan")));
  // This name is spelled with "reg", and pages must send it so: the next test shows that
  // reqGetPlatformInfo gets no reply.
  EXPECT_EQ(table[74],
            std::make_pair(std::string("regGetPlatformInfo"), std::string("resGetPlatformInfo")));
  EXPECT_EQ(table.back(), std::make_pair(std::string("reqTest"), std::string()));
  std::set<std::string> names;
  for (const auto& [request, reply] : table) {
    // insert reports false for a name already in the set, so a request listed twice fails here.
    EXPECT_TRUE(names.insert(request).second) << request;
    if (reply.empty() || request == "reqStopChannelScan") continue;
    EXPECT_EQ(reply, "res" + request.substr(3)) << request;
  }
}

// Silence is the answer for names that are meant to have none, for names not in the table (case
// matters), and for text that is no JSON object with a string as ApiName.
TEST_F(Envelope, NoReplyForTheNoReplySetAndWhatIsNotARequest) {
  // The request object is itself one level of nesting. With 65 arrays inside, the text is 66
  // levels deep and is dropped whole; the 63 arrays further down make exactly 64 and are read.
  std::string deep;
  for (int i = 0; i < 65; ++i) deep += "[";
  for (int i = 0; i < 65; ++i) deep += "]";
  std::string deepRequest = R"({"ApiName":"reqInitialize","SessionId":1,"Data":)" + deep + "}";
  for (const std::string& text : std::vector<std::string>{
           R"({"ApiName":"rptLog","SessionId":1,"Data":{"error":"x\ny"}})",
           R"({"ApiName":"reqTest","SessionId":1})",
           R"({"ApiName":"reqToggleDataView","SessionId":1})",
           R"({"ApiName":"reqNoSuchThing","SessionId":1})",
           R"({"ApiName":"reqGetPlatformInfo","SessionId":1})",
           R"({"ApiName":"ReqInitialize","SessionId":1})",
           R"({"ApiName":"reqStartWriter","SessionId":1})",
           R"({"SessionId":1})",
           R"({"ApiName":5,"SessionId":1})",
           R"({"ApiName":null,"SessionId":1})",
           R"(["reqInitialize"])",
           R"("reqInitialize")",
           "42",
           "",
           "{",
           R"({"ApiName":"reqInitialize","SessionId":1)",
           "\xff\xfe",
           deepRequest,
       }) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(requestText(text).is_null());
  }
  // 64 levels are read.
  std::string ok;
  for (int i = 0; i < 63; ++i) ok += "[";
  for (int i = 0; i < 63; ++i) ok += "]";
  EXPECT_EQ(requestText(R"({"ApiName":"reqInitialize","SessionId":1,"Data":)" + ok + "}")["Result"],
            "success");
}

// Unlike an unknown name, a missing session id does get a reply, with null in its place. The check
// comes before the row runs: the channel request below is valid in all else, yet the windows' log
// stays empty.
TEST_F(Envelope, NoSessionIdIsRefusedWithNull) {
  const json expected = {{"ApiName", "resInitialize"},
                         {"SessionId", nullptr},
                         {"Data", {{"errorInfo", "invalid SessionId"}}},
                         {"Result", "failure"}};
  EXPECT_EQ(request({{"ApiName", "reqInitialize"}}), expected);
  // Nothing done for a row that would act.
  installChannels();
  EXPECT_EQ(request({{"ApiName", "reqSelectChannel"},
                     {"Data", {{"serviceId", 0x400}, {"originalNetworkId", 0x7FE0}}}})["Result"],
            "failure");
  EXPECT_TRUE(ui->log.calls().empty());
}

// The kinds of member the rows read, and values each refuses.
enum class Kind { kU16, kU32, kInteger, kUnit, kBoolean };

// Gives values that a reader of this kind must turn down: first those wrong for all kinds, then
// its own. The numbers sit just past the limits, such as 65536 for 16 bits, 4294967296 for 32 and
// 9223372036854775808 (2^63) for a signed integer. A boolean is never a number, nor a number a
// boolean.
std::vector<json> refused(Kind kind) {
  // Every kind refuses these.
  std::vector<json> bad = {json(nullptr), json("1"), json::array({1}), json::object()};
  switch (kind) {
    case Kind::kU16:
      for (json v : {json(1.5), json(-1), json(65536), json(true)}) bad.push_back(v);
      break;
    case Kind::kU32:
      for (json v : {json(0.5), json(-1), json(4294967296LL), json(false)}) bad.push_back(v);
      break;
    case Kind::kInteger:
      for (json v : {json(2.25), json(9223372036854775808ULL), json(1e19), json(true)})
        bad.push_back(v);
      break;
    // A unit value lies between 0 and 1, so one number is tried on each side of that range.
    case Kind::kUnit:
      for (json v : {json(1.5), json(-0.1), json(true)}) bad.push_back(v);
      break;
    case Kind::kBoolean:
      for (json v : {json(1), json(0), json("true")}) bad.push_back(v);
      break;
  }
  return bad;
}

// The data in "good" is valid as a whole, so a case spoils one member at a time and the error can
// only be about that one.
struct MemberCase {
  const char* api;
  json good;  // a whole valid "Data"
  const char* member;
  Kind kind;
};

// For each row the member is first left out and then given each refused value: a kU16 member makes
// 1 + 4 + 4 = 9 requests, a kBoolean one 1 + 4 + 3 = 8. Each must fail and name the member, and
// the logs, events and settings are checked once at the end for the whole run.
TEST_F(Envelope, EveryMemberIsReadByItsTypeAndWidthAndARefusalDoesNothing) {
  installChannels();
  const std::vector<MemberCase> cases = {
      {"reqServiceList", {{"broadcastType", 1}}, "broadcastType", Kind::kU32},
      {"reqServiceListWithPreviewPoint", {{"broadcastType", 1}}, "broadcastType", Kind::kU32},
      {"reqSelectChannel",
       {{"serviceId", 0x400}, {"originalNetworkId", 0x7FE0}},
       "serviceId",
       Kind::kU16},
      {"reqSelectChannel",
       {{"serviceId", 0x400}, {"originalNetworkId", 0x7FE0}},
       "originalNetworkId",
       Kind::kU32},
      {"reqUpDownSelectChannel", {{"direction", 1}}, "direction", Kind::kInteger},
      {"reqAudioVolume", {{"value", 0.5}}, "value", Kind::kUnit},
      {"reqMute", {{"mode", true}}, "mode", Kind::kBoolean},
      {"reqSetEpgMagnificationRatio", {{"ratio", 3}}, "ratio", Kind::kInteger},
      {"reqSelectSubtitle", {{"languageTag", 1}}, "languageTag", Kind::kInteger},
      {"reqSelectTextSuper", {{"languageTag", 1}}, "languageTag", Kind::kInteger},
      {"reqSelectAudio", {{"componentTag", 1}, {"dualMono", 1}}, "componentTag", Kind::kU32},
      {"reqSelectAudio", {{"componentTag", 1}, {"dualMono", 1}}, "dualMono", Kind::kU32},
      {"reqShowWindow", {{"windowType", 2}}, "windowType", Kind::kInteger},
      {"reqToggleWindow", {{"windowType", 12}}, "windowType", Kind::kInteger},
      {"reqSetSegmentSelectType", {{"segment", 3}}, "segment", Kind::kU32},
      {"reqSetPresetLocationId",
       {{"presetLocationId", 2}, {"isSetPresetServiceList", true}},
       "presetLocationId",
       Kind::kInteger},
      {"reqSetPresetLocationId",
       {{"presetLocationId", 2}, {"isSetPresetServiceList", true}},
       "isSetPresetServiceList",
       Kind::kBoolean},
      {"reqSetLocation", {{"locationId", 14}}, "locationId", Kind::kInteger},
      {"reqStartChannelScan", {{"broadcastType", 2}}, "broadcastType", Kind::kInteger},
      {"reqSetCognitiveSetting",
       {{"isSendBehaviorHistory", true}},
       "isSendBehaviorHistory",
       Kind::kBoolean},
  };
  for (const auto& c : cases) {
    std::vector<json> datas;
    // Works on a copy, as the same valid data is the base for the requests that follow.
    json missing = c.good;
    missing.erase(c.member);
    datas.push_back(missing);
    for (const json& v : refused(c.kind)) {
      json d = c.good;
      d[c.member] = v;
      datas.push_back(d);
    }
    for (const json& d : datas) {
      SCOPED_TRACE(std::string(c.api) + " " + d.dump());
      const json reply = call(c.api, d);
      EXPECT_EQ(reply["ApiName"], "res" + std::string(c.api).substr(3));
      EXPECT_EQ(reply["SessionId"], 7);
      EXPECT_EQ(reply["Result"], "failure");
      EXPECT_EQ(reply["Data"], json({{"errorInfo", std::string("invalid ") + c.member}}));
    }
    // No "Data" at all, and a "Data" that is not an object.
    for (const json& d : {json::array({c.good}), json("x"), json()}) {
      const json reply = call(c.api, d);
      EXPECT_EQ(reply["Result"], "failure") << c.api;
      // When the data as a whole is unusable, the test does not fix which member is named first,
      // so it checks only that the text starts with "invalid ".
      EXPECT_EQ(reply["Data"]["errorInfo"].get<std::string>().rfind("invalid ", 0), 0u) << c.api;
    }
  }
  // Work handed to the main executor would not show in the logs until it runs, so it is run before
  // they are checked for being empty.
  main_.runPending();
  EXPECT_TRUE(model->log.calls().empty());
  EXPECT_TRUE(ui->log.calls().empty());
  EXPECT_TRUE(sink.events().empty());
  // These settings must still be unset, which shows that no refused request stored a value before
  // it failed.
  EXPECT_TRUE(UDObject(app::keys::UDKeyForEpgMagnificationRatio).isNull());
  EXPECT_TRUE(UDObject(app::keys::PersistentDidShowAgreementKey).isNull());
  EXPECT_TRUE(UDObject(app::keys::EasySettingIsDone).isNull());
}

// In the first two lists the first entry is valid and would hide the channel, and the second is
// broken. If entries were applied as they are read, the channel would be hidden by the time the
// failure is found. The last value is a bare object, which is refused because a list is expected.
TEST_F(Envelope, VisibilityEntriesAreReadWholeBeforeAnyIsApplied) {
  installChannels();
  const uint32_t id = app::Channel::refIdOf(0x7FE8, 0x408);
  for (const json& d :
       {json({{{"objectId", id}, {"visible", false}}, {{"objectId", id}}}),
        json({{{"objectId", id}, {"visible", false}}, {{"objectId", -1}, {"visible", true}}}),
        json({{{"objectId", id}, {"visible", 0}}}), json({json(3)}),
        json({{"objectId", id}, {"visible", false}})}) {
    SCOPED_TRACE(d.dump());
    EXPECT_EQ(call("reqSetServiceListVisibility", d)["Result"], "failure");
  }
  // Still checked after all five requests, so no first entry got through.
  EXPECT_TRUE(list_.channelWithId(id)->checked());
  EXPECT_TRUE(model->log.calls().empty());
}

TEST_F(Envelope, NumbersWithoutAFractionAndWideNetworkIdsRead) {
  installChannels();
  // 0x17FE0: the low 16 bits name the network; 1024.0 is an integer.
  const json reply =
      call("reqSelectChannel", {{"serviceId", 1024.0}, {"originalNetworkId", 0x17FE0}});
  EXPECT_EQ(reply["Result"], "success");
  // The reply gives the data back as sent, with the wide network id and not its low 16 bits.
  EXPECT_EQ(reply["Data"], json({{"serviceId", 1024.0}, {"originalNetworkId", 0x17FE0}}));
  // The window side gets the id made from the masked network, and is called exactly once.
  EXPECT_EQ(ui->log.count("selectChannel " + std::to_string(app::Channel::refIdOf(0x7FE0, 0x400))),
            1u);
}

// Numbers are judged by value and not by how they are written: 0.0 and -4.0 are integers, while
// -0.5 is refused and not cut to 0.
TEST(EnvelopeReads, WidthsAndForms) {
  EXPECT_EQ(read::u16(json(65535)), 65535);
  EXPECT_EQ(read::u16(json(0.0)), 0);
  EXPECT_FALSE(read::u16(json(-0.5)));
  EXPECT_EQ(read::u32(json(4294967295ULL)), 4294967295u);
  // The lowest 64-bit value is written as a subtraction because 9223372036854775808 does not fit a
  // signed literal.
  EXPECT_EQ(read::integer(json(-9223372036854775807LL - 1)), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(read::integer(json(9223372036854775807LL)), std::numeric_limits<int64_t>::max());
  // About 7.7e16 below the lowest 64-bit value, so it is refused before any conversion, which
  // would be undefined for a double out of range.
  EXPECT_FALSE(read::integer(json(-9.3e18)));
  EXPECT_EQ(read::integer(json(-4.0)), -4);
  EXPECT_EQ(read::finite(json(3)), 3.0);
  EXPECT_FALSE(read::finite(json(true)));
  EXPECT_FALSE(read::boolean(json(1)));
  // Text that is not UTF-8 is replaced, never thrown.
  auto text = makeSendJsonData("repX", json("0"), json(std::string("a\xff")), true);
  ASSERT_TRUE(text);
  // The stray byte 0xFF comes back as EF BF BD, the UTF-8 form of the replacement character
  // U+FFFD, and the "a" before it is kept.
  EXPECT_EQ(json::parse(*text)["Data"], "a\xEF\xBF\xBD");
  // With no data there is no message at all, which differs from sending null as the data.
  EXPECT_FALSE(makeSendJsonData("repX", json("0"), std::nullopt, true));
}

}  // namespace
}  // namespace zeph::bridge::fakes
