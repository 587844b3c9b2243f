/*
 * Collects PAT and PMT sections from single packets, keeps the latest accepted tables and derives
 * from them which PID has which role. The PMT PID is given directly, looked up in the PAT by
 * program number, or, with neither set, taken from the first packet whose PID the PAT lists for a
 * program; that last way needs packets of other PIDs passed to SetData too. Role queries consult
 * the previous PMT as well as the current one, so packets around a table change are still
 * recognised.
 */
#include "TableManager/TableManager.h"

#include "Common/TSVResult.h"

namespace TSV_LIB {

CTableManager::CTableManager() {
  _stInitializeParam param{};
  param.PID = 0;
  param.table = 1;
  pat_reassembler_.Initialize(&param);
}

// Forgets the tables and the program choice but does not touch the reassemblers or section
// buffers, which ReleaseClass handles.
void CTableManager::InitParams() {
  pat_ = _BD_PAT_FIELD{};
  pmt_ = _BD_PMT_FIELD{};
  previous_pmt_ = _BD_PMT_FIELD{};
  pat_received_ = pmt_received_ = 0;
  pmt_pid_ = program_number_ = 0;
  h264_ = 0;
}

void CTableManager::ReleaseClass() {
  pat_reassembler_.Reset();
  pmt_reassembler_.Reset();
  pat_section_.ClearMem();
  pmt_section_.ClearMem();
  InitParams();
}

// The two ways of choosing a program exclude each other, so setting one zeroes the other. A value
// of 0 returns to automatic selection.
void CTableManager::SetProgramNumberOrPMTPID(uint16_t value, bool is_pmt_pid) {
  if (is_pmt_pid) {
    pmt_pid_ = value;
    program_number_ = 0;
    if (value != 0) SetUpPMTReassembler();
  } else {
    program_number_ = value;
    pmt_pid_ = 0;
  }
}

void CTableManager::SetUpPMTReassembler() {
  _stInitializeParam param{};
  param.PID = pmt_pid_;
  param.table = 1;
  pmt_reassembler_.Reset();
  pmt_reassembler_.Initialize(&param);
}

bool CTableManager::IsPCRPID(uint16_t pid) const {
  if (pid == 0 || !pmt_received_) return false;
  // Both tables count, so a PCR PID that has just been replaced is still accepted.
  return pid == previous_pmt_.PCR_PID || pid == pmt_.PCR_PID;
}

bool CTableManager::IsPCRPacket(const uint8_t* packet, size_t length) {
  _BD_TS_PACKET_INFO info;
  return length == 188 && info.SetData(packet, length) && info.IsExistAdaptationField() &&
         info.PCR_flag == 1;
}

int CTableManager::SetData(uint16_t pid, const uint8_t* packet, size_t length) {
  if (packet == nullptr || length != 188) return TSV_OK;
  // PMT PID discovery from the received PAT.
  if (pat_received_ && pmt_pid_ == 0) {
    for (uint64_t i = 0; i < pat_.count; ++i) {
      if (program_number_ != 0) {
        if (pat_.program_number[i] == program_number_) pmt_pid_ = pat_.PID[i];
      } else if (pat_.program_number[i] != 0 && pat_.PID[i] == pid) {
        pmt_pid_ = pid;
      }
    }
    if (pmt_pid_ != 0) SetUpPMTReassembler();
  }
  if (pid == 0) {
    if (int rc = pat_reassembler_.InputData(packet, length, false); rc != TSV_OK) return rc;
    uint64_t n = 0;
    const uint8_t* sec = pat_reassembler_.GetPayloadUnit(&n);
    _BD_PAT_FIELD pat;
    // The version number alone decides whether a table is new; repeats of the stored version
    // change nothing.
    if (sec != nullptr && pat.SetData(sec, n) &&
        (!pat_received_ || pat.version_number != pat_.version_number)) {
      if (int rc = pat_section_.SetData(sec, pat.section_length + 3u, false); rc != TSV_OK)
        return rc;
      pat_ = pat;
      pat_received_ = 1;
    }
  } else if (IsPMTPID(pid)) {
    if (int rc = pmt_reassembler_.InputData(packet, length, false); rc != TSV_OK) return rc;
    uint64_t n = 0;
    const uint8_t* sec = pmt_reassembler_.GetPayloadUnit(&n);
    _BD_PMT_FIELD pmt;
    if (sec != nullptr && pmt.SetData(sec, n) &&
        !(pmt_received_ && pmt.version_number == pmt_.version_number)) {
      if (int rc = pmt_section_.SetData(sec, pmt.section_length + 3u, false); rc != TSV_OK)
        return rc;
      // The first PMT fills both records, so lookups never run on an empty previous table. Later
      // the outgoing table has to be saved before pmt_ is overwritten.
      previous_pmt_ = pmt_received_ ? pmt_ : pmt;
      pmt_ = pmt;
      pmt_received_ = 1;
      h264_ = pmt.IsExistH264Stream() ? 1 : 0;
    }
  }
  return TSV_OK;
}

// Video needs component tag 0, default AAC 0x10 and second AAC 0x11, but a stream that is the only
// one of its kind passes with any tag. A sole AAC stream is therefore both default and second.
// stream_type is written only on a match.
bool CTableManager::Lookup(const _BD_PMT_FIELD& pmt, uint16_t pid, Role role,
                           uint8_t* stream_type) const {
  for (uint64_t i = 0; i < pmt.stream_count; ++i) {
    if (pmt.elementary_PID[i] != pid) continue;
    const uint8_t type = pmt.stream_type[i];
    const int64_t tag = pmt.component_tag[i];
    bool ok = false;
    switch (role) {
      case Role::kAny:
        ok = true;
        break;
      case Role::kVideo:
        ok = (type == 0x1B || type == 0x02) && (tag == 0 || pmt.video_count == 1);
        break;
      case Role::kDefaultAAC:
        ok = (type == 0x11 || type == 0x0F) && (tag == 0x10 || pmt.aac_count == 1);
        break;
      case Role::kSecondAAC:
        ok = (type == 0x11 || type == 0x0F) && (tag == 0x11 || pmt.aac_count == 1);
        break;
    }
    if (ok) {
      if (stream_type != nullptr) *stream_type = type;
      return true;
    }
  }
  return false;
}

bool CTableManager::FindRole(uint16_t pid, Role role, uint8_t* stream_type) const {
  if (!pmt_received_) return false;
  // The previous table is asked first, so its stream type is reported when both tables list the
  // PID in that role.
  return Lookup(previous_pmt_, pid, role, stream_type) || Lookup(pmt_, pid, role, stream_type);
}

bool CTableManager::IsElementaryPID(uint16_t pid, uint8_t* t) const {
  return FindRole(pid, Role::kAny, t);
}
bool CTableManager::IsDefaultVideoPID(uint16_t pid, uint8_t* t) const {
  return FindRole(pid, Role::kVideo, t);
}
bool CTableManager::IsDefaultAACPID(uint16_t pid, uint8_t* t) const {
  return FindRole(pid, Role::kDefaultAAC, t);
}
bool CTableManager::IsSecondAACPID(uint16_t pid, uint8_t* t) const {
  return FindRole(pid, Role::kSecondAAC, t);
}

}  // namespace TSV_LIB
