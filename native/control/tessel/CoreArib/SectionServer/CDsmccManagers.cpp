#include "CDsmccManagers.h"

#include <cstring>
#include <new>

#include "SectionResult.h"
#include "native/control/tessel/SectionParser/DsmccParser.h"
#include "native/control/tessel/SectionParser/PsiParser.h"
#include "native/control/tessel/lib/base/KV_Crc.h"

namespace sec = zeph::section;

namespace {

constexpr unsigned char kDiiTableId = 0x3B;
constexpr unsigned char kDdbTableId = 0x3C;
constexpr unsigned char kDescriptorListTableId = 0x3D;
constexpr uint32_t kModuleIncomplete = 0x40020000;
constexpr uint32_t kBlockNumberMismatch = 0x40020004;

// The DSM-CC message of a long-form section (behind the header, before the CRC).
bool message(const unsigned char* data, unsigned int length, const unsigned char** m,
             unsigned int* n) {
  return PrivateSection_getPrivateData(data, length, m, n) == 0;
}

bool transactionId(const unsigned char* data, unsigned int length, unsigned int* id) {
  const unsigned char* m = nullptr;
  unsigned int n = 0;
  return message(data, length, &m, &n) && DII_getTransactionId(m, n, id) == 0;
}

}  // namespace

// ---- CDsmccDiiManager

uint32_t CDsmccDiiManager::setPDLayer(IPDLayer* layer) {
  return attachWithFilter(layer, kDiiTableId, key_, true);
}

uint32_t CDsmccDiiManager::getSection(const CDsmccDii** out) {
  return giveSection(shadow_, &dii_, out);
}

bool CDsmccDiiManager::isAcceptable(const unsigned char* data, unsigned int length) const {
  const unsigned char* m = nullptr;
  unsigned int n = 0;
  int valid = -1;
  return CSectionManager::isAcceptable(data, length) && message(data, length, &m, &n) &&
         DII_checkValidity(m, n, &valid) == 0 && valid == 0;
}

uint32_t CDsmccDiiManager::update(const IPDSectionFilter*, const unsigned char* data,
                                  unsigned int length) {
  if (length == 0 || !data) return sec::kEmptySection;
  if (!isShadow()) {
    if (!isAcceptable(data, length)) return sec::kBadSection;
    CLLocker lock(&buffer_lock_);
    unsigned int held = 0, incoming = 0;
    if (length_ != 0 && transactionId(buffer_, length_, &held) &&
        transactionId(data, length, &incoming) && held == incoming)
      return sec::kOk;
  }
  return store(data, length, false);
}

// ---- CDsmccDescriptorListManager

uint32_t CDsmccDescriptorListManager::setPDLayer(IPDLayer* layer) {
  return attachWithFilter(layer, kDescriptorListTableId, key_, true);
}

uint32_t CDsmccDescriptorListManager::getSection(const CDsmccDescriptorList** out) {
  return giveSection(shadow_, &list_, out);
}

uint32_t CDsmccDescriptorListManager::update(const IPDSectionFilter*, const unsigned char* data,
                                             unsigned int length) {
  if (length == 0 || !data) return sec::kEmptySection;
  if (!isShadow() && !isAcceptable(data, length)) return sec::kBadSection;
  return store(data, length, false);
}

// ---- CDsmccDdbManager

CDsmccDdbManager::~CDsmccDdbManager() = default;

uint32_t CDsmccDdbManager::finalize() {
  {
    CLLocker lock(&buffer_lock_);
    rows_.clear();
    rows_.shrink_to_fit();
    table_.clear();
    handed_.clear();
    held_bytes_ = 0;
  }
  return CSectionManager::finalize();
}

uint32_t CDsmccDdbManager::setPDLayer(IPDLayer* layer) {
  return attachWithFilter(layer, kDdbTableId, key_, true);
}

// A DDB's section_number is its block number modulo 256 and its last_section_number that of
// the module's last block, so the two are not ordered as in other tables: the CRC_32 and
// current_next_indicator are checked here without that rule.
bool CDsmccDdbManager::isAcceptable(const unsigned char* data, unsigned int length) const {
  if (length < 12) return false;
  const unsigned sl = ((data[1] & 0x0F) << 8) | data[2];
  if (!(data[1] & 0x80) || sl + 3u > length || sl < 9 || (data[5] & 1) == 0) return false;
  const unsigned end = sl + 3u - 4u;
  const uint32_t stored =
      (uint32_t{data[end]} << 24) | (data[end + 1] << 16) | (data[end + 2] << 8) | data[end + 3];
  if (KV_ComputeCrc32(0xFFFFFFFF, data, end) != stored) return false;
  const unsigned char* m = nullptr;
  unsigned int n = 0;
  int valid = -1;
  return message(data, length, &m, &n) && DDB_checkValidity(m, n, &valid) == 0 && valid == 0;
}

uint64_t CDsmccDdbManager::droppedBlocks() {
  CLLocker lock(&buffer_lock_);
  return dropped_;
}

uint64_t CDsmccDdbManager::heldBytes() {
  CLLocker lock(&buffer_lock_);
  return held_bytes_;
}

CDsmccDdbManager::Row* CDsmccDdbManager::findRow(unsigned short moduleId) {
  for (Row& row : rows_)
    if (row.held != 0 && row.module_id == moduleId) return &row;
  return nullptr;
}

CDsmccDdbManager::Entry* CDsmccDdbManager::findEntry(unsigned short moduleId) {
  for (Entry& e : table_)
    if (e.module.module_id == moduleId) return &e;
  return nullptr;
}

uint64_t CDsmccDdbManager::blockCount(unsigned short moduleId) {
  const Entry* e = findEntry(moduleId);
  if (!e || block_size_ == 0) return 0;
  return (uint64_t{e->module.module_size} + block_size_ - 1) / block_size_;
}

void CDsmccDdbManager::emptyRow(Row& row) {
  held_bytes_ -= row.held * uint64_t{sizeof(Block)} + row.slots.size() * sizeof(row.slots[0]);
  row.slots.clear();
  row.slots.shrink_to_fit();
  row.held = 0;
}

bool CDsmccDdbManager::resizeRow(Row& row, uint64_t slots, bool keep) {
  if (!keep) emptyRow(row);
  const uint64_t now = row.slots.size();
  if (slots <= now) return true;
  if (slots > 0x10000) return false;  // block numbers are 16-bit: such a module never completes
  const uint64_t more = (slots - now) * sizeof(row.slots[0]);
  if (held_bytes_ + more > kMaxHeldBytes) return false;
  try {
    row.slots.resize(slots);
  } catch (const std::bad_alloc&) {
    return false;
  }
  row.slots.shrink_to_fit();
  held_bytes_ += more;
  return true;
}

bool CDsmccDdbManager::complete(const Row& row) {
  const Entry* e = findEntry(row.module_id);
  const uint64_t n = blockCount(row.module_id);
  if (!e || n == 0 || row.held < n || row.slots.size() < n ||
      row.version != e->module.module_version)
    return false;
  for (uint64_t i = 0; i < n; ++i)
    if (!row.slots[i]) return false;
  return true;
}

uint32_t CDsmccDdbManager::storeBlock(const unsigned char* data, unsigned int length, bool* done) {
  const unsigned char* m = nullptr;
  unsigned int n = 0;
  unsigned short moduleId = 0, blockNumber = 0;
  unsigned char version = 0, last = 0, number = 0;
  if (!message(data, length, &m, &n) || DDB_getModuleId(m, n, &moduleId) != 0 ||
      DDB_getModuleVersion(m, n, &version) != 0 || DDB_getBlockNumber(m, n, &blockNumber) != 0 ||
      PrivateSection_getSectionNumber(data, length, &number) != 0 ||
      PrivateSection_getLastSectionNumber(data, length, &last) != 0)
    return sec::kBadSection;
  if (number != (blockNumber & 0xFF)) return kBlockNumberMismatch;
  if (length > kSlotBytes) return sec::kBadSection;

  Row* row = findRow(moduleId);
  bool fresh = row == nullptr;
  if (row && row->version != version) {
    emptyRow(*row);  // a new module version starts the row over
    fresh = true;
  }
  if (!row) {
    for (Row& r : rows_)
      if (r.held == 0) {
        row = &r;
        break;
      }
  }
  if (!row) {
    if (rows_.size() >= kMaxRows) {
      ++dropped_;
      return sec::kNoMemory;
    }
    try {
      if (rows_.size() == rows_.capacity())
        rows_.reserve(rows_.capacity() ? rows_.capacity() + 8 : 32);
      rows_.emplace_back();
    } catch (const std::bad_alloc&) {
      return sec::kNoMemory;
    }
    row = &rows_.back();
  }
  if (!fresh) {
    if (blockNumber >= row->slots.size()) {
      const uint64_t count = blockCount(moduleId);
      if (count == 0 || count <= blockNumber) return sec::kNoManager;
      if (!resizeRow(*row, count, true)) {
        ++dropped_;
        return sec::kNoMemory;
      }
    }
  } else {
    uint64_t count = blockCount(moduleId);
    if (count == 0) count = last + 1u;
    if (count <= blockNumber) return sec::kBadIndex;
    if (count > row->slots.size() && !resizeRow(*row, count, false)) {
      ++dropped_;
      return sec::kNoMemory;
    }
  }

  std::unique_ptr<Block>& slot = row->slots[blockNumber];
  const bool replaced = slot != nullptr;
  if (!slot) {
    if (held_bytes_ + sizeof(Block) > kMaxHeldBytes) {
      ++dropped_;
      return sec::kNoMemory;
    }
    slot.reset(new (std::nothrow) Block);
    if (!slot) return sec::kNoMemory;
    held_bytes_ += sizeof(Block);
    ++row->held;
  }
  std::memcpy(slot->storage, data, length);
  slot->length = length;
  row->module_id = moduleId;
  row->version = version;

  Entry* entry = findEntry(moduleId);
  if (entry && replaced && entry->notified) return sec::kOk;
  if (complete(*row)) {
    for (Entry& e : table_)
      if (e.module.module_id == moduleId) e.notified = true;
    *done = true;
  }
  return sec::kOk;
}

uint32_t CDsmccDdbManager::update(const IPDSectionFilter*, const unsigned char* data,
                                  unsigned int length) {
  if (length == 0 || !data) return sec::kEmptySection;
  if (!isShadow() && !isAcceptable(data, length)) return sec::kBadSection;
  bool done = false;
  uint32_t r;
  {
    CLLocker lock(&buffer_lock_);
    r = storeBlock(data, length, &done);
  }
  if (done) {
    unsigned short ext = 0;
    unsigned char number = 0;
    PrivateSection_getTableIdExtension(data, length, &ext);
    PrivateSection_getSectionNumber(data, length, &number);
    CLLocker lock(&observer_lock_);
    if (observers_) stackForObservers(CEventDispatcher::EVENT_UPDATE, ext, number);
  }
  return r;
}

uint32_t CDsmccDdbManager::flush(unsigned short moduleId, unsigned char) {
  if (!shadow_) return sec::kNotHeld;
  auto* shadow = static_cast<CDsmccDdbManager*>(shadow_);
  CLLocker lock(&buffer_lock_);
  Row* row = findRow(moduleId);
  if (!row) return sec::kNotHeld;
  uint32_t result = sec::kNotHeld;
  for (const std::unique_ptr<Block>& b : row->slots)
    if (b) result = shadow->update(filter_, b->storage, b->length);
  return result;
}

uint32_t CDsmccDdbManager::getSection(const CDsmccDdb*** out, unsigned int* count,
                                      unsigned short moduleId, int index) {
  if (shadow_) return shadow_->getSection(out, count, moduleId, index);
  if (index > 0) return sec::kOtherTable;
  if (!out || !count) return sec::kBadIndex;
  *out = nullptr;
  *count = 0;
  CLLocker lock(&buffer_lock_);
  const uint64_t n = blockCount(moduleId);
  if (n == 0) return kModuleIncomplete;
  Row* row = findRow(moduleId);
  if (!row) return sec::kBadIndex;
  if (!complete(*row)) return kModuleIncomplete;
  try {
    handed_.assign(n, nullptr);
  } catch (const std::bad_alloc&) {
    return sec::kNoMemory;
  }
  for (uint64_t i = 0; i < n; ++i) handed_[i] = &row->slots[i]->wrapper;
  *out = handed_.data();
  *count = static_cast<unsigned int>(n);
  return sec::kOk;
}

uint32_t CDsmccDdbManager::setModuleInfo(DsmccModule* modules, unsigned short count,
                                         unsigned short blockSize) {
  if (count > kMaxModules) return sec::kNoManager;
  if (count != 0 && !modules) return sec::kNullArgument;
  {
    CLLocker lock(&buffer_lock_);
    std::vector<Entry> table;
    try {
      table.reserve(count);
    } catch (const std::bad_alloc&) {
      return sec::kNoMemory;
    }
    for (unsigned i = 0; i < count; ++i) {
      Entry e{modules[i], false};
      for (const Entry& old : table_)
        if (old.module.module_id == e.module.module_id &&
            old.module.module_version == e.module.module_version &&
            old.module.module_size == e.module.module_size)
          e.notified = old.notified;
      table.push_back(e);
    }
    table_.swap(table);
    block_size_ = blockSize;
    for (Row& row : rows_)
      if (row.held == 0 || !findEntry(row.module_id)) emptyRow(row);
  }
  if (shadow_) return shadow_->setModuleInfo(modules, count, blockSize);
  return sec::kOk;
}

uint32_t CDsmccDdbManager::addObserver(IEventObserver* observer) {
  if (!observer) return sec::kNullArgument;
  CLLocker lock(&observer_lock_);
  if (!observers_) return sec::kNoResource;
  {
    CLLocker b(&buffer_lock_);
    for (const Entry& e : table_) {
      const Row* row = findRow(e.module.module_id);
      if (e.notified && row && complete(*row))
        dispatcher_->stackEvent(CEventDispatcher::EVENT_UPDATE, observer, this, e.module.module_id,
                                0);
    }
  }
  return observers_->addObjectAtLast(observer) == 0 ? sec::kOk : sec::kNoResource;
}
