// Service selection as a table of cases: the sections each case sends (made by tsgen), the
// steps (sections, time-outs, recoveries), the notifications, state and PMT filters expected.
// Shared by every layer the service component runs on.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "native/control/tessel/CoreArib/CCoreAribService.h"
#include "native/control/tessel/SectionParser/tests/tsgen_helper.h"
#include "service_test_util.h"

namespace core_arib_test {

using Bytes = std::vector<uint8_t>;

// As the cases use them: kE31 when the service is not in the PAT, kE32 when the PMT falls silent,
// kE33 when the PAT does.
inline constexpr uint32_t kE31 = 0xC00E2031, kE32 = 0xC00E2032, kE33 = 0xC00E2033;

// The programs are JSON text placed in the object as it stands, a list of [program number, PID]
// pairs in decimal.
inline std::string Pat(int version, const std::string& programs) {
  return R"({"kind":"pat","transport_stream_id":32736,"version":)" + std::to_string(version) +
         R"(,"programs":)" + programs + "}";
}
// A negative rate leaves the program descriptors empty. Otherwise the rate becomes the single
// private byte of a CA descriptor: 18 is written as hex:12.
inline std::string Pmt(int program, int version, int pcr, int rate = -1) {
  std::string desc = "[]";
  if (rate >= 0) {
    char hex[16];
    // Two digits at least, because the text stands for whole bytes: 5 has to become 05.
    std::snprintf(hex, sizeof hex, "%02x", rate);
    desc = R"([{"kind":"ca","ca_system_id":15,"ca_pid":8191,"private_data":"hex:)" +
           std::string(hex) + R"("}])";
  }
  return R"({"kind":"pmt","program_number":)" + std::to_string(program) + R"(,"version":)" +
         std::to_string(version) + R"(,"pcr_pid":)" + std::to_string(pcr) +
         R"(,"program_descriptors":)" + desc +
         R"(,"streams":[{"stream_type":2,"pid":273,"descriptors":[]}]})";
}

// Programs 0x100 to 0x13B on PIDs 0x200 to 0x23B, with no network entry. The comma goes before
// each pair but the first, since JSON allows none at the end.
inline std::string Programs60() {
  std::string p = "[";
  for (int i = 0; i < 60; ++i)
    p += (i ? "," : "") + ("[" + std::to_string(0x100 + i) + "," + std::to_string(0x200 + i) + "]");
  return p + "]";
}

// Every section the tests send.
enum SectionId {
  // The values index the list in Section(), so a new section has to be added at the same place in
  // both.
  kPatA,      // network entry, 0x0400 on 0x1F0, 0x0408 on 0x1F8
  kPatMoved,  // 0x0400 moved to 0x1F4
  kPatLeft,   // 0x0400 gone
  kPatBack,   // as A, a later version
  kPat60,
  kPmt400,
  kPmt400v1,
  kPmt408,
  kPmtOneSeg,
  kPmtRate0,
  kPmtRate5,
  kPmtRate12,
  kPmtRate13,
  kPmtRate18,
  kSectionCount,
};
// The sections are generated once, on first use, and the references stay valid until the program
// ends. Variants of one table carry different versions, so a later one counts as new and not as a
// repeat: the PMTs of 1024 run from version 0 to 6. In hex the PIDs 496, 500 and 504 are 0x1F0,
// 0x1F4 and 0x1F8.
inline const Bytes& Section(SectionId id) {
  static const std::vector<Bytes> all = section_test::GenMany({
      Pat(0, "[[0,16],[1024,496],[1032,504]]"),
      Pat(1, "[[0,16],[1024,500],[1032,504]]"),
      Pat(2, "[[0,16],[1032,504]]"),
      Pat(3, "[[0,16],[1024,496],[1032,504]]"),
      Pat(4, Programs60()),
      Pmt(1024, 0, 511),
      Pmt(1024, 1, 510),
      Pmt(1032, 0, 509),
      Pmt(0x05A9, 0, 0x1FC9),
      Pmt(1024, 2, 511, 0),
      Pmt(1024, 3, 511, 5),
      Pmt(1024, 4, 511, 12),
      Pmt(1024, 5, 511, 13),
      Pmt(1024, 6, 511, 18),
  });
  return all[id];
}

// The PID and section matter only for kSend; the other kinds leave them at their defaults.
struct Step {
  enum Kind { kSend, kPatTimeout, kPmtTimeout, kPatRecovery } kind;
  uint16_t pid = 0;
  SectionId section = kPatA;
};
inline Step Send(uint16_t pid, SectionId s) { return {Step::kSend, pid, s}; }
inline constexpr Step kPatQuiet{Step::kPatTimeout};
inline constexpr Step kPmtQuiet{Step::kPmtTimeout};
inline constexpr Step kPatAgain{Step::kPatRecovery};

struct Case {
  const char* name;
  unsigned short sid;
  uint32_t frequency;
  uint8_t one_segment;
  // Zero means that no PMT PID is given and it has to be found from the PAT or, for a one-segment
  // service, from the service id.
  uint16_t given_pid;
  std::vector<Step> steps;
  std::vector<Note> expected;  // after start
  // 3 is Tuning and 4 is Playing, the same numbers that end the notes.
  int32_t final_state;
  std::vector<uint16_t> pmt_filters;  // PIDs with a live PMT filter at the end
};

// In each note the middle value is a result code, 0 for success, and the last is the state when it
// was posted. The same PAT note therefore exists twice, ending in 3 while tuning and in 4 while
// playing.
inline const Note kPatNote3{1, 0, 3}, kPatNote4{1, 0, 4};
inline const Note kRate3{3, 0, 3}, kPmtNote3{2, 0, 3}, kPlaying{0, 0, 4};
inline const Note kRate4{3, 0, 4}, kPmtNote4{2, 0, 4};

// Each expected list is the full sequence after start, so a step that must be ignored shows up by
// adding nothing. The one-segment PID fits 0x1FC8 plus the low three bits of the service id:
// 0x05A9 gives 0x1FC9. The case of 60 programs asks for the last one, 0x13B, so the PAT has to be
// walked to its end to find PID 0x23B; with no PMT sent it stays in state 3.
inline const Case kCases[] = {
    {"service absent from the PAT",
     1025,
     473142857,
     0,
     0,
     {Send(0, kPatA)},
     {{0, kE31, 5}, {0, 0, 3}, kPatNote3},
     3,
     {}},
    {"PAT then PMT reach Playing",
     1024,
     473142857,
     0,
     0,
     {Send(0, kPatA), Send(0x1F0, kPmt400)},
     {kPatNote3, kRate3, kPmtNote3, kPlaying},
     4,
     {0x1F0}},
    {"PAT silent while playing: back to Tuning, and on recovery and a PMT to Playing",
     1024,
     473142857,
     0,
     0,
     {Send(0, kPatA), Send(0x1F0, kPmt400), kPatQuiet, Send(0, kPatBack), kPatAgain,
      Send(0x1F0, kPmt400v1)},
     {kPatNote3,
      kRate3,
      kPmtNote3,
      kPlaying,
      {0, kE33, 5},
      {0, 0, 3},
      /* the PAT in Tuning is ignored: its PMT PID is known */ {0, 0, 3},
      kRate3,
      kPmtNote3,
      kPlaying},
     4,
     {0x1F0}},
    {"PAT silent while playing on 216 MHz: nothing",
     1024,
     216000000,
     0,
     0,
     {Send(0, kPatA), Send(0x1F0, kPmt400), kPatQuiet},
     {kPatNote3, kRate3, kPmtNote3, kPlaying},
     4,
     {0x1F0}},
    {"PMT silent: Tuning through NotFound, back to Playing on the next PMT",
     1024,
     473142857,
     0,
     0,
     {Send(0, kPatA), Send(0x1F0, kPmt400), kPmtQuiet, Send(0x1F0, kPmt400v1)},
     {kPatNote3, kRate3, kPmtNote3, kPlaying, {0, kE32, 5}, {0, 0, 3}, kRate3, kPmtNote3, kPlaying},
     4,
     {0x1F0}},
    {"PMT silent in Tuning before the PAT: ignored", 1024, 473142857, 0, 0, {kPmtQuiet}, {}, 3, {}},
    {"a new PAT version moves the PMT PID while playing",
     1024,
     473142857,
     0,
     0,
     {Send(0, kPatA), Send(0x1F0, kPmt400), Send(0, kPatMoved), Send(0x1F4, kPmt400v1)},
     {kPatNote3, kRate3, kPmtNote3, kPlaying, kPatNote4, kRate4, kPmtNote4},
     4,
     {0x1F4}},
    {"the playing service leaves the PAT and comes back",
     1024,
     473142857,
     0,
     0,
     {Send(0, kPatA), Send(0x1F0, kPmt400), Send(0, kPatLeft), Send(0, kPatBack)},
     {kPatNote3, kRate3, kPmtNote3, kPlaying, {0, kE31, 4}, kPatNote4, {0, 0, 4}, kPatNote4},
     4,
     {0x1F0}},
    {"one-segment service: PMT PID from the service id, PATs ignored",
     0x05A9,
     473142857,
     1,
     0,
     {Send(0, kPatA), Send(0x1FC9, kPmtOneSeg), kPatQuiet, Send(0, kPatLeft)},
     {kRate3, kPmtNote3, kPlaying},
     4,
     {0x1FC9}},
    {"a given PMT PID: PATs ignored",
     1032,
     473142857,
     0,
     0x1F8,
     {Send(0, kPatLeft), Send(0x1F8, kPmt408), kPatQuiet},
     {kRate3, kPmtNote3, kPlaying},
     4,
     {0x1F8}},
    {"a PAT of 60 programs",
     0x0100 + 59,
     473142857,
     0,
     0,
     {Send(0, kPat60)},
     {kPatNote3},
     3,
     {0x200 + 59}},
};

// Runs a case's steps on the service: `send(pid, section)` returns once the section's events
// were delivered, `settle()` once the events stacked so far were.
template <class SendFn, class SettleFn>
void RunSteps(CCoreAribService* s, const Case& c, SendFn send, SettleFn settle) {
  for (const Step& step : c.steps) {
    switch (step.kind) {
      case Step::kSend:
        send(step.pid, Section(step.section));
        break;
      case Step::kPatTimeout:
        // Time-outs are raised by calling the handler, so no case has to wait for a real timer.
        s->onPATTimeout();
        break;
      case Step::kPmtTimeout:
        s->onPMTTimeout();
        break;
      case Step::kPatRecovery:
        s->onPATRecovery();
        // What the recovery stacked must be delivered before the next step, which in the table is
        // a PMT that should bring the service back to Playing.
        settle();
        break;
    }
  }
}

// A case's name as a test name.
inline std::string CaseName(const Case& c) {
  // Googletest takes only letters, digits and underscores in a parameter name, and the names must
  // be unique, so two cases may not differ in punctuation alone. "PAT then PMT reach Playing"
  // becomes PAT_then_PMT_reach_Playing. The cast is needed because isalnum() is undefined for
  // negative char values.
  std::string n;
  for (const char* p = c.name; *p; ++p)
    n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
}

}  // namespace core_arib_test
