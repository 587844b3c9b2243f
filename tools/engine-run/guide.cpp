/*
 * Plays one stream through the time, present/following and schedule collectors and prints what
 * they gathered as JSON lines. runGuide looks the collectors up in the factory and starts them
 * before it tunes and starts the stream: the stream plays once, so sections sent before a
 * collector listens could be missed. When the fake layer is idle, the queued events are flushed,
 * the results are printed, and only then are the collectors stopped. A collector that fails to
 * start does not end the run, so the output can be partial.
 */
#include "guide.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "native/control/PD/common/IPDStreamer.h"
#include "native/control/tessel/Core/CCoreAribFactory.h"
#include "native/control/tessel/CoreArib/Collector/CCoreAribEitCollector.h"
#include "native/control/tessel/CoreArib/Collector/CCoreAribEitScheduleCollector.h"
#include "native/control/tessel/CoreArib/Collector/CCoreAribTotReceiver.h"
#include "native/control/tessel/CoreArib/SectionServer/CSectionServer.h"
#include "native/control/tessel/CoreArib/SectionServer/ListWalk.h"
#include "native/control/tessel/lib/epg/CEPGEvent.h"
#include "native/control/tessel/lib/program/CProgramTable.h"
#include "tools/fake-pd/fake_pd_layer.h"

namespace zeph::enginerun {
namespace {

// Null both when the lookup fails and when the component found does not implement I; the
// dynamic_cast covers the second case.
template <class I>
I* find(ICoreFactory* factory, const CCoreComponentType& type) {
  ICoreComponentBase* base = nullptr;
  if (factory->getCoreComponentInterfaceWithType(type, &base) != 0) return nullptr;
  return dynamic_cast<I*>(base);
}

// A null p gives an empty string whatever n says. Bytes E0 0A become "e00a"; b holds two digits
// and the terminator.
std::string hex(const unsigned char* p, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; p && i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  return out;
}

// {"event_id", "start", "duration", "name"}: times as broadcast (MJD and BCD), the short
// event's name as its coded bytes.
std::string eventJson(const CEPGEvent& e) {
  // Stays empty when the event has no short event descriptor; the "name" key is printed all the
  // same.
  std::string name;
  if (const CShortEventDescriptor* d = e.getShortEventDescriptor()) {
    uint8_t n = 0;
    const unsigned char* p = d->getEventName(&n);
    name = hex(p, n);
  }
  char head[64];
  std::snprintf(head, sizeof head, "{\"event_id\":%u,", e.getEventId());
  // The five start bytes are two of MJD and three of BCD time. The duration is three BCD bytes, so
  // 01 30 00 prints as "013000", an hour and a half.
  return head + std::string("\"start\":\"") + hex(e.getStartTime(), 5) + "\",\"duration\":\"" +
         hex(e.getDuration(), 3) + "\",\"name\":\"" + name + "\"}";
}

// runGuide calls this with the segment locked, since the list belongs to a table that is still
// being collected. An empty list gives [].
std::string contentsJson(IUList* list) {
  std::string out;
  for (CEpgContent* c : zeph::section::listElements<CEpgContent>(list))
    out += (out.empty() ? "" : ",") + eventJson(*c->getEvent());
  return "[" + out + "]";
}

void printRecords(ICoreAribEitCollector* eit, unsigned short sid) {
  CEPGEvent one;
  one.initialize();
  const char* names[] = {"present", "next"};
  for (int k = 0; k < 2; ++k) {
    const uint32_t r = k ? eit->createNextEventInformation(sid, &one)
                         : eit->createCurrentEventInformation(sid, &one);
    // Either of the top two bits marks a failure; other non-zero codes pass. `one` is reused, so
    // this test keeps a failed lookup of the next event from printing the present one again. A
    // lookup can also succeed without an event, hence the presence test.
    const bool held = !(r & 0xC0000000u) && one.getPresence() == CEPGEvent::kPresenceEvent;
    std::printf("{\"%s\":%s}\n", names[k], held ? eventJson(one).c_str() : "null");
  }
  one.finalize();
  uint32_t count = 0;
  std::string following;
  // Asks for the count first, then fills an array of that size. The elements are initialized
  // before the call and finalized after it, even when it fails; a count of 0 prints an empty list.
  if (eit->getFollowingNextEventInformation(sid, count) == 0 && count > 0) {
    std::unique_ptr<CEPGEvent[]> events(new CEPGEvent[count]);
    for (uint32_t i = 0; i < count; ++i) events[i].initialize();
    if (!(eit->createFollowingNextEventInformation(sid, events.get(), count) & 0xC0000000u))
      for (uint32_t i = 0; i < count; ++i)
        following += (following.empty() ? "" : ",") + eventJson(events[i]);
    for (uint32_t i = 0; i < count; ++i) events[i].finalize();
  }
  std::printf("{\"following\":[%s]}\n", following.c_str());
}

}  // namespace

int runGuide(const std::vector<std::string>& args, zeph::fakepd::FakePdLayer& fake,
             ICoreFactory* factory, uint32_t frequency) {
  // -1 makes a missing --service fail the range test below. Base 0 in strtol accepts 0x400 and
  // 1024 alike.
  long sid = -1;
  bool other = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--service" && i + 1 < args.size()) {
      sid = std::strtol(args[++i].c_str(), nullptr, 0);
    } else if (args[i] == "--other") {
      other = true;
    } else {
      std::fprintf(stderr, "engine-run: guide: unknown argument %s\n", args[i].c_str());
      return 2;
    }
  }
  if (sid < 0 || sid > 0xFFFF) {
    std::fprintf(stderr, "engine-run: guide needs --service SID [--other]\n");
    return 2;
  }
  auto* tot = find<ICoreAribTotReceiver>(factory, CCoreAribTotReceiver::kType);
  auto* eit = find<ICoreAribEitCollector>(factory, CCoreAribEitCollector::kType);
  auto* schedule =
      find<ICoreAribEitScheduleCollector>(factory, CCoreAribEitScheduleCollector::kType);
  if (!tot || !eit || !schedule) {
    std::fprintf(stderr, "engine-run: guide: a component is missing\n");
    return 1;
  }
  const auto service = static_cast<unsigned short>(sid);
  int status = 0;
  // Reports a failing result and sets the exit status but leaves it to the caller to go on or
  // return. The result also tells the cleanup at the end whether there is something to stop.
  auto check = [&](const char* what, uint32_t r) {
    if (r & 0xC0000000u) {
      std::fprintf(stderr, "engine-run: guide: %s gave 0x%08X\n", what, r);
      status = 1;
    }
    return !(r & 0xC0000000u);
  };
  CProgramTable table;
  if (!check("programme table", table.initialize(TesselBroadcastType_TERRESTRIAL, 0, service,
                                                 eTesselProgramTableDuration_ALL, true, nullptr)))
    return 1;
  check("TOT", tot->startReceive());
  const bool followed = check("present/following", eit->startCollection(service, other));
  const uint32_t started = schedule->start(table.getTesselProgramTable(), other);
  // With --other a refused schedule is only reported and leaves the exit status alone; without it
  // the same result counts as an error.
  const bool collecting = !(started & 0xC0000000u);
  if (other && !collecting)  // other networks' schedules: not on a terrestrial stream
    std::fprintf(stderr, "engine-run: guide: no schedule of other networks (0x%08X)\n", started);
  else
    check("schedule", started);

  IPDStreamer* streamer = nullptr;
  fake.queryIPDStreamer(&streamer);
  fake.tune(frequency);
  streamer->start();
  while (!fake.waitIdle(1000)) {
  }
  IEventObserver marker;  // every event stacked so far goes out first
  static_cast<CCoreAribFactory*>(factory)->getSectionServer()->removeEventAtEventObserver(&marker);

  CCoreAribDateTimeInformation now;
  tot->getLatestDateTimeInformation(&now);
  // A time whose first two bytes are both 0xFF is printed as null.
  const bool any = now.bytes[0] != 0xFF || now.bytes[1] != 0xFF;
  std::printf("{\"tot\":%s}\n", any ? ("\"" + hex(now.bytes, 5) + "\"").c_str() : "null");
  printRecords(eit, service);
  for (uint32_t date = 0; date < CProgramTable::kDays; ++date) {
    for (uint32_t interval = 0; interval < CProgramTable::kIntervals; ++interval) {
      // The index runs eight segments to a day: date 2, interval 3 is segment 2 * 8 + 3 = 19.
      ITesselProgramSegment* segment =
          table.getTesselProgramTable()->getSegmentFor(date * 8 + interval);
      // The schedule collector has not been stopped yet, so the lock is held until both lists of
      // the cell are printed.
      segment->lock();
      CEpgSegment* cell =
          table.getEpgSegment(static_cast<eTesselProgramTableDate>(date),
                              static_cast<eTesselProgramTableTimeInterval>(interval));
      std::printf("{\"date\":%u,\"interval\":%u,\"basic\":%s,\"extended\":%s}\n", date, interval,
                  contentsJson(cell->basicContents()).c_str(),
                  contentsJson(cell->extendedContents()).c_str());
      segment->unlock();
    }
  }
  std::fflush(stdout);

  streamer->stop();
  streamer->release();
  // Stops only what did start. The table is finalized last because the schedule collector is still
  // given it here. A failed stop turns the exit status to 1 although the output is already
  // printed.
  if (collecting) check("schedule stop", schedule->stop(table.getTesselProgramTable()));
  if (followed) check("present/following stop", eit->stopCollection(service));
  check("TOT stop", tot->stopReceive());
  table.finalize();
  return status;
}

}  // namespace zeph::enginerun
