/*
 * Keeps the list of recordings a receiver holds and turns the differences between two reads into
 * posts. A reload asks the receiver through receiver_, swaps the new array in under mutex_, then
 * compares old and new by programme index. reloadMutex_ stays held from the read to the last post,
 * so two threads' reloads do not mix. Deletions and edits go out per recording, to the one-segment
 * list first and to the full-segment list if that one refuses, and end in a reload. Between setUp
 * and tearDown a change of the recorder's state queues a reload as well.
 */
#include "FileContentLibrary.h"

#include "app/common/Log/TQLog.h"
#include "native/control/Main/common/Receiver/IHollisNote.h"
#include "platform/foundation/executor.h"

namespace zeph::app {

using foundation::Dictionary;
using foundation::Value;

std::shared_ptr<FileContentLibrary> FileContentLibrary::initWithReceiverControl(
    ReceiverAccess receiver, RecorderSource recorder, foundation::NotificationCenter* center) {
  if (!receiver) return nullptr;
  std::shared_ptr<FileContentLibrary> library(
      new FileContentLibrary(std::move(receiver), std::move(recorder),
                             center ? *center : foundation::NotificationCenter::defaultCenter()));
  // Runs after the shared pointer has taken ownership: the posts carry notificationObject(), which
  // relies on weak_from_this() and would be null inside the constructor.
  library->reloadFileContents(false);
  return library;
}

FileContentLibrary::FileContentLibrary(ReceiverAccess receiver, RecorderSource recorder,
                                       foundation::NotificationCenter& center)
    : receiver_(std::move(receiver)), recorder_(std::move(recorder)), center_(center) {}

FileContentLibrary::~FileContentLibrary() { tearDown(); }

// Gives a null value once no shared pointer owns the library, as during its destruction.
Value FileContentLibrary::notificationObject() const {
  auto self = std::const_pointer_cast<FileContentLibrary>(weak_from_this().lock());
  return self ? Value::fromObject(std::move(self)) : Value();
}

void FileContentLibrary::setUp() {
  auto source = recorder_ ? recorder_() : nullptr;
  foundation::ObserverToken token;
  if (source) {
    // Both captures are weak. The recorder's own observable stores this callback, so a strong
    // source would keep the recorder alive through itself, and a strong library would outlive its
    // last user.
    std::weak_ptr<FileContentLibrary> weak = weak_from_this();
    std::weak_ptr<RecordingSource> weakSource = source;
    token = source->recordingState().observe([weak, weakSource](const bool& recording) {
      if (auto self = weak.lock()) self->recordingChanged(weakSource, recording);
    });
  }
  // Declared outside the locked block, so the token of an earlier setUp is dropped after mutex_ is
  // released, as in tearDown. Calling setUp again thus moves the observation to the recorder
  // current at that moment; without a recorder it just ends the old one.
  foundation::ObserverToken previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::move(recordingToken_);
    recordingToken_ = std::move(token);
  }
}

void FileContentLibrary::tearDown() {
  foundation::ObserverToken token;
  {
    std::lock_guard lock(mutex_);
    token = std::move(recordingToken_);
  }
  // Removed outside the lock: removal waits for a call in flight on the recorder's thread.
  token.reset();
}

void FileContentLibrary::recordingChanged(const std::weak_ptr<RecordingSource>& source,
                                          bool recording) {
  // Only the state of the bridge's current recorder counts.
  auto current = recorder_ ? recorder_() : nullptr;
  // A recorder that is gone locks to null, which differs from the non-null current one, so its
  // late call ends here too.
  if (!current || current != source.lock()) return;
  // Goes out at once on the recorder's thread, while the reload is queued, so that thread does not
  // wait for the receiver's list.
  center_.post(MediaContentListUpdatedNotification, Value(),
               {{kMediaRecordingKey, Value(recording)}});
  std::weak_ptr<FileContentLibrary> weak = weak_from_this();
  foundation::mainExecutor().post([weak, recording] {
    if (auto self = weak.lock()) self->reloadFileContents(recording);
  });
}

std::shared_ptr<const FileContentArray> FileContentLibrary::allFileContents() const {
  std::lock_guard lock(mutex_);
  return contents_;
}

void FileContentLibrary::setAllFileContents(std::shared_ptr<const FileContentArray> contents) {
  std::lock_guard lock(mutex_);
  contents_ = std::move(contents);
}

// Searches a snapshot, so a reload during the search cannot disturb it, and the returned pointer
// stays valid after the list is replaced.
FileContentPtr FileContentLibrary::fileContentWithProgramIndex(int64_t programIndex) const {
  const auto list = allFileContents();
  if (!list) return nullptr;
  for (const auto& c : *list)
    if (c && c->programIndex() == programIndex) return c;
  return nullptr;
}

// Asks for one record type and appends its entries to contents. A failing request returns its code
// before anything is appended.
uint32_t FileContentLibrary::readContents(int32_t recordType, FileContentArray& contents) {
  return receiver_(
      [&](IReceiverControl& receiver) -> uint32_t {
        CReceiverSdContent param;
        param.storageType = kStorage;
        param.device = static_cast<uint32_t>(recordType);
        const uint32_t r = receiver.get(&param);
        if (r != 0) return r;
        for (uint32_t i = 0; i < param.count; ++i) {
          // The full-segment array wraps each entry in a larger record, hence the extra info step.
          // If the receiver reports a count of 3 but gives no array, each entry is null, makes no
          // content and is left out.
          const RDefs_SdProgramInfo* entry =
              recordType == kRecordTypeOneseg
                  ? (param.sdPrograms ? &param.sdPrograms[i] : nullptr)
                  : (param.fsPrograms ? &param.fsPrograms[i].info : nullptr);
          if (auto content = FileContent::initWithSdProgramInfo(entry))
            contents.push_back(std::move(content));
        }
        return 0;
      },
      kNoReceiver);
}

uint32_t FileContentLibrary::reloadSdFileContents(FileContentArray& contents) {
  FileContentArray read;
  const uint32_t r = readContents(kRecordTypeOneseg, read);
  if (r == 0) contents.insert(contents.end(), read.begin(), read.end());
  return r;
}

uint32_t FileContentLibrary::reloadFsFileContents(FileContentArray& contents) {
  FileContentArray read;
  const uint32_t r = readContents(kRecordTypeFullseg, read);
  if (r == 0) contents.insert(contents.end(), read.begin(), read.end());
  return r;
}

std::optional<std::shared_ptr<const FileContentArray>> FileContentLibrary::readAll() {
  // The one-segment list first; the full-segment list only when that request fails. The
  // recorders list the same folders under one index, so either list holds every recording.
  FileContentArray list;
  // Stays null if both requests fail. A successful request without entries still makes an array,
  // so an empty list and an unreadable one remain distinct.
  std::shared_ptr<const FileContentArray> next;
  if (reloadSdFileContents(list) == 0 || reloadFsFileContents(list) == 0)
    next = std::make_shared<const FileContentArray>(std::move(list));
  std::lock_guard lock(mutex_);
  auto previous = contents_;
  contents_ = next;
  // Nothing means the read failed; a null pointer inside the optional means it worked but no list
  // was there before. After a failure contents_ is already null, so the next successful reload
  // finds no previous list and reports its recordings as added.
  if (!next) return std::nullopt;
  return previous;
}

void FileContentLibrary::updateAllFileContents() {
  std::lock_guard reload(reloadMutex_);
  readAll();
}

void FileContentLibrary::reloadFileContents(bool recording) {
  std::lock_guard reload(reloadMutex_);
  const auto previousList = readAll();
  if (!previousList) return;  // neither list could be read: nothing posted
  const FileContentArray empty;
  // These references point into arrays that previousList and current keep alive until the method
  // returns, even if an observer's reload swaps the library's list meanwhile.
  const FileContentArray& previous = *previousList ? **previousList : empty;
  const auto current = allFileContents();
  const FileContentArray& now = current ? *current : empty;

  const Value self = notificationObject();
  center_.post(FileContentLibraryChanged, self);

  FileContentArray added, changed, vanished;
  // With 1, 2, 3 before and 1, 3, 4 now, 4 is added, 2 has vanished, and 1 and 3 are compared by
  // watched state, protection, duration, resume time and size. A new title alone gives no update
  // post.
  for (const auto& c : now) {
    FileContentPtr before;
    for (const auto& p : previous)
      if (p->programIndex() == c->programIndex()) {
        before = p;
        break;
      }
    if (!before) {
      added.push_back(c);
    } else if (before->isWatched() != c->isWatched() || before->isLocked() != c->isLocked() ||
               before->duration() != c->duration() || before->resumeTime() != c->resumeTime() ||
               before->fileSize() != c->fileSize()) {
      changed.push_back(c);
    }
  }
  for (const auto& p : previous) {
    bool listed = false;
    for (const auto& c : now) listed = listed || c->programIndex() == p->programIndex();
    if (!listed) vanished.push_back(p);
  }
  if (!added.empty()) {
    const Dictionary info{{kContentArrayKey, Value(fileContentValues(added))},
                          {kRecordingKey, Value(recording)}};
    center_.post(FileContentAddedNotification, self, info);
    if (recording) center_.post(FileContentAddedForRecordingNotification, self, info);
  }
  if (!changed.empty())
    center_.post(FileContentUpdatedNotification, self,
                 {{kContentArrayKey, Value(fileContentValues(changed))}});
  if (!vanished.empty())
    center_.post(FileContentDeletedNotification, self,
                 {{kContentArrayKey, Value(fileContentValues(vanished))}});
}

// Sends one edit request and returns the receiver's result, 0 for success. The callers below fix
// the operation: 0 for the title, 1 for deletion, 2 for protection.
uint32_t FileContentLibrary::edit(uint32_t operation, const FileContent& content,
                                  CReceiverSdEditContent::Title* editInfo, int32_t recordType) {
  return receiver_(
      [&](IReceiverControl& receiver) -> uint32_t {
        CReceiverSdEditContent param;
        param.operation = operation;
        param.storageType = kStorage;
        param.programIndex = static_cast<uint32_t>(content.programIndex());
        param.title = editInfo;
        param.device = static_cast<uint32_t>(recordType);
        return receiver.execute(&param);
      },
      kNoReceiver);
}

uint32_t FileContentLibrary::removedFileContent(const FileContent& content, int32_t recordType) {
  return edit(1, content, nullptr, recordType);
}

uint32_t FileContentLibrary::titeleUpdateFileContent(const FileContent& content,
                                                     CReceiverSdEditContent::Title* editInfo,
                                                     int32_t recordType) {
  return edit(0, content, editInfo, recordType);
}

uint32_t FileContentLibrary::updateFileContent(const FileContent& content,
                                               CReceiverSdEditContent::Title* editInfo,
                                               int32_t recordType) {
  return edit(2, content, editInfo, recordType);
}

bool FileContentLibrary::removeFileContent(const FileContentPtr& content) {
  if (!content) return true;
  return removeFileContents({content});
}

bool FileContentLibrary::removeFileContents(const FileContentArray& contents) {
  if (contents.empty()) return true;
  auto source = recorder_ ? recorder_() : nullptr;
  // Asked once before the loop, so all contents of the call are checked against the same running
  // recording.
  const std::optional<int64_t> writing = source ? source->recordingProgramIndex() : std::nullopt;
  bool ok = true;
  for (const auto& c : contents) {
    if (!c) continue;
    // A protected recording stays, and the caller hears so: no deletion, no success.
    if (c->isLocked()) {
      TQLog("FileContentLibrary: the recording %lld is protected",
            static_cast<long long>(c->programIndex()));
      ok = false;
      continue;
    }
    // The recording being written stays: deleting it would pull the file from its writer.
    if (writing && *writing == c->programIndex()) {
      TQLog("FileContentLibrary: the recording %lld is being written",
            static_cast<long long>(c->programIndex()));
      ok = false;
      continue;
    }
    // The full-segment request is sent if the one-segment request is refused, and ok turns false
    // if both are. Without a receiver both answer kNoReceiver, which is non-zero and counts as a
    // refusal.
    if (removedFileContent(*c, kRecordTypeOneseg) != 0 &&
        removedFileContent(*c, kRecordTypeFullseg) != 0)
      ok = false;
  }
  reloadFileContents(false);
  return ok;
}

bool FileContentLibrary::commitEditingForFileContent(const FileContentPtr& content) {
  if (!content) return true;
  return commitEditingForFileContents({content});
}

bool FileContentLibrary::commitEditingForFileContents(const FileContentArray& contents) {
  if (contents.empty()) return true;
  bool ok = true;
  // Taken before the first edit, so each copy is compared with the list as it was when the call
  // began.
  const auto list = allFileContents();
  for (const auto& copy : contents) {
    if (!copy) continue;
    CReceiverSdEditContent::Title info{};
    getRDefs_SdExtInfo(copy->title().value_or(""), &info.info);
    // The record holds title and protection together, so a title edit also sends the copy's
    // protection, and a protection edit its title.
    info.protect = copy->isLocked() ? 1 : 0;
    FileContentPtr stored;
    if (list)
      for (const auto& c : *list)
        if (c->isEqual(*copy)) {
          stored = c;
          break;
        }
    if (!stored) {
      ok = false;
      continue;
    }
    // Title and protection are judged and sent separately: a copy with both changed makes two
    // edits, operation 0 and then 2, each with its own second try. An unchanged copy sends
    // nothing.
    if (copy->title().value_or("") != stored->title().value_or("") &&
        titeleUpdateFileContent(*copy, &info, kRecordTypeOneseg) != 0 &&
        titeleUpdateFileContent(*copy, &info, kRecordTypeFullseg) != 0)
      ok = false;
    if (copy->isLocked() != stored->isLocked() &&
        updateFileContent(*copy, &info, kRecordTypeOneseg) != 0 &&
        updateFileContent(*copy, &info, kRecordTypeFullseg) != 0)
      ok = false;
  }
  reloadFileContents(false);
  return ok;
}

}  // namespace zeph::app
