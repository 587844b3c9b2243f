// The search form of programme titles: free-of-charge prefixes, episode numbers, quoted
// sub-titles and new/final marks removed, dash look-alikes made long-vowel marks.
#pragma once

#include <string>
#include <vector>

namespace zeph::app {

// Normalises the NUL-terminated Shift_JIS title in buffer (at least 129 bytes) in place and sets
// *length to its byte length. Answers 0.
int RecorderUty_GetEventTitleForSearch(unsigned char* buffer, int* length);

// Removes every occurrence of one decoration: a start mark and/or an end mark (Shift_JIS, null
// when unused) and a set of characters the part between or beside them must consist of (null
// for any characters, which needs both marks).
void TrimEventTitleForSearch(unsigned char* buffer, int* length, const char* startMark,
                             const char* endMark, const std::vector<std::string>* characterSet);

}  // namespace zeph::app
