// Framing, carry-over, keys, result codes and CRC of the AAC decoder.
#include <random>

#include "aac_test_util.h"
#include "native/stream/src/AudioDecoder/kvl_aacdec/aacdec_internal.h"

using namespace aactest;

namespace {

fs::path mono_stream() {
  return ffmpeg_stream("t-mono.aac",
                       {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=0.4",
                        "-c:a", "aac", "-b:a", "96k", "-aac_pns", "0"});
}
fs::path stereo_stream() {
  return ffmpeg_stream(
      "t-stereo.aac", {"-f", "lavfi", "-i", "anoisesrc=seed=1234:d=0.4:c=pink:r=48000:a=0.3", "-ac",
                       "2", "-c:a", "aac", "-b:a", "128k", "-aac_pns", "0"});
}

TEST(AacSlicing, AnySliceSizeGivesTheSamePcm) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  Bytes s = zeph::test::read_file(stereo_stream());
  Decoded whole = decode(s, {}, [](size_t left) { return left; });
  ASSERT_GT(whole.pcm.size(), 0u);
  for (size_t step : {1, 2, 7, 9, 100}) {
    Decoded d = decode(s, {}, [step](size_t) { return step; });
    EXPECT_EQ(d.pcm, whole.pcm) << step;
  }
  std::mt19937 rng(7);
  Decoded r = decode(s, {}, [&rng](size_t) { return size_t(rng() % 3000); });
  EXPECT_EQ(r.pcm, whole.pcm);
}

TEST(AacFraming, FirstTwoFramesGiveNoPcm) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  auto frames = adts_frames(zeph::test::read_file(mono_stream()));
  ASSERT_GT(frames.size(), 4u);
  KVAACD_HANDLE h;
  ASSERT_EQ(KVAACD_createHandle(&h), 0);
  KVAACD_detectConfigure(h);
  std::vector<uint8_t> out(1 << 20);
  uint64_t n = 99;
  Bytes two = join({frames[0], frames[1]});
  EXPECT_EQ(KVAACD_decode(h, two.data(), two.size(), out.data(), out.size(), &n), 0);
  EXPECT_EQ(n, 0u);
  int32_t v;
  EXPECT_EQ(KVAACD_getConfigure(h, KVAACD_KEY_OUTPUT_RATE, &v), KVAACD_ERR_NOT_YET);
  EXPECT_EQ(KVAACD_decode(h, frames[2].data(), frames[2].size(), out.data(), out.size(), &n), 0);
  EXPECT_EQ(n, 2048u);  // one mono frame
  EXPECT_EQ(KVAACD_getConfigure(h, KVAACD_KEY_OUTPUT_RATE, &v), 0);
  EXPECT_EQ(v, 48000);
  EXPECT_EQ(KVAACD_getConfigure(h, KVAACD_KEY_STREAM_CHANNELS, &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(KVAACD_getConfigure(h, KVAACD_KEY_FRAME_COUNT, &v), 0);
  EXPECT_EQ(v, 3);
  KVAACD_deleteHandle(h);
}

TEST(AacFraming, CarriesShortInputsAndWaitsForTheFormatBytes) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  Bytes s = zeph::test::read_file(mono_stream());
  Decoded whole = decode(s);
  KVAACD_HANDLE h;
  ASSERT_EQ(KVAACD_createHandle(&h), 0);
  KVAACD_detectConfigure(h);
  std::vector<uint8_t> out(1 << 20);
  uint64_t n = 0;
  Pcm got;
  // 2 bytes cannot choose the format yet; 8 bytes hold no frame
  EXPECT_EQ(KVAACD_decode(h, s.data(), 2, out.data(), out.size(), &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(KVAACD_decode(h, s.data() + 2, 6, out.data(), out.size(), &n), 0);
  EXPECT_EQ(n, 0u);
  // an empty call with a null input decodes from the carried bytes only
  EXPECT_EQ(KVAACD_decode(h, nullptr, 0, out.data(), out.size(), &n), 0);
  EXPECT_EQ(KVAACD_decode(h, s.data() + 8, s.size() - 8, out.data(), out.size(), &n), 0);
  got.resize(n / 2);
  std::memcpy(got.data(), out.data(), n);
  EXPECT_EQ(got, whole.pcm);
  KVAACD_deleteHandle(h);

  // a null input with nothing carried is refused
  ASSERT_EQ(KVAACD_createHandle(&h), 0);
  n = 77;
  EXPECT_EQ(KVAACD_decode(h, nullptr, 0, out.data(), out.size(), &n), KVAACD_ERR_INPUT);
  EXPECT_EQ(n, 77u);
  EXPECT_EQ(KVAACD_decode(nullptr, s.data(), 4, out.data(), out.size(), &n), KVAACD_ERR_ARGUMENT);
  KVAACD_deleteHandle(h);
}

TEST(AacFraming, SmallOutputBufferStopsBeforeAFrameAndCarriesTheRest) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  Bytes s = zeph::test::read_file(stereo_stream());
  Decoded whole = decode(s, {}, [](size_t left) { return left; });
  // room for exactly one stereo frame per call (2 x 1024 x 2 bytes)
  KVAACD_HANDLE h;
  ASSERT_EQ(KVAACD_createHandle(&h), 0);
  KVAACD_detectConfigure(h);
  std::vector<uint8_t> out(4096 + 100);
  Pcm got;
  size_t pos = 0;
  for (int call = 0; call < 1000; ++call) {
    size_t n = std::min<size_t>(3000, s.size() - pos);
    uint64_t produced = 0;
    int rc = KVAACD_decode(h, s.data() + pos, n, out.data(), out.size(), &produced);
    ASSERT_EQ(rc, 0);
    EXPECT_LE(produced, out.size());
    size_t old = got.size();
    got.resize(old + produced / 2);
    std::memcpy(got.data() + old, out.data(), produced);
    pos += n;
    if (n == 0 && produced == 0) break;
  }
  EXPECT_EQ(got, whole.pcm);
  KVAACD_deleteHandle(h);
}

TEST(AacFraming, JunkTruncationAndResynchronisation) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  Bytes s = zeph::test::read_file(mono_stream());
  auto frames = adts_frames(s);
  Decoded clean = decode(s);
  // junk before the first frame and between frames, with byte pairs that look like a sync
  // word but fail the header checks (layer, profile 3, rate index above 11)
  const Bytes junk = {0x00, 0xFF, 0xF3, 0x12, 0xFF, 0xF1, 0xC0, 0x00,
                      0xFF, 0xF1, 0x70, 0x80, 0x11, 0x22, 0xFF, 0xF1};
  Bytes dirty = junk;
  for (auto& f : frames) {
    dirty.insert(dirty.end(), f.begin(), f.end());
    dirty.insert(dirty.end(), junk.begin(), junk.end() - 2);
  }
  Decoded d = decode(dirty);
  EXPECT_EQ(d.pcm, clean.pcm);
  // a stream cut in the middle of its last frame gives every whole frame
  Bytes cut(s.begin(), s.end() - long(frames.back().size() / 2));
  Decoded t = decode(cut);
  ASSERT_EQ(t.pcm.size() + 1024, clean.pcm.size());
  EXPECT_TRUE(std::equal(t.pcm.begin(), t.pcm.end(), clean.pcm.begin()));
  // a header announcing more than the carry area is a false sync: skipped, not waited for
  Bytes big = {0xFF, 0xF1, 0x4C, 0x83, 0xFF, 0xFF, 0xFC};  // frame_length 8191
  big.insert(big.end(), s.begin(), s.end());
  EXPECT_EQ(decode(big).pcm, clean.pcm);
}

TEST(AacFraming, DamagedFramesAndTheTwelfthStopsTheCall) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  auto frames = adts_frames(zeph::test::read_file(mono_stream()));
  ASSERT_GT(frames.size(), 16u);
  // a frame whose raw data block is a reserved element id (all ones but END is 7: use CCE
  // with an unknown target) is damaged
  std::vector<Bytes> bad_frames;
  for (int i = 0; i < 14; ++i) bad_frames.push_back(adts_frame({0x40, 0x00, 0x00}, 1, 3, 1));
  Bytes stream = join({frames[0], frames[1], frames[2]});
  Bytes bad = join(bad_frames);
  stream.insert(stream.end(), bad.begin(), bad.end());
  Decoded d = decode(stream, {}, [](size_t left) { return left; });
  ASSERT_GE(d.results.size(), 2u);
  EXPECT_EQ(d.results[0], KVAACD_ERR_DAMAGED);
  EXPECT_EQ(d.pcm.size(), 1024u);  // the third frame
}

TEST(AacFraming, EmptyRawDataBlockGivesNoPcm) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  auto frames = adts_frames(zeph::test::read_file(mono_stream()));
  Bytes end_only = adts_frame({0xE0}, 1, 3, 1);  // END alone
  std::vector<Bytes> seq = {frames[0], frames[1], frames[2], end_only, frames[3]};
  Decoded d = decode(join(seq));
  for (int rc : d.results) EXPECT_EQ(rc, 0);
  EXPECT_EQ(d.pcm.size(), 2 * 1024u);
}

TEST(AacFraming, ChannelConfigurationSevenIsRefused) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  auto frames = adts_frames(zeph::test::read_file(mono_stream()));
  Bytes f = frames[0];
  f[2] = uint8_t((f[2] & ~1) | 1);       // channel_configuration 4 + ...
  f[3] = uint8_t((f[3] & 0x3F) | 0xC0);  // ... 7
  KVAACD_HANDLE h;
  ASSERT_EQ(KVAACD_createHandle(&h), 0);
  std::vector<uint8_t> out(1 << 16);
  uint64_t n = 55;
  EXPECT_EQ(KVAACD_decode(h, f.data(), f.size(), out.data(), out.size(), &n), KVAACD_ERR_CHANNELS);
  EXPECT_EQ(n, 55u);
  KVAACD_deleteHandle(h);
}

TEST(AacFraming, SeveralRawDataBlocksInOneFrameAreAllDecoded) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  Bytes s = zeph::test::read_file(mono_stream());
  auto frames = adts_frames(s);
  Decoded clean = decode(s);
  std::vector<Bytes> merged;
  size_t i = 0;
  for (; i + 2 <= frames.size(); i += 2) {
    Bytes raw(frames[i].begin() + 7, frames[i].end());
    raw.insert(raw.end(), frames[i + 1].begin() + 7, frames[i + 1].end());
    merged.push_back(adts_frame(raw, 1, 3, 1, 1));
  }
  Decoded d = decode(join(merged));
  ASSERT_EQ(d.pcm.size(), (i - 2) * 1024);
  EXPECT_TRUE(std::equal(d.pcm.begin(), d.pcm.end(), clean.pcm.begin()));
}

TEST(AacKeys, ResultCodeAndKeyTable) {
  KVAACD_HANDLE h;
  ASSERT_EQ(KVAACD_createHandle(&h), 0);
  int32_t v = -1;
  for (uint32_t key : {1u, 2u, 4u, 5u, 6u, 7u, 11u, 12u, 13u, 14u, 17u, 18u})
    EXPECT_EQ(KVAACD_getConfigure(h, key, &v), KVAACD_ERR_NOT_CONFIGURED) << key;
  for (uint32_t key : {0u, 3u, 8u, 9u, 15u, 16u, 19u, 20u, 1000u})
    EXPECT_EQ(KVAACD_getConfigure(h, key, &v), KVAACD_ERR_UNKNOWN_KEY) << key;
  for (uint32_t key : {0u, 1u, 2u, 4u, 5u, 6u, 12u, 13u, 15u, 16u, 20u})
    EXPECT_EQ(KVAACD_setConfigure(h, key, 0, 0), KVAACD_ERR_UNKNOWN_KEY) << key;
  struct Range {
    uint32_t key;
    int32_t bad;
  };
  for (Range r : {Range{3, -1}, Range{8, 0}, Range{8, 5}, Range{10, 1}, Range{17, 3}, Range{17, -1},
                  Range{18, 3}, Range{18, -1}})
    EXPECT_EQ(KVAACD_setConfigure(h, r.key, r.bad, 0), KVAACD_ERR_ARGUMENT) << r.key;
  float cut = 1.5f, boost = 0.5f;
  EXPECT_EQ(KVAACD_setConfigure(h, 9, reinterpret_cast<intptr_t>(&cut),
                                reinterpret_cast<intptr_t>(&boost)),
            KVAACD_ERR_ARGUMENT);
  EXPECT_EQ(KVAACD_setConfigure(h, 9, 0, 0), KVAACD_ERR_ARGUMENT);
  for (uint32_t key : {8u, 17u}) EXPECT_EQ(KVAACD_setConfigure(h, key, 1, 0), 0);
  EXPECT_EQ(KVAACD_detectConfigure(h), 0);
  // defaults after detect
  EXPECT_EQ(KVAACD_getConfigure(h, 7, &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(KVAACD_getConfigure(h, 4, &v), 0);
  EXPECT_EQ(v, 196608);
  EXPECT_EQ(KVAACD_getConfigure(h, 17, &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(KVAACD_getConfigure(h, 1, &v), KVAACD_ERR_NOT_YET);
  // fixed after detect, except keys 18 and 19
  EXPECT_EQ(KVAACD_setConfigure(h, 7, 0, 0), KVAACD_ERR_FIXED);
  EXPECT_EQ(KVAACD_setConfigure(h, 18, 2, 0), 0);
  EXPECT_EQ(KVAACD_setConfigure(h, 19, 1, 0), 0);
  EXPECT_EQ(KVAACD_getConfigure(h, 18, &v), 0);
  EXPECT_EQ(v, 2);
  // release returns to the created state
  EXPECT_EQ(KVAACD_releaseConfigure(h), 0);
  EXPECT_EQ(KVAACD_getConfigure(h, 7, &v), KVAACD_ERR_NOT_CONFIGURED);
  EXPECT_EQ(KVAACD_setConfigure(h, 3, 12288, 0), 0);
  EXPECT_EQ(KVAACD_setConfigure(h, 7, 0, 0), 0);
  EXPECT_EQ(KVAACD_detectConfigure(h), 0);
  EXPECT_EQ(KVAACD_getConfigure(h, 4, &v), 0);
  EXPECT_EQ(v, 589824);
  EXPECT_EQ(KVAACD_getConfigure(h, 7, &v), 0);
  EXPECT_EQ(v, 0);
  KVAACD_deleteHandle(h);
}

TEST(AacKeys, StereoChoice) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  Bytes s = zeph::test::read_file(stereo_stream());
  Decoded both = decode(s);
  Pcm l = channel_of(both.pcm, 2, 0), r = channel_of(both.pcm, 2, 1);
  for (int choice = 1; choice <= 2; ++choice) {
    Decoded d = decode(s, Keys{{{KVAACD_KEY_STEREO_CHOICE, choice}}});
    EXPECT_EQ(channel_of(d.pcm, 2, 0), choice == 1 ? l : r);
    EXPECT_EQ(channel_of(d.pcm, 2, 1), choice == 1 ? l : r);
  }
}

TEST(AacKeys, DrcFactorsOfOneChangeNothingWithoutRangeData) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  Bytes s = zeph::test::read_file(stereo_stream());
  Decoded plain = decode(s);
  KVAACD_HANDLE h;
  ASSERT_EQ(KVAACD_createHandle(&h), 0);
  float one = 1.0f;
  EXPECT_EQ(
      KVAACD_setConfigure(h, 9, reinterpret_cast<intptr_t>(&one), reinterpret_cast<intptr_t>(&one)),
      0);
  KVAACD_detectConfigure(h);
  std::vector<uint8_t> out(1 << 22);
  uint64_t n = 0;
  EXPECT_EQ(KVAACD_decode(h, s.data(), s.size(), out.data(), out.size(), &n), 0);
  Pcm got(n / 2);
  std::memcpy(got.data(), out.data(), n);
  EXPECT_EQ(got, plain.pcm);
  KVAACD_deleteHandle(h);
}

// ---- CRC ----

uint16_t crc16(uint16_t crc, const Bytes& data, size_t start, size_t bits, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    uint32_t bit = i < bits ? get_bits(data, start + i, 1) : 0;
    uint32_t top = (crc >> 15) & 1;
    crc = uint16_t(crc << 1);
    if (top ^ bit) crc ^= 0x8005;
  }
  return crc;
}

TEST(AacCrc, CheckValue) {
  Bytes s = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc16(0xFFFF, s, 0, 72, 72), 0xAEE7);
  EXPECT_EQ(kvl_aacdec::crc16_bits(0xFFFF, s.data(), 0, 72, 72), 0xAEE7);
}

// Protects each mono frame: CRC over the 7 header bytes and the first 192 bits of the single
// channel element after its identifier.
std::vector<Bytes> protect(const std::vector<Bytes>& frames) {
  std::vector<Bytes> out;
  for (const Bytes& f : frames) {
    Bytes raw(f.begin() + 7, f.end());
    Bytes g(f.begin(), f.begin() + 7);
    g[1] &= 0xFE;  // protection_absent 0
    size_t len = f.size() + 2;
    g[3] = uint8_t((g[3] & 0xFC) | (len >> 11));
    g[4] = uint8_t(len >> 3);
    g[5] = uint8_t((g[5] & 0x1F) | ((len & 7) << 5));
    uint16_t crc = crc16(0xFFFF, g, 0, 56, 56);
    size_t sce_bits = payload_bits(raw) - 3;  // a FIL may follow; ffmpeg's mono frames are long
    crc = crc16(crc, raw, 3, sce_bits, 192);
    g.push_back(uint8_t(crc >> 8));
    g.push_back(uint8_t(crc));
    g.insert(g.end(), raw.begin(), raw.end());
    out.push_back(g);
  }
  return out;
}

TEST(AacCrc, ProtectedStreamDecodesAndAFlippedBitDamagesOnlyItsFrame) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  Bytes s = zeph::test::read_file(mono_stream());
  auto frames = adts_frames(s);
  // frame 0 carries the encoder's fill element, so keep the test on frames after it
  std::vector<Bytes> body(frames.begin() + 1, frames.end());
  Decoded clean = decode(join(body));
  auto prot = protect(body);
  Decoded good = decode(join(prot));
  for (int rc : good.results) EXPECT_EQ(rc, 0);
  EXPECT_EQ(good.pcm, clean.pcm);
  // flip a bit inside the protected region of frame 5 (bit 100 of its element)
  auto bad = prot;
  bad[5][9 + (3 + 100) / 8] ^= uint8_t(0x80 >> ((3 + 100) % 8));
  Decoded d = decode(join(bad), {}, [](size_t left) { return left; });
  EXPECT_EQ(d.results[0], KVAACD_ERR_DAMAGED);
  ASSERT_EQ(d.pcm.size() + 1024, clean.pcm.size());
  // frames 2 to 4 are intact; frame 5 is missing
  EXPECT_TRUE(std::equal(d.pcm.begin(), d.pcm.begin() + 3 * 1024, clean.pcm.begin()));
}

TEST(AacNoiseSubstitution, StateIsPerHandle) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  auto path = ffmpeg_stream("pns-small.aac",
                            {"-f", "lavfi", "-i", "anoisesrc=seed=1234:d=0.3:c=white:r=48000:a=0.3",
                             "-ac", "2", "-c:a", "aac", "-b:a", "64k", "-aac_pns", "1"});
  Bytes s = zeph::test::read_file(path);
  Keys pns{{{KVAACD_KEY_PNS, 1}}};
  Decoded alone = decode(s, pns);
  // two handles decoding alternately give each the output of one alone
  KVAACD_HANDLE h[2];
  std::vector<uint8_t> out(1 << 20);
  Pcm got[2];
  for (auto& x : h) {
    ASSERT_EQ(KVAACD_createHandle(&x), 0);
    KVAACD_setConfigure(x, KVAACD_KEY_PNS, 1, 0);
    KVAACD_detectConfigure(x);
  }
  for (size_t pos = 0; pos < s.size(); pos += 500) {
    for (int i = 0; i < 2; ++i) {
      uint64_t n = 0;
      KVAACD_decode(h[i], s.data() + pos, std::min<size_t>(500, s.size() - pos), out.data(),
                    out.size(), &n);
      size_t old = got[i].size();
      got[i].resize(old + n / 2);
      std::memcpy(got[i].data() + old, out.data(), n);
    }
  }
  EXPECT_EQ(got[0], alone.pcm);
  EXPECT_EQ(got[1], alone.pcm);
  for (auto& x : h) KVAACD_deleteHandle(x);
}

}  // namespace

#ifdef KVL_AACDEC_FFT_SSE2
// The vector butterflies give the plain form's bits, for both transform sizes, on random
// spectra and on extremes (zeros of both signs, the largest and smallest normal floats).
TEST(AacFilterBank, VectorFftStagesEqualThePlainForm) {
  std::mt19937 rng(34);
  for (int m : {128, 1024}) {
    std::vector<float> twiddle(2 * m), fft_tw(m / 2);
    std::vector<uint16_t> bitrev(m / 2);
    kvl_aacdec::build_imdct_tables(m, twiddle.data(), fft_tw.data(), bitrev.data());
    const int n = m / 2;
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<float> a(2 * n);
      std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
      const float extremes[] = {0.0f, -0.0f, 3.0e38f, -3.0e38f, 1.2e-38f, 1.0f, -1.0f};
      for (float& v : a) {
        if (trial % 4 == 3)
          v = extremes[rng() % 7];
        else
          v = uni(rng) * std::ldexp(1.0f, int(rng() % 40) - 10);
      }
      std::vector<float> b = a;
      kvl_aacdec::fft_stages_plain(a.data(), n, fft_tw.data());
      kvl_aacdec::fft_stages_sse2(b.data(), n, fft_tw.data());
      // Bit for bit; overflowing extremes give NaNs, whose payloads carry no meaning.
      for (size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        ASSERT_EQ(0, std::memcmp(&a[i], &b[i], sizeof(float)))
            << "m " << m << " trial " << trial << " value " << i << ": " << a[i] << " " << b[i];
      }
    }
  }
}
#endif
