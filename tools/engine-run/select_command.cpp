/*
 * Selects one service through the core components on the fake platform layer and reports what was
 * set up. runSelect tunes, registers observers, starts the handlers, the service and the stream,
 * waits until the fake is idle, prints the report and stops everything again. While the stream
 * plays, onService prints the service's notifications and onHandler makes a handler's default
 * component current. g_print keeps notification lines out of the report.
 */
#include "select_command.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "native/control/tessel/Core/CCoreAribFactory.h"
#include "native/control/tessel/CoreArib/CCoreAribService.h"
#include "native/control/tessel/CoreArib/CCoreAribStream.h"
#include "native/control/tessel/CoreArib/CCoreAribTuner.h"
#include "native/control/tessel/CoreArib/PesHandler/CCorePesHandlerBase.h"
#include "native/control/tessel/CoreArib/SectionServer/CSectionServer.h"
#include "native/control/tessel/lib/base/CUVector.h"
#include "native/control/tessel/lib/base/IUNotification.h"
#include "tools/fake-pd/fake_pd_layer.h"

namespace zeph::enginerun {
namespace {

std::mutex g_print;

// Null when the factory gives an error and also when the component does not implement I, so
// callers need just one test.
template <class I>
I* findComponent(ICoreFactory* factory, const CCoreComponentType& type) {
  ICoreComponentBase* base = nullptr;
  if (factory->getCoreComponentInterfaceWithType(type, &base) != 0) return nullptr;
  return dynamic_cast<I*>(base);
}

// Indexed by notification type, 0 to 3. runSelect registers onService for the same four, so a new
// name needs a wider loop there and a wider bound in onService.
const char* kNotificationNames[] = {"state", "pat", "pmt", "parental_rate"};

void onService(void* context, IUNotification* n) {
  auto* service = static_cast<ICoreAribService*>(context);
  const uint32_t type = n->getType();
  std::lock_guard<std::mutex> g(g_print);
  std::printf("{\"notification\":\"%s\",\"type\":%u,\"value\":%u,\"state\":%d}\n",
              type < 4 ? kNotificationNames[type] : "?", type, n->getValue(),
              service->getCurrentState());
  std::fflush(stdout);
}

// The receiver control's part: each new list makes the handler's default current.
void onHandler(void* context, IUNotification* n) {
  if (n->getType() != CCorePesHandlerBase::NOTIFY_COMPONENTS) return;
  auto* handler = static_cast<ICorePesHandlerBase*>(context);
  // Held over both calls, so the default that is read is still the handler's default when it is
  // made current.
  CLLocker lock(handler->getLock());
  handler->setCurrentComponent(handler->getDefaultComponent());
}

// Gives a bare JSON null for a missing or invalid component, otherwise the tag as a number.
std::string tagOrNull(const ITesselComponent* c) {
  return c && c->isValid() ? std::to_string(c->getComponentTag()) : "null";
}

// runSelect calls this with g_print held, and the handler's lock is taken second. Code that holds
// a handler's lock must therefore not wait for g_print.
void printHandler(const char* name, ICorePesHandlerBase* h) {
  CLLocker lock(h->getLock());
  std::string components;
  IUVector* list = h->getComponentList();
  // A null list prints as an empty array, and objects that are not components are skipped. The
  // comma depends on the text so far, so a skipped object leaves no stray one.
  for (uint32_t i = 0; list && i < list->getSize(); ++i) {
    auto* c = dynamic_cast<ITesselComponent*>(list->getObject(i));
    if (!c) continue;
    char item[128];
    std::snprintf(item, sizeof item,
                  "{\"pid\":%u,\"tag\":%u,\"stream_type\":%u,\"quality_level\":%d}", c->getPID(),
                  c->getComponentTag(), c->getMediaType(), static_cast<int>(c->getQualityLevel()));
    components += (components.empty() ? "" : ",") + std::string(item);
  }
  std::printf("{\"handler\":\"%s\",\"default\":%s,\"current\":%s,\"components\":[%s]}\n", name,
              tagOrNull(h->getDefaultComponent()).c_str(),
              tagOrNull(h->getCurrentComponent()).c_str(), components.c_str());
}

std::string pidList(const std::vector<uint16_t>& pids) {
  std::string s;
  for (uint16_t p : pids) s += (s.empty() ? "" : ",") + std::to_string(p);
  return "[" + s + "]";
}

}  // namespace

// Returns 2 for bad arguments, 1 for a missing component, failed tuning or a failed step, and 0
// otherwise.
int runSelect(const std::vector<std::string>& args, uint32_t frequency,
              zeph::fakepd::FakePdLayer& fake, ICoreFactory* factory) {
  // -1 marks the option as not given, because 0 passes the range check below.
  long sid = -1;
  bool one_segment = false;
  long pmt_pid = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    // The value is consumed by ++i. An option at the very end has no value and ends up in the
    // unknown argument branch.
    if (args[i] == "--service" && i + 1 < args.size()) {
      sid = std::strtol(args[++i].c_str(), nullptr, 0);
    } else if (args[i] == "--oneseg") {
      one_segment = true;
    } else if (args[i] == "--pmt-pid" && i + 1 < args.size()) {
      pmt_pid = std::strtol(args[++i].c_str(), nullptr, 0);
    } else {
      std::fprintf(stderr, "engine-run: select: unknown argument %s\n", args[i].c_str());
      return 2;
    }
  }
  // Service IDs have 16 bits and PIDs 13, hence the limits 0xFFFF and 0x1FFF.
  if (sid < 0 || sid > 0xFFFF || pmt_pid < 0 || pmt_pid > 0x1FFF) {
    std::fprintf(stderr, "engine-run: select needs --service SID [--oneseg] [--pmt-pid P]\n");
    return 2;
  }
  auto* tuner = findComponent<ICoreAribTuner>(factory, CCoreAribTuner::kType);
  auto* stream = findComponent<ICoreAribStream>(factory, CCoreAribStream::kType);
  auto* service = findComponent<ICoreAribService>(factory, CCoreAribService::kType);
  struct Named {
    const char* name;
    ICorePesHandlerBase* handler;
  };
  const Named handlers[] = {
      {"audio", findComponent<ICorePesHandlerBase>(factory, CAacAudioPesHandler::kType)},
      {"video", findComponent<ICorePesHandlerBase>(factory, CAribVideoPesHandler::kType)},
      {"subtitle", findComponent<ICorePesHandlerBase>(factory, CSubtitlePesHandler::kType)},
      {"superimpose", findComponent<ICorePesHandlerBase>(factory, CTextSuperPesHandler::kType)},
  };
  bool all = tuner && stream && service;
  // All components are checked before anything is tuned or started, so this exit has nothing to
  // undo.
  for (const Named& h : handlers) all = all && h.handler;
  if (!all) {
    std::fprintf(stderr, "engine-run: select: a component is missing\n");
    return 1;
  }
  fake.setOneSegment(one_segment);
  CTesselChannel channel;
  channel.setServiceID(static_cast<unsigned short>(sid));
  channel.setPhysicalFrequency(frequency);
  if (tuner->setChannel(TesselBroadcastType_TERRESTRIAL, &channel, false) != 0) {
    std::fprintf(stderr, "engine-run: select: tuning failed\n");
    return 1;
  }
  // Observers register while the service is not started (its center is hidden then).
  IUNotificationCenter* center = service->getNotificationCenter();
  for (unsigned int k = 0; center && k < 4; ++k) center->addObserver(&onService, service, k);
  for (const Named& h : handlers)
    h.handler->getNotificationCenter()->addObserver(&onHandler, h.handler, 0);

  int status = 0;
  // Only the top two bits count as failure: 0x80000001 is reported, 0x00000001 passes. A failure
  // sets the exit status but does not return, so the stop calls below still run.
  auto check = [&](const char* what, uint32_t r) {
    if (r & 0xC0000000u) {
      std::fprintf(stderr, "engine-run: select: %s gave 0x%08X\n", what, r);
      status = 1;
    }
  };
  // Handlers, service, then the stream last; stopped in the opposite order.
  for (const Named& h : handlers) check("handler start", h.handler->start());
  AdditionalChannelInformation info{static_cast<uint8_t>(one_segment ? 1 : 0),
                                    static_cast<uint16_t>(pmt_pid)};
  check("setService", service->setService(&channel, &info));
  check("submit", service->submit());
  check("service start", service->start());
  check("stream start", stream->start());
  // Each call waits in turn until the fake reports idle; there is no overall time limit.
  while (!fake.waitIdle(1000)) {
  }
  IEventObserver marker;  // every event stacked so far goes out first
  static_cast<CCoreAribFactory*>(factory)->getSectionServer()->removeEventAtEventObserver(&marker);

  {
    // This scope ends before the stop calls. They may cause notifications, and onService would
    // then wait for g_print, which cannot be locked twice by one thread.
    std::lock_guard<std::mutex> g(g_print);
    // Table id 0x02 is the PMT. If several attached filters carry it the last one is printed, and
    // 0x1FFF appears when there is none.
    unsigned pmt_filter = 0x1FFF;
    for (auto& f : fake.liveFilters())
      if (f.table_id == 0x02 && f.attached) pmt_filter = f.pid;
    std::printf("{\"pmt_pid\":%u,\"pcr_pid\":%u,\"demuxer_pcr_pid\":%u}\n", pmt_filter,
                service->getPcrPid(), fake.pcrPid());
    std::printf("{\"decoder\":\"video\",\"pid\":%u,\"media_type\":%d}\n", fake.videoPid(),
                static_cast<int>(fake.videoMediaType()));
    std::printf("{\"decoder\":\"audio\",\"pid\":%u,\"media_type\":%d}\n", fake.audioPid(),
                static_cast<int>(fake.audioMediaType()));
    std::printf("{\"decoder\":\"subtitle\",\"pid\":%u}\n", fake.subtitlePid());
    std::printf("{\"decoder\":\"superimpose\",\"pid\":%u}\n", fake.textSuperPid());
    for (const Named& h : handlers) printHandler(h.name, h.handler);
    // The order must match the recorder index passed to recorderPids: 0 is video, 3 is
    // superimpose.
    const char* kinds[] = {"video", "audio", "subtitle", "superimpose"};
    for (int k = 0; k < 4; ++k)
      std::printf("{\"recorder\":\"%s\",\"pids\":%s}\n", kinds[k],
                  pidList(fake.recorderPids(k, one_segment)).c_str());
    std::fflush(stdout);
  }

  check("stream stop", stream->stop());
  check("service stop", service->stop());
  check("unsubmit", service->unsubmit());
  for (const Named& h : handlers) check("handler stop", h.handler->stop());
  for (const Named& h : handlers)
    h.handler->getNotificationCenter()->removeObserver(&onHandler, h.handler, 0);
  // Fetched again because the center is hidden while the service runs; if it is null there is
  // nothing to remove.
  if ((center = service->getNotificationCenter()))
    for (unsigned int k = 0; k < 4; ++k) center->removeObserver(&onService, service, k);
  return status;
}

}  // namespace zeph::enginerun
