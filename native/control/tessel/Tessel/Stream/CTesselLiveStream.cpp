/*
 * Runs the live broadcast stream: it selects a channel, starts and stops reception, turns core
 * events into notifications, and keeps the stored channel list in step with what the scanner
 * finds. CTesselLiveStream hands out interfaces held by its delegate, which does the work on top
 * of CTesselBaseStream. selectChannel() resolves a request against the stored list and records the
 * channel and broadcast type; startStream() and the event handlers read that record under
 * channel_lock_, so a selection normally comes first. The scanner's progress bits add up during a
 * run and decide which stored fields may be overwritten, until stopStream() resets them.
 */
#include "native/control/tessel/Tessel/Stream/CTesselLiveStream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "native/control/tessel/CoreArib/Board/CCoreAribBoard.h"
#include "native/control/tessel/CoreArib/CCoreAribTuner.h"
#include "native/control/tessel/CoreArib/Collector/CCoreAribTotReceiver.h"
#include "native/control/tessel/CoreArib/SectionServer/ListWalk.h"
#include "native/control/tessel/CoreArib/ServiceScanner/CCoreAribServiceDataStorage.h"
#include "native/control/tessel/CoreArib/ServiceScanner/CCoreAribServiceScanner.h"
#include "native/control/tessel/Tessel/Media/ITesselPresentation.h"
#include "native/control/tessel/Tessel/Stream/CTesselRecorder.h"
#include "native/control/tessel/Tessel/Stream/CTesselStreamInformation.h"
#include "native/control/tessel/Tessel/System/CTesselStatus.h"
#include "native/control/tessel/Tessel/System/TesselLayerResult.h"
#include "native/control/tessel/Tessel/System/TesselNotificationType.h"
#include "native/control/tessel/lib/base/CUNotificationCenter.h"

namespace layer = zeph::layer;
using zeph::section::listElements;

namespace {

bool isSpecial(const CTesselChannel* c) {
  const TesselServiceType t = c->getServiceType();
  return t == TesselServiceType_SpecialVideo || t == TesselServiceType_SpecialAudio ||
         t == TesselServiceType_SpecialData;
}

// Returns the first match as a pointer into the list, so the caller must hold the lock of the
// list's owner while using it.
const CTesselChannel* findService(IUList* list, unsigned short serviceId) {
  for (const CTesselChannel* c : listElements<CTesselChannel>(list))
    if (c && c->getServiceID() == serviceId) return c;
  return nullptr;
}

bool contains(const unsigned short* ids, unsigned int count, unsigned short id) {
  return std::find(ids, ids + count, id) != ids + count;
}

// A bounded list of service ids of one upkeep step.
struct IdList {
  unsigned short ids[CTesselLiveStreamDelegate::kMaxListIds];
  unsigned int count = 0;
  // Ids beyond the capacity are dropped without a signal. An added service dropped here is not
  // stored either, so the next scanner notification finds the same difference again.
  void add(unsigned short id) {
    if (count < CTesselLiveStreamDelegate::kMaxListIds) ids[count++] = id;
  }
};

// Updates the stored record r from the scanned record s; true when anything changed.
bool mergeRecord(CTesselChannel* r, const CTesselChannel* s, uint32_t progress,
                 TesselBroadcastType type) {
  bool changed = false;
  // Copies one field through its getter and setter when it differs, and notes the change. The
  // service id is not among the fields, as the caller paired the two records by it.
  auto field = [&](auto get, auto set) {
    if ((r->*get)() != (s->*get)()) {
      (r->*set)((s->*get)());
      changed = true;
    }
  };
  field(&CTesselChannel::getNetworkID, &CTesselChannel::setNetworkID);
  field(&CTesselChannel::getTransportStreamID, &CTesselChannel::setTransportStreamID);
  field(&CTesselChannel::getServiceType, &CTesselChannel::setServiceType);
  // Until this bit is set the stored broadcaster values stay, so a scan that has not got that far
  // cannot replace them.
  if (progress & CCoreAribServiceScanner::kBitTaken) {
    field(&CTesselChannel::getBroadcasterID, &CTesselChannel::setBroadcasterID);
    field(&CTesselChannel::getTerrestrialBroadcasterID,
          &CTesselChannel::setTerrestrialBroadcasterID);
    // The sizes are compared first: memcmp runs only when they are equal, so one size bounds the
    // reads of both arrays.
    if (r->getAffiliationIdNum() != s->getAffiliationIdNum() ||
        std::memcmp(r->getAffiliationId(), s->getAffiliationId(), s->getAffiliationIdNum()) != 0) {
      r->setAffiliationId(s->getAffiliationId(), s->getAffiliationIdNum());
      changed = true;
    }
    field(&CTesselChannel::getSiPrimeTsID, &CTesselChannel::setSiPrimeTsID);
  }
  field(&CTesselChannel::get3DigitalNumber, &CTesselChannel::set3DigitalNumber);
  if (type == TesselBroadcastType_TERRESTRIAL)
    field(&CTesselChannel::getRemoteControlNumber, &CTesselChannel::setRemoteControlNumber);
  field(&CTesselChannel::getPhysicalFrequency, &CTesselChannel::setPhysicalFrequency);
  if (r->getTsNameLength() != s->getTsNameLength() ||
      std::memcmp(r->getTSName(), s->getTSName(), s->getTsNameLength()) != 0) {
    r->setTSName(s->getTSName(), s->getTsNameLength());
    changed = true;
  }
  // Names wait for the actual SDT and, outside terrestrial and mobile multimedia broadcasts, for
  // the other SDT as well. With just kSdtActualTaken set, a terrestrial record can already be
  // renamed.
  const bool names =
      (progress & CCoreAribServiceScanner::kSdtActualTaken) &&
      ((progress & CCoreAribServiceScanner::kSdtOtherTaken) ||
       type == TesselBroadcastType_TERRESTRIAL || type == TesselBroadcastType_MOBILE_MULTIMEDIA);
  // A scanned record without a name keeps the stored one.
  if (names && s->getServiceNameLength() != 0 &&
      (r->getServiceNameLength() != s->getServiceNameLength() ||
       std::memcmp(r->getServiceName(), s->getServiceName(), s->getServiceNameLength()) != 0)) {
    r->setServiceName(s->getServiceName(), s->getServiceNameLength());
    changed = true;
  }
  return changed;
}

}  // namespace

// ---- CTesselLiveStream

long CTesselLiveStream::getEmergencyServiceID(unsigned short**) { return layer::kNotSupported; }

long CTesselLiveStream::queryPresentationInterface(ITesselPresentation** out) {
  return CTesselBaseStream::handOut(delegate_.presentation(), out);
}

long CTesselLiveStream::queryStreamInformationInterface(ITesselStreamInformation** out) {
  return CTesselBaseStream::handOut<ITesselStreamInformation>(delegate_.streamInformation(), out);
}

long CTesselLiveStream::queryRecorderInterface(ITesselRecorder** out) {
  return CTesselBaseStream::handOut<ITesselRecorder>(delegate_.recorder(), out);
}

// ---- CTesselLiveStreamDelegate

CTesselLiveStreamDelegate::~CTesselLiveStreamDelegate() { finalize(); }

long CTesselLiveStreamDelegate::initialize(CTesselStatus* status, ICoreFactory* factory,
                                           CUNotificationCenter* center,
                                           ITesselPresentation* presentation,
                                           CTesselStreamInformation* streamInformation,
                                           ITesselLiveStream* owner) {
  long r = initializeBase(status, factory, center, presentation, streamInformation);
  if (layer::failed(r)) return r;
  // These four may be null without failing the call, since the methods that use them test them. A
  // missing TOT receiver or board makes startStream() fail with kNotExist; missing storage makes a
  // selection fail with kWrongState.
  tuner_ = component<ICoreAribTuner>(factory, 1);
  storage_ = component<ICoreAribServiceDataStorage>(factory, 4);
  tot_ = component<ICoreAribTotReceiver>(factory, 10);
  board_ = component<ICoreAribBoard>(factory, 17);
  recorder_ = new (std::nothrow) CTesselRecorder(status);
  // A failure from here on leaves the earlier parts in place; finalize(), which the destructor
  // also calls, takes down whatever exists.
  if (!recorder_) return layer::kNoMemory;
  r = recorder_->initialize(factory);
  if (layer::failed(r)) return r;
  // The notifications name the owning stream as their sender, not this delegate. The last two
  // start with type 0 because each serves several kinds and gets its type just before a post.
  const void* sender = owner;
  selected_note_ = CUNotification(sender, TesselNotificationType_ServiceSelected, 0);
  error_note_ = CUNotification(sender, TesselNotificationType_BroadcastError, 0);
  info_note_ = CUNotification(sender, TesselNotificationType_ChannelInformation, 0);
  pat_note_ = CUNotification(sender, 0, 0);
  upkeep_note_ = CUNotification(sender, 0, 0);
  program_scanner_.reset(new (std::nothrow) CTesselLiveProgramScanner);
  if (!program_scanner_) return layer::kNoMemory;
  return program_scanner_->initialize(factory);
}

// Can be called again: each pointer is tested before use and cleared afterwards, so the
// destructor's call after an explicit one finds nothing left to do.
long CTesselLiveStreamDelegate::finalize() {
  // The handlers go first, so that no event reaches what follows.
  finalizeBase();
  if (program_scanner_) program_scanner_->finalize();
  program_scanner_.reset();
  if (recorder_) {
    recorder_->finalize();
    recorder_->release();
    recorder_ = nullptr;
  }
  tuner_ = nullptr;
  storage_ = nullptr;
  tot_ = nullptr;
  board_ = nullptr;
  return layer::kOk;
}

void CTesselLiveStreamDelegate::post(CUNotification& note, uint32_t value) {
  note.setValue(value);
  if (center_) center_->postNotification(&note);
}

long CTesselLiveStreamDelegate::startStream(bool keepChannelList, bool epgScan) {
  if (!status_ || !program_scanner_) return layer::kNotExist;
  // A refused start leaves the activity that runs alone.
  long r = status_->setTesselStatusToStart();
  if (layer::failed(r)) return r;
  {
    // An empty baseline makes the first PAT of the run report its special services as added.
    CLLocker g(&pat_lock_);
    pat_count_ = 0;
  }
  TesselBroadcastType type;
  {
    CLLocker g(&channel_lock_);
    type = broadcast_type_;
  }
  program_scanner_->setBroadcastType(type);
  // The result is ignored on purpose of the flow: a program scan that cannot start does not keep
  // the stream from starting.
  if (epgScan) startEpgScan();
  r = tot_ ? static_cast<long>(tot_->startReceive()) : layer::kNotExist;
  if (!layer::failed(r)) r = board_ ? static_cast<long>(board_->startBIT()) : layer::kNotExist;
  if (!layer::failed(r)) {
    // Set before the base starts, because the scanner may post as soon as it runs, and list upkeep
    // is skipped while the flag is false.
    keep_channel_list_ = keepChannelList;
    r = startStreamBase();
  }
  if (layer::failed(r)) {
    // Takes back the status change and whatever was started. The caller gets the error that caused
    // this, not the result of the stop.
    stopStream();
    return r;
  }
  return layer::kOk;
}

long CTesselLiveStreamDelegate::stopStream() {
  {
    CLLocker g(&pat_lock_);
    pat_count_ = 0;
  }
  // Cleared before the components stop, so scanner events arriving from now on leave the stored
  // list alone.
  keep_channel_list_ = false;
  stopStreamBase();
  if (board_) board_->stopBIT();
  if (tot_) tot_->stopReceive();
  long r = layer::kOk;
  // The exchange lets the program scan be stopped once, even if stopStream() is called again. Its
  // result is the one returned; those of the other stops are not looked at.
  if (epg_scan_.exchange(false) && program_scanner_) r = program_scanner_->stop();
  if (status_) status_->setTesselStatusToStop();
  // Bits left from this run would let the next one merge fields whose tables it has not received
  // yet.
  progress_ = 0;
  return r;
}

long CTesselLiveStreamDelegate::selectChannel(const TesselChannelSelectInfo& info,
                                              TesselChannelSelectCallback callback, void* context) {
  if (!service_) return layer::kNotExist;
  // The running service stops before the request is resolved, so a request that cannot be resolved
  // leaves it stopped, with channel_ unchanged.
  long r = stopServiceForSelection();
  if (layer::failed(r)) return r;
  CTesselChannel channel;
  AdditionalChannelInformation additional{0, 0};
  r = determineServiceBy(info, &channel, &additional);
  if (layer::failed(r)) return r;
  {
    // Recorded before the tuner and service are set, so that events they cause are handled with
    // the new channel and type.
    CLLocker g(&channel_lock_);
    channel_ = channel;
    broadcast_type_ = static_cast<TesselBroadcastType>(info.broadcastType);
  }
  callback_ = callback;
  callback_context_ = context;
  if (!tuner_) return layer::kNotExist;
  r = static_cast<long>(
      tuner_->setChannel(static_cast<TesselBroadcastType>(info.broadcastType), &channel, false));
  if (layer::failed(r)) return r;
  return static_cast<long>(service_->setService(&channel, &additional));
}

long CTesselLiveStreamDelegate::determineServiceBy(const TesselChannelSelectInfo& info,
                                                   CTesselChannel* channel,
                                                   AdditionalChannelInformation* additional) {
  if (!channel || !additional) return layer::kNullArgument;
  if (!storage_ || !factory_) return layer::kWrongState;
  const auto type = static_cast<TesselBroadcastType>(info.broadcastType);
  const TesselStandard standard = factory_->getTesselStandard();
  {
    // Start from the current selection: fields not set from a found record keep their present
    // values, while the kinds that build a channel themselves clear it first.
    CLLocker g(&channel_lock_);
    *channel = channel_;
  }
  if (storage_->lock(type) != 0) return layer::kWrongState;
  // An empty list is no list: nothing was stored for the broadcast type.
  IUList* list = storage_->getChannelList(type);
  // This test comes before the kind is looked at, so kSelectDirect needs a stored list too,
  // although it does not search it. The lock is released by hand on each path out.
  if (!list || list->getSize() == 0) {
    storage_->unlock(type);
    return layer::kWrongState;
  }
  const CTesselChannel* found = nullptr;
  // Relies on the order of the enum: kinds 0 to 2 search the list, 3 skips the search, and higher
  // values are refused as unknown.
  if (info.kind <= zeph::layer::kSelectFrequency) {
    for (const CTesselChannel* c : listElements<CTesselChannel>(list)) {
      if (!c) continue;
      // The first match wins. A service id uses the low 16 bits of the key, so 0x10408 finds
      // 0x0408. A frequency match passes over one-segment services and does not compare the second
      // key.
      const bool match =
          info.kind == zeph::layer::kSelectThreeDigitNumber
              ? c->get3DigitalNumber() == info.key && c->getBranchNumber() == info.secondKey
          : info.kind == zeph::layer::kSelectServiceId
              ? c->getServiceID() == (info.key & 0xFFFF)
              : c->getPhysicalFrequency() == info.key && !c->isOneSegmentBroadcast(standard);
      if (match) {
        found = c;
        break;
      }
    }
  } else if (info.kind != zeph::layer::kSelectDirect) {
    storage_->unlock(type);
    return layer::kUnknownSelection;
  }
  if (found) {
    // Copied while the lock is held, as found points into the stored list.
    channel->setNetworkID(found->getNetworkID());
    channel->setTransportStreamID(found->getTransportStreamID());
    channel->setServiceID(found->getServiceID());
    channel->setServiceType(found->getServiceType());
    channel->setBroadcasterID(found->getBroadcasterID());
    channel->setSiPrimeTsID(found->getSiPrimeTsID());
    channel->set3DigitalNumber(found->get3DigitalNumber());
    channel->setBranchNumber(found->getBranchNumber());
    channel->setRemoteControlNumber(found->getRemoteControlNumber());
    channel->setPhysicalFrequency(found->getPhysicalFrequency());
    channel->setTSName(found->getTSName(), found->getTsNameLength());
    channel->setServiceName(found->getServiceName(), found->getServiceNameLength());
    *additional = {static_cast<uint8_t>(found->isOneSegmentBroadcast(standard) ? 1 : 0), 0};
    storage_->unlock(type);
    return layer::kOk;
  }
  storage_->unlock(type);
  switch (info.kind) {
    case zeph::layer::kSelectFrequency:
      // No stored record matched the frequency, so the channel is built from the request alone:
      // service id 0, an unknown type, and the TS id from the low half of the second key.
      channel->clear();
      channel->setPhysicalFrequency(info.key);
      channel->setServiceID(0);
      channel->setServiceType(TesselServiceType_Unknown);
      channel->setTransportStreamID(static_cast<unsigned short>(info.secondKey & 0xFFFF));
      *additional = {0, 0};
      return layer::kOk;
    case zeph::layer::kSelectDirect: {
      channel->clear();
      channel->setPhysicalFrequency(info.key);
      // The second key packs both ids: 0x04087FE0 gives service id 0x0408 and TS id 0x7FE0.
      const auto sid = static_cast<unsigned short>(info.secondKey >> 16);
      TesselServiceType serviceType;
      if (type == TesselBroadcastType_MOBILE_MULTIMEDIA) {
        serviceType = TesselServiceType_TypeC2;
      } else if (sid != 0) {
        serviceType = TesselServiceType_Unknown;
        // Within this range two bits of the id decide the type: 0x0408 & 0x180 is 0, so digital
        // TV; 0x0588 & 0x180 is 0x180, so data. Ids outside it stay unknown.
        if (sid >= 0x0400 && sid <= 0xFFEF)
          serviceType = (sid & 0x180) == 0 ? TesselServiceType_DigitalTV : TesselServiceType_Data;
      } else {
        // Without a service id there are no bits to judge by, so the request's one-segment flag
        // picks the type.
        serviceType = info.oneSegment ? TesselServiceType_Data : TesselServiceType_DigitalTV;
      }
      channel->setServiceID(sid);
      channel->setServiceType(serviceType);
      channel->setTransportStreamID(static_cast<unsigned short>(info.secondKey & 0xFFFF));
      *additional = {info.oneSegment, 0};
      return layer::kOk;
    }
    default:
      // Number and service id requests end here when nothing matched: unlike the two kinds above,
      // they carry no frequency to tune to.
      return layer::kNotInChannelList;
  }
}

long CTesselLiveStreamDelegate::getChannels(CTesselChannel* out, unsigned int& count) {
  if (!scanner_) return layer::kNotExist;
  // A null out with count 0 asks for the size: count is set, and the result is kNullArgument if
  // there are records and kOk if there are none.
  if (!out && count != 0) return layer::kNullArgument;
  unsigned int frequency;
  TesselBroadcastType type;
  {
    CLLocker g(&channel_lock_);
    frequency = channel_.getPhysicalFrequency();
    type = broadcast_type_;
  }
  // The scanner's merge rewrites its records on its timer thread: copy them under its lock.
  scanner_->lock();
  const auto records = listElements<CTesselChannel>(scanner_->list());
  unsigned int i = 0;
  for (const CTesselChannel* c : records) {
    // count is the capacity on entry and the full size on return. With 5 records and room for 3,
    // three are copied, count becomes 5 and the result is kNullArgument.
    if (!c || i >= count) continue;
    out[i] = *c;
    if (type == TesselBroadcastType_TERRESTRIAL) out[i].setPhysicalFrequency(frequency);
    ++i;
  }
  scanner_->unlock();
  const auto size = static_cast<unsigned int>(records.size());
  const bool fits = size <= count;
  count = size;
  return fits ? layer::kOk : layer::kNullArgument;
}

long CTesselLiveStreamDelegate::getError() {
  return service_ ? static_cast<long>(service_->getError()) : layer::kNotExist;
}

long CTesselLiveStreamDelegate::startEpgScan() {
  if (!program_scanner_) return layer::kNotExist;
  unsigned short tsid;
  {
    CLLocker g(&channel_lock_);
    tsid = channel_.getTransportStreamID();
  }
  const long r = program_scanner_->start(tsid);
  // Set even when the start failed, so stopStream() calls the program scanner's stop() in that
  // case too.
  epg_scan_ = true;
  return r;
}

long CTesselLiveStreamDelegate::registerProgramTable(ITesselProgramTable* table, bool other) {
  if (!status_ || !program_scanner_) return layer::kNotExist;
  eTesselStatus s;
  const long r = status_->getTesselStatus(&s);
  // The status just has to be readable here; its value is not tested. Unregistering a table, in
  // contrast, requires the idle status.
  if (layer::failed(r)) return r;
  return program_scanner_->registerTable(table, other);
}

long CTesselLiveStreamDelegate::unregisterProgramTable(ITesselProgramTable* table) {
  if (!status_ || !program_scanner_) return layer::kNotExist;
  eTesselStatus s;
  const long r = status_->getTesselStatus(&s);
  if (layer::failed(r)) return r;
  if (s != eTesselStatus_Idle) return layer::kWrongState;
  return program_scanner_->unregisterTable(table);
}

// ---- events

void CTesselLiveStreamDelegate::serviceNotification(IUNotification* n) {
  if (!service_) return;
  if (n->getType() == CCoreAribService::NOTIFY_PAT) {
    updatePAT();
    return;
  }
  if (n->getType() != CCoreAribService::NOTIFY_STATE) return;
  const int32_t state = service_->getCurrentState();
  if (state == CCoreAribService::STATE_PLAYING) {
    // The notice carries the PCR PID of the service that now plays.
    post(selected_note_, service_->getPcrPid());
  } else if (state == CCoreAribService::STATE_NOT_FOUND) {
    uint32_t value = n->getValue();
    bool locked = true;
    // A service not found while the tuner is unlocked is reported as missing synchronisation. If
    // the query fails, the value from the service's own notification is kept.
    if (tuner_ && tuner_->getSyncState(locked) == 0 && !locked)
      value = static_cast<uint32_t>(layer::kNotSynchronised);
    post(error_note_, value);
  }
}

void CTesselLiveStreamDelegate::updatePAT() {
  unsigned short services[kMaxPatServices];
  unsigned int count = kMaxPatServices;
  const uint32_t r = service_->getServicesInPAT(services, &count);
  // A result with both top bits set is treated as a failure, and the previous PAT stays as the
  // baseline.
  if ((r & 0xC0000000u) == 0xC0000000u) return;
  // Clamped because count bounds the reads of services and the copy into pat_services_ below.
  count = std::min(count, kMaxPatServices);
  TesselBroadcastType type;
  {
    CLLocker g(&channel_lock_);
    type = broadcast_type_;
  }
  CLLocker g(&pat_lock_);
  // The storage lock is taken inside pat_lock_, and both are held while the notices are posted.
  // Without the stored list no service type is known, so nothing is reported, but the baseline
  // still moves on.
  const bool locked = storage_ && storage_->lock(type) == 0;
  IUList* list = locked ? storage_->getChannelList(type) : nullptr;
  auto report = [&](unsigned short id, uint32_t kind) {
    const CTesselChannel* c = list ? findService(list, id) : nullptr;
    if (c && isSpecial(c)) {
      pat_note_.setType(kind);
      post(pat_note_, id);
    }
  };
  // The lists are compared both ways: going from {101, 102} to {102, 103} reports 101 as removed
  // and 103 as added, provided the stored list gives them a special type.
  for (unsigned int i = 0; i < pat_count_; ++i)
    if (!contains(services, count, pat_services_[i]))
      report(pat_services_[i], TesselNotificationType_SpecialServiceRemoved);
  for (unsigned int i = 0; i < count; ++i)
    if (!contains(pat_services_, pat_count_, services[i]))
      report(services[i], TesselNotificationType_SpecialServiceAdded);
  std::copy(services, services + count, pat_services_);
  pat_count_ = count;
  if (locked) storage_->unlock(type);
}

void CTesselLiveStreamDelegate::serviceScannerNotification(IUNotification* n) {
  if (n->getType() != 0 || !service_) return;
  const uint32_t value = n->getValue();
  const int32_t state = service_->getCurrentState();
  // Progress is passed on whether or not the channel list is kept, but just while the service is
  // tuning or playing.
  if (state == CCoreAribService::STATE_TUNING || state == CCoreAribService::STATE_PLAYING)
    post(info_note_, value);
  if (!keep_channel_list_) return;
  // fetch_or returns the old bits, so the new ones are joined again for the local copy. A NIT bit
  // from an earlier notification therefore still counts when a later one brings other bits.
  const uint32_t progress = progress_.fetch_or(value) | value;
  if (!(progress & CCoreAribServiceScanner::kNitTaken) || !storage_ || !scanner_) return;

  TesselBroadcastType type;
  unsigned int frequency;
  {
    CLLocker g(&channel_lock_);
    type = broadcast_type_;
    frequency = channel_.getPhysicalFrequency();
  }
  if (storage_->lock(type) != 0) return;
  IUList* stored = storage_->getChannelList(type);
  if (!stored) {
    storage_->unlock(type);
    return;
  }
  // The scanner posts under its list lock: its records stay as they are meanwhile.
  const auto scanned = listElements<CTesselChannel>(scanner_->list());
  IdList updated, added, removed;
  for (CTesselChannel* s : scanned) {
    if (!s) continue;
    // For these types the scanned record takes the selected channel's frequency before the merge,
    // which would otherwise copy the scanner's own value into the stored record.
    if (type == TesselBroadcastType_TERRESTRIAL || type == TesselBroadcastType_MOBILE_MULTIMEDIA)
      s->setPhysicalFrequency(frequency);
    auto* r = const_cast<CTesselChannel*>(findService(stored, s->getServiceID()));
    if (!r) {
      // Just noted for now: the stored list is being compared under its lock, and services are
      // added after it is released.
      added.add(s->getServiceID());
      continue;
    }
    if (mergeRecord(r, s, progress, type)) updated.add(r->getServiceID());
  }
  // A stored record is gone when the scanned records of its network no longer list it; an
  // empty scan (a NIT without services) tells nothing of any network.
  std::vector<CTesselChannel> gone;
  if (!scanned.empty()) {
    for (const CTesselChannel* r : listElements<CTesselChannel>(stored)) {
      if (!r) continue;
      bool kept = false;
      for (const CTesselChannel* s : scanned) {
        if (s &&
            (s->getServiceID() == r->getServiceID() || s->getNetworkID() != r->getNetworkID())) {
          kept = true;
          break;
        }
      }
      // Past the limit a record is neither removed nor reported, so both lists stay equal in
      // length and a later notification can take up the rest.
      if (!kept && removed.count < kMaxListIds) {
        removed.add(r->getServiceID());
        // Keep a copy, because a pointer into the stored list must not be used once its lock is
        // released.
        gone.push_back(*r);
      }
    }
  }
  storage_->unlock(type);
  for (const CTesselChannel& c : gone) storage_->remove(type, &c);
  // The id leads back to the full scanned record, which is what gets stored; the break keeps one
  // noted id from storing two records.
  for (unsigned int i = 0; i < added.count; ++i)
    for (const CTesselChannel* s : scanned)
      if (s && s->getServiceID() == added.ids[i]) {
        storage_->add(type, s);
        break;
      }
  // Posted after the storage has been changed and unlocked, so an observer that reads the list on
  // a notice finds the change in place. Updates go out first, then additions, then removals, one
  // notice for each id.
  for (auto [list, kind] : {std::pair{&updated, TesselNotificationType_ChannelUpdated},
                            std::pair{&added, TesselNotificationType_ChannelAdded},
                            std::pair{&removed, TesselNotificationType_ChannelRemoved}}) {
    upkeep_note_.setType(kind);
    for (unsigned int i = 0; i < list->count; ++i) post(upkeep_note_, list->ids[i]);
  }
}
