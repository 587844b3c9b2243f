// Eight days of EIT schedule through one of two gatherers, for eit_bench.sh to time as whole
// processes:
//   eit-schedule-bench engine FILE SERVICES   the fake layer, the section server and a chain of
//                                            schedule managers per service and table
//   eit-schedule-bench tables FILE SERVICES   the same through the schedule collector into one
//                                            programme table per service (events converted
//                                            and copied into the receiver's cells)
//   eit-schedule-bench dvbpsi FILE            libdvbpsi's demultiplexer and EIT decoders
// FILE is a transport stream of EIT schedule sections on PID 0x12 (service ids 0x400 on).
// Prints what was gathered (segments completed, tables decoded) on one line.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "native/control/tessel/Core/CCoreAribFactory.h"
#include "native/control/tessel/CoreArib/Collector/CCoreAribEitScheduleCollector.h"
#include "native/control/tessel/CoreArib/SectionServer/CEitManager.h"
#include "native/control/tessel/CoreArib/SectionServer/CSectionServer.h"
#include "native/control/tessel/lib/program/CProgramTable.h"
#include "tools/fake-pd/fake_pd_layer.h"
#include "tools/testsupport/libdvbpsi.h"

namespace {

// Reads every event of a completed segment, as a collector would.
class Collector : public IEventObserver {
 public:
  // Counts the segment even if its sections cannot be fetched. The loop reads slots rather than
  // array, so it relies on getSection filling the caller's eight entries; those left null are
  // skipped.
  uint32_t partial(ISectionManager* m, unsigned short, unsigned char) override {
    ++segments;
    const CEit* slots[8] = {};
    const CEit** array = slots;
    unsigned int held = 0;
    if (m->getSection(&array, &held) != 0) return 0;
    for (const CEit* eit : slots) {
      if (!eit) continue;
      for (unsigned i = 0; i < eit->getNumberOfLoopEntities(); ++i) {
        LoopHandle h = kFreshLoopHandle;
        // A fresh handle is used for each index, and an event counts when its id is not zero. The
        // libdvbpsi side applies the same test, which keeps the two event totals comparable.
        if (eit->getLoopHandle(i, &h) == 0) events += eit->getEventId(&h) != 0;
      }
    }
    return 0;
  }
  uint64_t segments = 0;
  uint64_t events = 0;
};

int runEngine(std::vector<uint8_t> ts, int services) {
  zeph::fakepd::FakePdLayer fake;
  fake.setStream(0, std::move(ts));
  ICoreFactory* factory = createCoreAribFactory(0);
  if (!factory || factory->initialize() != 0 || factory->setPDLayer(&fake) != 0) return 1;
  CSectionServer* server = static_cast<CCoreAribFactory*>(factory)->getSectionServer();
  Collector collector;
  // One subscription per service and section type: 16 services make 32, for service ids 0x400 to
  // 0x40F. They are made before tuning so that the start of the stream is not lost.
  for (int s = 0; s < services; ++s)
    for (int type : {8, 9})
      server->subscribe(static_cast<TesselSectionType>(type), &collector,
                        static_cast<unsigned short>(0x400 + s));
  IPDStreamer* streamer = nullptr;
  fake.queryIPDStreamer(&streamer);
  streamer->start();
  fake.tune(0);
  while (!fake.waitIdle(1000)) {
  }
  IEventObserver marker;
  // Removing an observer that was not registered serves to let the stacked events go out, so the
  // collector's totals are final when they are printed.
  server->removeEventAtEventObserver(&marker);
  std::printf("engine: %llu segments completed, %llu events read\n",
              static_cast<unsigned long long>(collector.segments),
              static_cast<unsigned long long>(collector.events));
  // Undoes the same pairs as above. The collector is a local object, so the server must have let
  // go of it before this function returns.
  for (int s = 0; s < services; ++s)
    for (int type : {8, 9})
      server->unsubscribe(static_cast<TesselSectionType>(type), &collector,
                          static_cast<unsigned short>(0x400 + s));
  streamer->stop();
  streamer->release();
  factory->unsetPDLayer();
  factory->finalize();
  factory->release();
  return 0;
}

// Counts the events the receiver's cells hold after each rebuild.
class CellCounter : public CProgramTableUpdateHandler {
 public:
  // Adds the full content of the cell on each rebuild, not just what is new. A cell rebuilt twice
  // while holding five events adds ten, so the total measures copying work and not distinct
  // events.
  void update(CProgramTable* table, eTesselProgramTableDate date,
              eTesselProgramTableTimeInterval interval, bool) override {
    ++cells;
    events += table->getEpgSegment(date, interval)->basicContents()->getSize();
  }
  uint64_t cells = 0;
  uint64_t events = 0;
};

int runTables(std::vector<uint8_t> ts, int services) {
  zeph::fakepd::FakePdLayer fake;
  fake.setStream(0, std::move(ts));
  ICoreFactory* factory = createCoreAribFactory(0);
  if (!factory || factory->initialize() != 0 || factory->setPDLayer(&fake) != 0) return 1;
  ICoreComponentBase* base = nullptr;
  factory->getCoreComponentInterfaceWithType(CCoreAribEitScheduleCollector::kType, &base);
  // dynamic_cast of a null pointer gives null, so this one check covers both a component that was
  // not handed out and one of another type.
  auto* collector = dynamic_cast<ICoreAribEitScheduleCollector*>(base);
  if (!collector) return 1;
  // Declared before the tables, and so destroyed after them, because their update handler is this
  // object.
  CellCounter counter;
  // Held by pointer so that a table keeps its address when the vector grows; the collector is
  // given a pointer obtained from the table.
  std::vector<std::unique_ptr<CProgramTable>> tables;
  for (int s = 0; s < services; ++s) {
    tables.push_back(std::make_unique<CProgramTable>());
    // The table gets its service and its handler before the collector starts on it, so that it is
    // ready for the first events.
    tables.back()->initialize(0, 0x7FE0, static_cast<uint16_t>(0x400 + s),
                              eTesselProgramTableDuration_ALL, false, &counter);
    collector->start(tables.back()->getTesselProgramTable(), false);
  }
  IPDStreamer* streamer = nullptr;
  fake.queryIPDStreamer(&streamer);
  streamer->start();
  fake.tune(0);
  while (!fake.waitIdle(1000)) {
  }
  IEventObserver marker;
  static_cast<CCoreAribFactory*>(factory)->getSectionServer()->removeEventAtEventObserver(&marker);
  std::printf("tables: %llu cells rebuilt, %llu events copied\n",
              static_cast<unsigned long long>(counter.cells),
              static_cast<unsigned long long>(counter.events));
  // The collector is stopped on a table before that table is finalized, so no schedule data goes
  // into a table that has been shut down.
  for (auto& t : tables) {
    collector->stop(t->getTesselProgramTable());
    t->finalize();
  }
  streamer->stop();
  streamer->release();
  factory->unsetPDLayer();
  factory->finalize();
  factory->release();
  return 0;
}

struct DvbpsiCounts {
  uint64_t tables = 0, events = 0;
};

// Works in two stages. The demultiplexer reports a new table id and extension, which for EIT is
// the service id, and a decoder is attached for that pair; the decoder then reports finished
// tables. The callbacks run inside dvbpsi_packet_push, so the counters need no lock.
int runDvbpsi(std::vector<uint8_t> ts) {
  DvbpsiCounts counts;
  dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  dvbpsi_AttachDemux(
      h,
      [](dvbpsi_t* handle, uint8_t tid, uint16_t ext, void* data) {
        // The user pointer given to the demultiplexer is passed on here, so the decoders add to
        // one shared DvbpsiCounts.
        dvbpsi_eit_attach(
            handle, tid, ext,
            [](void* d, dvbpsi_eit_t* eit) {
              auto* c = static_cast<DvbpsiCounts*>(d);
              ++c->tables;
              for (auto* e = eit->p_first_event; e; e = e->p_next) c->events += e->i_event_id != 0;
              // The decoded table belongs to the callback, which has to delete it after walking
              // the events.
              dvbpsi_eit_delete(eit);
            },
            data);
      },
      &counts);
  for (size_t pos = 0; pos + 188 <= ts.size(); pos += 188) {
    uint8_t* p = ts.data() + pos;
    if ((((p[1] & 0x1F) << 8) | p[2]) == 0x12) dvbpsi_packet_push(h, p);
  }
  // Detaching the demultiplexer also frees the decoders attached to it, and has to come before the
  // handle is deleted.
  dvbpsi_DetachDemux(h);
  dvbpsi_delete(h);
  std::printf("dvbpsi: %llu tables decoded, %llu events read\n",
              static_cast<unsigned long long>(counts.tables),
              static_cast<unsigned long long>(counts.events));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: eit-schedule-bench engine|tables|dvbpsi FILE [SERVICES]\n");
    return 2;
  }
  std::ifstream f(argv[2], std::ios::binary);
  std::vector<uint8_t> ts(std::istreambuf_iterator<char>(f), {});
  // A file that cannot be opened leaves the vector empty, so this test catches both that and an
  // empty file.
  if (ts.empty()) {
    std::fprintf(stderr, "eit-schedule-bench: cannot read %s\n", argv[2]);
    return 1;
  }
  // SERVICES defaults to 16 and sets how many service ids, counted from 0x400, are followed. The
  // dvbpsi mode takes no such number, since its demultiplexer finds the services in the stream.
  if (std::strcmp(argv[1], "engine") == 0)
    return runEngine(std::move(ts), argc > 3 ? std::atoi(argv[3]) : 16);
  if (std::strcmp(argv[1], "tables") == 0)
    return runTables(std::move(ts), argc > 3 ? std::atoi(argv[3]) : 16);
  if (std::strcmp(argv[1], "dvbpsi") == 0) return runDvbpsi(std::move(ts));
  return 2;
}
