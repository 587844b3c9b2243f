/*
 * Creates and manages OpenGL contexts on EGL. A PixelFormat settles the display and configuration,
 * from the offscreen default, an X display or a host; Context::make then creates each context from
 * it, with a small pbuffer where surfaceless contexts are not offered. The offscreen format and
 * the X formats are cached for the process, while contexts release their own EGL objects. Drawing
 * threads call lock(), makeCurrent() and finally unlock(), which gives the context up when the
 * outermost lock ends.
 */
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/gl/egl_native.h"
#include "platform/gl/gl_context.h"
#include "platform/log/log.h"

namespace zeph::gl {

namespace {

constexpr const char* kTag = "gl";

// Finds name as a whole word in a space-separated list, since a plain substring search would
// accept a longer name that contains it. For "ab" in "abc ab", the hit at 0 is followed by c and
// rejected; the search resumes at 2 and accepts the hit at 4.
bool hasExtension(const char* list, const char* name) {
  // eglQueryString answers null when it fails, for instance where client extensions are not
  // supported; that counts as an empty list.
  if (!list) return false;
  const size_t n = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n)
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  return false;
}

// The display: Mesa's surfaceless platform when offered, else the default display.
EGLDisplay openDisplay(bool* surfaceless) {
  *surfaceless = false;
  // Passing no display asks for the client extensions, which can be read before any display is
  // opened.
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (hasExtension(client, "EGL_MESA_platform_surfaceless")) {
    // The function belongs to an extension, so it is looked up at run time. If it is missing or
    // its display does not initialise, control falls through to the default display.
    auto get = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get) {
      EGLDisplay d = get(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
      if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) {
        *surfaceless =
            hasExtension(eglQueryString(d, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
        return d;
      }
    }
  }
  EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (d == EGL_NO_DISPLAY || !eglInitialize(d, nullptr, nullptr)) return EGL_NO_DISPLAY;
  *surfaceless = hasExtension(eglQueryString(d, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
  return d;
}

// An X display for EGL: its connection, its EGL display, a configuration with window surfaces.
bool openX11(const std::string& name, PixelFormat::Native* native) {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  // Either extension will do, and checking first avoids opening an X connection that EGL could not
  // use.
  if (!hasExtension(client, "EGL_KHR_platform_x11") &&
      !hasExtension(client, "EGL_EXT_platform_x11"))
    return false;
  void* x = openXDisplay(name);
  if (!x) return false;
  EGLDisplay d = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, x, nullptr);
  if (d == EGL_NO_DISPLAY || !eglInitialize(d, nullptr, nullptr)) {
    closeXDisplay(x);
    return false;
  }
  const bool surfaceless =
      hasExtension(eglQueryString(d, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
  // Without surfaceless contexts the configuration must support pbuffers as well, because make()
  // creates one for each context.
  const EGLint surfaces = EGL_WINDOW_BIT | (surfaceless ? 0 : EGL_PBUFFER_BIT);
  const EGLint attributes[] = {EGL_SURFACE_TYPE,
                               surfaces,
                               EGL_RENDERABLE_TYPE,
                               EGL_OPENGL_BIT,
                               EGL_RED_SIZE,
                               8,
                               EGL_GREEN_SIZE,
                               8,
                               EGL_BLUE_SIZE,
                               8,
                               EGL_NONE};
  EGLConfig configs[64];
  EGLint count = 0;
  if (!eglChooseConfig(d, attributes, configs, 64, &count) || count < 1) {
    // The EGL display works over the X connection, so it is terminated before the connection
    // closes.
    eglTerminate(d);
    closeXDisplay(x);
    return false;
  }
  // An opaque window: a configuration without alpha where there is one.
  native->config = configs[0];
  // With alpha sizes 8, 0, 0 this picks the second configuration; if each one has alpha, the first
  // stays chosen.
  for (EGLint i = 0; i < count; ++i) {
    EGLint alpha = 0;
    if (eglGetConfigAttrib(d, configs[i], EGL_ALPHA_SIZE, &alpha) && alpha == 0) {
      native->config = configs[i];
      break;
    }
  }
  // The rest of native is filled in once no step can fail, so a failed call leaves it unchanged.
  native->display = d;
  native->surfaceless = surfaceless;
  native->x_display = x;
  return true;
}

}  // namespace

PixelFormat::PixelFormat(std::unique_ptr<Native> native) : native_(std::move(native)) {}
// Defined here because unique_ptr needs the complete Native type to delete it. The EGL display is
// not terminated.
PixelFormat::~PixelFormat() = default;

// Only openX11 sets x_display, so the standard format and a host's format answer false.
bool PixelFormat::showsWindows() const { return native_->x_display != nullptr; }

std::shared_ptr<const PixelFormat> PixelFormat::forWindows(const std::string& display) {
  std::string name = display;
  if (name.empty()) {
    const char* env = std::getenv("DISPLAY");
    if (!env || !*env) return nullptr;
    name = env;
  }
  // Kept for the process, as the offscreen format is: EGL displays are not terminated (Mesa
  // leaves the driver's screen behind when it unloads it) and the connection stays open.
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const PixelFormat>> formats;
  // Held while the display opens, so that two threads asking for the same name get one format.
  std::lock_guard lock(mutex);
  // A new name inserts an empty entry, which is filled below or erased on failure. The reference
  // must not be used after the erase.
  auto& format = formats[name];
  if (format) return format;
  auto native = std::make_unique<Native>();
  if (!openX11(name, native.get())) {
    formats.erase(name);  // the display may open later
    log::writef(log::Level::Info, kTag, "no EGL window surfaces on X display %s", name.c_str());
    return nullptr;
  }
  format = std::make_shared<const PixelFormat>(std::move(native));
  return format;
}

std::shared_ptr<const PixelFormat> PixelFormat::standard() {
  static std::once_flag once;
  static std::shared_ptr<const PixelFormat> format;
  // Returning early still completes the once_flag, so a failure is remembered and later calls
  // answer null without trying again, unlike forWindows().
  std::call_once(once, [] {
    auto native = std::make_unique<Native>();
    native->display = openDisplay(&native->surfaceless);
    if (native->display == EGL_NO_DISPLAY) {
      log::write(log::Level::Error, kTag, "no EGL display");
      return;
    }
    const EGLint attributes[] = {EGL_SURFACE_TYPE,
                                 EGL_PBUFFER_BIT,
                                 EGL_RENDERABLE_TYPE,
                                 EGL_OPENGL_BIT,
                                 EGL_RED_SIZE,
                                 8,
                                 EGL_GREEN_SIZE,
                                 8,
                                 EGL_BLUE_SIZE,
                                 8,
                                 EGL_ALPHA_SIZE,
                                 8,
                                 EGL_NONE};
    EGLint count = 0;
    if (!eglChooseConfig(native->display, attributes, &native->config, 1, &count) || count < 1) {
      log::write(log::Level::Error, kTag, "no EGL configuration for desktop OpenGL");
      return;
    }
    format = std::make_shared<const PixelFormat>(std::move(native));
  });
  return format;
}

Context::Context(std::shared_ptr<const PixelFormat> format, std::unique_ptr<Native> native)
    : format_(std::move(format)), native_(std::move(native)) {}

Context::~Context() {
  // EGL puts off destroying a context that is still current, so it is released first if this
  // thread has it. A thread that has it current elsewhere is not affected.
  if (native_->context == eglGetCurrentContext())
    eglMakeCurrent(native_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(native_->display, native_->context);
  if (native_->surface != EGL_NO_SURFACE) eglDestroySurface(native_->display, native_->surface);
}

std::shared_ptr<const PixelFormat> PixelFormat::foreign(void* egl_display, void* egl_config) {
  if (!egl_display || !egl_config) return nullptr;
  EGLDisplay d = static_cast<EGLDisplay>(egl_display);
  EGLConfig config = static_cast<EGLConfig>(egl_config);
  EGLint renderable = 0, surfaces = 0;
  // The renderable type is a bit mask, so a configuration that also supports other APIs passes as
  // long as the desktop OpenGL bit is set.
  if (!eglGetConfigAttrib(d, config, EGL_RENDERABLE_TYPE, &renderable) ||
      !(renderable & EGL_OPENGL_BIT)) {
    log::write(log::Level::Error, kTag, "the host's EGL configuration has no desktop OpenGL");
    return nullptr;
  }
  // x_display stays null, so a presenter on such a root opens no window of its own.
  auto native = std::make_unique<Native>();
  native->display = d;
  native->config = config;
  native->surfaceless =
      hasExtension(eglQueryString(d, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
  // Without surfaceless contexts, each context needs a pbuffer of the configuration.
  if (!native->surfaceless && (!eglGetConfigAttrib(d, config, EGL_SURFACE_TYPE, &surfaces) ||
                               !(surfaces & EGL_PBUFFER_BIT))) {
    log::write(log::Level::Error, kTag, "the host's EGL configuration needs a window surface");
    return nullptr;
  }
  return std::make_shared<const PixelFormat>(std::move(native));
}

std::shared_ptr<Context> Context::create(std::shared_ptr<const PixelFormat> format,
                                         const Context* share) {
  return make(std::move(format), share ? share->native_->context : EGL_NO_CONTEXT);
}

std::shared_ptr<Context> Context::createSharing(std::shared_ptr<const PixelFormat> format,
                                                void* foreign_egl_context) {
  // EGL_NO_CONTEXT is null as well, so without this check a missing host context would give a root
  // that shares nothing.
  if (!foreign_egl_context) return nullptr;
  return make(std::move(format), static_cast<EGLContext>(foreign_egl_context));
}

std::shared_ptr<Context> Context::make(std::shared_ptr<const PixelFormat> format, void* share) {
  if (!format) return nullptr;
  const PixelFormat::Native& f = format->native();
  // The bound API is state of the calling thread and decides which kind of context
  // eglCreateContext makes; EGL's default is OpenGL ES.
  if (!eglBindAPI(EGL_OPENGL_API)) return nullptr;
  // OpenGL 2.1 and later in the compatibility profile.
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_CONTEXT_MINOR_VERSION, 1,
                               EGL_NONE};
  auto native = std::make_unique<Native>();
  native->display = f.display;
  native->context =
      eglCreateContext(f.display, f.config, static_cast<EGLContext>(share), attributes);
  if (native->context == EGL_NO_CONTEXT) {
    log::writef(log::Level::Error, kTag, "eglCreateContext failed (0x%x)", eglGetError());
    return nullptr;
  }
  if (!f.surfaceless) {
    const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    native->surface = eglCreatePbufferSurface(f.display, f.config, size);
    if (native->surface == EGL_NO_SURFACE) {
      // Native has no destructor to free EGL handles, and no Context owns this one yet, so it is
      // destroyed by hand.
      eglDestroyContext(f.display, native->context);
      return nullptr;
    }
  }
  // The constructor is private, which std::make_shared could not call.
  return std::shared_ptr<Context>(new Context(std::move(format), std::move(native)));
}

std::shared_ptr<Context> Context::createRoot(Surface surface) {
  if (surface == Surface::kWindowWhereDisplayed) {
    // Two failures lead to the offscreen root: no format for the display, or a format whose
    // context cannot be created.
    if (auto format = PixelFormat::forWindows()) {
      if (auto root = create(std::move(format))) return root;
    }
    log::write(log::Level::Info, kTag, "no display: frames are shown offscreen");
  }
  return create(PixelFormat::standard());
}

void Context::lock() {
  mutex_.lock();
  ++depth_;
}

// Must pair with a lock() on the same thread. After two lock() calls depth_ is 2: the first
// unlock() leaves 1 and the context stays current, the second reaches 0 and releases it. The
// release comes before the mutex opens, since the next thread could not make the context current
// otherwise. If another context is current here, it is left alone.
void Context::unlock() {
  if (--depth_ == 0 && isCurrent())
    eglMakeCurrent(native_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  mutex_.unlock();
}

bool Context::makeCurrent() {
  // Skips the EGL call in nested scopes, where an outer one has already made the context current.
  if (isCurrent()) return true;
  if (!eglBindAPI(EGL_OPENGL_API)) return false;
  // Fails while another thread has the context current.
  return eglMakeCurrent(native_->display, native_->surface, native_->surface, native_->context);
}

bool Context::isCurrent() const { return eglGetCurrentContext() == native_->context; }

// Takes no lock and leaves depth_ alone. It works from the thread's current display, so it also
// releases a context that a host made current.
void Context::releaseCurrent() {
  EGLDisplay d = eglGetCurrentDisplay();
  if (d != EGL_NO_DISPLAY) eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void* Context::currentHandle() {
  EGLContext current = eglGetCurrentContext();
  return current == EGL_NO_CONTEXT ? nullptr : current;
}

}  // namespace zeph::gl
