// ADTS frame cutter, AAC stage and audio store on arbitrary bytes, in pieces. One input is one
// audio elementary stream in PES payloads: each piece's first byte gives its length (1 to 97
// bytes), the drop allowance, the time stamp and the store's window calls; the AAC stage is
// reset before each piece, as before each GOP's audio.
#include <cstddef>
#include <cstdint>

#include "ESTranscoder/AACTranscoder.h"
#include "ESTranscoder/StoreAudioData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TSV_LIB::CAACTranscoder aac;
  aac.Initialize();
  TSV_LIB::CStoreAudioDataManager store;
  size_t pos = 0;
  int64_t pts = 0;
  while (pos < size) {
    const size_t n = (data[pos] % 97) + 1;
    const size_t take = n < size - pos ? n : size - pos;
    aac.drop_allowance = int64_t(data[pos]) * 30;
    aac.ResetBuffer();
    aac.InputESData(data + pos, take);
    store.SetData(0x112, data[pos] & 1, (data[pos] & 2) ? -1 : pts, data[pos] % 5, data + pos,
                  take);
    const uint8_t* out = nullptr;
    uint64_t len = 0;
    uint8_t ch = 0, past = 0;
    int64_t first = 0;
    store.GetData(0x112, 0, pts, pts - 5000, &out, &len, &ch, &first, true, &past);
    if (data[pos] & 4) store.GetDataWithoutTime(0x112, 1, &out, &len);
    pts += 1920 * int64_t(data[pos] % 3);
    pos += take;
  }
  return 0;
}
