/*
 * Binds the managers of three broadcast tables to their table_id and PID, on top of the base
 * class. The first two hold a single section, the second only for a matching table_id_extension.
 * The CDT manager keeps six sections in slots of its own and reports an update only when all six
 * carry the same version, a partial event until then. Each event carries a section number, which
 * flush uses to pick the slot to copy into the shadow.
 */
#include "CSiManagers.h"

#include <cstring>
#include <new>

#include "SectionResult.h"
#include "native/control/tessel/SectionParser/PsiParser.h"

namespace sec = zeph::section;

namespace {
constexpr unsigned char kBitTableId = 0xC4;
constexpr unsigned short kBitPid = 0x0024;
constexpr unsigned char kSdttTableId = 0xC3;
constexpr unsigned char kCdtTableId = 0xC8;
constexpr unsigned short kCdtPid = 0x0029;
}  // namespace

uint32_t CBitManager::setPDLayer(IPDLayer* layer) {
  return attachWithFilter(layer, kBitTableId, kBitPid, false);
}

uint32_t CBitManager::getSection(const CBit** out) { return giveSection(shadow_, &bit_, out); }

uint32_t CSdttManager::setPDLayer(IPDLayer* layer) {
  return attachWithFilter(layer, kSdttTableId, pid_, false);
}

uint32_t CSdttManager::getSection(const CSdtt** out) { return giveSection(shadow_, &sdtt_, out); }

uint32_t CSdttManager::update(const IPDSectionFilter* filter, const unsigned char* data,
                              unsigned int length) {
  unsigned short ext = 0;
  // Sections for another key are dropped as kOk before the base sees them, so they neither restart
  // the time-out nor replace the held section. The shadow skips the test, since its primary has
  // already made it.
  if (!isShadow() && (PrivateSection_getTableIdExtension(data, length, &ext) != 0 || ext != key_))
    return sec::kOk;
  return CSectionManager::update(filter, data, length);
}

// ---- CDT

CCdtManager::CCdtManager(CEventDispatcher* dispatcher, uint32_t capacity, TesselSectionType type,
                         unsigned short key)
    : CSectionManagerT(dispatcher, 0, TesselSectionType_CDT, key) {}

CCdtManager::~CCdtManager() {
  for (unsigned i = 0; i < kSlots; ++i) {
    delete wrappers_[i];
    delete[] slots_[i];
  }
}

uint32_t CCdtManager::initialize(bool shadow) {
  for (unsigned i = 0; i < kSlots; ++i) {
    slots_[i] = new (std::nothrow) unsigned char[kSlotBytes]();
    // The wrapper keeps the addresses of slots_[i] and lengths_[i], so it shows each new content
    // without being remade. An early return leaves what was made to finalize or the destructor.
    wrappers_[i] = slots_[i]
                       ? new (std::nothrow)
                             CCdt(const_cast<const unsigned char* const*>(&slots_[i]), &lengths_[i])
                       : nullptr;
    if (!wrappers_[i]) return sec::kNoMemory;
    handed_[i] = wrappers_[i];
  }
  return CSectionManagerT::initialize(shadow);
}

uint32_t CCdtManager::finalize() {
  // The base goes first and ends the time-out thread; when it fails, the slots stay.
  const uint32_t r = CSectionManager::finalize();
  if (r != sec::kOk) return r;
  CLLocker lock(&buffer_lock_);
  for (unsigned i = 0; i < kSlots; ++i) {
    delete wrappers_[i];
    delete[] slots_[i];
    wrappers_[i] = nullptr;
    handed_[i] = nullptr;
    slots_[i] = nullptr;
    lengths_[i] = 0;
  }
  return sec::kOk;
}

uint32_t CCdtManager::setPDLayer(IPDLayer* layer) {
  return attachWithFilter(layer, kCdtTableId, kCdtPid, false);
}

uint32_t CCdtManager::flush(unsigned short, unsigned char sectionNumber) {
  if (!shadow_) return sec::kNotHeld;
  if (sectionNumber >= kSlots) return sec::kNotHeld;
  // Only the slot named by the event is copied, so the shadow fills up slot by slot as the events
  // are delivered.
  CLLocker lock(&buffer_lock_);
  if (!slots_[sectionNumber]) return sec::kNotHeld;
  return static_cast<CCdtManager*>(shadow_)->update(filter_, slots_[sectionNumber],
                                                    lengths_[sectionNumber]);
}

uint32_t CCdtManager::getSection(const CCdt*** out, unsigned int* count) {
  if (shadow_) return shadow_->getSection(out, count);
  // The caller must ask for exactly six; empty slots are in the array too, with length 0.
  if (!out || !count || *count != kSlots) return sec::kNullArgument;
  *out = handed_;
  return sec::kOk;
}

uint32_t CCdtManager::addObserver(IEventObserver* observer) {
  if (!observer) return sec::kNullArgument;
  CLLocker lock(&observer_lock_);
  if (!observers_) return sec::kNoResource;
  bool complete = true;
  unsigned char version = 0xFF;
  {
    CLLocker b(&buffer_lock_);
    // A late observer gets an event only when the table is whole: versions 4, 4, 4, 4, 4, 4 do,
    // but one empty slot or a single 5 ends the walk with complete false.
    for (unsigned i = 0; i < kSlots && complete; ++i) {
      unsigned char v = 0xFE;
      if (lengths_[i]) PrivateSection_getVersionNumber(slots_[i], lengths_[i], &v);
      if (lengths_[i] == 0 || (i > 0 && v != version)) complete = false;
      version = v;
    }
  }
  if (complete) dispatcher_->stackEvent(CEventDispatcher::EVENT_UPDATE, observer, this, key_, 0);
  return observers_->addObjectAtLast(observer) == 0 ? sec::kOk : sec::kNoResource;
}

uint32_t CCdtManager::update(const IPDSectionFilter*, const unsigned char* data,
                             unsigned int length) {
  if (length == 0 || !data) return sec::kEmptySection;
  if (!isShadow() && !isAcceptable(data, length)) return sec::kBadSection;
  unsigned short ext = 0;
  unsigned char number = 0, last = 0, version = 0;
  PrivateSection_getTableIdExtension(data, length, &ext);
  if (ext != key_) return sec::kOk;
  PrivateSection_getLastSectionNumber(data, length, &last);
  if (last != kSlots - 1) return sec::kBadSection;  // a CDT here has exactly six sections
  PrivateSection_getSectionNumber(data, length, &number);
  PrivateSection_getVersionNumber(data, length, &version);
  if (number >= kSlots) return sec::kBadSection;
  wake_.set();
  bool changed = false, complete = true;
  {
    CLLocker lock(&buffer_lock_);
    // With version 3 in all slots, section 2 of version 4 fills slot 2 and empties the other five,
    // so the event is partial; once the last of those five arrives in version 4, it is an update.
    // A repeat of a complete version changes nothing and stacks no event.
    for (unsigned i = 0; i < kSlots; ++i) {
      if (!slots_[i]) return sec::kNoResource;
      unsigned char held = 0xFF;
      if (lengths_[i]) PrivateSection_getVersionNumber(slots_[i], lengths_[i], &held);
      if (i == number) {
        if (lengths_[i] == 0 || held != version) {
          if (length > kSlotBytes) return sec::kBadSection;
          std::memcpy(slots_[i], data, length);
          lengths_[i] = length;
          changed = true;
        }
      } else {
        if (lengths_[i] && held != version) {
          lengths_[i] = 0;
          changed = true;
        }
        if (lengths_[i] == 0) complete = false;
      }
    }
  }
  if (!changed) return sec::kOk;
  CLLocker lock(&observer_lock_);
  if (observers_)
    stackForObservers(complete ? CEventDispatcher::EVENT_UPDATE : CEventDispatcher::EVENT_PARTIAL,
                      ext, number);
  return sec::kOk;
}
