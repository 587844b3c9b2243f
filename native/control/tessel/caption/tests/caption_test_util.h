// The caption tests' builders (from the test support) and their readers of the third-party
// decoder's output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "caption_builders.h"
#include "zeph_test.h"

namespace caption_test {

using Bytes = zeph::test::CaptionBytes;
using Language = zeph::test::CaptionLanguage;

using zeph::test::Cat;
using zeph::test::Crc16;
using zeph::test::DataGroup;
using zeph::test::DataUnit;
using zeph::test::Drcs;
using zeph::test::DrcsCode;
using zeph::test::Hex;
using zeph::test::ManagementData;
using zeph::test::Pes;
using zeph::test::StatementData;
using zeph::test::SyncPes;

// The text of a caption file as the third-party decoder printed it (markup and pattern
// drawings removed, DRCS characters as U+3013).
using zeph::test::ThirdPartyText;
// The DRCS pattern drawings of such a file, one string of rows per pattern.
std::vector<std::string> ThirdPartyDrcs(const std::string& txt);
using zeph::test::Utf8;
std::vector<uint32_t> Normalize(const std::string& utf8);
bool KnownDifference(uint32_t ours, uint32_t theirs);

}  // namespace caption_test
