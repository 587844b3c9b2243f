// Fixed frequency tables of the broadcast waves and the frequency/channel-number conversions.
#pragma once

#include <cstdint>

// Terrestrial centre frequencies in Hz; channel numbers are 1-based positions in this table.
extern const uint32_t (&sFrequencyTR)[117];
extern const uint32_t sFrequencyTmm[9];  // mobile multimedia
extern const uint32_t sFrequencyBS[2];
extern const uint16_t sTransportStreamIdBS[2];
extern const uint32_t sFrequencyCS[2];
extern const uint16_t sTransportStreamIdCS[2];

// Frequency of terrestrial channel number 1-117; 0 outside.
uint32_t getFrequency(uint32_t number);
// The first channel number whose 6 MHz band holds the frequency; 0xFFFFFFFF when none.
uint32_t getChannelNumber(uint32_t frequency);
