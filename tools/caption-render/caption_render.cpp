// caption-render FILE.es|FILE.ts [--kind 1|2] [--source TYPE] [--oneseg-shown] [--setting N]
//                [--view WxH] [--out DIR] [--sounds-out WAV]
// Plays a caption stream through the application's caption entry into the caption view, on the
// control facade over a scripted receiver (linked to a simulated stick in this process) whose
// PCR follows the input on a test clock: a .es file (caption PES payloads back to back) gets a
// PES a second, each due when it comes; a .ts file's caption PID is handed over as its packets
// come, the clock following its PCR. The player plays an item of the source type (259 unless
// given), one-segment shown or not, with the caption setting (1 unless given) of the kind (1
// captions, 2 superimpose). For every field the view draws it prints a JSON line, in the order
// drawn: when it was drawn and shown (microseconds of the receiver's clock; "shown" null for a
// field a newer one dropped before its time), its time, built-in sound, plane and display area,
// its rows of text and its cells (caption-dump's lines); with --out each field shown is written
// as DIR/N-image.png (the field's picture) and DIR/N-view.png (the view, 1280 x 720 unless
// given). --sounds-out writes the built-in sounds played (one second of each) as WAV.
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/common/Font/AFLoader.h"
#include "app/common/Model/CaptionOut/CaptionController.h"
#include "app/common/Model/Control/Control.h"
#include "app/common/Model/Player/HollisPlayer.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "platform/audio/audio_output.h"
#include "platform/audio/sound_player.h"
#include "platform/canvas/canvas.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/resources.h"
#include "platform/sync/clock.h"
#include "platform/usb/usb_device.h"
#include "tools/caption-driver/CaptionOutputDriver.h"
#include "tools/testsupport/receiver_fakes.h"

namespace {

using namespace zeph::app;
using namespace std::chrono_literals;
namespace foundation = zeph::foundation;
namespace fs = std::filesystem;
using nlohmann::json;
using Bytes = std::vector<uint8_t>;

constexpr int64_t kStartUs = 10000000;  // the receiver's PCR when the input starts

struct Options {
  std::string input;
  int kind = 1;
  int source = 259;
  bool onesegShown = false;
  int setting = 1;
  int viewWidth = 1280, viewHeight = 720;
  std::string out;
  std::string soundsOut;
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "caption-render: %s\nusage: caption-render FILE.es|FILE.ts [--kind 1|2] "
               "[--source TYPE] [--oneseg-shown] [--setting N] [--view WxH] [--out DIR] "
               "[--sounds-out WAV]\n",
               why);
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value of " + a).c_str());
      return argv[++i];
    };
    if (a == "--kind") {
      o.kind = std::atoi(value().c_str());
    } else if (a == "--source") {
      o.source = std::atoi(value().c_str());
    } else if (a == "--oneseg-shown") {
      o.onesegShown = true;
    } else if (a == "--setting") {
      o.setting = std::atoi(value().c_str());
    } else if (a == "--view") {
      const std::string v = value();
      if (std::sscanf(v.c_str(), "%dx%d", &o.viewWidth, &o.viewHeight) != 2 || o.viewWidth <= 0 ||
          o.viewHeight <= 0 || o.viewWidth > 7680 || o.viewHeight > 4320)
        usage("bad --view");
    } else if (a == "--out") {
      o.out = value();
    } else if (a == "--sounds-out") {
      o.soundsOut = value();
    } else if (!a.empty() && a[0] == '-') {
      usage(("unknown option " + a).c_str());
    } else if (o.input.empty()) {
      o.input = a;
    } else {
      usage("one input only");
    }
  }
  if (o.input.empty()) usage("no input");
  if (o.kind != 1 && o.kind != 2) usage("--kind is 1 or 2");
  return o;
}

// ---- inputs

// The caption PES payloads of an elementary stream, in order.
std::vector<Bytes> payloads(const Bytes& es) {
  std::vector<Bytes> out;
  size_t pos = 0;
  while (pos + 3 <= es.size() && es[pos] == 0x80 && es[pos + 1] == 0xFF) {
    const size_t start = pos;
    pos += 3 + (es[pos + 2] & 0x0F);
    if (pos + 5 > es.size()) break;
    pos += 5 + static_cast<size_t>(es[pos + 3] << 8 | es[pos + 4]) + 2;
    if (pos > es.size()) break;
    out.emplace_back(es.begin() + static_cast<std::ptrdiff_t>(start),
                     es.begin() + static_cast<std::ptrdiff_t>(pos));
  }
  return out;
}

Bytes pesOf(const Bytes& payload, uint64_t pts) {
  Bytes p = {0,
             0,
             1,
             0xBD,
             0,
             0,
             0x80,
             0x80,
             5,
             static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)),
             static_cast<uint8_t>(pts >> 22),
             static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1),
             static_cast<uint8_t>(pts >> 7),
             static_cast<uint8_t>(((pts << 1) & 0xFE) | 1)};
  p.insert(p.end(), payload.begin(), payload.end());
  const size_t length = std::min<size_t>(p.size() - 6, 0xFFFF);
  p[4] = static_cast<uint8_t>(length >> 8);
  p[5] = static_cast<uint8_t>(length);
  return p;
}

// One caption PES and the receiver's PCR (90 kHz) when it comes.
struct Arrival {
  Bytes pes;
  uint64_t pcr = 0;
};

// A transport stream's caption PES of the kind: the first programme's PMT names the PID
// (stream type 0x06; component tags 0x30 to 0x37 captions, 0x38 to 0x3F superimpose, none:
// captions); each PES arrives, when its last byte has come, with the last PCR of the
// programme's PCR PID.
std::vector<Arrival> fromTransportStream(const Bytes& ts, int kind) {
  std::vector<Arrival> out;
  int pmtPid = -1, pcrPid = -1, captionPid = -1;
  uint64_t pcr = 0;
  Bytes pes;
  auto flush = [&] {
    if (pes.size() >= 6) out.push_back({pes, pcr});
    pes.clear();
  };
  for (size_t i = 0; i + 188 <= ts.size(); i += 188) {
    const uint8_t* p = ts.data() + i;
    if (p[0] != 0x47) continue;
    const int pid = (p[1] & 0x1F) << 8 | p[2];
    const bool start = p[1] & 0x40;
    size_t body = 4;
    if (p[3] & 0x20) {
      const size_t afLength = p[4];
      if (afLength >= 7 && (p[5] & 0x10) && pid == pcrPid) {
        pcr = static_cast<uint64_t>(p[6]) << 25 | p[7] << 17 | p[8] << 9 | p[9] << 1 | p[10] >> 7;
      }
      body = 5 + afLength;
    }
    if (!(p[3] & 0x10) || body >= 188) continue;
    const uint8_t* payload = p + body;
    const size_t length = 188 - body;
    auto section = [&]() -> std::pair<const uint8_t*, size_t> {
      if (!start || length < 1 || 1u + payload[0] >= length) return {nullptr, 0};
      const uint8_t* s = payload + 1 + payload[0];
      const size_t n = length - 1 - payload[0];
      if (n < 3) return {nullptr, 0};
      const size_t sectionLength = (s[1] & 0x0F) << 8 | s[2];
      if (3 + sectionLength > n) return {nullptr, 0};
      return {s, 3 + sectionLength};
    };
    if (pid == 0 && pmtPid < 0) {
      auto [s, n] = section();
      for (size_t k = 8; s && k + 4 + 4 <= n; k += 4) {
        const int program = s[k] << 8 | s[k + 1];
        if (program == 0) continue;
        pmtPid = (s[k + 2] & 0x1F) << 8 | s[k + 3];
        break;
      }
    } else if (pid == pmtPid && captionPid < 0) {
      auto [s, n] = section();
      if (!s || n < 16) continue;
      pcrPid = (s[8] & 0x1F) << 8 | s[9];
      size_t k = 12 + ((s[10] & 0x0F) << 8 | s[11]);
      while (k + 5 <= n - 4) {
        const int type = s[k];
        const int esPid = (s[k + 1] & 0x1F) << 8 | s[k + 2];
        const size_t infoLength = (s[k + 3] & 0x0F) << 8 | s[k + 4];
        int tag = -1;
        for (size_t d = k + 5; d + 2 <= k + 5 + infoLength && d + 2 <= n; d += 2 + s[d + 1])
          if (s[d] == 0x52 && s[d + 1] >= 1 && d + 3 <= n) tag = s[d + 2];
        const int esKind = tag >= 0x38 && tag <= 0x3F ? 2 : 1;
        if (type == 0x06 && esKind == kind && (tag < 0 || (tag >= 0x30 && tag <= 0x3F))) {
          captionPid = esPid;
          break;
        }
        k += 5 + infoLength;
      }
    } else if (pid == captionPid) {
      if (start) flush();
      if (start || !pes.empty()) pes.insert(pes.end(), payload, payload + length);
      // A PES whose announced length has come arrives now, with the PCR of this moment.
      if (pes.size() >= 6 && (pes[4] | pes[5]) &&
          pes.size() >= 6 + static_cast<size_t>(pes[4] << 8 | pes[5]))
        flush();
    }
  }
  flush();
  // PES packets carry their announced length (the rest of the last packet is stuffing).
  for (Arrival& a : out) {
    const size_t announced = 6 + static_cast<size_t>(a.pes[4] << 8 | a.pes[5]);
    if (a.pes[4] | a.pes[5]) a.pes.resize(std::min(a.pes.size(), announced));
  }
  return out;
}

// ---- what the view shows

class Renderer : public SubtitleViewTap {
 public:
  Renderer(const Options& options, SubtitleView& view, std::function<int64_t()> clockUs)
      : options_(options), view_(view), clockUs_(std::move(clockUs)) {}

  void fieldDrawn(const SubtitleField& field, const SubtitleTiming& timing,
                  const SubtitleUpdateRecord& record) override {
    Drawn d;
    d.at = clockUs_();
    d.clock = record.clock;
    d.sound = record.internalSound;
    d.plane = record.planeSize;
    d.display = {record.displayPosition.width, record.displayPosition.height,
                 record.displaySize.width, record.displaySize.height};
    d.text = caption_driver::DumpField(field, timing, false);
    d.cells = caption_driver::DumpField(field, timing, true);
    std::lock_guard lock(mutex_);
    drawn_[record.serial] = std::move(d);
  }

  void recordShown(const SubtitleUpdateRecord& record) override {
    std::vector<Drawn> dropped;
    Drawn d;
    {
      std::lock_guard lock(mutex_);
      auto it = drawn_.find(record.serial);
      if (it != drawn_.end()) {
        // Those drawn before it and not shown were dropped by a newer field.
        for (auto e = drawn_.begin(); e != it; ++e) dropped.push_back(std::move(e->second));
        d = std::move(it->second);
        drawn_.erase(drawn_.begin(), std::next(it));
      } else {
        d.clock = record.clock;
        d.sound = record.internalSound;
        d.plane = record.planeSize;
        d.display = {record.displayPosition.width, record.displayPosition.height,
                     record.displaySize.width, record.displaySize.height};
      }
    }
    for (const Drawn& e : dropped) print(line(e, json()));
    json shown = line(d, clockUs_());
    const int n = fields_;
    if (!options_.out.empty()) {
      const std::string base = (fs::path(options_.out) / std::to_string(n)).string();
      if (record.image) {
        zeph::canvas::Canvas picture(record.image.width(), record.image.height());
        picture.drawImage(record.image, {0, 0, static_cast<double>(record.image.width()),
                                         static_cast<double>(record.image.height())});
        if (picture.writePng(base + "-image.png")) shown["image"] = base + "-image.png";
      }
      // The view as the interface draws it, the new field in place.
      zeph::canvas::Canvas canvas(options_.viewWidth, options_.viewHeight);
      view_.drawRect(
          {0, 0, static_cast<double>(options_.viewWidth), static_cast<double>(options_.viewHeight)},
          canvas);
      if (canvas.writePng(base + "-view.png")) shown["view"] = base + "-view.png";
    }
    if (record.internalSound >= 0) soundsPlayed_++;
    shown_++;
    print(shown);
  }

  // The fields drawn and never shown (dropped by a newer one, or the input ended first).
  void finish() {
    std::map<uint64_t, Drawn> rest;
    {
      std::lock_guard lock(mutex_);
      rest.swap(drawn_);
    }
    for (const auto& [serial, d] : rest) print(line(d, json()));
  }

  int fields() const { return fields_; }
  int shown() const { return shown_; }
  int soundsPlayed() const { return soundsPlayed_; }

 private:
  struct Drawn {
    int64_t at = -1;
    int64_t clock = -1;
    int32_t sound = -1;
    SubtitleSize plane{0, 0};
    std::array<int, 4> display{};
    std::string text, cells;
  };
  static json lines(const std::string& text) {
    json out = json::array();
    size_t pos = 0;
    while (pos < text.size()) {
      size_t eol = text.find('\n', pos);
      if (eol == std::string::npos) eol = text.size();
      out.push_back(text.substr(pos, eol - pos));
      pos = eol + 1;
    }
    return out;
  }
  // A field's line, numbered in the order the view drew them.
  json line(const Drawn& d, json shown) {
    return {
        {"field", ++fields_},   {"drawn", d.at},         {"shown", std::move(shown)},
        {"time", d.clock},      {"sound", d.sound},      {"plane", {d.plane.width, d.plane.height}},
        {"display", d.display}, {"text", lines(d.text)}, {"cells", lines(d.cells)}};
  }
  static void print(const json& line) {
    std::printf("%s\n", line.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    std::fflush(stdout);
  }

  const Options& options_;
  SubtitleView& view_;
  std::function<int64_t()> clockUs_;
  std::mutex mutex_;
  std::map<uint64_t, Drawn> drawn_;
  int fields_ = 0;  // lines printed (main executor only)
  int shown_ = 0;
  std::atomic<int> soundsPlayed_{0};
};

void writeWav(const std::string& path, const Bytes& pcm, const zeph::audio::PcmFormat& format) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.put(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    out.put(static_cast<char>(v));
    out.put(static_cast<char>(v >> 8));
  };
  const uint32_t rate = static_cast<uint32_t>(format.sampleRate);
  out.write("RIFF", 4);
  u32(36 + static_cast<uint32_t>(pcm.size()));
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(static_cast<uint16_t>(format.channels));
  u32(rate);
  u32(rate * format.bytesPerFrame());
  u16(static_cast<uint16_t>(format.bytesPerFrame()));
  u16(static_cast<uint16_t>(format.bitsPerChannel));
  out.write("data", 4);
  u32(static_cast<uint32_t>(pcm.size()));
  out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size()));
}

// An item of the source type.
class TypedItem : public PlayerItem {
 public:
  explicit TypedItem(int32_t type) : type_(type) {}
  int64_t playerItemType() const override { return kTypeChannel; }
  int32_t streamSourceType() const override { return type_; }

 private:
  const int32_t type_;
};

class NoVolumes : public RecordVolumes {
 public:
  foundation::Array recVolumeList() override { return {}; }
  std::vector<std::string> recVolumePathList() override { return {}; }
  uint32_t selectedVolumeId() override { return 0; }
  uint32_t volumeWithVolumeId(uint32_t, foundation::Dictionary*) override { return 1; }
  uint32_t selectVolumeWithVolumeId(uint32_t) override { return 1; }
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  std::ifstream in(options.input, std::ios::binary);
  if (!in) usage(("cannot open " + options.input).c_str());
  const Bytes input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Arrival> arrivals;
  const bool ts = input.size() >= 188 && input[0] == 0x47;
  if (ts) {
    arrivals = fromTransportStream(input, options.kind);
  } else {
    uint64_t pcr = static_cast<uint64_t>(kStartUs) * 9 / 100;
    for (const Bytes& p : payloads(input)) {
      arrivals.push_back({pesOf(p, pcr), pcr});
      pcr += 90000;
    }
  }
  // The receiver's clock starts at the input's first PCR.
  const uint64_t firstPcr =
      arrivals.empty() ? static_cast<uint64_t>(kStartUs) * 9 / 100 : arrivals.front().pcr;
  if (!options.out.empty()) fs::create_directories(options.out);

  cmtest::Sandbox sandbox;  // settings and data of the run's own
  if (!AFLoader::sharedLoader().load())
    std::fprintf(stderr,
                 "caption-render: no caption font in the bundle, drawing with the fallback\n");

  zeph::sync::TestClock clock;
  zeph::sync::ClockOverride useClock(clock);
  foundation::ManualExecutor main(clock);
  foundation::ScopedMainExecutor scoped(main);
  zeph::sync::TimePoint zero = clock.now();  // the test clock at the input's first PCR
  // The receiver's clock in microseconds: the input's PCR.
  auto clockUs = [&clock, &zero, firstPcr] {
    return static_cast<int64_t>(firstPcr * 100 / 9) +
           std::chrono::duration_cast<std::chrono::microseconds>(clock.now() - zero).count();
  };

  zeph::audio::TestDevice device;
  zeph::audio::PcmFormat soundFormat;
  device.permit(0);
  zeph::audio::setSoundOutputFactory(
      [&](const zeph::audio::PcmFormat& format, zeph::audio::OutputCallback callback) {
        soundFormat = format;
        return device.open(format, std::move(callback));
      });

  auto log = std::make_shared<cmtest::ReceiverLog>();
  log->answer = [&](char verb, IReceiverParam* p) -> uint32_t {
    if (verb == 'g' && p->getType() == 130) {
      static_cast<CReceiverPCR*>(p)->pcr = static_cast<uint64_t>(clockUs()) * 9 / 100;
      return 0;
    }
    return 0;
  };
  cmtest::Stick stick;
  auto usb = std::make_unique<USBManager>(0, zusb::simulatedBackend());
  ChannelList channels(foundation::NotificationCenter::defaultCenter(), fs::path("/nonexistent"));
  Control::Environment env;
  env.model.usbManager = usb.get();
  env.model.receiverFactory = [log] { return std::make_unique<cmtest::FakeReceiverFactory>(log); };
  env.channels = &channels;
  env.volumes = std::make_shared<NoVolumes>();
  std::shared_ptr<Control> control = Control::create(env);
  auto controller = std::dynamic_pointer_cast<CaptionController>(control->captionController());
  if (!controller || !control->start()) {
    std::fprintf(stderr, "caption-render: the control facade did not start\n");
    return 1;
  }
  // The link to the stick makes the player bridge (its steps wait on the test clock).
  for (int i = 0; i < 3000 && !control->hollisPlayer(); ++i) {
    main.advance(10ms);
    std::this_thread::sleep_for(1ms);
  }
  if (!control->hollisPlayer()) {
    std::fprintf(stderr, "caption-render: no link to the simulated stick\n");
    return 1;
  }
  control->hollisPlayer()->setPlayerItem(std::make_shared<TypedItem>(options.source));
  ::UDSetBool(options.onesegShown, keys::UDKeyForSegmentIsOneseg);
  installCaptionHandOff(controller);
  std::shared_ptr<CaptionOutput> output = controller->createCaptionOutputForType(options.kind);
  output->view()->setFrameSize(
      {static_cast<double>(options.viewWidth), static_cast<double>(options.viewHeight)});
  auto renderer = std::make_shared<Renderer>(options, *output->view(), clockUs);
  output->view()->setTap(renderer);
  if (options.kind == 1) {
    controller->setSubtitleSetting(options.setting);
  } else {
    controller->setTextSuperSetting(options.setting);
  }
  main.runPending();
  zero = clock.now();

  // The player's segment: the shown one where the source has both.
  const bool bothSegments =
      options.source == 259 || options.source == 258 || options.source == 4098;
  const int segment = bothSegments && !options.onesegShown ? 1 : 2;
  int sounds = 0;
  auto passUntil = [&](uint64_t pcr) {
    // A clock going back, or jumping beyond an hour, is not followed.
    if (pcr < firstPcr || pcr - firstPcr > 3600ull * 90000) return;
    const auto at = zero + std::chrono::microseconds((pcr - firstPcr) * 100 / 9);
    while (clock.now() < at) {
      main.advance(std::min<zeph::sync::Duration>(at - clock.now(), 1s));
      if (renderer->soundsPlayed() > sounds) {
        device.permit(static_cast<size_t>(renderer->soundsPlayed() - sounds) * 20);
        sounds = renderer->soundsPlayed();
      }
    }
  };
  for (const Arrival& a : arrivals) {
    passUntil(a.pcr);
    ReceivePesPacketFrom_vantor_lt_kv_stream(a.pes.data(), static_cast<unsigned>(a.pes.size()),
                                             options.kind, segment);
    // The output's worker takes it on its own thread; the clock waits for it.
    while (output->engine()->packetsTaken() < output->engine()->packetsQueued())
      std::this_thread::sleep_for(100us);
    main.runPending();
  }
  passUntil((arrivals.empty() ? firstPcr : arrivals.back().pcr) + 3 * 90000);
  output->view()->setTap(nullptr);
  renderer->finish();
  installCaptionHandOff(nullptr);
  output.reset();
  controller->destroyCaptionOutputForType(options.kind);
  controller.reset();
  control->stop();
  control.reset();
  main.runPending();
  usb.reset();
  if (!options.soundsOut.empty()) writeWav(options.soundsOut, device.played(), soundFormat);
  zeph::audio::setSoundOutputFactory({});
  std::fprintf(stderr, "caption-render: %zu packets, %d fields drawn, %d shown\n", arrivals.size(),
               renderer->fields(), renderer->shown());
  return 0;
}
