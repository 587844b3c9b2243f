// Writes one recording into a record folder: index, meta, transport-stream
// data in 3,008-byte blocks, PCR index and the thumbnail registration.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "RecordingStoreFiles.h"
#include "SdRecordInfo.h"

class LocalContentsCreater {
 public:
  static constexpr size_t kPacketSize = 188;
  static constexpr size_t kBlockSize = 3008;

  LocalContentsCreater();
  virtual ~LocalContentsCreater();
  LocalContentsCreater(const LocalContentsCreater&) = delete;
  LocalContentsCreater& operator=(const LocalContentsCreater&) = delete;

  // Takes one 188-byte packet; returns its PCR base when it carries the
  // recorded service's PCR, else 0. Adds a PCR-index entry when one is due.
  virtual uint64_t detectPcr(const uint8_t* packet);
  // 0 when the packet carries a PCR (base and extension stored), else nonzero.
  virtual int ReadPCR(const uint8_t* packet, size_t size, uint64_t* base, uint16_t* extension);
  // Closes both files and frees the names and the index document.
  virtual void dealloc();
  // Saves the index document; -1 without a document or when saving fails.
  virtual int WriteXml();
  // Prepares recording N (N = start time) in the folder; never overwrites.
  virtual bool Init(const char* folder, size_t folderLength, const SdRecordStartInfo* info);
  virtual void Term();
  // Appends stream bytes of any split; *lastPcr gets the last PCR base seen.
  // 0, or -1 when not initialised, lastPcr is null or a block write failed.
  virtual int setRawStream(const uint8_t* bytes, size_t length, uint64_t* lastPcr);
  // Pads the last block with null packets, closes the data file and adds the
  // end time to the index. -1 when not initialised.
  virtual int finishStream(const SdRecordEndInfo* info);
  // "/rec<N>.xml"; -1 when not initialised or the buffer is too small.
  virtual int getUrl(char* buffer, size_t size, size_t* length);

  int64_t recordNumber();
  // Packets dropped because they could not be written.
  uint64_t droppedBytes();
  // Whether the recording holds its service's clock: a PCR of the PCR PID that the service's
  // PMT names (none when its PAT, PMT or PCR never came).
  bool hasServiceClock();

 private:
  int writeBlock();
  void flushLastPacket();
  void padAndWriteLastBlock(int* result);
  void takePacket(const uint8_t* packet, uint64_t* lastPcr, bool* failed);
  void removeCreatedFiles();

  // The transport's recording thread may start feeding while the recorder's
  // thread is still in Init: every public operation takes this lock.
  std::recursive_mutex mutex_;
  bool initialized_ = false;
  int64_t number_ = 0;
  std::string folder_;
  std::string indexPath_, metaPath_, dataPath_, pcrPath_, thumbPath_;
  recstore::XmlDocPtr doc_;
  xmlNode* root_ = nullptr;
  recstore::UniqueFd dataFd_;
  recstore::UniqueFd pcrFd_;
  std::vector<uint8_t> block_;
  uint64_t totalBytes_ = 0;
  uint64_t droppedBytes_ = 0;
  // Packet assembly across calls.
  std::vector<uint8_t> pending_;
  bool synced_ = false;
  // PCR index state.
  recstore::PcrPidTracker pcrPid_{0};
  bool havePcr_ = false;
  uint64_t prevPcr_ = 0;  // the clock at the last entry
  uint64_t lastPcr_ = 0;  // the last clock value seen
  uint64_t pcrValue_ = 0;
  std::vector<std::string> created_;
};
