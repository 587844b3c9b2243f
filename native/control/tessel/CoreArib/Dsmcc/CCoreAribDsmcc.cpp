/*
 * Follows the data carousels of a programme: it copies the PMT and each carousel's DII, module
 * data and descriptor list as sections arrive, posts a notification, and hands the copies out
 * through pairs of size and copy calls. Under the data lock, callers and the PMT handler change
 * just carousels_, the list of what is wanted. reconcile() then brings the real subscriptions in
 * subscribed_ into line with it, without that lock, because unsubscribing waits for the dispatch
 * thread whose handlers need it. start() comes before collecting or subscribing, and the interface
 * class at the end only forwards.
 */
#include "CCoreAribDsmcc.h"

#include <cstring>
#include <new>

#include "native/control/PD/common/IPDLayer.h"
#include "native/control/PD/common/IPDStreamer.h"
#include "native/control/tessel/Core/CoreResult.h"
#include "native/control/tessel/CoreArib/SectionServer/CPsiManagers.h"
#include "native/control/tessel/CoreArib/SectionServer/CSectionServer.h"
#include "native/control/tessel/lib/descriptor/CDescriptor.h"

namespace core = zeph::core;

const CCoreComponentType CCoreAribDsmcc::s_componentType_{0, 15, "CoreArib::Dsmcc"};

namespace {

constexpr unsigned char kDataCarouselStreamType = 0x0D;

// data_component_ids whose streams are followed as carousels.
bool isCarouselComponent(unsigned short id) {
  return id == 0x0007 || id == 0x0009 || id == 0x000B || id == 0x000C || id == 0x000D;
}

// A heap copy of a whole section; null when there is none or memory ran out.
std::unique_ptr<unsigned char[]> copySection(const CSection* s, uint32_t* length) {
  const unsigned char* data = nullptr;
  unsigned int n = 0;
  *length = 0;
  if (!s || s->getSectionData(&data, &n) != 0) return nullptr;
  // Allocation without exceptions lets the section handlers answer kNoMemory. On any failure the
  // length stays 0, so a null copy never goes with an old length.
  std::unique_ptr<unsigned char[]> copy(new (std::nothrow) unsigned char[n]);
  if (copy) {
    std::memcpy(copy.get(), data, n);
    *length = n;
  }
  return copy;
}

// The copy rule of the PMT, DII and module data: nothing held gives 0xC0030004; a buffer
// below the held size gets nothing, *length the size and 0xC0030004.
uint32_t copyOut(const unsigned char* data, uint32_t size, unsigned char* buffer, uint32_t* length,
                 bool setLength = true) {
  // With nothing held, *length is left as the caller set it.
  if (!length || !data || size == 0) return core::kNotFound;
  // A buffer that is too small gives the same code as nothing held, and the changed *length tells
  // them apart: with 300 bytes held and *length 100, the caller gets 300 back and can call again.
  // A null buffer is a way to ask for the size.
  if (*length < size || !buffer) {
    *length = size;
    return core::kNotFound;
  }
  std::memcpy(buffer, data, size);
  // When setLength is false, a successful copy leaves the caller's capacity in *length.
  if (setLength) *length = size;
  return core::kOk;
}

}  // namespace

// ---- DdbList

CCoreAribDsmcc::DdbList& CCoreAribDsmcc::DdbList::operator=(DdbList&& other) {
  if (this != &other) {
    // The held nodes go first through clear(), so a long list is not freed by nested destructors.
    clear();
    first = std::move(other.first);
  }
  return *this;
}

// Unlinks and frees one node at a time. Left to the destructor, each node would free its successor
// from within its own destruction, and the depth of calls would grow with the number of modules.
void CCoreAribDsmcc::DdbList::clear() {
  while (first) first = std::move(first->next);
}

// ---- life cycle

CCoreComponentBase* CCoreAribDsmcc::create(CCoreAribFactory* factory, CSectionServer* server) {
  // The caller owns the new component; null means that memory ran out.
  return new (std::nothrow) CCoreAribDsmcc(factory, server);
}

// The server must stay valid until the component has stopped, since start(), stop() and
// reconcile() call it directly.
CCoreAribDsmcc::CCoreAribDsmcc(CCoreAribFactory* factory, CSectionServer* server)
    : CCoreComponentBase(s_componentType_, &CCoreAribDsmccInterface::createInterface,
                         &CCoreAribDsmccInterface::destroyInterface),
      factory_(factory),
      server_(server) {}

// fin() comes first because it may call stop(), which still tells the recorder that no PIDs are
// followed; after that the recorder can be released.
CCoreAribDsmcc::~CCoreAribDsmcc() {
  fin();
  unsetPDLayer();
}

// Makes the listener and the notification objects that start() and post() use, and empties the
// carousel lists. If one allocation fails, those that succeeded stay until fin() or the
// destructor.
uint32_t CCoreAribDsmcc::init() {
  const uint32_t r = CCoreComponentBase::init();
  if (core::failed(r)) return r;
  CLLocker lock(&data_lock_);
  carousel_table_.clear();
  carousels_.clear();
  pmt_listener_.reset(new (std::nothrow) CCoreAribDsmccPmtEventListener(this));
  notification_.reset(new (std::nothrow) CUNotification);
  center_.reset(new (std::nothrow) CUNotificationCenter);
  if (!pmt_listener_ || !notification_ || !center_ || center_->initialize(4, 0) != 0)
    return core::kNoMemory;
  return core::kOk;
}

uint32_t CCoreAribDsmcc::fin() {
  // A component still running leaves no subscription behind that names its listeners.
  if (isRunning()) stop();
  {
    CLLocker lock(&data_lock_);
    notification_.reset();
    center_.reset();
    pmt_listener_.reset();
  }
  return CCoreComponentBase::fin();
}

bool CCoreAribDsmcc::isRunning() {
  CLLocker lock(&data_lock_);
  return running_;
}

// A recorder already held is kept and a second call is refused until unsetPDLayer(). A null layer
// or a failed query still gives kOk: the component then works without a recorder.
uint32_t CCoreAribDsmcc::setPDLayer(IPDLayer* layer) {
  CLLocker lock(&data_lock_);
  if (recorder_) return core::kAlreadyHeld;
  IPDRecorder* recorder = nullptr;
  if (layer && !core::failed(layer->queryIPDRecorder(&recorder))) recorder_ = recorder;
  return core::kOk;
}

uint32_t CCoreAribDsmcc::unsetPDLayer() {
  CLLocker lock(&data_lock_);
  // Gives back the recorder obtained by setPDLayer(). A second call finds null and does nothing.
  if (recorder_) recorder_->release();
  recorder_ = nullptr;
  return core::kOk;
}

IUNotificationCenter* CCoreAribDsmcc::getNotificationCenter() { return center_.get(); }

// ---- subscriptions

uint32_t CCoreAribDsmcc::subscribeCarousel(unsigned short pid, CarouselListeners* l) {
  // The DDB manager first: the DII event that a new DII manager may deliver at once hands its
  // module table to the DDB manager of the PID, which must exist by then.
  const TesselSectionType types[] = {TesselSectionType_DSMCC_DDB, TesselSectionType_DSMCC_DII,
                                     TesselSectionType_DSMCC_DESCRIPTOR_LIST};
  // The entries pair up with the types above by index.
  IEventObserver* observers[] = {&l->ddb, &l->dii, &l->list};
  for (int i = 0; i < 3; ++i) {
    const uint32_t r = server_->subscribe(types[i], observers[i], pid);
    if (core::failed(r)) {
      // All three are dropped, including those not reached yet, and the caller gets the code of
      // the subscription that failed, not that of the clean-up.
      unsubscribeCarousel(pid, l);
      return r;
    }
  }
  return core::kOk;
}

// Each of the three is unsubscribed whatever the one before returned; the code handed back is that
// of the descriptor list.
uint32_t CCoreAribDsmcc::unsubscribeCarousel(unsigned short pid, CarouselListeners* l) {
  uint32_t r = server_->unsubscribe(TesselSectionType_DSMCC_DII, &l->dii, pid);
  r = server_->unsubscribe(TesselSectionType_DSMCC_DDB, &l->ddb, pid);
  r = server_->unsubscribe(TesselSectionType_DSMCC_DESCRIPTOR_LIST, &l->list, pid);
  return r;
}

uint32_t CCoreAribDsmcc::start() {
  {
    CLLocker lock(&data_lock_);
    if (running_) return core::kStateRefused;
    // Set before subscribing, because updatePmt() ignores a PMT while running_ is false and the
    // first one may arrive during the subscribe call.
    running_ = true;
    collecting_ = false;
  }
  // Called without the data lock, since the handler behind the listener takes it.
  const uint32_t r = server_->subscribe(TesselSectionType_PMT, pmt_listener_.get(), 0);
  if (core::failed(r)) {
    CLLocker lock(&data_lock_);
    running_ = false;
    return r;
  }
  return core::kOk;
}

// Stopping a component that is not running is no error. The state is cleared under the lock first,
// so a handler that gets in afterwards sees running_ false and returns. Only then are the PMT and
// the carousels unsubscribed.
uint32_t CCoreAribDsmcc::stop() {
  IPDRecorder* recorder = nullptr;
  {
    CLLocker lock(&data_lock_);
    if (!running_) return core::kOk;
    collecting_ = false;
    carousels_.clear();
    running_ = false;
    program_number_ = kNoProgram;
    pmt_.reset();
    pmt_length_ = 0;
    carousel_table_.clear();
    awaited_tags_.reset();
    // Remembered here because the recorder is called further down, after the lock is released.
    recorder = recorder_;
  }
  // Unsubscribing waits for the dispatch thread, whose handlers take the data lock.
  uint32_t r = server_->unsubscribe(TesselSectionType_PMT, pmt_listener_.get(), 0);
  // With running_ false, nextChange() reports each entry of subscribed_ as one to drop, so this
  // call ends them all.
  const uint32_t carousels = reconcile();
  // A good result from the carousels does not hide a failure to unsubscribe the PMT.
  if (carousels != core::kOk) r = carousels;
  if (recorder) r = recorder->setDsmccPid(0, nullptr);
  return r;
}

// Names one difference between what is wanted and what is subscribed, drops before additions, and
// returns false when there is none. With 0x100 and 0x101 subscribed and 0x101 and 0x102 wanted, it
// gives drop 0x100, then add 0x102, then false. The caller holds the data lock and must record
// each change, or the same one comes back.
bool CCoreAribDsmcc::nextChange(unsigned short* pid, bool* add) {
  for (const Subscription& s : subscribed_)
    if (!running_ || !findCarousel(s.pid)) {
      *pid = s.pid;
      *add = false;
      return true;
    }
  // A failure is remembered as long as its carousel is listed and forgotten when it leaves the
  // list or the component stops.
  std::erase_if(failed_, [&](const auto& f) { return !running_ || !findCarousel(f.first); });
  if (!running_) return false;
  for (const DsmccInfo& info : carousels_) {
    bool done = false;
    for (const Subscription& s : subscribed_) done |= s.pid == info.pid;
    // A PID that failed counts as done. Otherwise reconcile() would be offered it again without
    // end.
    for (const auto& f : failed_) done |= f.first == info.pid;
    if (!done) {
      *pid = info.pid;
      *add = true;
      return true;
    }
  }
  return false;
}

// Carries out the changes nextChange() names, one thread at a time. The result is that of the last
// change made, or kOk if there was none.
uint32_t CCoreAribDsmcc::reconcile() {
  // The dispatch thread must not block on the subscription lock: its holder may be inside an
  // unsubscribe that waits for this very thread, and neither would go on.
  const bool dispatch = server_->isSameContext();
  // Set before the lock is tried, so that a holder who makes this thread turn away is sure to find
  // the request.
  pending_ = true;
  uint32_t last = core::kOk;
  // Checked again once the lock is released. A dispatch thread may set pending_ after the holder's
  // last look but before the unlock, and would then have turned away with nobody left to do its
  // work.
  while (pending_) {
    std::unique_lock<std::mutex> held(subscription_lock_, std::defer_lock);
    if (!dispatch) {
      held.lock();
    } else if (!held.try_lock()) {
      return last;  // the holder sees pending_ and goes round again
    }
    // The flag is cleared before the lists are compared, so a request made during the comparison
    // causes another round.
    while (pending_.exchange(false)) {
      for (;;) {
        unsigned short pid = 0;
        bool add = false;
        {
          CLLocker lock(&data_lock_);
          // The data lock covers just this look at the lists and is free again before the server
          // is called.
          if (!nextChange(&pid, &add)) break;
        }
        std::unique_ptr<CarouselListeners> listeners;
        if (add) {
          listeners.reset(new (std::nothrow) CarouselListeners(this));
          const uint32_t r = listeners ? subscribeCarousel(pid, listeners.get()) : core::kNoMemory;
          last = r;
          // Handlers look up carousels_ and not subscribed_, so an event delivered before this
          // entry is made is still taken.
          CLLocker lock(&data_lock_);
          if (core::failed(r))
            failed_.emplace_back(pid, r);
          else
            subscribed_.push_back({pid, std::move(listeners)});
          continue;
        }
        {
          CLLocker lock(&data_lock_);
          for (auto it = subscribed_.begin(); it != subscribed_.end(); ++it)
            if (it->pid == pid) {
              // Moved out of the entry so that the listeners outlive it. They are deleted at the
              // end of this round, after unsubscribeCarousel() has returned.
              listeners = std::move(it->listeners);
              subscribed_.erase(it);
              break;
            }
        }
        // The listeners live until their events are delivered or dropped.
        last = unsubscribeCarousel(pid, listeners.get());
      }
    }
  }
  return last;
}

// Puts every carousel of the last PMT on the wanted list, up to kMaxCarousels. Those already
// followed stay with their copies.
uint32_t CCoreAribDsmcc::startCollect() {
  {
    CLLocker lock(&data_lock_);
    if (!running_) return core::kNotRunningWarning;
    for (const CarouselEntry& e : carousel_table_) {
      if (findCarousel(e.pid) || carousels_.size() >= kMaxCarousels) continue;
      DsmccInfo info;
      info.pid = e.pid;
      carousels_.push_back(std::move(info));
    }
    // From now on each PMT replaces the list, and subscribing or unsubscribing single PIDs is
    // refused.
    collecting_ = true;
    awaited_tags_.reset();  // collecting follows every carousel of the PMT
  }
  // Subscribed without the data lock: a failed subscription unsubscribes, which waits for
  // the dispatch thread.
  return reconcile();
}

// Empties the whole list, including carousels subscribed one by one before collecting began, and
// their copies go with it.
uint32_t CCoreAribDsmcc::stopCollect() {
  {
    CLLocker lock(&data_lock_);
    if (!running_) return core::kNotRunningWarning;
    collecting_ = false;
    carousels_.clear();
  }
  return reconcile();
}

// Puts the PID on the wanted list and lets reconcile() subscribe it. A PID already listed gives
// kOk with nothing done, a full list kNotFound, and collecting a warning.
uint32_t CCoreAribDsmcc::subscribe(unsigned short pid) {
  {
    CLLocker lock(&data_lock_);
    if (!running_ || collecting_) return core::kNotRunningWarning;
    if (findCarousel(pid)) return core::kOk;
    if (carousels_.size() >= kMaxCarousels) return core::kNotFound;
    DsmccInfo info;
    info.pid = pid;
    carousels_.push_back(std::move(info));
  }
  // The result is not used, as the last change may concern another PID; this one's failure is
  // looked up in failed_ below. If the dispatch thread turned away because another thread holds
  // the subscription lock, kOk means just that no failure is known yet.
  reconcile();
  CLLocker lock(&data_lock_);
  for (auto f = failed_.begin(); f != failed_.end(); ++f) {
    if (f->first != pid) continue;
    // Not subscribed: the carousel leaves the list again.
    const uint32_t r = f->second;
    // Both the failure and the list entry go, so a later call for this PID makes a new attempt.
    failed_.erase(f);
    std::erase_if(carousels_, [&](const DsmccInfo& info) { return info.pid == pid; });
    return r;
  }
  return core::kOk;
}

uint32_t CCoreAribDsmcc::unsubscribe(unsigned short pid) {
  {
    CLLocker lock(&data_lock_);
    if (!running_ || collecting_) return core::kNotRunningWarning;
    auto it = carousels_.begin();
    while (it != carousels_.end() && it->pid != pid) ++it;
    if (it == carousels_.end()) return core::kNotFoundWarning;
    // The copies of DII, modules and descriptor list are freed here, before the subscription
    // itself ends.
    carousels_.erase(it);
  }
  return reconcile();
}

// Takes the data lock although the tag versions of subscribe() and unsubscribe() already hold it,
// so that lock has to be recursive. If two entries share a tag, the first one wins.
bool CCoreAribDsmcc::tagPid(unsigned char componentTag, unsigned short* pid) {
  CLLocker lock(&data_lock_);
  for (const CarouselEntry& e : carousel_table_)
    if (e.component_tag == componentTag) {
      *pid = e.pid;
      return true;
    }
  return false;
}

uint32_t CCoreAribDsmcc::subscribe(unsigned char componentTag) {
  unsigned short pid = 0;
  {
    CLLocker lock(&data_lock_);
    // The lookup and the note in awaited_tags_ happen under one lock, so a PMT that lists the tag
    // cannot slip in between and be missed.
    if (!tagPid(componentTag, &pid)) {
      // No PMT lists the tag yet: its carousel is followed once one does.
      if (running_ && !collecting_) awaited_tags_.set(componentTag);
      return core::kNotRunningWarning;
    }
  }
  // Outside the block above, because the PID version may wait for the dispatch thread and must not
  // do so with the data lock held.
  return subscribe(pid);
}

uint32_t CCoreAribDsmcc::unsubscribe(unsigned char componentTag) {
  unsigned short pid = 0;
  {
    CLLocker lock(&data_lock_);
    // Forgets a tag that is still waiting for its PMT, even though the call then returns the
    // warning for an unknown tag.
    awaited_tags_.reset(componentTag);
    if (!tagPid(componentTag, &pid)) return core::kNotRunningWarning;
  }
  return unsubscribe(pid);
}

// ---- sizes and copies

CCoreAribDsmcc::DsmccInfo* CCoreAribDsmcc::findCarousel(unsigned short pid) {
  // The pointer is good only while the caller holds the data lock and leaves carousels_ unchanged,
  // since a change to the list may move its entries.
  for (DsmccInfo& info : carousels_)
    if (info.pid == pid) return &info;
  return nullptr;
}

CCoreAribDsmcc::DdbNode* CCoreAribDsmcc::findNode(DsmccInfo& info, unsigned short moduleId) {
  // Nodes are allocated one by one, so adding or removing other modules does not move the one
  // returned.
  for (DdbNode* n = info.modules.first.get(); n; n = n->next.get())
    if (n->module_id == moduleId) return n;
  return nullptr;
}

uint32_t CCoreAribDsmcc::getPmtSize(uint32_t* size, unsigned short programNumber) {
  if (!size) return core::kNotFound;
  *size = 0;
  CLLocker lock(&data_lock_);
  if (!running_) return core::kNotRunningWarning;
  *size = pmt_length_;
  // A running component without a PMT has its own code. For another programme number the result is
  // kNotFound, yet *size already holds the size of the PMT that is there.
  if (!pmt_) return core::kStateRefused;
  return programNumber == program_number_ ? core::kOk : core::kNotFound;
}

uint32_t CCoreAribDsmcc::getDsmccDiiSize(uint32_t* size, unsigned short pid) {
  if (!size) return core::kNotFound;
  *size = 0;
  CLLocker lock(&data_lock_);
  if (!running_) return core::kNotRunningWarning;
  const DsmccInfo* info = findCarousel(pid);
  // A carousel that is listed but has had no DII yet gives kOk with a size of 0.
  if (!info) return core::kNotFound;
  *size = info->dii_length;
  return core::kOk;
}

uint32_t CCoreAribDsmcc::getDsmccDdbSize(uint32_t* size, unsigned short pid,
                                         unsigned short moduleId) {
  if (!size) return core::kNotFound;
  *size = 0;
  CLLocker lock(&data_lock_);
  if (!running_) return core::kNotRunningWarning;
  // Before the blocks arrive, the size is the one announced in the DII; afterwards it is the sum
  // of the block sections as stored. A caller should therefore ask again after kModuleTaken.
  DsmccInfo* info = findCarousel(pid);
  const DdbNode* node = info ? findNode(*info, moduleId) : nullptr;
  if (!node) return core::kNotFound;
  *size = node->size;
  return core::kOk;
}

uint32_t CCoreAribDsmcc::getDsmccDescriptorListSize(uint32_t* size, unsigned short pid) {
  if (!size) return core::kNotFound;
  *size = 0;
  CLLocker lock(&data_lock_);
  if (!running_) return core::kNotRunningWarning;
  const DsmccInfo* info = findCarousel(pid);
  // Unlike the DII size, a missing descriptor list is kNotFound and not a size of 0.
  if (!info || !info->descriptor_list) return core::kNotFound;
  *size = info->descriptor_list_length;
  return core::kOk;
}

uint32_t CCoreAribDsmcc::copyPmtData(unsigned char* buffer, uint32_t* length,
                                     unsigned short programNumber) {
  CLLocker lock(&data_lock_);
  if (!running_) return core::kNotRunningWarning;
  // A copy for any programme but the current one is refused without touching *length, whereas
  // getPmtSize() reports the size even then.
  if (programNumber != program_number_) return core::kNotFound;
  return copyOut(pmt_.get(), pmt_length_, buffer, length);
}

uint32_t CCoreAribDsmcc::copyDsmccDiiData(unsigned char* buffer, uint32_t* length,
                                          unsigned short pid) {
  CLLocker lock(&data_lock_);
  if (!running_) return core::kNotRunningWarning;
  const DsmccInfo* info = findCarousel(pid);
  if (!info) return core::kNotFound;
  return copyOut(info->dii.get(), info->dii_length, buffer, length);
}

uint32_t CCoreAribDsmcc::copyDsmccDdbData(unsigned char* buffer, uint32_t* length,
                                          unsigned short pid, unsigned short moduleId) {
  CLLocker lock(&data_lock_);
  if (!running_) return core::kNotRunningWarning;
  DsmccInfo* info = findCarousel(pid);
  const DdbNode* node = info ? findNode(*info, moduleId) : nullptr;
  if (!node) return core::kNotFound;
  // A module known only from the DII has a size but no data, so the copy gives kNotFound and
  // leaves *length alone.
  return copyOut(node->data.get(), node->size, buffer, length);
}

uint32_t CCoreAribDsmcc::copyDsmccDescriptorListData(unsigned char* buffer, uint32_t* length,
                                                     unsigned short pid) {
  CLLocker lock(&data_lock_);
  if (!running_) return core::kNotRunningWarning;
  const DsmccInfo* info = findCarousel(pid);
  if (!info) return core::kNotFound;
  // The last argument keeps *length as it was on success, so the caller learns the real length
  // from getDsmccDescriptorListSize().
  return copyOut(info->descriptor_list.get(), info->descriptor_list_length, buffer, length, false);
}

// The versions for a component tag find its PID in the last PMT and call the PID version. The type
// of the argument alone chooses between them: unsigned char is a tag, unsigned short a PID, and a
// plain int is ambiguous.
uint32_t CCoreAribDsmcc::getDsmccDiiSize(uint32_t* size, unsigned char componentTag) {
  unsigned short pid = 0;
  // Cleared here as well, because an unknown tag returns before the PID version could do it.
  if (size) *size = 0;
  return tagPid(componentTag, &pid) ? getDsmccDiiSize(size, pid) : core::kNotRunningWarning;
}

uint32_t CCoreAribDsmcc::getDsmccDdbSize(uint32_t* size, unsigned char componentTag,
                                         unsigned short moduleId) {
  unsigned short pid = 0;
  if (size) *size = 0;
  return tagPid(componentTag, &pid) ? getDsmccDdbSize(size, pid, moduleId)
                                    : core::kNotRunningWarning;
}

uint32_t CCoreAribDsmcc::copyDsmccDiiData(unsigned char* buffer, uint32_t* length,
                                          unsigned char componentTag) {
  unsigned short pid = 0;
  return tagPid(componentTag, &pid) ? copyDsmccDiiData(buffer, length, pid)
                                    : core::kNotRunningWarning;
}

uint32_t CCoreAribDsmcc::copyDsmccDdbData(unsigned char* buffer, uint32_t* length,
                                          unsigned char componentTag, unsigned short moduleId) {
  unsigned short pid = 0;
  return tagPid(componentTag, &pid) ? copyDsmccDdbData(buffer, length, pid, moduleId)
                                    : core::kNotRunningWarning;
}

// ---- section events

void CCoreAribDsmcc::post(uint32_t type, uint32_t value) {
  // One notification object serves every post. The section handlers call this with the data lock
  // held, which keeps the type and value of two posts from mixing.
  if (!center_ || !notification_) return;
  notification_->setSender(nullptr);
  notification_->setType(type);
  notification_->setValue(value);
  center_->postNotification(notification_.get());
}

uint32_t CCoreAribDsmcc::takePmt(ISectionManager* manager, std::vector<DsmccInfo>* list) {
  const CPmt* pmt = nullptr;
  const uint32_t r = manager->getSection(&pmt);
  // A PMT that cannot be read leaves the previous copy and table in place.
  if (core::failed(r)) return r;
  carousel_table_.clear();
  pmt_ = copySection(pmt, &pmt_length_);
  // A null section also ends here, so the loop below has a PMT to read.
  if (!pmt_) return core::kNoMemory;
  const unsigned int entries = pmt->getNumberOfLoopEntities();
  for (unsigned int i = 0; i < entries && carousel_table_.size() < kMaxCarousels; ++i) {
    LoopHandle h = kFreshLoopHandle;
    if (pmt->getEsLoopHandle(i, &h) != 0 || pmt->getStreamType(&h) != kDataCarouselStreamType)
      continue;
    CDataComponentDescriptor d;
    // A stream without the descriptor is followed; one that has it is followed only if the id is a
    // carousel one. An id of 0x0007 passes, for example, and 0x0008 is skipped.
    if (pmt->getDescriptor(&h, &d) == 0 && !isCarouselComponent(d.getDataComponentID())) continue;
    const CarouselEntry e{pmt->getElementaryPID(&h), pmt->getComponentTag(&h)};
    carousel_table_.push_back(e);
    DsmccInfo info;
    info.pid = e.pid;
    // The list gets an empty entry for each row of the table, in the same order; updatePmt() uses
    // it when collecting.
    list->push_back(std::move(info));
  }
  return core::kOk;
}

uint32_t CCoreAribDsmcc::updatePmt(ISectionManager* manager, unsigned short) {
  {
    CLLocker lock(&data_lock_);
    if (!running_) return core::kOk;
    program_number_ = manager->key();
    std::vector<DsmccInfo> fresh;
    // Growing the vectors can throw, and the exception is turned into a return code here so that
    // it does not pass into the server.
    try {
      fresh.reserve(kMaxCarousels);
      const uint32_t r = takePmt(manager, &fresh);
      if (core::failed(r)) return r;
      if (collecting_) {
        // Carousels still listed keep their copies; the others go.
        for (DsmccInfo& old : carousels_)
          for (DsmccInfo& now : fresh)
            if (now.pid == old.pid) {
              // The copies move to the new entry of the same PID. With 0x100 and 0x101 before and
              // 0x101 and 0x102 now, 0x101 keeps its DII and modules, 0x102 starts empty, and
              // 0x100 is freed with the old list after the swap.
              now = std::move(old);
              break;
            }
        carousels_.swap(fresh);
      } else {
        // Carousels subscribed by a tag this PMT is the first to list.
        for (const CarouselEntry& e : carousel_table_) {
          // Without collecting, the PMT only adds carousels for tags that were asked for earlier;
          // those already followed stay even if it no longer lists them.
          if (!awaited_tags_.test(e.component_tag)) continue;
          // The tag is ticked off even when its PID is already followed or the list is full.
          awaited_tags_.reset(e.component_tag);
          if (findCarousel(e.pid) || carousels_.size() >= kMaxCarousels) continue;
          DsmccInfo info;
          info.pid = e.pid;
          carousels_.push_back(std::move(info));
        }
      }
    } catch (const std::bad_alloc&) {
      return core::kNoMemory;
    }
    post(kPmtTaken, program_number_);
    if (recorder_) {
      std::vector<unsigned short> pids;
      for (const CarouselEntry& e : carousel_table_) pids.push_back(e.pid);
      // The recorder gets every carousel of the table, whether subscribed or not, and a count of 0
      // when the PMT has none.
      recorder_->setDsmccPid(static_cast<unsigned int>(pids.size()), pids.data());
    }
  }
  // The subscriptions follow the new list after the data lock is released.
  reconcile();
  return core::kOk;
}

uint32_t CCoreAribDsmcc::updateDsmccDii(ISectionManager* manager, unsigned short) {
  CLLocker lock(&data_lock_);
  if (!running_) return core::kOk;
  const unsigned short pid = manager->key();
  DsmccInfo* info = findCarousel(pid);
  // An event may still arrive for a carousel that has just left the list.
  if (!info) return core::kOk;
  const CDsmccDii* dii = nullptr;
  // A DII that cannot be read is still announced below, but the copy and the modules stay as they
  // were.
  const bool read = manager->getSection(&dii) == 0 && dii;
  if (read) {
    info->dii = copySection(dii, &info->dii_length);
    if (!info->dii) return core::kNoMemory;
  }
  post(kDiiArrived, pid);
  if (!read) return core::kOk;
  const unsigned count = dii->getNumberOfModules();
  info->number_of_modules = count;
  // More modules than the array below can hold leave the module list untouched; the DII copy and
  // its notification are already done.
  if (count > CDsmccDdbManager::kMaxModules) return core::kOk;
  DsmccModule modules[CDsmccDdbManager::kMaxModules];
  for (unsigned i = 0; i < count; ++i) {
    const auto k = static_cast<unsigned short>(i);
    modules[i].module_id = dii->getModuleId(k);
    modules[i].module_version = dii->getModuleVersion(k);
    modules[i].module_size = dii->getModuleSize(k);
  }
  // The DDB manager of the PID needs this table to know the modules and the block size. That
  // manager exists because subscribeCarousel() subscribes the DDB first.
  const uint32_t r =
      server_->setModuleInfo(pid, modules, static_cast<unsigned short>(count), dii->getBlockSize());
  if (core::failed(r)) return r;

  // Modules the DII no longer lists go.
  std::unique_ptr<DdbNode>* link = &info->modules.first;
  while (*link) {
    bool listed = false;
    for (unsigned i = 0; i < count && !listed; ++i)
      listed = modules[i].module_id == (*link)->module_id;
    if (listed) {
      link = &(*link)->next;
    } else {
      *link = std::move((*link)->next);
      --info->node_count;
    }
  }
  for (unsigned i = 0; i < count; ++i) {
    const DsmccModule& m = modules[i];
    if (DdbNode* node = findNode(*info, m.module_id)) {
      // A repetition of the same version changes nothing and posts nothing.
      if (node->announced_version == m.module_version) continue;
      node->announced_version = m.module_version;
      if (node->received_version != m.module_version) {
        // The data held belongs to another version, so it is dropped and the size becomes the one
        // the new DII announces.
        node->size = m.module_size;
        node->data.reset();
      } else if (node->data) {
        // The blocks of this version came before the DII and were held back until now. The test
        // for data matters, as received_version can match with nothing received. The value has the
        // module id in the high half: module 0x0012 on PID 0x0140 gives 0x00120140.
        post(kModuleTaken, (uint32_t{m.module_id} << 16) | pid);
      }
      continue;
    }
    std::unique_ptr<DdbNode> node(new (std::nothrow) DdbNode);
    if (!node) return core::kNoMemory;
    node->module_id = m.module_id;
    node->announced_version = m.module_version;
    // One more than the announced version stands for nothing received yet. The cast wraps, so
    // version 255 gives 0 and the two still differ.
    node->received_version = static_cast<unsigned char>(m.module_version + 1);
    node->size = m.module_size;
    // Added at the end, so new modules keep the order of the DII.
    std::unique_ptr<DdbNode>* end = &info->modules.first;
    while (*end) end = &(*end)->next;
    *end = std::move(node);
    ++info->node_count;
  }
  return core::kOk;
}

uint32_t CCoreAribDsmcc::updateDsmccDdb(ISectionManager* manager, unsigned short moduleId) {
  CLLocker lock(&data_lock_);
  if (!running_) return core::kOk;
  const unsigned short pid = manager->key();
  DsmccInfo* info = findCarousel(pid);
  if (!info) return core::kOk;
  DdbNode* node = findNode(*info, moduleId);
  // True when no DII has listed the module and no earlier event has made a node for it.
  const bool fresh = node == nullptr;
  if (!node) {
    std::unique_ptr<DdbNode> created(new (std::nothrow) DdbNode);
    if (!created) return core::kNoMemory;
    created->module_id = moduleId;
    node = created.get();
    std::unique_ptr<DdbNode>* end = &info->modules.first;
    while (*end) end = &(*end)->next;
    *end = std::move(created);
    ++info->node_count;
  }
  const CDsmccDdb** blocks = nullptr;
  unsigned int count = 0;
  // Only data that was read is announced: a module that could not be read (a newer DII made
  // the blocks incomplete) stays as it was, without a notification.
  if (manager->getSection(&blocks, &count, moduleId, -1) != 0 || !blocks || count == 0)
    return core::kOk;
  uint64_t total = 0;
  // The first pass adds up the sizes and the second copies. Both leave out blocks whose data
  // cannot be read, so the buffer fits exactly.
  for (unsigned int i = 0; i < count; ++i) {
    const unsigned char* data = nullptr;
    unsigned int n = 0;
    if (blocks[i]->getSectionData(&data, &n) == 0) total += n;
  }
  // The old data is freed before the new buffer is requested, so two versions are never held at
  // once. If the allocation fails, the module is left with no data and a size of 0.
  node->data.reset();
  node->size = 0;
  // At least one byte is allocated. With a total of 0 the size stays 0, and copyOut() treats the
  // module as not held.
  std::unique_ptr<unsigned char[]> copy(new (std::nothrow) unsigned char[total ? total : 1]);
  if (!copy) return core::kNoMemory;
  uint64_t pos = 0;
  for (unsigned int i = 0; i < count; ++i) {
    const unsigned char* data = nullptr;
    unsigned int n = 0;
    if (blocks[i]->getSectionData(&data, &n) != 0) continue;
    std::memcpy(copy.get() + pos, data, n);
    pos += n;
  }
  node->data = std::move(copy);
  node->size = static_cast<uint32_t>(total);
  node->received_version = blocks[0]->getModuleVersion();
  if (fresh) {
    // One less than the received version, so the two differ until a DII names this module. Blocks
    // of version 5 set 4 here, and a DII with version 5 then makes updateDsmccDii() post
    // kModuleTaken.
    node->announced_version = static_cast<unsigned char>(node->received_version - 1);
    return core::kOk;
  }
  // Data of a version other than the announced one is kept but not reported; the notification
  // follows when a DII announces that version.
  if (node->received_version != node->announced_version) return core::kOk;
  post(kModuleTaken, (uint32_t{moduleId} << 16) | pid);
  return core::kOk;
}

uint32_t CCoreAribDsmcc::updateDsmccDescriptorList(ISectionManager* manager, unsigned short) {
  CLLocker lock(&data_lock_);
  if (!running_) return core::kOk;
  const unsigned short pid = manager->key();
  DsmccInfo* info = findCarousel(pid);
  if (!info) return core::kOk;
  const CDsmccDescriptorList* list = nullptr;
  // Unlike the DII, an unread descriptor list is not announced, and the earlier copy stays.
  if (manager->getSection(&list) != 0 || !list) return core::kOk;
  info->descriptor_list = copySection(list, &info->descriptor_list_length);
  if (!info->descriptor_list) return core::kNoMemory;
  post(kDescriptorListArrived, pid);
  return core::kOk;
}

// ---- interface object

ICoreComponentBase* CCoreAribDsmccInterface::createInterface(CCoreComponentBase* component) {
  // The cast holds because the constructor of CCoreAribDsmcc is what registers this function. The
  // interface object keeps just the pointer, so the component must outlive it.
  return new (std::nothrow) CCoreAribDsmccInterface(static_cast<CCoreAribDsmcc*>(component));
}

uint32_t CCoreAribDsmccInterface::destroyInterface(ICoreComponentBase* object) {
  // Deletes the interface object alone, not the component behind it. It is deleted through its
  // base class, which therefore needs a virtual destructor.
  delete object;
  return core::kOk;
}

// From here on the methods only pass their arguments on; the locks, the checks for running and the
// null checks are in the component.
IUNotificationCenter* CCoreAribDsmccInterface::getNotificationCenter() {
  return component_->getNotificationCenter();
}
uint32_t CCoreAribDsmccInterface::start() { return component_->start(); }
uint32_t CCoreAribDsmccInterface::stop() { return component_->stop(); }
uint32_t CCoreAribDsmccInterface::startCollect() { return component_->startCollect(); }
uint32_t CCoreAribDsmccInterface::stopCollect() { return component_->stopCollect(); }
uint32_t CCoreAribDsmccInterface::subscribe(unsigned short pid) {
  return component_->subscribe(pid);
}
uint32_t CCoreAribDsmccInterface::unsubscribe(unsigned short pid) {
  return component_->unsubscribe(pid);
}
// The parameter type has to stay unsigned char, as it is what selects the tag version in the
// component; widened to unsigned short, the tag would be taken as a PID.
uint32_t CCoreAribDsmccInterface::subscribe(unsigned char tag) {
  return component_->subscribe(tag);
}
uint32_t CCoreAribDsmccInterface::unsubscribe(unsigned char tag) {
  return component_->unsubscribe(tag);
}
uint32_t CCoreAribDsmccInterface::getPmtSize(uint32_t* size, unsigned short program) {
  return component_->getPmtSize(size, program);
}
uint32_t CCoreAribDsmccInterface::getDsmccDiiSize(uint32_t* size, unsigned short pid) {
  return component_->getDsmccDiiSize(size, pid);
}
uint32_t CCoreAribDsmccInterface::getDsmccDdbSize(uint32_t* size, unsigned short pid,
                                                  unsigned short moduleId) {
  return component_->getDsmccDdbSize(size, pid, moduleId);
}
uint32_t CCoreAribDsmccInterface::getDsmccDescriptorListSize(uint32_t* size, unsigned short pid) {
  return component_->getDsmccDescriptorListSize(size, pid);
}
uint32_t CCoreAribDsmccInterface::copyPmtData(unsigned char* buffer, uint32_t* length,
                                              unsigned short program) {
  return component_->copyPmtData(buffer, length, program);
}
uint32_t CCoreAribDsmccInterface::copyDsmccDiiData(unsigned char* buffer, uint32_t* length,
                                                   unsigned short pid) {
  return component_->copyDsmccDiiData(buffer, length, pid);
}
uint32_t CCoreAribDsmccInterface::copyDsmccDdbData(unsigned char* buffer, uint32_t* length,
                                                   unsigned short pid, unsigned short moduleId) {
  return component_->copyDsmccDdbData(buffer, length, pid, moduleId);
}
uint32_t CCoreAribDsmccInterface::copyDsmccDescriptorListData(unsigned char* buffer,
                                                              uint32_t* length,
                                                              unsigned short pid) {
  return component_->copyDsmccDescriptorListData(buffer, length, pid);
}
uint32_t CCoreAribDsmccInterface::getDsmccDiiSize(uint32_t* size, unsigned char tag) {
  return component_->getDsmccDiiSize(size, tag);
}
uint32_t CCoreAribDsmccInterface::getDsmccDdbSize(uint32_t* size, unsigned char tag,
                                                  unsigned short moduleId) {
  return component_->getDsmccDdbSize(size, tag, moduleId);
}
uint32_t CCoreAribDsmccInterface::copyDsmccDiiData(unsigned char* buffer, uint32_t* length,
                                                   unsigned char tag) {
  return component_->copyDsmccDiiData(buffer, length, tag);
}
uint32_t CCoreAribDsmccInterface::copyDsmccDdbData(unsigned char* buffer, uint32_t* length,
                                                   unsigned char tag, unsigned short moduleId) {
  return component_->copyDsmccDdbData(buffer, length, tag, moduleId);
}
