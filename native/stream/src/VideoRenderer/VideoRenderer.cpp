#include "native/stream/src/VideoRenderer/VideoRenderer.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "native/stream/src/OpenGLManager/OpenGLManager.h"
#include "native/stream/src/Stream/CComPtr.h"
#include "platform/gl/gl.h"
#include "platform/log/log.h"

using namespace video_renderer_result;

namespace {

constexpr const char* kTag = "VideoRenderer";

// The shader pair is built three times with the pass fixed at compile time (after the
// version line): the output pass, and the offscreen conversion of progressive and of interlaced
// pictures. Fixed passes leave each program only its own work; a rasteriser in software runs
// every branch of a shader otherwise.
constexpr const char* kPassDefines[] = {
    "#define IS_OFFSCREEN false\n#define DEINTERLACE false\n",
    "#define IS_OFFSCREEN true\n#define DEINTERLACE false\n",
    "#define IS_OFFSCREEN true\n#define DEINTERLACE true\n",
};

constexpr const char* kVertexShader = R"(
attribute vec4 Position; attribute vec2 TexCoord; uniform vec2 validRange;
uniform float textureStride; varying vec2 texPosY; varying vec2 texPosU; varying vec2 texPosV;
uniform mat4 Projection; uniform mat4 Modelview; const bool isOffscreen = IS_OFFSCREEN;
varying float yPosition_x10;
void main(void) {
  if (!isOffscreen) {
    gl_Position = Projection * Modelview * Position;
    texPosY = vec2((Position.x + 1.0) / 2.0, (Position.y + 1.0) / 2.0);
  } else {
    gl_Position = Position;
    if (gl_Position.x == -1.0) { texPosY.x = 0.0; texPosU.x = 0.0; texPosV.x = validRange.x / 2.0; }
    if (gl_Position.x == 1.0) { texPosY.x = validRange.x; texPosU.x = validRange.x / 2.0; texPosV.x = validRange.x; }
    if (gl_Position.y == 1.0) { yPosition_x10 = 0.0; texPosY.y = 0.0; texPosU.y = validRange.y; texPosV.y = validRange.y; }
    if (gl_Position.y == -1.0) { yPosition_x10 = validRange.y * 10.0; texPosY.y = validRange.y; texPosU.y = 1.5 * validRange.y; texPosV.y = 1.5 * validRange.y; }
    texPosY /= textureStride; texPosU /= textureStride; texPosV /= textureStride;
  }
}
)";

// Limited-range YCbCr to RGB through colourMatrix (BT.709 or BT.601) after colourOffset (the
// frame buffer's 8-bit colours clamp it); the lines of the field not shown are rebuilt where the
// picture moves across an edge. Texture coordinates come divided by the stride.
constexpr const char* kFragmentShader = R"(
uniform sampler2D prevTexture; uniform sampler2D currTexture; uniform sampler2D deinterlacedTexture;
uniform float textureStride; varying vec2 texPosY; varying vec2 texPosU; varying vec2 texPosV;
const float temporalThreshold = (16.0 / 256.0);
const float spatialThreshold = (8.0 * 1.41421356 / 256.0);
const bool isOffscreen = IS_OFFSCREEN; const bool deinterlaceEnabled = DEINTERLACE;
uniform bool useTopField;
uniform mat3 colourMatrix; uniform vec3 colourOffset;
varying float yPosition_x10;
void main(void) {
  if (!isOffscreen) {
    gl_FragColor = texture2D(deinterlacedTexture, texPosY);
    return;
  }
  float y;
  if (!deinterlaceEnabled) {
    y = texture2D(currTexture, texPosY).r;
  } else {
    bool is_top = mod(floor(yPosition_x10 / 10.0), 2.0) == 0.0;
    vec2 line = vec2(0.0, 1.0 / textureStride);
    vec2 y0pos = texPosY - line;
    vec2 y1pos = texPosY;
    vec2 y2pos = texPosY + line;
    vec3 curr_y = vec3(texture2D(currTexture, y0pos).r, texture2D(currTexture, y1pos).r,
                       texture2D(currTexture, y2pos).r);
    vec3 prev_y = vec3(texture2D(prevTexture, y0pos).r, texture2D(prevTexture, y1pos).r,
                       texture2D(prevTexture, y2pos).r);
    vec3 cp_diff = curr_y - prev_y;
    vec2 curr_diff = vec2(curr_y.x - curr_y.y, curr_y.y - curr_y.z);
    bool mask1 = abs(cp_diff.x) > temporalThreshold || abs(cp_diff.y) > temporalThreshold ||
                 abs(cp_diff.z) > temporalThreshold;
    bool mask2 = abs(curr_diff.x) > spatialThreshold || abs(curr_diff.y) > spatialThreshold;
    bool rebuild = is_top != useTopField && mask1 && mask2;
    y = rebuild ? (curr_y.x + curr_y.z) / 2.0 : curr_y.y;
  }
  float u = texture2D(currTexture, texPosU).r;
  float v = texture2D(currTexture, texPosV).r;
  gl_FragColor = vec4(colourMatrix * (vec3(y, u, v) - colourOffset), 1.0);
}
)";

constexpr float kVertices[32] = {
    -1, -1, 0, 0, 0, 0, 0, 1,  //
    -1, 1,  0, 0, 0, 0, 0, 0,  //
    1,  -1, 0, 0, 0, 0, 1, 1,  //
    1,  1,  0, 0, 0, 0, 1, 0,  //
};
constexpr float kProjection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};

// Column-major limited-range matrices: Y scaled by 255/219, Cb and Cr by 255/224.
void colourMatrix(bool bt709, float m[9]) {
  const float ys = 255.0f / 219.0f, cs = 255.0f / 224.0f;
  const float rv = bt709 ? 1.5748f : 1.402f, gu = bt709 ? 0.187324f : 0.344136f,
              gv = bt709 ? 0.468124f : 0.714136f, bu = bt709 ? 1.8556f : 1.772f;
  const float values[9] = {ys, ys, ys, 0, -gu * cs, bu * cs, rv * cs, -gv * cs, 0};
  std::memcpy(m, values, sizeof(values));
}

int64_t systemUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// (a - b) of 27 MHz times in microseconds, over the wrap of the 33-bit clock.
int64_t pts27MDiffToUs(int64_t a, int64_t b) {
  int64_t d = a - b;
  if (d < 0) d += (int64_t(1) << 33) * 300;
  return int64_t(double(d) / 27.0 + 0.5);
}

std::string shaderLog(GLuint object, bool program) {
  char text[256] = {};
  if (program)
    glGetProgramInfoLog(object, sizeof(text), nullptr, text);
  else
    glGetShaderInfoLog(object, sizeof(text), nullptr, text);
  return text;
}

GLuint compile(const char* defines, const char* source, GLenum type) {
  GLuint shader = glCreateShader(type);
  const char* parts[] = {"#version 120\n", defines, source};
  glShaderSource(shader, 3, parts, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    zeph::log::writef(zeph::log::Level::Error, kTag, "shader does not compile: %s",
                      shaderLog(shader, false).c_str());
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // namespace

// ---- VideoRenderer ----

uint32_t VideoRenderer::Notify(void*) { return kOk; }
uint32_t VideoRenderer::StartStreaming() { return kOk; }
uint32_t VideoRenderer::StopStreaming() { return kOk; }
uint32_t VideoRenderer::ChangeVideoSource(VideoSourceType) { return kOk; }
uint32_t VideoRenderer::GetSyncInfoVideoRendering(unsigned long*, long long*) { return kOk; }
void VideoRenderer::SetRecordState(bool) {}

uint32_t VideoRenderer::DestroyInstance(VideoRenderer* renderer) {
  if (renderer) renderer->Release();
  return kOk;
}

// ---- VideoRendererX ----

VideoRendererX::VideoRendererX() { output_lock_.Initialize(); }

VideoRendererX::~VideoRendererX() { Terminate(); }

uint32_t VideoRendererX::QueryInterface(GUID const&, void**) { return kNoInterface; }

uint32_t VideoRendererX::Release() {
  {
    KvlThreadLib::AutoLock lock(lock_);
    if (objects_created_) ReleaseGL();
  }
  return ReleaseImpl();
}

uint32_t VideoRendererX::Init(VideoRendererInitInfo const&, void**) {
  KvlThreadLib::AutoLock lock(lock_);
  draw_enabled_ = false;
  have_last_time_ = false;
  return kOk;
}

void VideoRendererX::ReleaseGL() {
  if (OpenGLManagerLockNSetCurrentContext(0) == opengl_manager_result::kSlotExisted) {
    DeleteObjects();
    OpenGLManagerUnlock(0);
    OpenGLManagerDestroyContext(0);
  }
  objects_created_ = false;
}

uint32_t VideoRendererX::Terminate() {
  KvlThreadLib::AutoLock lock(lock_);
  draw_enabled_ = false;
  have_last_time_ = false;
  layout_ = 0;
  field_counter_ = 0;
  first_after_reset_ = true;
  if (objects_created_) ReleaseGL();
  offscreen_width_ = offscreen_height_ = 0;
  stride_ = kInitialStride;
  failed_ = false;
  return kOk;
}

uint32_t VideoRendererX::Reset() {
  KvlThreadLib::AutoLock lock(lock_);
  draw_enabled_ = false;
  return kOk;
}

uint32_t VideoRendererX::RepaintVideo() {
  KvlThreadLib::AutoLock lock(lock_);
  return draw_enabled_ ? kOk : kDisabled;
}

uint32_t VideoRendererX::SetVideoOutputPosition(void* surface, KvRect const&, KvRect const&,
                                                KvRect const&, KvRect const& dst, KvRect const& out,
                                                VideoAngle) {
  {
    KvlThreadLib::AutoLock lock(lock_);
    // 2 is the handle the application gives its video layer.
    draw_enabled_ = reinterpret_cast<uintptr_t>(surface) == 2;
  }
  KvlThreadLib::AutoLock lock(output_lock_);
  const float w = float(dst.right - dst.left), h = float(dst.bottom - dst.top);
  if (w > 0 && h > 0) {
    output_width_ = w;
    output_height_ = h;
  }
  zoom_ = (dst.right - dst.left) != (out.right - out.left) &&
          (dst.bottom - dst.top) != (out.bottom - out.top);
  return kOk;
}

// The first picture is converted offscreen while it waits for its time, so that presenting it
// is not held up by building the drawing objects and compiling the shaders.
uint32_t VideoRendererX::StartRendering(IMediaSample* sample) {
  if (sample) Draw(sample, true);
  return kOk;
}

uint32_t VideoRendererX::StopRendering() {
  KvlThreadLib::AutoLock lock(lock_);
  if (!objects_created_) return kOk;
  if (OpenGLManagerLockNSetCurrentContext(0) != opengl_manager_result::kSlotExisted) return kOk;
  if (OpenGLManagerSetDrawable() == opengl_manager_result::kOk) {
    glViewport(0, 0, kOutputWidth, kOutputHeight);
    glClearColor(0.01f, 0.01f, 0.01f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    OpenGLManagerDrawView(0);
  }
  OpenGLManagerUnlock(0);
  return kOk;
}

uint32_t VideoRendererX::GetSyncInfoVideoRendering(unsigned long* a, long long* b) {
  if (a) *a = 0;
  if (b) *b = 0;
  return kOk;
}

void VideoRendererX::ModelviewScale(uint32_t aspect, float width, float height, bool zoom,
                                    float* sx, float* sy) {
  const float aw = aspect == 0 ? 4.0f : 16.0f, ah = aspect == 0 ? 3.0f : 9.0f;
  const bool taller = aw * height > width * ah;
  const bool scale_height = taller ? !zoom : zoom;
  *sx = 1.0f;
  *sy = 1.0f;
  if (scale_height)
    *sy = (width / aw * ah) / height;
  else
    *sx = (height / ah * aw) / width;
  *sx *= 1.02f;
  *sy *= 1.02f;
}

bool VideoRendererX::BuildProgram(Pass pass) {
  const char* defines = kPassDefines[pass];
  const GLuint vertex = compile(defines, kVertexShader, GL_VERTEX_SHADER);
  const GLuint fragment = vertex ? compile(defines, kFragmentShader, GL_FRAGMENT_SHADER) : 0;
  if (!vertex || !fragment) {
    if (vertex) glDeleteShader(vertex);
    return false;
  }
  const GLuint id = glCreateProgram();
  glAttachShader(id, vertex);
  glAttachShader(id, fragment);
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  glBindAttribLocation(id, 0, "Position");
  glBindAttribLocation(id, 1, "TexCoord");
  glLinkProgram(id);
  GLint ok = 0;
  glGetProgramiv(id, GL_LINK_STATUS, &ok);
  if (!ok) {
    zeph::log::writef(zeph::log::Level::Error, kTag, "program does not link: %s",
                      shaderLog(id, true).c_str());
    glDeleteProgram(id);
    return false;
  }
  Program& p = programs_[pass];
  p.id = id;
  p.valid_range = glGetUniformLocation(id, "validRange");
  p.texture_stride = glGetUniformLocation(id, "textureStride");
  p.curr_texture = glGetUniformLocation(id, "currTexture");
  p.prev_texture = glGetUniformLocation(id, "prevTexture");
  p.use_top_field = glGetUniformLocation(id, "useTopField");
  p.colour_matrix = glGetUniformLocation(id, "colourMatrix");
  p.modelview = glGetUniformLocation(id, "Modelview");
  glUseProgram(id);
  glUniformMatrix4fv(glGetUniformLocation(id, "Projection"), 1, GL_FALSE, kProjection);
  glUniform3f(glGetUniformLocation(id, "colourOffset"), 16.0f / 255, 128.0f / 255, 128.0f / 255);
  glUniform1i(glGetUniformLocation(id, "deinterlacedTexture"), 2);
  return true;
}

bool VideoRendererX::CreateObjects() {
  for (int pass = 0; pass < kPassCount; ++pass)
    if (!BuildProgram(Pass(pass))) return false;
  glGenVertexArrays(1, &vao_);
  glBindVertexArray(vao_);
  glGenBuffers(1, &vbo_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  glBufferData(GL_ARRAY_BUFFER, sizeof(kVertices), kVertices, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 32, nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(24));
  glBindVertexArray(0);
  glGenFramebuffers(1, &framebuffer_);
  RecreateTextures(stride_);
  first_after_reset_ = true;
  objects_created_ = true;
  return true;
}

void VideoRendererX::DeleteObjects() {
  if (texture_a_) glDeleteTextures(1, &texture_a_);
  if (texture_b_) glDeleteTextures(1, &texture_b_);
  if (offscreen_texture_) glDeleteTextures(1, &offscreen_texture_);
  if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
  if (vbo_) glDeleteBuffers(1, &vbo_);
  if (vao_) glDeleteVertexArrays(1, &vao_);
  for (Program& p : programs_) {
    if (p.id) glDeleteProgram(p.id);
    p = Program{};
  }
  texture_a_ = texture_b_ = offscreen_texture_ = framebuffer_ = vbo_ = vao_ = 0;
  offscreen_width_ = offscreen_height_ = 0;
}

void VideoRendererX::RecreateTextures(uint32_t stride) {
  if (texture_a_) glDeleteTextures(1, &texture_a_);
  if (texture_b_) glDeleteTextures(1, &texture_b_);
  GLuint* textures[2] = {&texture_a_, &texture_b_};
  for (int unit = 0; unit < 2; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glGenTextures(1, textures[unit]);
    glBindTexture(GL_TEXTURE_2D, *textures[unit]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, GLsizei(stride), GLsizei(stride), 0, GL_LUMINANCE,
                 GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  }
  glActiveTexture(GL_TEXTURE0);
  for (int pass = kPassProgressive; pass <= kPassInterlaced; ++pass) {
    glUseProgram(programs_[pass].id);
    glUniform1f(programs_[pass].texture_stride, float(stride));
  }
  stride_ = stride;
  ++texture_recreations_;
}

uint32_t VideoRendererX::Present(IMediaSample* sample) {
  if (!sample) return kBadArgument;
  return Draw(sample, false);
}

uint32_t VideoRendererX::Draw(IMediaSample* sample, bool warm) {
  KvlThreadLib::AutoLock lock(lock_);
  if (!draw_enabled_) return kDisabled;
  if (failed_) return kVideoFailed;
  const int64_t t0 = systemUs();
  uint32_t width = 0, height = 0, original_width = 0, original_height = 0, stride = 0;
  if (!MediaSucceeded(sample->GetUint32(kKvlWidth, &width)) ||
      !MediaSucceeded(sample->GetUint32(kKvlHeight, &height)) ||
      !MediaSucceeded(sample->GetUint32(kKvlOriginalWidth, &original_width)) ||
      !MediaSucceeded(sample->GetUint32(kKvlOriginalHeight, &original_height)) ||
      !MediaSucceeded(sample->GetUint32(kKvlTextureStride, &stride)))
    return kOk;
  uint32_t aspect = 1, interlace = 0;
  sample->GetUint32(kKvlAspectRatio, &aspect);
  sample->GetUint32(kKvlInterlaceInfo, &interlace);
  CComPtr<IMediaBuffer> buffer;
  if (!MediaSucceeded(sample->GetBuffer(&buffer)) || !buffer) return kOk;
  const bool interlaced = interlace != 0;
  const int layout = interlaced ? 2 : 1;
  if (layout != layout_) {
    field_counter_ = 0;
    first_after_reset_ = true;
    layout_ = layout;
  }
  unsigned char* data = nullptr;
  unsigned long max_length = 0, length = 0;
  if (!MediaSucceeded(buffer->Lock(&data, &max_length, &length))) return kOk;
  // A picture that does not fit its buffer, or its rows the texture, is skipped.
  const uint64_t rows = uint64_t(height) * 3 / 2;
  const bool fits = width > 0 && height > 0 && width <= stride && stride <= kMaxStride &&
                    rows <= stride && uint64_t(stride) * rows <= length && data;
  if (!fits) {
    buffer->Unlock();
    return kOk;
  }
  if (warm) {
    DrawPicture(data, width, height, stride, original_height, aspect, interlaced, true, false,
                true);
    buffer->Unlock();
    return failed_ ? kVideoFailed : kOk;
  }
  int64_t half = 16683;
  long long time = 0;
  if (interlaced) {
    const bool have_time = MediaSucceeded(sample->GetSampleTime(&time));
    if (have_last_time_ && have_time) {
      const int64_t us = pts27MDiffToUs(time, last_time_);
      half = us > 33367 ? 16683 : us / 2;
    }
    if (have_time) {
      last_time_ = time;
      have_last_time_ = true;
    }
  }
  const bool top_first = (interlace & 2) == 0;
  DrawPicture(data, width, height, stride, original_height, aspect, interlaced, top_first, false);
  if (interlaced && !failed_) {
    second_field_delay_us_ = half;
    const int64_t wait = t0 + half - systemUs();
    if (wait >= 1 && wait <= 33366) std::this_thread::sleep_for(std::chrono::microseconds(wait));
    DrawPicture(data, width, height, stride, original_height, aspect, interlaced, !top_first, true);
  }
  buffer->Unlock();
  return failed_ ? kVideoFailed : kOk;
}

void VideoRendererX::DrawPicture(const uint8_t* data, uint32_t width, uint32_t height,
                                 uint32_t stride, uint32_t original_height, uint32_t aspect,
                                 bool interlaced, bool top_field, bool second_field, bool warm) {
  const int r = OpenGLManagerLockNSetCurrentContext(0);
  // Without the bridge's context slot 0 (no layer set up yet) the picture is skipped.
  if (r != opengl_manager_result::kSlotExisted && r != opengl_manager_result::kSlotCreated) return;
  if (!objects_created_) {
    if (!CreateObjects()) {
      DeleteObjects();
      failed_ = true;
      OpenGLManagerUnlock(0);
      return;
    }
    view_pending_ = true;
  }
  if (stride != stride_) RecreateTextures(stride);
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  if (int(width) != offscreen_width_ || int(height) != offscreen_height_) {
    if (offscreen_texture_) glDeleteTextures(1, &offscreen_texture_);
    glActiveTexture(GL_TEXTURE2);
    glGenTextures(1, &offscreen_texture_);
    glBindTexture(GL_TEXTURE_2D, offscreen_texture_);
    // Kept in BGRA order, as the frame buffer it is scaled into: Mesa's software renderer
    // scales between such textures on its fast path.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(width), GLsizei(height), 0, GL_BGRA,
                 GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, offscreen_texture_,
                           0);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
    offscreen_width_ = int(width);
    offscreen_height_ = int(height);
  }
  // The quad covers the whole offscreen picture: nothing to clear first.
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glViewport(0, 0, GLsizei(width), GLsizei(height));
  const Program& convert = programs_[interlaced ? kPassInterlaced : kPassProgressive];
  glUseProgram(convert.id);
  glUniform1i(convert.use_top_field, top_field ? 1 : 0);
  float matrix[9];
  // BT.709 for pictures of 720 lines or more, BT.601 below.
  colourMatrix(original_height >= 720, matrix);
  glUniformMatrix3fv(convert.colour_matrix, 1, GL_FALSE, matrix);
  if (!interlaced) {
    current_is_b_ = false;
  } else if (!second_field) {
    current_is_b_ = (field_counter_++ % 2) == 1;
  }
  const GLuint current = current_is_b_ ? texture_b_ : texture_a_;
  const GLuint other = current_is_b_ ? texture_a_ : texture_b_;
  const int current_unit = current_is_b_ ? 1 : 0;
  glUniform1i(convert.curr_texture, current_unit);
  glUniform1i(convert.prev_texture, 1 - current_unit);
  glUniform2f(convert.valid_range, float(width), float(height));
  const GLsizei rows = GLsizei(uint64_t(height) * 3 / 2);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glActiveTexture(GLenum(GL_TEXTURE0 + current_unit));
  glBindTexture(GL_TEXTURE_2D, current);
  // The second field is drawn from the texture its first field filled.
  if (!second_field)
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(stride_), rows, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                    data);
  if (first_after_reset_ && interlaced) {
    glActiveTexture(GLenum(GL_TEXTURE0 + 1 - current_unit));
    glBindTexture(GL_TEXTURE_2D, other);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(stride_), rows, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                    data);
    first_after_reset_ = false;
  }
  glActiveTexture(GLenum(GL_TEXTURE0 + 1 - current_unit));
  glBindTexture(GL_TEXTURE_2D, other);
  glActiveTexture(GLenum(GL_TEXTURE0 + current_unit));
  glBindTexture(GL_TEXTURE_2D, current);
  glBindVertexArray(vao_);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  if (warm) {
    // Only the conversion, done now; the output keeps what it shows.
    glFinish();
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
    OpenGLManagerUnlock(0);
    return;
  }

  // A bridge without its frame buffer fails the video path.
  if (OpenGLManagerSetDrawable() != opengl_manager_result::kOk) {
    failed_ = true;
    glBindVertexArray(0);
    OpenGLManagerUnlock(0);
    return;
  }
  if (view_pending_) {
    OpenGLManagerUpdateView(0, kOutputWidth, kOutputHeight);
    view_pending_ = false;
  }
  glViewport(0, 0, kOutputWidth, kOutputHeight);
  float sx = 1, sy = 1;
  {
    KvlThreadLib::AutoLock output(output_lock_);
    ModelviewScale(aspect, output_width_, output_height_, zoom_, &sx, &sy);
  }
  // Bars only where the picture does not cover the output.
  if (sx < 1 || sy < 1) {
    glClearColor(0.01f, 0.01f, 0.01f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  const Program& output = programs_[kPassOutput];
  glUseProgram(output.id);
  const float modelview[16] = {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  glUniformMatrix4fv(output.modelview, 1, GL_FALSE, modelview);
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, offscreen_texture_);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindVertexArray(0);
  OpenGLManagerDrawView(0);
  OpenGLManagerUnlock(0);
}

std::vector<uint8_t> VideoRendererX::ReadOffscreen(int* width, int* height) {
  KvlThreadLib::AutoLock lock(lock_);
  std::vector<uint8_t> rows;
  *width = offscreen_width_;
  *height = offscreen_height_;
  if (!objects_created_ || !offscreen_width_) return rows;
  if (OpenGLManagerLockNSetCurrentContext(0) != opengl_manager_result::kSlotExisted) return rows;
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  const size_t stride = size_t(offscreen_width_) * 4;
  std::vector<uint8_t> bottom_up(stride * size_t(offscreen_height_));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, offscreen_width_, offscreen_height_, GL_RGBA, GL_UNSIGNED_BYTE,
               bottom_up.data());
  OpenGLManagerUnlock(0);
  rows.resize(bottom_up.size());
  for (int y = 0; y < offscreen_height_; ++y)
    std::memcpy(&rows[size_t(y) * stride], &bottom_up[size_t(offscreen_height_ - 1 - y) * stride],
                stride);
  return rows;
}
