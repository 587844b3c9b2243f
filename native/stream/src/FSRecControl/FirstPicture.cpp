#include "FirstPicture.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "native/control/RecordingStore/RecordingStoreFiles.h"

namespace zeph::stream {

namespace {

constexpr size_t kPacket = 188;
// Bytes of a PES looked through for its first picture or slice header.
constexpr size_t kLookAhead = 4096;

// Exp-Golomb reader over an H.264 slice header (emulation bytes are rare this early and are
// not removed: at worst a slice is not taken for intra).
struct Bits {
  const uint8_t* data;
  size_t size;
  size_t bit = 0;
  bool ok = true;
  int one() {
    if (bit >= size * 8) {
      ok = false;
      return 0;
    }
    const int b = (data[bit / 8] >> (7 - bit % 8)) & 1;
    ++bit;
    return b;
  }
  uint32_t ue() {
    int zeros = 0;
    while (ok && one() == 0)
      if (++zeros > 31) ok = false;
    uint32_t v = 0;
    for (int i = 0; i < zeros && ok; ++i) v = v << 1 | uint32_t(one());
    return ok ? (1u << zeros) - 1 + v : 0;
  }
};

// Whether the elementary bytes hold an intra picture: 1 yes, 0 no, -1 not seen yet. MPEG-2 video
// begins with a sequence, extension, GOP or picture start code; anything else is read as H.264.
int intraPicture(const std::vector<uint8_t>& es) {
  int mpeg2 = -1;
  for (size_t i = 0; i + 3 < es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    const uint8_t code = es[i + 3];
    if (mpeg2 < 0) mpeg2 = code == 0xB3 || code == 0xB5 || code == 0xB8 || code == 0x00 ? 1 : 0;
    if (mpeg2) {
      if (code == 0x00) {  // picture header: 10 bits of order, then the coding type
        if (i + 5 >= es.size()) return -1;
        return ((es[i + 5] >> 3) & 7) == 1 ? 1 : 0;
      }
      if (code >= 0x01 && code <= 0xAF) return 0;  // a slice before any picture header
      continue;
    }
    if (code & 0x80) continue;
    const int nal = code & 0x1F;
    if (nal == 5) return 1;
    if (nal == 1) {
      Bits b{es.data() + i + 4, es.size() - i - 4};
      b.ue();  // first_mb_in_slice
      const uint32_t type = b.ue();
      if (!b.ok) return -1;
      return type % 5 == 2 || type % 5 == 4 ? 1 : 0;  // I or SI
    }
  }
  return -1;
}

}  // namespace

std::optional<int64_t> firstPictureTime(const uint8_t* ts, size_t length) {
  struct Pes {
    std::vector<uint8_t> es;
    bool decided = false;
  };
  int video = -1;  // the first video PID met
  Pes pes;
  int intra = 0;
  int64_t earliest = -1;
  auto decide = [&] {
    if (pes.decided || pes.es.empty()) return;
    if (intraPicture(pes.es) == 1) ++intra;
    pes.decided = true;
  };
  for (size_t at = 0; at + kPacket <= length; at += kPacket) {
    const uint8_t* p = ts + at;
    if (p[0] != 0x47) continue;
    const bool start = p[1] & 0x40;
    const int pid = (p[1] & 0x1F) << 8 | p[2];
    const int control = (p[3] >> 4) & 3;
    if (!(control & 1) || (video >= 0 && pid != video)) continue;
    size_t offset = 4;
    if (control & 2) offset += 1 + size_t(p[4]);
    if (offset >= kPacket) continue;
    const uint8_t* payload = p + offset;
    size_t size = kPacket - offset;
    if (start) {
      // A video PES (stream id 0xE0 to 0xEF) with its PTS.
      if (size < 14 || payload[0] != 0 || payload[1] != 0 || payload[2] != 1 ||
          (payload[3] & 0xF0) != 0xE0 || !(payload[7] & 0x80))
        continue;
      const size_t header = 9 + size_t(payload[8]);
      if (header > size) continue;
      decide();
      if (intra >= 2) break;  // the second intra picture begins the next GOP
      video = pid;
      const uint8_t* t = payload + 9;
      const int64_t pts = int64_t(t[0] >> 1 & 7) << 30 | int64_t(t[1]) << 22 |
                          int64_t(t[2] >> 1) << 15 | int64_t(t[3]) << 7 | int64_t(t[4] >> 1);
      if (earliest < 0 || pts < earliest) earliest = pts;
      pes = Pes{};
      payload += header;
      size -= header;
    }
    if (pid != video || pes.decided) continue;
    pes.es.insert(pes.es.end(), payload, payload + size);
    const int seen = intraPicture(pes.es);
    if (seen >= 0 || pes.es.size() >= kLookAhead) {
      if (seen == 1) ++intra;
      pes.decided = true;
    }
  }
  decide();
  if (intra == 0) return std::nullopt;
  return earliest;
}

std::optional<int64_t> firstPictureTime(const std::string& path, size_t limit) {
  recstore::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::vector<uint8_t> head(limit);
  size_t got = 0;
  while (got < limit) {
    const ssize_t n = ::pread(fd.get(), head.data() + got, limit - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  return firstPictureTime(head.data(), got);
}

}  // namespace zeph::stream
