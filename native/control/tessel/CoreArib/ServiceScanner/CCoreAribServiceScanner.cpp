/*
 * Turns NIT, SDT and BIT section events into channel records. The listener fetches the section
 * behind an event and hands it to nitStep, sdtStep or bitStep, which refill a list under
 * list_lock_ and set a flag when done. On each timer tick mergeStep copies names and broadcaster
 * data from the SDT and BIT lists into the NIT list, the one list() returns. An SDT or BIT flag
 * stays set until its data could be merged, so the tables may arrive in any order. init() must
 * succeed before start(), and fin() stops a running scan before it frees the lists.
 */
#include "CCoreAribServiceScanner.h"

#include <new>

#include "native/control/tessel/Core/CCoreAribFactory.h"
#include "native/control/tessel/Core/CoreResult.h"
#include "native/control/tessel/CoreArib/CoreAribComponentUtil.h"
#include "native/control/tessel/CoreArib/SectionServer/CPsiTables.h"
#include "native/control/tessel/CoreArib/SectionServer/CSdtManager.h"
#include "native/control/tessel/CoreArib/SectionServer/CSectionServer.h"
#include "native/control/tessel/CoreArib/SectionServer/CSiTables.h"
#include "native/control/tessel/CoreArib/SectionServer/ListWalk.h"
#include "native/control/tessel/lib/descriptor/CDescriptor.h"

namespace core = zeph::core;

const CCoreComponentType CCoreAribServiceScanner::s_componentType_{0, 3,
                                                                   "CoreArib::ServiceScanner"};

namespace {

// Starting value handed to getSectionType, so the listener never switches on an uninitialised
// variable.
constexpr TesselSectionType kNoSectionType = static_cast<TesselSectionType>(35);

// Decides whether SDT_OTHER is subscribed; subscribeAll and unsubscribe must both ask it, or their
// subscriptions would no longer pair up.
bool satellite(TesselBroadcastType type) {
  return type == TesselBroadcastType_BS || type == TesselBroadcastType_CS;
}

// The record's kind of an ARIB service_type; false for a type the list leaves out.
bool serviceType(unsigned char type, TesselServiceType* out) {
  // A service whose type has no row here gets no channel record, since nitStep skips it.
  static constexpr struct {
    unsigned char arib;
    TesselServiceType type;
  } kTypes[] = {{0x01, TesselServiceType_DigitalTV},
                {0x02, TesselServiceType_DigitalAudio},
                {0xC0, TesselServiceType_Data},
                {0xA1, TesselServiceType_SpecialVideo},
                {0xA2, TesselServiceType_SpecialAudio},
                {0xA3, TesselServiceType_SpecialData},
                {0xA4, TesselServiceType_Engineering},
                {0xA5, TesselServiceType_PromotionVideo},
                {0xA6, TesselServiceType_PromotionAudio},
                {0xA7, TesselServiceType_PromotionData},
                {0xA8, TesselServiceType_AdvanceStorageData},
                {0xA9, TesselServiceType_StorageOnlyData},
                {0xAA, TesselServiceType_BookmarkListData},
                {0xC2, TesselServiceType_TypeC2}};
  for (const auto& t : kTypes) {
    if (t.arib == type) {
      *out = t.type;
      return true;
    }
  }
  // *out is left untouched here, so the caller may read it only after a true result.
  return false;
}

// Appends a record the list then owns; the append's error or 0xC003000A.
uint32_t append(CUList* list, const CTesselChannel& record) {
  std::unique_ptr<CTesselChannel> copy(new (std::nothrow) CTesselChannel(record));
  if (!copy) return core::kNoMemory;
  // The list takes ownership only when the append returns 0; on an error the unique_ptr still
  // holds the copy and frees it.
  const uint32_t r = list->addObjectAtLast(copy.get());
  if (r == 0) copy.release();
  return r;
}

}  // namespace

// ---- listener

uint32_t CCoreAribServiceScanner::CCoreAribServiceScannerSectionEventListener::update(
    ISectionManager* manager, unsigned short ext, unsigned char) {
  // A failed query ends the event quietly: every path returns kOk, and the lists keep what an
  // earlier section gave them.
  TesselSectionType type = kNoSectionType;
  if (!manager || core::failed(manager->getSectionType(&type))) return core::kOk;
  switch (type) {
    case TesselSectionType_NIT: {
      const CNit* nit = nullptr;
      if (!core::failed(manager->getSection(&nit)) && nit) owner_->nitStep(nit);
      break;
    }
    case TesselSectionType_SDT_ACTUAL:
    case TesselSectionType_SDT_OTHER: {
      // The entry of this event's transport stream (the actual SDT), or every entry held.
      const CSdt** sdts = nullptr;
      unsigned int count = 0;
      const unsigned short id = type == TesselSectionType_SDT_ACTUAL ? ext : 0;
      // With id 0 the query below would ask for every entry held, so an actual SDT event that
      // carries ext 0 is dropped.
      if (type == TesselSectionType_SDT_ACTUAL && id == 0) break;
      if (!core::failed(manager->getSection(&sdts, &count, id, 0)) && sdts && count > 0)
        owner_->sdtStep(sdts, type == TesselSectionType_SDT_ACTUAL ? 1 : count,
                        type == TesselSectionType_SDT_ACTUAL);
      break;
    }
    case TesselSectionType_BIT: {
      const CBit* bit = nullptr;
      if (!core::failed(manager->getSection(&bit)) && bit) owner_->bitStep(bit);
      break;
    }
    default:
      break;
  }
  return core::kOk;
}

// ---- life cycle

CCoreComponentBase* CCoreAribServiceScanner::create(CCoreAribFactory* factory,
                                                    CSectionServer* server) {
  return new (std::nothrow) CCoreAribServiceScanner(factory, server);
}

CCoreAribServiceScanner::CCoreAribServiceScanner(CCoreAribFactory* factory, CSectionServer* server)
    : CCoreComponentBase(s_componentType_, &CCoreAribServiceScannerInterface::createInterface,
                         &CCoreAribServiceScannerInterface::destroyInterface),
      factory_(factory),
      server_(server) {}

// Running fin() again after an explicit fin() finds running_ false and timer_ and the lists null,
// so this class's part of it has nothing left to do.
CCoreAribServiceScanner::~CCoreAribServiceScanner() { fin(); }

uint32_t CCoreAribServiceScanner::init() {
  uint32_t r = CCoreComponentBase::init();
  if (core::failed(r)) return r;
  // The list lock is held to the end of init(), so no step can see a half-built set of lists. An
  // allocation failure leaves the members created so far in place for fin() to release.
  CLLocker lock(&list_lock_);
  for (auto* l : {&nit_list_, &sdt_actual_list_, &sdt_other_list_, &bit_list_}) {
    l->reset(new (std::nothrow) CUList);
    if (!*l || (*l)->initialize(true) != 0) return core::kNoMemory;
  }
  center_.reset(new (std::nothrow) CUNotificationCenter);
  timer_.reset(new (std::nothrow) CLTimer);
  if (!center_ || center_->initialize(2, 0) != 0 || !timer_ || timer_->initialize() != 0)
    return core::kNoMemory;
  // The index of a notification is also its key, which is what lets post() pick the object by key.
  // The base init() has to come first, because the sender is the interface object.
  for (uint32_t key = 0; key < 2; ++key) {
    notifications_[key].setSender(getInterface());
    notifications_[key].setType(key);
  }
  return core::kOk;
}

uint32_t CCoreAribServiceScanner::fin() {
  // The order matters: subscriptions and timer end before the lists go away, because the steps and
  // the merge work on them.
  if (isRunnig()) stop();
  if (timer_) {
    if (timer_->isActive()) timer_->stop();
    timer_->finalize();
    timer_.reset();
  }
  {
    // Waits for a step that is still inside the list lock; one that enters later finds its list
    // null and returns.
    CLLocker lock(&list_lock_);
    center_.reset();
    nit_list_.reset();
    sdt_actual_list_.reset();
    sdt_other_list_.reset();
    bit_list_.reset();
  }
  return CCoreComponentBase::fin();
}

bool CCoreAribServiceScanner::isRunnig() {
  CLLocker lock(&state_lock_);
  return running_;
}

// Null before init() and after fin(). The scanner keeps ownership, so the pointer must not be used
// past fin().
IUNotificationCenter* CCoreAribServiceScanner::getNotificationCenter() { return center_.get(); }

// Each key has one notification object whose value is overwritten per post. The callers hold the
// list lock, which keeps two posts from mixing and means observers are called with that lock held.
void CCoreAribServiceScanner::post(uint32_t key, uint32_t value) {
  if (!center_) return;
  notifications_[key].setValue(value);
  center_->postNotification(&notifications_[key]);
}

void CCoreAribServiceScanner::setFlag(uint8_t flag) {
  CLLocker lock(&flag_lock_);
  flags_ |= flag;
}

// Returns the state from before the clearing: with flags_ at 3, taking flag 1 with clear returns
// true and leaves 2. With clear false it only looks, which lets mergeStep keep a flag for the next
// tick.
bool CCoreAribServiceScanner::takeFlag(uint8_t flag, bool clear) {
  CLLocker lock(&flag_lock_);
  const bool set = (flags_ & flag) != 0;
  if (clear) flags_ &= static_cast<uint8_t>(~flag);
  return set;
}

// ---- start and stop

uint32_t CCoreAribServiceScanner::subscribeAll(TesselBroadcastType type, int* done) {
  const TesselSectionType types[] = {TesselSectionType_NIT, TesselSectionType_SDT_ACTUAL,
                                     TesselSectionType_SDT_OTHER, TesselSectionType_BIT};
  *done = 0;
  for (TesselSectionType t : types) {
    // A skipped type still counts, so *done is a position in the array and not a number of
    // subscriptions. If the BIT fails on a terrestrial scan, *done is 3 although two subscriptions
    // were made.
    if (t == TesselSectionType_SDT_OTHER && !satellite(type)) {
      ++*done;
      continue;
    }
    const uint32_t r = server_->subscribe(t, &listener_, 0);
    if (core::failed(r)) return r;
    ++*done;
  }
  return core::kOk;
}

void CCoreAribServiceScanner::unsubscribe(TesselBroadcastType type, int done) {
  const TesselSectionType types[] = {TesselSectionType_NIT, TesselSectionType_SDT_ACTUAL,
                                     TesselSectionType_SDT_OTHER, TesselSectionType_BIT};
  // Walks the first done entries of the same array, in the same order, as subscribeAll and skips
  // the same type. Both arrays must stay identical; stop() passes 4 to cover all of them.
  for (int i = 0; i < done; ++i) {
    if (types[i] == TesselSectionType_SDT_OTHER && !satellite(type)) continue;
    server_->unsubscribe(types[i], &listener_, 0);
  }
}

uint32_t CCoreAribServiceScanner::start(TesselBroadcastType type) {
  {
    CLLocker state(&state_lock_);
    if (running_) return core::kWrongState;
  }
  {
    CLLocker lock(&list_lock_);
    // Without lists, as before init() or after fin(), a scan cannot start.
    if (!nit_list_) return core::kWrongState;
    for (auto* l : {&nit_list_, &sdt_actual_list_, &sdt_other_list_, &bit_list_})
      (*l)->clearAllObjects();
    // type_ is set before the timer and the subscriptions start, because the steps and the merge
    // choose their rules by it.
    type_ = type;
  }
  {
    CLLocker lock(&flag_lock_);
    // Drops flags left by an earlier scan, whose lists have just been emptied.
    flags_ = 0;
  }
  // The timer may tick before the first section arrives; mergeStep then finds the NIT list empty
  // and changes nothing.
  uint32_t r = timer_->start(kMergePeriodMs, &CCoreAribServiceScanner::onTimer, this);
  if (core::failed(r)) return r;
  int done = 0;
  r = subscribeAll(type, &done);
  if (core::failed(r)) {
    // Nothing of a failed start stays behind.
    unsubscribe(type, done);
    timer_->stop();
    return r;
  }
  CLLocker state(&state_lock_);
  running_ = true;
  return core::kOk;
}

// Stopping an idle scanner succeeds. The lists are not emptied here, so the records stay readable
// until the next start() or fin().
uint32_t CCoreAribServiceScanner::stop() {
  TesselBroadcastType type;
  {
    CLLocker state(&state_lock_);
    if (!running_) return core::kOk;
    running_ = false;
  }
  {
    CLLocker lock(&list_lock_);
    // The type is copied out so that the list lock is free again during the calls below; the steps
    // and the merge take that same lock.
    type = type_;
  }
  unsubscribe(type, 4);
  return timer_->stop();
}

// Hands out the scanner's own list, not a copy. Callers hold lock() while they read it, because
// nitStep empties and refills it and mergeStep changes its records in place.
IUList* CCoreAribServiceScanner::list() { return nit_list_.get(); }
uint32_t CCoreAribServiceScanner::lock() {
  // While a caller holds this lock, section steps and merges wait, so it should be held briefly.
  return list_lock_.lock() ? core::kOk : core::kWrongState;
}
uint32_t CCoreAribServiceScanner::unlock() {
  list_lock_.unlock();
  return core::kOk;
}

uint32_t CCoreAribServiceScanner::setRemoconTable(RemoconTable const* table, unsigned int count) {
  CLLocker lock(&list_lock_);
  // Only the pointer is kept, so the table must stay valid until another one, or null, is set.
  // Records already built keep their numbers; the next NIT uses the new table.
  remocon_ = table;
  // A null table forces the count to 0, which keeps the lookup loop from touching the pointer.
  remocon_count_ = table ? count : 0;
  return core::kOk;
}

// The first entry for a service wins, and 0 means it has none. Call it with the list lock held, as
// nitStep does, since that lock guards the table.
uint32_t CCoreAribServiceScanner::remoteControlNumber(unsigned short serviceId) const {
  for (unsigned int i = 0; i < remocon_count_; ++i)
    if (remocon_[i].serviceId == serviceId) return remocon_[i].remoteControlNumber;
  return 0;
}

// ---- steps

void CCoreAribServiceScanner::nitStep(const CNit* nit) {
  CLLocker lock(&list_lock_);
  if (!nit_list_) return;
  // Each NIT replaces the list as a whole, so names and broadcaster data merged into the old
  // records go with them.
  nit_list_->clearAllObjects();
  const TesselStandard standard = factory_ ? factory_->getTesselStandard() : 0;
  uint32_t error = core::kOk;
  if (type_ == TesselBroadcastType_MOBILE_MULTIMEDIA) {
    CSystemManagementDescriptor d;
    // A mobile multimedia NIT is refused unless its flag is 0 and its identifier is 10. A NIT
    // without this descriptor is accepted.
    if (nit->getDescriptor(&d) == 0 &&
        (d.getBroadcastingFlag() != 0 || d.getBroadcastingIdentifier() != 10))
      error = core::kDownloadRefused;
  }
  unsigned int three_digit = 0;
  // An error found above makes the loop empty, so control goes straight to the failure report at
  // the end.
  const unsigned int entries = error ? 0 : nit->getNumberOfLoopEntities();
  for (unsigned int i = 0; i < entries && !error; ++i) {
    LoopHandle h = kFreshLoopHandle;
    // An unreadable entry ends the walk but is no error: the records built so far are kept and
    // reported as a success.
    if (core::failed(nit->getLoopHandle(i, &h))) break;
    // The values of this transport stream only: an entry without a descriptor has none.
    unsigned int key_id = 0, frequency = 0;
    const unsigned char* ts_name = nullptr;
    uint8_t ts_name_length = 0;
    if (type_ == TesselBroadcastType_TERRESTRIAL) {
      CTsInformationDescriptor d;
      if (nit->getDescriptor(&h, &d) == 0) {
        key_id = d.getRemoteControlKeyId();
        ts_name = d.getTsName(&ts_name_length);
      }
    } else if (type_ == TesselBroadcastType_MOBILE_MULTIMEDIA) {
      CTerrestrialDeliverySystemDescriptor d;
      // The descriptor counts in sevenths of a megahertz and the record in hertz: 1500 becomes
      // 1500 * 1000000 / 7 = 214285714. The product is formed in 64 bits because from 4295 upwards
      // it no longer fits in 32.
      if (nit->getDescriptor(&h, &d) == 0 && d.getNumberOfFrequencies() >= 1)
        frequency = static_cast<unsigned int>(uint64_t{d.getFrequency(0)} * 1000000 / 7);
    } else {
      CSatelliteDeliverySystemDescriptor d;
      if (nit->getDescriptor(&h, &d) == 0)
        frequency = CSatelliteDeliverySystemDescriptor::toFrequency(d.getFrequency(), 0);
    }
    CServiceListDescriptor list;
    if (nit->getDescriptor(&h, &list) != 0) continue;
    const uint32_t services = list.getNumberOfService();
    // A count of 0xFFFFFFFF is treated as no services at all.
    for (uint32_t s = 0; s < services && services != 0xFFFFFFFF; ++s) {
      const unsigned short id = list.getServiceId(s);
      TesselServiceType type;
      if (!serviceType(list.getServiceType(s), &type)) continue;
      // Only ids from 0x8000 to 0x8FFF pass for mobile multimedia: 0x8123 is kept, 0x9000 is
      // skipped.
      if (type_ == TesselBroadcastType_MOBILE_MULTIMEDIA &&
          (id > 0xBFFF || (id & 0xF000) != 0x8000))
        continue;
      CTesselChannel record;
      record.setSignalIntensity(0xFFFFFFFF);
      record.setNetworkID(nit->getOriginalNetworkId(&h));
      record.setTransportStreamID(nit->getTransportStreamId(&h));
      record.setServiceID(id);
      record.setServiceType(type);
      // These broadcaster values stand until mergeStep overwrites them with those of a matching
      // BIT record.
      record.setBroadcasterID(0xFF);
      record.setTerrestrialBroadcasterID(0);
      record.setAffiliationId(nullptr, 0);
      record.setSiPrimeTsID(0xFFFF);
      if (type_ == TesselBroadcastType_TERRESTRIAL) {
        // Standard 0: id 0x0580 with key 1 gives 0 + 10 + 1 + 200 * 3 = 611, and id 0x0400 gives
        // 11. Standard 1: id 0x19 with key 5 gives 1 + 500 + 10 * 3 = 531.
        if (standard == 0)
          three_digit = (id & 7) + 10 * key_id + 1 + 200 * ((id >> 7) & 3);
        else if (standard == 1)
          three_digit = (id & 7) + 100 * key_id + 10 * ((id >> 3) & 3);
        record.setRemoteControlNumber(key_id);
        record.setPhysicalFrequency(0);
        // The name is cut to 20 bytes, and a missing one is passed with length 0.
        record.setTSName(ts_name, ts_name ? std::min<unsigned>(ts_name_length, 20) : 0);
      } else {
        // Outside terrestrial the service id itself serves as the number, and the remote-control
        // number comes from the table given to setRemoconTable.
        three_digit = id;
        record.setRemoteControlNumber(remoteControlNumber(id));
        record.setPhysicalFrequency(frequency);
      }
      record.set3DigitalNumber(three_digit);
      record.setBranchNumber(0);
      error = append(nit_list_.get(), record);
      if (error) break;
    }
  }
  // A failure leaves no partial list: the records go, key 1 carries the error code, and kNitTaken
  // is not set.
  if (error) {
    nit_list_->clearAllObjects();
    post(1, error);
    return;
  }
  setFlag(kNitTaken);
  post(0, kNitTaken);
}

void CCoreAribServiceScanner::sdtStep(const CSdt* const* sdts, unsigned int count, bool actual) {
  CLLocker lock(&list_lock_);
  CUList* list = actual ? sdt_actual_list_.get() : sdt_other_list_.get();
  if (!list) return;
  // The list holds only what this call delivers; entries of an earlier SDT of the same kind are
  // not kept.
  list->clearAllObjects();
  for (unsigned int n = 0; n < count; ++n) {
    const CSdt* sdt = sdts[n];
    if (!sdt) continue;
    const unsigned int entries = sdt->getNumberOfServiceLoopEntities();
    for (unsigned int i = 0; i < entries; ++i) {
      LoopHandle h = kFreshLoopHandle;
      if (core::failed(sdt->getServiceLoopHandle(i, &h))) break;
      CTesselChannel record;
      // The network, transport stream and service ids are the three values by which mergeStep
      // finds the matching NIT record.
      record.setNetworkID(sdt->getOriginalNetworkId());
      record.setTransportStreamID(sdt->getTableIdExtension());
      record.setServiceID(sdt->getServiceId(&h));
      CServiceDescriptor d;
      if (sdt->getDescriptor(&h, &d) == 0) {
        uint8_t length = 0;
        const unsigned char* name = d.getServiceName(&length);
        record.setServiceName(name, name ? std::min<unsigned>(length, 20) : 0);
      }
      const uint32_t r = append(list, record);
      // A failed append discards the whole list and skips setFlag. Should a flag from an earlier
      // SDT still be set, mergeStep sees the size 0 and leaves the NIT records alone.
      if (r) {
        list->clearAllObjects();
        post(1, r);
        return;
      }
    }
  }
  setFlag(actual ? kSdtActualTaken : kSdtOtherTaken);
}

void CCoreAribServiceScanner::bitStep(const CBit* bit) {
  CLLocker lock(&list_lock_);
  if (!bit_list_) return;
  bit_list_->clearAllObjects();
  CSiPrimeTsDescriptor prime;
  // One value for the whole BIT, copied into each service record below; 0xFFFF means the
  // descriptor is absent.
  const unsigned short prime_ts = bit->getDescriptor(&prime) == 0 ? prime.getTSID() : 0xFFFF;
  const unsigned int entries = bit->getNumberOfLoopEntities();
  for (unsigned int i = 0; i < entries; ++i) {
    LoopHandle h = kFreshLoopHandle;
    // Leaves before setFlag, so a BIT cut short here does not itself ask for a merge.
    if (core::failed(bit->getLoopHandle(i, &h))) return;
    CExtendedBroadcasterDescriptor ext;
    const bool has_ext = bit->getDescriptor(&h, &ext) == 0;
    if (has_ext && ext.getBroadcasterType() == 1) {
      CTesselChannel record;
      // Service id 0 marks a record that mergeStep applies to every NIT record, not to a single
      // service.
      record.setServiceID(0);
      record.setBroadcasterID(0xFF);
      record.setTerrestrialBroadcasterID(ext.getTerrestrialBroadcasterId());
      unsigned char ids[CTesselChannel::kAffiliationIdCapacity];
      // Ids beyond the capacity of the array are dropped.
      const unsigned n = std::min<unsigned>(ext.getNumberOfAffiliationIdLoop(),
                                            CTesselChannel::kAffiliationIdCapacity);
      for (unsigned a = 0; a < n; ++a) ids[a] = ext.getAffiliationId(a);
      record.setAffiliationId(ids, n);
      if (append(bit_list_.get(), record)) break;  // out of memory: keep what was read
      continue;
    }
    // The entry's own broadcaster id is used only when it has no extended descriptor; with one of
    // another type the services get 0xFF.
    const unsigned char broadcaster = has_ext ? 0xFF : bit->getBroadcasterId(&h);
    CServiceListDescriptor services;
    if (bit->getDescriptor(&h, &services) != 0) continue;
    const uint32_t count = services.getNumberOfService();
    bool failed = false;
    for (uint32_t s = 0; s < count && count != 0xFFFFFFFF && !failed; ++s) {
      CTesselChannel record;
      record.setServiceID(services.getServiceId(s));
      record.setBroadcasterID(broadcaster);
      record.setSiPrimeTsID(prime_ts);
      failed = append(bit_list_.get(), record) != 0;
    }
    if (failed) break;
  }
  setFlag(kBitTaken);
}

void CCoreAribServiceScanner::onTimer(void* self) {
  // self is the scanner that start() passed to the timer together with this function.
  static_cast<CCoreAribServiceScanner*>(self)->mergeStep();
}

void CCoreAribServiceScanner::mergeStep() {
  CLLocker lock(&list_lock_);
  if (!nit_list_) return;
  takeFlag(kNitTaken, true);
  // The vector holds pointers to the records inside the list, so the writes below change what
  // callers see. The list lock keeps those records alive meanwhile.
  const auto nit = zeph::section::listElements<CTesselChannel>(nit_list_.get());
  auto mergeNames = [&](CUList* from, bool clearFrequency) {
    bool matched = false;
    for (CTesselChannel* s : zeph::section::listElements<CTesselChannel>(from)) {
      for (CTesselChannel* n : nit) {
        // All three ids must agree, as the same service id may occur in another stream or network.
        // The result is true once at least one record matched.
        if (n->getTransportStreamID() != s->getTransportStreamID() ||
            n->getServiceID() != s->getServiceID() || n->getNetworkID() != s->getNetworkID())
          continue;
        n->setServiceName(s->getServiceName(), s->getServiceNameLength());
        if (clearFrequency) n->setPhysicalFrequency(0);
        matched = true;
        break;
      }
    }
    return matched;
  };
  // The flag is only looked at here. If the SDT came before the NIT, or nothing matched, it stays
  // set and the next tick tries again.
  if (takeFlag(kSdtActualTaken, false) && !nit.empty() && sdt_actual_list_->getSize() != 0) {
    // For mobile multimedia, a record matched by the actual SDT has its frequency set to 0, while
    // unmatched ones keep the NIT's frequency.
    if (mergeNames(sdt_actual_list_.get(), type_ == TesselBroadcastType_MOBILE_MULTIMEDIA)) {
      post(0, kSdtActualTaken);
      // Nothing is lost by clearing after the post: the steps set flags under the list lock, which
      // is held here.
      takeFlag(kSdtActualTaken, true);
    }
  }
  if (takeFlag(kSdtOtherTaken, false) && !nit.empty() && sdt_other_list_->getSize() != 0) {
    if (mergeNames(sdt_other_list_.get(), false)) {
      bool named = true;
      // Progress is reported only when every NIT record has a name. Until then the flag stays set
      // and the same merge is repeated on each tick.
      for (CTesselChannel* n : nit) named = named && n->getServiceNameLength() != 0;
      if (named) {
        post(0, kSdtOtherTaken);
        takeFlag(kSdtOtherTaken, true);
      }
    }
  }
  if (takeFlag(kBitTaken, false) && !nit.empty() && bit_list_->getSize() != 0) {
    for (CTesselChannel* b : zeph::section::listElements<CTesselChannel>(bit_list_.get())) {
      for (CTesselChannel* n : nit) {
        // Id 0 matches every NIT record; any other id matches on the service id alone and stops at
        // the first hit. Records are applied in list order, so a later one overwrites an earlier
        // one.
        if (b->getServiceID() != 0 && n->getServiceID() != b->getServiceID()) continue;
        n->setBroadcasterID(b->getBroadcasterID());
        n->setTerrestrialBroadcasterID(b->getTerrestrialBroadcasterID());
        n->setAffiliationId(b->getAffiliationId(), b->getAffiliationIdNum());
        n->setSiPrimeTsID(b->getSiPrimeTsID());
        if (b->getServiceID() != 0) break;
      }
    }
    // Unlike the SDT merges, this one is reported and its flag cleared even if no service matched.
    post(0, kBitTaken);
    takeFlag(kBitTaken, true);
  }
}

// ---- interface object

ICoreComponentBase* CCoreAribServiceScannerInterface::createInterface(
    CCoreComponentBase* component) {
  return core::createInterfaceOf<CCoreAribServiceScannerInterface, CCoreAribServiceScanner>(
      component);
}
uint32_t CCoreAribServiceScannerInterface::destroyInterface(ICoreComponentBase* object) {
  return core::destroyInterfaceObject(object);
}
IUNotificationCenter* CCoreAribServiceScannerInterface::getNotificationCenter() {
  return component_->getNotificationCenter();
}
uint32_t CCoreAribServiceScannerInterface::start(TesselBroadcastType type) {
  return component_->start(type);
}
uint32_t CCoreAribServiceScannerInterface::stop() { return component_->stop(); }
// This is the live list of the scanner, so interface users must bracket their reading with lock()
// and unlock() too.
IUList* CCoreAribServiceScannerInterface::list() { return component_->list(); }
uint32_t CCoreAribServiceScannerInterface::lock() { return component_->lock(); }
uint32_t CCoreAribServiceScannerInterface::unlock() { return component_->unlock(); }
uint32_t CCoreAribServiceScannerInterface::setRemoconTable(RemoconTable const* table,
                                                           unsigned int count) {
  return component_->setRemoconTable(table, count);
}
