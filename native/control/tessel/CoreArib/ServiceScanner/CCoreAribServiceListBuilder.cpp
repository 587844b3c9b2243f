/*
 * Collects scanned channels into one list per broadcast type. A caller selects a type on the
 * interface object, calls setup, adds channels and fetches the list with buildup; each type has a
 * delegate with its own list and lock. Channels are copied in, and the list returned still belongs
 * to the delegate. The delegates differ in how they treat a repeated service ID: the base keeps
 * the first, TMM prefers a later one with a name, and the terrestrial one prefers the stronger
 * signal. The terrestrial delegate also assigns branch numbers during buildup.
 */
#include "CCoreAribServiceListBuilder.h"

#include <map>
#include <new>

#include "native/control/tessel/Core/CoreResult.h"
#include "native/control/tessel/CoreArib/CoreAribComponentUtil.h"
#include "native/control/tessel/CoreArib/SectionServer/ListWalk.h"

namespace core = zeph::core;

namespace {

constexpr uint32_t kNotEnabled = 0xC0030002;
constexpr uint32_t kNotSetUp = 0xC0030004;  // also: no area code, unknown broadcast type

// A null list gives no records, so the loops below need no check of their own before init or after
// fin.
std::vector<CTesselChannel*> records(IUList* list) {
  return list ? zeph::section::listElements<CTesselChannel>(list) : std::vector<CTesselChannel*>{};
}

}  // namespace

// ---- base delegate

uint32_t CCoreAribServiceListBuilderDelegate::init() {
  CLLocker lock(&lock_);
  result_.reset(new (std::nothrow) CUList);
  if (!result_) return core::kNoInterface;
  const uint32_t r = result_->initialize(true);
  // Dropping a list that failed to initialize makes append refuse channels instead of using it.
  if (r != 0) result_.reset();
  return r;
}

uint32_t CCoreAribServiceListBuilderDelegate::fin() {
  CLLocker lock(&lock_);
  result_.reset();
  return core::kOk;
}

uint32_t CCoreAribServiceListBuilderDelegate::setup(bool enable, eAreaCode first,
                                                    eAreaCode second) {
  // Refused before anything is cleared, so an earlier result survives.
  if (!enable) return kNotEnabled;
  // clear takes lock_ itself, hence the call before the lock here. It also resets both areas, so
  // it has to come before they are set.
  clear();
  CLLocker lock(&lock_);
  first_area_ = first;
  second_area_ = second;
  set_up_ = true;
  return core::kOk;
}

// Neither clear nor the other setup resets this flag, so it holds until it is set again. The
// terrestrial delegate reads it in add and buildup.
uint32_t CCoreAribServiceListBuilderDelegate::setup(bool unbranched) {
  unbranched_ = unbranched;
  return core::kOk;
}

// Closes the list to further add calls until the next setup. `out` may be null. The list stays
// with the delegate, and the next setup or clear deletes its records.
uint32_t CCoreAribServiceListBuilderDelegate::buildup(IUList** out) {
  CLLocker lock(&lock_);
  set_up_ = false;
  if (out) *out = result_.get();
  return core::kOk;
}

// Leaves set_up_ alone, so channels can still be added after a clear between setup and buildup.
uint32_t CCoreAribServiceListBuilderDelegate::clear() {
  CLLocker lock(&lock_);
  first_area_ = eAreaCode_None;
  second_area_ = eAreaCode_None;
  if (result_) result_->clearAllObjects();
  return core::kOk;
}

// Expects the caller to hold lock_, as does append. The pointer is good only until that record is
// removed.
CTesselChannel* CCoreAribServiceListBuilderDelegate::find(unsigned short serviceId) {
  for (CTesselChannel* c : records(result_.get()))
    if (c->getServiceID() == serviceId) return c;
  return nullptr;
}

// A missing list and a lack of memory both return kNoInterface; any other failure is the list's
// own code, and the copy is then freed here.
uint32_t CCoreAribServiceListBuilderDelegate::append(const CTesselChannel& channel) {
  if (!result_) return core::kNoInterface;
  std::unique_ptr<CTesselChannel> copy(new (std::nothrow) CTesselChannel(channel));
  if (!copy) return core::kNoInterface;
  const uint32_t r = result_->addObjectAtLast(copy.get());
  if (r == 0) copy.release();  // the list owns it
  return r;
}

uint32_t CCoreAribServiceListBuilderDelegate::add(CTesselChannel* channel) {
  if (!channel) return kNotSetUp;
  CLLocker lock(&lock_);
  if (!set_up_) return kNotSetUp;
  // A service already listed counts as success and the first record stays unchanged.
  if (find(channel->getServiceID())) return core::kOk;
  return append(*channel);
}

uint32_t CCoreAribServiceListBuilderDelegateTMM::add(CTesselChannel* channel) {
  if (!channel) return kNotSetUp;
  CLLocker lock(&lock_);
  if (!set_up_) return kNotSetUp;
  if (CTesselChannel* listed = find(channel->getServiceID())) {
    // A repeat without a name brings nothing new and is dropped. One with a name replaces the
    // listed record and moves to the end of the list, even if the old one had a name too.
    if (channel->getServiceNameLength() == 0) return core::kOk;
    result_->removeObjectAt(listed);  // deletes it
  }
  return append(*channel);
}

// ---- terrestrial delegate

uint32_t CCoreAribServiceListBuilderDelegateTR::init() {
  const uint32_t r = CCoreAribServiceListBuilderDelegate::init();
  // The buckets hold plain pointers to records of the list that the base init has just replaced,
  // so they must be emptied with it.
  numbers_.clear();
  emptyBuckets();
  return r;
}

// Bucket pointers go first, before the base class deletes the records they point to.
uint32_t CCoreAribServiceListBuilderDelegateTR::fin() {
  numbers_.clear();
  emptyBuckets();
  return CCoreAribServiceListBuilderDelegate::fin();
}

void CCoreAribServiceListBuilderDelegateTR::emptyBuckets() {
  for (auto& key : buckets_)
    for (auto& bucket : key) bucket.clear();
}

uint32_t CCoreAribServiceListBuilderDelegateTR::setup(bool enable, eAreaCode first,
                                                      eAreaCode second) {
  // Checked before `enable`, so a missing area returns kNotSetUp even when enable is false.
  if (first == eAreaCode_None || second == eAreaCode_None) return kNotSetUp;
  if (!enable) return kNotEnabled;
  clear();
  CLLocker lock(&lock_);
  first_area_ = first;
  second_area_ = second;
  set_up_ = true;
  emptyBuckets();
  return core::kOk;
}

// The inner block releases lock_ before the base clear takes it again. The buckets are emptied
// first because that call deletes the records.
uint32_t CCoreAribServiceListBuilderDelegateTR::clear() {
  {
    CLLocker lock(&lock_);
    numbers_.clear();
    emptyBuckets();
  }
  return CCoreAribServiceListBuilderDelegate::clear();
}

uint32_t CCoreAribServiceListBuilderDelegateTR::add(CTesselChannel* channel) {
  if (!channel) return kNotSetUp;
  CLLocker lock(&lock_);
  // In unbranched mode repeats are kept, so one service ID may be listed several times.
  if (!unbranched_) {
    if (CTesselChannel* listed = find(channel->getServiceID())) {
      // Equal strength keeps the listed record: with 40 listed, a new 40 is dropped and a 41
      // replaces it.
      if (channel->getSignalIntensity() <= listed->getSignalIntensity()) return core::kOk;
      // The buckets may still name the record that goes.
      emptyBuckets();
      result_->removeObjectAt(listed);
    }
  }
  if (append(*channel) == core::kNoInterface) return core::kNoInterface;
  // Collects each three-digit number once, in order of arrival, so that buildup runs rebranch once
  // per number.
  const uint32_t number = channel->get3DigitalNumber();
  bool known = false;
  for (uint32_t n : numbers_) known = known || n == number;
  if (!known) numbers_.push_back(number);
  return core::kOk;
}

uint32_t CCoreAribServiceListBuilderDelegateTR::buildup(IUList** out) {
  CLLocker lock(&lock_);
  // The order matters: branch sets provisional numbers per remote control key, rebranch turns them
  // into final ones per three-digit number, and the engineering services then copy the final ones.
  // Unbranched mode leaves the numbers as they were added.
  if (!unbranched_) {
    branch();
    for (uint32_t n : numbers_) rebranch(n);
    // Engineering services follow the branch of a bucket of their transport stream.
    for (CTesselChannel* c : records(result_.get())) {
      const unsigned key = c->getRemoteControlNumber();
      if (c->getServiceType() != TesselServiceType_Engineering || key < 1 || key > kKeys) continue;
      // Only the first record of each bucket is compared. Without a match the service keeps its
      // number; with several, the last matching bucket decides.
      for (auto& bucket : buckets_[key - 1])
        if (!bucket.empty() && bucket.front()->getTransportStreamID() == c->getTransportStreamID())
          c->setBranchNumber(bucket.front()->getBranchNumber());
    }
  }
  if (out) *out = result_.get();
  return core::kOk;
}

// Sorts the non-engineering records of each remote control key into buckets and numbers them by
// bucket. Bucket 0 is for the second area, bucket 1 for the first, and the rest take other areas,
// one transport stream each while buckets last.
void CCoreAribServiceListBuilderDelegateTR::branch() {
  emptyBuckets();
  const auto list = records(result_.get());
  for (unsigned k = 1; k <= kKeys; ++k) {
    auto& buckets = buckets_[k - 1];
    for (CTesselChannel* c : list) {
      if (c->getServiceType() == TesselServiceType_Engineering || c->getRemoteControlNumber() != k)
        continue;
      // The area is the top six bits of the 16-bit service ID: 23608 >> 10 gives 23. The second
      // area is tested first, so when both areas are the same, everything from there lands in
      // bucket 0.
      const int area = c->getServiceID() >> 10;
      if (area == second_area_) {
        buckets[0].push_back(c);
      } else if (area == first_area_) {
        buckets[1].push_back(c);
      } else {
        unsigned b = 2;
        // Stops at the bucket of the same transport stream or at the first empty one. When neither
        // exists, the record joins the last bucket.
        while (b < kBuckets && !buckets[b].empty() &&
               buckets[b].front()->getTransportStreamID() != c->getTransportStreamID())
          ++b;
        buckets[b < kBuckets ? b : kBuckets - 1].push_back(c);
      }
    }
    for (CTesselChannel* c : buckets[0]) c->setBranchNumber(0);
    for (CTesselChannel* c : buckets[1]) c->setBranchNumber(buckets[0].empty() ? 0 : 1);
    // With both area buckets filled they take 0 and 1 and the others start at 2. With one filled
    // it takes 0 and the others start at 1. With none filled the others still start at 1.
    unsigned next = (!buckets[0].empty() && !buckets[1].empty()) ? 2 : 1;
    // Buckets from 2 on are filled without gaps, so the first empty one ends the run.
    for (unsigned b = 2; b < kBuckets && !buckets[b].empty(); ++b, ++next)
      for (CTesselChannel* c : buckets[b]) c->setBranchNumber(next);
  }
}

// Gives the records of one three-digit number consecutive branch numbers. They are grouped by the
// number that branch gave them, and the map walks the groups in ascending order.
void CCoreAribServiceListBuilderDelegateTR::rebranch(uint32_t threeDigitNumber) {
  std::map<unsigned, std::vector<CTesselChannel*>> groups;
  for (CTesselChannel* c : records(result_.get())) {
    if (c->get3DigitalNumber() != threeDigitNumber ||
        c->getServiceType() == TesselServiceType_Engineering)
      continue;
    auto& g = groups[c->getBranchNumber()];
    // A record is compared with the last one only and goes behind it if weaker, otherwise just
    // before it, so the weakest stays last. Strengths 50, 30, 40 end up as 50, 40, 30.
    if (g.empty() || g.back()->getSignalIntensity() > c->getSignalIntensity())
      g.push_back(c);
    else
      g.insert(g.end() - 1, c);
  }
  // A missing group 0 still takes a number.
  unsigned start = groups.count(0) ? 0 : 1;
  // Numbers run on across groups: two records in group 0 and one in group 1 get 0, 1 and 2. With
  // only group 1 holding two records, they get 1 and 2.
  for (auto& [branch, g] : groups) {
    for (size_t i = 0; i < g.size(); ++i) g[i]->setBranchNumber(start + static_cast<unsigned>(i));
    start += static_cast<unsigned>(g.size());
  }
}

// ---- component

const CCoreComponentType CCoreAribServiceListBuilder::s_componentType_{
    0, 12, "CoreArib::ServiceListBuilder"};

CCoreComponentBase* CCoreAribServiceListBuilder::create(CCoreAribFactory*, CSectionServer*) {
  return new (std::nothrow) CCoreAribServiceListBuilder();
}

CCoreAribServiceListBuilder::CCoreAribServiceListBuilder()
    : CCoreComponentBase(s_componentType_, &CCoreAribServiceListBuilderInterface::createInterface,
                         &CCoreAribServiceListBuilderInterface::destroyInterface) {}

CCoreAribServiceListBuilder::~CCoreAribServiceListBuilder() { fin(); }

// Stops at the first delegate that fails, which leaves the ones after it without a list.
uint32_t CCoreAribServiceListBuilder::init() {
  uint32_t r = CCoreComponentBase::init();
  if (core::failed(r)) return r;
  // The casts give the braced list a single element type; pointers to different delegate classes
  // would not compile here.
  for (CCoreAribServiceListBuilderDelegate* d :
       {static_cast<CCoreAribServiceListBuilderDelegate*>(&tr_),
        static_cast<CCoreAribServiceListBuilderDelegate*>(&tmm_),
        static_cast<CCoreAribServiceListBuilderDelegate*>(&bs_),
        static_cast<CCoreAribServiceListBuilderDelegate*>(&cs_)}) {
    r = d->init();
    if (r != 0) return r;
  }
  return core::kOk;
}

uint32_t CCoreAribServiceListBuilder::fin() {
  tr_.fin();
  tmm_.fin();
  bs_.fin();
  cs_.fin();
  return CCoreComponentBase::fin();
}

// The delegates are members, so the pointer lives as long as the component and must not be
// deleted.
CCoreAribServiceListBuilderDelegate* CCoreAribServiceListBuilder::delegate(
    TesselBroadcastType type) {
  switch (type) {
    case TesselBroadcastType_TERRESTRIAL:
      return &tr_;
    case TesselBroadcastType_MOBILE_MULTIMEDIA:
      return &tmm_;
    case TesselBroadcastType_BS:
      return &bs_;
    case TesselBroadcastType_CS:
      return &cs_;
  }
  return nullptr;
}

// ---- interface object

ICoreComponentBase* CCoreAribServiceListBuilderInterface::createInterface(
    CCoreComponentBase* component) {
  return core::createInterfaceOf<CCoreAribServiceListBuilderInterface, CCoreAribServiceListBuilder>(
      component);
}
uint32_t CCoreAribServiceListBuilderInterface::destroyInterface(ICoreComponentBase* object) {
  return core::destroyInterfaceObject(object);
}
// An unknown type also drops the earlier selection, so the calls below return kWrongState until a
// valid type is set.
uint32_t CCoreAribServiceListBuilderInterface::setBroadcastType(TesselBroadcastType type) {
  selected_ = component_->delegate(type);
  return selected_ ? core::kOk : kNotSetUp;
}
uint32_t CCoreAribServiceListBuilderInterface::setup(bool enable, eAreaCode first,
                                                     eAreaCode second) {
  return selected_ ? selected_->setup(enable, first, second) : core::kWrongState;
}
uint32_t CCoreAribServiceListBuilderInterface::setup(bool unbranched) {
  return selected_ ? selected_->setup(unbranched) : core::kWrongState;
}
// Each delegate keeps its own list, so selecting another type leaves a list fetched here intact.
uint32_t CCoreAribServiceListBuilderInterface::buildup(IUList** out) {
  return selected_ ? selected_->buildup(out) : core::kWrongState;
}
uint32_t CCoreAribServiceListBuilderInterface::clear() {
  return selected_ ? selected_->clear() : core::kWrongState;
}
// The delegate stores a copy, so the caller keeps ownership of `channel`.
uint32_t CCoreAribServiceListBuilderInterface::add(CTesselChannel* channel) {
  return selected_ ? selected_->add(channel) : core::kWrongState;
}
