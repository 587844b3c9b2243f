// tsv-tool: drives the transcoder's stream stages from the command line.
//   tsv-tool check IN.ts [--seconds N]
//   tsv-tool mux IN.ts VIDEO.264 OUT.ts [--sp]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mux.h"

namespace {
// Returns the exit status 2 so that main can return the call itself; a run that fails in RunMux or
// RunCheck gives 1 instead.
int Usage() {
  std::fprintf(stderr,
               "usage: tsv-tool check IN.ts [--seconds N]\n"
               "       tsv-tool mux IN.ts VIDEO.264 OUT.ts [--sp]\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  // Both commands need a first operand, so argv[1] and argv[2] exist from here on.
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  if (command == "check") {
    int seconds = 0;
    for (int i = 3; i < argc; ++i) {
      // A closing --seconds with no value falls through to the usage text. Text that is not a
      // number becomes 0, the same as leaving the option out.
      if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
        seconds = std::atoi(argv[++i]);
      } else {
        return Usage();
      }
    }
    return zeph::tsv::RunCheck(argv[2], seconds);
  }
  if (command == "mux") {
    if (argc < 5) return Usage();
    zeph::tsv::MuxOptions o;
    o.input = argv[2];
    o.video = argv[3];
    o.output = argv[4];
    for (int i = 5; i < argc; ++i) {
      if (std::strcmp(argv[i], "--sp") == 0) {
        o.source_packets = true;
      } else {
        return Usage();
      }
    }
    return zeph::tsv::RunMux(o);
  }
  return Usage();
}
