/*
 * Wraps an engine stream in two classes, one for live reception and one for stored content, and
 * turns engine results into receiver codes. init() borrows the stream and obtains its interfaces;
 * term() stops a running stream and releases them again. Start, stop and event requests run under
 * the shared stream lock, with eventMutex_ taken inside it where the service ID is needed. The
 * event getters answer only once setEITUpdate() has matched the requested service, and a newly
 * accepted selection closes them again. Component and caption calls go through free functions that
 * both classes share.
 */
#include "native/control/Main/common/TesselClient/LiveRecordStream.h"

#include <chrono>
#include <thread>

#include "native/control/Main/common/TesselClient/ProgramScanner.h"
#include "native/control/tessel/Tessel/CTesselChannel.h"
#include "native/control/tessel/lib/epg/CEPGEvent.h"

using namespace zeph::receiver;

namespace zeph::receiver {

// On entry *count is the room in list; it becomes the engine's number only when the engine accepts
// the call. Otherwise it keeps the caller's value.
uint32_t getComponents(ITesselPresentation* p, bool video, TesselComponent* list, uint32_t* count) {
  if (!p || !count) return kNoObject;
  ITesselComponentHandler* handler = nullptr;
  long r;
  if (video) {
    ITesselVideo* v = nullptr;
    r = p->queryVideoInterface(&v);
    handler = v;
  } else {
    ITesselAudio* a = nullptr;
    r = p->queryAudioInterface(&a);
    handler = a;
  }
  if (!accepted(r) || !handler) return mapped(r);
  unsigned int n = 0;
  r = handler->getComponentList(list, *count, &n);
  if (accepted(r)) *count = n;
  handler->release();
  return mapped(r);
}

uint32_t setComponent(ITesselPresentation* p, bool video, const TesselComponent& component) {
  if (!p) return kNoObject;
  if (video) {
    ITesselVideo* v = nullptr;
    long r = p->queryVideoInterface(&v);
    if (!accepted(r) || !v) return mapped(r);
    r = v->setCurrentComponent(&component);
    v->release();
    return mapped(r);
  }
  ITesselAudio* a = nullptr;
  long r = p->queryAudioInterface(&a);
  if (!accepted(r) || !a) return mapped(r);
  TesselComponent current;
  // If the current component cannot be read, the new one is set without a comparison. When the
  // PIDs match, r stays the accepted result of this read.
  r = a->getCurrentComponent(&current);
  // The same PID again changes nothing.
  if (!(accepted(r) && current.pid == component.pid)) r = a->setCurrentComponent(&component);
  a->release();
  return mapped(r);
}

uint32_t setCaption(ITesselPresentation* p, bool superimpose, uint8_t index) {
  if (!p) return kNoObject;
  ITesselCaption* caption = nullptr;
  long r;
  if (superimpose) {
    ITesselTextSuper* t = nullptr;
    r = p->queryTextSuperInterface(&t);
    caption = t;
  } else {
    ITesselSubtitle* s = nullptr;
    r = p->querySubtitleInterface(&s);
    caption = s;
  }
  if (!accepted(r) || !caption) return mapped(r);
  // Index 0 hides the caption and is still passed on as the language index; the returned code is
  // that of the language call alone.
  caption->setNeedsDisplay(index != 0);
  r = caption->setCurrentLanguageByIndex(index);
  caption->release();
  return mapped(r);
}

}  // namespace zeph::receiver

namespace {
template <class T>
void releaseInto(T*& p) {
  // Nulling the pointer lets term() run twice, as it does when an explicit call is followed by the
  // destructor.
  if (p) p->release();
  p = nullptr;
}

// which is 0 for the present event and anything else for the next one. False covers a missing
// interface or target as well as an engine refusal.
bool copyEvents(ITesselStreamInformation* info, uint16_t sid, int which, CEPGEvent* out) {
  if (!info || !out) return false;
  long r = which == 0 ? info->getCurrentEventInformation(sid, out)
                      : info->getNextEventInformation(sid, out);
  return accepted(r);
}
}  // namespace

// ---- LiveRecordStream

LiveRecordStream::LiveRecordStream(const ReceiverInitParam& param) : param_(param) {}

// If the stream is still active, term() uses both the engine stream and the lock, so these must
// outlive the wrapper unless term() was called before.
LiveRecordStream::~LiveRecordStream() { term(); }

uint32_t LiveRecordStream::init(ITesselLiveStream* stream, StreamLock* lock) {
  if (!stream || !lock) return kBadParameter;
  stream_ = stream;
  lock_ = lock;
  long r = stream->queryPresentationInterface(&presentation_);
  // The first refusal skips the queries after it and its code survives in r; term() then releases
  // what was already obtained.
  if (accepted(r)) r = stream->queryStreamInformationInterface(&info_);
  if (accepted(r)) r = stream->queryRecorderInterface(&recorder_);
  if (!accepted(r)) {
    term();
    return mapped(r);
  }
  scanner_ = nullptr;
  return kOk;
}

uint32_t LiveRecordStream::term() {
  // Stopping comes first, because stopLive() needs stream_ and would only return kBusy once it is
  // null.
  if (active_) stopLive();
  releaseInto(recorder_);
  releaseInto(info_);
  releaseInto(presentation_);
  stream_ = nullptr;
  return kOk;
}

bool LiveRecordStream::isStartedScheduleEvent() const { return scanner_.load() != nullptr; }

uint32_t LiveRecordStream::selectChannel(TesselChannelSelectInfo* info) {
  if (!info) return kBadParameter;
  if (!stream_) return kNoObject;
  {
    std::lock_guard g(eventMutex_);
    // Cleared before the engine is asked, so a late notification for the previous service no
    // longer matches in setEITUpdate() and cannot validate its events for the new channel.
    eventServiceId_ = 0;
  }
  const long r = stream_->selectChannel(*info, nullptr, nullptr);
  if (accepted(r)) {
    selected_ = true;
    eventValid_ = false;
  }
  return mapped(r);
}

// Without init() there is no lock and the answer is kNoObject; after term() the lock remains but
// the stream is gone, which gives kBusy.
uint32_t LiveRecordStream::startLive(bool epgScan) {
  if (!lock_) return kNoObject;
  std::lock_guard g(*lock_);
  if (!stream_) return kBusy;
  const long r = stream_->startStream(false, epgScan);
  if (accepted(r)) active_ = true;
  return mapped(r);
}

uint32_t LiveRecordStream::stopLive() {
  if (!lock_) return kNoObject;
  long result;
  {
    std::lock_guard g(*lock_);
    if (!active_ || !stream_) return kBusy;
    // Inactive before the lock goes, so a schedule start waiting for it finds the stream stopped
    // instead of registering tables on it that no stop would take back.
    active_ = false;
    result = stream_->stopStream();
    // Taking the pointer out with exchange makes this cleanup run once and turns
    // isStartedScheduleEvent() false. The tables leave the stream before resetChannelList()
    // finalises them.
    if (ProgramScanner* scanner = scanner_.exchange(nullptr)) {
      CProgramTable* tables = nullptr;
      uint32_t count = 0;
      if (scanner->getProgramTable(0, &tables, count) == kOk)
        for (uint32_t i = 0; i < count; ++i)
          stream_->unregisterProgramTable(tables[i].getTesselProgramTable());
      scanner->resetChannelList();
    }
    // With a channel still current, this call's result replaces the one from stopStream().
    if (stream_->getChannel()) result = stream_->stopReceiveCurrentNextEventInfo(eventServiceId());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return mapped(result);
}

uint32_t LiveRecordStream::startReceiveCurrentNextEventInfo(uint16_t serviceId) {
  if (!lock_) return kNoObject;
  std::lock_guard g(*lock_);
  if (!active_ || !stream_) return kBusy;
  const long r = stream_->startReceiveCurrentNextEventInfo(serviceId, false);
  {
    // eventMutex_ nests inside the stream lock, as in stopLive(); taking them in the opposite
    // order elsewhere could deadlock.
    std::lock_guard e(eventMutex_);
    eventServiceId_ = serviceId;
  }
  return mapped(r);
}

// The scanner builds one table per channel it takes, and each is registered with the stream.
// scanner is kept as a plain pointer until stopLive(), so it must live at least that long.
uint32_t LiveRecordStream::startReceiveScheduleEventInfo(const CTesselChannel* channels,
                                                         uint32_t count, ProgramScanner* scanner) {
  if (!channels || !scanner) return kBadParameter;
  if (!lock_) return kNoObject;
  std::lock_guard g(*lock_);
  if (!active_ || !stream_) return kBusy;
  uint32_t r = scanner->setChannelList(channels, count);
  if (r != kOk) return r;
  CProgramTable* tables = nullptr;
  uint32_t tableCount = 0;
  r = scanner->getProgramTable(0, &tables, tableCount);
  if (r != kOk) return r;
  // Stored before the tables are registered, so stopLive() finds them even when the scan start
  // below is refused.
  scanner_ = scanner;
  for (uint32_t i = 0; i < tableCount; ++i)
    stream_->registerProgramTable(tables[i].getTesselProgramTable(), false);
  return isError(static_cast<uint32_t>(stream_->startEpgScan())) ? kNoObject : kOk;
}

uint32_t LiveRecordStream::getChannel(CTesselChannel* out) {
  if (!active_) return kBusy;
  if (!out) return kBadParameter;
  if (!stream_) return kBusy;
  const CTesselChannel* current = stream_->getChannel();
  if (!current) return kNoObject;  // no current channel
  *out = *current;
  return kOk;
}

uint32_t LiveRecordStream::getChannels(CTesselChannel* out, uint32_t& count) {
  if (!active_) return kBusy;
  if (!out) return kBadParameter;
  if (!stream_) return kBusy;
  unsigned int n = count;
  const long r = stream_->getChannels(out, n);
  count = n;
  return mapped(r);
}

uint32_t LiveRecordStream::getVideoComponent(TesselComponent* list, uint32_t* count) {
  return getComponents(presentation_, true, list, count);
}
uint32_t LiveRecordStream::getAudioComponent(TesselComponent* list, uint32_t* count) {
  return getComponents(presentation_, false, list, count);
}
uint32_t LiveRecordStream::setVideoComponent(const TesselComponent& c) {
  return setComponent(presentation_, true, c);
}
uint32_t LiveRecordStream::setAudioComponent(const TesselComponent& c) {
  return setComponent(presentation_, false, c);
}
uint32_t LiveRecordStream::setSubtitle(uint8_t index) {
  return setCaption(presentation_, false, index);
}
uint32_t LiveRecordStream::setTextSuper(uint8_t index) {
  return setCaption(presentation_, true, index);
}

// Returns a copy, so eventMutex_ is not held while the engine is called with it.
uint16_t LiveRecordStream::eventServiceId() {
  std::lock_guard g(eventMutex_);
  return eventServiceId_;
}

bool LiveRecordStream::getEventInformation(CEPGEvent* out) {
  return eventValid_ && copyEvents(info_, eventServiceId(), 0, out);
}
bool LiveRecordStream::getNextEventInformation(CEPGEvent* out) {
  return eventValid_ && copyEvents(info_, eventServiceId(), 1, out);
}
bool LiveRecordStream::getFollowingNextEventInformation(CEPGEvent* out, uint32_t capacity,
                                                        uint32_t& count) {
  count = 0;
  if (!eventValid_ || !info_) return false;
  unsigned int n = 0;
  const long r = info_->getFollowingNextEventInformation(eventServiceId(), out, capacity, &n);
  count = n;
  return accepted(r);
}

uint32_t LiveRecordStream::setEITUpdate(uint16_t serviceId) {
  // Updates for other services are ignored yet still answered with kOk: with 1024 requested, an
  // update for 1025 changes nothing.
  if (serviceId == eventServiceId()) eventValid_ = true;
  return kOk;
}

uint32_t LiveRecordStream::getParentalRating(uint8_t& rate) {
  // Without the interface the rating is 0 with kOk, not an error.
  rate = 0;
  if (!info_) return kOk;
  return mapped(info_->getParentalRate(&rate));
}

void LiveRecordStream::SetOperationMode(uint32_t mode) {
  std::lock_guard g(paramMutex_);
  param_.sub = mode;
}

uint32_t LiveRecordStream::addObserver(IReceiverObserver* observer) {
  if (!observer) return kBadParameter;
  if (observer_) return kBusy;
  observer_ = observer;
  return kOk;
}

// ---- StoredStream

StoredStream::~StoredStream() { term(); }

uint32_t StoredStream::init(ITesselStoredStream* stream, StreamLock* lock) {
  if (!stream || !lock) return kBadParameter;
  stream_ = stream;
  lock_ = lock;
  // Only this interface is held; a presentation is fetched for each call by withPresentation().
  const long r = stream->queryStreamInformationInterface(&info_);
  if (!accepted(r)) {
    term();
    return mapped(r);
  }
  return kOk;
}

uint32_t StoredStream::term() {
  if (started_) stop();
  releaseInto(info_);
  stream_ = nullptr;
  return kOk;
}

uint32_t StoredStream::selectContent(TesselChannelSelectInfo* info) {
  if (!info) return kBadParameter;
  if (!stream_) return kNoObject;
  const long r = stream_->selectChannel(*info, nullptr, nullptr);
  if (accepted(r)) {
    selected_ = true;
    eventValid_ = false;
  }
  return mapped(r);
}

uint32_t StoredStream::start() {
  if (!lock_) return kNoObject;
  std::lock_guard g(*lock_);
  if (!stream_) return kNoObject;
  stream_->setStreamPlayType(1);
  const long r = stream_->startStream();
  if (accepted(r)) started_ = true;
  return mapped(r);
}

uint32_t StoredStream::stop() {
  if (!lock_) return kNoObject;
  std::lock_guard g(*lock_);
  if (!stream_) return kNoObject;
  const long r = stream_->stopStream();
  // A refused stop leaves both flags standing, so isActive() still reports a running stream.
  // stopLive() instead clears its flag before asking the engine.
  if (accepted(r)) {
    selected_ = false;
    started_ = false;
  }
  return mapped(r);
}

// Fetches a presentation, lends it to op and releases it straight after, so op must not keep the
// pointer. If the query fails, op is not run.
template <class Op>
uint32_t StoredStream::withPresentation(Op op) {
  if (!stream_) return kNoObject;
  ITesselPresentation* p = nullptr;
  const long r = stream_->queryPresentationInterface(&p);
  if (!accepted(r) || !p) return mapped(r);
  const uint32_t result = op(p);
  p->release();
  return result;
}

uint32_t StoredStream::getVideoComponent(TesselComponent* list, uint32_t* count) {
  return withPresentation([&](ITesselPresentation* p) {
    // Without a video component the count stays as it was.
    const uint32_t keep = count ? *count : 0;
    const uint32_t r = getComponents(p, true, list, count);
    if (r != kOk && count) *count = keep;
    return r;
  });
}
uint32_t StoredStream::getAudioComponent(TesselComponent* list, uint32_t* count) {
  return withPresentation(
      [&](ITesselPresentation* p) { return getComponents(p, false, list, count); });
}
uint32_t StoredStream::setVideoComponent(const TesselComponent& c) {
  return withPresentation([&](ITesselPresentation* p) { return setComponent(p, true, c); });
}
uint32_t StoredStream::setAudioComponent(const TesselComponent& c) {
  return withPresentation([&](ITesselPresentation* p) { return setComponent(p, false, c); });
}
uint32_t StoredStream::setSubtitle(uint8_t index) {
  return withPresentation([&](ITesselPresentation* p) { return setCaption(p, false, index); });
}
uint32_t StoredStream::setTextSuper(uint8_t index) {
  return withPresentation([&](ITesselPresentation* p) { return setCaption(p, true, index); });
}

uint32_t StoredStream::startReceiveCurrentNextEventInfo(uint16_t serviceId) {
  if (!lock_) return kNoObject;
  std::lock_guard g(*lock_);
  // Unlike start(), this needs a running stream: it answers kBusy until start() has been accepted,
  // and again after an accepted stop().
  if (!started_ || !stream_) return kBusy;
  const long r = stream_->startReceiveCurrentNextEventInfo(serviceId);
  {
    std::lock_guard e(eventMutex_);
    eventServiceId_ = serviceId;
  }
  return mapped(r);
}

uint16_t StoredStream::eventServiceId() {
  std::lock_guard g(eventMutex_);
  return eventServiceId_;
}

bool StoredStream::getEventInformation(CEPGEvent* out) {
  return eventValid_ && copyEvents(info_, eventServiceId(), 0, out);
}
bool StoredStream::getNextEventInformation(CEPGEvent* out) {
  return eventValid_ && copyEvents(info_, eventServiceId(), 1, out);
}
bool StoredStream::getFollowingNextEventInformation(CEPGEvent* out, uint32_t capacity,
                                                    uint32_t& count) {
  count = 0;
  if (!eventValid_ || !info_) return false;
  unsigned int n = 0;
  const long r = info_->getFollowingNextEventInformation(eventServiceId(), out, capacity, &n);
  count = n;
  return accepted(r);
}

uint32_t StoredStream::setEITUpdate(uint16_t serviceId) {
  // The flag is only raised here; an accepted selectContent() lowers it.
  if (serviceId == eventServiceId()) eventValid_ = true;
  return kOk;
}
