/*
 * Joins the sections of one NBIT table into a single buffer and reads entries, keys and
 * descriptors out of it. CNbitManager::update appends the sections strictly in number order, and
 * flush copies the buffer with its length and completeness into the shadow, from which getSection
 * hands out the CNbit. That wrapper refers to the manager's buffer pointer and length, so it
 * follows each change without being made again. buffer_lock_ guards the assembly; update releases
 * it before taking observer_lock_, because addObserver nests the two the other way round.
 */
#include "CNbitManager.h"

#include <cstring>
#include <new>

#include "SectionResult.h"
#include "native/control/tessel/SectionParser/DescriptorParser.h"
#include "native/control/tessel/SectionParser/PsiParser.h"
#include "native/control/tessel/lib/descriptor/CDescriptor.h"

namespace sec = zeph::section;

namespace {
constexpr unsigned short kNbitPid = 0x0025;
// Length of a long section header, from table_id to last_section_number. The assembly keeps it for
// section 0 only.
constexpr unsigned kHeader = 8;
unsigned rd16(const unsigned char* p) { return (unsigned(p[0]) << 8) | p[1]; }
}  // namespace

// ---- CNbit

unsigned char CNbit::getSectionSyntaxIndicator() const { return size() >= 3 ? bytes()[1] >> 7 : 0; }
unsigned short CNbit::getSectionLength() const {
  return size() >= 3 ? rd16(bytes() + 1) & 0xFFF : 0;
}
unsigned short CNbit::getOriginalNetworkID() const { return size() >= 5 ? rd16(bytes() + 3) : 0; }
unsigned char CNbit::getCurrentNextIndicator() const { return size() >= 6 ? bytes()[5] & 1 : 0; }

// Entry: information_id (2), type / location (1), user_defined (1), number_of_keys (1),
// key_id (2 each), descriptors_loop_length (2, 12 bits), descriptors.
bool CNbit::entry(unsigned int n, unsigned int* offset, unsigned int* length) const {
  // Entries vary in length, so each lookup walks from the first one. An entry at 8 with 2 keys has
  // its loop length at 8 + 5 + 4 = 17; a loop of 10 bytes makes it 21 bytes long, and the next
  // entry starts at 29. Each size test covers the bytes read after it, and an entry takes at least
  // 7 bytes, so the walk ends.
  unsigned int at = kHeader;
  for (unsigned int i = 0;; ++i) {
    if (at + 5 > size()) return false;
    const unsigned keys = bytes()[at + 4];
    const unsigned loop_at = at + 5 + 2 * keys;
    if (loop_at + 2 > size()) return false;
    const unsigned total = loop_at + 2 + (rd16(bytes() + loop_at) & 0xFFF) - at;
    if (at + total > size()) return false;
    if (i == n) {
      *offset = at;
      *length = total;
      return true;
    }
    at += total;
  }
}

unsigned int CNbit::getNumberOfLoopEntities() const {
  // Stops at the first entry that is not wholly there, so a cut-off entry and what follows it are
  // not counted.
  unsigned int n = 0, offset = 0, length = 0;
  while (entry(n, &offset, &length)) ++n;
  return n;
}

uint32_t CNbit::getLoopHandle(unsigned int n, LoopHandle* h) const {
  unsigned int offset = 0, length = 0;
  if (!entry(n, &offset, &length)) return sec::kBadIndex;
  return CSection::getLoopHandle(n, h);
}

unsigned short CNbit::getInformationID(LoopHandle const* h) const {
  unsigned int offset = 0, length = 0;
  return entry(getIndex(h), &offset, &length) ? rd16(bytes() + offset) : 0;
}

unsigned char CNbit::getInformationType(LoopHandle const* h) const {
  unsigned int offset = 0, length = 0;
  // Type and location share one byte: 0x5A gives type 5 from the upper four bits and location 2
  // from bits 3 and 2.
  return entry(getIndex(h), &offset, &length) ? bytes()[offset + 2] >> 4 : 0;
}

unsigned char CNbit::getDescriptionBodyLocation(LoopHandle const* h) const {
  unsigned int offset = 0, length = 0;
  return entry(getIndex(h), &offset, &length) ? (bytes()[offset + 2] >> 2) & 3 : 0;
}

unsigned char CNbit::getNumberOfKeys(LoopHandle const* h) const {
  unsigned int offset = 0, length = 0;
  return entry(getIndex(h), &offset, &length) ? bytes()[offset + 4] : 0;
}

uint32_t CNbit::getKeyLoopHandle(LoopHandle const* e, unsigned int n, LoopHandle* key) const {
  // An unreadable entry has 0 keys, so every n is refused for it. The key handle is made from n
  // alone, which is why getKeyID needs the entry's handle as well.
  if (n >= getNumberOfKeys(e)) return sec::kBadIndex;
  return CSection::getLoopHandle(n, key);
}

unsigned short CNbit::getKeyID(LoopHandle const* e, LoopHandle const* key) const {
  unsigned int offset = 0, length = 0;
  if (!entry(getIndex(e), &offset, &length)) return 0;
  const unsigned k = getIndex(key);
  // Key ids follow the 5 fixed bytes: key 1 of an entry at 8 is read at 8 + 5 + 2 = 15.
  return k < bytes()[offset + 4] ? rd16(bytes() + offset + 5 + 2 * k) : 0;
}

uint32_t CNbit::getDescriptor(LoopHandle* h, CBoardInformationDescriptor* d, int n) const {
  unsigned int offset = 0, length = 0;
  if (!d || !entry(getIndex(h), &offset, &length)) return sec::kBadIndex;
  // No further size tests are needed, as entry() has confirmed that the whole descriptor loop lies
  // inside the assembly.
  const unsigned loop_at = offset + 5 + 2 * bytes()[offset + 4];
  const unsigned loop_length = rd16(bytes() + loop_at) & 0xFFF;
  const unsigned char* desc = nullptr;
  unsigned int desc_length = 0;
  if (getDescriptorFromDescriptors(bytes() + loop_at + 2, loop_length, 0xDB, n, &desc,
                                   &desc_length) != 0 ||
      d->bind(desc, desc_length) != 0)
    return sec::kNotHeld;
  return sec::kOk;
}

// ---- CNbitManager

CNbitManager::CNbitManager(CEventDispatcher* dispatcher, uint32_t capacity, TesselSectionType type,
                           unsigned short key)
    : CSectionManagerT(dispatcher, 0, type, 0),
      kind_(type == TesselSectionType_NBIT_REFERENCE ? 0 : 1),
      assembly_capacity_(kind_ == 0 ? 4914 : 20958) {}

CNbitManager::~CNbitManager() {
  delete nbit_;
  delete[] assembly_;
}

uint32_t CNbitManager::initialize(bool shadow) {
  assembly_ = new (std::nothrow) unsigned char[assembly_capacity_]();
  // The wrapper is given the addresses of assembly_ and assembly_length_, so it must not outlive
  // this manager.
  nbit_ = assembly_
              ? new (std::nothrow)
                    CNbit(const_cast<const unsigned char* const*>(&assembly_), &assembly_length_)
              : nullptr;
  if (!nbit_) return sec::kNoMemory;
  return CSectionManagerT::initialize(shadow);
}

uint32_t CNbitManager::finalize() {
  // The base goes first; when it fails, the buffer and the wrapper stay in place.
  const uint32_t r = CSectionManager::finalize();
  if (r != sec::kOk) return r;
  CLLocker lock(&buffer_lock_);
  delete nbit_;
  delete[] assembly_;
  nbit_ = nullptr;
  assembly_ = nullptr;
  assembly_length_ = 0;
  return sec::kOk;
}

uint32_t CNbitManager::setPDLayer(IPDLayer* layer) {
  return attachWithFilter(layer, getTableID(), kNbitPid, false);
}

// Both arguments are ignored, as there is just one table to copy. Completeness goes with the
// bytes: after a flush in the middle of an assembly, getSection refuses until a complete table is
// flushed.
uint32_t CNbitManager::flush(unsigned short, unsigned char) {
  if (!shadow_) return sec::kNotHeld;
  auto* shadow = static_cast<CNbitManager*>(shadow_);
  CLLocker lock(&buffer_lock_);
  CLLocker s(&shadow->buffer_lock_);
  if (!assembly_ || !shadow->assembly_ || assembly_length_ > shadow->assembly_capacity_)
    return sec::kOk;
  std::memcpy(shadow->assembly_, assembly_, assembly_length_);
  shadow->assembly_length_ = assembly_length_;
  shadow->complete_ = complete_;
  return sec::kOk;
}

uint32_t CNbitManager::getSection(const CNbit** out) {
  if (shadow_) return shadow_->getSection(out);
  // An incomplete table gives the same result as a null argument. Success is 4 here, so callers
  // must not test for kOk.
  if (!out || !complete_ || !nbit_) return sec::kNullArgument;
  *out = nbit_;
  return sec::kEmptySection;  // 4: success
}

uint32_t CNbitManager::addObserver(IEventObserver* observer) {
  if (!observer) return sec::kNullArgument;
  // Held from the announcement to the adding, so a table completed in between is still announced
  // to this observer by update, which waits for the lock.
  CLLocker lock(&observer_lock_);
  if (!observers_) return sec::kNoResource;
  {
    CLLocker b(&buffer_lock_);
    if (complete_)
      dispatcher_->stackEvent(CEventDispatcher::EVENT_UPDATE, observer, this, network_, 0);
  }
  return observers_->addObjectAtLast(observer) == 0 ? sec::kOk : sec::kNoResource;
}

uint32_t CNbitManager::update(const IPDSectionFilter*, const unsigned char* data,
                              unsigned int length) {
  if (length == 0 || !data) return sec::kEmptySection;
  // 12 is the header plus the 4-byte CRC; anything shorter would make the piece lengths below wrap
  // around.
  if (!isAcceptable(data, length) || length < 12) return sec::kBadSection;
  unsigned short network = 0;
  unsigned char version = 0, number = 0, last = 0;
  PrivateSection_getTableIdExtension(data, length, &network);
  PrivateSection_getVersionNumber(data, length, &version);
  PrivateSection_getSectionNumber(data, length, &number);
  PrivateSection_getLastSectionNumber(data, length, &last);
  wake_.set();
  bool complete = false;
  {
    CLLocker lock(&buffer_lock_);
    // Another version, or another network's table (after a retune), starts over.
    if (version != version_ || network != network_) {
      // The first section received also comes through here, because version_ starts at 0xFF,
      // beyond the 5 bits of a section's version.
      assembly_length_ = 0;
      next_ = 0;
      last_ = last;
      version_ = version;
      network_ = network;
      complete_ = false;
    } else if (complete_) {
      // Repeats of a finished table end here, before the observers are told again.
      return sec::kEmptySection;
    }
    // A section out of turn is not stored and has to come round again: with last 2, the arrivals
    // 1, 2, 0, 1, 2 store only the final three. Observers still get EVENT_PARTIAL for the skipped
    // ones.
    if (number == next_) {
      const unsigned char* piece = number == 0 ? data : data + kHeader;
      // The CRC is dropped from every section and the header from all but section 0, so the
      // entries lie back to back for CNbit::entry. Sections of 100 and 60 bytes give 96 + 48 =
      // 144.
      const unsigned int piece_length = number == 0 ? length - 4 : length - kHeader - 4;
      // Tested before the copy, so a refused section leaves the assembly and next_ unchanged.
      if (assembly_length_ + piece_length > assembly_capacity_) return sec::kNoMemory;
      std::memcpy(assembly_ + assembly_length_, piece, piece_length);
      assembly_length_ += piece_length;
      if (number == last_)
        complete_ = true;
      else
        ++next_;
    }
    complete = complete_;
  }
  CLLocker lock(&observer_lock_);
  if (observers_)
    stackForObservers(complete ? CEventDispatcher::EVENT_UPDATE : CEventDispatcher::EVENT_PARTIAL,
                      network, 0);
  return sec::kEmptySection;
}
