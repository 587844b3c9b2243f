/*
 * Reads big-endian fields straight out of a tuner-state record and turns a battery voltage into a
 * percentage. The two layer functions refuse a null record or a layer outside 0..2 with -1,
 * whereas the sync, CN and level getters dereference the record unchecked.
 */
#include "native/control/NativeTransportInterface/ResponceParser/TunerStateCommon.h"

namespace {
uint32_t stateBe32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
double ratio(uint32_t num, uint32_t den) {
  return den == 0 ? -1.0 : static_cast<double>(num) / static_cast<double>(den);
}
}  // namespace

namespace TunerStateCommon {

double getBitErrorRateInLayer(const uint8_t* record, int layer) {
  if (record == nullptr || layer < 0 || layer > 2) return -1.0;
  // Pairs of count and total lie 8 bytes apart: layer 2 divides the word at byte 20 by the word at
  // byte 24.
  return ratio(stateBe32(record + 4 + 8 * layer), stateBe32(record + 8 + 8 * layer));
}

double getPckErrorRateInLayer(const uint8_t* record, int layer) {
  if (record == nullptr || layer < 0 || layer > 2) return -1.0;
  return ratio(stateBe32(record + 28 + 8 * layer), stateBe32(record + 32 + 8 * layer));
}

bool getSync(const uint8_t* record) { return record[0] == 1; }
// Bytes FF FE give -2.
short getCN(const uint8_t* record) { return static_cast<short>((record[1] << 8) | record[2]); }
char getLevel(const uint8_t* record) { return static_cast<char>(record[3]); }

int convertBatteryVoltageToRemainPercent(uint32_t milliVolt) {
  const float mv = static_cast<float>(milliVolt);
  double percent = static_cast<double>(mv) / 3800.0 * 100.0;
  if (percent > 100.0) return 100;
  if (percent < 0.0) return 0;
  // The fraction is cut off, so 3,799 mV gives 99.
  return static_cast<int>(percent);
}

}  // namespace TunerStateCommon
