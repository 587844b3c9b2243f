/*
 * Finds, writes and removes the desktop entries that start programs at login. Reading undoes two
 * layers in turn, first the string escapes of the value and then the quoting of Exec; writing
 * applies them in the opposite order. Removal goes by the program read from each entry, not by the
 * name of the entry's file. Adding checks its arguments before it touches the disk and puts the
 * finished file in place with a rename.
 */
#include "platform/foundation/login_items.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/log/log.h"

namespace zeph::foundation {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLoginItemsTag = "LoginItems";

// A desktop entry's string value with its escapes (\s \n \t \r \\) undone.
std::string unescapeValue(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    // A backslash at the very end has nothing to escape and is copied as it stands.
    if (v[i] == '\\' && i + 1 < v.size()) {
      const char c = v[++i];
      switch (c) {
        case 's':
          out += ' ';
          break;
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        // Covers the escaped backslash; an unknown escape loses its backslash and keeps its
        // character.
        default:
          out += c;
          break;
      }
    } else {
      out += v[i];
    }
  }
  return out;
}

// The first word of an Exec value: a double-quoted word has \" \` \$ \\ escaped; "%%" is a
// percent sign.
std::string firstWord(std::string_view exec) {
  size_t i = 0;
  while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t')) ++i;
  std::string word;
  if (i < exec.size() && exec[i] == '"') {
    for (++i; i < exec.size() && exec[i] != '"'; ++i) {
      // The escaped character is taken literally, so \" does not end the word.
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      word += exec[i];
    }
  } else {
    for (; i < exec.size() && exec[i] != ' ' && exec[i] != '\t'; ++i) word += exec[i];
  }
  std::string out;
  // Copies the first of a "%%" pair and steps over the second: "100%%" gives "100%". A single
  // percent sign stays.
  for (size_t k = 0; k < word.size(); ++k) {
    out += word[k];
    if (word[k] == '%' && k + 1 < word.size() && word[k + 1] == '%') ++k;
  }
  return out;
}

// Quoted for an Exec key and escaped for a desktop entry's string value.
std::string execValue(const std::string& program) {
  // For /opt/a$b the first loop gives "/opt/a\$b", quotes included, and the second doubles the
  // backslash: "/opt/a\\$b". A backslash in the path itself ends up as four.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';  // not a field code
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

// A name for a desktop entry's Name key (one line).
std::string nameValue(std::string_view name) {
  std::string value;
  // Control characters are dropped, as a line break would begin a new key. The cast keeps UTF-8
  // bytes from 0x80 up, which are negative where char is signed.
  for (char c : name) {
    if (c == '\\') {
      value += "\\\\";
    } else if (static_cast<unsigned char>(c) >= 0x20) {
      value += c;
    }
  }
  return value;
}

}  // namespace

fs::path autostartFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return fs::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/") / ".config" / "autostart";
}

std::optional<std::string> autostartProgram(std::string_view text) {
  std::istringstream in{std::string(text)};
  bool inEntry = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Any other group header switches this off again, so an Exec key of an action group is not
      // taken for the program.
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inEntry) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    if (key != "Exec") continue;
    size_t start = eq + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    std::string program = firstWord(unescapeValue(std::string_view(line).substr(start)));
    // The first Exec key decides: when it is empty, later ones are not tried.
    if (program.empty()) return std::nullopt;
    return program;
  }
  return std::nullopt;
}

int removeAutostartEntries(std::string_view part, const fs::path& folder) {
  std::error_code ec;
  int removed = 0;
  // An empty part is found in every name and would remove each entry that has a program.
  if (part.empty()) return 0;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() != ".desktop" || !entry.is_regular_file(ec)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const auto program = autostartProgram(text.str());
    if (!program) continue;
    // Only the last path component counts: "zeph" does not match /opt/zeph/run.
    if (fs::path(*program).filename().string().find(part) == std::string::npos) continue;
    if (fs::remove(entry.path(), ec)) {
      ++removed;
    } else {
      log::writef(log::Level::Warning, kLoginItemsTag, "cannot remove %s: %s", entry.path().c_str(),
                  ec.message().c_str());
    }
  }
  return removed;
}

int addAutostartEntry(const fs::path& program, std::string_view name, std::string_view id,
                      const fs::path& folder) {
  const std::string path = program.string();
  if (!program.is_absolute() || id.empty() || id.find('/') != std::string_view::npos)
    return -EINVAL;
  // The path must fit on the single Exec line, and execValue has no escape for control characters.
  for (char c : path)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return -EINVAL;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return -ec.value();
  const std::string text = "[Desktop Entry]\nType=Application\nName=" + nameValue(name) +
                           "\nExec=" + execValue(path) + "\nX-GNOME-Autostart-enabled=true\n";
  // Written beside the entry and renamed over it, so no reader sees half an entry.
  const fs::path target = folder / (std::string(id) + ".desktop");
  // The same folder means the same file system, which rename needs. The random ending also keeps
  // the file from having the ".desktop" extension that removeAutostartEntries looks for.
  std::string temp = (folder / ("." + std::string(id) + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return -errno;
  size_t done = 0;
  int r = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      // An interrupted write has stored nothing, so it is repeated; a short write goes on from
      // done.
      if (errno == EINTR) continue;
      r = -errno;
      break;
    }
    done += size_t(n);
  }
  // mkstemp creates the file for its owner alone; this lets others read it, whatever the umask.
  if (r == 0 && ::fchmod(fd, 0644) != 0) r = -errno;
  // The descriptor is closed on failure too, but an earlier error is the one reported.
  if (::close(fd) != 0 && r == 0) r = -errno;
  if (r == 0 && ::rename(temp.c_str(), target.c_str()) != 0) r = -errno;
  if (r != 0) {
    ::unlink(temp.c_str());
    log::writef(log::Level::Warning, kLoginItemsTag, "cannot write %s", target.c_str());
  }
  return r;
}

}  // namespace zeph::foundation
