// The guide service's answer readers and the schedule entries' times and genres on any bytes:
// never a crash, ranks within each list, and what is accepted can be copied and written out
// again (both recurse once per level of nesting).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "KorvelScheduleProgramsManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  if (auto ranked = zeph::app::rankPresentPrograms(body)) {
    for (const auto& entry : *ranked) {
      auto rank = entry["rankInSegment"].get<int64_t>();
      if (rank < 1 || static_cast<size_t>(rank) > ranked->size()) std::abort();
      const auto copy = entry;
      if (copy != entry ||
          copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).empty())
        std::abort();
    }
  }
  if (auto entries = zeph::app::readSchedulePrograms(body)) {
    for (const auto& entry : *entries) {
      if (!entry.is_object()) std::abort();
      using Manager = zeph::app::KorvelScheduleProgramsManager;
      int genre = Manager::genreOfEntry(entry);
      (void)Manager::genreIcon(genre);
      (void)Manager::entryTimes(entry);
    }
  }
  return 0;
}
