// Time-scale modifier: plays 16-bit interleaved PCM faster or slower (0.1 to 3.5
// times) without changing its pitch, by synchronised overlap-add.
//
// Output and input must not share memory below rate 1.0: more frames come out
// than go in.
#pragma once

class CTimeScaleManager {
 public:
  virtual ~CTimeScaleManager() = default;

  // Accepts 0.1 <= rate <= 3.5; otherwise returns false and keeps the old rate.
  virtual bool SetRate(double rate) = 0;
  // Marks the instance for re-initialisation at the next Transform.
  virtual void InitializeBuffer() = 0;
  // Consumes inFrames (0 to 1024) frames of in and writes the frames produced to
  // out, their count to outFrames. With out null only outFrames is set: the count
  // the call would produce. Returns 0, or -1 (in null), -2 (inFrames out of
  // range), -3 (channels outside 1 to 6), -4 (sampling rate below 1), -10 (no memory).
  virtual int Transform(int channels, int samplingRate, const short* in, int inFrames, short* out,
                        int& outFrames) = 0;

  static CTimeScaleManager* CreateInstance();
  static void DestroyInstance(CTimeScaleManager* instance);
};
