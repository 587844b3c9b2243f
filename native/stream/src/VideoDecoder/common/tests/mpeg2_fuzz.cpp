// The MPEG-2 picture splitter fed in chunks, and the header reader over every picture it gives.
#include <cstddef>
#include <cstdint>

#include "native/stream/src/VideoDecoder/common/Mpeg2BufferManager.h"
#include "native/stream/src/VideoDecoder/common/Mpeg2DecodeHelper.h"

// The first input byte sets the chunk size and the rest is the stream, so the fuzzer can also vary
// where start codes are split.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Ranges from 1 for a zero byte to 1 + 255 * 17 = 4336.
  const size_t chunk = 1 + data[0] * 17;
  Mpeg2BufferManager* m = Mpeg2BufferManager::CreateInstance(0x4000);
  if (!m) return 0;
  int64_t sum = 0;
  for (size_t pos = 1; pos < size; pos += chunk) {
    const size_t n = size - pos < chunk ? size - pos : chunk;
    if (m->lock(data + pos, static_cast<uint32_t>(n)) != 0) {
      // A refused chunk is skipped after a flush, and the run goes on with the next one to
      // exercise recovery.
      m->flush();
      continue;
    }
    m->unlock();
    for (;;) {
      const uint8_t* picture = nullptr;
      uint32_t length = 0;
      int status = 0;
      if (m->getPicture(&picture, &length, &status) != 0) {
        m->flush();
        break;
      }
      // No complete picture is left, so more input is needed.
      if (!(status & kMpeg2PictureComplete)) break;
      SequenceHeader sh;
      GopHeader gop;
      PictureHeader ph;
      PictureCodingExtension pce;
      SequenceExtension se;
      SequenceDisplayExtension sde;
      Mpeg2DecodeHelper::ParsePicture(picture, length, &sh, &gop, &ph, &pce, &se, &sde);
      sum += ph.temporal_reference + pce.picture_structure + sh.horizontal_size;
    }
  }
  Mpeg2BufferManager::DestroyInstance(m);
  // The mask makes this 0 for any sum, as libFuzzer expects.
  return static_cast<int>(sum & 0);
}
