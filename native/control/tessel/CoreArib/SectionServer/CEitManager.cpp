/*
 * Collects the EIT sections of one service and one segment (eight consecutive section numbers) and
 * tells observers as they arrive. A received section is sorted by service and segment, checked,
 * then stored by the delegate in slot number % 8, which stacks an event per observer. When that
 * event is delivered, flush copies the slot into a second manager, the shadow, and getSection
 * reads from there, so observers see only delivered sections. Manager and delegate share the
 * buffer lock, which is taken before the observer lock. The schedule variant chains one manager
 * per segment, and the first one takes in the sections for the whole chain.
 */
#include "CEitManager.h"

#include <cstring>
#include <new>

#include "ListWalk.h"
#include "SectionResult.h"
#include "native/control/tessel/SectionParser/DescriptorParser.h"
#include "native/control/tessel/SectionParser/PsiParser.h"
#include "native/control/tessel/SectionParser/SiParser.h"
#include "native/control/tessel/lib/descriptor/CDescriptor.h"

namespace sec = zeph::section;

namespace {

constexpr unsigned short kEitPid = 0x0012;

// What a section type means to a delegate: the table_id to filter on and how many slots of the
// segment it uses.
struct EitKind {
  unsigned char table_id;
  unsigned char maximum;
};

// table_id and sections per manager by section type; 0xFF for the types that are no EIT.
EitKind eitKind(TesselSectionType type) {
  switch (type) {
    case TesselSectionType_EIT_PF_ACTUAL:
      return {0x4E, 2};
    case TesselSectionType_EIT_PF_OTHER:
      return {0x4F, 2};
    case TesselSectionType_L_EIT:
    case TesselSectionType_N_EIT:
    case TesselSectionType_M_EIT:
    case TesselSectionType_W_EIT:
      return {0x4E, 4};
    default:
      break;
  }
  // The enumerators from first to last must stay consecutive and in the order of kScheduleIds,
  // because the distance from the first is the array index: first + 2 gives table 0x58 with 8
  // slots.
  if (type >= TesselSectionType_EIT_SCHEDULE_FIRST && type <= TesselSectionType_EIT_SCHEDULE_LAST) {
    static constexpr unsigned char kScheduleIds[8] = {0x50, 0x51, 0x58, 0x59,
                                                      0x60, 0x61, 0x68, 0x69};
    return {kScheduleIds[type - TesselSectionType_EIT_SCHEDULE_FIRST], 8};
  }
  // The oversized maximum is what makes the delegate's initialize refuse such a type.
  return {0xFF, 0xFF};
}

// service_id and section_number straight from the header, for the cheap rejections.
bool serviceAndNumber(const unsigned char* data, unsigned int length, unsigned short* service,
                      unsigned char* number) {
  return EIT_getServiceId(data, length, service) == 0 &&
         EIT_getSectionNumber(data, length, number) == 0;
}

}  // namespace

// ---- CEit

unsigned short CEit::getServiceId() const {
  unsigned short v = 0;
  EIT_getServiceId(bytes(), size(), &v);
  return v;
}

unsigned short CEit::getTransportStreamId() const {
  unsigned short v = 0;
  EIT_getTransportStreamId(bytes(), size(), &v);
  return v;
}

unsigned short CEit::getOriginalNetworkId() const {
  unsigned short v = 0;
  EIT_getOriginalNetworkId(bytes(), size(), &v);
  return v;
}

unsigned char CEit::getSegmentLastSectionNumber() const {
  unsigned char v = 0;
  EIT_getSegmentLastSectionNumber(bytes(), size(), &v);
  return v;
}

unsigned char CEit::getLastTableId() const {
  unsigned char v = 0;
  EIT_getLastTableId(bytes(), size(), &v);
  return v;
}

unsigned int CEit::getNumberOfLoopEntities() const {
  unsigned int n = 0;
  EIT_getNumberOfEventLoopEntities(bytes(), size(), &n);
  return n;
}

// Checks the index against the number of events before the base class makes a handle for it.
uint32_t CEit::getLoopHandle(unsigned int n, LoopHandle* h) const {
  if (n >= getNumberOfLoopEntities()) return sec::kBadIndex;
  return CSection::getLoopHandle(n, h);
}

unsigned short CEit::getEventId(LoopHandle const* h) const {
  unsigned short v = 0;
  EIT_getEventId(bytes(), size(), index(h), &v);
  return v;
}

// On null *length is not written. The same holds for getDuration.
const unsigned char* CEit::getStartTime(LoopHandle const* h, unsigned char* length) const {
  const unsigned char* field = nullptr;
  unsigned int n = 0;
  if (EIT_getStartTime(bytes(), size(), index(h), &field, &n) != 0) return nullptr;
  if (length) *length = static_cast<unsigned char>(n);
  return field;
}

const unsigned char* CEit::getDuration(LoopHandle const* h, unsigned char* length) const {
  const unsigned char* field = nullptr;
  unsigned int n = 0;
  if (EIT_getDuration(bytes(), size(), index(h), &field, &n) != 0) return nullptr;
  if (length) *length = static_cast<unsigned char>(n);
  return field;
}

unsigned char CEit::getRunningStatus(LoopHandle const* h) const {
  unsigned char v = 0;
  EIT_getRunningStatus(bytes(), size(), index(h), &v);
  return v;
}

unsigned char CEit::getFreeCAMode(LoopHandle const* h) const {
  unsigned char v = 0;
  EIT_getFreeCAMode(bytes(), size(), index(h), &v);
  return v;
}

// Despite the name, *count receives the number of descriptors of the event, not a byte length. The
// result is 0 on success and -1 on failure.
int CEit::getLengthOfDescriptorsLoopInEvent(LoopHandle* h, unsigned int* count) const {
  if (!count) return -1;
  return EIT_getNumberOfEventLoopDescriptors(bytes(), size(), index(h), count) == 0 ? 0 : -1;
}

// Gives the descriptor at position i whatever its tag; false when it cannot be read or an
// out-pointer is null.
bool CEit::getDescriptorSet(LoopHandle* h, unsigned int i, unsigned char const** data,
                            unsigned int* length) const {
  return data && length &&
         EIT_getEventLoopDescriptor(bytes(), size(), index(h), static_cast<int>(i), data, length) ==
             0;
}

// Searches only the bytes the caller passes in, so the handle plays no part.
bool CEit::findDescriptorInDescriptorSet(LoopHandle*, unsigned int i, unsigned char const* data,
                                         unsigned int length, short tag, unsigned char const** out,
                                         unsigned int* outLength) const {
  return data && out && outLength &&
         getDescriptorFromDescriptors(data, length, tag, static_cast<int>(i), out, outLength) == 0;
}

namespace {
// Finds the event's descriptor loop, looks up a descriptor by tag and i in it, and binds d to the
// result. The && chain keeps the order: a step runs only when the one before succeeded and filled
// its outputs. A null d gives false.
bool bindEventDescriptor(const unsigned char* bytes, unsigned int size, int event, unsigned int i,
                         unsigned char tag, CDescriptor* d) {
  const unsigned char* loop = nullptr;
  unsigned int loopLength = 0;
  const unsigned char* desc = nullptr;
  unsigned int descLength = 0;
  return d && EIT_getEventLoopDescriptors(bytes, size, event, &loop, &loopLength) == 0 &&
         getDescriptorFromDescriptors(loop, loopLength, tag, static_cast<int>(i), &desc,
                                      &descLength) == 0 &&
         d->bind(desc, descLength) == 0;
}
}  // namespace

bool CEit::bindDescriptor(LoopHandle* h, unsigned int i, CShortEventDescriptor* d) const {
  return bindEventDescriptor(bytes(), size(), index(h), i, 0x4D, d);
}
bool CEit::bindDescriptor(LoopHandle* h, unsigned int i, CComponentDescriptor* d) const {
  return bindEventDescriptor(bytes(), size(), index(h), i, 0x50, d);
}
bool CEit::bindDescriptor(LoopHandle* h, unsigned int i, CAudioComponentDescriptor* d) const {
  return bindEventDescriptor(bytes(), size(), index(h), i, 0xC4, d);
}

// ---- CEitManagerDelegate

CEitManagerDelegate::CEitManagerDelegate(ISectionManager* owner, CLMutex* lock,
                                         unsigned char segment, CEventDispatcher* dispatcher,
                                         TesselSectionType type)
    : owner_(owner), dispatcher_(dispatcher), lock_(lock), segment_(segment) {
  const EitKind kind = eitKind(type);
  table_id_ = kind.table_id;
  maximum_ = kind.maximum;
}

// Builds the storage and one wrapper per slot. The delegate keeps the address of the owner's list
// pointer, not the list, so it notices when the owner has no list.
uint32_t CEitManagerDelegate::initialize(IUList* const* observers, CLMutex* observerLock) {
  // Must come before the loop below, as slots_, lengths_ and wrappers_ are indexed up to maximum_.
  if (maximum_ > kMaxSlots) return sec::kNoManager;  // no EIT type
  CLLocker lock(lock_);
  // Slots are only read up to what was copied in: no need to clear them here.
  storage_.reset(new (std::nothrow) unsigned char[size_t(maximum_) * kSlotBytes]);
  if (!storage_) return sec::kNoMemory;
  for (unsigned i = 0; i < maximum_; ++i) {
    slots_[i] = nullptr;
    lengths_[i] = 0;
    // The wrapper is tied to the addresses of the slot's pointer and length, so it follows later
    // changes of the slot without being rebuilt.
    wrappers_[i].reset(new (std::nothrow)
                           CEit(const_cast<const unsigned char* const*>(&slots_[i]), &lengths_[i]));
    if (!wrappers_[i]) return sec::kNoMemory;
  }
  observers_ = observers;
  observer_lock_ = observerLock;
  return sec::kOk;
}

// With maximum_ at 0, slot and update turn every section number away afterwards.
void CEitManagerDelegate::finalize() {
  CLLocker lock(lock_);
  for (unsigned i = 0; i < kMaxSlots; ++i) {
    wrappers_[i].reset();
    slots_[i] = nullptr;
    lengths_[i] = 0;
  }
  storage_.reset();
  held_ = 0;
  maximum_ = 0;
  table_id_ = 0xFF;
}

// Empties the slots for a new version; the caller holds the buffer lock. The bytes are zeroed
// while the slot pointers still lead to them. Version 0xFF matches no real section, as
// version_number has five bits (0 to 31), so the next section starts a new set.
void CEitManagerDelegate::clear() {
  for (unsigned i = 0; i < kMaxSlots; ++i) {
    if (slots_[i]) std::memset(slots_[i], 0, lengths_[i]);
    slots_[i] = nullptr;
    lengths_[i] = 0;
  }
  held_ = 0;
  version_ = 0xFF;
  segment_last_ = 0xFF;
  missing_ = 0;
}

// The caller supplies an array with room for maximum_ pointers. Wrappers of empty slots are handed
// out too, so *held is the number of stored sections, not of pointers written. The wrappers remain
// the delegate's.
uint32_t CEitManagerDelegate::getSection(const CEit*** slots, unsigned int* held) {
  if (!slots || !*slots || !held) return sec::kNullArgument;
  CLLocker lock(lock_);
  for (unsigned i = 0; i < maximum_ && i < kMaxSlots; ++i) (*slots)[i] = wrappers_[i].get();
  *held = held_;
  return sec::kOk;
}

// Finds the stored section for a section number; number 26 is in slot 26 % 8 = 2. The caller holds
// the buffer lock for as long as it uses the pointer, since clear wipes the slot.
const unsigned char* CEitManagerDelegate::slot(unsigned char number, unsigned int* length) const {
  const unsigned c = number % 8u;
  if (c >= maximum_ || !wrappers_[c] || !slots_[c]) return nullptr;
  unsigned short sl = 0;
  // The true size is section_length plus the 3 bytes up to and including that field: 242 gives
  // 245. Bytes stored after that are left out, and a section claiming more than was stored is
  // refused.
  if (PrivateSection_getPrivateSectionLength(slots_[c], lengths_[c], &sl) != 0 ||
      sl + 3u > lengths_[c])
    return nullptr;
  *length = sl + 3u;
  return slots_[c];
}

// Tells a new observer of what is already stored, with one event naming the last stored section;
// nothing is stacked while no section is held. The caller holds the buffer lock.
void CEitManagerDelegate::stackHeld(IEventObserver* observer) {
  if (held_ == 0) return;
  dispatcher_->stackEvent(
      missing_ ? CEventDispatcher::EVENT_UPDATE : CEventDispatcher::EVENT_PARTIAL, observer, owner_,
      owner_->key(), last_number_);
}

// Stores a section unless its slot is filled in the current version, then stacks an event for each
// observer. Sections of another service or segment, or beyond maximum_, are no error and give kOk.
uint32_t CEitManagerDelegate::update(const unsigned char* data, unsigned int length,
                                     unsigned short serviceId) {
  unsigned short service = 0;
  unsigned char number = 0, version = 0, last = 0;
  if (!serviceAndNumber(data, length, &service, &number) || service != serviceId) return sec::kOk;
  if (number / 8u != segment_) return sec::kOk;
  const unsigned c = number % 8u;
  if (c >= maximum_) return sec::kOk;
  // A slot holds one whole section and no more.
  if (length > kSlotBytes) return sec::kBadSection;
  EIT_getVersionNumber(data, length, &version);
  EIT_getSegmentLastSectionNumber(data, length, &last);
  CLLocker lock(lock_);
  if (!storage_) return sec::kNoResource;
  // Any differing version, higher or lower, drops the whole set, so slots never mix versions.
  if (version != version_) {
    clear();
    version_ = version;
    segment_last_ = last;
    // One bit per section expected in the segment: a last number of 3 gives (2 << 3) - 1 = 15,
    // bits 0 to 3, and 7 gives 255. Storing section 2 then clears bit 2 and leaves 11.
    missing_ = static_cast<uint8_t>((2u << (last % 8u)) - 1u);
  } else if (slots_[c]) {
    // Repeats of a broadcast section end here, without an event.
    return sec::kOk;  // held already
  }
  slots_[c] = storage_.get() + size_t(c) * kSlotBytes;
  std::memcpy(slots_[c], data, length);
  lengths_[c] = length;
  ++held_;
  missing_ = static_cast<uint8_t>(missing_ & ~(1u << c));
  last_number_ = number;
  // Taken while the buffer lock is still held; code needing both locks must keep this order or two
  // threads can block each other.
  CLLocker o(observer_lock_);
  if (!*observers_) return sec::kOk;
  // EVENT_PARTIAL goes out once no expected section is missing, EVENT_UPDATE while some still are.
  const auto kind = missing_ ? CEventDispatcher::EVENT_UPDATE : CEventDispatcher::EVENT_PARTIAL;
  for (IEventObserver* observer : sec::listElements<IEventObserver>(*observers_))
    dispatcher_->stackEvent(kind, observer, owner_, serviceId, number);
  return sec::kOk;
}

// ---- CEitManager

CEitManager::CEitManager(CEventDispatcher* dispatcher, uint32_t, TesselSectionType type,
                         unsigned short key, unsigned char segment)
    : CSectionManager(dispatcher, 0, type, key),
      delegate_(this, &buffer_lock_, segment, dispatcher, type) {}

CEitManager::~CEitManager() = default;

// The key of these managers is the service id, so the PID cannot come from it and is a constant.
unsigned short CEitManager::pid() const { return kEitPid; }

// The shadow gets the same type, key and segment, so its delegate accepts just what this one
// stored. The result is null without memory.
CEitManager* CEitManager::makeShadow() {
  return new (std::nothrow)
      CEitManager(dispatcher_, kCapacity, type_, key_, delegate_.getSegmentIndex());
}

uint32_t CEitManager::initialize(bool shadow) {
  // Only a manager that is not a shadow makes one; without this test each shadow would make
  // another.
  if (!shadow) {
    const uint32_t r = adoptShadow(makeShadow());
    if (sec::failed(r)) return r;
  }
  return initializeOwn(shadow);
}

uint32_t CEitManager::initializeOwn(bool) {
  const uint32_t r = initializeBase();
  if (sec::failed(r)) return r;
  return delegate_.initialize(&observers_, &observer_lock_);
}

// The delegate goes first, as it works with this manager's lock and observer list.
uint32_t CEitManager::finalize() {
  delegate_.finalize();
  return CSectionManager::finalize();
}

// The filter is set by table and PID only, so sections of other services on that table still reach
// update, and take sorts them out.
uint32_t CEitManager::setPDLayer(IPDLayer* layer) {
  return attachWithFilter(layer, delegate_.getTableId(), pid(), false);
}

// Copies the section named by a delivered event into the shadow. The service argument is not
// needed, as the manager has one key.
uint32_t CEitManager::flush(unsigned short, unsigned char sectionNumber) {
  if (!shadow_) return sec::kNotHeld;
  // Held across the shadow's update, so a new version cannot clear the slot during the copy.
  CLLocker lock(&buffer_lock_);
  unsigned int length = 0;
  const unsigned char* data = delegate_.slot(sectionNumber, &length);
  // The slot can have been emptied since the event was stacked: if section 3 was announced and a
  // new version then brought section 0, slot 3 is empty.
  if (!data) return sec::kNotHeld;
  return static_cast<CEitManager*>(shadow_)->update(filter_, data, length);
}

uint32_t CEitManager::getSection(const CEit*** out, unsigned int* count) {
  // With a shadow the caller gets the delivered sections, not those received but still waiting for
  // their event.
  if (shadow_) return shadow_->getSection(out, count);
  return delegate_.getSection(out, count);
}

uint32_t CEitManager::addObserver(IEventObserver* observer) {
  if (!observer) return sec::kNullArgument;
  // The order update takes them in: buffer lock, then observer lock.
  CLLocker b(&buffer_lock_);
  CLLocker lock(&observer_lock_);
  if (!observers_) return sec::kNoResource;
  // Both locks are held from here until the observer is in the list, so no section can be stored
  // in between and go unannounced to it.
  delegate_.stackHeld(observer);
  return observers_->addObjectAtLast(observer) == 0 ? sec::kOk : sec::kNoResource;
}

// Common entry for received sections and for those flush passes to the shadow. The shadow skips
// the tests, since its sections passed them on the way into the main manager.
uint32_t CEitManager::take(const unsigned char* data, unsigned int length) {
  if (!isShadow()) {
    // Other services and segments go before the CRC is computed.
    unsigned short service = 0;
    unsigned char number = 0;
    if (!serviceAndNumber(data, length, &service, &number) || service != key_ ||
        number / 8u != delegate_.getSegmentIndex())
      return sec::kOk;
    if (!isAcceptable(data, length)) return sec::kBadSection;
  }
  return delegate_.update(data, length, key_);
}

uint32_t CEitManager::update(const IPDSectionFilter*, const unsigned char* data,
                             unsigned int length) {
  if (length == 0 || !data) return sec::kEmptySection;
  return take(data, length);
}

// ---- CEitScheduleManager

CEitScheduleManager::CEitScheduleManager(CEventDispatcher* dispatcher, uint32_t capacity,
                                         TesselSectionType type, unsigned short key,
                                         unsigned char segment)
    : CEitManager(dispatcher, capacity, type, key, segment) {}

CEitScheduleManager::~CEitScheduleManager() = default;

CEitManager* CEitScheduleManager::makeShadow() {
  return new (std::nothrow)
      CEitScheduleManager(dispatcher_, kCapacity, type_, key_, delegate_.getSegmentIndex());
}

// Builds the chain by recursion: each main manager creates the one for the next segment until
// kSegments is reached. Shadows get no successor, so the chain links main managers only.
uint32_t CEitScheduleManager::initialize(bool shadow) {
  const uint32_t r = CEitManager::initialize(shadow);
  if (sec::failed(r) || shadow || delegate_.getSegmentIndex() + 1u >= kSegments) return r;
  next_.reset(new (std::nothrow) CEitScheduleManager(
      dispatcher_, kCapacity, type_, key_, static_cast<unsigned char>(getSegmentIndex() + 1)));
  if (!next_) return sec::kNoMemory;
  return next_->initialize(false);
}

// Works from the far end of the chain back to this manager.
uint32_t CEitScheduleManager::finalize() {
  if (next_) {
    next_->finalize();
    next_.reset();
  }
  return CEitManager::finalize();
}

// Segment 0 alone attaches a filter for the chain; its update hands the sections to the other
// segments.
uint32_t CEitScheduleManager::setPDLayer(IPDLayer* layer) {
  if (getSegmentIndex() == 0) return CEitManager::setPDLayer(layer);
  return next_ ? next_->setPDLayer(layer) : sec::kOk;
}

uint32_t CEitScheduleManager::unsetPDLayer() {
  if (getSegmentIndex() == 0) return CEitManager::unsetPDLayer();
  return next_ ? next_->unsetPDLayer() : sec::kNotAttached;
}

// Walks forward only: null for a segment before this manager's or past the end of the chain.
CEitScheduleManager* CEitScheduleManager::segmentManager(unsigned char segment) {
  CEitScheduleManager* m = this;
  while (m && m->getSegmentIndex() != segment) m = m->next_.get();
  return m;
}

// Routes a section to the manager of its segment: number 43 goes to segment 43 / 8 = 5, whose
// delegate keeps it in slot 43 % 8 = 3.
uint32_t CEitScheduleManager::update(const IPDSectionFilter*, const unsigned char* data,
                                     unsigned int length) {
  if (length == 0 || !data) return sec::kEmptySection;
  // A shadow has no chain and belongs to one segment, so it stores directly.
  if (isShadow()) return take(data, length);
  // Every manager of the chain would look at the section and only its segment's keeps it:
  // go straight to that one.
  unsigned short service = 0;
  unsigned char number = 0;
  if (!serviceAndNumber(data, length, &service, &number) || service != key_) return sec::kOk;
  CEitScheduleManager* m = segmentManager(static_cast<unsigned char>(number / 8u));
  if (!m) return sec::kOk;
  return m->take(data, length);
}

// Registers the observer with this manager and the ones after it, so that it hears of each of
// their segments.
uint32_t CEitScheduleManager::addObserver(IEventObserver* observer) {
  for (CEitScheduleManager* m = this; m; m = m->next_.get()) {
    // The base version is named on purpose: a virtual call would walk the rest of the chain again
    // and add the observer to later segments repeatedly.
    const uint32_t r = m->CEitManager::addObserver(observer);
    if (sec::failed(r)) return r;
  }
  return sec::kOk;
}

// Takes the observer out of the chain from this manager on. The result depends on this manager's
// list alone; being found only in a later one still gives kNotRegistered.
uint32_t CEitScheduleManager::removeObserver(IEventObserver* observer) {
  if (!observer) return sec::kNullArgument;
  bool found = false;
  // Out of every list of the chain first, then one drain of the observer's events.
  for (CEitScheduleManager* m = this; m; m = m->next_.get()) {
    // One observer lock at a time, released before the next manager and before the dispatcher is
    // called.
    CLLocker lock(&m->observer_lock_);
    if (!m->observers_ || !m->observers_->findObject(observer)) continue;
    m->observers_->removeObjectAt(observer);
    found = found || m == this;
  }
  if (!found) return sec::kNotRegistered;
  // Comes after the lists are cleared, because an update running in between could otherwise stack
  // new events for the observer.
  dispatcher_->removeEventAtEventObserver(observer);
  return sec::kOk;
}

// Accepts the call and changes nothing; the service stays the key given at construction.
uint32_t CEitScheduleManager::setService(unsigned short) { return sec::kOk; }
