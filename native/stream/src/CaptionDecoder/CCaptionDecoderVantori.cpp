/*
 * Passes caption PES packets on to the application and reads from them the little that the player
 * is told about. Present locks the sample's buffer, calls the application's entry and then Read,
 * which unwraps the packet down to its data group; management groups go through Received and
 * ReadManagement to Report, statements to ReadStatement. Nothing is read until StartStreaming, and
 * the callbacks come from the last Init. Player calls and clock readings share the state under
 * mutex_, which is recursive because CheckTimeOut takes it again inside Read and a callback may
 * call back in.
 */
#include <algorithm>
#include <new>
#include <vector>

#include "native/control/tessel/caption/decoder/CaptionDataReaders.h"
#include "native/control/tessel/lib/arib8/EightUnitCodeParser.h"
#include "native/stream/src/CaptionDecoder/ICaptionDecoder.h"

using namespace caption_decoder_result;

namespace {

// 2,576,980,377,600 ticks, about 26.5 hours.
constexpr long long kClockRange = (1LL << 33) * 300;  // 27 MHz times wrap with the 33-bit PTS
// Equals neither management group id (0x00 or 0x20), so the next management data of either group
// is read as new.
constexpr uint8_t kNoGroup = 0xFF;
constexpr uint8_t kStatementBody = 0x20;  // data_unit_parameter of statement text

// a - b on the wrapping clock, in (-range/2, range/2].
long long ClockDifference(long long a, long long b) {
  // The remainder has the sign of a - b, so a negative one is lifted by a full range: with a at 5
  // s and b 5 s before the wrap, d ends as 10 s.
  long long d = (a - b) % kClockRange;
  if (d < 0) d += kClockRange;
  // More than half the range ahead counts as behind: a reading 60 s before b gives range - 60 s
  // here and returns as -60 s.
  return d > kClockRange / 2 ? d - kClockRange : d;
}

}  // namespace

// The parser of statement text, in memory of its own.
struct CaptionTextParser {
  CaptionTextParser() {
    MemoryResource memory;
    // When this or the creation below fails, parser stays null, which ReadStatement checks.
    if (MemoryResource_allocMemory(&memory, EightUnitCodeParser_Caption_getMemorySize()) != 0)
      return;
    parser = EightUnitCodeParser_Caption_create(0, memory);
    if (!parser) MemoryResource_release(memory);
  }
  ~CaptionTextParser() {
    if (parser) EightUnitCodeParser_delete(parser);
  }
  // A copy would delete the same parser a second time.
  CaptionTextParser(const CaptionTextParser&) = delete;
  CaptionTextParser& operator=(const CaptionTextParser&) = delete;
  EightUnitCodeParser* parser = nullptr;
};

namespace {

// The built-in sounds of an entity list (macros included), in order.
void CollectSounds(const EightUnitCodeEntity* e, std::vector<int32_t>& sounds, int depth = 0) {
  // Siblings are walked by the loop and children by recursion, an entity's own sound coming before
  // those of its children. Lists nested more than eight levels deep are ignored, which bounds the
  // stack whatever the input holds.
  for (; e && depth < 8; e = e->next) {
    if (e->type == EightUnitCodeEntity_BuiltinSound) sounds.push_back(e->param1);
    for (const EightUnitCodeEntity* child : {e->child1, e->child2, e->child3})
      if (child) CollectSounds(child, sounds, depth + 1);
  }
}

}  // namespace

// Both are defined here because text_ is a unique_ptr to CaptionTextParser, whose deletion needs
// the complete type; the header only declares it.
CCaptionDecoderVantori::CCaptionDecoderVantori() = default;
CCaptionDecoderVantori::~CCaptionDecoderVantori() = default;

ICaptionDecoder* ICaptionDecoder::CreateInstance() {
  // Returns null when memory runs out instead of throwing.
  return new (std::nothrow) CCaptionDecoderVantori();
}

uint32_t ICaptionDecoder::DestroyInstance(ICaptionDecoder* decoder) {
  delete decoder;
  return kOk;
}

uint32_t CCaptionDecoderVantori::Present(IMediaSample* sample) {
  if (!sample) return kBadArgument;
  IMediaBuffer* buffer = nullptr;
  uint32_t r = sample->GetBuffer(&buffer);
  if (!IsStreamSuccess(r)) return r;
  unsigned char* data = nullptr;
  unsigned long max_length = 0;
  unsigned long length = 0;
  r = buffer->Lock(&data, &max_length, &length);
  // The result returned is that of the lock, not of the reading: a damaged packet still counts as
  // presented.
  if (IsStreamSuccess(r)) {
    // The entry is weak, so its address is null when no application is linked. The call is made
    // without mutex_ and whether or not streaming has started.
    if (ReceivePesPacketFrom_vantor_lt_kv_stream)
      ReceivePesPacketFrom_vantor_lt_kv_stream(data, static_cast<unsigned>(length), caption_type_,
                                               segment_);
    uint32_t end = 0;
    if (MediaSucceeded(sample->GetUint32(kGUIDEndOfElementaryStream, &end)) && end != 0) {
      // The caption stream left the service.
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      TimeOut();
    } else {
      long long time = 0;
      // A sample without a time is still read; Received then leaves the stamping to CheckTimeOut.
      const bool have_time = MediaSucceeded(sample->GetSampleTime(&time));
      Read(data, static_cast<uint32_t>(length), time, have_time);
    }
    buffer->Unlock();
  }
  buffer->Release();
  return r;
}

void CCaptionDecoderVantori::Read(const uint8_t* pes, uint32_t length, long long time,
                                  bool have_time) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!streaming_) return;
  // The packet's time serves as a clock reading before its content counts. Management data
  // arriving 200 s after the last thus reports the time-out first, then reception again.
  if (have_time) CheckTimeOut(time);
  const uint8_t* payload = nullptr;
  uint32_t payload_length = 0;
  if (PES_getPayload(pes, length, &payload, &payload_length) != 0) return;
  // Starts nonzero, so that the first check cannot pass without having written a verdict.
  int verdict = -1;
  if (SynchronizedPesData_checkValidity(payload, payload_length, &verdict) != 0 || verdict != 0)
    return;
  const uint8_t* group = nullptr;
  uint32_t group_length = 0;
  if (SynchronizedPesData_getSynchronizedPesDataByte(payload, payload_length, &group,
                                                     &group_length) != 0)
    return;
  // Damaged management data ends here, before Received, and so does not put off the time-out.
  if (DataGroup_checkValidity(group, group_length, &verdict) != 0 || verdict != 0) return;
  uint8_t id = 0;
  const uint8_t* data = nullptr;
  uint32_t data_length = 0;
  if (DataGroup_getDataGroupId(group, group_length, &id) != 0 ||
      DataGroup_getDataGroupDataByte(group, group_length, &data, &data_length) != 0)
    return;
  // Received runs for every management group, repeated or refused ones too, because it renews the
  // time; being first, it also puts the event ahead of the language report.
  if (id == 0x00 || id == 0x20) {
    Received(time, have_time);
    ReadManagement(data, data_length, id);
    return;
  }
  // Statements count only with the management data of their group (A or B) and in the
  // language shown: the first unless the second is chosen and announced.
  if ((id & 0xF0) != management_group_ || management_group_ == kNoGroup) return;
  // Id 0x22 is the second language of group 0x20. It is read only when language 2 is chosen and
  // two are announced; with one announced, the choice falls back to 0x21.
  const int shown = language_ == 2 && language_count_ >= 2 ? 2 : 1;
  if ((id & 0x0F) == shown) ReadStatement(data, data_length);
}

// New management data (the other group, A or B, than the last) announces the languages; a
// repetition of the same group changes nothing.
void CCaptionDecoderVantori::ReadManagement(const uint8_t* data, uint32_t length, uint8_t group) {
  if (group == management_group_) return;
  uint8_t count = 0;
  // Two is the room in codes and languages_. Refused data clears the group, so statements are
  // ignored until management data is accepted.
  if (CaptionManagementData_getNumberOfLanguages(data, length, &count) != 0 || count > 2) {
    management_group_ = kNoGroup;
    return;
  }
  management_group_ = group;
  uint32_t codes[2] = {};
  for (uint8_t i = 0; i < count; ++i) {
    const uint8_t* record = nullptr;
    uint32_t record_length = 0;
    if (CaptionManagementData_getLanguageData(data, length, i, &record, &record_length) != 0 ||
        CaptionManagementData_getLanguageISO639Code(record, record_length, &codes[i]) != 0)
      codes[i] = 0;
  }
  language_count_ = count;
  std::copy(std::begin(codes), std::end(codes), std::begin(languages_));
  Report();
}

void CCaptionDecoderVantori::ReadStatement(const uint8_t* data, uint32_t length) {
  // Sounds are all that is taken from a statement, so without a callback there is no need to
  // parse.
  if (!info_.sound_callback) return;
  const uint8_t* area = nullptr;
  uint32_t area_length = 0;
  uint32_t units = 0;
  if (CaptionData_getDataUnit(data, length, &area, &area_length) != 0 || !area ||
      CaptionData_getNumberOfDataUnitLoops(area, area_length, &units) != 0)
    return;
  if (!text_) text_.reset(new (std::nothrow) CaptionTextParser);
  EightUnitCodeParser* parser = text_ ? text_->parser : nullptr;
  if (!parser) return;
  // Chosen again for each statement, since Init can change the profile while text_ lives on.
  if (info_.profile == 2)
    EightUnitCodeParser_change_OnesegCaption(parser);
  else
    EightUnitCodeParser_change_Caption(parser);
  std::vector<int32_t> sounds;
  for (uint32_t i = 0; i < units; ++i) {
    const uint8_t* unit = nullptr;
    uint32_t unit_length = 0;
    uint8_t parameter = 0;
    const uint8_t* body = nullptr;
    uint32_t body_length = 0;
    // A unit that cannot be read or is not statement text is skipped; the others still count.
    if (CaptionData_getDataUnitData(area, area_length, i, &unit, &unit_length) != 0 ||
        DataUnit_getDataUnitParameter(unit, unit_length, &parameter) != 0 ||
        parameter != kStatementBody ||
        DataUnit_getDataUnitDataByte(unit, unit_length, &body, &body_length) != 0 || !body)
      continue;
    EightUnitCodeEntity* list = nullptr;
    EightUnitCodeParser_parse(parser, body, body_length, &list);
    // Must come before the clear below, which takes the list back; only the sound numbers are
    // kept.
    CollectSounds(list, sounds);
    EightUnitCodeParser_clear(parser, list);
  }
  for (int32_t sound : sounds) {
    CaptionSoundInfo info;
    info.values[0] = static_cast<uint32_t>(info_.profile);
    info.values[1] = static_cast<uint32_t>(sound);
    info_.sound_callback(info_.sound_context, &info);
  }
}

void CCaptionDecoderVantori::Received(long long time, bool have_time) {
  // Without a time of its own (superimposed text has none) the next clock reading stamps it.
  management_time_ = time;
  have_management_time_ = have_time;
  stamp_pending_ = !have_time;
  // The event marks a change only: repeated management data has renewed the time above and stops
  // here.
  if (presence_ == Presence::kReceived) return;
  presence_ = Presence::kReceived;
  if (info_.event_callback)
    info_.event_callback(info_.event_context, kCaptionEventReceived, info_.profile);
}

void CCaptionDecoderVantori::TimeOut() {
  // Only a reception can time out, so an end of stream followed by late clock readings reports
  // once.
  if (presence_ != Presence::kReceived) return;
  presence_ = Presence::kTimedOut;
  have_management_time_ = stamp_pending_ = false;
  management_group_ = kNoGroup;  // the next management data is read as new
  // The state above changes even when streaming has stopped; just the callback is held back.
  if (streaming_ && info_.event_callback)
    info_.event_callback(info_.event_context, kCaptionEventTimeOut, info_.profile);
}

void CCaptionDecoderVantori::CheckTimeOut(long long now) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (presence_ != Presence::kReceived) return;
  // The first reading after untimed management data becomes its time, so no time-out can come from
  // that reading.
  if (stamp_pending_) {
    management_time_ = now;
    have_management_time_ = true;
    stamp_pending_ = false;
    return;
  }
  if (!have_management_time_) return;
  // Management data at 1000 s and a reading at 1181 s give 181 s, past the limit; exactly 180 s is
  // not.
  const long long since = ClockDifference(now, management_time_);
  if (since < 0) {
    management_time_ = now;  // the stream went back (a seek): count from here
  } else if (since > kTimeOut) {
    TimeOut();
  }
}

// The languages as a record: two ISO 639-2 codes of three letters and a zero byte each, the
// count, and the language shown (the chosen one when announced, else the first).
void CCaptionDecoderVantori::Report() {
  CaptionInfo info;
  info.kind = static_cast<uint32_t>(info_.profile);
  for (int i = 0; i < language_count_; ++i) {
    // Code 0x6A706E gives the letters j, p, n at offsets 0 to 2; the second language starts at
    // offset 4.
    info.languages[4 * i] = static_cast<uint8_t>(languages_[i] >> 16);
    info.languages[4 * i + 1] = static_cast<uint8_t>(languages_[i] >> 8);
    info.languages[4 * i + 2] = static_cast<uint8_t>(languages_[i]);
  }
  info.count = language_count_;
  // current is an index from 0, while language_ counts from 1; all ones stands for no language.
  if (language_count_ == 0)
    info.current = 0xFFFFFFFF;
  else
    info.current = language_ == 2 && language_count_ >= 2 ? 1 : 0;
  const bool same = info_known_ && info.kind == reported_.kind && info.count == reported_.count &&
                    info.current == reported_.current &&
                    std::equal(std::begin(info.languages), std::end(info.languages),
                               std::begin(reported_.languages));
  if (same) return;
  // Stored before the callback, so that a SetLanguage made from inside it compares with this
  // report.
  reported_ = info;
  info_known_ = true;
  if (streaming_ && info_.info_callback) info_.info_callback(info_.info_context, info);
}

// Callers hold mutex_. The chosen language and the text parser survive.
void CCaptionDecoderVantori::Forget() {
  management_group_ = kNoGroup;
  language_count_ = 0;
  languages_[0] = languages_[1] = 0;
  info_known_ = false;
  presence_ = Presence::kUnknown;
  have_management_time_ = stamp_pending_ = false;
}

uint32_t CCaptionDecoderVantori::Init(CaptionDecoderInitInfo const& info) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The context pointers are copied as they are and must stay valid until Terminate or another
  // Init.
  info_ = info;
  Forget();
  return kOk;
}

uint32_t CCaptionDecoderVantori::Terminate() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  info_ = CaptionDecoderInitInfo{};
  streaming_ = false;
  Forget();
  return kOk;
}

uint32_t CCaptionDecoderVantori::StartStreaming() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  streaming_ = true;
  return kOk;
}

uint32_t CCaptionDecoderVantori::StopStreaming() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  streaming_ = false;
  return kOk;
}

uint32_t CCaptionDecoderVantori::SetLanguage(LanguageTag tag) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  language_ = tag;
  // Choosing language 2 of two moves current from 0 to 1 and is reported; with one announced
  // nothing changes, and Report stays silent.
  if (info_known_) Report();
  return kOk;
}

// Display, positions and fonts belong to the application.
uint32_t CCaptionDecoderVantori::EnableRendering(bool) { return kOk; }
// Reading goes on while paused, as streaming_ is untouched.
uint32_t CCaptionDecoderVantori::Pause() { return kOk; }
uint32_t CCaptionDecoderVantori::Restart() { return kOk; }
uint32_t CCaptionDecoderVantori::SetTotBcd(TotData) { return kOk; }
uint32_t CCaptionDecoderVantori::SetFullsegOutputPosition(void*, KvRect const&,
                                                          FullsegCaptionLayout) {
  return kOk;
}
uint32_t CCaptionDecoderVantori::SetOnesegSubtitleOutputPosition(void*, KvRect const&,
                                                                 OnesegSubtitleLayout, unsigned,
                                                                 unsigned) {
  return kOk;
}
uint32_t CCaptionDecoderVantori::SetViewMode(StreamLayerMode) { return kOk; }
