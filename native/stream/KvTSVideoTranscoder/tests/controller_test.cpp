// The handle functions, the settings, the parameter translation, the AAC stage and the audio
// store.
#include <gtest/gtest.h>

#include <vector>

#include "Common/TSVResult.h"
#include "Controller/TSVideoTranscoderCtrl.h"
#include "ESTranscoder/AACTranscoder.h"
#include "ESTranscoder/H264RevisedTranscoder.h"
#include "ESTranscoder/StoreAudioData.h"
#include "KvTSVideoTranscoder.h"
#include "TSGOPEditorCore/TSVideoGOPEditorCtrl.h"

namespace TSV_LIB {
namespace {

// Settings travel as 64-bit integers, so records and lists are passed by their address.
uint64_t Ptr(const void* p) { return uint64_t(uintptr_t(p)); }

// A record that DetectConfigure accepts as it stands; SettingKindsBeforeFixing alters single
// fields of it to provoke refusals.
_TSV_VIDEO_FULLSEG_TRANSCODE_PARAMETER RecorderRecord() {
  _TSV_VIDEO_FULLSEG_TRANSCODE_PARAMETER r{};
  r.first_word = 2;
  r.second_word = 2;
  r.output_video_type = 1;
  r.encoder_option = 1;
  r.max_bit_rate = 4000;
  r.average_bit_rate = 3900;
  r.video_profile = 1;
  r.h264_level = 41;
  return r;
}

TEST(TSVHandle, RecorderCallSequenceAndNullHandles) {
  EXPECT_EQ(TSV_getLibraryVersion(), 0x220000);
  EXPECT_EQ(TSV_getHWSupportInfo(), TSV_ERR_ARGUMENT);
  EXPECT_EQ(TSV_getSWSupportInfo(), TSV_ERR_ARGUMENT);
  // An arbitrary non-null value, to show that a refused create leaves the caller's handle as it
  // was.
  TSV_HANDLE h = reinterpret_cast<TSV_HANDLE>(0x1234);
  EXPECT_EQ(TSV_createHandle(&h, 1), TSV_ERR_NOT_SUPPORTED);
  EXPECT_EQ(h, reinterpret_cast<TSV_HANDLE>(0x1234));
  EXPECT_EQ(TSV_setConfigure(nullptr, 2, 1, 0), TSV_ERR_ARGUMENT);
  EXPECT_EQ(TSV_detectConfigure(nullptr), TSV_ERR_ARGUMENT);
  const uint8_t* out = nullptr;
  uint64_t len = 0;
  EXPECT_EQ(TSV_transcode(nullptr, nullptr, 0, &out, &len, 1), TSV_ERR_ARGUMENT);
  EXPECT_EQ(TSV_deleteHandle(nullptr), TSV_ERR_ARGUMENT);

  ASSERT_EQ(TSV_createHandle(&h, 0), 0);
  EXPECT_EQ(TSV_transcode(h, nullptr, 0, &out, &len, 1), TSV_ERR_NOT_CONFIGURED);
  // Fixing too early fails but does not lock the handle: the settings that follow are still taken,
  // and the second attempt succeeds.
  EXPECT_EQ(TSV_detectConfigure(h), TSV_ERR_NOT_CONFIGURED);
  const auto record = RecorderRecord();
  EXPECT_EQ(TSV_setConfigure(h, 3, 0, 0), 0);
  EXPECT_EQ(TSV_setConfigure(h, 2, 0x5C38, 0), 0);
  EXPECT_EQ(TSV_setConfigure(h, 4, Ptr(&record), 0), 0);
  EXPECT_EQ(TSV_detectConfigure(h), 0);
  // Fixed: every setting is taken and ignored, kind 1 included.
  EXPECT_EQ(TSV_setConfigure(h, 1, 0, 0), 0);
  EXPECT_EQ(TSV_setConfigure(h, 4, 0, 0), 0);
  // End of input with nothing fed: no packet size can be found.
  EXPECT_EQ(TSV_transcode(h, nullptr, 0, &out, &len, 1), TSV_ERR_NO_DATA);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(TSV_deleteHandle(h), 0);
}

TEST(TSVHandle, SettingKindsBeforeFixing) {
  CTSVideoTranscoderCtrl c;
  EXPECT_EQ(c.SetConfigure(1, 0, 0), TSV_ERR_NOT_SUPPORTED);
  // Kinds 4, 5 and 6 carry an address, so zero is refused here, while a handle that is already
  // fixed accepts the same call and ignores it.
  EXPECT_EQ(c.SetConfigure(4, 0, 0), TSV_ERR_ARGUMENT);
  EXPECT_EQ(c.SetConfigure(5, 0, 0), TSV_ERR_ARGUMENT);
  EXPECT_EQ(c.SetConfigure(6, 0, 0), TSV_ERR_ARGUMENT);
  // The limit is inclusive: 10000 passes and 10001 does not.
  EXPECT_EQ(c.SetConfigure(100, 10000, 0), 0);
  EXPECT_EQ(c.SetConfigure(100, 10001, 0), TSV_ERR_ARGUMENT);
  EXPECT_EQ(c.SetConfigure(55, 1, 0), 0);
  // Value 2 is accepted but leaves source packet output off; 1 turns it on.
  EXPECT_EQ(c.SetConfigure(7, 2, 0), 0);
  EXPECT_FALSE(c.SourcePacketOutput());
  EXPECT_EQ(c.SetConfigure(7, 1, 0), 0);
  EXPECT_TRUE(c.SourcePacketOutput());
  // Just the low 16 bits are kept, so 0x12345 becomes program 0x2345.
  EXPECT_EQ(c.SetConfigure(2, 0x12345, 0), 0);
  EXPECT_EQ(c.ProgramNumber(), 0x2345);

  // Kind 6 replaces the list; an impossible count keeps the earlier list.
  const _TSV_GOP_EDIT_ENTRY first[] = {{1, 0, 2, 0}};
  const _TSV_GOP_EDIT_ENTRY second[] = {{3, 0, 4, 0}, {6, 0, 9, 0}};
  _TSV_GOP_EDIT_LIST l1{1, first}, l2{2, second}, huge{uint64_t(1) << 60, second};
  EXPECT_EQ(c.SetConfigure(6, Ptr(&l1), 0), 0);
  EXPECT_EQ(c.SetConfigure(6, Ptr(&l2), 0), 0);
  EXPECT_EQ(c.SetConfigure(6, Ptr(&huge), 0), TSV_ERR_ARGUMENT);
  ASSERT_EQ(c.EditCount(), 2u);
  EXPECT_EQ(c.EditEntries()[1].last_gop, 9u);

  // Fixing: mode 0 needs its record; profile 2 and both size flags are refused.
  struct Case {
    uint32_t profile;
    uint8_t sd, standard;
    int want;
  };
  const Case cases[] = {
      {1, 0, 0, 0}, {2, 0, 0, TSV_ERR_NOT_SUPPORTED}, {1, 1, 1, TSV_ERR_NOT_CONFIGURED}};
  for (const Case& k : cases) {
    // Each case needs its own controller, because a successful DetectConfigure makes later
    // settings have no effect.
    CTSVideoTranscoderCtrl d;
    d.SetConfigure(2, 1, 0);
    d.SetConfigure(3, 0, 0);
    // Without the kind 4 record, mode 0 cannot be fixed. The same controller then gets its record
    // and is tried again, so this failure must not be final.
    EXPECT_EQ(d.DetectConfigure(), TSV_ERR_NOT_CONFIGURED);
    auto r = RecorderRecord();
    r.video_profile = k.profile;
    r.sd_limit = k.sd;
    r.standard_size = k.standard;
    d.SetConfigure(4, Ptr(&r), 0);
    EXPECT_EQ(d.DetectConfigure(), k.want);
  }
}

TEST(TSVHandle, GOPEditorFixing) {
  const _TSV_GOP_EDIT_ENTRY e[] = {{2, 0, 4, 0}};
  _TSV_GOP_EDIT_LIST list{1, e}, empty{0, nullptr};
  _TSV_VIDEO_CHECKOUT_TRANSCODE_PARAMETER co{};
  co.size_preset = 5;
  struct Case {
    int32_t type;
    bool mode_set;
    uint32_t mode;
    const _TSV_GOP_EDIT_LIST* list;
    int want;
  };
  // Leaving out the mode gives a different error by editor type: type 2 reports a missing
  // configuration, type 3 TSV_ERR_NO_MEMORY. An empty edit list is refused even with the mode set.
  const Case cases[] = {
      {2, true, 1, &list, 0},
      {2, false, 1, &list, TSV_ERR_NOT_CONFIGURED},
      {3, false, 0, &list, TSV_ERR_NO_MEMORY},
      {3, true, 1, &empty, TSV_ERR_NOT_CONFIGURED},
      {7, true, 1, &list, 0},
  };
  for (const Case& k : cases) {
    CTSVideoGOPEditorCtrl ed(k.type);
    ed.SetConfigure(2, 1, 0);
    if (k.mode_set) ed.SetConfigure(3, k.mode, 0);
    ed.SetConfigure(5, Ptr(&co), 0);
    ed.SetConfigure(6, Ptr(k.list), 0);
    EXPECT_EQ(ed.DetectConfigure(), k.want) << k.type;
  }
  // Edit-list state bits for (2, 4), (7, 8).
  const _TSV_GOP_EDIT_ENTRY two[] = {{2, 0, 4, 0}, {7, 0, 8, 0}};
  _TSV_GOP_EDIT_LIST l2{2, two};
  CTSVideoGOPEditorCtrl ed(2);
  ed.SetConfigure(6, Ptr(&l2), 0);
  // The index is the GOP number. Bit 32 marks GOPs outside both ranges, bit 2 the first GOP of a
  // range (2 and 7) and bit 16 the last (4 and 8); GOP 3, inside a range, has none of the three.
  // The remaining bits in the table are not compared below.
  const uint32_t want[] = {32, 33, 2, 12, 16 | 0, 32, 33 | 0, 2 | 8, 16, 32, 32};
  for (uint64_t g = 0; g < 11; ++g) {
    uint32_t bits = ed.GetGOPState(g);
    EXPECT_EQ(bits & 32 ? 32u : 0u, want[g] & 32) << g;
    EXPECT_EQ((bits & 2) != 0, (want[g] & 2) != 0) << g;
    EXPECT_EQ((bits & 16) != 0, (want[g] & 16) != 0) << g;
  }
}

TEST(VideoTranscodeChecker, FullSegmentTranslation) {
  struct Case {
    uint32_t type, code;
    uint8_t sd, standard;
    uint16_t src_w, src_h;
    bool progressive, hz59;
    uint64_t max, avg;
    uint16_t w, h;
    uint64_t want_max, want_avg;
    uint32_t rate;
  };
  // The third row shows sd_limit: the picture becomes 720x480 and both rates, 15000 and 12000, are
  // cut to 9800. With standard_size the source is fitted to a standard picture, so 704x480 becomes
  // 720x480 and 1440x1088 becomes 1440x1080. Code 5 gives 1280x720, at 59940 for an interlaced
  // source with hz59 set but 29970 for a progressive one. Without either flag, code 8 gives
  // 1920x1080 even from a 720x480 source.
  const Case cases[] = {
      {1, 0, 0, 0, 1440, 1080, false, false, 4000, 3900, 1440, 1080, 4000, 3900, 29970},
      {1, 10, 0, 0, 1440, 1080, false, false, 4000, 3900, 1440, 1080, 4000, 3900, 29970},
      {0, 1, 1, 0, 1440, 1080, false, false, 15000, 12000, 720, 480, 9800, 9800, 29970},
      {1, 0, 0, 1, 704, 480, false, false, 1, 1, 720, 480, 1, 1, 29970},
      {1, 0, 0, 1, 1440, 1088, false, false, 1, 1, 1440, 1080, 1, 1, 29970},
      {1, 5, 0, 1, 1440, 1080, false, true, 1, 1, 1280, 720, 1, 1, 59940},
      {1, 5, 0, 1, 1440, 1080, true, true, 1, 1, 1280, 720, 1, 1, 29970},
      {1, 8, 0, 0, 720, 480, false, false, 1, 1, 1920, 1080, 1, 1, 29970},
  };
  for (const Case& k : cases) {
    _TSV_VIDEO_FULLSEG_TRANSCODE_PARAMETER r{};
    r.output_video_type = k.type;
    r.picture_size_code = k.code;
    r.sd_limit = k.sd;
    r.standard_size = k.standard;
    r.max_bit_rate = k.max;
    r.average_bit_rate = k.avg;
    _stVideoTranscodeParams p;
    // The source height is passed before the width; swapped arguments would still compile.
    ASSERT_EQ(CVideoTranscodeChecker::TransformFullsegToInnerTraconParam(
                  &p, &r, false, k.src_h, k.src_w, true, k.progressive, k.hz59),
              0);
    EXPECT_EQ(p.width, k.w) << k.code;
    EXPECT_EQ(p.height, k.h) << k.code;
    EXPECT_EQ(p.max_bit_rate, k.want_max);
    EXPECT_EQ(p.average_bit_rate, k.want_avg);
    EXPECT_EQ(p.frame_rate, k.rate) << k.code;
    EXPECT_EQ(p.aspect_ratio, 2u);
  }
  _stVideoTranscodeParams p;
  EXPECT_EQ(
      CVideoTranscodeChecker::TransformFullsegToInnerTraconParam(&p, nullptr, 0, 0, 0, 0, 0, 0),
      TSV_ERR_NULL_PARAMETER);
}

TEST(VideoTranscodeChecker, CheckoutTranslation) {
  struct Case {
    uint32_t form, preset, fixed, aspect;
    bool wide;
    int result;
    uint16_t w, h;
    uint32_t level, aspect_out;
    uint64_t avg;
  };
  // Form 0 picks the size by size_preset, form 1 by fixed_form_code, and the other of the two is
  // left zero. Aspect 0 follows the source, so preset 1 gives 320x180 for a wide one, while aspect
  // 1 gives 320x240. Preset 7 gives 960x540 with aspect 2 even though 1 was asked for. Presets 0
  // and 9 and fixed form 3 are refused.
  const Case cases[] = {
      {0, 1, 0, 1, false, 0, 320, 240, 13, 1, 500},
      {0, 1, 0, 0, true, 0, 320, 180, 13, 2, 500},
      {0, 4, 0, 1, false, 0, 480, 360, 30, 1, 1400},
      {0, 6, 0, 2, false, 0, 640, 360, 30, 2, 2900},
      {0, 7, 0, 1, false, 0, 960, 540, 31, 2, 3900},
      {0, 9, 0, 1, false, TSV_ERR_NOT_SUPPORTED, 0, 0, 0, 0, 0},
      {0, 0, 0, 1, false, TSV_ERR_NOT_SUPPORTED, 0, 0, 0, 0, 0},
      {1, 0, 2, 1, false, 0, 720, 480, 30, 1, 6000},
      {1, 0, 1, 0, true, 0, 320, 180, 13, 2, 500},
      {1, 0, 3, 1, false, TSV_ERR_NOT_SUPPORTED, 0, 0, 0, 0, 0},
  };
  for (const Case& k : cases) {
    _TSV_VIDEO_CHECKOUT_TRANSCODE_PARAMETER r{};
    r.checkout_form = k.form;
    r.size_preset = k.preset;
    r.fixed_form_code = k.fixed;
    r.aspect_ratio = k.aspect;
    _stVideoTranscodeParams p;
    ASSERT_EQ(CVideoTranscodeChecker::TransformCheckoutToInnerTraconParam(&p, &r, false, k.wide),
              k.result)
        << k.preset;
    // The zeros in the refused rows are placeholders, not expected output.
    if (k.result) continue;
    EXPECT_EQ(p.width, k.w) << k.preset;
    EXPECT_EQ(p.height, k.h) << k.preset;
    EXPECT_EQ(p.h264_level, k.level);
    EXPECT_EQ(p.aspect_ratio, k.aspect_out) << k.preset;
    EXPECT_EQ(p.average_bit_rate, k.avg);
    EXPECT_EQ(p.output_video_type, 1u);
  }
}

// An ADTS frame of `length` bytes (header included) at the sampling index.
std::vector<uint8_t> Adts(uint32_t length, uint8_t index, uint8_t channels = 2,
                          uint8_t fill = 0x21) {
  // The length must be at least 7, since the header is written over the first seven bytes.
  std::vector<uint8_t> f(length, fill);
  f[0] = 0xFF;
  // 0xF1 completes the 12-bit sync word, with layer 0 and no CRC, so the header is 7 bytes long.
  f[1] = 0xF1;
  f[2] = uint8_t((1 << 6) | (index << 2) | (channels >> 2));
  // The 13-bit frame length is spread over three bytes. For 100, f[3] gets 0 in its low two bits,
  // f[4] gets 100 >> 3 = 12, and the top three bits of f[5] get 100 & 7 = 4, making it 0x9F.
  f[3] = uint8_t(((channels & 3) << 6) | ((length >> 11) & 3));
  f[4] = uint8_t(length >> 3);
  f[5] = uint8_t(((length & 7) << 5) | 0x1F);
  f[6] = 0xFC;
  return f;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(AACStage, DropsWholeFramesByAllowance) {
  struct Case {
    int64_t allowance;
    size_t kept_frames;
    int64_t left;
  };
  // A 48 kHz frame of 1024 samples lasts 1920 ticks of 90 kHz. An allowance of 4000 drops two
  // frames and leaves 4000 - 3840 = 160. One of exactly 1920 drops nothing, so a frame goes just
  // when the allowance is larger than its duration.
  for (const Case& k : {Case{4000, 3, 160}, Case{1920, 5, 1920}, Case{0, 5, 0},
                        Case{100000, 0, 100000 - 5 * 1920}}) {
    CAACTranscoder aac;
    // Input before Initialize is refused.
    EXPECT_EQ(aac.InputESData(nullptr, 0), TSV_ERR_AAC_STAGE);
    aac.Initialize();
    aac.drop_allowance = k.allowance;
    const auto data =
        Concat({Adts(100, 3), Adts(101, 3), Adts(102, 3), Adts(103, 3), Adts(104, 3)});
    ASSERT_EQ(aac.InputESData(data.data(), data.size()), 0);
    EXPECT_EQ(aac.FrameSizes().size(), k.kept_frames) << k.allowance;
    EXPECT_EQ(aac.drop_allowance, k.left) << k.allowance;
    // The kept frames are the newest, unchanged.
    const size_t dropped_bytes =
        100 * (5 - k.kept_frames) + (5 - k.kept_frames) * (4 - k.kept_frames) / 2;
    // The frames are 100, 101, 102 bytes and so on, so n dropped frames take 100n + n(n - 1) / 2
    // bytes: two take 201.
    ASSERT_EQ(aac.OutputES().GetUsedSize(), data.size() - dropped_bytes);
    EXPECT_TRUE(
        std::equal(data.begin() + int64_t(dropped_bytes), data.end(), aac.OutputES().GetData()));
  }
}

TEST(AACStage, FrameCutterHeadersSplitsAndShortLengths) {
  CInputAACFrameManager m;
  // Layer 1, channel configuration 7 and frame lengths below 7 are no frame starts; a frame
  // length of 0 or 1 would otherwise never move the scan on.
  auto layer1 = Adts(50, 3);
  // 0xF3 differs from 0xF1 in the layer bits, which become 1 instead of 0.
  layer1[1] = 0xF3;
  const std::vector<uint8_t> zero_length = {0xFF, 0xF1, 0x4C, 0x80, 0x00, 0x1F, 0xFC};
  const auto data = Concat({layer1, Adts(60, 3, 7), zero_length, Adts(80, 3), Adts(90, 4)});
  // 80 of the last frame's 90 bytes are present, so the 80-byte frame is the one result of this
  // call.
  ASSERT_EQ(m.InputData(data.data(), data.size() - 10), 0);  // the last frame is cut short
  ASSERT_EQ(m.GetFrameCount(), 1u);
  const uint8_t* f = nullptr;
  uint64_t len = 0;
  uint8_t ch = 0;
  uint64_t hz = 0;
  m.GetFrameData(0, &f, &len, &ch, &hz);
  EXPECT_EQ(len, 80u);
  EXPECT_EQ(ch, 2);
  EXPECT_EQ(hz, 48000u);
  // An index past the end gives a null pointer and channel value 255 instead of failing.
  m.GetFrameData(5, &f, &len, &ch, &hz);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(ch, 255);
  // The next call completes the frame; 44.1 kHz restarts the accumulated duration.
  ASSERT_EQ(m.InputData(data.data() + data.size() - 10, 10), 0);
  ASSERT_EQ(m.GetFrameCount(), 1u);
  m.GetFrameData(0, &f, &len, &ch, &hz);
  EXPECT_EQ(len, 90u);
  EXPECT_EQ(hz, 44100u);
  // 1024 samples at 44.1 kHz are 2089.8 ticks of 90 kHz, rounded to 2090. The 1920 ticks of the
  // earlier 48 kHz frame are not included.
  EXPECT_EQ(m.GetAccumulatedDuration(), 2090);
}

TEST(AACStage, FrameCutterDropsBytesNoFrameCanStartIn) {
  // A stream without frames keeps at most a possible header start, whatever it is fed.
  CInputAACFrameManager m;
  std::vector<uint8_t> junk(4096, 0x00);
  junk.back() = 0xFF;  // may start a header
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(m.InputData(junk.data(), junk.size()), 0);
    ASSERT_EQ(m.GetFrameCount(), 0u);
    // A header takes 7 bytes, so at most 6 trailing bytes can be an unfinished one; the rest must
    // count as consumed.
    ASSERT_LE(m.GetHeldSize() - m.GetConsumedSize(), 6u);
  }
  // Consumed bytes may stay in the buffer until the next call, but 200 calls must not pile up more
  // than one call's input and those 6 bytes.
  EXPECT_LE(m.GetHeldSize(), junk.size() + 6);

  // A frame cut after junk, anywhere in its header or body, comes out whole on the next call.
  const auto frame = Adts(120, 3, 2, 0x5A);
  // The noise holds a 0xFF without a sync word, a sync word with the wrong layer, and a final 0xFF
  // that sits directly before the next 0xFF.
  const std::vector<uint8_t> noise = {0xFF, 0x00, 0xFF, 0xF3, 0x00, 0x12, 0xFF};  // layer 1
  const auto stream = Concat({noise, noise, frame, Adts(90, 3)});
  // The noise takes 14 bytes, so the first frame covers bytes 14 to 133. The cuts fall in the
  // noise, after 1, 3 and 6 header bytes, in the body, and one byte before the frame's end.
  for (size_t cut : {size_t{1}, size_t{15}, size_t{17}, size_t{20}, size_t{100}, size_t{133}}) {
    CInputAACFrameManager c;
    ASSERT_EQ(c.InputData(junk.data(), junk.size()), 0);
    ASSERT_EQ(c.InputData(stream.data(), cut), 0);
    ASSERT_EQ(c.GetFrameCount(), 0u) << cut;
    ASSERT_EQ(c.InputData(stream.data() + cut, stream.size() - cut), 0);
    ASSERT_EQ(c.GetFrameCount(), 2u) << cut;
    const uint8_t* f = nullptr;
    uint64_t len = 0;
    c.GetFrameData(0, &f, &len);
    ASSERT_EQ(len, frame.size()) << cut;
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), f)) << cut;
  }
}

TEST(AudioStore, TimesWindowsAndTheSizeLimit) {
  CStoreAudioDataManager store;
  // Two PES of three 48 kHz frames; the second starts 40 bytes in (the rest of the first).
  const auto a = Concat({Adts(200, 3), Adts(200, 3), Adts(200, 3)});
  ASSERT_EQ(store.SetData(0x112, 0, 90000, 0, a.data(), a.size()), 0);
  // Three frames of 1920 ticks follow the first PES time, so the six stored frames run on without
  // a gap.
  ASSERT_EQ(store.SetData(0x112, 0, 90000 + 3 * 1920, 0, a.data(), a.size()), 0);
  const uint8_t* d = nullptr;
  uint64_t len = 0;
  uint8_t ch = 0, past = 0;
  int64_t first = 0;
  // No data was stored under 0x113, and reading an unknown PID is an error, not an empty result.
  EXPECT_EQ(store.GetData(0x113, 0, 0, 0, &d, &len, &ch, &first, true, &past), TSV_ERR_ARGUMENT);
  // The window's end is passed before its start. The frames begin at 90000, 91920 and 93840, and
  // the window runs from 91920 to 93840, so frames 1 and 2 come back as 400 bytes: a frame that
  // begins exactly at the end still belongs to it.
  ASSERT_EQ(
      store.GetData(0x112, 0, 90000 + 2 * 1920, 90000 + 1920, &d, &len, &ch, &first, true, &past),
      0);
  EXPECT_EQ(len, 400u);
  EXPECT_EQ(first, 90000 + 1920);
  EXPECT_EQ(ch, 2);
  EXPECT_EQ(past, 1);
  ASSERT_EQ(store.GetDataWithoutTime(0x112, 0, &d, &len), 0);
  EXPECT_EQ(len, 600u);  // frames 3 to 5; frame 0 was before the window and dropped

  // 2 MB without reading keeps the newest frames under 1 MiB.
  CStoreAudioData big;
  const auto frame = Adts(2000, 3);
  // 1000 frames of 2000 bytes exceed the limit. At most 524 whole frames, 1,048,000 bytes, fit
  // below 1,048,576, and the two checks after the loop accept no other number.
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(big.SetData(int64_t(i) * 1920, 0, frame.data(), frame.size()), 0);
  EXPECT_LT(big.GetStoredBytes(), CStoreAudioData::kMaxBytes);
  EXPECT_GT(big.GetStoredBytes(), CStoreAudioData::kMaxBytes - 2000);
  // A stream of frame lengths below 7 stores nothing and ends.
  CStoreAudioData junk;
  // Each pair of neighbouring 0xFF bytes matches the 12-bit sync word, so the scan has to get past
  // a possible start at nearly every position.
  const std::vector<uint8_t> bad(4096, 0xFF);
  EXPECT_EQ(junk.SetData(0, 0, bad.data(), bad.size()), 0);
  EXPECT_EQ(junk.GetFrameCount(), 0u);
}

TEST(VideoStage, GOPStartsAndPassThrough) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t type;
    bool start;
  };
  // Type 1 wants an H.264 access unit delimiter whose picture type is 0 (0x10); 0x30 carries type
  // 1 and is no start. Three or more start code bytes are accepted, but a unit of just 6 bytes is
  // refused even with the right delimiter. Type 0 wants an MPEG-2 sequence header (B3) or GOP
  // header (B8); a picture start code (00) does not count.
  const Case cases[] = {
      {{0, 0, 0, 1, 9, 0x10, 0}, 1, true}, {{0, 0, 1, 9, 0x10, 0, 0}, 1, true},
      {{0, 0, 0, 0, 1, 9, 0x10}, 1, true}, {{0, 0, 0, 1, 9, 0x30, 0}, 1, false},
      {{0, 0, 0, 1, 9, 0x10}, 1, false},   {{0, 0, 1, 0xB3, 1, 2, 3}, 0, true},
      {{0, 0, 1, 0xB8, 1, 2, 3}, 0, true}, {{0, 0, 1, 0x00, 1, 2, 3}, 0, false},
  };
  for (const Case& k : cases)
    EXPECT_EQ(H264RevisedTranscoder::IsGOPStart(k.bytes.data(), k.bytes.size(), k.type), k.start);
  H264RevisedTranscoder stage;
  _stVideoTranscodeParams p{};
  p.output_video_type = 1;
  EXPECT_EQ(stage.InputESData(nullptr, 0, 0, 0), TSV_ERR_VIDEO_STAGE);
  EXPECT_EQ(stage.Initialize(nullptr, 0x111, true), TSV_ERR_VIDEO_STAGE);
  ASSERT_EQ(stage.Initialize(&p, 0x111, true), 0);
  const std::vector<uint8_t> early = {0, 0, 0, 1, 9, 0x30, 0, 0xAA};
  const std::vector<uint8_t> idr = {0, 0, 0, 1, 9, 0x10, 0, 0xBB};
  stage.InputESData(early.data(), early.size(), 0, 0);  // before any GOP start: dropped
  stage.InputESData(idr.data(), idr.size(), 0, 0);
  stage.InputESData(early.data(), early.size(), 0, 0);
  // A GOP is handed out once the next GOP start arrives, so the two units taken so far are still
  // being collected.
  EXPECT_EQ(stage.GetTranscodedGOPNum(), 0u);
  stage.InputESData(idr.data(), idr.size(), 0, 0);
  ASSERT_EQ(stage.GetTranscodedGOPNum(), 1u);
  _stTranscodeGOPData* g = nullptr;
  stage.GetTranscodedGOPData(&g);
  ASSERT_TRUE(g);
  // The GOP has the IDR unit and the one after it, 8 bytes each. The second IDR unit closed this
  // GOP and belongs to the next.
  EXPECT_EQ(g->sizes, (std::vector<uint64_t>{8, 8}));
  // 0xBB is the IDR unit's last byte; 0xAA here would mean the unit before the first GOP start had
  // been kept.
  EXPECT_EQ(g->es.GetData()[7], 0xBB);
  stage.DestroyTranscodedGOPData(g);
  // The stage was initialised with PID 0x111, so another PID reports a change and the same one
  // does not.
  EXPECT_TRUE(stage.ChangePIDFlag(0x120));
  EXPECT_FALSE(stage.ChangePIDFlag(0x111));
  // 3003 ticks of 90 kHz are one frame at 30000/1001 frames per second.
  EXPECT_EQ(stage.GetFirstGOPSkipPTS(), 3003);
}

TEST(EditorTimes, CaptionTimeStampsAndPCRWrap) {
  // A caption PES start: PTS smaller than the shift wraps below 2^33; the DTS moves alike.
  uint8_t p[188] = {0x47, 0x40, 0x30, 0x10, 0, 0, 1, 0xBD, 0, 0x20, 0x80, 0xC0, 10};
  // The PES begins after the 4-byte packet header. Its flags byte 0xC0 announces both time stamps,
  // the PTS 9 bytes into the PES and the DTS 5 bytes later.
  WriteTimeStampField(p + 4 + 9, 3, 1000);
  WriteTimeStampField(p + 4 + 14, 1, 900);
  AdjustSubtitlePTSDTSValFromTSPacket(p, 188, 3000);
  // 1000 - 3000 is -2000, which wraps to 2^33 - 2000 in the 33-bit field; the DTS of 900 wraps to
  // 2^33 - 2100.
  EXPECT_EQ(CalcPTSField(p + 13, 5), (int64_t{1} << 33) - 2000);
  EXPECT_EQ(CalcPTSField(p + 18, 5), (int64_t{1} << 33) - 2100);
  // The high nibble is the field's marker, 3 for a PTS that has a DTS and 1 for the DTS itself,
  // and must survive the rewrite.
  EXPECT_EQ(p[13] >> 4, 3);
  EXPECT_EQ(p[18] >> 4, 1);
  // Not private_stream_1: untouched.
  uint8_t q[188] = {0x47, 0x40, 0x30, 0x10, 0, 0, 1, 0xC0, 0, 0x20, 0x80, 0x80, 5};
  WriteTimeStampField(q + 13, 2, 1000);
  AdjustSubtitlePTSDTSValFromTSPacket(q, 188, 3000);
  EXPECT_EQ(CalcPTSField(q + 13, 5), 1000);
  uint8_t f[6];
  // The largest PCR splits into a base of 2^33 - 1 and an extension of 299. The extension's ninth
  // bit sits in the lowest bit of f[4], below six reserved bits that are set to 1.
  SetPCRVal((int64_t{1} << 33) * 300 - 1, f);
  EXPECT_EQ(f[4] & 0x7E, 0x7E);
  EXPECT_EQ(((f[4] & 1) << 8) | f[5], 299);
}

}  // namespace
}  // namespace TSV_LIB
