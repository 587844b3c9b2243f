/*
 * Starts a virtual X server, makes temporary XDG folders, points the environment at both and only
 * then constructs the QApplication. All of it happens in the initialiser of a function-local
 * static, so it runs once and a failure is kept too: later calls return null with the same reason.
 */
#include "xcb_application.h"

#include <QSurfaceFormat>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "xvfb.h"

namespace zeph::ui::test {

namespace {

// The server and the XDG folders, ended and removed when the program ends.
struct Server {
  std::unique_ptr<zeph::test::Xvfb> x;
  std::filesystem::path folders;
  // The server is ended before the folders go. The error code overload keeps remove_all from
  // throwing in a destructor, and the path is empty if start-up failed before the folder was made.
  ~Server() {
    x.reset();
    std::error_code ignored;
    if (!folders.empty()) std::filesystem::remove_all(folders, ignored);
  }
};

}  // namespace

QApplication* xcbApplication(std::string* error) {
  static Server server;
  static std::string why;
  static QApplication* app = []() -> QApplication* {
    server.x = std::make_unique<zeph::test::Xvfb>(1920, 1200);
    if (server.x->name().empty()) {
      why = "Xvfb did not start";
      return nullptr;
    }
    // XDG folders of the program's own.
    char dir[] = "/tmp/zeph-glview-XXXXXX";
    // mkdtemp replaces the X's in dir itself, so dir holds the real path afterwards.
    if (!mkdtemp(dir)) {
      why = "no temporary folder";
      return nullptr;
    }
    server.folders = dir;
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
      const std::filesystem::path sub = std::filesystem::path(dir) / name;
      std::filesystem::create_directories(sub);
      // The XDG standard wants the runtime folder open to its owner only (0700).
      std::filesystem::permissions(sub, std::filesystem::perms::owner_all);
      ::setenv(name, sub.c_str(), 1);
    }
    ::setenv("DISPLAY", server.x->name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("QT_XCB_GL_INTEGRATION", "xcb_egl", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ::setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    // This attribute and the default format must be set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(2, 1);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    QSurfaceFormat::setDefaultFormat(format);
    // QApplication keeps references to argc and argv, so they must outlive this lambda.
    static int argc = 1;
    static char name[] = "zeph-glview-test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  if (!app && error) *error = why;
  return app;
}

}  // namespace zeph::ui::test
