// Logging: a level, a tag and a line of text, handed to one replaceable sink.
// The default sink writes each line to stderr with the monotonic time. Thread-safe:
// lines are handed to the sink one at a time, so a sink must not log itself.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zeph::log {

enum class Level { Debug, Info, Warning, Error };

// "debug", "info", "warning", "error".
const char* levelName(Level level);

// Lines below the threshold are dropped before they are formatted (default Info).
void setThreshold(Level level);
Level threshold();
bool enabled(Level level);

// Writes one line; a trailing newline of text is dropped.
void write(Level level, std::string_view tag, std::string_view text);
void writef(Level level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

using Sink = std::function<void(Level level, std::string_view tag, std::string_view text)>;

// Replaces the sink and answers the previous one; an empty sink restores the default.
Sink setSink(Sink sink);

// The default sink's line: "<seconds>.<microseconds> <level> <tag>: <text>" with the time of the
// process clock, ending in a newline.
std::string formatLine(Level level, std::string_view tag, std::string_view text);
void writeToStderr(Level level, std::string_view tag, std::string_view text);

// For tests: while alive, every line at or above the given threshold is kept here instead of
// going to the previous sink; the previous sink and threshold come back on destruction.
class CaptureSink {
 public:
  struct Line {
    Level level;
    std::string tag;
    std::string text;
  };

  explicit CaptureSink(Level threshold = Level::Debug);
  ~CaptureSink();
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  std::vector<Line> lines() const;
  // True when some captured line's text contains part (and its tag equals tag when given).
  bool contains(std::string_view part, std::string_view tag = {}) const;
  void clear();

 private:
  struct State;
  std::unique_ptr<State> state_;
  Sink previous_;
  Level previous_threshold_;
};

}  // namespace zeph::log
