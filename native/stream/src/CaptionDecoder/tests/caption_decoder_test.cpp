/*
 * Tests the decoder on both its outputs: the packets passed to the application's entry, collected
 * in g_received, and the callbacks, written by Reports as lines of text. Management and Statement
 * build caption data, Group wraps it with a CRC and a PES header, and Front gives it to a started
 * decoder. The table tests compare the whole list of lines, so order and unexpected extra reports
 * matter too.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "native/stream/src/CaptionDecoder/ICaptionDecoder.h"

namespace {

struct Received {
  std::vector<unsigned char> bytes;
  int type;
  int segment;
};
// Shared by the whole program, so a test that looks at it clears it first; the Front tests add to
// it without reading it.
std::vector<Received> g_received;

}  // namespace

// The application's entry, as the test sees it.
extern "C" void ReceivePesPacketFrom_vantor_lt_kv_stream(const unsigned char* bytes,
                                                         unsigned length, int caption_type,
                                                         int segment) {
  // The bytes are copied because the decoder unlocks the buffer once this returns. An empty packet
  // gives an empty vector.
  g_received.push_back({std::vector<unsigned char>(bytes, bytes + length), caption_type, segment});
}

namespace {

using namespace caption_decoder_result;

// A sample holding a copy of bytes.
struct PesSample {
  std::vector<unsigned char> data;
  IMediaSample* sample = nullptr;
  explicit PesSample(std::vector<unsigned char> bytes) : data(std::move(bytes)) {
    IMediaBuffer* buffer = nullptr;
    CreateMediaBuffer(&buffer, data.empty() ? nullptr : data.data(), data.size(), nullptr);
    buffer->SetCurrentLength(data.size());
    CreateMediaSample(&sample, buffer);
    // Drops the reference held here; the sample has to keep the buffer from now on.
    buffer->Release();
  }
  ~PesSample() { sample->Release(); }
};

TEST(CaptionDecoder, PresentHandsThePacketOnWithTypeAndSegment) {
  struct Case {
    int type;
    int segment;  // 0: never set
    std::vector<unsigned char> pes;
  };
  const Case cases[] = {
      {1, 1, {0x00, 0x00, 0x01, 0xBD, 0x00, 0x03, 0x80, 0x80, 0x05}},  // main player subtitle
      {1, 2, {0x00, 0x00, 0x01, 0xBD, 0x00, 0x00}},                    // sub player subtitle
      {2, 1, {0x00, 0x00, 0x01, 0xBF, 0x00, 0x01, 0xAA}},              // superimpose
      {1, 0, {0x00, 0x00, 0x01, 0xBD}},                                // segment never set
      {1, 1, {}},                                                      // empty buffer
  };
  for (const Case& c : cases) {
    // Neither Init nor StartStreaming is called: passing packets on depends on neither.
    std::unique_ptr<ICaptionDecoder> decoder(ICaptionDecoder::CreateInstance());
    // The setters are not part of the interface; the cast holds because CreateInstance makes this
    // very class.
    auto* vantori = static_cast<CCaptionDecoderVantori*>(decoder.get());
    vantori->setCaptionType(c.type);
    // Leaving the setter out tests the decoder's initial segment, 0.
    if (c.segment) vantori->setSegment(c.segment);
    g_received.clear();
    PesSample s(c.pes);
    EXPECT_TRUE(IsStreamSuccess(decoder->Present(s.sample)));  // the buffer lock's result
    ASSERT_EQ(g_received.size(), 1u);
    EXPECT_EQ(g_received[0].bytes, c.pes);
    EXPECT_EQ(g_received[0].type, c.type);
    EXPECT_EQ(g_received[0].segment, c.segment);
  }
}

TEST(CaptionDecoder, SampleWithoutBufferIsRefusedAndNotPassed) {
  std::unique_ptr<ICaptionDecoder> decoder(ICaptionDecoder::CreateInstance());
  g_received.clear();
  IMediaSample* sample = nullptr;
  // With no buffer to get, Present fails before it reaches the application's entry.
  CreateMediaSample(&sample, nullptr);
  EXPECT_FALSE(IsStreamSuccess(decoder->Present(sample)));
  sample->Release();
  EXPECT_EQ(decoder->Present(nullptr), kBadArgument);
  EXPECT_TRUE(g_received.empty());
  EXPECT_EQ(ICaptionDecoder::DestroyInstance(nullptr), kOk);
}

// ---- what the front end reads of the packets

using Bytes = std::vector<unsigned char>;

uint16_t Crc16(const Bytes& bytes) {  // CRC-16/XMODEM, bit by bit
  uint16_t crc = 0;
  for (unsigned char b : bytes) {
    crc ^= uint16_t(b << 8);
    // A register of 0x8000 shifts out its top bit and becomes 0x1021; without that bit it is just
    // shifted.
    for (int i = 0; i < 8; ++i) crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

Bytes Group(uint8_t id, const Bytes& data, bool good_crc = true) {
  // The id sits in the upper six bits, so 0x21 is written as 0x84. The size follows in two bytes,
  // high byte first.
  Bytes g = {uint8_t(id << 2), 0, 0, uint8_t(data.size() >> 8), uint8_t(data.size())};
  g.insert(g.end(), data.begin(), data.end());
  // The CRC covers header and data; flipping its lowest bit is enough to make the group damaged.
  const uint16_t crc = Crc16(g) ^ (good_crc ? 0 : 1);
  g.push_back(uint8_t(crc >> 8));
  g.push_back(uint8_t(crc));
  Bytes pes = {0x00, 0x00, 0x01, 0xBF, 0, 0, 0x80, 0xFF, 0xF0};  // private stream 2, no header
  pes.insert(pes.end(), g.begin(), g.end());
  // The length counts what follows the length field, hence the 6. Management data for one language
  // is 10 bytes, its group 17 and the packet 26, so 20 is stored.
  pes[4] = uint8_t((pes.size() - 6) >> 8);
  pes[5] = uint8_t(pes.size() - 6);
  return pes;
}

Bytes Management(const std::vector<std::string>& languages) {
  Bytes d = {0x3F, uint8_t(languages.size())};
  for (size_t i = 0; i < languages.size(); ++i) {
    // The language's index goes into the top three bits: 0x10 for the first, 0x30 for the second.
    d.push_back(uint8_t(i << 5 | 0x10));
    d.insert(d.end(), languages[i].begin(), languages[i].end());
    d.push_back(0);
  }
  // A data unit loop of length zero: no units follow.
  d.insert(d.end(), {0, 0, 0});
  return d;
}

// A statement with one text unit holding built-in sound `sound` (CSI n SP h).
Bytes Statement(int sound) {
  const std::string n = std::to_string(sound);
  Bytes text = {0x9B};
  text.insert(text.end(), n.begin(), n.end());
  text.insert(text.end(), {0x20, 0x68});
  // For sound 3 the text is the four bytes 9B 33 20 68. The unit adds five bytes before it, so the
  // loop length is 9 and the unit's own size 4. The 0x20 after the separator is the parameter
  // ReadStatement looks for.
  Bytes d = {0x3F, 0, 0, uint8_t(text.size() + 5), 0x1F, 0x20, 0, 0, uint8_t(text.size())};
  d.insert(d.end(), text.begin(), text.end());
  return d;
}

struct Reports {
  std::vector<std::string> lines;
  static uint32_t Info(void* self, CaptionInfo const& info) {
    std::string l = "languages " + std::to_string(info.count);
    // Each code is read as a C string from its four-byte slot, so this also relies on the zero
    // byte after the letters.
    for (int i = 0; i < info.count; ++i)
      l += " " + std::string(reinterpret_cast<const char*>(info.languages) + 4 * i);
    static_cast<Reports*>(self)->lines.push_back(l);
    return kOk;
  }
  static uint32_t Sound(void* self, CaptionSoundInfo* info) {
    // The first value, the profile, is left out of the line.
    static_cast<Reports*>(self)->lines.push_back("sound " + std::to_string(info->values[1]));
    return kOk;
  }
  static uint32_t Event(void* self, CaptionEvent event, CaptionType) {
    static_cast<Reports*>(self)->lines.push_back(event == kCaptionEventReceived ? "on" : "off");
    return kOk;
  }
};

struct Front {
  // Declared before the decoder and so destroyed after it, since the decoder keeps its address as
  // callback context.
  Reports reports;
  CCaptionDecoderVantori decoder;
  Front() {
    CaptionDecoderInitInfo info;
    info.info_callback = &Reports::Info;
    info.info_context = &reports;
    info.sound_callback = &Reports::Sound;
    info.sound_context = &reports;
    info.event_callback = &Reports::Event;
    info.event_context = &reports;
    decoder.Init(info);
    // Without this the decoder would pass packets on but read none of them.
    decoder.StartStreaming();
  }
  // A negative time leaves the sample without one, as with superimposed text.
  void Give(const Bytes& pes, long long time = -1) {
    PesSample s(pes);
    if (time >= 0) s.sample->SetSampleTime(time);
    EXPECT_TRUE(IsStreamSuccess(decoder.Present(s.sample)));
  }
};

// What is read and what is passed over, by the rules the application's caption decoder keeps:
// management data is new only in the other group (A or B) than the last; statements count in
// the group of the management data and in the language shown; a damaged group counts for
// nothing; more than two languages are refused.
TEST(CaptionFrontEnd, ReadsManagementAndStatementsAsTheCaptionDecoderDoes) {
  struct Case {
    const char* name;
    std::vector<Bytes> packets;
    std::vector<std::string> reported;
  };
  // The event precedes the languages because reception is noted before the management data is
  // read. That is why three languages, though refused, still give "on", while a damaged group
  // gives nothing. Statement id 0x21 belongs to group 0x20 and so does not match management group
  // 0x00.
  const Case cases[] = {
      {"statement before management", {Group(0x01, Statement(3))}, {}},
      {"management, then a statement",
       {Group(0x00, Management({"jpn"})), Group(0x01, Statement(3))},
       {"on", "languages 1 jpn", "sound 3"}},
      {"a statement of the other group",
       {Group(0x00, Management({"jpn"})), Group(0x21, Statement(3))},
       {"on", "languages 1 jpn"}},
      {"a statement of the second language",
       {Group(0x00, Management({"jpn", "eng"})), Group(0x02, Statement(3))},
       {"on", "languages 2 jpn eng"}},
      {"the same group again is no new management data",
       {Group(0x00, Management({"jpn"})), Group(0x00, Management({"jpn", "eng"}))},
       {"on", "languages 1 jpn"}},
      {"a damaged group", {Group(0x00, Management({"jpn"}), false)}, {}},
      {"three languages", {Group(0x00, Management({"jpn", "eng", "kor"}))}, {"on"}},
      {"not a caption PES", {Bytes{0x00, 0x00, 0x01, 0xBF, 0x00, 0x02, 0x80, 0xFF}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new decoder for each case, because group, languages and presence last from packet to
    // packet.
    Front front;
    for (const Bytes& p : c.packets) front.Give(p);
    EXPECT_EQ(front.reports.lines, c.reported);
  }
}

// Without management data for three minutes of the stream's clock the captions are gone; the
// clock is the 33-bit PTS/PCR in 27 MHz units and wraps; a clock that goes back (a seek) counts
// afresh. The decoder stopped or terminated reports nothing.
TEST(CaptionFrontEnd, TimesOutOnTheStreamClock) {
  constexpr long long kSecond = 27000000;
  constexpr long long kWrap = (1LL << 33) * 300;
  struct Step {
    long long time;
    bool management;  // else a clock reading
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> reported;
  };
  // Far enough from zero that the steps going back stay positive.
  const long long t = 1000 * kSecond;
  // Across the wrap, 100 s is 110 s after the management data and 172 s is 182 s after it, past
  // the limit. In the case of the clock gone back, the reading at t - 60 s becomes the new start,
  // so t + 100 s is only 160 s later. After a time-out the same languages are not reported again,
  // hence the lone "on" at the end.
  const Case cases[] = {
      {"179 s later nothing, 181 s later gone",
       {{t, true}, {t + 179 * kSecond, false}, {t + 181 * kSecond, false}},
       {"on", "languages 1 jpn", "off"}},
      {"management renews the time",
       {{t, true}, {t + 170 * kSecond, true}, {t + 300 * kSecond, false}},
       {"on", "languages 1 jpn"}},
      {"across the wrap of the clock",
       {{kWrap - 10 * kSecond, true}, {100 * kSecond, false}, {172 * kSecond, false}},
       {"on", "languages 1 jpn", "off"}},
      {"a clock gone back counts afresh",
       {{t, true}, {t - 60 * kSecond, false}, {t + 100 * kSecond, false}},
       {"on", "languages 1 jpn"}},
      {"gone, then back",
       {{t, true}, {t + 200 * kSecond, false}, {t + 201 * kSecond, true}},
       {"on", "languages 1 jpn", "off", "on"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Front front;
    for (const Step& step : c.steps) {
      if (step.management)
        front.Give(Group(0x00, Management({"jpn"})), step.time);
      else
        front.decoder.CheckTimeOut(step.time);
    }
    EXPECT_EQ(front.reports.lines, c.reported);
  }
  Front stopped;
  stopped.Give(Group(0x00, Management({"jpn"})), t);
  // From here on nothing may be added: the time-out passes silently because streaming has stopped,
  // and Terminate then removes the callbacks, so the "eng" packet is not read.
  stopped.decoder.StopStreaming();
  stopped.decoder.CheckTimeOut(t + 200 * kSecond);
  stopped.decoder.Terminate();
  stopped.Give(Group(0x00, Management({"eng"})), t);
  EXPECT_EQ(stopped.reports.lines, (std::vector<std::string>{"on", "languages 1 jpn"}));
}

}  // namespace
