// The demultiplexer under its real threads: a feeder, the demultiplexer thread, five output
// threads taking samples as the stream player does, and a control thread that changes PIDs and
// section filters, clears, stops and starts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "demux_fixture.h"

namespace {

using ts_test::Bytes;

Bytes MakeStream() {
  Bytes out;
  uint8_t vcc = 0, acc = 0, scc = 0, pcc = 0;
  for (int i = 0; i < 30; ++i) {
    const Bytes pcr = demux_test::PcrPacket(0x1FF, 1000 + i * 900, 0, pcc++);
    out.insert(out.end(), pcr.begin(), pcr.end());
    Bytes pat_payload = {0};
    const Bytes pat = ts_test::Section(0x00, 16, 0);
    pat_payload.insert(pat_payload.end(), pat.begin(), pat.end());
    const Bytes pat_packet = ts_test::Packet(0x00, pat_payload, true, static_cast<uint8_t>(i));
    out.insert(out.end(), pat_packet.begin(), pat_packet.end());
    for (const auto& group :
         {ts_test::Packetize(0x111, ts_test::Pes(0xE0, Bytes(3000, i), 3003 * i, true), vcc),
          ts_test::Packetize(0x112, ts_test::Pes(0xC0, Bytes(500, i), 1920 * i), acc),
          ts_test::Packetize(0x130, ts_test::Pes(0xBD, Bytes(60, i), 1920 * i), scc)})
      for (const Bytes& p : group) out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

struct Queue {
  std::mutex m;
  std::condition_variable cv;
  std::deque<IMediaSample*> samples;
};

struct Player {
  ISDBDemuxerImple* d = nullptr;
  Queue queues[5];
  std::atomic<uint64_t> taken{0};
  static void Notify(void* ctx, IsdbDemuxerOutputType type) {
    auto* p = static_cast<Player*>(ctx);
    IMediaSample* s = nullptr;
    switch (type) {
      case kIsdbDemuxerOutputAudio:
        p->d->GetAudioEs(&s);
        break;
      case kIsdbDemuxerOutputVideo:
        p->d->GetVideoEs(&s);
        break;
      case kIsdbDemuxerOutputSubtitle:
        p->d->GetSubtitleEs(&s);
        break;
      case kIsdbDemuxerOutputTextSuper:
        p->d->GetTextSuperEs(&s);
        break;
      default:
        p->d->GetPcr(&s);
        break;
    }
    if (!s) return;
    Queue& q = p->queues[type];
    std::lock_guard<std::mutex> lock(q.m);
    q.samples.push_back(s);
    q.cv.notify_one();
  }
};

void OnSection(uint16_t, const uint8_t*, uint32_t, void* user) {
  static_cast<std::atomic<uint32_t>*>(user)->fetch_add(1);
}

TEST(DemuxerThreads, FeedTakeAndControlAtOnce) {
  const Bytes stream = MakeStream();
  ISDBDemuxerImple d(kStreamLayerModeFullseg);
  ASSERT_EQ(d.Init(), demux_result::kOk);
  Player player;
  player.d = &d;
  d.SetOutputNotifier(&Player::Notify, &player);
  d.SetPcrPid(0x1FF);
  d.SetVideoPid(0x111);
  d.SetAudioPid(0x112);
  d.SetSubtitlePid(0x130);
  std::atomic<uint32_t> sections{0};
  // One request stays; the control thread adds and removes a second one on the same PID.
  IsdbDemuxerSectionHandlerInfo kept;
  kept.enable = true;
  kept.pid = 0x00;
  kept.notify = OnSection;
  kept.user = &sections;
  ASSERT_EQ(d.SetSectionFilter({1, &kept}), demux_result::kOk);
  ASSERT_EQ(d.StartStreaming(), demux_result::kOk);

  std::atomic<bool> stop{false};
  std::atomic<bool> control_done{false};
  std::vector<std::thread> outputs;
  for (int i = 0; i < 5; ++i) {
    outputs.emplace_back([&, i] {
      Queue& q = player.queues[i];
      for (;;) {
        std::unique_lock<std::mutex> lock(q.m);
        q.cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return !q.samples.empty(); });
        if (q.samples.empty()) {
          if (stop) return;
          continue;
        }
        IMediaSample* s = q.samples.front();
        q.samples.pop_front();
        lock.unlock();
        s->Release();
        ++player.taken;
      }
    });
  }
  std::thread feeder([&] {
    size_t pos = 0;
    // Rounds of the stream while the control thread works, then one more whole round.
    int after = 0;
    while (after < 2) {
      const size_t n = demux_test::Input(
          d, stream.data() + pos, std::min<size_t>(1000 + pos % 2840, stream.size() - pos), true);
      if (n == 0) break;
      pos += n;
      if (pos == stream.size()) {
        pos = 0;
        if (control_done || after) ++after;
      }
    }
  });
  std::thread control([&] {
    IsdbDemuxerSectionHandlerInfo request;
    request.enable = true;
    request.pid = 0x00;
    request.notify = OnSection;
    request.user = &sections;
    request.mask[0] = 0xFF;
    request.mode[0] = 0xFF;
    for (int i = 0; i < 40; ++i) {
      request.enable = i % 3 != 2;
      d.SetSectionFilter({1, &request});
      d.SetAudioPid(i % 4 == 1 ? 0xFFFF : 0x112);
      d.SetSubtitlePid(i % 5 == 3 ? 0xFFFF : 0x130);
      const uint16_t rec = 0x111;
      d.SetRecordVideoPids(1, &rec);
      if (i % 7 == 0) d.ClearBuffers();
      if (i % 13 == 6) {
        d.StopStreaming();
        d.SetVideoPid(0x111);
        d.StartStreaming();
      }
      d.SwitchStreamingState(i % 9 == 4 ? 1 : 2);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    d.SwitchStreamingState(2);
    control_done = true;
  });
  control.join();
  feeder.join();
  for (int i = 0; i < 500 && !d.IsEmptyTSInputBuffer(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(d.IsEmptyTSInputBuffer());
  stop = true;
  for (auto& t : outputs) t.join();
  d.SetOutputNotifier(nullptr, nullptr);
  d.StopStreaming();
  for (Queue& q : player.queues)
    for (IMediaSample* s : q.samples) s->Release();
  d.Terminate();
  uint64_t packets = 0, errors = 0;
  d.GetPacketCounters(&packets, &errors);
  EXPECT_GT(player.taken.load(), 0u);
  EXPECT_GT(sections.load(), 0u);
}

// A recording is read at once, and its PIDs may be taken only after all of it went through the
// demultiplexer's thread (they come from its PMT): no input follows, yet the packets that went
// by are handed over, and the input does not read as empty until they are, so that a player
// does not end the stream with them still owed.
TEST(DemuxerThreads, APidTakenAfterTheLastInputGetsWhatWentByWithoutMoreInput) {
  Bytes stream;
  uint8_t acc = 0;
  for (int i = 0; i < 4; ++i)
    for (const Bytes& p :
         ts_test::Packetize(0x112, ts_test::Pes(0xC0, Bytes(700, uint8_t(i)), 1920 * i), acc))
      stream.insert(stream.end(), p.begin(), p.end());
  for (const StreamLayerMode mode : {kStreamLayerModeFullsegFile, kStreamLayerModeFullseg}) {
    SCOPED_TRACE(mode);
    ISDBDemuxerImple d(mode);
    ASSERT_EQ(d.Init(), demux_result::kOk);
    std::mutex m;
    std::vector<long long> times;
    struct Sink {
      ISDBDemuxerImple* d;
      std::mutex* m;
      std::vector<long long>* times;
      static void Notify(void* ctx, IsdbDemuxerOutputType type) {
        auto* self = static_cast<Sink*>(ctx);
        IMediaSample* s = nullptr;
        if (type != kIsdbDemuxerOutputAudio || self->d->GetAudioEs(&s) != demux_result::kOk || !s)
          return;
        long long t = -1;
        s->GetSampleTime(&t);
        s->Release();
        std::lock_guard<std::mutex> l(*self->m);
        self->times->push_back(t / 300);
      }
    } sink{&d, &m, &times};
    d.SetOutputNotifier(&Sink::Notify, &sink);
    ASSERT_EQ(d.StartStreaming(), demux_result::kOk);
    for (size_t pos = 0; pos < stream.size();) {
      const size_t n = demux_test::Input(d, stream.data() + pos, stream.size() - pos, true);
      ASSERT_GT(n, 0u);
      pos += n;
    }
    for (int i = 0; i < 1000 && !d.IsEmptyTSInputBuffer(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(d.IsEmptyTSInputBuffer());
    ASSERT_EQ(d.SetAudioPid(0x112), demux_result::kOk);
    for (int i = 0; i < 1000 && !d.IsEmptyTSInputBuffer(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    {
      // Empty again only once the PES that went by were handed over (the last waits for a
      // start that never comes).
      std::lock_guard<std::mutex> l(m);
      EXPECT_EQ(times, (std::vector<long long>{0, 1920, 3840}));
    }
    d.SetOutputNotifier(nullptr, nullptr);
    d.StopStreaming();
    d.Terminate();
  }
}

// A pause waits for the input under way to be finished. Here its consumer holds every video
// sample, so the demultiplexer blocks for a free buffer: with nobody taking them it is stuck and
// the wait ends after its limit without progress; taken slowly (the whole taking far longer
// than that limit, as on a loaded machine) the wait lasts until the input is done and succeeds.
TEST(DemuxerThreads, APauseWaitsForTheInputUnderWayWhileItMoves) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  Bytes stream;
  uint8_t vcc = 0;
  int pes = 0;
  for (;; ++pes) {
    Bytes next;
    for (const Bytes& p : ts_test::Packetize(
             0x111, ts_test::Pes(0xE0, Bytes(1000, uint8_t(pes)), 3003 * pes, true), vcc))
      next.insert(next.end(), p.begin(), p.end());
    if (stream.size() + next.size() > 131072) break;
    stream.insert(stream.end(), next.begin(), next.end());
  }
  ASSERT_GT(pes, 90) << "more PES than the video pool's 60 buffers";
  ISDBDemuxerImple d(kStreamLayerModeFullsegFile);
  ASSERT_EQ(d.Init(), demux_result::kOk);
  Queue held;
  struct Sink {
    ISDBDemuxerImple* d;
    Queue* q;
    static void Notify(void* ctx, IsdbDemuxerOutputType type) {
      auto* self = static_cast<Sink*>(ctx);
      IMediaSample* s = nullptr;
      if (type != kIsdbDemuxerOutputVideo || self->d->GetVideoEs(&s) != demux_result::kOk || !s)
        return;
      std::lock_guard<std::mutex> l(self->q->m);
      self->q->samples.push_back(s);
    }
  } sink{&d, &held};
  d.SetOutputNotifier(&Sink::Notify, &sink);
  ASSERT_EQ(d.SetVideoPid(0x111), demux_result::kOk);
  ASSERT_EQ(d.StartStreaming(), demux_result::kOk);
  ASSERT_EQ(demux_test::Input(d, stream.data(), stream.size(), true), stream.size());
  auto heldCount = [&] {
    std::lock_guard<std::mutex> l(held.m);
    return held.samples.size();
  };
  for (int i = 0; i < 3000 && heldCount() < 59; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(heldCount(), 59u) << "the pool's buffers, but for the PES under way";
  ASSERT_FALSE(d.IsEmptyTSInputBuffer()) << "blocked for a buffer";
  ASSERT_EQ(d.SwitchStreamingState(ISDBDemuxer::kPaused), demux_result::kOk);

  const auto stuckFrom = Clock::now();
  EXPECT_EQ(d.WaitSleepProcessTsPacket(500), demux_result::kTimeOut) << "nothing moves";
  EXPECT_GE(Clock::now() - stuckFrom, 500ms);

  std::atomic<bool> done{false};
  std::thread consumer([&] {
    while (!done) {
      IMediaSample* taken = nullptr;
      {
        std::lock_guard<std::mutex> l(held.m);
        if (!held.samples.empty()) {
          taken = held.samples.front();
          held.samples.pop_front();
        }
      }
      if (taken) taken->Release();
      std::this_thread::sleep_for(40ms);
    }
  });
  const auto slowFrom = Clock::now();
  const uint32_t r = d.WaitSleepProcessTsPacket(500);
  const auto waited = Clock::now() - slowFrom;
  done = true;
  consumer.join();
  EXPECT_EQ(r, demux_result::kOk);
  EXPECT_GT(waited, 1000ms) << "the wait outlasted its limit while the input moved";
  EXPECT_TRUE(d.IsEmptyTSInputBuffer());
  {
    std::lock_guard<std::mutex> l(held.m);
    for (IMediaSample* left : held.samples) left->Release();
    held.samples.clear();
  }
  d.SetOutputNotifier(nullptr, nullptr);
  d.StopStreaming();
  d.Terminate();
}

}  // namespace

// A one-segment recording takes its packets as they come in, not as the demultiplexer's thread
// gets to them: here that thread is stuck (nobody takes the video), and the recording stopped
// with the input still queued holds every packet of its PIDs all the same, whatever the packet
// format and however the input is cut.
TEST(DemuxerThreads, AOnesegRecordingHoldsWhatWasStillQueuedWhenItStopped) {
  for (const TsPacketType type :
       {kTsPacket188, kTsPacket192TimeStampBehind, kTsPacket192TimeStampInFront}) {
    SCOPED_TRACE(type);
    const uint32_t unit = TsPacketTypeToLength(type);
    std::vector<Bytes> packets;
    uint8_t vcc = 0, acc = 0, ocs = 0;
    for (int i = 0; i < 200; ++i) {
      for (const auto& group :
           {ts_test::Packetize(0x111, ts_test::Pes(0xE0, Bytes(1500, uint8_t(i)), 3003 * i, true),
                               vcc),
            ts_test::Packetize(0x112, ts_test::Pes(0xC0, Bytes(300, uint8_t(i)), 1920 * i), acc),
            {ts_test::Packet(0x150, Bytes(184, 0), false, ocs++)}})  // another service's
        packets.insert(packets.end(), group.begin(), group.end());
    }
    Bytes stream, wanted;
    for (size_t i = 0; i < packets.size(); ++i) {
      const uint8_t stamp[4] = {uint8_t(i), uint8_t(i >> 8), 0, 0};
      if (type == kTsPacket192TimeStampInFront) stream.insert(stream.end(), stamp, stamp + 4);
      stream.insert(stream.end(), packets[i].begin(), packets[i].end());
      if (type == kTsPacket192TimeStampBehind) stream.insert(stream.end(), stamp, stamp + 4);
      const uint16_t pid = uint16_t(((packets[i][1] & 0x1F) << 8) | packets[i][2]);
      if (pid != 0x150) wanted.insert(wanted.end(), packets[i].begin(), packets[i].end());
    }
    ASSERT_EQ(stream.size(), packets.size() * unit);

    ISDBDemuxerImple d(kStreamLayerModeOneseg);
    ASSERT_EQ(d.Init(), demux_result::kOk);
    ASSERT_EQ(d.SetTsPacketType(type), demux_result::kOk);
    Queue held;
    struct Sink {
      ISDBDemuxerImple* d;
      Queue* q;
      std::atomic<bool> hold{true};
      static void Notify(void* ctx, IsdbDemuxerOutputType kind) {
        auto* self = static_cast<Sink*>(ctx);
        IMediaSample* s = nullptr;
        if (kind != kIsdbDemuxerOutputVideo || self->d->GetVideoEs(&s) != demux_result::kOk || !s)
          return;
        std::lock_guard<std::mutex> l(self->q->m);
        if (self->hold)
          self->q->samples.push_back(s);
        else
          s->Release();
      }
    } sink{&d, &held};
    struct Recorded {
      std::mutex m;
      Bytes bytes;
      static void Append(void* ctx, const uint8_t* data, uint32_t n) {
        auto* self = static_cast<Recorded*>(ctx);
        std::lock_guard<std::mutex> l(self->m);
        self->bytes.insert(self->bytes.end(), data, data + n);
      }
    } recorded;
    d.SetOutputNotifier(&Sink::Notify, &sink);
    d.SetOutputOnesegRecordTS(&Recorded::Append, &recorded);
    const uint16_t video = 0x111, audio = 0x112;
    ASSERT_EQ(d.SetVideoPid(video), demux_result::kOk);
    d.SetRecordVideoPids(1, &video);
    d.SetRecordAudioPids(1, &audio);
    ASSERT_EQ(d.StartStreaming(), demux_result::kOk);
    d.SetOnesegTSFilteringState(true, 0x1FC8);
    // Cut where packets are not: every chunk ends inside one.
    const size_t chunk = 1000;
    for (size_t pos = 0; pos < stream.size(); pos += chunk) {
      const size_t n = std::min(chunk, stream.size() - pos);
      ASSERT_EQ(demux_test::Input(d, stream.data() + pos, n, true), n);
    }
    d.SetOnesegTSFilteringState(false, 0);
    EXPECT_FALSE(d.IsEmptyTSInputBuffer()) << "the thread is stuck behind the held video";
    {
      std::lock_guard<std::mutex> l(recorded.m);
      EXPECT_EQ(recorded.bytes.size(), wanted.size());
      EXPECT_TRUE(recorded.bytes == wanted) << "every packet of the recording's PIDs, in order";
    }
    {
      // The thread is let go to the end of its input.
      std::lock_guard<std::mutex> l(held.m);
      sink.hold = false;
      for (IMediaSample* s : held.samples) s->Release();
      held.samples.clear();
    }
    for (int i = 0; i < 3000 && !d.IsEmptyTSInputBuffer(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(d.IsEmptyTSInputBuffer());
    d.SetOutputNotifier(nullptr, nullptr);
    d.StopStreaming();
    d.Terminate();
  }
}
