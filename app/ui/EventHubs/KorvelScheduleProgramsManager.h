// The programmes on air on the checked full-seg channels, as the guide service answered, with
// their names and thumbnails. Each answer refreshes the list (replaced whole) and schedules the
// next request for when the earliest programme ends, at least 60 s later, one pending at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KorvelDtvApiClient.h"

namespace zeph::net {
class HttpClient;
}

namespace zeph::app {

class KorvelScheduleProgramsManager {
 public:
  // The service ids of the checked full-seg channels.
  using ChannelProvider = std::function<std::vector<uint16_t>()>;

  // The cache of the process, over the shared guide client.
  static KorvelScheduleProgramsManager& sharedInstance(ChannelProvider provider = {});

  // pictures: the client of programme pictures (null: the process's).
  KorvelScheduleProgramsManager(KorvelDtvApiClient& client, ChannelProvider provider,
                                net::HttpClient* pictures = nullptr);
  ~KorvelScheduleProgramsManager();
  KorvelScheduleProgramsManager(const KorvelScheduleProgramsManager&) = delete;
  KorvelScheduleProgramsManager& operator=(const KorvelScheduleProgramsManager&) = delete;

  void setup();
  // The name of the programme on air on the service ("name", " " and a different "sub_name");
  // "" when none is.
  std::string getEventName(uint16_t serviceId) const;
  // The programme's picture (http or https, at most 2 MiB in 5 s, kept per URL while the list
  // lives), else its genre's icon, else the default picture; icons are progressive JPEG.
  std::vector<uint8_t> getThumbnail(uint16_t serviceId);

  static std::optional<std::string> genreIcon(int genre);
  static int convertKadokawaEPGCategoriesToAribMainGenreCode(int64_t category);
  // The genre of an entry: by its category, else its first content nibble, else 255.
  static int genreOfEntry(const nlohmann::json& entry);
  // Start and end of an entry (Unix seconds; start_time is Japan time); nothing without a
  // readable start.
  static std::optional<std::pair<double, double>> entryTimes(const nlohmann::json& entry);

  KorvelJsonListPtr schedulePrograms() const;
  // Unix seconds of "now" (tests); null restores the system's.
  void setClock(std::function<double()> now);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The PNG file's picture as progressive JPEG (4:4:4, quality 90); empty when unreadable.
std::vector<uint8_t> progressiveJpegFromPng(const std::string& pngPath);

}  // namespace zeph::app
