/*
 * Passes control requests to one reference-counted player and turns the player's callbacks into
 * notes for a receiver's observer. Requests that need the player return kNoObject without one, and
 * statuses from the player go through convert. Starting, stopping and the segment mode belong to
 * the builder instead. The streaming flag set by start and stop gates Pause, Play and FastForward,
 * and together with isDecoding decides whether a refused PID is reported. Events come in through
 * staticEventNotify, become a note in noteOfEvent and reach the observer on the calling thread,
 * while sections go straight to their filter.
 */
#include "native/control/PD/common/SLClient/StreamLayerClient.h"

#include <cstring>
#include <ctime>
#include <new>

#include "native/control/PD/common/PdLayer/CPDComponents.h"
#include "native/control/PD/common/PdResult.h"
#include "native/control/PD/common/SLClient/SLClientBuilder.h"
#include "native/control/PD/common/SLClient/SLClientResult.h"
#include "platform/text/japan_time.h"

using namespace zeph::slclient;

namespace {

// Packs the last two decimal digits into one byte, tens in the high half: 59 gives 0x59, and 123
// gives 0x23 because the hundreds are dropped.
uint8_t bcd(int value) { return static_cast<uint8_t>(((value / 10) % 10) << 4 | (value % 10)); }

}  // namespace

// Takes its own reference before registering the callback. All members are initialised by then, so
// an event that arrives at once finds a null observer and is dropped. The builder is kept as a
// plain pointer.
StreamLayerClient::StreamLayerClient(IStreamPlayer* player, const ReceiverInitParam& param,
                                     SLClientBuilder* builder)
    : param_(param), player_(player), builder_(builder) {
  if (player_) {
    player_->AddRef();
    player_->SetCallBack(&StreamLayerClient::staticEventNotify, this);
  }
}

StreamLayerClient::~StreamLayerClient() {
  if (player_) {
    // Other holders may keep the player alive after the Release, so the callback is cleared first.
    // Otherwise an event could reach a destroyed object.
    player_->SetCallBack(nullptr, nullptr);
    player_->Release();
  }
}

// Hands out a copy made under the mutex, so a caller can test several fields of one consistent set
// while setSegmentState changes it.
ReceiverInitParam StreamLayerClient::params() {
  Lock lock(param_mutex_);
  return param_;
}

uint32_t StreamLayerClient::convert(uint32_t status) const {
  return SLClientBuilder::GetTesselErrorCode(static_cast<int32_t>(status));
}

// The pointer is stored without taking a reference. Null turns event delivery off.
uint32_t StreamLayerClient::setObserver(IReceiverObserver* observer) {
  observer_.store(observer);
  return kOk;
}

// Modes 11 and 12 count as decoding for both kinds of client. Modes 1 and 13 count for the
// full-segment client alone, and modes 0 and 10 for the other alone. In mode 13, for example, this
// gives true with fullSegment set and false without it. Without a builder the answer is false.
bool StreamLayerClient::isDecoding() {
  if (!builder_) return false;
  SegmentState mode = builder_->GetSegmentChangeMode();
  if (params().fullSegment) return mode == 1 || mode == 11 || mode == 12 || mode == 13;
  return mode == 0 || mode == 10 || mode == 11 || mode == 12;
}

uint32_t StreamLayerClient::SetPcrPid(uint16_t pid) {
  if (!player_) return kNoObject;
  uint32_t r = convert(player_->SetPcrPid(pid));
  // A refusal matters just while this client is streaming and decoding. In other states it is
  // reported as kOk, so an idle client does not make the caller's request fail.
  if (r != kOk && !(streaming_.load() && isDecoding())) return kOk;
  return r;
}

uint32_t StreamLayerClient::StartStreaming() {
  if (!player_) return kNoObject;
  if (!builder_) return kWrongState;
  // The builder's result is returned as it is, without convert, unlike a status from the player.
  uint32_t r = builder_->StartStreaming();
  streaming_.store(true);
  return r;
}

uint32_t StreamLayerClient::StopStreaming() {
  if (!player_) return kNoObject;
  if (!builder_) return kWrongState;
  uint32_t r = builder_->StopStreaming();
  streaming_.store(false);
  return r;
}

uint32_t StreamLayerClient::Seek(SeekReferencePosition reference, int64_t milliseconds) {
  if (!player_) return kNoObject;
  return convert(player_->Seek(reference, milliseconds));
}

// Needs a started stream, as Pause and Play do, and returns kWrongState otherwise. Seek and
// SetPlayRate go to the player without that check.
uint32_t StreamLayerClient::FastForward(int32_t seconds_per_step) {
  if (!player_) return kNoObject;
  if (!streaming_.load()) return kWrongState;
  return convert(player_->FastForward(seconds_per_step));
}

uint32_t StreamLayerClient::Pause() {
  if (!player_) return kNoObject;
  if (!streaming_.load()) return kWrongState;
  return convert(player_->Pause());
}

uint32_t StreamLayerClient::Play() {
  if (!player_) return kNoObject;
  if (!streaming_.load()) return kWrongState;
  return convert(player_->Play());
}

uint32_t StreamLayerClient::GetCurrentPosition(int64_t* milliseconds) {
  if (!player_) return kNoObject;
  return convert(player_->GetCurrentPosition(milliseconds));
}

uint32_t StreamLayerClient::SetPlayRate(int32_t rate) {
  if (!player_) return kNoObject;
  return convert(player_->SetPlayRate(static_cast<uint32_t>(rate)));
}

// Remembers the PID last accepted for each stream type, so a repeated request costs nothing and a
// change passes through the detached state. 0xFFFF stands for no PID.
uint32_t StreamLayerClient::SetPesPid(PidType type, uint16_t pid) {
  if (!player_) return kNoObject;
  // These types have no slot in pids_, so they must leave before the array is indexed.
  if (type > PID_TYPE_TEXTSUPER) return SetPidToStreamLayer(type, pid);
  // Held across the player calls, so that comparing, switching and recording form one step for
  // concurrent callers.
  std::lock_guard<std::mutex> lock(pid_mutex_);
  uint16_t current = pids_[type];
  if (current == pid) return kOk;
  // Going from one real PID to another detaches first: with 0x100 current, a request for 0x101
  // sends 0xFFFF and then 0x101. From 0xFFFF the new PID is sent directly. The slot is cleared at
  // once, so if the new PID is refused the record says that none is set.
  if (pid != 0xFFFF && current != 0xFFFF) {
    SetPidToStreamLayer(type, 0xFFFF);
    pids_[type] = 0xFFFF;
  }
  uint32_t r = SetPidToStreamLayer(type, pid);
  if (r != kOk) {
    // A refused PID is not current, so that asking again reaches the player.
    return streaming_.load() && isDecoding() ? zeph::pd::kPidRefused : kOk;
  }
  pids_[type] = pid;
  return kOk;
}

// Neither reads nor updates pids_ and takes no lock, which lets SetPesPid call it with pid_mutex_
// held. A type without a player call gives kOk.
uint32_t StreamLayerClient::SetPidToStreamLayer(PidType type, uint16_t pid) {
  if (!player_) return kNoObject;
  switch (type) {
    case PID_TYPE_AUDIO:
      return convert(player_->SetAudioPid(pid));
    case PID_TYPE_VIDEO:
      return convert(player_->SetVideoPid(pid));
    case PID_TYPE_SUBTITLE:
      return convert(player_->SetSubtitlePid(pid));
    case PID_TYPE_TEXTSUPER:
      return convert(player_->SetTextSuperPid(pid));
    default:
      return kOk;
  }
}

uint32_t StreamLayerClient::CreateFilter() {
  if (!player_) return kNoObject;
  return convert(player_->CreateSectionFilter());
}

uint32_t StreamLayerClient::TerminateFilter() {
  if (!player_) return kNoObject;
  return convert(player_->TerminateSectionFilter());
}

// Describes one filter to the player as a one-entry list, with add choosing between enabling and
// disabling it.
uint32_t StreamLayerClient::SetSectionFilter(CPDSectionFilter* filter, bool add) {
  if (!player_) return kNoObject;
  if (!filter) return kBadArgument;
  ReceiverInitParam p = params();
  // Decides which of the two section callbacks is registered.
  bool full_path = p.fullSegment == 1 || p.standard == 2;
  // Only the full-segment client (or the mobile multimedia one) receives the PAT.
  if (filter->pid() == 0 && p.fullSegment == 0 && p.standard != 2) return kOk;
  IsdbDemuxerSectionHandlerInfo info;
  info.enable = add;
  info.pid = filter->pid();
  int32_t type = filter->type();
  // Types up to 31 keep their own number, 32 to 34 share kind 31 and larger ones become 32. So 20
  // stays 20, 33 becomes 31 and 40 becomes 32.
  info.kind = type <= 31 ? type : type <= 34 ? 31 : 32;
  // The filter's three arrays must each hold at least 16 bytes, because the length is fixed here.
  std::memcpy(info.match, filter->match(), 16);
  std::memcpy(info.mask, filter->mask(), 16);
  std::memcpy(info.mode, filter->mode(), 16);
  info.notify = full_path ? &StreamLayerClient::staticSectionNotify
                          : &StreamLayerClient::staticSectionNotifySub;
  // The section callbacks cast this pointer back to CPDSectionFilter, so the filter must stay
  // alive while sections can still arrive for it.
  info.user = filter;
  IsdbDemuxerSectionHandlerInfoList list;
  list.count = 1;
  list.infos = &info;
  return convert(player_->SetSectionFilter(list));
}

// Runs without a StreamLayerClient, since the context is the filter itself. Empty sections and
// null pointers are dropped before the filter sees them.
void StreamLayerClient::staticSectionNotify(uint16_t pid, const uint8_t* section, uint32_t length,
                                            void* context) {
  if (!context || !section || length == 0) return;
  static_cast<CPDSectionFilter*>(context)->notify(pid, section, length);
}

void StreamLayerClient::staticSectionNotifySub(uint16_t pid, const uint8_t* section,
                                               uint32_t length, void* context) {
  if (!context || !section || length == 0) return;
  static_cast<CPDSectionFilter*>(context)->notify(pid, section, length);
}

// The surface type decides which arguments count. Input, output and rotation are used for video
// alone, the two backgrounds for the one-segment caption alone, and the window and dest for every
// known surface.
uint32_t StreamLayerClient::SetSurface(SurfaceType type, void* window, const RectPoint& input,
                                       const RectPoint& dest, const RectPoint& output,
                                       uint16_t rotation, CaptionLayout layout, uint32_t background,
                                       uint32_t background_empty) {
  if (!player_) return kNoObject;
  switch (type) {
    case SURFACE_TYPE_VIDEO:
    case SURFACE_TYPE_VIDEO_2: {
      VideoAngle angle;
      // The player takes quarter turns, so 270 becomes 3. Another angle, such as 45, is refused
      // before the player is called.
      switch (rotation) {
        case 0:
          angle = 0;
          break;
        case 90:
          angle = 1;
          break;
        case 180:
          angle = 2;
          break;
        case 270:
          angle = 3;
          break;
        default:
          return kBadArgument;
      }
      return convert(player_->SetVideoOutputPosition(window, input, dest, output, angle));
    }
    case SURFACE_TYPE_FULLSEG_CAPTION:
      // Layouts above 2 fall back to 0 for both full-segment surfaces, so layout 4 is sent as 0
      // here.
      return convert(
          player_->SetFullsegSubtitleOutputPosition(window, dest, layout <= 2 ? layout : 0));
    case SURFACE_TYPE_FULLSEG_SUPERIMPOSE:
      return convert(
          player_->SetFullsegTextSuperOutputPosition(window, dest, layout <= 2 ? layout : 0));
    case SURFACE_TYPE_ONESEG_CAPTION:
      // This surface has a two-way choice: layout 4 gives 1 and all others give 0.
      return convert(player_->SetOnesegSubtitleOutputPosition(window, dest, layout == 4 ? 1 : 0,
                                                              background, background_empty));
    default:
      return kBadArgument;  // an unknown surface is an error, not a success
  }
}

uint32_t StreamLayerClient::SetDualMonoMode(DualMonoType mode) {
  if (!player_) return kNoObject;
  // The range check protects the table lookup below, where mode 1 reads entry 0 and mode 3 reads
  // entry 2.
  if (mode < 1 || mode > 3) return zeph::pd::kBadArgument;
  static const DualMonoMode kModes[] = {kDualMonoMain, kDualMonoSub, kDualMonoBoth};
  return convert(player_->SetDualMonoMode(kModes[mode - 1]));
}

uint32_t StreamLayerClient::GetDualMonoMode(DualMonoType& mode) {
  if (!player_) return kNoObject;
  // Preset so that the switch has a defined value if the player fails without writing one. The
  // caller then gets mode 3 along with the converted error.
  DualMonoMode player_mode = kDualMonoBoth;
  uint32_t r = player_->GetDualMonoMode(&player_mode);
  switch (player_mode) {
    case kDualMonoBoth:
      mode = 3;
      break;
    case kDualMonoMain:
      mode = 1;
      break;
    case kDualMonoSub:
      mode = 2;
      break;
    default:
      return kBadArgument;  // a mode the receiver does not know is an error
  }
  return convert(r);
}

uint32_t StreamLayerClient::SetAudioDelay(int32_t delay) {
  if (!player_) return kNoObject;
  return convert(player_->SetAudioDelay(delay));
}

uint32_t StreamLayerClient::EnableSubtitle(bool on) {
  if (!player_) return kNoObject;
  return convert(player_->EnableSubtitle(on));
}

uint32_t StreamLayerClient::EnableTextSuper(bool on) {
  if (!player_) return kNoObject;
  return convert(player_->EnableTextSuper(on));
}

uint32_t StreamLayerClient::SetSubtitleLanguage(uint32_t language) {
  if (!player_) return kNoObject;
  // Languages other than 1 and 2 are ignored with kOk, and the player keeps its setting.
  if (language != 1 && language != 2) return kOk;
  return convert(player_->SetSubtitleLanguage(static_cast<LanguageTag>(language)));
}

uint32_t StreamLayerClient::SetTextSuperLanguage(uint32_t language) {
  if (!player_) return kNoObject;
  if (language != 1 && language != 2) return kOk;
  return convert(player_->SetTextSuperLanguage(static_cast<LanguageTag>(language)));
}

// Type 0 asks for the subtitle and any other type for the superimposed text. On failure info is
// left untouched.
uint32_t StreamLayerClient::GetCaptionInfo(RDefs_CaptionType type, RDefs_CaptionInfo& info) {
  if (!player_) return kNoObject;
  CaptionInfo ci;
  uint32_t r = type == 0 ? player_->GetSubtitleInfo(&ci) : player_->GetTextSuperInfo(&ci);
  r = convert(r);
  if (r != kOk) return r;
  std::memcpy(info.languages, ci.languages, sizeof info.languages);
  info.count = ci.count;
  // -1 means that no language is current. It is given for an index of 3 or more, or for kind 2
  // whatever the index: index 1 with kind 0 stays 1, with kind 2 it becomes -1.
  info.current = ci.current >= 3 || ci.kind == 2 ? -1 : static_cast<int32_t>(ci.current);
  return kOk;
}

uint32_t StreamLayerClient::SetFontData(FontType type, const uint8_t* data, uint32_t length) {
  if (!player_) return kNoObject;
  if (type != 0) return kBadArgument;
  return convert(player_->SetFontData(0, data, length));
}

uint32_t StreamLayerClient::SetTsId(uint16_t id) {
  if (!player_) return kNoObject;
  return convert(player_->SetTsId(id));
}

// Sends the time as BCD digits in Japan time. For 0 seconds the player gets year 0x1970, month
// 0x01, day 0x01 and hour 0x09.
uint32_t StreamLayerClient::SetTOT(uint32_t seconds) {
  if (!player_) return kNoObject;
  // The instant back to the broadcast's clock: Japan time (UTC+9, no summer time).
  time_t t =
      static_cast<time_t>(static_cast<int64_t>(seconds) + zeph::text::JapanTime::kOffsetSeconds);
  struct tm tm;
  if (!gmtime_r(&t, &tm)) return 0x80000004;
  TotData tot;
  int year = tm.tm_year + 1900;
  // Each half of the year is packed separately: 2024 gives 0x20 and 0x24, joined as 0x2024.
  tot.year = static_cast<uint16_t>(bcd(year / 100) << 8 | bcd(year % 100));
  tot.month = bcd(tm.tm_mon + 1);
  tot.day = bcd(tm.tm_mday);
  tot.hour = bcd(tm.tm_hour);
  tot.minute = bcd(tm.tm_min);
  tot.second = bcd(tm.tm_sec);
  return convert(player_->SetTotBcd(tot));
}

uint32_t StreamLayerClient::GetPcr(uint64_t* pcr) {
  if (!player_) return kNoObject;
  if (!pcr) return kBadArgument;
  return convert(player_->GetPreviewingPcr(pcr));
}

uint32_t StreamLayerClient::SetAudioStereoMode(uint32_t mode) {
  if (!player_) return kNoObject;
  return convert(player_->SetStereoMode(static_cast<AudioStereoMode>(mode)));
}

uint32_t StreamLayerClient::GetCurrentPMTPID(uint16_t& pid) {
  if (!player_) return kNoObject;
  // The output is written even when the call fails, and then holds 0xFFFF unless the player stored
  // something.
  uint16_t value = 0xFFFF;
  uint32_t r = player_->GetCurrentPMTPID(&value);
  pid = value;
  return convert(r);
}

uint32_t StreamLayerClient::SetMovieQualityImprovement(bool first, bool second) {
  if (!player_) return kNoObject;
  // With fullSegment set the request counts as done without reaching the player.
  if (params().fullSegment != 0) return kOk;
  return convert(player_->SetVideoQualityOption(first, second));
}

uint32_t StreamLayerClient::GetStopStreamingPosition(int64_t* milliseconds) {
  if (!player_) return kNoObject;
  return convert(player_->GetStopStreamingPosition(milliseconds));
}

uint32_t StreamLayerClient::SetResumePosition(SeekReferencePosition reference,
                                              int64_t milliseconds) {
  if (!player_) return kNoObject;
  return convert(player_->SetResumePosition(reference, milliseconds));
}

uint32_t StreamLayerClient::SetFullsegInitializePath(const char* path) {
  if (!player_) return kNoObject;
  return convert(player_->SetFullsegInitializePath(path));
}

uint32_t StreamLayerClient::SetStartStreamingState(int64_t position, bool on) {
  if (!player_) return kNoObject;
  return convert(player_->SetStartStreamingState(position, on));
}

// Records the sub flag for every call, but just the client that is not sub moves the builder's
// mode, which isDecoding reads later. The parameter mutex is released before the builder is
// called.
uint32_t StreamLayerClient::setSegmentState(SegmentState state, bool sub) {
  {
    Lock lock(param_mutex_);
    param_.sub = sub ? 1 : 0;
  }
  if (sub) return kOk;
  if (!builder_) return kWrongState;
  return builder_->SetSegmentChangeMode(state);
}

// ---- events

bool StreamLayerClient::noteOfEvent(int32_t event, const void* payload, note_msg_t* note) {
  *note = note_msg_t{};
  // Kind 21 and type 100 are the defaults. Event 3 is the one case that replaces the kind.
  note->kind = 21;
  note->type = 100;
  auto word = [&](int i) { return static_cast<const uint32_t*>(payload)[i]; };
  // These events read the payload, so null is refused for them. The others are accepted with a
  // null payload.
  bool carries_data = (event >= 1 && event <= 6) || event == 10 || event == 11 || event == 15;
  if (carries_data && !payload) return false;
  switch (event) {
    case 0:
      note->param1 = 0;
      return true;
    case 1: {
      // A failed allocation gives no note instead of throwing through the player's callback. The
      // array travels in note->data with its word count in param3, and NotifyStreamLayerEvent does
      // not free it after delivery.
      auto* values = new (std::nothrow) uint32_t[6];
      if (!values) return false;
      for (int i = 0; i < 6; ++i) values[i] = word(i);
      note->param1 = 1;
      note->param3 = 6;
      note->data = values;
      return true;
    }
    case 2: {
      int32_t mode = static_cast<int32_t>(word(0));
      // Accepts -1, 1 to 6 and 16 to 18, so 7 gives no note. -1 travels in the unsigned param2 as
      // 0xFFFFFFFF.
      if (!(mode == -1 || (mode >= 1 && mode <= 6) || (mode >= 16 && mode <= 18))) return false;
      note->param1 = 2;
      note->param2 = static_cast<uint32_t>(mode);
      return true;
    }
    case 3:
      note->kind = 1;
      if (word(0) == 1)
        note->param1 = 512;
      else if (word(0) == 0)
        note->param1 = 32;
      else
        return false;
      return true;
    case 4:
      if (word(0) > 1) return false;
      note->param1 = 4;
      note->param2 = word(0);
      return true;
    case 5: {
      // Maps payload values 0 to 4 by position, so 3 becomes 100 and 4 stays 4. The check below
      // keeps the index inside the table.
      static const uint32_t kCodes[] = {1, 2, 3, 100, 4};
      if (word(0) > 4) return false;
      note->param1 = 5;
      note->param2 = kCodes[word(0)];
      return true;
    }
    case 6: {
      auto* info = static_cast<const CaptionInfo*>(payload);
      // Checked before the allocation, so a rejected event leaves nothing to free.
      if (info->kind > 2) return false;
      auto* value = new (std::nothrow) uint32_t[1];
      if (!value) return false;
      // Takes the first four language bytes as one word in memory order, so the number's value
      // depends on the platform's byte order.
      std::memcpy(value, info->languages, 4);
      note->param1 = 6;
      note->param2 = info->kind;
      note->param3 = 1;
      note->data = value;
      return true;
    }
    case 7:
    case 8:
      note->param1 = static_cast<uint32_t>(event);
      return true;
    // No note is made for event 9, and from here on param1 is one lower than the event: 10 gives 9
    // and 15 gives 14.
    case 10:
      note->param1 = 9;
      note->param2 = word(0);
      return true;
    case 11:
      note->param1 = 10;
      note->param2 = word(1);
      // Just the first payload byte is used here, while param2 comes from the second 32-bit word.
      note->param3 = static_cast<const uint8_t*>(payload)[0];
      return true;
    case 12:
    case 13:
    case 14:
      note->param1 = static_cast<uint32_t>(event - 1);
      return true;
    case 15: {
      if (word(0) > 2) return false;
      auto* value = new (std::nothrow) uint32_t[1];
      if (!value) return false;
      value[0] = word(1);
      note->param1 = 14;
      note->param2 = word(0);
      note->param3 = 1;
      note->data = value;
      return true;
    }
    default:
      return false;
  }
}

void StreamLayerClient::staticEventNotify(void* user, StreamLayerEvenType event, void* payload) {
  // The user pointer is the object given to SetCallBack in the constructor.
  if (user) static_cast<StreamLayerClient*>(user)->NotifyStreamLayerEvent(event, payload);
}

void StreamLayerClient::NotifyStreamLayerEvent(int32_t event, const void* payload) {
  // Loaded once, so the null test and the call use the same pointer even if setObserver swaps it
  // meanwhile. Returning early also avoids building a note, and its array, that nobody would
  // receive.
  IReceiverObserver* observer = observer_.load();
  if (!observer) return;
  note_msg_t note;
  // The note is a local of this call, so an observer that needs it later must copy it before
  // returning.
  if (noteOfEvent(event, payload, &note)) observer->notify(&note);
}
