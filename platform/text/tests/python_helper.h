// Runs a python3 script for a test and answers its standard output.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zeph::text::testing {

// Returns whatever the script printed, even if it failed, and an empty string if the temporary
// file can't be made. Callers therefore check the number of lines first.
inline std::string runPython(const std::string& script, const std::string& env = "") {
  char path[] = "/tmp/zeph_py_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  { std::ofstream(path) << script; }
  // env goes in front of the command, where the shell reads NAME=value pairs as variables for this
  // one run.
  std::string command = env + " python3 " + path;
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  unlink(path);
  return out;
}

// A final newline adds no empty last entry.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

inline std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // unsigned char keeps the shift from going negative for bytes above 0x7F: 0xE3 gives digits 14
  // and 3, "e3".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string unhex(std::string_view text) {
  std::string out;
  // Takes digits in pairs; an odd last digit is ignored.
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  return out;
}

}  // namespace zeph::text::testing
