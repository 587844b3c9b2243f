// The channel record: wave, segment and kind from the ids, its stored form, its copies, order
// and display strings (wave names from the shipped translation tables).
#include "Channel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unordered_set>

namespace zeph::app {
namespace {

using foundation::Dictionary;
using foundation::Value;

// Sets only these five keys, so names are absent, the mark is clear and the remaining numbers are
// 0 unless a test builds its channel another way.
ChannelPtr make(uint16_t onid, uint16_t sid, uint8_t serviceType = 1, uint16_t threeDigit = 0,
                uint8_t branch = 0) {
  return Channel::channelWithInfo({{"originalNetworkId", onid},
                                   {"serviceId", sid},
                                   {"serviceType", serviceType},
                                   {"threeDigitNumber", threeDigit},
                                   {"branchNumber", branch}});
}

TEST(ChannelRulesTest, WaveSegmentAndKindFollowTheIds) {
  // The one-segment column follows bits 7 and 8 of the service id: for 0x05A1, (id >> 7) & 3 is 3,
  // for 0x0400 it is 0. Type 192 is visible and playable in the one-segment row but not in the
  // data service row. The ids 0xFFEF and 0xFFF0 both have the two bits set and differ only in
  // lying on either side of the limit, which turns visible and playable off.
  struct Case {
    const char* name;
    uint16_t onid, sid;
    uint8_t type;
    int64_t wave;
    bool oneseg, tv, visible, playable;
  } cases[] = {
      {"terrestrial TV", 0x7FE1, 0x0400, 1, 1, false, true, true, true},
      {"network 5 is terrestrial", 5, 0x0400, 1, 1, false, true, true, true},
      {"one-seg type 192", 0x7FE1, 0x05A1, 192, 1, true, false, true, true},
      {"promotional video", 0x7FE1, 0x0401, 165, 1, false, true, true, true},
      {"temporary video", 0x7FE1, 0x0401, 161, 1, false, true, false, true},
      {"data service", 0x7FE1, 0x0402, 192, 1, false, true, false, false},
      {"service id 0xFFF0", 0x7FE1, 0xFFF0, 1, 1, true, false, false, false},
      {"service id 0xFFEF", 0x7FE1, 0xFFEF, 1, 1, true, false, true, true},
      {"BS", 4, 101, 1, 2, false, true, true, true},
      {"CS network 6", 6, 55, 1, 4, false, true, true, true},
      {"CS network 7", 7, 55, 2, 4, false, true, true, true},
      {"ISDB-Tmm video", 0x200, 0x8001, 0, 8, false, true, true, false},
      {"ISDB-Tmm other", 0x200, 0x1001, 1, 8, false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Visible and playable are separate answers, and neither implies the other: type 161 is
    // playable but not visible, 0x8001 with type 0 on network 0x200 is visible but not playable,
    // and 0x1001 with type 1 there is the reverse.
    auto ch = make(c.onid, c.sid, c.type);
    EXPECT_EQ(ch->broadcastType(), c.wave);
    EXPECT_EQ(ch->isOneseg(), c.oneseg);
    EXPECT_EQ(ch->isTvService(), c.tv);
    EXPECT_EQ(ch->isVisibleService(), c.visible);
    EXPECT_EQ(ch->isPlayableService(), c.playable);
    // The network id is widened before the shift because a `uint16_t` promotes to `int`, where ids
    // from 0x8000 up would reach the sign bit.
    EXPECT_EQ(ch->channelRefId(), uint32_t{c.onid} << 16 | c.sid);
  }
  // 0x0408 & 7 is 0, so this is service number 0 of its stream; 0x0409 & 7 is 1.
  EXPECT_TRUE(Channel::isDefaultService(0x0408));
  EXPECT_FALSE(Channel::isDefaultService(0x0409));
  // The network chooses which bits are read: on 0x200, 0xC123 >> 12 is 0xC; elsewhere, (0x0588 >>
  // 7) & 3 is 3.
  EXPECT_EQ(make(0x200, 0xC123)->serviceTypeFromServiceId(), 0xC);
  EXPECT_EQ(make(0x7FE1, 0x0588)->serviceTypeFromServiceId(), 3);
}

// Each oversized number has one extra bit just above its field's width, so cutting it leaves the
// low part: 0x1'0015 becomes 0x15 and 0x102 becomes 2. Clamping to the field's maximum would fail
// these checks.
TEST(ChannelInfoTest, NumbersAreNarrowedAndMissingKeysReadAsNothing) {
  auto ch = Channel::channelWithInfo({{"intensity", int64_t{0x1'0000'0007}},
                                      {"frequency", 473142857},
                                      {"phyNumber", 13},
                                      {"threeDigitNumber", 0x1'0015},
                                      {"branchNumber", 0x102},
                                      {"originalNetworkId", 0x1'7FE1},
                                      {"transportStreamId", 0x7FE1},
                                      {"serviceId", 0x1'0400},
                                      {"serviceType", 0x101},
                                      {"remoteControlKeyId", 0x104},
                                      {"tsName", "ゼフ放送"},
                                      {"checked", true}});
  EXPECT_EQ(ch->intensity(), 7u);
  EXPECT_EQ(ch->frequency(), 473142857u);
  EXPECT_EQ(ch->phyNumber(), 13u);
  EXPECT_EQ(ch->threeDigitNumbr(), 0x15);
  EXPECT_EQ(ch->branchNumber(), 2);
  EXPECT_EQ(ch->originalNetworkId(), 0x7FE1);
  EXPECT_EQ(ch->serviceId(), 0x0400);
  EXPECT_EQ(ch->serviceType(), 1);
  EXPECT_EQ(ch->remoteControlKeyId(), 4);
  // The reference id is built from the narrowed ids: 0x7FE1 << 16 | 0x0400. The extra bit of
  // either input must not leak into it.
  EXPECT_EQ(ch->channelRefId(), 0x7FE10400u);
  EXPECT_EQ(ch->tsName(), "ゼフ放送");
  // A missing name is no value, which is distinct from an empty string.
  EXPECT_EQ(ch->serviceName(), std::nullopt);
  EXPECT_TRUE(ch->checked());

  auto empty = Channel::channelWithInfo({});
  EXPECT_EQ(empty->channelRefId(), 0u);
  // Network id 0 is not one of the ids with a wave of their own, so it counts as terrestrial.
  EXPECT_EQ(empty->broadcastType(), Channel::kBroadcastTypeTR);
  EXPECT_FALSE(empty->checked());
  EXPECT_EQ(empty->tsName(), std::nullopt);
}

// A channel with every info key set. The ids are near the top of 16 bits and the branch is the
// largest 8-bit value, so a field stored or read back with the wrong width or sign shows up in the
// tests that use it.
Channel full() {
  return Channel(Dictionary{{"intensity", 100},
                            {"frequency", 767142857},
                            {"phyNumber", 62},
                            {"threeDigitNumber", 999},
                            {"branchNumber", 255},
                            {"originalNetworkId", 0xFFFF},
                            {"transportStreamId", 0xFFFE},
                            {"serviceId", 0xFFFD},
                            {"serviceType", 192},
                            {"remoteControlKeyId", 12},
                            {"tsName", "試験ＴＳ"},
                            {"serviceName", "ゼフ１セグ"},
                            {"checked", true}});
}

// Compares getter by getter because `==` looks at `channelRefId` alone and would pass even if
// every other field were lost. The EXPECT form reports all differing fields in one run.
void expectSameFields(const Channel& a, const Channel& b) {
  EXPECT_EQ(a.channelRefId(), b.channelRefId());
  EXPECT_EQ(a.intensity(), b.intensity());
  EXPECT_EQ(a.frequency(), b.frequency());
  EXPECT_EQ(a.phyNumber(), b.phyNumber());
  EXPECT_EQ(a.threeDigitNumbr(), b.threeDigitNumbr());
  EXPECT_EQ(a.branchNumber(), b.branchNumber());
  EXPECT_EQ(a.originalNetworkId(), b.originalNetworkId());
  EXPECT_EQ(a.transportStreamId(), b.transportStreamId());
  EXPECT_EQ(a.serviceId(), b.serviceId());
  EXPECT_EQ(a.serviceType(), b.serviceType());
  EXPECT_EQ(a.remoteControlKeyId(), b.remoteControlKeyId());
  EXPECT_EQ(a.tsName(), b.tsName());
  EXPECT_EQ(a.serviceName(), b.serviceName());
  EXPECT_EQ(a.checked(), b.checked());
  EXPECT_EQ(a.broadcastType(), b.broadcastType());
}

TEST(ChannelArchiveTest, StoredFormHoldsTheKeysAsThirtyTwoBitIntegersAndReadsBackEqual) {
  const Channel ch = full();
  const Dictionary archive = ch.encodeWithCoder();
  std::vector<std::string> keys;
  for (const auto& [k, v] : archive) keys.push_back(k);
  // The comparison covers spelling and order, with the keys in alphabetical order as the
  // dictionary yields them. The spellings "freqency" and "threeDigitNumbr" are part of the stored
  // form: if one changed, archives already written would read that number as 0.
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "branchNumber", "channelRefId", "checked", "freqency", "intensity",
                "originalNetworkId", "phyNumber", "remoteControlKeyId", "serviceId", "serviceName",
                "serviceType", "threeDigitNumbr", "transportStreamId", "tsName"}));
  // 0xFFFFFFFD as a signed 32-bit integer.
  EXPECT_EQ(archive.at("channelRefId"), Value(-3));
  EXPECT_EQ(archive.at("freqency"), Value(767142857));
  EXPECT_EQ(archive.at("threeDigitNumbr"), Value(999));
  EXPECT_EQ(archive.at("checked"), Value(true));

  auto back = Channel::channelWithCoder(Value(archive));
  ASSERT_TRUE(back);
  // The reference id has to come back from -3 to 0xFFFFFFFD. The wave is not in the archive, so
  // its equality shows that it was derived again from network 0xFFFF.
  expectSameFields(*back, ch);

  // Without names the keys are absent, and come back absent.
  auto bare = Channel::channelWithCoder(Value(make(4, 101)->encodeWithCoder()));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->tsName(), std::nullopt);
  EXPECT_EQ(bare->serviceName(), std::nullopt);
  // With no wave stored, network 4 alone gives BS.
  EXPECT_EQ(bare->broadcastType(), Channel::kBroadcastTypeBS);
}

TEST(ChannelArchiveTest, DecodingNarrowsDerivesTheWaveAndRefusesWrongKinds) {
  // Every number here is too wide for its field, or disagrees with the others, to show which value
  // wins. The "broadcastType" entry is not a key of the stored form and must have no effect.
  auto narrowed = Channel::channelWithCoder(Value(Dictionary{{"serviceId", 0x12345},
                                                             {"originalNetworkId", 0x10004},
                                                             {"branchNumber", 300},
                                                             {"threeDigitNumbr", 70000},
                                                             {"channelRefId", int64_t{-1}},
                                                             {"broadcastType", 8},
                                                             {"checked", 1}}));
  ASSERT_TRUE(narrowed);
  EXPECT_EQ(narrowed->serviceId(), 0x2345);
  EXPECT_EQ(narrowed->originalNetworkId(), 4);
  EXPECT_EQ(narrowed->broadcastType(), Channel::kBroadcastTypeBS);  // from network 4
  EXPECT_EQ(narrowed->branchNumber(), 300 & 0xFF);
  EXPECT_EQ(narrowed->threeDigitNumbr(), 70000 & 0xFFFF);
  // The stored reference id is kept even when it disagrees with the ids; computed from them it
  // would be 0x00042345.
  EXPECT_EQ(narrowed->channelRefId(), 0xFFFFFFFFu);  // as stored
  // The number 1 is accepted for the mark, whereas the text "YES" below is refused.
  EXPECT_TRUE(narrowed->checked());

  // An empty dictionary is a valid archive with every key missing, unlike the null value in the
  // next table, which gives no channel.
  auto empty = Channel::channelWithCoder(Value(Dictionary{}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->channelRefId(), 0u);

  // One key of the wrong kind refuses the whole channel, although the same key missing would
  // merely read as 0 or nothing. The array row holds a good archive and is still refused: it is
  // not unwrapped.
  struct Bad {
    const char* name;
    Value value;
  } bad[] = {
      {"not a dictionary", Value(42)},
      {"null", Value()},
      {"array", Value(foundation::Array{Value(full().encodeWithCoder())})},
      {"service id as text", Value(Dictionary{{"serviceId", "1024"}})},
      {"name as number", Value(Dictionary{{"serviceName", 5}})},
      {"checked as text", Value(Dictionary{{"checked", "YES"}})},
      {"frequency as data", Value(Dictionary{{"freqency", foundation::Data{1, 2}}})},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(Channel::channelWithCoder(b.value), nullptr);
  }
}

TEST(ChannelCopyTest, CopiesKeepIdentityAndWaveAndHaveTheirOwnMark) {
  const Channel original = full();
  auto copy = Channel::channelWithChannel(original);
  expectSameFields(*copy, original);
  // The copy has its own atomic mark, so clearing it must leave the original's set. The two still
  // compare equal afterwards, because the mark plays no part in equality.
  copy->setChecked(false);
  EXPECT_TRUE(original.checked());
  EXPECT_TRUE(*copy == original);

  // Equality and hashing go by channelRefId alone.
  auto a = make(0x7FE1, 0x0400, 1, 11);
  auto b = make(0x7FE1, 0x0400, 192, 22);
  EXPECT_TRUE(*a == *b);
  EXPECT_FALSE(*a == *make(0x7FE1, 0x0401));
  // The set relies on the `std::hash` specialisation, which returns `channelRefId`. Equal channels
  // therefore share a hash, and `b` is found although only a copy of `a` was inserted.
  std::unordered_set<Channel> set;
  set.insert(*a);
  EXPECT_EQ(set.count(*b), 1u);
}

TEST(ChannelInfoRecordTest, SelectionRecordCarriesIdsAndNumbersOnly) {
  auto ch = Channel::channelWithInfo({{"originalNetworkId", 0x7FE1},
                                      {"serviceId", 0x0408},
                                      {"threeDigitNumber", 41},
                                      {"phyNumber", 27},
                                      {"frequency", 557142857},
                                      {"intensity", 80},
                                      {"transportStreamId", 0x7FE1},
                                      {"serviceName", "名前"},
                                      {"checked", true}});
  // Intensity, stream id, service name and mark are set on the channel above but have no place in
  // the record, so they are lost here and read as 0, nothing or false after the way back.
  const ChannelInfo info = ch->channelInfo();
  EXPECT_EQ(info.originalNetworkId, 0x7FE1);
  EXPECT_EQ(info.serviceId, 0x0408);
  EXPECT_EQ(info.threeDigitNumber, 41);
  EXPECT_EQ(info.phyNumber, 27);
  EXPECT_EQ(info.frequency, 557142857);
  EXPECT_EQ(info.name[0], 0);
  EXPECT_EQ(info.text[0], 0);
  EXPECT_FALSE(info.flag);

  auto back = Channel::channelWithChannelInfo(info);
  EXPECT_EQ(back->channelRefId(), 0x7FE10408u);
  EXPECT_EQ(back->threeDigitNumbr(), 41);
  EXPECT_EQ(back->phyNumber(), 27u);
  EXPECT_EQ(back->frequency(), 557142857u);
  EXPECT_EQ(back->intensity(), 0u);
  EXPECT_EQ(back->transportStreamId(), 0);
  EXPECT_EQ(back->serviceType(), 0);
  EXPECT_EQ(back->serviceName(), std::nullopt);
  EXPECT_FALSE(back->checked());
  // The wave is derived from the network id on this path too; without that, the channel would keep
  // the terrestrial default.
  ChannelInfo tmm;
  tmm.originalNetworkId = 0x200;
  EXPECT_EQ(Channel::channelWithChannelInfo(tmm)->broadcastType(), Channel::kBroadcastTypeTmm);
}

TEST(ChannelOrderTest, SortIdPutsBsAndTmmFirstThenNumberAndBranch) {
  auto tr011 = make(0x7FE1, 0x0400, 1, 11);
  auto bs101 = make(4, 101, 1, 101);
  // The sort id is the three-digit number × 1000 plus the branch, with the top bit added for
  // terrestrial and CS: 11 × 1000 + 0 here, 101 × 1000 for BS. That bit puts 011 after BS 101 in
  // spite of its smaller number. The comparison has to be unsigned, since as a signed value the
  // top bit would sort first.
  EXPECT_EQ(tr011->sortId(), 0x80000000u + 11000);
  EXPECT_EQ(bs101->sortId(), 101000u);
  EXPECT_EQ(bs101->compareToSortId(*tr011), -1);
  EXPECT_EQ(tr011->compareToSortId(*bs101), 1);

  // Services 0x0401 and 0x0402 tie at 0x80000000 + 11002, so only a stable sort is sure to keep
  // them in the order given here.
  ChannelArray list{make(7, 300, 1, 300),        make(0x7FE1, 0x0401, 1, 11, 2),
                    make(0x7FE1, 0x0400, 1, 11), make(0x200, 0x8001),
                    make(4, 103, 1, 103),        make(0x7FE1, 0x0402, 1, 11, 2)};
  sortBySortId(list);
  std::vector<uint32_t> ids;
  for (const auto& c : list) ids.push_back(c->channelRefId());
  // Tmm (0) and BS (103000) first, then TR 011, 011-2 (stable), CS 300.
  EXPECT_EQ(ids, (std::vector<uint32_t>{0x02008001, 0x00040067, 0x7FE10400, 0x7FE10401, 0x7FE10402,
                                        0x0007012C}));

  EXPECT_EQ(make(1, 5)->compareToServiceId(*make(1, 6)), -1);
  // The number outranks the branch: 012 comes after 011-9. The branch counts only when the numbers
  // are equal, as in the next line.
  EXPECT_EQ(make(1, 5, 1, 12, 0)->compareToThreeDigitNumber(*make(1, 5, 1, 11, 9)), 1);
  EXPECT_EQ(make(1, 5, 1, 11, 1)->compareToThreeDigitNumber(*make(1, 5, 1, 11, 9)), -1);
  // A result of 0 means the same number and branch, not the same channel: the network and service
  // ids differ here.
  EXPECT_EQ(make(1, 5, 1, 11, 1)->compareToThreeDigitNumber(*make(2, 6, 1, 11, 1)), 0);
}

// Switches the language of the process for one scope by setting LC_ALL, which takes precedence
// over LC_MESSAGES and LANG. The environment is shared by the whole test program, so the
// destructor has to put it back before another test reads it.
class ScopedLanguage {
 public:
  explicit ScopedLanguage(const char* lang) {
    for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* old = std::getenv(v);
      // The old value is copied into a string at once, because the pointer from `getenv` may not
      // survive a later `setenv`. A variable that was not set is kept as no value, distinct from
      // one set to "".
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    setenv("LC_ALL", lang, 1);
  }
  ~ScopedLanguage() {
    // A variable that did not exist before is removed, not set to an empty string.
    for (const auto& [k, v] : saved_) v ? setenv(k.c_str(), v->c_str(), 1) : unsetenv(k.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(ChannelDisplayTest, NumbersNamesAndLabels) {
  EXPECT_EQ(make(0x7FE1, 0x0400, 1, 11, 1)->threeDigitAndBranchString(), "011-1");
  EXPECT_EQ(make(0x7FE1, 0x0400, 1, 11, 0)->threeDigitAndBranchString(), "011");
  // Without a number there is nothing to attach a branch to, so branch 3 is dropped as well.
  EXPECT_EQ(make(0x7FE1, 0x0400, 1, 0, 3)->threeDigitAndBranchString(), "");
  EXPECT_EQ(make(0x7FE1, 0x0400, 1, 11, 1)->displayChannel(), "011-1");
  // Outside terrestrial the service id is shown, so the three-digit number 101 does not appear.
  // The width of 3 is a minimum: 5 is padded to "005", while 1234 on the next line keeps all four
  // digits.
  EXPECT_EQ(make(4, 5, 1, 101)->displayChannel(), "005");
  EXPECT_EQ(make(6, 1234)->displayChannel(), "1234");

  // Neither channel sets a network id, so both are terrestrial; the service name wins wherever
  // both names exist.
  auto both = Channel::channelWithInfo({{"tsName", "ストリーム"}, {"serviceName", "サービス"}});
  auto tsOnly = Channel::channelWithInfo({{"tsName", "ストリーム"}});
  EXPECT_EQ(both->displayServiceName(), "サービス");
  EXPECT_EQ(tsOnly->displayServiceName(), "ストリーム");
  EXPECT_EQ(Channel::channelWithInfo({})->displayServiceName(), std::nullopt);

  EXPECT_EQ(Channel::channelWithInfo({{"threeDigitNumber", 21}, {"serviceName", "ゼフ"}})
                ->listLabelString(),
            "021 ゼフ");
  EXPECT_EQ(Channel::channelWithInfo({{"threeDigitNumber", 21}})->listLabelString(), "021 ---");
  // The number 21 is set but left out of the label, because the network is 0x200.
  EXPECT_EQ(Channel::channelWithInfo(
                {{"originalNetworkId", 0x200}, {"threeDigitNumber", 21}, {"serviceName", "ゼフ"}})
                ->listLabelString(),
            "ゼフ");

  // Both 32-bit ids are printed as signed numbers. The sort id is 0x80000000 + 999 × 1000 + 255 =
  // 2148482903, and subtracting 2^32 gives -2146484393.
  EXPECT_EQ(full().description(),
            "channelRefId: -3, broadcastType: 1, intensity: 100, frequency: 767142857, "
            "phyNumber: 62, threeDigitNumbr: 999, branchNumber: 255, originalNetworkId: 65535, "
            "transportStreamId: 65534, serviceId: 65533, serviceType: 192, remoteControlKeyId: "
            "12, tsName: 試験ＴＳ, serviceName: ゼフ１セグ, checked: 1, sortId:-2146484393");
}

TEST(ChannelDisplayTest, WaveNamesComeFromTheTranslationTables) {
  struct Case {
    uint16_t onid;
    const char *ja, *jaShort, *en, *enShort;
  } cases[] = {
      {0x7FE1, "地上デジタル", "地上デジタル", "Terrestrial", "Terrestrial"},
      {4, "BS", "BS", "BS", "BS"},
      {7, "CS", "CS", "CS", "CS"},
      {0x200, "マルチメディア放送", "マルチメディア", "Multimedia broadcasting", "Multimedia"},
  };
  for (const auto& c : cases) {
    // The same channel is asked under both languages, so the name has to be looked up at each
    // call; one fixed at construction would fail one of the blocks. The inner braces end each
    // language before the next begins.
    auto ch = make(c.onid, 1);
    {
      ScopedLanguage lang("ja_JP.UTF-8");
      EXPECT_EQ(ch->displayBroadcastTypeName(), c.ja);
      EXPECT_EQ(ch->displayBroadcastTypeShortName(), c.jaShort);
    }
    {
      ScopedLanguage lang("en_US.UTF-8");
      EXPECT_EQ(ch->displayBroadcastTypeName(), c.en);
      EXPECT_EQ(ch->displayBroadcastTypeShortName(), c.enShort);
    }
  }
}

TEST(ChannelValueTest, ChannelsTravelInNotificationValues) {
  auto ch = make(4, 101);
  Value v = channelValue(ch);
  // This compares the pointers, so the value must hand back the very same shared channel and not
  // an equal copy.
  EXPECT_EQ(channelFromValue(v), ch);
  EXPECT_EQ(channelFromValue(Value(5)), nullptr);
  // A null channel becomes a null value instead of a value holding an empty pointer.
  EXPECT_TRUE(channelValue(nullptr).isNull());
}

}  // namespace
}  // namespace zeph::app
