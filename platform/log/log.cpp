/*
 * Filters log lines by an atomic threshold and hands the survivors to one sink, which is held with
 * its mutex in a single process-wide holder. Formatted logging renders its text first and then
 * goes through the plain write path, where the level is checked, one newline trimmed and the sink
 * run under the lock. With no sink set, the line goes to stderr. The capture class swaps itself in
 * as the sink and puts the old one back, so captures must end in reverse order of their creation.
 */
#include "platform/log/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/sync/clock.h"

namespace zeph::log {
namespace {

std::atomic<Level> g_threshold{Level::Info};

// The sink and the lock that hands it one line at a time.
struct SinkHolder {
  std::mutex mutex;
  Sink sink;
};

// Built on first use, so other static initialisers can log before this unit's own statics are
// ready.
SinkHolder& holder() {
  static SinkHolder h;
  return h;
}

std::string_view trimNewline(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

}  // namespace

const char* levelName(Level level) {
  switch (level) {
    case Level::Debug:
      return "debug";
    case Level::Info:
      return "info";
    case Level::Warning:
      return "warning";
    case Level::Error:
      return "error";
  }
  // Reached only by a value outside the enum, since each enumerator returns above.
  return "?";
}

void setThreshold(Level level) { g_threshold.store(level); }
Level threshold() { return g_threshold.load(); }
bool enabled(Level level) { return level >= g_threshold.load(); }

std::string formatLine(Level level, std::string_view tag, std::string_view text) {
  const auto since = sync::Clock::current().now().time_since_epoch();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
  char stamp[48];
  // Splits microseconds into seconds and a zero-padded rest: 3601000042 gives "3601.000042 ".
  std::snprintf(stamp, sizeof stamp, "%lld.%06lld ", static_cast<long long>(us / 1000000),
                static_cast<long long>(us % 1000000));
  std::string line(stamp);
  line += levelName(level);
  line += ' ';
  line += tag;
  line += ": ";
  line += text;
  line += '\n';
  return line;
}

void writeToStderr(Level level, std::string_view tag, std::string_view text) {
  const std::string line = formatLine(level, tag, text);
  // One write per line, so lines of several processes sharing stderr stay whole.
  size_t done = 0;
  // A short write continues from where it stopped; an error drops the rest of the line.
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

void write(Level level, std::string_view tag, std::string_view text) {
  if (!enabled(level)) return;
  text = trimNewline(text);
  SinkHolder& h = holder();
  // Held while the sink runs, so a sink that calls setSink would lock the same mutex twice.
  std::lock_guard<std::mutex> lock(h.mutex);
  if (h.sink) {
    h.sink(level, tag, text);
  } else {
    writeToStderr(level, tag, text);
  }
}

void writef(Level level, const char* tag, const char* format, ...) {
  if (!enabled(level)) return;
  char small[512];
  va_list args;
  va_start(args, format);
  va_list copy;
  // The first vsnprintf uses up args, so a second pass needs its own copy.
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(copy);
    return;
  }
  // n leaves out the terminator: 511 characters fit in small, 512 take the heap path.
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(copy);
    write(level, tag ? tag : "", std::string_view(small, static_cast<size_t>(n)));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, copy);
  va_end(copy);
  big.resize(static_cast<size_t>(n));
  write(level, tag ? tag : "", big);
}

Sink setSink(Sink sink) {
  SinkHolder& h = holder();
  // Waits for a running sink call, so the previous sink is idle on return.
  std::lock_guard<std::mutex> lock(h.mutex);
  Sink previous = std::move(h.sink);
  h.sink = std::move(sink);
  return previous;
}

struct CaptureSink::State {
  mutable std::mutex mutex;
  std::vector<Line> lines;
};

CaptureSink::CaptureSink(Level level)
    : state_(std::make_unique<State>()), previous_threshold_(threshold()) {
  State* state = state_.get();
  // The sink goes in before the threshold changes, so newly admitted lines land here and not in
  // the previous sink.
  previous_ = setSink([state](Level l, std::string_view tag, std::string_view text) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->lines.push_back(Line{l, std::string(tag), std::string(text)});
  });
  setThreshold(level);
}

CaptureSink::~CaptureSink() {
  setThreshold(previous_threshold_);
  // Once this returns no call is inside the lambda, so state_ can be freed.
  setSink(std::move(previous_));
}

std::vector<CaptureSink::Line> CaptureSink::lines() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->lines;
}

bool CaptureSink::contains(std::string_view part, std::string_view tag) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (const Line& line : state_->lines) {
    // An empty tag matches lines of whatever tag.
    if (!tag.empty() && line.tag != tag) continue;
    if (line.text.find(part) != std::string::npos) return true;
  }
  return false;
}

void CaptureSink::clear() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->lines.clear();
}

}  // namespace zeph::log
