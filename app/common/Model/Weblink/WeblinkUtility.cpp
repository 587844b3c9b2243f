/*
 * Turns a programme's texts into one URL and hands it to whatever opens URLs. The public entry
 * points all end in openWebForEventName, which asks urlForEventName for the URL and opens nothing
 * when there is none. urlForEventName first looks for a link in the description and builds a
 * search from the name only if no link was found. The replaceable opener is the one piece of state
 * kept here; it is shared by all callers and guarded by a mutex.
 */
#include "WeblinkUtility.h"

#include <cctype>
#include <mutex>
#include <string_view>

#include "app/common/Log/TQLog.h"
#include "app/common/Utilities/StringExtensions/StringExtensions.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/Utility/Utility.h"
#include "platform/browser/browser_opener.h"
#include "platform/foundation/localizer.h"
#include "platform/text/date_format.h"

namespace zeph::app {
namespace {

// A local static is built at first use, so the opener can be set even while other files' globals
// are still being initialised.
std::mutex& openerMutex() {
  static std::mutex m;
  return m;
}

// Read or write only with openerMutex() held. An empty function means the default browser opener.
WeblinkUtility::UrlOpener& openerSlot() {
  static WeblinkUtility::UrlOpener opener;
  return opener;
}

// Characters a URI holds (RFC 3986): printable ASCII but for blanks, < > " { } | \ ^ and `.
bool isUriCharacter(unsigned char c) {
  // Bytes of a multi-byte UTF-8 character are 0x80 or above, so a link stops where Japanese text
  // begins.
  if (c <= 0x20 || c >= 0x7F) return false;
  switch (c) {
    case '<':
    case '>':
    case '"':
    case '{':
    case '}':
    case '|':
    case '\\':
    case '^':
    case '`':
      return false;
    default:
      return true;
  }
}

// The text from `from` up to the first character a URI cannot hold.
std::string uriFrom(std::string_view text, size_t from) {
  // `from` must not lie beyond the text, or substr throws; the callers pass positions that find()
  // returned.
  size_t end = from;
  while (end < text.size() && isUriCharacter(static_cast<unsigned char>(text[end]))) ++end;
  return std::string(text.substr(from, end - from));
}

// Folds the case of `text` only, so `prefix` has to be given in lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// http or https with a host (after any user part, before any port).
bool hasWebHost(std::string_view url) {
  size_t at = 0;
  if (startsWithNoCase(url, "http://")) {
    at = 7;
  } else if (startsWithNoCase(url, "https://")) {
    at = 8;
  } else {
    return false;
  }
  std::string_view authority = url.substr(at);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t user = authority.rfind('@'); user != std::string_view::npos) {
    authority.remove_prefix(user + 1);
  }
  if (!authority.empty() && authority.front() == '[') {  // an IP literal
    const size_t close = authority.find(']');
    // The bracket must close and hold something: "[::1]" closes at 4 and passes, "[]" closes at 1
    // and does not.
    return close != std::string_view::npos && close > 1;
  }
  return !authority.substr(0, authority.find(':')).empty();
}

// A query value: unreserved characters kept, every other byte of its UTF-8 as %XX.
std::string escapeQueryValue(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 0x7F too: 0xE7
  // becomes "%E7".
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string searchHost() {
  return UDStringWithDefault(kWebSearchHostKey, std::string(ZEPH_WEB_SEARCH_HOST))
      .value_or(ZEPH_WEB_SEARCH_HOST);
}

}  // namespace

std::optional<std::string> WeblinkUtility::urlForEventName(
    const std::optional<std::string>& name, const std::optional<std::string>& description) {
  std::optional<std::string> text;
  if (description) {
    // Narrowed first because the searches below look for ASCII. If the conversion yields nothing,
    // the text is searched as it is.
    text = text::transformWidth(*description, text::WidthDirection::FullwidthToHalfwidth)
               .value_or(*description);
  }
  std::optional<std::string> link;
  if (text) {
    if (const size_t at = text->find("http:"); at != std::string::npos) link = uriFrom(*text, at);
    // Runs even after an http link was found and replaces it, wherever the two stand in the text.
    if (const size_t at = text->find("https:"); at != std::string::npos) link = uriFrom(*text, at);
    if (!link) {
      if (const size_t at = text->find("www"); at != std::string::npos) {
        link = "http://" + uriFrom(*text, at);
      } else if (const size_t at = text->find("ani."); at != std::string::npos) {
        link = "http://" + uriFrom(*text, at);
      }
    }
  }
  if (link) {
    // A link found but lacking a host ends the matter: "http:" followed by Japanese text gives
    // nothing, not a search for the name.
    if (!hasWebHost(*link)) return std::nullopt;
    return link;
  }
  if (!name) return std::nullopt;
  std::string filtered = filterAribGaiji(*name);
  // Must come before the empty check, so that a name of nothing but NULs starts no search.
  std::erase(filtered, '\0');
  if (filtered.empty()) return std::nullopt;
  const std::string search = foundation::localizedString("Bangumi") + " " + filtered;
  const std::string host = searchHost();
  if (host.empty()) return std::nullopt;
  return "https://" + host + "/search?ie=UTF-8&q=" + escapeQueryValue(search);
}

bool WeblinkUtility::openWebForEventName(const std::optional<std::string>& name,
                                         const std::optional<std::string>& description) {
  const auto url = urlForEventName(name, description);
  if (!url) return false;
  // Copied under the lock and called after it is released, so an opener may itself call
  // setUrlOpener without a deadlock, and a slow one does not block other threads.
  UrlOpener opener;
  {
    std::lock_guard lock(openerMutex());
    opener = openerSlot();
  }
  TQLog("openWeb");
  if (opener) return opener(*url);
  return browser::BrowserOpener().open(*url);
}

bool WeblinkUtility::openWebForEvent(const Event* event) {
  if (!event) return false;
  const std::string detail = detailStringFromEventInfo(
      EventTexts{event->eventDescription, event->extendedDescription, {}});
  return openWebForEventName(event->eventName, detail);
}

bool WeblinkUtility::openWebForMediaContentTitle(const std::optional<std::string>& title) {
  if (!title) return false;
  // The title serves as description too, so a link written in it wins over the search.
  return openWebForEventName(title, title);
}

void WeblinkUtility::setUrlOpener(UrlOpener opener) {
  std::lock_guard lock(openerMutex());
  openerSlot() = std::move(opener);
}

}  // namespace zeph::app
