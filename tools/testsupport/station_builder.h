// Broadcast stations for the simulated tuner stick: one transport stream per station with
// MPEG-2 video of a solid colour and AAC sound from ffmpeg, and its SI from the repository's
// generator (tools/tsgen): PAT, NIT with the stream's name, remote-control key and service
// list, SDT with the service's name, PMT with component tags, present and following events, TOT
// and BIT. Files are made once and kept in the test cache.
//
//   zeph::test::StationSpec s;
//   s.frequency = 521142857;
//   s.transportStreamId = 32736;
//   s.serviceId = 1024;
//   s.serviceName = "総合";
//   tunerSim->setStationFile(s.frequency, zeph::test::buildStation(s).string());
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zeph::test {

// A date and time of the broadcast (Japan time): year, month, day, hour, minute, second.
using BroadcastTime = std::array<int, 6>;

struct StationEvent {
  uint16_t eventId = 0;
  BroadcastTime start = {2026, 12, 15, 10, 0, 0};
  std::array<int, 3> duration = {1, 0, 0};  // hours, minutes, seconds
  std::string name = "EVENT";  // short event name (Japanese as ARIB text, "hex:..." its bytes)
  std::string text = "T";
  // Extended event items (description, text), each broadcast as ARIB text when not ASCII.
  std::vector<std::array<std::string, 2>> items = {};
  // Content bytes (content_nibble_level_1 << 4 | level 2), in order; none: no content descriptor.
  std::vector<uint8_t> genres = {};
};

// A further television service of the stream: listed in the PAT (with a PMT of the main
// service's streams), the NIT and the SDT.
struct StationService {
  uint16_t serviceId = 0;
  std::string serviceName;
};

struct StationSpec {
  uint32_t frequency = 0;  // Hz; where the stick plays it (not written into the stream)
  uint16_t transportStreamId = 0;
  uint16_t originalNetworkId = 0;  // 0: the transport stream id (also the NIT's network id)
  uint16_t serviceId = 0;
  uint8_t serviceType = 1;  // digital television
  std::string serviceName;  // UTF-8, broadcast as ARIB text
  std::string providerName = "P";
  std::string tsName = "TS";  // the NIT's transport-stream name
  uint8_t remoteControlKeyId = 5;
  // A one-segment (partial reception) service beside the main one, 0 for none: listed in the
  // PAT, NIT and SDT with a PMT of its own (H.264 and AAC streams that carry no data).
  uint16_t oneSegServiceId = 0;
  std::string oneSegServiceName;
  // The one-segment service carries pictures (H.264, 320x180 at 15 fps) and sound of its own,
  // its PCR on the video.
  bool oneSegMedia = false;
  std::string colour = "black";  // an ffmpeg colour name
  // The main picture tells its time in grey levels (luma, 30 frames a second): 20 + 16 x its tens
  // of seconds in the left third, 20 + 16 x the units in the middle third, 20 + 7 x its frame
  // within the second in the right third.
  bool clockPicture = false;
  // The main picture's display aspect as ffmpeg's setdar takes it ("16/9"); empty: square pixels.
  std::string aspect;
  int toneHz = 1000;           // the main service's sine tone
  int oneSegToneHz = 1000;     // the one-segment service's (with oneSegMedia)
  int seconds = 8;             // the file's length; the stick loops it
  uint64_t bitRate = 2000000;  // bits per second of the multiplex
  // The present and following events of the service's EIT (an empty list: no EIT).
  std::vector<StationEvent> events = {StationEvent{100, {2026, 12, 15, 10, 0, 0}, {1, 0, 0}},
                                      StationEvent{101, {2026, 12, 15, 11, 0, 0}, {0, 30, 0}}};
  BroadcastTime tot = {2026, 12, 15, 10, 30, 0};  // the TOT's Japan time
  // The EIT schedule of the main service: eight days of three-hour events from 00:00 of the
  // TOT's day, one in each segment of the two schedule tables (event ids from 1000).
  bool schedule = false;
  // The schedule's events in place of those: each in the three-hour segment of its start (events
  // outside the eight days are left out).
  std::vector<StationEvent> scheduleEvents;
  std::vector<StationService> otherServices;
  // More EIT sections, each a JSON object of the generator's "eit" kind (any table, service
  // and events), sent on the EIT's PID after the station's own.
  std::vector<std::string> moreEit;

  uint16_t networkId() const { return originalNetworkId ? originalNetworkId : transportStreamId; }
};

// The station's transport stream (in the test cache; the same spec gives the same file).
// Needs ffmpeg and python3; a failure is a test failure (ADD_FAILURE) and an empty path.
std::filesystem::path buildStation(const StationSpec& spec);

// The generator's output for its arguments (`tsgen.py ARGS... -o FILE`), made once and kept.
std::vector<uint8_t> runTsgen(const std::vector<std::string>& args);

}  // namespace zeph::test
