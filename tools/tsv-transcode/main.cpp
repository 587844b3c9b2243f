// tsv-transcode [--mode 0|1] [--program N] [--sp] [--edit A-B,...] [--chunk N]
//               [--preset P] [--threads N] IN OUT
// Pushes a transport stream through a transcoder handle in chunks and writes its output.
// --program takes the programme number in decimal or hexadecimal (0x5a1); without it the
// first programme of the PAT is transcoded.
// Without options it uses the full-segment recorder's settings (mode 0, H.264 at 3,900 kbit/s).
// --edit makes a GOP editor (checkout settings, preset --preset-size) keeping the GOP ranges.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "native/stream/KvTSVideoTranscoder/KvTSVideoTranscoder.h"
#include "native/stream/KvTSVideoTranscoder/kvl_h264_hwenc/kvl_h264_hwenc.h"

namespace {

// Returns 2 so that callers can return its result directly; bad arguments thus differ from
// failures while running, which return 1.
int Usage() {
  std::fprintf(stderr,
               "usage: tsv-transcode [--mode 0|1] [--program N] [--sp] [--edit A-B,...] "
               "[--chunk N] [--size-preset N] [--preset P] [--threads N] IN OUT\n");
  return 2;
}

// A programme number written in decimal or, after "0x", in hexadecimal; false for anything
// else (a sign, other characters, a value above 65535).
bool ParseProgram(const char* text, int* out) {
  const std::string t = text;
  // A bare "0x" is too short to count as hexadecimal and is then refused for its "x" by the
  // decimal character set.
  const bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
  const std::string digits = hex ? t.substr(2) : t;
  // Five digits are enough for 65535 and keep the value far from overflowing strtoul. Leading
  // zeros count, so "000001" is refused.
  if (digits.empty() || digits.size() > 5) return false;
  const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
  // strtoul alone would accept leading blanks and signs and stop quietly at a stray character, so
  // the characters are checked first.
  if (digits.find_first_not_of(allowed) != std::string::npos) return false;
  const unsigned long value = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
  // Catches what the length test lets through, such as 65536 or 0x10000. The output is written
  // only after this, so a refused number leaves it unchanged.
  if (value > 0xFFFF) return false;
  *out = int(value);
  return true;
}

// The programme numbers of the first PAT (network PID entries left out); empty when none is
// found.
std::vector<int> Programmes(const std::vector<uint8_t>& ts) {
  // A sync byte at offset 4 but not at 0 means 192-byte packets with a 4-byte header before each;
  // otherwise packets are taken as 188 bytes.
  const size_t step = (ts.size() > 196 && ts[4] == 0x47 && ts[0] != 0x47) ? 192 : 188;
  const size_t head = step == 192 ? 4 : 0;
  for (size_t off = head; off + 188 <= ts.size(); off += step) {
    const uint8_t* p = &ts[off];
    // Only packets on PID 0 that start a section are of use, since the pointer field read below
    // exists only in those.
    if (p[0] != 0x47 || ((p[1] & 0x1F) << 8 | p[2]) != 0 || !(p[1] & 0x40)) continue;
    size_t pos = 4;
    // Skips the adaptation field: its length byte plus the length it gives. The position is
    // checked again after each such step because the lengths come from the file.
    if ((p[3] >> 4) & 2) pos += 1 + p[4];
    if (pos >= 188) continue;
    pos += 1 + p[pos];  // pointer field
    if (pos + 8 >= 188) continue;
    if (p[pos] != 0x00) continue;  // not a PAT section
    const size_t length = size_t((p[pos + 1] & 0x0F) << 8 | p[pos + 2]);
    // The section length counts from the byte after it: 5 header bytes, 4 per entry and 4 of CRC.
    // Below 9 not even an empty table fits.
    if (length < 9) continue;
    std::vector<int> numbers;
    // Entries run from pos + 8 up to the CRC. With length 17 the limit is pos + 16, giving entries
    // at pos + 8 and pos + 12. Entries beyond this packet are not read.
    for (size_t i = pos + 8; i + 4 <= pos + 3 + length - 4 && i + 4 <= 188; i += 4) {
      const int number = p[i] << 8 | p[i + 1];
      if (number != 0) numbers.push_back(number);
    }
    // A table listing only the network PID does not end the search; a later PAT may still name
    // programmes.
    if (!numbers.empty()) return numbers;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // A programme of -1 means the option was not given, which ParseProgram can never produce.
  int mode = 0, program = -1, chunk = 1 << 20, size_preset = 7, threads = 0;
  bool sp = false;
  std::string edit, preset = "veryfast";
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the following argument and moves i past it. When there is none it returns null, so the
    // option's branch is skipped and the name falls through to the usage message.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--mode" && (v = next())) {
      mode = std::atoi(v);
    } else if (a == "--program" && (v = next())) {
      if (!ParseProgram(v, &program)) {
        std::fprintf(stderr,
                     "tsv-transcode: --program takes a programme number from 0 to 65535, in "
                     "decimal or as 0x followed by hexadecimal digits: \"%s\"\n",
                     v);
        return 2;
      }
    } else if (a == "--sp") {
      sp = true;
    } else if (a == "--edit" && (v = next())) {
      edit = v;
    } else if (a == "--chunk" && (v = next())) {
      chunk = std::atoi(v);
    } else if (a == "--size-preset" && (v = next())) {
      size_preset = std::atoi(v);
    } else if (a == "--preset" && (v = next())) {
      preset = v;
    } else if (a == "--threads" && (v = next())) {
      threads = std::atoi(v);
    } else if (!a.empty() && a[0] == '-') {
      return Usage();
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2 || chunk < 1) return Usage();
  FILE* in = std::fopen(files[0].c_str(), "rb");
  if (!in) {
    std::fprintf(stderr, "tsv-transcode: cannot read %s\n", files[0].c_str());
    return 1;
  }
  std::vector<uint8_t> head(1 << 20);
  // Shrinks the buffer to the bytes really read, so a short file is not searched beyond its end
  // and the message below gives the true size.
  head.resize(std::fread(head.data(), 1, head.size(), in));
  // The first megabyte was read only to find the programmes; transcoding has to start again from
  // the first byte.
  std::fseek(in, 0, SEEK_SET);
  // A programme the stream does not carry would transcode nothing: refuse it before any
  // output is made.
  const std::vector<int> programmes = Programmes(head);
  if (programmes.empty()) {
    std::fprintf(stderr,
                 "tsv-transcode: %s: no programme association table in its first %zu bytes\n",
                 files[0].c_str(), head.size());
    std::fclose(in);
    return 1;
  }
  if (program < 0) {
    program = programmes.front();
  } else if (std::find(programmes.begin(), programmes.end(), program) == programmes.end()) {
    std::string list;
    for (int n : programmes) list += (list.empty() ? "" : ", ") + std::to_string(n);
    std::fprintf(stderr, "tsv-transcode: %s has no programme %d (its programmes: %s)\n",
                 files[0].c_str(), program, list.c_str());
    std::fclose(in);
    return 1;
  }

  zeph::hwenc::setEncoderOptions(preset, threads);
  std::vector<_TSV_GOP_EDIT_ENTRY> entries;
  // Splits the list at commas. "3-5,8-9" gives the range 3 to 5, then pos 4 and the range 8 to 9.
  // The first strtoull stops at the dash by itself, and a trailing comma adds no entry.
  for (size_t pos = 0; !edit.empty() && pos < edit.size();) {
    size_t comma = edit.find(',', pos);
    if (comma == std::string::npos) comma = edit.size();
    const std::string range = edit.substr(pos, comma - pos);
    const size_t dash = range.find('-');
    if (dash == std::string::npos) return Usage();
    entries.push_back({std::strtoull(range.c_str(), nullptr, 10), 0,
                       std::strtoull(range.c_str() + dash + 1, nullptr, 10), 0});
    pos = comma + 1;
  }
  TSV_HANDLE h = nullptr;
  int32_t r = TSV_createHandle(&h, entries.empty() ? 0 : 2);
  if (r != 0) {
    std::fprintf(stderr, "tsv-transcode: createHandle %d\n", r);
    return 1;
  }
  _TSV_VIDEO_FULLSEG_TRANSCODE_PARAMETER full{};
  full.first_word = 2;
  full.second_word = 2;
  full.output_video_type = 1;
  full.encoder_option = 1;
  full.max_bit_rate = 4000;
  full.average_bit_rate = 3900;
  full.video_profile = 1;
  full.h264_level = 41;
  _TSV_VIDEO_CHECKOUT_TRANSCODE_PARAMETER checkout{};
  checkout.checkout_form = 0;
  checkout.size_preset = uint32_t(size_preset);
  // The list points into entries, and the addresses of list, full and checkout are handed over as
  // integers below. All stay alive until main returns; entries must not grow from here on.
  const _TSV_GOP_EDIT_LIST list{entries.size(), entries.data()};
  // Edit ranges override whatever --mode asked for.
  if (!entries.empty()) mode = 1;
  TSV_setConfigure(h, 3, uint64_t(mode), 0);
  TSV_setConfigure(h, 2, uint64_t(program), 0);
  TSV_setConfigure(h, 4, uint64_t(uintptr_t(&full)), 0);
  TSV_setConfigure(h, 5, uint64_t(uintptr_t(&checkout)), 0);
  if (!entries.empty()) TSV_setConfigure(h, 6, uint64_t(uintptr_t(&list)), 0);
  if (sp) TSV_setConfigure(h, 7, 1, 0);
  // Comes after all settings and before the output is opened, so a refused configuration leaves an
  // existing output file untouched.
  if ((r = TSV_detectConfigure(h)) != 0) {
    std::fprintf(stderr, "tsv-transcode: detectConfigure %d\n", r);
    TSV_deleteHandle(h);
    return 1;
  }
  FILE* out = std::fopen(files[1].c_str(), "wb");
  if (!out) {
    std::fprintf(stderr, "tsv-transcode: cannot write %s\n", files[1].c_str());
    TSV_deleteHandle(h);
    return 1;
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
  int status = 0;
  uint64_t total = 0;
  for (;;) {
    const size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
    // A short read at end of file marks the last chunk. If the file size is an exact multiple of
    // the chunk size, one more round reads 0 bytes and passes a null pointer with the last flag
    // set.
    const bool last = n < buffer.size() && std::feof(in);
    const uint8_t* o = nullptr;
    uint64_t olen = 0;
    r = TSV_transcode(h, n ? buffer.data() : nullptr, n, &o, &olen, last ? 1 : 0);
    // Written before r is examined, so output returned along with an error is kept. An error does
    // not end the loop; it only makes the exit status 1.
    if (olen) std::fwrite(o, 1, size_t(olen), out);
    total += olen;
    if (r != 0) {
      std::fprintf(stderr, "tsv-transcode: transcode %d\n", r);
      status = 1;
    }
    if (last) break;
  }
  std::fclose(in);
  std::fclose(out);
  TSV_deleteHandle(h);
  std::fprintf(stderr, "tsv-transcode: %llu bytes written\n", (unsigned long long)total);
  // An empty result counts as a failure even if no call reported one, and the empty file is
  // removed so that it is not mistaken for a result.
  if (total == 0) {
    std::fprintf(stderr, "tsv-transcode: nothing was transcoded\n");
    std::remove(files[1].c_str());
    return 1;
  }
  return status;
}
