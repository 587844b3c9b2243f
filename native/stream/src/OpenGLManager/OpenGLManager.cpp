/*
 * Carries video frames from the renderer's GL context to the layer's through one shared texture,
 * and sets up and tears down the contexts involved. The usual order is setRootContext, a context
 * made current, createFbo, then for a frame setDrawable, the renderer's drawing and drawView,
 * after which drawFbo or drawFboInHostContext puts the picture on the layer's target. Two fences
 * passed through the manager keep the sides apart on the GPU: one guards reading a frame until its
 * drawing is complete, the other guards drawing until a host has finished reading. The manager's
 * mutex protects only the pointers, while GL work is serialised by the contexts' own locks.
 * destroyAll returns everything to the starting state, so the sequence can begin again.
 */
#include "native/stream/src/OpenGLManager/OpenGLManager.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "native/stream/src/OpenGLManager/VideoLayer.h"
#include "platform/foundation/resources.h"
#include "platform/gl/gl.h"
#include "platform/log/log.h"

using namespace opengl_manager_result;

namespace {

constexpr const char* kTag = "OpenGLManager";

// Four vertices of eight floats: position (x, y, z), three unused, texture coordinate (u, v).
constexpr float kVertices[32] = {
    -1, -1, 0, 0, 0, 0, 0, 1,  //
    -1, 1,  0, 0, 0, 0, 0, 0,  //
    1,  -1, 0, 0, 0, 0, 1, 1,  //
    1,  1,  0, 0, 0, 0, 1, 0,  //
};
// Turns the frame buffer's texture upright on the layer.
constexpr float kFboMatrix[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};

// Reads the whole file in binary mode, so line endings reach the shader compiler unchanged. False
// means the file could not be opened, and text is then untouched.
bool readResource(const std::string& name, const char* type, std::string* text) {
  std::ifstream in(zeph::foundation::Bundle::main().resource(name + "." + type), std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

std::string infoLog(GLuint object, bool program) {
  GLint length = 0;
  if (program)
    glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  else
    glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  // GL counts the terminating null in the length, so 1 stands for an empty log just as 0 does.
  if (length <= 1) return {};
  std::vector<char> text(size_t(length), '\0');
  if (program)
    glGetProgramInfoLog(object, length, nullptr, text.data());
  else
    glGetShaderInfoLog(object, length, nullptr, text.data());
  return std::string(text.data());
}

}  // namespace

// ---- Renderer ----

Renderer::Renderer(std::string vertex_name, std::string fragment_name)
    : vertexShaderFileName_(std::move(vertex_name)),
      fragmentShaderFileName_(std::move(fragment_name)) {}

// Returns 0 on failure, with nothing left to delete. The log has to be read before the shader
// object is deleted, since it is stored in that object.
GLuint Renderer::buildShader(const std::string& source, GLenum type) {
  GLuint shader = glCreateShader(type);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    zeph::log::writef(zeph::log::Level::Error, kTag, "buildShader error : %s",
                      infoLog(shader, false).c_str());
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

GLuint Renderer::buildProgramWithVsh(const std::string& vsh, const std::string& fsh) {
  const GLuint vertex = buildShader(vsh, GL_VERTEX_SHADER);
  // The fragment shader is compiled only if the vertex shader succeeded, so on failure the vertex
  // shader is the only one that can be left over.
  const GLuint fragment = vertex ? buildShader(fsh, GL_FRAGMENT_SHADER) : 0;
  if (!vertex || !fragment) {
    if (vertex) glDeleteShader(vertex);
    return 0;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  // Deleting an attached shader only marks it: GL keeps it until the program goes, so the program
  // becomes the sole owner and later failure paths delete nothing else.
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  // Attribute locations take effect at the next link, so they are bound before glLinkProgram.
  // Numbers 0 and 1 must match the glVertexAttribPointer calls in Renderer::initGL and
  // drawGLInHostContext.
  glBindAttribLocation(program, 0, "inPosition");
  glBindAttribLocation(program, 1, "inTexcoord");
  glLinkProgram(program);
  const std::string log = infoLog(program, true);
  if (!log.empty())
    zeph::log::writef(zeph::log::Level::Debug, kTag, "Program link log:\n%s", log.c_str());
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    zeph::log::writef(zeph::log::Level::Error, kTag, "buildProgram error : %s", log.c_str());
    glDeleteProgram(program);
    return 0;
  }
  glValidateProgram(program);
  const std::string validate = infoLog(program, true);
  if (!validate.empty())
    zeph::log::writef(zeph::log::Level::Debug, kTag, "Program validate log:\n%s", validate.c_str());
  // A program that links but does not validate is refused as well. GL validates against the state
  // current at the time of the call, so the result can depend on what is bound here.
  glGetProgramiv(program, GL_VALIDATE_STATUS, &ok);
  if (!ok) {
    zeph::log::write(zeph::log::Level::Error, kTag, "Failed to validate program");
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

// Needs a current context, and leaves the program in use when it succeeds. isInitialized_ is left
// to the derived class, which sets it once its own part is done too.
bool Renderer::initGL() {
  std::string vsh, fsh;
  if (!readResource(vertexShaderFileName_, "vsh", &vsh)) {
    zeph::log::writef(zeph::log::Level::Error, kTag, "Failed to load vertex shader %s",
                      vertexShaderFileName_.c_str());
    return false;
  }
  if (!readResource(fragmentShaderFileName_, "fsh", &fsh)) {
    zeph::log::writef(zeph::log::Level::Error, kTag, "Failed to load fragment shader %s",
                      fragmentShaderFileName_.c_str());
    return false;
  }
  prg_ = buildProgramWithVsh(vsh, fsh);
  if (!prg_) return false;
  glUseProgram(prg_);
  mvpSlot_ = glGetUniformLocation(prg_, "modelViewProjectionMatrix");
  texSlot_ = glGetUniformLocation(prg_, "texture");
  // GL answers -1 for a uniform that does not exist or that the linker removed because the shader
  // does not use it. Both uniforms must therefore really contribute to the shader's output.
  if (mvpSlot_ < 0 || texSlot_ < 0) {
    zeph::log::write(
        zeph::log::Level::Error, kTag,
        mvpSlot_ < 0 ? "No modelViewProjectionMatrix in shader" : "No texture in shader");
    // The call is virtual: for an FboRenderer it also frees the frame buffer and its texture, and
    // FboRenderer::initGL then calls it a second time. That works because the names are zero by
    // then.
    cleanupGL();
    return false;
  }
  glGenVertexArrays(1, &vao_);
  glBindVertexArray(vao_);
  glGenBuffers(1, &vbo_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  glBufferData(GL_ARRAY_BUFFER, sizeof(kVertices), kVertices, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  // The stride is 8 floats of 4 bytes, 32 bytes. Position starts at byte 0, and the texture
  // coordinate follows six floats later, at 6 * 4 = 24.
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 32, nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(24));
  // The vertex array has recorded vbo_ with its attribute pointers, so unbinding the buffer
  // afterwards does not detach it.
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return true;
}

// Needs a current context that the objects belong to. Setting the names to zero makes a repeated
// call do nothing.
void Renderer::cleanupGL() {
  if (prg_) glDeleteProgram(prg_);
  if (vao_) glDeleteVertexArrays(1, &vao_);
  if (vbo_) glDeleteBuffers(1, &vbo_);
  prg_ = vao_ = vbo_ = 0;
}

// ---- FboRenderer ----

FboRenderer::FboRenderer() : Renderer("Fbo", "Fbo") {}

// Returns only the frame buffer's name, or 0 with both objects deleted. The texture's name is not
// handed back: initGL asks the attachment for it. On success the new frame buffer stays bound.
GLuint FboRenderer::buildFBOWithWidth(int width, int height) {
  GLuint texture = 0, framebuffer = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // BGRA order, as the layer's target: copies between them are plain copies in Mesa's
  // software renderer, and the renderer's scaled drawing into it takes its fast path.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  // Drawing into an incomplete frame buffer raises a GL error and produces nothing, so the failure
  // is caught here, where both objects can still be freed.
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    zeph::log::writef(zeph::log::Level::Error, kTag,
                      "failed to make complete framebuffer object %x", status);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    return 0;
  }
  return framebuffer;
}

// The frame buffer comes first, then the program; a failure of either leaves isInitialized_ false
// and no names behind.
bool FboRenderer::initGL() {
  fbo_ = buildFBOWithWidth(kWidth, kHeight);
  if (!fbo_) return false;
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  GLint texture = 0;
  // The query answers for the bound frame buffer, which is why fbo_ is bound first. The texture's
  // name is kept because the quad samples it and host contexts attach it to frame buffers of their
  // own.
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                        GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &texture);
  texFbo_ = GLuint(texture);
  if (!Renderer::initGL()) {
    cleanupGL();
    return false;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glViewport(0, 0, kWidth, kHeight);
  // The texture was allocated without data, so its content is undefined until this clear gives it
  // an even, nearly black picture.
  glClearColor(0.01f, 0.01f, 0.01f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  isInitialized_ = true;
  return true;
}

// The argument is the destination, not the shared frame buffer, which is the source. The
// destination stays bound afterwards.
void FboRenderer::drawGLOntoFbo(GLuint framebuffer) {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  drawGL();
}

// fbo_ and vao_ are the names made in initGL and mean nothing in a context that does not hold
// those objects; a host context supplies its own pair through drawGLInHostContext.
void FboRenderer::drawGL() { drawTexture(fbo_, vao_); }

void FboRenderer::drawTexture(GLuint read_framebuffer, GLuint vertex_array) {
  GLint viewport[4] = {};
  // The caller's viewport decides both the place and the method: 1280 x 720 takes the copy, while
  // 640 x 360, for example, is scaled by drawing the quad.
  glGetIntegerv(GL_VIEWPORT, viewport);
  const bool same_size = viewport[2] == kWidth && viewport[3] == kHeight;
  if (same_size) {
    // The quad's two flips cancel and it covers the whole target, texel for pixel: the same
    // picture as a copy, which costs far less than drawing.
    GLint target = 0;
    // The draw binding is saved because the last bind of this branch sets the draw and read
    // targets together. Afterwards both point at the caller's target and the source is no longer
    // bound for reading.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read_framebuffer);
    glBlitFramebuffer(0, 0, kWidth, kHeight, viewport[0], viewport[1], viewport[0] + kWidth,
                      viewport[1] + kHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(target));
    return;
  }
  glClearColor(0, 0, 1, 1);
  // A clear is not limited by the viewport, so it also covers the parts of the target that the
  // quad leaves out.
  glClear(GL_COLOR_BUFFER_BIT);
  glUseProgram(prg_);
  // The matrix negates y: the vertex at (-1, -1) with texture coordinate (0, 1) moves to (-1, 1).
  // The target's top edge thus samples the texture's top edge, the same orientation as the copy
  // gives.
  glUniformMatrix4fv(mvpSlot_, 1, GL_FALSE, kFboMatrix);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texFbo_);
  glUniform1i(texSlot_, 0);
  glBindVertexArray(vertex_array);
  // Four vertices in a strip make two triangles that together fill the viewport.
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
}

void FboRenderer::drawGLInHostContext() {
  void* host = zeph::gl::Context::currentHandle();
  if (!host) return;
  // The lookup inserts an empty entry for a host seen for the first time, and its zero vertexArray
  // is what marks the objects as still to be made.
  HostObjects& objects = hostObjects_[host];
  if (!objects.vertexArray) {
    // Vertex arrays and frame buffers are not shared between contexts; the buffer and the
    // texture they refer to are.
    GLint previous = 0;
    // Building the read frame buffer changes the binding, yet drawTexture needs the host's own
    // target bound, so it is saved here and put back below.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glGenVertexArrays(1, &objects.vertexArray);
    glBindVertexArray(objects.vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 32, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(24));
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glGenFramebuffers(1, &objects.readFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, objects.readFramebuffer);
    // Attaching the shared texture gives this context a frame buffer over the same pixels as fbo_,
    // without copying them.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texFbo_, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
  }
  drawTexture(objects.readFramebuffer, objects.vertexArray);
}

// The names are valid only in the context that made them, so the host's context must be current.
// With no current context, or one that never drew, no entry is found and nothing happens.
void FboRenderer::releaseHostContext() {
  auto found = hostObjects_.find(zeph::gl::Context::currentHandle());
  if (found == hostObjects_.end()) return;
  glDeleteVertexArrays(1, &found->second.vertexArray);
  glDeleteFramebuffers(1, &found->second.readFramebuffer);
  hostObjects_.erase(found);
}

void FboRenderer::cleanupGL() {
  if (fbo_) glDeleteFramebuffers(1, &fbo_);
  if (texFbo_) glDeleteTextures(1, &texFbo_);
  fbo_ = texFbo_ = 0;
  // A host's objects go with its context.
  hostObjects_.clear();
  Renderer::cleanupGL();
  isInitialized_ = false;
}

// ---- OpenGLManager ----

OpenGLManager& OpenGLManager::sharedinstance() {
  static OpenGLManager manager;
  return manager;
}

// Returns a counted copy, so the context stays alive for the caller even if the slot is emptied
// meanwhile. mutex_ is not recursive: a method that already holds it must not call this, root() or
// validatePreConditions.
std::shared_ptr<zeph::gl::Context> OpenGLManager::slot(int index) {
  std::lock_guard lock(mutex_);
  return index >= 0 && index <= 2 ? mContext_[size_t(index)] : nullptr;
}

std::shared_ptr<zeph::gl::Context> OpenGLManager::root() {
  std::lock_guard lock(mutex_);
  return mRootContext_;
}

// kOk is 0, so callers can write "if (const int r = ...) return r" and go on only when the slot is
// filled. Index 3 gives kBadSlot; index 1 with nothing in it gives kContextFailed.
int OpenGLManager::validatePreConditions(int index) {
  if (index >= 0 && index <= 2 && slot(index)) return kOk;
  zeph::log::write(zeph::log::Level::Debug, kTag, "validation failed");
  return index >= 0 && index <= 2 ? kContextFailed : kBadSlot;
}

int OpenGLManager::setRootContext(std::shared_ptr<zeph::gl::Context> context,
                                  std::shared_ptr<const zeph::gl::PixelFormat> format) {
  std::lock_guard lock(mutex_);
  mRootContext_ = context;
  mRootFormat_ = std::move(format);
  // Slot 2 holds the very same context as the root, so setCurrentContext(2) makes the root current
  // instead of creating a context. Slots 0 and 1 are left as they are.
  mContext_[2] = std::move(context);
  return kOk;
}

// Creates the slot's context on first use, sharing objects with the root. Success is kSlotExisted
// or kSlotCreated, never kOk, so a caller must compare with those two rather than test for zero.
int OpenGLManager::setCurrentContext(int index) {
  if (index < 0 || index > 2) return kBadSlot;
  std::shared_ptr<zeph::gl::Context> root_context;
  std::shared_ptr<const zeph::gl::PixelFormat> format;
  {
    std::lock_guard lock(mutex_);
    root_context = mRootContext_;
    format = mRootFormat_;
  }
  if (!root_context || !format) return kNoRoot;
  std::shared_ptr<zeph::gl::Context> context = slot(index);
  int answer = kSlotExisted;
  if (!context) {
    // The root is locked while another context is made to share with it. mutex_ is not held at
    // this point, so a slow creation does not block users of the other pointers.
    root_context->lock();
    context = zeph::gl::Context::create(format, root_context.get());
    root_context->unlock();
    if (!context) return kContextFailed;
    std::lock_guard lock(mutex_);
    mContext_[size_t(index)] = context;
    answer = kSlotCreated;
  }
  if (context->isCurrent()) return answer;
  return context->makeCurrent() ? answer : kContextFailed;
}

int OpenGLManager::lockNSetCurrentContext(int index) {
  if (index < 0 || index > 2) return kBadSlot;
  if (!root()) return kNoRoot;
  // lock() refuses an empty slot, so the context has to exist before it can be locked. The call
  // after the lock then finds it in place, and a slot filled here is reported as kSlotExisted.
  if (!slot(index)) {
    const int r = setCurrentContext(index);
    if (r != kSlotCreated && r != kSlotExisted) return r;
  }
  lock(index);
  const int r = setCurrentContext(index);
  // A caller that is refused does not unlock: leave nothing locked.
  if (r != kSlotCreated && r != kSlotExisted) unlock(index);
  return r;
}

// Takes the root's lock before the slot's, and unlock releases them in reverse; keeping one order
// stops two threads from each holding the lock the other wants. For slot 2 both are the same
// context, locked twice by one thread, so Context's lock has to allow that.
int OpenGLManager::lock(int index) {
  if (const int r = validatePreConditions(index)) return r;
  auto root_context = root();
  auto context = slot(index);
  if (!root_context || !context) return kContextFailed;
  root_context->lock();
  context->lock();
  return kOk;
}

// Looks the contexts up again instead of remembering them, so the slot and the root must not
// change between lock and unlock. An empty slot is answered with an error and nothing is released.
int OpenGLManager::unlock(int index) {
  if (const int r = validatePreConditions(index)) return r;
  auto root_context = root();
  auto context = slot(index);
  if (!root_context || !context) return kContextFailed;
  context->unlock();
  root_context->unlock();
  return kOk;
}

bool OpenGLManager::contextExist(int index) { return slot(index) != nullptr; }

int OpenGLManager::setView(VideoLayer* layer) {
  if (!layer) return kBadSlot;
  std::lock_guard lock(mutex_);
  mLayer_ = layer;
  // Called with mutex_ held, here as in updateView and publishFrame, so setNeedsDisplay must not
  // call back into the manager on the same thread.
  layer->setNeedsDisplay();
  return kOk;
}

// A layer that has already been replaced does not remove its successor. The manager calls its
// layer only under this mutex, so once this returns no such call is still running on the layer.
void OpenGLManager::forgetView(VideoLayer* layer) {
  std::lock_guard lock(mutex_);
  if (mLayer_ == layer) mLayer_ = nullptr;
}

int OpenGLManager::updateView(int index, double width, double height) {
  if (index < 0 || index > 2) return kBadSlot;
  // Contexts without a window surface have nothing to resize: the size is only kept, and a
  // new size is drawn anew.
  std::lock_guard lock(mutex_);
  // The comparison comes before the new size is stored; repeating the same size therefore asks for
  // no redraw. The slot need not hold a context.
  if (mViewportSize_[size_t(index)] != std::array<double, 2>{width, height} && mLayer_)
    mLayer_->setNeedsDisplay();
  mViewportSize_[size_t(index)] = {width, height};
  return kOk;
}

// Must run in the context that did the drawing, because a fence covers the commands issued before
// it in its own context.
void OpenGLManager::publishFrame() {
  bool has_sync = false;
  {
    std::lock_guard lock(mutex_);
    has_sync = mHasSync_;
  }
  GLsync fence = nullptr;
  if (has_sync) {
    fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // The flush sends the fence to the GPU. Without it, another context could wait on a fence that
    // was never submitted.
    glFlush();
  } else {
    glFinish();
  }
  GLsync previous = nullptr;
  {
    std::lock_guard lock(mutex_);
    // The fence is stored before the layer is asked to redraw, so a redraw that starts at once
    // finds it. After glFinish the stored value is null, meaning there is nothing to wait for.
    previous = static_cast<GLsync>(std::exchange(mFrameFence_, fence));
    if (mLayer_) mLayer_->setNeedsDisplay();
  }
  // A later fence of the same context covers the earlier one.
  if (previous) glDeleteSync(previous);
}

// Binds the shared frame buffer in the current context, so slot 0's context should already be
// current. Only the existence of the slot is checked, and the viewport is left to the caller.
int OpenGLManager::setDrawable() {
  if (const int r = validatePreConditions(0)) return r;
  std::shared_ptr<FboRenderer> fbo;
  {
    std::lock_guard lock(mutex_);
    fbo = mFboRenderer_;
  }
  if (!fbo || !fbo->isInitialized()) return kNoRoot;
  GLsync read = nullptr;
  {
    std::lock_guard lock(mutex_);
    // Taking the fence out under the mutex passes ownership to this call: no other thread can wait
    // on it or delete it.
    read = static_cast<GLsync>(std::exchange(mReadFence_, nullptr));
  }
  // A host's drawing from the frame buffer is complete before anything is drawn into it.
  if (read) {
    // This wait is queued on the GPU and the calling thread goes on at once.
    glWaitSync(read, 0, GL_TIMEOUT_IGNORED);
    glDeleteSync(read);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, fbo->fbo());
  return kOk;
}

// The index is only checked; what gets published is the drawing of the current context. The frame
// is published even when no layer is registered, and kNoLayer only reports that nobody was asked
// to redraw.
int OpenGLManager::drawView(int index) {
  if (const int r = validatePreConditions(index)) return r;
  // The layer's context reads what was drawn once a fence says it is complete.
  publishFrame();
  std::lock_guard lock(mutex_);
  return mLayer_ ? kOk : kNoLayer;
}

int OpenGLManager::destroyContext(int index) {
  if (const int r = validatePreConditions(index)) return r;
  // Declared before the lock, so it is destroyed after it: if this was the last reference, the
  // context is torn down with mutex_ already released. For slot 2 the root pointer still keeps the
  // context.
  std::shared_ptr<zeph::gl::Context> released;
  std::lock_guard lock(mutex_);
  released = std::move(mContext_[size_t(index)]);
  return kOk;
}

int OpenGLManager::createFbo() {
  std::shared_ptr<FboRenderer> fbo;
  {
    std::lock_guard lock(mutex_);
    // A second call is refused, also after a failed initGL, because the renderer stays registered
    // until destroyAll.
    if (mFboRenderer_) return kNoRoot;
    fbo = mFboRenderer_ = std::make_shared<FboRenderer>();
  }
  {
    // Sync objects: OpenGL 3.2 or the extension.
    int major = 0, minor = 0;
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    // "4.6.0" reads as 4 and 6 and is enough by itself; "3.1" needs the extension. A string that
    // does not begin with a number leaves 0 and 0, so the extension decides. Either string may be
    // null and is then passed over.
    if (version) std::sscanf(version, "%d.%d", &major, &minor);
    std::lock_guard lock(mutex_);
    mHasSync_ = major > 3 || (major == 3 && minor >= 2) ||
                (extensions && std::strstr(extensions, "GL_ARB_sync"));
  }
  // A frame buffer or program that cannot be made leaves the renderer uninitialised: drawing
  // onto and from it is then refused, and the video path reports the failure.
  if (!fbo->initGL()) return kContextFailed;
  // Publishes the cleared picture, so the layer has a complete frame to show before the first
  // video frame arrives.
  publishFrame();
  return kOk;
}

int OpenGLManager::drawFbo() {
  if (const int r = validatePreConditions(2)) return r;
  std::shared_ptr<FboRenderer> fbo;
  {
    std::lock_guard lock(mutex_);
    fbo = mFboRenderer_;
  }
  if (!fbo || !fbo->isInitialized()) return kNoRoot;
  GLsync fence = nullptr;
  {
    std::lock_guard lock(mutex_);
    // One publication is waited on once. Redrawing the same frame finds null here and draws
    // without waiting.
    fence = static_cast<GLsync>(std::exchange(mFrameFence_, nullptr));
  }
  if (fence) {
    glWaitSync(fence, 0, GL_TIMEOUT_IGNORED);
    glDeleteSync(fence);
  }
  GLint bound = 0;
  // The picture goes to whatever target the caller has bound, so the layer must bind its own
  // before calling.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  fbo->drawGLOntoFbo(GLuint(bound));
  return kOk;
}

int OpenGLManager::drawFboInHostContext() {
  auto root_context = root();
  if (!root_context) return kContextFailed;
  // The root itself is refused: it is drawn through drawFbo, and this path would create host
  // objects for it.
  if (!zeph::gl::Context::currentHandle() || root_context->isCurrent()) return kContextFailed;
  // Under the root's lock, as the renderer draws; the host's context stays current.
  std::lock_guard root_lock(*root_context);
  std::shared_ptr<FboRenderer> fbo;
  bool has_sync = false;
  GLsync fence = nullptr;
  {
    std::lock_guard lock(mutex_);
    fbo = mFboRenderer_;
    has_sync = mHasSync_;
    fence = static_cast<GLsync>(std::exchange(mFrameFence_, nullptr));
  }
  if (!fbo || !fbo->isInitialized()) return kNoRoot;
  if (fence) {
    glWaitSync(fence, 0, GL_TIMEOUT_IGNORED);
    glDeleteSync(fence);
  }
  fbo->drawGLInHostContext();
  if (!has_sync) {
    // Without sync objects (older than OpenGL 3.2) only a finish keeps the renderer out.
    glFinish();
    return kOk;
  }
  // Placed after the host's drawing, the fence marks the moment the GPU has finished reading the
  // texture; setDrawable waits on it before the next frame is drawn.
  GLsync read = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  glFlush();
  GLsync previous = nullptr;
  {
    std::lock_guard lock(mutex_);
    previous = static_cast<GLsync>(std::exchange(mReadFence_, read));
  }
  if (previous) glDeleteSync(previous);
  return kOk;
}

void OpenGLManager::releaseHostContext() {
  auto root_context = root();
  // The host's context must still be current here, because its vertex array and frame buffer can
  // be deleted nowhere else.
  if (!root_context || !zeph::gl::Context::currentHandle() || root_context->isCurrent()) return;
  // The root's lock guards hostObjects_, as it does while a host draws.
  std::lock_guard root_lock(*root_context);
  std::shared_ptr<FboRenderer> fbo;
  GLsync read = nullptr;
  {
    std::lock_guard lock(mutex_);
    fbo = mFboRenderer_;
    read = static_cast<GLsync>(std::exchange(mReadFence_, nullptr));
  }
  if (read) glDeleteSync(read);
  if (fbo) fbo->releaseHostContext();
}

uint64_t OpenGLManager::generation() {
  std::lock_guard lock(mutex_);
  return mGeneration_;
}

void OpenGLManager::destroyAll() {
  // This reference keeps the root alive to the end of the method, since the GL objects below can
  // be deleted only while a context of their share group is current.
  std::shared_ptr<zeph::gl::Context> root_context = root();
  std::shared_ptr<FboRenderer> fbo;
  GLsync fence = nullptr, read = nullptr;
  {
    std::lock_guard lock(mutex_);
    mLayer_ = nullptr;
    // Taking the renderer out first makes calls that start from now on answer kNoRoot, before its
    // GL objects are deleted.
    fbo = std::move(mFboRenderer_);
    fence = static_cast<GLsync>(std::exchange(mFrameFence_, nullptr));
    read = static_cast<GLsync>(std::exchange(mReadFence_, nullptr));
    mHasSync_ = false;
  }
  if ((fbo || fence || read) && root_context) {
    zeph::gl::ScopedCurrent current(*root_context);
    // If the root cannot be made current, the GL deletions are skipped, while the slots and the
    // root are still released below.
    if (current.current()) {
      if (fence) glDeleteSync(fence);
      if (read) glDeleteSync(read);
      if (fbo) fbo->cleanupGL();
    }
  }
  std::lock_guard lock(mutex_);
  // The count rises under the same lock that empties the slots, so a thread that reads the new
  // number cannot still find a context of the old one.
  ++mGeneration_;
  for (auto& context : mContext_) context.reset();
  mViewportSize_ = {};
  mRootContext_.reset();
  mRootFormat_.reset();
}

// ---- plain functions ----

bool OpenGLManagerContextExist(int slot) {
  return OpenGLManager::sharedinstance().contextExist(slot);
}
// The plain functions pass the manager's result codes through unchanged. Their C linkage comes
// from the declarations in the header, so the signatures must stay the same in both places.
int OpenGLManagerSetCurrentContext(int slot) {
  return OpenGLManager::sharedinstance().setCurrentContext(slot);
}
int OpenGLManagerLockNSetCurrentContext(int slot) {
  return OpenGLManager::sharedinstance().lockNSetCurrentContext(slot);
}
int OpenGLManagerLock(int slot) { return OpenGLManager::sharedinstance().lock(slot); }
int OpenGLManagerUnlock(int slot) { return OpenGLManager::sharedinstance().unlock(slot); }
int OpenGLManagerUpdateView(int slot, float width, float height) {
  // The floats widen to double exactly, so an unchanged size still compares equal in updateView.
  return OpenGLManager::sharedinstance().updateView(slot, width, height);
}
int OpenGLManagerSetDrawable() { return OpenGLManager::sharedinstance().setDrawable(); }
int OpenGLManagerDrawView(int slot) { return OpenGLManager::sharedinstance().drawView(slot); }
int OpenGLManagerDestroyContext(int slot) {
  return OpenGLManager::sharedinstance().destroyContext(slot);
}
uint64_t OpenGLManagerGeneration() { return OpenGLManager::sharedinstance().generation(); }
