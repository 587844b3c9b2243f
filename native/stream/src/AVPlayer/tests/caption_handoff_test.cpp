// Caption PES through the AV player to the application's entry (the test entry, which decodes
// them as the application does): real broadcast caption units wrapped as PES with times.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <deque>
#include <mutex>
#include <sstream>
#include <thread>

#include "native/stream/src/AVPlayer/AVPlayer.h"
#include "platform/audio/audio_output.h"
#include "tools/caption-entry/caption_entry.h"
#include "tools/testsupport/starvation.h"
#include "tools/testsupport/zeph_test.h"

namespace {

// Caption units (synchronized PES data with one data group and its CRC) of an ES file.
std::vector<std::vector<uint8_t>> Units(const std::vector<uint8_t>& es, size_t count) {
  std::vector<std::vector<uint8_t>> units;
  size_t pos = 0;
  while (pos + 3 <= es.size() && units.size() < count) {
    const size_t group = pos + 3 + (es[pos + 2] & 0x0F);
    if (group + 5 > es.size()) break;
    const size_t end = group + 5 + size_t(es[group + 3] << 8 | es[group + 4]) + 2;
    if (end > es.size()) break;
    units.emplace_back(es.begin() + long(pos), es.begin() + long(end));
    pos = end;
  }
  return units;
}

std::vector<uint8_t> Pes(const std::vector<uint8_t>& unit, int64_t pts, uint8_t stream_id) {
  std::vector<uint8_t> pes = {0, 0, 1, stream_id, 0, 0, 0x80, 0x80, 5};
  pes.push_back(uint8_t(0x21 | ((pts >> 29) & 0x0E)));
  pes.push_back(uint8_t(pts >> 22));
  pes.push_back(uint8_t(0x01 | ((pts >> 14) & 0xFE)));
  pes.push_back(uint8_t(pts >> 7));
  pes.push_back(uint8_t(0x01 | ((pts << 1) & 0xFE)));
  pes.insert(pes.end(), unit.begin(), unit.end());
  const size_t length = pes.size() - 6;
  pes[4] = uint8_t(length >> 8);
  pes[5] = uint8_t(length);
  return pes;
}

// A superimpose PES: private stream 2, without a header (nor a time).
std::vector<uint8_t> SuperimposePes(const std::vector<uint8_t>& unit) {
  std::vector<uint8_t> pes = {0, 0, 1, 0xBF, uint8_t(unit.size() >> 8), uint8_t(unit.size())};
  pes.insert(pes.end(), unit.begin(), unit.end());
  return pes;
}

// A sample over bytes that outlive it (kept for the whole test), or without a buffer; without a
// time for a negative one.
IMediaSample* Sample(const std::vector<uint8_t>& bytes, long long time) {
  static std::mutex mutex;
  static std::deque<std::vector<uint8_t>> kept;
  IMediaBuffer* buffer = nullptr;
  if (!bytes.empty()) {
    std::lock_guard lock(mutex);
    kept.push_back(bytes);
    CreateMediaBuffer(&buffer, kept.back().data(), kept.back().size(), nullptr);
    buffer->SetCurrentLength(kept.back().size());
  }
  IMediaSample* s = nullptr;
  CreateMediaSample(&s, buffer);
  if (buffer) buffer->Release();
  if (time >= 0) s->SetSampleTime(time);
  return s;
}

// The text rows of the fields drawn (the entry decodes with PES times, caption-dump without, so
// the clears between them differ).
std::vector<std::string> Untimed(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("  text ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// Where the player's clock stands on the monotonic clock, read once it runs.
struct ClockMap {
  bool valid = false;
  int64_t host_us = 0;   // when the clock read pcr (the middle of the reading)
  int64_t pcr = 0;       // 90 kHz
  int64_t error_us = 0;  // how far hostUs() may be late: half the reading's time and one tick
  int64_t hostUs(int64_t pts) const { return host_us + (pts - pcr) * 1000 / 90; }
};

// Waits until the clock runs past start (90 kHz), then reads it a few times and keeps the
// reading that took least time.
ClockMap RunningClock(AVPlayer* player, int64_t start) {
  ClockMap map;
  unsigned long long now = 0;
  for (int i = 0; i < 1000; ++i) {
    if (player->GetPcr(&now) == av_player_result::kOk && int64_t(now) >= start &&
        int64_t(now) < start + 90000 * 10)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (int64_t(now) < start || int64_t(now) >= start + 90000 * 10) return map;
  int64_t best = INT64_MAX;
  for (int i = 0; i < 20; ++i) {
    const int64_t before = zeph::captionentry::nowUs();
    if (player->GetPcr(&now) != av_player_result::kOk) return map;
    const int64_t after = zeph::captionentry::nowUs();
    if (after - before < best) {
      best = after - before;
      map.host_us = (before + after) / 2;
      map.pcr = int64_t(now);
    }
  }
  map.valid = true;
  map.error_us = (best + 1) / 2 + 12;
  return map;
}

TEST(CaptionHandOff, SubtitlesReachTheEntryOnceWhenDueAndSuperimposeAtOnce) {
  zeph::audio::TestDevice device;
  zeph::avplayer::setAudioOutputFactory(
      [&](const zeph::audio::PcmFormat& format, zeph::audio::OutputCallback callback) {
        return device.open(format, std::move(callback));
      });
  const auto es =
      zeph::test::read_file(zeph::test::testdata_dir() / "captions" / "detective_conan_846.es");
  const auto units = Units(es, 8);
  ASSERT_EQ(units.size(), 8u);
  zeph::captionentry::clear();

  AVPlayer* player = AVPlayerFactory::CreateInstance(kStreamLayerModeOneseg);
  ASSERT_TRUE(player);
  ASSERT_EQ(player->Init(kStreamLayerModeOneseg), av_player_result::kOk);
  ASSERT_EQ(player->StartStreaming(), av_player_result::kOk);
  player->SetCaptionDecoderSegment(2);
  player->SetTextSuperDecoderSegment(1);

  // The broadcast clock: the real time as PCR, 50 ms after the previous one has been taken (each
  // waits in SetPcr until it is due, as the demultiplexer's PCR output does).
  const long long pcr0 = 27000000LL * 10;
  std::atomic<bool> stop{false};
  std::atomic<pid_t> clock_tid{0};
  std::thread clock([&] {
    clock_tid = gettid();
    const int64_t start = zeph::captionentry::nowUs();
    while (!stop) {
      IMediaSample* pcr = Sample({}, pcr0 + (zeph::captionentry::nowUs() - start) * 27);
      player->SetPcr(pcr);
      pcr->Release();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  // Superimposed text passes at once, whatever its time.
  IMediaSample* superimpose =
      Sample(Pes(units[0], pcr0 / 300 + 900000, 0xBF), pcr0 + 27000000LL * 10);
  EXPECT_TRUE(IsStreamSuccess(player->SetTextSuperEs(superimpose)));
  superimpose->Release();
  auto received = zeph::captionentry::received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].caption_type, 2);
  EXPECT_EQ(received[0].segment, 1);

  // The clock runs once its first PCR has waited out the clock delay of 500 ms.
  const ClockMap map = RunningClock(player, pcr0 / 300);
  ASSERT_TRUE(map.valid) << "the clock did not start";

  // Each PES is handed over on this thread when due. Beside it a probe thread sleeps to the same
  // due times: how late it wakes, and how long this thread then still waits for a processor,
  // tell a starved machine from a late hand-off.
  const size_t n = units.size();
  std::vector<int64_t> pts(n), due(n), probe_late(n), queued_at_due(n), queued(n), clock_queued(n);
  for (size_t i = 0; i < n; ++i) {
    // 3 s on, then every 600 ms: each hand-off waits in the call until due, and the next is
    // made when it returns, so a stall of the feed longer than the spacing (a loaded machine's,
    // under a sanitiser) would make a unit late and refused.
    pts[i] = pcr0 / 300 + 270000 + int64_t(i) * 54000;
    due[i] = map.hostUs(pts[i]);
  }
  const pid_t self = gettid();
  std::thread probe([&] {
    for (size_t i = 0; i < n; ++i) {
      std::this_thread::sleep_until(
          std::chrono::steady_clock::time_point(std::chrono::microseconds(due[i])));
      probe_late[i] = zeph::captionentry::nowUs() - due[i];
      queued_at_due[i] = zeph::test::runQueueWaitUs(self);
    }
  });
  // A clock thread kept from running between reading the time and handing its PCR over makes
  // the player's clock lag: its run-queue waits over each unit's interval count as starvation.
  const int64_t clock_queued_start = zeph::test::runQueueWaitUs(clock_tid);
  std::vector<std::vector<uint8_t>> sent;
  for (size_t i = 0; i < n; ++i) {
    sent.push_back(Pes(units[i], pts[i], 0xBD));
    IMediaSample* s = Sample(sent.back(), pts[i] * 300);
    EXPECT_EQ(player->SetSubtitleEs(s), av_player_result::kOk);
    queued[i] = zeph::test::runQueueWaitUs(self);
    clock_queued[i] = zeph::test::runQueueWaitUs(clock_tid);
    s->Release();
  }
  probe.join();
  stop = true;
  clock.join();

  received = zeph::captionentry::received();
  ASSERT_EQ(received.size(), 1 + units.size());
  for (size_t i = 0; i < n; ++i) {
    const int64_t late = received[1 + i].arrival_us - due[i];
    // Until the probe woke this thread waited at most as long as the probe was late; after that
    // the kernel counts its waits.
    const int64_t clock_starved = clock_queued[i] - (i ? clock_queued[i - 1] : clock_queued_start);
    const int64_t starved = std::max<int64_t>(probe_late[i], 0) +
                            std::max<int64_t>(queued[i] - queued_at_due[i], 0) +
                            std::max<int64_t>(clock_starved, 0);
    // Not before its time (within the clock reading's precision), at most 20 ms after it
    // beyond what the machine kept this thread from running.
    EXPECT_GE(late, -map.error_us) << i;
    EXPECT_LE(late - starved, 20000)
        << i << ": " << late << " us late, the probe " << probe_late[i] << " us late, then "
        << queued[i] - queued_at_due[i] << " us on the run queue, the clock's thread "
        << clock_starved << " us";
    EXPECT_EQ(received[1 + i].bytes, sent[i]) << i;
    EXPECT_EQ(received[1 + i].caption_type, 1);
    EXPECT_EQ(received[1 + i].segment, 2);
  }

  zeph::test::TempDir dir;
  std::vector<uint8_t> part;
  for (const auto& u : units) part.insert(part.end(), u.begin(), u.end());
  zeph::test::write_file(dir / "part.es", part);
  const auto dump = zeph::test::run({ZEPH_TOOL_CAPTION_DUMP, (dir / "part.es").string()});
  ASSERT_EQ(dump.status, 0) << dump.err;
  std::string fields;
  for (const auto& f : zeph::captionentry::decodedFields()) fields += f;
  const auto expected = Untimed(dump.out);
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(Untimed(fields), expected);

  player->StopStreaming();
  AVPlayer::Destroy(player);
  zeph::avplayer::setAudioOutputFactory(nullptr);
}

// What the player reports of captions, one line per event: "captions KIND on|off" (15),
// "languages N CODE... current C kind K" (6), "sound N kind K" (11).
struct CaptionEvents {
  std::mutex mutex;
  std::vector<std::string> lines;
  static void callback(void* user, StreamLayerEvenType type, void* payload) {
    auto* self = static_cast<CaptionEvents*>(user);
    std::string line;
    if (type == kStreamEventCaptionTimeOut) {
      const auto* v = static_cast<const int32_t*>(payload);
      line = "captions " + std::to_string(v[0]) + (v[1] ? " on" : " off");
    } else if (type == kStreamEventCaptionLanguage) {
      const auto* info = static_cast<const CaptionInfo*>(payload);
      line = Languages(*info) + " current " + std::to_string(info->current) + " kind " +
             std::to_string(info->kind);
    } else if (type == kStreamEventInternalSound) {
      const auto* sound = static_cast<const CaptionSoundInfo*>(payload);
      line =
          "sound " + std::to_string(sound->values[1]) + " kind " + std::to_string(sound->values[0]);
    } else {
      return;
    }
    std::lock_guard lock(self->mutex);
    self->lines.push_back(line);
  }
  // "languages N CODE...", as caption-dump prints them.
  static std::string Languages(const CaptionInfo& info) {
    std::string line = "languages " + std::to_string(info.count);
    for (int i = 0; i < info.count && i < 2; ++i)
      line += " " + std::string(reinterpret_cast<const char*>(info.languages) + 4 * i, 3);
    return line;
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// The languages and sounds of the lines, without the parts caption-dump does not print.
std::vector<std::string> AsDumped(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (l.rfind("languages ", 0) == 0) out.push_back(l.substr(0, l.find(" current")));
    if (l.rfind("sound ", 0) == 0) out.push_back(l.substr(0, l.find(" kind")));
  }
  return out;
}

// A caption stream from the generator: management data (group A, Japanese), a statement with
// built-in sound 5, the same management again, management data of group B announcing Japanese
// and English, a statement of each language (sounds 7 and 9), then, after the player switched
// to the second language, one of each again (11 in English, 13 in Japanese).
std::vector<std::vector<uint8_t>> GeneratedCaptions(const zeph::test::TempDir& dir) {
  auto management = [](int group, const std::string& languages) {
    return R"({"kind":"caption_group","group_id":)" + std::to_string(group) +
           R"(,"data":{"kind":"caption_management","languages":[)" + languages + "]}}";
  };
  auto statement = [](int group, const std::string& text, int sound) {
    return R"({"kind":"caption_group","group_id":)" + std::to_string(group) +
           R"(,"data":{"kind":"caption_statement","units":[{"kind":"caption_unit","body":[)" +
           R"({"kind":"arib_text","text":")" + text + R"("},{"kind":"arib_sound","number":)" +
           std::to_string(sound) + "}]}]}}";
  };
  const std::string spec =
      "[" + management(0x00, R"([0,0,"jpn"])") + "," + statement(0x01, "字幕です", 5) + "," +
      management(0x00, R"([0,0,"jpn"])") + "," + management(0x20, R"([0,0,"jpn"],[1,0,"eng"])") +
      "," + statement(0x21, "二つ目", 7) + "," + statement(0x22, "second", 9) + "," +
      statement(0x22, "third", 11) + "," + statement(0x21, "三つ目", 13) + "]";
  const auto r =
      zeph::test::run({"python3", (zeph::test::source_dir() / "tools/tsgen/tsgen.py").string(),
                       "section", spec, "-o", (dir / "captions.es").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return Units(zeph::test::read_file(dir / "captions.es"), 100);
}

// The AV player reports what the caption front end reads: captions present, the languages
// (equal to what caption-dump reads of the same stream), the built-in sounds of the language
// shown, the new current language after a switch, and captions absent when the stream ends.
TEST(CaptionEvents, LanguagesSoundsAndPresenceInOrderAsCaptionDumpReadsThem) {
  ZEPH_REQUIRE_TOOL("python3");
  zeph::audio::TestDevice device;
  zeph::avplayer::setAudioOutputFactory(
      [&](const zeph::audio::PcmFormat& format, zeph::audio::OutputCallback callback) {
        return device.open(format, std::move(callback));
      });
  zeph::test::TempDir dir;
  const auto units = GeneratedCaptions(dir);
  ASSERT_EQ(units.size(), 8u);
  std::vector<uint8_t> dumped_part;
  for (size_t i = 0; i < 6; ++i)
    dumped_part.insert(dumped_part.end(), units[i].begin(), units[i].end());
  zeph::test::write_file(dir / "part.es", dumped_part);
  const auto dump =
      zeph::test::run({ZEPH_TOOL_CAPTION_DUMP, (dir / "part.es").string(), "--languages"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  std::vector<std::string> dumped;
  {
    std::istringstream in(dump.out);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("languages ", 0) == 0) dumped.push_back(line);
      if (line.rfind("  sound ", 0) == 0) dumped.push_back(line.substr(2));
    }
  }
  ASSERT_EQ(dumped, (std::vector<std::string>{"languages 1 jpn", "sound 5", "languages 2 jpn eng",
                                              "sound 7"}));

  struct Case {
    const char* name;
    StreamLayerMode mode;
    bool superimpose;
    int kind;
  };
  const Case cases[] = {{"full-segment captions", kStreamLayerModeFullseg, false, 0},
                        {"superimposed text", kStreamLayerModeFullseg, true, 1},
                        {"one-segment captions", kStreamLayerModeOneseg, false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AVPlayer* player = AVPlayerFactory::CreateInstance(c.mode);
    ASSERT_TRUE(player);
    ASSERT_EQ(player->Init(c.mode), av_player_result::kOk);
    CaptionEvents events;
    player->SetCallBack(&CaptionEvents::callback, &events);
    ASSERT_EQ(player->StartStreaming(), av_player_result::kOk);
    CaptionInfo info;
    ASSERT_EQ(player->GetSubtitleInfo(&info), av_player_result::kOk);
    EXPECT_EQ(info.count, 0);

    // Subtitles wait for the broadcast clock: the real time as PCR every 50 ms.
    const long long pcr0 = 27000000LL * 10;
    std::atomic<bool> stop{false};
    std::thread clock([&] {
      const int64_t start = zeph::captionentry::nowUs();
      while (!stop) {
        IMediaSample* pcr = Sample({}, pcr0 + (zeph::captionentry::nowUs() - start) * 27);
        player->SetPcr(pcr);
        pcr->Release();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    const ClockMap map = RunningClock(player, pcr0 / 300);
    ASSERT_TRUE(map.valid) << "the clock did not start";
    auto feed = [&](size_t i) {
      // 3 s on, a second apart: a unit decoded after its time is dropped as late, each unit's
      // hand-off waits for its time, and a loaded machine may stall the feed for a second or two
      const int64_t pts = pcr0 / 300 + 270000 + int64_t(i) * 90000;
      IMediaSample* s =
          Sample(c.superimpose ? SuperimposePes(units[i]) : Pes(units[i], pts, 0xBD), pts * 300);
      EXPECT_TRUE(
          IsStreamSuccess(c.superimpose ? player->SetTextSuperEs(s) : player->SetSubtitleEs(s)))
          << i;
      s->Release();
    };
    for (size_t i = 0; i < 6; ++i) feed(i);
    EXPECT_EQ(AsDumped(events.Lines()), dumped);
    EXPECT_EQ(c.superimpose ? player->SetTextSuperLanguage(2) : player->SetSubtitleLanguage(2),
              av_player_result::kOk);
    feed(6);
    feed(7);
    IMediaSample* end = Sample({0}, 0);
    end->SetUint32(kGUIDEndOfElementaryStream, 1);
    EXPECT_TRUE(
        IsStreamSuccess(c.superimpose ? player->SetTextSuperEs(end) : player->SetSubtitleEs(end)));
    end->Release();
    stop = true;
    clock.join();

    const std::string k = std::to_string(c.kind);
    const std::vector<std::string> want = {
        "captions " + k + " on", "languages 1 jpn current 0 kind " + k,
        "sound 5 kind " + k,     "languages 2 jpn eng current 0 kind " + k,
        "sound 7 kind " + k,     "languages 2 jpn eng current 1 kind " + k,
        "sound 11 kind " + k,    "captions " + k + " off",
    };
    EXPECT_EQ(events.Lines(), want);
    // The getter of the kind gives the last record; the other kind's stays empty.
    CaptionInfo mine, other;
    ASSERT_EQ(c.superimpose ? player->GetTextSuperInfo(&mine) : player->GetSubtitleInfo(&mine),
              av_player_result::kOk);
    ASSERT_EQ(c.superimpose ? player->GetSubtitleInfo(&other) : player->GetTextSuperInfo(&other),
              av_player_result::kOk);
    EXPECT_EQ(CaptionEvents::Languages(mine), "languages 2 jpn eng");
    EXPECT_EQ(std::memcmp(mine.languages, "jpn\0eng\0", 8), 0);
    EXPECT_EQ(mine.kind, uint32_t(c.kind));
    EXPECT_EQ(mine.current, 1u);
    EXPECT_EQ(other.count, 0);
    EXPECT_EQ(player->GetSubtitleInfo(nullptr), av_player_result::kBadArgument);
    player->StopStreaming();
    AVPlayer::Destroy(player);
  }
  zeph::avplayer::setAudioOutputFactory(nullptr);
}

// Caption management data repeats at least every three minutes of stream time: without it for
// longer, on the broadcast's clock (the PCR), the captions count as gone. Superimposed text
// carries no time: the clock stamps its management data when it reads next.
TEST(CaptionEvents, NoManagementDataForThreeMinutesOfTheClockIsATimeOut) {
  ZEPH_REQUIRE_TOOL("python3");
  zeph::test::TempDir dir;
  const auto units = GeneratedCaptions(dir);
  ASSERT_GE(units.size(), 2u);
  AVPlayer* player = AVPlayerFactory::CreateInstance(kStreamLayerModeFullseg);
  ASSERT_TRUE(player);
  ASSERT_EQ(player->Init(kStreamLayerModeFullseg), av_player_result::kOk);
  CaptionEvents events;
  player->SetCallBack(&CaptionEvents::callback, &events);
  ASSERT_EQ(player->StartStreaming(), av_player_result::kOk);
  const long long t = 27000000LL * 100, second = 27000000LL;
  auto pcr = [&](long long time) {
    IMediaSample* s = Sample({}, time);
    player->SetPcr(s);
    s->Release();
  };
  auto management = [&] {
    // The demultiplexer gives superimposed text no time.
    IMediaSample* s = Sample(SuperimposePes(units[0]), -1);
    EXPECT_TRUE(IsStreamSuccess(player->SetTextSuperEs(s)));
    s->Release();
  };
  management();
  pcr(t);
  pcr(t + 179 * second);
  EXPECT_EQ(events.Lines(),
            (std::vector<std::string>{"captions 1 on", "languages 1 jpn current 0 kind 1"}));
  pcr(t + 181 * second);
  EXPECT_EQ(events.Lines().back(), "captions 1 off");
  // Management data again: present again, its languages unchanged and not reported twice.
  management();
  EXPECT_EQ(events.Lines().back(), "captions 1 on");
  EXPECT_EQ(events.Lines().size(), 4u);
  player->StopStreaming();
  AVPlayer::Destroy(player);
}

}  // namespace
