// The decoder against independent decoders (ffmpeg, libmpeg2) on generated streams.
#include <gtest/gtest.h>

#include <string>

#include "mvd_test_util.h"
#include "zeph_test.h"

namespace {

namespace fs = std::filesystem;
using zeph::test::cached;
using zeph::test::run;

// The filter graph in lavfi is the input itself, so no source file is needed. cached is given only
// the name and the writer, so sources with other settings need another name.
fs::path make_source(const std::string& name, const std::string& lavfi, const std::string& vf,
                     int frames) {
  return cached(name, [&](const fs::path& out) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", lavfi};
    // An empty vf leaves the option out, as src480p does to keep its frames progressive.
    if (!vf.empty()) {
      argv.push_back("-vf");
      argv.push_back(vf);
    }
    // The count applies to the output, after vf. The interlace filter weaves two input frames into
    // one, so the 12 frames of src1080i use up 24 generated ones and halve the rate from
    // 60000/1001 to 30000/1001.
    argv.insert(argv.end(),
                {"-frames:v", std::to_string(frames), "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe"});
    argv.push_back(out.string());
    auto r = run(argv);
    // ASSERT_EQ needs a function returning void, which the lambda is and make_source is not. A
    // failure leaves only the lambda, and the caller goes on.
    ASSERT_EQ(r.status, 0) << r.err;
  });
}

// opts stand between the input and the output name, so ffmpeg applies them to the encoder and not
// to the reading of src. The forced format only chooses a bare elementary stream; the codec comes
// from opts, which is how the MPEG-1 test can use this too.
fs::path encode(const std::string& name, const fs::path& src, std::vector<std::string> opts) {
  return cached(name, [&](const fs::path& out) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-i", src.string()};
    argv.insert(argv.end(), opts.begin(), opts.end());
    argv.insert(argv.end(), {"-f", "mpeg2video", out.string()});
    auto r = run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
  });
}

// The noise changes from frame to frame (allf=t), so predicted pictures keep a residual to code.
// The top field comes first, in step with "-top 1" in kBroadcast.
fs::path src1080i() {
  return make_source("mvd_src1080i.y4m",
                     "testsrc2=size=1440x1080:rate=60000/1001,noise=alls=8:allf=t",
                     "interlace=scan=tff:lowpass=0", 12);
}

// The same picture without noise, for the half-size comparison.
fs::path src1080i_clean() {
  return make_source("mvd_src1080i_clean.y4m", "testsrc2=size=1440x1080:rate=60000/1001",
                     "interlace=scan=tff:lowpass=0", 12);
}

fs::path src480i() {
  return make_source("mvd_src480i.y4m", "testsrc2=size=720x480:rate=30000/1001",
                     "interlace=scan=tff:lowpass=0", 10);
}

fs::path src480p() {
  return make_source("mvd_src480p.y4m", "testsrc2=size=720x480:rate=30,noise=alls=6:allf=t", "",
                     12);
}

// The flags ildct and ilme allow field DCT and field motion per macroblock. Alternate scan, the
// second intra VLC table and the non-linear quantiser scale exist in MPEG-2 only, so this list
// does not suit the MPEG-1 encoder.
const std::vector<std::string> kBroadcast = {"-c:v",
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
                                             "28"};

// Passthrough keeps ffmpeg from repeating or dropping frames to fit the timestamps, which would
// shift the frames that the callers compare by index. The status is checked with EXPECT because
// ASSERT cannot be used in a function that returns a value.
std::vector<uint8_t> ffmpeg_decode(const fs::path& stream, const zeph::test::TempDir& tmp) {
  fs::path out = tmp / "ref.yuv";
  auto r = run({"ffmpeg", "-v", "error", "-y", "-threads", "1", "-i", stream.string(), "-fps_mode",
                "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p", out.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return zeph::test::read_file(out);
}

// Every frame at least `bar` dB in each plane, same count and order.
void expect_matches_ffmpeg(const fs::path& stream, double bar = 50.0) {
  zeph::test::TempDir tmp;
  auto es = zeph::test::read_file(stream);
  mvdtest::Frames ours = mvdtest::decode_all(es);
  // decode_all returns no frames and a size of 0 when the setup fails, and split_i420 then returns
  // none either, so without this check the two empty lists would compare as equal.
  ASSERT_GT(ours.frames.size(), 0u);
  EXPECT_EQ(ours.errors, 0);
  // The raw file carries no size, so it is cut by the size decode_all took from the sequence
  // header. A wrong size would show as a wrong frame count or a low PSNR.
  auto ref = mvdtest::split_i420(ffmpeg_decode(stream, tmp), ours.width, ours.height);
  ASSERT_EQ(ours.frames.size(), ref.size());
  for (size_t i = 0; i < ref.size(); ++i) {
    double p = mvdtest::frame_psnr(ours.frames[i], ref[i], ours.width, ours.height);
    EXPECT_GE(p, bar) << "frame " << i;
    EXPECT_EQ(ours.damaged[i], 0) << "frame " << i;
  }
}

// The reference is decoded at full size and then reduced by reduce_half, so the bar covers the
// difference between the decoder's own reduction and this simple one as well as decoding errors.
void expect_half_matches_ffmpeg(const fs::path& stream, double bar = 30.0) {
  zeph::test::TempDir tmp;
  auto es = zeph::test::read_file(stream);
  mvdtest::Options opt;
  opt.half = true;
  mvdtest::Frames ours = mvdtest::decode_all(es, opt);
  ASSERT_GT(ours.frames.size(), 0u);
  int w = 0, h = 0;
  // ours already holds the halved size, so the size for splitting the reference is read from the
  // stream again: 128x96 here must give 64x48 there.
  ASSERT_TRUE(mvdtest::sequence_size(es, w, h));
  EXPECT_EQ(ours.width, w / 2);
  EXPECT_EQ(ours.height, h / 2);
  auto ref = mvdtest::split_i420(ffmpeg_decode(stream, tmp), w, h);
  ASSERT_EQ(ours.frames.size(), ref.size());
  for (size_t i = 0; i < ref.size(); ++i) {
    auto reduced = mvdtest::reduce_half(ref[i], w, h);
    double p = mvdtest::frame_psnr(ours.frames[i], reduced, w / 2, h / 2);
    EXPECT_GE(p, bar) << "frame " << i;
  }
}

class MvdReference : public ::testing::Test {
 protected:
  // Each test of the fixture needs ffmpeg, to encode or as the reference. Tests that also need
  // mpeg2enc, mpeg2dec or python3 ask for them in their own bodies.
  void SetUp() override { ZEPH_REQUIRE_TOOL("ffmpeg"); }
};

TEST_F(MvdReference, Broadcast1080iFieldDctFieldPredictionBPictures) {
  expect_matches_ffmpeg(encode("mvd_bc1080i.m2v", src1080i(), kBroadcast));
}

TEST_F(MvdReference, LoadedMatricesAndTenBitDc) {
  // Non-default matrices travel in the sequence header; DC precision 10 bits.
  std::string intra, inter;
  for (int i = 0; i < 64; ++i) {
    // Gives 8 for i = 0, 43 for i = 5 and 10 for i = 6, within 8 to 47. The first intra entry has
    // to be 8 and no entry may be 0 in MPEG-2.
    intra += (i ? "," : "") + std::to_string(8 + (i * 7) % 40);
    // Gives values from 16 to 41, starting again at 16 with every sixth entry. With neighbours
    // this different, a matrix loaded in the wrong scan order shows up in the PSNR.
    inter += (i ? "," : "") + std::to_string(16 + (i * 5) % 30);
  }
  expect_matches_ffmpeg(
      encode("mvd_matrix480i.m2v", src480i(),
             {"-c:v", "mpeg2video", "-b:v", "8M", "-g", "9", "-bf", "2", "-flags", "+ildct+ilme",
              "-dc", "10", "-intra_matrix", intra, "-inter_matrix", inter}));
}

// Leaves out the interlace, alternate scan and non-linear quantiser options of kBroadcast, and
// allows three B pictures in a row.
TEST_F(MvdReference, Progressive480LinearQuantZigzag) {
  expect_matches_ffmpeg(encode("mvd_p480.m2v", src480p(),
                               {"-c:v", "mpeg2video", "-b:v", "6M", "-g", "12", "-bf", "3"}));
}

TEST_F(MvdReference, Mpeg1) {
  expect_matches_ffmpeg(encode("mvd_mpeg1.m1v", src480p(),
                               {"-c:v", "mpeg1video", "-b:v", "4M", "-g", "10", "-bf", "2"}));
}

TEST_F(MvdReference, OpenGopLeadingBPicturesDropped) {
  // A stream cut after its first I picture starts with B pictures that need the picture
  // before the cut; both decoders drop them.
  auto full = zeph::test::read_file(encode(
      "mvd_p480_gop6.m2v", src480p(), {"-c:v", "mpeg2video", "-b:v", "6M", "-g", "6", "-bf", "2"}));
  zeph::test::TempDir tmp;
  // Remux from the second GOP header on (keeping the sequence header in front).
  std::vector<size_t> gops;
  // Offset of the first GOP header, so the bytes before it are the sequence header with its
  // extensions. 0 can mean "not found yet" because a sequence header comes first.
  size_t seq_end = 0;
  for (size_t i = 0; i + 3 < full.size(); ++i)
    if (full[i] == 0 && full[i + 1] == 0 && full[i + 2] == 1) {
      // 0xB8 after the 00 00 01 prefix is the start code of a GOP header.
      if (full[i + 3] == 0xB8) gops.push_back(i);
      if (full[i + 3] == 0xB8 && !seq_end) seq_end = i;
    }
  ASSERT_GE(gops.size(), 2u);
  std::vector<uint8_t> cut(full.begin(), full.begin() + long(seq_end));
  cut.insert(cut.end(), full.begin() + long(gops[1]), full.end());
  // Mark the GOP open so that the leading B pictures count as undecodable.
  for (size_t i = seq_end; i + 7 < cut.size(); ++i)
    if (cut[i] == 0 && cut[i + 1] == 0 && cut[i + 2] == 1 && cut[i + 3] == 0xB8) {
      // The time code fills the 25 bits after the start code, three bytes and the top bit of the
      // fourth, so closed_gop is the next bit, 0x40. Only the first GOP left after the cut is
      // changed.
      cut[i + 7] &= uint8_t(~0x40);  // closed_gop
      break;
    }
  zeph::test::write_file(tmp / "cut.m2v", cut);
  auto ours = mvdtest::decode_all(cut);
  auto ref = mvdtest::split_i420(ffmpeg_decode(tmp / "cut.m2v", tmp), 720, 480);
  ASSERT_EQ(ours.frames.size(), ref.size());
  for (size_t i = 0; i < ref.size(); ++i)
    EXPECT_GE(mvdtest::frame_psnr(ours.frames[i], ref[i], 720, 480), 50.0) << "frame " << i;
}

// B pictures are turned off with "-R 0" because MPEG-2 allows dual prime prediction only in P
// pictures with no B pictures between them and their reference. The shell is there for the input
// redirection.
TEST_F(MvdReference, DualPrimeFromMpeg2enc) {
  ZEPH_REQUIRE_TOOL("mpeg2enc");
  fs::path src = src480i();
  fs::path stream = cached("mvd_dualprime.m2v", [&](const fs::path& out) {
    auto r = run({"sh", "-c",
                  "mpeg2enc -v 0 -f 3 -F 4 -I 1 -R 0 --dualprime-mpeg2 -b 8000 -o '" +
                      out.string() + "' < '" + src.string() + "'"});
    ASSERT_EQ(r.status, 0) << r.err;
  });
  expect_matches_ffmpeg(stream);
}

TEST_F(MvdReference, Mpeg2encBPicturesHiResMatricesTenBitDc) {
  ZEPH_REQUIRE_TOOL("mpeg2enc");
  fs::path src = src480i();
  fs::path stream = cached("mvd_mpeg2enc_b.m2v", [&](const fs::path& out) {
    auto r = run({"sh", "-c",
                  "mpeg2enc -v 0 -f 3 -F 4 -I 1 -R 2 -D 10 -K hi-res -b 8000 -o '" + out.string() +
                      "' < '" + src.string() + "'"});
    ASSERT_EQ(r.status, 0) << r.err;
  });
  expect_matches_ffmpeg(stream);
}

// The size is part of the name, so each size has its own cached stream, such as
// mvd_fields_128x96.m2v.
fs::path field_stream(int w, int h) {
  std::string name = "mvd_fields_" + std::to_string(w) + "x" + std::to_string(h) + ".m2v";
  return cached(name, [&](const fs::path& out) {
    fs::path gen = zeph::test::source_dir() /
                   "native/stream/src/VideoDecoder/kvl_mpegvd_tessel/tests/gen_field_pictures.py";
    auto r = run({"python3", gen.string(), out.string(), std::to_string(w), std::to_string(h)});
    ASSERT_EQ(r.status, 0) << r.err;
  });
}

TEST_F(MvdReference, FieldPicturesFromOwnGenerator) {
  ZEPH_REQUIRE_TOOL("python3");
  // Both heights are multiples of 32, so each field is a whole number of macroblock rows: 96 lines
  // give two fields of 48, or 3 rows each. 176 gives an odd number of macroblocks per row, 11,
  // where 128 gives 8.
  expect_matches_ffmpeg(field_stream(128, 96));
  expect_matches_ffmpeg(field_stream(176, 128));
}

TEST_F(MvdReference, HalfWidthFieldPictures) {
  ZEPH_REQUIRE_TOOL("python3");
  expect_half_matches_ffmpeg(field_stream(128, 96));
}

TEST_F(MvdReference, HalfWidth1080i) {
  expect_half_matches_ffmpeg(encode("mvd_bc1080i_clean.m2v", src1080i_clean(), kBroadcast));
}

TEST_F(MvdReference, SecondOpinionLibmpeg2) {
  ZEPH_REQUIRE_TOOL("mpeg2dec");
  // Has the name, source and options of the Broadcast1080i test, so both tests judge the same
  // stream. Change them together.
  fs::path stream = encode("mvd_bc1080i.m2v", src1080i(), kBroadcast);
  auto ours = mvdtest::decode_all(zeph::test::read_file(stream));
  zeph::test::TempDir tmp;
  auto r =
      run({"sh", "-c",
           "mpeg2dec -o pgmpipe '" + stream.string() + "' > '" + (tmp / "out.pgm").string() + "'"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto pgm = zeph::test::read_file(tmp / "out.pgm");
  // libmpeg2 writes the coded frame: luma rows, then rows of Cb followed by Cr.
  size_t pos = 0, k = 0;
  const int w = ours.width, h = ours.height;
  while (pos < pgm.size() && k < ours.frames.size()) {
    int lines = 0;
    // end walks past the three header lines (P5, the size, the largest value) and stops at the
    // first sample.
    size_t end = pos;
    while (end < pgm.size() && lines < 3) lines += pgm[end++] == '\n';
    int W = 0, H = 0;
    ASSERT_EQ(sscanf(reinterpret_cast<const char*>(&pgm[pos]), "P5\n%d %d", &W, &H), 2);
    ASSERT_LE(end + size_t(W) * H, pgm.size());
    const uint8_t* d = &pgm[end];
    // H counts luma and chroma rows together, 3/2 of the luma rows. For 1080 lines coded as 1088,
    // H is 1632 and lh is 1088.
    const int lh = H * 2 / 3;
    std::vector<uint8_t> fr;
    for (int y = 0; y < h; ++y) fr.insert(fr.end(), d + size_t(y) * W, d + size_t(y) * W + w);
    for (int half = 0; half < 2; ++half)
      for (int y = 0; y < h / 2; ++y) {
        // Each chroma row holds Cb in its left half and Cr from W / 2 on. Taking all Cb rows first
        // and then all Cr rows gives the I420 order that frame_psnr expects.
        const uint8_t* row = d + size_t(lh + y) * W + half * (W / 2);
        fr.insert(fr.end(), row, row + w / 2);
      }
    EXPECT_GE(mvdtest::frame_psnr(ours.frames[k], fr, w, h), 50.0) << "frame " << k;
    pos = end + size_t(W) * H;
    ++k;
  }
  // libmpeg2 holds back the last pictures of a stream that it is not told has ended.
  EXPECT_GE(k + 2, ours.frames.size());
  // The loop also ends when the file runs out, so a floor on k keeps a nearly empty output from
  // passing.
  EXPECT_GE(k, 8u);
}

}  // namespace
