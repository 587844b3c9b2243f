/*
 * Rebuilds PSI sections or PES payloads from the packets of one PID. InputData queues a packet in
 * input_ and then tries to join the queued packets into one unit in assembly_, by section length
 * in table mode or by the arrival of the next unit start in PES mode. Packets that have been used
 * leave the queue, and the others wait for the next call. The caller should fetch the unit and its
 * stamps after each call, because the next one clears or overwrites them.
 */
#include "GOPManager/PayloadManager.h"

#include <vector>

#include "Common/TSVResult.h"

namespace TSV_LIB {

namespace {
constexpr uint64_t kPacketBytes = 188;

// Does no length check, so the caller has to guarantee five readable bytes.
int64_t ReadStamp(const uint8_t* p) {
  return (int64_t{(p[0] >> 1) & 7} << 30) | (int64_t{p[1]} << 22) | (int64_t{p[2] >> 1} << 15) |
         (int64_t{p[3]} << 7) | (p[4] >> 1);
}
}  // namespace

int CPayloadManager::Initialize(const _stInitializeParam* param) {
  if (param != nullptr) param_ = *param;
  return TSV_OK;
}

void CPayloadManager::Reset() {
  assembly_.ClearMem();
  input_.ClearMem();
  unit_ = nullptr;
  unit_length_ = 0;
  pts_ = dts_ = -1;
}

const uint8_t* CPayloadManager::GetPayloadUnit(uint64_t* length) const {
  if (length != nullptr) *length = unit_ != nullptr ? unit_length_ : 0;
  return unit_;
}

// Returns an error only for input that is not a transport packet. A valid packet without usable
// payload gives success with all three outputs 0, so callers have to test the length.
int CPayloadManager::GetPayloadInfo(const uint8_t* p, size_t length, bool section, uint64_t* offset,
                                    uint64_t* payload_length, uint64_t* section_length) {
  *offset = *payload_length = *section_length = 0;
  if (p == nullptr || length != kPacketBytes || p[0] != 0x47) return TSV_ERR_NO_DATA;
  const uint8_t afc = (p[3] >> 4) & 3;
  uint64_t off = 0;
  if (afc == 3) {
    // A length of 182 leaves one payload byte at offset 187; 183 leaves none.
    if (p[4] > 182) return TSV_OK;
    off = p[4] + 5u;
  } else if (afc == 1) {
    off = 4;
  } else {
    return TSV_OK;  // adaptation field only, or reserved: no payload
  }
  if (section && (p[1] & 0x40)) {
    // The pointer_field gives the number of bytes before the new section. With no adaptation field
    // and a pointer of 0, the section starts at offset 5 and its 12-bit length is read from bytes
    // 6 and 7.
    off += 1u + p[off];  // pointer_field
    if (off + 3 > kPacketBytes) return TSV_OK;
    *section_length = ((p[off + 1] & 0x0F) << 8) | p[off + 2];
  }
  if (off >= kPacketBytes) {
    *section_length = 0;
    return TSV_OK;
  }
  *offset = off;
  *payload_length = kPacketBytes - off;
  return TSV_OK;
}

int CPayloadManager::InputData(const uint8_t* packet, size_t length, bool flush) {
  if (packet != nullptr && length == kPacketBytes) {
    if (int rc = AppendGrowing(input_, packet, kPacketBytes); rc != TSV_OK) return rc;
  }
  // Cleared on each call, so GetPayloadUnit reports only a unit finished by the latest one.
  unit_ = nullptr;
  unit_length_ = 0;
  const int rc = param_.table == 1 ? SetPayloadForTable() : SetPayloadForPES(flush);
  // Trimming comes after the attempt, so a 65th packet can still complete a unit before the oldest
  // is dropped.
  DropHeldOverflow();
  return rc;
}

void CPayloadManager::DropHeldOverflow() {
  // Input that never completes a unit would be kept without bound: keep only the newest.
  const uint64_t held = input_.GetUsedSize() / kPacketBytes;
  if (held > kMaxHeldPackets) input_.SetUsedDataSize((held - kMaxHeldPackets) * kPacketBytes);
}

int CPayloadManager::SetPayloadForTable() {
  assembly_.Refresh();
  const uint8_t* in = input_.GetData();
  const uint64_t count = input_.GetUsedSize() / kPacketBytes;
  uint64_t first = count;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* p = in + i * kPacketBytes;
    if (p[0] != 0x47) return TSV_OK;
    if ((p[1] & 0x40) && first == count) first = i;
  }
  if (first == count) {
    // No section starts here: nothing held can ever complete one.
    input_.Refresh();
    return TSV_OK;
  }
  if (first != 0) {
    input_.SetUsedDataSize(first * kPacketBytes);
    // The packets ahead of the first start are gone now, so the second pass finds its start at
    // index 0 and does not recurse again.
    return SetPayloadForTable();
  }
  uint64_t target = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* p = in + i * kPacketBytes;
    uint64_t off = 0, len = 0, sec = 0;
    if (int rc = GetPayloadInfo(p, kPacketBytes, i == 0, &off, &len, &sec); rc != TSV_OK)
      return TSV_OK;
    if (i == 0) {
      // The section length excludes its own 3-byte header. A length of 300 gives a target of 303,
      // which 183 bytes from the first packet and 184 from the second satisfy.
      target = sec + 3;
    } else if ((p[1] & 0x40) && len != 0) {
      ++off;  // a later unit start: the bytes after its pointer_field end this section
      --len;
    }
    if (len != 0) {
      if (int rc = AppendGrowing(assembly_, p + off, len); rc != TSV_OK) return rc;
    }
    if (assembly_.GetUsedSize() >= target) {
      unit_ = assembly_.GetData();
      // The unit may run past the section's end, since whole payloads are joined; readers have to
      // go by the section length.
      unit_length_ = assembly_.GetUsedSize();
      input_.SetUsedDataSize((i + 1) * kPacketBytes);
      return TSV_OK;
    }
  }
  return TSV_OK;
}

int CPayloadManager::SetPayloadForPES(bool flush) {
  const uint8_t* in = input_.GetData();
  const uint64_t count = input_.GetUsedSize() / kPacketBytes;
  std::vector<uint64_t> starts;
  for (uint64_t i = 0; i < count; ++i)
    if (in[i * kPacketBytes] == 0x47 && (in[i * kPacketBytes + 1] & 0x40)) starts.push_back(i);
  if (starts.size() < (flush ? 1u : 2u)) return TSV_OK;
  const bool all = flush || input_.GetUsedSize() < 2 * kPacketBytes;
  // Without a flush the newest packet is the start that ended this unit, so it stays queued. With
  // a start, two continuations and a new start, the first three packets are joined.
  const uint64_t end = all ? count : count - 1;
  assembly_.Refresh();
  for (uint64_t i = starts[0]; i < end; ++i) {
    uint64_t off = 0, len = 0, sec = 0;
    // The result can be ignored because a packet that is refused leaves len at 0 and is skipped.
    GetPayloadInfo(in + i * kPacketBytes, kPacketBytes, false, &off, &len, &sec);
    if (len != 0) {
      if (int rc = AppendGrowing(assembly_, in + i * kPacketBytes + off, len); rc != TSV_OK)
        return rc;
    }
  }
  input_.SetUsedDataSize(end * kPacketBytes);
  const uint8_t* pes = assembly_.GetData();
  const uint64_t n = assembly_.GetUsedSize();
  pts_ = dts_ = -1;
  // 19 bytes cover the fixed header and both stamps, which keeps the two reads below in bounds
  // whatever the flags say.
  if (n < 19 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1) return TSV_OK;
  const uint8_t flags = pes[7] >> 6;
  const uint64_t header = 9u + pes[8];
  if (flags >= 2) pts_ = ReadStamp(pes + 9);
  if (flags == 3) dts_ = ReadStamp(pes + 14);
  // A PES with nothing after its header still sets the stamps but yields no unit.
  if (header >= n) return TSV_OK;
  unit_ = pes + header;
  unit_length_ = n - header;
  return TSV_OK;
}

}  // namespace TSV_LIB
