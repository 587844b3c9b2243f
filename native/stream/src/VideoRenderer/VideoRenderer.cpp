/*
 * Draws decoded 4:2:0 pictures with OpenGL in two passes: Convert turns a picture into RGB in an
 * offscreen texture, and DrawPicture scales that texture to the output. Draw checks a sample and,
 * for an interlaced one, shows both fields half a picture time apart from a single conversion. GL
 * work runs under lock_, between LockSlot and OpenGLManagerUnlock; output_lock_ guards the output
 * size and zoom. GL objects are built by the first picture drawn and forgotten when the bridge has
 * remade its contexts. A failure to build or to reach the frame buffer sets failed_, which refuses
 * pictures until Terminate clears it.
 */
#include "native/stream/src/VideoRenderer/VideoRenderer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The shader pair is built per pass with what each pass needs fixed at compile time (after the
// version line): the output pass, and the conversion of progressive and of interlaced pictures,
// each with its colour matrix as constants and its chroma from the pairs texture or from the
// picture's own rows. A rasteriser in software runs every branch of a shader and costs more for
// uniforms than for constants.
constexpr const char* kVertexShader = R"(
attribute vec4 Position; attribute vec2 TexCoord; uniform vec2 validRange;
uniform float textureStride; varying vec2 texPosY; varying vec2 texPosU; varying vec2 texPosV;
uniform mat4 Projection; uniform mat4 Modelview;
varying float yPosition_x10;
void main(void) {
#if !IS_OFFSCREEN
  gl_Position = Projection * Modelview * Position;
  texPosY = vec2((Position.x + 1.0) / 2.0, (Position.y + 1.0) / 2.0);
#else
  gl_Position = Position;
  if (gl_Position.x == -1.0) { texPosY.x = 0.0; texPosU.x = 0.0; texPosV.x = validRange.x / 2.0; }
  if (gl_Position.x == 1.0) { texPosY.x = validRange.x; texPosU.x = validRange.x / 2.0; texPosV.x = validRange.x; }
  if (gl_Position.y == 1.0) { yPosition_x10 = 0.0; texPosY.y = 0.0; texPosU.y = validRange.y; texPosV.y = validRange.y; }
  if (gl_Position.y == -1.0) { yPosition_x10 = validRange.y * 10.0; texPosY.y = validRange.y; texPosU.y = 1.5 * validRange.y; texPosV.y = 1.5 * validRange.y; }
  texPosY /= textureStride;
#if CHROMA_PAIRS
  texPosU = vec2(texPosU.x, texPosU.y - validRange.y) / (textureStride / 2.0);
#else
  texPosU /= textureStride; texPosV /= textureStride;
#endif
#endif
}
)";

// Limited-range YCbCr to RGB through COLOUR_MATRIX (BT.709 or BT.601) after COLOUR_OFFSET (the
// frame buffer's 8-bit colours clamp it). Chroma comes from the pairs texture (Cb, Cr side by
// side in one texel) or from the picture's rows. Interlaced pictures are converted once for both
// fields: the lines of the field not shown are rebuilt where the picture moves across an edge,
// into gl_FragData[0] for the field shown first (useTopField) and gl_FragData[1] for the other.
// Texture coordinates come divided by the stride.
constexpr const char* kFragmentShader = R"(
uniform sampler2D prevTexture; uniform sampler2D currTexture; uniform sampler2D deinterlacedTexture;
uniform sampler2D chromaTexture;
uniform float textureStride; varying vec2 texPosY; varying vec2 texPosU; varying vec2 texPosV;
const float temporalThreshold = (16.0 / 256.0);
const float spatialThreshold = (8.0 * 1.41421356 / 256.0);
uniform bool useTopField;
varying float yPosition_x10;
vec4 rgb(float y, float u, float v) {
  return vec4(COLOUR_MATRIX * (vec3(y, u, v) - COLOUR_OFFSET), 1.0);
}
void main(void) {
#if !IS_OFFSCREEN
  gl_FragColor = texture2D(deinterlacedTexture, texPosY);
#else
#if CHROMA_PAIRS
  vec4 pair = texture2D(chromaTexture, texPosU);
  float u = pair.r;
  float v = pair.a;
#else
  float u = texture2D(currTexture, texPosU).r;
  float v = texture2D(currTexture, texPosV).r;
#endif
#if !DEINTERLACE
  gl_FragColor = rgb(texture2D(currTexture, texPosY).r, u, v);
#else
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
  vec4 kept = rgb(curr_y.y, u, v);
  vec4 rebuilt = mask1 && mask2 ? rgb((curr_y.x + curr_y.z) / 2.0, u, v) : kept;
  bool first_shows_line = is_top == useTopField;
  gl_FragData[0] = first_shows_line ? kept : rebuilt;
  gl_FragData[1] = first_shows_line ? rebuilt : kept;
#endif
#endif
}
)";

// A strip in the order bottom left, top left, bottom right, top right. Each vertex has 8 floats:
// the position in the first three, the texture coordinate in the last two. The offscreen vertex
// shader compares positions with exactly 1.0 and -1.0 to choose its coordinates, so these values
// must not be scaled or inset.
constexpr float kVertices[32] = {
    -1, -1, 0, 0, 0, 0, 0, 1,  //
    -1, 1,  0, 0, 0, 0, 0, 0,  //
    1,  -1, 0, 0, 0, 0, 1, 1,  //
    1,  1,  0, 0, 0, 0, 1, 0,  //
};
// The identity with z negated, which changes nothing for a quad at z = 0.
constexpr float kProjection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};

// The limited-range colour conversion as shader constants: the column-major matrix (Y scaled by
// 255/219, Cb and Cr by 255/224) and the offset taken off first, each float written so that it
// reads back as the same float.
std::string colourDefines(bool bt709) {
  // Y of 235 gives (235 - 16) / 255 * 255 / 219 = 1, full white, and Y of 16 gives 0.
  const float ys = 255.0f / 219.0f, cs = 255.0f / 224.0f;
  const float rv = bt709 ? 1.5748f : 1.402f, gu = bt709 ? 0.187324f : 0.344136f,
              gv = bt709 ? 0.468124f : 0.714136f, bu = bt709 ? 1.8556f : 1.772f;
  // Column-major, so each group of three is what one input adds to R, G and B: first Y, then Cb,
  // then Cr. The zeros are Cb in red and Cr in blue.
  const float m[9] = {ys, ys, ys, 0, -gu * cs, bu * cs, rv * cs, -gv * cs, 0};
  const float offset[3] = {16.0f / 255, 128.0f / 255, 128.0f / 255};
  // Twelve numbers of at most 16 characters each, 192 in all, fit with the text around them.
  // Longer defines need a larger buffer, as snprintf would cut them off and the shader would not
  // compile.
  char text[512];
  std::snprintf(text, sizeof(text),
                "#define COLOUR_MATRIX mat3(%.9e, %.9e, %.9e, %.9e, %.9e, %.9e, %.9e, %.9e, %.9e)\n"
                "#define COLOUR_OFFSET vec3(%.9e, %.9e, %.9e)\n",
                double(m[0]), double(m[1]), double(m[2]), double(m[3]), double(m[4]), double(m[5]),
                double(m[6]), double(m[7]), double(m[8]), double(offset[0]), double(offset[1]),
                double(offset[2]));
  return text;
}

// Each of the three names is defined as 0 or 1 in every pass, since the shaders test them with #if
// and not with #ifdef.
std::string passDefines(bool offscreen, bool deinterlace, bool chroma_pairs) {
  auto flag = [](bool on) { return on ? "1" : "0"; };
  return std::string("#define IS_OFFSCREEN ") + flag(offscreen) + "\n#define DEINTERLACE " +
         flag(deinterlace) + "\n#define CHROMA_PAIRS " + flag(chroma_pairs) + "\n";
}

// Cb and Cr of each chroma sample side by side (n of each), so that one fetch reads both.
void interleave(const uint8_t* cb, const uint8_t* cr, uint8_t* out, size_t n) {
  // x carries over from the vector loop to the plain one, which finishes the tail: of 360 samples,
  // 22 blocks cover 352 and the last 8 go singly. out needs room for 2 * n bytes.
  size_t x = 0;
#if defined(__SSE2__)
  for (; x + 16 <= n; x += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x));
    // The low halves of b and r give the first eight pairs, the high halves the next eight. Loads
    // and stores are unaligned, so the pointers may have any alignment.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), _mm_unpacklo_epi8(b, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x + 16), _mm_unpackhi_epi8(b, r));
  }
#endif
  for (; x < n; ++x) {
    out[2 * x] = cb[x];
    out[2 * x + 1] = cr[x];
  }
}

// Monotonic, so setting the wall clock does not disturb the field timing. Only differences of it
// are used.
int64_t systemUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// (a - b) of 27 MHz times in microseconds, over the wrap of the 33-bit clock.
int64_t pts27MDiffToUs(int64_t a, int64_t b) {
  int64_t d = a - b;
  // The 33-bit clock counts at 90 kHz and each tick is 300 of the 27 MHz ones, so the sum wraps at
  // 2^33 * 300. A time that steps back looks like a wrap and gives a very large result, which Draw
  // replaces by its default.
  if (d < 0) d += (int64_t(1) << 33) * 300;
  // Rounds to the nearest microsecond: one picture at 30000/1001 Hz is 900900 ticks, which gives
  // 33367.
  return int64_t(double(d) / 27.0 + 0.5);
}

std::string shaderLog(GLuint object, bool program) {
  // Cleared first, so an object without a log gives an empty string. Longer logs are cut to the
  // 255 characters that fit.
  char text[256] = {};
  if (program)
    glGetProgramInfoLog(object, sizeof(text), nullptr, text);
  else
    glGetShaderInfoLog(object, sizeof(text), nullptr, text);
  return text;
}

// Returns 0 on failure, after logging the reason and deleting the shader, so the caller has
// nothing to clean up for it.
GLuint compile(const std::string& defines, const char* source, GLenum type) {
  GLuint shader = glCreateShader(type);
  // The version line has to come before the rest of the source, so the defines go in as the second
  // part rather than ahead of it. With no lengths given, each part is read up to its terminating
  // zero.
  const char* parts[] = {"#version 120\n", defines.c_str(), source};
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

// Gives up one reference instead of deleting, so other holders keep the object. A null renderer is
// accepted.
uint32_t VideoRenderer::DestroyInstance(VideoRenderer* renderer) {
  if (renderer) renderer->Release();
  return kOk;
}

// ---- VideoRendererX ----

VideoRendererX::VideoRendererX() { output_lock_.Initialize(); }

// Finds no GL objects left to delete if Release has already done so, because ReleaseGL clears
// objects_created_.
VideoRendererX::~VideoRendererX() { Terminate(); }

uint32_t VideoRendererX::QueryInterface(GUID const&, void**) { return kNoInterface; }

uint32_t VideoRendererX::Release() {
  {
    // Closed before ReleaseImpl is called: lock_ is a member, and an unlock after the object had
    // gone would touch freed memory.
    KvlThreadLib::AutoLock lock(lock_);
    if (objects_created_) ReleaseGL();
  }
  return ReleaseImpl();
}

uint32_t VideoRendererX::Init(VideoRendererInitInfo const&, void**) {
  KvlThreadLib::AutoLock lock(lock_);
  // Drawing stays off after Init until SetVideoOutputPosition is given the video layer's handle.
  draw_enabled_ = false;
  have_last_time_ = false;
  return kOk;
}

void VideoRendererX::ReleaseGL() {
  // Deleting needs the context to be current, so the slot is locked first, and it is unlocked
  // again before its context is destroyed. If LockSlot finds new contexts, it has already zeroed
  // the names and DeleteObjects has nothing to delete.
  if (LockSlot()) {
    DeleteObjects();
    OpenGLManagerUnlock(0);
    OpenGLManagerDestroyContext(0);
  }
  objects_created_ = false;
}

// After true the caller holds the slot and has to call OpenGLManagerUnlock(0) on each way out;
// after false there is nothing to unlock. The call can clear objects_created_, so code that needs
// the objects has to test that flag again afterwards.
bool VideoRendererX::LockSlot() {
  const int r = OpenGLManagerLockNSetCurrentContext(0);
  if (r != opengl_manager_result::kSlotCreated && r != opengl_manager_result::kSlotExisted)
    return false;
  if (objects_created_ && OpenGLManagerGeneration() != objects_generation_) {
    // The bridge's contexts were torn down and made again (a new video layer): what was made
    // in the old ones went with them, and the names may stand for other objects now.
    ForgetObjects();
  }
  return true;
}

// Zeroes the names without any glDelete call, since in the new contexts the same numbers may
// belong to something else. DeleteObjects is the counterpart for a context that still owns them.
void VideoRendererX::ForgetObjects() {
  texture_a_ = texture_b_ = chroma_texture_ = 0;
  offscreen_textures_[0] = offscreen_textures_[1] = 0;
  output_program_ = Program{};
  for (Program& p : conversion_programs_) p = Program{};
  framebuffer_ = vbo_ = vao_ = 0;
  offscreen_width_ = offscreen_height_ = 0;
  shown_offscreen_ = 0;
  second_field_ready_ = false;
  objects_created_ = false;
}

// Puts the renderer back to its starting state. Drawing then needs a new SetVideoOutputPosition,
// and the first picture builds the objects again.
uint32_t VideoRendererX::Terminate() {
  KvlThreadLib::AutoLock lock(lock_);
  draw_enabled_ = false;
  have_last_time_ = false;
  layout_ = 0;
  field_counter_ = 0;
  first_after_reset_ = true;
  if (objects_created_) ReleaseGL();
  offscreen_width_ = offscreen_height_ = 0;
  // CreateObjects sizes the textures by stride_, so it returns to the initial value; the first
  // picture with another stride has them made again.
  stride_ = kInitialStride;
  failed_ = false;
  return kOk;
}

uint32_t VideoRendererX::Reset() {
  KvlThreadLib::AutoLock lock(lock_);
  // Only stops further drawing. The GL objects and the last picture time are kept, and
  // SetVideoOutputPosition can turn drawing on again.
  draw_enabled_ = false;
  return kOk;
}

uint32_t VideoRendererX::RepaintVideo() {
  KvlThreadLib::AutoLock lock(lock_);
  // Draws nothing; it tells the caller whether drawing is enabled.
  return draw_enabled_ ? kOk : kDisabled;
}

uint32_t VideoRendererX::SetVideoOutputPosition(void* surface, KvRect const&, KvRect const&,
                                                KvRect const&, KvRect const& dst, KvRect const& out,
                                                VideoAngle) {
  {
    // In a scope of its own, so lock_ is free again before output_lock_ is taken. DrawPicture
    // takes output_lock_ while lock_ is held, so holding them here in the opposite order could
    // deadlock.
    KvlThreadLib::AutoLock lock(lock_);
    // 2 is the handle the application gives its video layer.
    draw_enabled_ = reinterpret_cast<uintptr_t>(surface) == 2;
  }
  KvlThreadLib::AutoLock lock(output_lock_);
  const float w = float(dst.right - dst.left), h = float(dst.bottom - dst.top);
  // An empty or inverted rectangle keeps the last good size, so ModelviewScale does not divide by
  // zero because of it.
  if (w > 0 && h > 0) {
    output_width_ = w;
    output_height_ = h;
  }
  // Zoom needs both the width and the height to differ. For dst 1920x1080 and out 1440x1080 the
  // heights agree, so the picture is fitted and not zoomed.
  zoom_ = (dst.right - dst.left) != (out.right - out.left) &&
          (dst.bottom - dst.top) != (out.bottom - out.top);
  return kOk;
}

// The first picture is converted offscreen while it waits for its time, so that presenting it
// is not held up by building the drawing objects and compiling the shaders.
uint32_t VideoRendererX::StartRendering(IMediaSample* sample) {
  // The result of Draw is dropped, so a picture that cannot be prepared does not fail the start; a
  // failure kept in failed_ is reported by the next Present.
  if (sample) Draw(sample, true);
  return kOk;
}

uint32_t VideoRendererX::StopRendering() {
  KvlThreadLib::AutoLock lock(lock_);
  // Without objects no picture has been drawn, so there is nothing to blank.
  if (!objects_created_) return kOk;
  if (!LockSlot()) return kOk;
  // Clearing needs none of the renderer's own objects, so this works even if LockSlot has just
  // forgotten them.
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
  // Aspect 0 is 4:3 and every other value 16:9.
  const float aw = aspect == 0 ? 4.0f : 16.0f, ah = aspect == 0 ? 3.0f : 9.0f;
  // True when the picture's shape is wider than the output, compared by cross-multiplying. A wider
  // picture is fitted by shrinking its height, and zoomed by stretching its width; a narrower one
  // the other way round.
  const bool taller = aw * height > width * ah;
  const bool scale_height = taller ? !zoom : zoom;
  *sx = 1.0f;
  *sy = 1.0f;
  // A 4:3 picture on 1920x1080 is fitted with sx = (1080 / 3 * 4) / 1920 = 0.75, or zoomed with sy
  // = (1920 / 4 * 3) / 1080 = 1.33. The 2 percent added below push the edges of a filling picture
  // just outside the output, and sx becomes 0.765 in the first case.
  if (scale_height)
    *sy = (width / aw * ah) / height;
  else
    *sx = (height / ah * aw) / width;
  *sx *= 1.02f;
  *sy *= 1.02f;
}

// Fills *program only on success. On failure both shaders and the program are gone and the
// caller's entry keeps its id of 0.
bool VideoRendererX::BuildProgram(const std::string& defines, Program* program) {
  const GLuint vertex = compile(defines, kVertexShader, GL_VERTEX_SHADER);
  const GLuint fragment = vertex ? compile(defines, kFragmentShader, GL_FRAGMENT_SHADER) : 0;
  if (!vertex || !fragment) {
    if (vertex) glDeleteShader(vertex);
    return false;
  }
  const GLuint id = glCreateProgram();
  glAttachShader(id, vertex);
  glAttachShader(id, fragment);
  // Attached shaders are only marked here and go away together with the program.
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  // Takes effect at linking, so it must come before glLinkProgram. Fixed numbers let one vertex
  // array serve every program.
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
  Program& p = *program;
  p.id = id;
  // Uniforms that a pass has compiled out get location -1, for which the glUniform calls do
  // nothing, so no pass needs a special case.
  p.valid_range = glGetUniformLocation(id, "validRange");
  p.texture_stride = glGetUniformLocation(id, "textureStride");
  p.curr_texture = glGetUniformLocation(id, "currTexture");
  p.prev_texture = glGetUniformLocation(id, "prevTexture");
  p.use_top_field = glGetUniformLocation(id, "useTopField");
  p.modelview = glGetUniformLocation(id, "Modelview");
  // The uniform calls below act on the program in use.
  glUseProgram(id);
  glUniformMatrix4fv(glGetUniformLocation(id, "Projection"), 1, GL_FALSE, kProjection);
  // Units 2 and 3 are fixed for the offscreen picture and the chroma pairs. The units of the
  // current and previous picture swap, so Convert sets those each time.
  glUniform1i(glGetUniformLocation(id, "deinterlacedTexture"), 2);
  glUniform1i(glGetUniformLocation(id, "chromaTexture"), 3);
  glUniform1f(p.texture_stride, float(stride_));
  return true;
}

// Conversion programs are built when first needed: a stream uses one or two of them.
VideoRendererX::Program* VideoRendererX::ConversionProgram(const Conversion& c) {
  // The three choices form an index from 0 to 7: an interlaced BT.709 picture with pairs uses 4 +
  // 2 + 1 = 7, a progressive BT.601 one with pairs uses 1. A new choice needs another bit and an
  // array twice as long.
  Program& p =
      conversion_programs_[(c.interlaced ? 4 : 0) + (c.bt709 ? 2 : 0) + (c.chroma_pairs ? 1 : 0)];
  // A failed build leaves the id at 0.
  if (!p.id &&
      !BuildProgram(passDefines(true, c.interlaced, c.chroma_pairs) + colourDefines(c.bt709), &p))
    return nullptr;
  return &p;
}

bool VideoRendererX::CreateObjects() {
  // Comes first because it is the only step here whose failure is checked. The output pass
  // converts no colours, but the function rgb in the shared source still needs the colour
  // constants to compile.
  if (!BuildProgram(passDefines(false, false, false) + colourDefines(false), &output_program_))
    return false;
  glGenVertexArrays(1, &vao_);
  glBindVertexArray(vao_);
  glGenBuffers(1, &vbo_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  glBufferData(GL_ARRAY_BUFFER, sizeof(kVertices), kVertices, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 32, nullptr);
  glEnableVertexAttribArray(1);
  // Byte 24 is the seventh float, where the texture coordinate starts in the 32-byte vertex.
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(24));
  glBindVertexArray(0);
  glGenFramebuffers(1, &framebuffer_);
  RecreateTextures(stride_);
  // The new textures hold no picture yet, so the first interlaced one has to fill both.
  first_after_reset_ = true;
  objects_created_ = true;
  // Lets LockSlot notice later that the contexts these objects belong to are gone.
  objects_generation_ = OpenGLManagerGeneration();
  return true;
}

// Needs the context to be current. Names that are 0 are passed over, so it also clears up after a
// CreateObjects that stopped half way. objects_created_ is left to the callers.
void VideoRendererX::DeleteObjects() {
  for (GLuint* texture : {&texture_a_, &texture_b_, &chroma_texture_, &offscreen_textures_[0],
                          &offscreen_textures_[1]}) {
    if (*texture) glDeleteTextures(1, texture);
    *texture = 0;
  }
  if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
  if (vbo_) glDeleteBuffers(1, &vbo_);
  if (vao_) glDeleteVertexArrays(1, &vao_);
  auto deleteProgram = [](Program& p) {
    if (p.id) glDeleteProgram(p.id);
    p = Program{};
  };
  deleteProgram(output_program_);
  for (Program& p : conversion_programs_) deleteProgram(p);
  framebuffer_ = vbo_ = vao_ = 0;
  offscreen_width_ = offscreen_height_ = 0;
  shown_offscreen_ = 0;
}

// The textures are square, stride by stride, and hold luma with the chroma rows below it. Height
// 1088 needs 1632 rows, which fit a stride of 2048; Draw has checked this. A chroma pair is one
// texel, so half the size is enough for the third texture.
void VideoRendererX::RecreateTextures(uint32_t stride) {
  GLuint* textures[3] = {&texture_a_, &texture_b_, &chroma_texture_};
  for (int unit = 0; unit < 3; ++unit) {
    GLuint* t = textures[unit];
    if (*t) glDeleteTextures(1, t);
    // The pictures on units 0 and 1, the chroma pairs on unit 3.
    glActiveTexture(GLenum(GL_TEXTURE0 + (unit == 2 ? 3 : unit)));
    glGenTextures(1, t);
    glBindTexture(GL_TEXTURE_2D, *t);
    if (unit < 2)
      glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, GLsizei(stride), GLsizei(stride), 0,
                   GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
    else
      glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE_ALPHA, GLsizei(stride / 2), GLsizei(stride / 2),
                   0, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Nearest, because the shader works on exact lines: blending neighbours would mix the two
    // fields, and Cb with Cr where they meet in a row.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  }
  glActiveTexture(GL_TEXTURE0);
  // The shaders divide their coordinates by the stride, so programs already built must learn the
  // new one. Programs built later read stride_ in BuildProgram.
  for (Program& p : conversion_programs_) {
    if (!p.id) continue;
    glUseProgram(p.id);
    glUniform1f(p.texture_stride, float(stride));
  }
  stride_ = stride;
  ++texture_recreations_;
}

uint32_t VideoRendererX::Present(IMediaSample* sample) {
  if (!sample) return kBadArgument;
  return Draw(sample, false);
}

// A sample that lacks an attribute or does not fit is skipped with kOk, so one bad picture does
// not stop playback. lock_ is held to the end, also during the wait between the fields, and other
// calls that take it wait that long.
uint32_t VideoRendererX::Draw(IMediaSample* sample, bool warm) {
  KvlThreadLib::AutoLock lock(lock_);
  if (!draw_enabled_) return kDisabled;
  if (failed_) return kVideoFailed;
  // Taken before any work, so the second field is timed from the start of the call and drawing the
  // first does not add to the gap.
  const int64_t t0 = systemUs();
  uint32_t width = 0, height = 0, original_width = 0, original_height = 0, stride = 0;
  if (!MediaSucceeded(sample->GetUint32(kKvlWidth, &width)) ||
      !MediaSucceeded(sample->GetUint32(kKvlHeight, &height)) ||
      !MediaSucceeded(sample->GetUint32(kKvlOriginalWidth, &original_width)) ||
      !MediaSucceeded(sample->GetUint32(kKvlOriginalHeight, &original_height)) ||
      !MediaSucceeded(sample->GetUint32(kKvlTextureStride, &stride)))
    return kOk;
  // These defaults, 16:9 and progressive, stand when the sample does not carry the attribute.
  uint32_t aspect = 1, interlace = 0;
  sample->GetUint32(kKvlAspectRatio, &aspect);
  sample->GetUint32(kKvlInterlaceInfo, &interlace);
  CComPtr<IMediaBuffer> buffer;
  if (!MediaSucceeded(sample->GetBuffer(&buffer)) || !buffer) return kOk;
  const bool interlaced = interlace != 0;
  const int layout = interlaced ? 2 : 1;
  // On a change between progressive and interlaced, the texture with the previous picture is out
  // of date. Starting the count again and filling both textures keeps the deinterlacer from
  // comparing with it.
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
  // The product is taken in 64 bits, so a large stride cannot wrap round and pass the length test.
  // 1080 lines make 1620 rows, which with a stride of 2048 need 3317760 bytes.
  const bool fits = width > 0 && height > 0 && width <= stride && stride <= kMaxStride &&
                    rows <= stride && uint64_t(stride) * rows <= length && data;
  if (!fits) {
    buffer->Unlock();
    return kOk;
  }
  // Leaves last_time_ alone, so the field timing starts with the first picture presented. The
  // field order passed here does not matter, since nothing is shown.
  if (warm) {
    DrawPicture(data, width, height, stride, original_height, aspect, interlaced, true, false,
                true);
    buffer->Unlock();
    return failed_ ? kVideoFailed : kOk;
  }
  // Half a picture time at 30000/1001 Hz in microseconds, used when there is no earlier time to
  // measure from.
  int64_t half = 16683;
  long long time = 0;
  if (interlaced) {
    const bool have_time = MediaSucceeded(sample->GetSampleTime(&time));
    if (have_last_time_ && have_time) {
      const int64_t us = pts27MDiffToUs(time, last_time_);
      // A distance of 33367 us gives 16683. Anything longer, after a gap or a step back in time,
      // says nothing about the picture rate and gets the default.
      half = us > 33367 ? 16683 : us / 2;
    }
    if (have_time) {
      last_time_ = time;
      have_last_time_ = true;
    }
  }
  // A clear bit 1 means top field first: 1 is top first, 3 is bottom first.
  const bool top_first = (interlace & 2) == 0;
  // Cleared before the first field, so that if that field is skipped, the second call does not
  // show the conversion of an earlier picture.
  second_field_ready_ = false;
  DrawPicture(data, width, height, stride, original_height, aspect, interlaced, top_first, false);
  if (interlaced && !failed_) {
    second_field_delay_us_ = half;
    // The time used by the first field is taken off. If it took longer than half, the wait is zero
    // or less and the second field follows at once; the upper limit rules out a long sleep under
    // the lock.
    const int64_t wait = t0 + half - systemUs();
    if (wait >= 1 && wait <= 33366) std::this_thread::sleep_for(std::chrono::microseconds(wait));
    DrawPicture(data, width, height, stride, original_height, aspect, interlaced, !top_first, true);
  }
  buffer->Unlock();
  return failed_ ? kVideoFailed : kOk;
}

// Uploads a picture and renders it to one offscreen texture, or for interlaced pictures to two,
// one per field. It returns false only if the program cannot be built. data must have rows of
// stride_ bytes, which DrawPicture ensures by recreating the textures first.
bool VideoRendererX::Convert(const uint8_t* data, uint32_t width, uint32_t height,
                             uint32_t original_height, bool interlaced, bool top_field) {
  // BT.709 for pictures of 720 lines or more, BT.601 below; chroma pairs where both sizes are
  // even (the pairs cover exactly the chroma rows the picture's rows would give).
  const bool pairs = width % 2 == 0 && height % 2 == 0;
  Program* convert = ConversionProgram({interlaced, original_height >= 720, pairs});
  if (!convert) return false;
  GLint previous = 0;
  // The bridge may have its own frame buffer bound; it is put back after each use of the offscreen
  // one.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  const int targets = interlaced ? 2 : 1;
  const bool resized = int(width) != offscreen_width_ || int(height) != offscreen_height_;
  // Also true for the first interlaced picture after progressive ones of the same size, when only
  // the second texture is missing. The loop then keeps the first.
  if (resized || !offscreen_textures_[targets - 1]) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    for (int i = 0; i < 2; ++i) {
      GLuint& texture = offscreen_textures_[i];
      if (!resized && (texture || i >= targets)) continue;
      if (texture) glDeleteTextures(1, &texture);
      texture = 0;
      // The second field's picture is made once interlaced pictures come.
      if (i >= targets) {
        // A progressive picture of a new size detaches the second texture, so no attachment of the
        // old size stays behind.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, 0, 0);
        continue;
      }
      glActiveTexture(GL_TEXTURE2);
      glGenTextures(1, &texture);
      glBindTexture(GL_TEXTURE_2D, texture);
      // Kept in BGRA order, as the frame buffer it is scaled into: Mesa's software renderer
      // scales between such textures on its fast path.
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(width), GLsizei(height), 0, GL_BGRA,
                   GL_UNSIGNED_BYTE, nullptr);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      // Unbound again, so the texture is not bound for sampling while the conversion renders into
      // it.
      glBindTexture(GL_TEXTURE_2D, 0);
      glActiveTexture(GL_TEXTURE0);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + i), GL_TEXTURE_2D,
                             texture, 0);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
    offscreen_width_ = int(width);
    offscreen_height_ = int(height);
  }
  // The quad covers the whole offscreen picture: nothing to clear first.
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
  // Routes gl_FragData[0] and gl_FragData[1] to the textures of the first and the second field
  // shown.
  glDrawBuffers(targets, buffers);
  glViewport(0, 0, GLsizei(width), GLsizei(height));
  glUseProgram(convert->id);
  glUniform1i(convert->use_top_field, top_field ? 1 : 0);
  // Interlaced pictures alternate between the textures A, B, A, and the one not written still
  // holds the picture before. For progressive pictures the counter is not touched and A is used.
  current_is_b_ = interlaced && (field_counter_++ % 2) == 1;
  const GLuint current = current_is_b_ ? texture_b_ : texture_a_;
  const GLuint other = current_is_b_ ? texture_a_ : texture_b_;
  const int current_unit = current_is_b_ ? 1 : 0;
  glUniform1i(convert->curr_texture, current_unit);
  glUniform1i(convert->prev_texture, 1 - current_unit);
  glUniform2f(convert->valid_range, float(width), float(height));
  const GLsizei rows = GLsizei(uint64_t(height) * 3 / 2);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glActiveTexture(GLenum(GL_TEXTURE0 + current_unit));
  glBindTexture(GL_TEXTURE_2D, current);
  if (pairs && !interlaced) {
    // Only the luma the conversion reads: a progressive picture never serves as the previous
    // one (interlaced pictures after it upload both textures), and its chroma goes as pairs.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(stride_));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(width), GLsizei(height), GL_LUMINANCE,
                    GL_UNSIGNED_BYTE, data);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  } else {
    // Uploads the luma and chroma rows in full. For an interlaced picture the texture is also what
    // the next one is compared with.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(stride_), rows, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                    data);
  }
  // With the same picture in both textures the difference over time is 0, so the shader rebuilds
  // no line and shows the first picture as it is.
  if (first_after_reset_ && interlaced) {
    glActiveTexture(GLenum(GL_TEXTURE0 + 1 - current_unit));
    glBindTexture(GL_TEXTURE_2D, other);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(stride_), rows, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                    data);
    first_after_reset_ = false;
  }
  // Both units are bound again here, whichever uploads ran before, with the current picture last.
  glActiveTexture(GLenum(GL_TEXTURE0 + 1 - current_unit));
  glBindTexture(GL_TEXTURE_2D, other);
  glActiveTexture(GLenum(GL_TEXTURE0 + current_unit));
  glBindTexture(GL_TEXTURE_2D, current);
  if (pairs) {
    // A chroma row holds width / 2 bytes of Cb followed by as many of Cr. A 1440x1080 picture
    // gives 720 * 540 pairs, or 777600 bytes.
    const size_t half = width / 2, chroma_rows = height / 2;
    chroma_pairs_.resize(half * chroma_rows * 2);
    for (size_t y = 0; y < chroma_rows; ++y) {
      const uint8_t* cb = data + (height + y) * size_t(stride_);
      interleave(cb, cb + half, &chroma_pairs_[y * half * 2], half);
    }
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, chroma_texture_);
    // Rows of two-byte pairs have an even length, so an alignment of 2 adds no padding.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(half), GLsizei(chroma_rows), GL_LUMINANCE_ALPHA,
                    GL_UNSIGNED_BYTE, chroma_pairs_.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glActiveTexture(GL_TEXTURE0);
  }
  glBindVertexArray(vao_);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(0);
  // The choice of draw buffers belongs to the frame buffer bound, so it is reset before the
  // earlier one returns.
  glDrawBuffers(1, buffers);
  glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
  second_field_ready_ = interlaced;
  ++conversions_;
  return true;
}

void VideoRendererX::DrawPicture(const uint8_t* data, uint32_t width, uint32_t height,
                                 uint32_t stride, uint32_t original_height, uint32_t aspect,
                                 bool interlaced, bool top_field, bool second_field, bool warm) {
  // Without the bridge's context slot 0 (no layer set up yet) the picture is skipped.
  if (!LockSlot()) return;
  if (!objects_created_) {
    if (!CreateObjects()) {
      // Removes whatever CreateObjects had made before it failed.
      DeleteObjects();
      failed_ = true;
      OpenGLManagerUnlock(0);
      return;
    }
    view_pending_ = true;
  }
  if (stride != stride_) RecreateTextures(stride);
  // The second field shows what its picture's conversion made for it, when that was made.
  if (second_field && !second_field_ready_) {
    OpenGLManagerUnlock(0);
    return;
  }
  // Only the first field converts. For the second the test stops at second_field, and its picture
  // is already in the other offscreen texture.
  if (!second_field && !Convert(data, width, height, original_height, interlaced, top_field)) {
    DeleteObjects();
    objects_created_ = false;
    failed_ = true;
    OpenGLManagerUnlock(0);
    return;
  }
  if (warm) {
    // Only the conversion, done now; the output keeps what it shows.
    glFinish();
    OpenGLManagerUnlock(0);
    return;
  }

  // A bridge without its frame buffer fails the video path.
  if (OpenGLManagerSetDrawable() != opengl_manager_result::kOk) {
    failed_ = true;
    OpenGLManagerUnlock(0);
    return;
  }
  // Tells the bridge the output size once after the objects were made, which needs the frame
  // buffer set just above.
  if (view_pending_) {
    OpenGLManagerUpdateView(0, kOutputWidth, kOutputHeight);
    view_pending_ = false;
  }
  glViewport(0, 0, kOutputWidth, kOutputHeight);
  float sx = 1, sy = 1;
  {
    // Held only while the size and zoom are read, not during the drawing.
    KvlThreadLib::AutoLock output(output_lock_);
    ModelviewScale(aspect, output_width_, output_height_, zoom_, &sx, &sy);
  }
  // Bars only where the picture does not cover the output.
  if (sx < 1 || sy < 1) {
    glClearColor(0.01f, 0.01f, 0.01f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glUseProgram(output_program_.id);
  const float modelview[16] = {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  glUniformMatrix4fv(output_program_.modelview, 1, GL_FALSE, modelview);
  // Kept in a member so that ReadOffscreen reads the field that was shown last.
  shown_offscreen_ = second_field ? 1 : 0;
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, offscreen_textures_[shown_offscreen_]);
  glBindVertexArray(vao_);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  ++output_draws_;
  // Frees unit 2, since the next conversion renders into this texture.
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindVertexArray(0);
  OpenGLManagerDrawView(0);
  // Runs with lock_ and the slot held, so a slow observer holds up other callers and uses up the
  // wait before the second field.
  if (shown_observer_) shown_observer_();
  OpenGLManagerUnlock(0);
}

void VideoRendererX::SetShownObserver(std::function<void()> observer) {
  // Draws call the observer under the same lock, so it is not replaced in the middle of a call.
  KvlThreadLib::AutoLock lock(lock_);
  shown_observer_ = std::move(observer);
}

// Returns the offscreen picture shown last as RGBA rows, top row first. The rows can be empty
// although a size is reported, for instance when the slot cannot be locked, so callers have to
// test the rows.
std::vector<uint8_t> VideoRendererX::ReadOffscreen(int* width, int* height) {
  KvlThreadLib::AutoLock lock(lock_);
  std::vector<uint8_t> rows;
  *width = offscreen_width_;
  *height = offscreen_height_;
  if (!objects_created_ || !offscreen_width_) return rows;
  if (!LockSlot()) return rows;
  // LockSlot may just have found new contexts and forgotten the objects.
  if (!objects_created_) {
    OpenGLManagerUnlock(0);
    return rows;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glReadBuffer(GLenum(GL_COLOR_ATTACHMENT0 + shown_offscreen_));
  const size_t stride = size_t(offscreen_width_) * 4;
  std::vector<uint8_t> bottom_up(stride * size_t(offscreen_height_));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, offscreen_width_, offscreen_height_, GL_RGBA, GL_UNSIGNED_BYTE,
               bottom_up.data());
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  OpenGLManagerUnlock(0);
  rows.resize(bottom_up.size());
  // glReadPixels starts with the bottom row, so the rows are turned over: with 1080 lines, row 0
  // comes from row 1079.
  for (int y = 0; y < offscreen_height_; ++y)
    std::memcpy(&rows[size_t(y) * stride], &bottom_up[size_t(offscreen_height_ - 1 - y) * stride],
                stride);
  return rows;
}
