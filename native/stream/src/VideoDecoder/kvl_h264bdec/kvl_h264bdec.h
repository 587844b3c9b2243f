// Baseline-profile H.264 decoder for one-segment video: a flat function
// interface on an opaque handle. Single-threaded; calls on one handle must
// not overlap.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef void* KvlH264BDecHandler;

typedef struct KvH264BDecPictureInfo {
  int32_t pictureNumber;
  int32_t width;
  int32_t height;
  int32_t sarWidth;
  int32_t sarHeight;
  int32_t outputBytes;
  int32_t hasVui;
  int32_t hasPictureTiming;
  int32_t hasPanScanRect;
  int32_t hasBufferingPeriod;
  uint32_t numUnitsInTick;
  uint32_t timeScale;
  int32_t fixedFrameRateFlag;
  uint32_t cpbRemovalDelay;
  uint32_t dpbOutputDelay;
  int32_t panScanRectId;
  int32_t panScanLeftOffset;
  int32_t reserved1;
  int32_t reserved2;
  int32_t reserved3;
  int32_t panScanRectFlag;
  int32_t panScanRepetitionPeriod;
  int32_t isIdr;
} KvH264BDecPictureInfo;

enum { KvH264BDecDefaultMaxSize = 524288 };

// Configuration keys.
enum {
  KvH264BDecKeyColorSpace = 0,
  KvH264BDecKeyMaximumSize = 1,
  KvH264BDecKeyBackgroundColor = 2,
  KvH264BDecKeyDeblocking = 3,
  KvH264BDecKeyAnalyzeType = 1000,
};

int32_t KvH264BDec_CreateHandle(KvlH264BDecHandler* handle);
int32_t KvH264BDec_DestroyHandle(KvlH264BDecHandler handle);
// 1 picture ready, 2 ready but damaged, 0 none, -2 bad argument, -4 out of
// memory, -1 other. The record describes the picture that the next
// KvH264BDec_GetOutputBuffer call writes.
int32_t KvH264BDec_Decode(KvlH264BDecHandler handle, const uint8_t* bytes, uint32_t length,
                          KvH264BDecPictureInfo* info);
// Writes the oldest ready picture into a 16-byte aligned buffer: 1 another
// picture is still ready, 0 none is, -1 conversion failed, -2 bad buffer or
// stride, -3 the picture does not fit the maximum output size (the picture is
// kept in the last two cases).
int32_t KvH264BDec_GetOutputBufferWithStride(KvlH264BDecHandler handle, uint8_t* buffer,
                                             int32_t stride, int32_t* pictureNumber);
int32_t KvH264BDec_GetOutputBuffer(KvlH264BDecHandler handle, uint8_t* buffer,
                                   int32_t* pictureNumber);
// As KvH264BDec_GetOutputBufferWithStride, checked against the buffer's size.
int32_t KvH264BDec_GetOutputBufferWithSize(KvlH264BDecHandler handle, uint8_t* buffer,
                                           size_t bufferSize, int32_t stride,
                                           int32_t* pictureNumber);
int32_t KvH264BDec_SetConfiguration(KvlH264BDecHandler handle, int32_t key, int32_t value);
int32_t KvH264BDec_Clear(KvlH264BDecHandler handle);
int32_t KvH264BDec_SetKvH264BDecPictureInfo(KvlH264BDecHandler handle, const uint8_t* bytes,
                                            uint32_t length);
int32_t KvH264BDec_GetKvH264BDecPictureInfo(KvlH264BDecHandler handle, KvH264BDecPictureInfo* info);
int32_t KvH264BDec_GetVersion(void);
int32_t ConvertPictureInfosToKvH264BDecPictureInfo(const KvH264BDecPictureInfo* source,
                                                   KvH264BDecPictureInfo* destination,
                                                   int32_t byteCount);

}  // extern "C"
