/*
 * Gathers download triggers from SDTT sections and station logos from CDT sections, and gives
 * callers their own copies. start() subscribes the listeners to the section server; each listener
 * fetches the section its event concerns and passes it to updateSdt(), updateSdtt() or
 * updateCdt(). The SDT drives the logo side: its descriptors create the logo records, and these
 * decide which CDTs are subscribed. Handlers and readers share triggers_ and logos_ under
 * data_lock_, which is let go before the section server is called or a notification is posted.
 * init() comes before start(), since without a notification center nothing is posted.
 */
#include "CCoreAribDownload.h"

#include <cstring>
#include <new>

#include "native/control/tessel/Core/CoreResult.h"
#include "native/control/tessel/CoreArib/CoreAribComponentUtil.h"
#include "native/control/tessel/CoreArib/SectionServer/CSdtManager.h"
#include "native/control/tessel/CoreArib/SectionServer/CSectionServer.h"
#include "native/control/tessel/CoreArib/SectionServer/CSiManagers.h"
#include "native/control/tessel/CoreArib/SectionServer/CSiTables.h"
#include "native/control/tessel/lib/descriptor/CDescriptor.h"

namespace core = zeph::core;

const CCoreComponentType CCoreAribDownload::s_componentType_{0, 16, "CoreArib::Download"};

namespace {

constexpr TesselBroadcastType kStopped = static_cast<TesselBroadcastType>(-1);
constexpr uint32_t kAbsent = 0xC0020028;  // the SDT reader's answer for a missing descriptor

}  // namespace

// ---- listeners

uint32_t CCoreAribDownload::CSdtListener::update(ISectionManager* manager, unsigned short ext,
                                                 unsigned char) {
  // The entry of this event's transport stream: the manager may hold others, kept alive by
  // other components since it was made.
  const CSdt** sdts = nullptr;
  unsigned int count = 0;
  if (ext == 0 || core::failed(manager->getSection(&sdts, &count, ext, 0)) || count == 0 || !sdts)
    return core::kDownloadNotAvailable;
  return handler_->updateSdt(sdts[0]);
}

// Serves the strong listener too, which inherits it unchanged. updateSdtt() tells the two kinds of
// trigger apart by the table id extension, not by the listener that was called.
uint32_t CCoreAribDownload::CSdttListener::update(ISectionManager* manager, unsigned short,
                                                  unsigned char) {
  const CSdtt* sdtt = nullptr;
  if (core::failed(manager->getSection(&sdtt)) || !sdtt) return core::kDownloadNotAvailable;
  return handler_->updateSdtt(sdtt);
}

uint32_t CCoreAribDownload::CCdtListener::update(ISectionManager* manager, unsigned short,
                                                 unsigned char number) {
  const CCdt** cdts = nullptr;
  unsigned int count = CCdtManager::kSlots;  // the manager hands out its six slots
  if (core::failed(manager->getSection(&cdts, &count)) || !cdts) return core::kDownloadNotAvailable;
  // The event's section number indexes the slot array, so it is checked against the count the
  // manager gave back. A slot that is still null goes through and is answered by updateCdt().
  if (number >= count) return core::kDownloadRefused;
  return handler_->updateCdt(cdts[number]);
}

// ---- life cycle

CCoreComponentBase* CCoreAribDownload::create(CCoreAribFactory* factory, CSectionServer* server) {
  return new (std::nothrow) CCoreAribDownload(factory, server);
}

CCoreAribDownload::CCoreAribDownload(CCoreAribFactory* factory, CSectionServer* server)
    : CCoreComponentBase(s_componentType_, &CCoreAribDownloadInterface::createInterface,
                         &CCoreAribDownloadInterface::destroyInterface),
      factory_(factory),
      server_(server) {
  triggers_[kBs].setDownloadType(zeph::tessel::kDownloadGenre);
  triggers_[kCs].setDownloadType(zeph::tessel::kDownloadGenre);
  triggers_[kTerrestrial].setDownloadType(zeph::tessel::kDownloadGenre);
  triggers_[kTerrestrialStrong].setDownloadType(zeph::tessel::kDownloadFrequencyArea);
}

CCoreAribDownload::~CCoreAribDownload() { fin(); }

uint32_t CCoreAribDownload::init() {
  center_.reset(new (std::nothrow) CUNotificationCenter);
  // Four keys cover the posted types 2 and 3. After a failure center_ is empty again, so post()
  // does nothing and getNotificationCenter() gives null.
  if (!center_ || center_->initialize(4, 0) != 0) {
    center_.reset();
    return core::kNoMemory;
  }
  notification_.setSender(this);
  return CCoreComponentBase::init();
}

uint32_t CCoreAribDownload::fin() {
  // Leaves no subscription behind that names the listeners.
  if (isRunning()) stop();
  // Comes after the stop because post() reads center_ without a lock, on the dispatch thread that
  // unsubscribing waits for.
  center_.reset();
  return CCoreComponentBase::fin();
}

bool CCoreAribDownload::isRunning() {
  CLLocker lock(&data_lock_);
  return running_;
}

IUNotificationCenter* CCoreAribDownload::getNotificationCenter() { return center_.get(); }

void CCoreAribDownload::post(uint32_t type, uint32_t value) {
  if (!center_) return;
  // One notification object is reused for every post. Two threads posting at once could mix the
  // type of one with the value of the other.
  notification_.setType(type);
  notification_.setValue(value);
  center_->postNotification(&notification_);
}

// ---- start and stop

std::vector<CCoreAribDownload::Subscription> CCoreAribDownload::sdttSubscriptions(
    TesselBroadcastType type, bool flag) {
  // The flag picks the odd or the even extension of a pair: 0xFFFD with the flag set, 0xFFFE
  // without. updateSdtt() applies the same parity rule, so the two must change together. BS and CS
  // both subscribe both satellite pairs, which fills either trigger whichever of the two types was
  // started.
  const auto key = [flag](unsigned short odd) {
    return static_cast<unsigned short>(flag ? odd : odd + 1);
  };
  if (type == TesselBroadcastType_BS || type == TesselBroadcastType_CS)
    return {{TesselSectionType_SDTT, key(0xFFFD), &sdtt_listener_},
            {TesselSectionType_SDTT, key(0xFFFB), &sdtt_listener_}};
  if (type == TesselBroadcastType_TERRESTRIAL)
    return {{TesselSectionType_SDTT, key(0xFFF9), &sdtt_listener_},
            {TesselSectionType_SDTT_STRONG, key(0xFFF7), &sdtt_strong_listener_}};
  return {};
}

uint32_t CCoreAribDownload::start(TesselBroadcastType type, bool flag) {
  {
    CLLocker lock(&data_lock_);
    if (running_) return core::kWrongState;
    if (type < TesselBroadcastType_TERRESTRIAL || type > TesselBroadcastType_CS)
      return core::kDownloadBadType;
    type_ = type;
    flag_ = flag;
    // Set before the first subscribe, because the handlers ignore sections while running_ is false
    // and an event may arrive before subscribe() returns.
    running_ = true;
  }
  std::vector<Subscription> done;
  auto undo = [&](uint32_t r) {
    for (auto it = done.rbegin(); it != done.rend(); ++it)
      server_->unsubscribe(it->type, it->observer, it->key);
    CLLocker lock(&data_lock_);
    running_ = false;
    type_ = kStopped;
    flag_ = false;
    return r;
  };
  uint32_t r = server_->subscribe(TesselSectionType_SDT_ACTUAL, &sdt_listener_, 0);
  if (core::failed(r)) return undo(r);
  done.push_back({TesselSectionType_SDT_ACTUAL, 0, &sdt_listener_});
  for (const Subscription& s : sdttSubscriptions(type, flag)) {
    r = server_->subscribe(s.type, s.observer, s.key);
    if (core::failed(r)) return undo(r);
    done.push_back(s);
  }
  return r;
}

uint32_t CCoreAribDownload::stop() {
  TesselBroadcastType type;
  bool flag;
  {
    CLLocker lock(&data_lock_);
    if (!running_) return core::kWrongState;
    type = type_;
    flag = flag_;
  }
  // The SDT first: once it is unsubscribed no handler in flight can add a CDT subscription
  // behind the ones dropped here.
  uint32_t r = server_->unsubscribe(TesselSectionType_SDT_ACTUAL, &sdt_listener_, 0);
  if (core::failed(r)) return r;
  // Removes one record per pass, reading the front anew each time because the lock is dropped
  // around the unsubscribe. On a failure the record stays in the table and running_ stays true.
  for (;;) {
    unsigned short id = 0;
    bool subscribed = false;
    {
      CLLocker lock(&data_lock_);
      if (logos_.empty()) break;
      id = logos_.front()->download_data_id;
      subscribed = logos_.front()->subscribed;
    }
    if (subscribed) {
      r = server_->unsubscribe(TesselSectionType_CDT, &cdt_listener_, id);
      if (core::failed(r)) return r;
    }
    CLLocker lock(&data_lock_);
    logos_.erase(logos_.begin());
    // Logos sharing the download data id shared the subscription just dropped.
    if (subscribed)
      for (auto& l : logos_)
        if (l->download_data_id == id) l->subscribed = false;
  }
  std::vector<Subscription> sdtt = sdttSubscriptions(type, flag);
  for (auto it = sdtt.rbegin(); it != sdtt.rend(); ++it) {
    r = server_->unsubscribe(it->type, it->observer, it->key);
    if (core::failed(r)) return r;
  }
  CLLocker lock(&data_lock_);
  running_ = false;
  type_ = kStopped;
  flag_ = false;
  return r;
}

// ---- section handlers

CCoreAribDownload::LogoRecord* CCoreAribDownload::findLogo(unsigned short logoId) {
  for (auto& l : logos_)
    if (l->logo_id == logoId) return l.get();
  return nullptr;
}

const CCoreAribDownload::LogoRecord* CCoreAribDownload::findLogo(unsigned short logoId) const {
  for (const auto& l : logos_)
    if (l->logo_id == logoId) return l.get();
  return nullptr;
}

// Turns the logo descriptors of one SDT into records and service lists, then subscribes the CDTs
// these need. An error in the loop ends it but keeps what was gathered so far, and is returned
// ahead of any error from subscribing.
uint32_t CCoreAribDownload::updateSdt(const CSdt* sdt) {
  if (!sdt) return core::kDownloadNullArgument;
  uint32_t result = core::kOk;
  {
    CLLocker lock(&data_lock_);
    if (!running_) return core::kOk;
    const unsigned int services = sdt->getNumberOfServiceLoopEntities();
    for (unsigned int i = 0; i < services; ++i) {
      LoopHandle h = kFreshLoopHandle;
      if (core::failed(sdt->getServiceLoopHandle(i, &h))) break;
      CLogoTransmissionDescriptor d;
      const uint32_t r = sdt->getDescriptor(&h, &d);
      // A service without a logo descriptor is ordinary and is skipped; other failures end the
      // loop.
      if (r == kAbsent) continue;
      if (core::failed(r)) {
        result = r;
        break;
      }
      const Service service{sdt->getOriginalNetworkId(), sdt->getTableIdExtension(),
                            sdt->getServiceId(&h)};
      const unsigned type = d.getLogoTransmissionType();
      if (type != 1 && type != 2) continue;
      LogoRecord* record = findLogo(d.getLogoId());
      // Only type 1 creates a record; type 2 just adds its service to a logo already known. If
      // service A (type 2, logo 5) is listed before service B (type 1, logo 5), the first SDT
      // records only B, and A joins when the next SDT is handled.
      if (!record && type == 1) {
        if (logos_.size() >= kMaxLogos) continue;  // the table is full: the logo is not kept
        std::unique_ptr<LogoRecord> made(new (std::nothrow) LogoRecord);
        if (!made) {
          result = core::kNoMemory;
          break;
        }
        made->logo_id = d.getLogoId();
        made->logo_version = d.getLogoVersion();
        made->download_data_id = d.getDownloadDataId();
        record = made.get();
        logos_.push_back(std::move(made));
      }
      // The limit of 48 also keeps the service count within the single byte that
      // getDownloadedModule() writes for it.
      if (!record || record->services.size() >= kMaxServices) continue;
      // Every SDT repetition lists the same services again.
      bool listed = false;
      for (const Service& s : record->services) listed = listed || s == service;
      if (!listed) record->services.push_back(service);
    }
  }
  const uint32_t r = subscribeCdts();
  return core::failed(result) ? result : r;
}

// Each pass subscribes one download data id and returns once no record is left waiting. If logos 5
// and 6 both use id 0x10, the first pass subscribes 0x10 for logo 5, and the second only marks
// logo 6 as sharing it.
uint32_t CCoreAribDownload::subscribeCdts() {
  for (;;) {
    unsigned short id = 0;
    {
      CLLocker lock(&data_lock_);
      LogoRecord* next = nullptr;
      for (auto& l : logos_) {
        if (l->subscribed) continue;
        // Logos sharing a download data id share its subscription.
        bool shared = false;
        for (auto& o : logos_)
          shared = shared || (o->subscribed && o->download_data_id == l->download_data_id);
        if (shared) {
          l->subscribed = true;
          continue;
        }
        next = l.get();
        break;
      }
      if (!running_ || !next) return core::kOk;
      id = next->download_data_id;
      // Marked before the lock is released, so that the next pass moves on to another record. A
      // failed subscribe clears the mark again, which lets a later SDT retry.
      next->subscribed = true;
    }
    const uint32_t r = server_->subscribe(TesselSectionType_CDT, &cdt_listener_, id);
    if (core::failed(r)) {
      CLLocker lock(&data_lock_);
      for (auto& l : logos_)
        if (l->download_data_id == id) l->subscribed = false;
      return r;
    }
  }
}

uint32_t CCoreAribDownload::updateSdtt(const CSdtt* sdtt) {
  if (!sdtt) return core::kDownloadNullArgument;
  const unsigned short ext = sdtt->getTableIdExtension();
  TriggerIndex index;
  switch (ext) {
    case 0xFFF7:
    case 0xFFF8:
      index = kTerrestrialStrong;
      break;
    case 0xFFF9:
    case 0xFFFA:
      index = kTerrestrial;
      break;
    case 0xFFFB:
    case 0xFFFC:
      index = kCs;
      break;
    case 0xFFFD:
    case 0xFFFE:
      index = kBs;
      break;
    default:
      return core::kOk;
  }
  // After start(BS, true), extension 0xFFFD is odd, matches the flag and lands in the kBs trigger,
  // while 0xFFFE is ignored with kOk.
  const bool parity = (ext & 1) != 0;
  const unsigned char* data = nullptr;
  unsigned int length = 0;
  {
    CLLocker lock(&data_lock_);
    if (!running_ || parity != flag_) return core::kOk;
    if (core::failed(sdtt->getSectionData(&data, &length))) return core::kDownloadNotAvailable;
    const uint32_t r = triggers_[index].assign(data, length);
    if (r != 0) return r;
  }
  // Posted with the lock released, so an observer that reads the trigger in response finds
  // data_lock_ free.
  post(kTriggerStored, ext);
  return core::kOk;
}

uint32_t CCoreAribDownload::updateCdt(const CCdt* cdt) {
  if (!cdt) return core::kDownloadNullArgument;
  if (cdt->getDataType() != 1) return core::kDownloadNotLogoData;
  // The section number selects the slot, and the readers later pass the same number as the
  // download type.
  const unsigned char number = cdt->getSectionNumber();
  if (number >= kLogoSlots) return core::kDownloadRefused;
  uint32_t value = 0;
  {
    CLLocker lock(&data_lock_);
    if (!running_) return core::kOk;
    LogoRecord* record = nullptr;
    for (auto& l : logos_)
      if (!record && l->download_data_id == cdt->getTableIdExtension()) record = l.get();
    if (!record) return core::kDownloadUnsupported;
    unsigned short length = 0;
    const unsigned char* module = cdt->getDataModuleByte(&length);
    // Length 0 marks a slot as empty for the readers, so an empty module is never stored. The
    // upper limit keeps the copy inside the slot's fixed array.
    if (!module || length == 0) return core::kDownloadNotAvailable;
    if (length > kMaxLogoBytes) return core::kDownloadRefused;
    LogoSlot& slot = record->slots[number];
    std::memcpy(slot.bytes.data(), module, length);
    slot.length = length;
    // Packs the section number into the low bits, a set bit 8, the version into bits 10 to 21 and
    // the logo id into bits 22 to 30. Section 2 of logo 5, version 1, gives 0x01400502.
    value = number | 0x100u | (uint32_t{record->logo_version & 0x0FFFu} << 10) |
            (uint32_t{record->logo_id & 0x01FFu} << 22);
  }
  post(kLogoStored, value);
  return core::kOk;
}

// ---- what the downloader reads

uint32_t CCoreAribDownload::getDownloadTriggerInfo(TesselBroadcastType type, bool flag,
                                                   CDownloadTriggerInfo** out) {
  // The flag here is not the parity given to start(): for terrestrial it chooses the strong or the
  // normal trigger, and for BS and CS it has no effect. An unsupported type returns before *out is
  // touched; later failures leave it null.
  TriggerIndex index;
  if (type == TesselBroadcastType_TERRESTRIAL)
    index = flag ? kTerrestrialStrong : kTerrestrial;
  else if (type == TesselBroadcastType_BS)
    index = kBs;
  else if (type == TesselBroadcastType_CS)
    index = kCs;
  else
    return core::kDownloadUnsupported;
  if (!out) return core::kDownloadNullArgument;
  *out = nullptr;
  CLLocker lock(&data_lock_);
  const CDownloadTriggerInfo& stored = triggers_[index];
  if (!stored.getData()) return core::kDownloadNotAvailable;
  std::unique_ptr<CDownloadTriggerInfo> copy(
      new (std::nothrow) CDownloadTriggerInfo(zeph::tessel::kDownloadTypeTrigger));
  if (!copy || copy->assign(stored.getData(), stored.getLength()) != 0) return core::kNoMemory;
  *out = copy.release();  // the caller deletes the record
  return core::kOk;
}

// Must agree with the layout getDownloadedModule() builds: 3 fixed bytes, 6 per service, then the
// logo. A 400-byte logo with two services gives 400 + 12 + 3 = 415. The size grows as later SDTs
// add services.
uint32_t CCoreAribDownload::getDownloadedModuleSize(TesselDownloadType type, uint32_t* size,
                                                    unsigned short logoId) {
  if (!size) return core::kDownloadNullArgument;
  *size = 0;
  CLLocker lock(&data_lock_);
  const LogoRecord* record = findLogo(logoId);
  if (!record || type < 0 || type >= static_cast<TesselDownloadType>(kLogoSlots) ||
      record->slots[static_cast<size_t>(type)].length == 0)
    return core::kDownloadNotAvailable;
  *size = record->slots[static_cast<size_t>(type)].length + 6u * record->services.size() + 3u;
  return core::kOk;
}

// Writes the service count in one byte, three 16-bit ids per service, the 16-bit logo length and
// the logo bytes, with high bytes first. One service with ids 4, 0x40F1 and 0x65 and a 400-byte
// logo starts 01 00 04 40 F1 00 65 01 90 and takes 409 bytes in all.
uint32_t CCoreAribDownload::getDownloadedModule(TesselDownloadType type, CDownloadedModule* module,
                                                unsigned short logoId) {
  if (!module) return core::kDownloadNullArgument;
  CLLocker lock(&data_lock_);
  const LogoRecord* record = findLogo(logoId);
  if (!record || type < 0 || type >= static_cast<TesselDownloadType>(kLogoSlots) ||
      record->slots[static_cast<size_t>(type)].length == 0)
    return core::kDownloadNotAvailable;
  const LogoSlot& slot = record->slots[static_cast<size_t>(type)];
  std::vector<unsigned char> bytes;
  bytes.reserve(3 + 6 * record->services.size() + slot.length);
  const auto u16 = [&](unsigned short v) {
    bytes.push_back(static_cast<unsigned char>(v >> 8));
    bytes.push_back(static_cast<unsigned char>(v));
  };
  bytes.push_back(static_cast<unsigned char>(record->services.size()));
  for (const Service& s : record->services) {
    u16(s.original_network_id);
    u16(s.transport_stream_id);
    u16(s.service_id);
  }
  u16(slot.length);
  // Copies only the stored length, as the rest of the slot's array is never initialised.
  bytes.insert(bytes.end(), slot.bytes.begin(), slot.bytes.begin() + slot.length);
  module->setDownloadType(type);
  return module->copy(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
}

// ---- interface object

ICoreComponentBase* CCoreAribDownloadInterface::createInterface(CCoreComponentBase* component) {
  // The helper casts without a check, so the component must be a CCoreAribDownload. The result is
  // null when memory runs out.
  return core::createInterfaceOf<CCoreAribDownloadInterface, CCoreAribDownload>(component);
}
uint32_t CCoreAribDownloadInterface::destroyInterface(ICoreComponentBase* object) {
  return core::destroyInterfaceObject(object);
}
IUNotificationCenter* CCoreAribDownloadInterface::getNotificationCenter() {
  return component_->getNotificationCenter();
}
uint32_t CCoreAribDownloadInterface::start(TesselBroadcastType type, bool flag) {
  return component_->start(type, flag);
}
uint32_t CCoreAribDownloadInterface::stop() { return component_->stop(); }
uint32_t CCoreAribDownloadInterface::getDownloadTriggerInfo(TesselBroadcastType type, bool flag,
                                                            CDownloadTriggerInfo** out) {
  return component_->getDownloadTriggerInfo(type, flag, out);
}
uint32_t CCoreAribDownloadInterface::getDownloadedModuleSize(TesselDownloadType type,
                                                             uint32_t* size,
                                                             unsigned short logoId) {
  return component_->getDownloadedModuleSize(type, size, logoId);
}
uint32_t CCoreAribDownloadInterface::getDownloadedModule(TesselDownloadType type,
                                                         CDownloadedModule* module,
                                                         unsigned short logoId) {
  return component_->getDownloadedModule(type, module, logoId);
}
