/*
 * Receives DSM-CC sections by table id and hands them on through a second manager, the shadow. For
 * DIIs and data blocks, update checks a section, keeps it under buffer_lock_ and stacks an event
 * carrying an id and a serial; flush, given the same two values, finds the matching copy and
 * passes it to the shadow. Data blocks are collected in rows by module and version, and a module
 * is announced once the table from setModuleInfo shows that all its blocks are there. Where both
 * locks are needed, observer_lock_ is taken before buffer_lock_.
 */
#include "CDsmccManagers.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ListWalk.h"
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

// False means that the section has no readable transaction id; update then treats it as new rather
// than as a repeat.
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
  // Starts as a value that means invalid, because only 0 counts as valid below.
  int valid = -1;
  return CSectionManager::isAcceptable(data, length) && message(data, length, &m, &n) &&
         DII_checkValidity(m, n, &valid) == 0 && valid == 0;
}

// The buffer holds just the latest DII, so a copy of each new one is also queued under its serial.
// An event can then deliver the DII it was stacked for even if another has arrived since.
uint32_t CDsmccDiiManager::update(const IPDSectionFilter*, const unsigned char* data,
                                  unsigned int length) {
  if (length == 0 || !data) return sec::kEmptySection;
  // What flush passes to a shadow from the queue was checked when the owner took it, so the shadow
  // only stores it.
  if (isShadow()) return store(data, length, false);
  if (!isAcceptable(data, length) || length > capacity_) return sec::kBadSection;
  unsigned char serial = 0;
  {
    CLLocker lock(&buffer_lock_);
    if (!buffer_) return sec::kBadSection;
    unsigned int held = 0, incoming = 0;
    // A DII with the transaction id already held is a repeat: it succeeds without a new serial,
    // copy or event.
    if (length_ != 0 && transactionId(buffer_, length_, &held) &&
        transactionId(data, length, &incoming) && held == incoming)
      return sec::kOk;
    std::memcpy(buffer_, data, length);
    length_ = length;
    // Serials run from 1 to 0xFF and then start at 1 again. 0 is left out because addObserver uses
    // it for an event that has no queued copy.
    serial_ = static_cast<unsigned char>(serial_ == 0xFF ? 1 : serial_ + 1);
    serial = serial_;
    unsigned short ext = 0;
    PrivateSection_getTableIdExtension(data, length, &ext);
    try {
      // The queue is bounded. If the oldest copy goes before its event is flushed, flush finds no
      // match and falls back to the base class.
      if (pending_.size() >= kPending) pending_.pop_front();
      pending_.push_back({serial, ext, std::vector<unsigned char>(data, data + length)});
    } catch (const std::bad_alloc&) {
      // Without its copy the event hands on the latest DII.
    }
  }
  unsigned short ext = 0;
  PrivateSection_getTableIdExtension(data, length, &ext);
  // Taken only after buffer_lock_ has been released. addObserver takes the two in the order
  // observer, buffer, so nesting them the other way here could deadlock.
  CLLocker lock(&observer_lock_);
  if (observers_) stackForObservers(CEventDispatcher::EVENT_UPDATE, ext, serial);
  return sec::kOk;
}

uint32_t CDsmccDiiManager::flush(unsigned short tableIdExtension, unsigned char serial) {
  if (!shadow_) return sec::kNotHeld;
  auto* shadow = static_cast<CSectionManager*>(shadow_);
  CLLocker lock(&buffer_lock_);
  for (size_t i = 0; i < pending_.size(); ++i) {
    // Both values must match, since serials repeat after 255 DIIs.
    if (pending_[i].serial != serial || pending_[i].ext != tableIdExtension) continue;
    // Queued in order: the DIIs before it have had their deliveries.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i));
    // The match stays at the front, so a second event with the same serial still finds it. With
    // serials 4, 5, 6 queued, flushing 5 leaves 5 and 6.
    const std::vector<unsigned char>& section = pending_.front().section;
    return shadow->update(filter_, section.data(), static_cast<unsigned int>(section.size()));
  }
  // Reached for serial 0 from addObserver and for copies that have left the queue.
  return CSectionManager::flush(tableIdExtension, serial);
}

uint32_t CDsmccDiiManager::addObserver(IEventObserver* observer) {
  if (!observer) return sec::kNullArgument;
  CLLocker lock(&observer_lock_);
  if (!observers_) return sec::kNoResource;
  {
    // A late observer gets an event of its own for the DII already held. observer_lock_ stays held
    // until it is in the list, so a DII stored meanwhile is not missed: its update waits for that
    // lock and then finds the observer.
    CLLocker b(&buffer_lock_);
    if (length_ != 0) {
      unsigned short ext = 0;
      PrivateSection_getTableIdExtension(buffer_, length_, &ext);
      dispatcher_->stackEvent(CEventDispatcher::EVENT_UPDATE, observer, this, ext, 0);
    }
  }
  return observers_->addObjectAtLast(observer) == 0 ? sec::kOk : sec::kNoResource;
}

uint32_t CDsmccDiiManager::finalize() {
  {
    // Released again before the base class's finalize runs.
    CLLocker lock(&buffer_lock_);
    pending_.clear();
  }
  return CSectionManager::finalize();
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

CDsmccDdbManager::Block::Block(std::atomic<uint64_t>* a, unsigned int length)
    : account(a),
      storage(new (std::nothrow) unsigned char[length ? length : 1]),
      capacity(storage ? length : 0),
      view(storage.get()) {
  *account += bytes();
}

// Must take off exactly what the constructor added, so whatever bytes() counts may not change
// while the block lives. For this reason storeBlock makes a new Block for another length and does
// not resize one.
CDsmccDdbManager::Block::~Block() { *account -= bytes(); }

CDsmccDdbManager::~CDsmccDdbManager() {
  // Blocks count themselves off the account: they go first.
  pending_.clear();
  delivered_.clear();
  rows_.clear();
}

uint32_t CDsmccDdbManager::finalize() {
  {
    CLLocker lock(&buffer_lock_);
    // Clearing rows_ alone would free the slot arrays but leave them in held_bytes_; emptyRow
    // takes them off first.
    for (Row& row : rows_) emptyRow(row);
    rows_.clear();
    rows_.shrink_to_fit();
    table_.clear();
    // These are pointers into blocks, so they go together with the snapshots that keep those
    // blocks alive.
    handed_.clear();
    pending_.clear();
    delivered_.clear();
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
  // 12 bytes are the 8-byte header and the CRC_32, so the header bytes read below exist.
  if (length < 12) return false;
  const unsigned sl = ((data[1] & 0x0F) << 8) | data[2];
  // section_length counts from behind its own field, so the whole section is sl + 3 bytes. The
  // least is 9: five more header bytes and four of CRC.
  if (!(data[1] & 0x80) || sl + 3u > length || sl < 9 || (data[5] & 1) == 0) return false;
  // Offset of the CRC_32. With sl = 9 the section has 12 bytes and the CRC is in bytes 8 to 11.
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

// Read without buffer_lock_: the counter is atomic, as blocks take themselves off wherever their
// last owner lets go.
uint64_t CDsmccDdbManager::heldBytes() { return held_bytes_->load(); }

// held == 0 marks a free row. Its module_id and version are left over from earlier use and must
// not match.
CDsmccDdbManager::Row* CDsmccDdbManager::findRow(unsigned short moduleId, unsigned char version) {
  for (Row& row : rows_)
    if (row.held != 0 && row.module_id == moduleId && row.version == version) return &row;
  return nullptr;
}

// The pointer leads into table_ and is good only until setModuleInfo swaps the table, so callers
// hold buffer_lock_ while they use it.
CDsmccDdbManager::Entry* CDsmccDdbManager::findEntry(unsigned short moduleId) {
  for (Entry& e : table_)
    if (e.module.module_id == moduleId) return &e;
  return nullptr;
}

// 0 means that the table does not announce this version, or that a size is 0. Otherwise the
// division rounds up: 10000 bytes in blocks of 4096 give (10000 + 4095) / 4096 = 3. The sum is
// 64-bit, so it cannot wrap.
uint64_t CDsmccDdbManager::blockCount(unsigned short moduleId, unsigned char version) {
  const Entry* e = findEntry(moduleId);
  if (!e || e->module.module_version != version || block_size_ == 0) return 0;
  return (uint64_t{e->module.module_size} + block_size_ - 1) / block_size_;
}

// Frees the blocks and slots but leaves the Row in rows_ for storeBlock to use again. The array
// comes off the account by capacity, as growRow added it, and before clearing, while that capacity
// can still be read.
void CDsmccDdbManager::emptyRow(Row& row) {
  *held_bytes_ -= row.slots.capacity() * sizeof(row.slots[0]);
  row.slots.clear();  // blocks count themselves off as they go
  row.slots.shrink_to_fit();
  row.held = 0;
}

// Makes room for at least the given number of slots. On false the row is as it was and nothing has
// been added to the account.
bool CDsmccDdbManager::growRow(Row& row, uint64_t slots) {
  const uint64_t now = row.slots.capacity();
  if (slots <= row.slots.size()) return true;
  if (slots > 0x10000) return false;  // block numbers are 16-bit: such a module never completes
  if (slots > now && *held_bytes_ + (slots - now) * sizeof(row.slots[0]) > kMaxHeldBytes)
    return false;
  try {
    // Reserving first avoids the larger jump a growing vector may make beyond the amount just
    // checked. The account then gets the capacity really obtained.
    row.slots.reserve(slots);
    row.slots.resize(slots);
  } catch (const std::bad_alloc&) {
    return false;
  }
  *held_bytes_ += (row.slots.capacity() - now) * sizeof(row.slots[0]);
  return true;
}

// held is a quick first test but not enough: a row filled before its table came can have blocks 0,
// 1 and 5, so held is 3 for a module of three blocks while slot 2 is empty.
bool CDsmccDdbManager::complete(const Row& row) {
  const uint64_t n = blockCount(row.module_id, row.version);
  if (n == 0 || row.held < n || row.slots.size() < n) return false;
  for (uint64_t i = 0; i < n; ++i)
    if (!row.slots[i]) return false;
  return true;
}

// Shares the blocks of a completed version instead of copying them, and queues the result for
// flush. The row must be complete, as the range taken needs n slots; each caller checks that
// first.
CDsmccDdbManager::SnapshotPtr CDsmccDdbManager::snapshotOf(const Row& row) {
  const uint64_t n = blockCount(row.module_id, row.version);
  std::shared_ptr<Snapshot> s;
  try {
    s = std::make_shared<Snapshot>();
    // The snapshot may be the last owner of its blocks, which subtract from this counter when they
    // go, so it keeps the counter alive too.
    s->account = held_bytes_;
    s->blocks.assign(row.slots.begin(), row.slots.begin() + static_cast<std::ptrdiff_t>(n));
    s->module_id = row.module_id;
    s->version = row.version;
    serial_ = static_cast<unsigned char>(serial_ + 1);
    s->serial = serial_;
    // If the oldest snapshot is pushed out before its event is handled, flush answers that event
    // with kNotHeld.
    if (pending_.size() >= kMaxPending) pending_.pop_front();
    pending_.push_back(s);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return s;
}

CDsmccDdbManager::SnapshotPtr CDsmccDdbManager::takeCompleted(const Row& row) {
  // From here on, repeats of blocks the row already holds do not announce the module again.
  for (Entry& e : table_)
    if (e.module.module_id == row.module_id) e.notified = true;
  return snapshotOf(row);
}

// Files one block in the row of its module and version; the caller holds buffer_lock_. *done is
// set only if the block leads to a completed module, and the caller announces it after unlocking.
uint32_t CDsmccDdbManager::storeBlock(const unsigned char* data, unsigned int length,
                                      SnapshotPtr* done) {
  const unsigned char* m = nullptr;
  unsigned int n = 0;
  unsigned short moduleId = 0, blockNumber = 0;
  unsigned char version = 0, last = 0, number = 0;
  if (!message(data, length, &m, &n) || DDB_getModuleId(m, n, &moduleId) != 0 ||
      DDB_getModuleVersion(m, n, &version) != 0 || DDB_getBlockNumber(m, n, &blockNumber) != 0 ||
      PrivateSection_getSectionNumber(data, length, &number) != 0 ||
      PrivateSection_getLastSectionNumber(data, length, &last) != 0)
    return sec::kBadSection;
  // Only the low byte of the block number fits the section number: block 0x105 must come with
  // section_number 0x05.
  if (number != (blockNumber & 0xFF)) return kBlockNumberMismatch;
  if (length > kSlotBytes) return sec::kBadSection;

  Entry* entry = findEntry(moduleId);
  const uint64_t count = blockCount(moduleId, version);  // 0: the table does not know it
  // A block of another version ends the version the table announces: its blocks go (a
  // completed one was handed over as a snapshot). Versions the table does not know yet
  // keep their rows until a table announces or drops them.
  if (entry && entry->module.module_version != version) {
    if (Row* announced = findRow(moduleId, entry->module.module_version)) emptyRow(*announced);
  }
  Row* row = findRow(moduleId, version);
  const bool fresh = row == nullptr;
  if (!row) {
    // An emptied row is reused before rows_ grows, so kMaxRows limits the versions held at one
    // time.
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
      // Room grows in small steps, 32 rows and then 8 more. Rows may move here, but entry points
      // into table_ and row is set only afterwards.
      if (rows_.size() == rows_.capacity())
        rows_.reserve(rows_.capacity() ? rows_.capacity() + 8 : 32);
      rows_.emplace_back();
    } catch (const std::bad_alloc&) {
      return sec::kNoMemory;
    }
    row = &rows_.back();
  }
  if (count != 0) {
    // Valid numbers are 0 to count - 1. A row picked for a refused block still has held == 0 and
    // so stays free.
    if (count <= blockNumber) return fresh ? sec::kBadIndex : sec::kNoManager;
  }
  // Without a table the size is an estimate. Last section number 9 and block 3 give 10 slots at
  // once; but that number is only a low byte, so block 288 with last 0x2F needs 289, not 48.
  const uint64_t wanted =
      count != 0 ? count : std::max<uint64_t>(fresh ? last + 1u : 0u, blockNumber + 1u);
  if (wanted > row->slots.size() && !growRow(*row, wanted)) {
    ++dropped_;
    return sec::kNoMemory;
  }

  std::shared_ptr<Block>& slot = row->slots[blockNumber];
  const bool replaced = slot != nullptr;
  // A repeat of the block held changes nothing (its copy may be shared with a snapshot); a
  // block a snapshot still holds is never written over.
  const bool same =
      replaced && slot->length == length && std::memcmp(slot->storage.get(), data, length) == 0;
  // A new Block is needed for an empty slot, for one a snapshot shares and for another length.
  // Otherwise the bytes are written into the block already there.
  if (!same && (!slot || slot.use_count() > 1 || slot->capacity != length)) {
    if (*held_bytes_ + sizeof(Block) + length > kMaxHeldBytes) {
      ++dropped_;
      return sec::kNoMemory;
    }
    std::shared_ptr<Block> block;
    try {
      block = std::make_shared<Block>(held_bytes_.get(), length);
    } catch (const std::bad_alloc&) {
      return sec::kNoMemory;
    }
    if (!block->storage) return sec::kNoMemory;
    // The row lets go of the old block here; a snapshot that has it keeps it unchanged.
    slot = std::move(block);
  }
  if (!same) {
    std::memcpy(slot->storage.get(), data, length);
    slot->length = length;
  }
  // held counts filled slots, so a replacement does not add to it.
  if (!replaced) ++row->held;
  // A new row gets its identity only now that it has a block. After each failure above it still
  // counts as free. sequence records the order in which rows began, which setModuleInfo relies on.
  if (fresh) {
    row->module_id = moduleId;
    row->version = version;
    row->sequence = ++sequence_;
    // The announced version's first row: rows of the module made before it are older ones.
    if (count != 0)
      for (Row& r : rows_)
        if (&r != row && r.held != 0 && r.module_id == moduleId && r.sequence < row->sequence)
          emptyRow(r);
  }

  // Only a block for a filled slot stops here. If the row was emptied and is being filled again,
  // the module completes and is announced again.
  if (entry && replaced && entry->notified) return sec::kOk;
  if (complete(*row)) *done = takeCompleted(*row);
  return sec::kOk;
}

void CDsmccDdbManager::announce(const Snapshot& snapshot, bool next) {
  CLLocker lock(&observer_lock_);
  if (!observers_) return;
  // Every observer gets its own event with the same module id and serial, which is why flush
  // leaves the snapshot in the queue.
  for (IEventObserver* o : zeph::section::listElements<IEventObserver>(observers_)) {
    if (next)
      dispatcher_->stackEventNext(CEventDispatcher::EVENT_UPDATE, o, this, snapshot.module_id,
                                  snapshot.serial);
    else
      dispatcher_->stackEvent(CEventDispatcher::EVENT_UPDATE, o, this, snapshot.module_id,
                              snapshot.serial);
  }
}

uint32_t CDsmccDdbManager::update(const IPDSectionFilter*, const unsigned char* data,
                                  unsigned int length) {
  if (length == 0 || !data) return sec::kEmptySection;
  if (!isShadow() && !isAcceptable(data, length)) return sec::kBadSection;
  SnapshotPtr done;
  uint32_t r;
  {
    CLLocker lock(&buffer_lock_);
    r = storeBlock(data, length, &done);
  }
  // announce takes observer_lock_, so buffer_lock_ has to be free by now.
  if (done) announce(*done, false);
  return r;
}

void CDsmccDdbManager::deliver(const SnapshotPtr& snapshot) {
  CLLocker lock(&buffer_lock_);
  // Runs on the shadow, which keeps one snapshot for each module: a newer delivery replaces the
  // older one.
  for (auto& [id, held] : delivered_)
    if (id == snapshot->module_id) {
      held = snapshot;
      return;
    }
  try {
    delivered_.emplace_back(snapshot->module_id, snapshot);
  } catch (const std::bad_alloc&) {
  }
}

uint32_t CDsmccDdbManager::flush(unsigned short moduleId, unsigned char serial) {
  if (!shadow_) return sec::kNotHeld;
  auto* shadow = static_cast<CDsmccDdbManager*>(shadow_);
  SnapshotPtr snapshot;
  {
    CLLocker lock(&buffer_lock_);
    size_t found = 0;
    // The serial alone will not do, as it wraps after 256 snapshots, and the module id alone could
    // pick another version.
    while (found < pending_.size() &&
           (pending_[found]->module_id != moduleId || pending_[found]->serial != serial))
      ++found;
    if (found == pending_.size()) return sec::kNotHeld;
    snapshot = pending_[found];
    // Events go out in order: the module's earlier versions have had their deliveries.
    const auto end = pending_.begin() + static_cast<std::ptrdiff_t>(found);
    // Only older snapshots of this module go. With A1, B2, A3 queued, flushing A3 leaves B2 and
    // A3, since B2 still has its own event to come.
    pending_.erase(std::remove_if(pending_.begin(), end,
                                  [&](const SnapshotPtr& p) { return p->module_id == moduleId; }),
                   end);
  }
  if (!snapshot) return sec::kNotHeld;
  // Called after this manager's lock is released; deliver takes the shadow's own.
  shadow->deliver(snapshot);
  return sec::kOk;
}

// Gives out a delivered module as an array of its blocks in order. The array stays the manager's:
// the next call rewrites it, and its pointers last only as long as the snapshot does.
uint32_t CDsmccDdbManager::getSection(const CDsmccDdb*** out, unsigned int* count,
                                      unsigned short moduleId, int index) {
  if (shadow_) return shadow_->getSection(out, count, moduleId, index);
  if (index > 0) return sec::kOtherTable;
  if (!out || !count) return sec::kBadIndex;
  *out = nullptr;
  *count = 0;
  CLLocker lock(&buffer_lock_);
  const Snapshot* held = nullptr;
  for (const auto& [id, s] : delivered_)
    if (id == moduleId) held = s.get();
  if (!held) {
    // Nothing delivered: kBadIndex if the table announces the module with at least one block,
    // kModuleIncomplete if not.
    const Entry* e = findEntry(moduleId);
    return e && blockCount(moduleId, e->module.module_version) != 0 ? sec::kBadIndex
                                                                    : kModuleIncomplete;
  }
  try {
    handed_.clear();
    for (const auto& b : held->blocks) handed_.push_back(&b->wrapper);
  } catch (const std::bad_alloc&) {
    return sec::kNoMemory;
  }
  *out = handed_.data();
  *count = static_cast<unsigned int>(handed_.size());
  return sec::kOk;
}

// Puts a new module table in force. The order matters: rows and deliveries are judged by the new
// table, and only the rows that remain are tested for completeness.
uint32_t CDsmccDdbManager::setModuleInfo(DsmccModule* modules, unsigned short count,
                                         unsigned short blockSize) {
  if (count > kMaxModules) return sec::kNoManager;
  if (count != 0 && !modules) return sec::kNullArgument;
  std::vector<SnapshotPtr> completed;
  {
    CLLocker lock(&buffer_lock_);
    std::vector<Entry> table;
    try {
      // Both vectors get their room before anything changes, so if memory runs out here the old
      // table stays in force.
      table.reserve(count);
      completed.reserve(count);
    } catch (const std::bad_alloc&) {
      return sec::kNoMemory;
    }
    for (unsigned i = 0; i < count; ++i) {
      Entry e{modules[i], false};
      // An entry with the same id, version and size keeps its flag, so a repeated table does not
      // announce a module twice. A changed one starts as not notified.
      for (const Entry& old : table_)
        if (old.module.module_id == e.module.module_id &&
            old.module.module_version == e.module.module_version &&
            old.module.module_size == e.module.module_size)
          e.notified = old.notified;
      table.push_back(e);
    }
    table_.swap(table);
    block_size_ = blockSize;
    auto announced = [&](const Row& row) {
      const Entry* e = findEntry(row.module_id);
      return e && e->module.module_version == row.version;
    };
    // Rows made before the newest row of a version the table announces came earlier in the
    // stream: those of other modules or versions are over. Later ones (a version or module
    // whose DII has not been handled yet) stay.
    uint64_t newest = 0;
    // Suppose module 1 version 1 began first, module 1 version 2 second and module 2 third, and
    // the table announces only module 1 version 2. newest is then 2: the first row goes and the
    // third stays.
    for (const Row& row : rows_)
      if (row.held != 0 && announced(row)) newest = std::max(newest, row.sequence);
    for (Row& row : rows_)
      if (row.held == 0 || (!announced(row) && row.sequence < newest)) emptyRow(row);
    // What was delivered of versions the table no longer announces is not handed out.
    for (auto it = delivered_.begin(); it != delivered_.end();) {
      const Entry* e = findEntry(it->first);
      it = e && e->module.module_version == it->second->version ? it + 1 : delivered_.erase(it);
    }
    // Modules whose blocks all came before their table complete now.
    for (const Row& row : rows_) {
      if (row.held == 0 || !announced(row) || findEntry(row.module_id)->notified) continue;
      if (complete(row))
        if (SnapshotPtr s = takeCompleted(row)) completed.push_back(std::move(s));
    }
  }
  for (const SnapshotPtr& s : completed) announce(*s, true);
  // The shadow needs the same table, as its getSection and its delivered_ are judged by its own
  // copy.
  if (shadow_) return shadow_->setModuleInfo(modules, count, blockSize);
  return sec::kOk;
}

uint32_t CDsmccDdbManager::addObserver(IEventObserver* observer) {
  if (!observer) return sec::kNullArgument;
  CLLocker lock(&observer_lock_);
  if (!observers_) return sec::kNoResource;
  {
    CLLocker b(&buffer_lock_);
    for (const Row& row : rows_) {
      if (row.held == 0) continue;
      const Entry* e = findEntry(row.module_id);
      // A module not yet notified is left out; its announcement reaches this observer through the
      // list.
      if (!e || !e->notified || !complete(row)) continue;
      // Its own snapshot, named like any other completed version.
      if (SnapshotPtr s = snapshotOf(row))
        dispatcher_->stackEvent(CEventDispatcher::EVENT_UPDATE, observer, this, s->module_id,
                                s->serial);
    }
  }
  // Added last but still under observer_lock_, so an announcement waiting for that lock finds the
  // observer in the list.
  return observers_->addObjectAtLast(observer) == 0 ? sec::kOk : sec::kNoResource;
}
