// ui-run's main window on an X server of the test's own (Xvfb, Mesa's software renderer) over the
// real model on the in-process stick, with generated 16:9 stations found by a scan: keys typed
// through the X server (xdotool) open the channel entry with Ctrl+T and tune the other station
// by its three digits and Return, the stick tunes its frequency and the window's X picture shows
// its colour within a GOP and 2 s; full screen fills the screen with the picture kept at 16:9 and
// the window comes back to its 16:9 size; a station's caption shows in the window as
// caption-render draws the same caption; a paused recording's picture stays while the on-screen
// display fades, without a paint, and is painted once per resize; channel and segment changes
// leave the main thread responsive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "tools/testsupport/station_builder.h"
#include "tools/testsupport/xvfb.h"
#include "tools/testsupport/zeph_test.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The line's text under the key; empty when it has none (or another kind of value).
std::string str(const json& line, const char* key) {
  const auto it = line.find(key);
  return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// ui-run with its standard input and output as pipes: commands sent one by one, its JSON lines
// read as they come.
class UiRun {
 public:
  UiRun(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    reader_ = std::thread([this, fd = out[0]] { read(fd); });
  }
  ~UiRun() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) {
      const auto deadline = Clock::now() + std::chrono::seconds(20);
      int status = 0;
      while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
          kill(pid_, SIGKILL);
          waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    if (reader_.joinable()) reader_.join();
  }
  UiRun(const UiRun&) = delete;
  UiRun& operator=(const UiRun&) = delete;

  bool started() const { return pid_ > 0; }
  void signal(int number) {
    if (pid_ > 0) ::kill(pid_, number);
  }
  void send(const std::string& command) {
    const std::string line = command + "\n";
    if (input_ >= 0 && ::write(input_, line.data(), line.size()) < 0) ADD_FAILURE() << "write";
  }
  // The first line from line `from` on that `match` takes, waiting at most `seconds`; null when
  // none came. `at` gets its index.
  json await(const std::function<bool(const json&)>& match, double seconds, size_t from = 0,
             size_t* at = nullptr) {
    std::unique_lock lock(mutex_);
    const auto deadline = Clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
    for (size_t i = from;; ++i) {
      while (i >= lines_.size()) {
        if (ended_ || cv_.wait_until(lock, deadline) == std::cv_status::timeout) return json();
      }
      if (match(lines_[i])) {
        if (at) *at = i;
        return lines_[i];
      }
    }
  }
  // The result of a command sent (its first, from line `from` on).
  json result(const std::string& command, double seconds, size_t from = 0) {
    const json line =
        await([&](const json& l) { return str(l, "result") == command; }, seconds, from);
    return line.is_null() ? json() : line["value"];
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }
  // The lines as text, for a failure's message.
  std::string text() {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& l : lines_) out += l.dump() + "\n";
    return out;
  }
  std::vector<json> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void read(int fd) {
    std::string pending;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
      pending.append(buffer, static_cast<size_t>(n));
      for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const std::string text = pending.substr(0, end);
        pending.erase(0, end + 1);
        json line;
        try {
          line = json::parse(text);
        } catch (const json::exception&) {
          continue;
        }
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        cv_.notify_all();
      }
    }
    close(fd);
    std::lock_guard lock(mutex_);
    ended_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  int input_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<json> lines_;
  bool ended_ = false;
};

struct Station {
  zeph::test::StationSpec spec;
  fs::path file;
  uint32_t rgb = 0;  // the colour ffmpeg's name stands for
};

// Two stations, red on channel 21 and blue on channel 27, each with a remote-control key of
// its own, pictures of 320x240 shown at 16:9.
std::vector<Station> stations() {
  zeph::test::StationSpec red;
  red.frequency = 521142857;
  red.transportStreamId = 32736;
  red.serviceId = 0x0400;
  red.serviceName = "ゼフ総合";
  red.remoteControlKeyId = 1;
  red.colour = "red";
  red.aspect = "16/9";
  zeph::test::StationSpec blue = red;
  blue.frequency = 557142857;
  blue.transportStreamId = 32744;
  blue.serviceId = 0x0440;
  blue.serviceName = "ひかり";
  blue.remoteControlKeyId = 4;
  blue.colour = "blue";
  return {{red, zeph::test::buildStation(red), 0xff0000},
          {blue, zeph::test::buildStation(blue), 0x0000ff}};
}

std::vector<std::string> stationArgs(const std::vector<Station>& list) {
  std::vector<std::string> args;
  for (const auto& s : list) {
    args.push_back("--station");
    args.push_back(std::to_string(s.spec.frequency) + "=" + s.file.string());
  }
  return args;
}

// Scans area 23 with ui-run's scan page (offscreen) into the settings folder.
void scan(const fs::path& config, const std::vector<Station>& list) {
  std::vector<std::string> argv = {"env",
                                   "QT_QPA_PLATFORM=offscreen",
                                   ZEPH_TOOL_UI_RUN,
                                   "--window",
                                   "scan",
                                   "--config-home",
                                   config.string()};
  for (const auto& a : stationArgs(list)) argv.push_back(a);
  const auto r = zeph::test::run(argv,
                                 "wait-connected 30\n"
                                 "choose areaButton 23\n"
                                 "click startCanncelButton\n"
                                 "wait-state 2 240\n"
                                 "close\n");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_NE(r.out.find("{\"ms\":"), std::string::npos);
  ASSERT_NE(r.out.find("\"result\":\"wait-state 2 240\",\"value\":true"), std::string::npos)
      << r.out;
}

// The main window on its own X server, with the settings of the scan.
struct MainWindowRun {
  std::unique_ptr<zeph::test::Xvfb> x;
  std::unique_ptr<UiRun> wm;
  std::unique_ptr<UiRun> ui;
  fs::path folders;

  MainWindowRun(const fs::path& config, const fs::path& dir, const std::vector<Station>& list,
                int width, int height, const std::vector<std::string>& extra = {}) {
    x = std::make_unique<zeph::test::Xvfb>(width, height);
    if (x->name().empty()) return;
    folders = dir / "xdg";
    for (const char* sub : {"run", "cache", "data"}) fs::create_directories(folders / sub);
    fs::permissions(folders / "run", fs::perms::owner_all);
    const std::vector<std::string> environment = {
        "DISPLAY=" + x->name(), "XDG_CONFIG_HOME=" + (folders / "config").string(),
        "XDG_RUNTIME_DIR=" + (folders / "run").string(),
        "XDG_CACHE_HOME=" + (folders / "cache").string(),
        "XDG_DATA_HOME=" + (folders / "data").string()};
    // A window manager, as on a desktop: it places, decorates and focuses windows and makes
    // one full screen when asked. The windows wait until it runs.
    wm = std::make_unique<UiRun>(
        std::vector<std::string>{"/usr/bin/env", "openbox", "--sm-disable"}, environment);
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline && zeph::test::run({"env", "DISPLAY=" + x->name(), "xprop",
                                                       "-root", "_NET_SUPPORTING_WM_CHECK"})
                                              .out.find("window id") == std::string::npos)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The stick streams at the stations' rate, as a broadcast comes.
    std::vector<std::string> argv = {ZEPH_TOOL_UI_RUN,
                                     "--window",
                                     "main",
                                     "--config-home",
                                     config.string(),
                                     "--bit-rate",
                                     std::to_string(list.front().spec.bitRate)};
    for (const auto& a : stationArgs(list)) argv.push_back(a);
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::vector<std::string> uiEnvironment = environment;
    uiEnvironment.push_back("QT_QPA_PLATFORM=xcb");
    uiEnvironment.push_back("LIBGL_ALWAYS_SOFTWARE=1");
    ui = std::make_unique<UiRun>(argv, uiEnvironment);
  }
  ~MainWindowRun() {
    if (ui) ui->send("quit");
    ui.reset();
    if (wm) wm->signal(SIGTERM);
    wm.reset();
  }
  MainWindowRun(const MainWindowRun&) = delete;
  MainWindowRun& operator=(const MainWindowRun&) = delete;
  // xdotool on this server.
  int xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"env", "DISPLAY=" + x->name(), "xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = zeph::test::run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status;
  }
};

std::string hex(uint32_t rgb) {
  char s[8];
  std::snprintf(s, sizeof s, "%06x", rgb);
  return s;
}

// The three-digit number the scan gave the station's service, from the stored channel list.
std::string threeDigits(const fs::path& config, uint16_t serviceId) {
  const auto r = zeph::test::run(
      {ZEPH_TOOL_UD, "--config-home", config.string(), "get-object", "ChannelListWithAreaCode_23"});
  EXPECT_EQ(r.status, 0) << r.err;
  json list;
  try {
    list = json::parse(r.out);
  } catch (const json::exception&) {
    ADD_FAILURE() << "no channel list: " << r.out;
    return {};
  }
  for (const auto& channel : list) {
    if (!channel.is_object() || channel.value("serviceId", -1) != serviceId) continue;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03d", channel.value("threeDigitNumbr", 0));
    return digits;
  }
  ADD_FAILURE() << "service " << serviceId << " not in " << r.out;
  return {};
}

TEST(UiRunMain, CtrlTDigitsAndReturnTuneTheOtherStationAndFullScreenKeepsSixteenToNine) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("Xvfb");
  ZEPH_REQUIRE_TOOL("xdotool");
  const auto list = stations();
  ASSERT_FALSE(list[0].file.empty());
  ASSERT_FALSE(list[1].file.empty());
  zeph::test::TempDir dir;
  const fs::path config = dir / "config";
  scan(config, list);
  if (HasFatalFailure()) return;
  const std::string blueDigits = threeDigits(config, list[1].spec.serviceId);
  ASSERT_EQ(blueDigits.size(), 3u);

  // A screen of 1280x800: full screen is not 16:9 there, so the picture must keep its shape.
  MainWindowRun run(config, dir.path(), list, 1280, 800);
  ASSERT_TRUE(run.ui && run.ui->started()) << "Xvfb or ui-run did not start";
  UiRun& ui = *run.ui;
  ui.send("wait-connected 30");
  ASSERT_EQ(ui.result("wait-connected 30", 40), true);
  ui.send("play live " + std::to_string(list[0].spec.transportStreamId) + " " +
          std::to_string(list[0].spec.serviceId));
  ui.send("wait-colour 480 270 " + hex(list[0].rgb) + " 40 20");
  const json red = ui.result("wait-colour 480 270 " + hex(list[0].rgb) + " 40 20", 30);
  ASSERT_TRUE(red.is_object()) << "the first station never showed: " << red;

  // The keys go to the window under the pointer, then to the entry that takes the focus.
  const size_t keysFrom = ui.count();
  run.xdotool({"mousemove", "400", "300"});
  run.xdotool({"key", "ctrl+t"});
  const json entry = ui.await(
      [](const json& l) {
        return str(l, "window") == "ChannelInputWindow" && l.value("visible", false) &&
               l.value("active", false);
      },
      10, keysFrom);
  ASSERT_TRUE(entry.is_object()) << "Ctrl+T opened no channel entry with the keyboard\n"
                                 << ui.text();
  run.xdotool({"type", "--delay", "50", blueDigits});
  ASSERT_TRUE(ui.await([&](const json& l) { return str(l, "text") == blueDigits; }, 10, keysFrom)
                  .is_object())
      << "the digits did not reach the entry's field\n"
      << ui.text();
  const size_t returnAt = ui.count();
  run.xdotool({"key", "Return"});
  const auto pressed = Clock::now();
  const std::string waitBlue = "wait-colour 480 270 " + hex(list[1].rgb) + " 40 20";
  ui.send(waitBlue);
  const json blue = ui.result(waitBlue, 30, returnAt);
  const double seconds = std::chrono::duration<double>(Clock::now() - pressed).count();
  ASSERT_TRUE(blue.is_object()) << "the other station never showed: " << blue;
  // A GOP is 15 pictures at 30 a second; the picture shows within it and 2 s of Return.
  EXPECT_LE(blue["waited"].get<double>() / 1000, 0.5 + 2.0) << blue;
  EXPECT_LE(seconds, 0.5 + 2.0 + 1.0);  // with the time the line took to come
  // The stick was tuned to the blue station's frequency after Return, once, and streams.
  int tunes = 0;
  const auto lines = ui.lines();
  for (size_t i = returnAt; i < lines.size(); ++i)
    if (lines[i].contains("stick") && lines[i]["stick"]["frequency"] == list[1].spec.frequency &&
        (i == 0 || !lines[i - 1].contains("stick") ||
         lines[i - 1]["stick"]["frequency"] != list[1].spec.frequency))
      ++tunes;
  EXPECT_GE(tunes, 1);
  EXPECT_TRUE(ui.await(
                    [&](const json& l) {
                      return l.contains("stick") &&
                             l["stick"]["frequency"] == list[1].spec.frequency &&
                             l["stick"]["streaming"] == true;
                    },
                    5, returnAt)
                  .is_object());
  // The entry closed once it had tuned.
  EXPECT_TRUE(ui.await(
                    [](const json& l) {
                      return str(l, "window") == "ChannelInputWindow" && !l.value("visible", true);
                    },
                    5, returnAt)
                  .is_object());

  // Full screen on a 1280x800 screen: the content fills it and the picture keeps its 16:9 shape
  // between black bars: 1280x720, less the renderer's overscan (it shows 1412 of 1440 columns
  // and 1058 of 1080 rows, so the rows the screen's width leaves grow by 1080/1058 into the
  // bars: 735). Back, the window has its size before full screen again.
  auto geometry = [&] {
    const size_t from = ui.count();
    ui.send("geometry");
    size_t at = 0;
    if (ui.await([](const json& l) { return str(l, "result") == "geometry"; }, 10, from, &at)
            .is_null())
      return json();
    return ui.await([](const json& l) { return l.contains("content"); }, 5, at);
  };
  // Rows of the picture's colour down the middle column of the content's X picture.
  auto colourRows = [&](const std::string& name, uint32_t rgb, int* first, int* last) {
    const fs::path file = dir / name;
    ui.send("xgrab " + file.string());
    ASSERT_EQ(ui.result("xgrab " + file.string(), 10, returnAt), true);
    const QImage picture(QString::fromStdString(file.string()));
    ASSERT_FALSE(picture.isNull());
    *first = *last = -1;
    for (int y = 0; y < picture.height(); ++y) {
      const QRgb p = picture.pixel(picture.width() / 2, y);
      const bool near = std::abs(qRed(p) - int(rgb >> 16)) <= 40 &&
                        std::abs(qGreen(p) - int(rgb >> 8 & 0xff)) <= 40 &&
                        std::abs(qBlue(p) - int(rgb & 0xff)) <= 40;
      if (near && *first < 0) *first = y;
      if (near) *last = y;
    }
  };
  const json before = geometry();
  ASSERT_TRUE(before.is_object());
  EXPECT_FALSE(before["fullScreen"].get<bool>());
  const int width = before["content"][0], height = before["content"][1];
  EXPECT_NEAR(height, width * 9.0 / 16, 1) << before;

  ui.send("fullscreen");
  ui.send("wait 1");
  ASSERT_EQ(ui.result("wait 1", 10, returnAt), true);
  const json full = geometry();
  ASSERT_TRUE(full.is_object());
  EXPECT_TRUE(full["fullScreen"].get<bool>()) << full;
  EXPECT_EQ(full["content"], json({1280, 800})) << full;
  int first = 0, last = 0;
  colourRows("full.png", list[1].rgb, &first, &last);
  const double shown = 1280 * 9.0 / 16 * 1080 / 1058;
  EXPECT_NEAR(last - first + 1, shown, 3) << first << ".." << last;
  EXPECT_NEAR((first + last) / 2.0, 399.5, 1.5) << first << ".." << last;

  const size_t backFrom = ui.count();
  ui.send("fullscreen");
  ui.send("wait 1");
  ASSERT_EQ(ui.result("wait 1", 10, backFrom), true);
  const json back = geometry();
  ASSERT_TRUE(back.is_object());
  EXPECT_FALSE(back["fullScreen"].get<bool>());
  EXPECT_EQ(back["window"], before["window"]) << back;
  EXPECT_EQ(back["content"], before["content"]) << back;
  colourRows("back.png", list[1].rgb, &first, &last);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, height - 1);
}

// The caption station: the red station's picture, 30 s long (the stick's loop goes back in time,
// which no broadcast does), with a caption stream added as a broadcast carries it: management
// data, then one statement that clears the screen (as broadcasts begin theirs) and writes the
// text, and again, each every half second.
fs::path captionStation(const fs::path& dir, const Station& station, const std::string& text) {
  const fs::path es = dir / "captions.es", ts = dir / "captions.ts";
  const std::string tsgen = (zeph::test::source_dir() / "tools/tsgen").string();
  const auto made = zeph::test::run(
      {"python3", "-c",
       "import sys; sys.path.insert(0, sys.argv[1]); import tsgen\n"
       "groups = [tsgen.caption_group(0x00, tsgen.caption_management([[0, 0, 'jpn']])),\n"
       "          tsgen.caption_group(0x01, tsgen.caption_statement(\n"
       "              [tsgen.caption_unit(b'\\x0c' + bytes(tsgen.arib_text(sys.argv[3])))]))]\n"
       "open(sys.argv[2], 'wb').write(b''.join(groups) * 30)\n",
       tsgen, es.string(), text});
  EXPECT_EQ(made.status, 0) << made.err;
  const auto added = zeph::test::run({"python3", tsgen + "/add_captions.py", station.file.string(),
                                      es.string(), ts.string(), "--tag", "0x30"});
  EXPECT_EQ(added.status, 0) << added.err;
  return ts;
}

TEST(UiRunMain, CaptionRegionIsCaptionRendersPictureOfTheSameCaption) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("Xvfb");
  zeph::test::TempDir dir;
  auto list = stations();
  list.resize(1);
  list[0].spec.seconds = 30;
  list[0].file = zeph::test::buildStation(list[0].spec);
  ASSERT_FALSE(list[0].file.empty());
  list[0].file = captionStation(dir.path(), list[0], "字幕の比較です");
  ASSERT_TRUE(fs::exists(list[0].file));
  const fs::path config = dir / "config";
  scan(config, list);
  if (HasFatalFailure()) return;
  const auto set = zeph::test::run({ZEPH_TOOL_UD, "--config-home", config.string(), "set-integer",
                                    "UDKeyForSubtitleSetting", "1"});
  ASSERT_EQ(set.status, 0) << set.err;

  MainWindowRun run(config, dir.path(), list, 1280, 800, {"--stats"});
  ASSERT_TRUE(run.ui && run.ui->started()) << "Xvfb or ui-run did not start";
  UiRun& ui = *run.ui;
  ui.send("wait-connected 30");
  ASSERT_EQ(ui.result("wait-connected 30", 40), true);
  ui.send("play live " + std::to_string(list[0].spec.transportStreamId) + " " +
          std::to_string(list[0].spec.serviceId));
  const std::string waitRed = "wait-colour 480 100 " + hex(list[0].rgb) + " 40 20";
  ui.send(waitRed);
  ASSERT_TRUE(ui.result(waitRed, 30).is_object()) << ui.text();
  ui.send("geometry");
  size_t at = 0;
  ASSERT_TRUE(ui.await([](const json& l) { return str(l, "result") == "geometry"; }, 10, 0, &at)
                  .is_object());
  const json geometry = ui.await([](const json& l) { return l.contains("content"); }, 5, at);
  ASSERT_TRUE(geometry.is_object());
  const int width = geometry["content"][0], height = geometry["content"][1];

  // caption-render's picture of the caption view of the content's size, for the field that
  // shows the text.
  const fs::path rendered = dir / "render";
  const auto r = zeph::test::run({ZEPH_TOOL_CAPTION_RENDER, list[0].file.string(), "--view",
                                  std::to_string(width) + "x" + std::to_string(height), "--out",
                                  rendered.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string viewFile;
  std::istringstream lines(r.out);
  for (std::string l; std::getline(lines, l);) {
    const json field = json::parse(l, nullptr, false);
    if (field.is_object() && !field["shown"].is_null() &&
        field["cells"].dump().find("char ") != std::string::npos)
      viewFile = field["view"];
  }
  ASSERT_FALSE(viewFile.empty()) << r.out;
  QImage view(QString::fromStdString(viewFile));
  ASSERT_FALSE(view.isNull());
  view = view.convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(view.size(), QSize(width, height));
  // The caption's box (every pixel it covers), with a margin of 4.
  QRect box;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (qAlpha(view.pixel(x, y)) > 0) box |= QRect(x, y, 1, 1);
  ASSERT_FALSE(box.isEmpty());
  box = box.adjusted(-4, -4, 4, 4).intersected(QRect(0, 0, width, height));

  // The window's X picture until its caption region is that picture over the station's colour
  // (the caption comes with the stream's loop). Per component: the picture's colour under the
  // caption varies by up to 3 from the conversion of the decoded picture, and the caption's
  // 8-bit premultiplied pixels blended once more by Qt's compositing round by up to 2 more.
  double worstMean = 1e9;
  int worstMax = 0;
  bool matched = false;
  for (int attempt = 0; attempt < 12 && !matched; ++attempt) {
    const fs::path file = dir / ("window-" + std::to_string(attempt) + ".png");
    const size_t from = ui.count();
    ui.send("wait 1");
    ui.send("xgrab " + file.string());
    ASSERT_EQ(ui.result("xgrab " + file.string(), 15, from), true);
    const QImage window =
        QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(window.size(), QSize(width, height));
    const QRgb under = window.pixel(width / 2, height / 4);
    int most = 0;
    double sum = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
      for (int x = box.left(); x <= box.right(); ++x) {
        const QRgb c = view.pixel(x, y), w = window.pixel(x, y);
        const double a = qAlpha(c) / 255.0;
        const int want[3] = {int(std::lround(qRed(c) * a + qRed(under) * (1 - a))),
                             int(std::lround(qGreen(c) * a + qGreen(under) * (1 - a))),
                             int(std::lround(qBlue(c) * a + qBlue(under) * (1 - a)))};
        const int got[3] = {qRed(w), qGreen(w), qBlue(w)};
        for (int k = 0; k < 3; ++k) {
          most = std::max(most, std::abs(want[k] - got[k]));
          sum += std::abs(want[k] - got[k]);
        }
      }
    }
    const double mean = sum / (3.0 * box.width() * box.height());
    if (most <= 5) {
      RecordProperty("largest_difference", most);
      RecordProperty("mean_difference_x1000", static_cast<int>(mean * 1000));
    }
    if (most < worstMax || worstMax == 0 || mean < worstMean) {
      worstMax = most;
      worstMean = mean;
    }
    matched = most <= 5;
  }
  EXPECT_TRUE(matched) << "closest: largest difference " << worstMax << ", mean " << worstMean
                       << " over the caption's box " << box.x() << "," << box.y() << " "
                       << box.width() << "x" << box.height() << "\n"
                       << ui.text();
}

// The record list's first recording: the blue station stored by recstore as a full-segment
// recording in the user's data folder, where the application keeps its recordings.
void storeRecording(const fs::path& data, const Station& station) {
  const fs::path folder = data / "Zeph Mobile" / "Rec";
  fs::create_directories(folder);
  const auto r =
      zeph::test::run({ZEPH_TOOL_RECSTORE, "write", station.file.string(), folder.string(), "1",
                       std::to_string(station.spec.serviceId), "4098"});
  ASSERT_EQ(r.status, 0) << r.err;
}

// A paused recording's picture stays on the screen while the on-screen display fades and is
// drawn again once for each resize, never more: the video view paints only what is new.
TEST(UiRunMain, PausedRecordingPaintsOnlyOncePerResizeAndKeepsItsPicture) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("Xvfb");
  const auto list = stations();
  ASSERT_FALSE(list[0].file.empty());
  ASSERT_FALSE(list[1].file.empty());
  zeph::test::TempDir dir;
  const fs::path config = dir / "config";
  scan(config, list);
  if (HasFatalFailure()) return;
  storeRecording(dir / "xdg" / "data", list[1]);
  if (HasFatalFailure()) return;

  MainWindowRun run(config, dir.path(), list, 1280, 800);
  ASSERT_TRUE(run.ui && run.ui->started()) << "Xvfb or ui-run did not start";
  UiRun& ui = *run.ui;
  ui.send("wait-connected 30");
  ASSERT_EQ(ui.result("wait-connected 30", 40), true);
  // Live first, as the application starts: the record list is the player's once it plays.
  ui.send("play live " + std::to_string(list[0].spec.transportStreamId) + " " +
          std::to_string(list[0].spec.serviceId));
  const std::string waitRed = "wait-colour 480 100 " + hex(list[0].rgb) + " 40 20";
  ui.send(waitRed);
  ASSERT_TRUE(ui.result(waitRed, 30).is_object()) << ui.text();
  size_t from = ui.count();
  ui.send("play rec 1");
  ASSERT_EQ(ui.result("play rec 1", 10, from), true) << ui.text();
  // The main thread watched from here: the tool's own look-up of the recording above reads the
  // recorded list on it.
  ui.send("watch-main");
  const std::string waitBlue = "wait-colour 480 100 " + hex(list[1].rgb) + " 40 20";
  ui.send(waitBlue);
  ASSERT_TRUE(ui.result(waitBlue, 30, from).is_object()) << ui.text();
  ui.send("osd pause");
  const json paused = ui.result("osd pause", 10, from);
  ASSERT_TRUE(paused.is_object()) << ui.text();
  EXPECT_EQ(paused["rec"], true) << paused;

  // The video view's count of pictures and paints now.
  auto stats = [&] {
    const size_t at = ui.count();
    ui.send("stats");
    return ui.result("stats", 10, at);
  };
  // The pointer over the picture shows the display; it then fades while nothing is published.
  ui.send("wait 1");
  ASSERT_EQ(ui.result("wait 1", 10, from), true);
  // The recording's start, its position's poll and the pause waited on the receiver off the
  // main thread only.
  ui.send("stall");
  const json stall = ui.result("stall", 10, from);
  ASSERT_TRUE(stall.is_object()) << ui.text();
  EXPECT_EQ(stall["receiverWaits"].get<long long>(), 0) << stall;
  const json before = stats();
  ASSERT_TRUE(before.is_object()) << ui.text();
  from = ui.count();
  ui.send("mouse 480 200");
  ui.send("wait 5");
  ASSERT_EQ(ui.result("wait 5", 15, from), true);
  const json faded = stats();
  ASSERT_TRUE(faded.is_object());
  // The display was shown and faded to nothing meanwhile.
  bool shown = false, gone = false;
  const auto lines = ui.lines();
  for (size_t i = from; i < lines.size(); ++i) {
    if (!lines[i].contains("opacity")) continue;
    if (lines[i]["opacity"].get<double>() >= 1) shown = true;
    if (shown && lines[i]["opacity"].get<double>() <= 0) gone = true;
  }
  EXPECT_TRUE(shown && gone) << ui.text();
  EXPECT_EQ(faded["pictures"], before["pictures"]) << "a paused recording published pictures";
  EXPECT_EQ(faded["paints"], before["paints"]) << "paints while the display faded";
  const std::string stillBlue = "wait-colour 480 100 " + hex(list[1].rgb) + " 40 0.1";
  ui.send(stillBlue);
  EXPECT_TRUE(ui.result(stillBlue, 10, from).is_object()) << "the paused picture went";

  // Each resize draws the paused picture once, at the new size. The sizes asked for are the
  // window's with its menu bar, so that the content is 16:9 already and the window keeps it.
  auto geometry = [&] {
    const size_t at = ui.count();
    ui.send("geometry");
    size_t done = 0;
    if (ui.await([](const json& l) { return str(l, "result") == "geometry"; }, 10, at, &done)
            .is_null())
      return json();
    return ui.await([](const json& l) { return l.contains("content"); }, 5, done);
  };
  const json sized = geometry();
  ASSERT_TRUE(sized.is_object());
  const int bar = sized["window"][1].get<int>() - sized["content"][1].get<int>();
  json last = faded;
  for (const auto& [w, h] : {std::pair{800, 450}, std::pair{1024, 576}}) {
    const size_t at = ui.count();
    ui.send("resize " + std::to_string(w) + " " + std::to_string(h + bar));
    ui.send("wait 1");
    ASSERT_EQ(ui.result("wait 1", 10, at), true);
    const json now = stats();
    ASSERT_TRUE(now.is_object());
    EXPECT_EQ(geometry()["content"], json({w, h}));
    EXPECT_EQ(now["paints"].get<int64_t>(), last["paints"].get<int64_t>() + 1)
        << w << "x" << h << "\n"
        << ui.text();
    EXPECT_EQ(now["pictures"], last["pictures"]);
    const std::string blue = "wait-colour " + std::to_string(w / 2) + " " + std::to_string(h / 4) +
                             " " + hex(list[1].rgb) + " 40 0.1";
    ui.send(blue);
    EXPECT_TRUE(ui.result(blue, 10, at).is_object()) << w << "x" << h;
    last = now;
  }
}

}  // namespace

// Channel changes and the receiver's segment change requests every half second, with the stick
// streaming at the stations' rate: the main thread's 5 ms timer never waits long, as it did
// while the player view asked the receiver for each change itself. The check is what the main
// thread waited on; the longest gap, a timing that a loaded machine stretches, is printed for
// tools/bench/main-stall.sh, which measures it.
TEST(UiRunMain, ChannelAndSegmentChangesLeaveTheMainThreadResponsive) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("Xvfb");
  std::vector<Station> list = stations();
  ASSERT_FALSE(list[0].file.empty());
  ASSERT_FALSE(list[1].file.empty());
  // Each with its one-segment partner, so that the segment changes have a service to show.
  for (auto [station, one] : {std::pair{&list[0], 0x0580}, std::pair{&list[1], 0x05C8}}) {
    station->spec.oneSegServiceId = static_cast<uint16_t>(one);
    station->spec.oneSegServiceName = station->spec.serviceName + "ワンセグ";
    station->file = zeph::test::buildStation(station->spec);
    ASSERT_FALSE(station->file.empty());
  }
  zeph::test::TempDir dir;
  const fs::path config = dir / "config";
  scan(config, list);
  if (HasFatalFailure()) return;

  MainWindowRun run(config, dir.path(), list, 800, 600);
  ASSERT_TRUE(run.ui && run.ui->started()) << "Xvfb or ui-run did not start";
  UiRun& ui = *run.ui;
  ui.send("wait-connected 30");
  ASSERT_EQ(ui.result("wait-connected 30", 40), true);
  // The start-up's stored settings and channel list reach the receiver off the main thread.
  ui.send("stall");
  const json started = ui.result("stall", 10);
  ASSERT_TRUE(started.is_object()) << ui.text();
  EXPECT_EQ(started["receiverWaits"].get<long long>(), 0) << started;
  auto play = [&](const Station& s) {
    return "play live " + std::to_string(s.spec.transportStreamId) + " " +
           std::to_string(s.spec.serviceId);
  };
  ui.send(play(list[0]));
  const std::string waitRed = "wait-colour 200 150 " + hex(list[0].rgb) + " 40 20";
  ui.send(waitRed);
  ASSERT_TRUE(ui.result(waitRed, 30).is_object()) << ui.text();

  // The gaps of playing alone, for as long as the changes below take: the picture is drawn on
  // the main thread by Mesa's software renderer, which a loaded machine slows.
  size_t from = ui.count();
  ui.send("watch-main");
  ui.send("wait 8");
  ui.send("stall");
  const json alone = ui.result("stall", 60, from);
  ASSERT_TRUE(alone.is_object()) << ui.text();

  from = ui.count();
  ui.send("watch-main");
  for (int i = 0; i < 8; ++i) {
    ui.send(play(list[(i + 1) % 2]));
    ui.send("wait 0.5");
    ui.send(i % 2 ? "segment 0 0" : "segment 1 1");
    ui.send("wait 0.5");
  }
  ui.send("stall");
  const json stall = ui.result("stall", 60, from);
  ASSERT_TRUE(stall.is_object()) << ui.text();
  const double during = stall["longestMs"].get<double>(),
               playing = alone["longestMs"].get<double>();
  std::printf(
      "main thread's longest gap: %.1f ms during the changes, %.1f ms playing alone; "
      "receiver requests it waited on: %lld (longest %.1f ms)\n",
      during, playing, stall["receiverWaits"].get<long long>(),
      stall["longestReceiverWaitMs"].get<double>());
  // No change waits on the receiver on the main thread (each that did waited 0.15 to 0.6 s), nor
  // does the programme information that follows it (the on-screen display's and the guide's).
  EXPECT_EQ(stall["receiverWaits"].get<long long>(), 0) << stall;
  // The last station plays.
  const std::string waitLast = "wait-colour 200 150 " + hex(list[0].rgb) + " 40 20";
  ui.send(waitLast);
  EXPECT_TRUE(ui.result(waitLast, 30, from).is_object()) << ui.text();
}
