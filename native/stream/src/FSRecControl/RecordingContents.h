// What both recorders share: the recordings of their record folders (one list per folder,
// an index running across them in folder order) and the one recording open for playback.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "native/control/RecordingStore/LocalContentsList.h"
#include "native/control/RecordingStore/LocalContentsParser.h"

namespace zeph::stream {

class RecordingContents {
 public:
  enum class Outcome { kOk, kNotFound, kNoPath, kOpenFailed, kBusy, kWriteFailed };
  enum class Read { kData, kEnd, kError, kNoRecording };

  // Replaces the folders and lists each of them.
  void setFolders(const std::vector<std::string>& folders);
  void rebuild();
  bool hasLists() const { return !lists_.empty(); }
  int count();

  // The list holding the index-th recording over all lists, and the index within it.
  LocalContentsList* listWithIndex(uint32_t index, int* local);
  LocalContentsList* listWithNumber(int64_t number);

  Outcome programInfo(uint32_t index, SdProgramInfo* info);
  Outcome deleteProgram(int64_t number);
  Outcome setWriteProtect(int64_t number, bool protect);
  // Replaces the recording's title (the text up to its NUL, at most 127 bytes).
  Outcome setTitle(int64_t number, const SdExtInfo* title);
  // Opens a recording for playback at its start, replacing the open one.
  Outcome open(int64_t number, uint16_t* serviceId);
  void close() { reader_.reset(); }
  bool isOpen() const { return reader_ != nullptr; }
  LocalContentsParser* reader() { return reader_.get(); }

  // One read of the open recording; the end (or an error) holds until a seek or restart.
  Read read(uint8_t* buffer, uint32_t size, uint32_t* length);
  bool atEnd() const { return end_; }
  void restart() { end_ = false; }
  bool seek(uint32_t milliseconds);
  // The PCR-index entry a seek to the time starts reading from: its index time and the clock
  // value its packet carried (90 kHz each); false when not known.
  bool entryClock(uint32_t milliseconds, uint64_t* time, uint64_t* clock);

 private:
  bool indexPath(int64_t number, std::string* path);

  std::vector<std::string> folders_;
  std::vector<std::unique_ptr<LocalContentsList>> lists_;
  std::unique_ptr<LocalContentsParser> reader_;
  bool end_ = false;
};

}  // namespace zeph::stream
