// The software video stage fed with the PES of transport streams that ffmpeg multiplexed:
// MPEG-2 at half height against ffmpeg's top fields, skip levels against ffprobe's picture
// types, resync after a discontinuity; H.264 baseline against ffmpeg byte for byte with times,
// the wait for an IDR picture and aspect events.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <sstream>

#include "native/control/NativeTransportInterface/ThumbnailManager/ThumbnailManager.h"
#include "native/stream/src/Stream/CComPtr.h"
#include "native/stream/src/VideoDecoder/VideoDecoderKorvelCpu/VideoDecoderKorvelCpu.h"
#include "ts_pes.h"
#include "zeph_test.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using zeph::test::Pes;
using zeph::test::PesOf;

// The same PES without its PTS.
Bytes WithoutPts(const Bytes& b) {
  if (b.size() < 9 || !(b[7] & 0x80)) return b;
  const size_t header = 9u + b[8];
  Bytes out(b.begin(), b.begin() + 9);
  out[7] = 0;
  out[8] = 0;
  out.insert(out.end(), b.begin() + long(header), b.end());
  if (out[4] || out[5]) {
    const size_t len = out.size() - 6;
    out[4] = uint8_t(len >> 8);
    out[5] = uint8_t(len);
  }
  return out;
}

uint32_t Feed(VideoDecoder& stage, const Bytes& pes, bool discontinuity = false) {
  CComPtr<IMediaBuffer> buffer;
  CreateMediaBuffer(&buffer, const_cast<uint8_t*>(pes.data()), pes.size(), nullptr);
  buffer->SetCurrentLength(pes.size());
  CComPtr<IMediaSample> sample;
  CreateMediaSample(&sample, buffer);
  sample->SetUint32(kHasPesHeader, 1);
  sample->SetDiscontinuity(discontinuity);
  const int64_t pts = zeph::test::PesPts(pes.data(), pes.size());
  if (pts >= 0) sample->SetSampleTime(pts * 300);
  return stage.Decode(sample, false);
}

struct Picture {
  int64_t time = 0;
  uint32_t width = 0, height = 0, stride = 0, original_width = 0, original_height = 0;
  Bytes i420;  // tight
};

// Collects pictures (cut out of the texture) and events.
class Sink {
 public:
  static void OnFrame(void* context, IMediaSample* sample) {
    static_cast<Sink*>(context)->Add(sample);
  }
  static void OnEvent(void* context, VideoDecodeEventType type, int32_t* value) {
    auto* s = static_cast<Sink*>(context);
    std::lock_guard lock(s->mutex_);
    s->events_.emplace_back(type, value ? *value : -1);
  }
  VideoDecoderInitInfo Info(int32_t type) {
    VideoDecoderInitInfo info;
    info.decode_type = type;
    info.frame_callback = &Sink::OnFrame;
    info.frame_context = this;
    info.event_callback = &Sink::OnEvent;
    info.event_context = this;
    return info;
  }
  // Waits for at least `at_least` pictures (a slow machine decodes a picture in more than the
  // quiet time), then until no picture arrived for a quarter of a second (the output thread
  // runs behind the decoder).
  std::vector<Picture> Settle(size_t at_least = 0) {
    for (int i = 0; i < 2400; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (pictures_.size() >= at_least) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    size_t last = SIZE_MAX;
    for (int quiet = 0, i = 0; quiet < 5 && i < 400; ++i) {
      {
        std::lock_guard lock(mutex_);
        quiet = pictures_.size() == last ? quiet + 1 : 0;
        last = pictures_.size();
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
  size_t Count() {
    std::lock_guard lock(mutex_);
    return pictures_.size();
  }
  // MPEG-2 chroma: the Cr half of a chroma row starts here.
  uint32_t cr_offset = 0;
  // Keeps the first picture's buffer until Drop, as a renderer keeps the picture it shows.
  bool hold_first = false;
  // How long each picture takes to hand over (a renderer drawing it).
  std::chrono::microseconds slow{0};
  void Drop() {
    std::lock_guard lock(mutex_);
    held_.Release();
  }

 private:
  void Add(IMediaSample* s) {
    if (slow.count()) std::this_thread::sleep_for(slow);
    Picture p;
    long long t = 0;
    s->GetSampleTime(&t);
    p.time = t;
    s->GetUint32(kKvlWidth, &p.width);
    s->GetUint32(kKvlHeight, &p.height);
    s->GetUint32(kKvlTextureStride, &p.stride);
    s->GetUint32(kKvlOriginalWidth, &p.original_width);
    s->GetUint32(kKvlOriginalHeight, &p.original_height);
    CComPtr<IMediaBuffer> b;
    s->GetBuffer(&b);
    unsigned char* d = nullptr;
    unsigned long max = 0, len = 0;
    b->Lock(&d, &max, &len);
    const uint32_t w = p.width, h = p.height, cw = w / 2, ch = h / 2;
    const uint32_t cr = cr_offset ? cr_offset : cw;
    if (size_t(h + ch) * p.stride <= len) {
      p.i420.resize(size_t(w) * h + 2 * size_t(cw) * ch);
      uint8_t* u = p.i420.data() + size_t(w) * h;
      uint8_t* v = u + size_t(cw) * ch;
      for (uint32_t r = 0; r < h; ++r)
        std::memcpy(&p.i420[size_t(r) * w], d + size_t(r) * p.stride, w);
      for (uint32_t r = 0; r < ch; ++r) {
        const uint8_t* row = d + size_t(h + r) * p.stride;
        std::memcpy(u + size_t(r) * cw, row, cw);
        std::memcpy(v + size_t(r) * cw, row + cr, cw);
      }
    }
    b->Unlock();
    std::lock_guard lock(mutex_);
    if (hold_first && pictures_.empty()) held_ = s;
    pictures_.push_back(std::move(p));
  }

  std::mutex mutex_;
  CComPtr<IMediaSample> held_;
  std::vector<Picture> pictures_;
  std::vector<std::pair<int, int>> events_;
};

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

// 1080i MPEG-2 like a full-segment service, in a TS with the video on PID 0x111.
fs::path Mpeg2Ts(const std::string& name, const std::string& size, int frames) {
  const auto src = Cached(name + ".y4m",
                          {{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc2=size=" + size + ":rate=60000/1001,noise=alls=8:allf=t", "-vf",
                            "interlace=scan=tff:lowpass=0", "-frames:v", std::to_string(frames),
                            "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe", "OUT"}});
  return Cached(name + ".ts", {{"ffmpeg",
                                "-v",
                                "error",
                                "-y",
                                "-i",
                                src.string(),
                                "-c:v",
                                "mpeg2video",
                                "-b:v",
                                "18M",
                                "-maxrate",
                                "20M",
                                "-bufsize",
                                "9781248",
                                "-g",
                                "15",
                                "-bf",
                                "2",
                                "-flags",
                                "+ildct+ilme",
                                "-top",
                                "1",
                                "-alternate_scan",
                                "1",
                                "-intra_vlc",
                                "1",
                                "-non_linear_quant",
                                "1",
                                "-qmax",
                                "28",
                                "-aspect",
                                "16:9",
                                "-f",
                                "mpegts",
                                "-streamid",
                                "0:0x111",
                                "OUT"}});
}

struct Probed {
  std::vector<int64_t> pts;
  std::vector<char> types;
};

Probed ProbeFrames(const fs::path& ts) {
  auto r = zeph::test::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "frame=pts,pict_type", "-of", "csv=p=0", ts.string()});
  Probed p;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    const auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    p.pts.push_back(std::stoll(line.substr(0, comma)));
    p.types.push_back(line[comma + 1]);
  }
  return p;
}

std::vector<Bytes> FfmpegFrames(const fs::path& in, const std::vector<std::string>& filter, int w,
                                int h) {
  zeph::test::TempDir tmp;
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-threads", "1", "-i", in.string()};
  argv.insert(argv.end(), filter.begin(), filter.end());
  argv.insert(argv.end(), {"-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                           (tmp / "out.yuv").string()});
  auto r = zeph::test::run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  const Bytes raw = zeph::test::read_file(tmp / "out.yuv");
  const size_t n = size_t(w) * h * 3 / 2;
  std::vector<Bytes> frames;
  for (size_t off = 0; off + n <= raw.size(); off += n)
    frames.emplace_back(raw.begin() + long(off), raw.begin() + long(off + n));
  return frames;
}

double Psnr(const Bytes& a, const Bytes& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

// At the end of the data the decoder still holds its last anchor and the picture it is
// reading, and the splitter the last picture, which a further picture would complete: the
// output is the reference without at most its last three pictures.
constexpr size_t kHeldAtEnd = 3;

void ExpectPrefix(const std::vector<int64_t>& got, const std::vector<int64_t>& want) {
  ASSERT_LE(got.size(), want.size());
  EXPECT_GE(got.size() + kHeldAtEnd, want.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
}

std::vector<Picture> RunMpeg2(const std::vector<Pes>& pes, Sink& sink, int skip_level = 0,
                              size_t discontinuity_at = SIZE_MAX,
                              std::vector<std::pair<int, int>>* events = nullptr,
                              size_t at_least = 0) {
  VideoDecoderKorvelCpu stage;
  auto info = sink.Info(kVideoDecodeMpeg2);
  EXPECT_EQ(stage.Init(&info), video_result::kOk);
  for (int i = 0; i < skip_level; ++i) stage.ChangeDecodeSkipLevel(true);
  for (size_t i = 0; i < pes.size(); ++i) Feed(stage, pes[i].bytes, i == discontinuity_at);
  auto pictures = sink.Settle(at_least);
  sink.Drop();
  stage.Terminate();
  if (events) *events = sink.Events();
  return pictures;
}

TEST(VideoStageMpeg2, HalfHeightAgainstFfmpegTopFieldWithTimes) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("ffprobe");
  const auto ts = Mpeg2Ts("vstage-1080i", "1440x1080", 24);
  const auto pes = PesOf(zeph::test::read_file(ts), 0x111);
  ASSERT_GE(pes.size(), 24u);
  const auto probed = ProbeFrames(ts);
  const auto ref = FfmpegFrames(ts, {"-vf", "field=top"}, 1440, 540);
  ASSERT_EQ(ref.size(), probed.pts.size());
  Sink sink;
  sink.cr_offset = 720;
  std::vector<std::pair<int, int>> events;
  const auto pictures = RunMpeg2(pes, sink, 0, SIZE_MAX, &events, ref.size() - kHeldAtEnd);
  ASSERT_GE(pictures.size() + kHeldAtEnd, ref.size());
  ASSERT_LE(pictures.size(), ref.size());
  for (size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE(i);
    const Picture& p = pictures[i];
    EXPECT_EQ(p.width, 1440u);
    EXPECT_EQ(p.height, 540u);
    EXPECT_EQ(p.original_width, 1440u);
    EXPECT_EQ(p.original_height, 1080u);
    EXPECT_GE(p.stride, 1440u);
    EXPECT_EQ(p.time, probed.pts[i] * 300);
    ASSERT_EQ(p.i420.size(), ref[i].size());
    EXPECT_GE(Psnr(p.i420, ref[i]), 30.0);
  }
  // a 16:9 frame after Init: one aspect event, value 1
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], std::make_pair(int(kVideoDecodeEventAspectRatio), 1));
}

TEST(VideoStageMpeg2, SkipLevelsDropBThenBAndPPictures) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("ffprobe");
  const auto ts = Mpeg2Ts("vstage-480i", "720x480", 60);
  const auto pes = PesOf(zeph::test::read_file(ts), 0x111);
  const auto probed = ProbeFrames(ts);
  ASSERT_EQ(probed.pts.size(), 60u);
  for (int level : {0, 1, 2}) {
    SCOPED_TRACE(level);
    Sink sink;
    const auto pictures = RunMpeg2(pes, sink, level);
    std::vector<int64_t> want;
    for (size_t i = 0; i < probed.pts.size(); ++i) {
      const char t = probed.types[i];
      if ((level >= 1 && t == 'B') || (level == 2 && t == 'P')) continue;
      want.push_back(probed.pts[i] * 300);
    }
    std::vector<int64_t> got;
    for (const auto& p : pictures) got.push_back(p.time);
    if (level < 2) {
      ExpectPrefix(got, want);
    } else {
      // Only I pictures, which all carry the same temporal_reference: the table keyed by it
      // may give a picture the time of the next GOP's. Each is still an I picture's time.
      EXPECT_GE(got.size() + kHeldAtEnd, want.size());
      for (int64_t t : got) EXPECT_NE(std::find(want.begin(), want.end(), t), want.end()) << t;
    }
  }
}

TEST(VideoStageMpeg2, DiscontinuityWaitsForAGopAndTwoAnchors) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("ffprobe");
  const auto ts = Mpeg2Ts("vstage-480i", "720x480", 60);
  const auto pes = PesOf(zeph::test::read_file(ts), 0x111);
  const auto probed = ProbeFrames(ts);
  // the discontinuity comes with the 20th picture in coded order, inside the second GOP, while
  // the first picture is still held: the decoder starts afresh in the buffers it has
  Sink sink;
  sink.hold_first = true;
  const auto pictures = RunMpeg2(pes, sink, 0, 20);
  std::vector<int64_t> got;
  for (const auto& p : pictures) got.push_back(p.time);
  // the first I picture after the discontinuity's PES, in display order
  const int64_t cut = pes[20].pts * 300;
  int64_t next_i = -1;
  for (size_t i = 0; i < probed.pts.size() && next_i < 0; ++i)
    if (probed.types[i] == 'I' && probed.pts[i] * 300 > cut) next_i = probed.pts[i] * 300;
  ASSERT_GT(next_i, 0);
  // before it: pictures of the first GOPs in display order; after: that I picture and all
  // that follow it (its leading B pictures come before the second anchor and are dropped)
  std::vector<int64_t> before, after, want_after;
  for (int64_t t : got) (t < next_i ? before : after).push_back(t);
  for (int64_t pts : probed.pts)
    if (pts * 300 >= next_i) want_after.push_back(pts * 300);
  ASSERT_FALSE(before.empty());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(before[i], probed.pts[i] * 300);
    EXPECT_LT(before[i], cut);
  }
  ExpectPrefix(after, want_after);
  EXPECT_EQ(before.size() + after.size(), got.size());
}

TEST(VideoStageMpeg2, OneThumbnailPerRecording) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const auto pes = PesOf(zeph::test::read_file(Mpeg2Ts("vstage-480i", "720x480", 60)), 0x111);
  zeph::test::TempDir tmp;
  auto& thumbnails = ThumbnailManager::sharedInstance();
  auto use = [&](const std::string& name) {
    const std::string path = (tmp / name).string();
    thumbnails.setRecInfo(path.c_str(), path.size());
  };
  Sink sink;
  VideoDecoderKorvelCpu stage;
  auto info = sink.Info(kVideoDecodeMpeg2);
  ASSERT_EQ(stage.Init(&info), video_result::kOk);
  for (size_t i = 0; i < 10; ++i) Feed(stage, pes[i].bytes);
  EXPECT_FALSE(fs::exists(tmp / "none.dat"));  // not recording: nothing handed over
  use("first.dat");
  stage.SetRecordState(true);
  for (size_t i = 10; i < 20; ++i) Feed(stage, pes[i].bytes);
  EXPECT_TRUE(fs::exists(tmp / "first.dat"));
  // the same recording goes on: no further picture, even for a new path
  use("same.dat");
  for (size_t i = 20; i < 30; ++i) Feed(stage, pes[i].bytes);
  EXPECT_FALSE(fs::exists(tmp / "same.dat"));
  // stopped and started again: one more
  stage.SetRecordState(false);
  use("second.dat");
  stage.SetRecordState(true);
  for (size_t i = 30; i < 40; ++i) Feed(stage, pes[i].bytes);
  EXPECT_TRUE(fs::exists(tmp / "second.dat"));
  stage.Terminate();
  thumbnails.setRecInfo("", 0);
}

// ---- H.264 baseline

fs::path BaselineTs(int w, int h, int frames) {
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const auto src = Cached(
      "vstage-src" + size + "-" + std::to_string(frames) + ".y4m",
      {{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=15",
        "-frames:v", std::to_string(frames), "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe", "OUT"}});
  const auto es =
      Cached("vstage-bl" + size + "-" + std::to_string(frames) + ".264",
             {{"x264", "--quiet", "--profile", "baseline", "--level", "1.3", "--ref", "3",
               "--slices", "4", "--keyint", "30", "--aud", "-o", "OUT", src.string()}});
  return Cached("vstage-bl" + size + "-" + std::to_string(frames) + ".ts",
                {{"ffmpeg", "-v", "error", "-y", "-r", "15", "-i", es.string(), "-c:v", "copy",
                  "-f", "mpegts", "-streamid", "0:0x111", "OUT"}});
}

TEST(VideoStageH264, PicturesEqualFfmpegWithPesTimesAndAspect) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("x264");
  struct Case {
    int w, h;
    std::vector<std::pair<int, int>> events;  // of a newly built stage
  };
  for (const Case& c : {Case{320, 180, {}}, Case{320, 240, {{kVideoDecodeEventAspectRatio, 0}}}}) {
    SCOPED_TRACE(c.h);
    const auto ts = BaselineTs(c.w, c.h, 45);
    const auto pes = PesOf(zeph::test::read_file(ts), 0x111);
    const auto ref = FfmpegFrames(ts, {}, c.w, c.h);
    ASSERT_EQ(ref.size(), 45u);
    for (bool some_times : {false, true}) {
      SCOPED_TRACE(some_times ? "times on every third PES" : "times on every PES");
      Sink sink;
      VideoDecoderKorvelCpu stage;
      auto info = sink.Info(kVideoDecodeH264);
      ASSERT_EQ(stage.Init(&info), video_result::kOk);
      for (size_t i = 0; i < pes.size(); ++i)
        Feed(stage, some_times && i % 3 ? WithoutPts(pes[i].bytes) : pes[i].bytes);
      const auto pictures = sink.Settle(ref.size() - 1);
      stage.Terminate();
      // the last access unit closes only with a further one
      ASSERT_EQ(pictures.size(), ref.size() - 1);
      for (size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pictures[i].stride, 512u);
        EXPECT_EQ(pictures[i].width, uint32_t(c.w));
        EXPECT_EQ(pictures[i].height, uint32_t(c.h));
        // extrapolated from the stream's timing where the PES has no time
        EXPECT_EQ(pictures[i].time, pes[i].pts * 300);
        ASSERT_TRUE(pictures[i].i420 == ref[i]);
      }
      EXPECT_EQ(sink.Events(), c.events);
    }
  }
}

TEST(VideoStageH264, StartsAtAnIdrPictureAndAfterADiscontinuity) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("x264");
  const auto ts = BaselineTs(320, 240, 75);
  const auto pes = PesOf(zeph::test::read_file(ts), 0x111);
  const auto ref = FfmpegFrames(ts, {}, 320, 240);
  ASSERT_EQ(pes.size(), 75u);
  Sink sink;
  VideoDecoderKorvelCpu stage;
  auto info = sink.Info(kVideoDecodeH264);
  ASSERT_EQ(stage.Init(&info), video_result::kOk);
  // joining at picture 5: nothing before the IDR picture 30
  for (size_t i = 5; i < 40; ++i) Feed(stage, pes[i].bytes);
  // a discontinuity at 50: nothing before the IDR picture 60
  for (size_t i = 50; i < pes.size(); ++i) Feed(stage, pes[i].bytes, i == 50);
  const auto pictures = sink.Settle();
  stage.Terminate();
  std::vector<int64_t> got, want;
  for (const auto& p : pictures) got.push_back(p.time);
  for (size_t i = 30; i < 39; ++i) want.push_back(pes[i].pts * 300);
  for (size_t i = 60; i + 1 < pes.size(); ++i) want.push_back(pes[i].pts * 300);
  ASSERT_EQ(got, want);
  ASSERT_EQ(pictures.size(), 23u);
  EXPECT_TRUE(pictures[0].i420 == ref[30]);
  EXPECT_TRUE(pictures[9].i420 == ref[60]);
}

TEST(VideoStageH264, PicturesOutsideTheTextureAreRefused) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("x264");
  // within the decoder's output limit, but wider than the stride or taller than the texture
  for (auto [w, h] : {std::pair{640, 96}, std::pair{96, 640}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const auto pes = PesOf(zeph::test::read_file(BaselineTs(w, h, 6)), 0x111);
    Sink sink;
    VideoDecoderKorvelCpu stage;
    auto info = sink.Info(kVideoDecodeH264);
    ASSERT_EQ(stage.Init(&info), video_result::kOk);
    std::vector<uint32_t> results;
    for (const auto& p : pes) results.push_back(Feed(stage, p.bytes));
    EXPECT_TRUE(sink.Settle().empty());
    stage.Terminate();
    EXPECT_NE(std::find(results.begin(), results.end(), 0xC004F001u), results.end());
  }
}

TEST(VideoStageH264, CancelRestartAndSkipLevelsWhileFeeding) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("x264");
  const auto pes = PesOf(zeph::test::read_file(BaselineTs(320, 240, 75)), 0x111);
  Sink sink;
  VideoDecoderKorvelCpu stage;
  auto info = sink.Info(kVideoDecodeH264);
  ASSERT_EQ(stage.Init(&info), video_result::kOk);
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    for (int round = 0; !stop; ++round)
      for (size_t i = 0; i < pes.size() && !stop; ++i) Feed(stage, pes[i].bytes, i == 0);
  });
  for (int i = 0; i < 30; ++i) {
    stage.CancelDecode();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stage.RestartDecode();
    stage.ChangeDecodeSkipLevel(i % 2 == 0);
    stage.SetPlayerOrder(i % 3 != 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  stop = true;
  feeder.join();
  stage.Terminate();
  // initialised again, the stage decodes from the first IDR picture on
  const size_t before = sink.Settle().size();
  ASSERT_EQ(stage.Init(&info), video_result::kOk);
  for (size_t i = 0; i < 40; ++i) Feed(stage, pes[i].bytes);
  EXPECT_EQ(sink.Settle().size(), before + 39);
  stage.Terminate();
}

// The player initialises the stage again (a new surface) while its output thread hands pictures
// over: from then on pictures go to the new callback (ThreadSanitizer checks the hand-over).
TEST(VideoStageH264, ASecondInitHandsPicturesToTheNewCallback) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("x264");
  const auto pes = PesOf(zeph::test::read_file(BaselineTs(320, 240, 75)), 0x111);
  Sink first, second;
  // Pictures hand over slower than they decode, so some wait in the output queue when the
  // callback changes.
  first.slow = second.slow = std::chrono::milliseconds(20);
  VideoDecoderKorvelCpu stage;
  auto a = first.Info(kVideoDecodeH264);
  auto b = second.Info(kVideoDecodeH264);
  ASSERT_EQ(stage.Init(&a), video_result::kOk);
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    while (!stop)
      for (size_t i = 0; i < pes.size() && !stop; ++i) Feed(stage, pes[i].bytes, i == 0);
  });
  for (int round = 0; round < 6; ++round) {
    Sink& now = round % 2 ? first : second;
    const size_t had = now.Count();
    ASSERT_EQ(stage.Init(round % 2 ? &a : &b), video_result::kOk);
    for (int i = 0; i < 2000 && now.Count() < had + 3; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(now.Count(), had + 3) << round;
  }
  // The last Init gave the first sink: the second gets at most the picture then in hand.
  const size_t left = second.Count();
  const size_t had = first.Count();
  for (int i = 0; i < 2000 && first.Count() < had + 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop = true;
  feeder.join();
  stage.Terminate();
  EXPECT_LE(second.Count(), left + 1);
}

TEST(VideoStage, ArgumentsSkipLevelsAndPlayerOrder) {
  VideoDecoderKorvelCpu stage;
  EXPECT_EQ(stage.Init(nullptr), 0xC0040004u);
  VideoDecoderInitInfo bad;
  bad.decode_type = 7;
  EXPECT_EQ(stage.Init(&bad), 0xC0040004u);
  // level 0 -> 1 -> 2 -> 2 on raising, 2 -> 1 -> 0 -> 0 on lowering
  const bool steps[] = {true, true, true, false, false, false};
  const int levels[] = {1, 2, 2, 1, 0, 0};
  for (size_t i = 0; i < 6; ++i) {
    stage.ChangeDecodeSkipLevel(steps[i]);
    EXPECT_EQ(stage.skipLevel(), levels[i]) << i;
  }
  Sink sink;
  auto info = sink.Info(kVideoDecodeMpeg2);
  ASSERT_EQ(stage.Init(&info), video_result::kOk);
  EXPECT_EQ(stage.Decode(nullptr, false), 0xC0040004u);
  EXPECT_EQ(stage.SetPlayerOrder(false), video_result::kOk);
  EXPECT_EQ(stage.Terminate(), video_result::kOk);
  EXPECT_EQ(stage.Decode(nullptr, false), 0xC0040004u);
  Bytes pes = {0, 0, 1, 0xE0, 0, 0, 0x80, 0, 0, 0, 0, 1, 0xB3};
  EXPECT_EQ(Feed(stage, pes), 0xC0040008u);
}

}  // namespace
