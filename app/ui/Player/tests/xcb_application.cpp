#include "xcb_application.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSurfaceFormat>
#include <cstdlib>
#include <filesystem>

namespace zeph::ui::test {

namespace {

// The server and the XDG folders, ended and removed when the program ends.
struct Server {
  pid_t pid = -1;
  std::string display;
  std::filesystem::path folders;
  ~Server() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    std::error_code ignored;
    if (!folders.empty()) std::filesystem::remove_all(folders, ignored);
  }
};

bool startXvfb(Server* server) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  server->pid = fork();
  if (server->pid == 0) {
    // The server writes its display number to descriptor 3.
    if (fds[1] == 3)
      fcntl(3, F_SETFD, 0);
    else
      dup2(fds[1], 3);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1920x1200x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  if (server->pid < 0) {
    close(fds[0]);
    return false;
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char c = 0;
  while (poll(&p, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return false;
  server->display = ":" + number;
  return true;
}

}  // namespace

QApplication* xcbApplication(std::string* error) {
  static Server server;
  static std::string why;
  static QApplication* app = []() -> QApplication* {
    if (!startXvfb(&server)) {
      why = "Xvfb did not start";
      return nullptr;
    }
    // XDG folders of the program's own.
    char dir[] = "/tmp/zeph-glview-XXXXXX";
    if (!mkdtemp(dir)) {
      why = "no temporary folder";
      return nullptr;
    }
    server.folders = dir;
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
      const std::filesystem::path sub = std::filesystem::path(dir) / name;
      std::filesystem::create_directories(sub);
      std::filesystem::permissions(sub, std::filesystem::perms::owner_all);
      ::setenv(name, sub.c_str(), 1);
    }
    ::setenv("DISPLAY", server.display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("QT_XCB_GL_INTEGRATION", "xcb_egl", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ::setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(2, 1);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    QSurfaceFormat::setDefaultFormat(format);
    static int argc = 1;
    static char name[] = "zeph-glview-test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  if (!app && error) *error = why;
  return app;
}

}  // namespace zeph::ui::test
