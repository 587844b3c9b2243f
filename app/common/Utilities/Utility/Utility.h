// The application's small utilities: the recordings folder and its free space, the programme
// genre table with names, colours and icon names, programme time strings, free local ports,
// a URL with another port, machine facts and the minute rounding of dates.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/date_format.h"

namespace zeph::app {

// Files and space.
// "$XDG_DATA_HOME/Zeph Mobile/Rec" (~/.local/share when unset), made when missing; nothing
// when it cannot be made.
std::optional<std::string> getContentsDirectory();
// Free bytes for the user on the file system of the data folder; 0 when unreadable.
double freeStorageSpace();

// Genres: ARIB main genres 0-11 and 15; 255 is "no genre".
using GenreTable = std::map<std::string, std::string>;
// "EPGGenres.csv" of the resource folder (Shift_JIS, CR lines), loaded once; nullptr when it
// cannot be read (the next call tries again).
const GenreTable* EPGGenres();
// The table of that file's bytes; nothing when they are not Shift_JIS.
std::optional<GenreTable> parseEPGGenres(std::string_view bytes);
std::optional<std::string> mainGenreString(unsigned mainGenre);
std::optional<std::string> subGenreString(unsigned mainGenre, unsigned subGenre);
std::optional<std::string> genreName(int genre);
int genreIndex(std::string_view name);

struct GenreColor {
  double red = 0, green = 0, blue = 0, alpha = 1;
  friend bool operator==(const GenreColor&, const GenreColor&) = default;
};
std::optional<GenreColor> genreColorWithAlpha(int genre, double alpha);
std::optional<GenreColor> genreColor(int genre);
// Image names: "ic_jenre_<word>" and "ic_sidebar_jenre_<word>"; nothing for 255.
std::optional<std::string> genreIconName(int genre);
std::optional<std::string> genreIconSidebarName(int genre);

// The zone every programme time is shown in, whatever the machine's: the broadcast's own clock,
// as the pages show it.
inline constexpr std::string_view kJapanZone = "Asia/Tokyo";

// Programme text (times are seconds since 1970 UTC, shown in Japan time).
// "yyyy/MM/dd(EEE) HH:mm 〜 " and the end "HH:mm", with "（N 分）", in the default locale; empty
// without a start.
std::string dateString(std::optional<double> start, std::optional<double> end, bool withDate,
                       bool withWeekday, bool withMinutes);
struct EventTimes {
  std::optional<double> startDate;
  double duration = 0;  // seconds
};
std::string dateStringFromEventInfo(const EventTimes& event);
struct EventTexts {
  std::optional<std::string> eventDescription;
  std::optional<std::string> extendedDescription;
  std::vector<std::string> eventExtendedDescriptions;
};
std::string detailStringFromEventInfo(const EventTexts& event);
std::string detailStringFromMediaContent(const EventTexts& item);
int convertOriginalNetworkIdToBroadcastWaveIndex(int originalNetworkId);
bool isFourDigit(std::string_view text);

// Network.
// True when a TCP socket can bind 127.0.0.1:port and listen.
bool isListenable(uint16_t port);
// The first listenable port from startPort up to 65534 that is not excluded; 0 when none is
// (0xFFFF answers 0xFFFF).
uint16_t searchListenablePort(int startPort, const std::vector<int>& excluded);
// An http(s) URL with its port replaced; nothing for other URLs and for URLs whose authority
// has no port.
std::optional<std::string> changeUrlPort(std::string_view url, int port);

// Machine facts.
std::string getModelName();
bool isNoteType();
bool getMacAddress(uint8_t* out);
std::optional<std::string> GetPlatformSerialNumber();
// The system is always new enough here.
bool isMoreThanMacOSHighSierra();

// Dates.
double dateByRoundedDownToMinute(double unixSeconds);
// A formatter of Japan time: Gregorian, locale "ja_JP", zone "Asia/Tokyo", whatever the
// environment's. Calendar fields of Japan time come from text::JapanTime.
std::optional<text::DateFormat> japanDateFormatter(std::string_view pattern);

}  // namespace zeph::app
