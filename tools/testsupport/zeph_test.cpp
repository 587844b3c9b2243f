#include "zeph_test.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zeph::test {

fs::path source_dir() { return ZEPH_SOURCE_DIR; }
fs::path binary_dir() { return ZEPH_BINARY_DIR; }
fs::path bin_dir() { return binary_dir() / "bin"; }

fs::path shared_dir() {
  if (const char* env = std::getenv("ZEPH_SHARED_DIR"); env && *env) return env;
  std::error_code ec;
  fs::path p = fs::weakly_canonical(ZEPH_SHARED_DIR_DEFAULT, ec);
  return ec ? fs::path(ZEPH_SHARED_DIR_DEFAULT) : p;
}

fs::path testdata_dir() { return shared_dir() / "testdata"; }

fs::path cache_dir() {
  fs::path p = binary_dir() / "testcache";
  fs::create_directories(p);
  return p;
}

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::strcmp(ci, "true") == 0;
}

bool have_tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string all = path;
  size_t start = 0;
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

// Drains a file descriptor into a string on its own thread.
void drain(int fd, std::string* out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out->append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fd);
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, const std::string& input) {
  RunResult result;
  if (argv.empty()) return result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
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
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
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
  std::thread out_thread(drain, out_pipe[0], &result.out);
  std::thread err_thread(drain, err_pipe[0], &result.err);
  size_t written = 0;
  while (written < input.size()) {
    ssize_t n = ::write(in_pipe[1], input.data() + written, input.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  ::close(in_pipe[1]);
  out_thread.join();
  err_thread.join();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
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
  std::string templ = (fs::temp_directory_path() / "zeph-test-XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path cached(const std::string& name, const std::function<void(const fs::path&)>& make) {
  fs::path target = cache_dir() / name;
  fs::path lock_path = cache_dir() / (name + ".lock");
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + lock_path.string());
  ::flock(fd, LOCK_EX);
  std::error_code ec;
  if (!fs::exists(target, ec)) {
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
    pos = eol + 1;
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
          out += Utf8(0x3013);
          i = dot + 1;
          continue;
        }
      }
      if (line[i] == '<') {
        size_t close = line.find('>', i);
        if (close == std::string::npos) break;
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
