// Caption PES through the AV player to the application's entry (the test entry, which decodes
// them as the application does): real broadcast caption units wrapped as PES with times.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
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

// A sample over bytes that outlive it (kept for the whole test), or without a buffer.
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
  s->SetSampleTime(time);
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
  std::thread clock([&] {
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
  std::vector<int64_t> pts(n), due(n), probe_late(n), queued_at_due(n), queued(n);
  for (size_t i = 0; i < n; ++i) {
    pts[i] = pcr0 / 300 + 90000 + int64_t(i) * 18000;  // 1 s on, then every 200 ms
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
  std::vector<std::vector<uint8_t>> sent;
  for (size_t i = 0; i < n; ++i) {
    sent.push_back(Pes(units[i], pts[i], 0xBD));
    IMediaSample* s = Sample(sent.back(), pts[i] * 300);
    EXPECT_EQ(player->SetSubtitleEs(s), av_player_result::kOk);
    queued[i] = zeph::test::runQueueWaitUs(self);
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
    const int64_t starved =
        std::max<int64_t>(probe_late[i], 0) + std::max<int64_t>(queued[i] - queued_at_due[i], 0);
    // Not before its time (within the clock reading's precision), at most 20 ms after it
    // beyond what the machine kept this thread from running.
    EXPECT_GE(late, -map.error_us) << i;
    EXPECT_LE(late - starved, 20000)
        << i << ": " << late << " us late, the probe " << probe_late[i] << " us late, then "
        << queued[i] - queued_at_due[i] << " us on the run queue";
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

}  // namespace
