/*
 * Turns transport packets into checked sections and calls back the filter requests that match
 * them. SetSectionFilter, which needs Initialize first, edits the request list and keeps one
 * dispatcher registration and one composer per PID however many requests share it. The dispatcher
 * then calls HandleTsPacket, which passes to OnPacket: it feeds the PID's composer, drains the
 * finished sections, validates them and offers each valid one to the requests. Callbacks run with
 * the recursive mutex held, so they may call back into the handler on the same thread, while other
 * threads wait.
 */
#include "SectionHandler.h"

#include <new>

#include "native/control/tessel/SectionParser/PsiParser.h"
#include "native/control/tessel/lib/base/KV_Crc.h"
#include "native/stream/src/ISDBDemuxer/ts/ts_packet.h"
#include "native/stream/src/Stream/StreamResult.h"

using KvlThreadLib::AutoLock;

namespace {

// Table ids whose sections must have the section syntax indicator set. The gap from 0x70 to 0x73
// matters, since ValidateSection demands a clear indicator for 0x72 and 0x73.
bool NeedsSyntax(uint8_t t) {
  return t <= 0x02 || (t >= 0x3B && t <= 0x3D) || t == 0x40 || t == 0x42 || t == 0x46 ||
         (t >= 0x4E && t <= 0x6F) || t == 0xC4;
}

}  // namespace

SectionHandler::SectionHandler(const char* name) : name_(name ? name : "") { mutex_.Initialize(); }

SectionHandler::~SectionHandler() {
  DropAll();
  retired_.clear();
}

uint32_t SectionHandler::Initialize() {
  AutoLock lock(mutex_);
  initialised_ = true;
  return demux_result::kOk;
}

void SectionHandler::Dispose() {
  AutoLock lock(mutex_);
  initialised_ = false;
}

// Takes over a composer already given up by the map. During a delivery the section pointer in use
// may lie in its memory, so it is parked until OnPacket finishes; otherwise it is destroyed at
// once.
void SectionHandler::Retire(ComposerHandle&& handle) {
  if (delivering_)
    retired_.push_back(std::move(handle));
  else
    DestroySectionComposer(&handle);
}

void SectionHandler::DropAll() {
  AutoLock lock(mutex_);
  requests_.clear();
  for (auto& [pid, handle] : composers_) Retire(std::move(handle));
  composers_.clear();
}

uint32_t SectionHandler::CreateSectionFilter() {
  DropAll();
  return demux_result::kOk;
}

uint32_t SectionHandler::TerminateSectionFilter() {
  DropAll();
  return demux_result::kOk;
}

uint32_t SectionHandler::CreateSectionComposer(ComposerHandle* handle) {
  // The composer lives in memory supplied here, so the handle must keep that block until
  // SectionComposer_delete has run; DestroySectionComposer follows that order.
  const uint32_t size = SectionComposer_getMemorySize();
  handle->memory.reset(new (std::nothrow) uint8_t[size]);
  if (!handle->memory) return demux_result::kOutOfMemory;
  handle->composer =
      SectionComposer_create("section", {handle->memory.get(), size, nullptr, nullptr});
  if (!handle->composer) {
    handle->memory.reset();
    return demux_result::kOutOfMemory;
  }
  return demux_result::kOk;
}

void SectionHandler::DestroySectionComposer(ComposerHandle* handle) {
  SectionComposer_delete(handle->composer);
  handle->composer = nullptr;
  handle->memory.reset();
}

uint32_t SectionHandler::AddHandler(uint16_t pid, PID_Filter* filter) {
  // 0xFFFF stands for no PID and succeeds without touching the dispatcher.
  if (pid == 0xFFFF) return demux_result::kOk;
  return PID_Filter_addHandler(filter, pid, &SectionHandler::HandleTsPacket, this, name_.c_str()) ==
                 0
             ? demux_result::kOk
             : demux_result::kFailure;
}

uint32_t SectionHandler::RemoveHandler(uint16_t pid, PID_Filter* filter) {
  if (pid == 0xFFFF) return demux_result::kOk;
  return PID_Filter_removeHandler(filter, pid, &SectionHandler::HandleTsPacket) == 0
             ? demux_result::kOk
             : demux_result::kFailure;
}

uint32_t SectionHandler::SetSectionFilter(PID_Filter* filter,
                                          const IsdbDemuxerSectionHandlerInfoList& list) {
  AutoLock lock(mutex_);
  if (!filter) return demux_result::kBadArgument;
  if (!initialised_) return demux_result::kNotInitialised;
  // Changes are collected first and applied after the whole list is read, so the dispatcher sees
  // only the net effect per PID.
  std::set<uint16_t> adding, removing;
  for (int32_t i = 0; i < list.count && list.infos; ++i) {
    const IsdbDemuxerSectionHandlerInfo& request = list.infos[i];
    bool registered = false;
    for (const auto& r : requests_) registered = registered || r == request;
    const bool known = pids_.count(request.pid) != 0;
    if (request.enable) {
      if (!registered) requests_.push_back(request);
      if (!known) {
        pids_.insert(request.pid);
        adding.insert(request.pid);
      }
    } else {
      std::erase_if(requests_, [&](const auto& r) { return r == request; });
      if (known) removing.insert(request.pid);
    }
  }
  // A PID is given up only if no request still names it. With two different requests on PID 0x12,
  // disabling one leaves the registration and composer in place; disabling both removes them.
  for (auto it = removing.begin(); it != removing.end();) {
    bool used = false;
    for (const auto& r : requests_) used = used || r.pid == *it;
    if (used) {
      it = removing.erase(it);
    } else if (adding.erase(*it) != 0) {
      // Added and removed again by this same list: the dispatcher never had it.
      pids_.erase(*it);
      it = removing.erase(it);
    } else {
      pids_.erase(*it);
      ++it;
    }
  }
  uint32_t result = demux_result::kOk;
  for (uint16_t pid : adding) {
    if (IsStreamSuccess(result)) result = AddHandler(pid, filter);
  }
  for (uint16_t pid : removing) {
    if (IsStreamSuccess(result)) result = RemoveHandler(pid, filter);
  }
  for (uint16_t pid : adding) {
    if (composers_.count(pid)) continue;
    ComposerHandle handle;
    const uint32_t r = CreateSectionComposer(&handle);
    if (!IsStreamSuccess(r)) {
      if (IsStreamSuccess(result)) result = r;
      continue;
    }
    composers_.emplace(pid, std::move(handle));
  }
  for (uint16_t pid : removing) {
    auto it = composers_.find(pid);
    if (it == composers_.end()) continue;
    Retire(std::move(it->second));
    composers_.erase(it);
  }
  return result;
}

uint32_t SectionHandler::ValidateSection(const uint8_t* s, uint32_t length) {
  if (!s || length < 2) return demux_result::kBadArgument;
  const uint8_t table_id = s[0];
  const bool syntax = s[1] & 0x80;
  if (NeedsSyntax(table_id) && !syntax) return demux_result::kBadArgument;
  if ((table_id == 0x72 || table_id == 0x73) && syntax) return demux_result::kBadArgument;
  // Starts as a failure, so a check that succeeds without writing a verdict still rejects the
  // section.
  int verdict = -1;
  if (PrivateSection_checkValidity(s, length, &verdict) != 0 || verdict != 0)
    return demux_result::kOutOfRange;
  // The time offset table carries a CRC_32 although its syntax indicator is 0.
  if (table_id == 0x73) {
    // The 12-bit section length counts the bytes after the first three: 0x70 0x1A gives 26 + 3 =
    // 29 in total. Seven is the least that holds those three and a 4-byte CRC, and running the CRC
    // over its own field as well leaves 0 when intact.
    const uint32_t total = ((uint32_t{s[1]} & 0x0F) << 8 | s[2]) + 3;
    if (total < 7 || KV_ComputeCrc32(0xFFFFFFFF, s, total) != 0) return demux_result::kOutOfRange;
  }
  return demux_result::kOk;
}

bool SectionHandler::Notify(const IsdbDemuxerSectionHandlerInfo& r, uint16_t pid,
                            const uint8_t* section, uint32_t length) {
  if (pid != r.pid || !r.notify) return false;
  const uint32_t n = length < 16 ? length : 16;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t mask = r.mask[i];
    if (!mask) continue;
    // Set bits in d are differences. Masked bits with mode 1 must all be equal; of those with mode
    // 0 in the same byte, at least one must differ. With mask 0xFF, mode 0xF0 and match 0x50, the
    // byte 0x53 passes, 0x50 fails for lack of a difference and 0x61 fails on its high half.
    const uint8_t d = section[i] ^ r.match[i];
    if (mask & r.mode[i] & d) return false;
    const uint8_t negative = mask & static_cast<uint8_t>(~r.mode[i]);
    if (negative && !(negative & d)) return false;
  }
  r.notify(pid, section, length, r.user);
  return true;
}

void SectionHandler::HandleTsPacket(const uint8_t* packet, void* context) {
  static_cast<SectionHandler*>(context)->OnPacket(packet);
}

void SectionHandler::OnPacket(const uint8_t* packet) {
  AutoLock lock(mutex_);
  uint16_t pid = 0;
  if (TS_Packet_getPid(packet, kTsPacketSize, &pid) != 0) return;
  auto it = composers_.find(pid);
  if (it == composers_.end()) return;
  SectionComposer* composer = it->second.composer;
  // A count rather than a flag, because a callback may lead back into this method; only the
  // outermost call may free the retired composers.
  ++delivering_;
  SectionComposer_setTSPacket(composer, packet, kTsPacketSize);
  // One packet can complete several sections, so the composer is drained until it has none left.
  for (;;) {
    uint32_t length = 0;
    const uint8_t* section = SectionComposer_getSection(composer, &length);
    if (!section || length == 0 || length > kSectionBufferSize) break;
    // A section that fails is skipped: its length is known, so the ones behind it still count.
    if (!IsStreamSuccess(ValidateSection(section, length))) continue;
    // Indexing survives a reallocation of the list by a callback, where an iterator would dangle.
    for (size_t i = 0; i < requests_.size(); ++i) {
      const IsdbDemuxerSectionHandlerInfo request = requests_[i];  // callbacks may change the list
      Notify(request, pid, section, length);
    }
    auto now = composers_.find(pid);
    // The composer is compared too, because a callback may have removed the PID and added it
    // again, leaving a different composer under the same key.
    if (now == composers_.end() || now->second.composer != composer) break;  // removed meanwhile
  }
  if (--delivering_ == 0) {
    for (auto& handle : retired_) DestroySectionComposer(&handle);
    retired_.clear();
  }
}
