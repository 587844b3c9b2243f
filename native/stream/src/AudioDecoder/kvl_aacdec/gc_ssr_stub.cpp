// SSR gain control (placeholder).
#include <cstdlib>

#include "aacdec_internal.h"

namespace kvl_aacdec {

struct SsrState {
  int dummy;
};
SsrState* ssr_create() { return static_cast<SsrState*>(std::calloc(1, sizeof(SsrState))); }
void ssr_destroy(SsrState* s) { std::free(s); }
void ssr_reset(SsrState* s) { (void)s; }
int ssr_read_gain_control(DecoderHandle* h, BitReader& br, int slot, int window_sequence,
                          bool present) {
  (void)h, (void)br, (void)slot, (void)window_sequence, (void)present;
  return -1;
}
int ssr_synthesis(DecoderHandle* h, int slot, Channel* c, int prev_shape) {
  (void)h, (void)slot, (void)c, (void)prev_shape;
  return -1;
}

}  // namespace kvl_aacdec
