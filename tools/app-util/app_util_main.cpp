// The application utilities from the command line.
//   app-util fuzzy                 the search form of each title line on standard input
//   app-util date START [END] [--date] [--weekday] [--minutes]
//                                  the programme time string (Unix seconds; TZ and LANG apply)
//   app-util width half|full       each line of standard input in half or full width
//   app-util download URL [--ca FILE] [--timeout S]
//                                  the body on standard output; the error and status on
//                                  standard error with status 1
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <string>

#include "Downloader.h"
#include "FuzzySearch.h"
#include "Utility.h"
#include "platform/net/http_client.h"
#include "platform/text/date_format.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: app-util fuzzy | date START [END] [--date] [--weekday] [--minutes]\n"
               "       app-util width half|full | download URL [--ca FILE] [--timeout S]\n");
  return 2;
}

int fuzzy() {
  std::string line;
  while (std::getline(std::cin, line)) {
    auto form = zeph::app::stringForFuzzySearch(line);
    std::printf("%s\n", form ? form->c_str() : "(nil)");
  }
  return 0;
}

int date(int argc, char** argv) {
  std::optional<double> start, end;
  bool withDate = false, withWeekday = false, withMinutes = false;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--date") {
      withDate = true;
    } else if (a == "--weekday") {
      withWeekday = true;
    } else if (a == "--minutes") {
      withMinutes = true;
    } else if (!start) {
      start = std::strtod(a.c_str(), nullptr);
    } else if (!end) {
      end = std::strtod(a.c_str(), nullptr);
    } else {
      return usage();
    }
  }
  if (!start) return usage();
  std::printf("%s\n",
              zeph::app::dateString(start, end, withDate, withWeekday, withMinutes).c_str());
  return 0;
}

int width(const std::string& which) {
  if (which != "half" && which != "full") return usage();
  auto direction = which == "half" ? zeph::text::WidthDirection::FullwidthToHalfwidth
                                   : zeph::text::WidthDirection::HalfwidthToFullwidth;
  std::string line;
  int status = 0;
  while (std::getline(std::cin, line)) {
    auto out = zeph::text::transformWidth(line, direction);
    if (!out) {
      std::fprintf(stderr, "not UTF-8: line skipped\n");
      status = 1;
      continue;
    }
    std::printf("%s\n", out->c_str());
  }
  return status;
}

int download(int argc, char** argv) {
  if (argc < 1) return usage();
  zeph::net::HttpRequest request;
  request.url = argv[0];
  zeph::net::HttpClientOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--ca" && i + 1 < argc) {
      options.caFile = argv[++i];
    } else if (a == "--timeout" && i + 1 < argc) {
      auto ms =
          std::chrono::milliseconds(static_cast<long long>(std::strtod(argv[++i], nullptr) * 1000));
      request.totalTimeout = ms;
      request.stallTimeout = ms;
    } else {
      return usage();
    }
  }
  zeph::net::HttpClient client(options);
  std::promise<int> done;
  zeph::app::Downloader downloader(request, &client);
  downloader.setCompletion([&](const std::vector<uint8_t>& data) {
    std::fwrite(data.data(), 1, data.size(), stdout);
    std::fflush(stdout);
    done.set_value(0);
  });
  downloader.setFailure([&](const zeph::app::DownloadError& e) {
    std::fprintf(stderr, "error %ld: %s", e.code, e.localizedDescription.c_str());
    if (e.statusCode) std::fprintf(stderr, " (status %ld)", e.statusCode);
    std::fprintf(stderr, "\n");
    done.set_value(1);
  });
  downloader.startDownload();
  return done.get_future().get();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  if (command == "fuzzy" && argc == 2) return fuzzy();
  if (command == "date") return date(argc - 2, argv + 2);
  if (command == "width" && argc == 3) return width(argv[2]);
  if (command == "download") return download(argc - 2, argv + 2);
  return usage();
}
