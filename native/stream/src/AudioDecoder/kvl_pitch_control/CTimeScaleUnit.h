#pragma once

#include <cstdint>

#include "CTimeScaleManager.h"

// The one implementation of CTimeScaleManager.
//
// Segments of 2800 input frames are laid into an output store every 2000 output
// frames, each shifted within -400..+399 frames to where its sign pattern (first
// channel) best matches the output already there, and joined by a linear
// cross-fade. Input consumed per segment follows rate x 2000 cumulatively and the
// frames delivered follow round(total in / rate), so the output position never
// drifts; the latency of the output store is fixed for a rate.
class CTimeScaleUnit final : public CTimeScaleManager {
 public:
  CTimeScaleUnit();
  ~CTimeScaleUnit() override;
  CTimeScaleUnit(const CTimeScaleUnit&) = delete;
  CTimeScaleUnit& operator=(const CTimeScaleUnit&) = delete;

  bool SetRate(double rate) override;
  void InitializeBuffer() override;
  int Transform(int channels, int samplingRate, const short* in, int inFrames, short* out,
                int& outFrames) override;

  // Output frames between a frame entering and leaving (for tests and callers
  // that align video): anchor of the store plus the first splice.
  int LatencyFrames() const { return anchor_ + kOutputHop - kSearchBack; }

  static constexpr int kSegment = 2800;
  static constexpr int kOutputHop = 2000;
  static constexpr int kSearchBack = 400;
  static constexpr int kSearchAhead = 399;
  static constexpr int kAnchor = 5000;
  static constexpr int kMaxInFrames = 1024;

 private:
  int initBuffer();
  int createMemory();
  void makeSegment();
  int64_t framesFor(int64_t totalIn) const;
  static void ExtractSigns(uint32_t* words, const short* samples, int frames, int stride);
  static uint32_t GetSign(const uint32_t* words, int shift);
  uint32_t PopCnt(uint32_t v) const;
  static uint32_t PopCntCalc(uint32_t v);

  int channels_ = 2;
  int samplingRate_ = 48000;
  int heldFrames_ = 0;
  int outputLength_ = kAnchor;
  int nominal_ = kAnchor;
  double appliedRate_ = 1.0;
  double requestedRate_ = 1.0;
  unsigned char* block_ = nullptr;
  short* inStore_ = nullptr;
  short* outStore_ = nullptr;
  uint32_t* inSigns_ = nullptr;
  uint32_t* outSigns_ = nullptr;
  bool reinit_ = true;
  int inputNeed_ = kSegment;
  int anchor_ = kAnchor;
  int inCapacity_ = 0;    // samples
  int outCapacity_ = 0;   // samples
  int64_t segments_ = 0;  // segments made since initialisation
  int64_t consumed_ = 0;  // input frames consumed by those segments
  int64_t totalIn_ = 0;   // input frames received since initialisation
  int64_t totalOut_ = 0;  // output frames delivered since initialisation
  uint32_t bitCount_[256];
};
