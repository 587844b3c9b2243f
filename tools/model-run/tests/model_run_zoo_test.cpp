// Every shape of station the receiver meets (tools/tsgen/station_zoo.py), through the whole
// stack on the simulated stick at each station's rate: each service of a shape is scanned,
// played live, recorded for 30 s through the facade, read by ffprobe (its streams, its PAT,
// PMT, SDT and events, its length against the time recorded), listed with that length, played:
// sought to its middle (the position within 1 s, the picture drawn against ffmpeg's picture at
// that position), stopped at 40 % and played again from there (a picture within 1 s of it);
// then protected (its deletion refused, the files kept) and deleted (the files gone). The
// services of a shape run at once, each in a model-run of its own. Faults of the application
// known and not yet mended are marked per cell: such a check prints KNOWN while it fails and
// fails once it passes, so that the mark goes with the mend. Beside the zoo, two recordings
// back to back of each service of a station as make_station.py makes it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "tools/testsupport/json_lines.h"
#include "tools/testsupport/zeph_test.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zeph::test::run;

constexpr double kRecordSeconds = 30;
// The resume point: the playback display keeps one only more than 15 s before the end, and its
// seek bar reaches no further than that, so 70 % of 30 s would start again from the beginning.
// At 30 % the stop has 6 s to come before that limit (a loaded machine's took 4.6 s at 40 %).
constexpr double kStopFraction = 0.3;

// A known fault: the cells it touches (shape, service id or 0 for all of the shape's, check).
struct Known {
  const char* shape;
  unsigned service;
  const char* check;
  const char* fault;
};
// None at present.
const std::vector<Known> kKnown = {};

const Known* knownFault(const std::string& shape, unsigned service, const std::string& check) {
  for (const Known& k : kKnown)
    if (shape == k.shape && (k.service == 0 || k.service == service) && check == k.check) return &k;
  return nullptr;
}

struct Shape {
  std::string name;
  json desc;
  fs::path stream;
};

Shape zooShape(const std::string& name) {
  const std::string script = (zeph::test::source_dir() / "tools/tsgen/station_zoo.py").string();
  Shape s{name, {}, {}};
  const auto described = run({"python3", script, "--describe", name});
  if (described.status != 0) {
    ADD_FAILURE() << described.err;
    return s;
  }
  s.desc = json::parse(described.out);
  s.stream =
      zeph::test::cached("zoo-" + name + "-" + s.desc["generator"].get<std::string>() + ".ts",
                         [&](const fs::path& out) {
                           const auto made = run({"python3", script, name, out.string()});
                           if (made.status != 0)
                             throw std::runtime_error("station_zoo.py " + name + ": " + made.err);
                         });
  return s;
}

struct ToolRun {
  std::vector<json> lines;
  int status = -1;
  double cpuSeconds = 0;  // the process's processor time
  json result(const std::string& command, size_t nth = 0) const {
    for (const auto& l : lines)
      if (l.value("command", "") == command && nth-- == 0) return l["result"];
    return json();
  }
  const json* named(const std::string& name, size_t nth = 0) const {
    for (const auto& l : lines)
      if (l.value("name", "") == name && nth-- == 0) return &l;
    return nullptr;
  }
};

// model-run in the background with the cell's folders; its process id.
pid_t spawnModelRun(const fs::path& dir, const Shape& shape,
                    const std::vector<std::string>& commands, const std::string& name) {
  std::vector<std::string> argv = {
      ZEPH_TOOL_MODEL_RUN,
      "--station",
      std::to_string(shape.desc["frequency"].get<int64_t>()) + "=" + shape.stream.string(),
      "--record-dir",
      (dir / "rec").string(),
      "--bit-rate",
      std::to_string(shape.desc["bitrate"].get<int64_t>())};
  argv.insert(argv.end(), commands.begin(), commands.end());
  const auto env = zeph::test::environment_with(
      {"XDG_DATA_HOME=" + (dir / "data").string(), "XDG_CONFIG_HOME=" + (dir / "config").string()});
  return zeph::test::spawn(argv, env, (dir / (name + ".jsonl")).string(),
                           (dir / (name + ".err")).string());
}

ToolRun finished(const fs::path& dir, pid_t pid, const std::string& name) {
  ToolRun r;
  int status = 0;
  rusage usage{};
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  r.lines = zeph::test::jsonLines(zeph::test::read_text(dir / (name + ".jsonl")));
  return r;
}

// ---- the recording as independent programs read it

// Every section that begins in a packet of the file: (PID, section bytes within the packet).
struct Tables {
  std::map<unsigned, unsigned> patPmt;  // programme -> PMT PID
  std::set<unsigned> pmtPrograms, sdtServices, eitServices;
};

Tables tablesOf(const std::vector<uint8_t>& ts, unsigned pmtPid) {
  Tables t;
  for (size_t i = 0; i + 188 <= ts.size(); i += 188) {
    const uint8_t* p = ts.data() + i;
    if (p[0] != 0x47 || !(p[1] & 0x40) || !(p[3] & 0x10)) continue;
    const unsigned pid = unsigned(p[1] & 0x1F) << 8 | p[2];
    size_t at = 4 + ((p[3] & 0x20) ? 1 + p[4] : 0);
    if (at >= 188) continue;
    at += 1 + p[at];
    if (at + 8 > 188) continue;
    const uint8_t* s = p + at;
    const size_t length = std::min<size_t>(3 + ((s[1] & 0x0F) << 8 | s[2]), 188 - at);
    const unsigned ext = unsigned(s[3]) << 8 | s[4];
    if (pid == 0 && s[0] == 0x00) {
      for (size_t e = 8; e + 4 <= length - 4; e += 4)
        t.patPmt[unsigned(s[e]) << 8 | s[e + 1]] = unsigned(s[e + 2] & 0x1F) << 8 | s[e + 3];
    } else if (pid == pmtPid && s[0] == 0x02) {
      t.pmtPrograms.insert(ext);
    } else if (pid == 0x11 && s[0] == 0x42) {
      for (size_t e = 11; e + 5 <= length - 4;) {
        t.sdtServices.insert(unsigned(s[e]) << 8 | s[e + 1]);
        e += 5 + ((s[e + 3] & 0x0F) << 8 | s[e + 4]);
      }
    } else if ((pid == 0x12 || pid == 0x27) && s[0] == 0x4E) {
      t.eitServices.insert(ext);
    }
  }
  return t;
}

double probeNumber(const fs::path& file, unsigned sid, const std::vector<std::string>& what) {
  std::vector<std::string> argv = {"ffprobe", "-v", "error", "-select_streams",
                                   "p:" + std::to_string(sid) + ":v"};
  argv.insert(argv.end(), what.begin(), what.end());
  argv.insert(argv.end(), {"-of", "csv=p=0", file.string()});
  const auto r = run(argv);
  return r.status == 0 ? std::strtod(r.out.c_str(), nullptr) : -1;
}

// The times of the pictures ffmpeg decodes, in order, from the stream's start, taken across
// clock jumps as the pictures' count gives them.
std::vector<double> pictureTimes(const fs::path& file, unsigned sid, double fps) {
  const auto r =
      run({"ffprobe", "-v", "error", "-select_streams", "p:" + std::to_string(sid) + ":v",
           "-show_entries", "frame=pts_time", "-of", "csv=p=0", file.string()});
  std::vector<double> raw;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line != "N/A") raw.push_back(std::strtod(line.c_str(), nullptr));
  const double start = probeNumber(file, sid, {"-show_entries", "stream=start_time"});
  std::vector<double> out;
  for (size_t k = 0; k < raw.size(); ++k) {
    if (k == 0) {
      out.push_back(raw[0] - start);
      continue;
    }
    const double step = raw[k] - raw[k - 1];
    out.push_back(out.back() + (step > 0 && step < 1 ? step : 1 / fps));
  }
  return out;
}

struct Ppm {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

Ppm readPpm(const fs::path& path) {
  Ppm p;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int max = 0;
  in >> magic >> p.width >> p.height >> max;
  in.get();
  if (magic != "P6" || p.width <= 0 || p.height <= 0 || max != 255) return {};
  p.rgb.resize(size_t(p.width) * p.height * 3);
  if (!in.read(reinterpret_cast<char*>(p.rgb.data()), std::streamsize(p.rgb.size()))) return {};
  return p;
}

// The picture number a picture's bar code tells (16 blocks across the top quarter, most
// significant bit left, white for 1), or -1 when the band is not a bar code.
int barCode(const std::vector<uint8_t>& rgb, int width, int height) {
  if (width < 16 || height < 4 || rgb.size() < size_t(width) * height * 3) return -1;
  const int y = height / 8;
  int n = 0;
  for (int bit = 0; bit < 16; ++bit) {
    const int x = (2 * bit + 1) * width / 32;
    const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
    const int level = (p[0] + p[1] + p[2]) / 3;
    if (level > 64 && level < 192) return -1;
    n = n << 1 | (level >= 192);
  }
  return n;
}

double psnr(const std::vector<uint8_t>& a, const uint8_t* b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  const double mse = sum / double(a.size());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The drawn picture against ffmpeg's pictures at the position (those within 0.25 s of it, as
// ffmpeg draws them at the drawn size: the top field where the player drew half the height):
// the best PSNR and that picture's offset from the nearest; where none matches, the pictures'
// numbers (drawn, and ffmpeg's nearest) in detail.
std::pair<double, int> comparePicture(const fs::path& file, const json& service,
                                      const std::vector<double>& times, double position,
                                      const fs::path& drawn, const fs::path& work,
                                      std::string* detail) {
  const Ppm ppm = readPpm(drawn);
  if (ppm.rgb.empty() || times.empty()) return {0, 0};
  size_t nearest = 0;
  for (size_t k = 1; k < times.size(); ++k)
    if (std::abs(times[k] - position) < std::abs(times[nearest] - position)) nearest = k;
  // A paused player shows the picture presented last, which may lie a few pictures before the
  // position read (up to 4 seen); 0.25 s, as the playback test allows.
  const size_t reach = size_t(std::ceil(0.25 * service["fps"].get<double>()));
  const size_t first = nearest > reach ? nearest - reach : 0;
  const int height = service["height"];
  std::string filter =
      "select=between(n\\," + std::to_string(first) + "\\," + std::to_string(nearest + reach) + ")";
  if (ppm.height * 2 == height) filter += ",field=top";
  filter += ",scale=" + std::to_string(ppm.width) + ":" + std::to_string(ppm.height) +
            ":flags=area,format=rgb24";
  const fs::path raw = work / (drawn.stem().string() + ".ref.rgb");
  const auto r = run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file.string(), "-map",
                      "0:p:" + std::to_string(service["sid"].get<unsigned>()) + ":v", "-fps_mode",
                      "passthrough", "-vf", filter, "-frames:v", std::to_string(2 * reach + 1),
                      "-f", "rawvideo", raw.string()});
  if (r.status != 0) {
    ADD_FAILURE() << r.err;
    return {0, 0};
  }
  const auto ref = zeph::test::read_file(raw);
  double best = 0;
  int offset = 0;
  for (size_t k = 0; (k + 1) * ppm.rgb.size() <= ref.size(); ++k) {
    const double q = psnr(ppm.rgb, ref.data() + k * ppm.rgb.size());
    if (q > best) {
      best = q;
      offset = int(first + k) - int(nearest);
    }
  }
  const size_t at = (nearest - first) * ppm.rgb.size();
  if (detail && at + ppm.rgb.size() <= ref.size()) {
    const std::vector<uint8_t> nearestRef(ref.begin() + long(at),
                                          ref.begin() + long(at + ppm.rgb.size()));
    *detail = "picture " + std::to_string(barCode(ppm.rgb, ppm.width, ppm.height)) +
              " drawn, ffmpeg's " + std::to_string(barCode(nearestRef, ppm.width, ppm.height)) +
              " at the position";
  }
  return {best, offset};
}

size_t filesOf(const fs::path& folder, int64_t index) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    n += e.path().filename().string().rfind("rec" + std::to_string(index) + ".", 0) == 0;
  return n;
}

// One cell: a service of a shape, its runs and what was measured.
struct Cell {
  const Shape* shape = nullptr;
  json service;
  fs::path dir;
  pid_t pid = -1;
  ToolRun recorded, protectedRun, removed;
  std::vector<std::string> failures, known, mended;
  std::map<std::string, std::string> measured;

  unsigned sid() const { return service["sid"].get<unsigned>(); }
  std::string label() const { return shape->name + "/" + std::to_string(sid()); }
  // A check of the cell against the known faults: a known fault that fails is noted, one that
  // passes is a failure (its mark must go), any other failure is a failure.
  void check(const std::string& what, bool ok, const std::string& detail) {
    const Known* k = knownFault(shape->name, sid(), what);
    if (k && !ok) known.push_back(what + " (" + k->fault + "): " + detail);
    if (k && ok) mended.push_back(what + " passes now: remove its mark (" + k->fault + ")");
    if (!k && !ok) failures.push_back(what + ": " + detail);
  }
};

std::string fixed(double v, int digits = 2) {
  char s[32];
  std::snprintf(s, sizeof s, "%.*f", digits, v);
  return s;
}

// The first run of a cell: scanned, played live, recorded, played back. A shape with a schedule
// runs at its first TOT's time, its present event and guide read after a minute at most.
std::vector<std::string> recordAndPlay(const Shape& shape, const json& service) {
  const std::string onid = std::to_string(shape.desc["network_id"].get<unsigned>());
  const std::string sid = std::to_string(service["sid"].get<unsigned>());
  const std::string record = "+" + fixed(kRecordSeconds, 0);
  const bool schedule = shape.desc.value("schedule", false);
  std::vector<std::string> out;
  if (schedule) out = {"--now", shape.desc["tot"].get<std::string>()};
  const std::vector<std::string> live = {
      "start", "scanlist", "1", "23", "play", onid, sid, "await", "kFIRST_FRAME_DISPLAYED", "30"};
  out.insert(out.end(), live.begin(), live.end());
  if (schedule) out.insert(out.end(), {"event", "tot", "wait-guide", "60", "guide", onid, sid});
  const std::vector<std::string> rest = {
      // The recording, through the facade, named after the present event.
      "record", "--stop-date", record, "--epg", "await",
      "RecorderControllerDidStopRecordingNotification", "60", "contents",
      // Played: pictures come, then the middle: where it moves on from, and, paused a little
      // later, the picture drawn there.
      "playrec", "last", "until-position", "+1", "20", "drag", "0.5", "until-position", "+0.05",
      "20", "until-position", "+0.6", "20", "pause", "position", "frame", "middle.ppm", "position",
      "resume",
      // Stopped past the resume point and played again from it, likewise.
      "drag", fixed(kStopFraction), "until-position", "+1", "20", "position", "playrec-stop",
      "deselect", "playrec", "last", "until-position", "+0.05", "20", "until-position", "+0.6",
      "20", "pause", "position", "frame", "again.ppm", "position", "deselect", "stop"};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// The present event, every programme of the schedule in the guide's days (its name, start and
// length as broadcast, once), and the recording named after the present event.
void checkSchedule(Cell& c, const json& content) {
  const ToolRun& r = c.recorded;
  const int64_t tot = c.shape->desc["tot_epoch"];
  std::string present;
  for (const auto& e : c.service["events"])
    if (e["epoch"].get<int64_t>() <= tot &&
        tot < e["epoch"].get<int64_t>() + e["seconds"].get<int64_t>())
      present = e["name"];
  const json event = r.result("event");
  c.check("event-name", event.value("eventName", "") == present,
          "present event " + event.dump() + ", broadcast " + present);
  c.check("recording-name", content.value("programName", "") == present,
          "recording named " + content.value("programName", "") + ", broadcast " + present);
  std::vector<json> items;
  for (const auto& l : r.lines)
    if (l.value("command", "") == "guide")
      for (const auto& item : l["result"]["items"])
        if (item.value("exist", false)) items.push_back(item);
  std::string missing;
  for (const auto& e : c.service["events"]) {
    size_t found = 0;
    for (const auto& item : items)
      found += item.value("eventName", "") == e["name"] &&
               item["startTime"]["date"].get<double>() == e["epoch"].get<double>() &&
               item["duration"] == e["seconds"];
    if (found != 1)
      missing += e["name"].get<std::string>() + " at " + e["start"].get<std::string>() + " (" +
                 std::to_string(found) + " times), ";
  }
  c.measured["guide"] = std::to_string(items.size()) + " programmes";
  // The TOT the model holds: one of the loop's (it counts the seconds from the shape's first),
  // as an instant.
  const json tots = r.result("tot");
  const int64_t latest = tots.is_array() && !tots.empty() ? tots[0].get<int64_t>() : 0;
  c.measured["tot"] = std::to_string(latest - tot) + " s from the first";
  c.check("tot",
          latest >= tot && latest < tot + int64_t(c.shape->desc["seconds"].get<double>()) + 1,
          "the model's TOT " + tots.dump() + ", the stream's from " + std::to_string(tot));
  c.check("guide", missing.empty(), "not listed once as broadcast: " + missing);
}

// Seconds of stream the simulated stick held back between two of model-run's notification
// lines (its pipe full or its thread late: the machine starved it).
// Playing moved on from within 1 s of `where`: the read that saw it move came "gap" seconds
// after the last that had not, and the position may have run on that long unseen (a loaded
// machine reads late).
bool movedOnNear(const json& until, double where) {
  const double at = until.value("currentTime", -1.0), gap = until.value("gap", 0.0);
  return !until.value("timeOut", false) && at >= where - 1 && at - gap <= where + 1;
}

double heldBackBetween(const json& from, const json& to) {
  return to.value("heldBack", 0.0) - from.value("heldBack", 0.0);
}

void checkCell(Cell& c) {
  const ToolRun& r = c.recorded;
  const json& s = c.service;
  const double fps = s["fps"];
  c.check("run", r.status == 0, "model-run exited with " + std::to_string(r.status));
  c.check("record", r.result("record") == 0, "record answered " + r.result("record").dump());
  const json* started = r.named("RecorderControllerDidStartRecordingNotification");
  const json* stopped = r.named("RecorderControllerDidStopRecordingNotification");
  if (!started || !stopped) {
    c.check("record", false, "no start and stop of the recording");
    return;
  }
  // Live and while recording, the service is on the air: no "not on the air" (E203) shown.
  std::string shown;
  for (const auto& l : r.lines)
    if (l.value("name", "") == "HollisInformation::CAUTION" &&
        l["userInfo"].value("MainCode", 0) == 0xE203 && l["userInfo"].value("Action", -1) == 0 &&
        l.value("time", 0.0) <= (*stopped)["time"].get<double>())
      shown += fixed(l.value("time", 0.0) - (*started)["time"].get<double>(), 1) + " s, ";
  c.check("on-air", shown.empty(), "E203 shown at " + shown + "from the recording's start");
  c.check("record-stop", !(*stopped)["userInfo"].contains("error"),
          "the recording stopped with " + (*stopped)["userInfo"].dump());
  const double wall = (*stopped)["time"].get<double>() - (*started)["time"].get<double>();
  // The stream time the stick held back meanwhile (a starved machine) was never broadcast to it.
  const double heldBack = heldBackBetween(*started, *stopped);
  const json contents = r.result("contents");
  if (!contents.is_array() || contents.size() != 1) {
    c.check("library", false, "contents " + contents.dump());
    return;
  }
  const json& content = contents[0];
  const int64_t index = content["programIndex"];
  const fs::path folder = content.value("path", "");
  const fs::path file = folder / ("rec" + std::to_string(index) + ".bin");
  c.measured["wall"] = fixed(wall);
  if (heldBack > 0) c.measured["held back"] = fixed(heldBack);
  c.measured["cpu"] = fixed(r.cpuSeconds, 1);
  c.measured["size"] = std::to_string(content["fileSize"].get<int64_t>() / 1024) + " KiB";
  const bool oneseg = s["kind"] == "oneseg";
  c.check("profile", content["profile"] == (oneseg ? 3 : 4098),
          "profile " + content["profile"].dump());
  if (!fs::exists(file) || fs::file_size(file) == 0) {
    c.check("file", false, file.string() + " missing or empty");
    return;
  }

  // ffprobe: the service with its streams.
  const auto probed =
      run({"ffprobe", "-v", "error", "-of", "json", "-show_programs", file.string()});
  std::set<std::string> streams;
  const json programs = probed.status == 0 ? json::parse(probed.out)["programs"] : json::array();
  for (const auto& p : programs)
    if (p["program_id"] == c.sid())
      for (const auto& st : p["streams"])
        streams.insert(
            st.value("id", "") + " " + st.value("codec_name", "") +
            (st.contains("channels") ? "/" + std::to_string(st["channels"].get<int>()) : ""));
  char video[16], audio[16];
  std::snprintf(video, sizeof video, "0x%x", s["video_pid"].get<unsigned>());
  std::snprintf(audio, sizeof audio, "0x%x", s["audio_pid"].get<unsigned>());
  const std::set<std::string> wanted = {
      std::string(video) + (oneseg ? " h264" : " mpeg2video"),
      std::string(audio) + " aac/" + (s["audio"] == "5.1" ? "6" : "2")};
  std::string got;
  for (const auto& x : streams) got += x + ", ";
  c.check("streams", streams == wanted,
          "ffprobe's programme " + std::to_string(c.sid()) + ": " + got);
  const Tables t = tablesOf(zeph::test::read_file(file), s["pmt_pid"]);
  c.check("tables",
          t.patPmt.count(c.sid()) && t.patPmt.at(c.sid()) == s["pmt_pid"] &&
              t.pmtPrograms.count(c.sid()) && t.sdtServices.count(c.sid()) &&
              t.eitServices.count(c.sid()),
          "PAT " + std::to_string(t.patPmt.count(c.sid())) + ", PMT " +
              std::to_string(t.pmtPrograms.count(c.sid())) + ", SDT " +
              std::to_string(t.sdtServices.count(c.sid())) + ", EIT " +
              std::to_string(t.eitServices.count(c.sid())));
  const double packets =
      probeNumber(file, c.sid(), {"-count_packets", "-show_entries", "stream=nb_read_packets"});
  const double probedSeconds = packets / fps;
  c.measured["ffprobe"] = fixed(probedSeconds);
  c.measured["library"] = fixed(content["duration"].get<double>());
  c.check("duration", std::abs(probedSeconds - (wall - heldBack)) <= 1,
          "ffprobe " + fixed(probedSeconds) + " s for " + fixed(wall) + " s recorded, " +
              fixed(heldBack) + " s of it held back by the stick");
  c.check("library-duration", std::abs(content["duration"].get<double>() - probedSeconds) <= 1,
          "library " + fixed(content["duration"].get<double>()) + " s, ffprobe " +
              fixed(probedSeconds) + " s");

  if (c.shape->desc.value("schedule", false)) checkSchedule(c, content);

  // Played: the middle.
  const json play = r.result("playrec");
  c.check("play", play.value("err", -1) == 0, "playrec " + play.dump());
  const double length = play.value("duration", 0.0);
  const std::vector<double> times = pictureTimes(file, c.sid(), fps);
  // Sought to the middle: it moves on from there (the seek bar holds the target 15 s before the
  // end at most, a few hundredths of a second before the middle of 30 s).
  const json sought = r.result("until-position", 1);
  const double moved = sought.value("currentTime", -1.0);
  c.measured["middle"] = fixed(moved);
  c.check("seek-position", movedOnNear(sought, length / 2),
          "moved on from " + sought.dump() + " for the middle " + fixed(length / 2));
  // Paused: the picture drawn is the one of the position, which holds (a picture's time may
  // still come in as the pause settles).
  const json middle = r.result("position", 0), middleAfter = r.result("position", 1);
  const double at = middle.value("currentTime", -1.0);
  const double held = 1 / fps + 0.01;
  c.check("paused-position", std::abs(middleAfter.value("currentTime", -9.0) - at) <= held,
          "paused at " + middle.dump() + " then " + middleAfter.dump());
  std::string drawn;
  const auto [q, off] = comparePicture(file, s, times, at, c.dir / "middle.ppm", c.dir, &drawn);
  c.measured["middle psnr"] = fixed(q, 1) + (off ? " (" + std::to_string(off) + ")" : "");
  c.check("seek-picture", q >= 30,
          "PSNR " + fixed(q, 1) + " dB against ffmpeg's at " + fixed(at) + ": " + drawn);

  // Stopped and played again from the resume point.
  const json stoppedAt = r.result("position", 2);
  const json again = r.result("playrec", 1);
  const double resume = again.value("resumeTime", -1.0);
  c.measured["resume"] = fixed(resume);
  c.check("resume-point",
          std::abs(resume - stoppedAt.value("currentTime", -9.0)) <= 1 && resume > 1,
          "stopped at " + stoppedAt.dump() + ", resume point " + again.dump());
  // Played again: it moves on from the resume point within 1 s of it (a GOP at or before it).
  const json resumed = r.result("until-position", 4);
  const double first = resumed.value("currentTime", -1.0);
  c.measured["again"] = fixed(first);
  c.check("resume-position", movedOnNear(resumed, resume),
          "played again from " + fixed(resume) + ": moved on from " + resumed.dump());
  const json after = r.result("position", 3), afterAgain = r.result("position", 4);
  const double from = after.value("currentTime", -1.0);
  const auto [q2, off2] = comparePicture(file, s, times, from, c.dir / "again.ppm", c.dir, &drawn);
  c.measured["again psnr"] = fixed(q2, 1) + (off2 ? " (" + std::to_string(off2) + ")" : "");
  c.check("resume-picture",
          q2 >= 30 && std::abs(afterAgain.value("currentTime", -9.0) - from) <= held,
          "PSNR " + fixed(q2, 1) + " dB against ffmpeg's at " + fixed(from) + ": " + drawn +
              ", then " + afterAgain.dump());
}

void checkProtected(Cell& c, const fs::path& folder, int64_t index) {
  const ToolRun& r = c.protectedRun;
  c.check("protect", r.result("protect") == true, "protect " + r.result("protect").dump());
  c.check("protected-delete",
          r.result("delete") == false && r.result("contents", 1).size() == 1 &&
              r.result("contents", 1)[0].value("locked", false) && filesOf(folder, index) >= 4,
          "delete of the protected recording " + r.result("delete").dump() + ", listed " +
              r.result("contents", 1).dump() + ", " + std::to_string(filesOf(folder, index)) +
              " files");
}

void checkDeleted(Cell& c, const fs::path& folder, int64_t index) {
  const ToolRun& r = c.removed;
  c.check(
      "delete",
      r.result("delete") == true && r.result("contents", 1).empty() && filesOf(folder, index) == 0,
      "delete " + r.result("delete").dump() + ", " + std::to_string(filesOf(folder, index)) +
          " files left");
}

class Zoo : public ::testing::TestWithParam<std::string> {};

TEST_P(Zoo, EachServiceRecordedPlayedAndDeleted) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("ffprobe");
  std::string name = GetParam();
  if (name == "hd" && !std::getenv("ZEPH_ZOO_BENCHMARK"))
    GTEST_SKIP() << "a benchmark: tools/bench/zoo-hd.sh runs it";
  std::replace(name.begin(), name.end(), '_', '-');
  const Shape shape = zooShape(name);
  ASSERT_FALSE(shape.desc.is_null());
  ASSERT_TRUE(fs::exists(shape.stream));
  zeph::test::TempDir dir;
  std::vector<Cell> cells;
  for (const auto& service : shape.desc["services"]) {
    Cell c;
    c.shape = &shape;
    c.service = service;
    c.dir = dir / std::to_string(service["sid"].get<unsigned>());
    fs::create_directories(c.dir / "rec");
    cells.push_back(std::move(c));
  }
  // Every service at once, each on a stick of its own at the station's rate.
  for (Cell& c : cells) {
    std::vector<std::string> commands = recordAndPlay(shape, c.service);
    for (auto& a : commands)
      if (a.size() > 4 && a.compare(a.size() - 4, 4, ".ppm") == 0) a = (c.dir / a).string();
    c.pid = spawnModelRun(c.dir, shape, commands, "recorded");
  }
  for (Cell& c : cells) c.recorded = finished(c.dir, c.pid, "recorded");
  for (Cell& c : cells) checkCell(c);

  // Protected: its deletion refused, its files kept; then unprotected and deleted, the files
  // gone. Each in a run of its own, the files looked at between.
  struct Step {
    const char* name;
    const char* protect;
    ToolRun Cell::*run;
    void (*check)(Cell&, const fs::path&, int64_t);
  };
  const Step steps[] = {{"protected", "1", &Cell::protectedRun, checkProtected},
                        {"removed", "0", &Cell::removed, checkDeleted}};
  for (const Step& step : steps) {
    for (Cell& c : cells) {
      const json contents = c.recorded.result("contents");
      if (!contents.is_array() || contents.size() != 1) continue;
      const std::string index = std::to_string(contents[0]["programIndex"].get<int64_t>());
      c.pid = spawnModelRun(c.dir, shape,
                            {"connect", "remake", "259", "contents", "protect", index, step.protect,
                             "delete", index, "contents"},
                            step.name);
    }
    for (Cell& c : cells) {
      const json contents = c.recorded.result("contents");
      if (!contents.is_array() || contents.size() != 1) continue;
      c.*step.run = finished(c.dir, c.pid, step.name);
      step.check(c, contents[0].value("path", ""), contents[0]["programIndex"].get<int64_t>());
    }
  }

  // Each cell's lines and pictures are kept for a look (build/test-artifacts/zoo).
  const fs::path kept = zeph::test::binary_dir() / "test-artifacts" / "zoo" / shape.name;
  std::error_code ec;
  fs::remove_all(kept, ec);
  for (const Cell& c : cells) {
    const fs::path to = kept / std::to_string(c.sid());
    fs::create_directories(to, ec);
    for (const auto& e : fs::directory_iterator(c.dir, ec))
      if (e.is_regular_file() && e.path().extension() != ".rgb")
        fs::copy_file(e.path(), to / e.path().filename(), ec);
  }

  // What each cell recorded, played and measured; then its faults.
  for (const Cell& c : cells) {
    std::string line = c.label() + " " + c.service["kind"].get<std::string>() + ":";
    for (const auto& [k, v] : c.measured) line += " " + k + " " + v + ",";
    std::printf("%s\n", line.c_str());
    for (const auto& k : c.known) std::printf("  KNOWN %s\n", k.c_str());
    for (const auto& f : c.failures) ADD_FAILURE() << c.label() << " " << f;
    for (const auto& m : c.mended) ADD_FAILURE() << c.label() << " " << m;
  }
}

// A station as make_station.py makes it (the generator a user runs stations with): a
// full-segment service and a one-segment one, remade when the generator changes.
Shape madeStation() {
  const fs::path tsgen = zeph::test::source_dir() / "tools/tsgen";
  const std::vector<std::string> args = {
      "--ts-id",     "32737", "--service-id",  "1040",         "--name",  "前後",
      "--oneseg-id", "1432",  "--oneseg-name", "前後ワンセグ", "--event", "前後の番組",
      "--seconds",   "30",    "--bitrate",     "2000000"};
  std::string generator =
      zeph::test::read_text(tsgen / "make_station.py") + zeph::test::read_text(tsgen / "tsgen.py");
  for (const auto& a : args) generator += "\x1f" + a;
  Shape s{"make-station", {}, {}};
  s.desc = {{"frequency", 521142857},
            {"bitrate", 2000000},
            {"network_id", 32737},
            {"services",
             {{{"sid", 1040}, {"kind", "full"}, {"pmt_pid", 0x1F0}},
              {{"sid", 1432}, {"kind", "oneseg"}, {"pmt_pid", 0x1FC8}}}}};
  char key[32];
  std::snprintf(key, sizeof key, "%016zx", std::hash<std::string>{}(generator));
  s.stream = zeph::test::cached(std::string("make-station-") + key + ".ts", [&](const fs::path&
                                                                                    out) {
    std::vector<std::string> argv = {"python3", (tsgen / "make_station.py").string(), out.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto made = run(argv);
    if (made.status != 0) throw std::runtime_error("make_station.py: " + made.err);
  });
  return s;
}

// Two recordings back to back, the second started a few milliseconds after the first stopped,
// of each service of a station: each recording holds its service (ffprobe finds its programme
// and streams; its PAT, PMT, SDT and events) and is listed with its length.
TEST(BackToBack, EachRecordingHoldsItsServiceAndTables) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("ffprobe");
  const Shape station = madeStation();
  ASSERT_TRUE(fs::exists(station.stream));
  zeph::test::TempDir dir;
  const std::string onid = std::to_string(station.desc["network_id"].get<unsigned>());
  const std::string stopped = "RecorderControllerDidStopRecordingNotification";
  struct Run {
    json service;
    fs::path dir;
    pid_t pid = -1;
    ToolRun run;
  };
  std::vector<Run> runs;
  for (const auto& service : station.desc["services"]) {
    Run r;
    r.service = service;
    r.dir = dir / std::to_string(service["sid"].get<unsigned>());
    fs::create_directories(r.dir / "rec");
    r.pid = spawnModelRun(r.dir, station,
                          {"start",
                           "scanlist",
                           "1",
                           "23",
                           "play",
                           onid,
                           std::to_string(service["sid"].get<unsigned>()),
                           "await",
                           "kFIRST_FRAME_DISPLAYED",
                           "30",
                           "record",
                           "--stop-date",
                           "+6",
                           "await-next",
                           stopped,
                           "60",
                           "record",
                           "--stop-date",
                           "+6",
                           "await-next",
                           stopped,
                           "60",
                           "contents",
                           "stop"},
                          "recorded");
    runs.push_back(std::move(r));
  }
  for (Run& r : runs) r.run = finished(r.dir, r.pid, "recorded");
  for (const Run& r : runs) {
    const unsigned sid = r.service["sid"];
    SCOPED_TRACE(std::to_string(sid) + " " + r.service["kind"].get<std::string>());
    EXPECT_EQ(r.run.status, 0);
    const Tables broadcast = tablesOf(zeph::test::read_file(station.stream), r.service["pmt_pid"]);
    ASSERT_TRUE(broadcast.eitServices.count(1040));
    std::vector<double> walls;
    for (size_t k = 0; k < 2; ++k) {
      const json* start = r.run.named("RecorderControllerDidStartRecordingNotification", k);
      const json* stop = r.run.named(stopped, k);
      ASSERT_TRUE(start && stop) << "recording " << k << " did not start and stop";
      EXPECT_EQ(r.run.result("record", k), 0);
      EXPECT_FALSE((*stop)["userInfo"].contains("error")) << *stop;
      walls.push_back((*stop)["time"].get<double>() - (*start)["time"].get<double>() -
                      heldBackBetween(*start, *stop));
    }
    const double gap =
        (*r.run.named("RecorderControllerDidStartRecordingNotification", 1))["time"].get<double>() -
        (*r.run.named(stopped, 0))["time"].get<double>();
    std::printf("%u: the second recording started %.0f ms after the first stopped\n", sid,
                gap * 1000);
    json contents = r.run.result("contents");
    ASSERT_TRUE(contents.is_array() && contents.size() == 2) << contents;
    std::sort(contents.begin(), contents.end(), [](const json& a, const json& b) {
      return a["programIndex"].get<int64_t>() < b["programIndex"].get<int64_t>();
    });
    for (size_t k = 0; k < 2; ++k) {
      SCOPED_TRACE("recording " + std::to_string(k));
      const json& content = contents[k];
      const fs::path file =
          fs::path(content.value("path", "")) /
          ("rec" + std::to_string(content["programIndex"].get<int64_t>()) + ".bin");
      ASSERT_TRUE(fs::exists(file));
      const auto probed =
          run({"ffprobe", "-v", "error", "-of", "json", "-show_programs", file.string()});
      const json programs =
          probed.status == 0 ? json::parse(probed.out)["programs"] : json::array();
      std::set<std::string> kinds;
      for (const auto& p : programs)
        if (p["program_id"] == sid)
          for (const auto& st : p["streams"]) kinds.insert(st.value("codec_type", ""));
      EXPECT_EQ(kinds, (std::set<std::string>{"audio", "video"})) << "ffprobe: " << probed.out;
      const Tables t = tablesOf(zeph::test::read_file(file), r.service["pmt_pid"]);
      EXPECT_TRUE(t.patPmt.count(sid) && t.patPmt.at(sid) == r.service["pmt_pid"]) << "PAT";
      EXPECT_TRUE(t.pmtPrograms.count(sid)) << "PMT";
      EXPECT_TRUE(t.sdtServices.count(sid)) << "SDT";
      // Events where the station broadcasts them for the service (its one-segment one has none).
      EXPECT_EQ(t.eitServices.count(sid), broadcast.eitServices.count(sid)) << "EIT";
      EXPECT_NEAR(content["duration"].get<double>(), walls[k], 1) << "the library's length";
    }
  }
}

// The 1080i broadcast shape at 17 Mbit/s, for benchmarks (tools/bench/zoo-hd.sh): run only when
// ZEPH_ZOO_BENCHMARK is set.
INSTANTIATE_TEST_SUITE_P(Benchmark, Zoo, ::testing::Values("hd"),
                         [](const auto& info) { return info.param; });

INSTANTIATE_TEST_SUITE_P(Shapes, Zoo,
                         ::testing::Values("multi", "oneseg_pmt", "pcr_pid", "clock_jump", "audio",
                                           "eit"),
                         [](const auto& info) { return info.param; });

}  // namespace
