// The high-profile H.264 stage fed with the PES of a transport stream that ffmpeg multiplexed:
// pictures equal ffmpeg's with one and four decoder workers, times equal ffprobe's with PES
// times on every or only some PES, texture side and aspect events.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "native/stream/src/Stream/CComPtr.h"
#include "native/stream/src/VideoDecoder/VideoDecoderKorvelCpuH264MPHP/VideoDecoderKorvelCpuH264MPHP.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_processor_info/kvl_processor_info.h"
#include "ts_pes.h"
#include "zeph_test.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Wraps the bytes in a media sample and makes one Decode call, never with the end flag. A sample
// time is set only when the caller asks for it and the PES carries a PTS; otherwise the sample
// goes in without one and the stage has to find the time itself.
uint32_t Feed(VideoDecoder& stage, const Bytes& bytes, bool pes, bool time, bool discontinuity) {
  CComPtr<IMediaBuffer> buffer;
  CreateMediaBuffer(&buffer, const_cast<uint8_t*>(bytes.data()), bytes.size(), nullptr);
  buffer->SetCurrentLength(bytes.size());
  CComPtr<IMediaSample> sample;
  CreateMediaSample(&sample, buffer);
  sample->SetUint32(kHasPesHeader, pes ? 1 : 0);
  sample->SetDiscontinuity(discontinuity);
  const int64_t pts = pes ? zeph::test::PesPts(bytes.data(), bytes.size()) : -1;
  // PTS ticks are 90 kHz and sample times 27 MHz, hence 300: a frame at 30000/1001 lasts 3003
  // ticks, or 900900 units.
  if (time && pts >= 0) sample->SetSampleTime(pts * 300);
  return stage.Decode(sample, false);
}

// Holds a copy of one delivered sample's attributes and pixels, so the test can compare them after
// the callback has returned.
struct Picture {
  int64_t time = 0;
  bool discontinuity = false;
  uint32_t width = 0, height = 0, stride = 0;
  Bytes i420;
};

// Collects what the stage hands out. Pictures arrive on the stage's output thread while the test
// thread polls, so both lists are touched only under the mutex. A Sink must outlive its stage; the
// tests declare it first, so it is destroyed last.
class Sink {
 public:
  static void OnFrame(void* context, IMediaSample* s) {
    Picture p;
    long long t = 0;
    s->GetSampleTime(&t);
    p.time = t;
    s->GetDiscontinuity(&p.discontinuity);
    s->GetUint32(kKvlWidth, &p.width);
    s->GetUint32(kKvlHeight, &p.height);
    s->GetUint32(kKvlTextureStride, &p.stride);
    CComPtr<IMediaBuffer> b;
    s->GetBuffer(&b);
    unsigned char* d = nullptr;
    unsigned long max = 0, len = 0;
    b->Lock(&d, &max, &len);
    const uint32_t w = p.width, h = p.height, cw = w / 2, ch = h / 2;
    // The sample holds the luma rows, then both chroma planes side by side below them. At 320x240
    // with stride 512 that is 240 + 120 rows, 184320 bytes. If the buffer is shorter, i420 stays
    // empty and the later pixel comparison fails instead of reading past the end.
    if (size_t(h + ch) * p.stride <= len) {
      for (uint32_t r = 0; r < h; ++r)
        p.i420.insert(p.i420.end(), d + size_t(r) * p.stride, d + size_t(r) * p.stride + w);
      // The first chroma plane starts at column 0 and the second at column cw, 160 for a 320-wide
      // picture. Copying one whole plane before the other gives the planar order that ffmpeg
      // writes for yuv420p.
      for (uint32_t half : {0u, cw})
        for (uint32_t r = 0; r < ch; ++r) {
          const uint8_t* row = d + size_t(h + r) * p.stride + half;
          p.i420.insert(p.i420.end(), row, row + cw);
        }
    }
    b->Unlock();
    // The lock is taken only now, after the pixels are copied, so a polling test thread is held up
    // just for the push.
    auto* sink = static_cast<Sink*>(context);
    std::lock_guard lock(sink->mutex_);
    sink->pictures_.push_back(std::move(p));
  }
  static void OnEvent(void* context, VideoDecodeEventType type, int32_t* value) {
    auto* sink = static_cast<Sink*>(context);
    std::lock_guard lock(sink->mutex_);
    // An event without a value is recorded as -1, which keeps it apart from the aspect flags 0 and
    // 1.
    sink->events_.emplace_back(type, value ? *value : -1);
  }
  VideoDecoderInitInfo Info() {
    VideoDecoderInitInfo info;
    info.decode_type = kVideoDecodeNoSplitter;
    info.frame_callback = &Sink::OnFrame;
    info.frame_context = this;
    info.event_callback = &Sink::OnEvent;
    info.event_context = this;
    return info;
  }
  // Waits until `count` pictures arrived (the output thread runs behind the decoder).
  std::vector<Picture> Wait(size_t count) {
    // At most 600 polls of 50 ms, about 30 seconds. On a timeout the pictures that did arrive are
    // returned, so callers must check the size.
    for (int i = 0; i < 600; ++i) {
      {
        // The inner scope drops the lock before the sleep; holding it would block OnFrame and no
        // picture could arrive.
        std::lock_guard lock(mutex_);
        if (pictures_.size() >= count) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::lock_guard lock(mutex_);
    return pictures_;
  }
  std::vector<std::pair<int, int>> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<Picture> pictures_;
  std::vector<std::pair<int, int>> events_;
};

// Runs the commands in order to produce one cached file. Only an argument that is exactly OUT is
// replaced by the output path, and each argument list is copied so the caller's stays unchanged.
fs::path Cached(const std::string& name, const std::vector<std::vector<std::string>>& commands) {
  return zeph::test::cached(name, [&](const fs::path& out) {
    for (auto argv : commands) {
      for (auto& a : argv)
        if (a == "OUT") a = out.string();
      auto r = zeph::test::run(argv);
      ASSERT_EQ(r.status, 0) << r.err;
    }
  });
}

// A B-pyramid stream with delimiters, through libx264 into a TS with exact times; mbaff codes
// it interlaced, top field first, as macroblock-adaptive frames.
fs::path HighProfileTs(const std::string& size, bool mbaff = false) {
  const std::string name = "mphp-stage-" + size + (mbaff ? "-mbaff" : "");
  const auto src =
      Cached(name + ".y4m", {{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "testsrc2=size=" + size + ":rate=30000/1001", "-frames:v", "30",
                              "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe", "OUT"}});
  // The aud=1 option matters: the stage ties times to access-unit delimiters, and B-pyramid makes
  // decoding order differ from display order. Stream id 0x111 is the one the tests pass to PesOf.
  return Cached(
      name + ".ts",
      {{"ffmpeg", "-v", "error", "-y", "-i", src.string(), "-c:v", "libx264", "-x264-params",
        std::string("keyint=12:bframes=3:b-pyramid=normal:ref=4:weightp=2:aud=1") +
            (mbaff ? ":interlaced=1:tff=1" : ""),
        "-f", "mpegts", "-streamid", "0:0x111", "OUT"}});
}

// Reference pictures in display order. Passthrough keeps ffmpeg from repeating or dropping frames
// to even out the rate, so pictures match by index. The output is cut every `frame` bytes, 115200
// for 320x240, and an incomplete tail is dropped.
std::vector<Bytes> FfmpegFrames(const fs::path& ts, size_t frame) {
  auto r =
      zeph::test::run({"ffmpeg", "-v", "error", "-threads", "1", "-i", ts.string(), "-fps_mode",
                       "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<Bytes> out;
  for (size_t at = 0; at + frame <= r.out.size(); at += frame)
    out.emplace_back(r.out.begin() + long(at), r.out.begin() + long(at + frame));
  return out;
}

// Frame times in display order, scaled by 300 to the unit Feed uses so they compare directly with
// the sample times.
std::vector<int64_t> FfprobeTimes(const fs::path& ts) {
  auto r = zeph::test::run(
      {"ffprobe", "-v", "error", "-show_entries", "frame=pts", "-of", "csv=p=0", ts.string()});
  std::vector<int64_t> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(std::stoll(line) * 300);
  return out;
}

TEST(MphpStage, PicturesAndTimesEqualFfmpegsWithOneAndFourWorkers) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("ffprobe");
  for (bool mbaff : {false, true}) {
    const auto ts = HighProfileTs("320x240", mbaff);
    const auto pes = zeph::test::PesOf(zeph::test::read_file(ts), 0x111);
    const auto ref = FfmpegFrames(ts, 320 * 240 * 3 / 2);
    const auto times = FfprobeTimes(ts);
    ASSERT_EQ(ref.size(), 30u);
    ASSERT_EQ(times.size(), ref.size());
    for (int32_t workers : {1, 4}) {
      zeph::kvl::setProcessorCountOverride(workers);
      // With 3, only PES 0, 3, 6 and so on carry a time; the stage must work out the rest and
      // still match ffprobe exactly.
      for (int every : {1, 3}) {
        SCOPED_TRACE(std::string(mbaff ? "MBAFF, " : "progressive, ") + std::to_string(workers) +
                     " workers, a time on every " + std::to_string(every) + " PES");
        Sink sink;
        VideoDecoderKorvelCpuH264MPHP stage;
        auto info = sink.Info();
        ASSERT_EQ(stage.Init(&info), video_result::kOk);
        for (size_t i = 0; i < pes.size(); ++i)
          EXPECT_TRUE(IsStreamSuccess(Feed(stage, pes[i].bytes, true, i % every == 0, false)));
        // A discontinuity drains the decoder.
        Feed(stage, Bytes{0}, false, false, true);
        // Feed returning does not mean the pictures have been delivered, as another thread hands
        // them over, so the test waits before it terminates the stage.
        const auto pictures = sink.Wait(ref.size());
        stage.Terminate();
        ASSERT_EQ(pictures.size(), ref.size());
        for (size_t i = 0; i < pictures.size(); ++i) {
          SCOPED_TRACE(i);
          // One and a half times the height is 360, more than the width of 320, and the next power
          // of two is 512.
          EXPECT_EQ(pictures[i].stride, 512u);
          EXPECT_EQ(pictures[i].width, 320u);
          EXPECT_EQ(pictures[i].height, 240u);
          EXPECT_EQ(pictures[i].time, times[i]);
          EXPECT_EQ(pictures[i].discontinuity, i == 0);
          // Comparing inside ASSERT_TRUE keeps a mismatch from dumping both pixel vectors into the
          // log.
          ASSERT_TRUE(pictures[i].i420 == ref[i]);
        }
        // 4:3 after the initial wide flag.
        EXPECT_EQ(sink.Events(),
                  (std::vector<std::pair<int, int>>{{kVideoDecodeEventAspectRatio, 0}}));
      }
    }
  }
  // The override outlives each stage, so without this call the last value, 4, would carry over
  // into later tests in the process.
  zeph::kvl::setProcessorCountOverride(0);
}

TEST(MphpStage, TextureSideAndAspectOfAWidePicture) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  // 480 x 270 shown at 16:9 (square samples): side 512 (1.5 x 270 = 405), no aspect event.
  const auto ts = HighProfileTs("480x270");
  const auto pes = zeph::test::PesOf(zeph::test::read_file(ts), 0x111);
  Sink sink;
  VideoDecoderKorvelCpuH264MPHP stage;
  auto info = sink.Info();
  ASSERT_EQ(stage.Init(&info), video_result::kOk);
  for (const auto& p : pes) Feed(stage, p.bytes, true, true, false);
  Feed(stage, Bytes{0}, false, false, true);
  const auto pictures = sink.Wait(30);
  ASSERT_FALSE(pictures.empty());
  EXPECT_EQ(pictures[0].stride, 512u);
  // The buffer covers the whole 512 x 512 square, although the picture's rows fill only (270 +
  // 135) * 512 = 207360 bytes of it.
  EXPECT_EQ(stage.GetFrameBufferSize(), 512u * 512u);
  stage.Terminate();
  // Read after Terminate, so an event raised late in the run would still be caught.
  EXPECT_TRUE(sink.Events().empty());
}

TEST(MphpStage, StatesAndSkipLevels) {
  VideoDecoderKorvelCpuH264MPHP stage;
  // A null sample is refused as a bad argument even before Init, whereas a real sample at this
  // point gets the wrong-state code below.
  EXPECT_EQ(stage.Decode(nullptr, false), 0xC0040004u);
  CComPtr<IMediaBuffer> buffer;
  uint8_t byte = 0;
  CreateMediaBuffer(&buffer, &byte, 1, nullptr);
  CComPtr<IMediaSample> sample;
  CreateMediaSample(&sample, buffer);
  EXPECT_EQ(stage.Decode(sample, false), 0xC0040021u);
  Sink sink;
  auto info = sink.Info();
  ASSERT_EQ(stage.Init(&info), video_result::kOk);
  EXPECT_EQ(stage.Decode(sample, true), 0x00040090u);
  // 0 -> 2 -> 3 on raises, 3 stays; down 3 -> 2 -> 0, 0 stays.
  const bool moves[] = {true, true, true, false, false, false};
  const int32_t levels[] = {2, 3, 3, 2, 0, 0};
  for (size_t i = 0; i < 6; ++i) {
    stage.ChangeDecodeSkipLevel(moves[i]);
    EXPECT_EQ(stage.GetSkipLevel(), levels[i]) << i;
  }
  EXPECT_EQ(stage.CancelDecode(), video_result::kOk);
  EXPECT_EQ(stage.Decode(sample, true), video_result::kOk);  // cancelled: nothing done
  EXPECT_EQ(stage.RestartDecode(), video_result::kOk);
  EXPECT_EQ(stage.Decode(sample, true), 0x00040090u);
  // Decoder results as the stage reports them.
  const std::pair<KvlH264HPDecStat, uint32_t> mapped[] = {
      {0, 0x00040000u},
      {1, 0x00040000u},
      {KVL_H264HPDEC_E_ARG, 0xC0040004u},
      {KVL_H264HPDEC_E_DEAD, 0xC004000Au},
      {KVL_H264HPDEC_E_UNSUPPORTED, 0x00040007u},
      {KVL_H264HPDEC_E_PARAMETER_SET, 0x00040007u},
      {KVL_H264HPDEC_E_DAMAGED, 0x00040007u},
      {KVL_H264HPDEC_E_FAIL, 0xC004F001u},
      {KVL_H264HPDEC_E_WORKER, 0xC004F001u},
      {-5, 0xC004F001u},
  };
  // Codes with the top bit clear count as success, so unsupported or damaged units let feeding go
  // on, while a dead decoder or a general failure is reported as an error.
  for (const auto& [stat, want] : mapped)
    EXPECT_EQ(VideoDecoderKorvelCpuH264MPHP::H264DecoderStatToStatus(stat), want) << stat;
  EXPECT_EQ(stage.Terminate(), video_result::kOk);
}

}  // namespace
