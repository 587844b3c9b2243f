/*
 * Runs a broadcast service as a state machine: it finds the service's PMT PID in the PAT, takes
 * the parental rate and PCR PID from the PMT and informs observers through a notification centre.
 * Control calls and section events take the component lock and go to the current state object; the
 * base state refuses most of them with kWrongState. A client calls setPDLayer, setService, submit
 * and start in this order, and goes back with stop, unsubmit and unsetPDLayer. Tuning lasts until
 * a PMT arrives and Playing follows; a loss passes through NotFound back to Tuning. The parental
 * fields have their own lock, taken after the component lock.
 */
#include "CCoreAribService.h"

#include <new>

#include "CoreAribComponentUtil.h"
#include "native/control/PD/common/IPDLayer.h"
#include "native/control/tessel/Core/CoreResult.h"
#include "native/control/tessel/CoreArib/SectionServer/CPsiTables.h"
#include "native/control/tessel/CoreArib/SectionServer/CSectionServer.h"
#include "native/control/tessel/lib/base/CUNotificationCenter.h"

namespace core = zeph::core;

namespace {

// 0x1FFF is the PID of null packets in an MPEG transport stream, so no PMT can use it and it can
// stand for "not found".
constexpr unsigned short kNoPmtPid = 0x1FFF;
// Channels on which a PAT that goes quiet while playing is not taken as a lost service.
constexpr unsigned int kPatQuietFrequencies[] = {210428571u, 216000000u};

// Marks a section event in progress on the dispatch thread (set and read under the lock).
class EventScope {
 public:
  explicit EventScope(bool* flag) : flag_(flag) { *flag_ = true; }
  ~EventScope() { *flag_ = false; }
  EventScope(const EventScope&) = delete;
  EventScope& operator=(const EventScope&) = delete;

 private:
  bool* flag_;
};

}  // namespace

const CCoreComponentType CCoreAribService::kType{0, 2, "CoreArib::Service"};

ICoreComponentBase* CCoreAribServiceInterface::createInterface(CCoreComponentBase* component) {
  return core::createInterfaceOf<CCoreAribServiceInterface, CCoreAribService>(component);
}
uint32_t CCoreAribServiceInterface::destroyInterface(ICoreComponentBase* object) {
  return core::destroyInterfaceObject(object);
}

// ---------------------------------------------------------------- listeners

uint32_t CCoreAribServicePATEventListener::update(ISectionManager* manager, unsigned short,
                                                  unsigned char) {
  if (!manager) return core::kNullArgument;
  TesselSectionType type{};
  manager->getSectionType(&type);
  const CPat* pat = nullptr;
  const uint32_t r = manager->getSection(&pat);
  // The state machine sees the table only when the fetch succeeded. The listener returns the
  // result of the fetch, not what the state made of the PAT.
  if (r == 0 && pat) service_->onPAT(pat);
  return r;
}
uint32_t CCoreAribServicePATEventListener::timeout(ISectionManager*, unsigned short,
                                                   unsigned char) {
  service_->onPATTimeout();
  return 0;
}
uint32_t CCoreAribServicePATEventListener::recovery(ISectionManager*, unsigned short,
                                                    unsigned char) {
  service_->onPATRecovery();
  return 0;
}

uint32_t CCoreAribServicePMTEventListener::update(ISectionManager* manager, unsigned short,
                                                  unsigned char) {
  if (!manager) return core::kNullArgument;
  TesselSectionType type{};
  manager->getSectionType(&type);
  const CPmt* pmt = nullptr;
  const uint32_t r = manager->getSection(&pmt);
  if (r == 0 && pmt) service_->onPMT(pmt);
  return r;
}
uint32_t CCoreAribServicePMTEventListener::timeout(ISectionManager*, unsigned short,
                                                   unsigned char) {
  service_->onPMTTimeout();
  return 0;
}

// ---------------------------------------------------------------- the states

uint32_t CCoreAribServiceState::setPDLayer(IPDLayer* layer) {
  CCoreAribService* s = service_;
  // A held demuxer marks a layer as set, so a second one is refused.
  if (s->demuxer_) return core::kWrongState;
  if (!layer) return core::kNoLayer;
  IPDSectionDemuxer* demuxer = nullptr;
  // The demuxer is required, and without it the state stays as it was. The two outputs below are
  // optional: when their query fails the pointer stays null, which is why later code tests it
  // before each use.
  const uint32_t r = layer->queryIPDSectionDemuxer(&demuxer);
  if (core::failed(r)) return r;
  s->demuxer_ = demuxer;
  if (s->audio_out_) return core::kWrongState;
  IPDAudioOutControl* audio = nullptr;
  if (layer->queryIPDAudioOutControl(&audio) == 0) s->audio_out_ = audio;
  if (s->video_out_) return core::kWrongState;
  IPDVideoOutControl* video = nullptr;
  if (layer->queryIPDVideoOutControl(&video) == 0) s->video_out_ = video;
  s->post(CCoreAribService::STATE_NOT_SUBMIT, s->error_);
  return core::kOk;
}
uint32_t CCoreAribServiceState::unsetPDLayer() { return core::kWrongState; }
uint32_t CCoreAribServiceState::submit() { return core::kWrongState; }
uint32_t CCoreAribServiceState::unsubmit() { return core::kWrongState; }
uint32_t CCoreAribServiceState::setService(CTesselChannel*) { return core::kWrongState; }
uint32_t CCoreAribServiceState::start() { return core::kWrongState; }
uint32_t CCoreAribServiceState::stop() { return core::kWrongState; }
uint32_t CCoreAribServiceState::updatePAT(const CPat*) { return core::kWrongState; }
uint32_t CCoreAribServiceState::updatePMT(const CPmt*) { return core::kWrongState; }
uint32_t CCoreAribServiceState::timeoutPAT() { return core::kWrongState; }
uint32_t CCoreAribServiceState::timeoutPMT() { return core::kWrongState; }
uint32_t CCoreAribServiceState::recoveryPAT() { return core::kWrongState; }
uint32_t CCoreAribServiceState::getParentalRate(unsigned char*) { return core::kWrongState; }
uint32_t CCoreAribServiceState::suspendParentalControl(bool) { return core::kWrongState; }

// Outside Tuning and Playing the rate is unknown: the outputs stay blocked until the next
// PMT or submit.
uint32_t CCoreAribServiceState::setRestrictionRate(unsigned char rate) {
  CLLocker lock(service_->parental_lock_);
  service_->updateParentalControl(0xFF, rate);
  return core::kOk;
}

uint32_t CCoreAribServiceStateNotSubmit::setPDLayer(IPDLayer*) { return core::kWrongState; }

uint32_t CCoreAribServiceStateNotSubmit::unsetPDLayer() {
  CCoreAribService* s = service_;
  if (!s->demuxer_) return core::kWrongState;
  s->releaseDevices();
  s->post(CCoreAribService::STATE_INVALID, s->error_);
  return core::kOk;
}

uint32_t CCoreAribServiceStateNotSubmit::setService(CTesselChannel* channel) {
  if (!channel) return core::kNullArgument;
  // The channel is copied, so later changes to the caller's object have no effect here. Setting
  // the playing service id to 0 forgets the number found for an earlier channel; the next PAT
  // search fills it in.
  service_->requested_ = *channel;
  service_->playing_.setServiceID(0);
  return core::kOk;
}

uint32_t CCoreAribServiceStateIdle::setService(CTesselChannel* channel) {
  if (!channel) return core::kNullArgument;
  service_->requested_ = *channel;
  service_->playing_.setServiceID(0);
  return core::kOk;
}

uint32_t CCoreAribServiceStateNotSubmit::submit() {
  CCoreAribService* s = service_;
  {
    CLLocker lock(s->parental_lock_);
    // Rate 0 is shown under every restriction, so submitting opens both outputs until a PMT brings
    // the real rate.
    s->updateParentalControl(0, s->restriction_rate_);
  }
  uint32_t r = s->subscribeUnlocked(TesselSectionType_PAT, s->pat_listener_);
  if (core::failed(r)) return r;
  s->pat_subscribed_ = 1;
  r = s->subscribeUnlocked(TesselSectionType_PMT, s->pmt_listener_);
  if (core::failed(r)) {
    // Both subscriptions or none: the PAT one is taken back when the PMT one fails. If that fails
    // as well, the flag stays set and fin() ends the subscription later.
    if (s->unsubscribeUnlocked(TesselSectionType_PAT, s->pat_listener_) == 0)
      s->pat_subscribed_ = 0;
    return r;
  }
  s->pmt_subscribed_ = 1;
  s->post(CCoreAribService::STATE_IDLE, s->error_);
  // A PID given by the caller goes before the computed one.
  if (s->pmt_pid_given_) return s->server_->setPmtPid(s->pmt_pid_);
  if (s->one_segment_) {
    // One-segment services have their PMT on PIDs 0x1FC8 to 0x1FCF, chosen by the low three bits
    // of the service id, so no PAT is needed. Service id 0x5C3A gives 0x3A & 7 = 2 and thus PID
    // 0x1FCA.
    s->pmt_pid_ = static_cast<unsigned short>(0x1FC8 | (s->requested_.getServiceID() & 7));
    return s->server_->setPmtPid(s->pmt_pid_);
  }
  return r;
}

uint32_t CCoreAribServiceStateIdle::unsubmit() {
  CCoreAribService* s = service_;
  // Each flag is cleared as soon as its own unsubscription has succeeded. If the PMT one fails,
  // the state stays Idle and a repeated call goes on with the PMT alone.
  if (s->pat_subscribed_) {
    const uint32_t r = s->unsubscribeUnlocked(TesselSectionType_PAT, s->pat_listener_);
    if (core::failed(r)) return r;
    s->pat_subscribed_ = 0;
  }
  if (s->pmt_subscribed_) {
    const uint32_t r = s->unsubscribeUnlocked(TesselSectionType_PMT, s->pmt_listener_);
    if (core::failed(r)) return r;
    s->pmt_subscribed_ = 0;
  }
  s->post(CCoreAribService::STATE_NOT_SUBMIT, s->error_);
  return core::kOk;
}

uint32_t CCoreAribServiceStateIdle::start() {
  // Clearing the flag makes Tuning search the next PAT; while it is set, updatePAT returns at
  // once.
  service_->pmt_pid_known_ = 0;
  service_->post(CCoreAribService::STATE_TUNING, service_->error_);
  return core::kOk;
}

// Leaves the subscriptions as they are, since unsubmit closes them. The error is cleared before
// the post, so getError() answers 0 for an observer that asks on hearing of Idle.
uint32_t CCoreAribServiceStateActive::stop() {
  CCoreAribService* s = service_;
  if (s->demuxer_) s->demuxer_->setPcrPid(0xFFFF);
  s->error_ = 0;
  s->post(CCoreAribService::STATE_IDLE, 0);
  return core::kOk;
}

uint32_t CCoreAribServiceStateServiceNotFound::stop() {
  CCoreAribService* s = service_;
  if (s->demuxer_) s->demuxer_->setPcrPid(0xFFFF);
  s->error_ = 0;
  s->post(CCoreAribService::STATE_IDLE, 0);
  return core::kOk;
}

uint32_t CCoreAribServiceStateActive::setRestrictionRate(unsigned char rate) {
  CCoreAribService* s = service_;
  CLLocker lock(s->parental_lock_);
  // During a suspension the new rate is only stored, because applying it could block outputs that
  // the suspension holds open. It takes effect when the suspension ends and updateParentalControl
  // reads it.
  if (s->suspended_)
    s->restriction_rate_ = rate;
  else
    s->updateParentalControl(s->parental_rate_, rate);
  return core::kOk;
}

uint32_t CCoreAribServiceStateActive::getParentalRate(unsigned char* rate) {
  if (!rate) return core::kNullArgument;
  CLLocker lock(service_->parental_lock_);
  *rate = service_->parental_rate_;
  return core::kOk;
}

uint32_t CCoreAribServiceStateActive::suspendParentalControl(bool suspend) {
  CCoreAribService* s = service_;
  CLLocker lock(s->parental_lock_);
  // Suspending shows both outputs whatever the rate is, but leaves the two stored rates alone.
  // Resuming can therefore decide again from them, including a restriction set in the meantime.
  if (suspend) {
    if (s->audio_out_) s->audio_out_->setNeedsDisplay(IPDAudioOutControl::CONTROL_PARENTAL, true);
    if (s->video_out_) s->video_out_->setNeedsDisplay(IPDVideoOutControl::CONTROL_PARENTAL, true);
  } else {
    s->updateParentalControl(s->parental_rate_, s->restriction_rate_);
  }
  s->suspended_ = suspend ? 1 : 0;
  return core::kOk;
}

uint32_t CCoreAribServiceStateTuning::updatePAT(const CPat* pat) {
  CCoreAribService* s = service_;
  // Once a PID is known, later PATs are ignored here and Tuning just waits for the PMT.
  if (s->ignoresPat() || s->pmt_pid_known_) return core::kOk;
  unsigned short program = 0xFFFF, pid = kNoPmtPid;
  s->findServiceInPAT(pat, s->requested_.getServiceID(), &program, &pid);
  uint32_t r = core::kOk;
  if (pid == kNoPmtPid) {
    s->playing_.setServiceID(program);
    s->pmt_pid_ = kNoPmtPid;
    // With the flag still clear, the next PAT is searched again, so a service that appears later
    // is found without a new start.
    s->pmt_pid_known_ = 0;
    s->failThroughNotFound(core::kServiceNotInPat);
  } else {
    r = s->server_->setPmtPid(pid);
    s->playing_.setServiceID(program);
    s->pmt_pid_ = pid;
    s->pmt_pid_known_ = 1;
  }
  s->recordServices(pat);
  s->postType(CCoreAribService::NOTIFY_PAT, 0);
  return r;
}

uint32_t CCoreAribServiceStateTuning::updatePMT(const CPmt* pmt) {
  CCoreAribService* s = service_;
  // This comes before the change of state, so the parental and PMT notifications go out while the
  // state is still Tuning.
  s->takePMT(pmt);
  const unsigned short playing = s->playing_.getServiceID();
  // The requested channel is taken over whole, except for the service id, which keeps the number
  // found in the PAT. A request with service id 0 that matched program 0x400 therefore plays as
  // 0x400.
  s->playing_ = s->requested_;
  s->playing_.setServiceID(playing);
  s->post(CCoreAribService::STATE_PLAYING, s->error_);
  return core::kOk;
}

uint32_t CCoreAribServiceStateTuning::timeoutPAT() {
  CCoreAribService* s = service_;
  if (s->ignoresPat()) return core::kOk;
  s->error_ = core::kServicePatTimeout;
  // Observers get the error with NotFound first and then Tuning with 0. In between the PMT
  // subscription is closed, as recoveryPAT opens it again when the PAT returns.
  s->post(CCoreAribService::STATE_NOT_FOUND, s->error_);
  if (s->pmt_subscribed_ && s->unsubscribeUnlocked(TesselSectionType_PMT, s->pmt_listener_) == 0)
    s->pmt_subscribed_ = 0;
  s->error_ = 0;
  s->post(CCoreAribService::STATE_TUNING, 0);
  return core::kOk;
}

uint32_t CCoreAribServiceStateTuning::recoveryPAT() {
  CCoreAribService* s = service_;
  if (s->ignoresPat()) return core::kOk;
  // Subscribed once only, so that one unsubscription ends it. A PMT manager made anew does
  // not know the PID yet.
  if (!s->pmt_subscribed_ && s->subscribeUnlocked(TesselSectionType_PMT, s->pmt_listener_) == 0) {
    s->pmt_subscribed_ = 1;
    if (s->pmt_pid_known_) s->server_->setPmtPid(s->pmt_pid_);
  }
  // The state does not change here; the post repeats Tuning so that observers hear of the
  // recovery.
  s->post(CCoreAribService::STATE_TUNING, s->error_);
  return core::kOk;
}

uint32_t CCoreAribServiceStateTuning::timeoutPMT() {
  CCoreAribService* s = service_;
  if (!s->pmt_pid_known_ && !s->one_segment_) return core::kOk;
  s->failThroughNotFound(core::kServicePmtTimeout);
  return core::kOk;
}

uint32_t CCoreAribServiceStatePlaying::updatePAT(const CPat* pat) {
  CCoreAribService* s = service_;
  if (s->ignoresPat()) return core::kOk;
  unsigned short program = 0xFFFF, pid = kNoPmtPid;
  // Searches for the service that is playing, not the requested one, because a request may carry
  // service id 0.
  s->findServiceInPAT(pat, s->playing_.getServiceID(), &program, &pid);
  uint32_t r = core::kOk;
  if (pid == kNoPmtPid) {
    // A service missing from the PAT does not end Playing: the old PID stays in use and only the
    // error value is posted. The cleared flag remembers the loss so that the return can be
    // announced.
    s->pmt_pid_known_ = 0;
    s->postType(CCoreAribService::NOTIFY_STATE, core::kServiceNotInPat);
  } else {
    // The server is told only about a changed PID. For example, with 0x100 in use, a PAT without
    // the service clears the flag; one that lists it at 0x120 then sets the new PID and posts 0
    // once, and further equal PATs post no state.
    if (pid != s->pmt_pid_) {
      r = s->server_->setPmtPid(pid);
      s->pmt_pid_ = pid;
    }
    // Back in the PAT (with its old PID or a new one).
    if (!s->pmt_pid_known_) {
      s->pmt_pid_known_ = 1;
      s->postType(CCoreAribService::NOTIFY_STATE, 0);
    }
  }
  s->recordServices(pat);
  s->postType(CCoreAribService::NOTIFY_PAT, 0);
  return r;
}

uint32_t CCoreAribServiceStatePlaying::updatePMT(const CPmt* pmt) {
  service_->takePMT(pmt);
  return core::kOk;
}

uint32_t CCoreAribServiceStatePlaying::timeoutPAT() {
  CCoreAribService* s = service_;
  if (s->ignoresPat()) return core::kOk;
  // The return comes before anything is changed, so on these frequencies the state, the error and
  // the PMT subscription stay as they are.
  for (unsigned int f : kPatQuietFrequencies)
    if (s->playing_.getPhysicalFrequency() == f) return core::kOk;
  s->error_ = core::kServicePatTimeout;
  s->post(CCoreAribService::STATE_NOT_FOUND, s->error_);
  if (s->pmt_subscribed_ && s->unsubscribeUnlocked(TesselSectionType_PMT, s->pmt_listener_) == 0)
    s->pmt_subscribed_ = 0;
  s->error_ = 0;
  s->post(CCoreAribService::STATE_TUNING, 0);
  return core::kOk;
}

uint32_t CCoreAribServiceStatePlaying::timeoutPMT() {
  CCoreAribService* s = service_;
  // A quiet PMT counts as a loss only when there is a PID to expect it on: found in the PAT,
  // computed for a one-segment service or given by the caller.
  if (!s->pmt_pid_known_ && !s->one_segment_ && !s->pmt_pid_given_) return core::kOk;
  s->error_ = core::kServicePmtTimeout;
  s->post(CCoreAribService::STATE_NOT_FOUND, s->error_);
  s->error_ = 0;
  s->post(CCoreAribService::STATE_TUNING, 0);
  return core::kOk;
}

// ---------------------------------------------------------------- the component

CCoreAribService::CCoreAribService(CCoreAribFactory* factory, CSectionServer* server)
    : CCoreComponentBase(kType, &CCoreAribServiceInterface::createInterface,
                         &CCoreAribServiceInterface::destroyInterface),
      factory_(factory),
      server_(server) {}

// fin() leaves the devices of the layer held, so they are released here. It goes first because it
// closes the subscriptions, after which the listeners can no longer bring events that use the
// demuxer or the outputs.
CCoreAribService::~CCoreAribService() {
  fin();
  releaseDevices();
}

// Returns null when memory runs out. The object can be used only after init(), which allocates the
// lock, the listeners and the states.
CCoreComponentBase* CCoreAribService::create(CCoreAribFactory* factory, CSectionServer* server) {
  return new (std::nothrow) CCoreAribService(factory, server);
}

uint32_t CCoreAribService::init() {
  uint32_t r = CCoreComponentBase::init();
  if (core::failed(r)) return r;
  // 0xFF lies above the highest valid rate of 17. As a restriction it lets only rate 0 through, so
  // rated programmes are blocked until a restriction is set.
  restriction_rate_ = 0xFF;
  parental_rate_ = 0xFF;
  suspended_ = 0;
  parental_lock_ = new (std::nothrow) CLMutex;
  pat_listener_ = new (std::nothrow) CCoreAribServicePATEventListener(this);
  pmt_listener_ = new (std::nothrow) CCoreAribServicePMTEventListener(this);
  center_ = new (std::nothrow) CUNotificationCenter;
  bool ok =
      parental_lock_ && pat_listener_ && pmt_listener_ && center_ && center_->initialize(4, 0) == 0;
  // There is one reusable notification for each of the four types, matching the 4 given to the
  // centre. The loop ends at the first failure, and the common check below then cleans up.
  for (uint32_t type = 0; type < 4 && ok; ++type) {
    notifications_[type] = new (std::nothrow) CUNotification(getInterface(), type, 0);
    ok = notifications_[type] != nullptr;
  }
  states_[0] = new (std::nothrow) CCoreAribServiceState(this, STATE_INVALID);
  states_[1] = new (std::nothrow) CCoreAribServiceStateNotSubmit(this, STATE_NOT_SUBMIT);
  states_[2] = new (std::nothrow) CCoreAribServiceStateIdle(this, STATE_IDLE);
  states_[3] = new (std::nothrow) CCoreAribServiceStateTuning(this, STATE_TUNING);
  states_[4] = new (std::nothrow) CCoreAribServiceStatePlaying(this, STATE_PLAYING);
  states_[5] = new (std::nothrow) CCoreAribServiceStateServiceNotFound(this, STATE_NOT_FOUND);
  for (auto* s : states_) ok = ok && s;
  // The allocations are checked together at the end. fin() can undo a partly finished setup
  // because deleting a null pointer does nothing and the centre is tested before it is finalized.
  if (!ok) {
    fin();
    return core::kNoMemory;
  }
  state_ = STATE_INVALID;
  requested_.setServiceID(0xFFFF);
  playing_.setServiceID(0);
  return core::kOk;
}

// Closes the subscriptions before the listeners are deleted, and does so without taking the
// component lock itself, since an unsubscription may wait for an event that needs it. Pointers and
// flags are reset because the destructor calls this again after an explicit fin().
uint32_t CCoreAribService::fin() {
  // Subscriptions still open would leave the section server with a dangling observer.
  if (pat_subscribed_ && pat_listener_)
    server_->unsubscribe(TesselSectionType_PAT, pat_listener_, 0);
  if (pmt_subscribed_ && pmt_listener_)
    server_->unsubscribe(TesselSectionType_PMT, pmt_listener_, 0);
  pat_subscribed_ = pmt_subscribed_ = 0;
  CCoreComponentBase::fin();
  for (auto*& s : states_) {
    delete s;
    s = nullptr;
  }
  if (center_) center_->finalize();
  delete center_;
  center_ = nullptr;
  for (auto*& n : notifications_) {
    delete n;
    n = nullptr;
  }
  delete pat_listener_;
  delete pmt_listener_;
  pat_listener_ = nullptr;
  pmt_listener_ = nullptr;
  delete parental_lock_;
  parental_lock_ = nullptr;
  // The state objects are gone, and a negative state makes the calls and events that would use
  // them stop before reaching one.
  state_ = -1;
  return core::kOk;
}

void CCoreAribService::releaseDevices() {
  core::releaseHeld(demuxer_);
  core::releaseHeld(audio_out_);
  core::releaseHeld(video_out_);
}

bool CCoreAribService::isRunning() {
  CLLocker lock(getLock());
  return state_ == STATE_TUNING || state_ == STATE_PLAYING;
}

uint32_t CCoreAribService::setPDLayer(IPDLayer* layer) {
  CLLocker lock(getLock());
  if (state_ < 0) return core::kWrongState;
  return state()->setPDLayer(layer);
}

uint32_t CCoreAribService::unsetPDLayer() {
  CLLocker lock(getLock());
  if (state_ < 0) return core::kWrongState;
  return state()->unsetPDLayer();
}

uint32_t CCoreAribService::submit() {
  CLLocker lock(getLock());
  if (state_ < 0) return core::kWrongState;
  return state()->submit();
}

uint32_t CCoreAribService::unsubmit() {
  CLLocker lock(getLock());
  if (state_ < 0) return core::kWrongState;
  return state()->unsubmit();
}

uint32_t CCoreAribService::setService(CTesselChannel* channel, AdditionalChannelInformation* info) {
  CLLocker lock(getLock());
  if (state_ < 0) return core::kWrongState;
  one_segment_ = info ? info->oneSegment : 0;
  // A PID counts as given only when info carries a nonzero one. With info but PID 0 the stored PID
  // stays and is merely no longer marked as given; without info it is reset to 0.
  pmt_pid_given_ = 0;
  if (info && info->pmtPid != 0) {
    pmt_pid_given_ = 1;
    pmt_pid_ = info->pmtPid;
  } else if (!info) {
    pmt_pid_ = 0;
  }
  return state()->setService(channel);
}

uint32_t CCoreAribService::start() {
  CLLocker lock(getLock());
  if (state_ < 0) return core::kWrongState;
  return state()->start();
}

uint32_t CCoreAribService::stop() {
  CLLocker lock(getLock());
  if (state_ < 0) return core::kWrongState;
  return state()->stop();
}

// Returns a pointer to the component's own record, not a copy, so its content changes with later
// calls and events. While Tuning it is the requested channel, whose service id may still be 0; in
// the other states there is none.
const CTesselChannel* CCoreAribService::getCurrentService() {
  CLLocker lock(getLock());
  if (state_ == STATE_PLAYING) return &playing_;
  if (state_ == STATE_TUNING) return &requested_;
  return nullptr;
}

// The array must have room for kMaxPatServices numbers, because count is only written and never
// read as a limit. The list is that of the last PAT recorded, and a network entry appears in it as
// 0.
uint32_t CCoreAribService::getServicesInPAT(unsigned short* numbers, unsigned int* count) {
  if (!numbers || !count) return core::kNullArgument;
  CLLocker lock(getLock());
  for (uint32_t i = 0; i < pat_service_count_; ++i) numbers[i] = pat_services_[i];
  *count = pat_service_count_;
  return core::kOk;
}

int32_t CCoreAribService::getCurrentState() {
  CLLocker lock(getLock());
  return state_;
}

uint32_t CCoreAribService::getError() {
  CLLocker lock(getLock());
  return error_;
}

unsigned short CCoreAribService::getPcrPid() {
  CLLocker lock(getLock());
  return pcr_pid_;
}

// Goes straight to the demuxer. getPcrPid() keeps answering with the PID of the last PMT, and the
// next PMT replaces the one set here.
uint32_t CCoreAribService::setPcrPid(unsigned short pid) {
  CLLocker lock(getLock());
  return demuxer_ ? demuxer_->setPcrPid(pid) : core::kWrongState;
}

uint32_t CCoreAribService::setRestrictionRate(unsigned char rate) {
  CLLocker lock(getLock());
  if (state_ < 0) return core::kWrongState;
  return state()->setRestrictionRate(rate);
}

uint32_t CCoreAribService::getParentalRate(unsigned char* rate) {
  CLLocker lock(getLock());
  if (state_ < 0) return core::kWrongState;
  return state()->getParentalRate(rate);
}

uint32_t CCoreAribService::suspendParentalControl(bool suspend) {
  CLLocker lock(getLock());
  if (state_ < 0) return core::kWrongState;
  return state()->suspendParentalControl(suspend);
}

uint32_t CCoreAribService::isSuspendedParentalControl(bool* suspended) {
  if (!suspended) return core::kNullArgument;
  CLLocker lock(parental_lock_);
  *suspended = suspended_ != 0;
  return core::kOk;
}

// Gives null while Tuning or Playing, so observers have to be added before start().
IUNotificationCenter* CCoreAribService::getNotificationCenter() {
  CLLocker lock(getLock());
  if (state_ == STATE_TUNING || state_ == STATE_PLAYING) return nullptr;
  return center_;
}

uint32_t CCoreAribService::onPAT(const CPat* pat) {
  CLLocker lock(getLock());
  if (state_ < 0) return core::kWrongState;
  // Declared after the lock and so destroyed before it: the flag is cleared while the lock is
  // still held, and no other thread can see it set.
  EventScope scope(&in_event_);
  return state()->updatePAT(pat);
}

uint32_t CCoreAribService::onPMT(const CPmt* pmt) {
  CLLocker lock(getLock());
  if (state_ < 0) return core::kWrongState;
  EventScope scope(&in_event_);
  return state()->updatePMT(pmt);
}

void CCoreAribService::onPATTimeout() {
  CLLocker lock(getLock());
  EventScope scope(&in_event_);
  if (state_ >= 0) state()->timeoutPAT();
}

void CCoreAribService::onPATRecovery() {
  CLLocker lock(getLock());
  EventScope scope(&in_event_);
  if (state_ >= 0) state()->recoveryPAT();
}

void CCoreAribService::onPMTTimeout() {
  CLLocker lock(getLock());
  EventScope scope(&in_event_);
  if (state_ >= 0) state()->timeoutPMT();
}

// The state is stored before the notification goes out, so an observer that asks back finds the
// new one.
void CCoreAribService::post(int32_t state, uint32_t value) {
  state_ = state;
  postType(NOTIFY_STATE, value);
}

// The notification object of a type is reused, so each post overwrites the value of the one
// before. After fin() the centre is null and a post does nothing.
void CCoreAribService::postType(uint32_t type, uint32_t value) {
  if (!center_ || type >= 4 || !notifications_[type]) return;
  notifications_[type]->setValue(value);
  center_->postNotification(notifications_[type]);
}

// Reports a failure as two posts, NotFound with the error and Tuning with 0. The error can be read
// through getError() only between them; afterwards the search goes on.
void CCoreAribService::failThroughNotFound(uint32_t error) {
  error_ = error;
  post(STATE_NOT_FOUND, error);
  error_ = 0;
  post(STATE_TUNING, 0);
}

void CCoreAribService::findServiceInPAT(const CPat* pat, unsigned short serviceId,
                                        unsigned short* programNumber,
                                        unsigned short* pmtPid) const {
  // If a given service id is missing, the PID stays 0x1FFF while the program number is the last
  // one read: looking for 0x402 among 0x400 and 0x401 yields 0x401 and 0x1FFF. Callers must
  // therefore judge success by the PID.
  unsigned short program = 0xFFFF, pid = kNoPmtPid;
  for (unsigned int n = 0; pat; ++n) {
    LoopHandle h = kFreshLoopHandle;
    if (pat->getProgramLoopHandle(n, &h) != 0) break;
    program = pat->getProgramNumber(&h);
    if (program == 0) continue;  // the network PID entry
    if (serviceId != 0) {
      if (program == serviceId) {
        pid = pat->getPID(&h);
        break;
      }
      pid = kNoPmtPid;
    } else {
      // Without a service id: the first one-segment (or other) service by its PMT PID.
      pid = pat->getPID(&h);
      // The mask drops the low three bits, so 0x1FC8 to 0x1FCF match: 0x1FCA & 0xFFF8 is 0x1FC8,
      // while 0x1FD0 stays 0x1FD0 and does not match.
      const bool oneSegmentPid = (pid & 0xFFF8) == 0x1FC8;
      if (one_segment_ ? oneSegmentPid : !oneSegmentPid) break;
    }
  }
  *programNumber = program;
  *pmtPid = pid;
}

// Replaces the whole list and stops at kMaxPatServices, dropping further entries. Program number 0
// is recorded as well, unlike in findServiceInPAT, which skips it.
void CCoreAribService::recordServices(const CPat* pat) {
  pat_service_count_ = 0;
  for (auto& n : pat_services_) n = 0;
  for (unsigned int n = 0; pat && pat_service_count_ < kMaxPatServices; ++n) {
    LoopHandle h = kFreshLoopHandle;
    if (pat->getProgramLoopHandle(n, &h) != 0) break;
    pat_services_[pat_service_count_++] = pat->getProgramNumber(&h);
  }
}

void CCoreAribService::updateParentalControl(unsigned char rate, unsigned char restriction) {
  // Rates above 17 count as unknown and block. Rate 0 always shows, and restriction 0 means no
  // limit. Otherwise the rate must not exceed the restriction: with restriction 15, rate 12 shows
  // and rate 16 blocks; with restriction 0xFF, only rate 0 shows. The caller holds the parental
  // lock.
  const bool show =
      rate <= 17 && (rate == 0 || (restriction <= 17 && (restriction == 0 || rate <= restriction)));
  if (audio_out_) audio_out_->setNeedsDisplay(IPDAudioOutControl::CONTROL_PARENTAL, show);
  if (video_out_) video_out_->setNeedsDisplay(IPDVideoOutControl::CONTROL_PARENTAL, show);
  parental_rate_ = rate;
  restriction_rate_ = restriction;
}

void CCoreAribService::takePMT(const CPmt* pmt) {
  unsigned char rate = 0;
  {
    CLLocker lock(parental_lock_);
    // Every PMT ends a suspension, as the outputs are set anew from its rate.
    suspended_ = 0;
    updateParentalControl(pmt->getMmbiParentalRate(), restriction_rate_);
    // The rate is copied under the parental lock and posted after its release, so observers are
    // not called with that lock held.
    rate = parental_rate_;
  }
  postType(NOTIFY_PARENTAL_RATE, rate);
  // Stored and passed to the demuxer before the PMT notification, so an observer of it already
  // reads the new PID from getPcrPid().
  pcr_pid_ = pmt->getPCRPID();
  if (demuxer_) demuxer_->setPcrPid(pcr_pid_);
  postType(NOTIFY_PMT, 0);
}

// The caller must hold the component lock and holds it again on return. On a caller's thread
// section events can run in between, so fields read before the call may have changed.
uint32_t CCoreAribService::subscribeUnlocked(TesselSectionType type, IEventObserver* observer) {
  // On the dispatch thread an unsubscription does not wait, so the event in progress keeps
  // the lock; a caller's thread releases it for the call.
  if (in_event_) return server_->subscribe(type, observer, 0);
  ILockObject* lock = getLock();
  lock->unlock();
  const uint32_t r = server_->subscribe(type, observer, 0);
  lock->lock();
  return r;
}

// Waiting for the dispatch thread with the lock held would deadlock as soon as that thread stands
// in onPAT or onPMT waiting for the same lock, hence the release around the call.
uint32_t CCoreAribService::unsubscribeUnlocked(TesselSectionType type, IEventObserver* observer) {
  if (in_event_) return server_->unsubscribe(type, observer, 0);
  ILockObject* lock = getLock();
  lock->unlock();
  const uint32_t r = server_->unsubscribe(type, observer, 0);
  lock->lock();
  return r;
}
