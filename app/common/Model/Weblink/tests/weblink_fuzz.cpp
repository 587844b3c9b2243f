// Any text as a programme's description (and its first half as the name): every URL that would
// be opened is one the browser opener accepts, with a host.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/common/Model/Weblink/WeblinkUtility.h"
#include "platform/browser/browser_opener.h"

using namespace zeph::app;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto url = WeblinkUtility::urlForEventName(text.substr(0, size / 2), text);
  if (!url) return 0;
  if (!zeph::browser::BrowserOpener::isOpenable(*url)) abort();
  const size_t scheme = url->find("://");
  if (scheme == std::string::npos) abort();
  const std::string rest = url->substr(scheme + 3);
  std::string host = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t user = host.rfind('@'); user != std::string::npos) host.erase(0, user + 1);
  if (host.empty() || host.front() == ':') abort();
  return 0;
}
