/*
 * Builds a test station's transport stream from a StationSpec in two halves and joins them. The
 * spec becomes a JSON description from which tsgen.py makes the table packets, while ffmpeg
 * encodes a generated picture and tone at the same bit rate and length. merge then sets the table
 * packets into the slots of ffmpeg's own tables and null packets, so the PIDs and ids written on
 * the two sides have to agree. Each stage's file is named by a hash of a key made from its inputs,
 * and a tool that fails is reported as a gtest failure.
 */
#include "station_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "zeph_test.h"

namespace zeph::test {

namespace {

using Bytes = std::vector<uint8_t>;
using nlohmann::json;

// The 13-bit PID spans two bytes: the low five bits of byte 1, then byte 2. The mask takes off the
// three flag bits above it, so 0x5F 0xFF gives 0x1FFF just as 0x1F 0xFF does. p needs at least
// three readable bytes.
uint16_t pidOf(const uint8_t* p) { return uint16_t((p[1] & 0x1F) << 8 | p[2]); }

// Hashes a key into a number that is the same in every run and process, which std::hash does not
// promise, so it can name files kept between runs.
uint64_t fnv1a(const std::string& key) {
  uint64_t h = 1469598103934665603ull;
  // The unsigned char matters: a plain char may be negative for the bytes of Japanese text and
  // would then flip the upper bits of h as well. The product wraps modulo 2^64.
  for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Sixteen digits with leading zeros, so names have one length: 255 gives 00000000000000ff. With
// its closing zero the text takes 17 of the 20 bytes.
std::string hex(uint64_t v) {
  char s[20];
  std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(v));
  return s;
}

// ffmpeg's packets with its PAT, SDT and PMTs left out; the generator's packets take their places
// and those of the null packets, in order.
Bytes merge(const Bytes& av, const Bytes& si) {
  // Every whole packet of av puts exactly one packet into out. The kept packets therefore stay at
  // their byte positions, and the clock references in them still fit the constant bit rate.
  Bytes out;
  // Pointers into si, not copies: si must stay unchanged until the loop ends. Taking them first
  // in, first out keeps the packets of each PID in order, and with them their continuity counters.
  std::vector<const uint8_t*> queue;
  size_t next = 0;
  static const uint8_t kNull[4] = {0x47, 0x1F, 0xFF, 0x10};
  // An incomplete packet at the end of av is left out. Table packets beyond av's length, or still
  // queued when it ends, are left out too.
  for (size_t i = 0; i + 188 <= av.size(); i += 188) {
    // A table packet is queued when av reaches the same index, so it never goes out before its own
    // time, only at it or later. If si has tables at packets 5 and 6 and av's first free slot from
    // there on is packet 9, the first goes out at 9 and the second at the next free slot.
    if (i + 188 <= si.size() && pidOf(&si[i]) != 0x1FFF) queue.push_back(&si[i]);
    const uint8_t* p = &av[i];
    const uint16_t pid = pidOf(p);
    // PIDs 0 and 0x11 are ffmpeg's PAT and SDT. 0x1F0 and 0x1F1 are its PMTs, counted up from
    // -mpegts_pmt_start_pid, the second one being there when a one-segment programme is muxed.
    if (pid != 0x1FFF && pid != 0 && pid != 0x11 && pid != 0x1F0 && pid != 0x1F1) {
      out.insert(out.end(), p, p + 188);
    } else if (next < queue.size()) {
      out.insert(out.end(), queue[next], queue[next] + 188);
      ++next;
    } else {
      // A free slot with no table waiting still has to be filled, or all that follows would move
      // forward: 4 header bytes and 184 of stuffing make the 188.
      out.insert(out.end(), kNull, kNull + 4);
      out.insert(out.end(), 184, 0xFF);
    }
  }
  return out;
}

json timeOf(const BroadcastTime& t) { return json::array({t[0], t[1], t[2], t[3], t[4], t[5]}); }

// The seconds from 00:00 of day's day to t.
int64_t secondsOfDay(const BroadcastTime& day, const BroadcastTime& t) {
  // Both times go through timegm, which reads them as UTC, so the machine's time zone and its
  // clock changes cannot shift the difference. With midnight set, the hour, minute and second stay
  // 0.
  const auto epoch = [](const BroadcastTime& b, bool midnight) {
    std::tm tm{};
    tm.tm_year = b[0] - 1900;
    tm.tm_mon = b[1] - 1;
    tm.tm_mday = b[2];
    if (!midnight) {
      tm.tm_hour = b[3];
      tm.tm_min = b[4];
      tm.tm_sec = b[5];
    }
    return static_cast<int64_t>(timegm(&tm));
  };
  // Negative when t lies before day's midnight, and past 86400 on later days: from a day of the
  // 1st at 21:00 to the 2nd at 01:30 is 91800.
  return epoch(t, false) - epoch(day, true);
}

// The time `seconds` after 00:00 of t's day.
json dayPlus(const BroadcastTime& t, int64_t seconds) {
  std::tm day{};
  day.tm_year = t[0] - 1900;
  day.tm_mon = t[1] - 1;
  day.tm_mday = t[2];
  // Adding to the epoch value lets gmtime_r carry into the next day, month or year: 97200 seconds
  // after the 31st's midnight is 03:00 on the 1st of the next month.
  const time_t at = timegm(&day) + static_cast<time_t>(seconds);
  std::tm out{};
  gmtime_r(&at, &out);
  return json::array(
      {out.tm_year + 1900, out.tm_mon + 1, out.tm_mday, out.tm_hour, out.tm_min, out.tm_sec});
}

// An event's text for the generator: "hex:..." as its bytes, ASCII as it stands, anything else
// (Japanese) as ARIB text.
json eventText(const std::string& text) {
  // Looks for the prefix at position 0 only; the string goes on with its prefix, for the generator
  // to read.
  if (text.rfind("hex:", 0) == 0) return text;
  // One byte of 0x80 or more, as in any UTF-8 character outside ASCII, makes the whole text ARIB
  // text, its ASCII part included.
  for (unsigned char c : text)
    if (c >= 0x80) return {{"kind", "arib_text"}, {"text", text}};
  return text;
}

// An event's short event, and its extended event and content when it has them.
json eventDescriptors(const StationEvent& e) {
  // json::array is spelled out here and below because nlohmann turns a braced list into an object
  // when each element is a pair that begins with a string. Without it, a list of such pairs would
  // silently change its shape.
  json d = json::array({{{"kind", "short_event"},
                         {"language", "jpn"},
                         {"name", eventText(e.name)},
                         {"text", eventText(e.text)}}});
  if (!e.items.empty()) {
    json items = json::array();
    for (const auto& [description, text] : e.items)
      items.push_back(json::array({eventText(description), eventText(text)}));
    d.push_back({{"kind", "extended_event"}, {"items", items}});
  }
  if (!e.genres.empty()) {
    json entries = json::array();
    for (uint8_t g : e.genres) entries.push_back(json::array({g, 0xFF}));
    d.push_back({{"kind", "content"}, {"entries", entries}});
  }
  return d;
}

// The generator's description of the station's tables.
json siDescription(const StationSpec& s) {
  const unsigned ts = s.transportStreamId, network = s.networkId(), sid = s.serviceId;
  // 0 means that the station has no one-segment service; its entries in the PAT, service list and
  // SDT and its PMT are then all left out.
  const unsigned oneSeg = s.oneSegServiceId;
  constexpr unsigned kOneSegPmt = 0x1FC8;
  // Programme 0 points to the NIT on PID 16. 0x1F0 is the PID 496 of the main PMT's stream below.
  json programs = json::array({json::array({0, 16}), json::array({sid, 0x1F0})});
  json listed = json::array({json::array({sid, s.serviceType})});
  json services = json::array(
      {{{"service_id", sid},
        {"eit_present_following_flag", s.events.empty() ? 0 : 1},
        {"eit_schedule_flag", s.schedule ? 1 : 0},
        {"running_status", 4},
        {"descriptors",
         json::array({{{"kind", "service"},
                       {"service_type", s.serviceType},
                       {"provider", s.providerName},
                       {"name", {{"kind", "arib_text"}, {"text", s.serviceName}}}}})}}});
  for (size_t k = 0; k < s.otherServices.size(); ++k) {
    const StationService& other = s.otherServices[k];
    // The PMTs of the other services follow the main one: 0x1F1 for the first, 0x1F2 for the
    // second. The loop that adds their streams counts the same way, and the two must stay in step
    // or the PAT points to PIDs without a PMT.
    programs.push_back(json::array({other.serviceId, 0x1F1 + k}));
    listed.push_back(json::array({other.serviceId, s.serviceType}));
    // The EIT sections built below all carry the main service's id, so only moreEit can bring
    // events for these services; hence the schedule flag follows it.
    services.push_back(
        {{"service_id", other.serviceId},
         {"eit_present_following_flag", 0},
         {"eit_schedule_flag", s.moreEit.empty() ? 0 : 1},
         {"running_status", 4},
         {"descriptors",
          json::array({{{"kind", "service"},
                        {"service_type", s.serviceType},
                        {"provider", s.providerName},
                        {"name", {{"kind", "arib_text"}, {"text", other.serviceName}}}}})}});
  }
  if (oneSeg) {
    programs.push_back(json::array({oneSeg, kOneSegPmt}));
    listed.push_back(json::array({oneSeg, 0xC0}));
    services.push_back(
        {{"service_id", oneSeg},
         {"running_status", 4},
         {"descriptors",
          json::array({{{"kind", "service"},
                        {"service_type", 0xC0},
                        {"provider", s.providerName},
                        {"name", {{"kind", "arib_text"}, {"text", s.oneSegServiceName}}}}})}});
  }
  // The order of the first four streams counts: the PMT copies below take the main PMT as
  // streams[3], after PAT, NIT and SDT.
  json streams = json::array();
  streams.push_back(
      {{"pid", 0},
       {"interval_ms", 100},
       {"sections",
        json::array({{{"kind", "pat"}, {"transport_stream_id", ts}, {"programs", programs}}})}});
  streams.push_back(
      {{"pid", 16},
       {"interval_ms", 100},
       {"sections",
        json::array({{{"kind", "nit"},
                      {"network_id", network},
                      {"transport_streams",
                       json::array({{{"transport_stream_id", ts},
                                     {"original_network_id", network},
                                     {"descriptors",
                                      json::array({{{"kind", "ts_information"},
                                                    {"remote_control_key_id", s.remoteControlKeyId},
                                                    {"ts_name", s.tsName},
                                                    {"transmission_types", json::array()}},
                                                   {{"kind", "service_list"},
                                                    {"services", listed}}})}}})}}})}});
  streams.push_back({{"pid", 17},
                     {"interval_ms", 100},
                     {"sections", json::array({{{"kind", "sdt"},
                                                {"transport_stream_id", ts},
                                                {"original_network_id", network},
                                                {"services", services}}})}});
  // PIDs 273 and 274 are the 0x111 and 0x112 that ffmpeg is given with -streamid for the main
  // picture and sound; a change on one side needs the same on the other. The clock reference is on
  // the picture's PID.
  streams.push_back(
      {{"pid", 496},
       {"interval_ms", 100},
       {"sections",
        json::array(
            {{{"kind", "pmt"},
              {"program_number", sid},
              {"pcr_pid", 273},
              {"streams",
               json::array({{{"stream_type", 2},
                             {"pid", 273},
                             {"descriptors", json::array({{{"kind", "stream_identifier"},
                                                           {"component_tag", 0}}})}},
                            {{"stream_type", 15},
                             {"pid", 274},
                             {"descriptors", json::array({{{"kind", "stream_identifier"},
                                                           {"component_tag", 16}}})}}})}}})}});
  // The other services' PMTs: the main service's streams under their own program numbers.
  for (size_t k = 0; k < s.otherServices.size(); ++k) {
    // A copy, not a reference: setting program_number must not alter the main PMT, and push_back
    // may move the elements of streams.
    json pmt = streams[3]["sections"][0];
    pmt["program_number"] = s.otherServices[k].serviceId;
    streams.push_back({{"pid", 0x1F1 + k}, {"interval_ms", 100}, {"sections", json::array({pmt})}});
  }
  // With oneSegMedia, PIDs 0x181 and 0x183 are those of ffmpeg's second programme, and the PCR is
  // on its video. Without it, the service is still announced in the tables, but ffmpeg makes no
  // packets for these PIDs.
  if (oneSeg)
    streams.push_back(
        {{"pid", kOneSegPmt},
         {"interval_ms", 100},
         {"sections",
          json::array(
              {{{"kind", "pmt"},
                {"program_number", oneSeg},
                {"pcr_pid", s.oneSegMedia ? 0x181 : 0x1FF},
                {"streams",
                 json::array({{{"stream_type", 0x1B},
                               {"pid", 0x181},
                               {"descriptors", json::array({{{"kind", "stream_identifier"},
                                                             {"component_tag", 0x81}}})}},
                              {{"stream_type", 0x0F},
                               {"pid", 0x183},
                               {"descriptors", json::array({{{"kind", "stream_identifier"},
                                                             {"component_tag", 0x83}}})}}})}}})}});
  // Without events there is no stream on PID 18 at all, so schedule, scheduleEvents and moreEit
  // take effect only beside at least one event.
  if (!s.events.empty()) {
    json eits = json::array();
    // Section 0 carries the present event and section 1 the following one. One event gives last =
    // 0 and a single section; from three events on, those after the second are not used.
    const int last = static_cast<int>(std::min<size_t>(s.events.size(), 2)) - 1;
    for (int n = 0; n <= last; ++n) {
      const StationEvent& e = s.events[static_cast<size_t>(n)];
      eits.push_back(
          {{"kind", "eit"},
           {"table_id", 78},
           {"service_id", sid},
           {"transport_stream_id", ts},
           {"original_network_id", network},
           {"section_number", n},
           {"last_section_number", last},
           {"segment_last_section_number", last},
           {"events",
            json::array({{{"event_id", e.eventId},
                          {"start", timeOf(e.start)},
                          {"duration", json::array({e.duration[0], e.duration[1], e.duration[2]})},
                          {"running_status", 4},
                          {"descriptors", eventDescriptors(e)}}})}});
    }
    // The schedule's 64 segments go round in about 1.3 s beside the present and following.
    if (s.schedule) {
      // Each segment's events: the given ones by their start, else one of three hours.
      std::vector<json> segments(64, json::array());
      if (s.scheduleEvents.empty()) {
        // Segment n starts n times 10800 seconds after midnight of the TOT's day, so the 64 events
        // join without gaps over eight days: n = 9 is 03:00 on the second day.
        for (unsigned n = 0; n < 64; ++n)
          segments[n].push_back({{"event_id", 1000 + n},
                                 {"start", dayPlus(s.tot, int64_t{n} * 10800)},
                                 {"duration", json::array({3, 0, 0})},
                                 {"running_status", 0},
                                 {"descriptors", json::array({{{"kind", "short_event"},
                                                               {"language", "jpn"},
                                                               {"name", "SCHEDULE"},
                                                               {"text", "S"}}})}});
      }
      for (const StationEvent& e : s.scheduleEvents) {
        const int64_t from = secondsOfDay(s.tot, e.start);
        // The 64 segments cover 691200 seconds, eight days from midnight of the TOT's day. An
        // event outside them has no segment and is skipped without a message; the check also keeps
        // the index below in range.
        if (from < 0 || from >= int64_t{64} * 10800) continue;
        // The start alone picks the segment, even if the event runs on into the next one: 01:30 on
        // the second day is 91800 seconds, and 91800 / 10800 gives segment 8.
        segments[static_cast<size_t>(from / 10800)].push_back(
            {{"event_id", e.eventId},
             {"start", timeOf(e.start)},
             {"duration", json::array({e.duration[0], e.duration[1], e.duration[2]})},
             {"running_status", 0},
             {"descriptors", eventDescriptors(e)}});
      }
      // A table holds 32 segments of eight section numbers each, and only the first number of a
      // segment is used: n = 40 becomes table 0x51, section 64. Giving the same number as
      // segment_last_section_number tells a receiver that the segment ends there, and 248 is the
      // last segment's section, 31 * 8. Segments without events are sent too, as empty sections.
      for (unsigned n = 0; n < 64; ++n)
        eits.push_back({{"kind", "eit"},
                        {"table_id", 0x50 + n / 32},
                        {"service_id", sid},
                        {"transport_stream_id", ts},
                        {"original_network_id", network},
                        {"section_number", n % 32 * 8},
                        {"last_section_number", 248},
                        {"segment_last_section_number", n % 32 * 8},
                        {"last_table_id", 0x51},
                        {"events", segments[n]}});
    }
    // Each string is one whole section in the generator's JSON form; parse throws on text that is
    // not JSON.
    for (const std::string& more : s.moreEit) eits.push_back(json::parse(more));
    const bool many = s.schedule || !s.moreEit.empty();
    // At 20 ms a section, the 64 of the schedule and two for present and following take 1.32 s a
    // round; at 200 ms they would take over 13 s.
    streams.push_back({{"pid", 18}, {"interval_ms", many ? 20 : 200}, {"sections", eits}});
  }
  // The schedule's segments are counted from the day of this same s.tot, so the station's clock
  // and its schedule agree.
  streams.push_back({{"pid", 20},
                     {"interval_ms", 500},
                     {"sections", json::array({{{"kind", "tot"}, {"jst_time", timeOf(s.tot)}}})}});
  streams.push_back({{"pid", 36},
                     {"interval_ms", 100},
                     {"sections", json::array({{{"kind", "bit"},
                                                {"original_network_id", network},
                                                {"broadcasters", json::array()}}})}});
  // The rate and length have to equal ffmpeg's -muxrate and d=, since merge pairs packets by
  // index: only at equal rates does the same index mean the same time.
  return {{"bitrate", s.bitRate}, {"duration_ms", s.seconds * 1000}, {"streams", streams}};
}

// ffmpeg's picture and sound for the station, with its service and stream ids.
fs::path pictureAndSound(const StationSpec& s) {
  // The key holds ids, rate, length and look but no table texts or events, so stations that differ
  // only in those share one encoded file.
  const std::string sid = std::to_string(s.serviceId), ts = std::to_string(s.transportStreamId),
                    network = std::to_string(s.networkId()), rate = std::to_string(s.bitRate),
                    seconds = std::to_string(s.seconds);
  // Both are needed: a service id without oneSegMedia gives tables only, and the single-programme
  // command runs.
  const bool oneSeg = s.oneSegMedia && s.oneSegServiceId;
  const std::string tone = std::to_string(s.toneHz), oneSegTone = std::to_string(s.oneSegToneHz);
  std::string key = s.colour + "/" + sid + "/" + ts + "/" + network + "/" + rate + "/" + seconds +
                    (oneSeg ? "/" + std::to_string(s.oneSegServiceId) : "");
  // A tone enters the key only when it is not 1000 Hz, so a key without one stands for 1000 Hz.
  if (s.toneHz != 1000) key += "/tone" + tone;
  if (oneSeg && s.oneSegToneHz != 1000) key += "/onesegtone" + oneSegTone;
  // The colour, or grey levels that tell the picture's time (tens of seconds, seconds and frame
  // in its three thirds).
  std::string picture = "color=c=" + s.colour + ":s=320x240:r=30:d=" + seconds;
  // Frame N = 754, at 25 s and 4 frames, gives luma 20 + 16 * 2 = 52 on the left, 20 + 16 * 5 =
  // 100 in the middle and 20 + 7 * 4 = 48 on the right. The left third fits into eight bits up to
  // 149 s, where it is 244. geq replaces the colour source's picture entirely, but the colour
  // stays in the key.
  if (s.clockPicture) {
    key += "/clock";
    picture +=
        ",format=yuv420p,geq=lum='if(lt(X,W/3),20+16*floor(N/300),if(lt(X,2*W/3),"
        "20+16*mod(floor(N/30),10),20+7*mod(N,30)))':cb=128:cr=128";
  }
  // setdar changes the display ratio the stream declares, not its 320x240 pixels, which would
  // otherwise show as 4:3.
  if (!s.aspect.empty()) {
    key += "/aspect" + s.aspect;
    picture += ",setdar=" + s.aspect;
  }
  return cached("station-av-" + hex(fnv1a(key)) + ".ts", [&](const fs::path& out) {
    // The order of the -map options numbers the output streams 0 to 3: main video, main sound,
    // one-segment video, one-segment sound. The st= and -streamid numbers refer to that order, so
    // moving a -map would put streams under the wrong programme and PID. Both videos come from
    // input 0; the sounds have a tone each.
    if (oneSeg) {
      // Two programmes: the main service's MPEG-2 and AAC, and the one-segment service's H.264
      // and AAC, each with the PCR on its video.
      const auto r = run({"ffmpeg",
                          "-nostdin",
                          "-v",
                          "error",
                          "-y",
                          "-f",
                          "lavfi",
                          "-i",
                          picture,
                          "-f",
                          "lavfi",
                          "-i",
                          "sine=f=" + tone + ":r=48000:d=" + seconds,
                          "-f",
                          "lavfi",
                          "-i",
                          "sine=f=" + oneSegTone + ":r=48000:d=" + seconds,
                          "-map",
                          "0:v",
                          "-map",
                          "1:a",
                          "-map",
                          "0:v",
                          "-map",
                          "2:a",
                          "-c:v:0",
                          "mpeg2video",
                          "-b:v:0",
                          "800k",
                          "-g:v:0",
                          "15",
                          "-c:v:1",
                          "libx264",
                          "-profile:v:1",
                          "baseline",
                          "-s:v:1",
                          "320x180",
                          "-r:v:1",
                          "15",
                          "-b:v:1",
                          "200k",
                          "-g:v:1",
                          "15",
                          "-pix_fmt:v:1",
                          "yuv420p",
                          "-c:a",
                          "aac",
                          "-b:a",
                          "64k",
                          "-aac_pns",
                          "0",
                          "-program",
                          "program_num=" + sid + ":st=0:st=1",
                          "-program",
                          "program_num=" + std::to_string(s.oneSegServiceId) + ":st=2:st=3",
                          "-muxrate",
                          rate,
                          "-mpegts_transport_stream_id",
                          ts,
                          "-mpegts_original_network_id",
                          network,
                          "-mpegts_pmt_start_pid",
                          "0x1f0",
                          "-streamid",
                          "0:0x111",
                          "-streamid",
                          "1:0x112",
                          "-streamid",
                          "2:0x181",
                          "-streamid",
                          "3:0x183",
                          "-f",
                          "mpegts",
                          out.string()});
      // ADD_FAILURE marks the running test as failed but does not throw, so the function goes on
      // to its return.
      if (r.status != 0) ADD_FAILURE() << "ffmpeg: " << r.err;
      return;
    }
    // -muxrate makes the stream constant in rate, which ffmpeg reaches by adding null packets.
    // Those are the slots merge needs for the tables, so the rate must leave room above the 800k
    // video and 64k sound.
    const auto r = run({"ffmpeg",
                        "-nostdin",
                        "-v",
                        "error",
                        "-y",
                        "-f",
                        "lavfi",
                        "-i",
                        picture,
                        "-f",
                        "lavfi",
                        "-i",
                        "sine=f=" + tone + ":r=48000:d=" + seconds,
                        "-c:v",
                        "mpeg2video",
                        "-b:v",
                        "800k",
                        "-g",
                        "15",
                        "-c:a",
                        "aac",
                        "-b:a",
                        "64k",
                        "-aac_pns",
                        "0",
                        "-muxrate",
                        rate,
                        "-mpegts_service_id",
                        sid,
                        "-mpegts_transport_stream_id",
                        ts,
                        "-mpegts_original_network_id",
                        network,
                        "-mpegts_pmt_start_pid",
                        "0x1f0",
                        "-streamid",
                        "0:0x111",
                        "-streamid",
                        "1:0x112",
                        "-f",
                        "mpegts",
                        out.string()});
    if (r.status != 0) ADD_FAILURE() << "ffmpeg: " << r.err;
  });
}

}  // namespace

// Runs the generator script with args and returns the bytes of the file it wrote. -o is added
// after args, so callers must not pass their own.
std::vector<uint8_t> runTsgen(const std::vector<std::string>& args) {
  std::string key;
  // The separator after each argument keeps lists apart that would join to the same text, such as
  // "ab", "c" and "a", "bc".
  for (const auto& a : args) key += a + '\x1f';
  const fs::path path = cached("tsgen-run-" + hex(fnv1a(key)) + ".bin", [&](const fs::path& out) {
    std::vector<std::string> argv = {"python3",
                                     (source_dir() / "tools" / "tsgen" / "tsgen.py").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-o", out.string()});
    const auto r = run(argv);
    if (r.status != 0) ADD_FAILURE() << "tsgen: " << r.err;
  });
  return read_file(path);
}

// Returns the path of the finished stream, or an empty path after an exception in the stages
// inside the try; plugInStations takes an empty path as the sign to give up.
fs::path buildStation(const StationSpec& spec) {
  const std::string description = siDescription(spec).dump();
  // The description already tells ids, names, events, rate and length apart. Colour, tones and the
  // clock picture do not show in the tables, so they are added by hand.
  std::string key = description + "/" + spec.colour;
  if (spec.toneHz != 1000 || spec.oneSegToneHz != 1000)
    key += "/" + std::to_string(spec.toneHz) + "/" + std::to_string(spec.oneSegToneHz);
  if (spec.clockPicture) key += "/clock";
  try {
    // The table packets and ffmpeg's output come through cached files of their own, so a new
    // station file can reuse either half.
    return cached("station-" + hex(fnv1a(key)) + ".ts", [&](const fs::path& out) {
      const Bytes si = runTsgen({"mux", description});
      const Bytes av = read_file(pictureAndSound(spec));
      write_file(out, merge(av, si));
    });
  } catch (const std::exception& e) {
    ADD_FAILURE() << "station " << spec.serviceId << ": " << e.what();
    return {};
  }
}

}  // namespace zeph::test
