/*
 * Runs one download pass as a countdown over numbered slots: start arms the slots, tunes to the
 * engineering service and starts the components, and the pass ends once no slot is counting. A
 * trigger reaches onDownload, and subscribeKind turns it into filled slots and carousel
 * subscriptions. A DII then ties a PID to a kind of data, and a completed module on that PID stops
 * its slot's countdown, while TOT events run the others down. Events arrive on other threads, so
 * shared state is changed under lock_ and notifications are gathered in a vector and posted after
 * its release.
 */
#include "native/control/tessel/Tessel/Download/CTesselDownloader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "native/control/tessel/Core/CoreResult.h"
#include "native/control/tessel/CoreArib/CCoreAribService.h"
#include "native/control/tessel/CoreArib/CCoreAribStream.h"
#include "native/control/tessel/CoreArib/CCoreAribTuner.h"
#include "native/control/tessel/CoreArib/Collector/CCoreAribTotReceiver.h"
#include "native/control/tessel/CoreArib/Download/CCoreAribDownload.h"
#include "native/control/tessel/CoreArib/Dsmcc/CCoreAribDsmcc.h"
#include "native/control/tessel/CoreArib/SectionServer/ListWalk.h"
#include "native/control/tessel/CoreArib/ServiceScanner/CCoreAribServiceDataStorage.h"
#include "native/control/tessel/SectionParser/DsmccParser.h"
#include "native/control/tessel/Tessel/System/TesselArea.h"
#include "native/control/tessel/Tessel/System/TesselComponents.h"
#include "native/control/tessel/Tessel/System/TesselLayerResult.h"
#include "native/control/tessel/lib/base/CUNotification.h"
#include "native/control/tessel/lib/base/CUNotificationCenter.h"
#include "native/control/tessel/lib/descriptor/CDescriptor.h"

namespace layer = zeph::layer;

namespace {

enum : uint32_t { kTriggerStored = 2, kLogoStored = 3 };
enum : uint32_t { kDiiArrived = 1, kModuleTaken = 2 };
enum : uint32_t { kTotUpdated = 0, kTotTimeout = 1 };
// Values posted with them: 41 carries the download level from bit 8, 42 carries the slot with the
// level from bit 8 and the new version from bit 10, and 43 carries 0. For a logo, 42 passes on the
// core's value unchanged.
enum : uint32_t { kNoteTrigger = 41, kNoteModule = 42, kNoteFinished = 43 };

// Seconds a slot may stay open: the first two before any trigger has named its module, the last
// from the moment one has.
constexpr uint32_t kTerrestrialWait = 360, kSatelliteWait = 1200, kAnnouncedWait = 1200;
constexpr uint32_t kTimeoutSeconds = 10;

// Module names of the carousel slots 8 to 24, in slot order.
constexpr const char* kModuleNames[] = {
    "GENRE",      "FEATURE",    "KEYWORD",    "LOGO-00",    "LOGO-01",    "LOGO-02",
    "LOGO-03",    "LOGO-04",    "LOGO-05",    "CS_GENRE",   "CS_KEYWORD", "CS_LOGO-00",
    "CS_LOGO-01", "CS_LOGO-02", "CS_LOGO-03", "CS_LOGO-04", "CS_LOGO-05"};
// A slot is this base plus the name's index, so LOGO-01 at index 4 is slot 12; reordering the
// names changes the slot numbers callers see.
constexpr unsigned kFirstNamedSlot = 8;

// The slots a kind of common data fills.
struct Range {
  // Both ends are inclusive.
  unsigned first, last;
};
// Indexed by Kind, so the order must follow that enum. The BS and common ranges share slots 8 to
// 10.
constexpr Range kRanges[] = {{8, 16}, {17, 24}, {8, 10}, {6, 7}};

// The kind of a trigger's table_id_extension or a DII's model value; -1 for any other.
int kindOfModel(uint32_t model) {
  switch (model) {
    case 0xFFF7:
    case 0xFFF8:
      return CTesselDownloader::kFrequency;
    case 0xFFF9:
    case 0xFFFA:
      return CTesselDownloader::kCommon;
    case 0xFFFB:
    case 0xFFFC:
      return CTesselDownloader::kCs;
    case 0xFFFD:
    case 0xFFFE:
      return CTesselDownloader::kBs;
    default:
      return CTesselDownloader::kNoKind;
  }
}

// Whether a trigger's data is meant for a receiver holding version `current`.
bool wanted(unsigned indicator, uint16_t target, uint16_t current) {
  // 0xFFFF means no version is held. It is tested before the indicator, so even an indicator
  // outside 0 to 3 is accepted then.
  if (current == 0xFFFF) return true;
  switch (indicator) {
    case 0:
      return true;
    case 1:
      // With target 5 and current 3, indicator 1 refuses the trigger and indicator 2 accepts it.
      return current >= target;
    case 2:
      return current <= target;
    case 3:
      return current == target;
    default:
      return false;
  }
}

// The slot whose module name begins with the n bytes of `name`; 0 for none.
unsigned slotOfName(const unsigned char* name, unsigned n) {
  // A shortened name takes the first entry it is a prefix of: the four bytes LOGO give slot 11.
  // The length test comes first so that memcmp stays inside the table's string. An empty name
  // would match the first entry, but moduleName rejects it beforehand.
  for (unsigned i = 0; i < sizeof kModuleNames / sizeof kModuleNames[0]; ++i)
    if (n <= std::strlen(kModuleNames[i]) && std::memcmp(kModuleNames[i], name, n) == 0)
      return kFirstNamedSlot + i;
  return 0;
}

// The name of a module info that holds exactly one name descriptor; null otherwise.
const unsigned char* moduleName(const unsigned char* info, uint8_t length, unsigned* n) {
  // Tag byte, length byte and text must fill the info exactly: GENRE needs length byte 5 and a
  // total of 7. The null and length tests come before the bytes are read.
  if (!info || length < 2 || info[0] != 0x02 || info[1] == 0 || info[1] + 2u != length)
    return nullptr;
  *n = info[1];
  return info + 2;
}

}  // namespace

CTesselDownloader::~CTesselDownloader() { finalize(); }

long CTesselDownloader::initialize(ICoreFactory* factory, CUNotificationCenter* center) {
  auto* download = layer::findComponent<ICoreAribDownload>(factory, 16);
  auto* dsmcc = layer::findComponent<ICoreAribDsmcc>(factory, 15);
  auto* tot = layer::findComponent<ICoreAribTotReceiver>(factory, 10);
  auto* storage = layer::findComponent<ICoreAribServiceDataStorage>(factory, 4);
  auto* tuner = layer::findComponent<ICoreAribTuner>(factory, 1);
  auto* stream = layer::findComponent<ICoreAribStream>(factory, 0);
  auto* service = layer::findComponent<ICoreAribService>(factory, 2);
  // Everything is looked up before the first member is set, so a failure leaves the members as
  // they were and registers no observer.
  if (!download || !dsmcc || !tot || !storage || !tuner || !stream || !service || !center ||
      !download->getNotificationCenter() || !dsmcc->getNotificationCenter() ||
      !tot->getNotificationCenter())
    return layer::kNoMemory;
  center_ = center;
  download_ = download;
  dsmcc_ = dsmcc;
  tot_ = tot;
  storage_ = storage;
  tuner_ = tuner;
  stream_ = stream;
  service_ = service;
  // Observers are added after the members are set, because the callbacks read those members and
  // return early on null.
  for (uint32_t key : {kTriggerStored, kLogoStored})
    download->getNotificationCenter()->addObserver(&onDownload, this, key);
  // onDsmcc acts on types 1 and 2; the other two still lead to a completion check.
  for (uint32_t key = 0; key < 4; ++key)
    dsmcc->getNotificationCenter()->addObserver(&onDsmcc, this, key);
  for (uint32_t key : {kTotUpdated, kTotTimeout})
    tot->getNotificationCenter()->addObserver(&onTot, this, key);
  return layer::kOk;
}

// With the pointers null, start, the queries and the download and TOT callbacks return early;
// clearing downloading_ does the same for onDsmcc.
long CTesselDownloader::finalize() {
  download_ = nullptr;
  dsmcc_ = nullptr;
  tot_ = nullptr;
  storage_ = nullptr;
  tuner_ = nullptr;
  stream_ = nullptr;
  service_ = nullptr;
  CLLocker g(&lock_);
  downloading_ = false;
  clock_.reset();
  return layer::kOk;
}

// Management records keep their trigger and DII here. They have no effect on arriving modules
// until a slot names their kind again.
void CTesselDownloader::resetSlots() {
  for (Slot& s : slots_) s = Slot{};
}

// Call without lock_ held, since observers run inside postNotification.
void CTesselDownloader::post(const std::vector<Post>& posts) {
  CUNotificationCenter* center = center_;
  if (!center) return;
  // A notification object per post: the observers' threads post at the same time.
  for (const Post& p : posts) {
    // The sender is the interface pointer, which is what clients hold and compare against; a
    // pointer to another base could differ in address.
    CUNotification n(static_cast<ITesselDownloader*>(this), p.type, p.value);
    center->postNotification(&n);
  }
}

// With download false only the core component is started: triggers are still judged and posted as
// 41, but nothing is tuned or subscribed.
long CTesselDownloader::start(bool download, TesselBroadcastType type, unsigned short bsVersion,
                              unsigned short csVersion, unsigned short commonVersion,
                              unsigned short frequencyVersion, eAreaCode area, bool coreDownload) {
  ICoreAribDownload* core = download_;
  if (!core) return layer::kNotExist;
  {
    CLLocker g(&lock_);
    reported_ = false;
    clock_.reset();
    resetSlots();
    Range range;
    uint32_t wait;
    if (type == TesselBroadcastType_TERRESTRIAL) {
      // Joins the adjacent frequency slots 6 and 7 with the common slots 8 to 10, as a terrestrial
      // pass collects both kinds.
      range = {6, 10};
      wait = kTerrestrialWait;
    } else if (type == TesselBroadcastType_BS) {
      range = kRanges[kBs];
      wait = kSatelliteWait;
    } else if (type == TesselBroadcastType_CS) {
      range = kRanges[kCs];
      wait = kSatelliteWait;
    } else {
      return layer::kUnsupported;
    }
    // These slots have a countdown but no kind yet. They hold back notification 43 while triggers
    // are still to come, and bound the wait if none does.
    for (unsigned s = range.first; s <= range.last; ++s) slots_[s].countdown = wait;
    // Stored before the core component starts: a trigger it delivers at once is judged
    // against this run's versions and area.
    management_[kBs].version = bsVersion;
    management_[kCs].version = csVersion;
    management_[kCommon].version = commonVersion;
    management_[kFrequency].version = frequencyVersion;
    area_ = area;
    wide_area_ = wideAreaContainingNarrowArea(area);
    type_ = type;
    downloading_ = download;
  }
  // Called with lock_ released, because a trigger delivered inside this call makes onDownload take
  // the lock.
  long r = core->start(type, coreDownload);
  if (layer::failed(r)) {
    CLLocker g(&lock_);
    downloading_ = false;
    return r;
  }
  if (!download) return r;

  // The engineering service of the type's stored list.
  ICoreAribServiceDataStorage* storage = storage_;
  CTesselChannel channel;
  bool found = false;
  if (!storage || !storage->hasChannelList(type)) {
    stop();
    return layer::kNoList;
  }
  if (!layer::failed(storage->lock(type))) {
    // The channel is copied out while the list is locked, so it stays usable after unlock.
    for (const CTesselChannel* c :
         zeph::section::listElements<CTesselChannel>(storage->getChannelList(type))) {
      if (c->getServiceType() != TesselServiceType_Engineering) continue;
      channel = *c;
      found = true;
      // A terrestrial search ends at service 0xFFF0; otherwise the last engineering service in the
      // list is the one used.
      if (type == TesselBroadcastType_TERRESTRIAL && c->getServiceID() == 0xFFF0) break;
    }
    storage->unlock(type);
  }
  if (!found) {
    stop();
    return layer::kNoList;
  }
  {
    CLLocker g(&lock_);
    channel_ = channel;
  }
  ICoreAribTuner* tuner = tuner_;
  ICoreAribService* service = service_;
  ICoreAribTotReceiver* tot = tot_;
  ICoreAribStream* stream = stream_;
  ICoreAribDsmcc* dsmcc = dsmcc_;
  // Each step runs only if the one before succeeded, so r keeps the first failure, which is
  // returned after stop() has undone the steps.
  r = tuner->setChannel(type, &channel, false);
  if (!layer::failed(r)) r = service->setService(&channel, nullptr);
  if (!layer::failed(r)) r = service->submit();
  if (!layer::failed(r)) r = service->start();
  if (!layer::failed(r)) r = tot->startReceive();
  if (!layer::failed(r)) r = stream->start();
  if (!layer::failed(r)) {
    CLLocker g(&lock_);
    // Kept apart from downloading_ so that stop() leaves the stream alone when the chain failed
    // before starting it.
    stream_running_ = true;
  }
  if (!layer::failed(r)) r = dsmcc->start();
  if (layer::failed(r)) {
    stop();
    return r;
  }
  return layer::kOk;
}

// Returns the core's result when no download was running, otherwise that of unsubmit. The slots
// are not reset, so sizes can still be queried until the next start.
long CTesselDownloader::stop() {
  ICoreAribDownload* core = download_;
  const long stopped = core ? static_cast<long>(core->stop()) : layer::kNotExist;
  bool downloading, streamRunning;
  {
    // Reading and clearing the flags in one locked step means that a second stop() finds them
    // false and skips the teardown. The components are called after the lock is released.
    CLLocker g(&lock_);
    clock_.reset();
    downloading = downloading_;
    streamRunning = stream_running_;
    downloading_ = false;
    stream_running_ = false;
  }
  if (!downloading) return stopped;
  if (ICoreAribDsmcc* dsmcc = dsmcc_) dsmcc->stop();
  if (ICoreAribStream* stream = stream_; stream && streamRunning) stream->stop();
  if (ICoreAribTotReceiver* tot = tot_) tot->stopReceive();
  long r = layer::kNotExist;
  if (ICoreAribService* service = service_) {
    service->stop();
    r = service->unsubmit();
  }
  CLLocker g(&lock_);
  channel_.clear();
  return r;
}

// The object placed in *out belongs to the caller; subscribeKind, for one, holds the core's in a
// unique_ptr.
long CTesselDownloader::getDownloadTriggerInfo(TesselBroadcastType type, bool flag,
                                               CDownloadTriggerInfo** out) {
  ICoreAribDownload* core = download_;
  return core ? static_cast<long>(core->getDownloadTriggerInfo(type, flag, out)) : layer::kNotExist;
}

long CTesselDownloader::getDownloadedModuleSize(TesselDownloadType type, uint32_t* size,
                                                unsigned short identifier) {
  // The type is signed, so negative values must be refused before it serves as an index.
  if (type < 0 || type >= static_cast<TesselDownloadType>(kSlots)) return layer::kUnsupported;
  if (!size) return layer::kNullArgument;
  if (type < zeph::tessel::kDownloadFrequencyArea) {
    ICoreAribDownload* core = download_;
    return core ? static_cast<long>(core->getDownloadedModuleSize(type, size, identifier))
                : layer::kNotExist;
  }
  // The size is the one the trigger announced, so it is available before any of the module has
  // arrived; 0 means nothing was announced.
  CLLocker g(&lock_);
  *size = slots_[type].size;
  return *size == 0 ? layer::kNoEntry : layer::kOk;
}

long CTesselDownloader::getDownloadedModule(TesselDownloadType type, CDownloadedModule* out,
                                            unsigned short identifier) {
  if (type < 0 || type >= static_cast<TesselDownloadType>(kSlots)) return layer::kUnsupported;
  if (!out) return layer::kNullArgument;
  uint32_t size = 0;
  long r = getDownloadedModuleSize(type, &size, identifier);
  if (layer::failed(r)) return r;
  r = out->initialize(size);
  if (layer::failed(r)) return r;
  if (type < zeph::tessel::kDownloadFrequencyArea) {
    ICoreAribDownload* core = download_;
    return core ? static_cast<long>(core->getDownloadedModule(type, out, identifier))
                : layer::kNotExist;
  }
  uint16_t pid, moduleId;
  {
    CLLocker g(&lock_);
    const Slot& slot = slots_[type];
    // start may have reset the slots since the size was read, so the kind is tested again before
    // it indexes management_.
    if (slot.kind == kNoKind) return layer::kNoEntry;
    pid = management_[slot.kind].dii_pid;
    moduleId = slot.module_id;
  }
  // The carousel component keeps the module's DDB sections; their block data, read through
  // the DDB reader (which skips any adaptation header), make up the module.
  ICoreAribDsmcc* dsmcc = dsmcc_;
  if (!dsmcc) return layer::kNotExist;
  uint32_t stored = 0;
  r = dsmcc->getDsmccDdbSize(&stored, pid, moduleId);
  if (layer::failed(r)) return r;
  if (stored == 0) return layer::kNoEntry;
  std::unique_ptr<unsigned char[]> sections(new (std::nothrow) unsigned char[stored]);
  if (!sections) return layer::kNoMemory;
  uint32_t length = stored;
  r = dsmcc->copyDsmccDdbData(sections.get(), &length, pid, moduleId);
  if (layer::failed(r)) return r;
  // The copy reports its own length; the walk must not go past the buffer allocated from the
  // earlier size query.
  length = std::min(length, stored);
  uint32_t at = 0, written = 0;
  while (written < size && at + 3 <= length) {
    const unsigned char* s = sections.get() + at;
    // The section length is 12 bits and excludes the first 3 bytes: 0xB0 0x15 gives 21 + 3 = 24.
    // Taking off the 8-byte header and 4-byte CRC leaves 12 bytes for the reader.
    const uint32_t total = (((s[1] & 0x0Fu) << 8) | s[2]) + 3;
    // Below 12 the unsigned subtraction would wrap, and a section cut off at the end of the buffer
    // must not be read.
    if (total < 12 || at + total > length) break;
    DsmPtr block = nullptr;
    unsigned int blockLength = 0;
    if (DDB_getBlockData(s + 8, total - 12, &block, &blockLength) == 0 && block) {
      // Blocks are appended in stored order, with no block number consulted, and the last is
      // clipped to the announced size.
      const uint32_t n = std::min<uint32_t>(blockLength, size - written);
      r = out->copy(block, n, written);
      if (layer::failed(r)) return r;
      written += n;
    }
    at += total;
  }
  return layer::kOk;
}

// ---- events

void CTesselDownloader::onDownload(void* context, IUNotification* n) {
  auto* self = static_cast<CTesselDownloader*>(context);
  if (!self->download_) return;
  std::vector<Post> posts;
  if (n->getType() == kLogoStored) {
    posts.push_back({kNoteModule, n->getValue()});
  } else if (n->getType() == kTriggerStored) {
    const int kind = kindOfModel(n->getValue());
    if (kind == kNoKind) return;
    self->subscribeKind(static_cast<Kind>(kind), &posts);
    CLLocker g(&self->lock_);
    // Zero elapsed time only tests for completion: a declined trigger may just have cleared the
    // last waiting slot.
    self->checkCompletion(0, &posts);
  }
  self->post(posts);
}

void CTesselDownloader::subscribeKind(Kind kind, std::vector<Post>* posts) {
  ICoreAribDownload* core = download_;
  ICoreAribDsmcc* dsmcc = dsmcc_;
  if (!core || !dsmcc) return;
  // Common data and frequency information both come from the terrestrial triggers; the flag passed
  // below tells them apart.
  const TesselBroadcastType type = kind == kBs   ? TesselBroadcastType_BS
                                   : kind == kCs ? TesselBroadcastType_CS
                                                 : TesselBroadcastType_TERRESTRIAL;
  CDownloadTriggerInfo* fresh = nullptr;
  if (layer::failed(core->getDownloadTriggerInfo(type, kind == kFrequency, &fresh)) || !fresh)
    return;
  std::unique_ptr<CDownloadTriggerInfo> trigger(fresh);
  // The raw pointer survives the move into the record, but is used only under the lock, as a later
  // trigger of this kind replaces the object.
  const CDownloadTriggerInfo* t = trigger.get();

  // What the trigger announces, decided under the lock; the carousel is subscribed after.
  struct Fill {
    unsigned slot;
    uint16_t module_id;
    uint32_t size;
    uint8_t tag;
  };
  std::vector<Fill> fills;
  {
    CLLocker g(&lock_);
    Management& m = management_[kind];
    m.trigger = std::move(trigger);
    const Range range = kRanges[kind];
    if (!wanted(t->getVersionIndicator(), t->getTargetVersion(), m.version)) {
      // Not for this receiver: nothing of this kind is awaited any longer.
      for (unsigned s = range.first; s <= range.last; ++s)
        if (slots_[s].kind == kNoKind) slots_[s].countdown = 0;
      return;
    }
    // Storing the new version keeps a repeat from being taken again where the indicator excludes
    // it: with indicator 3, target 3 and new version 5, the second copy no longer matches.
    m.version = t->getNewVersion();
    posts->push_back({kNoteTrigger, uint32_t{t->getDownloadLevel()} << 8});
    if (!downloading_) return;
    for (unsigned d = 0;; ++d) {
      CDownloadContentDescriptor content;
      if (t->getDownloadContentDescriptor(d, &content) != 0) break;
      const uint16_t modules = content.getNumOfModules();
      for (uint32_t i = 0; i < modules; ++i) {
        const uint16_t id = content.getModuleId(i);
        unsigned slot = 0;
        if (kind == kFrequency) {
          // The module id is the area code plus 0x40, so area 23 is looked for as id 87.
          if (id == area_ + 0x40)
            slot = zeph::tessel::kDownloadFrequencyArea;
          else if (id == wide_area_ + 0x40)
            slot = zeph::tessel::kDownloadFrequencyWideArea;
          else
            continue;
        } else {
          uint8_t infoLength = 0;
          const unsigned char* info = content.getModuleInfo(i, &infoLength);
          unsigned n = 0;
          const unsigned char* name = moduleName(info, infoLength, &n);
          slot = name ? slotOfName(name, n) : 0;
          if (slot == 0) break;  // a module info that does not fit ends the walk
        }
        fills.push_back({slot, id, content.getModuleSize(i), content.getComponentTag()});
      }
      // Only the frequency information reads every descriptor.
      if (kind != kFrequency) break;
    }
  }
  // Modules sharing a component tag need one subscription between them.
  std::vector<uint8_t> subscribed;
  for (const Fill& f : fills) {
    if (std::find(subscribed.begin(), subscribed.end(), f.tag) == subscribed.end()) {
      // 0x40030006: no PMT lists the tag yet; the carousel component follows it once one does.
      const uint32_t r = dsmcc->subscribe(f.tag);
      if (layer::failed(r) && r != zeph::core::kNotRunningWarning) break;
      subscribed.push_back(f.tag);
    }
    CLLocker g(&lock_);
    management_[kind].component_tag = f.tag;
    // Replaces the wait armed by start, so a terrestrial slot goes from what is left of 360
    // seconds to a full 1200.
    slots_[f.slot] = {kind, f.module_id, f.size, kAnnouncedWait};
  }
}

void CTesselDownloader::onDsmcc(void* context, IUNotification* n) {
  auto* self = static_cast<CTesselDownloader*>(context);
  {
    CLLocker g(&self->lock_);
    if (!self->downloading_) return;
  }
  std::vector<Post> posts;
  if (n->getType() == kDiiArrived) {
    self->diiArrived(static_cast<uint16_t>(n->getValue()));
  } else if (n->getType() == kModuleTaken) {
    // The module id is in the upper 16 bits and the PID in the lower: 0x00570123 is module 0x57 on
    // PID 0x0123.
    self->ddbArrived(static_cast<uint16_t>(n->getValue() >> 16),
                     static_cast<uint16_t>(n->getValue()), &posts);
  }
  {
    CLLocker g(&self->lock_);
    self->checkCompletion(0, &posts);
  }
  self->post(posts);
}

void CTesselDownloader::diiArrived(uint16_t pid) {
  ICoreAribDsmcc* dsmcc = dsmcc_;
  if (!dsmcc) return;
  uint32_t size = 0;
  // 12 bytes are the section header and CRC alone, the least that the subtraction below can take.
  if (layer::failed(dsmcc->getDsmccDiiSize(&size, pid)) || size < 12) return;
  std::vector<unsigned char> dii(size);
  uint32_t length = size;
  if (layer::failed(dsmcc->copyDsmccDiiData(dii.data(), &length, pid))) return;
  dii.resize(std::min<uint32_t>(length, size));
  if (dii.size() < 12) return;
  // The message follows the 8-byte section header and ends before the CRC.
  const uint32_t total =
      std::min<uint32_t>((((dii[1] & 0x0Fu) << 8) | dii[2]) + 3, static_cast<uint32_t>(dii.size()));
  if (total < 12) return;
  DsmPtr descriptor = nullptr;
  unsigned int descriptorLength = 0;
  // More than 11 bytes are required because the model value is read from bytes 10 and 11; 0xFF
  // 0xFA there selects kCommon.
  if (DII_getCompatibilityDescriptor(dii.data() + 8, total - 12, &descriptor, &descriptorLength) !=
          0 ||
      !descriptor || descriptorLength <= 11)
    return;
  const int kind = kindOfModel((uint32_t{descriptor[10]} << 8) | descriptor[11]);
  if (kind == kNoKind) return;
  CLLocker g(&lock_);
  // ddbArrived and getDownloadedModule find the kind's carousel through this PID, so modules
  // completed before the DII is seen are not matched.
  management_[kind].dii_pid = pid;
  management_[kind].dii = std::move(dii);
}

void CTesselDownloader::ddbArrived(uint16_t moduleId, uint16_t pid, std::vector<Post>* posts) {
  CLLocker g(&lock_);
  for (int kind = 0; kind < kKinds; ++kind) {
    Management& m = management_[kind];
    // The PID picks the kind first, since module ids are compared only within one kind. The
    // trigger must exist because its level and version go into the notification.
    if (m.dii_pid != pid || !m.trigger) continue;
    // The module must be one the kind's trigger announced.
    for (unsigned s = zeph::tessel::kDownloadFrequencyArea; s < kSlots; ++s) {
      Slot& slot = slots_[s];
      if (slot.kind != kind || slot.module_id != moduleId) continue;
      // A countdown of 0 means the module was reported or its time ran out, so a repeat posts
      // nothing.
      if (slot.countdown != 0) {
        // Level 1, slot 8 and version 5 give 0x100 | 8 | 0x1400 = 0x1508.
        posts->push_back({kNoteModule, (uint32_t{m.trigger->getDownloadLevel()} << 8) | s |
                                           (uint32_t{m.trigger->getNewVersion()} << 10)});
        slot.countdown = 0;
      }
      return;
    }
  }
}

void CTesselDownloader::checkCompletion(uint32_t elapsed, std::vector<Post>* posts) {
  bool waiting = false;
  for (Slot& s : slots_) {
    // Stops at 0 instead of wrapping: 5 seconds left and 10 elapsed gives 0. The loop has no early
    // exit, as every slot must be counted down.
    s.countdown = s.countdown > elapsed ? s.countdown - elapsed : 0;
    waiting = waiting || s.countdown > 0;
  }
  if (waiting || reported_) return;
  // Set until the next start, so a pass reports its end once even if a later trigger arms slots
  // again.
  reported_ = true;
  posts->push_back({kNoteFinished, 0});
}

void CTesselDownloader::onTot(void* context, IUNotification* n) {
  auto* self = static_cast<CTesselDownloader*>(context);
  ICoreAribTotReceiver* tot = self->tot_;
  if (!tot) return;
  CCoreAribDateTimeInformation latest;
  // The time is fetched before lock_ is taken, as this calls into a core component.
  if (n->getType() == kTotUpdated && tot->getLatestDateTimeInformation(&latest) != 0) return;
  std::vector<Post> posts;
  {
    CLLocker g(&self->lock_);
    if (!self->downloading_) return;
    if (n->getType() == kTotTimeout) {
      // A timeout stands in for 10 seconds, so countdowns advance without a TOT: 36 timeouts use
      // up a wait of 360.
      self->checkCompletion(kTimeoutSeconds, &posts);
    } else if (n->getType() == kTotUpdated) {
      const int32_t elapsed = self->clock_.step(latest.bytes);
      // A negative step is not counted, which also keeps the unsigned cast from producing a huge
      // elapsed time.
      if (elapsed >= 0) self->checkCompletion(static_cast<uint32_t>(elapsed), &posts);
    }
  }
  self->post(posts);
}
