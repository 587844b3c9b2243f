/*
 * Holds the latest list of schedule entries from the guide client and answers from it what is on
 * air on a service, by name or by picture. Control runs in a loop: setup asks the client, the
 * answer comes back as a notification, and refresh swaps the list, empties the picture cache and
 * arms a timer that calls setup again. The authentication notification also leads to setup.
 * Readers take a snapshot of the list under the mutex and then work on it unlocked, so a refresh
 * can replace the list meanwhile. Pictures and icons are loaded on the calling thread and cached,
 * failures included.
 */
#include "KorvelScheduleProgramsManager.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "platform/foundation/executor.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/resources.h"
#include "platform/log/log.h"
#include "platform/net/http_client.h"
#include "platform/text/japan_time.h"

namespace zeph::app {

namespace {

constexpr const char* kScheduleTag = "KorvelSchedule";
constexpr double kMinimumRefreshSeconds = 60;
constexpr double kMaximumRefreshSeconds = 86400;  // an end years away still asks daily
constexpr size_t kMaxPictureBytes = size_t{2} << 20;
constexpr auto kPictureTimeout = std::chrono::seconds(5);

// A JSON null counts as missing, and so does any key of a value that is not an object. The pointer
// leads into j, so it must not outlive it.
const nlohmann::json* member(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<int64_t> integerMember(const nlohmann::json& j, const char* key) {
  const nlohmann::json* m = member(j, key);
  if (!m || !m->is_number()) return std::nullopt;
  if (m->is_number_float()) {
    double d = m->get<double>();
    // The bound lies below 2^63 (about 9.22e18), so the cast cannot overflow; it cuts toward zero,
    // 1024.9 giving 1024.
    if (!std::isfinite(d) || std::abs(d) > 9e18) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  // Unsigned values up to INT64_MAX pass unchanged; the mask clears the top bit so that the result
  // is never negative.
  return m->is_number_unsigned() ? static_cast<int64_t>(m->get<uint64_t>() & INT64_MAX)
                                 : m->get<int64_t>();
}

std::optional<std::string> stringMember(const nlohmann::json& j, const char* key) {
  const nlohmann::json* m = member(j, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

}  // namespace

std::vector<uint8_t> progressiveJpegFromPng(const std::string& pngPath) {
  FILE* file = std::fopen(pngPath.c_str(), "rb");
  if (!file) return {};
  std::unique_ptr<FILE, int (*)(FILE*)> closer(file, std::fclose);
  png_image image{};
  // libpng checks the version before it reads anything, so it must be set before the begin call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&image, file)) return {};
  // Whatever the PNG stores, libpng converts it to 8-bit RGB, three bytes a pixel. With no
  // background given, transparent parts are blended onto the buffer, which starts zeroed, so they
  // turn black.
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  // libjpeg requires that error_exit does not return; its default handler ends the process.
  err.error_exit = [](j_common_ptr info) { throw static_cast<int>(info->err->msg_code); };
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  std::vector<uint8_t> result;
  try {
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = image.width;
    c.image_height = image.height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space and overwrite the quality and sampling settings, so
    // this call has to come after the first and before the others.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    // The defaults would halve the colour resolution in both directions; factors of 1 keep it
    // whole.
    for (int i = 0; i < c.num_components; ++i) {  // 4:4:4
      c.comp_info[i].h_samp_factor = 1;
      c.comp_info[i].v_samp_factor = 1;
    }
    jpeg_simple_progression(&c);  // the "interlaced" form
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
      // Rows are packed without padding (row stride 0 above): at width 100, scanline 2 starts at
      // byte 600.
      JSAMPROW row = pixels.data() + static_cast<size_t>(c.next_scanline) * image.width * 3;
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // out and outSize describe the complete image only once jpeg_finish_compress has run, so the
    // copy cannot move up.
    result.assign(out, out + outSize);
  } catch (int) {
    result.clear();
  }
  jpeg_destroy_compress(&c);
  std::free(out);
  return result;
}

// Held by a shared_ptr so that notification handlers and the timer can keep weak pointers to it.
// The fields above the mutex, tokens aside, are set in the manager's constructor and only read
// afterwards, which is why they need no lock.
struct KorvelScheduleProgramsManager::Impl : std::enable_shared_from_this<Impl> {
  KorvelDtvApiClient* client = nullptr;
  ChannelProvider provider;
  net::HttpClient* pictures = nullptr;
  std::string refreshTag;
  std::vector<foundation::ObserverToken> tokens;

  mutable std::mutex mutex;  // guards the fields below
  KorvelJsonListPtr list = std::make_shared<const KorvelJsonList>();
  std::function<double()> now;
  std::map<std::string, std::vector<uint8_t>> pictureCache;  // per URL, for the list's life
  std::map<std::string, std::vector<uint8_t>> iconCache;     // per image name, for ever

  double wallNow() const {
    // The clock is copied and then called without the lock, so a clock that itself calls setClock
    // does not deadlock on the mutex.
    std::function<double()> clock;
    {
      std::lock_guard lock(mutex);
      clock = now;
    }
    if (clock) return clock();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  KorvelJsonListPtr current() const {
    std::lock_guard lock(mutex);
    return list;
  }

  void setup() {
    std::vector<uint16_t> channels = provider ? provider() : std::vector<uint16_t>();
    // Without channels nothing is sent and no timer is armed here, since only refresh arms it.
    if (channels.empty()) return;
    client->requestScheduleProgramsWithChannels(channels, 1);
  }

  void refresh(KorvelJsonListPtr answer) {
    {
      std::lock_guard lock(mutex);
      list = answer ? answer : std::make_shared<const KorvelJsonList>();
      // Cleared under the same lock as the swap, so cached pictures, and remembered failures, go
      // with the list they belonged to.
      pictureCache.clear();
    }
    double earliest = INFINITY;
    // current() locks the mutex again, so the block above must have ended first. Entries without a
    // readable start are passed over.
    for (const auto& entry : *current()) {
      if (auto times = entryTimes(entry)) earliest = std::min(earliest, times->second);
    }
    // One pending refresh, and never sooner than a minute: an empty or stale answer would
    // otherwise ask again at once, over and over.
    double delay = std::isfinite(earliest) ? earliest - wallNow() : 0;
    // An end 600 s away waits 600 s, one that passed 30 s ago waits 60 s, and one three days off
    // waits 86400 s.
    delay = std::clamp(delay, kMinimumRefreshSeconds, kMaximumRefreshSeconds);
    // Cancelling first makes the new timer replace the pending one when answers arrive in quick
    // succession.
    foundation::mainExecutor().cancel(refreshTag);
    // A weak pointer, so a waiting timer does not keep the state alive after the manager is gone.
    std::weak_ptr<Impl> weak = shared_from_this();
    foundation::mainExecutor().postAfter(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(delay)),
        [weak] {
          if (auto self = weak.lock()) self->setup();
        },
        refreshTag);
  }

  std::vector<uint8_t> icon(const std::string& name) {
    {
      std::lock_guard lock(mutex);
      if (auto it = iconCache.find(name); it != iconCache.end()) return it->second;
    }
    // Read and encoded without the lock; two threads may both do the work for one name, and the
    // later result is stored over the earlier.
    auto jpeg = progressiveJpegFromPng(foundation::Bundle::main().resource(name).string());
    if (jpeg.empty())
      log::writef(log::Level::Warning, kScheduleTag, "image %s unreadable", name.c_str());
    std::lock_guard lock(mutex);
    // An unreadable image is stored as an empty vector, so later calls return that without trying
    // the file again.
    iconCache[name] = jpeg;
    return jpeg;
  }

  std::optional<std::vector<uint8_t>> picture(const std::string& url) {
    {
      std::lock_guard lock(mutex);
      if (auto it = pictureCache.find(url); it != pictureCache.end()) {
        // An empty vector marks a fetch that failed or brought an empty body.
        if (it->second.empty()) return std::nullopt;
        return it->second;
      }
    }
    net::HttpRequest request;
    request.url = url;
    request.totalTimeout = kPictureTimeout;
    request.stallTimeout = kPictureTimeout;
    request.maxBodyBytes = kMaxPictureBytes;
    net::HttpClient& http = pictures ? *pictures : net::HttpClient::shared();
    // Blocks the calling thread until the request ends, with the mutex free so that other readers
    // and refresh are not held up.
    net::HttpResult r = http.perform(request);
    std::vector<uint8_t> bytes;
    if (r.ok() && r.response.status >= 200 && r.response.status < 300)
      bytes.assign(r.response.body.begin(), r.response.body.end());
    else
      log::writef(log::Level::Debug, kScheduleTag, "picture not read: %s", r.message.c_str());
    std::lock_guard lock(mutex);
    pictureCache[url] = bytes;  // a failure is remembered too: asked once per list
    if (bytes.empty()) return std::nullopt;
    return bytes;
  }
};

KorvelScheduleProgramsManager& KorvelScheduleProgramsManager::sharedInstance(
    ChannelProvider provider) {
  // Runs once, on the first call: that call's provider is kept, and a provider passed later is
  // ignored.
  static KorvelScheduleProgramsManager* manager = [&] {
    auto* m = new KorvelScheduleProgramsManager(KorvelDtvApiClient::sharedInstance(),
                                                std::move(provider));  // to the process's end
    // Called after construction, when the observers are already registered to receive the answer.
    m->setup();
    return m;
  }();
  return *manager;
}

// The client, and the pictures client if given, are kept as plain pointers and must outlive the
// manager.
KorvelScheduleProgramsManager::KorvelScheduleProgramsManager(KorvelDtvApiClient& client,
                                                             ChannelProvider provider,
                                                             net::HttpClient* pictures)
    : impl_(std::make_shared<Impl>()) {
  // Gives each manager its own timer tag, so that one cancelling its refresh leaves those of the
  // others pending.
  static std::atomic<unsigned> serial{0};
  impl_->client = &client;
  impl_->provider = std::move(provider);
  impl_->pictures = pictures;
  impl_->refreshTag = "korvel-schedule-refresh-" + std::to_string(++serial);
  auto& center = foundation::NotificationCenter::defaultCenter();
  std::weak_ptr<Impl> weak = impl_;
  impl_->tokens.push_back(center.addObserver(
      KorvelDtvApiClientDidReceiveScheduleProgramsNotification,
      [weak](const foundation::Notification& n) {
        auto self = weak.lock();
        if (!self) return;
        auto it = n.userInfo.find("json");
        // A notification without "json" passes null, which refresh turns into an empty list and a
        // new request after the minimum wait.
        self->refresh(it != n.userInfo.end() ? it->second.object<KorvelJsonList>() : nullptr);
      }));
  impl_->tokens.push_back(
      center.addObserver(KorvelDtvApiClientDidReceiveRequestAuthenticateNotification,
                         [weak](const foundation::Notification&) {
                           if (auto self = weak.lock()) self->setup();
                         }));
}

// A handler already running holds its own shared pointer, so the state lasts until it returns.
KorvelScheduleProgramsManager::~KorvelScheduleProgramsManager() {
  impl_->tokens.clear();
  foundation::mainExecutor().cancel(impl_->refreshTag);
}

void KorvelScheduleProgramsManager::setup() { impl_->setup(); }

KorvelJsonListPtr KorvelScheduleProgramsManager::schedulePrograms() const {
  return impl_->current();
}

void KorvelScheduleProgramsManager::setClock(std::function<double()> now) {
  std::lock_guard lock(impl_->mutex);
  impl_->now = std::move(now);
}

std::optional<std::pair<double, double>> KorvelScheduleProgramsManager::entryTimes(
    const nlohmann::json& entry) {
  auto start = stringMember(entry, "start_time");
  if (!start) return std::nullopt;
  text::CivilTime t;
  char tail;
  // Takes the form "2024-05-01T21:00:00", 19 characters. The final %c catches anything left after
  // the seconds: it would make the count 7 instead of 6.
  if (start->size() != 19 ||
      std::sscanf(start->c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &t.year, &t.month, &t.day, &t.hour,
                  &t.minute, &t.second, &tail) != 6)
    return std::nullopt;
  // Second 60 is let through for leap seconds; the day is compared with 31 whatever the month.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 ||
      t.second > 60)
    return std::nullopt;
  double begin = static_cast<double>(text::JapanTime::toUnix(t));
  double length = 0;
  if (auto duration = stringMember(entry, "duration")) {
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
      size_t colon = duration->find(':', at);
      parts.push_back(duration->substr(at, colon == std::string::npos ? colon : colon - at));
      if (colon == std::string::npos) break;
      at = colon + 1;
    }
    // "01:30:00" gives 3600 + 1800 + 0 = 5400 s. With fewer than three parts, as in "30:00", or no
    // duration at all, the length stays 0 and the end equals the start. Parts after the third are
    // ignored.
    if (parts.size() >= 3) {
      auto number = [](const std::string& s) { return std::strtod(s.c_str(), nullptr); };
      length = number(parts[0]) * 3600 + number(parts[1]) * 60 + number(parts[2]);
      // strtod reads text that is no number as 0 but accepts "inf" and "nan", which must not reach
      // the timer or the on-air test.
      if (!std::isfinite(length)) length = 0;
    }
  }
  return std::make_pair(begin, begin + length);
}

int KorvelScheduleProgramsManager::convertKadokawaEPGCategoriesToAribMainGenreCode(int64_t c) {
  struct Range {
    int64_t from, to;
    int genre;
  };
  static constexpr Range kRanges[] = {
      {10000, 20059, 1},  {30000, 34001, 3}, {41000, 46001, 7}, {50000, 52001, 6},
      {60000, 60013, 4},  {70000, 70009, 5}, {80000, 80011, 2}, {81000, 81014, 0},
      {82000, 82008, 11}, {83000, 83012, 8}, {84000, 84007, 9}, {85000, 85017, 10},
      {86000, 90004, 15},
  };
  // Both ends are inclusive and the ranges do not overlap, so their order is free. 80005 gives 2;
  // 20060 falls in a gap and gives 0, the same genre as 81000 to 81014.
  for (const auto& r : kRanges)
    if (c >= r.from && c <= r.to) return r.genre;
  return 0;
}

int KorvelScheduleProgramsManager::genreOfEntry(const nlohmann::json& entry) {
  // A category that is present decides alone: if it is not a number it counts as 0, and the
  // contents are not consulted. A null category counts as absent.
  if (member(entry, "category_id_level_1")) {
    return convertKadokawaEPGCategoriesToAribMainGenreCode(
        integerMember(entry, "category_id_level_1").value_or(0));
  }
  const nlohmann::json* contents = member(entry, "contents");
  if (contents && contents->is_array() && !contents->empty()) {
    if (auto nibble = integerMember((*contents)[0], "content_nibble_level_1"))
      return static_cast<int>(*nibble);
  }
  return 255;
}

std::optional<std::string> KorvelScheduleProgramsManager::genreIcon(int genre) {
  static constexpr const char* kIcons[] = {
      "img_news.png",        "img_sports.png",  "img_wideshow.png", "img_drama.png",
      "img_music.png",       "img_variety.png", "img_movie.png",    "img_anime.png",
      "img_documentary.png", "img_theater.png", "img_hobby.png",    "img_welfare.png"};
  // 255 is what genreOfEntry returns when it finds no genre; the caller then has no icon. Other
  // values outside 0 to 11, negative ones included, get the general icon.
  if (genre == 255) return std::nullopt;
  if (genre >= 0 && genre <= 11) return std::string(kIcons[genre]);
  return std::string("img_other.png");
}

std::string KorvelScheduleProgramsManager::getEventName(uint16_t serviceId) const {
  KorvelJsonListPtr list = impl_->current();
  // Read once, so that all entries are measured against the same moment.
  double now = impl_->wallNow();
  std::string name;
  for (const auto& entry : *list) {
    // An entry without a numeric service_id yields an empty optional, which differs from every id
    // and is skipped.
    if (integerMember(entry, "service_id") != int64_t{serviceId}) continue;
    auto times = entryTimes(entry);
    // Both comparisons are strict, so an entry of length 0 never counts as on air.
    if (!times || !(times->first < now && now < times->second)) continue;
    std::string n = stringMember(entry, "name").value_or("");
    auto sub = stringMember(entry, "sub_name");
    // "News" with "Evening" gives "News Evening"; a sub_name equal to the name is not repeated.
    // The loop runs on, so of several matching entries the last one names the result.
    name = sub && *sub != n ? n + " " + *sub : n;
  }
  return name;
}

// May wait on the network when the picture is not cached yet, so the calling thread must be able
// to afford the picture timeout.
std::vector<uint8_t> KorvelScheduleProgramsManager::getThumbnail(uint16_t serviceId) {
  KorvelJsonListPtr list = impl_->current();
  double now = impl_->wallNow();
  std::optional<std::vector<uint8_t>> found;
  for (const auto& entry : *list) {
    if (integerMember(entry, "service_id") != int64_t{serviceId}) continue;
    auto times = entryTimes(entry);
    if (!times || !(times->first < now && now < times->second)) continue;
    const nlohmann::json* image = member(entry, "image");
    // The genre icon is considered only for an entry that has no string "url" in its image.
    if (auto url = image ? stringMember(*image, "url") : std::nullopt) {
      found = impl_->picture(*url);
    } else if (auto icon = genreIcon(genreOfEntry(entry))) {
      auto jpeg = impl_->icon(*icon);
      if (!jpeg.empty()) found = std::move(jpeg);
    }
  }
  if (found) return *found;
  // Reached when nothing is on air or no picture was obtained; the result is empty if this image
  // cannot be read either.
  return impl_->icon("buhin_06_2.png");
}

}  // namespace zeph::app
