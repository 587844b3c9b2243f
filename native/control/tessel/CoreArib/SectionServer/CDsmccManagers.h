// Managers of one data carousel's sections, keyed by the carousel's PID, each with a filter
// of its own: the latest DownloadInfoIndication, the DownloadDataBlocks gathered per module
// until a module is complete, and the latest stream descriptor list.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "CDsmccTables.h"
#include "CSectionManager.h"

// Keeps the latest DII; a section with the held transactionId is dropped. Each new DII is also
// kept (up to kPending of them) until its own event is delivered: its event carries a serial
// number in place of the section number, and the flush hands that DII on even when newer ones
// arrived meanwhile, so the carousel hears of every module table in turn.
class CDsmccDiiManager : public CSectionManagerT<CDsmccDiiManager> {
 public:
  static constexpr uint32_t kCapacity = 4096;
  static constexpr size_t kPending = 16;
  CDsmccDiiManager(CEventDispatcher* dispatcher, uint32_t capacity = kCapacity,
                   TesselSectionType type = TesselSectionType_DSMCC_DII, unsigned short key = 0)
      : CSectionManagerT(dispatcher, kCapacity, TesselSectionType_DSMCC_DII, key) {}
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t getSection(const CDsmccDii** out) override;
  using CSectionManager::getSection;
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* data,
                  unsigned int length) override;
  uint32_t flush(unsigned short tableIdExtension, unsigned char serial) override;
  // A subscriber arriving later is handed the latest DII.
  uint32_t addObserver(IEventObserver* observer) override;
  uint32_t finalize() override;
  bool isAcceptable(const unsigned char* data, unsigned int length) const override;

 private:
  struct Pending {
    unsigned char serial;
    unsigned short ext;
    std::vector<unsigned char> section;
  };
  CDsmccDii dii_{const_cast<const unsigned char* const*>(&buffer_), &length_};
  std::deque<Pending> pending_;  // under buffer_lock_
  unsigned char serial_ = 0;     // 0 is never given: it names the latest
};

// Keeps the latest stream descriptor list; every section is delivered.
class CDsmccDescriptorListManager : public CSectionManagerT<CDsmccDescriptorListManager> {
 public:
  static constexpr uint32_t kCapacity = 4096;
  CDsmccDescriptorListManager(CEventDispatcher* dispatcher, uint32_t capacity = kCapacity,
                              TesselSectionType type = TesselSectionType_DSMCC_DESCRIPTOR_LIST,
                              unsigned short key = 0)
      : CSectionManagerT(dispatcher, kCapacity, TesselSectionType_DSMCC_DESCRIPTOR_LIST, key) {}
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t getSection(const CDsmccDescriptorList** out) override;
  using CSectionManager::getSection;
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* data,
                  unsigned int length) override;

 private:
  CDsmccDescriptorList list_{const_cast<const unsigned char* const*>(&buffer_), &length_};
};

// Gathers the blocks of every module of the carousel: one row per module version, one slot per
// block number, each slot a copy of the whole section. A module is complete (and raises one
// update per announced version) when the module table given by setModuleInfo lists it with
// that version and every block of it is held. Blocks of a version the table does not know yet
// are kept (within the bounds) until a table announces it, which then checks the module at
// once. A completed version is handed out as a snapshot of its blocks: its event carries the
// snapshot's serial number in place of the section number, and the flush gives the shadow that
// snapshot even when a newer version has restarted the module meanwhile.
class CDsmccDdbManager : public CSectionManagerT<CDsmccDdbManager> {
 public:
  static constexpr uint32_t kCapacity = 0;  // rows of its own
  static constexpr unsigned kSlotBytes = 4096;
  static constexpr unsigned kMaxModules = 256;
  // What broadcast values may make one manager hold: rows (module versions), and bytes of
  // blocks and slots, counted as held (a block by its own length).
  static constexpr unsigned kMaxRows = 512;
  static constexpr uint64_t kMaxHeldBytes = 32ull << 20;
  // Completed versions whose events are not yet delivered (their bytes count above too).
  static constexpr size_t kMaxPending = 1024;

  CDsmccDdbManager(CEventDispatcher* dispatcher, uint32_t capacity = kCapacity,
                   TesselSectionType type = TesselSectionType_DSMCC_DDB, unsigned short key = 0)
      : CSectionManagerT(dispatcher, 0, TesselSectionType_DSMCC_DDB, key) {}
  ~CDsmccDdbManager() override;

  uint32_t finalize() override;
  uint32_t setPDLayer(IPDLayer* layer) override;
  // Hands the completed version named by the event (module id, serial) to the shadow;
  // 0xC0020028 when it is no longer held.
  uint32_t flush(unsigned short moduleId, unsigned char serial) override;
  // The module's block wrappers in block order, as last delivered. index above 0 gives
  // 0xC0020001, null out-parameters 0xC0020004; a module not delivered gives 0x40020000 with
  // null and 0 (0xC0020004 when the table lists it with a known block count).
  uint32_t getSection(const CDsmccDdb*** out, unsigned int* count, unsigned short moduleId,
                      int index) override;
  using CSectionManager::getSection;
  // The module table of the latest DII; more than 256 modules give 0xC0020002. Modules of the
  // table whose blocks are all held already complete here; on the dispatch thread their events
  // go out right after the delivery in progress.
  uint32_t setModuleInfo(DsmccModule* modules, unsigned short count,
                         unsigned short blockSize) override;
  // A subscriber arriving later is told of every complete module at once.
  uint32_t addObserver(IEventObserver* observer) override;
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* data,
                  unsigned int length) override;
  bool isAcceptable(const unsigned char* data, unsigned int length) const override;

  // Blocks dropped because the row, slot or byte bounds were reached.
  uint64_t droppedBlocks();
  // Bytes of slots and blocks held now, also by snapshots not yet delivered.
  uint64_t heldBytes();

 private:
  struct Block {
    Block(std::atomic<uint64_t>* account, unsigned int length);
    ~Block();
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    uint64_t bytes() const { return sizeof(Block) + capacity; }
    std::atomic<uint64_t>* account;
    std::unique_ptr<unsigned char[]> storage;
    unsigned int capacity;
    const unsigned char* view;
    unsigned int length = 0;
    CDsmccDdb wrapper{&view, &length};
  };
  struct Row {
    std::vector<std::shared_ptr<Block>> slots;
    uint32_t held = 0;  // stored blocks, all of one module id and version
    unsigned short module_id = 0;
    unsigned char version = 0;
    uint64_t sequence = 0;  // order of the rows' creation
  };
  struct Entry {
    DsmccModule module;
    bool notified = false;
  };
  // One completed module version; its blocks stay held while it is.
  struct Snapshot {
    std::shared_ptr<std::atomic<uint64_t>> account;  // outlives the blocks
    std::vector<std::shared_ptr<const Block>> blocks;
    unsigned short module_id = 0;
    unsigned char version = 0;
    unsigned char serial = 0;
  };
  using SnapshotPtr = std::shared_ptr<const Snapshot>;

  Row* findRow(unsigned short moduleId, unsigned char version);
  Entry* findEntry(unsigned short moduleId);
  // The module's number of blocks from the table when it announces `version`; 0 otherwise.
  uint64_t blockCount(unsigned short moduleId, unsigned char version);
  void emptyRow(Row& row);
  // Gives the row `slots` slots (keeping its blocks) within the byte bound.
  bool growRow(Row& row, uint64_t slots);
  bool complete(const Row& row);
  // Keeps a snapshot of the complete row until its events are delivered; null without memory.
  SnapshotPtr snapshotOf(const Row& row);
  // Marks the row's module notified and takes its snapshot.
  SnapshotPtr takeCompleted(const Row& row);
  uint32_t storeBlock(const unsigned char* data, unsigned int length, SnapshotPtr* done);
  // Stacks one event per observer for a completed version (observer lock taken here).
  void announce(const Snapshot& snapshot, bool next);
  // The shadow keeps what was delivered, for the observer's getSection.
  void deliver(const SnapshotPtr& snapshot);

  std::shared_ptr<std::atomic<uint64_t>> held_bytes_ = std::make_shared<std::atomic<uint64_t>>(0);
  std::vector<Row> rows_;  // under buffer_lock_
  std::vector<Entry> table_;
  unsigned short block_size_ = 0;
  uint64_t dropped_ = 0;
  uint64_t sequence_ = 0;
  unsigned char serial_ = 0;
  std::deque<SnapshotPtr> pending_;                                // not yet delivered
  std::vector<std::pair<unsigned short, SnapshotPtr>> delivered_;  // the shadow's, by module
  std::vector<const CDsmccDdb*> handed_;                           // what getSection gave last
};
