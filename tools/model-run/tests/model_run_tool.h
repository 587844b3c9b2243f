// model-run run by the tests on one station file: its JSON lines, status and errors.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/testsupport/json_lines.h"
#include "tools/testsupport/zeph_test.h"

namespace zeph::test {

struct ModelRun {
  std::vector<nlohmann::json> lines;
  int status = -1;
  std::string err;
  // The result of the command's nth run, or null.
  nlohmann::json result(const std::string& command, size_t nth = 0) const {
    for (const auto& l : lines)
      if (l.value("command", "") == command && nth-- == 0) return l["result"];
    return nlohmann::json();
  }
  // How many lines carry the name.
  size_t count(const std::string& name) const {
    size_t n = 0;
    for (const auto& l : lines) n += l.value("name", "") == name;
    return n;
  }
};

// model-run with the station file at 521142857 Hz (channel 21) sent at bitRate, recordings in
// dir/rec and settings and data below dir: the options given, then the commands.
inline ModelRun modelRun(const std::filesystem::path& dir, const std::filesystem::path& station,
                         uint64_t bitRate, const std::vector<std::string>& options,
                         const std::vector<std::string>& commands) {
  std::vector<std::string> argv = {
      ZEPH_TOOL_MODEL_RUN,    "--station",  "521142857=" + station.string(), "--record-dir",
      (dir / "rec").string(), "--bit-rate", std::to_string(bitRate)};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), commands.begin(), commands.end());
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  const auto r = run(argv);
  ModelRun out;
  out.status = r.status;
  out.err = r.err;
  out.lines = jsonLines(r.out);
  return out;
}

}  // namespace zeph::test
