// Decoding of the tuner-state record and the battery voltage.
#pragma once

#include <cstdint>

namespace TunerStateCommon {
constexpr uint32_t kRecordSize = 64;
// The record must hold at least kRecordSize bytes. A zero denominator gives -1.
double getBitErrorRateInLayer(const uint8_t* record, int layer);
double getPckErrorRateInLayer(const uint8_t* record, int layer);
bool getSync(const uint8_t* record);
short getCN(const uint8_t* record);
char getLevel(const uint8_t* record);
// Percentage of a 3,800 mV full charge, clamped to 0..100.
int convertBatteryVoltageToRemainPercent(uint32_t milliVolt);
}  // namespace TunerStateCommon
