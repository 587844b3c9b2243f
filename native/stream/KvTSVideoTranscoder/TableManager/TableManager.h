// Follows the PAT and the PMT of one program and answers which PID plays which role.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Common/BufferManager.h"
#include "GOPManager/PayloadManager.h"
#include "TableManager/TSFields.h"

namespace TSV_LIB {

// Holds the table state of one program and answers queries about single PIDs from it. SetData is
// the one entry for stream data: it reassembles sections, replaces a stored table when its version
// changes and updates the flags that the queries read. Until a PMT has been accepted, role and PCR
// PID queries answer false or zero.
class CTableManager {
 public:
  CTableManager();

  void SetProgramNumberOrPMTPID(uint16_t value, bool is_pmt_pid);
  // Feeds one 188-byte packet; 0 or the reassembler's failure code.
  int SetData(uint16_t pid, const uint8_t* packet, size_t length);

  bool IsPATPID(uint16_t pid) const { return pid == 0; }
  // The test against 0 keeps a PMT PID that is still unknown from matching PAT packets.
  bool IsPMTPID(uint16_t pid) const { return pid != 0 && pid == pmt_pid_; }
  bool IsPCRPID(uint16_t pid) const;
  static bool IsPCRPacket(const uint8_t* packet, size_t length);
  bool IsH264Stream() const { return h264_ != 0; }
  bool IsElementaryPID(uint16_t pid, uint8_t* stream_type) const;
  bool IsDefaultVideoPID(uint16_t pid, uint8_t* stream_type) const;
  bool IsDefaultAACPID(uint16_t pid, uint8_t* stream_type) const;
  bool IsSecondAACPID(uint16_t pid, uint8_t* stream_type) const;

  // The raw bytes of the last accepted section, from table_id to CRC_32, without anything that
  // followed it.
  const CBufferManager& GetLastPATSection() const { return pat_section_; }
  const CBufferManager& GetLastPMTSection() const { return pmt_section_; }
  uint16_t GetPMTPID() const { return pmt_pid_; }
  uint16_t GetPCRPID() const { return pmt_received_ ? pmt_.PCR_PID : 0; }
  bool IsPATReceived() const { return pat_received_ != 0; }
  bool IsPMTReceived() const { return pmt_received_ != 0; }
  const _BD_PMT_FIELD& GetCurrentPMT() const { return pmt_; }
  const _BD_PAT_FIELD& GetCurrentPAT() const { return pat_; }

  void InitParams();
  void ReleaseClass();

 private:
  enum class Role { kAny, kVideo, kDefaultAAC, kSecondAAC };
  bool Lookup(const _BD_PMT_FIELD& pmt, uint16_t pid, Role role, uint8_t* stream_type) const;
  bool FindRole(uint16_t pid, Role role, uint8_t* stream_type) const;
  void SetUpPMTReassembler();

  CPayloadManager pat_reassembler_;
  CPayloadManager pmt_reassembler_;
  CBufferManager pat_section_;
  CBufferManager pmt_section_;
  _BD_PAT_FIELD pat_{};
  _BD_PMT_FIELD pmt_{};
  // The table before pmt_, or a copy of pmt_ while only one has been accepted.
  _BD_PMT_FIELD previous_pmt_{};
  uint8_t pat_received_ = 0;
  uint8_t pmt_received_ = 0;
  uint16_t pmt_pid_ = 0;
  // 0 means that no program was asked for.
  uint16_t program_number_ = 0;
  uint8_t h264_ = 0;
};

}  // namespace TSV_LIB
