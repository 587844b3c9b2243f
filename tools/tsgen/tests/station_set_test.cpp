// The station set of make_station.py --set (light profile, two stations) as independent
// programs read it: ffprobe's programmes and streams, libdvbpsi's tables, libaribb24's
// captions, the bar code, flash and beep in ffmpeg's decode, and the loop's join in ffmpeg's
// continuity check.
#include <gtest/gtest.h>
extern "C" {
#include <aribb24/aribb24.h>
#include <aribb24/decoder.h>
#include <aribb24/parser.h>
}

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "native/control/tessel/CoreArib/SectionServer/tests/dvbpsi_decode.h"
#include "tools/fake-pd/testing/fake_pd_testing.h"
#include "tools/testsupport/libdvbpsi.h"
#include "tools/testsupport/ts_pes.h"
#include "tools/testsupport/zeph_test.h"

namespace {

namespace fs = std::filesystem;
using zeph::fakepd::testing::Bytes;
using zeph::fakepd::testing::DvbpsiGather;

// The set is made once per hour of the fixed time below and kept in the test cache; the
// maker keeps it while its options and sources are unchanged.
struct Set {
  fs::path dir;
  // The parsed stations.json, whose "stations" entries give each file name, the ids, the names,
  // the index and the tones that the tests check against.
  nlohmann::json desc;
};

// Runs the maker on the first call only and hands the same set to every later caller. If the
// lambda throws, the static stays uninitialised, so the next call tries again and each test
// reports the failure for itself.
const Set& TheSet() {
  static const Set set = [] {
    Set s;
    s.dir = zeph::test::cache_dir() / "station-set-light";
    // The fixed --now is what lets the tests expect exact dates, hours and event ids. A change
    // here moves the expected values in the table test too.
    const auto made = zeph::test::run(
        {"python3", (zeph::test::source_dir() / "tools/tsgen/make_station.py").string(), "--set",
         s.dir.string(), "--profile", "light", "--count", "2", "--now", "2026-12-15T10:20:00"});
    if (made.status != 0) throw std::runtime_error("make_station.py --set: " + made.err);
    s.desc = nlohmann::json::parse(zeph::test::read_text(s.dir / "stations.json"));
    return s;
  }();
  return set;
}

// Reads the station's whole transport stream into memory. The file name in the description is
// relative to the set's directory.
Bytes StationBytes(const nlohmann::json& st) {
  return zeph::test::read_file(TheSet().dir / st["file"].get<std::string>());
}

// Decodes ARIB-coded text to UTF-8. Each call has a new instance and decoder, so no character-set
// state runs from one string into the next.
std::string Aribb(const Bytes& text) {
  arib_instance_t* instance = arib_instance_new(nullptr);
  arib_decoder_t* decoder = arib_get_decoder(instance);
  arib_initialize_decoder(decoder);
  // Room for the growth in UTF-8: a kana of one byte or a kanji of two becomes three bytes. The
  // string is cut to the decoded length at the end.
  std::string out(4 * text.size() + 16, '\0');
  const size_t n = arib_decode_buffer(decoder, text.data(), text.size(), out.data(), out.size());
  arib_finalize_decoder(decoder);
  arib_instance_destroy(instance);
  out.resize(n);
  return out;
}

// The 13-bit PID: the low five bits of byte 1, then byte 2. The mask drops the error, unit-start
// and priority flags, so bytes 0x41 0x11 give 0x111.
int Pid(const uint8_t* p) { return ((p[1] & 0x1F) << 8) | p[2]; }

// A macro and not a function, because a failing ASSERT returns only from the function it stands
// in; from a helper the test body would run on without a set. The do-while makes it one statement.
#define REQUIRE_REFERENCES()      \
  do {                            \
    ZEPH_REQUIRE_TOOL("ffmpeg");  \
    ZEPH_REQUIRE_TOOL("ffprobe"); \
    ASSERT_NO_THROW(TheSet());    \
  } while (0)

TEST(StationSet, StationsOfThePresetAreaWithBothServicesAsFfprobeListsThem) {
  REQUIRE_REFERENCES();
  const auto& stations = TheSet().desc["stations"];
  ASSERT_EQ(stations.size(), 2u);
  // Tokyo's first two stations of the channel list, each in a file named by its frequency.
  std::vector<std::string> named;
  for (const auto& st : stations)
    named.push_back(std::to_string(st["frequency"].get<long>()) + " " +
                    st["file"].get<std::string>() + " " + st["name"].get<std::string>());
  EXPECT_EQ(named, (std::vector<std::string>{"647142857 647142857.ts ゼフ総合・東京",
                                             "689142857 689142857.ts ゼフ教育・東京"}));
  for (const auto& st : stations) {
    SCOPED_TRACE(st["name"].get<std::string>());
    const auto path = (TheSet().dir / st["file"].get<std::string>()).string();
    const auto probe =
        zeph::test::run({"ffprobe", "-v", "error", "-of", "json", "-show_programs", "-show_entries",
                         "program=program_id:stream=codec_name,id,width,height,"
                         "field_order,profile",
                         path});
    ASSERT_EQ(probe.status, 0) << probe.err;
    // Keyed by programme number, with the streams kept in ffprobe's order, so the comparison below
    // checks the order of streams as well as their kinds.
    std::map<int, std::vector<std::string>> programmes;
    const auto probed = nlohmann::json::parse(probe.out);
    for (const auto& p : probed["programs"])
      for (const auto& s : p["streams"]) {
        std::string d = s["id"].get<std::string>() + " " + s["codec_name"].get<std::string>();
        // Audio and data streams lack these fields and are described by id and codec alone.
        if (s.contains("width") && s.contains("field_order"))
          d += " " + std::to_string(s["width"].get<int>()) + "x" +
               std::to_string(s["height"].get<int>()) + " " + s["profile"].get<std::string>() +
               " " + s["field_order"].get<std::string>();
        programmes[p["program_id"].get<int>()].push_back(d);
      }
    // "tt" is ffprobe's word for interlaced pictures coded and shown top field first.
    EXPECT_EQ(programmes, (std::map<int, std::vector<std::string>>{
                              {st["service_id"].get<int>(),
                               {"0x111 mpeg2video 720x480 Main tt", "0x112 aac", "0x130 bin_data"}},
                              {st["oneseg_id"].get<int>(),
                               {"0x181 h264 320x180 Constrained Baseline progressive", "0x183 aac",
                                "0x187 bin_data"}}}));
  }
}

// libdvbpsi decodes a table once all its sections came, and a schedule's segments leave
// gaps: each section goes in as a table of its own (section numbers 0, CRC made again).
dvbpsi_decode::Eit DecodeEitSection(Bytes s) {
  // Section number, last section number and the segment's last section number. The section is
  // taken by value, so the caller's copy keeps its real number, which the test still needs to tell
  // present from following.
  s[6] = s[7] = s[12] = 0;
  // The CRC of MPEG-2 sections: start value all ones, highest bit first, no inversion at the end.
  // It covers everything but the last four bytes, which hold the CRC itself; with the old value
  // libdvbpsi would drop the changed section.
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i + 4 < s.size(); ++i) {
    crc ^= uint32_t(s[i]) << 24;
    for (int b = 0; b < 8; ++b) crc = crc & 0x80000000 ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
  }
  // Stored with the highest byte first: k = 0 takes bits 24 to 31.
  for (int k = 0; k < 4; ++k) s[s.size() - 4 + k] = uint8_t(crc >> (24 - 8 * k));
  return dvbpsi_decode::Decode<dvbpsi_decode::Eit>(s, 0x12);
}

// Programme number to PID. Number 0 is the network entry, which points to the NIT and not to a
// PMT.
struct Pat {
  std::map<int, int> programmes;
};
// The streams stay in table order, and the test compares them in that order.
struct Pmt {
  int pcr = 0;
  std::vector<std::pair<int, int>> streams;  // type, PID
};

// Every packet of a PID through a libdvbpsi handle with the decoder attach() puts on it.
template <class Attach>
void PushPid(const Bytes& ts, int pid, Attach attach) {
  dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  // The decoder has to be on the handle before the first packet is pushed.
  attach(h);
  // Packets are taken as 188 bytes aligned to the start of the file; a shorter rest at the end is
  // left out.
  for (size_t i = 0; i + 188 <= ts.size(); i += 188)
    if (Pid(&ts[i]) == pid) dvbpsi_packet_push(h, const_cast<uint8_t*>(&ts[i]));
  // The decoder is detached before the handle is deleted, and skipped if attaching put none there.
  // PID 0 is taken as the PAT and any other PID as a PMT, so this helper serves those two tables
  // only.
  if (h->p_decoder) {
    if (pid == 0)
      dvbpsi_pat_detach(h);
    else
      dvbpsi_pmt_detach(h);
  }
  dvbpsi_delete(h);
}

TEST(StationSet, TablesAsLibdvbpsiDecodesThem) {
  REQUIRE_REFERENCES();
  // Titles of the hour-long programmes in turn, from the hour of making (10:00 on
  // 2026-12-15, MJD 61389), the first station from the first, the next from the second.
  const std::vector<std::string> titles = {"ニュース",         "天気予報",      "ドラマ「海の町」",
                                           "音楽の時間",       "料理番組",      "子ども番組",
                                           "ドキュメンタリー", "映画「星の夜」"};
  for (const auto& st : TheSet().desc["stations"]) {
    SCOPED_TRACE(st["name"].get<std::string>());
    const Bytes ts = StationBytes(st);
    const int sid = st["service_id"], osid = st["oneseg_id"], index = st["index"];

    Pat pat;
    PushPid(ts, 0, [&](dvbpsi_t* h) {
      dvbpsi_pat_attach(
          h,
          [](void* u, dvbpsi_pat_t* t) {
            // libdvbpsi takes a plain function pointer, so the lambda captures nothing and gets
            // its target through the user pointer. The first table decoded is kept; every table is
            // owned by the callback and has to be deleted here.
            auto* o = static_cast<Pat*>(u);
            if (o->programmes.empty())
              for (auto* p = t->p_first_program; p; p = p->p_next)
                o->programmes[p->i_number] = p->i_pid;
            dvbpsi_pat_delete(t);
          },
          &pat);
    });
    EXPECT_EQ(pat.programmes, (std::map<int, int>{{0, 0x10}, {sid, 0x1F0}, {osid, 0x1FC8}}));
    std::map<int, Pmt> pmts;
    for (const auto& [number, pid] : pat.programmes) {
      // The network entry has no PMT to decode.
      if (number == 0) continue;
      // The number is copied by name because C++17 lambdas cannot capture a structured binding.
      // The address of pmts[n] stays good while the map grows, since map nodes do not move. A PMT
      // that never arrives leaves an empty entry, which fails the checks below.
      PushPid(ts, pid, [&, n = number](dvbpsi_t* h) {
        dvbpsi_pmt_attach(
            h, n,
            [](void* u, dvbpsi_pmt_t* t) {
              auto* o = static_cast<Pmt*>(u);
              if (o->streams.empty()) {
                o->pcr = t->i_pcr_pid;
                for (auto* e = t->p_first_es; e; e = e->p_next)
                  o->streams.emplace_back(e->i_type, e->i_pid);
              }
              dvbpsi_pmt_delete(t);
            },
            &pmts[n]);
      });
    }
    // In both services the clock reference rides on the video PID. The stream types are 0x02 for
    // MPEG-2 video, 0x1B for H.264, 0x0F for AAC in ADTS and 0x06 for private PES data, here the
    // captions.
    EXPECT_EQ(pmts[sid].pcr, 0x111);
    EXPECT_EQ(pmts[sid].streams,
              (std::vector<std::pair<int, int>>{{0x02, 0x111}, {0x0F, 0x112}, {0x06, 0x130}}));
    EXPECT_EQ(pmts[osid].pcr, 0x181);
    EXPECT_EQ(pmts[osid].streams,
              (std::vector<std::pair<int, int>>{{0x1B, 0x181}, {0x0F, 0x183}, {0x06, 0x187}}));

    const auto sdts = DvbpsiGather(ts, 0x11);
    ASSERT_FALSE(sdts.empty());
    const auto sdt = dvbpsi_decode::DecodeSdt(sdts[0]);
    ASSERT_TRUE(sdt.decoded);
    EXPECT_EQ(sdt.ts, st["ts_id"].get<int>());
    EXPECT_EQ(sdt.onid, st["network_id"].get<int>());
    // One line for each service: id, type, decoded name and, if the flag is set, "schedule". Only
    // the first service is expected to announce a schedule.
    std::vector<std::string> services;
    for (const auto& s : sdt.services)
      services.push_back(std::to_string(s.id) + " " + std::to_string(s.type) + " " +
                         Aribb(Bytes(s.name.begin(), s.name.end())) +
                         (s.schedule ? " schedule" : ""));
    const std::string name = st["name"];
    EXPECT_EQ(services, (std::vector<std::string>{std::to_string(sid) + " 1 " + name + " schedule",
                                                  std::to_string(osid) + " 192 " +
                                                      st["oneseg_name"].get<std::string>()}));

    // Every EIT section of the PID, each decoded as a table of its own.
    std::map<std::pair<int, int>, std::vector<dvbpsi_decode::Event>> pf;  // (service, section)
    std::map<int, dvbpsi_decode::Event> schedule;                         // by event id
    std::set<Bytes> seen;
    for (const auto& section : DvbpsiGather(ts, 0x12)) {
      // The tables repeat through the stream; a section already seen byte for byte would only
      // store the same events again.
      if (!seen.insert(section).second) continue;
      const auto eit = DecodeEitSection(section);
      ASSERT_TRUE(eit.decoded);
      EXPECT_EQ(eit.ts, st["ts_id"].get<int>());
      // Table 0x4E is present/following of this stream. Its section number, read from the
      // untouched section, is 0 for the present event and 1 for the following one. Any other table
      // id is counted as schedule.
      if (eit.table_id == 0x4E) {
        pf[{eit.service, section[6]}] = eit.events;
      } else {
        EXPECT_EQ(eit.service, sid);
        for (const auto& e : eit.events) schedule[e.id] = e;
      }
    }
    // Puts an event into one line that the checks can search: id, MJD, start and duration in BCD,
    // running status, then the descriptors in their order. The start has 40 bits, the date above
    // the low 24 bits of time, so 10:00 on the first day begins "1000 61389 100000 010000".
    auto describe = [](const dvbpsi_decode::Event& e) {
      char head[48];
      std::snprintf(head, sizeof head, "%04X %u %06llX %06X %u", e.id, unsigned(e.start >> 24),
                    static_cast<unsigned long long>(e.start & 0xFFFFFF), e.duration, e.running);
      std::string out = head;
      for (const auto& d : e.descriptors) {
        // Short event: byte 5 is the length of the title, which starts at byte 6 after the
        // language code.
        if (d[0] == 0x4D && d.size() > 6) {
          out += " " + Aribb(Bytes(d.begin() + 6, d.begin() + 6 + d[5]));
        } else if (d[0] == 0x54 && d.size() >= 4) {
          // Content descriptor: the first genre byte only.
          char g[8];
          std::snprintf(g, sizeof g, " g%02X", d[2]);
          out += g;
        } else if (d[0] == 0x4E && d.size() > 7) {
          // Extended items: description and text of each.
          size_t at = 7;
          // Byte 6 gives the length of the item loop, held to the end of the descriptor.
          const size_t end = std::min(d.size(), size_t(7) + d[6]);
          // Each item is a length, the description, a second length and the text. With at = 7, dl
          // = 4 and tl = 10 the description is bytes 8 to 11, the second length is byte 12, the
          // text is bytes 13 to 22 and the next item starts at 23.
          while (at < end) {
            const size_t dl = d[at];
            const size_t tl = d[at + 1 + dl];
            out += " [" + Aribb(Bytes(d.begin() + at + 1, d.begin() + at + 1 + dl)) + ":" +
                   Aribb(Bytes(d.begin() + at + 2 + dl, d.begin() + at + 2 + dl + tl)) + "]";
            at += 2 + dl + tl;
          }
        }
      }
      return out;
    };
    for (int service : {sid, osid}) {
      ASSERT_EQ(pf.count(std::pair{service, 0}), 1u);
      ASSERT_EQ(pf.count(std::pair{service, 1}), 1u);
      ASSERT_EQ(pf[std::pair(service, 0)].size(), 1u);
      ASSERT_EQ(pf[std::pair(service, 1)].size(), 1u);
      const auto present = describe(pf[{service, 0}][0]);
      const auto following = describe(pf[{service, 1}][0]);
      // The 27 characters reach through the running status and the space after it: 4 is running, 1
      // is not running.
      EXPECT_EQ(present.substr(0, 27), "1000 61389 100000 010000 4 ") << present;
      // The spaces on both sides make the whole title match, not a part of a longer one.
      EXPECT_NE(present.find(" " + titles[index] + " "), std::string::npos) << present;
      EXPECT_EQ(following.substr(0, 27), "1001 61389 110000 010000 1 ") << following;
      EXPECT_NE(following.find(" " + titles[(index + 1) % 8] + " "), std::string::npos)
          << following;
    }
    // Eight days of hour-long programmes from 10:00: event ids 0x1000.., consecutive hours,
    // titles in turn, each with genre and extended items.
    ASSERT_EQ(schedule.size(), 192u);
    for (int n = 0; n < 192; ++n) {
      ASSERT_EQ(schedule.count(0x1000 + n), 1u) << n;
      const auto& e = schedule[0x1000 + n];
      // Hours counted from midnight of the first day, so the division by 24 gives the day. n = 13
      // is hour 23 of day 61389, written 23 in BCD as 2 * 16 + 3; n = 14 is hour 24, which is 00
      // on day 61390.
      const int hour = 10 + n;
      char expect[40];
      std::snprintf(expect, sizeof expect, "%04X %u %02X0000 010000", 0x1000 + n, 61389 + hour / 24,
                    (hour % 24 / 10) * 16 + hour % 24 % 10);
      const auto d = describe(e);
      // The first 24 characters end with the duration; the running status is left out of the
      // comparison.
      EXPECT_EQ(d.substr(0, 24), std::string(expect).substr(0, 24)) << d;
      // The bracket directly after the title shows that the extended items follow it, and "] g"
      // below that the genre follows the items.
      EXPECT_NE(d.find(" " + titles[(n + index) % 8] + " ["), std::string::npos) << d;
      EXPECT_NE(d.find("] g"), std::string::npos) << d;
    }
    // The clock and the logos: TOT at the time of making; six CDT logo sections (PNG).
    const auto tots = DvbpsiGather(ts, 0x14);
    ASSERT_FALSE(tots.empty());
    // The five bytes after the section header: MJD 0xEFCD, which is 61389, then 10:20:00 in BCD,
    // the time given to the maker.
    EXPECT_EQ(Bytes(tots[0].begin() + 3, tots[0].begin() + 8),
              (Bytes{0xEF, 0xCD, 0x10, 0x20, 0x00}));
    std::set<int> logos;
    for (const auto& c : DvbpsiGather(ts, 0x29)) {
      ASSERT_GT(c.size(), 30u);
      ASSERT_EQ(c[0], 0xC8);
      // Byte 13 is the logo type when the descriptor loop is empty. Type, id, version and size
      // take seven bytes, so the picture data starts at byte 20. The set folds repeated sections
      // into one.
      logos.insert(c[13]);
      EXPECT_EQ(Bytes(c.begin() + 20, c.begin() + 24), (Bytes{0x89, 'P', 'N', 'G'}));
    }
    EXPECT_EQ(logos, (std::set<int>{0, 1, 2, 3, 4, 5}));
  }
}

TEST(StationSet, CaptionsOfBothServicesAsLibaribb24DecodesThem) {
  REQUIRE_REFERENCES();
  const std::vector<std::string> texts = {"字幕の試験です", "ゼフの放送をお楽しみください",
                                          "画面の上に番号があります"};
  for (const auto& st : TheSet().desc["stations"]) {
    const Bytes ts = StationBytes(st);
    const int index = st["index"];
    // The one-seg service carries the same statements with a prefix, which shows that the two
    // caption PIDs are not mixed up.
    for (const auto& [pid, prefix] :
         {std::pair{0x130, std::string()}, std::pair{0x187, std::string("ワンセグ")}}) {
      SCOPED_TRACE(st["name"].get<std::string>() + " PID " + std::to_string(pid));
      std::vector<std::string> got, want;
      for (const auto& pes : zeph::test::PesOf(ts, pid)) {
        ASSERT_GT(pes.bytes.size(), 9u + pes.bytes[8]);
        // Byte 8 of a PES header is the length of its optional part, so the payload starts that
        // many bytes after byte 9.
        const Bytes payload(pes.bytes.begin() + 9 + pes.bytes[8], pes.bytes.end());
        arib_instance_t* instance = arib_instance_new(nullptr);
        arib_parser_t* parser = arib_get_parser(instance);
        arib_parse_pes(parser, payload.data(), payload.size());
        size_t n = 0;
        const unsigned char* text = arib_parser_get_data(parser, &n);
        // A unit without statement text is recorded as an empty string, which keeps its place in
        // the order. The text is decoded before the instance that holds it is destroyed.
        got.push_back(text ? Aribb(Bytes(text, text + n)) : "");
        arib_instance_destroy(instance);
      }
      // Management data every fifth second, statements between with the texts in turn.
      for (int k = 0, m = 0; k < 59; ++k)
        want.push_back(k % 5 == 0 ? "" : prefix + texts[(index + m++) % 3]);
      // For index 0 the list runs: empty, texts 0, 1, 2, 0, empty, texts 1, 2, 0, 1 and so on. The
      // counter m moves only on statements, so the texts go on in turn across the management data.
      EXPECT_EQ(got, want);
    }
  }
}

// Luma of each picture of a service as ffmpeg decodes it.
std::vector<Bytes> Pictures(const fs::path& ts, int programme, int w, int h) {
  // Raw grey video is one byte a pixel with nothing between pictures, so the output can be cut
  // every w * h bytes. A decode that stops early gives too few pictures, which the caller's count
  // reports.
  const auto out = zeph::test::run({"ffmpeg", "-v", "error", "-i", ts.string(), "-map",
                                    "0:p:" + std::to_string(programme) + ":v", "-f", "rawvideo",
                                    "-pix_fmt", "gray", "-"});
  std::vector<Bytes> pictures;
  const size_t size = size_t(w) * h;
  // Copied as bytes of one type: a char-to-byte copy goes a byte at a time in an unoptimised
  // test build.
  const auto* bytes = reinterpret_cast<const uint8_t*>(out.out.data());
  for (size_t at = 0; at + size <= out.out.size(); at += size)
    pictures.emplace_back(bytes + at, bytes + at + size);
  return pictures;
}

// Goertzel's filter: the energy at one frequency in n samples at 48 kHz. The result grows with n,
// so only values over windows of the same length can be compared. A window past the end of the
// sound is cut short, and an empty one gives 0.
double Power(const std::vector<int16_t>& pcm, size_t from, size_t n, double hz) {
  const double w = 2 * M_PI * hz / 48000;
  double s1 = 0, s2 = 0;
  for (size_t i = from; i < from + n && i < pcm.size(); ++i) {
    const double s = pcm[i] + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
}

TEST(StationSet, BarCodeFlashAndBeepInFfmpegsDecode) {
  REQUIRE_REFERENCES();
  const auto& st = TheSet().desc["stations"][0];
  const auto path = TheSet().dir / st["file"].get<std::string>();
  // The band is the height of the bar code in lines. The one-seg service has half the picture
  // rate, so 75 of its pictures last as long as 150 of the other, 5.005 s.
  struct Service {
    int programme, w, h, band, frames, flashEvery, flashFrames, tone;
  };
  for (const Service s : {Service{st["service_id"], 720, 480, 32, 1800, 150, 3, st["tones"][0]},
                          Service{st["oneseg_id"], 320, 180, 16, 900, 75, 2, st["tones"][1]}}) {
    SCOPED_TRACE(s.programme);
    const auto pictures = Pictures(path, s.programme, s.w, s.h);
    ASSERT_EQ(pictures.size(), size_t(s.frames));
    for (size_t n = 0; n < pictures.size(); ++n) {
      const auto& p = pictures[n];
      unsigned number = 0;
      for (int bit = 0; bit < 16; ++bit)
        number = number * 2 + (p[size_t(s.band / 2) * s.w + bit * (s.w / 16) + s.w / 32] > 128);
      // The number has to equal the position in the decode, so a lost, doubled or swapped picture
      // fails here.
      ASSERT_EQ(number, n);
      // The middle of the picture is bright only in a flash: for the first service in pictures 0
      // to 2, 150 to 152 and so on.
      const bool flash = p[size_t(s.h / 2) * s.w + s.w / 2] > 200;
      ASSERT_EQ(flash, int(n) % s.flashEvery < s.flashFrames) << "picture " << n;
    }
    // The sound: 1 kHz for 100 ms from each flash, the service's tone between. Sample 0 of
    // the decode is the audio's first time stamp; the pictures start at the video's.
    const auto probe = zeph::test::run({"ffprobe", "-v", "error", "-of", "json", "-show_entries",
                                        "stream=id,start_time", "-select_streams",
                                        "p:" + std::to_string(s.programme), path.string()});
    double video = 0, audio = 0;
    const auto probed = nlohmann::json::parse(probe.out);
    for (const auto& x : probed["streams"]) {
      const std::string id = x["id"];
      if (id == "0x111" || id == "0x181") video = std::stod(x["start_time"].get<std::string>());
      if (id == "0x112" || id == "0x183") audio = std::stod(x["start_time"].get<std::string>());
    }
    const auto decoded = zeph::test::run({"ffmpeg", "-v", "error", "-i", path.string(), "-map",
                                          "0:p:" + std::to_string(s.programme) + ":a", "-ac", "1",
                                          "-f", "s16le", "-"});
    // Mono samples of 16 bits, little-endian as asked of ffmpeg, copied as they are and so read
    // rightly on a little-endian host.
    std::vector<int16_t> pcm(decoded.out.size() / 2);
    std::memcpy(pcm.data(), decoded.out.data(), pcm.size() * 2);
    for (int k = 0; k < 12; ++k) {
      // Seconds from sample 0 to flash k. The 1800 or 900 pictures hold twelve flashes, one every
      // 5.005 s.
      const double at = video - audio + k * 5.005;
      // The beep window of 2880 samples is 60 ms, from 20 to 80 ms after the flash, clear of both
      // edges. The tone window starts a full second after the flash, long after the beep.
      const size_t beep = size_t((at + 0.02) * 48000), tone = size_t((at + 1.0) * 48000);
      // A factor of 100 in power is 20 dB.
      EXPECT_GT(Power(pcm, beep, 2880, 1000), 100 * Power(pcm, beep, 2880, s.tone)) << k;
      EXPECT_GT(Power(pcm, tone, 2880, s.tone), 100 * Power(pcm, tone, 2880, 1000)) << k;
      // Where the beep ends (within 10 ms of 100 ms).
      const size_t after = size_t((at + 0.11) * 48000);
      // A window of 20 ms, from 110 to 130 ms, where the tone only has to be the stronger of the
      // two.
      EXPECT_GT(Power(pcm, after, 960, s.tone), Power(pcm, after, 960, 1000)) << k;
    }
  }
}

TEST(StationSet, LoopJoinsWithoutAContinuityError) {
  REQUIRE_REFERENCES();
  const auto& st = TheSet().desc["stations"][0];
  const Bytes ts = StationBytes(st);
  // Each PID's counter runs on from its last packet into its first.
  std::map<int, int> first, last;
  for (size_t i = 0; i + 188 <= ts.size(); i += 188) {
    const uint8_t* p = &ts[i];
    ASSERT_EQ(p[0], 0x47);
    // Null packets have no meaningful counter, and a packet without payload does not advance it.
    if (Pid(p) == 0x1FFF || !(p[3] & 0x10)) continue;
    // emplace keeps the first value for a PID, while the assignment below overwrites until the
    // last one stays.
    first.emplace(Pid(p), p[3] & 0x0F);
    last[Pid(p)] = p[3] & 0x0F;
  }
  // The counter has four bits, so a last value of 15 has to be followed by a first value of 0.
  for (const auto& [pid, cc] : first) EXPECT_EQ(cc, (last[pid] + 1) & 0x0F) << "PID " << pid;

  // ffmpeg through the join of two loops; the same with one audio packet lost at the join
  // shows that its check reads the packets.
  zeph::test::TempDir dir;
  Bytes twice = ts;
  twice.insert(twice.end(), ts.begin(), ts.end());
  Bytes broken = ts;
  // Offset of the first audio packet with payload. The broken stream is one whole loop and then a
  // second without this packet, so the next audio counter after the join is one too high.
  size_t drop = 0;
  while (Pid(&ts[drop]) != 0x112 || !(ts[drop + 3] & 0x10)) drop += 188;
  broken.insert(broken.end(), ts.begin(), ts.begin() + drop);
  broken.insert(broken.end(), ts.begin() + drop + 188, ts.end());
  zeph::test::write_file(dir / "twice.ts", twice);
  zeph::test::write_file(dir / "broken.ts", broken);
  auto continuityErrors = [](const fs::path& path) {
    // ffmpeg writes the continuity message at debug level, on the error output; the null muxer
    // throws the decoded result away.
    const auto r = zeph::test::run({"ffmpeg", "-v", "debug", "-i", path.string(), "-map", "0:v",
                                    "-map", "0:a", "-f", "null", "-"});
    int n = 0;
    for (size_t at = r.err.find("Continuity check failed"); at != std::string::npos;
         at = r.err.find("Continuity check failed", at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(continuityErrors(dir / "twice.ts"), 0);
  EXPECT_GT(continuityErrors(dir / "broken.ts"), 0);
}

}  // namespace

#undef REQUIRE_REFERENCES
