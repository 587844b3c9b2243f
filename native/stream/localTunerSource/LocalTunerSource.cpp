/*
 * Answers tuning, status and stream calls from one UsbTuner and turns its status codes into stream
 * results. LocalTuner forwards the receiver's calls to the source it holds; LocalTunerSource
 * supplies the defaults, and LocalTunerSourceUsb does the work on the tuner. The USB source
 * initialises the tuner on first use and guards its own state with mutex_, which it releases
 * before tuning, starting, stopping or reading. A transport has to be set before tuning can
 * succeed, and GetStream refuses to read until StartStreaming has succeeded.
 */
#include "LocalTunerSource.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "native/stream/src/Stream/SourceReader.h"
#include "native/stream/src/Stream/StreamResult.h"

namespace {

constexpr uint32_t kOk = MakeStreamSuccess(kStreamFacilitySource, kStreamCodeOk);
constexpr uint32_t kNotSupported = MakeStreamError(kStreamFacilitySource, kStreamCodeNotSupported);
constexpr uint32_t kNoInterface = MakeStreamError(kStreamFacilitySource, kStreamCodeNoInterface);
constexpr uint32_t kBadArgument = MakeStreamError(kStreamFacilitySource, kStreamCodeBadArgument);
constexpr uint32_t kWrongState = MakeStreamError(kStreamFacilitySource, kStreamCodeWrongState);
constexpr uint32_t kFailure = MakeStreamError(kStreamFacilitySource, kStreamCodeFailure);
// An error result that carries the Ok code, so it is distinct from kOk.
constexpr uint32_t kNoExternalAntenna = MakeStreamError(kStreamFacilitySource, kStreamCodeOk);

// Callers start their level with this value, so a level the tuner leaves unwritten counts as
// missing.
constexpr char kLevelNotAvailable = 127;
// The smallest buffer the sensitivity report is written into (the receiver passes 1,024).
constexpr uint32_t kSensitivityMinimum = 73;

bool sameGuid(GUID const& a, GUID const& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// Six significant digits without trailing zeros: 2.75 gives "2.75" and 0.00001234 gives
// "1.234e-05". The longest such text fits easily in 32 bytes.
std::string rateText(double rate) {
  if (rate < 0) return "-";  // the stick counted nothing on that layer
  char text[32];
  std::snprintf(text, sizeof text, "%g", rate);
  return text;
}

}  // namespace

namespace zeph::stream {

ILocalTunerInfo tunerInfoOf(char level, const INativeTransport::ErrorRate& ber,
                            const INativeTransport::ErrorRate& per) {
  ILocalTunerInfo info;
  // The signed cast keeps negative levels negative on platforms where plain char is unsigned.
  info.raw_level = static_cast<signed char>(level);
  // The conversion drops the fraction, so 2.75 becomes 2, while a rate of -1 stays -1.
  info.bit_error_rate = static_cast<int32_t>(ber.layerB);
  info.packet_error_rate = static_cast<int32_t>(per.layerB);
  // A level of 36 gives 3 * 36 - 10 = 98, 3 gives -1 and is raised to 0, and 37 gives 101 and is
  // cut to 100. The missing level needs its own case, because 127 would otherwise show as a full
  // 100.
  info.signal_level =
      info.raw_level == kLevelNotAvailable ? 0 : std::clamp(3 * info.raw_level - 10, 0, 100);
  return info;
}

}  // namespace zeph::stream

// ---- LocalTunerSource ----

LocalTunerSource::LocalTunerSource() { mutex_.Initialize(); }

LocalTunerSource* LocalTunerSource::CreateInstance() {
  return new (std::nothrow) LocalTunerSourceUsb();
}

// The two interfaces are separate bases with their own addresses, so each cast must name the
// interface asked for before the pointer becomes void*. The caller owns the added reference and
// has to release it. For an unknown iid the out pointer is left as it was.
uint32_t LocalTunerSource::QueryInterface(GUID const& iid, void** out) {
  if (out == nullptr) return kBadArgument;
  if (sameGuid(iid, IID_ILocalTunerSource)) {
    *out = static_cast<ILocalTunerSource*>(this);
  } else if (sameGuid(iid, IID_IStreamSource)) {
    *out = static_cast<IStreamSource*>(this);
  } else {
    return kNoInterface;
  }
  AddRef();
  return kOk;
}

uint32_t LocalTunerSource::ChangeSegment(TunerSegment, int32_t) { return kOk; }

// Gets the level through the virtual GetTunerInfo, so the subclass supplies the figure. On failure
// *level keeps its former value.
uint32_t LocalTunerSource::GetSignalLevel(uint32_t* level) {
  if (level == nullptr) return kBadArgument;
  ILocalTunerInfo info;
  const uint32_t r = GetTunerInfo(&info);
  if (IsStreamSuccess(r)) *level = static_cast<uint32_t>(info.signal_level);
  return r;
}

// Only records the values; LocalTunerSourceUsb overrides this with the call that really tunes.
uint32_t LocalTunerSource::SetChannel(ILocalTunerChannelMode, int32_t channel, bool flag, int32_t) {
  KvlThreadLib::AutoLock lock(mutex_);
  channel_ = channel;
  flag_ = flag;
  return kOk;
}

// The switches from here to GetExtLNA are refused, and the two getters leave their output
// untouched.
uint32_t LocalTunerSource::SetRS(bool) { return kNotSupported; }
uint32_t LocalTunerSource::SetLog(bool) { return kNotSupported; }
uint32_t LocalTunerSource::SetAntenna(ILocalTunerAntennaType) { return kNotSupported; }
uint32_t LocalTunerSource::GetAntenna(ILocalTunerAntennaType*) { return kNotSupported; }
uint32_t LocalTunerSource::SetExtLNA(ILocalTunerLNAMode) { return kNotSupported; }
uint32_t LocalTunerSource::GetExtLNA(ILocalTunerLNAMode*) { return kNotSupported; }

uint32_t LocalTunerSource::SetMainSegmentMode(bool main) {
  KvlThreadLib::AutoLock lock(mutex_);
  main_segment_ = main;
  return kOk;
}

uint32_t LocalTunerSource::EnableTsXfer(bool on) {
  KvlThreadLib::AutoLock lock(mutex_);
  ts_xfer_ = on;
  return kOk;
}

// The answer is written even though the result is an error, so *exists is valid whenever the
// pointer was not null.
uint32_t LocalTunerSource::GetExternalAntennaExisting(bool* exists) {
  if (exists == nullptr) return kBadArgument;
  *exists = false;
  return kNoExternalAntenna;
}

bool LocalTunerSource::IsStreamSourceSupported(StreamLayerMode) { return true; }

// Success does not promise a usable handle: driver_handle_ starts as null and callers have to test
// what they get.
uint32_t LocalTunerSource::GetTunerDriverHandle(void** handle) {
  if (handle == nullptr) return kBadArgument;
  KvlThreadLib::AutoLock lock(mutex_);
  *handle = driver_handle_;
  return kOk;
}

// Defaults for a source without a tuner: setup and stop succeed with nothing to do, while reading
// and starting are refused. The USB source replaces all of these but SetCallBack, which accepts a
// callback without keeping it.
uint32_t LocalTunerSource::Init() { return kOk; }
uint32_t LocalTunerSource::Terminate() { return kOk; }
uint32_t LocalTunerSource::SetCallBack(StreamLayerEventCallback, void*) { return kOk; }
uint32_t LocalTunerSource::GetStream(uint8_t*, uint32_t, uint32_t*, void*) { return kNotSupported; }
uint32_t LocalTunerSource::StartStreaming() { return kNotSupported; }
uint32_t LocalTunerSource::StopStreaming() { return kOk; }

// ---- LocalTunerSourceUsb ----

LocalTunerSourceUsb::~LocalTunerSourceUsb() { Terminate(); }

// Call with mutex_ held. Init locks it a second time, which works only because the mutex is
// recursive.
uint32_t LocalTunerSourceUsb::prepareLocked() { return initialised_ ? kOk : Init(); }

// Repeated calls reach the tuner once; only after Terminate does Init set it up again.
uint32_t LocalTunerSourceUsb::Init() {
  KvlThreadLib::AutoLock lock(mutex_);
  if (!initialised_) {
    tuner_.Init();
    initialised_ = true;
  }
  return kOk;
}

uint32_t LocalTunerSourceUsb::Terminate() {
  KvlThreadLib::AutoLock lock(mutex_);
  if (initialised_) {
    tuner_.Terminate();
    initialised_ = false;
  }
  return kOk;
}

// A cast from void* adjusts nothing, so the caller must pass a pointer that was converted from
// INativeTransport* itself, not from a derived type. The result is a plain 0, not kOk.
uint32_t LocalTunerSourceUsb::SetTunerOptionalObject(void* tuner) {
  tuner_.setUsbConnection(static_cast<INativeTransport*>(tuner));
  return 0;
}

int LocalTunerSourceUsb::tunerState(bool* sync, char* level, short* cn,
                                    INativeTransport::ErrorRate* ber,
                                    INativeTransport::ErrorRate* per) {
  return tuner_.GetTunerState(sync, level, cn, ber, per);
}

// A sync flag without a level is not reported: either a failed query or a missing level gives
// kBadArgument and leaves *state alone.
uint32_t LocalTunerSourceUsb::GetSyncState(int32_t* state) {
  KvlThreadLib::AutoLock lock(mutex_);
  const uint32_t prepared = prepareLocked();
  if (!IsStreamSuccess(prepared)) return prepared;
  if (state == nullptr) return kBadArgument;
  bool sync = false;
  char level = kLevelNotAvailable;
  if (tunerState(&sync, &level, nullptr, nullptr, nullptr) != UsbTuner::kOk ||
      level == kLevelNotAvailable)
    return kBadArgument;
  *state = sync ? 1 : 0;
  return kOk;
}

// The record is filled even when the query fails, from the starting values and whatever the tuner
// wrote. With the level still at 127 signal_level is then 0, so callers must go by the result.
uint32_t LocalTunerSourceUsb::GetTunerInfo(ILocalTunerInfo* info) {
  {
    KvlThreadLib::AutoLock lock(mutex_);
    const uint32_t prepared = prepareLocked();
    if (!IsStreamSuccess(prepared)) return prepared;
  }
  if (info == nullptr) return kBadArgument;
  bool sync = false;
  char level = kLevelNotAvailable;
  short cn = 0;
  INativeTransport::ErrorRate ber, per;
  const int status = tunerState(&sync, &level, &cn, &ber, &per);
  *info = zeph::stream::tunerInfoOf(level, ber, per);
  return status == UsbTuner::kOk ? kOk : kBadArgument;
}

// The channel number is ignored and the frequency alone selects the station. The caller's flag
// reaches the tuner negated.
uint32_t LocalTunerSourceUsb::SetChannel(ILocalTunerChannelMode mode, int32_t, bool flag,
                                         int32_t frequency) {
  {
    KvlThreadLib::AutoLock lock(mutex_);
    const uint32_t prepared = prepareLocked();
    if (!IsStreamSuccess(prepared)) return prepared;
    packet_size_ = tuner_.GetPacketSize();
  }
  // Tuning waits for the stick: readers must not wait for it too, so the lock is free here.
  const int status =
      tuner_.SetChannel(static_cast<uint32_t>(frequency), mode == kTunerChannelScan, !flag);
  if (status == UsbTuner::kNoTransport) return kWrongState;  // nothing was tuned
  if (status != UsbTuner::kOk) return kBadArgument;
  // The lock is taken again only to record a successful tuning; after a failure frequency_ and
  // flag_ still describe the last one that worked.
  KvlThreadLib::AutoLock lock(mutex_);
  frequency_ = static_cast<uint32_t>(frequency);
  flag_ = flag;
  return kOk;
}

// Writes one "name:value" line per figure and a closing zero, which *length includes. A locked
// tuner with level 40 and cn 180 gives LOCK:1, MER:180 and RSSI:40.
uint32_t LocalTunerSourceUsb::GetReceivingSensitivityInfo(uint32_t size, uint8_t* buffer,
                                                          uint32_t* length) {
  {
    KvlThreadLib::AutoLock lock(mutex_);
    const uint32_t prepared = prepareLocked();
    if (!IsStreamSuccess(prepared)) return prepared;
  }
  if (size == 0 || buffer == nullptr || length == nullptr) return kBadArgument;
  // The buffer doubles as a mailbox: a non-zero first byte with a zero later on means a report is
  // still waiting. The caller sets the first byte to 0 to ask for a new one, so the buffer must be
  // initialised before the first call.
  if (buffer[0] != 0 && std::memchr(buffer, 0, size) != nullptr) {
    *length = 0;  // the caller has not taken the last report yet
    return kOk;
  }
  if (size < kSensitivityMinimum) return kBadArgument;

  // The stick's own figures; "-" for what it does not report.
  bool sync = false;
  char level = kLevelNotAvailable;
  short cn = 0;
  INativeTransport::ErrorRate ber, per;
  const bool known = tunerState(&sync, &level, &cn, &ber, &per) == UsbTuner::kOk;
  // MER depends on the level too: without a valid level the cn value is not shown, even if the
  // query succeeded.
  const bool haveLevel = known && level != kLevelNotAvailable;
  const std::string lock = known ? std::to_string(sync ? 1 : 0) : "-";
  const std::string mer = haveLevel ? std::to_string(cn) : "-";
  const std::string rssi = haveLevel ? std::to_string(static_cast<signed char>(level)) : "-";
  const std::string text = "LOCK:" + lock + "\nMER:" + mer +
                           "\nBER:" + (known ? rateText(ber.layerB) : "-") +
                           "\nErr:-\nPER:" + (known ? rateText(per.layerB) : "-") +
                           "\nRFLNA:-\nDAGC:-\nBBLNA:-\nRSSI:" + rssi + "\n";
  // The minimum size alone is not enough. With one character for every other value, two rates such
  // as 1.23457e-05 bring the report to 82 bytes with its closing zero, more than the 73 accepted
  // above.
  if (text.size() + 1 > size) return kBadArgument;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  *length = static_cast<uint32_t>(text.size() + 1);
  return kOk;
}

// Asks the tuner each time rather than using packet_size_. A size other than 188 or 192 is a
// failure that leaves both *type and packet_size_ unchanged.
uint32_t LocalTunerSourceUsb::GetPacketType(TsPacketType* type) {
  KvlThreadLib::AutoLock lock(mutex_);
  if (type == nullptr) return kBadArgument;
  const uint32_t prepared = prepareLocked();
  if (!IsStreamSuccess(prepared)) return prepared;
  const uint32_t size = tuner_.GetPacketSize();
  if (size == 188) {
    *type = kTsPacket188;
  } else if (size == 192) {
    *type = kTsPacket192TimeStampInFront;
  } else {
    return kFailure;
  }
  packet_size_ = size;
  return kOk;
}

// The lock covers only the state check, so a read in progress does not keep StopStreaming or a
// status call from the mutex. reader must be null or point to a SourceReader; without one the read
// still works but nobody is notified.
uint32_t LocalTunerSourceUsb::GetStream(uint8_t* buffer, uint32_t size, uint32_t* length,
                                        void* reader) {
  {
    KvlThreadLib::AutoLock lock(mutex_);
    if (!streaming_) return kWrongState;
    if (buffer == nullptr || length == nullptr) return kBadArgument;
  }
  auto* player = static_cast<zeph::stream::SourceReader*>(reader);
  // A player started again while the stick streamed on (for the other player) finds its queue
  // full of the broadcast of before its start: drop it rather than present it seconds late.
  if (player != nullptr && player->TakeStreamingStart()) tuner_.DropQueued(buffer, size, reader);
  switch (tuner_.Read(buffer, size, length, reader)) {
    case UsbTuner::kOk:
      return kOk;
    // Both queue notices accompany a successful read, so the player is told and the call still
    // answers kOk. What the player returns is ignored.
    case UsbTuner::kNearToDrop:
      if (player != nullptr) player->NotifyNearToDropSourceTs();
      return kOk;
    case UsbTuner::kNotNearToDrop:
      if (player != nullptr) player->NotifyNotNearToDropSourceTs();
      return kOk;
    default:
      return kBadArgument;
  }
}

uint32_t LocalTunerSourceUsb::StartStreaming() {
  {
    KvlThreadLib::AutoLock lock(mutex_);
    const uint32_t prepared = prepareLocked();
    if (!IsStreamSuccess(prepared)) return prepared;
  }
  if (tuner_.StartStream() != UsbTuner::kOk) return kBadArgument;
  // Set only after the tuner has started, so a failed start leaves GetStream answering
  // kWrongState.
  KvlThreadLib::AutoLock lock(mutex_);
  streaming_ = true;
  return kOk;
}

// Stopping a stream that is not running succeeds without touching the tuner. After a failed stop
// streaming_ stays true, so the call can be repeated.
uint32_t LocalTunerSourceUsb::StopStreaming() {
  {
    KvlThreadLib::AutoLock lock(mutex_);
    if (!streaming_) return kOk;
  }
  if (tuner_.StopStream() != UsbTuner::kOk) return kBadArgument;
  KvlThreadLib::AutoLock lock(mutex_);
  streaming_ = false;
  return kOk;
}

// ---- LocalTuner ----

LocalTuner::LocalTuner(ILocalTunerSource* source) : source_(source) {
  if (source_ != nullptr) source_->AddRef();
}

LocalTuner::~LocalTuner() {
  if (source_ != nullptr) source_->Release();
}

LocalTuner* LocalTuner::CreateInstance(ILocalTunerSource* source) {
  return new (std::nothrow) LocalTuner(source);
}

uint32_t LocalTuner::QueryInterface(GUID const& iid, void** out) {
  if (out == nullptr) return kBadArgument;
  if (!sameGuid(iid, IID_ILocalTuner)) return kNoInterface;
  *out = static_cast<ILocalTuner*>(this);
  AddRef();
  return kOk;
}

// Init and Terminate are reached through IStreamSource, so the source is queried for that
// interface first. The query adds a reference, which is released after the call whatever its
// result.
uint32_t LocalTuner::streamSourceCall(uint32_t (IStreamSource::*call)()) {
  if (source_ == nullptr) return kWrongState;
  IStreamSource* stream = nullptr;
  const uint32_t r = source_->QueryInterface(IID_IStreamSource, reinterpret_cast<void**>(&stream));
  if (!IsStreamSuccess(r)) return r;
  const uint32_t result = (stream->*call)();
  stream->Release();
  return result;
}

uint32_t LocalTuner::Init() { return streamSourceCall(&IStreamSource::Init); }
uint32_t LocalTuner::Terminate() { return streamSourceCall(&IStreamSource::Terminate); }

// Expands to a whole return statement: kWrongState without a source, otherwise the source's own
// result. The arguments are evaluated only when there is a source.
#define ZEPH_FORWARD(call) return source_ == nullptr ? kWrongState : source_->call

uint32_t LocalTuner::GetSyncState(int32_t* state) { ZEPH_FORWARD(GetSyncState(state)); }
uint32_t LocalTuner::GetSignalLevel(uint32_t* level) { ZEPH_FORWARD(GetSignalLevel(level)); }
uint32_t LocalTuner::GetTunerInfo(ILocalTunerInfo* info) { ZEPH_FORWARD(GetTunerInfo(info)); }
uint32_t LocalTuner::SetChannel(const ILocalTunerChannelInfo& info) {
  ZEPH_FORWARD(SetChannel(info.mode, info.channel, info.flag != 0, info.frequency));
}
uint32_t LocalTuner::GetReceivingSensitivityInfo(uint32_t size, uint8_t* buffer, uint32_t* length) {
  ZEPH_FORWARD(GetReceivingSensitivityInfo(size, buffer, length));
}
uint32_t LocalTuner::SetRS(bool on) { ZEPH_FORWARD(SetRS(on)); }
uint32_t LocalTuner::SetLog(bool on) { ZEPH_FORWARD(SetLog(on)); }
uint32_t LocalTuner::SetAntenna(ILocalTunerAntennaType type) { ZEPH_FORWARD(SetAntenna(type)); }
uint32_t LocalTuner::GetAntenna(ILocalTunerAntennaType* type) { ZEPH_FORWARD(GetAntenna(type)); }
uint32_t LocalTuner::SetExtLNA(ILocalTunerLNAMode mode) { ZEPH_FORWARD(SetExtLNA(mode)); }
uint32_t LocalTuner::GetExtLNA(ILocalTunerLNAMode* mode) { ZEPH_FORWARD(GetExtLNA(mode)); }
uint32_t LocalTuner::SetMainSegmentMode(bool main) { ZEPH_FORWARD(SetMainSegmentMode(main)); }
uint32_t LocalTuner::GetExternalAntennaExisting(bool* exists) {
  ZEPH_FORWARD(GetExternalAntennaExisting(exists));
}

#undef ZEPH_FORWARD

// Answers 0 with or without a source; without one the tuner object is not kept for later.
uint32_t LocalTuner::SetTunerOptionalObject(void* tuner) {
  if (source_ != nullptr) source_->SetTunerOptionalObject(tuner);
  return 0;
}
