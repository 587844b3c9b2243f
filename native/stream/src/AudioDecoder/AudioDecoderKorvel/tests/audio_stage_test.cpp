// The audio decoding stage fed with audio PES made from ffmpeg's AAC: PCM against faad, block
// times, discontinuities, dual mono, speed change, block sizes, noise substitution, and the
// threads stopped and started mid-stream.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "native/stream/src/AudioDecoder/AudioDecoderKorvel/AudioDecoderKorvel.h"
#include "native/stream/src/AudioDecoder/kvl_aacdec/tests/aac_test_util.h"
#include "native/stream/src/Stream/CComPtr.h"
#include "ts_pes.h"

using namespace aactest;

namespace {

constexpr int64_t kPts0 = 900000;  // 10 s at 90 kHz
// Longest wait for a block or a future before the wait fails, so a stalled stage turns into a
// failed check instead of a test that hangs.
constexpr auto kWatchdog = std::chrono::seconds(60);

// One delivered sample, copied out so it outlasts the callback. The time is in 27 MHz units, 300
// times the 90 kHz values the tests feed in, so expected times carry a factor of 300.
struct Block {
  int64_t time = 0;
  bool discontinuity = false;
  uint32_t channels = 0, rate = 0;
  Pcm pcm;
};

// Collects what the stage delivers.
class Sink {
 public:
  // A plain function for the stage to call; the context is the Sink that Info put there. The last
  // argument is ignored.
  static void OnPcm(void* context, IMediaSample* sample, bool) {
    static_cast<Sink*>(context)->Add(sample);
  }
  // Takes the lock because the test thread may read the codes meanwhile. It does not signal cond_,
  // so a test waiting for an error has to poll Errors.
  static void OnError(void* context, uint32_t code) {
    auto* s = static_cast<Sink*>(context);
    std::lock_guard lock(s->mutex_);
    s->errors_.push_back(code);
  }
  static void OnUpdate(void* context, const AudioDecoderUpdateInfo* info) {
    auto* s = static_cast<Sink*>(context);
    std::lock_guard lock(s->mutex_);
    s->updates_.push_back(*info);
  }
  // The info carries the bare address of this Sink as every context, so the Sink must stay alive
  // for as long as the stage can still call back.
  AudioDecoderInitInfo Info() {
    AudioDecoderInitInfo info;
    info.decode_callback = &Sink::OnPcm;
    info.decode_context = this;
    info.error_callback = &Sink::OnError;
    info.error_context = this;
    info.update_callback = &Sink::OnUpdate;
    info.update_context = this;
    return info;
  }
  // Waits until n blocks arrived; false after the watchdog.
  bool WaitFor(size_t n) {
    // Passes with n blocks or more. A test that needs an exact count therefore also compares the
    // size of Blocks.
    std::unique_lock lock(mutex_);
    return cond_.wait_for(lock, kWatchdog, [&] { return blocks_.size() >= n; });
  }
  // Returns a copy made under the lock, so the caller can walk it while more blocks arrive.
  std::vector<Block> Blocks() {
    std::lock_guard lock(mutex_);
    return blocks_;
  }
  std::vector<uint32_t> Errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  std::vector<AudioDecoderUpdateInfo> Updates() {
    std::lock_guard lock(mutex_);
    return updates_;
  }
  // While closed, the output thread waits in the callback.
  void SetGate(bool open) {
    {
      std::lock_guard lock(mutex_);
      gate_open_ = open;
    }
    // The gate and WaitFor share one condition variable, so everyone is woken and each waiter
    // checks its own condition again.
    cond_.notify_all();
  }

 private:
  // Reads the whole sample first and takes the lock only to store the result. The block is counted
  // only after the gate opens, so a block held at a closed gate is not yet seen by WaitFor or
  // Blocks.
  void Add(IMediaSample* sample) {
    Block b;
    long long t = 0;
    sample->GetSampleTime(&t);
    b.time = t;
    sample->GetDiscontinuity(&b.discontinuity);
    sample->GetUint32(kAudioChannel, &b.channels);
    sample->GetUint32(kAudioFrequency, &b.rate);
    CComPtr<IMediaBuffer> buffer;
    sample->GetBuffer(&buffer);
    unsigned char* data = nullptr;
    unsigned long max = 0, len = 0;
    buffer->Lock(&data, &max, &len);
    // The length is in bytes and Pcm holds 16-bit values across all channels: 4,096 bytes become
    // 2,048 values, which is 1,024 samples of a stereo block.
    b.pcm.resize(len / 2);
    // With no bytes either pointer may be null, which memcpy does not allow even for a length of
    // zero.
    if (len) std::memcpy(b.pcm.data(), data, len);
    buffer->Unlock();
    std::unique_lock lock(mutex_);
    // Waiting releases the mutex, so SetGate and Blocks still work while the output thread is held
    // here.
    cond_.wait(lock, [&] { return gate_open_; });
    blocks_.push_back(std::move(b));
    cond_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<Block> blocks_;
  std::vector<uint32_t> errors_;
  std::vector<AudioDecoderUpdateInfo> updates_;
  bool gate_open_ = true;
};

// An audio PES around payload, with a PTS (90 kHz) unless pts is negative.
Bytes Pes(const uint8_t* payload, size_t n, int64_t pts) {
  // Start code, audio stream id 0xC0, two length bytes filled in below, then the flags: 0x80 in
  // the second flag byte announces a PTS, and the last byte gives its 5 bytes, or 0 without one.
  Bytes p = {0, 0, 1, 0xC0, 0, 0, 0x80, uint8_t(pts >= 0 ? 0x80 : 0), uint8_t(pts >= 0 ? 5 : 0)};
  if (pts >= 0) {
    // The 33 bits of the PTS are split 3, 15 and 15, each group followed by a marker bit of 1. For
    // 900000 (0xDBBA0) the five bytes are 21 00 37 77 41.
    p.push_back(uint8_t(0x21 | ((pts >> 29) & 0x0E)));
    p.push_back(uint8_t(pts >> 22));
    p.push_back(uint8_t(0x01 | ((pts >> 14) & 0xFE)));
    p.push_back(uint8_t(pts >> 7));
    p.push_back(uint8_t(0x01 | ((pts << 1) & 0xFE)));
  }
  // The length field counts what follows it, hence less the 6 bytes up to its end. With a PTS the
  // header is 14 bytes, so 100 bytes of payload give 108. A length beyond 16 bits leaves the field
  // at zero.
  const size_t len = p.size() - 6 + n;
  if (len < 0x10000) {
    p[4] = uint8_t(len >> 8);
    p[5] = uint8_t(len);
  }
  p.insert(p.end(), payload, payload + n);
  return p;
}

// Wraps one PES in a media sample and hands it to Decode on the calling thread, so it blocks for
// as long as Decode does. Returns what Decode returned.
uint32_t Feed(AudioDecoder& stage, const Bytes& pes, bool discontinuity = false) {
  CComPtr<IMediaBuffer> buffer;
  CreateMediaBuffer(&buffer, const_cast<uint8_t*>(pes.data()), pes.size(), nullptr);
  buffer->SetCurrentLength(pes.size());
  CComPtr<IMediaSample> sample;
  CreateMediaSample(&sample, buffer);
  sample->SetUint32(kHasPesHeader, 1);
  sample->SetDiscontinuity(discontinuity);
  // the PTS of the header, as the demultiplexer gives it (27 MHz)
  const int64_t pts = zeph::test::PesPts(pes.data(), pes.size());
  // 90 kHz to 27 MHz: 900000 becomes 270000000. Without a PTS the sample gets no time at all,
  // which is how the tests make untimed input.
  if (pts >= 0) sample->SetSampleTime(pts * 300);
  return stage.Decode(sample, false);
}

// Cuts the stream into PES of random length; each PES carries the time of the first frame
// that begins in it (none when no frame begins in it), as a multiplexer writes it.
void FeedStream(AudioDecoder& stage, const std::vector<Bytes>& frames, int64_t step, uint32_t seed,
                size_t first_frame = 0, int64_t pts0 = kPts0) {
  // The frames are laid end to end, and starts keeps the byte offset of each, so a cut can fall
  // anywhere, even inside an ADTS header.
  Bytes all;
  std::vector<size_t> starts;
  for (const auto& f : frames) {
    starts.push_back(all.size());
    all.insert(all.end(), f.begin(), f.end());
  }
  // A fixed seed gives the same cuts on each run, so a failure can be repeated.
  std::mt19937 rng(seed);
  size_t pos = 0, next_frame = 0;
  while (pos < all.size()) {
    // 200 to 1,999 bytes, less at the end of the stream.
    const size_t n = std::min<size_t>(all.size() - pos, 200 + rng() % 1800);
    while (next_frame < starts.size() && starts[next_frame] < pos) ++next_frame;
    int64_t pts = -1;
    // With frames starting at bytes 0, 500 and 1,000, a PES of bytes 0 to 599 carries the time of
    // frame 0. The next starts at 600, so it carries the time of frame 2 if it reaches past byte
    // 1,000, and otherwise none.
    if (next_frame < starts.size() && starts[next_frame] < pos + n)
      pts = pts0 + int64_t(first_frame + next_frame) * step;
    // A fatal check here leaves only this helper; the calling test goes on and fails later at its
    // own wait.
    ASSERT_EQ(Feed(stage, Pes(all.data() + pos, n, pts)), audio_result::kOk);
    pos += n;
  }
}

Pcm Joined(const std::vector<Block>& blocks, size_t from = 0) {
  Pcm out;
  for (size_t i = from; i < blocks.size(); ++i)
    out.insert(out.end(), blocks[i].pcm.begin(), blocks[i].pcm.end());
  return out;
}

// The rate and duration are appended with colons, so extra_source must already hold an option, as
// in sine=frequency=997. Noise substitution is switched off because its random values would spoil
// a sample by sample comparison between decoders.
fs::path Lc(int rate, int channels, const std::string& extra_source = "sine=frequency=997") {
  return ffmpeg_stream(
      "stage-lc" + std::to_string(rate) + "-" + std::to_string(channels) + ".aac",
      {"-f", "lavfi", "-i", extra_source + ":sample_rate=" + std::to_string(rate) + ":duration=3",
       "-ac", std::to_string(channels), "-c:a", "aac", "-b:a", channels == 1 ? "96k" : "192k",
       "-aac_pns", "0"});
}

// Encodes a 24 kHz core and lets the generator tool add the SBR data, so the header speaks of 24
// kHz while the decoded sound is expected at 48 kHz.
fs::path Sbr(int channels) {
  auto core = ffmpeg_stream("stage-sbr-core" + std::to_string(channels) + ".aac",
                            {"-f", "lavfi", "-i", "anoisesrc=seed=99:d=2:c=pink:r=24000:a=0.25",
                             "-ac", std::to_string(channels), "-c:a", "aac", "-b:a",
                             channels == 1 ? "48k" : "80k", "-cutoff", "9000", "-aac_pns", "0"});
  return zeph::test::cached(
      "aac/stage-sbr" + std::to_string(channels) + ".aac", [&](const fs::path& out) {
        auto r = zeph::test::run({ZEPH_TOOL_SBRGEN, "--invf", "0", core.string(), out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
      });
}

// Energy per SBR band (as the decoder tests measure it) within bar dB of the reference.
void ExpectSbrBands(const Pcm& ours, const Pcm& ref, int channels, double bar) {
  const int bands[] = {24, 25, 27, 29, 31, 33, 35, 37, 39, 42, 45};
  std::vector<int> edges;
  for (int k : bands) edges.push_back(16 * k);
  for (int ch = 0; ch < channels; ++ch) {
    auto a = band_energy(ours, channels, ch, 8192, edges);
    // The reference is read as two channels even for a mono stream, since faad's output is stereo
    // either way.
    auto b = band_energy(ref, 2, ch, 8192, edges);
    for (size_t i = 0; i < a.size(); ++i)
      EXPECT_NEAR(10 * std::log10(a[i] / b[i]), 0.0, bar) << "channel " << ch << " band " << i;
  }
}

TEST(AudioStage, PcmAgainstFaadWithFrameTimes) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("faad");
  struct Case {
    const char* name;
    fs::path path;
    int channels, rate;
    bool sbr;
  };
  const Case cases[] = {{"LC 48 kHz stereo", Lc(48000, 2), 2, 48000, false},
                        {"LC 48 kHz mono", Lc(48000, 1), 1, 48000, false},
                        {"LC 32 kHz stereo", Lc(32000, 2), 2, 32000, false},
                        {"LC 32 kHz mono", Lc(32000, 1), 1, 32000, false},
                        {"SBR mono", Sbr(1), 1, 48000, true},
                        {"SBR stereo", Sbr(2), 2, 48000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frames = adts_frames(zeph::test::read_file(c.path));
    ASSERT_GT(frames.size(), 40u);
    AudioDecoder::AdtsHeaderInfo h{};
    ASSERT_TRUE(AudioDecoder::AnalyzeHeader(frames[0].data(), 7, &h));
    // 92,160,000 is 1,024 x 90,000, which gives 1,920 at 48 kHz, 2,880 at 32 kHz and 3,840 for the
    // 24 kHz core of the SBR streams.
    const int64_t step = 92160000 / h.sampling_rate;  // 1,024 samples of the core at 90 kHz
    Sink sink;
    AudioDecoderKorvel stage;
    auto info = sink.Info();
    ASSERT_EQ(stage.Init(&info), audio_result::kOk);
    FeedStream(stage, frames, step, 7);
    // the decoder gives nothing for the first two frames
    ASSERT_TRUE(sink.WaitFor(frames.size() - 2));
    // Stopped before the blocks are copied, so the exact count below cannot change under the
    // check.
    stage.Terminate();
    const auto blocks = sink.Blocks();
    ASSERT_EQ(blocks.size(), frames.size() - 2);
    EXPECT_TRUE(sink.Errors().empty());
    for (size_t i = 0; i < blocks.size(); ++i) {
      SCOPED_TRACE(i);
      // each block carries the time of the frame whose decoding gave it
      ASSERT_EQ(blocks[i].time, (kPts0 + int64_t(i + 2) * step) * 300);
      ASSERT_EQ(blocks[i].discontinuity, i == 0);
      ASSERT_EQ(blocks[i].channels, uint32_t(c.channels));
      ASSERT_EQ(blocks[i].rate, uint32_t(c.rate));
      // Values over all channels: 2,048 for LC stereo, 1,024 for LC mono, 4,096 for SBR stereo.
      ASSERT_EQ(blocks[i].pcm.size(), size_t(c.sbr ? 2048 : 1024) * c.channels);
    }
    if (c.rate == 48000 && !c.sbr) {
      EXPECT_EQ(step * 300, 576000);
    }
    Pcm faad = faad_decode(c.path);
    if (c.channels == 1) faad = channel_of(faad, 2, 0);
    const Pcm ours = Joined(blocks);
    if (c.sbr) {
      ExpectSbrBands(ours, faad_decode(c.path), c.channels, 1.5);
    } else {
      // faad drops its first frame, the stage gives nothing for two
      const Compare cmp = compare(ours, faad, 1024 * c.channels);
      // Asks for an overlap of all but fewer than 2,048 samples per channel; otherwise a good
      // ratio over a short stretch would pass.
      EXPECT_GT(cmp.samples, ours.size() - 2048 * c.channels);
      EXPECT_GE(cmp.snr, 90);
      EXPECT_LE(cmp.max_diff, 2);
    }
    const auto updates = sink.Updates();
    // One update for the whole stream: the format is reported when it is set up, not with each
    // block.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].channels, c.channels);
    EXPECT_EQ(updates[0].rate, c.rate);
    EXPECT_EQ(updates[0].mode, c.channels);
  }
}

TEST(AudioStage, TimesWaitForAPesTimeAndDiscontinuityRestarts) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const auto frames = adts_frames(zeph::test::read_file(Lc(48000, 2)));
  Sink sink;
  AudioDecoderKorvel stage;
  auto info = sink.Info();
  ASSERT_EQ(stage.Init(&info), audio_result::kOk);
  // frames 0-4 come without a time and are ignored
  for (size_t i = 0; i < 5; ++i)
    ASSERT_EQ(Feed(stage, Pes(frames[i].data(), frames[i].size(), -1)), audio_result::kOk);
  for (size_t i = 5; i < 20; ++i)
    Feed(stage, Pes(frames[i].data(), frames[i].size(), kPts0 + int64_t(i) * 1920));
  // Fifteen timed frames less the two that give nothing. Waiting for them all before the
  // discontinuity keeps the later counts independent of how far the threads had got.
  ASSERT_TRUE(sink.WaitFor(13));
  // a discontinuity: the bytes held are dropped and times start again from the next PES
  Feed(stage, Pes(frames[20].data(), 100, 5000000), true);
  for (size_t i = 21; i < 30; ++i)
    Feed(stage, Pes(frames[i].data(), frames[i].size(), 5000000 + int64_t(i) * 1920));
  // Frames 21 to 29 are nine, less two again: 13 + 7 = 20.
  ASSERT_TRUE(sink.WaitFor(20));
  stage.Terminate();
  const auto blocks = sink.Blocks();
  ASSERT_EQ(blocks.size(), 20u);
  // Frames 5 and 6 are the first the decoder sees and give nothing, so the first block belongs to
  // frame 7.
  EXPECT_EQ(blocks[0].time, (kPts0 + 7 * 1920) * 300);
  EXPECT_TRUE(blocks[0].discontinuity);
  EXPECT_EQ(blocks[12].time, (kPts0 + 19 * 1920) * 300);
  // after it, frames 21 and 22 give nothing, 23 the first block, marked
  EXPECT_EQ(blocks[13].time, (5000000 + 23 * 1920) * 300);
  EXPECT_TRUE(blocks[13].discontinuity);
  for (size_t i = 1; i < blocks.size(); ++i)
    if (i != 13) {
      EXPECT_FALSE(blocks[i].discontinuity) << i;
    }
}

// Two mono streams in one: each raw data block holds both single-channel elements.
Bytes DualMono(const Bytes& a, const Bytes& b) {
  auto fa = adts_frames(a), fb = adts_frames(b);
  std::vector<Bytes> out;
  for (size_t i = 0; i < std::min(fa.size(), fb.size()); ++i) {
    // Strips the 7-byte ADTS header, the size without a CRC, leaving the raw data block.
    Bytes ra(fa[i].begin() + 7, fa[i].end()), rb(fb[i].begin() + 7, fb[i].end());
    BitWriter w;
    for (const Bytes* r : {&ra, &rb}) {
      const size_t n = payload_bits(*r);
      // Copied bit by bit, because the second element starts wherever the first one ended and need
      // not be on a byte boundary.
      for (size_t p = 0; p < n; ++p) w.put(get_bits(*r, p, 1), 1);
    }
    // The value 7 in three bits is the END element that closes the joined raw data block; the
    // padding then brings it to a whole byte.
    w.put(7, 3);
    w.align();
    // Profile 1 is LC and index 3 is 48 kHz. Channel configuration 0 leaves the layout to the
    // elements inside the frame.
    out.push_back(adts_frame(w.bytes, 1, 3, 0));
  }
  return join(out);
}

TEST(AudioStage, DualMonoSwitchAtTheNextFrame) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  auto pa = ffmpeg_stream("stage-dm-a.aac",
                          {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1",
                           "-c:a", "aac", "-b:a", "96k", "-aac_pns", "0"});
  auto pb = ffmpeg_stream("stage-dm-b.aac",
                          {"-f", "lavfi", "-i", "anoisesrc=seed=5:d=1:c=pink:r=48000:a=0.2", "-c:a",
                           "aac", "-b:a", "96k", "-aac_pns", "0"});
  const auto frames = adts_frames(DualMono(zeph::test::read_file(pa), zeph::test::read_file(pb)));
  const Pcm a = ffmpeg_decode(pa), b = ffmpeg_decode(pb);
  ASSERT_GE(frames.size(), 40u);
  Sink sink;
  AudioDecoderKorvel stage;
  auto info = sink.Info();
  ASSERT_EQ(stage.Init(&info), audio_result::kOk);
  // Starts at a value other than the default, so the check below proves that the call wrote to it.
  DualMonoMode mode = kDualMonoBoth;
  ASSERT_EQ(stage.GetDualMonoMode(&mode), audio_result::kOk);
  EXPECT_EQ(mode, kDualMonoMain);
  const std::vector<Bytes> first(frames.begin(), frames.begin() + 20);
  const std::vector<Bytes> second(frames.begin() + 20, frames.begin() + 40);
  FeedStream(stage, first, 1920, 1);
  // All blocks of the first 20 frames are out before the switch, so none of them can be decoded in
  // the new mode.
  ASSERT_TRUE(sink.WaitFor(18));
  ASSERT_EQ(stage.SetDualMonoMode(kDualMonoSub), audio_result::kOk);
  // The frame number goes on at 20, so the times continue without a jump and the discontinuity
  // found later comes from the switch alone.
  FeedStream(stage, second, 1920, 2, 20);
  // the switch restarts the decoder: frames 20 and 21 give nothing
  ASSERT_TRUE(sink.WaitFor(36));
  stage.Terminate();
  const auto blocks = sink.Blocks();
  ASSERT_EQ(blocks.size(), 36u);
  EXPECT_TRUE(blocks[18].discontinuity);
  EXPECT_EQ(blocks[18].time, (kPts0 + 22 * 1920) * 300);
  const Pcm before = Joined({blocks.begin(), blocks.begin() + 18});
  const Pcm after = Joined({blocks.begin() + 18, blocks.end()});
  // The chosen mono stream is expected on both output channels: the first source before the
  // switch, the second after it.
  for (int ch = 0; ch < 2; ++ch) {
    // block k of frame f holds the reference's samples from f x 1,024
    const Compare x = compare(channel_of(before, 2, ch), a, 2 * 1024);
    const Compare y = compare(channel_of(after, 2, ch), b, 22 * 1024);
    EXPECT_GE(x.snr, 90) << ch;
    EXPECT_GE(y.snr, 90) << ch;
  }
  const auto updates = sink.Updates();
  ASSERT_FALSE(updates.empty());
  EXPECT_EQ(updates[0].mode, 16);  // two single channels, no channel configuration
  EXPECT_EQ(updates[0].channels, 2);
}

// Counts upward zero crossings of one channel to estimate a tone's frequency.
double ToneFrequency(const Pcm& pcm, int channels, int rate) {
  // Using the first and last crossing, n crossings span n - 1 periods: 101 crossings over 4,800
  // samples at 48 kHz give 100 x 48000 / 4800 = 1,000 Hz. With fewer than two there is no period
  // and the result is 0.
  const Pcm x = channel_of(pcm, channels, 0);
  int crossings = 0;
  size_t first = 0, last = 0;
  for (size_t i = 1; i < x.size(); ++i)
    if (x[i - 1] < 0 && x[i] >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  return crossings > 1 ? double(crossings - 1) * rate / double(last - first) : 0.0;
}

TEST(AudioStage, PlayRateKeepsThePitch) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const auto frames = adts_frames(zeph::test::read_file(Lc(48000, 2, "sine=frequency=1000")));
  AudioDecoderKorvel stage;
  // The rate is in tenths, so 9 and 21 mean 0.9 and 2.1 times; both are refused, even before Init.
  EXPECT_EQ(stage.SetPlayRate(9), 0xC0040002u);
  EXPECT_EQ(stage.SetPlayRate(21), 0xC0040002u);
  Sink sink;
  auto info = sink.Info();
  ASSERT_EQ(stage.Init(&info), audio_result::kOk);
  ASSERT_EQ(stage.SetPlayRate(15), audio_result::kOk);
  FeedStream(stage, frames, 1920, 3);
  ASSERT_TRUE(sink.WaitFor(frames.size() - 2));
  stage.Terminate();
  const Pcm fast = Joined(sink.Blocks(), 4);  // past the modifier's start
  // Samples per channel that went into the kept blocks: all frames less the two without output and
  // the four blocks skipped above.
  const size_t in_frames = (frames.size() - 2 - 4) * 1024;
  const double ratio = double(fast.size() / 2) / double(in_frames);
  EXPECT_NEAR(ratio, 1 / 1.5, 0.02);
  // Sound merely played faster would come out at 1,500 Hz here.
  EXPECT_NEAR(ToneFrequency(fast, 2, 48000), 1000.0, 5.0);
  // rate 10 removes the step: the blocks are whole again
  Sink normal;
  auto info2 = normal.Info();
  // The same stage is set up again after Terminate, with a sink of its own so the two runs do not
  // mix.
  ASSERT_EQ(stage.Init(&info2), audio_result::kOk);
  ASSERT_EQ(stage.SetPlayRate(15), audio_result::kOk);
  ASSERT_EQ(stage.SetPlayRate(10), audio_result::kOk);
  FeedStream(stage, frames, 1920, 3);
  ASSERT_TRUE(normal.WaitFor(frames.size() - 2));
  for (const auto& b : normal.Blocks()) ASSERT_EQ(b.pcm.size(), 2048u);
}

// Joins runs of four frames into one ADTS frame of four raw data blocks.
std::vector<Bytes> FourBlockFrames(const std::vector<Bytes>& frames) {
  std::vector<Bytes> out;
  // One to three frames left over at the end are dropped: ten frames give two joined ones.
  for (size_t i = 0; i + 4 <= frames.size(); i += 4) {
    Bytes raw;
    for (size_t k = 0; k < 4; ++k)
      raw.insert(raw.end(), frames[i + k].begin() + 7, frames[i + k].end());
    AudioDecoder::AdtsHeaderInfo h{};
    AudioDecoder::AnalyzeHeader(frames[i].data(), 7, &h);
    // The header fields come from the first of the four frames. The last argument is the ADTS
    // block count, stored as one less than the real number, so 3 means four raw data blocks.
    out.push_back(
        adts_frame(raw, h.profile, h.sampling_frequency_index, h.channel_configuration, 3));
  }
  return out;
}

TEST(AudioStage, SbrStereoFrameOfFourRawBlocksFitsOneBlock) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const auto single = adts_frames(zeph::test::read_file(Sbr(2)));
  const auto quad = FourBlockFrames(single);
  ASSERT_GT(quad.size(), 8u);
  Pcm want, got;
  {
    Sink sink;
    AudioDecoderKorvel stage;
    auto info = sink.Info();
    ASSERT_EQ(stage.Init(&info), audio_result::kOk);
    // Only the frames that also went into the joined ones are fed, so both runs decode the same
    // audio.
    FeedStream(stage, {single.begin(), single.begin() + quad.size() * 4}, 3840, 4);
    ASSERT_TRUE(sink.WaitFor(quad.size() * 4 - 2));
    stage.Terminate();
    want = Joined(sink.Blocks());
  }
  {
    Sink sink;
    AudioDecoderKorvel stage;
    auto info = sink.Info();
    ASSERT_EQ(stage.Init(&info), audio_result::kOk);
    FeedStream(stage, quad, 4 * 3840, 4);
    // the first frame's two leading blocks give nothing; every later frame all of its PCM
    ASSERT_TRUE(sink.WaitFor(quad.size()));
    stage.Terminate();
    const auto blocks = sink.Blocks();
    EXPECT_EQ(blocks[0].pcm.size(), 2u * 2048 * 2);
    // 16,384 values of 2 bytes are 32,768 bytes, exactly kPcmBlockBytes: the largest frame fills a
    // PCM block to its end.
    for (size_t i = 1; i < blocks.size(); ++i) EXPECT_EQ(blocks[i].pcm.size(), 4u * 2048 * 2);
    got = Joined(blocks);
    EXPECT_TRUE(sink.Errors().empty());
  }
  // The packing of the frames must not change a single sample, so this comparison has no
  // tolerance.
  EXPECT_EQ(got, want);
}

TEST(AudioStage, NoiseSubstitutionFollowsTheHeaderId) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  auto path = ffmpeg_stream(
      "stage-pns22.aac", {"-f", "lavfi", "-i", "anoisesrc=seed=3:d=3:c=white:r=22050:a=0.3", "-ac",
                          "1", "-c:a", "aac", "-b:a", "24k", "-aac_pns", "1"});
  const auto mpeg4 = adts_frames(zeph::test::read_file(path));
  auto mpeg2 = mpeg4;
  // Only the header bit changes; the coded audio is the same in both cases, so a different outcome
  // can come only from how the ID is read.
  for (auto& f : mpeg2) f[1] |= 0x08;  // ID 1: MPEG-2 AAC, which has no noise substitution
  // Truncated from 4179.6 to 4,179, which does no harm because this test checks no times.
  const int64_t step = 92160000 / 22050;
  struct Case {
    const char* name;
    const std::vector<Bytes>& frames;
    bool damaged;
  };
  for (const Case& c : {Case{"ID 0", mpeg4, false}, Case{"ID 1", mpeg2, true}}) {
    SCOPED_TRACE(c.name);
    Sink sink;
    AudioDecoderKorvel stage;
    auto info = sink.Info();
    ASSERT_EQ(stage.Init(&info), audio_result::kOk);
    FeedStream(stage, c.frames, step, 5);
    if (!c.damaged) {
      ASSERT_TRUE(sink.WaitFor(c.frames.size() - 2));
      EXPECT_TRUE(sink.Errors().empty());
    } else {
      // Polls for up to about 10 seconds, since an error does not wake WaitFor.
      for (int i = 0; i < 2000 && sink.Errors().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_FALSE(sink.Errors().empty());
      for (uint32_t code : sink.Errors()) EXPECT_EQ(code, 0xC0040007u);
    }
    stage.Terminate();
  }
}

TEST(AudioStage, ArgumentsAndStates) {
  AudioDecoderKorvel stage;
  DualMonoMode mode;
  // Before Init the calls answer with the wrong state code, even for a null argument. After it,
  // the same null sample gives the bad argument code instead.
  EXPECT_EQ(stage.Decode(nullptr, false), 0xC0040008u);
  EXPECT_EQ(stage.SetStereoMode(1), 0xC0040008u);
  EXPECT_EQ(stage.GetDualMonoMode(nullptr), 0xC0040008u);
  EXPECT_EQ(stage.Init(nullptr), 0xC0040004u);
  AudioDecoderInitInfo empty;
  EXPECT_EQ(stage.Init(&empty), 0xC0040004u);
  Sink sink;
  auto info = sink.Info();
  ASSERT_EQ(stage.Init(&info), audio_result::kOk);
  EXPECT_EQ(stage.Init(&info), audio_result::kOk);  // once initialised nothing changes
  EXPECT_EQ(stage.Decode(nullptr, false), 0xC0040004u);
  for (int m : {0, 1, 2}) EXPECT_EQ(stage.SetStereoMode(m), audio_result::kOk);
  EXPECT_EQ(stage.SetStereoMode(3), 0xC0040004u);
  EXPECT_EQ(stage.SetStereoMode(-1), 0xC0040004u);
  EXPECT_EQ(stage.GetDualMonoMode(&mode), audio_result::kOk);
  // a PES that is not audio is ignored
  Bytes video = Pes(reinterpret_cast<const uint8_t*>("\xFF\xF1\x50\x80\x02\x1F\xFC"), 7, 1000);
  // 0xE0 is a video stream id. The payload starts with a valid ADTS sync word, so only the id can
  // keep it from being taken as audio.
  video[3] = 0xE0;
  EXPECT_EQ(Feed(stage, video), audio_result::kOk);
  EXPECT_EQ(stage.Terminate(), audio_result::kOk);
  EXPECT_EQ(stage.Terminate(), audio_result::kOk);
}

TEST(AudioStage, CancelEndsTheWaitForAFrameBuffer) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const auto frames = adts_frames(zeph::test::read_file(Lc(48000, 2)));
  ASSERT_GE(frames.size(), 60u);
  Bytes head, all;
  for (size_t i = 0; i < 3; ++i) head.insert(head.end(), frames[i].begin(), frames[i].end());
  for (size_t i = 3; i < 60; ++i) all.insert(all.end(), frames[i].begin(), frames[i].end());
  // 57 frames in a single PES, far more than the buffers can take, so one Decode call has to wait
  // in the middle of its input.
  const Bytes pes = Pes(all.data(), all.size(), kPts0 + 3 * 1920);
  Sink sink;
  AudioDecoderKorvel stage;
  auto info = sink.Info();
  ASSERT_EQ(stage.Init(&info), audio_result::kOk);
  // The decoder gives no sound for the first two frames of a stream; once a block came, every
  // frame decoded gives one, however far the threads got before the cancel.
  ASSERT_EQ(Feed(stage, Pes(head.data(), head.size(), kPts0)), audio_result::kOk);
  // Three frames less the two without sound give this one block.
  ASSERT_TRUE(sink.WaitFor(1));
  // the consumer stalls: PCM blocks, then frame buffers run out and Decode waits
  sink.SetGate(false);
  // Runs on its own thread because the call is meant to block until the cancel below.
  auto feeding = std::async(std::launch::async, [&] { return Feed(stage, pes); });
  EXPECT_EQ(feeding.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  sink.SetGate(true);  // the output thread may finish its callback and stop
  EXPECT_EQ(stage.CancelDecode(), audio_result::kOk);
  ASSERT_EQ(feeding.wait_for(kWatchdog), std::future_status::ready);
  // A cancelled wait is not an error: Decode reports success although part of its input was not
  // queued.
  EXPECT_EQ(feeding.get(), audio_result::kOk);
  // stopped threads: a further sample queues what fits and returns
  auto again = std::async(std::launch::async, [&] { return Feed(stage, pes); });
  ASSERT_EQ(again.wait_for(kWatchdog), std::future_status::ready);
  // started again, the queued frames are decoded: the further sample filled every frame
  // buffer, so at least as many blocks follow
  const size_t before = sink.Blocks().size();
  // The block count above is read while the threads are stopped, so it is a firm base for the wait
  // that follows.
  ASSERT_EQ(stage.RestartDecode(), audio_result::kOk);
  EXPECT_TRUE(sink.WaitFor(before + AudioDecoderKorvel::kPoolSize));
  EXPECT_TRUE(sink.Errors().empty());
  stage.Terminate();
}

TEST(AudioStage, CancelRestartTerminateWhileFeeding) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const auto frames = adts_frames(zeph::test::read_file(Lc(48000, 2)));
  Sink sink;
  AudioDecoderKorvel stage;
  auto info = sink.Info();
  ASSERT_EQ(stage.Init(&info), audio_result::kOk);
  std::atomic<bool> stop{false};
  // Feeds one frame per PES, with times that run on from round to round. The results are ignored,
  // because a call may land while the stage is cancelled or terminated.
  std::thread feeder([&] {
    for (int round = 0; !stop; ++round)
      for (size_t i = 0; i < frames.size() && !stop; ++i)
        Feed(stage, Pes(frames[i].data(), frames[i].size(),
                        kPts0 + int64_t(round * frames.size() + i) * 1920));
  });
  std::thread control([&] {
    for (int i = 0; i < 20; ++i) {
      stage.CancelDecode();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      stage.RestartDecode();
      // Even rounds use rate 10 and odd ones 15, so the time scaling comes and goes while blocks
      // are under way. The dual mono mode changes on a different cycle, which mixes the
      // combinations.
      stage.SetPlayRate(i % 2 ? 15 : 10);
      stage.SetDualMonoMode(i % 3 ? kDualMonoMain : kDualMonoBoth);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stage.Terminate();
    auto again = sink.Info();
    stage.Init(&again);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stage.Terminate();
  });
  // The control thread is joined first, so feeding goes on through its last Terminate. A deadlock
  // between the two would show as a join that does not return.
  control.join();
  stop = true;
  feeder.join();
  // How many blocks get through depends on timing, so only their presence is checked.
  EXPECT_GT(sink.Blocks().size(), 0u);
}

}  // namespace
