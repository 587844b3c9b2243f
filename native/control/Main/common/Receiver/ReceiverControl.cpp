/*
 * Drives a broadcast receiver through pd_ and client_ and turns queued engine messages into
 * notices for the application. init brings the parts up in a fixed order and starts the notes
 * last, while term stops the notes before anything else. The note handlers first refresh engine
 * state, such as the component choice, the event service or the channel history, and then pass
 * converted records to the observer. Stream starts and stops are serialised by streamMutex_. A
 * tune request converted here also stores the service id and one-segment flag that later handlers
 * use to find the current channel.
 */
#include "native/control/Main/common/Receiver/ReceiverControl.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "native/control/Main/common/Receiver/ChannelFrequency.h"
#include "native/control/Main/common/Receiver/ReceiverConversion.h"
#include "native/control/tessel/lib/epg/CEPGEvent.h"
#include "native/control/tessel/lib/epg/CEPGParser.h"

using namespace zeph::receiver;

namespace {
constexpr uint32_t kMaxComponents = 32;
// Equals CReceiverChannel::kMaxChannels; the channel and NIT notices cut the current-stream table
// to this many records.
constexpr uint32_t kMaxChannels = 27;

// An event object can be filled without describing a real event, so callers check the presence
// value before using it.
bool isComplete(const CEPGEvent& e) { return e.getPresence() == CEPGEvent::kPresenceEvent; }

// An initialised event to copy engine events into.
std::unique_ptr<CEPGEvent> newEvent() {
  // Gives null both when allocation fails and when initialize reports an error, so callers need
  // just one test.
  std::unique_ptr<CEPGEvent> e(new (std::nothrow) CEPGEvent());
  if (e && e->initialize() != 0) e.reset();
  return e;
}
}  // namespace

ReceiverControl::ReceiverControl(const ReceiverInitParam& param)
    : ReceiverNoteCore(param.fullSegment), initParam_(param) {}

ReceiverControl::~ReceiverControl() {
  // A receiver deleted without term still has its thread and engine objects: end them.
  if (engineUp_) term();
  // Needed even when term did not run, since engineUp_ stays false if pd_ never came up. The
  // history goes after the notes have stopped because notifyChannel uses it.
  stopNotes();
  history_ = HistoryManager::destroyHistoryManager(history_);
}

ReceiverInitParam ReceiverControl::initParam() const {
  // Returns a copy made under the lock, so a caller works on one consistent set of values without
  // holding the mutex.
  std::lock_guard g(initMutex_);
  return initParam_;
}

bool ReceiverControl::isOneSegmentStandard() const { return initParam().standard == 2; }

// The first failing step returns its code and leaves the earlier steps standing; term, or the
// destructor through engineUp_, takes them down.
uint32_t ReceiverControl::init() {
  const ReceiverInitParam param = initParam();
  uint32_t r = pd_.init(param, loader_);
  if (r != kOk) return r;
  // Set as soon as pd_ is up, so a failure in any later step still makes the destructor call term.
  engineUp_ = true;
  if ((r = pd_.addObserver(this)) != kOk) return r;
  IPDLayer* layer = pd_.getPDLayer();
  if (!layer) return kNotReady;  // nothing to hand to the engine
  if ((r = client_.init(layer, this, useProperty_, param)) != kOk) return r;
  if ((r = observer_.addObserver(this, notifyProperty_)) != kOk) return r;
  client_.addObserver(&TesselObserver::staticReceiveNotify, &observer_);
  // term does not destroy the history, so a second init goes on with the same one.
  if (!history_) history_ = HistoryManager::createHistoryManager();
  if (!history_) return kNotReady;
  // Standard 2 gives 0 whatever the segment setting; otherwise fullSegment 0 gives 1 and any other
  // value gives 0.
  property().setIsOneseg(param.standard == 2 ? 0 : param.fullSegment == 0 ? 1 : 0);
  // Comes last so that the handlers find client_, observer_ and history_ ready.
  return startNotes();
}

uint32_t ReceiverControl::term() {
  // The queue closes first: senders never wait on a receiver that is going away.
  stopNotes();
  // The observers are detached before the client and pd_ end, so neither reports to an object that
  // is being taken down. The result is that of pd_.term alone.
  client_.removeObserver(&TesselObserver::staticReceiveNotify, &observer_);
  observer_.removeObserver(this);
  client_.term();
  pd_.removeObserver(this);
  const uint32_t r = pd_.term();
  engineUp_ = false;
  return r;
}

uint32_t ReceiverControl::addObserver(IHollisObserver* o) {
  return ReceiverNoteCore::addObserver(o);
}
uint32_t ReceiverControl::removeObserver(IHollisObserver* o) {
  return ReceiverNoteCore::removeObserver(o);
}

// ---- note handlers

uint32_t ReceiverControl::notifyScanProgress(note_msg_t& m) {
  if (!hasObserver()) return kOk;  // the thread frees the data
  // Types 1 to 3 are the valid ones and become states 0 to 2 in the note.
  if (m.type < 1 || m.type > 3) return kBadParameter;
  const auto* engine = static_cast<const CTesselChannel*>(m.data);
  // param4 counts the engine records in the data block; without a block it is ignored and no
  // channels are reported.
  const uint32_t n = engine ? m.param4 : 0;
  std::vector<IReceiverParam::Channel> records;
  records.reserve(n);
  for (uint32_t i = 0; i < n; ++i) records.push_back(convertChannel(engine[i], 0));
  // Type 3 is the last report of a scan, so the tuning type is set to 0 before the application
  // hears of it.
  if (m.type == 3) onTuningEnded();
  HollisScan note;
  note.state = m.type - 1;
  note.done = m.param1;
  note.total = m.param2;
  note.frequency = m.param3;
  note.channelCount = n;
  // The note points into the local vector, so an observer must copy the records it wants to keep
  // before it returns.
  note.channels = records.empty() ? nullptr : records.data();
  return notifyHollisObserver(&note);
}

// Reads the component list of the active stream, passes it to pd_ and applies the stored component
// choice. The live stream is preferred when both are active. tvCount receives the number of
// components that pass the TV filter, and stays 0 on each early return.
uint32_t ReceiverControl::selectComponent(bool video, uint32_t& tvCount) {
  tvCount = 0;
  LiveRecordStream* live = client_.liveStream();
  StoredStream* stored = client_.storedStream();
  const bool useLive = live && live->isActive();
  if (!useLive && !(stored && stored->isActive())) return kNoObject;
  TesselComponent list[kMaxComponents];
  // Goes in as the room in the list and comes back as the number of components; the clamp below
  // keeps the loop inside the array.
  uint32_t count = kMaxComponents;
  uint32_t r = useLive ? (video ? live->getVideoComponent(list, &count)
                                : live->getAudioComponent(list, &count))
                       : (video ? stored->getVideoComponent(list, &count)
                                : stored->getAudioComponent(list, &count));
  if (r != kOk) return r;
  if (count > kMaxComponents) count = kMaxComponents;
  if (video)
    pd_.setVideoComopnent(list, count);
  else
    pd_.setAudioComopnent(list, count);
  const ReceiverInitParam param = initParam();
  // Each tag is tested by itself, and a non-empty result means it belongs to the TV set. The
  // pointers refer to the local list and keep its order, which is what the stored choice counts
  // by.
  std::vector<const TesselComponent*> tv;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t type = list[i].componentTag;
    if (!extractTvComponents(video ? ComponentKind::Video : ComponentKind::Audio, &type, 1,
                             param.standard, param.fullSegment != 0)
             .empty())
      tv.push_back(&list[i]);
  }
  // A stored choice of 0 makes no selection.
  const uint8_t n = video ? property().getVideoEs() : property().getAudioEs();
  if (!tv.empty() && n != 0) {
    // The choice counts from 1: with two TV components, 2 picks the second, while 3 is out of
    // range and falls back to the first.
    const TesselComponent& c = *tv[n <= tv.size() ? n - 1 : 0];
    if (useLive)
      video ? live->setVideoComponent(c) : live->setAudioComponent(c);
    else
      video ? stored->setVideoComponent(c) : stored->setAudioComponent(c);
  }
  tvCount = static_cast<uint32_t>(tv.size());
  return kOk;
}

uint32_t ReceiverControl::notifyComponentUpdate(const note_msg_t& m) {
  // Stays 0 for types 13 and 14, whose note reports component 2 without a count.
  uint32_t count = 0;
  if (m.type == 11 || m.type == 12) {
    const uint32_t r = selectComponent(m.type == 11, count);
    // kNoObject means that no stream is active; the observer is still told, with a count of 0.
    if (r != kOk && r != kNoObject) return r;
  } else if (m.type == 13 || m.type == 14) {
    // Types 13 and 14 become the caption indexes 0 and 1.
    changeCaptionExistence(m.type - 13, false, m.param1);
  } else {
    return kOk;
  }
  if (!hasObserver()) return kOk;
  HollisComponentCount note;
  note.component = m.type == 11 ? 0 : m.type == 12 ? 1 : 2;
  note.count = count;
  note.segment = segment();
  return notifyHollisObserver(&note);
}

uint32_t ReceiverControl::notifyEventUpdate(const note_msg_t& m) {
  const uint16_t sid = static_cast<uint16_t>(m.param1);
  // Fails with kNoObject when there is neither a live nor a stored stream, and then no notice is
  // sent.
  uint32_t r = updateEITServiceID(sid);
  if (r != kOk) return r;
  LiveRecordStream* live = client_.liveStream();
  ProgramScanner* scanner = client_.programScanner();
  if (live && scanner) {
    auto present = newEvent(), following = newEvent();
    if (!present || !following) return kNotReady;
    // Both the fetch and the presence check must succeed. An event that fails either is passed to
    // the scanner as null, and with neither usable the scanner is not called.
    const bool p = live->getEventInformation(present.get()) && isComplete(*present);
    const bool f = live->getNextEventInformation(following.get()) && isComplete(*following);
    if (p || f)
      scanner->setPFEvent(p ? present.get() : nullptr, f ? following.get() : nullptr, sid);
  }
  // The application learns that the service's present programme changed.
  if (!hasObserver()) return kOk;
  HollisProgramUpdate note;
  note.serviceId = sid;
  note.segment = segment();
  return notifyHollisObserver(&note);
}

uint32_t ReceiverControl::notifyChannel(const note_msg_t&) {
  CTesselChannel current;
  // The service id and one-segment flag stored by the last tune conversion identify the current
  // channel. When the lookup fails, history and current channel stay as they are, but the observer
  // is still sent the table, and the failure is returned.
  const uint32_t r = observer_.getCurrentChannel(property().getServiceId(),
                                                 property().getIsOneseg() != 0, current);
  if (r == kOk) {
    if (history_) history_->selected(&current);
    observer_.setChannel(current);
  }
  if (hasObserver()) {
    std::vector<IReceiverParam::Channel> records;
    uint32_t count = 0;
    // The table is read between getCurrentChannels and unlockCurrentChannels, so it is converted
    // before the release; the unlock is called even when no table came back.
    if (const CTesselChannel* table = observer_.getCurrentChannels(count))
      for (uint32_t i = 0; i < count && i < kMaxChannels; ++i)
        records.push_back(convertChannel(table[i], 0));
    observer_.unlockCurrentChannels();
    HollisChannel note;
    note.channels = records.empty() ? nullptr : records.data();
    note.count = static_cast<uint32_t>(records.size());
    note.segment = segment();
    notifyHollisObserver(&note);
  }
  return r;
}

uint32_t ReceiverControl::notifyNit(const note_msg_t&) {
  CTesselChannel current;
  uint32_t r = observer_.getCurrentChannel(property().getServiceId(), property().getIsOneseg() != 0,
                                           current);
  LiveRecordStream* live = client_.liveStream();
  StoredStream* stored = client_.storedStream();
  // Once the current channel is known, present and following event reception starts for its
  // service, on the live stream if there is one, else on the stored one. With neither the result
  // is kBusy, though the observer is still told.
  if (r == kOk) {
    if (live)
      r = live->startReceiveCurrentNextEventInfo(current.getServiceID());
    else if (stored)
      r = stored->startReceiveCurrentNextEventInfo(current.getServiceID());
    else
      r = kBusy;
  }
  if (!hasObserver()) return r;
  // The engine records are copied out because they are needed after the table is unlocked, both
  // for the conversion and for starting schedule reception below.
  std::vector<CTesselChannel> engine;
  uint32_t count = 0;
  if (const CTesselChannel* table = observer_.getCurrentChannels(count))
    engine.assign(table, table + std::min(count, kMaxChannels));
  observer_.unlockCurrentChannels();
  std::vector<IReceiverParam::Channel> records;
  for (const CTesselChannel& c : engine) records.push_back(convertChannel(c, 0));
  HollisNit note;
  note.channels = records.empty() ? nullptr : records.data();
  note.count = static_cast<uint32_t>(records.size());
  note.segment = segment();
  notifyHollisObserver(&note);
  ProgramScanner* scanner = client_.programScanner();
  // Schedule reception needs a live stream, a scanner and at least one channel, and is skipped in
  // one-segment mode. The isStartedScheduleEvent test keeps a repeated NIT from starting it again.
  if (property().getIsOneseg() == 0 && live && scanner && !live->isStartedScheduleEvent() &&
      !engine.empty())
    live->startReceiveScheduleEventInfo(engine.data(), static_cast<uint32_t>(engine.size()),
                                        scanner);
  return r;
}

uint32_t ReceiverControl::notifyEpg(const note_msg_t& m) {
  if (!hasObserver()) return kOk;
  HollisEpg note;
  note.wave = HollisEpg::waveFromIndex(m.param1);
  // param2 is a transport stream id, and 0 means none was named, which leaves serviceIds empty.
  // Otherwise the wave's channel list is searched for services on that stream.
  if (m.param2 != 0) {
    // Records allocated through setCount are freed when the list leaves this scope, so just the
    // service ids are kept.
    CReceiverChannelList list;
    list.waves = static_cast<uint8_t>(note.wave);
    getChannelList(&list);
    for (uint32_t i = 0; list.channels && i < list.count; ++i)
      if (list.channels[i].transportStreamId == m.param2)
        note.serviceIds.push_back(list.channels[i].serviceId);
  }
  return notifyHollisObserver(&note);
}

uint32_t ReceiverControl::notifyTOT(const note_msg_t& m) {
  // The base handler runs first, then the same param1 goes to the live stream, to pd_ when
  // fullSegment is 1, and to the scanner. The value returned comes from the last of these that
  // ran.
  uint32_t r = ReceiverNoteCore::notifyTOT(m);
  if (LiveRecordStream* live = client_.liveStream()) r = live->setTOT(m.param1);
  if (initParam().fullSegment == 1) r = pd_.SetTOT(m.param1);
  if (ProgramScanner* scanner = client_.programScanner()) r = scanner->setTOT(m.param1);
  return r;
}

void ReceiverControl::onFirstFrameDisplayed() { pd_.SendFirstFrameDisplayed(); }
void ReceiverControl::onMacroblockErrors(uint32_t count) { pd_.SendMBErrorNum(count); }
void ReceiverControl::onTuningEnded() { pd_.SetTunningType(0); }

// ---- streams

uint32_t ReceiverControl::startLiveStream() {
  std::lock_guard g(streamMutex_);
  LiveRecordStream* live = client_.liveStream();
  if (!live) return kNoObject;
  // Drops the channel table of the previous stream, so that a lookup cannot match a service from
  // it.
  observer_.clearCurrentChannels();
  // Standard 2 is tested separately because init sets the one-segment flag to 0 for it.
  const uint32_t r = live->startLive(property().getIsOneseg() != 0 || isOneSegmentStandard());
  if (r != kOk) return r;
  // The stored caption choices are applied once the stream has started, and monitoring begins
  // last; a failed start does neither.
  live->setSubtitle(property().getSubtitle());
  live->setTextSuper(property().getTextSuper());
  pd_.startMonitor();
  return kOk;
}

uint32_t ReceiverControl::stopLiveStream() {
  std::lock_guard g(streamMutex_);
  LiveRecordStream* live = client_.liveStream();
  if (!live) return kBusy;
  const uint32_t r = live->stopLive();
  // Null tells the history that no channel is selected any more; after a failed stop the selection
  // stays.
  if (r == kOk && history_) history_->selected(nullptr);
  return r;
}

uint32_t ReceiverControl::startStoredStream() {
  std::lock_guard g(streamMutex_);
  StoredStream* stored = client_.storedStream();
  if (!stored) return kNoObject;
  // The same order as for the live stream: the old table goes first, and the caption choices
  // follow a successful start.
  observer_.clearCurrentChannels();
  const uint32_t r = stored->start();
  if (r != kOk) return r;
  stored->setSubtitle(property().getSubtitle());
  stored->setTextSuper(property().getTextSuper());
  return kOk;
}

uint32_t ReceiverControl::stopStoredStream() {
  std::lock_guard g(streamMutex_);
  StoredStream* stored = client_.storedStream();
  if (!stored) return kBusy;
  return stored->stop();
}

uint32_t ReceiverControl::updateEITServiceID(uint16_t serviceId) {
  LiveRecordStream* live = client_.liveStream();
  StoredStream* stored = client_.storedStream();
  if (!live && !stored) return kNoObject;
  uint32_t r = kOk;
  // Both streams get the service id when both exist, and the live stream's result is then the one
  // returned.
  if (stored) r = stored->setEITUpdate(serviceId);
  if (live) r = live->setEITUpdate(serviceId);
  return r;
}

// ---- conversions

IReceiverParam::Channel ReceiverControl::convertChannel(const CTesselChannel& c,
                                                        uint32_t charCode) const {
  IReceiverParam::Channel r;
  r.id = 0;  // the engine's records carry no id of their own
  r.frequency = c.getPhysicalFrequency();
  // The channel number is worked out from the frequency, as the engine record is not asked for
  // one.
  r.channelNumber = getChannelNumber(r.frequency);
  r.threeDigitNumber = static_cast<uint16_t>(c.get3DigitalNumber());
  r.branchNumber = static_cast<uint8_t>(c.getBranchNumber());
  r.networkId = c.getNetworkID();
  r.transportStreamId = c.getTransportStreamID();
  r.serviceId = c.getServiceID();
  // Capped at the 12 bytes of the array, so the copy cannot run past it.
  r.affiliationIdCount = std::min<uint8_t>(c.getAffiliationIdNum(), sizeof r.affiliationIds);
  std::memcpy(r.affiliationIds, c.getAffiliationId(), r.affiliationIdCount);
  r.remoteControlKey = static_cast<uint8_t>(c.getRemoteControlNumber());
  r.serviceType = convertServiceType(static_cast<uint32_t>(c.getServiceType()));
  const int32_t standard = initParam().standard == 1 ? 1 : 0;
  // Code 0 converts the text to UTF-16LE, and a failed or empty conversion gives length 0. Codes 1
  // to 3 copy the bytes unchanged, cut to the array: a 50-byte name keeps 42 bytes and has no
  // terminator, so readers must go by the length. Any other code leaves the name empty. Both name
  // arrays have the same size, which lets one limit serve for both.
  auto name = [&](const uint8_t* from, size_t length, uint8_t* to, uint8_t& out) {
    if (charCode == 0) {
      const int32_t n = length ? toUtf16LE(from, length, to, sizeof r.serviceName, standard) : -1;
      out = n > 0 ? static_cast<uint8_t>(n) : 0;
    } else if (charCode <= 3) {
      out = static_cast<uint8_t>(std::min<size_t>(length, sizeof r.serviceName));
      if (out) std::memcpy(to, from, out);
    } else {
      out = 0;
    }
  };
  name(c.getTSName(), c.getTsNameLength(), r.transportStreamName, r.transportStreamNameLength);
  name(c.getServiceName(), c.getServiceNameLength(), r.serviceName, r.serviceNameLength);
  // Records what the names now hold: a request with code 0 is reported as UTF-16LE, and other
  // codes are stored as given.
  r.charCode = charCode == 0 ? IReceiverParam::CHAR_CODE_UTF16LE : charCode;
  return r;
}

uint32_t ReceiverControl::convertChannel(const IReceiverParam::Channel& r,
                                         CTesselChannel& c) const {
  // Starts from an empty engine record. The names are not carried over; the caller gets the
  // record's character code back instead, with 0 standing in for any code above 3.
  c.clear();
  c.setPhysicalFrequency(r.frequency);
  c.set3DigitalNumber(r.threeDigitNumber);
  c.setBranchNumber(r.branchNumber);
  c.setNetworkID(r.networkId);
  c.setTransportStreamID(r.transportStreamId);
  c.setServiceID(r.serviceId);
  // The count comes from the caller's record, so it is limited to the array's 12 entries.
  c.setAffiliationId(r.affiliationIds, std::min<uint32_t>(r.affiliationIdCount, 12));
  c.setRemoteControlNumber(r.remoteControlKey);
  c.setServiceType(static_cast<TesselServiceType>(convertServiceType(r.serviceType)));
  return r.charCode <= 3 ? r.charCode : 0;
}

// Translates the tune form into the engine's selection record. On success it also stores the
// service id and one-segment flag for later channel lookups; an unknown form returns false before
// either property changes.
bool ReceiverControl::convertSelectInfo(const CReceiverChannelTune& t,
                                        TesselChannelSelectInfo& out) {
  const bool full = initParam().fullSegment != 0;
  // Fields that a form does not set keep their defaults.
  out = TesselChannelSelectInfo();
  uint16_t sid = t.serviceId;
  uint8_t oneSeg = full ? 0 : 1;
  switch (t.tuneForm) {
    case 0:
      // Form 0 has its own pair of ids; forms 3 and 7 use the shared ones. In each case the
      // broadcast type follows from the network id.
      sid = t.form0ServiceId;
      out.kind = 1;
      out.broadcastType = static_cast<int32_t>(getBroadcastType(t.form0NetworkId));
      out.key = sid;
      break;
    case 3:
    case 7:
      out.kind = 1;
      out.broadcastType = static_cast<int32_t>(getBroadcastType(t.networkId));
      out.key = sid;
      break;
    case 4:
      // This form names the channel by three-digit and branch number, so there is no service id to
      // store yet.
      sid = 0;
      out.kind = 0;
      out.broadcastType = static_cast<int32_t>(getBroadcastTypeOfWave(t.wave));
      out.key = t.threeDigitNumber;
      out.secondKey = t.branchNumber;
      break;
    case 5:
    case 6:
      out.kind = 3;
      // Form 5 gives a channel number that is turned into a frequency; form 6 already carries the
      // frequency in Hz.
      out.key = t.tuneForm == 5 ? getFrequency(t.channelNumber) : t.frequency;
      // The service id sits in the upper 16 bits: 0x0400 becomes 0x04000000.
      out.secondKey = static_cast<uint32_t>(sid) << 16;
      out.oneSegment = oneSeg;
      break;
    case 8:
      out.kind = 3;
      out.broadcastType = 1;
      out.key = t.frequency;
      out.secondKey = static_cast<uint32_t>(sid) << 16;
      out.oneSegment = 0;
      // Overrides the receiver's segment setting, so the stored flag agrees with the selection
      // record.
      oneSeg = 0;
      break;
    default:
      return false;
  }
  property().setServiceId(sid);
  property().setIsOneseg(oneSeg);
  return true;
}

void ReceiverControl::convertProgram(const CEPGEvent& event, IReceiverParam::Program& p) const {
  CEPGParser parser;
  // A failed parse leaves the programme record untouched.
  if (isError(parser.setEpgEvent(&event))) return;
  // charCode is an input here: the caller sets it before the call, and the texts below are
  // converted to it.
  const uint32_t code = p.charCode;
  const int32_t standard = initParam().standard == 1 ? 1 : 0;
  p.eventId = parser.eventId;
  p.exists = parser.presence == CEPGEvent::kPresenceEvent ? 1 : 0;
  p.start = 0;
  if (parser.startDateTime) p.start = ProgramScanner::secondsOf(*parser.startDateTime);
  // A duration of 1:30:15 becomes 3600 + 1800 + 15 = 5415 seconds; one that is absent becomes 0.
  p.duration = parser.duration
                   ? static_cast<uint32_t>(parser.duration->hour * 3600 +
                                           parser.duration->minute * 60 + parser.duration->second)
                   : 0;
  p.nameLength =
      convertText(code, parser.eventName, parser.eventNameLength, p.name, sizeof p.name, standard);
  // Starts as true, so an event is marked shared only when the parser says it is not the source.
  // The first share entry then supplies the referred ids.
  bool source = true;
  parser.isSourceOfEventShare(&source);
  p.shared = source ? 0 : 1;
  if (!source && parser.eventShareCount > 0 && parser.eventShares) {
    p.referredServiceId = parser.eventShares[0].serviceId;
    p.referredEventId = parser.eventShares[0].eventId;
  }
  p.descriptionLength = convertText(code, parser.text, parser.textLength, p.description,
                                    sizeof p.description, standard);
  // The two genre levels share a byte, the first in the upper four bits: levels 3 and 5 give 0x35.
  for (int i = 0; i < 3; ++i)
    p.genres[i] =
        static_cast<uint8_t>((parser.genreLevel1[i] << 4) | (parser.genreLevel2[i] & 0xF));
  p.freeCA = parser.freeCAMode;
  // The event's own descriptor count decides whether the parsed rating means anything; 0xFF marks
  // its absence.
  p.rating = event.getParentalRatingCount() > 0 ? parser.parentalRating : 0xFF;
  // Only the first video component is reported; without one the type is 0 and the tag 0xFF.
  p.videoPresent = parser.componentCount > 0 && parser.components ? 1 : 0;
  p.videoComponentType = p.videoPresent ? parser.components[0].componentType : 0;
  p.videoComponentTag = p.videoPresent ? parser.components[0].componentTag : 0xFF;
  // Limited to the 8 slots of the audio array; further components are left out.
  p.audioCount = parser.audios ? std::min<uint8_t>(parser.audioCount, 8) : 0;
  for (uint32_t i = 0; i < p.audioCount; ++i) {
    p.audio[i].type = parser.audios[i].componentType;
    p.audio[i].tag = parser.audios[i].componentTag;
  }
  p.captionsPresent = parser.captionCount > 0 && parser.captions ? 1 : 0;
  p.captionLanguageCount = 0;
  // Both slots are reset first, so a reused record keeps no language from an earlier event. Then
  // up to two languages of the first caption entry are taken.
  p.captionLanguages[0] = p.captionLanguages[1] = 0xFFFFFFFF;
  if (p.captionsPresent) {
    p.captionLanguageCount = std::min<uint8_t>(parser.captions[0].numberOfLanguages, 2);
    for (uint32_t i = 0; i < p.captionLanguageCount; ++i)
      p.captionLanguages[i] = parser.captions[0].languageCode[i];
  }
  // Bounded by kMaxItems, the size of the items array.
  p.itemCount = parser.extendedItems ? std::min<uint8_t>(parser.extendedItemCount, 16) : 0;
  for (uint32_t i = 0; i < p.itemCount; ++i) {
    const epgItemInfo_t& item = parser.extendedItems[i];
    // The parser's description is the item's heading and goes to name, while its item field holds
    // the body and goes to text.
    p.items[i].nameLength = convertText(code, item.description, item.descriptionLength,
                                        p.items[i].name, sizeof p.items[i].name, standard);
    p.items[i].textLength = convertText(code, item.item, item.itemLength, p.items[i].text,
                                        sizeof p.items[i].text, standard);
  }
}
