// The access-unit splitter: times as (base time, index), held-back units, start codes of four
// bytes, random access, damaged and endless input; the NAL and start-code units; GetPayload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/stream/src/VideoDecoder/common/VideoDecoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The decoding calls are stubs, so the tests below reach just the stream-splitting half of the
// base class: setBuffer, getHeadAu and removeHeadAu.
class Splitter : public VideoDecoder {
 public:
  // Init's result is kept instead of asserted, because one test builds a splitter with an unknown
  // type and expects the refusal.
  explicit Splitter(int32_t type) {
    VideoDecoderInitInfo info;
    info.decode_type = type;
    init = Init(&info);
  }
  uint32_t Decode(IMediaSample*, bool) override { return video_result::kOk; }
  uint32_t CancelDecode() override { return video_result::kOk; }
  uint32_t RestartDecode() override { return video_result::kOk; }
  uint32_t SkipDecode() override { return video_result::kOk; }
  uint32_t ResetDecode() override { return video_result::kOk; }
  uint32_t IncrementSurfaceRefCount(void*) override { return video_result::kOk; }
  uint32_t DecrementSurfaceRefCount(void*) override { return video_result::kOk; }

  struct Unit {
    Bytes bytes;
    int64_t time;
    int32_t index;
    bool discontinuity, random_access;
  };
  // Drains the queue from the head. The bytes are copied before removeHeadAu, so a Unit does not
  // depend on the splitter's storage afterwards. The loop ends on the first result other than kOk,
  // which makes an empty queue give an empty vector.
  std::vector<Unit> Take() {
    std::vector<Unit> out;
    const uint8_t* data = nullptr;
    int32_t size = 0, index = 0;
    int64_t time = 0;
    bool disc = false, ra = false;
    while (getHeadAu(&data, &size, &disc, &time, &index, &ra) == video_result::kOk) {
      out.push_back({Bytes(data, data + size), time, index, disc, ra});
      removeHeadAu();
    }
    return out;
  }
  uint32_t init;
};

// The filler is non-zero by default so that no start code can arise inside the payload. Nal(0x41,
// 2) gives 00 00 01 41 55 55; the low five bits of 0x41 are 1, a non-IDR slice.
Bytes Nal(uint8_t header, size_t payload, uint8_t fill = 0x55, bool four = false) {
  Bytes b = four ? Bytes{0, 0, 0, 1} : Bytes{0, 0, 1};
  b.push_back(header);
  b.insert(b.end(), payload, fill);
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// An access unit delimiter (0x09 is NAL type 9) behind a four-byte start code. The extra leading
// zero lets the tests check that it is counted to the unit it opens and not to the one before.
const Bytes kAud = {0, 0, 0, 1, 0x09, 0xF0};

// A unit is listed once the start code after it is in: streams end in the opening of one more.
const Bytes kNext = Cat({kAud, Nal(0x41, 2)});

TEST(VideoSplitter, TimesAndHeldBackUnits) {
  Splitter s(kVideoDecodeH264);
  ASSERT_EQ(s.init, video_result::kOk);
  const Bytes au1 = Cat({kAud, Nal(0x67, 8), Nal(0x68, 4), Nal(0x65, 300)});
  const Bytes au2 = Cat({kAud, Nal(0x41, 200)});
  const Bytes au3 = Cat({kAud, Nal(0x41, 100, 0x66)});
  const Bytes au4 = Cat({kAud, Nal(0x41, 90, 0x77)});
  const Bytes au5 = Cat({kAud, Nal(0x41, 5)});
  // The discontinuity argument is false in every call, so a discontinuity seen in a unit of this
  // test was raised by the splitter itself.
  const auto feed = [&](const Bytes& b, bool timed, int64_t t) {
    return s.setBuffer(b.data(), static_cast<uint32_t>(b.size()), false, timed, t);
  };
  // The cut is at byte 16: six bytes of delimiter, four of slice start code and header, six of
  // slice payload. A PES that ends there has opened the unit without closing it.
  const size_t cut = kAud.size() + 10;
  // No time yet: dropped.
  EXPECT_EQ(feed(au4, false, 0), video_result::kOk);
  EXPECT_TRUE(s.Take().empty());
  // Two units and the start of a third in one PES with time T.
  ASSERT_EQ(feed(Cat({au1, au2, Bytes(au3.begin(), au3.begin() + cut)}), true, 900),
            video_result::kOk);
  auto units = s.Take();
  // The third unit is begun but has no start code behind it, so it is held back and two units are
  // listed.
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].bytes, au1);
  EXPECT_EQ(units[0].time, 900);
  EXPECT_EQ(units[0].index, 0);
  EXPECT_TRUE(units[0].discontinuity);
  // au1 carries an IDR slice, 0x65 being type 5, while au2 holds just a type 1 slice and so is no
  // entry point.
  EXPECT_TRUE(units[0].random_access);
  EXPECT_EQ(units[1].bytes, au2);
  EXPECT_EQ(units[1].index, 1);
  EXPECT_FALSE(units[1].discontinuity);
  EXPECT_FALSE(units[1].random_access);
  // The rest of the third unit in a PES without time: (T, 2).
  ASSERT_EQ(feed(Cat({Bytes(au3.begin() + cut, au3.end()), Bytes(au4.begin(), au4.begin() + cut)}),
                 false, 0),
            video_result::kOk);
  units = s.Take();
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].bytes, au3) << "the four-byte start code of the next unit is not in it";
  EXPECT_EQ(units[0].time, 900);
  EXPECT_EQ(units[0].index, 2);
  // A new time: the unit begun before it keeps the old base; the next one gets (T2, 0).
  ASSERT_EQ(feed(Cat({Bytes(au4.begin() + cut, au4.end()), au5, kNext}), true, 4000),
            video_result::kOk);
  units = s.Take();
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].bytes, au4);
  // The first 16 bytes of au4 came in the PES before, so it goes on counting from base 900. au5
  // starts inside the PES timed 4000 and begins again at index 0.
  EXPECT_EQ(units[0].time, 900);
  EXPECT_EQ(units[0].index, 3);
  EXPECT_EQ(units[1].bytes, au5);
  EXPECT_EQ(units[1].time, 4000);
  EXPECT_EQ(units[1].index, 0);
  EXPECT_FALSE(s.isLastAu());
}

TEST(VideoSplitter, RefusalsAndEmptyQueue) {
  Splitter s(kVideoDecodeH264);
  const uint8_t b[4] = {0, 0, 1, 9};
  const uint8_t* data;
  int32_t size, index;
  int64_t time;
  bool ra;
  // A null discontinuity pointer is accepted. The call after it passes a null data pointer on the
  // same empty queue and gets kBadArgument, so the arguments are checked ahead of the queue.
  EXPECT_EQ(s.getHeadAu(&data, &size, nullptr, &time, &index, &ra), video_result::kNothing);
  EXPECT_EQ(s.getHeadAu(nullptr, &size, nullptr, &time, &index, &ra), video_result::kBadArgument);
  EXPECT_EQ(s.setBuffer(nullptr, 4, false, true, 0), video_result::kBadArgument);
  EXPECT_EQ(s.setBuffer(b, 0, false, true, 0), video_result::kBadArgument);
  // A negative time is refused when the buffer is said to carry one.
  EXPECT_EQ(s.setBuffer(b, 4, false, true, -1), video_result::kBadArgument);
  Splitter none(kVideoDecodeNoSplitter);
  EXPECT_EQ(none.setBuffer(b, 4, false, true, 0), video_result::kBadArgument);
  Splitter bad(7);
  EXPECT_EQ(bad.init, video_result::kBadArgument);
  // The same arguments would be valid on a live splitter; after Terminate the answer is about the
  // missing initialisation.
  s.Terminate();
  EXPECT_EQ(s.setBuffer(b, 4, false, true, 0), video_result::kNotInitialised);
}

TEST(VideoSplitter, RandomAccessOfExtensionUnits) {
  struct Case {
    uint8_t type;
    uint8_t first_extension_byte;
    bool random_access;
  };
  // For types 14 and 20 the two top bits of the extension byte decide. With the top bit clear the
  // next bit means non-IDR, with it set the next bit means IDR, so 0x00, 0x3F and 0xC0 are entry
  // points while 0x40 and 0x80 are not.
  const Case cases[] = {{5, 0, true},      {1, 0, false},     {20, 0x00, true}, {20, 0xC0, true},
                        {20, 0x40, false}, {20, 0x80, false}, {14, 0x3F, true}};
  for (const Case& c : cases) {
    Splitter s(kVideoDecodeH264);
    // 0x60 sets the reference bits of the header to 3, so type 5 gives 0x65 and type 20 gives
    // 0x74.
    Bytes unit = {0, 0, 1, static_cast<uint8_t>(0x60 | c.type), c.first_extension_byte, 0x11, 0x22};
    unit.insert(unit.end(), 20, 0x33);
    const Bytes stream = Cat({kAud, unit, kNext});
    s.setBuffer(stream.data(), static_cast<uint32_t>(stream.size()), false, true, 1);
    const auto units = s.Take();
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].random_access, c.random_access)
        << "type " << int(c.type) << " byte " << int(c.first_extension_byte);
  }
}

TEST(VideoSplitter, DamagedAndEndlessInput) {
  {
    SCOPED_TRACE("a unit of NAL type 0 is dropped and the units behind it come through");
    Splitter s(kVideoDecodeH264);
    const Bytes stream = Cat({kAud, Nal(0x41, 30), Nal(0x00, 30), kAud, Nal(0x41, 40), kNext});
    EXPECT_EQ(s.setBuffer(stream.data(), static_cast<uint32_t>(stream.size()), false, true, 1),
              video_result::kOk);
    // The slice here continues the unit that the previous kNext opened, which is why the third
    // unit below holds a delimiter and two slices. The new kNext then closes it.
    const Bytes more = Cat({Nal(0x41, 10), kNext});
    EXPECT_EQ(s.setBuffer(more.data(), static_cast<uint32_t>(more.size()), false, false, 0),
              video_result::kOk);
    const auto units = s.Take();
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0].bytes, Cat({kAud, Nal(0x41, 30)}));
    EXPECT_EQ(units[1].bytes, Cat({kAud, Nal(0x41, 40)}));
    EXPECT_EQ(units[2].bytes, Cat({kAud, Nal(0x41, 2), Nal(0x41, 10)}));
  }
  {
    SCOPED_TRACE("a unit that never closes is dropped beyond its cap");
    Splitter s(kVideoDecodeH264);
    const Bytes slice = Nal(0x41, 60000);
    s.setBuffer(kAud.data(), static_cast<uint32_t>(kAud.size()), false, true, 1);
    // Each slice is 60004 bytes, so the open unit is driven well past kMaxOpenUnit. No delimiter
    // comes in between, and each call must still return kOk.
    for (int i = 0; i * 60000 < VideoDecoder::kMaxOpenUnit + 200000; ++i)
      ASSERT_EQ(s.setBuffer(slice.data(), static_cast<uint32_t>(slice.size()), false, false, 0),
                video_result::kOk);
    const Bytes next = Cat({kAud, Nal(0x41, 10), kNext});
    s.setBuffer(next.data(), static_cast<uint32_t>(next.size()), false, true, 2);
    const auto units = s.Take();
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].bytes, Cat({kAud, Nal(0x41, 10)}));
    // The dropped unit leaves a hole in the stream, and the next unit listed has to report it
    // although no caller passed a discontinuity.
    EXPECT_TRUE(units[0].discontinuity);
  }
}

// 0xB3, 0xB5 and 0xB8 are sequence header, extension and group header; 0x00 opens a picture and
// 0x01 upward are slices. The two stray bytes ahead of the first start code must not appear in a
// unit, and the last picture stays open and unlisted.
TEST(VideoSplitter, Mpeg2SequenceHeaderIsAUnitOfItsOwn) {
  Splitter s(kVideoDecodeMpeg2);
  const Bytes seq = Cat({Nal(0xB3, 8), Nal(0xB5, 6), Nal(0xB8, 4)});
  const Bytes pic1 = Cat({Nal(0x00, 4), Nal(0x01, 100), Nal(0x02, 100)});
  const Bytes pic2 = Cat({Nal(0x00, 4), Nal(0x01, 50)});
  const Bytes stream = Cat({Bytes{0x12, 0x34}, seq, pic1, pic2, Nal(0x00, 4), Nal(0x01, 4)});
  ASSERT_EQ(s.setBuffer(stream.data(), static_cast<uint32_t>(stream.size()), false, true, 3003),
            video_result::kOk);
  const auto units = s.Take();
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0].bytes, seq);
  EXPECT_TRUE(units[0].random_access);
  EXPECT_EQ(units[1].bytes, pic1);
  EXPECT_FALSE(units[1].random_access);
  EXPECT_EQ(units[2].bytes, pic2);
  // The sequence header takes index 0 as a unit of its own, which moves the pictures to 1 and 2.
  EXPECT_EQ(units[2].index, 2);
}

TEST(NalUnit, EmulationPrevention) {
  // The payload has two zeros followed by 0, by 3 and by 1, byte values that may not stand there
  // in a NAL unit. Generate puts a 03 after the two zeros, so 00 00 01 becomes 00 00 03 01, and
  // Parse has to take it out again.
  const Bytes payload = {0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x03, 0x22, 0x00, 0x00, 0x01};
  H264::NalUnit generated(1);
  H264::NalUnit header(1);
  const Bytes source = Nal(0x41, 2);
  ASSERT_EQ(header.Parse(source.data(), static_cast<uint32_t>(source.size())), 0);
  ASSERT_EQ(generated.Generate(header, payload.data(), static_cast<uint32_t>(payload.size())), 0);
  const KvMemBuffer& stream = generated.GetByteStream();
  const Bytes got(stream.Data(), stream.Data() + stream.Length());
  EXPECT_EQ(got, (Bytes{0, 0, 0, 1, 0x41, 0x00, 0x00, 0x03, 0x00, 0x11, 0x00, 0x00, 0x03, 0x03,
                        0x22, 0x00, 0x00, 0x03, 0x01}));
  H264::NalUnit parsed(1);
  const Bytes with_zeros = Cat({got, Bytes{0, 0}});
  ASSERT_EQ(parsed.Parse(with_zeros.data(), static_cast<uint32_t>(with_zeros.size())), 0);
  const KvMemBuffer& rbsp = parsed.GetRbsp();
  EXPECT_EQ(Bytes(rbsp.Data(), rbsp.Data() + rbsp.Length()), payload)
      << "trailing zeros are outside the payload";
  H264::NalUnit zero(0);
  const Bytes type0 = Nal(0x00, 3);
  EXPECT_EQ(zero.Parse(type0.data(), static_cast<uint32_t>(type0.size())), -1);
}

TEST(VideoDecoderBase, GetPayload) {
  struct Case {
    const char* name;
    Bytes pes;
    uint32_t result;
    size_t payload;
  };
  // The result is 0 for a video payload, 1 for a well-formed packet that yields none, and
  // 0xFFFFFFFF for a malformed one. The payload starts at 9 plus the length in byte 8: in the
  // first case 9 + 2 = 11, leaving 3 of 14 bytes. In the last case 9 + 9 = 18 lies beyond the 10
  // bytes given.
  const Case cases[] = {
      {"video", {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 2, 0xAA, 0xBB, 1, 2, 3}, 0, 3},
      {"header fills it", {0, 0, 1, 0xE0, 0, 0, 0x80, 0x00, 2, 0xAA, 0xBB}, 1, 0},
      {"audio", {0, 0, 1, 0xC0, 0, 0, 0x80, 0x00, 0, 1}, 1, 0},
      {"five bytes", {0, 0, 1, 0xE0, 0}, 0xFFFFFFFFu, 0},
      {"no prefix", {0, 1, 1, 0xE0, 0, 0, 0x80, 0, 0, 1}, 0xFFFFFFFFu, 0},
      {"header beyond the end", {0, 0, 1, 0xE0, 0, 0, 0x80, 0, 9, 1}, 0xFFFFFFFFu, 0},
  };
  for (const Case& c : cases) {
    // Starting from a junk pointer shows that GetPayload really stores null when the header fills
    // the packet.
    const uint8_t* payload = reinterpret_cast<const uint8_t*>(1);
    uint32_t length = 99;
    EXPECT_EQ(VideoDecoder::GetPayload(c.pes.data(), static_cast<uint32_t>(c.pes.size()), &payload,
                                       &length),
              c.result)
        << c.name;
    if (c.result == 0) {
      EXPECT_EQ(length, c.payload) << c.name;
    }
    if (std::string(c.name) == "header fills it") {
      EXPECT_EQ(payload, nullptr);
    }
  }
}

}  // namespace
