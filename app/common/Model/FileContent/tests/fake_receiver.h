// A receiver for the player interfaces' tests: recorded-programme lists per record type, edits
// and record requests remembered, answers set by the test. Thread-safe.
#pragma once

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "native/control/Main/common/Receiver/IHollisNote.h"
#include "native/control/Main/common/Receiver/IReceiverParam.h"

namespace zeph::app::fake {

// One recording as the test lists it.
inline RDefs_SdProgramInfo entry(uint32_t index, uint64_t fileSize, const std::string& title = {},
                                 uint64_t start = 0) {
  // Zeroed first, so the fields not set below, such as the watched state, the lock and the resume
  // time, read as 0.
  RDefs_SdProgramInfo e{};
  e.programIndex = index;
  e.fileSize = fileSize;
  // Copies at most one byte less than the field, so the zero at its end survives and the strlen on
  // the next line stops inside the field even for a title that is too long.
  std::strncpy(e.title.text, title.c_str(), sizeof e.title.text - 1);
  e.title.length = static_cast<uint32_t>(std::strlen(e.title.text));
  e.title.type = 1;
  e.recordStartTime = start;
  e.recordEndTime = start;
  e.profile = 3;
  std::strcpy(e.path, "/rec");
  return e;
}

class FakeReceiver : public IReceiverControl {
 public:
  // An edit request as it arrived; title is empty and protect 0 if the request carried no title
  // record, as for a deletion.
  struct Edit {
    uint32_t operation;
    uint32_t programIndex;
    uint32_t device;
    std::string title;
    uint32_t protect;
  };
  struct Record {
    uint32_t action;
    uint32_t storage;
    uint32_t device;
    RDefs_SdRecordStartInfo sdStart{};
    RDefs_FSRecStartInfo fsStart{};
    uint64_t endTime = 0;
  };

  uint32_t init() override { return 0; }
  uint32_t term() override { return 0; }
  uint32_t addObserver(IHollisObserver*) override { return 0; }
  uint32_t removeObserver(IHollisObserver*) override { return 0; }
  uint32_t set(IReceiverParam*) override { return 0; }

  uint32_t get(IReceiverParam* p) override {
    if (p->getType() != 124) return 0x80000005;
    auto* c = static_cast<CReceiverSdContent*>(p);
    std::lock_guard lock(mutex_);
    const uint32_t device = c->device;
    // Keeps the two-element arrays below from being indexed out of range. Such a request succeeds
    // with the parameter left as it came and is not counted.
    if (device > 1) return 0;
    // Counted before the result is looked at, so a request set to fail shows up in listRequests as
    // well.
    ++listRequests[device];
    if (listResult[device] != 0) return listResult[device];
    const auto& list = lists[device];
    c->count = static_cast<uint32_t>(list.size());
    if (device == 0) {
      // At least one zeroed element is allocated, even for an empty list, where count stays 0 and
      // tells the reader to look at none. The fake keeps no pointer to the array.
      c->sdPrograms = new RDefs_SdProgramInfo[list.size() ? list.size() : 1]();
      for (size_t i = 0; i < list.size(); ++i) c->sdPrograms[i] = list[i];
    } else {
      c->fsPrograms = new RDefs_FSRecProgramInfo[list.size() ? list.size() : 1]();
      for (size_t i = 0; i < list.size(); ++i) c->fsPrograms[i].info = list[i];
    }
    return 0;
  }

  uint32_t execute(IReceiverParam* p) override {
    if (p->getType() == 321) {
      auto* e = static_cast<CReceiverSdEditContent*>(p);
      std::lock_guard lock(mutex_);
      Edit edit{e->operation, e->programIndex, e->device, {}, 0};
      if (e->title) {
        // Takes exactly the length the record states, so a test sees what was sent and not what a
        // terminator would suggest.
        edit.title.assign(e->title->info.text, e->title->info.length);
        edit.protect = e->title->protect;
      }
      // Stored before the answer is chosen, so refused edits are remembered too.
      edits.push_back(edit);
      // Runs with mutex_ held, so an editAnswer must not call editsCopy or setList, which would
      // lock it again.
      const uint32_t r = editAnswer ? editAnswer(edit) : 0;
      // An accepted deletion removes the recording from both lists, whichever device was asked.
      // Accepted title and protection edits leave the lists as they are.
      if (r == 0 && e->operation == 1) {
        for (auto& list : lists)
          std::erase_if(list, [&](const auto& x) { return x.programIndex == e->programIndex; });
      }
      return r;
    }
    if (p->getType() == 322) {
      auto* r = static_cast<CReceiverRecord*>(p);
      std::lock_guard lock(mutex_);
      Record record{r->action, r->storageType, r->device};
      if (r->sdStart) record.sdStart = *r->sdStart;
      if (r->fsStart) record.fsStart = *r->fsStart;
      if (r->sdEnd) record.endTime = r->sdEnd->endTime;
      if (r->fsEnd) record.endTime = r->fsEnd->endTime;
      records.push_back(record);
      if (onRecord) onRecord(record);
      // Action 0 is answered with startResult, any other action with stopResult.
      return r->action == 0 ? startResult : stopResult;
    }
    return 0x80000005;
  }

  std::vector<Edit> editsCopy() {
    std::lock_guard lock(mutex_);
    return edits;
  }
  std::vector<Record> recordsCopy() {
    std::lock_guard lock(mutex_);
    return records;
  }
  void setList(uint32_t device, std::vector<RDefs_SdProgramInfo> list) {
    std::lock_guard lock(mutex_);
    lists[device] = std::move(list);
  }

  std::mutex mutex_;
  std::vector<RDefs_SdProgramInfo> lists[2];
  uint32_t listResult[2] = {0, 0};
  int listRequests[2] = {0, 0};
  std::vector<Edit> edits;
  std::function<uint32_t(const Edit&)> editAnswer;
  std::vector<Record> records;
  std::function<void(const Record&)> onRecord;
  uint32_t startResult = 0;
  uint32_t stopResult = 0;
};

}  // namespace zeph::app::fake
