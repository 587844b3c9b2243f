// Opens a programme's web link in the user's browser, or a web search for its name: the first
// http or https link of its description (or one beginning "www" or "ani."), else the search
// for the translated "Bangumi" and the name over https. A link ends at the first character a
// URI cannot hold and is opened only when it is http or https with a host.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/common/Model/EPG/EPGItem.h"

namespace zeph::app {

// The setting naming the web search's host; its default is the build's (a CMake cache value).
inline constexpr char kWebSearchHostKey[] = "WebSearchHost";

class WeblinkUtility {
 public:
  // Asked to open a URL; answers whether it was opened.
  using UrlOpener = std::function<bool(const std::string& url)>;

  // The event's name, with its short and extended descriptions as the text; false without an
  // event.
  static bool openWebForEvent(const Event* event);
  // A recorded programme's title as name and text; false without one or without a title.
  template <class Content>
  static bool openWebForMediaContent(const Content* content) {
    if (!content) return false;
    return openWebForMediaContentTitle(content->title());
  }
  static bool openWebForMediaContentTitle(const std::optional<std::string>& title);
  // The link of the text, else the search for the name; false when there is neither (no
  // link and no name, or a link without a host), else the opener's answer.
  static bool openWebForEventName(const std::optional<std::string>& name,
                                  const std::optional<std::string>& description);

  // The URL openWebForEventName would open; nothing when it would open none.
  static std::optional<std::string> urlForEventName(const std::optional<std::string>& name,
                                                    const std::optional<std::string>& description);

  // Replaces what opens URLs (none: the user's browser through xdg-open).
  static void setUrlOpener(UrlOpener opener);
};

}  // namespace zeph::app
