/*
 * Caption packets come in on the callers' threads, are gathered in a heap buffer and travel
 * through the queue to one worker, which decodes and frees them. The worker waits a limited time
 * for each message, so awake requests and flashing are served even when no packets come. The
 * decoder's timing callbacks just leave state under the guard, and the worker's loop acts on it in
 * a later step; a language count is applied at once. The constructor does not start the thread,
 * and the worker must have ended before anything it uses is freed.
 */
#include "app/common/Model/CaptionOut/CBaseRunnableDovanSubtitleOutput.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/common/Model/CaptionOut/SubtitleViewDelegate.h"
#include "native/control/tessel/caption/decoder/CaptionDataReaders.h"
#include "native/control/tessel/lib/arib8/EightUnitCodeConverter.h"
#include "platform/log/log.h"

namespace foundation = zeph::foundation;

namespace {

constexpr const char* kGuardName = "CBaseRunnableDovanSubtitleOutput";
constexpr int32_t kOutputSourceCombinedLive = 259;
constexpr int32_t kOutputSourceFullsegRecording = 4098;

SubtitleTiming timingOf(int32_t kind, int64_t time) {
  SubtitleTiming t;
  t.kind = kind;
  t.time = time;
  return t;
}

// A packet's bytes are broadcast data: wiped before they go back to the heap.
void dispose(uint8_t* buffer, uint32_t length) {
  if (!buffer) return;
  std::memset(buffer, 0, length);
  std::free(buffer);
}

}  // namespace

CBaseRunnableDovanSubtitleOutput::CBaseRunnableDovanSubtitleOutput(
    std::shared_ptr<zeph::app::CaptionHost> host)
    : host_(std::move(host)) {
  view_ = std::make_unique<SubtitleView>();
  view_->setClock(this);
  viewDelegate_ = SubtitleViewDelegate::initWithDovan(this, *view_);
  if (DvGuardCreate(&guard_, kGuardName) != kDvNoErr)
    zeph::log::write(zeph::log::Level::Error, "CaptionOutput", "no guard");
  converter_ = Utf16EightUnitCodeConverter_create(
      Arib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter_convertSpecial);
  decoder_ = std::make_unique<SubtitleDecoder>();
  // The decoder is handed this object, the view and the converter, so the destructor frees it
  // before the converter and the view.
  decoder_->Initialize(this, view_->interface(), converter_, 0);
  // Nothing is seen until the show action or SetEnabled turns the view on.
  view_->setHidden(true);
  SubtitleOnesegLayoutInfo layout;
  layout.format = {960, 540};
  layout.font = {36, 36};
  layout.spacing = {4, 4};
  layout.display_size = {640, 480};
  layout.display_position = {160, 300};
  decoder_->SetOnesegLayoutInfo(layout);
  queue_ = rcu_queue_create(sizeof(QueueItem), kQueueCapacity);
}

CBaseRunnableDovanSubtitleOutput::~CBaseRunnableDovanSubtitleOutput() {
  // Must come first: the worker uses the queue, the decoder, the guard and the view, all freed
  // below. It does nothing if the owner has already called it.
  Finalize();
  if (queue_) {
    // Packets queued after the finish were never taken.
    QueueItem item;
    // Waits for nothing, so the loop ends once the queue is empty. It also frees packets queued
    // for a worker that was never started.
    while (rcu_queue_receive(queue_, &item, 0) == 0)
      if (item.id == kMessagePacket) dispose(item.buffer, item.length);
    rcu_queue_destroy(queue_);
    queue_ = nullptr;
  }
  {
    std::lock_guard lock(assemblyMutex_);
    // A packet whose last piece never came is still held here.
    dispose(assembly_, assemblySize_);
    assembly_ = writePosition_ = nullptr;
  }
  decoder_.reset();
  if (converter_) Utf16EightUnitCodeConverter_delete(converter_);
  converter_ = nullptr;
  if (guard_) DvGuardDestroy(guard_);
  guard_ = nullptr;
  viewDelegate_.reset();
  view_.reset();
}

// ---- decoder observer

void CBaseRunnableDovanSubtitleOutput::LanguageCountChanged(int count) {
  // The callback and its reference are copied as a pair and called after the observer lock is
  // released, so an observer that calls SetObserver from the callback does not deadlock on it. The
  // guard may still be held at that point, when the decoder reports from inside a call made under
  // it.
  void (*callback)(void*, int);
  void* reference;
  {
    std::lock_guard lock(observerMutex_);
    callback = languageCountCallback_;
    reference = reference_;
  }
  if (callback) callback(reference, count);
  {
    CDvAutoLock lock(guard_);
    languageCount_ = count;
  }
  // The count must be stored before this, because it decides whether a choice of the second
  // language can stand.
  ApplyLanguage();
}

void CBaseRunnableDovanSubtitleOutput::FoundManagementData() {}

void CBaseRunnableDovanSubtitleOutput::SetAwakeTime(const SubtitleTiming* timing, int delay) {
  if (!timing) return;
  CDvAutoLock lock(guard_);
  // The delay is in milliseconds and the clock in microseconds. Widening before the multiplication
  // keeps a delay above 2,147,483 from overflowing 32 bits.
  const int64_t later = static_cast<int64_t>(delay) * 1000;
  switch (timing->kind) {
    case SubtitleTiming_Time:
      // A time already past counts from now: with the clock at 5,000,000, a time of 4,000,000 and
      // a delay of 200, the awake time becomes 5,200,000.
      awakeTime_ = std::max<int64_t>(timing->time, Clock()) + later;
      break;
    case SubtitleTiming_Now:
      awakeTime_ = Clock() + later;  // a clock of -1 counts as it stands
      break;
    case SubtitleTiming_STM:
      // Leaves a request that is already pending as it was.
      return;
    default:
      // Other kinds still raise a request, with -1 as its time.
      awakeTime_ = -1;
      break;
  }
  // There is room for one request: a new one replaces one the worker has not served yet.
  awakePending_ = 1;
}

// Ignored while a scroll runs. The time given starts the first flash interval; without a timing,
// or with another kind, the last flash time stays as it was, so the first flash can come on the
// worker's next turn.
void CBaseRunnableDovanSubtitleOutput::StartFlashing(const SubtitleTiming* timing) {
  CDvAutoLock lock(guard_);
  if (scrolling_) return;
  flashing_ = true;
  if (!timing) return;
  if (timing->kind == SubtitleTiming_Time) {
    lastFlashTime_ = timing->time;
  } else if (timing->kind == SubtitleTiming_Now) {
    lastFlashTime_ = Clock();
  }
}

void CBaseRunnableDovanSubtitleOutput::StopFlashing() {
  CDvAutoLock lock(guard_);
  flashing_ = false;
}

// Keeps StartFlashing from turning flashing on until StopScroll; flashing that is already on goes
// on.
void CBaseRunnableDovanSubtitleOutput::StartScroll(const SubtitleTiming*) {
  CDvAutoLock lock(guard_);
  scrolling_ = true;
}

void CBaseRunnableDovanSubtitleOutput::StopScroll() {
  CDvAutoLock lock(guard_);
  scrolling_ = false;
}

// ---- the worker

unsigned int CBaseRunnableDovanSubtitleOutput::task() {
  return static_cast<unsigned int>(RunThread(this, 0));
}

int CBaseRunnableDovanSubtitleOutput::RunThread(void*, int) {
  {
    CDvAutoLock lock(guard_);
    // Drops a request made before the worker began.
    awakePending_ = 0;
  }
  view_->initTime();
  const SubtitleTiming now = timingOf(SubtitleTiming_Now, 0);
  for (;;) {
    QueueItem item;
    // After a timeout the item is reset to id 0, which matches no message, so the turn still
    // serves the awake request and flashing. A start message has no branch of its own either and
    // just wakes the loop.
    if (rcu_queue_receive(queue_, &item, kReceiveMilliseconds) != 0) item = QueueItem{};
    // Stop clears the captions and drops the pending awake request but keeps the thread, so
    // packets queued after it are still rendered.
    if (item.id == kMessageStop) {
      CDvAutoLock lock(guard_);
      awakePending_ = 0;
      decoder_->Clear();
      decoder_->Update(&now);
      continue;
    }
    // The one way out of the loop; Finalize waits for this return.
    if (item.id == kMessageFinish) {
      CDvAutoLock lock(guard_);
      decoder_->Clear();
      decoder_->Update(&now);
      return 0;
    }
    {
      // An awake request is served at once: the view holds the drawing until its time.
      CDvAutoLock lock(guard_);
      if (awakePending_) {
        const SubtitleTiming at = timingOf(SubtitleTiming_Time, awakeTime_);
        // Cleared before the render, not after: the decoder may call SetAwakeTime from inside it,
        // on this same thread, and clearing afterwards would lose that new request.
        awakePending_ = 0;
        awakeTime_ = -1;
        decoder_->RenderInterrupt(&at);
      }
    }
    {
      CDvAutoLock lock(guard_);
      if (flashing_) {
        const int64_t clock = Clock();
        // The interval must be exceeded, not just reached: after a flash at 1,000,000 nothing
        // happens at 1,500,000, and the next flash comes at 1,500,001 or later.
        if (clock - lastFlashTime_ > kFlashIntervalUs) {
          // Takes the current clock rather than the time the flash was due, so a late turn moves
          // the following flashes back instead of bunching them up.
          lastFlashTime_ = clock;
          const SubtitleTiming at = timingOf(SubtitleTiming_Time, clock);
          decoder_->UpdateFlashing(&at);
        }
      }
    }
    if (item.id == kMessagePacket) {
      RenderPacket(item.buffer, item.length);
      ++packetsTaken_;
    }
  }
}

// Owns the buffer from here on and disposes of it at the end, whether or not the packet could be
// read.
void CBaseRunnableDovanSubtitleOutput::RenderPacket(uint8_t* buffer, uint32_t length) {
  if (buffer && length > 0) {
    uint64_t pts = 0;
    // A PTS counts at 90 kHz and the view's clock in microseconds, hence the factor 100/9: a PTS
    // of 90,000 gives 1,000,000. A 33-bit PTS times 100 fits easily in 64 bits. A packet without a
    // readable PTS is rendered with time 0.
    const int64_t time =
        PES_getPTS(buffer, length, &pts) == 0 ? static_cast<int64_t>(pts * 100 / 9) : 0;
    const uint8_t* payload = nullptr;
    uint32_t payloadLength = 0;
    if (PES_getPayload(buffer, length, &payload, &payloadLength) == 0 && payload &&
        payloadLength > 0) {
      const SubtitleTiming at = timingOf(SubtitleTiming_Time, time);
      CDvAutoLock lock(guard_);
      decoder_->Render(payload, payloadLength, &at, OneSegmentFlag(), false);
    }
  }
  dispose(buffer, length);
}

// ---- input

int CBaseRunnableDovanSubtitleOutput::Notify(ActionType action, unsigned argument) {
  switch (action) {
    case kActionStart:
    case kActionStop: {
      // Stop goes through the queue instead of straight to the decoder, so it takes its place
      // behind the packets already waiting. Like a packet, it can block the caller while the queue
      // is full.
      QueueItem item;
      item.id = action == kActionStart ? kMessageStart : kMessageStop;
      return rcu_queue_send(queue_, &item);
    }
    case kActionShow:
      if (!view_) return 1;
      view_->setHidden(argument == 0);
      return 0;
    case kActionLanguage: {
      CDvAutoLock lock(guard_);
      userLanguage_ = argument == 1 ? 0 : argument == 2 ? 1 : -1;
    }
      ApplyLanguage();
      return 0;
  }
  return -1;
}

// A first piece drops any unfinished packet and allocates a buffer of the size its header
// announces, later pieces are appended, and the last one hands the buffer to the worker. A piece
// flagged both first and last does all of this in one call. Pieces that find no buffer, as after a
// failed first piece, are ignored with 0.
int CBaseRunnableDovanSubtitleOutput::ReceivePesPacket(const uint8_t* bytes, unsigned length,
                                                       PesInfo info) {
  if (length == 0 || !bytes || !queue_) return 0;
  QueueItem item;
  {
    std::lock_guard lock(assemblyMutex_);
    if (info & kPesInfoFirst) {
      dispose(assembly_, assemblySize_);
      assembly_ = writePosition_ = nullptr;
      assemblySize_ = 0;
      uint16_t packetLength = 0;
      if (PES_getPacketLength(bytes, length, &packetLength) != 0) return -1;
      // The length field counts the bytes after the 6-byte start of the packet (start code, stream
      // id and the field itself), so a field of 100 means 106 bytes. The sum is 32 bits wide
      // because 65,535 + 6 does not fit in 16.
      const uint32_t size = static_cast<uint32_t>(packetLength) + 6;
      assembly_ = static_cast<uint8_t*>(std::malloc(size));
      if (!assembly_) return -1;
      writePosition_ = assembly_;
      assemblySize_ = size;
    }
    // A piece that would run past the announced size is left out whole: with 106 bytes announced
    // and 100 written, 6 more fit and 7 do not.
    if (assembly_ && static_cast<size_t>(writePosition_ - assembly_) + length <= assemblySize_) {
      std::memcpy(writePosition_, bytes, length);
      writePosition_ += length;
    }
    if (!(info & kPesInfoLast) || !assembly_) return 0;
    // The bytes copied, not the size announced: the rest of the buffer was never written.
    item.id = kMessagePacket;
    item.length = static_cast<uint32_t>(writePosition_ - assembly_);
    item.buffer = assembly_;
    // The buffer now belongs to the item; without this the next first piece would free it while
    // the worker may be reading it.
    assembly_ = writePosition_ = nullptr;
    assemblySize_ = 0;
  }
  // Outside the assembly lock: the send blocks while the queue is full.
  const int result = rcu_queue_send(queue_, &item);
  // If the send failed, the buffer is still ours to free. If it succeeded, the worker may already
  // have freed it, so only the item's own copy of the length is read below.
  if (result != 0) {
    dispose(item.buffer, item.length);
  } else {
    ++packetsQueued_;
    bytesQueued_ += item.length;
  }
  return result;
}

int CBaseRunnableDovanSubtitleOutput::GetViewClock(int64_t* clock) const {
  if (!clock) return -1;
  *clock = Clock();
  return 0;
}

// ---- owner's operations

int CBaseRunnableDovanSubtitleOutput::SetObserver(const ISubtitleOutputObserver* observer,
                                                  void* reference) {
  {
    std::lock_guard lock(observerMutex_);
    languageCountCallback_ = observer ? observer->languageCountChanged : nullptr;
    playCallback_ = observer ? observer->playInternalSound : nullptr;
    stopCallback_ = observer ? observer->stopInternalSound : nullptr;
    reference_ = reference;
  }
  if (viewDelegate_) viewDelegate_->setObserver(observer, reference);
  return 0;
}

int CBaseRunnableDovanSubtitleOutput::GetView(SubtitleView** view) {
  if (view) *view = view_.get();
  return 0;
}

void CBaseRunnableDovanSubtitleOutput::DecoderClear() {
  CDvAutoLock lock(guard_);
  decoder_->Clear();
}

void CBaseRunnableDovanSubtitleOutput::Finalize() {
  if (finalized_) return;
  // Set before anything else, so a second call, such as the destructor's, returns at once.
  finalized_ = true;
  // Without a worker nothing would take the finish.
  if (!queue_ || !isRunning()) return;
  QueueItem item;
  item.id = kMessageFinish;
  // Messages queued earlier are handled before the finish, so packets already waiting are still
  // rendered. The caller must not hold the guard, which the worker needs to get through them and
  // to end.
  rcu_queue_send(queue_, &item);
  terminate(0xFFFFFFFF);
}

int CBaseRunnableDovanSubtitleOutput::SetEnabled(int enabled) {
  if (!view_) return 1;
  view_->setHidden(enabled == 0);
  return 0;
}

int CBaseRunnableDovanSubtitleOutput::GetEnabled(int* enabled) {
  if (!view_) return 1;
  if (enabled) *enabled = view_->isHidden() ? 0 : 1;
  return 0;
}

void CBaseRunnableDovanSubtitleOutput::SetIsLive(int live) {
  {
    CDvAutoLock lock(guard_);
    isLive_ = live != 0;
  }
  if (view_) view_->setIsLive(live != 0);
}

void CBaseRunnableDovanSubtitleOutput::UpdateTOT(double seconds) {
  if (view_) view_->updateTOTTime(seconds);
}

int CBaseRunnableDovanSubtitleOutput::SetOutputLanguage(int index) {
  CDvAutoLock lock(guard_);
  return decoder_->SetOutputLanguage(index);
}

int CBaseRunnableDovanSubtitleOutput::GetOutputLanguage(int* index) {
  if (!index) return -1;
  CDvAutoLock lock(guard_);
  *index = decoder_->OutputLanguage();
  return 0;
}

void CBaseRunnableDovanSubtitleOutput::SetLanguageByUser(int language) {
  CDvAutoLock lock(guard_);
  // Just stored: the decoder gets the choice at the next language action or language count report.
  userLanguage_ = language;
}

int CBaseRunnableDovanSubtitleOutput::GetLanguageByUser() {
  CDvAutoLock lock(guard_);
  return userLanguage_;
}

void CBaseRunnableDovanSubtitleOutput::SetLanguageCount(int count) {
  CDvAutoLock lock(guard_);
  // Does not apply the language again, unlike a count that the decoder reports.
  languageCount_ = count;
}

int CBaseRunnableDovanSubtitleOutput::GetLanguageCount() {
  CDvAutoLock lock(guard_);
  return languageCount_;
}

int CBaseRunnableDovanSubtitleOutput::GetLanguageInfo(foundation::Array* languages) {
  if (!languages) return -1;
  languages->clear();
  int count = 0;
  SubtitleManagementLanguage entries[2];
  {
    // The guard covers the copy alone; the dictionaries are built from it after the release.
    CDvAutoLock lock(guard_);
    decoder_->GetLanguageInfo(&count, entries);
  }
  for (const SubtitleManagementLanguage& e : entries) {
    // Entries are chosen by their own flag, not by the count, so a language in the second slot
    // alone is still listed.
    if (!e.valid) continue;
    // The management data's time mode and the character code are not kept by the decoder: 0.
    languages->emplace_back(
        foundation::Dictionary{{"Index", static_cast<int64_t>(e.index)},
                               {"TMD", int64_t{0}},
                               {"LanguageTag", static_cast<int64_t>(e.language_tag)},
                               {"DMF", static_cast<int64_t>(e.dmf)},
                               {"LanguageCode", static_cast<int64_t>(e.iso639)},
                               {"Format", static_cast<int64_t>(e.format)},
                               {"TCS", int64_t{0}},
                               {"RollupMode", static_cast<int64_t>(e.rollup_mode)}});
  }
  return 0;
}

uint32_t CBaseRunnableDovanSubtitleOutput::DemultiplexEvent(int32_t id) {
  if (id == kMessageStop) return 1;
  if (id == kMessageStart || (id >= 10002 && id <= 10004)) return 0;
  return 0x8000FFFF;
}

CBaseRunnableDovanSubtitleOutput::TimingState CBaseRunnableDovanSubtitleOutput::timingState() {
  CDvAutoLock lock(guard_);
  // Read under a single lock, so the fields belong to the same moment.
  return {awakePending_ != 0, awakeTime_, flashing_, lastFlashTime_, scrolling_};
}

// ---- helpers

void CBaseRunnableDovanSubtitleOutput::ApplyLanguage() {
  // With one language a choice of 1 gives 0, with two it gives 1, and -1 passes through unchanged.
  // The stored choice is not altered, so it takes effect once a second language is reported.
  int32_t count, user;
  {
    CDvAutoLock lock(guard_);
    count = languageCount_;
  }
  {
    CDvAutoLock lock(guard_);
    user = userLanguage_;
  }
  // A second-language choice shows the first while the programme has only one.
  const int32_t output = count < 2 && user == 1 ? 0 : user;
  CDvAutoLock lock(guard_);
  decoder_->SetOutputLanguage(output);
}

int64_t CBaseRunnableDovanSubtitleOutput::Clock() const {
  return zeph::app::captionClockOf(host_.get());
}

bool CBaseRunnableDovanSubtitleOutput::OneSegmentFlag() const {
  // Without a host the type is 0, which ends in true below; the combined live branch is therefore
  // reached only with a host.
  const int type = host_ ? host_->streamSourceType() : 0;
  if (type == kOutputSourceCombinedLive) return host_->isOneSegmentShown();
  return type != kOutputSourceFullsegRecording;
}
