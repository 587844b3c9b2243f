// Any text as a stored guide table (the settings file's JSON form): it is read or refused
// without fault, and what it reads stores again and reads back the same (once read, a table
// holds no gap placeholder towards a programme beyond its last day).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/common/Model/EPG/EPGItem.h"
#include "platform/foundation/settings_codec.h"

using namespace zeph::app;
using zeph::foundation::Value;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto decoded =
      zeph::foundation::decodeSettings(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!decoded) return 0;
  constexpr double kNow = 1704456000;  // 2024-01-05 21:00 in Japan
  auto table = EPGItems::epgItemsWithCoder(Value(*decoded), kNow);
  if (!table) abort();
  for (size_t d = 0; d < table->dayCount(); ++d) {
    const EPGItemList day = table->epgItemsAtIndex(d).value_or(EPGItemList());
    for (const EPGItemPtr& item : day) {
      (void)item->genre();
      (void)item->eventName();
      (void)item->dateLabelString();
      (void)item->onAirStateAt(kNow);
    }
  }
  auto again = EPGItems::epgItemsWithCoder(Value(table->encodeWithCoder()), kNow);
  if (!again) abort();
  const auto stored = again->encodeWithCoder();
  auto third = EPGItems::epgItemsWithCoder(Value(stored), kNow);
  if (!third || third->encodeWithCoder() != stored) abort();
  return 0;
}
