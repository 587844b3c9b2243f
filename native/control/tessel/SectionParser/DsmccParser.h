// Readers of DSM-CC DownloadInfoIndication (DII) and DownloadDataBlock (DDB) messages and of
// the additional ARIB BXML information of a data_component_descriptor.
//
// DII and DDB readers take the message bytes (the section body after the 8-byte section
// header, starting with the DSM-CC message header) and their length. Same calling convention
// as the section readers: 0 or -1, nothing written on failure.
#pragma once

#include <cstdint>

typedef const unsigned char* DsmPtr;

// DII.
int DII_checkValidity(DsmPtr m, unsigned int length, int* result);
int DII_getDsmccMessageHeaderLength(DsmPtr m, unsigned int length, unsigned int* out);
int DII_getTransactionId(DsmPtr m, unsigned int length, unsigned int* out);
int DII_getDownloadId(DsmPtr m, unsigned int length, unsigned int* out);
int DII_getBlockSize(DsmPtr m, unsigned int length, unsigned short* out);
int DII_getTCDownloadScenario(DsmPtr m, unsigned int length, unsigned int* out);
// The compatibility descriptor and its whole size (its 16-bit length + 2).
int DII_getCompatibilityDescriptor(DsmPtr m, unsigned int length, DsmPtr* desc,
                                   unsigned int* descLength);
int DII_getNumberOfModules(DsmPtr m, unsigned int length, unsigned short* out);
int DII_getModuleLoopEntity(DsmPtr m, unsigned int length, int i, DsmPtr* module,
                            unsigned int* moduleLength);
int DII_getModuleId(DsmPtr m, unsigned int length, int i, unsigned short* out);
int DII_getModuleSize(DsmPtr m, unsigned int length, int i, unsigned int* out);
int DII_getModuleVersion(DsmPtr m, unsigned int length, int i, unsigned char* out);
int DII_getModuleInfo(DsmPtr m, unsigned int length, int i, DsmPtr* info,
                      unsigned char* infoLength);
int DII_getPrivateData(DsmPtr m, unsigned int length, DsmPtr* data, unsigned short* dataLength);

// DDB.
int DDB_checkValidity(DsmPtr m, unsigned int length, int* result);
int DDB_getAdaptationLength(DsmPtr m, unsigned int length, unsigned char* out);
int DDB_getMessageLength(DsmPtr m, unsigned int length, unsigned short* out);
int DDB_getDownloadId(DsmPtr m, unsigned int length, unsigned int* out);
int DDB_getModuleId(DsmPtr m, unsigned int length, unsigned short* out);
int DDB_getModuleVersion(DsmPtr m, unsigned int length, unsigned char* out);
int DDB_getBlockNumber(DsmPtr m, unsigned int length, unsigned short* out);
int DDB_getBlockData(DsmPtr m, unsigned int length, DsmPtr* data, unsigned int* dataLength);

// Additional ARIB BXML information (additional_data_component_info bytes).
int AdditionalAribBxmlInfo_getTransmissionFormat(DsmPtr b, unsigned int length, unsigned char* out);
int AdditionalAribBxmlInfo_getEntoryPointFlag(DsmPtr b, unsigned int length, unsigned char* out);
int AdditionalAribBxmlInfo_getAutoStartFlag(DsmPtr b, unsigned int length, unsigned char* out);
int AdditionalAribBxmlInfo_getDocumentResolution(DsmPtr b, unsigned int length, unsigned char* out);
int AdditionalAribBxmlInfo_getUseXml(DsmPtr b, unsigned int length, unsigned char* out);
int AdditionalAribBxmlInfo_getDefaultVersionFlag(DsmPtr b, unsigned int length, unsigned char* out);
int AdditionalAribBxmlInfo_getIndependentFlag(DsmPtr b, unsigned int length, unsigned char* out);
int AdditionalAribBxmlInfo_getStyleForTvFlag(DsmPtr b, unsigned int length, unsigned char* out);
int AdditionalAribBxmlInfo_getBmlMajorVersion(DsmPtr b, unsigned int length, short* out);
int AdditionalAribBxmlInfo_getBmlMinorVersion(DsmPtr b, unsigned int length, short* out);
int AdditionalAribBxmlInfo_getAdditionalAribCarouselInfo(DsmPtr b, unsigned int length,
                                                         unsigned char* out);
int AdditionalAribBxmlInfo_getOndemandRetrievalFlag(DsmPtr b, unsigned int length,
                                                    unsigned char* out);
int AdditionalAribBxmlInfo_getFileStorableFlag(DsmPtr b, unsigned int length, unsigned char* out);
