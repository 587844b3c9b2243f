// Video ES stage: GOPs of MPEG-2 video in, H.264 access units grouped by output GOP out.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "Common/BufferManager.h"
#include "Controller/VideoTranscodeChecker.h"

class KvlH264TC;

namespace TSV_LIB {

struct _stTranscodeGOPData {
  CBufferManager es;            // access units back to back, Annex B
  std::vector<uint64_t> sizes;  // one per access unit
  int64_t time_offset = 0;
};

class CVideoTranscoder {
 public:
  virtual ~CVideoTranscoder() = default;
  virtual int Initialize(const _stVideoTranscodeParams* params, uint16_t pid,
                         bool pass_through) = 0;
  virtual int InputESData(const uint8_t* data, uint64_t length, uint8_t last,
                          uint64_t last_picture_offset) = 0;
  virtual bool ChangePIDFlag(uint16_t pid) = 0;
  virtual uint16_t GetCurrentPID() = 0;
  virtual int GetTranscodedGOPData(_stTranscodeGOPData** gop) = 0;
  virtual uint64_t GetTranscodedGOPNum() = 0;
  virtual int DestroyTranscodedGOPData(_stTranscodeGOPData* gop) = 0;
  virtual int64_t GetFirstGOPSkipPTS() = 0;
  virtual bool IsHWSupportNGState() = 0;
};

class H264RevisedTranscoder : public CVideoTranscoder {
 public:
  H264RevisedTranscoder();
  ~H264RevisedTranscoder() override;

  int Initialize(const _stVideoTranscodeParams* params, uint16_t pid, bool pass_through) override;
  int InputESData(const uint8_t* data, uint64_t length, uint8_t last,
                  uint64_t last_picture_offset) override;
  bool ChangePIDFlag(uint16_t pid) override { return pid_ != 0 && pid_ != pid; }
  uint16_t GetCurrentPID() override { return pid_; }
  // The oldest ready GOP, owned by the caller until DestroyTranscodedGOPData; null when none.
  int GetTranscodedGOPData(_stTranscodeGOPData** gop) override;
  uint64_t GetTranscodedGOPNum() override;
  int DestroyTranscodedGOPData(_stTranscodeGOPData* gop) override;
  int64_t GetFirstGOPSkipPTS() override { return 3003; }
  bool IsHWSupportNGState() override { return false; }

  // A chunk that opens a GOP (H.264 delimiter of an I picture, or MPEG-2 sequence/GOP header).
  static bool IsGOPStart(const uint8_t* data, uint64_t length, uint32_t output_video_type);

 private:
  int SetUpFrameTranscoder();
  int PostTranscode(uint32_t count);
  int Append(const uint8_t* data, uint64_t length);

  std::unique_ptr<KvlH264TC> tc_;
  bool initialised_ = false;
  _stVideoTranscodeParams params_{};
  bool pass_through_ = false;
  bool flushed_ = false;
  uint16_t pid_ = 0;
  std::deque<std::unique_ptr<_stTranscodeGOPData>> records_;
};

}  // namespace TSV_LIB
