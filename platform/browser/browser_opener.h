// Opens web pages in the user's browser, and the application's local documents, through
// xdg-open.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zeph::browser {

class BrowserOpener {
 public:
  // The program is run with the URL as its one argument, without a shell.
  explicit BrowserOpener(std::string program = "xdg-open");

  // Only http and https URLs without control characters or blanks are opened. Answers false
  // when the URL is refused or the program could not be started; the child is reaped in the
  // background.
  bool open(std::string_view url) const;

  static bool isOpenable(std::string_view url);

  // Opens a local file (the application's own documents) with the program: only an absolute
  // path of an existing regular file without control characters is handed over.
  bool openFile(const std::filesystem::path& file) const;

 private:
  bool launch(std::string argument) const;

  std::string program_;
};

}  // namespace zeph::browser
