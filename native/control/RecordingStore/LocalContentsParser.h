// Opens one recording of a record folder for playback and for the user's
// edits (protection, resume position, title, deletion).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "RecordingStoreFiles.h"
#include "SdRecordInfo.h"

class LocalContentsParser {
 public:
  static constexpr size_t kBlockSize = 3008;

  LocalContentsParser();
  virtual ~LocalContentsParser();
  LocalContentsParser(const LocalContentsParser&) = delete;
  LocalContentsParser& operator=(const LocalContentsParser&) = delete;

  // Closes the data and PCR-index files and clears the ok flag.
  virtual void dealloc();
  // Reloads the PCR list from its file; the flag changes nothing.
  virtual int UpdatePcrList(bool force = false);
  // Reads the index "<folder>/rec<N>.xml", the PCR index and the meta file;
  // every file name is derived from N. Fills info when given.
  virtual bool Init(const char* indexPath, size_t length, SdProgramInfo* info);
  virtual void Term();
  // Opens the data file at the block holding PCR value startPcr (90 kHz ticks
  // since the first PCR). 0, or -1 (also beyond the last PCR entry).
  virtual int openStream(uint64_t startPcr);
  // Reads on in 3,008-byte blocks. -1 on a read error or when a block does
  // not start with the sync byte.
  virtual int getRawStream(uint8_t* buffer, size_t size, size_t* outLength);
  virtual bool getIsOk();
  // Removes the recording's files; -1 for a protected recording.
  virtual int deleteFiles();
  virtual int setNewTitleName(const SdExtInfo* title);
  virtual int setWriteProtect(bool protect);
  virtual int getResumePosMsec(uint32_t* msec);
  virtual int setResumePosMsec(uint32_t msec);
  // Bytes of the data file and the index.
  virtual uint64_t getLength();
  virtual uint16_t getServiceId();
  virtual uint16_t getProfile();
  virtual uint32_t getCurrentPosMsec();
  virtual uint32_t getDurationMsec();
  // The PCR-index entry that a read from PCR value startPcr begins at, as openStream takes it
  // (the last one at or before it; the first for 0), and the clock value (PCR base, 90 kHz) of
  // the packet the entry names. False without entries, or when that packet holds no PCR.
  bool entryClock(uint64_t startPcr, EachPcrOffset_t* entry, uint64_t* clock);

  int64_t recordNumber() const { return number_; }
  const std::vector<EachPcrOffset_t>& pcrList() const { return pcrList_; }
  const std::string& dataPath() const { return dataPath_; }
  const std::string& metaPath() const { return metaPath_; }
  const std::string& thumbnailPath() const { return thumbPath_; }
  uint64_t currentPosition() const { return position_; }

 private:
  void forget();
  bool initRecording(const char* indexPath, size_t length, SdProgramInfo* info);
  int editMeta(void (*change)(SdProgramInfo*, const void*), const void* arg);

  bool ok_ = false;
  int64_t number_ = 0;
  std::string folder_;
  std::string indexPath_, dataPath_, metaPath_, thumbPath_;
  recstore::UniqueFd dataFd_;
  recstore::UniqueFd pcrFd_;
  uint16_t serviceId_ = 0;
  uint16_t profile_ = 0;
  uint64_t position_ = 0;
  uint64_t startTime_ = 0;
  std::vector<EachPcrOffset_t> pcrList_;
  uint64_t pcrEntriesInFile_ = 0;
};
