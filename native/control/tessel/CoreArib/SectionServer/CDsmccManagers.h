// Managers of one data carousel's sections, keyed by the carousel's PID, each with a filter
// of its own: the latest DownloadInfoIndication, the DownloadDataBlocks gathered per module
// until a module is complete, and the latest stream descriptor list.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "CDsmccTables.h"
#include "CSectionManager.h"

// Keeps the latest DII; a section with the held transactionId is dropped.
class CDsmccDiiManager : public CSectionManagerT<CDsmccDiiManager> {
 public:
  static constexpr uint32_t kCapacity = 4096;
  CDsmccDiiManager(CEventDispatcher* dispatcher, uint32_t capacity = kCapacity,
                   TesselSectionType type = TesselSectionType_DSMCC_DII, unsigned short key = 0)
      : CSectionManagerT(dispatcher, kCapacity, TesselSectionType_DSMCC_DII, key) {}
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t getSection(const CDsmccDii** out) override;
  using CSectionManager::getSection;
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* data,
                  unsigned int length) override;
  bool isAcceptable(const unsigned char* data, unsigned int length) const override;

 private:
  CDsmccDii dii_{const_cast<const unsigned char* const*>(&buffer_), &length_};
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

// Gathers the blocks of every module of the carousel: one row per module, one slot per block
// number, each slot a copy of the whole section. A module is complete (and raises one update
// per announced version) when the module table given by setModuleInfo lists it and every
// block of the announced version is held.
class CDsmccDdbManager : public CSectionManagerT<CDsmccDdbManager> {
 public:
  static constexpr uint32_t kCapacity = 0;  // rows of its own
  static constexpr unsigned kSlotBytes = 4096;
  static constexpr unsigned kMaxModules = 256;
  // What broadcast values may make one manager hold: rows, and bytes of slots and blocks.
  static constexpr unsigned kMaxRows = 256;
  static constexpr uint64_t kMaxHeldBytes = 32ull << 20;

  CDsmccDdbManager(CEventDispatcher* dispatcher, uint32_t capacity = kCapacity,
                   TesselSectionType type = TesselSectionType_DSMCC_DDB, unsigned short key = 0)
      : CSectionManagerT(dispatcher, 0, TesselSectionType_DSMCC_DDB, key) {}
  ~CDsmccDdbManager() override;

  uint32_t finalize() override;
  uint32_t setPDLayer(IPDLayer* layer) override;
  // Hands every stored block of the module to the shadow; 0xC0020028 when none is held.
  uint32_t flush(unsigned short moduleId, unsigned char sectionNumber) override;
  // The complete module's block wrappers in block order. index above 0 gives 0xC0020001, null
  // out-parameters 0xC0020004; an incomplete module 0x40020000 with null and 0.
  uint32_t getSection(const CDsmccDdb*** out, unsigned int* count, unsigned short moduleId,
                      int index) override;
  using CSectionManager::getSection;
  // The module table of the latest DII; more than 256 modules give 0xC0020002.
  uint32_t setModuleInfo(DsmccModule* modules, unsigned short count,
                         unsigned short blockSize) override;
  // A subscriber arriving later is told of every complete module at once.
  uint32_t addObserver(IEventObserver* observer) override;
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* data,
                  unsigned int length) override;
  bool isAcceptable(const unsigned char* data, unsigned int length) const override;

  // Blocks dropped because the row, slot or byte bounds were reached.
  uint64_t droppedBlocks();
  // Bytes of slots and blocks held now.
  uint64_t heldBytes();

 private:
  struct Block {
    Block() : view(storage) {}
    const unsigned char* view;
    unsigned int length = 0;
    CDsmccDdb wrapper{&view, &length};
    unsigned char storage[kSlotBytes];
  };
  struct Row {
    std::vector<std::unique_ptr<Block>> slots;
    uint32_t held = 0;  // stored blocks, all of one module id and version
    unsigned short module_id = 0;
    unsigned char version = 0;
  };
  struct Entry {
    DsmccModule module;
    bool notified = false;
  };

  Row* findRow(unsigned short moduleId);
  Entry* findEntry(unsigned short moduleId);
  // The module's number of blocks from the table; 0 when unknown.
  uint64_t blockCount(unsigned short moduleId);
  void emptyRow(Row& row);
  // Gives the row `slots` slots (keeping blocks when keep is set) within the byte bound.
  bool resizeRow(Row& row, uint64_t slots, bool keep);
  bool complete(const Row& row);
  uint32_t storeBlock(const unsigned char* data, unsigned int length, bool* done);

  std::vector<Row> rows_;  // under buffer_lock_
  std::vector<Entry> table_;
  unsigned short block_size_ = 0;
  uint64_t held_bytes_ = 0;
  uint64_t dropped_ = 0;
  std::vector<const CDsmccDdb*> handed_;  // what getSection gave last
};
