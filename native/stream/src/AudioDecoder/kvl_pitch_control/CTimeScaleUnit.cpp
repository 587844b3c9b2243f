#include "CTimeScaleUnit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr double kMinRate = 0.1;
constexpr double kMaxRate = 3.5;

size_t AlignUp16(size_t n) { return (n + 15) & ~static_cast<size_t>(15); }

// Sign words for a store of the given sample count, with two spare zero words
// so a shifted read of the last word stays inside.
size_t SignWords(int samples) { return static_cast<size_t>(samples + 31) / 32 + 2; }

}  // namespace

CTimeScaleManager* CTimeScaleManager::CreateInstance() {
  return new (std::nothrow) CTimeScaleUnit();
}

void CTimeScaleManager::DestroyInstance(CTimeScaleManager* instance) { delete instance; }

CTimeScaleUnit::CTimeScaleUnit() {
  for (uint32_t v = 0; v < 256; ++v) bitCount_[v] = PopCntCalc(v);
}

CTimeScaleUnit::~CTimeScaleUnit() { delete[] block_; }

bool CTimeScaleUnit::SetRate(double rate) {
  if (!(rate >= kMinRate && rate <= kMaxRate)) return false;
  requestedRate_ = rate;
  return true;
}

void CTimeScaleUnit::InitializeBuffer() { reinit_ = true; }

int64_t CTimeScaleUnit::framesFor(int64_t totalIn) const {
  return static_cast<int64_t>(static_cast<double>(totalIn) / appliedRate_ + 0.5);
}

int CTimeScaleUnit::Transform(int channels, int samplingRate, const short* in, int inFrames,
                              short* out, int& outFrames) {
  outFrames = 0;
  if (in == nullptr) return -1;
  if (inFrames == 0) return 0;
  if (inFrames < 0 || inFrames > kMaxInFrames) return -2;

  const bool rateChange = requestedRate_ != appliedRate_;
  const bool formatChange = channels != channels_ || samplingRate != samplingRate_;
  if (out == nullptr) {
    // A query: what the next call would deliver, counting from a restart when one is due.
    if (rateChange || formatChange || reinit_) {
      outFrames = static_cast<int>(static_cast<double>(inFrames) / requestedRate_ + 0.5);
    } else {
      outFrames = static_cast<int>(framesFor(totalIn_ + inFrames) - totalOut_);
    }
    return 0;
  }
  if (channels != channels_ && (channels < 1 || channels > 6)) return -3;
  if (samplingRate != samplingRate_ && samplingRate < 1) return -4;
  channels_ = channels;
  samplingRate_ = samplingRate;

  if (rateChange) {
    appliedRate_ = requestedRate_;
    reinit_ = true;
  }
  if (reinit_ || formatChange) {
    const int need = static_cast<int>(std::ceil(appliedRate_ * kOutputHop));
    inputNeed_ = std::max(need, kSegment);
    // The store's latency must cover the input held back before a segment can be made.
    anchor_ = std::max(kAnchor, static_cast<int>(std::ceil(inputNeed_ / appliedRate_)) + 2);
    reinit_ = true;
    if (int rc = initBuffer(); rc != 0) return rc;
  }

  // Take input in, making segments whenever enough is held.
  const int ch = channels_;
  int pending = inFrames;
  const short* src = in;
  while (pending > 0) {
    int take = std::min(pending, inputNeed_ - heldFrames_);
    std::memcpy(inStore_ + static_cast<size_t>(heldFrames_) * ch, src,
                static_cast<size_t>(take) * ch * sizeof(short));
    heldFrames_ += take;
    src += static_cast<size_t>(take) * ch;
    pending -= take;
    while (heldFrames_ >= inputNeed_) makeSegment();
  }
  totalIn_ += inFrames;

  // Deliver what the input so far is worth at this rate.
  const int produce = static_cast<int>(framesFor(totalIn_) - totalOut_);
  const int capFrames = outCapacity_ / ch;
  const int copy = std::min(produce, capFrames);
  std::memcpy(out, outStore_, static_cast<size_t>(copy) * ch * sizeof(short));
  if (copy < produce) {
    std::memset(out + static_cast<size_t>(copy) * ch, 0,
                static_cast<size_t>(produce - copy) * ch * sizeof(short));
  }
  totalOut_ += produce;

  // Drop the delivered frames; frames past the output length stay zero.
  const int drop = std::min(produce, outputLength_);
  if (drop > 0) {
    std::memmove(outStore_, outStore_ + static_cast<size_t>(drop) * ch,
                 static_cast<size_t>(outputLength_ - drop) * ch * sizeof(short));
    std::memset(outStore_ + static_cast<size_t>(outputLength_ - drop) * ch, 0,
                static_cast<size_t>(drop) * ch * sizeof(short));
  }
  outputLength_ -= drop;
  nominal_ = std::max(nominal_ - produce, 0);

  outFrames = produce;
  return 0;
}

void CTimeScaleUnit::makeSegment() {
  const int ch = channels_;
  const int capFrames = outCapacity_ / ch;
  const int E = outputLength_;
  const int F = nominal_;

  ExtractSigns(inSigns_, inStore_, heldFrames_, ch);
  ExtractSigns(outSigns_, outStore_, E, ch);

  // Search the splice point whose sign pattern agrees best with the output.
  int best = -kSearchBack;
  float bestScore = 0.0f;
  bool first = true;
  for (int i = -kSearchBack; i <= kSearchAhead; ++i) {
    const int H = F + kOutputHop + i;
    int overlap = E - H;
    float score = 0.0f;
    if (overlap > 0) {
      overlap = std::min(overlap, kSegment);
      int differ = 0;
      const int fullWords = overlap / 32;
      const uint32_t* outWords = outSigns_ + H / 32;
      const int shift = H % 32;
      for (int w = 0; w < fullWords; ++w) {
        differ += static_cast<int>(PopCnt(GetSign(outWords + w, shift) ^ inSigns_[w]));
      }
      if (int rest = overlap % 32; rest != 0) {
        const uint32_t mask = ~0u << (32 - rest);
        differ += static_cast<int>(
            PopCnt((GetSign(outWords + fullWords, shift) ^ inSigns_[fullWords]) & mask));
      }
      score = static_cast<float>(overlap - 2 * differ) / static_cast<float>(overlap);
    }
    if (first || score > bestScore) {
      best = i;
      bestScore = score;
      first = false;
    }
  }

  const int h = F + kOutputHop + best;
  const int g = E - h;
  const int fade = std::clamp(g, 0, kSegment);
  if (h >= 0 && h + kSegment <= capFrames) {
    short* dst = outStore_ + static_cast<size_t>(h) * ch;
    for (int j = 0; j < fade; ++j) {
      for (int c = 0; c < ch; ++c) {
        const size_t k = static_cast<size_t>(j) * ch + c;
        dst[k] = static_cast<short>((dst[k] * (g - j) + inStore_[k] * j) / g);
      }
    }
    std::memcpy(dst + static_cast<size_t>(fade) * ch, inStore_ + static_cast<size_t>(fade) * ch,
                static_cast<size_t>(kSegment - fade) * ch * sizeof(short));
    // Output beyond the new end would otherwise be heard again later.
    if (E > h + kSegment) {
      std::memset(outStore_ + static_cast<size_t>(h + kSegment) * ch, 0,
                  static_cast<size_t>(E - h - kSegment) * ch * sizeof(short));
    }
    outputLength_ = h + kSegment;
  }
  nominal_ = F + kOutputHop;

  // Input consumed follows rate x 2000 over all segments, carrying the fraction.
  ++segments_;
  const int64_t target =
      static_cast<int64_t>(static_cast<double>(segments_) * kOutputHop * appliedRate_ + 0.5);
  const int hop = static_cast<int>(std::min<int64_t>(target - consumed_, heldFrames_));
  consumed_ += hop;
  heldFrames_ -= hop;
  std::memmove(inStore_, inStore_ + static_cast<size_t>(hop) * ch,
               static_cast<size_t>(heldFrames_) * ch * sizeof(short));
}

int CTimeScaleUnit::initBuffer() {
  if (int rc = createMemory(); rc != 0) return rc;
  heldFrames_ = 0;
  outputLength_ = anchor_;
  nominal_ = anchor_;
  segments_ = 0;
  consumed_ = 0;
  totalIn_ = 0;
  totalOut_ = 0;
  std::memset(inStore_, 0, static_cast<size_t>(inCapacity_) * sizeof(short));
  std::memset(outStore_, 0, static_cast<size_t>(outCapacity_) * sizeof(short));
  reinit_ = false;
  return 0;
}

int CTimeScaleUnit::createMemory() {
  bool grew = false;
  const int inNeed = channels_ * inputNeed_;
  if (inNeed > inCapacity_) {
    inCapacity_ = inNeed;
    grew = true;
  }
  // The anchor, one call's worth of output, and one segment with its search window.
  const int outFrames = anchor_ + static_cast<int>(std::ceil((kMaxInFrames + 1) / appliedRate_)) +
                        kOutputHop + kSearchAhead + kSegment + 64;
  const int outNeed = channels_ * outFrames;
  if (outNeed > outCapacity_) {
    outCapacity_ = outNeed;
    grew = true;
  }
  if (block_ && !grew) return 0;
  delete[] block_;
  block_ = nullptr;
  const size_t inBytes = AlignUp16(static_cast<size_t>(inCapacity_) * sizeof(short));
  const size_t outBytes = AlignUp16(static_cast<size_t>(outCapacity_) * sizeof(short));
  const size_t inSignBytes = AlignUp16(SignWords(inCapacity_) * sizeof(uint32_t));
  const size_t outSignBytes = AlignUp16(SignWords(outCapacity_) * sizeof(uint32_t));
  block_ = new (std::nothrow) unsigned char[inBytes + outBytes + inSignBytes + outSignBytes + 64];
  if (!block_) {
    inStore_ = outStore_ = nullptr;
    inSigns_ = outSigns_ = nullptr;
    reinit_ = true;
    return -10;
  }
  unsigned char* p =
      reinterpret_cast<unsigned char*>(AlignUp16(reinterpret_cast<uintptr_t>(block_)));
  inStore_ = reinterpret_cast<short*>(p);
  outStore_ = reinterpret_cast<short*>(p + inBytes);
  inSigns_ = reinterpret_cast<uint32_t*>(p + inBytes + outBytes);
  outSigns_ = reinterpret_cast<uint32_t*>(p + inBytes + outBytes + inSignBytes);
  std::memset(inSigns_, 0, inSignBytes + outSignBytes);
  return 0;
}

void CTimeScaleUnit::ExtractSigns(uint32_t* words, const short* samples, int frames, int stride) {
  const int full = frames / 32;
  for (int k = 0; k < full; ++k) {
    uint32_t w = 0;
    const short* s = samples + static_cast<size_t>(k) * 32 * stride;
    for (int j = 0; j < 32; ++j) w = (w << 1) | (static_cast<uint16_t>(s[j * stride]) >> 15);
    words[k] = w;
  }
  const int rest = frames % 32;
  uint32_t w = 0;
  const short* s = samples + static_cast<size_t>(full) * 32 * stride;
  for (int j = 0; j < rest; ++j)
    w |= (static_cast<uint32_t>(static_cast<uint16_t>(s[j * stride]) >> 15)) << (31 - j);
  words[full] = w;
  words[full + 1] = 0;
}

uint32_t CTimeScaleUnit::GetSign(const uint32_t* words, int shift) {
  if (shift == 0) return words[0];
  return (words[0] << shift) | (words[1] >> (32 - shift));
}

uint32_t CTimeScaleUnit::PopCnt(uint32_t v) const {
  return bitCount_[v & 0xFF] + bitCount_[(v >> 8) & 0xFF] + bitCount_[(v >> 16) & 0xFF] +
         bitCount_[v >> 24];
}

uint32_t CTimeScaleUnit::PopCntCalc(uint32_t v) {
  v = v - ((v >> 1) & 0x55555555u);
  v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
  v = (v + (v >> 4)) & 0x0F0F0F0Fu;
  return (v * 0x01010101u) >> 24;
}
