/*
 * Turns the body of a caption bitmap into images that can be shown as they are. LoadData splits
 * off the position and the list of flashing colours and hands the rest to LoadImage, which runs a
 * PNG through createPNG to insert the missing palette and transparency chunks. With flashing
 * colours a second image is built in which those entries take the raster colour. GetBuffer and
 * GetLength then choose between the two by phase. An object holds one image until UnloadData
 * empties it.
 */
#include "SubtitleBitmap.h"

#include <array>
#include <cstring>

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// The bytes are widened before the shift: as a plain int, a first byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void PutBe32(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v >> 24));
  out->push_back(static_cast<uint8_t>(v >> 16));
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

// The length field counts the data alone, while the CRC covers type and data, hence the joined
// copy.
void PutChunk(std::vector<uint8_t>* out, const char type[4], const std::vector<uint8_t>& data) {
  PutBe32(out, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  out->insert(out->end(), typed.begin(), typed.end());
  PutBe32(out, make_crc(typed.data(), static_cast<uint32_t>(typed.size())));
}

// The entry is a pixel value of the image, not a position in the 128-colour table. A count of 0
// never touches the list, which may then be null.
bool IsFlashing(int entry, uint32_t count, const uint8_t* indexes) {
  for (uint32_t i = 0; i < count; ++i) {
    if (indexes[i] == entry) return true;
  }
  return false;
}

}  // namespace

// Works byte by byte with a table built on the first call. The register starts as all ones and is
// inverted at the end, so an empty input gives 0.
uint32_t make_crc(const uint8_t* bytes, uint32_t length) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < length; ++i) c = table[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Walks the chunk headers and stops at IDAT, which is enough for PLTE and tRNS because PNG
// requires both before the image data.
bool hasChunk(const uint8_t* png, uint32_t length, const char type[4]) {
  if (!png || length < 8) return false;
  uint32_t at = 8;
  // The unsigned subtraction relies on at never passing length; the size check below keeps that
  // true.
  while (length - at >= 8) {
    const uint32_t size = Be32(png + at);
    const uint8_t* t = png + at + 4;
    if (std::memcmp(t, "IDAT", 4) == 0) return false;
    if (std::memcmp(t, type, 4) == 0) return true;
    // Compared by subtraction because size comes from the data and adding to it could wrap around
    // 32 bits.
    if (size > length - at - 8 || length - at - 8 - size < 4) return false;
    // Twelve bytes surround the data: length, type and CRC, four each.
    at += 12 + size;
  }
  return false;
}

int createPNG(const uint8_t* png, uint32_t length, uint8_t palette, uint32_t flc_count,
              const uint8_t* flc_indexes, const SubtitleColor* replacement,
              std::vector<uint8_t>* out) {
  // The signature takes 8 bytes and the IHDR chunk 25, so at least 33 are needed for the header
  // reads and the copy below.
  if (!png || !out || length <= 32) return 1;
  if (flc_count > 0 && !flc_indexes) return 1;
  if (png[25] != 3) {  // not indexed colour: as it is
    out->assign(png, png + length);
    return 0;
  }
  const uint8_t depth = png[24];
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8) return 1;
  // Eight-bit pixels index the colour table directly and ignore the palette number. Smaller depths
  // use one row of 16: palette 2 and pixel value 5 give entry 2 x 16 + 5 = 37.
  const int entries = depth == 8 ? 128 : 16;
  const int base = depth == 8 ? 0 : (palette > 7 ? 7 : palette) * 16;
  out->clear();
  // The 152 covers two chunk frames of 12 bytes and up to 128 alphas. The source must not lie
  // inside out, which has just been cleared.
  out->reserve(length + entries * 3 + 152);
  out->assign(png, png + 33);  // signature and IHDR
  // An image that brings its own PLTE keeps it, and neither the colour table nor the flashing list
  // is applied.
  if (!hasChunk(png, length, "PLTE")) {
    std::vector<uint8_t> plte;
    std::vector<uint8_t> trns;
    for (int i = 0; i < entries; ++i) {
      const int entry = depth == 8 ? i : base + i;
      const bool flashing = IsFlashing(i, flc_count, flc_indexes);
      SubtitleColor c = SubtitleColorTable(entry);
      uint8_t alpha = c.alpha;
      if (flashing) {
        c = replacement ? *replacement : SubtitleColor(0, 0, 0, 0);
        alpha = c.alpha;
      }
      plte.push_back(c.red);
      plte.push_back(c.green);
      plte.push_back(c.blue);
      trns.push_back(alpha);
    }
    PutChunk(out, "PLTE", plte);
    // One alpha per palette entry: a 16-entry palette gets its own 16 alphas.
    if (!hasChunk(png, length, "tRNS")) PutChunk(out, "tRNS", trns);
  }
  // The remaining chunks follow the inserted ones, which puts the palette ahead of IDAT as PNG
  // demands.
  out->insert(out->end(), png + 33, png + length);
  return 0;
}

// The body is x and y in two bytes each, a count, that many colour indexes, then the image. With a
// count of 2 the image starts at byte 7.
int SubtitleBitmap::LoadData(const uint8_t* bytes, uint32_t length, uint8_t palette,
                             SubtitleColor raster) {
  if (!normal.empty()) return 1;
  if (!bytes || length <= 4) return -1;
  const uint32_t count = bytes[4];
  if (length < 5 + count) return -1;
  x = bytes[0] << 8 | bytes[1];
  y = bytes[2] << 8 | bytes[3];
  flashing_colors.assign(bytes + 5, bytes + 5 + count);
  return LoadImage(bytes + 5 + count, length - 5 - count, palette, raster);
}

int SubtitleBitmap::LoadImage(const uint8_t* bytes, uint32_t length, uint8_t palette,
                              SubtitleColor raster) {
  if (!bytes && length > 0) return -1;
  if (length >= 8 && std::memcmp(bytes, kSignature, 8) == 0) {
    if (createPNG(bytes, length, palette, 0, nullptr, nullptr, &normal) != 0) {
      normal.clear();
      return 1;
    }
    // A flashing image that cannot be built is dropped and the load still succeeds; the normal
    // image then serves both phases.
    if (!flashing_colors.empty() &&
        createPNG(bytes, length, palette, static_cast<uint32_t>(flashing_colors.size()),
                  flashing_colors.data(), &raster, &flashing) != 0) {
      flashing.clear();
    }
    return 0;
  }
  // Data without the PNG signature is kept unchanged. An empty image also returns 0, but GetBuffer
  // then gives null.
  normal.assign(bytes, bytes + length);
  return 0;
}

// The position is left alone; the next successful LoadData overwrites it.
void SubtitleBitmap::UnloadData() {
  normal.clear();
  flashing.clear();
  flashing_colors.clear();
  phase = 0;
}

// Must test the same condition as GetLength, or pointer and length would belong to different
// images. The pointer is good only until the image is loaded anew or unloaded.
const uint8_t* SubtitleBitmap::GetBuffer() const {
  if (!flashing.empty() && phase) return flashing.data();
  return normal.empty() ? nullptr : normal.data();
}

uint32_t SubtitleBitmap::GetLength() const {
  if (!flashing.empty() && phase) return static_cast<uint32_t>(flashing.size());
  return static_cast<uint32_t>(normal.size());
}
