/*
 * Runs programs for tests, in the foreground with their output captured or in the background with
 * it sent to files, and supplies directories, file access and text conversions. A foreground run
 * moves input and output through one poll loop and, at its time limit, records what the threads
 * wait for before it kills the process tree. Generated files go through a cache where a lock file
 * for each name admits one maker at a time and a rename publishes the finished entry. Environment
 * settings are read at each call, so a test may change them between calls. File and cache helpers
 * throw on failure, while process helpers answer -1.
 */
#include "zeph_test.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

// POSIX leaves this declaration to the program. run() passes the block on unchanged;
// environment_with() copies from it.
extern char** environ;

namespace zeph::test {

fs::path source_dir() { return ZEPH_SOURCE_DIR; }
fs::path binary_dir() { return ZEPH_BINARY_DIR; }
fs::path bin_dir() { return binary_dir() / "bin"; }

fs::path shared_dir() {
  // A variable that is set but empty counts as unset.
  if (const char* env = std::getenv("ZEPH_SHARED_DIR"); env && *env) return env;
  std::error_code ec;
  // Resolves links and ".." even when the last parts of the path do not exist; on an error the
  // configured path is used as it stands.
  fs::path p = fs::weakly_canonical(ZEPH_SHARED_DIR_DEFAULT, ec);
  return ec ? fs::path(ZEPH_SHARED_DIR_DEFAULT) : p;
}

fs::path testdata_dir() { return shared_dir() / "testdata"; }

fs::path cache_dir() {
  // Generated streams depend only on the source tree: builds of one tree may share them
  // (ZEPH_TEST_CACHE, set by the test script), each entry made once under its lock.
  const char* shared = std::getenv("ZEPH_TEST_CACHE");
  fs::path p = shared && *shared ? fs::path(shared) : binary_dir() / "testcache";
  // An existing directory is fine; a failure throws, since no error code is passed.
  fs::create_directories(p);
  return p;
}

// Only the exact value "true" counts; "1" or "TRUE" does not.
bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::strcmp(ci, "true") == 0;
}

bool have_tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string all = path;
  size_t start = 0;
  // The <= lets an empty last entry be tried: for "a:" the second round starts at 2, the string's
  // size, and the candidate is the bare name, looked up in the current directory.
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    fs::path candidate = fs::path(all.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

namespace {

// How long one program run by run() may take before it is taken for hung: env
// ZEPH_TEST_RUN_SECONDS, else 600 s (below ctest's 900 s, so a hang fails with its stacks).
std::chrono::seconds run_limit() {
  if (const char* env = std::getenv("ZEPH_TEST_RUN_SECONDS"); env && *env) {
    char* end = nullptr;
    const long v = std::strtol(env, &end, 10);
    // The whole value must be a positive number: "5x", "0" and "-1" all fall through to the
    // default.
    if (end && *end == '\0' && v > 0) return std::chrono::seconds(v);
  }
  return std::chrono::seconds(600);
}

// A file that cannot be read gives an empty string, which ended() takes as a process that is gone.
std::string first_line(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

// What a hung program is doing: each thread's name and kernel wait, then its stacks when gdb
// is there and may attach.
std::string hung_report(pid_t pid) {
  std::string out;
  // With an error code, a process already gone gives an empty listing instead of an exception.
  std::error_code ec;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : fs::directory_iterator(tasks, ec))
    out += "  thread " + task.path().filename().string() + " " + first_line(task.path() / "comm") +
           " waits in " + first_line(task.path() / "wchan") + "\n";
  if (have_tool("gdb")) {
    // The caller's loop stands still meanwhile, so timeout bounds gdb. Its errors are merged in,
    // so a refusal to attach shows in the report.
    const std::string command =
        "timeout 60 gdb -p " + std::to_string(pid) + " -batch -nx -ex 'thread apply all bt' 2>&1";
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      ::pclose(p);
    }
  }
  return out;
}

// Whether a process has ended: gone, or a zombie not yet reaped.
bool ended(pid_t pid) {
  const std::string stat = first_line(fs::path("/proc") / std::to_string(pid) / "stat");
  // The last parenthesis is the one that ends the name, as the name may hold parentheses itself.
  // In "123 (sh) Z 1" the three characters from there are ") Z".
  const size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
}

// Kills a program and every process it started that still runs (a shell's browser and servers,
// say), children first, so that none is left holding ports or processors after a hang; returns
// once they have ended (a killed process takes a while to exit on a loaded machine), a minute
// at most.
void kill_tree(pid_t root) {
  // One snapshot of all processes, taken before anything is killed: once a parent dies its
  // children get another parent and could no longer be traced to the root.
  std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The parent is the fourth field, after the name in parentheses (which may hold spaces).
    const std::string stat = first_line(entry.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    // Reads on from behind the name: " S 41 ..." gives state S and parent 41.
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2)
      parents.emplace_back(static_cast<pid_t>(std::stoi(name)), static_cast<pid_t>(parent));
  }
  std::vector<pid_t> tree{root};
  // Walks by index because the vector grows during the walk. Parents come before their children:
  // with 11 started by 10 and 12 by 11, the list is 10, 11, 12 and the kills go 12, 11, 10.
  for (size_t i = 0; i < tree.size(); ++i)
    for (const auto& [pid, parent] : parents)
      if (parent == tree[i]) tree.push_back(pid);
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) ::kill(*it, SIGKILL);
  // One limit shared by the whole tree. The root stays a zombie until run() reaps it, and ended()
  // accepts that, so this wait does not depend on the reaping.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (const pid_t pid : tree)
    while (!ended(pid) && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, const std::string& input) {
  RunResult result;
  if (argv.empty()) return result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the pipes' own descriptors out of the child, which gets only the copies
  // made by dup2. A child holding the write end of its own input would never see that input end.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return result;
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return result;
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) ::close(fd);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // The error comes back as the return value, not in errno.
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The child's ends are closed here as well: while this process held the write ends, reading the
  // output would never reach end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    result.err = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
    return result;
  }
  // Input, output and errors on one poll loop: a program that writes before it reads cannot
  // block on us, and one that never ends is stopped at the limit with a report of its threads.
  int in_fd = in_pipe[1], out_fd = out_pipe[0], err_fd = err_pipe[0];
  // With no input the pipe is closed at once, so the program reads end of file. Otherwise writes
  // must not block: POLLOUT promises room for some bytes, not for all that is left.
  if (input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  } else {
    ::fcntl(in_fd, F_SETFL, ::fcntl(in_fd, F_GETFL) | O_NONBLOCK);
  }
  size_t written = 0;
  using Clock = std::chrono::steady_clock;
  const auto limit = run_limit();
  // Moved on after a kill, while limit keeps the original length for the message.
  auto deadline = Clock::now() + limit;
  bool killed = false;
  std::string report;
  // Ends when the pipes are closed, not when the program exits, so output still buffered is
  // collected.
  while (in_fd >= 0 || out_fd >= 0 || err_fd >= 0) {
    // Rebuilt each round with only the open descriptors, so entries are told apart by descriptor,
    // not by position.
    pollfd fds[3];
    nfds_t n = 0;
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    // Waits are cut to a minute, which keeps a large limit within poll's int; with 600 s left,
    // poll may wake early and the check below simply goes round again.
    const long long left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int ready =
        left > 0 ? ::poll(fds, n, static_cast<int>(std::min<long long>(left, 60000))) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      if (Clock::now() < deadline) continue;
      if (killed) break;  // a program it started still holds the pipes
      // The report comes first, as it needs the threads alive.
      report = hung_report(pid);
      kill_tree(pid);
      killed = true;
      // Five seconds to drain what the pipes still hold after the kill.
      deadline = Clock::now() + std::chrono::seconds(5);
      continue;
    }
    for (nfds_t k = 0; k < n; ++k) {
      // Any event counts, a hang-up too: the read then returns 0 and the descriptor is closed.
      if (!fds[k].revents) continue;
      const int fd = fds[k].fd;
      if (fd == in_fd) {
        const ssize_t w = ::write(in_fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // Closing after the last byte tells the program its input has ended. EAGAIN and EINTR keep
        // the pipe for the next round.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      // One read a round: these descriptors still block, and poll answers for a single read.
      const ssize_t r = ::read(fd, buf, sizeof buf);
      if (r > 0) {
        (fd == out_fd ? result.out : result.err).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fd);
        (fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  for (int fd : {in_fd, out_fd, err_fd})
    if (fd >= 0) ::close(fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by a signal, ours or another, has no exit code and gives -1.
  result.status = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (killed) {
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
    result.err += "\n" + line + "\nstill running after " + std::to_string(limit.count()) +
                  " s, killed; its threads:\n" + report;
  }
  return result;
}

std::vector<std::string> environment_with(const std::vector<std::string>& set,
                                          const std::vector<std::string>& drop) {
  auto named = [](const std::string& entry, const std::string& name) {
    // The '=' must follow the name directly: for ZEPH_TS_SET, the entry ZEPH_TS_SET_LONGER=kept
    // has '_' at index 11 and stays.
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
           entry[name.size()] == '=';
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& s : set) replaced = replaced || named(entry, s.substr(0, s.find('=')));
    for (const auto& d : drop) replaced = replaced || named(entry, d);
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

// The caller owns the returned process and must reap it with waitpid. An empty output path leaves
// that descriptor as inherited; input is always /dev/null.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& out, const std::string& err) {
  if (argv.empty()) return -1;
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  constexpr int kMade = O_WRONLY | O_CREAT | O_TRUNC;
  if (!out.empty()) posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), kMade, 0644);
  // Actions run in the order added, so descriptor 1 is already the file. Sharing it gives both
  // streams one offset; opening the file twice would let them overwrite each other.
  if (!err.empty() && err == out)
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  else if (!err.empty())
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), kMade, 0644);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::vector<uint8_t> read_file(const fs::path& path) {
  // Whole blocks: tests read streams of megabytes, and this file compiles unoptimised in the
  // sanitizer builds, where a byte at a time took seconds a stream.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::vector<uint8_t> bytes;
  constexpr size_t kBlock = 1 << 16;
  for (;;) {
    const size_t at = bytes.size();
    bytes.resize(at + kBlock);
    in.read(reinterpret_cast<char*>(bytes.data() + at), kBlock);
    // Cuts the block to what arrived: 100000 bytes come as 65536 and 34464, and the short read
    // sets the end-of-file state that stops the loop.
    bytes.resize(at + static_cast<size_t>(in.gcount()));
    if (!in) break;
  }
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

std::string read_text(const fs::path& path) {
  auto bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

void write_file(const fs::path& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_file(const fs::path& path, const std::vector<uint8_t>& data) {
  write_file(path, data.data(), data.size());
}

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X's, so the string must be modifiable.
  std::string templ = (fs::temp_directory_path() / "zeph-test-XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path cached(const std::string& name, const std::function<void(const fs::path&)>& make) {
  fs::path target = cache_dir() / name;
  fs::path lock_path = cache_dir() / (name + ".lock");
  // Each call opens the lock file anew, so the lock also holds between threads of one process;
  // make must not ask for the same name, or it would wait for itself. The lock file is left in
  // place, since deleting it could let two callers lock different files.
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + lock_path.string());
  ::flock(fd, LOCK_EX);
  std::error_code ec;
  // Checked under the lock, so a caller that waited finds the entry the holder has just made.
  if (!fs::exists(target, ec)) {
    // Made beside the target, so that the rename stays within one file system and no reader sees a
    // half-written entry.
    fs::path tmp = cache_dir() / (name + ".tmp" + std::to_string(::getpid()));
    fs::remove_all(tmp, ec);
    try {
      make(tmp);
    } catch (...) {
      fs::remove_all(tmp, ec);
      ::flock(fd, LOCK_UN);
      ::close(fd);
      throw;
    }
    // An empty file is what a failed encoder leaves behind: never keep it for later tests.
    if (fs::is_regular_file(tmp, ec) && fs::file_size(tmp, ec) == 0) fs::remove(tmp, ec);
    // When make left nothing usable there is no rename; the check at the end throws, and a later
    // call tries again.
    if (fs::exists(tmp, ec)) fs::rename(tmp, target);
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
  if (!fs::exists(target, ec)) throw std::runtime_error("could not make " + name);
  return target;
}

std::string Utf8(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // For example 0x3013 becomes E3 80 93.
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// Pairs hex digits across whatever stands between them: "1F 0a" gives 1F 0A, and "1 2" gives 12. A
// last digit without a partner is dropped.
std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  int nibble = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      continue;
    }
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<uint8_t>(nibble << 4 | v));
      nibble = -1;
    }
  }
  return out;
}

std::string ThirdPartyText(const std::string& txt) {
  std::string out;
  bool in_pattern = false;
  size_t pos = 0;
  while (pos < txt.size()) {
    size_t eol = txt.find('\n', pos);
    if (eol == std::string::npos) eol = txt.size();
    std::string line = txt.substr(pos, eol - pos);
    // Steps over the newline, which is not copied, so the lines of the result run together.
    pos = eol + 1;
    // Pattern blocks are left out from this line through the one that begins with the closing tag.
    if (line.rfind("<DRCS set=", 0) == 0) in_pattern = true;
    if (in_pattern) {
      if (line.rfind("</DRCS>", 0) == 0) in_pattern = false;
      continue;
    }
    for (size_t i = 0; i < line.size();) {
      static const std::string kNote = "DRCS group ";
      if (line.compare(i, kNote.size(), kNote) == 0) {  // "DRCS group 3: id: 100."
        size_t dot = line.find('.', i);
        if (dot != std::string::npos) {
          // The whole note becomes one U+3013, and copying resumes after its full stop. Without a
          // full stop the words are copied as ordinary text.
          out += Utf8(0x3013);
          i = dot + 1;
          continue;
        }
      }
      if (line[i] == '<') {
        size_t close = line.find('>', i);
        // A tag left open drops the rest of its line.
        if (close == std::string::npos) break;
        // A tag naming a DRCS group stands for one character and gives U+3013; other tags vanish.
        if (line.compare(i, 12, "<DRCS group ") == 0) out += Utf8(0x3013);
        i = close + 1;
        continue;
      }
      out += line[i++];
    }
  }
  return out;
}

}  // namespace zeph::test

// LeakSanitizer: fontconfig keeps a few blocks of its configuration (read once, at its first use)
// where no pointer of the process reaches them; its stacks end inside the library.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
