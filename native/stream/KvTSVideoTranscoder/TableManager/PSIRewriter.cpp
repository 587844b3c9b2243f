/*
 * Rebuilds a program's PMT section for re-encoded video and cuts PMT and PAT sections into
 * transport stream packets. The PMT path parses the source section, replaces the stream type and
 * descriptors of the video's entry, repairs the lengths and the CRC, and hands the result to a
 * packet creator; the PAT path forwards its section unchanged. Both managers remember version and
 * CRC of the last accepted source section, so a repeated table is not rebuilt. Initialize must
 * supply the video PID and output description first, and continuity counters are written only when
 * packets are fetched.
 */
#include "TableManager/PSIRewriter.h"

#include <cstring>
#include <vector>

#include "Common/TSVResult.h"
#include "TableManager/TSFields.h"

namespace TSV_LIB {

int CTSSectionPacketCreator::SetSectionData(const uint8_t* section, size_t length) {
  packets_.Refresh();
  if (section == nullptr || length == 0) return TSV_OK;
  // One extra byte for the pointer_field, then rounding up to 184-byte payloads: a section of 183
  // bytes needs 1 packet, one of 184 bytes needs 2.
  const size_t count = (length + 1 + 183) / 184;
  if (int rc = packets_.SetMemorySize(count * 188); rc != TSV_OK) return rc;
  size_t pos = 0;
  for (size_t i = 0; i < count; ++i) {
    uint8_t p[188];
    // The 0xFF fill becomes the stuffing behind the section's end in the last packet.
    std::memset(p, 0xFF, sizeof p);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((i == 0 ? 0x40 : 0) | ((pid_ >> 8) & 0x1F));
    p[2] = static_cast<uint8_t>(pid_);
    p[3] = 0x10;
    size_t at = 4;
    if (i == 0) p[at++] = 0;  // pointer_field
    const size_t take = std::min(length - pos, size_t{188} - at);
    std::memcpy(p + at, section + pos, take);
    pos += take;
    if (int rc = packets_.SetData(p, 188, true); rc != TSV_OK) return rc;
  }
  return TSV_OK;
}

// Renumbers the stored packets in place, so the same table can be sent again with an unbroken
// count. Fetch once per transmission, because each call moves the counter on. The returned pointer
// refers to the creator's own buffer.
void CTSSectionPacketCreator::GetTSPackeData(const uint8_t** packets, uint64_t* length) {
  uint8_t* data = packets_.GetData();
  const uint64_t n = packets_.GetUsedSize();
  for (uint64_t off = 0; off + 188 <= n; off += 188) {
    data[off + 3] = static_cast<uint8_t>((data[off + 3] & 0xF0) | continuity_counter_);
    continuity_counter_ = (continuity_counter_ + 1) & 0x0F;
  }
  if (packets != nullptr) *packets = n != 0 ? data : nullptr;
  if (length != nullptr) *length = n;
}

// Without forced, a call with the stored video PID is ignored as a whole, including a different
// info. A zero PID keeps the value set earlier.
int CPMTDataManager::Initialize(uint16_t pmt_pid, uint16_t video_pid,
                                const _stChangeVideoInfo& info, bool forced) {
  if (!forced && video_pid == video_pid_) return TSV_OK;
  if (video_pid != 0) video_pid_ = video_pid;
  info_ = info;
  descriptors_.Refresh();
  if (info.output_stream_type == 0x1B && info.keep_descriptors == 0) {
    // Two registration descriptors with eight bytes of body each. Format and frame rate share a
    // byte, so 4 and 4 give 0x44; an aspect of 3 gives 0x3F.
    const uint8_t d[20] = {0x05,
                           0x08,
                           'H',
                           'D',
                           'M',
                           'V',
                           0xFF,
                           0x1B,
                           static_cast<uint8_t>((info.output_format << 4) | info.output_frame_rate),
                           static_cast<uint8_t>((info.output_aspect << 4) | 0x0F),
                           0x05,
                           0x08,
                           'W',
                           'G',
                           'R',
                           'B',
                           0x01,
                           0x1B,
                           static_cast<uint8_t>((info.output_format << 4) | info.output_aspect),
                           static_cast<uint8_t>((info.source_format << 4) | info.source_aspect)};
    if (int rc = descriptors_.SetData(d, sizeof d, false); rc != TSV_OK) return rc;
  }
  if (pmt_pid != 0) creator_.SetPID(pmt_pid);
  return TSV_OK;
}

namespace {
// Recognises the two registrations that Initialize writes, so a source already carrying them does
// not end up with duplicates. The caller guarantees at least two readable bytes.
bool IsOwnRegistration(const uint8_t* d, size_t avail) {
  if (d[0] != 0x05 || d[1] < 4 || avail < 6) return false;
  return std::memcmp(d + 2, "HDMV", 4) == 0 || std::memcmp(d + 2, "WGRB", 4) == 0;
}
}  // namespace

int CPMTDataManager::SetOriginalPMTData(const uint8_t* section, size_t length, uint8_t* changed,
                                        bool forced) {
  if (section == nullptr || length == 0) return TSV_ERR_ARGUMENT;
  if (changed != nullptr) *changed = 0;
  _BD_PMT_FIELD pmt;
  if (!pmt.SetData(section, length)) return TSV_ERR_ARGUMENT;
  if (pmt.version_number == version_ && static_cast<int64_t>(pmt.CRC_32) == crc_ &&
      section_.GetUsedSize() != 0) {
    if (!forced) return TSV_OK;
    // A forced rebuild may change the content under the same source version, so the version has to
    // move for receivers to notice.
    ++version_bump_;
  }
  const size_t total = pmt.section_length + 3u;
  if (total > length) return TSV_ERR_ARGUMENT;
  // Locate the video entry.
  size_t pos = 12u + pmt.program_info_length;
  uint64_t index = pmt.stream_count;
  for (uint64_t i = 0; i < pmt.stream_count; ++i) {
    if (pmt.elementary_PID[i] == video_pid_) {
      index = i;
      break;
    }
    pos += 5u + pmt.ES_info_length[i];
  }
  // A PMT without the video PID is no error. The stored version and CRC stay as they were, so the
  // same section is examined again next time.
  if (pmt.stream_count == 0 || index == pmt.stream_count) return TSV_OK;
  const size_t es_len = pmt.ES_info_length[index];
  if (pos + 4 > length || pos + es_len + 9 > length) return TSV_ERR_ARGUMENT;

  std::vector<uint8_t> out(section, section + pos + 5);
  out[pos] = info_.output_stream_type;
  const uint8_t* desc = section + pos + 5;
  size_t d = 0;
  // Stops at a descriptor that would run past the entry; such a tail is not copied.
  while (d + 2 <= es_len && d + 2u + desc[d + 1] <= es_len) {
    const size_t n = 2u + desc[d + 1];
    if (!IsOwnRegistration(desc + d, es_len - d)) out.insert(out.end(), desc + d, desc + d + n);
    d += n;
  }
  out.insert(out.end(), descriptors_.GetData(),
             descriptors_.GetData() + descriptors_.GetUsedSize());
  const size_t new_es_len = out.size() - (pos + 5);
  // The remainder includes the old CRC_32, which only reserves its four bytes until the new one is
  // written.
  out.insert(out.end(), section + pos + 5 + es_len, section + total);
  const size_t new_total = out.size();
  // Checked before section_ and creator_ are touched, so an oversized result leaves the previous
  // packets in place.
  if (new_total > 1024 || new_es_len > 0x3FF) return TSV_ERR_PARSE;
  const size_t new_len = new_total - 3;
  out[1] = static_cast<uint8_t>((out[1] & 0xF0) | ((new_len >> 8) & 0x0F));
  out[2] = static_cast<uint8_t>(new_len);
  out[pos + 3] = static_cast<uint8_t>((out[pos + 3] & 0xF0) | ((new_es_len >> 8) & 0x0F));
  out[pos + 4] = static_cast<uint8_t>(new_es_len);
  if (version_bump_ != 0) {
    // The bump adds up over forced rebuilds and wraps in five bits: source version 31 with a bump
    // of 1 becomes 0.
    const uint8_t v = static_cast<uint8_t>((pmt.version_number + version_bump_) % 32);
    out[5] = static_cast<uint8_t>((out[5] & 0xC1) | (v << 1));
  }
  // Has to come after every other patch, since the CRC covers the lengths and the version.
  const uint32_t crc = zeph::tsv::Crc32Mpeg(out.data(), new_total - 4);
  out[new_total - 4] = static_cast<uint8_t>(crc >> 24);
  out[new_total - 3] = static_cast<uint8_t>(crc >> 16);
  out[new_total - 2] = static_cast<uint8_t>(crc >> 8);
  out[new_total - 1] = static_cast<uint8_t>(crc);
  if (int rc = section_.SetData(out.data(), new_total, false); rc != TSV_OK) return rc;
  if (int rc = creator_.SetPMTData(out.data(), new_total); rc != TSV_OK) return rc;
  // The source's values are kept, not the rewritten ones, because the next comparison is against
  // another source section.
  version_ = pmt.version_number;
  crc_ = static_cast<int64_t>(pmt.CRC_32);
  if (changed != nullptr) *changed = 1;
  return TSV_OK;
}

int CPATDataManager::SetOriginalPATData(const uint8_t* section, size_t length, uint8_t* changed) {
  if (section == nullptr || length == 0) return TSV_ERR_ARGUMENT;
  if (changed != nullptr) *changed = 0;
  _BD_PAT_FIELD pat;
  // An unreadable PAT is passed over with TSV_OK and changed at 0, unlike the PMT path, which
  // reports an argument error.
  if (!pat.SetData(section, length)) return TSV_OK;
  if (section_.GetUsedSize() != 0 && pat.version_number == version_ &&
      static_cast<int64_t>(pat.CRC_32) == crc_)
    return TSV_OK;
  const size_t total = pat.section_length + 3u;
  if (int rc = section_.SetData(section, total, false); rc != TSV_OK) return rc;
  if (int rc = creator_.SetPATData(section, total); rc != TSV_OK) return rc;
  version_ = pat.version_number;
  crc_ = static_cast<int64_t>(pat.CRC_32);
  if (changed != nullptr) *changed = 1;
  return TSV_OK;
}

}  // namespace TSV_LIB
