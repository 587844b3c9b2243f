// The audio, video and caption handlers and the four final handlers of the create table.
#include <new>

#include "CCorePesHandlerBase.h"
#include "native/control/PD/common/IPDLayer.h"
#include "native/control/tessel/Core/CoreResult.h"
#include "native/control/tessel/CoreArib/CoreAribComponentUtil.h"
#include "native/control/tessel/CoreArib/SectionServer/CPsiTables.h"
#include "native/control/tessel/lib/descriptor/CDescriptor.h"

namespace core = zeph::core;

namespace {
// Marks a handler with no stream type. Audio and video handlers start with it and return to it in
// stopped, and queryMediaDecoder takes it as a request to release only.
constexpr TesselMediaType kNoMediaType = 255;
// Both caption handlers are constructed with this fixed type, since their decoder comes from the
// layer in setPDLayer and is not chosen by media type.
constexpr TesselMediaType kCaptionMediaType = 6;

// Gives back the decoder held and, for a media type, takes the layer's decoder for it with
// the observer registered.
template <class Decoder, class Observer>
uint32_t queryMediaDecoder(IPDLayer* layer, TesselMediaType type, Decoder*& held,
                           Observer* observer,
                           uint32_t (IPDLayer::*query)(TesselMediaType, Decoder**)) {
  // The old decoder goes back before anything can fail, so a failed change of type does not leave
  // the previous type's decoder in use.
  core::releaseHeld(held);
  // Checked before the layer, so releasing succeeds even when no layer is set.
  if (type == kNoMediaType) return core::kOk;
  if (!layer) return core::kPesNoDecoder;
  Decoder* decoder = nullptr;
  const uint32_t r = (layer->*query)(type, &decoder);
  if (core::failed(r)) return r;
  // A query may report success and still deliver no decoder; that counts as a missing decoder,
  // which keeps the addObserver call below off a null pointer.
  if (!decoder) return core::kPesNoDecoder;
  held = decoder;
  // The decoder is already held when the observer is registered. If registration fails, the error
  // is returned but the decoder stays held until the next query, stop, unset or fin releases it.
  return held->addObserver(observer);
}
}  // namespace

// ---------------------------------------------------------------- audio

void CCoreAudioPesHandlerDecoderEventListener::notifyChannelInfo(TesselAudioChannelInfo info) {
  handler_->channelInfoChanged(info);
}

// The qualified call names the version that runs, since virtual dispatch in a destructor does not
// reach derived classes. fin may have run before, so it has to tolerate being repeated.
CCoreAudioPesHandler::~CCoreAudioPesHandler() { CCoreAudioPesHandler::fin(); }

uint32_t CCoreAudioPesHandler::init() {
  uint32_t r = CCorePesHandlerBase::init();
  if (core::failed(r)) return r;
  decoder_listener_ = new (std::nothrow) CCoreAudioPesHandlerDecoderEventListener(this);
  if (!decoder_listener_) {
    // Undoes the base class's init, so a failed allocation does not leave the handler half set up.
    fin();
    return core::kNoMemory;
  }
  return core::kOk;
}

// The order matters: the base shuts down first, then the decoder is released, and the listener is
// deleted last because the decoder was given its address through addObserver.
uint32_t CCoreAudioPesHandler::fin() {
  CCorePesHandlerBase::fin();
  core::releaseHeld(decoder_);
  core::releaseHeld(out_control_);
  delete decoder_listener_;
  decoder_listener_ = nullptr;
  return core::kOk;
}

// Takes the recorder and the audio out control from the layer; the decoder waits for queryDecoder,
// when the media type is known. kPesHeld stands for three cases here: the recorder step failed, an
// out control is already held, or the layer is null. To change layers, call unsetPDLayer first.
uint32_t CCoreAudioPesHandler::setPDLayer(IPDLayer* layer) {
  CLLocker g(getLock());
  // Stored before the checks, so queryDecoder uses the new layer even when a later step returns an
  // error.
  layer_ = layer;
  if (takeRecorder(layer) != 0) return core::kPesHeld;
  if (out_control_) return core::kPesHeld;
  if (!layer) return core::kPesHeld;
  IPDAudioOutControl* control = nullptr;
  const uint32_t r = layer->queryIPDAudioOutControl(&control);
  if (r == 0) out_control_ = control;
  return r;
}

// Gives back what came from the layer before forgetting the layer itself. The lock keeps
// setNeedsDisplay, setDualMono and setPidListToRecorder from using an object while it is being
// released.
uint32_t CCoreAudioPesHandler::unsetPDLayer() {
  CLLocker g(getLock());
  core::releaseHeld(out_control_);
  core::releaseHeld(decoder_);
  dropRecorder();
  layer_ = nullptr;
  return core::kOk;
}

// Swaps the held decoder for one matching the type. It takes no lock itself, while setPDLayer and
// unsetPDLayer change layer_ and decoder_ under getLock().
uint32_t CCoreAudioPesHandler::queryDecoder(TesselMediaType type) {
  return queryMediaDecoder(layer_, type, decoder_, decoder_listener_,
                           &IPDLayer::queryIPDAudioDecoder);
}

// Hands out the held pointer as it is; the handler keeps ownership and may release it in stopped,
// unsetPDLayer or the next queryDecoder.
IPDDecoder* CCoreAudioPesHandler::getDecoder() { return decoder_; }

// Drops only what belongs to the stream. The out control and the recorder belong to the layer and
// stay until unsetPDLayer, so a later start needs just a new queryDecoder.
void CCoreAudioPesHandler::stopped() {
  media_type_ = kNoMediaType;
  core::releaseHeld(decoder_);
}

// Returns the value last reported by the decoder. Stopping or unsetting the layer does not reset
// it, so it can still describe the previous stream.
uint32_t CCoreAudioPesHandler::getAudioChannelInfo(TesselAudioChannelInfo* info) {
  if (!info) return core::kNullArgument;
  CLLocker g(getLock());
  *info = channel_info_;
  return core::kOk;
}

// Goes through the out control, so it works with no decoder held. A missing out control is
// reported with the same kPesNoDecoder code.
uint32_t CCoreAudioPesHandler::setNeedsDisplay(bool show) {
  CLLocker g(getLock());
  if (!out_control_) return core::kPesNoDecoder;
  return out_control_->setNeedsDisplay(IPDAudioOutControl::CONTROL_COMPONENT, show);
}

// The mode goes straight to the decoder and is not remembered here, so it has to be set again once
// queryDecoder has taken a new decoder.
uint32_t CCoreAudioPesHandler::setDualMono(TesselDualMonoMode mode) {
  CLLocker g(getLock());
  return decoder_ ? decoder_->setDualMono(mode) : core::kPesNoDecoder;
}

void CCoreAudioPesHandler::channelInfoChanged(TesselAudioChannelInfo info) {
  {
    // The value is stored before the notification goes out, so whoever reacts by calling
    // getAudioChannelInfo finds it. The inner scope ends the lock first, so post does not run
    // under this guard.
    CLLocker g(getLock());
    channel_info_ = info;
  }
  post(NOTIFY_DECODER_INFO);
}

const CCoreComponentType CAacAudioPesHandler::kType{0, 19, "CoreArib::PesHandler::AacAudio"};

ICoreComponentBase* CAacAudioPesHandlerInterface::createInterface(CCoreComponentBase* c) {
  return core::createInterfaceOf<CAacAudioPesHandlerInterface, CAacAudioPesHandler>(c);
}
uint32_t CAacAudioPesHandlerInterface::destroyInterface(ICoreComponentBase* object) {
  return core::destroyInterfaceObject(object);
}

CAacAudioPesHandler::CAacAudioPesHandler(CSectionServer* server)
    : CCoreAudioPesHandler(kType, &CAacAudioPesHandlerInterface::createInterface,
                           &CAacAudioPesHandlerInterface::destroyInterface, server, kNoMediaType) {}

// Only constructs the object; init is not run here. Returns null when memory runs out.
CCoreComponentBase* CAacAudioPesHandler::create(CCoreAribFactory*, CSectionServer* server) {
  return new (std::nothrow) CAacAudioPesHandler(server);
}

// Tags that mark a component as a default choice for this handler; each final handler has its own
// set, and the four sets do not overlap.
bool CAacAudioPesHandler::isDefaultComponent(unsigned char tag) {
  return tag == 0x10 || tag == 0x83 || tag == 0x85 || tag == 0x90;
}
bool CAacAudioPesHandler::isSupportedMediaType(TesselMediaType type) {
  return type == 0x0F || type == 0x11;
}
// Having no recorder is not an error: the list is dropped and the call succeeds.
uint32_t CAacAudioPesHandler::setPidListToRecorder(unsigned int count, unsigned short* pids) {
  CLLocker g(getLock());  // unsetPDLayer drops the recorder under the same lock
  return recorder_ ? recorder_->setAudioPid(count, pids) : core::kOk;
}

// ---------------------------------------------------------------- video

void CCoreVideoPesHandlerDecoderEventListener::notifyPictureInfo(
    CTesselVideoPictureInfo const* info) {
  handler_->pictureInfoChanged(info);
}

CCoreVideoPesHandler::~CCoreVideoPesHandler() { CCoreVideoPesHandler::fin(); }

uint32_t CCoreVideoPesHandler::init() {
  uint32_t r = CCorePesHandlerBase::init();
  if (core::failed(r)) return r;
  decoder_listener_ = new (std::nothrow) CCoreVideoPesHandlerDecoderEventListener(this);
  // Same rule as for audio: without the listener no decoder events could reach the handler, so
  // init fails as a whole and fin undoes the base part.
  if (!decoder_listener_) {
    fin();
    return core::kNoMemory;
  }
  return core::kOk;
}

uint32_t CCoreVideoPesHandler::fin() {
  CCorePesHandlerBase::fin();
  core::releaseHeld(decoder_);
  core::releaseHeld(out_control_);
  // Deleted after the decoder is released, because the decoder was given this address as its
  // observer.
  delete decoder_listener_;
  decoder_listener_ = nullptr;
  return core::kOk;
}

// Unlike the audio version, a failed out control query is not reported: the recorder is still
// taken and its result is what the caller gets. With an out control already held or a null layer,
// the call ends before the recorder step.
uint32_t CCoreVideoPesHandler::setPDLayer(IPDLayer* layer) {
  CLLocker g(getLock());
  layer_ = layer;
  if (out_control_) return core::kPesHeld;
  if (!layer) return core::kPesHeld;
  IPDVideoOutControl* control = nullptr;
  // On failure out_control_ stays unset, and setNeedsDisplay later answers kPesNoDecoder.
  if (layer->queryIPDVideoOutControl(&control) == 0) out_control_ = control;
  return takeRecorder(layer);
}

// Has to run before another setPDLayer, which refuses while an out control is held.
uint32_t CCoreVideoPesHandler::unsetPDLayer() {
  CLLocker g(getLock());
  core::releaseHeld(out_control_);
  core::releaseHeld(decoder_);
  dropRecorder();
  layer_ = nullptr;
  return core::kOk;
}

// The shared helper does the swap; the member pointer selects the video query, and its type fixes
// the decoder class.
uint32_t CCoreVideoPesHandler::queryDecoder(TesselMediaType type) {
  return queryMediaDecoder(layer_, type, decoder_, decoder_listener_,
                           &IPDLayer::queryIPDVideoDecoder);
}

IPDDecoder* CCoreVideoPesHandler::getDecoder() { return decoder_; }

// After this, getVideoPictureInfo still returns the last geometry, since only the type and the
// decoder are dropped.
void CCoreVideoPesHandler::stopped() {
  media_type_ = kNoMediaType;
  core::releaseHeld(decoder_);
}

uint32_t CCoreVideoPesHandler::getVideoPictureInfo(CTesselVideoPictureInfo* info) {
  if (!info) return core::kNullInfoArgument;
  CLLocker g(getLock());
  *info = picture_info_;
  return core::kOk;
}

uint32_t CCoreVideoPesHandler::setNeedsDisplay(bool show) {
  CLLocker g(getLock());
  if (!out_control_) return core::kPesNoDecoder;
  return out_control_->setNeedsDisplay(IPDVideoOutControl::CONTROL_COMPONENT, show);
}

// A null report is ignored completely: the stored geometry stays and no notification is posted.
void CCoreVideoPesHandler::pictureInfoChanged(CTesselVideoPictureInfo const* info) {
  if (!info) return;
  {
    CLLocker g(getLock());
    // Copied by value under the lock, so the decoder's structure is not needed after the call and
    // a reader cannot see a half-written geometry.
    picture_info_ = *info;
  }
  post(NOTIFY_DECODER_INFO);
}

const CCoreComponentType CAribVideoPesHandler::kType{0, 20, "CoreArib::PesHandler::AribVideo"};

ICoreComponentBase* CAribVideoPesHandlerInterface::createInterface(CCoreComponentBase* c) {
  return core::createInterfaceOf<CAribVideoPesHandlerInterface, CAribVideoPesHandler>(c);
}
uint32_t CAribVideoPesHandlerInterface::destroyInterface(ICoreComponentBase* object) {
  return core::destroyInterfaceObject(object);
}

CAribVideoPesHandler::CAribVideoPesHandler(CSectionServer* server)
    : CCoreVideoPesHandler(kType, &CAribVideoPesHandlerInterface::createInterface,
                           &CAribVideoPesHandlerInterface::destroyInterface, server, kNoMediaType) {
}

CCoreComponentBase* CAribVideoPesHandler::create(CCoreAribFactory*, CSectionServer* server) {
  return new (std::nothrow) CAribVideoPesHandler(server);
}

bool CAribVideoPesHandler::isDefaultComponent(unsigned char tag) {
  return tag == 0x00 || tag == 0x81;
}
// Types outside these three are refused, kNoMediaType included.
bool CAribVideoPesHandler::isSupportedMediaType(TesselMediaType type) {
  return type == 0x01 || type == 0x02 || type == 0x1B;
}
uint32_t CAribVideoPesHandler::setPidListToRecorder(unsigned int count, unsigned short* pids) {
  CLLocker g(getLock());  // unsetPDLayer drops the recorder under the same lock
  return recorder_ ? recorder_->setVideoPid(count, pids) : core::kOk;
}

// ---------------------------------------------------------------- captions

void CCoreCaptionPesHandlerDecoderEventListener::notifyLanguageInfo(TesselCaptionLanguage* entries,
                                                                    unsigned char count) {
  handler_->notifyLanguageInfo(entries, count);
}

CCoreCaptionPesHandler::~CCoreCaptionPesHandler() { CCoreCaptionPesHandler::fin(); }

uint32_t CCoreCaptionPesHandler::init() {
  uint32_t r = CCorePesHandlerBase::init();
  if (core::failed(r)) return r;
  decoder_listener_ = new (std::nothrow) CCoreCaptionPesHandlerDecoderEventListener(this);
  // A separate lock for the language table, so decoder reports and getLanguageInfo do not have to
  // wait for the handler lock, which is held during layer calls.
  caption_lock_ = new (std::nothrow) CLMutex;
  // Both allocations are checked together; fin copes with either one missing, since deleting a
  // null pointer does nothing.
  if (!decoder_listener_ || !caption_lock_) {
    fin();
    return core::kNoMemory;
  }
  return core::kOk;
}

// Works backwards through the users of the language table: base, decoder, listener, and last
// caption_lock_, which notifyLanguageInfo takes on every decoder report.
uint32_t CCoreCaptionPesHandler::fin() {
  CCorePesHandlerBase::fin();
  core::releaseHeld(decoder_);
  delete decoder_listener_;
  decoder_listener_ = nullptr;
  delete caption_lock_;
  caption_lock_ = nullptr;
  return core::kOk;
}

// Captions take their decoder here, not by media type, and keep it until unsetPDLayer or fin. A
// failed decoder query does not stop the recorder from being taken; the last line then reports
// kPesNoDecoder with layer_ already set.
uint32_t CCoreCaptionPesHandler::setPDLayer(IPDLayer* layer) {
  CLLocker g(getLock());
  // A held decoder marks the handler as attached, so unsetPDLayer must come before a second
  // attempt, even after a call that failed at the recorder step.
  if (decoder_) return core::kPesHeld;
  if (!layer) return core::kPesHeld;
  IPDCaptionDecoder* decoder = nullptr;
  // The final handler decides which decoder is queried. The local pointer keeps decoder_ unchanged
  // when the query fails.
  if (queryCaptionDecoder(layer, &decoder) == 0) decoder_ = decoder;
  if (takeRecorder(layer) != 0) return core::kPesHeld;
  layer_ = layer;
  return decoder_ ? decoder_->addObserver(decoder_listener_) : core::kPesNoDecoder;
}

uint32_t CCoreCaptionPesHandler::unsetPDLayer() {
  CLLocker g(getLock());
  core::releaseHeld(decoder_);
  dropRecorder();
  layer_ = nullptr;
  return core::kOk;
}

IPDDecoder* CCoreCaptionPesHandler::getDecoder() { return decoder_; }

// Captions have no out control here, so visibility is set on the decoder itself and needs one to
// be held.
uint32_t CCoreCaptionPesHandler::setNeedsDisplay(bool show) {
  CLLocker g(getLock());
  return decoder_ ? decoder_->setNeedsDisplay(show) : core::kPesNoDecoder;
}

uint32_t CCoreCaptionPesHandler::setCurrentLanguageByIndex(unsigned char index) {
  CLLocker g(getLock());
  return decoder_ ? decoder_->setLanguage(index) : core::kPesNoDecoder;
}

// The caller's array must have room for kLanguages entries: the whole table is copied whatever the
// count is, and *count tells how many were reported.
uint32_t CCoreCaptionPesHandler::getLanguageInfo(TesselCaptionLanguage* entries,
                                                 unsigned char* count) {
  if (!entries || !count) return core::kPesNoDecoder;
  // Table and count are read under one lock, so they come from the same report.
  CLLocker g(caption_lock_);
  for (unsigned i = 0; i < kLanguages; ++i) entries[i] = languages_[i];
  *count = language_count_;
  return core::kOk;
}

// Replaces the whole table. A non-null array must hold kLanguages entries even when count is
// smaller, because the loop does not look at count. A null array fills the table with zeroed
// entries, while count is stored as given.
void CCoreCaptionPesHandler::notifyLanguageInfo(TesselCaptionLanguage* entries,
                                                unsigned char count) {
  {
    CLLocker g(caption_lock_);
    for (unsigned i = 0; i < kLanguages; ++i)
      languages_[i] = entries ? entries[i] : TesselCaptionLanguage{};
    language_count_ = count;
  }
  // Posted after caption_lock_ is released, so a receiver can call getLanguageInfo without meeting
  // a lock held by this function.
  post(NOTIFY_DECODER_INFO);
}

// Lets the base class work through the table first, then clears the languages if the current
// component ended up without a PID; otherwise the list of the vanished caption stream would still
// be offered.
uint32_t CCoreCaptionPesHandler::updateComponents(CPmt const* pmt) {
  const uint32_t r = CCorePesHandlerBase::updateComponents(pmt);
  bool none = false;
  {
    // Only the test runs under the handler lock. It is released before notifyLanguageInfo takes
    // caption_lock_, so this function does not nest the two.
    CLLocker g(getLock());
    none = current_ && current_->getPID() == CPESComponent::kInvalidPid;
  }
  // A failed update leaves the old languages alone. A successful one without a component posts a
  // notification each time, even if the table was empty already.
  if (r == 0 && none) {
    TesselCaptionLanguage empty[kLanguages] = {};
    notifyLanguageInfo(empty, 0);
  }
  return r;
}

const CCoreComponentType CSubtitlePesHandler::kType{0, 21, "CoreArib::PesHandler::Subtitle"};

ICoreComponentBase* CSubtitlePesHandlerInterface::createInterface(CCoreComponentBase* c) {
  return core::createInterfaceOf<CSubtitlePesHandlerInterface, CSubtitlePesHandler>(c);
}
uint32_t CSubtitlePesHandlerInterface::destroyInterface(ICoreComponentBase* object) {
  return core::destroyInterfaceObject(object);
}

// The fixed caption type is passed to the base; what sets this handler apart is its default tags,
// its recorder list and its decoder query.
CSubtitlePesHandler::CSubtitlePesHandler(CSectionServer* server)
    : CCoreCaptionPesHandler(kType, &CSubtitlePesHandlerInterface::createInterface,
                             &CSubtitlePesHandlerInterface::destroyInterface, server,
                             kCaptionMediaType) {}

CCoreComponentBase* CSubtitlePesHandler::create(CCoreAribFactory*, CSectionServer* server) {
  return new (std::nothrow) CSubtitlePesHandler(server);
}

bool CSubtitlePesHandler::isDefaultComponent(unsigned char tag) {
  return tag == 0x30 || tag == 0x87;
}
uint32_t CSubtitlePesHandler::setPidListToRecorder(unsigned int count, unsigned short* pids) {
  CLLocker g(getLock());  // unsetPDLayer drops the recorder under the same lock
  return recorder_ ? recorder_->setSubtitlePid(count, pids) : core::kOk;
}
// Called from setPDLayer, which has already rejected a null layer. *out is written only on
// success, so the caller's null survives a failure.
uint32_t CSubtitlePesHandler::queryCaptionDecoder(IPDLayer* layer, IPDCaptionDecoder** out) {
  // The query needs the address of a pointer of exactly this type; the assignment to *out then
  // converts it to the common caption decoder type.
  IPDSubtitleDecoder* decoder = nullptr;
  const uint32_t r = layer->queryIPDSubtitleDecoder(&decoder);
  if (r == 0) *out = decoder;
  return r;
}

const CCoreComponentType CTextSuperPesHandler::kType{0, 22, "CoreArib::PesHandler::TextSuper"};

ICoreComponentBase* CTextSuperPesHandlerInterface::createInterface(CCoreComponentBase* c) {
  return core::createInterfaceOf<CTextSuperPesHandlerInterface, CTextSuperPesHandler>(c);
}
uint32_t CTextSuperPesHandlerInterface::destroyInterface(ICoreComponentBase* object) {
  return core::destroyInterfaceObject(object);
}

CTextSuperPesHandler::CTextSuperPesHandler(CSectionServer* server)
    : CCoreCaptionPesHandler(kType, &CTextSuperPesHandlerInterface::createInterface,
                             &CTextSuperPesHandlerInterface::destroyInterface, server,
                             kCaptionMediaType) {}

CCoreComponentBase* CTextSuperPesHandler::create(CCoreAribFactory*, CSectionServer* server) {
  return new (std::nothrow) CTextSuperPesHandler(server);
}

// Each init resets the prefecture to none, even when the base part fails, so a code set before
// init is lost and has to be set afterwards.
uint32_t CTextSuperPesHandler::init() {
  const uint32_t r = CCoreCaptionPesHandler::init();
  prefecture_ = ePrefectureCode_None;
  return r;
}

bool CTextSuperPesHandler::isDefaultComponent(unsigned char tag) {
  return tag == 0x38 || tag == 0x88;
}
// Reports to the recorder separately from subtitles, so the two caption lists do not replace each
// other in this handler's calls.
uint32_t CTextSuperPesHandler::setPidListToRecorder(unsigned int count, unsigned short* pids) {
  CLLocker g(getLock());  // unsetPDLayer drops the recorder under the same lock
  return recorder_ ? recorder_->setTextSuperPid(count, pids) : core::kOk;
}
uint32_t CTextSuperPesHandler::queryCaptionDecoder(IPDLayer* layer, IPDCaptionDecoder** out) {
  IPDTextSuperDecoder* decoder = nullptr;
  const uint32_t r = layer->queryIPDTextSuperDecoder(&decoder);
  if (r == 0) *out = decoder;
  return r;
}

// Only stores the code. Components are not chosen again here; the new value counts the next time
// isTargetPrefecture runs.
uint32_t CTextSuperPesHandler::setPrefectureCode(ePrefectureCode code) {
  CLLocker g(getLock());
  prefecture_ = code;
  return core::kOk;
}

uint32_t CTextSuperPesHandler::getPrefectureCode(ePrefectureCode* code) {
  if (!code) return core::kPesHeld;
  CLLocker g(getLock());
  *code = prefecture_;
  return core::kOk;
}

// Prefecture 0 takes every entry and 51 none; otherwise an entry whose target region
// descriptor carries the 7-byte prefecture bitmap is taken only when the prefecture's bit
// (from the most significant bit of the first byte) is set.
bool CTextSuperPesHandler::isTargetPrefecture(CPmt const* pmt, LoopHandle* handle) {
  // Read once into a signed integer, so the tests and the bit arithmetic below work on the same
  // value. No lock is taken here.
  const int32_t code = prefecture_;
  if (code == 0) return true;
  if (code == 51) return false;
  CTargetRegionDescriptor d;
  // An entry without the descriptor is not restricted to a region, so it is taken.
  if (pmt->getDescriptor(handle, &d) != 0) return true;
  uint8_t length = 0;
  const unsigned char* bitmap = d.getBsPrefectureSpec(&length);
  // A descriptor of another type or length cannot be read as this bitmap and does not exclude the
  // entry. The length of exactly 7 also guarantees the 56 bits indexed below.
  if (d.getRegionSpecType() != 1 || !bitmap || length != 7) return true;
  const int32_t bit = code - 1;
  // Codes count from 1 and bits from 0. A code outside 1 to 56 has no bit, so the entry is taken
  // and the array is not read out of range.
  if (bit < 0 || bit >= 56) return true;
  // Code 13 gives bit 12: byte 12 / 8 = 1, mask 0x80 >> 4 = 0x08. Code 1 tests 0x80 in byte 0, and
  // code 8 tests 0x01 in the same byte.
  return (bitmap[bit / 8] & (0x80 >> (bit % 8))) != 0;
}
