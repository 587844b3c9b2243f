// SBR decoder instances (placeholder: doubles the rate by sample repetition).
#include <cstdlib>

#include "aacdec_internal.h"

namespace kvl_aacdec {

struct SbrDecoder {
  int core_rate;
};

SbrDecoder* sbr_open() { return static_cast<SbrDecoder*>(std::calloc(1, sizeof(SbrDecoder))); }
void sbr_close(SbrDecoder* s) { std::free(s); }
void sbr_init(SbrDecoder* s, int core_rate) { s->core_rate = core_rate; }
float sbr_upsampling_factor(const SbrDecoder* s) { return s->core_rate > 24000 ? 1.0f : 2.0f; }
int sbr_apply(SbrDecoder* s, const SbrSlotStore* store, float* t, int channels, int bypass) {
  (void)store;
  (void)bypass;
  if (sbr_upsampling_factor(s) == 1.0f) return 0;
  for (int i = 1023; i >= 0; --i)
    for (int c = 0; c < channels; ++c) {
      float v = t[i * channels + c];
      t[(2 * i) * channels + c] = v;
      t[(2 * i + 1) * channels + c] = v;
    }
  return 0;
}

}  // namespace kvl_aacdec
