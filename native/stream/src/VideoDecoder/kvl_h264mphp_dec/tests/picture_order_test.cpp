// Whole streams through the NAL unit separator and the NAL dispatch: the
// pictures leave the output list in the order, number, size, display structure,
// aspect ratio and timing that ffprobe reports for the same stream.
#include "tools/h264-decode/order/picture_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_corpus.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_stream_gen.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_test_util.h"

using namespace h264hp_test;
using kvl_h264hp::DecodePictureOrder;
using kvl_h264hp::PictureOrder;

namespace {

using Frame = std::map<std::string, std::string>;

std::vector<Frame> FfprobeFrames(const zt::fs::path& file) {
  // -flags unaligned: crop on the left as the stream says, not to an aligned column.
  auto r = zt::run({"ffprobe", "-v", "error", "-threads", "1", "-flags", "unaligned",
                    "-select_streams", "v", "-show_entries",
                    "frame=coded_picture_number,key_frame,pict_type,interlaced_frame,top_field_"
                    "first,repeat_pict,width,height,sample_aspect_ratio",
                    "-of", "compact=p=0", file.string()});
  std::vector<Frame> frames;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    Frame f;
    std::istringstream fields(line);
    std::string kv;
    while (std::getline(fields, kv, '|')) {
      const auto eq = kv.find('=');
      if (eq != std::string::npos) f[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    frames.push_back(f);
  }
  return frames;
}

int Int(const Frame& f, const std::string& key) {
  auto it = f.find(key);
  return it == f.end() ? -1 : std::stoi(it->second);
}

// ffprobe's display aspect: its sample aspect (N/A: square) times the size.
std::pair<uint64_t, uint64_t> FfprobeAspect(const Frame& f) {
  uint64_t sw = 1, sh = 1;
  auto it = f.find("sample_aspect_ratio");
  if (it != f.end() && it->second.find(':') != std::string::npos) {
    sw = std::stoull(it->second.substr(0, it->second.find(':')));
    sh = std::stoull(it->second.substr(it->second.find(':') + 1));
    if (sw == 0 || sh == 0) sw = sh = 1;
  }
  uint64_t x = sw * static_cast<uint64_t>(Int(f, "width"));
  uint64_t y = sh * static_cast<uint64_t>(Int(f, "height"));
  const uint64_t g = std::gcd(x, y);
  return {x / g, y / g};
}

PictureOrder Decode(const zt::fs::path& file, size_t chunk = 0) {
  const auto data = zt::read_file(file);
  return DecodePictureOrder(data.data(), data.size(), chunk);
}

// Our output against ffprobe's frames, picture by picture. Pictures a caller
// does not show (skipped before a recovery point, or broken: a lone field
// completed with a made-up one) are left out; ffmpeg does not show them either.
void CompareWithFfprobe(const zt::fs::path& file, const PictureOrder& ours) {
  const std::string name = file.filename().string();
  const auto frames = FfprobeFrames(file);
  std::vector<kvl_h264hp::OrderedPicture> shown;
  for (const auto& p : ours.pictures)
    if (!p.info.is_skipped && !p.info.is_broken) shown.push_back(p);
  ASSERT_EQ(shown.size(), frames.size()) << name;
  ASSERT_FALSE(frames.empty()) << name;
  // Decoding positions among the pictures shown (ffmpeg also numbers pictures it
  // does not show, such as frames made up for gaps in frame_num).
  auto ranks = [](std::vector<int> v) {
    std::vector<int> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    for (int& x : v)
      x = static_cast<int>(std::lower_bound(sorted.begin(), sorted.end(), x) - sorted.begin());
    return v;
  };
  std::vector<int> ourIndex, theirIndex;
  for (size_t i = 0; i < shown.size(); ++i) {
    ourIndex.push_back(shown[i].decodeIndex);
    theirIndex.push_back(Int(frames[i], "coded_picture_number"));
  }
  EXPECT_EQ(ranks(ourIndex), ranks(theirIndex)) << name << ": display order";
  int prevFields = -1;
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto& f = frames[i];
    const auto& d = shown[i].info;
    const std::string where = name + " picture " + std::to_string(i);
    EXPECT_EQ(d.width, Int(f, "width")) << where;
    EXPECT_EQ(d.height, Int(f, "height")) << where;
    const auto [ax, ay] = FfprobeAspect(f);
    EXPECT_EQ(d.aspect_x, ax) << where;
    EXPECT_EQ(d.aspect_y, ay) << where;
    // Field order where the stream states it: a field pair, or pic_struct. (Where a
    // frame's field counts differ, ffmpeg follows them; the decoder follows
    // pic_struct, so those frames are left out.)
    if (!d.codedAsFrame || (d.pic_struct >= 3 && d.top_poc == d.bottom_poc)) {
      const bool topFirst = d.frame_structure == 1 || d.frame_structure == 3;
      EXPECT_EQ(topFirst ? 1 : 0, Int(f, "top_field_first")) << where;
    }
    static constexpr int kRepeat[7] = {0, 0, 0, 1, 1, 2, 4};
    EXPECT_EQ(kRepeat[d.frame_structure], Int(f, "repeat_pict")) << where;
    // Fixed frame rate: ticks since the previous picture = its field count.
    if (d.timing_valid && d.timing_fixed_rate && prevFields >= 0) {
      EXPECT_EQ(shown[i].tickDelta, prevFields) << where;
    }
    prevFields = d.timing_valid && d.timing_fixed_rate ? 2 + Int(f, "repeat_pict") : -1;
  }
}

std::vector<zt::fs::path> ConformanceStreams() {
  std::vector<zt::fs::path> files;
  for (const auto& e : zt::fs::directory_iterator(zt::testdata_dir() / "h264")) {
    const auto ext = e.path().extension();
    if (ext == ".264" || ext == ".jsv" || ext == ".h264") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Streams of the output-order tests beyond the header corpus: more pictures,
// so that GOPs, pyramids and pulldown patterns repeat.
const X264Streams& OrderCorpus() {
  static const X264Streams streams = {
      {"order-pyramid",
       {"--bframes", "3", "--b-pyramid", "normal", "--ref", "4", "--keyint", "12"}},
      {"order-opengop",
       {"--open-gop", "--bframes", "3", "--b-pyramid", "strict", "--keyint", "6", "--ref", "2"}},
      {"order-weighted", {"--weightp", "2", "--weightb", "--bframes", "2", "--ref", "3"}},
      {"order-mbaff", {"--tff", "--bframes", "2", "--ref", "3", "--keyint", "8"}},
      {"order-mbaff-bff", {"--bff", "--bframes", "1", "--keyint", "5"}},
      {"order-pulldown", {"--pulldown", "32", "--fake-interlaced", "--bframes", "2"}},
      {"order-pulldown-tff", {"--pulldown", "32", "--tff", "--bframes", "1"}},
      {"order-intrarefresh", {"--intra-refresh", "--keyint", "6", "--bframes", "0"}},
  };
  return streams;
}

}  // namespace

TEST(H264StreamOrder, ConformanceStreamsMatchFfprobe) {
  ZEPH_REQUIRE_TOOL("ffprobe");
  for (const auto& file : ConformanceStreams()) {
    const auto ours = Decode(file);
    EXPECT_EQ(ours.failedUnits, 0) << file.filename();
    EXPECT_EQ(ours.dead, 0) << file.filename();
    CompareWithFfprobe(file, ours);
  }
}

TEST(H264StreamOrder, X264StreamsMatchFfprobe) {
  ZEPH_REQUIRE_TOOL("ffprobe");
  ZEPH_REQUIRE_TOOL("x264");
  std::vector<zt::fs::path> files;
  for (const auto& [name, options] : X264Corpus()) files.push_back(X264(name, "320x240", options));
  for (const auto& [name, options] : OrderCorpus())
    files.push_back(X264(name, "176x144", options, 24));
  for (const auto& file : files) {
    const auto ours = Decode(file);
    EXPECT_EQ(ours.failedUnits, 0) << file.filename();
    CompareWithFfprobe(file, ours);
  }
}

// 1440x1080 with a 4:3 sample aspect: cropped from 1088 lines, shown 16:9.
TEST(H264StreamOrder, AnamorphicHdReportsSixteenByNine) {
  ZEPH_REQUIRE_TOOL("ffprobe");
  ZEPH_REQUIRE_TOOL("x264");
  const auto file = X264("order-1440", "1440x1080",
                         {"--preset", "ultrafast", "--sar", "4:3", "--bframes", "2", "--b-adapt",
                          "0", "--keyint", "3"},
                         4);
  const auto ours = Decode(file);
  ASSERT_EQ(ours.pictures.size(), 4u);
  for (const auto& p : ours.pictures) {
    EXPECT_EQ(p.info.width, 1440);
    EXPECT_EQ(p.info.height, 1080);
    EXPECT_EQ(p.info.crop_bottom, 8);
    EXPECT_EQ(p.info.aspect_x, 16u);
    EXPECT_EQ(p.info.aspect_y, 9u);
  }
  auto probe = zt::run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                        "stream=display_aspect_ratio", "-of", "csv=p=0", file.string()});
  EXPECT_EQ(probe.out.substr(0, 4), "16:9");
  CompareWithFfprobe(file, ours);
}

// Feeding the separator in small chunks changes nothing.
TEST(H264StreamOrder, ChunkedFeedGivesTheSameOrder) {
  ZEPH_REQUIRE_TOOL("x264");
  const auto file = X264("mbaff", "320x240", X264Corpus()[2].second);
  const auto whole = Decode(file);
  const auto chunked = Decode(file, 1000);
  ASSERT_EQ(whole.pictures.size(), chunked.pictures.size());
  for (size_t i = 0; i < whole.pictures.size(); ++i) {
    EXPECT_EQ(whole.pictures[i].decodeIndex, chunked.pictures[i].decodeIndex);
    EXPECT_EQ(whole.pictures[i].info.frame_poc, chunked.pictures[i].info.frame_poc);
  }
}

namespace {

// The stream from its second sequence parameter set on: x264 repeats the
// parameter sets before each recovery point of an intra-refresh stream.
zt::fs::path CutAtSecondSps(const std::string& name, const zt::fs::path& file) {
  return zt::cached(name + ".264", [&](const zt::fs::path& out) {
    const auto data = zt::read_file(file);
    const uint8_t sps[] = {0, 0, 0, 1, 0x67};
    auto it = std::search(data.begin() + 1, data.end(), std::begin(sps), std::end(sps));
    ASSERT_NE(it, data.end());
    zt::write_file(out, Bytes(it, data.end()));
  });
}

}  // namespace

// Entered at a recovery point: the pictures before it are reported skipped, the
// rest are shown as ffmpeg shows them.
TEST(H264StreamOrder, CutAtRecoveryPointSkipsUntilRecovery) {
  ZEPH_REQUIRE_TOOL("ffprobe");
  ZEPH_REQUIRE_TOOL("x264");
  // recovery_frame_cnt 5 at frame_num 6: frame_num 6 to 10 are skipped.
  const auto whole =
      X264("recovery-p", "176x144", {"--intra-refresh", "--keyint", "6", "--bframes", "0"}, 24);
  const auto cut = CutAtSecondSps("h264hp-recovery-p-cut", whole);
  const auto ours = Decode(cut);
  ASSERT_EQ(ours.pictures.size(), 18u);
  for (size_t i = 0; i < ours.pictures.size(); ++i)
    EXPECT_EQ(ours.pictures[i].info.is_skipped, i < 5 ? 1 : 0) << i;
  EXPECT_EQ(ours.failedUnits, 0);
  CompareWithFfprobe(cut, ours);
}

// With B pictures the recovery periods of an intra-refresh stream overlap: the
// first recovery point stays the target. Pictures are skipped when they are
// decoded before the recovery point is reached, or shown before it; ffmpeg also
// shows the one picture decoded before it and shown after it.
TEST(H264StreamOrder, CutAtRecoveryPointWithBPictures) {
  ZEPH_REQUIRE_TOOL("ffprobe");
  ZEPH_REQUIRE_TOOL("x264");
  const auto whole =
      X264("recovery-b", "176x144",
           {"--intra-refresh", "--keyint", "6", "--bframes", "2", "--b-adapt", "0"}, 24);
  const auto cut = CutAtSecondSps("h264hp-recovery-b-cut", whole);
  const auto ours = Decode(cut);
  EXPECT_EQ(ours.failedUnits, 0);
  // recovery_frame_cnt 7 at frame_num 3: the recovery point is the first picture
  // with frame_num 10, the tenth decoded (POC 26).
  int shown = 0, firstShown = 1 << 30, lastSkipped = -1, shownPoc = 1 << 30;
  for (const auto& p : ours.pictures) {
    if (p.info.is_skipped) {
      lastSkipped = std::max(lastSkipped, p.decodeIndex);
    } else {
      ++shown;
      firstShown = std::min(firstShown, p.decodeIndex);
      shownPoc = std::min(shownPoc, p.info.frame_poc);
    }
  }
  EXPECT_EQ(firstShown, 10);
  EXPECT_EQ(lastSkipped, 9);
  EXPECT_EQ(shownPoc, 26);
  EXPECT_EQ(static_cast<size_t>(shown + 1), FfprobeFrames(cut).size());
}

namespace {

zt::fs::path WriteStream(const zt::TempDir& dir, const std::string& name, const Bytes& stream) {
  const auto path = dir / name;
  zt::write_file(path, stream);
  return path;
}

std::vector<int> Pocs(const PictureOrder& order) {
  std::vector<int> pocs;
  for (const auto& p : order.pictures) pocs.push_back(p.info.frame_poc);
  return pocs;
}

std::vector<int> DecodeIndices(const PictureOrder& order) {
  std::vector<int> v;
  for (const auto& p : order.pictures) v.push_back(p.decodeIndex);
  return v;
}

}  // namespace

// Gaps in frame_num (allowed by the SPS): the missing frames are made up as
// references, never shown; a gap longer than the reference count, and one
// across the wrap of frame_num, cost no more than max_num_ref_frames frames.
TEST(H264StreamOrder, FrameNumGapsMatchFfprobe) {
  ZEPH_REQUIRE_TOOL("ffprobe");
  zt::TempDir dir;
  const auto file = WriteStream(dir, "gaps.264", GapStream().Encode());
  const auto ours = Decode(file);
  EXPECT_EQ(ours.failedUnits, 0);
  EXPECT_EQ(Pocs(ours), (std::vector<int>{0, 2, 8, 10, 18, 30, 32, 38}));
  EXPECT_EQ(DecodeIndices(ours), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  CompareWithFfprobe(file, ours);
}

// Long-term references and memory management operations 1 to 6.
TEST(H264StreamOrder, LongTermReferencesMatchFfprobe) {
  ZEPH_REQUIRE_TOOL("ffprobe");
  zt::TempDir dir;
  const auto file = WriteStream(dir, "longterm.264", LongTermStream().Encode());
  const auto ours = Decode(file);
  EXPECT_EQ(ours.failedUnits, 0);
  EXPECT_EQ(DecodeIndices(ours), (std::vector<int>{0, 2, 1, 4, 3, 5, 6, 8, 7}));
  EXPECT_EQ(Pocs(ours), (std::vector<int>{0, 2, 4, 6, 8, 12, 0, 2, 4}));
  CompareWithFfprobe(file, ours);
}

// Field pictures: pairs in both field orders, and a last top field without its
// bottom field, shown with a made-up bottom field.
TEST(H264StreamOrder, FieldPairsMatchFfprobe) {
  ZEPH_REQUIRE_TOOL("ffprobe");
  zt::TempDir dir;
  const auto file = WriteStream(dir, "fields.264", FieldStream().Encode());
  const auto ours = Decode(file);
  EXPECT_EQ(ours.failedUnits, 0);
  ASSERT_EQ(ours.pictures.size(), 4u);
  EXPECT_EQ(Pocs(ours), (std::vector<int>{0, 4, 8, 12}));
  for (const auto& p : ours.pictures) EXPECT_EQ(p.info.codedAsFrame, 0);
  EXPECT_EQ(ours.pictures[0].info.frame_structure, 1);
  EXPECT_EQ(ours.pictures[2].info.frame_structure, 2);
  EXPECT_EQ(ours.pictures[3].info.is_broken, 1);  // with a made-up bottom field
  CompareWithFfprobe(file, ours);
}
