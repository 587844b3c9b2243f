// The operations of a receiver that get, set and execute reach.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "native/control/Main/common/Receiver/ChannelFrequency.h"
#include "native/control/Main/common/Receiver/ReceiverControl.h"
#include "native/control/Main/common/Receiver/ReceiverConversion.h"
#include "native/control/tessel/CoreArib/Board/CTesselBoardInformation.h"
#include "native/control/tessel/CoreArib/SectionServer/ListWalk.h"
#include "native/control/tessel/lib/base/CUList.h"
#include "native/control/tessel/lib/epg/CEPGEvent.h"

using namespace zeph::receiver;

namespace {
// Capacity of the scratch vector in getChannel and the limit handed to the live stream there, so
// the fetch and the copy loop share one bound.
constexpr uint32_t kMaxOperationChannels = 27;
constexpr uint32_t kMaxOperationComponents = 32;
// One present event, one next event and kFurther later ones: 2 + 8 = 10. Change this and kFurther
// together.
constexpr uint32_t kMaxPrograms = 10;
constexpr uint32_t kFurther = 8;

// Engine broadcast type of a single wave bit; -1 for anything else.
int32_t typeOfWave(uint32_t wave) {
  // The types do not follow bit order: bits 1, 2, 4, 8 give 0, 2, 3, 1. A mask with two bits, such
  // as 3, matches no case and gives -1. kWaveOfType in getChannelList and the table in
  // executeChannelScan hold the same pairs and must stay in step.
  switch (wave) {
    case 1:
      return 0;
    case 2:
      return 2;
    case 4:
      return 3;
    case 8:
      return 1;
    default:
      return -1;
  }
}

// The cast is unchecked. It relies on runGet, runSet and runExecute having switched on getType()
// first, so a type number paired with the wrong class there would be undefined behaviour here.
template <class T>
T* as(IReceiverParam* p) {
  return static_cast<T*>(p);
}
}  // namespace

// ---- queries

uint32_t ReceiverControl::getChannel(CReceiverChannel* p) {
  // Each target fills the scratch vector and a count, and one shared loop then converts the
  // results. The caller's record is left alone when a lookup fails.
  if (!p) return kBadParameter;
  std::vector<CTesselChannel> channels(kMaxOperationChannels);
  // Just the two scanner lookups set code; for channels from the history or the live stream it
  // stays 0 when it reaches convertChannel.
  uint32_t count = 0, code = 0, r = kOk;
  ChannelScanner* scanner = client_.channelScanner();
  switch (p->target) {
    case 0: {
      // Target 0 counts the index within one wave, so exactly one wave bit must be set; target 2
      // below passes the index without a wave.
      const int32_t type = typeOfWave(p->wave);
      if (type < 0) return kBadParameter;
      if (!scanner) return kNotSupported;
      r = scanner->getChannel(channels[0], code, static_cast<uint32_t>(type), p->index);
      count = 1;
      break;
    }
    case 1:
      if (!history_) return kNoObject;
      r = history_->getChannel(channels[0], p->index);
      count = 1;
      break;
    case 2:
      if (!scanner) return kNotSupported;
      r = scanner->getChannel(channels[0], code, p->index);
      count = 1;
      break;
    case 3: {
      LiveRecordStream* live = client_.liveStream();
      if (!live) return kNoObject;
      // count goes in as the capacity and comes back as the number found. The clamp after the call
      // keeps the copy loop inside the vector whatever number comes back.
      count = kMaxOperationChannels;
      r = live->getChannels(channels.data(), count);
      count = std::min(count, kMaxOperationChannels);
      break;
    }
    default:
      // An unlisted target is not an error: the caller gets one default channel and success.
      p->channels[0] = IReceiverParam::Channel();
      p->count = 1;
      return kOk;
  }
  if (r != kOk) return r;
  for (uint32_t i = 0; i < count; ++i) p->channels[i] = convertChannel(channels[i], code);
  p->count = count;
  return kOk;
}

uint32_t ReceiverControl::getAntennaLevel(CReceiverAntennaLevel* p) {
  if (p->mode == 0) {
    uint32_t level = 0;
    // The level is stored if its own query succeeds, but the method's result is that of the
    // synchronisation query alone.
    if (pd_.getAntennaLevel(level) == kOk) p->level = level;
    bool locked = false;
    const uint32_t r = pd_.getSynchronous(locked);
    if (r == kOk) p->synchronised = locked ? 1 : 0;
    return r;
  }
  if (p->mode == 1) {
    // The buffer has the size of the record's text and starts zeroed. Limiting strnlen to one byte
    // less leaves room for the terminator even when the device fills the whole buffer.
    uint8_t text[sizeof p->detailText] = {};
    uint32_t value = 0;
    const uint32_t r = pd_.getAntennaLevelDetail(sizeof text, text, &value);
    if (r == kOk) {
      const size_t n = strnlen(reinterpret_cast<const char*>(text), sizeof text - 1);
      std::memcpy(p->detailText, text, n);
      p->detailText[n] = 0;
      p->detailValue = value;
    }
    return r;
  }
  return kBadParameter;
}

// Shared by live and stored playback, which offer the same three event queries. The record's
// programs are written from the front without gaps, and its count is set last.
template <class Stream>
uint32_t ReceiverControl::fillPrograms(Stream* stream, CReceiverProgram* p) {
  // Slot 0 takes the present event, slot 1 the next one and slots 2 to 9 the later ones.
  // Allocation failure is answered as a result instead of an exception.
  std::unique_ptr<CEPGEvent[]> events(new (std::nothrow) CEPGEvent[2 + kFurther]);
  if (!events) return kNotReady;
  for (uint32_t i = 0; i < 2 + kFurther; ++i)
    if (events[i].initialize() != 0) return kNotReady;
  // No answer from the stream gives kBusy, while an answer without a present event gives kFailure.
  // Both return before the record is touched.
  if (!stream->getEventInformation(&events[0])) return kBusy;
  if (events[0].getPresence() != CEPGEvent::kPresenceEvent) return kFailure;
  uint32_t count = 0;
  // Resets the slot before converting, so nothing from an earlier call stays in fields
  // convertProgram leaves alone. The character code is set first because convertProgram receives
  // the record with it.
  auto put = [&](const CEPGEvent& e) {
    p->programs[count] = IReceiverParam::Program();
    p->programs[count].charCode = IReceiverParam::CHAR_CODE_UTF16LE;
    convertProgram(e, p->programs[count]);
    ++count;
  };
  put(events[0]);
  // Later events are asked for only when a next event exists, which keeps the list consecutive.
  if (stream->getNextEventInformation(&events[1]) &&
      events[1].getPresence() == CEPGEvent::kPresenceEvent) {
    put(events[1]);
    uint32_t held = 0;
    if (stream->getFollowingNextEventInformation(&events[2], kFurther, held))
      for (uint32_t i = 0; i < held && i < kFurther && count < kMaxPrograms; ++i) {
        // The first slot without an event ends the list; with 8 held and slot 5 empty, the three
        // events in slots 2 to 4 are added and the total is 5.
        if (events[2 + i].getPresence() != CEPGEvent::kPresenceEvent) break;
        put(events[2 + i]);
      }
  }
  p->count = count;
  return kOk;
}

// The template body lives in this source file, so both stream types are instantiated here for
// callers in other translation units.
template uint32_t ReceiverControl::fillPrograms(LiveRecordStream*, CReceiverProgram*);
template uint32_t ReceiverControl::fillPrograms(StoredStream*, CReceiverProgram*);

uint32_t ReceiverControl::getProgram(CReceiverProgram* p) {
  // fillPrograms writes UTF-16LE and nothing else, so a request for another character code is
  // refused up front.
  if (p->charCode != IReceiverParam::CHAR_CODE_UTF16LE) return kBadParameter;
  LiveRecordStream* live = client_.liveStream();
  if (!live || !history_) return kNoObject;
  return fillPrograms(live, p);
}

uint32_t ReceiverControl::getProgramList(CReceiverProgramList* p) {
  ProgramScanner* scanner = client_.programScanner();
  // Without a programme scanner the call succeeds and the caller's list and count stay as they
  // were.
  if (!scanner) return kOk;
  ProgramScanner::_EpgEvents* list = nullptr;
  // The window is passed as its end, then its start: a start of 1000 with a span of 600 goes in as
  // 1600 and 1000.
  const uint32_t r = scanner->getProgramList(0, &list, p->serviceId, p->maxEvents,
                                             p->windowStart + p->windowSpan, p->windowStart);
  if (r != kOk) return r;
  // Frees the list object on return; the events it holds are released separately by
  // clearEpgEvents, which must run while the list still exists.
  std::unique_ptr<ProgramScanner::_EpgEvents> owned(list);
  IReceiverParam::Program* records = nullptr;
  uint32_t count = 0;
  {
    // The inner scope ends the lock before clearEpgEvents runs and before the list, which contains
    // this mutex, is destroyed.
    std::lock_guard g(list->lock);
    if (list->count > 0) {
      records = new (std::nothrow) IReceiverParam::Program[list->count];
      if (records) {
        // count is raised only once the array exists, so the count and the pointer handed to the
        // caller agree: without an array they are 0 and null.
        count = list->count;
        for (uint32_t i = 0; i < count; ++i) {
          records[i].charCode = IReceiverParam::CHAR_CODE_UTF16LE;
          convertProgram(*list->events[i], records[i]);
        }
      }
    }
  }
  ProgramScanner::clearEpgEvents(list);
  delete[] p->programs;  // the list owns what an earlier call gave it
  p->programs = records;
  p->count = count;
  return kOk;
}

uint32_t ReceiverControl::getSubtitleInfo(CReceiverSubtitleInfo* p) {
  RDefs_CaptionInfo info{};
  // Selector 0 asks for captions, and getTextSuperInfo uses 1 for superimpose. A local copy keeps
  // the caller's record unchanged on failure.
  const uint32_t r = pd_.GetCaptionInfo(0, info);
  if (r == kOk) p->info = info;
  return r;
}

uint32_t ReceiverControl::getTextSuperInfo(CReceiverTextSuperInfo* p) {
  RDefs_CaptionInfo info{};
  const uint32_t r = pd_.GetCaptionInfo(1, info);
  if (r == kOk) p->info = info;
  return r;
}

namespace {

// Refreshes one store, then copies each of its programme records into a new array that
// replaces the caller's; nothing changes when any step fails.
template <typename Info, typename Refresh, typename Count, typename Get>
uint32_t fetchPrograms(Refresh refresh, Count count, Get get, Info*& programs, uint32_t& n_out) {
  // The order matters: the count and the records are read after the refresh. Any refresh result
  // other than kOk, kBusy included, becomes kNoObject.
  if (refresh() != kOk) return kNoObject;
  uint32_t n = 0;
  uint32_t r = count(&n);
  if (r != kOk) return r;
  // The new array is value-initialised and owned here until every record is read, so an early
  // return frees it. A store with no programmes skips the allocation, and the caller ends up with
  // null and 0.
  std::unique_ptr<Info[]> a(n ? new (std::nothrow) Info[n]() : nullptr);
  if (n && !a) return kNotReady;
  for (uint32_t i = 0; i < n; ++i)
    if ((r = get(i, &a[i])) != kOk) return r;
  // The caller's old array is given up only now that no step can fail any more. It must have come
  // from new[] or be null.
  delete[] programs;
  programs = a.release();
  n_out = n;
  return kOk;
}

}  // namespace

uint32_t ReceiverControl::getSdContent(CReceiverSdContent* p) {
  // Device 1 uses the FS calls and device 0 the Sd calls, each with its own record type and array.
  // Any other device succeeds without changing the record.
  if (p->device == 1)
    return fetchPrograms(
        [&] { return pd_.FSRefresh(p->storageType); },
        [&](uint32_t* n) { return pd_.GetFSNumOfProgram(n); },
        [&](uint32_t i, RDefs_FSRecProgramInfo* info) { return pd_.GetFSProgramInfo(i, info); },
        p->fsPrograms, p->count);
  if (p->device == 0)
    return fetchPrograms(
        [&] { return pd_.SdRefresh(p->storageType); },
        [&](uint32_t* n) { return pd_.GetSdNumOfProgram(n); },
        [&](uint32_t i, RDefs_SdProgramInfo* info) { return pd_.GetSdProgramInfo(i, info); },
        p->sdPrograms, p->count);
  return kOk;
}

uint32_t ReceiverControl::getSdCardInfo(CReceiverSdCardInfo* p) {
  RDefs_SdCardInfo info{};
  uint32_t r;
  if (p->device == 1) {
    if (pd_.FSRefresh(p->storageType) != kOk) return kNoObject;
    r = pd_.GetFSDeviceState(&info);
  } else if (p->device == 0) {
    const uint32_t refresh = pd_.SdRefresh(p->storageType);
    // A busy card still has a state worth reporting, so kBusy passes here, whereas the FS branch
    // accepts kOk alone.
    if (refresh != kOk && refresh != kBusy) return kNoObject;
    r = pd_.GetSdCardState(&info);
  } else {
    return kOk;
  }
  if (r == kOk) p->info = info;
  return r;
}

uint32_t ReceiverControl::getSdCardLimitedInfo(CReceiverSdCardLimitedInfo* p) {
  // Unlike getSdCardInfo, no refresh comes first; the storage type goes straight into the state
  // query.
  RDefs_SdCardLimitedInfo info{};
  uint32_t r;
  if (p->device == 1)
    r = pd_.GetFSDeviceLimitedState(&info, p->storageType);
  else if (p->device == 0)
    r = pd_.GetSdCardLimitedState(&info, p->storageType);
  else
    return kOk;
  if (r == kOk) p->info = info;
  return r;
}

uint32_t ReceiverControl::getPcr(CReceiverPCR* p) {
  if (!p) return kBadParameter;
  uint64_t pcr = 0;
  const uint32_t r = pd_.GetPCR(&pcr);
  // Written whatever the result: the field is 0 if GetPCR failed without storing a value.
  p->pcr = pcr;
  return r;
}

uint32_t ReceiverControl::getStored(IReceiverParam* p) {
  // These types are answered from the stored properties without asking a stream or the device.
  // runGet sends exactly the six types listed here.
  switch (p->getType()) {
    case 205:
      as<CReceiverAudioEs>(p)->component = property().getAudioEs();
      break;
    case 225:
      as<CReceiverVideoEs>(p)->component = property().getVideoEs();
      break;
    case 207:
    // Captions (207) and superimpose (208) share one parameter class, so the type number decides
    // which property is read.
    case 208:
      as<IReceiverCaption>(p)->choice =
          p->getType() == 207 ? property().getSubtitle() : property().getTextSuper();
      break;
    case 209:
      as<CReceiverParentalPin>(p)->pin = property().getPin();
      break;
    case 210:
      as<CReceiverParentalAge>(p)->age = property().getAge();
      break;
  }
  return kOk;
}

uint32_t ReceiverControl::getDualMono(CReceiverDualMono* p) {
  // 99 lies outside the valid range 1 to 3, so a device call that leaves the mode unset is caught
  // by the next check and gives kNotReady.
  DualMonoType mode = 99;
  const uint32_t r = pd_.getDualMono(mode);
  if (mode < 1 || mode > 3) return kNotReady;
  p->output = mode;
  return r;
}

uint32_t ReceiverControl::getChannelList(CReceiverChannelList* p) {
  ChannelScanner* scanner = client_.channelScanner();
  if (!scanner) return kNotSupported;
  // The inverse of typeOfWave, indexed by engine type. A mask of 9 (1 + 8) therefore selects types
  // 0 and 1.
  static constexpr uint32_t kWaveOfType[4] = {1, 8, 2, 4};
  // Unselected waves keep a count of 0, which makes the copy pass skip them without testing the
  // mask again.
  uint32_t counts[4] = {}, total = 0;
  for (uint32_t type = 0; type < 4; ++type)
    if (p->waves & kWaveOfType[type]) total += counts[type] = scanner->getChannelNums(type);
  if (total == 0) return kOk;
  // The size must be known before the record makes room, hence one pass to count and a second to
  // copy. A null array afterwards means there was no room.
  p->setCount(total);
  if (!p->channels) return kNotReady;
  uint32_t position = 0, r = kOk;
  // Channels are laid out in engine type order, not in wave bit order. With counts {3, 0, 2, 0},
  // type 0 fills positions 0 to 2 and type 2 fills 3 and 4.
  for (uint32_t type = 0; type < 4; ++type) {
    for (uint32_t i = 0; i < counts[type]; ++i) {
      CTesselChannel c;
      uint32_t code = 0;
      r = scanner->getChannel(c, code, type, i);
      IReceiverParam::Channel record = convertChannel(c, code);
      {
        // Taken per record, after the scanner call, so the name lock is never held while calling
        // into the scanner.
        std::lock_guard g(nameMutex_);
        // Kept names are matched to channels by position within the type. The size test covers a
        // scanner that reports more channels than there are names; those keep the converted name.
        if (hasNames_[type] && i < names_[type].size()) {
          // Names kept from setChannelList: at most the record's 42 bytes.
          const NameEntry& e = names_[type][i];
          record.transportStreamNameLength =
              std::min<uint8_t>(e.tsLength, IReceiverParam::Channel::kNameBytes);
          std::memcpy(record.transportStreamName, e.tsName, record.transportStreamNameLength);
          record.serviceNameLength =
              std::min<uint8_t>(e.length, IReceiverParam::Channel::kNameBytes);
          std::memcpy(record.serviceName, e.name, record.serviceNameLength);
        }
      }
      // Guards the caller's array by its own count, in case it is smaller than the total.
      if (position < p->count) p->channels[position] = record;
      ++position;
    }
  }
  return r;
}

uint32_t ReceiverControl::getTunerAdvancedSetting(CReceiverTunerAdvancedSetting* p) {
  // Reading uses items 4 to 6 and writing uses items 0 to 3, so the same antenna or amplifier
  // setting has a different item number in setTunerAdvancedSetting.
  switch (p->item) {
    case 6: {
      bool exists = false;
      const uint32_t r = pd_.GetExternalAntennaExisting(&exists);
      if (r == kOk) p->externalAntenna = exists ? 1 : 0;
      return r;
    }
    case 5: {
      RDefs_LNAMode mode{};
      const uint32_t r = pd_.GetExtLNA(&mode);
      if (r != kOk) return r;
      // The caller supplies the storage for the mode. The device is asked first, so its error
      // takes precedence over a missing pointer.
      if (!p->lnaMode) return kNoObject;
      *p->lnaMode = mode;
      return kOk;
    }
    case 4: {
      RDefs_AntennaType type{};
      const uint32_t r = pd_.GetAntenna(&type);
      if (r != kOk) return r;
      if (!p->antennaType) return kNoObject;
      *p->antennaType = type;
      return kOk;
    }
    default:
      return kBadParameter;
  }
}

// ---- settings

uint32_t ReceiverControl::setAreaCode(CReceiverAreaCode* p) {
  // Both ends, 10 and 62, are accepted. The range is checked before the scanner, so a bad code
  // gives kBadParameter even without one.
  if (p->areaCode < 10 || p->areaCode > 62) return kBadParameter;
  ChannelScanner* scanner = client_.channelScanner();
  return scanner ? scanner->setAreaCode(p->areaCode) : kNotSupported;
}

uint32_t ReceiverControl::setComponentEs(IReceiverParam* p) {
  // Handles both 225 (video) and 205 (audio). The flag also picks the parameter class, so it must
  // match the types runSet sends here.
  const bool video = p->getType() == 225;
  uint8_t n = video ? as<CReceiverVideoEs>(p)->component : as<CReceiverAudioEs>(p)->component;
  // A number above 8 means keep the stored choice and apply it again to the current stream.
  if (n > 8) n = video ? property().getVideoEs() : property().getAudioEs();
  // Stored before any stream is looked up, so the choice is remembered even if the call then ends
  // with kNoObject.
  video ? property().setVideoEs(n) : property().setAudioEs(n);
  // 0 is remembered like any other choice but is not applied to a stream.
  if (n == 0) return kNotImplemented;
  LiveRecordStream* live = client_.liveStream();
  StoredStream* stored = client_.storedStream();
  if (!live && !stored) return kNoObject;
  TesselComponent list[kMaxOperationComponents];
  uint32_t count = kMaxOperationComponents;
  uint32_t r =
      live ? (video ? live->getVideoComponent(list, &count) : live->getAudioComponent(list, &count))
           : (video ? stored->getVideoComponent(list, &count)
                    : stored->getAudioComponent(list, &count));
  if (r != kOk) return r;
  const ReceiverInitParam param = initParam();
  std::vector<const TesselComponent*> tv;
  // Each component is tested alone by passing its tag as a list of one; an empty answer means it
  // does not suit the receiver's standard and segment mode. The kept pointers refer into the local
  // list, which outlives their use.
  for (uint32_t i = 0; i < count && i < kMaxOperationComponents; ++i) {
    const uint8_t type = list[i].componentTag;
    if (!extractTvComponents(video ? ComponentKind::Video : ComponentKind::Audio, &type, 1,
                             param.standard, param.fullSegment != 0)
             .empty())
      tv.push_back(&list[i]);
  }
  if (tv.empty()) return kOk;
  // The choice counts from 1 among the suitable components: with three of them, 2 picks tv[1],
  // while 5 is past the end and falls back to tv[0]. The check above guarantees that tv[0] exists.
  const TesselComponent& c = *tv[n <= tv.size() ? n - 1 : 0];
  if (live) return video ? live->setVideoComponent(c) : live->setAudioComponent(c);
  return video ? stored->setVideoComponent(c) : stored->setAudioComponent(c);
}

uint32_t ReceiverControl::setDualMono(CReceiverDualMono* p) {
  if (p->output < 1 || p->output > 3) return kBadParameter;
  // The property is updated before the device call, so it holds the new mode even when the device
  // refuses it.
  property().setDualMono(static_cast<uint8_t>(p->output));
  return pd_.setDualMono(p->output);
}

uint32_t ReceiverControl::setCaption(IReceiverCaption* p) {
  if (p->choice > 2) return kBadParameter;
  const bool superimpose = p->getType() == 208;
  // The choice is kept first and then applied to the live stream or, failing that, the stored one.
  // kNoObject thus means that nothing was playing, not that the choice was lost.
  superimpose ? property().setTextSuper(p->choice) : property().setSubtitle(p->choice);
  if (LiveRecordStream* live = client_.liveStream())
    return superimpose ? live->setTextSuper(p->choice) : live->setSubtitle(p->choice);
  if (StoredStream* stored = client_.storedStream())
    return superimpose ? stored->setTextSuper(p->choice) : stored->setSubtitle(p->choice);
  return kNoObject;
}

uint32_t ReceiverControl::postParental() {
  LiveRecordStream* live = client_.liveStream();
  if (!live) return kNoObject;
  uint8_t rate = 0;
  // Posts note kind 5 with the current rating so that the new PIN or age is weighed against what
  // is being watched. An unreadable or zero rating posts nothing and still counts as success.
  if (live->getParentalRating(rate) == kOk && rate != 0) {
    note_msg_t m;
    m.kind = 5;
    m.param1 = rate;
    notify(&m);
  }
  return kOk;
}

uint32_t ReceiverControl::setParentalPin(CReceiverParentalPin* p) {
  if (p->pin > 9999) return kBadParameter;
  // Every negative value is folded into -1, which executeParentalUnlock treats as no PIN: -5 is
  // stored as -1. Doing this before the comparison stops -5 from counting as a change when -1 is
  // already stored.
  const int16_t pin = p->pin < -1 ? -1 : p->pin;
  if (pin == property().getPin()) return kOk;
  property().setPin(pin);
  return postParental();
}

uint32_t ReceiverControl::setParentalAge(CReceiverParentalAge* p) {
  // As with the PIN, values below -1 become -1 before the comparison, and an unchanged age ends
  // the call without posting a note.
  const int8_t age = p->age <= -2 ? -1 : p->age;
  if (age == property().getAge()) return kOk;
  property().setAge(age);
  return postParental();
}

uint32_t ReceiverControl::setRemoteControlAccount(IReceiverParam*) { return kNotSupported; }

uint32_t ReceiverControl::setSurface(CReceiverSurface* p) {
  // All geometry starts at zero and each surface type fills just the part it uses, so the single
  // device call below always receives defined values.
  RectPoint in{}, dest{}, out{};
  uint16_t angle = 0;
  CaptionLayout layout = 0;
  uint32_t background = 0, backgroundEmpty = 0;
  switch (p->surfaceType) {
    case 1:
    case 5:
      in = p->inCrop;
      dest = p->destination;
      out = p->outCrop;
      // The device takes a 16-bit angle, so higher bits of the caller's value are dropped.
      angle = static_cast<uint16_t>(p->angle);
      break;
    case 6:
      background = p->backgroundColour;
      backgroundEmpty = p->backgroundColourEmpty;
      // Type 6 is laid out like types 2 and 3 and adds the two background colours, so it continues
      // into their case.
      [[fallthrough]];
    case 2:
    case 3:
      dest = p->captionDestination;
      layout = p->layout;
      break;
    default:
      return kBadParameter;
  }
  return pd_.SetSurface(p->surfaceType, p->output, in, dest, out, angle, layout, background,
                        backgroundEmpty);
}

uint32_t ReceiverControl::setChannelList(CReceiverChannelList* p) {
  if (p->count == 0 || !p->channels) return kBusy;
  // One call sets the list of one wave. A mask with several bits, such as 3, has no engine type
  // and is refused.
  const int32_t type = typeOfWave(p->waves);
  if (type < 0) return kBusy;
  ChannelScanner* scanner = client_.channelScanner();
  if (!scanner) return kNotSupported;
  // The engine channels and names are built in local vectors first, which keeps the lock below
  // short and leaves the kept names intact if an allocation throws.
  std::vector<CTesselChannel> engine(p->count);
  std::vector<NameEntry> names(p->count);
  uint32_t code = 0;
  for (uint32_t i = 0; i < p->count; ++i) {
    const IReceiverParam::Channel& c = p->channels[i];
    // code is overwritten for each channel, so the value of the last one goes to the scanner with
    // the whole list.
    code = convertChannel(c, engine[i]);
    NameEntry& e = names[i];
    std::memset(&e, 0, sizeof e);
    // The caller's length is first cut to the caller's own array, so the copy cannot read beyond
    // it.
    const uint8_t tsLength =
        std::min<uint8_t>(c.transportStreamNameLength, sizeof c.transportStreamName);
    const uint8_t length = std::min<uint8_t>(c.serviceNameLength, sizeof c.serviceName);
    // A name longer than the entry is dropped as a whole, not cut; getChannelList then reports it
    // with length 0.
    e.tsLength = tsLength > sizeof e.tsName ? 0 : tsLength;
    std::memcpy(e.tsName, c.transportStreamName, e.tsLength);
    e.length = length > sizeof e.name ? 0 : length;
    std::memcpy(e.name, c.serviceName, e.length);
  }
  {
    // The new names replace the old ones as a set, in the same order as the engine channels,
    // because getChannelList pairs the two by index.
    std::lock_guard g(nameMutex_);
    names_[type] = std::move(names);
    hasNames_[type] = true;
  }
  return scanner->setChannelList(static_cast<uint32_t>(type), engine.data(), p->count, code);
}

uint32_t ReceiverControl::setFont(CReceiverFont* p) {
  if (p->fontKind > 1) return kBadParameter;
  // Held through the file read and the device call, so another call cannot replace the font bytes
  // while the device is being given them.
  std::lock_guard g(fontMutex_);
  const uint32_t kind = p->fontKind;
  // Each kind is read from its file once. Later calls reuse the bytes in memory, even if they name
  // a different path.
  if (!fontLoaded_[kind]) {
    std::FILE* f = p->path ? std::fopen(p->path, "rb") : nullptr;
    if (!f) return kBusy;
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    size_t n;
    bool ok = true;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
      data.insert(data.end(), chunk, chunk + n);
    // fread returns 0 both at the end of the file and on an error, so ferror is needed to tell a
    // whole font from a partial one. A partial read is discarded and the next call tries again.
    if (std::ferror(f)) ok = false;
    std::fclose(f);
    if (ok) {
      fonts_[kind] = std::move(data);
      fontLoaded_[kind] = true;
    }
  }
  // Kind 1 is loaded and kept but not passed on; the device is handed kind 0 alone.
  if (kind == 1 || !fontLoaded_[kind]) return kOk;
  return pd_.SetFontData(0, fonts_[kind].data(), static_cast<uint32_t>(fonts_[kind].size()));
}

uint32_t ReceiverControl::setSdRootPath(CReceiverSdRoot* p) {
  // A card root takes precedence; the FS part of the record is looked at only when there is none.
  if (p->cardRoot) return pd_.SdInitialize(p->cardRoot);
  const uint32_t r = pd_.FSInitialize(&p->fsInit);
  if (r != kOk) return r;
  const char* root = nullptr;
  // The leading bytes of the FS block hold a pointer to the path. memcpy reads it out of the byte
  // array without breaking alignment or aliasing rules. When it is null, FSInitialize alone
  // decides the result.
  std::memcpy(&root, p->fsInit.bytes, sizeof root);
  return root ? pd_.SetFullsegInitializePath(root) : r;
}

uint32_t ReceiverControl::setRootPathList(CReceiverRootPathList* p) {
  // The caller may pass the receiver's own list, in which case there is nothing to copy. The
  // device is given the member, not the caller's list, which may be gone after the call.
  if (&p->paths != &rootPaths_) rootPaths_ = p->paths;
  return pd_.SetContentPathList(rootPaths_);
}

uint32_t ReceiverControl::setSegmentState(CReceiverSegmentChange* p) {
  uint32_t sub;
  {
    std::lock_guard g(initMutex_);
    // Only source type 259 can switch segments; for others the request succeeds and does nothing.
    if (initParam_.sourceType != 259) return kOk;
    // States 0, 10 and 11 keep the receiver's own segment and other states take the opposite one.
    // With fullSegment 1, state 10 gives sub 1 and state 5 gives sub 0.
    const bool oneShown = p->state == 0 || p->state == 10 || p->state == 11;
    sub = oneShown ? initParam_.fullSegment : (initParam_.fullSegment == 1 ? 0 : 1);
    initParam_.sub = sub;
  }
  // Uses the local copy because the lock has been released, so neither the client nor the device
  // is called while holding it.
  client_.SetOperationMode(sub);
  return pd_.setSegmentState(p->state, p->suspend != 0);
}

uint32_t ReceiverControl::setTunerAdvancedSetting(CReceiverTunerAdvancedSetting* p) {
  // The values are optional pointers in the record, and each item needs its own; a null one gives
  // kBadParameter before the device is called.
  switch (p->item) {
    case 0:
      return p->enable ? pd_.SetRS(*p->enable != 0) : kBadParameter;
    case 1:
      return p->enable ? pd_.SetLog(*p->enable != 0) : kBadParameter;
    case 2:
      return p->antennaType ? pd_.SetAntenna(*p->antennaType) : kBadParameter;
    case 3:
      return p->lnaMode ? pd_.SetExtLNA(*p->lnaMode) : kBadParameter;
    default:
      return kBadParameter;
  }
}

uint32_t ReceiverControl::setMute(CReceiverMute* p) { return pd_.setMute(p->mute != 0, p->output); }
uint32_t ReceiverControl::setVolume(CReceiverVolume* p) {
  return pd_.setVolume(p->volume, p->output);
}
uint32_t ReceiverControl::setAudioDelay(CReceiverAudioDelay* p) {
  return pd_.setAudioDelay(p->delay);
}
uint32_t ReceiverControl::setAudioStereoMode(CReceiverAudioStereoMode* p) {
  return pd_.SetAudioStereoMode(p->mode);
}
uint32_t ReceiverControl::setMovieQualityImprovement(CReceiverMovieQualityImprovement* p) {
  return pd_.setMovieQualityImprovement(p->first != 0, p->second != 0);
}

uint32_t ReceiverControl::setInternalNotify(CReceiverInternalNotify* p) {
  if (!p) return kBadParameter;
  // Notice 0 is the one supported here: it makes the device layer announce the first one-seg
  // frame.
  return p->notice == 0 ? pd_.SendFirstFrameDisplayedOneseg() : kNotSupported;
}

uint32_t ReceiverControl::setTunerModule(CReceiverTunerModule* p) {
  if (!p) return kBadParameter;
  pd_.SetTunerOptionalObject(p->transport);
  return kOk;
}

// ---- actions

// Stops a running stream before a scan; 0x80000002 while anything else runs.
uint32_t ReceiverControl::prepareScan(uint32_t, bool) {
  // The second test covers two cases at once: a stream that is still running after the cancel, and
  // other work such as a scan, which is not cancelled here.
  if (client_.isRunning(TesselClient::kLiveStream | TesselClient::kStoredStream))
    client_.cancelForcibly();
  if (client_.isRunning(0xFF)) return kBusy;
  return kOk;
}

uint32_t ReceiverControl::executeChannelScan(CReceiverChannelScan* p) {
  ChannelScanner* scanner = client_.channelScanner();
  if (!scanner) return kNotSupported;
  if (p->action == 3 || p->action == 2) {
    const uint32_t r = p->action == 3 ? scanner->stop() : scanner->cancel();
    // The tuning type returns to 0 whether or not the scanner accepted the stop, while the caller
    // still gets the scanner's result.
    pd_.SetTunningType(0);
    return r;
  }
  if (p->action != 1) return kBadParameter;
  uint32_t r = prepareScan(1, false);
  if (r != kOk) return r;
  struct Wave {
    uint32_t bit, type;
  } waves[] = {{1, 0}, {8, 1}, {2, 2}, {4, 3}};
  // Each selected wave is prepared on its own, in type order, before one start covers them all.
  for (const Wave& w : waves) {
    if (!(p->waves & w.bit)) continue;
    const bool terrestrial = w.type <= 1;
    // Types 0 and 1 take the caller's wait time and frequency list. The other two get -1, null and
    // 0 instead.
    r = scanner->prepare(w.type, terrestrial ? p->waitMilliseconds : -1,
                         terrestrial ? p->frequencies : nullptr,
                         terrestrial ? p->frequencyCount : 0, false, false);
    if (r != kOk) return r;
    // Names kept from setChannelList belong to positions in the old list, so they are dropped
    // before a scan fills the type with other channels. The lock lasts for this loop pass only.
    std::lock_guard g(nameMutex_);
    names_[w.type].clear();
    hasNames_[w.type] = false;
  }
  pd_.SetTunningType(1);
  return scanner->start();
}

uint32_t ReceiverControl::executeChannelSearch(CReceiverChannelSearch* p) {
  ChannelScanner* scanner = client_.channelScanner();
  if (!scanner) return kNotSupported;
  if (p->action == 3 || p->action == 2) {
    const uint32_t r = p->action == 3 ? scanner->stop() : scanner->cancel();
    pd_.SetTunningType(0);
    return r;
  }
  if (p->action != 1) return kBadParameter;
  uint32_t r = prepareScan(1, true);
  if (r != kOk) return r;
  if (p->waves & 1) {
    // Channels 13 to 52 inclusive make 40, the size of the array below. The loop relies on a start
    // inside this range to wrap correctly.
    if (p->startChannel < 13 || p->startChannel > 52) return kNotSupported;
    uint32_t frequencies[40];
    uint32_t channel = p->startChannel;
    // Visits all 40 channels once, beginning with the start channel and wrapping at the ends.
    // Upwards from 50 the order is 50, 51, 52, 13 and on to 49; downwards from 14 it is 14, 13, 52
    // and on to 15.
    for (uint32_t& f : frequencies) {
      f = getFrequency(channel);
      if (p->direction == 0)
        channel = channel == 52 ? 13 : channel + 1;
      else
        channel = channel == 13 ? 52 : channel - 1;
    }
    r = scanner->prepare(0, static_cast<int32_t>(p->waitMilliseconds), frequencies, 40, true,
                         p->scanOption != 0);
    if (r != kOk) return r;
  } else {
    // Without wave bit 1 no frequencies are prepared. Bit 2 is refused, and so is a search while
    // names set through setChannelList are kept for type 2.
    if (p->waves & 2) return kNotSupported;
    std::lock_guard g(nameMutex_);
    if (hasNames_[2]) return kNotSupported;
  }
  // 2 marks a search, as against 1 for a full scan and 0 for neither.
  pd_.SetTunningType(2);
  return scanner->start();
}

uint32_t ReceiverControl::executeEpgScan(IReceiverParam*) { return kNotSupported; }

uint32_t ReceiverControl::executeChannelTune(CReceiverChannelTune* p) {
  if (client_.isRunning(31)) return kBusy;
  LiveRecordStream* live = client_.liveStream();
  if (!live) return kBusy;
  TesselChannelSelectInfo info;
  // An unknown form is refused before anything stops.
  if (!convertSelectInfo(*p, info)) return kBadParameter;
  stopLiveStream();
  uint32_t r = live->selectChannel(&info);
  if (r == kOk) r = pd_.selectChannel();
  // Monitoring starts even when the selection failed. Its own result is reported only if the
  // selection succeeded, so the first error wins.
  const uint32_t monitor = pd_.startMonitor();
  return r != kOk ? r : monitor;
}

uint32_t ReceiverControl::executeSelectChannel(CReceiverSelectChannel* p) {
  if (client_.isRunning(31)) return kBusy;
  LiveRecordStream* live = client_.liveStream();
  if (!live) return kBusy;
  const ReceiverInitParam param = initParam();
  // Source type 260 and standard 2 belong together: having one without the other is refused, while
  // both or neither may go on.
  if ((param.sourceType == 260) != (param.standard == 2)) return kBusy;
  TesselChannelSelectInfo info;
  if (!convertSelectInfo(*p, info)) return kBadParameter;
  stopLiveStream();
  // The order is stream, device, source, start. Unlike executeChannelTune, the first failure ends
  // the call, so playback does not start on a channel that was not selected.
  uint32_t r = live->selectChannel(&info);
  if (r != kOk) return r;
  if ((r = pd_.selectChannel()) != kOk) return r;
  pd_.setStreamSource(p->streamSource, 0, false);
  return startLiveStream();
}

uint32_t ReceiverControl::executeMultipleChannelTune(CReceiverMultiplexChannelTune* p) {
  if (!p) return kBadParameter;
  // The record converts to both parameter classes, so the mode alone decides between selecting
  // with playback (1) and tuning with monitoring (0).
  if (p->mode == 1) return executeSelectChannel(p);
  if (p->mode == 0) return executeChannelTune(p);
  return kBadParameter;
}

uint32_t ReceiverControl::executeStreamTransfer(CReceiverStreamTransfer* p) {
  LiveRecordStream* live = client_.liveStream();
  StoredStream* stored = client_.storedStream();
  if (!live && !stored) return kNoObject;
  if (p->action != 1 && p->action != 3) return kBadParameter;
  const bool start = p->action == 1;
  // A selected live stream comes first, then a selected stored one. If neither is selected, the
  // live stream is started or stopped directly, without going through startLiveStream or
  // stopLiveStream.
  if (live && live->isSelected()) return start ? startLiveStream() : stopLiveStream();
  if (stored && stored->isSelected()) {
    // Trick play is reset on start and on stop alike, so a later playback does not inherit the old
    // speed.
    property().setTrickPlay(0);
    return start ? startStoredStream() : stopStoredStream();
  }
  if (!live) return kNoObject;
  return start ? live->startLive(true) : live->stopLive();
}

uint32_t ReceiverControl::executeParentalUnlock(CReceiverParentalUnlock* p) {
  const int16_t stored = property().getPin();
  // A negative stored PIN means none has been set, which is reported apart from a wrong PIN
  // (kFailure). The call compares and changes no state.
  if (stored < 0) return kNoObject;
  if (p->pin < 0) return kBadParameter;
  return p->pin == stored ? kOk : kFailure;
}

uint32_t ReceiverControl::executeSdEditContent(CReceiverSdEditContent* p) {
  const bool fs = p->device == 1;
  if (p->device > 1) return kNotSupported;
  if (p->operation > 2) return kNotSupported;
  // Operations 0 (rename) and 2 (write protection) read the title block; deletion (1) does not, so
  // it may come without one.
  if (p->operation != 1 && !p->title) return kBadParameter;
  // The store is refreshed before programIndex is used, and the arguments are checked earlier so
  // that a bad request costs no refresh.
  if ((fs ? pd_.FSRefresh(p->storageType) : pd_.SdRefresh(p->storageType)) != kOk) return kNoObject;
  switch (p->operation) {
    case 2:
      return fs ? pd_.SetFSWriteProtect(p->programIndex, p->storageType, p->title->protect)
                : pd_.SetSdWriteProtect(p->programIndex, p->storageType, p->title->protect);
    case 1:
      return fs ? pd_.DeleteFSProgram(p->programIndex, p->storageType)
                : pd_.DeleteSdProgram(p->programIndex, p->storageType);
    // Only operation 0 gets here, because values above 2 were refused at the top.
    default:
      return fs ? pd_.SetFSNewTitleName(p->programIndex, &p->title->info)
                : pd_.SetSdNewTitleName(p->programIndex, &p->title->info);
  }
}

uint32_t ReceiverControl::executeRecord(CReceiverRecord* p) {
  if (p->device == 0) {
    if (p->storageType != 1 && p->storageType != 2) return kNotSupported;
    if (p->action == 0) {
      if (!p->sdStart) return kBadParameter;
      if (property().getIsOneseg()) {
        const uint16_t selected = property().getServiceId();
        // Gives the requested service the low three bits of the selected one and keeps the rest:
        // 0x0588 with 0x058A selected has a difference of 2 and becomes 0x058A. The caller's start
        // block itself is changed.
        const int diff = (selected & 7) - (p->sdStart->serviceId & 7);
        if (diff != 0) p->sdStart->serviceId = static_cast<uint16_t>(p->sdStart->serviceId + diff);
      }
      int result = 0;
      RDefs_SDRecStartErrorType error = 0;
      const uint32_t r = pd_.StartSdRecord(p->sdStart, &result, p->storageType, &error);
      if (r == kOk) return r;
      // Start errors 2 to 5 map to 0x80000009 to 0x8000000C, so error 4 gives 0x8000000B. Other
      // errors return the device's own result.
      return error >= 2 && error <= 5 ? 0x80000009 + (error - 2) : r;
    }
    if (p->action == 1)
      return p->sdEnd ? pd_.StopSdRecord(p->sdEnd, p->storageType) : kBadParameter;
    return kNotSupported;
  }
  if (p->device == 1) {
    if (p->action == 0) {
      if (p->storageType != 1 && p->storageType != 2) return kNotSupported;
      if (!p->fsStart) return kBadParameter;
      int result = 0;
      RDefs_FSRecStartErrorType error = 0;
      const uint32_t r = pd_.StartFSRecord(p->fsStart, &result, p->storageType, &error);
      if (r == kOk) return r;
      // The FS errors begin at a different base: 2 to 4 give 0x8000000B to 0x8000000D. The same
      // code can thus mean SD error 4 or FS error 2, and a caller needs the device to tell them
      // apart.
      return error >= 2 && error <= 4 ? 0x8000000B + (error - 2) : r;
    }
    if (p->action == 1) return p->fsEnd ? pd_.StopFSRecord(p->fsEnd) : kBadParameter;
    return kNotSupported;
  }
  return kNotSupported;
}

uint32_t ReceiverControl::executeBoardScan(uint32_t action) {
  BoardScanner* board = client_.boardScanner();
  if (!board) return kNotSupported;
  // Both 2 and 3 stop the scan here, unlike the channel scan, which separates cancel from stop.
  if (action == 2 || action == 3) return board->stop();
  if (action != 1) return kBadParameter;
  // Only a start clears the way by cancelling a running stream; stopping must work while the scan
  // itself is running.
  const uint32_t r = prepareScan(1, false);
  return r != kOk ? r : board->start();
}

uint32_t ReceiverControl::getBoard(CReceiverBoard* p) {
  BoardScanner* board = client_.boardScanner();
  if (!board) return kNotSupported;
  if (!p) return kBadParameter;
  CUList list;
  if (list.initialize(true) != 0) return kNotReady;
  const uint32_t r = board->getBoardList(&list);
  if (r != kOk) return r;
  // Cleared after the list has been fetched, so an earlier failure leaves the previous entries in
  // place.
  p->entries.clear();
  // Growing the entries may throw. The handler turns that into kNotReady with no entries, so a
  // caller never sees a half-filled list.
  try {
    for (const CTesselBoardInformation* b :
         zeph::section::listElements<CTesselBoardInformation>(&list)) {
      if (p->entries.size() >= CReceiverBoard::kMaxEntries) break;
      if (!b) continue;
      // The reference holds until the next emplace_back, which may move the entries; it is used
      // within this pass only.
      CReceiverBoard::Entry& e = p->entries.emplace_back();
      e.originalNetworkId = b->original_network_id;
      e.informationId = b->information_id;
      e.informationType = b->information_type;
      // The count is cut to the key array's size before the loop uses it, so a larger number in
      // the board data cannot run past the array.
      e.keyCount = std::min<uint8_t>(b->number_of_keys, CTesselBoardInformation::kMaxKeys);
      for (uint8_t k = 0; k < e.keyCount; ++k) e.keyIds[k] = b->key_id[k];
      // Lengths beyond the record's arrays are cut to them.
      e.titleLength =
          convertText(p->charCode, b->title, std::min<size_t>(b->title_length, sizeof b->title),
                      e.title, sizeof e.title);
      e.textLength =
          convertText(p->charCode, b->text, std::min<size_t>(b->text_length, sizeof b->text),
                      e.text, sizeof e.text);
    }
  } catch (const std::bad_alloc&) {
    p->entries.clear();
    return kNotReady;
  }
  return kOk;
}

// ---- dispatch by kind

uint32_t ReceiverControl::runGet(IReceiverParam* p) {
  // The type number decides which class the record is cast to, so each number must stay paired
  // with its class. Types from 205 up also appear in runSet, mostly with the same record serving
  // both directions.
  switch (p->getType()) {
    case 101:
      return getChannel(as<CReceiverChannel>(p));
    case 106:
      return getAntennaLevel(as<CReceiverAntennaLevel>(p));
    case 107:
      return getProgram(as<CReceiverProgram>(p));
    case 108:
      return getProgramList(as<CReceiverProgramList>(p));
    case 109:
      return getSubtitleInfo(as<CReceiverSubtitleInfo>(p));
    case 110:
      return getTextSuperInfo(as<CReceiverTextSuperInfo>(p));
    case 124:
      return getSdContent(as<CReceiverSdContent>(p));
    case 125:
      return getSdCardInfo(as<CReceiverSdCardInfo>(p));
    case 128:
      return getSdCardLimitedInfo(as<CReceiverSdCardLimitedInfo>(p));
    case 129:
      return getIsBmlDataReceiving(p);
    case 130:
      return getPcr(as<CReceiverPCR>(p));
    case 205:
    case 207:
    case 208:
    case 209:
    case 210:
    case 225:
      return getStored(p);
    case 206:
      return getDualMono(as<CReceiverDualMono>(p));
    case 219:
      return getChannelList(as<CReceiverChannelList>(p));
    case 234:
      return getTunerAdvancedSetting(as<CReceiverTunerAdvancedSetting>(p));
    default:
      return kBadParameter;
  }
}

uint32_t ReceiverControl::runSet(IReceiverParam* p) {
  switch (p->getType()) {
    case 201:
      return setAreaCode(as<CReceiverAreaCode>(p));
    case 205:
    case 225:
      return setComponentEs(p);
    case 206:
      return setDualMono(as<CReceiverDualMono>(p));
    case 207:
    case 208:
      return setCaption(as<IReceiverCaption>(p));
    case 209:
      return setParentalPin(as<CReceiverParentalPin>(p));
    case 210:
      return setParentalAge(as<CReceiverParentalAge>(p));
    case 213:
      return setRemoteControlAccount(p);
    case 217:
      return setSurface(as<CReceiverSurface>(p));
    case 219:
      return setChannelList(as<CReceiverChannelList>(p));
    case 222:
      return setFont(as<CReceiverFont>(p));
    case 223:
      return setSdRootPath(as<CReceiverSdRoot>(p));
    case 232:
      return setSegmentState(as<CReceiverSegmentChange>(p));
    case 234:
      return setTunerAdvancedSetting(as<CReceiverTunerAdvancedSetting>(p));
    case 235:
      return setMute(as<CReceiverMute>(p));
    case 237:
      return setAudioStereoMode(as<CReceiverAudioStereoMode>(p));
    case 238:
      return setMovieQualityImprovement(as<CReceiverMovieQualityImprovement>(p));
    case 239:
      return setAudioDelay(as<CReceiverAudioDelay>(p));
    case 242:
      return setInternalNotify(as<CReceiverInternalNotify>(p));
    case 243:
      return setTunerModule(as<CReceiverTunerModule>(p));
    case 244:
      return setVolume(as<CReceiverVolume>(p));
    case 245:
      return setRootPathList(as<CReceiverRootPathList>(p));
    // These types are recognised but change nothing here; listing them keeps them apart from
    // unknown types, which give kBadParameter.
    case 220:
    case 221:
    case 226:
    case 227:
    case 228:
    case 229:
    case 230:
    case 231:
    case 233:
    case 236:
    case 240:
    case 241:
      return acceptWithoutEffect(p);
    default:
      return kBadParameter;
  }
}

uint32_t ReceiverControl::runExecute(IReceiverParam* p) {
  // Works like runGet and runSet, for actions. Type 327 carries a mode and ends in the same
  // methods as 307 and 309.
  switch (p->getType()) {
    case 301:
      return executeChannelScan(as<CReceiverChannelScan>(p));
    case 304:
      return executeEpgScan(p);
    case 307:
      return executeChannelTune(as<CReceiverChannelTune>(p));
    case 308:
      return executeStreamTransfer(as<CReceiverStreamTransfer>(p));
    case 309:
      return executeSelectChannel(as<CReceiverSelectChannel>(p));
    case 311:
      return executeParentalUnlock(as<CReceiverParentalUnlock>(p));
    case 321:
      return executeSdEditContent(as<CReceiverSdEditContent>(p));
    case 322:
      return executeRecord(as<CReceiverRecord>(p));
    case 327:
      return executeMultipleChannelTune(as<CReceiverMultiplexChannelTune>(p));
    case 328:
      return executeChannelSearch(as<CReceiverChannelSearch>(p));
    case 324:
    case 325:
    case 329:
      return acceptWithoutEffect(p);
    default:
      return kBadParameter;
  }
}
