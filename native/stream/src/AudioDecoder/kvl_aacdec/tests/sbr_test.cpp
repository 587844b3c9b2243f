// SBR against ffmpeg and faad on streams made by our generator (tools/sbrgen): a 24 kHz
// AAC-LC core from ffmpeg with an SBR payload in every frame.
#include "aac_test_util.h"
#include "native/stream/src/AudioDecoder/kvl_aacdec/aacdec_internal.h"
#include "native/stream/src/AudioDecoder/kvl_aacdec/ct_sbr.h"

using namespace aactest;

namespace {

// High-resolution SBR bands of the generator's header (start 13, stop 9, 10 bands per octave
// with the alternative scale) at 48 kHz output: QMF channels, 375 Hz each.
const int kSbrBands[] = {24, 25, 27, 29, 31, 33, 35, 37, 39, 42, 45};

fs::path core_stream(const std::string& name, int channels) {
  return ffmpeg_stream(name, {"-f", "lavfi", "-i", "anoisesrc=seed=1234:d=1:c=pink:r=24000:a=0.25",
                              "-ac", std::to_string(channels), "-c:a", "aac", "-b:a",
                              channels == 1 ? "48k" : "80k", "-cutoff", "9000", "-aac_pns", "0"});
}

// Inverse filtering is off unless the options turn it on.
fs::path sbr_stream(const std::string& name, const fs::path& core,
                    std::vector<std::string> opts = {}) {
  opts.insert(opts.begin(), {"--invf", "0"});
  return zeph::test::cached("aac/" + name, [&](const fs::path& out) {
    std::vector<std::string> argv = {ZEPH_TOOL_SBRGEN};
    argv.insert(argv.end(), opts.begin(), opts.end());
    argv.push_back(core.string());
    argv.push_back(out.string());
    auto r = zeph::test::run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
  });
}

std::vector<int> sbr_edges() {
  std::vector<int> e;
  for (int k : kSbrBands) e.push_back(16 * k);  // 2048-point FFT bins at 48 kHz
  return e;
}

void check_energy(const Pcm& ours, int our_channels, const Pcm& ref, int ref_channels,
                  const char* who, double bar = 1.5) {
  auto edges = sbr_edges();
  for (int ch = 0; ch < our_channels; ++ch) {
    // skip the first frames of both: the references start with their own delays
    auto a = band_energy(ours, our_channels, ch, 8192, edges);
    auto b = band_energy(ref, ref_channels, ch, 8192, edges);
    for (size_t i = 0; i < a.size(); ++i)
      EXPECT_NEAR(10 * std::log10(a[i] / b[i]), 0.0, bar)
          << who << " channel " << ch << " SBR band " << i;
  }
}

TEST(Sbr, EnergyPerBandAgainstFfmpegAndFaad) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("faad");
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    auto core = core_stream("sbr-core" + std::to_string(channels) + ".aac", channels);
    auto path = sbr_stream("sbr" + std::to_string(channels) + ".aac", core);
    Decoded ours = decode(zeph::test::read_file(path));
    for (int rc : ours.results) EXPECT_EQ(rc, 0);
    EXPECT_EQ(ours.rate, 48000);
    Pcm ff = ffmpeg_decode(path, {"-ac", std::to_string(channels)});
    Pcm fd = faad_decode(path);
    check_energy(ours.pcm, channels, ff, channels, "ffmpeg");
    check_energy(ours.pcm, channels, fd, 2, "faad");
  }
}

// Inverse filtering whitens each patched subband before the envelope adjustment. The complex
// tool of the references loses part of the adjusted energy in its synthesis (whitening lifts
// the transition bands of the complex subbands, which the synthesis attenuates), the more the
// stronger the filtering; the real-valued, critically sampled subbands of the low-power tool
// are already nearly white and keep the transmitted envelope energy. So our SBR bands stay at
// the level of the stream without inverse filtering, while both references drop by about
// 1.0 dB ("low"), 1.7 dB ("mid") and 2.2 dB ("strong"): against the references the bar
// widens to the measured difference plus a margin (largest band measured: 2.0, 2.7 and 3.1 dB
// against faad, which lies a little below ffmpeg). Sinusoids: one in the middle SBR band.
TEST(Sbr, InverseFilteringAndSinusoidsAgainstFfmpegAndFaad) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("faad");
  struct Case {
    const char* invf;
    bool harmonic;
    double bar;  // dB against the references
  };
  const Case cases[] = {{"0", true, 1.5}, {"1", false, 2.3}, {"2", false, 3.0}, {"3", true, 3.4}};
  auto core = core_stream("sbr-core1.aac", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("invf ") + c.invf + (c.harmonic ? " with sinusoid" : ""));
    std::vector<std::string> opts = {"--invf", c.invf};
    if (c.harmonic) opts.push_back("--harmonic");
    const std::string tag = std::string(c.invf) + (c.harmonic ? "h" : "");
    auto path = sbr_stream("sbr1-invf" + tag + ".aac", core, opts);
    Decoded ours = decode(zeph::test::read_file(path));
    for (int rc : ours.results) EXPECT_EQ(rc, 0);
    check_energy(ours.pcm, 1, ffmpeg_decode(path, {"-ac", "1"}), 1, "ffmpeg", c.bar);
    check_energy(ours.pcm, 1, faad_decode(path), 2, "faad", c.bar);
    // the low-power tool keeps the envelope's energy whatever the inverse filtering
    auto plain = sbr_stream(
        c.harmonic ? "sbr1-invf0h.aac" : "sbr1.aac", core,
        c.harmonic ? std::vector<std::string>{"--harmonic"} : std::vector<std::string>{});
    check_energy(ours.pcm, 1, decode(zeph::test::read_file(plain)).pcm, 1, "invf off", 0.3);
  }
}

// A sinusoid alone (silent core, no noise floor). In the real-valued bank a sinusoid has no
// real part in its own band every other slot; its leakage into the neighbouring bands keeps
// the tone clean: 57.4 dB above everything else (ffmpeg's complex tool: 59.7 dB), against
// 38.7 dB without the leakage and 32.7 dB with the leakage's sign reversed.
TEST(Sbr, SinusoidLeakageKeepsTheToneClean) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  auto core = ffmpeg_stream("sbr-silent-core.aac", {"-f", "lavfi", "-i", "anullsrc=r=24000:cl=mono",
                                                    "-t", "1", "-c:a", "aac", "-b:a", "32k"});
  auto path = sbr_stream("sbr1-sine.aac", core, {"--harmonic", "--noise", "30"});
  Decoded ours = decode(zeph::test::read_file(path));
  for (int rc : ours.results) EXPECT_EQ(rc, 0);
  // the tone sits at the middle QMF band (34) of SBR band 5: (34 + 0.5) x 375 Hz, FFT bin 552
  auto purity = [](const Pcm& p) {
    auto e = band_energy(p, 1, 0, 8192, {1, 548, 557, 1024});
    return 10 * std::log10(e[1] / (e[0] + e[2]));
  };
  const double ours_db = purity(ours.pcm), ff_db = purity(ffmpeg_decode(path, {"-ac", "1"}));
  EXPECT_GT(ff_db, 50.0);
  EXPECT_GT(ours_db, 50.0);
  EXPECT_NEAR(ours_db, ff_db, 6.0);
}

// A core tone near the edge between two low subbands (5,175 Hz, near the top of QMF band 13)
// lives in both real-valued subbands; patched upwards with unequal gains, the pair no longer
// cancels its aliasing and an image appears 152 Hz above the patched tone at 13,424 Hz. The
// aliasing reduction evens the pair's gains: the image lies 45.2 dB below the tone (ffmpeg's
// complex tool: 39.1 dB), against 6.0 dB without the reduction.
TEST(Sbr, AliasingReductionRemovesTheImageOfAPatchedTone) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  auto core = ffmpeg_stream("sbr-tone-core.aac",
                            {"-f", "lavfi", "-i", "sine=f=5175:r=24000:d=1", "-ac", "1", "-c:a",
                             "aac", "-b:a", "48k", "-cutoff", "9000", "-aac_pns", "0"});
  auto path = sbr_stream("sbr1-tone.aac", core, {"--noise", "30"});
  Decoded ours = decode(zeph::test::read_file(path));
  for (int rc : ours.results) EXPECT_EQ(rc, 0);
  // tone in FFT bins 570 to 575, image in 577 to 582
  auto image_db = [](const Pcm& p) {
    auto e = band_energy(p, 1, 0, 8192, {570, 576, 577, 583});
    return 10 * std::log10(e[0] / e[2]);
  };
  EXPECT_GT(image_db(ffmpeg_decode(path, {"-ac", "1"})), 30.0);
  EXPECT_GT(image_db(ours.pcm), 30.0);
}

TEST(Sbr, LowBandFollowsTheCoreAndBypassRepeatsSamples) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  auto core = core_stream("sbr-core1.aac", 1);
  auto path = sbr_stream("sbr1.aac", core);
  Bytes s = zeph::test::read_file(path);
  Decoded plain = decode(zeph::test::read_file(core));
  Decoded bypass = decode(s, Keys{{{KVAACD_KEY_SBR_BYPASS, 1}}});
  ASSERT_EQ(bypass.pcm.size(), 2 * plain.pcm.size());
  int worst = 0;
  for (size_t i = 0; i < plain.pcm.size(); ++i) {
    worst = std::max(worst, std::abs(bypass.pcm[2 * i] - plain.pcm[i]));
    worst = std::max(worst, std::abs(bypass.pcm[2 * i + 1] - plain.pcm[i]));
  }
  EXPECT_LE(worst, 1);
  // below the crossover (9 kHz) the SBR output carries the core's energy, as the references'
  Decoded sbr = decode(s);
  Pcm ff = ffmpeg_decode(path, {"-ac", "1"});
  std::vector<int> low = {16, 64, 128, 256, 368};  // 375 Hz to 8.6 kHz at 48 kHz
  auto a = band_energy(sbr.pcm, 1, 0, 8192, low);
  auto b = band_energy(ff, 1, 0, 8192, low);
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(10 * std::log10(a[i] / b[i]), 0.0, 1.0) << i;
  // SBR off: the core alone at its own rate
  Decoded off = decode(s, Keys{{{KVAACD_KEY_SBR, 0}}});
  EXPECT_EQ(off.pcm, plain.pcm);
}

TEST(Sbr, BeforeTheFirstHeaderTheCoreIsUpsampled) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  auto core = core_stream("sbr-core1.aac", 1);
  auto path = sbr_stream("sbr1-late.aac", core, {"--no-header-frames", "10"});
  Decoded d = decode(zeph::test::read_file(path));
  for (int rc : d.results) EXPECT_EQ(rc, 0);
  // frames 2 to 9 carry no header: no energy above the crossover; later frames have it
  std::vector<int> high = {16 * 26, 16 * 44};
  Pcm early(d.pcm.begin(), d.pcm.begin() + 6 * 2048), late(d.pcm.begin() + 14 * 2048, d.pcm.end());
  Pcm early_low = early;
  double e_early = band_energy(early, 1, 0, 2048, high)[0];
  double e_late = band_energy(late, 1, 0, 0, high)[0] * double(early.size()) / double(late.size());
  EXPECT_LT(e_early * 1000, e_late);
}

TEST(Sbr, CrcPayloads) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(kvl_aacdec::sbr::crc10(digits, 0, 72), 0x199u);
  auto core = core_stream("sbr-core1.aac", 1);
  auto path = sbr_stream("sbr1-crc.aac", core, {"--crc"});
  Bytes s = zeph::test::read_file(path);
  Decoded good = decode(s);
  for (int rc : good.results) EXPECT_EQ(rc, 0);
  Decoded plain = decode(zeph::test::read_file(sbr_stream("sbr1.aac", core)));
  EXPECT_EQ(good.pcm, plain.pcm);
  // a flipped bit in the last payload byte of frame 5 fails that frame's CRC
  auto frames = adts_frames(s);
  Bytes& f = frames[5];
  f[f.size() - 2] ^= 0x01;
  Decoded bad = decode(join(frames), {}, [](size_t left) { return left; });
  EXPECT_EQ(bad.results[0], KVAACD_ERR_DAMAGED);
  EXPECT_EQ(bad.pcm.size() + 2048, good.pcm.size());
}

}  // namespace

namespace {

using kvl_aacdec::SbrPayload;
using kvl_aacdec::SbrSlotStore;

// A single channel payload with a header (start 13, stop 9) and one flat envelope.
SbrPayload sce_payload(bool header, size_t truncate_bits = 0) {
  BitWriter w;
  w.put(13, 4);
  w.put(header ? 1 : 0, 1);
  if (header) {
    w.put(1, 1), w.put(13, 4), w.put(9, 4), w.put(0, 3), w.put(0, 2), w.put(1, 1), w.put(0, 1);
    w.put(2, 2), w.put(1, 1), w.put(0, 2);
  }
  w.put(0, 1);                            // bs_data_extra
  w.put(0, 2), w.put(0, 2), w.put(1, 1);  // FIXFIX, one envelope, high resolution
  w.put(0, 1), w.put(0, 1);               // dtdf
  w.put(0, 2);                            // invf
  w.put(40, 7);                           // envelope
  for (int k = 1; k < 10; ++k) w.put(0, 2);
  w.put(10, 5);  // noise
  w.put(0, 1), w.put(0, 1);
  w.align();
  SbrPayload p{};
  p.is_pair = 0;
  p.ext_type = 13;
  Bytes b = w.bytes;
  if (truncate_bits) b.resize((w.bits - truncate_bits) / 8);
  p.length = int(b.size());
  std::memcpy(p.data, b.data(), b.size());
  return p;
}

TEST(SbrInstance, RefusesASecondChannelForAOneChannelSlot) {
  kvl_aacdec::SbrDecoder* s = kvl_aacdec::sbr_open();
  ASSERT_NE(s, nullptr);
  kvl_aacdec::sbr_init(s, 24000);
  static float t[2 * 2048];
  SbrSlotStore one{};
  one.count = 1;
  one.payload[0] = sce_payload(true);
  EXPECT_EQ(kvl_aacdec::sbr_apply(s, &one, t, 1, 0), 0);
  SbrSlotStore two = one;
  two.count = 2;
  two.payload[1] = sce_payload(false);
  EXPECT_EQ(kvl_aacdec::sbr_apply(s, &two, t, 1, 0), 2);
  kvl_aacdec::sbr_close(s);
}

TEST(SbrInstance, HalfReadHeaderFailsAndKeepsTheTables) {
  kvl_aacdec::SbrDecoder* s = kvl_aacdec::sbr_open();
  ASSERT_NE(s, nullptr);
  kvl_aacdec::sbr_init(s, 24000);
  static float t[2 * 2048];
  SbrSlotStore good{};
  good.count = 1;
  good.payload[0] = sce_payload(true);
  ASSERT_EQ(kvl_aacdec::sbr_apply(s, &good, t, 1, 0), 0);
  // a payload that ends inside its header (only the first 12 bits survive)
  SbrSlotStore cut{};
  cut.count = 1;
  cut.payload[0] = good.payload[0];
  cut.payload[0].length = 2;
  cut.payload[0].data[1] &= 0xF0;
  EXPECT_EQ(kvl_aacdec::sbr_apply(s, &cut, t, 1, 0), 12);
  // the next good frame decodes with the tables of the earlier header
  good.payload[0] = sce_payload(false);
  EXPECT_EQ(kvl_aacdec::sbr_apply(s, &good, t, 1, 0), 0);
  kvl_aacdec::sbr_close(s);
}

}  // namespace

namespace {

// Gains of neighbouring subbands with aliasing: a run of bands with aliasing shares one gain
// (fully or by its degree) and keeps its energy; bands without aliasing and SBR bands that
// carry a sinusoid keep their own gains.
TEST(SbrInstance, AliasingReductionEvensGainsAndKeepsEnergy) {
  const int kx = 20, m = 8;
  const float ec[8] = {1, 2, 4, 1, 3, 1, 2, 1};
  const float g0[8] = {1.0f, 0.5f, 2.0f, 1.5f, 0.8f, 1.2f, 0.6f, 1.0f};
  struct Case {
    const char* what;
    float deg[8];  // degree of aliasing of bands kx .. kx + 7
    int sine[8];
    int lo, hi;  // the run that shares one gain (empty: no band changes)
    bool full;   // degree 1 throughout the run
  };
  const Case cases[] = {
      {"no aliasing", {}, {}, 0, 0, true},
      {"all bands", {0, 1, 1, 1, 1, 1, 1, 1}, {}, 0, 8, true},
      {"run in the middle", {0, 0, 0, 1, 1, 0, 0, 0}, {}, 2, 5, true},
      {"sinusoid band ends the run",
       {0, 1, 1, 1, 1, 1, 0, 0},
       {0, 0, 0, 0, 1, 1, 0, 0},
       0,
       4,
       true},
      {"partial degree", {0, 0.5f, 0.5f, 0.5f, 0, 0, 0, 0}, {}, 0, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    float deg[64] = {};
    for (int j = 0; j < m; ++j) deg[kx + j] = c.deg[j];
    float g[8];
    std::memcpy(g, g0, sizeof(g));
    kvl_aacdec::sbr::aliasingReduction(deg, kx, m, ec, c.sine, g);
    double before = 0, after = 0;
    for (int j = 0; j < m; ++j) {
      if (j < c.lo || j >= c.hi) {
        EXPECT_FLOAT_EQ(g[j], g0[j]) << j;
        continue;
      }
      before += ec[j] * g0[j] * g0[j];
      after += ec[j] * g[j] * g[j];
      if (c.full) {
        EXPECT_FLOAT_EQ(g[j], g[c.lo]) << j;
      } else {
        // pulled towards the common gain but not onto it
        EXPECT_NE(g[j], g0[j]) << j;
      }
    }
    EXPECT_NEAR(after, before, 1e-4 * before);
  }
}

}  // namespace
