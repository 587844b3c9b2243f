// Any bytes as a mount table: every entry written back in the kernel's form reads back equal.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/volume/volume_service.h"

namespace {

// Parses arbitrary bytes as a mount table, writes the resulting entries out again as text and
// parses that text a second time. Both parses must give equal entries in the same order; a
// mismatch aborts, which the fuzzer reports as a crash.
std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    // Backslash needs escaping too: left bare, a literal \040 in a name would read back as a
    // space.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      unsigned char u = static_cast<unsigned char>(c);
      out += '\\';
      // Three octal digits, highest first: a space is 32, written as \040.
      out += static_cast<char>('0' + (u >> 6));
      out += static_cast<char>('0' + ((u >> 3) & 7));
      out += static_cast<char>('0' + (u & 7));
    } else {
      out += c;
    }
  }
  return out;
}

bool same(const zeph::volume::MountInfoEntry& a, const zeph::volume::MountInfoEntry& b) {
  return a.mountId == b.mountId && a.parentId == b.parentId && a.major == b.major &&
         a.minor == b.minor && a.root == b.root && a.mountPoint == b.mountPoint &&
         a.mountOptions == b.mountOptions && a.optionalFields == b.optionalFields &&
         a.fsType == b.fsType && a.source == b.source && a.superOptions == b.superOptions;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto entries = zeph::volume::parseMountInfo(text);
  std::string again;
  for (const auto& e : entries) {
    // Decoding an escape only shortens text, so a mount point can't outgrow the input. Options are
    // written back unescaped below, so a space would split them.
    if (e.mountPoint.size() > text.size() || e.mountOptions.find(' ') != std::string::npos) abort();
    again += std::to_string(e.mountId) + " " + std::to_string(e.parentId) + " " +
             std::to_string(e.major) + ":" + std::to_string(e.minor) + " " + escape(e.root) + " " +
             escape(e.mountPoint) + " " + e.mountOptions;
    for (const auto& f : e.optionalFields) again += " " + f;
    again += " - " + escape(e.fsType) + " " + escape(e.source) + " " + e.superOptions + "\n";
    (void)e.readOnly();
  }
  const auto back = zeph::volume::parseMountInfo(again);
  // Equal counts are needed before the loop indexes both lists together.
  if (back.size() != entries.size()) abort();
  for (size_t i = 0; i < back.size(); ++i)
    if (!same(back[i], entries[i])) abort();
  return 0;
}
