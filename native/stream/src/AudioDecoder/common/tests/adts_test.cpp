// The ADTS splitter against ffprobe's frames of ffmpeg's AAC, with random cuts, PES times
// arriving mid-frame, garbage and discontinuities.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "native/stream/src/AudioDecoder/common/AudioDecoder.h"
#include "zeph_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Makes the abstract base usable with stub decode calls and runs Init on construction, so every
// test starts empty and waiting for a time.
class Splitter : public AudioDecoder {
 public:
  Splitter() { Init(nullptr); }
  uint32_t Decode(IMediaSample*, bool) override { return audio_result::kOk; }
  uint32_t CancelDecode() override { return audio_result::kOk; }
  uint32_t RestartDecode() override { return audio_result::kOk; }
  struct Frame {
    Bytes bytes;
    int64_t time;
    bool discontinuity;
    AdtsHeaderInfo info;
  };
  // Takes frames until getAdts returns 0. Each is copied at once, because the returned pointer
  // lasts only until the next call.
  void Drain(std::vector<Frame>* out) {
    for (;;) {
      const uint8_t* f = nullptr;
      Frame frame{};
      const int32_t n = getAdts(&f, &frame.discontinuity, &frame.time, &frame.info);
      if (n <= 0) return;
      frame.bytes.assign(f, f + n);
      out->push_back(frame);
    }
  }
};

// Encodes two seconds of a sine to ADTS and caches the file by rate and channel count. ProbeSizes
// builds the same file name, so this has to run first.
Bytes MakeAdts(int rate, int channels) {
  const std::string name = "adts_" + std::to_string(rate) + "_" + std::to_string(channels) + ".aac";
  const auto path = zeph::test::cached(name, [&](const std::filesystem::path& out) {
    auto r =
        zeph::test::run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                         "sine=frequency=997:sample_rate=" + std::to_string(rate) + ":duration=2",
                         "-ac", std::to_string(channels), "-c:a", "aac", "-b:a", "96k", "-aac_pns",
                         "0", "-f", "adts", out.string()});
    // A fatal assertion needs a function returning void, which the lambda is and MakeAdts is not;
    // a failure leaves only the lambda.
    ASSERT_EQ(r.status, 0) << r.err;
  });
  return zeph::test::read_file(path);
}

// Reads one packet size per output line. A failed ffprobe run shows up as a list that is too
// short, which the callers' size checks catch.
std::vector<uint32_t> ProbeSizes(int rate, int channels) {
  const auto path = zeph::test::cache_dir() /
                    ("adts_" + std::to_string(rate) + "_" + std::to_string(channels) + ".aac");
  auto r = zeph::test::run({"ffprobe", "-hide_banner", "-loglevel", "error", "-show_entries",
                            "packet=size", "-of", "csv=p=0", path.string()});
  std::vector<uint32_t> sizes;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) sizes.push_back(static_cast<uint32_t>(std::stoul(line)));
  return sizes;
}

TEST(AdtsSplitter, FramesEqualFfprobe) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("ffprobe");
  struct Case {
    int rate, channels;
    int64_t step;  // 90 kHz ticks per frame
  };
  // The step is 1024 * 90000 / rate: 1920 at 48000 Hz and 2880 at 32000 Hz. Both divide evenly, so
  // the expected times hold exactly over the whole stream.
  for (const Case c : {Case{48000, 2, 1920}, Case{32000, 1, 2880}}) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
    const Bytes adts = MakeAdts(c.rate, c.channels);
    const auto sizes = ProbeSizes(c.rate, c.channels);
    // Two seconds make about 94 frames at 48000 Hz and 63 at 32000 Hz, so 50 guards against a cut
    // or empty file.
    ASSERT_GT(sizes.size(), 50u);
    // A fixed seed keeps the random cuts the same from run to run.
    std::mt19937 rng(c.rate);
    Splitter s;
    std::vector<Splitter::Frame> frames;
    std::uniform_int_distribution<size_t> chunk(1, 700);
    bool first = true;
    for (size_t pos = 0; pos < adts.size();) {
      const size_t n = std::min(chunk(rng), adts.size() - pos);
      // Only the first chunk carries a time, so all later times must come from the splitter's own
      // counting: frame 10 at 48000 Hz is due at 9000 + 19200 = 28200.
      ASSERT_TRUE(s.setBuffer(adts.data() + pos, static_cast<uint32_t>(n), false, first, 9000));
      first = false;
      pos += n;
      s.Drain(&frames);
    }
    // The final frame counts too: it has no header after it and must still come out.
    ASSERT_EQ(frames.size(), sizes.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ(frames[i].bytes.size(), sizes[i]) << "frame " << i;
      EXPECT_EQ(frames[i].time, 9000 + static_cast<int64_t>(i) * c.step) << "frame " << i;
      EXPECT_EQ(frames[i].discontinuity, i == 0);
      EXPECT_EQ(frames[i].info.sampling_rate, c.rate);
      EXPECT_EQ(frames[i].info.channel_configuration, c.channels);
    }
  }
}

TEST(AdtsSplitter, TimesGarbageAndDiscontinuity) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const Bytes adts = MakeAdts(48000, 2);
  const auto sizes = ProbeSizes(48000, 2);
  ASSERT_GT(sizes.size(), 6u);
  // starts[i] is the byte offset of frame i, and one extra entry marks the end of the last frame.
  std::vector<size_t> starts = {0};
  for (uint32_t size : sizes) starts.push_back(starts.back() + size);
  Splitter s;
  std::vector<Splitter::Frame> frames;
  // No time yet: dropped.
  s.setBuffer(adts.data(), static_cast<uint32_t>(starts[1]), false, false, 0);
  s.Drain(&frames);
  EXPECT_TRUE(frames.empty());
  // Frames 0, 1 and half of 2 at time 1000, then the rest of 2 and frame 3 in a PES of time 5000,
  // which belongs to frame 3, the first to begin in it.
  const size_t half = starts[2] + sizes[2] / 2;
  s.setBuffer(adts.data(), static_cast<uint32_t>(half), false, true, 1000);
  s.Drain(&frames);
  s.setBuffer(adts.data() + half, static_cast<uint32_t>(starts[4] - half), false, true, 5000);
  s.Drain(&frames);
  // Garbage, then frame 4: skipped up to the sync word.
  const Bytes junk = {0x12, 0xFF, 0x01, 0x55, 0x00, 0x47, 0x00};
  // The junk holds a lone 0xFF to tempt the sync search. The scan goes through offsets 0, 1, 3 and
  // 5 to 7, where frame 4 begins.
  s.setBuffer(junk.data(), static_cast<uint32_t>(junk.size()), false, false, 0);
  s.setBuffer(adts.data() + starts[4], static_cast<uint32_t>(sizes[4] + sizes[5]), false, false, 0);
  s.Drain(&frames);
  ASSERT_EQ(frames.size(), 6u);
  // Steps of 1920 from 1000 up to frame 2; frame 3 takes the PES time 5000 instead of the counted
  // 6760, and counting goes on from there.
  const std::vector<int64_t> times = {1000, 2920, 4840, 5000, 6920, 8840};
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].time, times[i]) << "frame " << i;
    EXPECT_EQ(frames[i].bytes.size(), sizes[i]) << "frame " << i;
  }
  // A discontinuity empties the splitter and waits for a time again.
  s.setBuffer(adts.data() + starts[6], static_cast<uint32_t>(sizes[6] / 2), true, false, 0);
  // The half frame sent before had no time and was dropped, so these two frames are the whole
  // content and start at 20000.
  s.setBuffer(adts.data() + starts[1], static_cast<uint32_t>(sizes[1] + sizes[2]), false, true,
              20000);
  frames.clear();
  s.Drain(&frames);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(frames[0].discontinuity);
  EXPECT_EQ(frames[0].time, 20000);
  EXPECT_FALSE(frames[1].discontinuity);
}

TEST(AdtsSplitter, HeaderAndPayload) {
  // 0x4C holds profile 1 and frequency index 3 (48000 Hz), the top bits of 0x80 give 2 channels,
  // and the low bits of 0xFC give 0 extra blocks.
  const Bytes header = {0xFF, 0xF1, 0x4C, 0x80, 0x2E, 0x7F, 0xFC};
  AudioDecoder::AdtsHeaderInfo info{};
  ASSERT_TRUE(AudioDecoder::AnalyzeHeader(header.data(), 7, &info));
  EXPECT_EQ(info, (AudioDecoder::AdtsHeaderInfo{0, 1, 3, 48000, 2, 0}));
  // One byte short of a header: the call fails and must also clear the fields filled above.
  EXPECT_FALSE(AudioDecoder::AnalyzeHeader(header.data(), 6, &info));
  EXPECT_EQ(info, AudioDecoder::AdtsHeaderInfo{});
  // The header data length is 1, so the payload starts at offset 10 and is the single byte 0xAA.
  const Bytes pes = {0, 0, 1, 0xC0, 0, 0, 0x80, 0x80, 1, 0x00, 0xAA};
  const uint8_t* payload = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(AudioDecoder::GetPayload(pes.data(), 11, &payload, &n), 0u);
  EXPECT_EQ(n, 1u);
  Bytes video = pes;
  // A stream id outside the audio range is skipped with 1, not reported as malformed.
  video[3] = 0xE0;
  EXPECT_EQ(AudioDecoder::GetPayload(video.data(), 11, &payload, &n), 1u);
}

}  // namespace
