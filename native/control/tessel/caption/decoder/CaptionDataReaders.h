// Stateless readers of the layers of a caption or superimpose stream: PES packet, synchronized
// PES data, data group (with its CRC-16), caption management and statement data, data units and
// the DRCS data structure. Results: 0 success, -1 bad input, 1 nothing to give.
#pragma once

#include <cstdint>

// The return value and the verdict are two answers: 0 returned means the check could be made, and
// the data is good only if *verdict is 0 as well. SubtitleDecoder tests both and presets the
// verdict to -1, so one that was not written counts as bad.
int PES_checkValidity(const uint8_t* bytes, uint32_t length, int* verdict);
int PES_getStreamId(const uint8_t* bytes, uint32_t length, uint8_t* stream_id);
int PES_getPacketLength(const uint8_t* bytes, uint32_t length, uint16_t* packet_length);
// The readers keep no state, so a pointer handed out here or by the readers below leads into the
// caller's bytes. It must not be used after that buffer is freed or overwritten.
int PES_getPayload(const uint8_t* bytes, uint32_t length, const uint8_t** payload,
                   uint32_t* payload_length);
int PES_getHeaderDataLength(const uint8_t* bytes, uint32_t length, uint8_t* header_length);
// A PES time stamp has 33 bits, so a 32-bit result would lose the top bit.
int PES_getPTS(const uint8_t* bytes, uint32_t length, uint64_t* pts);
int PES_getDTS(const uint8_t* bytes, uint32_t length, uint64_t* dts);

// SubtitleDecoder::Render starts at this layer; its input has the PES header already taken off.
int SynchronizedPesData_checkValidity(const uint8_t* bytes, uint32_t length, int* verdict);
int SynchronizedPesData_getSynchronizedPesDataByte(const uint8_t* bytes, uint32_t length,
                                                   const uint8_t** data, uint32_t* data_length);

int DataGroup_checkValidity(const uint8_t* bytes, uint32_t length, int* verdict);
// SubtitleDecoder reads 0x00 and 0x20 as management data. In other ids the high four bits name the
// group and the low four the language, so 0x21 is group 0x20, first language.
int DataGroup_getDataGroupId(const uint8_t* bytes, uint32_t length, uint8_t* id);
int DataGroup_getDataGroupDataByte(const uint8_t* bytes, uint32_t length, const uint8_t** data,
                                   uint32_t* data_length);

int CaptionManagementData_getNumberOfLanguages(const uint8_t* bytes, uint32_t length,
                                               uint8_t* count);
// Cuts out the record of one language. The getters below that take a record want this result, not
// the whole management data; those with an index find the language themselves.
int CaptionManagementData_getLanguageData(const uint8_t* bytes, uint32_t length, uint8_t index,
                                          const uint8_t** record, uint32_t* record_length);
int CaptionManagementData_getLanguageTag(const uint8_t* bytes, uint32_t length, uint8_t index,
                                         uint8_t* tag);
int CaptionManagementData_getLanguageLanguageTag(const uint8_t* record, uint32_t length,
                                                 uint8_t* tag);
int CaptionManagementData_getLanguageDMF(const uint8_t* record, uint32_t length, uint8_t* dmf);
int CaptionManagementData_getLanguageISO639Code(const uint8_t* record, uint32_t length,
                                                uint32_t* code);
int CaptionManagementData_getLanguageFormat(const uint8_t* record, uint32_t length,
                                            uint8_t* format);
int CaptionManagementData_getLanguageRollupMode(const uint8_t* record, uint32_t length,
                                                uint8_t* mode);
int CaptionManagementData_getDataUnit(const uint8_t* bytes, uint32_t length, const uint8_t** area,
                                      uint32_t* area_length);

int CaptionData_getTMD(const uint8_t* bytes, uint32_t length, uint8_t* tmd);
// The caller copies 5 bytes from *stm, so success must mean that at least 5 bytes are there.
int CaptionData_getSTM(const uint8_t* bytes, uint32_t length, const uint8_t** stm);
int CaptionData_getDataUnit(const uint8_t* bytes, uint32_t length, const uint8_t** area,
                            uint32_t* area_length);
// Takes the area from a getDataUnit call, not the statement data. Valid indexes for
// CaptionData_getDataUnitData run from 0 to count - 1.
int CaptionData_getNumberOfDataUnitLoops(const uint8_t* area, uint32_t length, uint32_t* count);
// The unit still has its header; the DataUnit readers below split it into parameter and body.
int CaptionData_getDataUnitData(const uint8_t* area, uint32_t length, uint32_t index,
                                const uint8_t** unit, uint32_t* unit_length);

int DataUnit_checkValidity(const uint8_t* bytes, uint32_t length, int* verdict);
int DataUnit_getDataUnitParameter(const uint8_t* bytes, uint32_t length, uint8_t* parameter);
int DataUnit_getDataUnitDataByte(const uint8_t* bytes, uint32_t length, const uint8_t** data,
                                 uint32_t* data_length);

// The input is the body of a DRCS data unit. It holds a list of codes, each with its own list of
// fonts, so the getters below take one or two zero-based indexes.
int DrcsDataStructure_getNumberOfCode(const uint8_t* bytes, uint32_t length, uint8_t* count);
int DrcsDataStructure_getCharacterCode(const uint8_t* bytes, uint32_t length, uint32_t code_index,
                                       uint16_t* code);
int DrcsDataStructure_getSetOfCharacterCode(const uint8_t* bytes, uint32_t length,
                                            uint32_t code_index, uint8_t* set);
int DrcsDataStructure_getValueOfCharacterCode(const uint8_t* bytes, uint32_t length,
                                              uint32_t code_index, uint8_t* value);
int DrcsDataStructure_getNumberOfFont(const uint8_t* bytes, uint32_t length, uint32_t code_index,
                                      uint8_t* count);
int DrcsDataStructure_getDepth(const uint8_t* bytes, uint32_t length, uint32_t code_index,
                               uint32_t font_index, uint8_t* depth);
int DrcsDataStructure_getWidth(const uint8_t* bytes, uint32_t length, uint32_t code_index,
                               uint32_t font_index, uint8_t* width);
int DrcsDataStructure_getHeight(const uint8_t* bytes, uint32_t length, uint32_t code_index,
                                uint32_t font_index, uint8_t* height);
// The pattern means nothing without the depth, width and height read with the same two indexes.
int DrcsDataStructure_getPatternData(const uint8_t* bytes, uint32_t length, uint32_t code_index,
                                     uint32_t font_index, const uint8_t** pattern,
                                     uint32_t* pattern_length);
int DrcsDataStructure_convertDepthToBitsPixel(uint32_t depth);

// Walkers over the variable-length DRCS records: null when out of range or past the buffer.
const uint8_t* jumpIndexLoopsForNumberOfCode(const uint8_t* bytes, uint32_t length,
                                             uint32_t code_index);
// Starts at a code record found by the walker above and is bounded by an end pointer, not by a
// length.
const uint8_t* jumpIndexLoopsForNumberOfFont(const uint8_t* code, const uint8_t* end,
                                             uint32_t font_index);
const uint8_t* jumpIndexLoopsForCodeAndFont(const uint8_t* bytes, uint32_t length,
                                            uint32_t code_index, uint32_t font_index);
