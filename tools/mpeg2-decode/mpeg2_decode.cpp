// mpeg2-decode [--half] [--skip-b N] IN OUT.yuv
// Feeds an MPEG-2 elementary stream (or the video of a transport stream) through the decoder
// handle in chunks, as the stream engine does, and writes every output picture in display
// order as planar I420. Prints the picture count and the decode time on stderr.
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_mpegvd_tessel/MPVdecoder/MVD.h"

namespace {

// The whole file in one read (an empty vector when it cannot be read).
std::vector<uint8_t> read_all(const char* path) {
  std::vector<uint8_t> data;
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = f ? static_cast<std::streamoff>(f.tellg()) : -1;
  if (size < 0) return data;
  data.resize(static_cast<size_t>(size));
  f.seekg(0);
  if (!f.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size())))
    data.clear();
  return data;
}

// The payload of the first video PES stream of a transport stream.
std::vector<uint8_t> ts_video(const std::vector<uint8_t>& ts) {
  std::vector<uint8_t> es;
  int pid = -1;
  for (size_t off = 0; off + 188 <= ts.size(); off += 188) {
    const uint8_t* p = &ts[off];
    if (p[0] != 0x47) continue;
    int this_pid = ((p[1] & 0x1f) << 8) | p[2];
    bool start = p[1] & 0x40;
    int afc = (p[3] >> 4) & 3;
    size_t pos = 4;
    if (afc & 2) pos += 1 + p[4];
    if (!(afc & 1) || pos >= 188) continue;
    if (start && pid < 0 && pos + 9 <= 188 && p[pos] == 0 && p[pos + 1] == 0 && p[pos + 2] == 1 &&
        (p[pos + 3] & 0xf0) == 0xe0)
      pid = this_pid;
    if (this_pid != pid) continue;
    if (start) {
      if (pos + 9 > 188) continue;
      pos += 9 + p[pos + 8];
      if (pos > 188) continue;
    }
    es.insert(es.end(), p + pos, p + 188);
  }
  return es;
}

bool sequence_size(const std::vector<uint8_t>& es, int& w, int& h) {
  for (size_t i = 0; i + 7 < es.size(); ++i) {
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB3) {
      w = (es[i + 4] << 4) | (es[i + 5] >> 4);
      h = ((es[i + 5] & 15) << 8) | es[i + 6];
      return w > 0 && h > 0;
    }
  }
  return false;
}

int usage() {
  std::fprintf(stderr, "usage: mpeg2-decode [--half] [--skip-b N] IN OUT.yuv\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool half = false;
  int skip_b = 0;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--half") {
      half = true;
    } else if (a == "--skip-b" && i + 1 < argc) {
      skip_b = std::atoi(argv[++i]);
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return usage();
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 2) return usage();
  // An elementary stream is read as it is decoded, in chunks, as a player reads it; only a
  // transport stream is read whole to take its video out. `es` holds what is read ahead.
  const size_t kChunk = 64 * 1024;
  std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(files[0], "rb"), std::fclose);
  if (!in) {
    std::fprintf(stderr, "mpeg2-decode: cannot read %s\n", files[0]);
    return 1;
  }
  std::vector<uint8_t> es;
  auto read_more = [&](size_t n) {
    const size_t old = es.size();
    es.resize(old + n);
    es.resize(old + std::fread(es.data() + old, 1, n, in.get()));
    return es.size() > old;
  };
  read_more(kChunk);
  if (es.size() >= 376 && es[0] == 0x47 && es[188] == 0x47) {
    es = ts_video(read_all(files[0]));
    in.reset();
  }
  int w = 0, h = 0;
  while (!sequence_size(es, w, h) && in && es.size() < (64u << 20) && read_more(kChunk)) {
  }
  if (!sequence_size(es, w, h)) {
    std::fprintf(stderr, "mpeg2-decode: no sequence header in %s\n", files[0]);
    return 1;
  }
  FILE* out = std::fopen(files[1], "wb");
  if (!out) {
    std::fprintf(stderr, "mpeg2-decode: cannot write %s\n", files[1]);
    return 1;
  }

  MVD_HANDLE dec = nullptr;
  if (MVD_createHandle(&dec) != MVD_OK) return 1;
  int32_t eod = MVD_EOD_FLUSH, type = MVD_PICT_ALL, format = MVD_FORMAT_YV12_TEXTURE;
  int32_t on = half ? 1 : 0;
  int32_t ow = half ? w / 2 : w, oh = half ? h / 2 : h;
  MVD_setConfigure(dec, MVD_KEY_END_OF_DATA_MODE, &eod, nullptr);
  MVD_setConfigure(dec, MVD_KEY_OUTPUT_PICT_TYPE, &type, nullptr);
  MVD_setConfigure(dec, MVD_KEY_OUTPUT_FORMAT, &format, nullptr);
  MVD_setConfigure(dec, MVD_KEY_HALF_HORIZONTAL, &on, nullptr);
  MVD_setConfigure(dec, MVD_KEY_HALF_VERTICAL, &on, nullptr);
  MVD_setConfigure(dec, MVD_KEY_PICTURE_SIZE, &ow, &oh);
  if (skip_b) MVD_setConfigure(dec, MVD_KEY_SKIP_B, &skip_b, nullptr);
  if (MVD_detectConfigure(dec) != MVD_OK) {
    std::fprintf(stderr, "mpeg2-decode: configuration refused\n");
    return 1;
  }
  int32_t bufsize = 0, stride = 0;
  MVD_getConfigure(dec, MVD_KEY_OUTPUT_BUFFER_SIZE, &bufsize, nullptr);
  MVD_getConfigure(dec, MVD_KEY_TEXTURE_STRIDE, &stride, nullptr);
  std::vector<uint8_t> texture(static_cast<size_t>(bufsize > 0 ? bufsize : 0));

  // Output picture geometry: luma rows on top, Cb|Cr rows below. Each picture's rows go out
  // straight from the texture, gathered into few writes, so that the driver adds no copy of
  // its own to the decoder's.
  const int pw = half ? w / 2 : w, ph = half ? h / 2 : h;
  const int cw = pw / 2, ch = ph / 2;
  const size_t crOffset = half ? size_t(w / 4) : size_t((w + 15) / 16 * 8);
  std::vector<iovec> rows;
  rows.reserve(size_t(ph) + 2 * size_t(ch));
  for (int r = 0; r < ph; ++r) rows.push_back({&texture[size_t(r) * stride], size_t(pw)});
  for (int plane = 0; plane < 2; ++plane)
    for (int r = 0; r < ch; ++r)
      rows.push_back({&texture[size_t(oh + r) * stride + (plane ? crOffset : 0)], size_t(cw)});
  long pictures = 0;
  bool writeFailed = false;
  auto emit = [&] {
    std::fflush(out);
    for (size_t first = 0; first < rows.size() && !writeFailed;) {
      const size_t n = std::min<size_t>(rows.size() - first, IOV_MAX);
      size_t want = 0;
      for (size_t i = first; i < first + n; ++i) want += rows[i].iov_len;
      // A short write is finished row by row.
      const ssize_t got = writev(fileno(out), rows.data() + first, static_cast<int>(n));
      if (got < 0 || size_t(got) != want) {
        size_t done = got < 0 ? 0 : size_t(got);
        for (size_t i = first; i < first + n && !writeFailed; ++i) {
          const size_t len = rows[i].iov_len;
          if (done >= len) {
            done -= len;
            continue;
          }
          const char* p = static_cast<const char*>(rows[i].iov_base) + done;
          for (size_t left = len - done; left > 0;) {
            const ssize_t k = write(fileno(out), p, left);
            if (k <= 0) {
              writeFailed = true;
              break;
            }
            p += k;
            left -= size_t(k);
          }
          done = 0;
        }
      }
      first += n;
    }
    ++pictures;
  };

  using clock = std::chrono::steady_clock;
  clock::duration spent{};
  int failures = 0;
  std::vector<uint8_t> chunk(kChunk);
  size_t ahead = 0;  // next byte of `es` to feed
  for (;;) {
    size_t len;
    const uint8_t* p;
    if (ahead < es.size()) {
      len = std::min(kChunk, es.size() - ahead);
      p = es.data() + ahead;
      ahead += len;
    } else {
      len = in ? std::fread(chunk.data(), 1, kChunk, in.get()) : 0;
      p = chunk.data();
    }
    auto t0 = clock::now();
    MVD_RESULT r = MVD_decode(dec, p, uint32_t(len), texture.data());
    spent += clock::now() - t0;
    while (r == MVD_OK) {
      emit();
      t0 = clock::now();
      r = MVD_decode(dec, p, 0, texture.data());
      spent += clock::now() - t0;
    }
    if (r != MVD_NEED_DATA) ++failures;
    if (len == 0) break;
  }
  for (;;) {
    auto t0 = clock::now();
    MVD_RESULT r = MVD_decode(dec, nullptr, 0, texture.data());
    spent += clock::now() - t0;
    if (r != MVD_OK) break;
    emit();
  }
  MVD_deleteHandle(dec);
  if (std::fclose(out) != 0 || writeFailed) {
    std::fprintf(stderr, "mpeg2-decode: cannot write %s\n", files[1]);
    return 1;
  }
  double ms = std::chrono::duration<double, std::milli>(spent).count();
  std::fprintf(stderr, "pictures %ld decode_ms %.1f\n", pictures, ms);
  return failures ? 1 : 0;
}
