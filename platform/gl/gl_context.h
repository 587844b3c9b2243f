// OpenGL contexts that share their objects with one root context, on EGL (Mesa): surfaceless
// when the EGL implementation offers it, else on small pbuffers. Contexts of a format for windows
// live on an X display, where a presenter can show its frames in a window. Each context has a
// recursive lock; a thread draws between lock() and unlock(), and the last unlock() on a thread
// leaves the context no longer current there, so that another thread may make it current next.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace zeph::gl {

// The configuration contexts are made with (the root's pixel format).
class PixelFormat {
 public:
  struct Native;
  explicit PixelFormat(std::unique_ptr<Native> native);
  ~PixelFormat();
  PixelFormat(const PixelFormat&) = delete;
  PixelFormat& operator=(const PixelFormat&) = delete;
  const Native& native() const { return *native_; }

  // The process's offscreen format for desktop OpenGL (RGBA 8 bits each); null when EGL has
  // none.
  static std::shared_ptr<const PixelFormat> standard();
  // A format on the X display named (DISPLAY's when empty) whose contexts can also draw into
  // windows of that display, one per display for the process; null when no display is named
  // or it cannot be opened.
  static std::shared_ptr<const PixelFormat> forWindows(const std::string& display = {});
  // A format on an EGL display and configuration that a host (a toolkit showing the frames)
  // made and initialised: EGLDisplay and EGLConfig as given; the display stays the host's and is
  // never terminated here. Null when either is null or the configuration cannot draw desktop
  // OpenGL.
  static std::shared_ptr<const PixelFormat> foreign(void* egl_display, void* egl_config);
  bool showsWindows() const;

 private:
  std::unique_ptr<Native> native_;
};

class Context {
 public:
  struct Native;
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // A context of format sharing the objects of share (none for a root); null on failure.
  static std::shared_ptr<Context> create(std::shared_ptr<const PixelFormat> format,
                                         const Context* share = nullptr);
  enum class Surface { kOffscreen, kWindowWhereDisplayed };
  // The root a player view hands to the bridge: a context of the standard format, or with
  // kWindowWhereDisplayed of the format for windows on DISPLAY when that display opens.
  static std::shared_ptr<Context> createRoot(Surface surface = Surface::kOffscreen);
  // A root of a host's format sharing the objects of the host's context (an EGLContext on the
  // format's display), so that the host draws what the root's sharers draw; null on failure.
  static std::shared_ptr<Context> createSharing(std::shared_ptr<const PixelFormat> format,
                                                void* foreign_egl_context);

  void lock();
  void unlock();
  bool makeCurrent();
  bool isCurrent() const;
  // No context is current on the calling thread afterwards.
  static void releaseCurrent();
  // The EGLContext current on the calling thread (a host's too); null when none is.
  static void* currentHandle();
  const std::shared_ptr<const PixelFormat>& format() const { return format_; }
  const Native& native() const { return *native_; }

 private:
  Context(std::shared_ptr<const PixelFormat> format, std::unique_ptr<Native> native);
  // share: the EGLContext whose objects the new one shares, or none.
  static std::shared_ptr<Context> make(std::shared_ptr<const PixelFormat> format, void* share);

  std::shared_ptr<const PixelFormat> format_;
  std::unique_ptr<Native> native_;
  std::recursive_mutex mutex_;
  uint32_t depth_ = 0;  // guarded by mutex_
};

// Locks a context for a scope and makes it current; current() says whether that worked.
class ScopedCurrent {
 public:
  explicit ScopedCurrent(Context& context) : context_(context) {
    context_.lock();
    current_ = context_.makeCurrent();
  }
  ~ScopedCurrent() { context_.unlock(); }
  ScopedCurrent(const ScopedCurrent&) = delete;
  ScopedCurrent& operator=(const ScopedCurrent&) = delete;
  bool current() const { return current_; }

 private:
  Context& context_;
  bool current_ = false;
};

}  // namespace zeph::gl
