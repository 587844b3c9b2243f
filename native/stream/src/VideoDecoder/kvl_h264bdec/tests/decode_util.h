// Helpers of the decoder tests: decoding a stream through the handle
// interface and making reference streams with x264 and ffmpeg.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_h264bdec/kvl_h264bdec.h"

namespace zeph::h264b::test {

// An owning handle.
struct Handle {
  KvlH264BDecHandler h = nullptr;
  Handle() { KvH264BDec_CreateHandle(&h); }
  ~Handle() { KvH264BDec_DestroyHandle(h); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

// A 16-byte aligned buffer.
struct AlignedBuffer {
  explicit AlignedBuffer(size_t n) : size(n), mem(new uint8_t[n + 16]) {
    data = mem.get() + (16 - reinterpret_cast<uintptr_t>(mem.get()) % 16) % 16;
  }
  size_t size;
  std::unique_ptr<uint8_t[]> mem;
  uint8_t* data;
};

struct Decoded {
  std::vector<uint8_t> bytes;  // every picture written, one after another
  int pictures = 0;
  int damaged = 0;
  int width = 0, height = 0;
  std::vector<int> results;  // every result of KvH264BDec_Decode
};

// Decodes a whole stream in streaming mode (key 1000 = 0), fed in chunks of
// chunk bytes, ended by an end-of-stream NAL unit; every picture is fetched
// in the given colour space. Extra configuration pairs are applied first.
Decoded DecodeStream(const std::vector<uint8_t>& stream, int colour_space = 0,
                     std::vector<std::pair<int, int>> config = {}, size_t chunk = 4096);

// Every picture that ffmpeg decodes, as planar I420 (extra options before -i).
std::vector<uint8_t> FfmpegDecode(const std::filesystem::path& file,
                                  const std::vector<std::string>& input_options = {});

// A 30-frame test pattern encoded by x264 with the given options, cached per build.
std::filesystem::path X264Stream(const std::string& name, const std::string& size,
                                 const std::vector<std::string>& options, int frames = 30);

// NAL units of an Annex B stream, each with its start code.
std::vector<std::vector<uint8_t>> Units(const std::vector<uint8_t>& s);
// Access units of a stream whose pictures begin with a slice of
// first_mb_in_slice 0 (the parameter sets and SEI before a picture join it).
std::vector<std::vector<uint8_t>> AccessUnits(const std::vector<uint8_t>& s);

// Rewrites every picture parameter set of a baseline stream with
// pic_init_qp one lower.
std::vector<uint8_t> LowerInitialQp(const std::vector<uint8_t>& stream);

}  // namespace zeph::h264b::test
