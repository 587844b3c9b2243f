// The requests the model makes of the receiver: channel selection, channel scan, channel lists,
// programme queries, the stream transfer and the settings. Each runs on its caller's thread
// under the receiver lock and answers the receiver's result unchanged.
#include <cstdio>
#include <cstring>

#include "ControlModel.h"
#include "app/common/Log/TQLog.h"
#include "app/common/Model/Channel/ChannelConversion.h"

namespace zeph::app {

namespace {

// Builds a parameter object for each model call, passes it to the receiver's get, set or execute
// through request or setParam, and returns a status. The fallback code given to request is kFailed
// in some methods and kNoReceiver in others, so callers can meet either. Channel switches bracket
// the tune with a will-select and a did-select notice. A scan is started here, but its course
// comes back through notifyByScanProgress, which keeps isChannelScanning_ and feeds the scan
// delegate. The setBml group near the end answers kUnsupported without reaching the receiver.
constexpr uint16_t kTmmNetworkId = 0x200;

// Tuner models that tune by physical channel number.
bool tunesByChannelNumber(const std::string& model) {
  // These are exact whole-name matches: KVL-KR740N, which availableBroadcastType knows, is not
  // among them and is therefore tuned by frequency.
  return model == "KVL-KR740-PL1" || model == "KVL-KR741-PL0" || model == "KVL-KR745-PL1" ||
         model == "ZEPH-QM200";
}

// Twelve terrestrial streams of three services each (two television services and a
// one-segment service), on every third UHF channel from 13 to 46.
std::vector<IReceiverParam::Channel> makeFixedChannels() {
  std::vector<IReceiverParam::Channel> out;
  for (uint32_t i = 0; i < 12; ++i) {
    const uint32_t number = 13 + 3 * i;
    // Channel 13 lies at 473142857 Hz and each channel is 6 MHz wide: i = 2 gives number 19 and
    // 473142857 + 36000000 = 509142857. The highest, channel 46, gives 671142857, which fits in 32
    // bits.
    const uint32_t frequency = 473142857 + (number - 13) * 6000000;
    const auto network = static_cast<uint16_t>(0x7FD0 + i);
    // The key runs from 1 to 12 and builds the three-digit numbers below: key 1 gives 11, 12 and
    // 611, key 12 gives 121, 122 and 721.
    const auto key = static_cast<uint8_t>(i + 1);
    char tsName[32];
    std::snprintf(tsName, sizeof tsName, "テスト局%u", i + 1);
    struct Service {
      uint16_t id;
      uint16_t threeDigit;
      uint8_t type;
      const char* suffix;
    };
    // Service ids step by 8 per stream, so that streams never share one: i = 1 gives 0x408, 0x409
    // and 0x588, and i = 11 gives 0x458, 0x459 and 0x5D8.
    const Service services[] = {
        {static_cast<uint16_t>(0x400 + 8 * i), static_cast<uint16_t>(key * 10 + 1), 1, ""},
        {static_cast<uint16_t>(0x401 + 8 * i), static_cast<uint16_t>(key * 10 + 2), 1, " 2"},
        {static_cast<uint16_t>(0x580 + 8 * i), static_cast<uint16_t>(600 + key * 10 + 1), 192,
         " ワンセグ"},
    };
    for (const Service& s : services) {
      char name[40];
      std::snprintf(name, sizeof name, "放送%u%s", i + 1, s.suffix);
      out.emplace_back(IReceiverParam::CHAR_CODE_UTF8, 0, frequency, number, s.threeDigit, 0,
                       network, network, s.id, s.type, 0, key,
                       reinterpret_cast<const uint8_t*>(tsName), std::strlen(tsName),
                       reinterpret_cast<const uint8_t*>(name), std::strlen(name), nullptr);
    }
  }
  return out;
}

}  // namespace

// ---- channel selection

uint32_t ControlModel::selectChannel(CReceiverSelectChannel& select) {
  // The address of the caller's object is passed, not a copy, so a derived tune parameter keeps
  // its extra fields.
  return request(kFailed, [&](IReceiverControl& r) { return r.execute(&select); });
}

// Chooses the tune form from the network id and the tuner model, then sends one request. The
// did-select notice follows the will-select whatever the receiver answers; a failed setTunerObject
// is the one return that posts neither.
uint32_t ControlModel::switchChannel(const ChannelInfo& info) {
  // This runs before the first notice, so that a failure here does not leave observers with a
  // will-select that no did-select follows.
  if (setTunerObject() != 0) return kFailed;
  uint16_t serviceId = info.serviceId;
  // The receiver picks the stream's default service itself.
  if (info.originalNetworkId != kTmmNetworkId && Channel::isDefaultService(serviceId))
    serviceId = 0;
  TQLog("[ControlModel::switchChannel] ServiceId:PhyNum:phyFreq :0x%x %d %d", serviceId,
        info.phyNumber, info.frequency);
  post(kWillSelectChannelNotification,
       {{"Channel", channelValue(Channel::channelWithChannelInfo(info))}});
  CReceiverSelectChannel select;
  select.serviceId = serviceId;
  // A kTmmNetworkId channel goes by frequency under form 8 on every model, so the tuner's name is
  // asked for only in the other branch.
  if (info.originalNetworkId == kTmmNetworkId) {
    select.tuneForm = 8;
    select.frequency = static_cast<uint32_t>(info.frequency);
  } else {
    std::string model;
    // The status is ignored on purpose of the fallback: a name that could not be read is empty,
    // matches no model and leads to tuning by frequency.
    getTunerModelName(&model);
    if (tunesByChannelNumber(model)) {
      select.tuneForm = 5;
      select.channelNumber = static_cast<uint32_t>(info.phyNumber);
    } else {
      select.tuneForm = 6;
      select.frequency = static_cast<uint32_t>(info.frequency);
    }
  }
  const uint32_t r = selectChannel(select);
  TQLog("[ControlModel::switchChannel] did select channel. err:%d", static_cast<int32_t>(r));
  // This is posted on failure too, so observers must read err, where 0 means success. The status
  // is cast to signed, so a code with its top bit set arrives as a negative number.
  post(kDidSelectChannelNotification,
       {{"Channel", channelValue(Channel::channelWithChannelInfo(info))},
        {"err", static_cast<int32_t>(r)}});
  return r;
}

// Tunes by frequency to channel and, when subChannel has a service id other than 0, to that second
// service in the same request. Both pointers must be set: a caller that wants a single service
// passes a subChannel whose id is 0, not null.
uint32_t ControlModel::switchChannelWithFrequencyOfChannel(const ChannelPtr& channel,
                                                           const ChannelPtr& subChannel,
                                                           bool isOneseg) {
  if (!channel || !subChannel || setTunerObject() != 0) return kFailed;
  // The three ids are cleared before the tune and not restored afterwards, so they are 0 after a
  // failed request as well.
  updatedFSServiceId_ = 0;
  updatedOSServiceId_ = 0;
  updatedMCServiceId_ = 0;
  uint16_t serviceId = channel->serviceId();
  if (channel->isTvService() || channel->isOneseg()) {
    // An id of 0 leaves the choice of service to the receiver. It is sent for the stream's default
    // service and when the channel's kind disagrees with isOneseg: a one-segment channel with
    // isOneseg false sends 0. A channel that is neither television nor one-segment skips this test
    // and keeps its own id.
    if (channel->isOneseg() != isOneseg || channel->isDefaultService()) serviceId = 0;
  }
  const uint16_t subServiceId = subChannel->serviceId();
  TQLog("[ControlModel switchChannelWithFrequency] ServiceId:ServiceIdSub:Freq :%u %u %u",
        serviceId, subServiceId, channel->frequency());
  uint32_t r = 0;
  if (subServiceId != 0) {
    CReceiverMultiplexChannelTune tune;
    tune.tuneForm = 6;
    tune.serviceId = serviceId;
    tune.frequency = channel->frequency();
    tune.mode = 1;
    tune.target = 3;
    tune.secondServiceId = subServiceId;
    // Unlike the notice from switchChannel, this one carries no "Channel" entry, so observers of
    // the will-select must cope without it.
    post(kWillSelectChannelNotification);
    // The multiplex tune goes through the same selectChannel as a plain one, since it is a kind of
    // CReceiverSelectChannel.
    r = selectChannel(tune);
  } else {
    CReceiverSelectChannel select;
    select.tuneForm = 6;
    select.serviceId = serviceId;
    select.frequency = channel->frequency();
    post(kWillSelectChannelNotification);
    r = selectChannel(select);
  }
  TQLog("[ControlModel switchChannelWithFrequency] err=%d", static_cast<int32_t>(r));
  // The channels go out as the caller gave them: "Channel" still has its own service id where the
  // request itself carried 0.
  post(kDidSelectChannelNotification, {{"Channel", channelValue(channel)},
                                       {"ChannelSub", channelValue(subChannel)},
                                       {"isOneseg", isOneseg},
                                       {"err", static_cast<int32_t>(r)}});
  return r;
}

// ---- channel scan

uint32_t ControlModel::setChannelScanDelegate(ScanDelegate* delegate) {
  // No ownership is taken of the delegate. Setting null turns the delegate calls off, as
  // notifyByScanProgress tests the pointer before each one.
  std::lock_guard lock(mutex_);
  scanDelegate_ = delegate;
  return 0;
}

// Copies the pointer under mutex_ and lets the lock go on return, so that the delegate's methods
// run without it and may call back into the model.
ScanDelegate* ControlModel::channelScanDelegate() const {
  std::lock_guard lock(mutex_);
  return scanDelegate_;
}

// Sends the start and the stop of a scan alike: action 1 starts one and 3 ends it. The stops pass
// -1 for the wait and reuse the broadcast type stored by the last channelScan.
uint32_t ControlModel::executeScan(int32_t action, int32_t nitTimeout) {
  const int32_t type = scanningBroadcastType_.load();
  return request(kNoReceiver, [&](IReceiverControl& r) {
    CReceiverChannelScan scan;
    scan.action = static_cast<uint32_t>(action);
    // Only the low eight bits of the type are sent: 9 passes as 9, while 256 would arrive as 0.
    scan.waves = static_cast<uint8_t>(type);
    scan.waitMilliseconds = nitTimeout;
    return r.execute(&scan);
  });
}

// A result of 0 does not make isChannelScanning_ true; the flag waits for the receiver's note with
// state 0.
uint32_t ControlModel::channelScan(int32_t broadcastType, int32_t nitTimeout) {
  TQLog("ENTER channelScan");
  // Kept whatever the result, for the stop requests.
  scanningBroadcastType_ = broadcastType;
  const uint32_t r = executeScan(1, nitTimeout);
  TQLog("EXIT channelScan: 0x%x", r);
  return r;
}

// Sends the same request as abortChannelScan but leaves isChannelScanning_ alone. The finished
// note clears the flag itself before it calls this.
uint32_t ControlModel::finishChannelScan() {
  TQLog("ENTER finishChannelScan");
  const uint32_t r = executeScan(3, -1);
  TQLog("EXIT finishChannelScan: 0x%x", r);
  return r;
}

uint32_t ControlModel::abortChannelScan() {
  TQLog("ENTER abortChannelScan");
  // The flag is cleared before the request and whatever its result, so the model counts as not
  // scanning even when the stop fails.
  isChannelScanning_ = false;
  const uint32_t r = executeScan(3, -1);
  TQLog("EXIT abortChannelScan: 0x%x", r);
  return r;
}

// Turns a scan note from the receiver into flag changes and delegate calls, made on the thread
// that delivers the note. A null note or one of another kind answers kBadNote; an unknown state is
// only logged and answers 0.
uint32_t ControlModel::notifyByScanProgress(const IHollisNote* note) {
  if (!note || note->getType() != HollisScan::kKind) return kBadNote;
  // The kind was checked above, which is what makes this unchecked downcast valid.
  const auto* n = static_cast<const HollisScan*>(note);
  // The strong reference keeps the model alive through the delegate calls. When its last owner has
  // already gone, the note is dropped with 0, not as an error.
  auto self = weak_from_this().lock();
  if (!self) return 0;
  ScanDelegate* delegate = channelScanDelegate();
  {
    // This value lives in an inner block so that it is gone before self is handed to
    // releaseOnMain.
    const foundation::Value model = foundation::Value::fromObject(self);
    switch (n->state) {
      case 0:
        TQLog("HollisScan::BEGAN");
        isChannelScanning_ = true;
        if (delegate) delegate->scanBegan({{"model", model}});
        break;
      // Progress is a fraction of 1: 3 done of 12 gives 0.25. Without the cast to double the
      // integer division would give 0 until the end.
      case 1: {
        TQLog("HollisScan::SCANNING");
        // A total of 0 reports no progress rather than a fraction that is not a number.
        const double progress = n->total ? static_cast<double>(n->done) / n->total : 0.0;
        foundation::Array channels;
        // A null array ends the loop at once, and a record that yields no channel is skipped, so
        // the list can be shorter than channelCount.
        for (uint32_t i = 0; n->channels && i < n->channelCount; ++i)
          if (ChannelPtr c = channelWithReceiverParamChannel(&n->channels[i]))
            channels.push_back(channelValue(c));
        if (delegate)
          delegate->scanScanning(
              {{"progress", progress}, {"channelList", std::move(channels)}, {"model", model}});
        break;
      }
      case 2:
        TQLog("HollisScan::FINISHED");
        isChannelScanning_ = false;
        // The order matters: the flag is already down and the receiver has been told to stop when
        // the delegate hears of the end, so it finds a model that no longer scans. The result of
        // the stop is not looked at.
        finishChannelScan();
        if (delegate) delegate->scanFinished({{"model", model}});
        break;
      default:
        TQLog("HollisScan::default");
        break;
    }
  }
  // The reference is handed over, not dropped here, because dropping the last one would run the
  // model's destructor on the notifying thread.
  releaseOnMain(std::move(self));
  return 0;
}

// ---- channel lists

uint32_t ControlModel::getChannelList(CReceiverChannelList* list) const {
  if (!list) return kFailed;
  const uint32_t r = request(kFailed, [&](IReceiverControl& rc) { return rc.get(list); });
  // Here and in getLastChannel each receiver error becomes kFailed, so the caller learns that the
  // query failed but not why.
  return r == 0 ? 0 : kFailed;
}

uint32_t ControlModel::getLastChannel(CReceiverChannel* channel) const {
  if (!channel) return kFailed;
  const uint32_t r = request(kFailed, [&](IReceiverControl& rc) { return rc.get(channel); });
  return r == 0 ? 0 : kFailed;
}

// With null records or a count of 0 or less the list stays as constructed, and the request is
// still sent.
uint32_t ControlModel::setChannelList(const IReceiverParam::Channel* records, int32_t count) {
  CReceiverChannelList list;
  list.waves = IReceiverParam::BROADCAST_WAVE_TERRESTRIAL;
  if (records && count > 0) {
    list.setCount(static_cast<uint32_t>(count));
    // The array made by setCount is tested on each pass, so nothing is copied when it is null.
    for (int32_t i = 0; list.channels && i < count; ++i) list.channels[i] = records[i];
  }
  return request(kNoReceiver, [&](IReceiverControl& rc) { return rc.set(&list); });
}

uint32_t ControlModel::getFixedChannelList(const IReceiverParam::Channel** records,
                                           int32_t* count) const {
  if (!records || !count) return kFailed;
  // The 12 x 3 = 36 records are built on the first call, once even when threads race for it, and
  // last as long as the process. The caller receives a pointer into them and must not free it.
  static const std::vector<IReceiverParam::Channel> fixed = makeFixedChannels();
  *records = fixed.data();
  *count = static_cast<int32_t>(fixed.size());
  return 0;
}

// Does nothing with its arguments; scan progress reaches the delegate through
// notifyByScanProgress.
void ControlModel::setScanProgressValue(double, const IReceiverParam::Channel*, int32_t) {}

// ---- programmes

uint32_t ControlModel::getNowWatchingProgramInfo(IReceiverParam::Program* program,
                                                 int16_t* nextEventId, const bool* isOneSeg) const {
  auto pg = std::make_unique<CReceiverProgram>();  // large: not on the stack
  pg->charCode = IReceiverParam::CHAR_CODE_UTF16LE;
  // The parameter takes a pointer, so three cases reach the receiver: null when the caller states
  // no choice, else the address of a 0 or a 1. The flag lives in this frame, which outlasts the
  // request.
  const uint8_t flag = isOneSeg && *isOneSeg ? 1 : 0;
  pg->oneSegment = isOneSeg ? &flag : nullptr;
  // The fallback of request could also be a receiver's own answer; this flag tells the two apart,
  // so that the right error is logged.
  bool asked = false;
  const uint32_t r = request(kFailed, [&](IReceiverControl& rc) {
    asked = true;
    return rc.get(pg.get());
  });
  if (!asked) {
    TQLog("getEventInfo error. receiverControl_ == NULL");
    return kFailed;
  }
  if (r != 0) {
    TQLog("getEventInfo error. receiverControl_->get(&pg) failed. %x", r);
    return kFailed;
  }
  // The receiver lists the following event second; 0xFFFF without one.
  if (nextEventId)
    *nextEventId = static_cast<int16_t>(pg->count > 1 ? pg->programs[1].eventId : 0xFFFF);
  if (program) *program = pg->programs[0];
  return 0;
}

// Hands over the whole record, not just the first programme as getNowWatchingProgramInfo does. The
// caller's pointer is replaced only on success, so an earlier record survives a failed call.
uint32_t ControlModel::getProgramInfo(std::unique_ptr<CReceiverProgram>* program,
                                      const bool* isOneSeg) const {
  if (!program) return kFailed;
  auto pg = std::make_unique<CReceiverProgram>();
  pg->charCode = IReceiverParam::CHAR_CODE_UTF16LE;
  const uint8_t flag = isOneSeg && *isOneSeg ? 1 : 0;
  pg->oneSegment = isOneSeg ? &flag : nullptr;
  const uint32_t r = request(kFailed, [&](IReceiverControl& rc) { return rc.get(pg.get()); });
  pg->oneSegment = nullptr;  // the flag is this call's
  if (r != 0) return kFailed;
  *program = std::move(pg);
  return 0;
}

// Goes round request on purpose of not waiting: it takes the receiver lock shared, and only if
// that is possible at once. A caller must therefore expect kFailed while another request holds the
// lock and simply ask again.
uint32_t ControlModel::getPcr(uint64_t* pcr) const {
  if (!pcr) return kFailed;
  CReceiverPCR param;
  std::shared_lock shared(receiverLock_, std::try_to_lock);
  // Ownership is tested first, since receiverControl_ may be read only once the lock is held.
  if (!shared.owns_lock() || !receiverControl_) return kFailed;
  if (receiverControl_->get(&param) != 0) return kFailed;
  *pcr = param.pcr;
  return 0;
}

// ---- stream transfer

uint32_t ControlModel::startPreview() {
  return request(kFailed, [](IReceiverControl& rc) {
    CReceiverStreamTransfer transfer;
    // Action 1 starts the transfer and the 3 in stopPreviewUnlocked ends it, the same pair that
    // executeScan is given.
    transfer.action = 1;
    return rc.execute(&transfer);
  });
}

// Takes no lock and tests nothing: the caller must already hold the receiver lock and pass a
// receiver that is not null, as stopPreview does from inside request.
uint32_t ControlModel::stopPreviewUnlocked(IReceiverControl* receiver) {
  CReceiverStreamTransfer transfer;
  transfer.action = 3;
  return receiver->execute(&transfer);
}

uint32_t ControlModel::stopPreview() {
  const uint32_t r =
      request(kFailed, [&](IReceiverControl& rc) { return stopPreviewUnlocked(&rc); });
  // Posted after request has returned, so observers run outside the receiver lock and can make
  // requests of their own. A failed stop posts nothing.
  if (r == 0) post(ControlModelDidStopPreviewNotification);
  return r;
}

// ---- settings

namespace {
// Makes a default Param inside withReceiver, lets fill set its fields and passes it to the
// receiver's set. Fields that fill leaves alone keep their defaults, and p ends with the call. The
// setters choose the noReceiver code themselves, kNoReceiver or kFailed, so keep each one's choice
// when changing it.
template <class Param, class Fill>
uint32_t setParam(const ControlModel& model, uint32_t noReceiver, Fill fill) {
  return model.withReceiver(
      [&](IReceiverControl& rc) {
        Param p;
        fill(p);
        return rc.set(&p);
      },
      noReceiver);
}
}  // namespace

uint32_t ControlModel::setAreaCode(uint8_t areaCode) {
  return setParam<CReceiverAreaCode>(*this, kNoReceiver, [&](auto& p) { p.areaCode = areaCode; });
}

uint32_t ControlModel::setSegmentChange(int32_t state, bool isManual) {
  return setParam<CReceiverSegmentChange>(*this, kNoReceiver, [&](auto& p) {
    p.state = state;
    p.suspend = isManual ? 1 : 0;
  });
}

uint32_t ControlModel::setMute(bool mute, int32_t muteSegment) {
  return setParam<CReceiverMute>(*this, kNoReceiver, [&](auto& p) {
    p.mute = mute ? 1 : 0;
    // The segment is cast without a range test: -1 would reach the receiver as 0xFFFFFFFF.
    p.output = static_cast<uint32_t>(muteSegment);
  });
}

uint32_t ControlModel::setAudioDelay(int32_t delay) {
  return setParam<CReceiverAudioDelay>(*this, kNoReceiver, [&](auto& p) { p.delay = delay; });
}

uint32_t ControlModel::setVolume(float volume, int32_t segment) {
  return setParam<CReceiverVolume>(*this, kNoReceiver, [&](auto& p) {
    // The volume is passed on without clamping, so its range is the caller's to keep.
    p.volume = volume;
    p.output = static_cast<uint32_t>(segment);
  });
}

uint32_t ControlModel::setFont(int32_t fontKind, const char* fontPath) {
  return setParam<CReceiverFont>(*this, kNoReceiver, [&](auto& p) {
    p.fontKind = static_cast<uint32_t>(fontKind);
    // The caller must keep the path valid until the call returns.
    p.path = fontPath;
  });
}

// The three arguments are ignored, yet an empty parameter still goes to the receiver, whose status
// is the answer.
uint32_t ControlModel::setFilePath(int32_t, const char*, uint32_t) {
  // The receivers' file-path setting carries no fields.
  return setParam<CReceiverFilePath>(*this, kNoReceiver, [](auto&) {});
}

// The four output-position setters below fill a surface and end here, so they all answer kFailed
// without a receiver.
uint32_t ControlModel::setSurface(CReceiverSurface& surface) {
  return request(kFailed, [&](IReceiverControl& rc) { return rc.set(&surface); });
}

uint32_t ControlModel::setVideoOutputPosition(void* surface, RectPoint inCropRect,
                                              RectPoint dstPosition, RectPoint outCropRect,
                                              int32_t angle, bool isOneseg) {
  CReceiverSurface s;
  s.surfaceType = isOneseg ? SURFACE_TYPE_VIDEO_2 : SURFACE_TYPE_VIDEO;
  s.output = surface;
  s.inCrop = inCropRect;
  s.destination = dstPosition;
  s.outCrop = outCropRect;
  // The angle is narrowed to sixteen bits, so it must lie between -32768 and 32767.
  s.angle = static_cast<int16_t>(angle);
  return setSurface(s);
}

uint32_t ControlModel::setFullsegSubtitleOutputPosition(void* surface, RectPoint dstPosition,
                                                        int32_t captionLayout) {
  CReceiverSurface s;
  s.surfaceType = SURFACE_TYPE_FULLSEG_CAPTION;
  s.output = surface;
  // Captions use a destination field of their own; destination and the two crops, which the video
  // setter fills, stay at their defaults.
  s.captionDestination = dstPosition;
  // The cast checks nothing, so captionLayout must already be a value of CaptionLayout.
  s.layout = static_cast<CaptionLayout>(captionLayout);
  return setSurface(s);
}

uint32_t ControlModel::setFullsegTextSuperOutputPosition(void* surface, RectPoint dstPosition,
                                                         int32_t captionLayout) {
  CReceiverSurface s;
  s.surfaceType = SURFACE_TYPE_FULLSEG_SUPERIMPOSE;
  s.output = surface;
  s.captionDestination = dstPosition;
  s.layout = static_cast<CaptionLayout>(captionLayout);
  return setSurface(s);
}

uint32_t ControlModel::setOnesegSubtitleOutputPosition(void* surface, RectPoint dstPosition,
                                                       int32_t captionLayout,
                                                       uint32_t backgroundColor,
                                                       uint32_t backgroundColorEmpty) {
  CReceiverSurface s;
  s.surfaceType = SURFACE_TYPE_ONESEG_CAPTION;
  s.output = surface;
  s.captionDestination = dstPosition;
  s.layout = static_cast<CaptionLayout>(captionLayout);
  // Only the one-segment caption gets background colours; the two full-segment setters above leave
  // these fields at their defaults.
  s.backgroundColour = backgroundColor;
  s.backgroundColourEmpty = backgroundColorEmpty;
  return setSurface(s);
}

// The index is cut to eight bits, here and for audio: 1 passes as 1, while 256 would select 0.
uint32_t ControlModel::setPlayEsIndexOnMultiVideoEs(int32_t index) {
  return setParam<CReceiverVideoEs>(*this, kNoReceiver,
                                    [&](auto& p) { p.component = static_cast<uint8_t>(index); });
}

uint32_t ControlModel::setPlayEsIndexOnMultiAudioEs(int32_t index) {
  return setParam<CReceiverAudioEs>(*this, kNoReceiver,
                                    [&](auto& p) { p.component = static_cast<uint8_t>(index); });
}

uint32_t ControlModel::setDualMonoMode(int32_t mode) {
  return setParam<CReceiverDualMono>(*this, kNoReceiver,
                                     [&](auto& p) { p.output = static_cast<DualMonoType>(mode); });
}

uint32_t ControlModel::setSubtitleSetting(int32_t setting) {
  return setParam<CReceiverSubtitle>(*this, kFailed,
                                     [&](auto& p) { p.choice = static_cast<uint8_t>(setting); });
}

uint32_t ControlModel::setTextSuperSetting(int32_t setting) {
  return setParam<CReceiverTextSuper>(*this, kFailed,
                                      [&](auto& p) { p.choice = static_cast<uint8_t>(setting); });
}

// The receiver fills the caller's object directly and its own code is returned, not folded into
// kFailed as in getChannelList.
uint32_t ControlModel::getSubtitleInfo(CReceiverSubtitleInfo* info) const {
  if (!info) return kFailed;
  return request(kFailed, [&](IReceiverControl& rc) { return rc.get(info); });
}

uint32_t ControlModel::getTextSuperInfo(CReceiverTextSuperInfo* info) const {
  if (!info) return kFailed;
  return request(kFailed, [&](IReceiverControl& rc) { return rc.get(info); });
}

uint32_t ControlModel::setAudioStereoMode(CReceiverAudioStereoMode* mode) {
  if (!mode) return kFailed;
  return request(kFailed, [&](IReceiverControl& rc) { return rc.set(mode); });
}

uint32_t ControlModel::setMovieQualityImprovement(CReceiverMovieQualityImprovement* improvement) {
  if (!improvement) return kFailed;
  return request(kFailed, [&](IReceiverControl& rc) { return rc.set(improvement); });
}

uint32_t ControlModel::setParentalPin(int16_t pin) {
  return setParam<CReceiverParentalPin>(*this, kFailed, [&](auto& p) { p.pin = pin; });
}

uint32_t ControlModel::getParentalPin(int16_t* pin) const {
  CReceiverParentalPin p;
  // The same -1 that clearParentalPin stores, so a field the receiver leaves untouched reads as no
  // PIN.
  p.pin = -1;
  const uint32_t r = request(kFailed, [&](IReceiverControl& rc) { return rc.get(&p); });
  // The caller's value is written only on success. A null pin is allowed and still returns the
  // status of the query.
  if (r == 0 && pin) *pin = p.pin;
  return r;
}

// Clearing is an ordinary set with -1, so -1 cannot serve as a PIN.
uint32_t ControlModel::clearParentalPin() {
  return setParam<CReceiverParentalPin>(*this, kFailed, [](auto& p) { p.pin = -1; });
}

uint32_t ControlModel::setParentalAge(int8_t age) {
  return setParam<CReceiverParentalAge>(*this, kNoReceiver, [&](auto& p) { p.age = age; });
}

uint32_t ControlModel::getParentalAge(int8_t* age) const {
  CReceiverParentalAge p;
  p.age = -1;  // 255: none
  const uint32_t r = request(kNoReceiver, [&](IReceiverControl& rc) { return rc.get(&p); });
  if (r == 0 && age) *age = p.age;
  return r;
}

uint32_t ControlModel::clearParentalAge() {
  return setParam<CReceiverParentalAge>(*this, kFailed, [](auto& p) { p.age = -1; });
}

uint32_t ControlModel::unlockParental(int16_t pin) {
  const uint32_t r = request(kNoReceiver, [&](IReceiverControl& rc) {
    CReceiverParentalUnlock unlock;
    unlock.pin = pin;
    return rc.execute(&unlock);
  });
  // Set only once the receiver has accepted the PIN. A refused PIN leaves the flag as it was, so
  // an earlier unlock stays in force here.
  if (r == 0) parentalUnlocked_ = true;
  return r;
}

// ---- requests this system does not offer

uint32_t ControlModel::setBml(int32_t) { return kUnsupported; }
uint32_t ControlModel::setBmlKey(int32_t) { return kUnsupported; }
uint32_t ControlModel::setBmlTouch(int32_t, int32_t, int32_t) { return kUnsupported; }
uint32_t ControlModel::setBmlTvLinkRegistration(int32_t) { return kUnsupported; }
uint32_t ControlModel::setBmlActionFromTvLink(int32_t, int32_t, const char*, uint16_t, uint16_t,
                                              const uint8_t*, bool) {
  return kUnsupported;
}
uint32_t ControlModel::setBmlConfirm(int32_t, bool) { return kUnsupported; }
uint32_t ControlModel::setBmlCurrentPosition(int32_t, int32_t, int32_t, int32_t, int32_t, bool) {
  return kUnsupported;
}
uint32_t ControlModel::setBmlInputText(const char*, int32_t) { return kUnsupported; }
uint32_t ControlModel::setBmlRamAudio() { return kUnsupported; }
uint32_t ControlModel::setBmlAuthorization(int32_t, const char*, const char*) {
  return kUnsupported;
}
// The int32_t pointer is not written, so a caller must check the status before reading through it.
uint32_t ControlModel::executeBmlOperateRam(int32_t, const uint8_t*, const uint16_t*, int32_t*) {
  return kUnsupported;
}
uint32_t ControlModel::setBmlOutputPosition(void*, RectPoint, RectPoint, RectPoint, int32_t, bool) {
  return kUnsupported;
}
uint32_t ControlModel::setBmlFirstRequiredInfo(const char*, const char*, const char*, const char*,
                                               const char*, bool) {
  return kUnsupported;
}
uint32_t ControlModel::setStoragePath(const char*, const char*) { return kUnsupported; }
uint32_t ControlModel::deleteNvram(int32_t, const uint16_t*) { return kUnsupported; }

}  // namespace zeph::app
