// Section acquisition end to end: a generated multiplex played by the fake layer through the
// section server and the PAT, PMT, NIT and TOT managers, with libdvbpsi's decode of the same
// stream as the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "native/control/tessel/CoreArib/SectionServer/CFilterObserverProxy.h"
#include "native/control/tessel/CoreArib/SectionServer/SectionResult.h"
#include "platform/sync/clock.h"
#include "section_test_util.h"
#include "tools/testsupport/libdvbpsi.h"

namespace section_server_test {
namespace {

using zeph::fakepd::testing::DvbpsiGather;
using zeph::fakepd::testing::Tsgen;
using Obs = RecordingObserver;

// The extra text is spliced in behind the last member, so it has to begin with a comma, as kBadCrc
// and kNotCurrent do. The same holds for the other builders.
std::string Pat(int version, const std::string& extra = "") {
  return R"({"kind":"pat","transport_stream_id":32736,"version":)" + std::to_string(version) +
         R"(,"programs":[[0,16],[1024,496],[1032,8176]])" + extra + "}";
}
// The second stream's PID is 274 + version, so version 0 has 274 and version 1 has 275: a stale
// PMT shows in its contents and not just in its version number.
std::string Pmt(int version, int program = 1024, const std::string& extra = "") {
  return R"({"kind":"pmt","program_number":)" + std::to_string(program) +
         R"(,"pcr_pid":511,"version":)" + std::to_string(version) +
         R"(,"streams":[{"stream_type":2,"pid":273,"descriptors":[{"kind":"stream_identifier",)"
         R"("component_tag":0}]},{"stream_type":15,"pid":)" +
         std::to_string(274 + version) + R"(},{"stream_type":6,"pid":304}])" + extra + "}";
}
std::string Nit(int version, const std::string& extra = "") {
  return R"({"kind":"nit","network_id":32736,"version":)" + std::to_string(version) +
         R"(,"network_descriptors":[{"kind":"raw_descriptor","tag":64,"body":"NET"}],)"
         R"("transport_streams":[{"transport_stream_id":32736,"original_network_id":32736}])" +
         extra + "}";
}
// A TOT has no version, so the second is what tells one table from another.
std::string Tot(int second, const std::string& extra = "") {
  return R"({"kind":"tot","jst_time":[2024,3,9,21,0,)" + std::to_string(second) + "]" + extra + "}";
}
const std::string kBadCrc = R"(,"bad_crc":true)";
const std::string kNotCurrent = R"(,"current_next":0)";

// Joins the section specs into one PID's entry of the multiplex. Cycle is off, so the list is not
// started again at its end.
std::string Stream(int pid, int interval, const std::vector<std::string>& sections, int repeat) {
  std::string list;
  for (auto& s : sections) list += (list.empty() ? "" : ",") + s;
  return R"({"pid":)" + std::to_string(pid) + R"(,"interval_ms":)" + std::to_string(interval) +
         R"(,"repeat":)" + std::to_string(repeat) + R"(,"cycle":false,"sections":[)" + list + "]}";
}

// Sections of the multiplex: versions 0, 1, 0 with broken copies (bad CRC, not current)
// carrying version 7 between them, which must never be taken.
struct Mux {
  Bytes ts;
  // These lists are initialised before the constructor's body runs, which builds the stream from
  // them.
  std::vector<std::string> pats = {Pat(0), Pat(7, kBadCrc), Pat(1), Pat(7, kNotCurrent), Pat(0)};
  std::vector<std::string> pmts = {Pmt(0), Pmt(7, 1024, kNotCurrent), Pmt(1), Pmt(7, 1024, kBadCrc),
                                   Pmt(0)};
  std::vector<std::string> nits = {Nit(0), Nit(1), Nit(7, kBadCrc), Nit(0), Nit(7, kNotCurrent)};
  std::vector<std::string> tots = {Tot(1), Tot(2, kBadCrc), Tot(3),
                                   Tot(4), Tot(5, kBadCrc), Tot(6)};
  Mux() {
    // The PSI lists need 5 sections * 4 repeats * 100 ms = 2000 ms and the TOTs 6 * 300 = 1800 ms,
    // so both fit into the 2500 ms. The repeats must follow each other directly for three updates
    // per type to be right; repeating the whole list would change versions more often.
    const std::string spec = R"({"bitrate":2000000,"duration_ms":2500,"streams":[)" +
                             Stream(0, 100, pats, 4) + "," + Stream(0x1F0, 100, pmts, 4) + "," +
                             Stream(0x10, 100, nits, 4) + "," + Stream(0x14, 300, tots, 1) + "]}";
    ts = Tsgen({"mux", spec});
  }
};

// The version is the five bits above the lowest one in byte 5: 0xCF >> 1 is 0x67, and masked with
// 0x1F gives 7. A section too short to have that byte gives 0xFF, which no five-bit version can
// equal.
uint8_t Version(const Bytes& s) { return s.size() > 5 ? (s[5] >> 1) & 0x1F : 0xFF; }

struct PatDecode {
  // Holds the latest current table only, while tables counts all the current ones.
  std::vector<std::pair<uint16_t, uint16_t>> programs;
  int tables = 0;
};
struct PmtDecode {
  uint16_t pcr = 0;
  std::vector<std::pair<uint8_t, uint16_t>> es;
  int tables = 0;
};

// Feeds the PAT and PMT packets to one libdvbpsi decoder each. The callbacks have no captures, so
// they convert to plain C function pointers, and the result structs reach them through the user
// pointer.
void DecodeWithDvbpsi(const Bytes& ts, PatDecode* pat, PmtDecode* pmt) {
  dvbpsi_t* hp = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  dvbpsi_pat_attach(
      hp,
      [](void* user, dvbpsi_pat_t* t) {
        auto* d = static_cast<PatDecode*>(user);
        // The callback owns the table it is given, so this early way out has to delete it too.
        if (!t->b_current_next) return dvbpsi_pat_delete(t);  // a table to come
        d->programs.clear();
        for (auto* p = t->p_first_program; p; p = p->p_next)
          d->programs.push_back({p->i_number, p->i_pid});
        ++d->tables;
        dvbpsi_pat_delete(t);
      },
      pat);
  dvbpsi_t* hm = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  // 1024 is the program number Pmt uses by default; the decoder takes tables of that program only.
  dvbpsi_pmt_attach(
      hm, 1024,
      [](void* user, dvbpsi_pmt_t* t) {
        auto* d = static_cast<PmtDecode*>(user);
        if (!t->b_current_next) return dvbpsi_pmt_delete(t);
        d->pcr = t->i_pcr_pid;
        d->es.clear();
        for (auto* e = t->p_first_es; e; e = e->p_next) d->es.push_back({e->i_type, e->i_pid});
        ++d->tables;
        dvbpsi_pmt_delete(t);
      },
      pmt);
  // The bound leaves out a partial packet at the end.
  for (size_t pos = 0; pos + 188 <= ts.size(); pos += 188) {
    // libdvbpsi takes a non-const pointer.
    uint8_t* p = const_cast<uint8_t*>(ts.data() + pos);
    // The PID is 13 bits: the low five of byte 1 and all of byte 2. 0x41 and 0xF0 give 0x1F0.
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    if (pid == 0) dvbpsi_packet_push(hp, p);
    if (pid == 0x1F0) dvbpsi_packet_push(hm, p);
  }
  // Each decoder is detached before its handle is deleted, as libdvbpsi requires.
  dvbpsi_pat_detach(hp);
  dvbpsi_pmt_detach(hm);
  dvbpsi_delete(hp);
  dvbpsi_delete(hm);
}

TEST(SectionServer, MuxOfPsiTablesOneUpdatePerVersionChangeBytesAndContentsAsLibdvbpsi) {
  Mux mux;
  struct Type {
    TesselSectionType first;
    std::vector<std::string>* second;
    // An index into the list. For the NIT it is 3, because the entry at 4 is not current.
    size_t last;  // the last valid section of the list
  };
  const std::vector<Type> types = {{TesselSectionType_PAT, &mux.pats, 4},
                                   {TesselSectionType_PMT, &mux.pmts, 4},
                                   {TesselSectionType_NIT, &mux.nits, 3},
                                   {TesselSectionType_TOT, &mux.tots, 5}};
  zeph::sync::TestClock clock;  // time stands still: no time-out during the run
  // In force before the engine exists and until after it is gone.
  zeph::sync::ClockOverride use(clock);
  Obs observers[4][2];
  Engine engine;
  for (size_t t = 0; t < types.size(); ++t)
    for (auto& o : observers[t]) ASSERT_EQ(engine.server.subscribe(types[t].first, &o, 7), 0u);
  // The PMT has no fixed PID, so its filter can only exist from here on, and the count of four
  // below depends on this call.
  ASSERT_EQ(engine.server.setPmtPid(0x1F0), 0u);
  // One platform filter per type.
  auto filters = engine.fake.liveFilters();
  // Eight subscriptions, but two observers of a type share a filter.
  EXPECT_EQ(filters.size(), 4u);
  // Played only once all the filters are in place, so that the first version is not missed.
  engine.fake.setStream(0, mux.ts);
  ASSERT_TRUE(engine.fake.waitIdle(20000));
  engine.drain();

  for (size_t t = 0; t < types.size(); ++t) {
    SCOPED_TRACE(types[t].first);
    std::vector<Bytes> sections;
    // Each section is generated again on its own, to be compared byte for byte with what came out
    // of the multiplex.
    for (auto& spec : *types[t].second) sections.push_back(Tsgen({"section", spec}));
    for (auto& o : observers[t]) {
      auto events = o.events();
      if (types[t].first == TesselSectionType_TOT) {
        // Every valid TOT, none of the broken ones.
        EXPECT_EQ(events.size(), 4u);
      } else {
        ASSERT_EQ(events.size(), 3u);  // versions 0, 1, 0
      }
      for (auto& e : events) {
        EXPECT_EQ(e.kind, Obs::kUpdate);
        // What the wrapper shows is one of the generator's valid sections.
        bool known = false;
        // The loop does not stop at a match, so an update equal to a broken section is caught
        // wherever that stands in the list.
        for (size_t k = 0; k < sections.size(); ++k) {
          const std::string& spec = (*types[t].second)[k];
          // The spec's own text marks a broken section: these are the member names in kBadCrc and
          // kNotCurrent.
          const bool broken = spec.find("bad_crc") != std::string::npos ||
                              spec.find("current_next") != std::string::npos;
          if (e.section == sections[k]) {
            known = true;
            EXPECT_FALSE(broken) << spec;
          }
        }
        EXPECT_TRUE(known);
        if (types[t].first != TesselSectionType_TOT) {
          EXPECT_NE(Version(e.section), 7);
        }
      }
      EXPECT_EQ(events.back().section, sections[types[t].last]);
    }
  }

  // Contents through CPat and CPmt against libdvbpsi's decode of the same stream.
  PatDecode pat;
  PmtDecode pmt;
  DecodeWithDvbpsi(mux.ts, &pat, &pmt);
  // Versions 0, 1 and 0 again, the same count as the updates above.
  EXPECT_EQ(pat.tables, 3);
  EXPECT_EQ(pmt.tables, 3);
  const CPat* cpat = nullptr;
  const CPmt* cpmt = nullptr;
  ASSERT_EQ(engine.manager(TesselSectionType_PAT)->getSection(&cpat), 0u);
  ASSERT_EQ(engine.manager(TesselSectionType_PMT)->getSection(&cpmt), 0u);
  std::vector<std::pair<uint16_t, uint16_t>> programs;
  for (unsigned i = 0; i < cpat->getNumberOfLoopEntities(); ++i) {
    LoopHandle h = kFreshLoopHandle;
    ASSERT_EQ(cpat->getProgramLoopHandle(i, &h), 0u);
    programs.push_back({cpat->getProgramNumber(&h), cpat->getPID(&h)});
  }
  // Both sides hold the last table: the manager its current section, the callback what it stored
  // after clearing the previous list.
  EXPECT_EQ(programs, pat.programs);
  EXPECT_EQ(cpmt->getPCRPID(), pmt.pcr);
  std::vector<std::pair<uint8_t, uint16_t>> es;
  for (unsigned i = 0; i < cpmt->getNumberOfLoopEntities(); ++i) {
    LoopHandle h = kFreshLoopHandle;
    ASSERT_EQ(cpmt->getEsLoopHandle(i, &h), 0u);
    es.push_back({cpmt->getStreamType(&h), cpmt->getElementaryPID(&h)});
  }
  // The stream ends on version 0, so the second entry has to be PID 274 again.
  EXPECT_EQ(es, pmt.es);

  for (size_t t = 0; t < types.size(); ++t)
    for (auto& o : observers[t]) EXPECT_EQ(engine.server.unsubscribe(types[t].first, &o, 7), 0u);
  // The filters go away with the last observer of each type.
  EXPECT_TRUE(engine.fake.liveFilters().empty());
}

}  // namespace
}  // namespace section_server_test
