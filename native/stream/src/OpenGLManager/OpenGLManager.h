// The bridge between the video renderer and the window's video layer: one root context (the
// layer's), up to three contexts sharing its objects (slot 0 the renderer's, slot 2 the root
// itself), the shared 1280 x 720 frame buffer with the program that draws it onto the layer, and
// the layer. The renderer reaches it through the plain OpenGLManager... functions.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/gl/gl_context.h"

class VideoLayer;

// Results of the bridge.
namespace opengl_manager_result {
constexpr int kOk = 0;
constexpr int kSlotExisted = 1;
constexpr int kSlotCreated = 2;
constexpr int kNoRoot = 1000;   // also: frame buffer missing, not initialised or made twice
constexpr int kBadSlot = 1001;  // also: a null layer
constexpr int kContextFailed = 1002;
constexpr int kNoLayer = 1003;
}  // namespace opengl_manager_result

// A program of a vertex and a fragment shader read from the resource folder.
class Renderer {
 public:
  Renderer(std::string vertex_name, std::string fragment_name);
  virtual ~Renderer() = default;
  // False when a shader is missing or does not compile, or the program does not link.
  virtual bool initGL();
  virtual void cleanupGL();
  virtual void drawGL() {}
  bool isInitialized() const { return isInitialized_; }

 protected:
  uint32_t buildShader(const std::string& source, uint32_t type);
  uint32_t buildProgramWithVsh(const std::string& vsh, const std::string& fsh);

  std::string vertexShaderFileName_;
  std::string fragmentShaderFileName_;
  uint32_t prg_ = 0;
  int32_t mvpSlot_ = -1;
  int32_t texSlot_ = -1;
  uint32_t vao_ = 0;
  uint32_t vbo_ = 0;
  bool isInitialized_ = false;
};

// The shared frame buffer and the program that draws its texture onto the layer.
class FboRenderer : public Renderer {
 public:
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 720;

  FboRenderer();
  bool initGL() override;
  void cleanupGL() override;
  void drawGL() override;
  void drawGLOntoFbo(uint32_t framebuffer);
  // Draws the texture into the target bound in the current context, a host's that shares the
  // root's objects but not its containers: a vertex array and a read frame buffer of that
  // context's own, made on its first draw.
  void drawGLInHostContext();
  // Deletes the current host context's vertex array and read frame buffer.
  void releaseHostContext();
  uint32_t fbo() const { return fbo_; }
  uint32_t texFbo() const { return texFbo_; }

 private:
  uint32_t buildFBOWithWidth(int width, int height);

  // Draws texFbo_ onto the bound target: a copy through read_framebuffer when the viewport has
  // the frame buffer's size, else the quad through vertex_array.
  void drawTexture(uint32_t read_framebuffer, uint32_t vertex_array);

  uint32_t fbo_ = 0;
  uint32_t texFbo_ = 0;
  struct HostObjects {
    uint32_t vertexArray = 0;
    uint32_t readFramebuffer = 0;
  };
  std::map<void*, HostObjects> hostObjects_;  // by host EGLContext; used under the root's lock
};

class OpenGLManager {
 public:
  static OpenGLManager& sharedinstance();

  int validatePreConditions(int slot);
  int setRootContext(std::shared_ptr<zeph::gl::Context> context,
                     std::shared_ptr<const zeph::gl::PixelFormat> format);
  int setCurrentContext(int slot);
  int lockNSetCurrentContext(int slot);
  int lock(int slot);
  int unlock(int slot);
  bool contextExist(int slot);
  int setView(VideoLayer* layer);
  // Unregisters layer if it is the registered one (a layer going away).
  void forgetView(VideoLayer* layer);
  int updateView(int slot, double width, double height);
  int setDrawable();
  int drawView(int slot);
  int destroyContext(int slot);
  int createFbo();
  int drawFbo();
  // Hosted layer: draws the frame buffer into the target bound in the calling thread's current
  // context, a host's sharing the root (not the root itself), under the root's lock: it waits
  // on the last picture's fence first, and leaves a fence the renderer waits on before it draws
  // into the frame buffer again, so neither waits on the processor.
  int drawFboInHostContext();
  // Counts the times the contexts were torn down (destroyAll): objects made in contexts of an
  // older count went with them.
  uint64_t generation();
  // Hosted layer going: frees what the calling thread's current host context holds.
  void releaseHostContext();
  void destroyAll();

 private:
  OpenGLManager() = default;
  std::shared_ptr<zeph::gl::Context> slot(int index);
  std::shared_ptr<zeph::gl::Context> root();
  // Makes what the current context drew into the frame buffer visible to the layer's context
  // and asks the layer for a redraw.
  void publishFrame();

  // Guards the pointers below; held only to read or replace them, never while drawing.
  std::mutex mutex_;
  std::array<std::array<double, 2>, 3> mViewportSize_{};
  std::shared_ptr<zeph::gl::Context> mRootContext_;
  std::shared_ptr<const zeph::gl::PixelFormat> mRootFormat_;
  std::array<std::shared_ptr<zeph::gl::Context>, 3> mContext_;
  std::shared_ptr<FboRenderer> mFboRenderer_;
  VideoLayer* mLayer_ = nullptr;  // not owned: the layer outlives its registration
  // The fence after the last drawing into the frame buffer (a GLsync), which the layer waits
  // on before it reads the frame buffer; null when none is pending.
  void* mFrameFence_ = nullptr;
  // The fence after a host's last drawing from the frame buffer, which the renderer waits on
  // before it draws into it; null when none is pending.
  void* mReadFence_ = nullptr;
  bool mHasSync_ = false;
  uint64_t mGeneration_ = 0;  // sync objects exist (else a full finish publishes a frame)
};

extern "C" {
bool OpenGLManagerContextExist(int slot);
int OpenGLManagerSetCurrentContext(int slot);
int OpenGLManagerLockNSetCurrentContext(int slot);
int OpenGLManagerLock(int slot);
int OpenGLManagerUnlock(int slot);
int OpenGLManagerUpdateView(int slot, float width, float height);
int OpenGLManagerSetDrawable();
int OpenGLManagerDrawView(int slot);
int OpenGLManagerDestroyContext(int slot);
uint64_t OpenGLManagerGeneration();
}
