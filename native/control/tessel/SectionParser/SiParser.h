// Readers of the ISDB service information tables NIT, SDT, EIT, TOT, BIT, NBIT, LDT, CDT
// and SDTT. Same calling convention as the PSI readers: section bytes from table_id on,
// the readable length, indices, out-parameters; 0 or -1; nothing written on failure.
#pragma once

#include <cstdint>

// Pulls single fields, loop slices and entry counts out of raw ISDB service information sections,
// with one prefix per table. A caller picks the prefix matching the section's table, runs its
// checkValidity, reads the header fields, then asks for an entry count and hands an index to the
// per-entry readers. No handle or context passes between calls: the section pointer and length go
// in afresh every time. Loops, descriptors and times come back as raw pointers with a length and
// no release call, so the section buffer has to stay alive and unchanged while they are in use.
typedef const unsigned char* SiPtr;

// NIT header.
int NIT_getTableId(SiPtr s, unsigned int length, unsigned char* out);
int NIT_getSectionSyntaxIndicator(SiPtr s, unsigned int length, unsigned char* out);
// The 12-bit field counts the bytes after itself, CRC included, so the whole section is 3 bytes
// longer: a value of 100 means 103 bytes from table_id to the end.
int NIT_getSectionLength(SiPtr s, unsigned int length, unsigned short* out);
// Five bits that wrap from 31 to 0, so detect an update by inequality with the stored version, not
// by a greater-than test.
int NIT_getVersionNumber(SiPtr s, unsigned int length, unsigned char* out);
// 0 marks a table sent ahead of time that does not apply yet; 1 marks the one in force.
int NIT_getCurrentNextIndicator(SiPtr s, unsigned int length, unsigned char* out);
int NIT_getSectionNumber(SiPtr s, unsigned int length, unsigned char* out);
// Inclusive number of the final section, not a count: a value of 3 means sections 0 to 3, four in
// all, are needed for the full table.
int NIT_getLastSectionNumber(SiPtr s, unsigned int length, unsigned char* out);
// The verdict goes to result, apart from the return code. On -1 result keeps its old value, so
// test the return first.
int NIT_checkValidity(SiPtr s, unsigned int length, int* result);
int NIT_getNetworkId(SiPtr s, unsigned int length, unsigned short* out);
// Covers the whole first loop, which describes the network itself; descriptors of single transport
// streams sit in the second loop.
int NIT_getNetworkLoopDescriptors(SiPtr s, unsigned int length, SiPtr* loop,
                                  unsigned int* loopLength);
int NIT_getNumberOfNetworkLoopDescriptors(SiPtr s, unsigned int length, unsigned int* out);
// Descriptors vary in size (a tag byte, a length byte, then the body), so the position of number n
// depends on the lengths of those before it.
int NIT_getNetworkLoopDescriptor(SiPtr s, unsigned int length, int n, SiPtr* desc,
                                 unsigned int* descLength);
// The stream loop begins after the variable-length network descriptors, and each entry is 6 bytes
// plus its own descriptors. The count therefore comes from stepping through entries, not from a
// division.
int NIT_getNumberOfTSLoopEntities(SiPtr s, unsigned int length, unsigned int* out);
int NIT_getTransportStreamId(SiPtr s, unsigned int length, int i, unsigned short* out);
// Pair this with the transport stream id: stream ids are unique only within their original
// network.
int NIT_getOriginalNetworkId(SiPtr s, unsigned int length, int i, unsigned short* out);
int NIT_getTSLoopDescriptors(SiPtr s, unsigned int length, int i, SiPtr* loop,
                             unsigned int* loopLength);
int NIT_getNumberOfTSLoopDescriptors(SiPtr s, unsigned int length, int i, unsigned int* out);
int NIT_getTSLoopDescriptor(SiPtr s, unsigned int length, int i, int n, SiPtr* desc,
                            unsigned int* descLength);

// SDT header.
int SDT_getTableId(SiPtr s, unsigned int length, unsigned char* out);
int SDT_getSectionSyntaxIndicator(SiPtr s, unsigned int length, unsigned char* out);
int SDT_getSectionLength(SiPtr s, unsigned int length, unsigned short* out);
int SDT_getVersionNumber(SiPtr s, unsigned int length, unsigned char* out);
int SDT_getCurrentNextIndicator(SiPtr s, unsigned int length, unsigned char* out);
int SDT_getSectionNumber(SiPtr s, unsigned int length, unsigned char* out);
int SDT_getLastSectionNumber(SiPtr s, unsigned int length, unsigned char* out);
int SDT_checkValidity(SiPtr s, unsigned int length, int* result);
int SDT_getTransportStreamId(SiPtr s, unsigned int length, unsigned short* out);
int SDT_getOriginalNetworkId(SiPtr s, unsigned int length, unsigned short* out);
// The count is unsigned while the index parameters are int, so convert one of them when looping.
int SDT_getNumberOfServiceLoopEntities(SiPtr s, unsigned int length, unsigned int* out);
int SDT_getServiceId(SiPtr s, unsigned int length, int i, unsigned short* out);
// A three-bit value, 0 to 7, cut from the service entry. Hand this value, not the raw section
// byte, to the HEIT, MEIT and LEIT flag readers.
int SDT_getEITUserDefinedFlags(SiPtr s, unsigned int length, int i, unsigned char* out);
int SDT_getEITScheduleFlag(SiPtr s, unsigned int length, int i, unsigned char* out);
int SDT_getEITPresentFollowingFlag(SiPtr s, unsigned int length, int i, unsigned char* out);
int SDT_getRunningStatus(SiPtr s, unsigned int length, int i, unsigned char* out);
// 0 means no component of the service is scrambled; 1 means access to at least one may be
// controlled.
int SDT_getFreeCAMode(SiPtr s, unsigned int length, int i, unsigned char* out);
int SDT_getServiceLoopDescriptors(SiPtr s, unsigned int length, int i, SiPtr* loop,
                                  unsigned int* loopLength);
int SDT_getNumberOfServiceLoopDescriptors(SiPtr s, unsigned int length, int i, unsigned int* out);
int SDT_getServiceLoopDescriptor(SiPtr s, unsigned int length, int i, int n, SiPtr* desc,
                                 unsigned int* descLength);
// Bits 2, 1 and 0 of an EIT_user_defined_flags value.
int SDT_getHEITFlag(unsigned char flags, unsigned char* out);
// Works on the extracted flags alone, so it needs no section or length. With flags 5 (binary 101),
// HEIT is 1, MEIT is 0 and LEIT is 1.
int SDT_getMEITFlag(unsigned char flags, unsigned char* out);
int SDT_getLEITFlag(unsigned char flags, unsigned char* out);

// EIT header.
int EIT_getTableId(SiPtr s, unsigned int length, unsigned char* out);
int EIT_getSectionSyntaxIndicator(SiPtr s, unsigned int length, unsigned char* out);
int EIT_getSectionLength(SiPtr s, unsigned int length, unsigned short* out);
int EIT_getVersionNumber(SiPtr s, unsigned int length, unsigned char* out);
int EIT_getCurrentNextIndicator(SiPtr s, unsigned int length, unsigned char* out);
int EIT_getSectionNumber(SiPtr s, unsigned int length, unsigned char* out);
int EIT_getLastSectionNumber(SiPtr s, unsigned int length, unsigned char* out);
int EIT_checkValidity(SiPtr s, unsigned int length, int* result);
// EIT carries the service id in the table id extension; a service is identified fully only
// together with the two ids below.
int EIT_getServiceId(SiPtr s, unsigned int length, unsigned short* out);
int EIT_getTransportStreamId(SiPtr s, unsigned int length, unsigned short* out);
int EIT_getOriginalNetworkId(SiPtr s, unsigned int length, unsigned short* out);
// Schedule tables number sections in segments of eight and may leave gaps. If this is 2 for the
// segment 0 to 7, sections 3 to 7 are not sent and the next one is 8, so do not wait for them.
int EIT_getSegmentLastSectionNumber(SiPtr s, unsigned int length, unsigned char* out);
// A schedule can span several table ids; this is the highest in use, so collecting a single table
// id may give only part of it.
int EIT_getLastTableId(SiPtr s, unsigned int length, unsigned char* out);
// Zero is a normal result: a section without events is still well formed.
int EIT_getNumberOfEventLoopEntities(SiPtr s, unsigned int length, unsigned int* out);
int EIT_getEventId(SiPtr s, unsigned int length, int i, unsigned short* out);
// Pointer to the 5-byte MJD+BCD start time (length 5) / 3-byte BCD duration (length 3).
int EIT_getStartTime(SiPtr s, unsigned int length, int i, SiPtr* field, unsigned int* fieldLength);
// Three BCD bytes for hours, minutes and seconds: 01 45 30 is 1 h 45 min 30 s. An undefined
// duration has all bits set, which is not BCD, so test for that before converting.
int EIT_getDuration(SiPtr s, unsigned int length, int i, SiPtr* field, unsigned int* fieldLength);
int EIT_getRunningStatus(SiPtr s, unsigned int length, int i, unsigned char* out);
int EIT_getFreeCAMode(SiPtr s, unsigned int length, int i, unsigned char* out);
int EIT_getEventLoopDescriptors(SiPtr s, unsigned int length, int i, SiPtr* loop,
                                unsigned int* loopLength);
int EIT_getNumberOfEventLoopDescriptors(SiPtr s, unsigned int length, int i, unsigned int* out);
int EIT_getEventLoopDescriptor(SiPtr s, unsigned int length, int i, int n, SiPtr* desc,
                               unsigned int* descLength);

// TOT header.
int TOT_getTableId(SiPtr s, unsigned int length, unsigned char* out);
// TOT uses the short section form, without table id extension, version or section numbers, which
// is why this group has no readers for them. It still ends in a CRC.
int TOT_getSectionSyntaxIndicator(SiPtr s, unsigned int length, unsigned char* out);
int TOT_getSectionLength(SiPtr s, unsigned int length, unsigned short* out);
int TOT_checkValidity(SiPtr s, unsigned int length, int* result);
// Same 5-byte layout as the EIT start time: a 16-bit Modified Julian Date, then six BCD digits, in
// Japan Standard Time.
int TOT_getJST_Time(SiPtr s, unsigned int length, SiPtr* field, unsigned int* fieldLength);
int TOT_getDescriptors(SiPtr s, unsigned int length, SiPtr* loop, unsigned int* loopLength);
int TOT_getNumberOfDescriptors(SiPtr s, unsigned int length, unsigned int* out);
int TOT_getDescriptor(SiPtr s, unsigned int length, int n, SiPtr* desc, unsigned int* descLength);

// BIT header.
int BIT_getTableId(SiPtr s, unsigned int length, unsigned char* out);
int BIT_getSectionSyntaxIndicator(SiPtr s, unsigned int length, unsigned char* out);
int BIT_getSectionLength(SiPtr s, unsigned int length, unsigned short* out);
int BIT_getVersionNumber(SiPtr s, unsigned int length, unsigned char* out);
int BIT_getCurrentNextIndicator(SiPtr s, unsigned int length, unsigned char* out);
int BIT_getSectionNumber(SiPtr s, unsigned int length, unsigned char* out);
int BIT_getLastSectionNumber(SiPtr s, unsigned int length, unsigned char* out);
int BIT_checkValidity(SiPtr s, unsigned int length, int* result);
int BIT_getOriginalNetworkId(SiPtr s, unsigned int length, unsigned short* out);
int BIT_getBroadcastViewPropriety(SiPtr s, unsigned int length, unsigned char* out);
// The first loop applies to the whole original network; descriptors of one broadcaster come from
// the broadcaster loop behind it.
int BIT_getFirstLoopDescriptors(SiPtr s, unsigned int length, SiPtr* loop,
                                unsigned int* loopLength);
int BIT_getNumberOfFirstLoopDescriptors(SiPtr s, unsigned int length, unsigned int* out);
int BIT_getFirstLoopDescriptor(SiPtr s, unsigned int length, int n, SiPtr* desc,
                               unsigned int* descLength);
int BIT_getNumberOfBroadcasterLoopEntities(SiPtr s, unsigned int length, unsigned int* out);
// Eight bits, unlike the 16-bit ids elsewhere, and meaningful only within the section's original
// network.
int BIT_getBroadcasterId(SiPtr s, unsigned int length, int i, unsigned char* out);
int BIT_getBroadcasterLoopDescriptors(SiPtr s, unsigned int length, int i, SiPtr* loop,
                                      unsigned int* loopLength);
int BIT_getNumberOfBroadcasterLoopDescriptors(SiPtr s, unsigned int length, int i,
                                              unsigned int* out);
int BIT_getBroadcasterLoopDescriptor(SiPtr s, unsigned int length, int i, int n, SiPtr* desc,
                                     unsigned int* descLength);

// NBIT header.
int NBIT_getTableId(SiPtr s, unsigned int length, unsigned char* out);
int NBIT_getSectionSyntaxIndicator(SiPtr s, unsigned int length, unsigned char* out);
int NBIT_getSectionLength(SiPtr s, unsigned int length, unsigned short* out);
int NBIT_getVersionNumber(SiPtr s, unsigned int length, unsigned char* out);
int NBIT_getCurrentNextIndicator(SiPtr s, unsigned int length, unsigned char* out);
int NBIT_getSectionNumber(SiPtr s, unsigned int length, unsigned char* out);
int NBIT_getLastSectionNumber(SiPtr s, unsigned int length, unsigned char* out);
int NBIT_checkValidity(SiPtr s, unsigned int length, int* result);
int NBIT_getOriginalNetworkId(SiPtr s, unsigned int length, unsigned short* out);
int NBIT_getNumberOfInformationLoopEntities(SiPtr s, unsigned int length, unsigned int* out);
int NBIT_getInformationID(SiPtr s, unsigned int length, int i, unsigned short* out);
int NBIT_getInformationType(SiPtr s, unsigned int length, int i, unsigned char* out);
int NBIT_getDescriptionBodyLocation(SiPtr s, unsigned int length, int i, unsigned char* out);
int NBIT_getNumberOfKeys(SiPtr s, unsigned int length, int i, unsigned char* out);
// k picks a key inside entry i and is bounded by that entry's own NBIT_getNumberOfKeys, which may
// be 0.
int NBIT_getKeyID(SiPtr s, unsigned int length, int i, int k, unsigned short* out);
// The two-byte keys precede the descriptor length, so the loop's place shifts with their number.
// With 3 keys, the length field is at byte 11 of the entry (5 + 2 * 3) and the descriptors start
// at byte 13.
int NBIT_getContentsLoopDescriptors(SiPtr s, unsigned int length, int i, SiPtr* loop,
                                    unsigned int* loopLength);
// The count is a short here, whereas the other descriptor counts use unsigned int, so the variable
// passed must match.
int NBIT_getNumberOfDescriptor(SiPtr s, unsigned int length, int i, short* out);

// LDT header.
int LDT_getTableId(SiPtr s, unsigned int length, unsigned char* out);
int LDT_getSectionSyntaxIndicator(SiPtr s, unsigned int length, unsigned char* out);
int LDT_getSectionLength(SiPtr s, unsigned int length, unsigned short* out);
int LDT_getVersionNumber(SiPtr s, unsigned int length, unsigned char* out);
int LDT_getCurrentNextIndicator(SiPtr s, unsigned int length, unsigned char* out);
int LDT_getSectionNumber(SiPtr s, unsigned int length, unsigned char* out);
int LDT_getLastSectionNumber(SiPtr s, unsigned int length, unsigned char* out);
int LDT_checkValidity(SiPtr s, unsigned int length, int* result);
int LDT_getOriginalServiceId(SiPtr s, unsigned int length, unsigned short* out);
int LDT_getTransportStreamId(SiPtr s, unsigned int length, unsigned short* out);
int LDT_getOriginalNetworkId(SiPtr s, unsigned int length, unsigned short* out);
int LDT_getNumberOfDescriptionIdLoopEntities(SiPtr s, unsigned int length, unsigned int* out);
int LDT_getDescriptionId(SiPtr s, unsigned int length, int i, unsigned short* out);
// Hands back the entry's loop as a block; the caller steps through it by the tag and length bytes.
int LDT_getDescriptionIdLoopDescriptors(SiPtr s, unsigned int length, int i, SiPtr* loop,
                                        unsigned int* loopLength);

// CDT header.
int CDT_getTableId(SiPtr s, unsigned int length, unsigned char* out);
int CDT_getSectionSyntaxIndicator(SiPtr s, unsigned int length, unsigned char* out);
int CDT_getSectionLength(SiPtr s, unsigned int length, unsigned short* out);
int CDT_getVersionNumber(SiPtr s, unsigned int length, unsigned char* out);
int CDT_getCurrentNextIndicator(SiPtr s, unsigned int length, unsigned char* out);
int CDT_getSectionNumber(SiPtr s, unsigned int length, unsigned char* out);
int CDT_getLastSectionNumber(SiPtr s, unsigned int length, unsigned char* out);
int CDT_checkValidity(SiPtr s, unsigned int length, int* result);
int CDT_getDownloadDataId(SiPtr s, unsigned int length, unsigned short* out);
int CDT_getOriginalNetworkId(SiPtr s, unsigned int length, unsigned short* out);
// Check this before the logo readers: their layout holds only for data_type 0x01, and other types
// put different content in the same bytes.
int CDT_getDataType(SiPtr s, unsigned int length, unsigned char* out);
// The data module starts at 13 plus this value, so the logo fields move with it.
int CDT_getDescriptorsLoopLength(SiPtr s, unsigned int length, unsigned short* out);
// The descriptor loop at byte 13; a null pointer with success when it is empty.
int CDT_getDescriptor(SiPtr s, unsigned int length, SiPtr* loop, unsigned int* loopLength);
// Logo data module (data_type 0x01) behind the descriptors.
int CDT_getLogoType(SiPtr s, unsigned int length, unsigned char* out);
// A 9-bit id, so 0 to 511; the upper seven bits of its two bytes are reserved.
int CDT_getLogoId(SiPtr s, unsigned int length, unsigned short* out);
int CDT_getLogoVersion(SiPtr s, unsigned int length, unsigned short* out);
// The image bytes follow seven bytes of logo header. With an empty descriptor loop, the logo type
// is at byte 13 and the data starts at byte 20.
int CDT_getLogoData(SiPtr s, unsigned int length, SiPtr* data, unsigned short* dataLength);
// Gives the module undecoded, logo header included, so it also suits data types other than logos.
int CDT_getDataModuleByte(SiPtr s, unsigned int length, SiPtr* module,
                          unsigned short* moduleLength);

// SDTT header.
int SDTT_getTableId(SiPtr s, unsigned int length, unsigned char* out);
int SDTT_getSectionSyntaxIndicator(SiPtr s, unsigned int length, unsigned char* out);
int SDTT_getSectionLength(SiPtr s, unsigned int length, unsigned short* out);
int SDTT_getVersionNumber(SiPtr s, unsigned int length, unsigned char* out);
int SDTT_getCurrentNextIndicator(SiPtr s, unsigned int length, unsigned char* out);
int SDTT_getSectionNumber(SiPtr s, unsigned int length, unsigned char* out);
int SDTT_getLastSectionNumber(SiPtr s, unsigned int length, unsigned char* out);
int SDTT_checkValidity(SiPtr s, unsigned int length, int* result);
int SDTT_getTableIdExt(SiPtr s, unsigned int length, unsigned short* out);
int SDTT_getTransportStreamId(SiPtr s, unsigned int length, unsigned short* out);
int SDTT_getOriginalNetworkId(SiPtr s, unsigned int length, unsigned short* out);
int SDTT_getServiceId(SiPtr s, unsigned int length, unsigned short* out);
int SDTT_getNumberOfContents(SiPtr s, unsigned int length, unsigned int* out);
int SDTT_getGroup(SiPtr s, unsigned int length, int i, unsigned char* out);
int SDTT_getTargetVersion(SiPtr s, unsigned int length, int i, unsigned short* out);
int SDTT_getNewVersion(SiPtr s, unsigned int length, int i, unsigned short* out);
int SDTT_getDownloadLevel(SiPtr s, unsigned int length, int i, unsigned char* out);
int SDTT_getVersionIndicator(SiPtr s, unsigned int length, int i, unsigned char* out);
// Spans both the schedule list and the descriptors of the entry, so the descriptors take this
// minus the schedule length: 40 with a schedule length of 24 leaves 16 bytes.
int SDTT_getContentDescriptionLength(SiPtr s, unsigned int length, int i, unsigned short* out);
int SDTT_getScheduleDescriptionLength(SiPtr s, unsigned int length, int i, unsigned short* out);
int SDTT_getScheduleTimeShiftInformation(SiPtr s, unsigned int length, int i, unsigned char* out);
// Each schedule is 8 bytes, a 5-byte start time and a 3-byte duration, so a schedule length of 24
// gives 3. Zero means the entry lists no times.
int SDTT_getNumberOfSchedules(SiPtr s, unsigned int length, int i, unsigned int* out);
// i selects the content entry and j a schedule within it; the bound for j is that entry's own
// schedule count.
int SDTT_getStartTime(SiPtr s, unsigned int length, int i, int j, SiPtr* field,
                      unsigned int* fieldLength);
int SDTT_getDuration(SiPtr s, unsigned int length, int i, int j, SiPtr* field,
                     unsigned int* fieldLength);
// Starts behind the schedule list, so its position depends on the schedule length of the same
// entry.
int SDTT_getContentsLoopDescriptors(SiPtr s, unsigned int length, int i, SiPtr* loop,
                                    unsigned int* loopLength);
