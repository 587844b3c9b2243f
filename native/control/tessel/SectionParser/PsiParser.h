// Readers of the MPEG-2 private section header, the PAT and the PMT.
//
// Every reader takes the section bytes from table_id on and the number of bytes that may
// be read, then loop indices, then out-parameters. It returns 0 on success and -1 on
// failure, and writes nothing on failure. Pointers handed out point into the caller's
// buffer.
#pragma once

#include <cstdint>

// Configuration hook through which the PAT and PMT checks can be relaxed.
typedef const char* (*ConfigStringCallback)(void* config, const char* key, const char* def);
// Takes the same kinds of argument as the string hook: an untyped context, a key and a default.
// Both hooks must read the context as the same type, because ConfigInterface_init accepts a single
// config pointer for the pair.
typedef int (*ConfigIntegerCallback)(void* config, const char* key, int def);
// No handle is returned, and the getters take none, so what is installed here is shared by the
// callers rather than tied to one section.
void ConfigInterface_init(void* config, ConfigStringCallback getString,
                          ConfigIntegerCallback getInteger);
const char* ConfigInterface_getString(const char* key, const char* def);
int ConfigInterface_getInteger(const char* key, int def);
void ConfigInterface_destroy();

// Private section.
int PrivateSection_checkValidity(const unsigned char* s, unsigned int length, int* result);
int PrivateSection_getTableId(const unsigned char* s, unsigned int length, unsigned char* out);
// A value of 1 marks the long form, which carries the table id extension, version and section
// numbers. In a short-form section those byte positions hold payload, so test this before trusting
// the readers of those fields.
int PrivateSection_getSectionSyntaxIndicator(const unsigned char* s, unsigned int length,
                                             unsigned char* out);
int PrivateSection_getPrivateIndicator(const unsigned char* s, unsigned int length,
                                       unsigned char* out);
// section_length counts the bytes after its own field, so the whole section is three bytes longer:
// a value of 13 means 16 bytes in all.
int PrivateSection_getPrivateSectionLength(const unsigned char* s, unsigned int length,
                                           unsigned short* out);
int PrivateSection_getTableIdExtension(const unsigned char* s, unsigned int length,
                                       unsigned short* out);
// The field has five bits and wraps from 31 to 0, so detect a new version by inequality, not by a
// greater value.
int PrivateSection_getVersionNumber(const unsigned char* s, unsigned int length,
                                    unsigned char* out);
// A value of 0 announces a table that does not apply yet.
int PrivateSection_getCurrentNextIndicator(const unsigned char* s, unsigned int length,
                                           unsigned char* out);
int PrivateSection_getSectionNumber(const unsigned char* s, unsigned int length,
                                    unsigned char* out);
// Section numbers start at 0, so a last number of 2 means the table is spread over three sections.
int PrivateSection_getLastSectionNumber(const unsigned char* s, unsigned int length,
                                        unsigned char* out);
int PrivateSection_getPrivateData(const unsigned char* s, unsigned int length,
                                  const unsigned char** data, unsigned int* dataLength);
int PrivateSection_getCRC32(const unsigned char* s, unsigned int length, unsigned int* out);

// Programme association table.
int PAT_checkValidity(const unsigned char* s, unsigned int length, int* result);
int PAT_getTransportStreamId(const unsigned char* s, unsigned int length, unsigned short* out);
int PAT_getVersionNumber(const unsigned char* s, unsigned int length, unsigned char* out);
// Counts one section, not the whole table. Entries take four bytes, after five header bytes and
// before a four-byte CRC: a section_length of 17 leaves 8 bytes, which is two entries.
int PAT_getNumberOfLoopEntities(const unsigned char* s, unsigned int length, unsigned int* out);
int PAT_getLoopEntity(const unsigned char* s, unsigned int length, int index,
                      const unsigned char** entry);
// Programme number 0 is reserved: the PID of that entry leads to the network information and not
// to a PMT.
int PAT_getProgramNumber(const unsigned char* s, unsigned int length, int index,
                         unsigned short* out);
int PAT_getPID(const unsigned char* s, unsigned int length, int index, unsigned short* out);

// Programme map table.
int PMT_checkValidity(const unsigned char* s, unsigned int length, int* result);
int PMT_getProgramNumber(const unsigned char* s, unsigned int length, unsigned short* out);
// The value 0x1FFF means that the programme has no PCR.
int PMT_getPCRPID(const unsigned char* s, unsigned int length, unsigned short* out);
// A length in bytes, not a number of descriptors.
int PMT_getProgramInfoLength(const unsigned char* s, unsigned int length, unsigned short* out);
int PMT_getProgramLoopDescriptors(const unsigned char* s, unsigned int length,
                                  const unsigned char** loop, unsigned int* loopLength);
int PMT_getNumberOfProgramLoopDescriptors(const unsigned char* s, unsigned int length,
                                          unsigned int* out);
int PMT_getProgramLoopDescriptor(const unsigned char* s, unsigned int length, int n,
                                 const unsigned char** desc, unsigned int* descLength);
int PMT_getESLoopEntities(const unsigned char* s, unsigned int length, const unsigned char** area,
                          unsigned int* areaLength);
int PMT_getNumberOfESLoopEntities(const unsigned char* s, unsigned int length, unsigned int* out);
// Unlike a PAT entry, a stream entry varies in size (five bytes plus its descriptors), hence the
// extra length output.
int PMT_getESLoopEntity(const unsigned char* s, unsigned int length, int index,
                        const unsigned char** entry, unsigned int* entryLength);
int PMT_getStreamType(const unsigned char* s, unsigned int length, int index, unsigned char* out);
int PMT_getElementaryPID(const unsigned char* s, unsigned int length, int index,
                         unsigned short* out);
int PMT_getESLoopDescriptors(const unsigned char* s, unsigned int length, int index,
                             const unsigned char** loop, unsigned int* loopLength);
int PMT_getNumberOfESLoopDescriptors(const unsigned char* s, unsigned int length, int index,
                                     unsigned int* out);
// Two indices are at work: index selects the stream entry, n the descriptor inside it.
int PMT_getESLoopDescriptor(const unsigned char* s, unsigned int length, int index, int n,
                            const unsigned char** desc, unsigned int* descLength);

// PMT utilities.
int PMTUtil_getComponentTag(const unsigned char* s, unsigned int length, int index,
                            unsigned char* tag);
int PMTUtil_getEsPid(const unsigned char* s, unsigned int length, unsigned char streamType,
                     unsigned char componentTag, unsigned short* pid);
int PMTUtil_getESIndex(const unsigned char* s, unsigned int length, unsigned char componentTag,
                       int* index);
// There is no out-parameter, so the answer can reach the caller through the return value alone.
int PMTUtil_existDataEntryComponent(const unsigned char* s, unsigned int length);
int PMTUtil_getDataComponentId(const unsigned char* s, unsigned int length,
                               unsigned char componentTag, unsigned short* id);
int PMTUtil_getBmlMajorVersion(const unsigned char* s, unsigned int length,
                               unsigned char componentTag, short* version);
// descLength is a signed int here, while PMT_getProgramLoopDescriptor takes an unsigned one, so
// one variable cannot serve both calls.
int PMTUtil_getCaDescriptor(const unsigned char* s, unsigned int length, unsigned short systemId,
                            const unsigned char** desc, int* descLength);
int GetDescriptorAtIndexFromPmt(const unsigned char* s, unsigned int length, int index,
                                unsigned char tag, const unsigned char** desc, int* descLength);
// A plain function pointer cannot capture state, so the caller's context has to travel through
// user.
typedef void (*PMTAudioListCallback)(void* user, unsigned char componentTag);
int getAudioListFromPmt(const unsigned char* s, unsigned int length, PMTAudioListCallback callback,
                        void* user);
