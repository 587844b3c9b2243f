// Decodes an H.264 Annex B file through a decoder's handle interface and writes
// every output picture, cropped, as planar I420: main and high profile through
// KvlH264HPDec_ one NAL unit per call (--workers N sets the processor count it
// sees), the baseline decoder with --baseline one access unit per call. With
// --hp, decodes through the high-profile decoder's NAL dispatch directly; with
// --order, lists the high-profile decoder's pictures in output order.
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_h264bdec/kvl_h264bdec.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/kvl_h264_HPDecoder.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_NALUSeparator/kvl_h264_NALUSeparator.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_processor_info/kvl_processor_info.h"
#include "tools/h264-decode/access_units.h"
#include "tools/h264-decode/order/picture_order.h"

namespace {

// One decoder behind the driver: fed access units, writes pictures to out.
class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual bool Open() = 0;
  // Returns the number of pictures written, or -1 on a fatal error.
  virtual int Feed(const uint8_t* data, size_t size, std::FILE* out) = 0;
  virtual int Flush(std::FILE* out) = 0;
};

class BaselineDecoder : public Decoder {
 public:
  ~BaselineDecoder() override {
    if (handle_) KvH264BDec_DestroyHandle(handle_);
  }
  bool Open() override {
    if (KvH264BDec_CreateHandle(&handle_) != 0) return false;
    KvH264BDec_SetConfiguration(handle_, KvH264BDecKeyColorSpace, 0);
    KvH264BDec_SetConfiguration(handle_, KvH264BDecKeyMaximumSize, kBufferSize);
    buffer_.reset(new (std::align_val_t(16)) uint8_t[kBufferSize]);
    return true;
  }
  int Feed(const uint8_t* data, size_t size, std::FILE* out) override {
    KvH264BDecPictureInfo info{};
    const int rc = KvH264BDec_Decode(handle_, data, static_cast<uint32_t>(size), &info);
    if (rc == -4) return -1;
    if (rc != 1 && rc != 2) return 0;
    return Drain(out);
  }
  int Flush(std::FILE* out) override { return Drain(out); }

 private:
  static constexpr int kBufferSize = 4 << 20;
  struct Free {
    void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t(16)); }
  };

  int Drain(std::FILE* out) {
    int written = 0;
    for (;;) {
      KvH264BDecPictureInfo info{};
      // Describe the next picture (length 0 feeds nothing), then write it.
      const int rc = KvH264BDec_Decode(handle_, buffer_.get(), 0, &info);
      if (rc != 1 && rc != 2) break;
      int32_t number = 0;
      const int got =
          KvH264BDec_GetOutputBufferWithSize(handle_, buffer_.get(), kBufferSize, 0, &number);
      if (got < 0) return -1;
      std::fwrite(buffer_.get(), 1, static_cast<size_t>(info.outputBytes), out);
      ++written;
      if (got == 0) break;
    }
    return written;
  }

  KvlH264BDecHandler handle_ = nullptr;
  std::unique_ptr<uint8_t[], Free> buffer_;
};

int Usage() {
  std::fprintf(stderr,
               "usage: h264-decode [--workers N] IN.264 OUT.yuv\n"
               "       h264-decode --baseline IN.264 OUT.yuv\n"
               "       h264-decode --hp IN.264 OUT.yuv\n"
               "       h264-decode --order IN.264\n");
  return 2;
}

// One line per output picture: display position, decoding position, picture
// order count, structure and the flags and values the caller would see.
int ListOrder(const std::vector<uint8_t>& data) {
  const auto order = kvl_h264hp::DecodePictureOrder(data.data(), data.size());
  int n = 0;
  for (const auto& p : order.pictures) {
    const auto& i = p.info;
    std::printf(
        "%d decode=%d poc=%d %s structure=%d pic_struct=%d idr=%d skipped=%d broken=%d "
        "size=%dx%d crop=%d,%d,%d,%d aspect=%u:%u timing=%d ticks=%d aud=%d view=%d\n",
        n++, p.decodeIndex, i.frame_poc, i.codedAsFrame ? "frame" : "fields", i.frame_structure,
        i.pic_struct, i.idr_flag, i.is_skipped, i.is_broken, i.width, i.height, i.crop_left,
        i.crop_right, i.crop_top, i.crop_bottom, i.aspect_x, i.aspect_y, i.timing_valid,
        p.tickDelta, i.aud_count, i.view_id);
  }
  std::fprintf(stderr, "h264-decode: %zu pictures, %d units, %d refused%s\n", order.pictures.size(),
               order.units, order.failedUnits, order.dead ? ", out of memory" : "");
  return order.dead ? 1 : 0;
}

// The high-profile decoder's pictures in output order, cropped I420; pictures
// it could not decode (skipped) are left out.
int DecodeHighProfile(const std::vector<uint8_t>& data, std::FILE* out) {
  const auto t0 = std::chrono::steady_clock::now();
  const auto order = kvl_h264hp::DecodePictureOrder(data.data(), data.size(), 0, true);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  long written = 0, broken = 0;
  for (const auto& p : order.pictures) {
    if (p.info.is_broken) ++broken;
    if (p.i420.empty()) continue;
    if (std::fwrite(p.i420.data(), 1, p.i420.size(), out) != p.i420.size()) {
      std::fprintf(stderr, "h264-decode: write failed\n");
      return 1;
    }
    ++written;
  }
  std::fprintf(stderr,
               "h264-decode: %ld pictures, %zu in output order, %ld broken, %d units refused, "
               "decode time %.3f s\n",
               written, order.pictures.size(), broken, order.failedUnits, secs);
  return order.dead ? 1 : 0;
}

// Writes rows gathered in few system calls, straight from the decoder's planes (stdio would
// copy them and write every few kilobytes); false when the file cannot take them.
bool WriteRows(std::FILE* out, std::vector<iovec>& rows) {
  if (std::fflush(out) != 0) return false;
  const int fd = fileno(out);
  for (size_t first = 0; first < rows.size();) {
    const int n = static_cast<int>(std::min<size_t>(rows.size() - first, IOV_MAX));
    ssize_t got = writev(fd, rows.data() + first, n);
    if (got < 0) return false;
    // Rows written whole are passed; a row written in part is finished.
    while (got > 0 && first < rows.size()) {
      iovec& row = rows[first];
      const size_t take = std::min(row.iov_len, size_t(got));
      row.iov_base = static_cast<char*>(row.iov_base) + take;
      row.iov_len -= take;
      got -= static_cast<ssize_t>(take);
      if (row.iov_len == 0) ++first;
    }
  }
  return true;
}

// Writes the locked picture as I420 (chroma 128 for monochrome pictures).
bool WritePicture(const KvlH264HPDecPictureInfo& p, std::FILE* out) {
  const int w = p.y_width, h = p.y_height, cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<iovec> rows;
  rows.reserve(size_t(h) + 2 * size_t(ch));
  for (int y = 0; y < h; ++y) rows.push_back({p.y_plane + ptrdiff_t(y) * p.y_stride, size_t(w)});
  if (p.chroma_format_idc == 0) {
    std::vector<uint8_t> grey(size_t(cw) * ch * 2, 128);
    rows.push_back({grey.data(), grey.size()});
    return WriteRows(out, rows);
  }
  for (const auto& [plane, stride] :
       {std::pair{p.u_plane, p.u_stride}, std::pair{p.v_plane, p.v_stride}})
    for (int y = 0; y < ch; ++y) rows.push_back({plane + ptrdiff_t(y) * stride, size_t(cw)});
  return WriteRows(out, rows);
}

// Main and high profile through the decoder's function interface: the file is
// read in chunks, as a receiver hands over its stream, and the NAL unit
// separator cuts each chunk; every queued unit goes to Decode, every picture
// reported ready is locked, written (unless skipped) and unlocked; a drain ends
// the stream. Chunks keep the separator's unit buffers few and reused.
int DecodeThroughInterface(std::FILE* in, std::FILE* out) {
  const auto t0 = std::chrono::steady_clock::now();
  KvlH264HPDecHandle* dec = nullptr;
  if (KvlH264HPDec_CreateHandle(&dec) != 0) {
    std::fprintf(stderr, "h264-decode: decoder cannot be created\n");
    return 1;
  }
  KvlH264NALUSeparatorHandle sep = nullptr;
  KvlH264NALUSeparator_CreateHandle(&sep);
  long written = 0, broken = 0, refused = 0;
  bool failed = false, dead = false, unreadable = false;
  auto take = [&](int32_t ready) {
    for (int32_t i = 0; i < ready && !failed; ++i) {
      KvlH264HPDecPictureInfo info;
      if (KvlH264HPDec_Lock(dec, &info) != 0) break;
      if (info.is_broken) ++broken;
      if (!info.is_skipped) {
        if (!WritePicture(info, out)) failed = true;
        ++written;
      }
      KvlH264HPDec_Unlock(dec);
    }
  };
  // Decodes the units queued so far.
  auto decodeQueued = [&] {
    const uint8_t* unit = nullptr;
    uint32_t length = 0;
    int32_t type = 0;
    while (!dead && !failed && KvlH264NALUSeparator_Lock(sep, &unit, &length, &type) == 0) {
      int32_t ready = 0;
      const KvlH264HPDecStat st =
          KvlH264HPDec_Decode(dec, unit, static_cast<int32_t>(length), &ready, 0);
      KvlH264NALUSeparator_Unlock(sep);
      if (st == KVL_H264HPDEC_E_DEAD) dead = true;
      if (st != 0) ++refused;
      take(ready);
    }
  };
  std::vector<uint8_t> chunk(size_t{1} << 18);
  uint32_t count = 0;
  while (!dead && !failed) {
    const size_t got = std::fread(chunk.data(), 1, chunk.size(), in);
    if (got == 0) {
      unreadable = std::ferror(in) != 0;
      break;
    }
    KvlH264NALUSeparator_Parse(sep, chunk.data(), static_cast<uint32_t>(got), &count);
    decodeQueued();
  }
  KvlH264NALUSeparator_InterruptParse(sep, &count);
  decodeQueued();
  for (int32_t ready = 1; !dead && !failed && ready > 0;) {
    if (KvlH264HPDec_FinishDecode(dec, 0, &ready) == KVL_H264HPDEC_E_DEAD) dead = true;
    take(ready);
  }
  KvlH264NALUSeparator_DestroyHandle(sep);
  KvlH264HPDec_DestroyHandle(dec);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::fprintf(stderr,
               "h264-decode: %ld pictures, %ld broken, %ld units refused, decode time %.3f s\n",
               written, broken, refused, secs);
  if (failed) std::fprintf(stderr, "h264-decode: write failed\n");
  if (unreadable) std::fprintf(stderr, "h264-decode: read failed\n");
  return dead || failed || unreadable ? 1 : 0;
}

bool ReadInput(const char* path, std::vector<uint8_t>& data) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size >= 0) {
    data.resize(static_cast<size_t>(size));
    in.seekg(0);
    if (in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size())))
      return true;
  }
  std::fprintf(stderr, "h264-decode: cannot read %s\n", path);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint8_t> data;
  if (argc == 3 && std::strcmp(argv[1], "--order") == 0)
    return ReadInput(argv[2], data) ? ListOrder(data) : 1;
  if (argc == 5 && std::strcmp(argv[1], "--workers") == 0) {
    zeph::kvl::setProcessorCountOverride(std::atoi(argv[2]));
    argv += 2;
    argc -= 2;
  }
  if (argc == 3 && argv[1][0] != '-') {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(argv[1], "rb"), &std::fclose);
    if (!in) {
      std::fprintf(stderr, "h264-decode: cannot read %s\n", argv[1]);
      return 1;
    }
    std::FILE* out = std::strcmp(argv[2], "-") == 0 ? stdout : std::fopen(argv[2], "wb");
    if (!out) {
      std::fprintf(stderr, "h264-decode: cannot write %s\n", argv[2]);
      return 1;
    }
    const int rc = DecodeThroughInterface(in.get(), out);
    if (out != stdout && std::fclose(out) != 0) return 1;
    return rc;
  }
  if (argc != 4) return Usage();
  std::unique_ptr<Decoder> decoder;
  const bool hp = std::strcmp(argv[1], "--hp") == 0;
  if (std::strcmp(argv[1], "--baseline") == 0) decoder = std::make_unique<BaselineDecoder>();
  if (!decoder && !hp) return Usage();
  if (!ReadInput(argv[2], data)) return 1;
  std::FILE* out = std::strcmp(argv[3], "-") == 0 ? stdout : std::fopen(argv[3], "wb");
  if (!out) {
    std::fprintf(stderr, "h264-decode: cannot write %s\n", argv[3]);
    return 1;
  }
  if (hp) {
    const int rc = DecodeHighProfile(data, out);
    if (out != stdout && std::fclose(out) != 0) return 1;
    return rc;
  }
  if (!decoder->Open()) {
    std::fprintf(stderr, "h264-decode: decoder cannot be created\n");
    return 1;
  }
  const auto t0 = std::chrono::steady_clock::now();
  long pictures = 0;
  for (const auto& au : zeph::h264tool::SplitAccessUnits(data.data(), data.size())) {
    const int n = decoder->Feed(data.data() + au.offset, au.size, out);
    if (n < 0) {
      std::fprintf(stderr, "h264-decode: out of memory\n");
      return 1;
    }
    pictures += n;
  }
  const int n = decoder->Flush(out);
  if (n > 0) pictures += n;
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (out != stdout) std::fclose(out);
  std::fprintf(stderr, "h264-decode: %ld pictures, decode time %.3f s\n", pictures, secs);
  return 0;
}
