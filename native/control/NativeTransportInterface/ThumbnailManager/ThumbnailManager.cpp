/*
 * Turns a decoded video frame into a JPEG stored under the registered recording path. A frame
 * enters through the C function at the end, is flipped to bottom-up order, reduced to RGB by the
 * converter, which flips it back, then encoded and written under a temporary name before it
 * appears under its own. One mutex guards the path and is held for the whole conversion and for
 * saving. A path must be registered first, otherwise frames are ignored. Reading thumbnails back
 * is static and takes no lock.
 */
#include "ThumbnailManager.h"

#include <fcntl.h>
#include <jpeglib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/log/log.h"

namespace {

constexpr int kLargeWidth = 960, kLargeHeight = 540;
constexpr int kSmallWidth = 416, kSmallHeight = 234;
constexpr int kNarrowWidth = 240;
constexpr size_t kMaxThumbnailFile = 64u << 20;

// Bytes a frame of this geometry occupies: height luma rows and height / 2
// chroma rows. 0 when the geometry is unusable.
uint64_t frameBytes(int width, int height, int stride) {
  // A stride below the width would make rows overlap, so it counts as unusable.
  if (width < 2 || height < 2 || stride < width) return 0;
  // Widened to 64 bits before multiplying, so large dimensions cannot overflow int. Stride 1440
  // and height 1080 give 1440 * 1620 = 2,332,800 bytes.
  return static_cast<uint64_t>(stride) * (static_cast<uint64_t>(height) + height / 2);
}

uint8_t clamp255(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// mgr must stay the first member: the library only knows the jpeg_error_mgr pointer, and jpegFail
// casts it back to the whole struct to find the jump buffer.
struct JpegErrorTrap {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// Stands in for libjpeg's default handler, which would end the process. It must not return,
// because the library does not expect to continue after an error.
[[noreturn]] void jpegFail(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegErrorTrap*>(cinfo->err)->jump, 1);
}

void jpegQuiet(j_common_ptr) {}

// Kept free of objects with destructors: the encoder's errors jump back here.
int encodeJpeg(int width, int height, const uint8_t* rgb, unsigned char** mem,
               unsigned long* memSize) {
  jpeg_compress_struct cinfo;
  JpegErrorTrap trap;
  cinfo.err = jpeg_std_error(&trap.mgr);
  trap.mgr.error_exit = jpegFail;
  trap.mgr.output_message = jpegQuiet;
  // Returns 0 when the trap is armed and 1 when jpegFail jumps back, so this branch is the shared
  // failure exit for the library calls below.
  if (setjmp(trap.jump)) {
    jpeg_destroy_compress(&cinfo);
    return -1;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, mem, memSize);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Needs in_color_space set beforehand, and overwrites quality and sampling factors, so the
  // settings below have to follow it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  // Full chroma resolution, as the highest quality setting asks.
  for (int c = 0; c < 3; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<size_t>(cinfo.next_scanline) * width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return 0;
}

// Writes the file through a temporary name. With onlyIfAbsent an existing
// file is kept (the link fails) and false is returned.
bool writeThumbnailFile(const std::string& path, const uint8_t* bytes, size_t length,
                        bool onlyIfAbsent) {
  // The temporary file lies in the same directory as the target, since neither link nor rename
  // works across file systems. A leftover from an interrupted run is removed first, or O_EXCL
  // would refuse to create it.
  const std::string tmp = path + ".tmp";
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < length;) {
    ssize_t put = ::write(fd, bytes + done, length - done);
    if (put < 0 && errno == EINTR) continue;
    // A short write just advances done and loops; a return of 0 counts as failure, so the loop
    // cannot spin without progress.
    ok = put > 0;
    if (ok) done += static_cast<size_t>(put);
  }
  // Synced before the final name exists, so that name does not refer to data still unwritten. The
  // call stands left of && so that it runs, as close does, even after a failed write.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok)
    ok = onlyIfAbsent ? ::link(tmp.c_str(), path.c_str()) == 0
                      : ::rename(tmp.c_str(), path.c_str()) == 0;
  ::unlink(tmp.c_str());
  return ok;
}

}  // namespace

bool ConvertYuv420ToReducedBitmap(const uint8_t* frame, size_t size, int width, int height,
                                  int stride, int tw, int th, uint8_t* rgb) {
  const uint64_t need = frameBytes(width, height, stride);
  // Enlarging is refused because the row and column rounding below stays inside the frame only
  // while the target is no larger than the source.
  if (frame == nullptr || rgb == nullptr || need == 0 || size < need || tw <= 0 || th <= 0 ||
      tw > width || th > height) {
    return false;
  }
  const uint8_t* chroma = frame + static_cast<size_t>(stride) * height;
  const int chromaRows = height / 2;
  const int half = width / 2;
  for (int i = 0; i < th; ++i) {
    // Output row i counted from the bottom; nearest source row.
    const int o = static_cast<int>((2LL * i * height + th) / (2LL * th));
    const uint8_t* yRow = frame + static_cast<size_t>(o) * stride;
    // With an odd height the last luma row has no chroma row of its own: row 538 of 539 halves to
    // 269, while the last chroma row is 268.
    const uint8_t* cRow = chroma + static_cast<size_t>(std::min(o / 2, chromaRows - 1)) * stride;
    // Source rows arrive bottom first, so i = 0 fills the last output row.
    uint8_t* out = rgb + static_cast<size_t>(th - 1 - i) * tw * 3;
    for (int j = 0; j < tw; ++j) {
      // Rounds j * width / tw to the nearest column: for 720 to 416, j = 1 gives (1440 + 416) /
      // 832 = 2.
      const int p = static_cast<int>((2LL * j * width + tw) / (2LL * tw));
      // Stretches luma 16..235 to roughly 0..255 in 7-bit fixed point: 16 gives 0, 235 gives 254,
      // and 255 gives 278, which is clamped later.
      const int y = (149 * yRow[p] - 2384) >> 7;
      const int u = cRow[p / 2] - 128;
      const int v = cRow[half + p / 2] - 128;
      // Colour factors are scaled by 8192, and adding 4096 rounds to nearest. Neutral chroma (128)
      // makes u and v 0, so all three channels equal y.
      out[3 * j] = clamp255(y + ((14686 * v + 4096) >> 13));
      out[3 * j + 1] = clamp255(y - ((1747 * u + 4366 * v + 4096) >> 13));
      out[3 * j + 2] = clamp255(y + ((17305 * u + 4096) >> 13));
    }
  }
  return true;
}

int createThumbnail(int width, int height, const uint8_t* rgb, std::vector<uint8_t>* out,
                    size_t* outLength) {
  if (out == nullptr || outLength == nullptr || rgb == nullptr || width <= 0 || height <= 0) {
    return -1;
  }
  *outLength = 0;
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  const int result = encodeJpeg(width, height, rgb, &mem, &memSize);
  if (result == 0 && mem != nullptr) {
    out->assign(mem, mem + memSize);
    *outLength = memSize;
  }
  // The JPEG library allocated this buffer with malloc, so it is released with free once the bytes
  // are copied.
  std::free(mem);
  if (result != 0 || *outLength == 0) {
    zeph::log::write(zeph::log::Level::Warning, "ThumbnailManager", "imgRep == nil");
    return -1;
  }
  return 0;
}

int ThumbnailBuilder::ConvertImage(const uint8_t* frame, size_t size, int width, int height,
                                   int stride, bool fullWidth, std::vector<uint8_t>* out,
                                   size_t* outLength) const {
  if (outLength == nullptr || out == nullptr) return -1;
  *outLength = 0;
  const int tw = fullWidth ? width_ : kNarrowWidth;
  const int th = height_;
  // Equal sizes pass. Checked before the RGB buffer is allocated.
  if (width < tw || height < th) return -1;
  std::vector<uint8_t> rgb(static_cast<size_t>(tw) * th * 3);
  if (!ConvertYuv420ToReducedBitmap(frame, size, width, height, stride, tw, th, rgb.data())) {
    return -1;
  }
  return ::createThumbnail(tw, th, rgb.data(), out, outLength);
}

ThumbnailManager& ThumbnailManager::sharedInstance() {
  static ThumbnailManager instance;
  return instance;
}

void ThumbnailManager::setRecInfo(const char* path, size_t length) {
  if (path == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Looks at most one byte past the limit, enough to tell an over-long path from one of exactly
  // 4,096 bytes, and stops early at a NUL.
  const size_t n = strnlen(path, std::min(length, kMaxPathLength + 1));
  // An empty path also clears the registration, which stops thumbnails until the next one.
  if (n == 0 || n > kMaxPathLength) {
    path_.clear();
    return;
  }
  path_.assign(path, n);
}

void ThumbnailManager::recInfoHook(void*, const char* path, uint32_t length) {
  sharedInstance().setRecInfo(path, length);
}

std::string ThumbnailManager::registeredPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

void ThumbnailManager::createThumbnail(const uint8_t* frame, size_t size, int width, int height,
                                       int stride) {
  // Held throughout, so a new registration waits and every path gets at most
  // one thumbnail.
  std::lock_guard<std::mutex> lock(mutex_);
  if (path_.empty() || frame == nullptr) return;
  struct stat st;
  // lstat does not follow links, so even a dangling symbolic link counts as present.
  if (::lstat(path_.c_str(), &st) == 0) return;  // only the first frame is used
  const uint64_t need = frameBytes(width, height, stride);
  // Must precede the row copies, which read exactly this many bytes from the frame.
  if (need == 0 || size < need) return;

  // Both dimensions have to reach 960 x 540; 959 x 540 gets the small size.
  const bool large = height > kLargeHeight - 1 && width > kLargeWidth - 1;
  const ThumbnailBuilder builder(large ? kLargeWidth : kSmallWidth,
                                 large ? kLargeHeight : kSmallHeight);
  // Rows reversed: the converter reads the picture bottom-up.
  std::vector<uint8_t> copy(need);
  const size_t row = static_cast<size_t>(stride);
  for (int i = 0; i < height; ++i) {
    // Copies the full stride, padding included, so the converter can use the same stride on the
    // copy.
    std::memcpy(&copy[i * row], frame + (height - 1 - i) * row, row);
  }
  const int chromaRows = height / 2;
  const uint8_t* chroma = frame + height * row;
  // Chroma rows are reversed within their own plane, which keeps them below the luma and lined up
  // with the flipped luma rows.
  for (int k = 0; k < chromaRows; ++k) {
    std::memcpy(&copy[(height + k) * row], chroma + (chromaRows - 1 - k) * row, row);
  }
  std::vector<uint8_t> jpeg;
  size_t length = 0;
  // A frame smaller than the thumbnail writes nothing, so a later frame can.
  if (builder.ConvertImage(copy.data(), copy.size(), width, height, stride, true, &jpeg, &length) !=
          0 ||
      length == 0) {
    return;
  }
  // Passing true covers a file that appears after the lstat check: it is kept. If writing fails,
  // the path stays registered and a later frame tries again.
  saveLocked(jpeg.data(), length, true);
}

int ThumbnailManager::saveThumbnail(const uint8_t* bytes, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  return saveLocked(bytes, length, false);
}

// The caller must hold mutex_; it is not recursive, so locking here would deadlock. Null bytes are
// accepted only with length 0, which writes an empty file.
int ThumbnailManager::saveLocked(const uint8_t* bytes, size_t length, bool onlyIfAbsent) {
  if (path_.empty() || (bytes == nullptr && length > 0)) return -1;
  return writeThumbnailFile(path_, bytes, length, onlyIfAbsent) ? 0 : -1;
}

std::optional<std::vector<uint8_t>> ThumbnailManager::getThumbnail(const char* path) {
  if (path == nullptr) return std::nullopt;
  int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<uint8_t> data;
  struct stat st;
  // Checks the opened descriptor rather than the path, so type and size belong to the file that is
  // read.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<uint64_t>(st.st_size) <= kMaxThumbnailFile;
  if (ok) {
    data.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (ok && done < data.size()) {
      ssize_t got = ::read(fd, data.data() + done, data.size() - done);
      if (got < 0 && errno == EINTR) continue;
      // End of file before the expected size means the file shrank, and the partial data is
      // rejected. An empty file skips the loop and yields an empty vector.
      ok = got > 0;
      if (ok) done += static_cast<size_t>(got);
    }
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return data;
}

std::vector<uint8_t> ThumbnailManager::getThumbnailOfRecording(const char* folder,
                                                               int64_t programNo) {
  if (folder == nullptr) return {};
  char path[kMaxPathLength + 1];
  const int n = std::snprintf(path, sizeof(path), "%s/rec%" PRId64 ".dat", folder, programNo);
  // snprintf returns the length it wanted, so more than 4,096 means the path was cut and might
  // name another file.
  if (n < 0 || static_cast<size_t>(n) > kMaxPathLength) return {};
  return getThumbnail(path).value_or(std::vector<uint8_t>());
}

extern "C" void YUVDataFrom_vantor_lt_kv_stream(const unsigned char* data, unsigned int size,
                                                int width, int height, int stride) {
  ThumbnailManager::sharedInstance().createThumbnail(data, size, width, height, stride);
}
