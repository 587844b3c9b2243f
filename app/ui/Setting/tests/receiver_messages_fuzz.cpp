// The stored receiver messages read from a settings file made of the input: any value under
// "ReceiverMessages" (arrays of anything, dates, numbers, strings) gives messages whose stored
// form reads back to the same messages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/ui/Setting/ReceiverMessages.h"
#include "platform/foundation/settings_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto settings = zeph::foundation::decodeSettings(text);
  if (!settings) return 0;
  auto it = settings->find("ReceiverMessages");
  if (it == settings->end()) return 0;
  constexpr double kNow = 1.8e9;
  const auto messages = zeph::ui::receiverMessagesFromStored(it->second, kNow);
  for (const auto& m : messages) {
    (void)m->title();
    if (m->receiveTime() && kNow - m->receiveTime()->seconds >= zeph::ui::kReceiverMessageMaxAge)
      std::abort();  // an old message was kept
  }
  const auto stored = zeph::ui::storedFormOfReceiverMessages(messages, kNow);
  const auto again = zeph::ui::receiverMessagesFromStored(stored, kNow);
  if (again.size() != messages.size()) std::abort();
  for (size_t i = 0; i < again.size(); ++i)
    if (!(*again[i] == *messages[i]) || again[i]->read() != messages[i]->read()) std::abort();
  return 0;
}
