// The MPEG-2 picture splitter and header reader against ffmpeg's header trace of the same
// stream, field pairs built by hand, and the picture time table.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "native/stream/src/VideoDecoder/common/Mpeg2BufferManager.h"
#include "native/stream/src/VideoDecoder/common/Mpeg2DecodeHelper.h"
#include "zeph_test.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Fields = std::vector<std::pair<std::string, int64_t>>;

// Feeds bytes in chunks the way the stage does and returns the picture units.
std::vector<Bytes> Pictures(const Bytes& stream, std::mt19937& rng) {
  // Chunks of 1 to 4000 bytes put the cuts at arbitrary places, including inside start codes. The
  // generator comes from the caller, so a failing sequence of cuts can be repeated from its seed.
  Mpeg2BufferManager* m = Mpeg2BufferManager::CreateInstance(0x40000);
  std::vector<Bytes> out;
  std::uniform_int_distribution<size_t> chunk(1, 4000);
  for (size_t pos = 0; pos < stream.size();) {
    const size_t n = std::min(chunk(rng), stream.size() - pos);
    EXPECT_EQ(m->lock(stream.data() + pos, static_cast<uint32_t>(n)), 0);
    EXPECT_EQ(m->unlock(), 0);
    pos += n;
    // One chunk can complete several pictures, so the manager is drained before the next lock.
    for (;;) {
      const uint8_t* picture = nullptr;
      uint32_t length = 0;
      int status = 0;
      if (m->getPicture(&picture, &length, &status) != 0 || !(status & kMpeg2PictureComplete))
        break;
      // Copied at once, because the pointer belongs to the manager and later calls may reuse that
      // memory.
      out.emplace_back(picture, picture + length);
    }
  }
  EXPECT_EQ(Mpeg2BufferManager::DestroyInstance(m), 0);
  return out;
}

// Flattens the headers of one unit into name and value pairs. The names are those ffmpeg's trace
// prints, and the groups follow stream order (sequence header, its extension, GOP, picture header,
// coding extension), since the test compares whole lists by position. The structures are new for
// each unit, so the present flags tell which headers this unit carried.
Fields Parsed(const Bytes& unit) {
  SequenceHeader sh;
  GopHeader gop;
  PictureHeader ph;
  PictureCodingExtension pce;
  SequenceExtension se;
  SequenceDisplayExtension sde;
  Mpeg2DecodeHelper::ParsePicture(unit.data(), static_cast<uint32_t>(unit.size()), &sh, &gop, &ph,
                                  &pce, &se, &sde);
  Fields f;
  if (sh.present) {
    // The trace prints the coded bit_rate_value, which counts units of 400 bit/s, so the reader's
    // rate is divided back.
    f.insert(f.end(), {{"horizontal_size_value", sh.horizontal_size},
                       {"vertical_size_value", sh.vertical_size},
                       {"aspect_ratio_information", sh.aspect_ratio_information},
                       {"frame_rate_code", sh.frame_rate_code},
                       {"bit_rate_value", sh.bit_rate / 400},
                       {"vbv_buffer_size_value", sh.vbv_buffer_size}});
  }
  if (se.present) {
    f.insert(f.end(), {{"profile_and_level_indication", se.profile_and_level_indication},
                       {"progressive_sequence", se.progressive_sequence},
                       {"chroma_format", se.chroma_format},
                       {"horizontal_size_extension", se.horizontal_size_extension},
                       {"vertical_size_extension", se.vertical_size_extension},
                       {"bit_rate_extension", se.bit_rate_extension},
                       {"vbv_buffer_size_extension", se.vbv_buffer_size_extension},
                       {"low_delay", se.low_delay},
                       {"frame_rate_extension_n", se.frame_rate_extension_n},
                       {"frame_rate_extension_d", se.frame_rate_extension_d}});
  }
  if (gop.present)
    f.insert(f.end(), {{"closed_gop", gop.closed_gop}, {"broken_link", gop.broken_link}});
  if (ph.present) {
    f.insert(f.end(), {{"temporal_reference", ph.temporal_reference},
                       {"picture_coding_type", ph.picture_coding_type},
                       {"vbv_delay", ph.vbv_delay}});
  }
  if (pce.present) {
    f.insert(f.end(), {{"f_code[0][0]", pce.f_code[0][0]},
                       {"f_code[0][1]", pce.f_code[0][1]},
                       {"f_code[1][0]", pce.f_code[1][0]},
                       {"f_code[1][1]", pce.f_code[1][1]},
                       {"intra_dc_precision", pce.intra_dc_precision},
                       {"picture_structure", pce.picture_structure},
                       {"top_field_first", pce.top_field_first},
                       {"frame_pred_frame_dct", pce.frame_pred_frame_dct},
                       {"concealment_motion_vectors", pce.concealment_motion_vectors},
                       {"q_scale_type", pce.q_scale_type},
                       {"intra_vlc_format", pce.intra_vlc_format},
                       {"alternate_scan", pce.alternate_scan},
                       {"repeat_first_field", pce.repeat_first_field},
                       {"chroma_420_type", pce.chroma_420_type},
                       {"progressive_frame", pce.progressive_frame}});
  }
  return f;
}

// Encodes 40 interlaced frames with B pictures, then compares every header field the reader
// reports with ffmpeg's trace of the same file. The GOP length of 12 makes GOP headers recur, and
// the alternate scan and intra VLC options give those flags a value other than zero.
TEST(Mpeg2Splitter, PicturesAndHeadersEqualFfmpegTrace) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  zeph::test::TempDir tmp;
  const auto m2v = tmp / "t.m2v";
  auto r = zeph::test::run({"ffmpeg",
                            "-hide_banner",
                            "-loglevel",
                            "error",
                            "-f",
                            "lavfi",
                            "-i",
                            "testsrc2=size=352x240:rate=30000/1001",
                            "-frames:v",
                            "40",
                            "-c:v",
                            "mpeg2video",
                            "-g",
                            "12",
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
                            m2v.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  auto trace = zeph::test::run({"ffmpeg", "-hide_banner", "-i", m2v.string(), "-c", "copy",
                                "-bsf:v", "trace_headers", "-f", "null", "-"});
  ASSERT_EQ(trace.status, 0) << trace.err;
  // The trace's fields after the extradata, in stream order.
  Fields want;
  Fields names_only;
  {
    std::istringstream in(trace.err);
    bool packets = false;
    for (std::string line; std::getline(in, line);) {
      if (line.find("trace_headers") == std::string::npos) continue;
      // Fields printed before the first packet line come from the extradata. They would repeat the
      // sequence header and shift the comparison.
      if (line.find("Packet:") != std::string::npos) packets = true;
      if (!packets) continue;
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string x; words >> x;) w.push_back(x);
      // A field line splits into the three words of the log prefix, the bit position, the name,
      // the bits, an equals sign and the value. The name is therefore word 4 and the value the
      // last one; other lines are skipped.
      if (w.size() < 6 || w[w.size() - 2] != "=") continue;
      want.push_back({w[4], std::stoll(w.back())});
    }
  }
  Bytes stream = zeph::test::read_file(m2v);
  // A picture is complete only once the following start code is seen, so without this the fortieth
  // would not come out.
  stream.insert(stream.end(), {0x00, 0x00, 0x01, 0xB7});  // sequence end: the last picture ends
  std::mt19937 rng(5);
  const auto pictures = Pictures(stream, rng);
  ASSERT_EQ(pictures.size(), 40u);
  EXPECT_EQ(Mpeg2DecodeHelper::GetCode(pictures[0].data()), 0x000001B3u)
      << "the first unit begins at the sequence header";
  Fields got;
  for (const Bytes& p : pictures) {
    // The last four bytes are 00 00 01 xx, so the code shifted right by 8 is 1 whatever xx is.
    EXPECT_EQ(Mpeg2DecodeHelper::GetCode(p.data() + p.size() - 4) >> 8, 1u)
        << "each unit ends with the next start code";
    const Fields f = Parsed(p);
    got.insert(got.end(), f.begin(), f.end());
  }
  // Three picture header fields and 15 coding extension fields make 18 a picture, or 720 in all.
  // This keeps the comparison below from passing on nearly empty lists.
  EXPECT_GE(got.size(), 40u * 18) << "picture header and coding extension of every picture";
  Fields filtered;
  // The trace also holds fields that Parsed does not report, such as those of slices. Only names
  // found in got are kept, in trace order and with their repeats, so a value missing from one
  // picture still shows up as a difference.
  for (const auto& [name, value] : want)
    for (const auto& [n, v] : got)
      if (n == name) {
        filtered.push_back({name, value});
        // Stops at the first match, so a trace entry is added once however often its name occurs
        // in got.
        break;
      }
  EXPECT_EQ(got, filtered);
}

// Builds one field picture: picture header, coding extension and a single slice of filler. The
// 10-bit temporal reference spans two bytes, followed by the 3-bit type; tr 5 with type 2 gives
// 0x01 and 0x50. structure is 1 for a top field and 2 for a bottom field.
Bytes FieldPicture(int tr, int type, int structure, size_t slice_bytes) {
  Bytes b = {0,
             0,
             1,
             0x00,
             static_cast<uint8_t>(tr >> 2),
             static_cast<uint8_t>(((tr & 3) << 6) | (type << 3)),
             0xFF,
             0xF8};
  if (type != 1) b.push_back(0x80);
  // The 8 in 0x8F marks the picture coding extension, and structure fills the lowest two bits of
  // the seventh byte.
  const Bytes ext = {0, 0, 1, 0xB5, 0x8F, 0xFF, static_cast<uint8_t>(0xF0 | structure), 0x80, 0x80};
  b.insert(b.end(), ext.begin(), ext.end());
  b.insert(b.end(), {0, 0, 1, 0x01});
  // The filler has no zero byte, so it cannot form a start code by accident.
  b.insert(b.end(), slice_bytes, 0x5A);
  return b;
}

// Two fields with the same temporal reference must come out as one unit, and a field whose partner
// never arrives must not come out at all. The second field of 5 is a P picture, so pairing cannot
// depend on equal picture types.
TEST(Mpeg2Splitter, FieldPairs) {
  const Bytes top5 = FieldPicture(5, 1, 1, 300), bottom5 = FieldPicture(5, 2, 2, 200);
  const Bytes lone6 = FieldPicture(6, 2, 1, 100);
  const Bytes top7 = FieldPicture(7, 2, 1, 100), bottom7 = FieldPicture(7, 2, 2, 100);
  Bytes stream;
  for (const Bytes* b : {&top5, &bottom5, &lone6, &top7, &bottom7})
    stream.insert(stream.end(), b->begin(), b->end());
  stream.insert(stream.end(), {0, 0, 1, 0xB7});
  // The same stream is cut differently for each seed, and the result must not depend on the cuts.
  for (int seed = 0; seed < 5; ++seed) {
    std::mt19937 rng(seed);
    const auto pictures = Pictures(stream, rng);
    ASSERT_EQ(pictures.size(), 2u);
    Bytes pair5 = top5;
    pair5.insert(pair5.end(), bottom5.begin(), bottom5.end());
    // The unit includes the start code that ended it, here the picture start code of the lone
    // field. Its size is 321 + 222 + 4 = 547 bytes.
    pair5.insert(pair5.end(), {0, 0, 1, 0x00});
    EXPECT_TRUE(pictures[0] == pair5);
    Bytes pair7 = top7;
    pair7.insert(pair7.end(), bottom7.begin(), bottom7.end());
    pair7.insert(pair7.end(), {0, 0, 1, 0xB7});
    EXPECT_TRUE(pictures[1] == pair7) << "the lone field of 6 is dropped";
  }
}

// Checks the table with frames of equal length, then its growth, the order within a slot and the
// refused calls.
TEST(Mpeg2TimeTable, EntriesAndComputedTimes) {
  TimeStampManager t;
  EXPECT_EQ(t.TableSize(), 15);
  t.SetFrameRate(30000, 1001);
  // In 27 MHz ticks a frame lasts 27000000 * 1001 / 30000 = 900900.
  EXPECT_EQ(t.FrameDuration(), 900900);
  t.SetAvgTimePerFrame(900900);
  // A GOP in decoding order I2 B0 B1 P5 B3 B4, only the I picture timed.
  t.SetGopHead(2, 10000000, 10000000, 0, 0, 0, 0, 0);
  for (int tr : {0, 1, 5, 3, 4}) t.SetTime(tr, 0, 0, 0, 0, 0);
  std::vector<int64_t> times;
  for (int tr = 0; tr <= 5; ++tr) {
    int64_t time = 0, second = 0;
    uint32_t w0, w1, w2;
    int rff, progressive;
    ASSERT_EQ(t.GetTime(tr, &time, &second, &w0, &w1, &rff, &progressive, &w2), 0);
    times.push_back(time);
  }
  std::vector<int64_t> want;
  // Picture 2 is the anchor, so earlier pictures count backwards: picture 0 gets 10000000 -
  // 1801800 = 8198200 and picture 5 gets 12702700.
  for (int tr = 0; tr <= 5; ++tr) want.push_back(10000000 + (tr - 2) * 900900);
  EXPECT_EQ(times, want);
  // A temporal_reference of 20 grows the table to 40; two entries of one slot come back in order.
  t.SetTime(20, 777, -1, 0, 0, 0, 0, 0);
  t.SetTime(20, 888, -1, 0, 0, 0, 0, 0);
  EXPECT_EQ(t.TableSize(), 40);
  int64_t a = 0, b = 0, s;
  uint32_t w0, w1, w2;
  int rff, progressive;
  t.GetTime(20, &a, &s, &w0, &w1, &rff, &progressive, &w2);
  t.GetTime(20, &b, &s, &w0, &w1, &rff, &progressive, &w2);
  EXPECT_EQ(a, 777);
  EXPECT_EQ(b, 888);
  // With 40 slots the last index is 39, so 40 is out of range and gives 1; a missing time pointer
  // gives 1 as well.
  EXPECT_EQ(t.GetTime(40, &a, &s, &w0, &w1, &rff, &progressive, &w2), 1);
  EXPECT_EQ(t.GetTime(1, nullptr, &s, &w0, &w1, &rff, &progressive, &w2), 1);
}

// Pictures that repeat a field (3:2 pulldown) or a frame (progressive sequences) last longer:
// times the stream does not carry follow from the fields shown before, and a GOP head without a
// time continues from the last base. The expected times are the display model of the MPEG-2
// video standard: each picture shows two fields plus repeat_first_field (in a progressive
// sequence two frames for it), one field lasting half a frame.
TEST(Mpeg2TimeTable, RepeatedFieldsAndUntimedGopHeads) {
  constexpr int64_t kFrame = 900900;
  // One picture as the stream would deliver it: rff is repeat_first_field, gop_head selects
  // SetGopHead over SetTime, and timed says whether a time is passed.
  struct Picture {
    int tr;
    int rff;
    bool gop_head;
    bool timed;
  };
  struct Case {
    const char* name;
    int progressive;
    std::vector<std::vector<Picture>> gops;  // each in decoding order
  };
  const Case cases[] = {
      {"3:2 pulldown, only the first I picture timed, a second GOP without any time",
       0,
       {{{2, 1, true, true},
         {0, 0, false, false},
         {1, 1, false, false},
         {5, 0, false, false},
         {3, 1, false, false},
         {4, 0, false, false}},
        {{2, 1, true, false},
         {0, 0, false, false},
         {1, 0, false, false},
         {5, 1, false, false},
         {3, 0, false, false},
         {4, 1, false, false}}}},
      {"progressive frames shown twice",
       1,
       {{{0, 1, true, true}, {2, 0, false, false}, {1, 1, false, false}},
        {{0, 0, true, false}, {1, 1, false, false}}}},
  };
  for (const Case& c : cases) {
    // Ten seconds in 27 MHz ticks, far enough from zero that times before the anchor stay
    // positive.
    SCOPED_TRACE(c.name);
    // The display model: fields shown from the first timed picture on, in display order.
    const int64_t start = 27000000LL * 10;
    std::vector<int64_t> want;
    int64_t fields = 0;
    for (const auto& gop : c.gops) {
      // The GOP is listed in decoding order, while durations add up in display order, so a copy is
      // sorted by temporal reference.
      std::vector<Picture> shown = gop;
      std::sort(shown.begin(), shown.end(),
                [](const Picture& a, const Picture& b) { return a.tr < b.tr; });
      for (const Picture& p : shown) {
        want.push_back(fields);
        // The first GOP of the pulldown case starts its pictures at fields 0, 2, 5, 8, 11 and 13,
        // and the second GOP begins at field 15. In the progressive case a repeat adds two fields,
        // giving 0, 4 and 8, then 10.
        fields += 2 + (c.progressive ? 2 * p.rff : p.rff);
      }
    }
    // The first GOP's anchor is its timed picture: times before it are negative fields.
    int64_t anchor = 0;
    {
      std::vector<Picture> shown = c.gops[0];
      std::sort(shown.begin(), shown.end(),
                [](const Picture& a, const Picture& b) { return a.tr < b.tr; });
      for (size_t i = 0; i < shown.size(); ++i)
        if (shown[i].timed) anchor = want[i];
    }
    // Half a frame is 450450 ticks, with no remainder. With the anchor at field 5, picture 0 of
    // the pulldown case lands at 270000000 - 5 * 450450 = 267747750.
    for (int64_t& w : want) w = start + (w - anchor) * kFrame / 2;

    TimeStampManager t;
    t.SetAvgTimePerFrame(kFrame);
    std::vector<int64_t> got;
    for (const auto& gop : c.gops) {
      for (const Picture& p : gop) {
        if (p.gop_head && p.timed)
          t.SetGopHead(p.tr, start, -1, 0, 0, p.rff, c.progressive, 0);
        else if (p.gop_head)
          t.SetGopHead(p.tr, 0, 0, p.rff, c.progressive, 0);
        else if (p.timed)
          t.SetTime(p.tr, start, -1, 0, 0, p.rff, c.progressive, 0);
        else
          t.SetTime(p.tr, 0, 0, p.rff, c.progressive, 0);
      }
      // Read only after the whole GOP is in, because a picture's time depends on the repeats of
      // others that may be decoded later. It must also come before the next GOP, which uses the
      // same temporal references again.
      for (int tr = 0; tr < int(gop.size()); ++tr) {
        int64_t time = 0, second = 0;
        uint32_t w0, w1, w2;
        // Starting from -1, a value no case uses, shows that GetTime really wrote the flag.
        int rff = -1, progressive = -1;
        ASSERT_EQ(t.GetTime(tr, &time, &second, &w0, &w1, &rff, &progressive, &w2), 0);
        EXPECT_EQ(progressive, c.progressive);
        got.push_back(time);
      }
    }
    EXPECT_EQ(got, want);
  }
}

}  // namespace
