/*
 * Turns the engine's requests into calls on the stream-layer, recording and tuner clients, which
 * are obtained through the owning CPDLayer. The layer's streaming flag ties the parts together:
 * the streamer sets and clears it, PID setters drop requests while it is off, and section filters
 * consult it for delivery, stopping and deletion. Sections come in through
 * CPDSectionFilter::notify and go straight to the engine's observer, while the demultiplexer
 * counts started filters so that the client's section handling exists from the first start to the
 * last stop. Output controls keep display permissions as bits and forward nothing.
 */
#include "native/control/PD/common/PdLayer/CPDComponents.h"

#include <cstring>

#include "native/control/Main/common/utility/ControlSettingLoader.h"
#include "native/control/PD/LocalTuner/SLClient/ILocalTunerClient.h"
#include "native/control/PD/common/PdLayer/CPDLayer.h"
#include "native/control/PD/common/PdResult.h"
#include "native/control/PD/common/SLClient/IRecControlClient.h"
#include "native/control/PD/common/SLClient/IStreamLayerClient.h"

namespace {

// Folds a null layer and a failed query into one null result, so callers have a single pointer to
// test before they answer kNoClient.
IStreamLayerClient* clientOf(CPDLayer* layer) {
  IStreamLayerClient* client = nullptr;
  if (!layer || layer->getIStreamLayerClient(&client) != zeph::pd::kOk) return nullptr;
  return client;
}

}  // namespace

// ---- streamer

uint32_t CPDStreamer::start() {
  IStreamLayerClient* client = clientOf(layer_);
  if (!client) return zeph::pd::kNoClient;
  uint32_t r = client->StartStreaming();
  // Raised only after the client call has returned. From here on decoder and PCR PIDs are
  // forwarded and notify delivers sections.
  layer_->setIsStreaming(true);
  return r;
}

uint32_t CPDStreamer::stop() {
  IStreamLayerClient* client = clientOf(layer_);
  if (!client) return zeph::pd::kNoClient;
  // Cleared before the client is told to stop, so sections that arrive during StopStreaming are
  // already dropped by notify.
  layer_->setIsStreaming(false);
  client->StopStreaming();
  return zeph::pd::kOk;
}

// ---- recorder

uint32_t CPDRecorder::start() { return zeph::pd::kNotSupported; }
uint32_t CPDRecorder::stop() { return zeph::pd::kNotSupported; }

// The layer's mode decides the receiver of the list: the SD client in one-seg mode, the FS
// recording client otherwise. Both offer the same five setters, so a new kind needs a case in each
// switch.
uint32_t CPDRecorder::setPids(int kind, unsigned int count, const unsigned short* pids) {
  if (count == 0) return zeph::pd::kOk;
  if (layer_->isOnesegMode()) {
    ISdControlClient* sd = nullptr;
    if (layer_->getISdControlClient(&sd) != zeph::pd::kOk) return zeph::pd::kNoClient;
    switch (kind) {
      case 0:
        return sd->SetRecordVideoPIDs(count, pids);
      case 1:
        return sd->SetRecordAudioPIDs(count, pids);
      case 2:
        return sd->SetRecordSubtitlePIDs(count, pids);
      case 3:
        return sd->SetRecordTextSuperPIDs(count, pids);
      default:
        return sd->SetRecordDsmccPIDs(count, pids);
    }
  }
  IFSRecControlClient* fs = nullptr;
  if (layer_->getIFSRecControlClient(&fs) != zeph::pd::kOk) return zeph::pd::kNoClient;
  switch (kind) {
    case 0:
      return fs->SetRecordVideoPIDs(count, pids);
    case 1:
      return fs->SetRecordAudioPIDs(count, pids);
    case 2:
      return fs->SetRecordSubtitlePIDs(count, pids);
    case 3:
      return fs->SetRecordTextSuperPIDs(count, pids);
    default:
      return fs->SetRecordDsmccPIDs(count, pids);
  }
}

uint32_t CPDRecorder::setVideoPid(unsigned int count, unsigned short* pids) {
  return setPids(0, count, pids);
}
uint32_t CPDRecorder::setAudioPid(unsigned int count, unsigned short* pids) {
  return setPids(1, count, pids);
}
uint32_t CPDRecorder::setSubtitlePid(unsigned int count, unsigned short* pids) {
  return setPids(2, count, pids);
}
uint32_t CPDRecorder::setTextSuperPid(unsigned int count, unsigned short* pids) {
  return setPids(3, count, pids);
}
uint32_t CPDRecorder::setDsmccPid(unsigned int count, unsigned short* pids) {
  return setPids(4, count, pids);
}

// ---- decoders

uint32_t pdDecoderSetPid(CPDLayer* layer, uint32_t pid_type, unsigned short pid) {
  IStreamLayerClient* client = clientOf(layer);
  if (!client) return zeph::pd::kNoClient;
  // Before streaming a real PID is dropped yet reported as kOk, so the caller has to set it again
  // after start. For example 0x0111 set too early never reaches the client, while 0xFFFF passes at
  // any time.
  if (pid != 0xFFFF && !layer->getIsStreaming()) return zeph::pd::kOk;
  return client->SetPesPid(pid_type, pid);
}

uint32_t CPDVideoDecoder::setPid(unsigned short pid) {
  return pdDecoderSetPid(layer_, PID_TYPE_VIDEO, pid);
}
uint32_t CPDAudioDecoder::setPid(unsigned short pid) {
  return pdDecoderSetPid(layer_, PID_TYPE_AUDIO, pid);
}
uint32_t CPDSubtitleDecoder::setPid(unsigned short pid) {
  return pdDecoderSetPid(layer_, PID_TYPE_SUBTITLE, pid);
}
uint32_t CPDTextSuperDecoder::setPid(unsigned short pid) {
  return pdDecoderSetPid(layer_, PID_TYPE_TEXTSUPER, pid);
}

uint32_t CPDSubtitleDecoder::setLanguage(unsigned char language) {
  IStreamLayerClient* client = clientOf(layer_);
  if (!client) return zeph::pd::kNoClient;
  return client->SetSubtitleLanguage(language);
}

uint32_t CPDSubtitleDecoder::setNeedsDisplay(bool show) {
  IStreamLayerClient* client = clientOf(layer_);
  if (!client) return zeph::pd::kNoClient;
  return client->EnableSubtitle(show);
}

uint32_t CPDTextSuperDecoder::setLanguage(unsigned char language) {
  IStreamLayerClient* client = clientOf(layer_);
  if (!client) return zeph::pd::kNoClient;
  // One-seg mode accepts the language without forwarding it, matching setNeedsDisplay, which keeps
  // superimposed text off there.
  if (layer_->isOnesegMode()) return zeph::pd::kOk;
  return client->SetTextSuperLanguage(language);
}

uint32_t CPDTextSuperDecoder::setNeedsDisplay(bool show) {
  IStreamLayerClient* client = clientOf(layer_);
  if (!client) return zeph::pd::kNoClient;
  // In one-seg mode a request to show becomes a request to hide, and it is still sent to the
  // client.
  return client->EnableTextSuper(layer_->isOnesegMode() ? false : show);
}

// ---- section filter

CPDSectionFilter::CPDSectionFilter(CPDLayer* layer, IPDFilterObserver* observer)
    : observer_(observer), given_(observer), layer_(layer) {}

// A filter stopped during streaming is still registered here, so the client is told to drop it
// before the last delivery is waited for.
CPDSectionFilter::~CPDSectionFilter() {
  if (registered_) {
    if (IStreamLayerClient* client = clientOf(layer_)) client->SetSectionFilter(this, false);
  }
  detachAndWait();
}

uint32_t CPDSectionFilter::prepare(const unsigned char* match, const unsigned char* mask,
                                   const unsigned char* mode, TesselSectionType type) {
  // The cast to unsigned makes a negative type fail the same upper-bound test.
  if (!match || !mask || !mode || static_cast<uint32_t>(type) > TesselSectionType_MAX)
    return zeph::pd::kBadArgument;
  // Copied, so the caller's arrays need not outlive createFilter.
  std::memcpy(match_, match, sizeof match_);
  std::memcpy(mask_, mask, sizeof mask_);
  std::memcpy(mode_, mode, sizeof mode_);
  type_ = type;
  return zeph::pd::kOk;
}

uint32_t CPDSectionFilter::start(uint16_t pid) {
  IStreamLayerClient* client = clientOf(layer_);
  if (!client) return zeph::pd::kNoClient;
  // A stop detached the observer (a filter shared by several users is stopped and started
  // again without being destroyed between): it is attached again.
  if (registered_) {
    // Stopped while streaming, the filter is still registered: under the same PID it only
    // delivers again; under another the old request goes first.
    if (pid == pid_.load()) {
      // Restoring the observer is enough, because notify checks it for each section and the client
      // still holds the request.
      observer_.store(given_);
      return zeph::pd::kOk;
    }
    client->SetSectionFilter(this, false);
    registered_ = false;
  }
  // PID and observer are in place before the client is asked, so a section that arrives during
  // SetSectionFilter already passes the checks in notify.
  pid_.store(pid);
  observer_.store(given_);
  uint32_t r = client->SetSectionFilter(this, true);
  registered_ = true;
  return r;
}

// Clears the observer first, then waits. notify reads the observer and raises in_flight_ under the
// same mutex, so a delivery has either been counted before the lock is taken here, and is waited
// for, or finds null and gives up.
void CPDSectionFilter::detachAndWait() {
  observer_.store(nullptr);
  std::unique_lock<std::mutex> lock(delivery_mutex_);
  // A stop from inside the delivery itself cannot wait for it to end.
  delivery_done_.wait(lock, [&] {
    // When update itself calls stop, in_flight_ is 1 and the thread is the current one. Waiting
    // for zero would then never end, since the count falls only after update returns.
    return in_flight_ == 0 || (in_flight_ == 1 && delivering_thread_ == std::this_thread::get_id());
  });
}

uint32_t CPDSectionFilter::stop() {
  IStreamLayerClient* client = clientOf(layer_);
  if (!client) return zeph::pd::kNoClient;
  if (layer_->getIsStreaming()) {
    // Stays registered until deleted; delivers nothing from now on.
    detachAndWait();
    return zeph::pd::kOk;
  }
  // Without streaming the request is withdrawn at once, so the next start registers the filter
  // anew.
  uint32_t r = client->SetSectionFilter(this, false);
  registered_ = false;
  detachAndWait();
  return r;
}

void CPDSectionFilter::notify(uint16_t pid, const uint8_t* section, uint32_t length) {
  // Sections still arriving under an earlier PID, or outside streaming, are dropped before the
  // mutex is touched.
  if (pid != pid_.load() || !layer_ || !layer_->getIsStreaming()) return;
  IPDFilterObserver* observer;
  {
    std::lock_guard<std::mutex> lock(delivery_mutex_);
    observer = observer_.load();
    if (!observer) return;
    ++in_flight_;
    delivering_thread_ = std::this_thread::get_id();
  }
  // Called without the mutex, because the observer may call stop from here and detachAndWait takes
  // the same mutex. The raised count keeps other threads' stops waiting meanwhile.
  observer->update(this, section, length);
  {
    std::lock_guard<std::mutex> lock(delivery_mutex_);
    --in_flight_;
    delivering_thread_ = std::thread::id();
  }
  delivery_done_.notify_all();
}

// ---- section demultiplexer

CPDSectionDemuxer::CPDSectionDemuxer(CPDLayer* layer, ControlSettingLoader* loader)
    : layer_(layer), loader_(loader) {}

// Leaves *capable untouched; the result code alone carries the answer.
uint32_t CPDSectionDemuxer::getCrcCheckCapability(bool* capable) {
  if (!capable) return zeph::pd::kBadArgument;
  return zeph::pd::kNotSupported;
}

uint32_t CPDSectionDemuxer::createFilter(IPDFilterObserver* observer, const unsigned char* match,
                                         const unsigned char* mask, const unsigned char* mode,
                                         TesselSectionType type, IPDSectionFilter** out) {
  if (!observer || !out) return zeph::pd::kBadArgument;
  *out = nullptr;
  auto* filter = new CPDSectionFilter(layer_, observer);
  // The output stays null when the arrays or the type are refused, and the half-made filter is
  // deleted here.
  uint32_t r = filter->prepare(match, mask, mode, type);
  if (r != zeph::pd::kOk) {
    delete filter;
    return r;
  }
  *out = filter;
  return zeph::pd::kOk;
}

uint32_t CPDSectionDemuxer::destroyFilter(IPDSectionFilter* filter) {
  if (!filter) return zeph::pd::kBadArgument;
  auto* f = static_cast<CPDSectionFilter*>(filter);
  // During streaming the filter goes to the layer's list of filters to destroy instead of being
  // deleted here, so the pointer may live on after this call. Otherwise the destructor runs at
  // once.
  if (layer_->getIsStreaming())
    layer_->addFilterToDestroy(f);
  else
    delete f;
  return zeph::pd::kOk;
}

// The continuous flag is ignored. Section handling is prepared before the filter is counted, and
// the filter's own request goes to the client last.
uint32_t CPDSectionDemuxer::startFilter(IPDSectionFilter* filter, unsigned short pid, bool) {
  if (!filter) return zeph::pd::kBadArgument;
  auto* f = static_cast<CPDSectionFilter*>(filter);
  IStreamLayerClient* client = clientOf(layer_);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Another thread may be inside CreateFilter or TerminateFilter with the mutex released; the
    // count can be judged only once that change has ended.
    changed_.wait(lock, [&] { return !changing_; });
    if (started_count_ == 0) {
      if (!client) return zeph::pd::kNoClient;
      // The first started filter prepares the player's section handling.
      changing_ = true;
      // The client is called without the mutex; changing_ keeps other starts and stops waiting
      // until the result is known.
      lock.unlock();
      uint32_t r = client->CreateFilter();
      lock.lock();
      changing_ = false;
      changed_.notify_all();
      // Both top bits set means failure, as in 0xC0010002. Nothing has been counted yet, so the
      // next start finds zero and tries CreateFilter again.
      if ((r & 0xC0000000u) == 0xC0000000u) return r;
    }
    // Takes the first free slot; finding none is not an error.
    for (Entry& e : table_) {
      if (!e.filter) {
        e.filter = f;
        e.pid = pid;
        break;
      }
    }
    // Every started filter counts, also one beyond the table, so that section handling ends
    // only with the last of them.
    if (!f->counted) {
      f->counted = true;
      ++started_count_;
    }
  }
  // Runs after the mutex is released, so the demultiplexer is not locked during the client call
  // inside.
  return f->start(pid);
}

uint32_t CPDSectionDemuxer::stopFilter(IPDSectionFilter* filter) {
  if (!filter) return zeph::pd::kBadArgument;
  auto* f = static_cast<CPDSectionFilter*>(filter);
  // Done before mutex_ is taken, because stop may wait for a running delivery. An observer calling
  // the demultiplexer from update would otherwise block on the mutex while this thread waits for
  // it.
  uint32_t r = f->stop();
  IStreamLayerClient* client = clientOf(layer_);
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return !changing_; });
  for (Entry& e : table_) {
    if (e.filter == f) {
      e.filter = nullptr;
      e.pid = 0;
      break;
    }
  }
  // The flag lets a repeated stop lower the count only once; the unsigned count would otherwise
  // wrap below zero.
  if (f->counted) {
    f->counted = false;
    --started_count_;
  }
  // With two filters started, the first stop leaves 1 and returns that filter's own result. The
  // second leaves 0 and goes on to end the section handling, whose result is returned instead.
  if (started_count_ != 0) return r;
  if (!client) return zeph::pd::kNoClient;
  // Makes a start that arrives now wait, so its CreateFilter cannot overlap the TerminateFilter
  // below.
  changing_ = true;
  lock.unlock();
  r = client->TerminateFilter();
  lock.lock();
  changing_ = false;
  changed_.notify_all();
  return r;
}

uint32_t CPDSectionDemuxer::startedCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_count_;
}

uint32_t CPDSectionDemuxer::setPcrPid(unsigned short pid) {
  IStreamLayerClient* client = clientOf(layer_);
  if (!client) return zeph::pd::kNoClient;
  // Same rule as for the decoders: a real PID is dropped with kOk before streaming, 0xFFFF is
  // forwarded at any time.
  if (pid != 0xFFFF && !layer_->getIsStreaming()) return zeph::pd::kOk;
  return client->SetPcrPid(pid);
}

uint32_t CPDSectionDemuxer::getSectionTimeout(unsigned int& ms) {
  // Falls back to 7000 milliseconds when no settings loader was given.
  ms = loader_ ? loader_->GetSectionTimeout() : 7000;
  return zeph::pd::kOk;
}

// ---- tuner

CPDTuner::CPDTuner(CPDLayer* layer) : layer_(layer) {
  // Without a tuner client the object still works as a component: setChannel then answers
  // kBadArgument and the two queries kNoTuner.
  if (layer_ && layer_->getILocalTunerClient(&tuner_client_) != zeph::pd::kOk)
    tuner_client_ = nullptr;
}

uint32_t CPDTuner::setChannel(PdChannel* channel, bool scan) {
  if (!channel || !tuner_client_) return zeph::pd::kBadArgument;
  uint32_t mode;
  // The mode is a single bit but not simply 1 shifted by the type: 0 gives 1, 1 gives 8, 2 gives 2
  // and 3 gives 4. An unknown type is refused even where the layer would not tune.
  switch (channel->broadcastType) {
    case 0:
      mode = 1;
      break;
    case 1:
      mode = 8;
      break;
    case 2:
      mode = 2;
      break;
    case 3:
      mode = 4;
      break;
    default:
      return zeph::pd::kBadArgument;
  }
  // In the composite receiver only the main layer tunes.
  if (!layer_->isMainMode()) return zeph::pd::kOk;
  LocalTunerChannel ch{mode, channel->frequency, channel->transportStreamId, channel->serviceId};
  return tuner_client_->SetChannel(scan, ch);
}

uint32_t CPDTuner::getSynchronous(bool& locked) {
  if (!tuner_client_) return zeph::pd::kNoTuner;
  return tuner_client_->GetSyncState(locked);
}

uint32_t CPDTuner::getIntensity(unsigned int* level) {
  if (!level) return zeph::pd::kBadArgument;
  if (!tuner_client_) return zeph::pd::kNoTuner;
  // Read into a local, so the caller's level keeps its old value on failure.
  uint32_t value = 0;
  uint32_t r = tuner_client_->GetSignalLevel(value);
  // Success means both top bits are clear; 0xC0010002, for instance, leaves *level alone.
  if (r <= 0x3FFFFFFF) *level = value;
  return r;
}

// ---- output controls

uint32_t CPDVideoOutController::setAnalogVideoOut(bool, unsigned char, bool, unsigned short) {
  return zeph::pd::kNotFound;
}
uint32_t CPDVideoOutController::setDigitalVideoOut(bool, unsigned char) {
  return zeph::pd::kNotFound;
}
uint32_t CPDVideoOutController::setNeedsDisplay(eControlType type, bool show) {
  // Each control type owns one bit: CONTROL_PARENTAL, 2, gives 1 << 2 = 4. Masking with 31 keeps
  // the shift count below the width of the type. The atomic updates let two types change at the
  // same time without losing either bit.
  uint32_t bit = 1u << (static_cast<uint32_t>(type) & 31);
  if (show)
    mask_.fetch_or(bit);
  else
    mask_.fetch_and(~bit);
  return zeph::pd::kOk;
}

uint32_t CPDAudioOutController::setIEC60958(bool, unsigned char) { return zeph::pd::kNotFound; }
uint32_t CPDAudioOutController::setScms(bool, unsigned char) { return zeph::pd::kNotFound; }
uint32_t CPDAudioOutController::setNeedsDisplay(eControlType type, bool show) {
  // Same bit layout as for video, kept in this object's own mask, so sound and picture are
  // permitted independently.
  uint32_t bit = 1u << (static_cast<uint32_t>(type) & 31);
  if (show)
    mask_.fetch_or(bit);
  else
    mask_.fetch_and(~bit);
  return zeph::pd::kOk;
}

uint32_t CPDMpegOutControl::setMpegTsSerialOut(bool, unsigned char) { return zeph::pd::kNotFound; }
uint32_t CPDMpegOutControl::setMpegIpOut(bool, unsigned char) { return zeph::pd::kNotFound; }
