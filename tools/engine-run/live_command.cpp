/*
 * Runs the engine layer on a fake platform layer for two commands and prints the outcome as JSON
 * lines. Both commands build a Session, which attaches the fake, observes the layer's notification
 * types and stores a channel list read from a file; they then drive the live stream or the
 * programme scanner. Notifications come in through Session::onNote, which prints those inside the
 * filter and records the type, and await blocks on that record. The list has to be stored before a
 * channel is selected or a scan begins, and the stream or scanner is stopped before the Session's
 * destructor takes the layer down.
 */
#include "live_command.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "channel_json.h"
#include "native/control/tessel/CoreArib/SectionServer/ListWalk.h"
#include "native/control/tessel/CoreArib/ServiceScanner/CCoreAribServiceDataStorage.h"
#include "native/control/tessel/Tessel/Media/CTesselPresentation.h"
#include "native/control/tessel/Tessel/Scan/CTesselProgramScanner.h"
#include "native/control/tessel/Tessel/Stream/CTesselLiveStream.h"
#include "native/control/tessel/Tessel/Stream/CTesselStreamInformation.h"
#include "native/control/tessel/Tessel/System/CTesselLayer.h"
#include "native/control/tessel/Tessel/System/TesselNotificationType.h"
#include "native/control/tessel/lib/base/CUList.h"
#include "native/control/tessel/lib/base/CUNotificationCenter.h"
#include "native/control/tessel/lib/epg/CEPGEvent.h"
#include "native/control/tessel/lib/program/CTesselProgramTable.h"
#include "tools/fake-pd/fake_pd_layer.h"

namespace zeph::enginerun {

namespace {

// Two lowercase digits per byte, so the bytes 0a ff give 0aff. A null p gives an empty string
// whatever n is, and the caller adds the quotes.
std::string liveHex(const unsigned char* p, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; p && i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  return out;
}

// Records of a list as `scan` prints it; false (with the reason on stderr) when unreadable.
bool readList(const std::string& path, CUList* list) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // The braces make this a variable; the same text in parentheses would be parsed as a function
  // declaration.
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string error;
  if (channelListFromJson(text, list, &error)) return true;
  std::fprintf(stderr, "engine-run: %s: %s\n", path.c_str(), error.c_str());
  return false;
}

// The layer on the fake with a stored list, printing its notifications.
class Session {
 public:
  explicit Session(zeph::fakepd::FakePdLayer& fake) : layer_(new CTesselLayer) {
    // The fake is attached only if initialize returned 0. On failure no observer is registered, so
    // callers must test ok() before they use the layer.
    ok_ = layer_->initialize(0) == 0 && layer_->setPDLayer(&fake) == 0;
    if (!ok_) return;
    for (unsigned k = 0; k < kTesselNotificationTypeCount; ++k)
      layer_->getNotificationCenter()->addObserver(&Session::onNote, this, k);
  }
  // Undoes the constructor backwards: the fake is detached, then the layer is finalized and its
  // reference given up. This also runs on each early return of the commands.
  ~Session() {
    layer_->unsetPDLayer();
    layer_->finalize();
    layer_->release();
  }
  bool ok() const { return ok_; }
  CTesselLayer* layer() { return layer_; }
  // Both bounds are inclusive and limit printing only; onNote still records types outside them, so
  // await works for those too. Call this before anything is started, because the bounds are
  // written without mutex_.
  void setFilter(uint32_t first, uint32_t last) {
    first_ = first;
    last_ = last;
  }
  // Takes --type and --list from args and leaves *type and *list as the caller set them when an
  // option is absent. True needs a named list, a file that parses, a storage component and a
  // setChannelList result of 0.
  bool store(const std::vector<std::string>& args, TesselBroadcastType* type, std::string* list) {
    // The bound i + 1 leaves out the last argument, since an option there has no value to read.
    // With a repeated option the last one wins.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "--type")
        *type = static_cast<TesselBroadcastType>(std::atoi(args[i + 1].c_str()));
      if (args[i] == "--list") *list = args[i + 1];
    }
    CUList records;
    records.initialize(true);
    ICoreComponentBase* base = nullptr;
    // If the lookup sets nothing, base stays null, the dynamic_cast yields null as well, and the
    // test of storage below turns that into false.
    layer_->getCoreFactory()->getCoreComponentInterfaceWithType({0, 4, ""}, &base);
    auto* storage = dynamic_cast<ICoreAribServiceDataStorage*>(base);
    return !list->empty() && readList(*list, &records) && storage &&
           storage->setChannelList(*type, &records) == 0;
  }
  // Waits up to `ms` for a notification of `type`.
  bool await(uint32_t type, unsigned ms) {
    // The condition is tested before the first wait, so a notification that came earlier counts.
    // Entries of seen_ are not cleared, so a second wait for the same type returns at once. False
    // means the time ran out.
    std::unique_lock<std::mutex> g(mutex_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms),
                        [&] { return seen_.size() > type && seen_[type]; });
  }
  // A sender arrives as a bare address. Each object is cast to its interface before the
  // comparison, because with several base classes the interface part can lie at another address
  // than the object itself.
  const char* senderName(const void* sender) const {
    if (sender ==
        static_cast<const void*>(static_cast<ITesselLiveStream*>(layer_->getLiveStream())))
      return "live";
    if (sender ==
        static_cast<const void*>(static_cast<ITesselPresentation*>(layer_->getPresentation())))
      return "presentation";
    if (sender == static_cast<const void*>(
                      static_cast<ITesselStreamInformation*>(layer_->getStreamInformation())))
      return "stream-information";
    if (sender ==
        static_cast<const void*>(static_cast<ITesselProgramScanner*>(layer_->getProgramScanner())))
      return "program-scanner";
    return "component";
  }

 private:
  // Static, so that it can be registered as a plain function; the Session comes back as the
  // context. The lock spans printing and recording, which keeps output lines whole and lets await
  // read seen_ consistently.
  static void onNote(void* context, IUNotification* n) {
    auto* self = static_cast<Session*>(context);
    std::lock_guard<std::mutex> g(self->mutex_);
    if (n->getType() >= self->first_ && n->getType() <= self->last_)
      std::printf("{\"type\":%u,\"sender\":\"%s\",\"value\":%u}\n", n->getType(),
                  self->senderName(n->getSender()), n->getValue());
    std::fflush(stdout);
    // Grows on demand: type 37 on an empty vector makes 38 entries, 0 to 37, all false until the
    // next line. That is why await checks the size before it indexes.
    if (self->seen_.size() <= n->getType()) self->seen_.resize(n->getType() + 1, false);
    self->seen_[n->getType()] = true;
    self->cv_.notify_all();
  }

  CTesselLayer* layer_;
  bool ok_ = false;
  uint32_t first_ = 0, last_ = 0xFFFFFFFF;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<bool> seen_;
};

// A table's receiver: the table marks a segment collected once someone heard of it.
class Listener : public ITesselProgramTableObserver {
 public:
  bool operator==(IUContainerContent const& other) const override { return this == &other; }
  void notify(ITesselProgramSegment*, eTesselProgramTableEvent, ITesselProgramTable*) override {}
  void clearTable() override {}
};

// A null handler or a non-zero result gives an empty array. The handler is offered room for 32
// components.
std::string componentsJson(ITesselComponentHandler* h) {
  TesselComponent list[32];
  unsigned int count = 0;
  std::string out;
  if (h && h->getComponentList(list, 32, &count) == 0) {
    for (unsigned i = 0; i < count; ++i) {
      // With three ten-digit numbers and the comma an item is 54 characters, so 96 is enough.
      char b[96];
      std::snprintf(b, sizeof b, "%s{\"pid\":%u,\"tag\":%u,\"type\":%u}", i ? "," : "", list[i].pid,
                    list[i].componentTag, list[i].mediaType);
      out += b;
    }
  }
  return "[" + out + "]";
}

}  // namespace

// Returns 2 for unusable arguments or list, 1 when selecting or starting fails, and 0 otherwise.
int runLive(const std::vector<std::string>& args, zeph::fakepd::FakePdLayer& fake) {
  TesselChannelSelectInfo info;
  bool selected = false;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "--select") continue;
    const std::string v = args[i + 1];
    char* end = nullptr;
    // Base 0 accepts decimal and 0x forms. For 1:0x400:3 the first call stops at a colon and sets
    // kind 1, the second sets key 1024, the third secondKey 3. Without a further colon the
    // remaining fields keep their defaults.
    info.kind = static_cast<uint32_t>(std::strtoul(v.c_str(), &end, 0));
    if (*end == ':') info.key = static_cast<uint32_t>(std::strtoul(end + 1, &end, 0));
    if (*end == ':') info.secondKey = static_cast<uint32_t>(std::strtoul(end + 1, &end, 0));
    selected = true;
  }
  Session s(fake);
  TesselBroadcastType type = TesselBroadcastType_TERRESTRIAL;
  std::string list;
  if (!selected || !s.ok() || !s.store(args, &type, &list)) {
    std::fprintf(stderr,
                 "engine-run: live needs --type T --list LIST.json --select KIND:KEY[:KEY2] "
                 "and a readable list\n");
    return 2;
  }
  info.broadcastType = type;
  CTesselLiveStream* live = s.layer()->getLiveStream();
  const long chosen = live->selectChannel(info, nullptr, nullptr);
  std::printf("{\"select\":%ld}\n", chosen);
  if (chosen != 0) return 1;
  const long started = live->startStream(false, false);
  std::printf("{\"start\":%ld}\n", started);
  if (started != 0) return 1;
  // The stream plays once; its notifications come meanwhile.
  fake.waitIdle(60000);
  // The result is ignored: after two seconds without this notification the component lists are
  // printed as they stand.
  s.await(TesselNotificationType_AudioComponents, 2000);
  ITesselPresentation* presentation = s.layer()->getPresentation();
  ITesselAudio* audio = nullptr;
  ITesselVideo* video = nullptr;
  presentation->queryAudioInterface(&audio);
  presentation->queryVideoInterface(&video);
  std::printf("{\"audio\":%s,\"video\":%s}\n", componentsJson(audio).c_str(),
              componentsJson(video).c_str());
  // A pointer the query did not set is still null and needs no release.
  if (audio) audio->release();
  if (video) video->release();
  live->stopStream();
  return 0;
}

int runEpgScan(const std::vector<std::string>& args, zeph::fakepd::FakePdLayer& fake) {
  unsigned dwell = 30;
  std::vector<unsigned short> services;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--dwell")
      dwell = static_cast<unsigned>(std::strtoul(args[i + 1].c_str(), nullptr, 0));
    if (args[i] == "--service")
      services.push_back(
          static_cast<unsigned short>(std::strtoul(args[i + 1].c_str(), nullptr, 0)));
  }
  Session s(fake);
  s.setFilter(34, 37);
  TesselBroadcastType type = TesselBroadcastType_TERRESTRIAL;
  std::string path;
  CTesselProgramScanner* scanner = s.layer()->getProgramScanner();
  if (services.empty() || !s.ok() || !scanner || !s.store(args, &type, &path)) {
    std::fprintf(stderr,
                 "engine-run: epg-scan needs --type T --list LIST.json --dwell S --service SID... "
                 "and a readable list\n");
    return 2;
  }
  CUList records;
  records.initialize(true);
  // store() keeps its parsed records to itself, so the file is parsed again here to look up
  // channels. The pointers in `all` come from these records, which must outlive them.
  readList(path, &records);
  const auto all = zeph::section::listElements<CTesselChannel>(&records);
  std::vector<ITesselProgramTable*> tables;
  Listener listener;
  for (unsigned short sid : services) {
    const CTesselChannel* channel = nullptr;
    // There is no break, so of several channels with the same service ID the last one is used.
    for (const CTesselChannel* c : all)
      if (c->getServiceID() == sid) channel = c;
    if (!channel) {
      std::fprintf(stderr, "engine-run: epg-scan: service 0x%04x is not in the list\n", sid);
      continue;
    }
    ITesselProgramTable* table = nullptr;
    // The days a service's kind needs: up to four in the first half of the schedule.
    const auto duration = CTableJudge::daysFor(channel->getServiceType()) > 4
                              ? eTesselProgramTableDuration_ALL
                              : eTesselProgramTableDuration_FIRST;
    if (TesselProgramTableAllocate(type, channel->getTransportStreamID(), sid, duration, false,
                                   &table) != 0)
      continue;
    // The observer is added before the scanner knows the table, so no segment can arrive without a
    // listener.
    table->addObserver(&listener);
    scanner->registerTableFor(channel, table);
    tables.push_back(table);
  }
  fake.setLoop(true);
  scanner->start(dwell);
  // 0xFFFFFFF milliseconds is about 74 hours, so in practice the wait ends with notification 37.
  s.await(37, 0xFFFFFFF);
  scanner->stop();
  for (ITesselProgramTable* table : tables) {
    for (uint32_t seg = 0; seg < CTesselProgramTable::kSegments; ++seg) {
      ITesselProgramSegment* segment = table->getSegmentFor(seg);
      // The lock is held until all sections of the segment are printed, because the event pointers
      // below are read straight from them.
      segment->lock();
      for (uint32_t sec = 0; sec < CTesselProgramSegment::kSections; ++sec) {
        ITesselProgramSection* section = segment->getSectionAt(sec);
        std::string events;
        // The start time is 5 raw bytes and the duration 3, giving 10 and 6 digits, not decoded.
        for (const CEPGEvent* e : zeph::section::listElements<CEPGEvent>(section->events()))
          events += std::string(events.empty() ? "" : ",") +
                    "{\"event_id\":" + std::to_string(e->getEventId()) + ",\"start\":\"" +
                    liveHex(e->getStartTime(), 5) + "\",\"duration\":\"" +
                    liveHex(e->getDuration(), 3) + "\"}";
        const uint32_t extended = section->extensions()->getSize();
        if (!events.empty() || extended)
          std::printf(
              "{\"service\":%u,\"segment\":%u,\"section\":%u,\"events\":[%s],"
              "\"extended\":%u}\n",
              table->getServiceId(), seg, sec, events.c_str(), extended);
      }
      segment->unlock();
    }
  }
  // The scanner lets go of the tables before they are deallocated, and the local listener is
  // removed from each one first.
  scanner->unregisterAllTables();
  for (ITesselProgramTable* table : tables) {
    table->removeObserver(&listener);
    TesselProgramTableDeallocate(table);
  }
  return 0;
}

}  // namespace zeph::enginerun
