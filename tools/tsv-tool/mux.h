// tsv-tool's two commands.
#pragma once

#include <string>

namespace zeph::tsv {

struct MuxOptions {
  std::string input;
  std::string video;
  std::string output;
  bool source_packets = false;
};

// Replaces the video of a transport stream by an H.264 elementary stream, one output GOP per
// input GOP, and writes the multiplexed stream; 0 on success.
int RunMux(const MuxOptions& options);

// Prints the resolution checker's answer for a transport stream; 0 on success.
int RunCheck(const std::string& input, int parse_seconds);

}  // namespace zeph::tsv
