// The decoder handle: input buffering, whole-picture detection, decode and output decisions.
#pragma once

#include <cstdint>

#include "BufferUtil.h"
#include "MVD.h"
#include "native/stream/src/VideoDecoder/kvl_mpegvd_tessel/DownConvertDll_X86/mpeg_core.h"

namespace kvl_mpegvd {

struct MVD_ERR {
  uint32_t result = 0;
};

class CHandleMpvDec {
 public:
  // Bytes held without a complete picture before the oldest are dropped.
  static constexpr size_t kMaxBufferedBytes = 16u << 20;
  // Largest picture decoded: the High Level limits of ISO/IEC 13818-2 (larger sizes in a
  // damaged header would only make the frame stores huge).
  static constexpr int kMaxWidth = 1920;
  static constexpr int kMaxHeight = 1152;

  explicit CHandleMpvDec(MVD_ERR* err);
  ~CHandleMpvDec();
  CHandleMpvDec(const CHandleMpvDec&) = delete;
  CHandleMpvDec& operator=(const CHandleMpvDec&) = delete;

  MVD_RESULT setConfigure(uint32_t key, void* first, void* second);
  MVD_RESULT getConfigure(uint32_t key, void* first, void* second);
  MVD_RESULT detectConfigure();
  MVD_RESULT Process(const uint8_t* input, uint32_t length, uint8_t* output);
  MVD_RESULT releaseConfigure();

 private:
  struct Decision {
    bool decode = false;
    bool output = false;
  };

  bool HavePictureData();
  MVD_RESULT DecodeBuffer();
  MVD_RESULT prepareDec(int type, Decision& d);
  MVD_RESULT setDecodeFreePosition(const tagSequenceInfo* info, uint32_t count);
  MVD_RESULT loadSequenceInfo(const tagSequenceInfo* info);
  void ReadInfo_sequence_header(const tagSequenceInfo& info);
  void ReadInfo_sequence_extension(const tagSequenceInfo& info);
  void ReadInfo_sequence_scalable_extension(const tagSequenceInfo& info);
  MVD_RESULT setupSequence();
  void ResetBuffer();
  size_t ResumePosition(size_t code_pos) const;

  CBufferUtil buffer_;
  _MPEGVIDEO* core_ = nullptr;
  _VideoCtrl ctrl_;
  int configured_ = 0;
  int outputPictType_ = 0;
  int outputFormat_ = 0;
  int pictureWidth_ = 0, pictureHeight_ = 0;
  uint64_t outBufSize_ = 0;
  int refDecodeMode_ = 0;
  int endOfDataMode_ = MVD_EOD_FLUSH;
  int sequenceReady_ = 0;
  uint32_t iPictureCount_ = 0, refPictureCount_ = 0, decodeFreeCount_ = 0;
  int bSkipCount_ = 0;
  int heldPicture_ = 0;
  int64_t heldInfo_[3] = {0, 0, 0};
  uint8_t downScaleHori_ = 0, downScaleVert_ = 0;
  uint32_t textureStride_ = 0;
  Decision fieldDecision_;
  int lastOutputDamaged_ = 0;

  // Resumable state of the whole-picture test over the buffered bytes.
  size_t hpPos_ = 0;
  int hpCount_ = 0;
  bool hpField_ = false;
};

}  // namespace kvl_mpegvd
