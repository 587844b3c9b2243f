// Field readers of 188-byte transport-stream packets and their adaptation fields.
// Results: 0 success, -1 bad input (null pointer, too short, wrong sync byte), 1 not present.
// Out-parameters are written only on success.
#pragma once

#include <cstdint>

constexpr uint32_t kTsPacketSize = 188;
constexpr uint16_t kNullPid = 0x1FFF;

int TS_Packet_checkValidity(const uint8_t* packet, uint32_t len, int* verdict);
int TS_Packet_getSyncByte(const uint8_t* packet, uint32_t len, uint8_t* out);
int TS_Packet_getTransportErrorIndicator(const uint8_t* packet, uint32_t len, uint8_t* out);
int TS_Packet_getPayloadUnitStartIndicator(const uint8_t* packet, uint32_t len, uint8_t* out);
int TS_Packet_getPid(const uint8_t* packet, uint32_t len, uint16_t* out);
int TS_Packet_getContinuityCounter(const uint8_t* packet, uint32_t len, uint8_t* out);
// start = packet byte 4, size = adaptation_field_length + 1.
int TS_Packet_getAdaptationField(const uint8_t* packet, uint32_t len, const uint8_t** start,
                                 uint32_t* size);
int TS_Packet_getPayload(const uint8_t* packet, uint32_t len, const uint8_t** start,
                         uint32_t* size);

// The field begins with its length byte.
int AdaptationField_checkValidity(const uint8_t* field, uint32_t len, int* verdict);
int AdaptationField_getAdaptationFieldLength(const uint8_t* field, uint32_t len, uint8_t* out);
int AdaptationField_getDiscontinuityIndicator(const uint8_t* field, uint32_t len, uint8_t* out);
int AdaptationField_getRandomAccessIndicator(const uint8_t* field, uint32_t len, uint8_t* out);
int AdaptationField_getElementaryStreamPriorityIndicator(const uint8_t* field, uint32_t len,
                                                         uint8_t* out);
int AdaptationField_getPCR(const uint8_t* field, uint32_t len, uint64_t* base, uint16_t* extension);
