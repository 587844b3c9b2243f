/*
 * Free functions that find the recordings folder and its space, turn genre numbers into names,
 * colours and icon names, build programme time texts, probe local ports, and report machine facts.
 * Genre names go through one table, which EPGGenres loads from a CSV resource on first use and
 * keeps behind a mutex; colours and icon names come from fixed arrays and work without it. That
 * table is the only state kept between calls here. Failures come back as an empty optional, a null
 * pointer, false or 0 rather than as a separate error value.
 */
#include "Utility.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "TQLog.h"
#include "platform/foundation/localizer.h"
#include "platform/foundation/resources.h"
#include "platform/machine/machine_info.h"
#include "platform/text/date_format.h"
#include "platform/text/text_codec.h"
#include "platform/volume/volume_service.h"

namespace zeph::app {

namespace fs = std::filesystem;

namespace {

// XDG_DATA_HOME counts only when it is an absolute path; a relative or empty value falls through
// to HOME. With HOME unset or empty the result is "/.local/share".
fs::path dataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/") / ".local/share";
}

}  // namespace

std::optional<std::string> getContentsDirectory() {
  fs::path dir = dataHome() / "Zeph Mobile" / "Rec";
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return dir.string();
  // create_directories also answers false when the folder already exists, for instance because
  // another process made it since the check above, so the folder is tested again before giving up.
  if (!fs::create_directories(dir, ec) && !fs::is_directory(dir, ec)) return std::nullopt;
  return dir.string();
}

double freeStorageSpace() {
  fs::path dir = dataHome();
  // The nearest existing folder holds the file system the data folder will be on.
  for (;;) {
    if (auto capacity = volume::capacityOf(dir)) return static_cast<double>(capacity->freeBytes);
    // The root is its own parent, so this ends the climb; without it a file system that never
    // answers would loop forever.
    if (dir == dir.parent_path()) return 0;
    dir = dir.parent_path();
  }
}

// Genres.

std::optional<GenreTable> parseEPGGenres(std::string_view bytes) {
  auto text = text::TextCodec::decode(bytes, text::Encoding::ShiftJis);
  if (!text) return std::nullopt;
  GenreTable table;
  size_t at = 0;
  // The bound is inclusive, so text ending in CR gives one last empty line. It has a single field
  // and is dropped by the field count below.
  while (at <= text->size()) {
    size_t end = text->find('\r', at);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + at, end - at);
    at = end + 1;
    std::vector<std::string_view> fields;
    size_t from = 0;
    for (;;) {
      size_t comma = line.find(',', from);
      fields.push_back(
          line.substr(from, comma == std::string_view::npos ? line.npos : comma - from));
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
    // Exactly three fields are needed and quotes have no meaning, so a name containing a comma
    // makes four fields and the row is skipped.
    if (fields.size() != 3 || fields[2].empty()) continue;
    // A row "3,*,Name" is stored as "3-*", the form mainGenreString asks for, and "3,1,Name" as
    // "3-1". A later row with the same key replaces the earlier one.
    table[std::string(fields[0]) + "-" + std::string(fields[1])] = std::string(fields[2]);
  }
  return table;
}

const GenreTable* EPGGenres() {
  static std::mutex mutex;
  static std::unique_ptr<const GenreTable> table;
  // Held through the whole load, so two threads cannot both fill the table. Once set it is never
  // replaced, which keeps the returned pointer valid after the lock is released.
  std::lock_guard lock(mutex);
  if (table) return table.get();
  fs::path file = foundation::Bundle::main().resource("EPGGenres.csv");
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::optional<GenreTable> parsed;
  if (in.is_open()) parsed = parseEPGGenres(bytes);
  if (!parsed) {
    const char* description = in.is_open() ? "not Shift_JIS" : "cannot be read";
    TQLog("domain: %s, code: %d, description: %s, localizedDescription: %s, userInfo: %s",
          "EPGGenres", in.is_open() ? 1 : 2, description, description, file.c_str());
    return nullptr;
  }
  table = std::make_unique<const GenreTable>(std::move(*parsed));
  return table.get();
}

namespace {

std::optional<std::string> lookup(const std::string& key) {
  const GenreTable* t = EPGGenres();
  if (!t) return std::nullopt;
  auto it = t->find(key);
  if (it == t->end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::optional<std::string> mainGenreString(unsigned mainGenre) {
  return lookup(std::to_string(mainGenre) + "-*");
}

std::optional<std::string> subGenreString(unsigned mainGenre, unsigned subGenre) {
  return lookup(std::to_string(mainGenre) + "-" + std::to_string(subGenre));
}

// Numbers outside 0-11, and those in range without a table entry, get the name of genre 15: 12
// looks up "15-*". Nothing comes back only when that entry or the whole table is missing.
std::optional<std::string> genreName(int genre) {
  if (genre >= 0 && genre <= 11) {
    if (auto name = mainGenreString(static_cast<uint8_t>(genre))) return name;
  }
  return mainGenreString(15);
}

// Searches genreName in reverse, and the lowest number wins when names are equal. An unknown name
// gives 15, as does every name while the table cannot be loaded.
int genreIndex(std::string_view name) {
  for (int g = 0; g <= 11; ++g) {
    auto n = genreName(g);
    if (n && *n == name) return g;
  }
  return 15;
}

std::optional<GenreColor> genreColorWithAlpha(int genre, double alpha) {
  static constexpr uint8_t kColors[][3] = {
      {100, 118, 53}, {67, 102, 137}, {108, 63, 96}, {100, 85, 137}, {83, 118, 120}, {150, 85, 120},
      {107, 144, 92}, {167, 102, 87}, {108, 94, 65}, {92, 110, 96},  {108, 94, 65},  {92, 110, 96},
  };
  static constexpr uint8_t kOther[3] = {100, 102, 104};
  // Tested before the range check, which would otherwise give 255 the colour of the other
  // out-of-range numbers.
  if (genre == 255) return std::nullopt;
  const uint8_t* c = genre >= 0 && genre <= 11 ? kColors[genre] : kOther;
  return GenreColor{c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, alpha};
}

std::optional<GenreColor> genreColor(int genre) { return genreColorWithAlpha(genre, 1.0); }

namespace {

// Follows the same number rules as genreColorWithAlpha: 7 is "anime", 12 is "other", 255 is
// nothing. The words are parts of image names, so changing one means renaming the images too.
std::optional<std::string> genreWord(int genre) {
  static constexpr const char* kWords[] = {"news",        "sport",   "show",  "drama",
                                           "music",       "variety", "movie", "anime",
                                           "documentary", "play",    "hobby", "welfare"};
  if (genre == 255) return std::nullopt;
  return std::string(genre >= 0 && genre <= 11 ? kWords[genre] : "other");
}

}  // namespace

std::optional<std::string> genreIconName(int genre) {
  auto w = genreWord(genre);
  return w ? std::optional<std::string>("ic_jenre_" + *w) : std::nullopt;
}

std::optional<std::string> genreIconSidebarName(int genre) {
  auto w = genreWord(genre);
  return w ? std::optional<std::string>("ic_sidebar_jenre_" + *w) : std::nullopt;
}

// Programme text.

std::string dateString(std::optional<double> start, std::optional<double> end, bool withDate,
                       bool withWeekday, bool withMinutes) {
  if (!start) return {};
  // "yyyy", the calendar year: "YYYY" would print the week-based year (30 December 2024 in 2025).
  const char* pattern =
      withDate ? (withWeekday ? "yyyy/MM/dd(EEE) HH:mm 〜 " : "yyyy/MM/dd HH:mm 〜 ") : "HH:mm 〜 ";
  auto format = text::DateFormat::withPattern(pattern, "", kJapanZone);
  if (!format) return {};
  std::string out = format->format(*start);
  // Without an end the text stops after the "〜 ", and withMinutes has no effect. The end carries
  // no date even when it falls on the next day.
  if (end) {
    if (auto hm = text::DateFormat::withPattern("HH:mm", "", kJapanZone)) out += hm->format(*end);
    // A length no programme has (not finite, or beyond a long) gets no minutes.
    const double length = *end - *start;
    // Converting a NaN or an out-of-range double to long is undefined behaviour, so the check must
    // come before the cast.
    if (withMinutes && std::isfinite(length) && std::fabs(length) < 1e15) {
      long seconds = static_cast<long>(length);
      // Rounds to the nearest minute: 1770 seconds give 1800 / 60 = 30, while 1769 give 1799 / 60
      // = 29.
      out += "（" + std::to_string((seconds + 30) / 60) + " 分）";
    }
  }
  return out;
}

std::string dateStringFromEventInfo(const EventTimes& event) {
  std::string startText = "--/--(-) --:--", endText = "--:--";
  if (event.startDate) {
    if (auto f = text::DateFormat::withTemplate("M/d (EEE) H:m", "", kJapanZone))
      startText = f->format(*event.startDate);
    // Drops the odd seconds of the duration: 1799 becomes 1740, so a 21:00 start shows 21:29 as
    // its end. Below 60 seconds the result is 0 and the end keeps its "--:--".
    double minutes = std::floor(event.duration / 60.0) * 60.0;
    if (minutes > 0) {
      if (auto f = text::DateFormat::withTemplate("H:m", "", kJapanZone))
        endText = f->format(*event.startDate + minutes);
    }
  }
  return startText + " " + foundation::localizedString("~") + " " + endText;
}

std::string detailStringFromEventInfo(const EventTexts& event) {
  std::string out;
  if (event.eventDescription) out += *event.eventDescription;
  if (event.extendedDescription) out += *event.extendedDescription;
  return out;
}

// Reads the list of extended texts and ignores extendedDescription, which
// detailStringFromEventInfo uses instead. Both join the pieces with no separator.
std::string detailStringFromMediaContent(const EventTexts& item) {
  std::string out;
  if (item.eventDescription) out += *item.eventDescription;
  for (const auto& s : item.eventExtendedDescriptions) out += s;
  return out;
}

int convertOriginalNetworkIdToBroadcastWaveIndex(int originalNetworkId) {
  if (originalNetworkId == 4) return 1;
  if (originalNetworkId == 6 || originalNetworkId == 7) return 2;
  return 0;
}

bool isFourDigit(std::string_view text) {
  if (text.size() != 4) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Network.

bool isListenable(uint16_t port) {
  // The port is tried for real and released again before returning, so the answer holds only for
  // that moment; a caller's own bind can still fail.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    TQLog("Port %d unbindable", port);
  } else if (::listen(fd, 5) != 0) {
    TQLog("Port %d unlistenable", port);
  } else {
    ok = true;
  }
  ::close(fd);
  return ok;
}

uint16_t searchListenablePort(int startPort, const std::vector<int>& excluded) {
  // Keeps the low 16 bits, so 65616 starts at 80 and -1 becomes 0xFFFF, which is returned without
  // a probe.
  uint16_t start = static_cast<uint16_t>(startPort);
  if (start == 0xFFFF) return 0xFFFF;
  for (uint32_t port = start; port < 0xFFFF; ++port) {
    bool skip = false;
    // Excluded numbers are cut to 16 bits like the start port, so both sides compare in the same
    // range.
    for (int e : excluded) skip = skip || static_cast<uint16_t>(e) == port;
    if (!skip && isListenable(static_cast<uint16_t>(port))) return static_cast<uint16_t>(port);
  }
  return 0;  // none free: the start port would be taken or excluded
}

std::optional<std::string> changeUrlPort(std::string_view url, int port) {
  size_t schemeEnd;
  if (url.rfind("http://", 0) == 0) {
    schemeEnd = 7;
  } else if (url.rfind("https://", 0) == 0) {
    schemeEnd = 8;
  } else {
    return std::nullopt;
  }
  // Limits the search to the authority, so a colon in the path or query is never taken for the
  // port's.
  size_t authorityEnd = url.find_first_of("/?#", schemeEnd);
  if (authorityEnd == std::string_view::npos) authorityEnd = url.size();
  std::string_view authority = url.substr(schemeEnd, authorityEnd - schemeEnd);
  // Skips any "user:password@" part, whose colon would otherwise be mistaken for the one before
  // the port.
  size_t hostStart = authority.rfind('@');
  hostStart = hostStart == std::string_view::npos ? 0 : hostStart + 1;
  size_t colon;
  if (hostStart < authority.size() && authority[hostStart] == '[') {
    // The colons inside a bracketed IPv6 address are not port separators, so in "[::1]:8080" the
    // search starts at the closing bracket.
    size_t close = authority.find(']', hostStart);
    if (close == std::string_view::npos) return std::nullopt;
    colon = authority.find(':', close);
  } else {
    colon = authority.find(':', hostStart);
  }
  if (colon == std::string_view::npos) return std::nullopt;  // no port to replace
  std::string out(url.substr(0, schemeEnd + colon + 1));
  out += std::to_string(port);
  out += url.substr(authorityEnd);
  return out;
}

// Machine facts.

std::string getModelName() { return machine::MachineInfo::model(); }

bool isNoteType() { return machine::MachineInfo::isNotebook(); }

bool getMacAddress(uint8_t* out) {
  if (!out) return false;
  auto address = machine::MachineInfo::ethernetAddress();
  if (!address) {
    TQLog("Error: %s", "no Ethernet interface");
    return false;
  }
  // The caller's buffer must have room for the whole address, as no length is passed. On failure
  // it is left untouched.
  std::copy(address->begin(), address->end(), out);
  return true;
}

std::optional<std::string> GetPlatformSerialNumber() {
  return machine::MachineInfo::serialNumber();
}

bool isMoreThanMacOSHighSierra() {
  TQLog("OS version is more than Mac OS X v10.13, osVersion = %s",
        machine::MachineInfo::osVersion().c_str());
  return true;
}

std::optional<text::DateFormat> japanDateFormatter(std::string_view pattern) {
  return text::DateFormat::japan(pattern);
}

double dateByRoundedDownToMinute(double unixSeconds) {
  // floor, unlike a cast to an integer, also goes down for times before 1970: 119 gives 60 and -30
  // gives -60.
  return std::floor(unixSeconds / 60.0) * 60.0;
}

}  // namespace zeph::app
