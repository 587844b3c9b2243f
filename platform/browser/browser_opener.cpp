#include "platform/browser/browser_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <thread>

#include "platform/log/log.h"

extern char** environ;

namespace zeph::browser {
namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

BrowserOpener::BrowserOpener(std::string program) : program_(std::move(program)) {}

bool BrowserOpener::isOpenable(std::string_view url) {
  if (!startsWithNoCase(url, "http://") && !startsWithNoCase(url, "https://")) return false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool BrowserOpener::open(std::string_view url) const {
  if (!isOpenable(url)) {
    log::write(log::Level::Warning, "BrowserOpener",
               "refused to open a URL that is not http or https");
    return false;
  }
  return launch(std::string(url));
}

bool BrowserOpener::openFile(const std::filesystem::path& file) const {
  const std::string text = file.string();
  std::error_code error;
  bool plain = file.is_absolute() && std::filesystem::is_regular_file(file, error);
  for (unsigned char c : text) plain = plain && c >= 0x20 && c != 0x7F;
  if (!plain) {
    log::write(log::Level::Warning, "BrowserOpener",
               "refused to open what is not an absolute path of a file");
    return false;
  }
  return launch(text);
}

bool BrowserOpener::launch(std::string argument) const {
  std::string program = program_;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
    log::writef(log::Level::Error, "BrowserOpener", "cannot start %s", program.c_str());
    return false;
  }
  // The child may outlive this call (xdg-open can wait for the browser): reap it when it ends.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace zeph::browser
