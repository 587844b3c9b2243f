// Every kind of every call on the live and the two recording receivers: the operation runs or
// the call answers its fixed code. Kinds not listed answer 0x80000001 everywhere.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "native/control/Main/common/Receiver/ReceiverDispatch.h"

namespace {

using zeph::receiver::Call;
using zeph::receiver::ReceiverSide;

// Per kind, the answers of the live, one-segment and full-segment receivers: 'o' the
// operation runs, '1', '5', '6' the codes 0x80000001, 0x80000005, 0x80000006.
const std::map<std::pair<Call, uint32_t>, std::string>& table() {
  static const std::map<std::pair<Call, uint32_t>, std::string> rows = [] {
    std::map<std::pair<Call, uint32_t>, std::string> t;
    // The kind alone does not pick a row: 234 answers "o11" for Get but "o55" for Set. A kind
    // listed twice under the same call would silently keep the later answers.
    auto add = [&](Call c, std::initializer_list<uint32_t> kinds, const char* answers) {
      for (uint32_t k : kinds) t[{c, k}] = answers;
    };
    add(Call::Get, {101, 107, 109, 110, 124, 125, 128, 129, 130, 205, 206, 207, 208, 225}, "ooo");
    add(Call::Get, {102, 104, 105, 112, 113, 114, 115, 116, 117, 118, 119, 122}, "511");
    add(Call::Get, {106, 108, 209, 210, 219, 234}, "o11");
    add(Call::Get, {120, 121, 123, 201, 211, 212, 214, 216}, "511");
    add(Call::Get, {202, 203, 204}, "666");
    add(Call::Set, {201, 209, 210, 213, 219}, "o11");
    add(Call::Set, {202, 203, 204}, "666");
    add(Call::Set, {205, 206, 207, 208, 217, 220, 221, 222, 223, 225, 226, 227, 228, 229,
                    230, 231, 233, 235, 236, 237, 238, 239, 240, 241, 242, 244, 245},
        "ooo");
    add(Call::Set, {211, 212, 214, 215, 216}, "511");
    add(Call::Set, {232, 234}, "o55");
    // The one row in which the two recording receivers differ: the one-segment side refuses kind
    // 243 while the full-segment side runs it.
    add(Call::Set, {243}, "o1o");
    add(Call::Execute, {301, 304, 307, 309, 311, 322, 327, 328}, "o11");
    add(Call::Execute, {302, 303, 306, 312, 313, 314, 315, 316, 317, 318, 319, 320}, "511");
    add(Call::Execute, {305}, "611");
    add(Call::Execute, {308, 321, 324, 325, 329}, "ooo");
    // This row and the next run on the recordings and are refused live, each with its own code.
    add(Call::Execute, {310}, "5oo");
    add(Call::Execute, {326}, "1oo");
    return t;
  }();
  return rows;
}

TEST(ReceiverDispatch, EveryKindOnEveryReceiver) {
  const ReceiverSide sides[] = {ReceiverSide::Live, ReceiverSide::OneSegmentRecording,
                                ReceiverSide::FullSegmentRecording};
  // Each range starts one below and ends one above the listed kinds, so 100, 131, 200, 246, 300
  // and 330 check that neighbours are refused.
  const std::pair<uint32_t, uint32_t> ranges[] = {{0, 0}, {100, 131}, {200, 246}, {300, 330}};
  // Every call is tried with every range, so a kind listed for another call is covered too: Get
  // with 301 must give "111".
  for (Call call : {Call::Get, Call::Set, Call::Execute})
    for (auto [first, last] : ranges)
      for (uint32_t kind = first; kind <= last; ++kind) {
        auto row = table().find({call, kind});
        std::string answers = row == table().end() ? "111" : row->second;
        // The index s picks both the receiver and its letter, so the order of sides must match the
        // letter order in the table.
        for (int s = 0; s < 3; ++s) {
          zeph::receiver::Route r = zeph::receiver::routeOf(sides[s], call, kind);
          // The code is looked at only when the operation does not run. An unexpected code becomes
          // '?', which no row contains, so the comparison fails.
          char got = r.runs                  ? 'o'
                     : r.code == 0x80000001u ? '1'
                     : r.code == 0x80000005u ? '5'
                     : r.code == 0x80000006u ? '6'
                                             : '?';
          EXPECT_EQ(got, answers[s]) << "call " << int(call) << " kind " << kind << " side " << s;
        }
      }
}

}  // namespace
