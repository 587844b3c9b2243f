// The handle interface: configuration keys, output order and decisions, damaged input.
#include <gtest/gtest.h>

#include <random>

#include "mvd_test_util.h"
#include "zeph_test.h"

namespace {

namespace fs = std::filesystem;
using zeph::test::cached;
using zeph::test::run;

// A small interlaced stream with B pictures: I B B P B B P ... in two GOPs, 12 frames.
std::vector<uint8_t> small_stream(const std::string& size = "176x128") {
  fs::path p = cached("mvd_small_" + size + ".m2v", [&](const fs::path& out) {
    auto r = run({"ffmpeg",
                  "-v",
                  "error",
                  "-y",
                  "-f",
                  "lavfi",
                  "-i",
                  "testsrc2=size=" + size + ":rate=30,noise=alls=6:allf=t",
                  "-frames:v",
                  "12",
                  "-pix_fmt",
                  "yuv420p",
                  "-c:v",
                  "mpeg2video",
                  "-b:v",
                  "2M",
                  "-g",
                  "6",
                  "-bf",
                  "2",
                  "-flags",
                  "+ildct+ilme+cgop",
                  "-sc_threshold",
                  "1000000000",
                  "-f",
                  "mpeg2video",
                  out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  });
  return zeph::test::read_file(p);
}

struct Handle {
  MVD_HANDLE h = nullptr;
  std::vector<uint8_t> out;
  Handle() { EXPECT_EQ(MVD_createHandle(&h), 0u); }
  ~Handle() { MVD_deleteHandle(h); }
  MVD_RESULT set(uint32_t key, int32_t a) { return MVD_setConfigure(h, key, &a, nullptr); }
  MVD_RESULT set2(uint32_t key, int32_t a, int32_t b) { return MVD_setConfigure(h, key, &a, &b); }
  int32_t get(uint32_t key) {
    int32_t a = -1, b = -1;
    EXPECT_EQ(MVD_getConfigure(h, key, &a, &b), 0u) << key;
    return a;
  }
  void configure(int w, int hgt, int eod = MVD_EOD_FLUSH, int type = MVD_PICT_ALL) {
    ASSERT_EQ(set(MVD_KEY_END_OF_DATA_MODE, eod), 0u);
    ASSERT_EQ(set(MVD_KEY_OUTPUT_PICT_TYPE, type), 0u);
    ASSERT_EQ(set(MVD_KEY_OUTPUT_FORMAT, 14), 0u);
    ASSERT_EQ(set2(MVD_KEY_PICTURE_SIZE, w, hgt), 0u);
    ASSERT_EQ(MVD_detectConfigure(h), 0u);
    out.assign(size_t(get(MVD_KEY_OUTPUT_BUFFER_SIZE)), 0);
  }
  MVD_RESULT decode(const uint8_t* p, size_t n) {
    return MVD_decode(h, p, uint32_t(n), out.data());
  }
  // Feeds everything, drains, then ends the data; returns the number of pictures.
  int run_all(const std::vector<uint8_t>& es, size_t chunk = 1000) {
    int n = 0;
    for (size_t off = 0; off < es.size(); off += chunk) {
      size_t len = std::min(chunk, es.size() - off);
      MVD_RESULT r = decode(es.data() + off, len);
      while (r == 0) {
        ++n;
        r = decode(es.data() + off, 0);
      }
      EXPECT_EQ(r, 1u);
    }
    for (int g = 0; g < 100 && decode(nullptr, 0) == 0; ++g) ++n;
    return n;
  }
};

TEST(MvdHandle, ConfigurationKeysAndStates) {
  EXPECT_EQ(MVD_createHandle(nullptr), 3u);
  EXPECT_EQ(MVD_deleteHandle(nullptr), 0u);
  EXPECT_EQ(MVD_setConfigure(nullptr, 1, nullptr, nullptr), 2u);
  EXPECT_EQ(MVD_detectConfigure(nullptr), 2u);
  EXPECT_EQ(MVD_decode(nullptr, nullptr, 0, nullptr), 2u);
  Handle d;
  EXPECT_EQ(d.get(MVD_KEY_VERSION), 0x02010101);
  EXPECT_EQ(d.set(0, 1), 2u);
  EXPECT_EQ(d.set(99, 1), 2u);
  int32_t v;
  EXPECT_EQ(MVD_getConfigure(d.h, 99, &v, nullptr), 5u);
  EXPECT_EQ(MVD_getConfigure(d.h, MVD_KEY_OUTPUT_BUFFER_SIZE, &v, nullptr), 2u);
  // Formats without an output writer are refused.
  for (int f : {10, 12, 18, 19, 20, 21, 13, 0}) EXPECT_EQ(d.set(MVD_KEY_OUTPUT_FORMAT, f), 2u) << f;
  EXPECT_EQ(MVD_getConfigure(d.h, MVD_KEY_OUTPUT_FORMAT, &v, nullptr), 2u);
  EXPECT_EQ(d.set(MVD_KEY_OUTPUT_PICT_TYPE, 11), 2u);
  EXPECT_EQ(d.set(MVD_KEY_END_OF_DATA_MODE, 18), 2u);
  EXPECT_EQ(d.set2(MVD_KEY_DISPLAY_SIZE, 100, 10), 2u);  // not a multiple of 16
  for (uint32_t k : {42u, 43u, 45u}) EXPECT_EQ(d.set(k, 1), 0u);
  // Decoding and reference-only mode need the configuration.
  uint8_t buf[16];
  EXPECT_EQ(MVD_decode(d.h, buf, 4, buf), 7u);
  EXPECT_EQ(MVD_setConfigure(d.h, MVD_KEY_REF_DECODE_ON, nullptr, nullptr), 7u);
  // Detection without a size or without the picture type fails.
  EXPECT_EQ(d.set(MVD_KEY_OUTPUT_FORMAT, 14), 0u);
  EXPECT_EQ(MVD_detectConfigure(d.h), 7u);
  EXPECT_EQ(d.set2(MVD_KEY_PICTURE_SIZE, 0, 0), 0u);
  EXPECT_EQ(MVD_detectConfigure(d.h), 7u);
  EXPECT_EQ(d.set2(MVD_KEY_PICTURE_SIZE, 720, 540), 0u);
  EXPECT_EQ(MVD_detectConfigure(d.h), 7u);
  // A display size is discarded for format 14.
  EXPECT_EQ(d.set2(MVD_KEY_DISPLAY_SIZE, 1024, 300), 0u);
  EXPECT_EQ(d.set(MVD_KEY_OUTPUT_PICT_TYPE, 13), 0u);
  EXPECT_EQ(MVD_detectConfigure(d.h), 0u);
  int32_t a, b;
  EXPECT_EQ(MVD_getConfigure(d.h, MVD_KEY_DISPLAY_SIZE, &a, &b), 2u);
  // 1440x1080 at half width and half height: 720x540 in a 1024 texture.
  EXPECT_EQ(d.get(MVD_KEY_TEXTURE_STRIDE), 1024);
  EXPECT_EQ(d.get(MVD_KEY_OUTPUT_BUFFER_SIZE), 1024 * 1024);
  // Frozen keys after detection; a null output buffer.
  EXPECT_EQ(d.set(MVD_KEY_OUTPUT_FORMAT, 14), 7u);
  EXPECT_EQ(d.set2(MVD_KEY_PICTURE_SIZE, 1, 1), 7u);
  EXPECT_EQ(MVD_decode(d.h, buf, 4, nullptr), 3u);
  EXPECT_EQ(MVD_setConfigure(d.h, MVD_KEY_REF_DECODE_OFF, nullptr, nullptr), 7u);
  // Release returns to the created state.
  EXPECT_EQ(MVD_releaseConfigure(d.h), 0u);
  EXPECT_EQ(MVD_decode(d.h, buf, 4, buf), 7u);
  EXPECT_EQ(d.set(MVD_KEY_OUTPUT_FORMAT, 14), 0u);
}

TEST(MvdHandle, TextureSides) {
  struct {
    int w, h, side;
  } cases[] = {{960, 540, 1024}, {720, 240, 1024}, {1440, 1080, 2048}, {64, 48, 128}};
  for (const auto& c : cases) {
    Handle d;
    d.configure(c.w, c.h);
    EXPECT_EQ(d.get(MVD_KEY_TEXTURE_STRIDE), c.side) << c.w << "x" << c.h;
    EXPECT_EQ(d.get(MVD_KEY_OUTPUT_BUFFER_SIZE), c.side * c.side);
  }
}

class MvdStream : public ::testing::Test {
 protected:
  void SetUp() override { ZEPH_REQUIRE_TOOL("ffmpeg"); }
};

TEST_F(MvdStream, HeldReferenceEndOfDataModesAndSequenceEnd) {
  auto es = small_stream();
  // One whole picture plus the next start code: the first I picture is held (1).
  std::vector<size_t> pics;
  for (size_t i = 0; i + 3 < es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0) pics.push_back(i);
  ASSERT_GE(pics.size(), 12u);
  {
    Handle d;
    d.configure(176, 128, MVD_EOD_NO_FLUSH);
    EXPECT_EQ(d.decode(es.data(), pics[1] + 4), 1u);
    // Mode 17: the end of the data does not flush the held picture.
    EXPECT_EQ(d.decode(nullptr, 0), 1u);
  }
  {
    Handle d;
    d.configure(176, 128, MVD_EOD_FLUSH);
    EXPECT_EQ(d.decode(es.data(), pics[1]), 1u);
    // Mode 16: what is left (the first I picture) is decoded and the held picture written.
    EXPECT_EQ(d.decode(nullptr, 0), 0u);
    EXPECT_EQ(d.get(MVD_KEY_TEMPORAL_REFERENCE), 0);
    EXPECT_EQ(d.decode(nullptr, 0), 1u);
  }
  {
    // A sequence end code writes the held picture whatever the mode.
    Handle d;
    d.configure(176, 128, MVD_EOD_NO_FLUSH);
    std::vector<uint8_t> part(es.begin(), es.begin() + long(pics[1]));
    part.insert(part.end(), {0, 0, 1, 0xB7});
    EXPECT_EQ(d.decode(part.data(), part.size()), 0u);
    EXPECT_EQ(d.decode(nullptr, 0), 1u);
  }
  {
    // Pictures come out in display order (I B B P in each GOP), every frame once.
    Handle d;
    d.configure(176, 128);
    std::string types;
    std::vector<int> trefs;
    auto note = [&] {
      types += " IPB"[d.get(MVD_KEY_PICTURE_CODING_TYPE)];
      trefs.push_back(d.get(MVD_KEY_TEMPORAL_REFERENCE));
    };
    for (size_t off = 0; off < es.size(); off += 700) {
      MVD_RESULT r = d.decode(es.data() + off, std::min<size_t>(700, es.size() - off));
      while (r == 0) {
        note();
        r = d.decode(es.data() + off, 0);
      }
    }
    EXPECT_EQ(d.decode(nullptr, 0), 0u);  // the last B picture
    note();
    EXPECT_EQ(d.decode(nullptr, 0), 0u);              // the held P picture, written by the flush
    EXPECT_EQ(d.get(MVD_KEY_TEMPORAL_REFERENCE), 2);  // flushes do not update the report
    EXPECT_EQ(d.decode(nullptr, 0), 1u);
    EXPECT_EQ(types, "IBBPIBBPIBB");
    EXPECT_EQ(trefs, (std::vector<int>{0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2}));
  }
}

TEST_F(MvdStream, ChunkSizeDoesNotChangeTheOutput) {
  auto es = small_stream();
  mvdtest::Options a, b;
  a.chunk = 1;
  b.chunk = es.size();
  auto fa = mvdtest::decode_all(es, a), fb = mvdtest::decode_all(es, b);
  ASSERT_EQ(fa.frames.size(), 12u);
  EXPECT_EQ(fa.frames, fb.frames);
}

TEST_F(MvdStream, SkipBDecodeFreeAndIOnly) {
  auto es = small_stream();
  {
    Handle d;
    d.configure(176, 128);
    EXPECT_EQ(d.set(MVD_KEY_SKIP_B, 2), 0u);
    EXPECT_EQ(d.run_all(es), 10);
  }
  {
    Handle d;
    d.configure(176, 128);
    uint32_t count = 3;
    EXPECT_EQ(MVD_setConfigure(d.h, MVD_KEY_DECODE_FREE, nullptr, &count), 0u);
    EXPECT_EQ(d.run_all(es), 9);
  }
  {
    // I pictures only: each writes itself, equal to the same picture of a full decode.
    mvdtest::Options all, ionly;
    ionly.pict_type = MVD_PICT_I_ONLY;
    auto full = mvdtest::decode_all(es, all);
    auto is = mvdtest::decode_all(es, ionly);
    ASSERT_EQ(is.frames.size(), 3u);
    EXPECT_EQ(is.frames[0], full.frames[0]);
    EXPECT_EQ(is.frames[1], full.frames[4]);
    EXPECT_EQ(is.frames[2], full.frames[8]);
  }
}

TEST_F(MvdStream, ReferenceOnlyDecoding) {
  auto es = small_stream();
  Handle d;
  d.configure(176, 128);
  EXPECT_EQ(MVD_setConfigure(d.h, MVD_KEY_REF_DECODE_ON, nullptr, nullptr), 0u);
  size_t half = es.size() / 2;
  for (size_t off = 0; off < half; off += 500)
    EXPECT_EQ(d.decode(es.data() + off, std::min<size_t>(500, half - off)), 1u);
  EXPECT_EQ(MVD_setConfigure(d.h, MVD_KEY_REF_DECODE_OFF, nullptr, nullptr), 0u);
  int n = 0;
  for (size_t off = half; off < es.size(); off += 500) {
    MVD_RESULT r = d.decode(es.data() + off, std::min<size_t>(500, es.size() - off));
    while (r == 0) {
      ++n;
      r = d.decode(es.data() + off, 0);
    }
  }
  while (d.decode(nullptr, 0) == 0) ++n;
  EXPECT_GT(n, 0);
  EXPECT_LT(n, 12);
}

// Damaged input: every case must decode without a crash or an out-of-bounds access, and
// damage must be reported where pictures lost data.
TEST_F(MvdStream, DamagedInput) {
  auto es = small_stream();
  auto clean = mvdtest::decode_all(es);
  ASSERT_EQ(clean.frames.size(), 12u);
  for (int d : clean.damaged) EXPECT_EQ(d, 0);

  // Truncated pictures: every second picture loses all but its first 200 bytes.
  std::vector<uint8_t> cut;
  {
    std::vector<size_t> pics;
    for (size_t i = 0; i + 3 < es.size(); ++i)
      if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0) pics.push_back(i);
    pics.push_back(es.size());
    cut.assign(es.begin(), es.begin() + long(pics[0]));
    for (size_t k = 0; k + 1 < pics.size(); ++k) {
      size_t len = pics[k + 1] - pics[k];
      size_t keep = (k % 2 == 1) ? std::min<size_t>(len, 200) : len;
      cut.insert(cut.end(), es.begin() + long(pics[k]), es.begin() + long(pics[k] + keep));
    }
  }
  auto f = mvdtest::decode_all(cut);
  EXPECT_EQ(f.errors, 0);
  EXPECT_EQ(f.frames.size(), 12u);
  int damaged = 0;
  for (int d : f.damaged) damaged += d;
  EXPECT_GT(damaged, 0);

  // Flipped bits.
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    auto bad = es;
    for (int k = 0; k < 10; ++k)
      bad[200 + rng() % (bad.size() - 200)] ^= uint8_t(1u << (rng() % 8));
    auto g = mvdtest::decode_all(bad);
    EXPECT_EQ(g.errors, 0);
  }

  // A slice placed below the picture is skipped alone: the slices after it still decode.
  {
    auto moved = es;
    size_t first_pic = 0;
    for (size_t i = 0; i + 3 < moved.size(); ++i)
      if (moved[i] == 0 && moved[i + 1] == 0 && moved[i + 2] == 1 && moved[i + 3] == 0) {
        first_pic = i;
        break;
      }
    for (size_t i = first_pic; i + 3 < moved.size(); ++i)
      if (moved[i] == 0 && moved[i + 1] == 0 && moved[i + 2] == 1 && moved[i + 3] == 0x02) {
        moved[i + 3] = 0x40;  // the second slice row moves to row 64
        break;
      }
    auto g = mvdtest::decode_all(moved);
    ASSERT_EQ(g.frames.size(), 12u);
    EXPECT_EQ(g.damaged[0], 1);
    // Rows after the moved slice match the clean decode (the I picture is otherwise intact).
    const size_t row3 = size_t(176) * 48;
    EXPECT_TRUE(std::equal(g.frames[0].begin() + long(row3),
                           g.frames[0].begin() + long(size_t(176) * 128),
                           clean.frames[0].begin() + long(row3)));
  }

  // Garbage (without start codes) between start codes: every picture still comes out.
  std::vector<uint8_t> junk;
  for (size_t i = 0; i < es.size(); ++i) {
    if (i + 3 < es.size() && es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB8)
      for (int k = 0; k < 300; ++k) junk.push_back(uint8_t(0x80 | (rng() & 0x7f)));
    junk.push_back(es[i]);
  }
  auto j = mvdtest::decode_all(junk);
  EXPECT_EQ(j.frames.size(), 12u);
}

TEST_F(MvdStream, LargerPictureInALaterSequenceHeader) {
  // A stream configured for 176x128 continues with a 352x256 sequence: the frame stores are
  // remade and the writers stay inside the output buffer.
  auto small = small_stream();
  auto big = small_stream("352x256");
  std::vector<uint8_t> both = small;
  both.insert(both.end(), big.begin(), big.end());
  for (bool half : {false, true}) {
    Handle d;
    if (half) {
      d.set(MVD_KEY_HALF_HORIZONTAL, 1);
      d.set(MVD_KEY_HALF_VERTICAL, 1);
    }
    d.configure(half ? 88 : 176, half ? 64 : 128);
    int n = d.run_all(both, 3000);
    EXPECT_GE(n, 23) << half;
  }
}

TEST(MvdInput, BytesWithoutStartCodesAreNotKeptWithoutLimit) {
  Handle d;
  d.configure(176, 128);
  std::vector<uint8_t> junk(1 << 20, 0xFF);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(d.decode(junk.data(), junk.size()), 1u);
  EXPECT_EQ(d.decode(nullptr, 0), 1u);
}

}  // namespace

namespace {

// Decodes the first output picture of a stream into a texture in the given layout.
std::vector<uint8_t> first_picture(const std::vector<uint8_t>& es, int format, bool half, int w,
                                   int h, int32_t* stride = nullptr) {
  Handle d;
  d.set(MVD_KEY_HALF_HORIZONTAL, half);
  d.set(MVD_KEY_HALF_VERTICAL, half);
  EXPECT_EQ(d.set(MVD_KEY_END_OF_DATA_MODE, MVD_EOD_FLUSH), 0u);
  EXPECT_EQ(d.set(MVD_KEY_OUTPUT_PICT_TYPE, MVD_PICT_ALL), 0u);
  EXPECT_EQ(d.set(MVD_KEY_OUTPUT_FORMAT, format), 0u);
  EXPECT_EQ(d.set2(MVD_KEY_PICTURE_SIZE, w, h), 0u);
  EXPECT_EQ(MVD_detectConfigure(d.h), 0u);
  // Exactly the reported size, so that a write past it is caught under AddressSanitizer.
  d.out.assign(size_t(d.get(MVD_KEY_OUTPUT_BUFFER_SIZE)), 0);
  if (stride) *stride = d.get(MVD_KEY_TEXTURE_STRIDE);
  MVD_RESULT r = d.decode(es.data(), es.size());
  EXPECT_EQ(r, 0u);
  return d.out;
}

TEST_F(MvdStream, PackedWritersFollowThePlanarPicture) {
  auto es = small_stream();
  const int W = 176, H = 128;
  int32_t S = 0;
  auto planar = first_picture(es, 14, false, W, H, &S);
  // Formats 11 and 22 at full size: bob-filtered luma rows 352 bytes apart (16 bits per
  // pixel of the picture width), then interleaved Cb/Cr; rows beyond the buffer are dropped.
  auto nv12 = first_picture(es, 11, false, W, H);
  const int L = 2 * W;
  auto py = [&](int y, int x) { return int(planar[size_t(y) * S + x]); };
  auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
  for (int x = 0; x < W; ++x) {
    EXPECT_EQ(nv12[x], py(0, x));
    EXPECT_EQ(nv12[size_t(5) * L + x], avg(avg(py(4, x), py(6, x)), py(5, x)));
  }
  for (int x = 0; x < W / 2; ++x) {
    EXPECT_EQ(nv12[size_t(H) * L + 2 * x], planar[size_t(H) * S + x]);
    EXPECT_EQ(nv12[size_t(H) * L + 2 * x + 1], planar[size_t(H) * S + 88 + x]);
  }
  // Half width: packed Y0 Cb Y1 Cr from the same half-width lines as the planar writer.
  int32_t hs = 0;
  auto half = first_picture(es, 14, true, W / 2, H / 2, &hs);
  auto yuy2 = first_picture(es, 22, true, W / 2, H / 2);
  const int HL = W;  // 16 bits per pixel of 88 pixels
  for (int y : {0, 1, 7, 30}) {
    for (int x = 0; x < W / 2; ++x)
      EXPECT_EQ(yuy2[size_t(y) * HL + 2 * x], half[size_t(y) * hs + x]);
  }
  for (int x = 0; x < W / 4; ++x) {
    EXPECT_EQ(yuy2[4 * x + 1], half[size_t(H / 2) * hs + x]);       // Cb of chroma line 0
    EXPECT_EQ(yuy2[4 * x + 3], half[size_t(H / 2) * hs + 44 + x]);  // Cr
  }
}

}  // namespace

namespace {

TEST_F(MvdStream, SequenceValuesFromTheCaller) {
  // Key 4 with sequence values primes the decoder: a stream entered after its first sequence
  // header decodes from the next I picture on.
  auto es = small_stream();
  size_t gop = 0;
  for (size_t i = 0; i + 3 < es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB8) {
      gop = i;
      break;
    }
  ASSERT_GT(gop, 0u);
  // Remove every later sequence header too, so that only the primed values can serve.
  std::vector<uint8_t> body;
  for (size_t i = gop; i < es.size();) {
    if (i + 3 < es.size() && es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB3) {
      size_t j = i + 4;
      while (j + 3 < es.size() && !(es[j] == 0 && es[j + 1] == 0 && es[j + 2] == 1 &&
                                    (es[j + 3] == 0xB8 || es[j + 3] == 0x00)))
        ++j;
      i = j;
      continue;
    }
    body.push_back(es[i++]);
  }
  tagSequenceInfo info{};
  info.horizontal_size = 176;
  info.vertical_size = 128;
  info.aspect_ratio_information = 1;
  info.frame_rate_code = 5;
  info.profile_and_level_indication = 0x48;
  info.chroma_format = 1;
  info.flags = 1;
  Handle d;
  d.configure(176, 128);
  uint32_t none = 0;
  EXPECT_EQ(MVD_setConfigure(d.h, MVD_KEY_DECODE_FREE, &info, &none), 0u);
  int32_t w = 0, h = 0;
  EXPECT_EQ(MVD_getConfigure(d.h, MVD_KEY_PICTURE_SIZE, &w, &h), 0u);
  EXPECT_EQ(w, 176);
  EXPECT_EQ(h, 128);
  EXPECT_EQ(d.run_all(body), 12);
  // A sequence refused by the decoder (4:2:2) decodes nothing.
  Handle e;
  e.configure(176, 128);
  info.chroma_format = 2;
  EXPECT_EQ(MVD_setConfigure(e.h, MVD_KEY_DECODE_FREE, &info, &none), 0u);
  EXPECT_EQ(e.run_all(body), 0);
}

}  // namespace
