/*
 * Turns broadcast tables delivered by the section server into data that callers can fetch or
 * observe, in two components. The board takes BIT and NBIT sections through its listeners, stores
 * the prime transport stream ids and two entry arrays under board_lock_, and posts a notification
 * once references and messages fit together; getBoardInformation() then joins them by information
 * id. The linked-description collector stores no sections and passes those of one service straight
 * to a single observer. In both, subscriptions must end before the state their listeners use is
 * cleared, and the lock the handlers take is not held while subscribing or unsubscribing.
 */
#include "CCoreAribBoard.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "native/control/tessel/Core/CoreResult.h"
#include "native/control/tessel/CoreArib/CoreAribComponentUtil.h"
#include "native/control/tessel/CoreArib/SectionServer/CNbitManager.h"
#include "native/control/tessel/CoreArib/SectionServer/CSectionServer.h"
#include "native/control/tessel/CoreArib/SectionServer/CSiTables.h"
#include "native/control/tessel/lib/base/CUList.h"
#include "native/control/tessel/lib/descriptor/CDescriptor.h"

namespace core = zeph::core;

const CCoreComponentType CCoreAribBoard::s_componentType_{0, 17, "CoreArib::Board"};

// ---- listeners

uint32_t CCoreAribBoard::CBitListener::update(ISectionManager* manager, unsigned short,
                                              unsigned char) {
  const CBit* bit = nullptr;
  // core::failed() tests the top two bits, so a warning counts as a failure too: 0x40030004 &
  // 0xC0000000 is 0x40000000, not zero.
  if (!manager || !handler_ || core::failed(manager->getSection(&bit)) || !bit)
    return core::kDownloadNullArgument;
  return handler_->updateBit(bit);
}

uint32_t CCoreAribBoard::CNbitListener::update(ISectionManager* manager, unsigned short,
                                               unsigned char) {
  const CNbit* nbit = nullptr;
  if (!manager || !handler_ || core::failed(manager->getSection(&nbit)) || !nbit)
    return core::kDownloadNullArgument;
  // One listener class serves both NBIT subscriptions; reference_ decides which array the section
  // rebuilds.
  return reference_ ? handler_->updateNbitRef(nbit) : handler_->updateNbitMsg(nbit);
}

// Accepts the call without touching the arrays, so they are rebuilt only through update().
uint32_t CCoreAribBoard::CNbitListener::partial(ISectionManager*, unsigned short, unsigned char) {
  return core::kOk;
}

// ---- life cycle

CCoreComponentBase* CCoreAribBoard::create(CCoreAribFactory* factory, CSectionServer* server) {
  return new (std::nothrow) CCoreAribBoard(factory, server);
}

CCoreAribBoard::CCoreAribBoard(CCoreAribFactory* factory, CSectionServer* server)
    : CCoreComponentBase(s_componentType_, &CCoreAribBoardInterface::createInterface,
                         &CCoreAribBoardInterface::destroyInterface),
      factory_(factory),
      server_(server) {}

// Within this destructor fin() resolves to the board's version, which needs the listeners and
// locks still alive; the base destructor can reach only its own fin().
CCoreAribBoard::~CCoreAribBoard() { fin(); }

uint32_t CCoreAribBoard::init() {
  {
    CLLocker lock(&board_lock_);
    center_.reset(new (std::nothrow) CUNotificationCenter);
    references_.reset(new (std::nothrow) std::array<CoreAribBoardInformationRef, kMaxEntries>);
    messages_.reset(new (std::nothrow) std::array<CoreAribBoardInformationMsg, kMaxEntries>);
    // All or nothing: if one allocation or the center's set-up fails, the three are freed
    // together, so the null checks elsewhere find either a complete board or none.
    if (!center_ || !references_ || !messages_ || center_->initialize(1, 0) != 0) {
      center_.reset();
      references_.reset();
      messages_.reset();
      return core::kNoMemory;
    }
    reference_count_ = 0;
    message_count_ = 0;
    prime_network_id_ = 0;
    prime_transport_stream_id_ = 0;
    notification_.setSender(this);
    notification_.setType(0);
    notification_.setValue(0xFFFFFFFF);
  }
  return CCoreComponentBase::init();
}

uint32_t CCoreAribBoard::fin() {
  // No subscription may outlive the listeners.
  if (isRunning()) stopBIT();
  // Called without a check because, unlike for the BIT, no flag records whether the NBIT
  // subscriptions exist.
  stopNBIT();
  {
    // Taken only after both stops, because the section handlers lock it as well and unsubscribing
    // waits for a delivery in flight.
    CLLocker lock(&board_lock_);
    center_.reset();
    references_.reset();
    messages_.reset();
    reference_count_ = 0;
    message_count_ = 0;
  }
  return CCoreComponentBase::fin();
}

bool CCoreAribBoard::isRunning() {
  CLLocker lock(&board_lock_);
  return running_;
}

// The board keeps ownership; the pointer is null before init() and after fin(), and one fetched
// earlier must not be used past fin().
IUNotificationCenter* CCoreAribBoard::getNotificationCenter() { return center_.get(); }

// ---- operations

uint32_t CCoreAribBoard::startBIT() {
  // bit_lock_ covers the whole check, subscribe and flag sequence, so two callers cannot both
  // subscribe. board_lock_ is held only briefly inside it, leaving updateBit() free to run during
  // the subscription.
  CLLocker bit(&bit_lock_);
  if (isRunning()) return core::kWrongState;
  const uint32_t r = server_->subscribe(TesselSectionType_BIT, &bit_listener_, 0);
  if (!core::failed(r)) {
    CLLocker lock(&board_lock_);
    running_ = true;
  }
  return r;
}

uint32_t CCoreAribBoard::stopBIT() {
  CLLocker bit(&bit_lock_);
  if (!isRunning()) return core::kWrongState;
  const uint32_t r = server_->unsubscribe(TesselSectionType_BIT, &bit_listener_, 0);
  if (!core::failed(r)) {
    CLLocker lock(&board_lock_);
    // Cleared after the unsubscription so that a late section cannot refill them;
    // getSIPrimeTSInfomation() then reports kDownloadNotAvailable again.
    prime_network_id_ = 0;
    prime_transport_stream_id_ = 0;
    running_ = false;
  }
  return r;
}

uint32_t CCoreAribBoard::startNBIT() {
  uint32_t r = server_->subscribe(TesselSectionType_NBIT_REFERENCE, &reference_listener_, 0);
  if (core::failed(r)) return r;
  return server_->subscribe(TesselSectionType_NBIT_MESSAGE, &message_listener_, 0);
}

uint32_t CCoreAribBoard::stopNBIT() {
  // Undoes startNBIT() in reverse order. An error returns at once and leaves the counts as they
  // are; they drop to zero only when both listeners are off.
  uint32_t r = server_->unsubscribe(TesselSectionType_NBIT_MESSAGE, &message_listener_, 0);
  if (core::failed(r)) return r;
  r = server_->unsubscribe(TesselSectionType_NBIT_REFERENCE, &reference_listener_, 0);
  if (core::failed(r)) return r;
  CLLocker lock(&board_lock_);
  reference_count_ = 0;
  message_count_ = 0;
  return r;
}

uint32_t CCoreAribBoard::getSIPrimeTSInfomation(unsigned short* networkId,
                                                unsigned short* transportStreamId) {
  CLLocker lock(&board_lock_);
  // Zero stands for "not received", so both ids must be non-zero: a network id of 4 with a stream
  // id of 0 still counts as unavailable. Either out pointer may be null and is then skipped.
  if (prime_network_id_ == 0 || prime_transport_stream_id_ == 0) return core::kDownloadNotAvailable;
  if (networkId) *networkId = prime_network_id_;
  if (transportStreamId) *transportStreamId = prime_transport_stream_id_;
  return core::kOk;
}

// The caller must hold board_lock_, and the result points into messages_, so it is good only until
// the lock is released. With duplicate ids the first entry wins. A count of zero keeps a null
// messages_ from being dereferenced.
const CoreAribBoardInformationMsg* CCoreAribBoard::findMessage(unsigned short informationId) const {
  for (unsigned i = 0; i < message_count_; ++i)
    if ((*messages_)[i].information_id == informationId) return &(*messages_)[i];
  return nullptr;
}

uint32_t CCoreAribBoard::getBoardInformation(IUList* list) {
  CLLocker lock(&board_lock_);
  // Unequal counts mean the two tables do not belong together yet, for example 3 new references
  // against 2 older messages. The list is then left untouched and the result is still kOk, so
  // callers must look at the list itself.
  if (!list || !references_ || reference_count_ != message_count_) return core::kOk;
  for (unsigned i = 0; i < reference_count_; ++i) {
    const CoreAribBoardInformationRef& ref = (*references_)[i];
    const CoreAribBoardInformationMsg* msg = findMessage(ref.information_id);
    // Equal counts do not prove equal ids, so a reference without a message is left out.
    if (!msg) continue;
    std::unique_ptr<CTesselBoardInformation> info(new (std::nothrow) CTesselBoardInformation);
    if (!info) continue;
    info->original_network_id = ref.original_network_id;
    info->information_id = ref.information_id;
    info->information_type = ref.information_type;
    info->number_of_keys = ref.number_of_keys;
    std::copy(std::begin(ref.key_id), std::end(ref.key_id), info->key_id);
    info->title_length = ref.title_length;
    // updateNbitRef() stored no title longer than kMaxTitle, which bounds this copy.
    std::memcpy(info->title, ref.title, ref.title_length);
    info->text_length = msg->text_length;
    std::memcpy(info->text, msg->text, msg->text_length);
    if (list->addObjectAtLast(info.get()) == 0) info.release();  // the list owns it now
  }
  return core::kOk;
}

// ---- section handlers

uint32_t CCoreAribBoard::updateBit(const CBit* bit) {
  if (!bit) return core::kDownloadNullArgument;
  CSiPrimeTsDescriptor d;
  // A BIT without this descriptor leaves the ids from an earlier section in place.
  if (bit->getDescriptor(&d) != 0) return core::kOk;
  CLLocker lock(&board_lock_);
  prime_network_id_ = d.getNetworkID();
  prime_transport_stream_id_ = d.getTSID();
  return core::kOk;
}

namespace {

// Entry fields both tables share; the key ids beyond the two held are not reported.
template <class Entry>
void readEntry(const CNbit* nbit, LoopHandle* h, Entry* e) {
  e->information_id = nbit->getInformationID(h);
  e->information_type = nbit->getInformationType(h);
  // number_of_keys ends up as the number of keys stored, not the number announced: three announced
  // give 2, and two announced with the second unreadable give 1 and a zero in the second place.
  const unsigned keys = nbit->getNumberOfKeys(h);
  unsigned held = 0;
  for (unsigned k = 0; k < keys && held < CTesselBoardInformation::kMaxKeys; ++k) {
    LoopHandle key = kFreshLoopHandle;
    if (nbit->getKeyLoopHandle(h, k, &key) != 0) break;
    e->key_id[held++] = nbit->getKeyID(h, &key);
  }
  // Array entries are reused from one table to the next, so unused places are zeroed to remove an
  // earlier entry's keys.
  for (unsigned k = held; k < CTesselBoardInformation::kMaxKeys; ++k) e->key_id[k] = 0;
  e->number_of_keys = static_cast<unsigned char>(held);
}

}  // namespace

uint32_t CCoreAribBoard::updateNbitRef(const CNbit* nbit) {
  if (!nbit) return core::kDownloadNullArgument;
  CLLocker lock(&board_lock_);
  if (!references_) return core::kWrongState;
  // The array is refilled in place from slot 0. An unreadable loop entry ends the refill without a
  // notification, and the entries counted so far stay.
  reference_count_ = 0;
  const unsigned entries = nbit->getNumberOfLoopEntities();
  // The limit applies to stored entries, so a dropped one does not use up a slot.
  for (unsigned i = 0; i < entries && reference_count_ < kMaxEntries; ++i) {
    LoopHandle h = kFreshLoopHandle;
    const uint32_t r = nbit->getLoopHandle(i, &h);
    if (core::failed(r)) return r;
    CoreAribBoardInformationRef& e = (*references_)[reference_count_];
    e.original_network_id = nbit->getOriginalNetworkID();
    readEntry(nbit, &h, &e);
    e.title_length = 0;
    CBoardInformationDescriptor d;
    // Without a descriptor the entry is kept with an empty title. With one whose title is missing
    // or too long, the entry is dropped by not advancing the count: if the second of three is
    // dropped, the third overwrites slot 1 and the count ends at 2.
    if (nbit->getDescriptor(&h, &d, 0) == 0) {
      uint8_t length = 0;
      const unsigned char* title = d.getTitle(&length);
      if (!title || length > CTesselBoardInformation::kMaxTitle) continue;  // dropped
      std::memcpy(e.title, title, length);
      e.title_length = length;
    }
    ++reference_count_;
  }
  notify();
  return core::kOk;
}

uint32_t CCoreAribBoard::updateNbitMsg(const CNbit* nbit) {
  if (!nbit) return core::kDownloadNullArgument;
  CLLocker lock(&board_lock_);
  if (!messages_) return core::kWrongState;
  message_count_ = 0;
  const unsigned entries = nbit->getNumberOfLoopEntities();
  for (unsigned i = 0; i < entries && message_count_ < kMaxEntries; ++i) {
    LoopHandle h = kFreshLoopHandle;
    const uint32_t r = nbit->getLoopHandle(i, &h);
    if (core::failed(r)) return r;
    CoreAribBoardInformationMsg& e = (*messages_)[message_count_];
    readEntry(nbit, &h, &e);
    e.text_length = 0;
    // Text may be spread over two descriptors, which are joined in order. Lengths of 10 and 5, if
    // within the limit, put the second part at offset 10 and make text_length 15. A missing first
    // descriptor does not stop the second from being read.
    for (int n = 0; n < 2; ++n) {
      CBoardInformationDescriptor d;
      if (nbit->getDescriptor(&h, &d, n) != 0) continue;
      uint8_t length = 0;
      const unsigned char* text = d.getText(&length);
      if (!text) continue;
      // Cutting each part to kMaxTextPerDescriptor keeps the joined text within twice that size;
      // unlike an overlong title, long text does not cost the entry.
      const unsigned cut = std::min<unsigned>(length, kMaxTextPerDescriptor);
      std::memcpy(e.text + e.text_length, text, cut);
      e.text_length = static_cast<unsigned short>(e.text_length + cut);
    }
    ++message_count_;
  }
  notify();
  return core::kOk;
}

// Both NBIT handlers call this with board_lock_ held. If 2 references arrive while no message is
// stored, the counts differ and nothing is posted; when 2 messages follow and at least one id
// matches, a single notification goes out, however many match.
void CCoreAribBoard::notify() {
  if (reference_count_ == 0 || reference_count_ != message_count_ || !center_) return;
  for (unsigned i = 0; i < reference_count_; ++i) {
    if (findMessage((*references_)[i].information_id)) {
      center_->postNotification(&notification_);
      return;
    }
  }
}

// ---- interface object

ICoreComponentBase* CCoreAribBoardInterface::createInterface(CCoreComponentBase* component) {
  return core::createInterfaceOf<CCoreAribBoardInterface, CCoreAribBoard>(component);
}
uint32_t CCoreAribBoardInterface::destroyInterface(ICoreComponentBase* object) {
  return core::destroyInterfaceObject(object);
}
// This and the operations below only forward; locking and state checks happen in the component.
IUNotificationCenter* CCoreAribBoardInterface::getNotificationCenter() {
  return component_->getNotificationCenter();
}
uint32_t CCoreAribBoardInterface::startBIT() { return component_->startBIT(); }
uint32_t CCoreAribBoardInterface::stopBIT() { return component_->stopBIT(); }
uint32_t CCoreAribBoardInterface::startNBIT() { return component_->startNBIT(); }
uint32_t CCoreAribBoardInterface::stopNBIT() { return component_->stopNBIT(); }
uint32_t CCoreAribBoardInterface::getSIPrimeTSInfomation(unsigned short* networkId,
                                                         unsigned short* transportStreamId) {
  return component_->getSIPrimeTSInfomation(networkId, transportStreamId);
}
uint32_t CCoreAribBoardInterface::getBoardInformation(IUList* list) {
  return component_->getBoardInformation(list);
}

// ---- linked descriptions

const CCoreComponentType CCoreAribLdtCollector::s_componentType_{0, 18, "CoreArib::LdtCollector"};

uint32_t CCoreAribLdtCollector::CCoreAribLdtEventListener::update(ISectionManager* manager,
                                                                  unsigned short ext,
                                                                  unsigned char) {
  // The section's extension value is the original service id that start() subscribed with.
  return owner_->deliver(manager, ext);
}

CCoreComponentBase* CCoreAribLdtCollector::create(CCoreAribFactory* factory,
                                                  CSectionServer* server) {
  return new (std::nothrow) CCoreAribLdtCollector(factory, server);
}

CCoreAribLdtCollector::CCoreAribLdtCollector(CCoreAribFactory* factory, CSectionServer* server)
    : CCoreComponentBase(s_componentType_, &CCoreAribLdtCollectorInterface::createInterface,
                         &CCoreAribLdtCollectorInterface::destroyInterface),
      factory_(factory),
      server_(server) {}

CCoreAribLdtCollector::~CCoreAribLdtCollector() { fin(); }

uint32_t CCoreAribLdtCollector::init() { return CCoreComponentBase::init(); }

uint32_t CCoreAribLdtCollector::fin() {
  // The check keeps the destructor's repeated call from unsubscribing a second time after a normal
  // fin().
  if (isRunning()) stop();
  return CCoreComponentBase::fin();
}

bool CCoreAribLdtCollector::isRunning() {
  CLLocker lock(&lock_);
  return key_ != kStopped;
}

uint32_t CCoreAribLdtCollector::start(unsigned short originalServiceId,
                                      CCoreAribLdtCollectionObserver* observer) {
  {
    CLLocker lock(&lock_);
    // One observer at a time: a second start() is refused until stop() has cleared the first.
    if (observer_) return core::kWrongState;
    observer_ = observer;
    key_ = originalServiceId;
  }
  // The observer and key are already set, so a section delivered during this call finds them, and
  // the lock is released because deliver() needs it.
  return server_->subscribe(TesselSectionType_LDT, &listener_, originalServiceId);
}

uint32_t CCoreAribLdtCollector::stop() {
  // Copied under the lock so that unsubscribing can use it after the lock is gone; holding on
  // would block the very delivery being waited for.
  unsigned short key;
  {
    CLLocker lock(&lock_);
    if (!observer_) return core::kWrongState;
    key = key_;
  }
  // Waits for a delivery in flight, which holds the lock while it calls the observer.
  const uint32_t r = server_->unsubscribe(TesselSectionType_LDT, &listener_, key);
  CLLocker lock(&lock_);
  // Cleared only now, so a delivery that was in flight could still reach the observer, and none
  // does after stop() returns successfully.
  observer_ = nullptr;
  key_ = kStopped;
  return r;
}

uint32_t CCoreAribLdtCollector::deliver(ISectionManager* manager,
                                        unsigned short originalServiceId) {
  CLLocker lock(&lock_);
  // A section that arrives with no observer set is ignored and reported as success.
  if (!observer_ || !manager) return core::kOk;
  const CLdt** sections = nullptr;
  unsigned int count = 0;
  // Fetches the sections held for this service as an array; when there are none, the observer is
  // not called, so it can rely on count being at least 1.
  if (core::failed(manager->getSection(&sections, &count, originalServiceId)) || !sections ||
      count == 0)
    return core::kOk;
  return observer_->update(originalServiceId, sections, count);
}

uint32_t CCoreAribLdtCollectorInterface::start(unsigned short originalServiceId,
                                               CCoreAribLdtCollectionObserver* observer) {
  return component_->start(originalServiceId, observer);
}
uint32_t CCoreAribLdtCollectorInterface::stop() { return component_->stop(); }
ICoreComponentBase* CCoreAribLdtCollectorInterface::createInterface(CCoreComponentBase* component) {
  return core::createInterfaceOf<CCoreAribLdtCollectorInterface, CCoreAribLdtCollector>(component);
}
uint32_t CCoreAribLdtCollectorInterface::destroyInterface(ICoreComponentBase* object) {
  return core::destroyInterfaceObject(object);
}
