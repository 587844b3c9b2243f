// A full-segment recording made from a generated stream, played back by a stream player with
// the audio test back end and no video surface.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

#include "native/control/RecordingStore/tests/store_test_util.h"
#include "native/stream/src/FSRecControl/FSRecControl.h"
#include "native/stream/src/StreamPlayer/StreamPlayer.h"
#include "platform/audio/audio_output.h"
#include "zeph_test.h"

namespace playertest {

namespace fs = std::filesystem;

// A small MPEG-2 + AAC service (video and PCR on PID 0x100, audio 0x101) of the given length.
inline fs::path makeStream(int seconds) {
  return zeph::test::cached("player_" + std::to_string(seconds) + "s.ts", [&](const fs::path& out) {
    auto r = zeph::test::run({"ffmpeg",
                              "-v",
                              "error",
                              "-y",
                              "-f",
                              "lavfi",
                              "-i",
                              "testsrc2=size=160x120:rate=25",
                              "-f",
                              "lavfi",
                              "-i",
                              "sine=frequency=997:sample_rate=48000",
                              "-t",
                              std::to_string(seconds),
                              "-c:v",
                              "mpeg2video",
                              "-b:v",
                              "150k",
                              "-g",
                              "12",
                              "-c:a",
                              "aac",
                              "-b:a",
                              "48k",
                              "-mpegts_service_id",
                              "0x0400",
                              "-f",
                              "mpegts",
                              out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  });
}

// The stream of makeStream with a caption PID (0x130) whose captions are sent the given seconds
// before they are due, one every `every` seconds (at 2 s fewer than the demultiplexer's ten
// caption samples wait).
inline fs::path makeStreamWithCaptions(int seconds, double ahead, double every = 2) {
  const fs::path plain = makeStream(seconds);
  return zeph::test::cached(
      "player_" + std::to_string(seconds) + "s_captions_" + std::to_string(int(every * 1000)) +
          "ms_" + std::to_string(int(ahead * 1000)) + "ms.ts",
      [&](const fs::path& out) {
        auto r = zeph::test::run(
            {"python3", (zeph::test::source_dir() / "tools/tsgen/add_captions.py").string(),
             plain.string(), (zeph::test::testdata_dir() / "captions/aijin.es").string(),
             out.string(), "--every", std::to_string(every), "--ahead", std::to_string(ahead)});
        ASSERT_EQ(r.status, 0) << r.err;
      });
}

struct Event {
  StreamLayerEvenType type;
  int64_t value;  // the payload's first 32-bit value, or -1 without one
  std::chrono::steady_clock::time_point at;
};

// Collects a player's events.
struct Events {
  std::mutex mutex;
  std::condition_variable cond;
  std::vector<Event> list;

  static void callback(void* user, StreamLayerEvenType type, void* payload) {
    auto* self = static_cast<Events*>(user);
    std::lock_guard<std::mutex> l(self->mutex);
    self->list.push_back({type,
                          payload ? static_cast<int64_t>(*static_cast<uint32_t*>(payload)) : -1,
                          std::chrono::steady_clock::now()});
    self->cond.notify_all();
  }
  int count(StreamLayerEvenType type) {
    std::lock_guard<std::mutex> l(mutex);
    int n = 0;
    for (const Event& e : list) n += e.type == type;
    return n;
  }
  // The first event of the type, waiting for it up to the limit.
  bool waitFor(StreamLayerEvenType type, Event* out, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> l(mutex);
    const bool got = cond.wait_for(l, limit, [&] {
      for (const Event& e : list)
        if (e.type == type) return true;
      return false;
    });
    if (got && out)
      for (const Event& e : list)
        if (e.type == type) {
          *out = e;
          break;
        }
    return got;
  }
};

// The audio test back end plays every buffer at once, so sound never holds pictures back.
struct Playback {
  zeph::test::TempDir dir;
  zeph::audio::TestDevice device;
  CComPtr<FSRecControl> recorder;
  StreamPlayer* player = nullptr;
  Events events;

  // A recording of the stream from its start, or from a packet part-way through (the share of
  // the stream left out), as a recording begun on a running broadcast starts; with captions
  // sent that many seconds ahead when captions_ahead is not negative.
  explicit Playback(int seconds, double skipped = 0, double captions_ahead = -1,
                    double captions_every = 2) {
    auto ts = zeph::test::read_file(
        captions_ahead < 0 ? makeStream(seconds)
                           : makeStreamWithCaptions(seconds, captions_ahead, captions_every));
    ts.erase(ts.begin(), ts.begin() + static_cast<size_t>(ts.size() / 188 * skipped) * 188);
    record(ts, seconds);
  }
  // A recording of another stream of that many seconds, whole.
  Playback(const fs::path& stream, int seconds) { record(zeph::test::read_file(stream), seconds); }
  void record(const std::vector<uint8_t>& ts, int seconds) {
    zeph::avplayer::setAudioOutputFactory(
        [this](const zeph::audio::PcmFormat& format, zeph::audio::OutputCallback callback) {
          return device.open(format, std::move(callback));
        });
    recorder.Attach(FSRecControl::CreateInstance());
    FSRecInitInfo init{dir.path().c_str(), 0};
    EXPECT_EQ(recorder->Initialize(&init), 0x00060000u);
    EXPECT_EQ(recorder->SetContentPathList({dir.path().string()}), 0u);
    SdRecordStartInfo info = recstore_test::startInfo(1700000000, 0x0400);
    EXPECT_EQ(recorder->StartRecord(&info, nullptr, 1), 0x00060000u);
    for (size_t pos = 0; pos < ts.size(); pos += 3008)
      recorder->WriteTsData(ts.data() + pos,
                            static_cast<uint32_t>(std::min<size_t>(3008, ts.size() - pos)));
    SdRecordEndInfo end{1700000000u + static_cast<uint32_t>(seconds)};
    EXPECT_EQ(recorder->StopRecord(&end), 0x00060000u);
    uint16_t service = 0;
    EXPECT_EQ(recorder->SetProgramNo(1700000000, 1, &service), 0x00060000u);
    EXPECT_EQ(StreamPlayer::CreateInstance(kStreamLayerModeFullsegFile, &player), 0x00010000u);
    if (!player) return;
    player->SetStreamSource(recorder.get());
    EXPECT_TRUE(IsStreamSuccess(player->SetFSRecControl(recorder.get())));
    player->SetCallBack(&Events::callback, &events);
  }
  ~Playback() {
    if (player) {
      player->StopStreaming(true);
      player->Release();
    }
    zeph::avplayer::setAudioOutputFactory(nullptr);
  }
  // The streams are chosen before the start, so that the reading starts once (a choice after
  // the start reads the recording again from its start).
  uint32_t start() {
    player->SetVideoPid(0x100);
    player->SetAudioPid(0x101);
    player->SetPcrPid(0x100);
    player->SetSubtitlePid(0x130);
    return player->StartStreaming();
  }
  uint32_t recorderPosition() {
    uint32_t position = 0;
    recorder->GetCurrentPosMsec(&position);
    return position;
  }
};

}  // namespace playertest
