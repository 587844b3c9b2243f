/*
 * Reads single fields out of a DownloadInfoIndication or DownloadDataBlock section. The getters
 * cache nothing: a call fetches the message body from the section again and passes it to a DII_ or
 * DDB_ parser function, so the answer follows whatever the section buffer holds at that moment. A
 * failed fetch or parse ends as 0 or null, and in a numeric field that cannot be told from a real
 * 0.
 */
#include "CDsmccTables.h"

#include "native/control/tessel/SectionParser/DsmccParser.h"

// ---- CDsmccDii

const unsigned char* CDsmccDii::message(unsigned int* length) const {
  const unsigned char* body = nullptr;
  unsigned int n = 0;
  if (getPrivateData(&body, &n) != 0) return nullptr;
  *length = n;
  return body;
}

// Writes *length on failure too, as 0, and cuts the body's length to 16 bits on the way out.
const unsigned char* CDsmccDii::getUserNetworkMessage(unsigned short* length) const {
  unsigned int n = 0;
  const unsigned char* m = message(&n);
  if (length) *length = m ? static_cast<unsigned short>(n) : 0;
  return m;
}

const unsigned char* CDsmccDii::getDownloadInfoIndication(unsigned short* length) const {
  return getUserNetworkMessage(length);
}

uint32_t CDsmccDii::getTransactionId() const {
  unsigned int n = 0, v = 0;
  const unsigned char* m = message(&n);
  return m && DII_getTransactionId(m, n, &v) == 0 ? v : 0;
}

uint32_t CDsmccDii::getDownloadId() const {
  unsigned int n = 0, v = 0;
  const unsigned char* m = message(&n);
  return m && DII_getDownloadId(m, n, &v) == 0 ? v : 0;
}

uint32_t CDsmccDii::getTCDownloadScenario() const {
  unsigned int n = 0, v = 0;
  const unsigned char* m = message(&n);
  return m && DII_getTCDownloadScenario(m, n, &v) == 0 ? v : 0;
}

// The top four bits of the download id: 0xA0000005 >> 28 gives 0xA. An unreadable id is 0 and so
// gives event id 0.
unsigned char CDsmccDii::getDataEventId() const {
  return static_cast<unsigned char>(getDownloadId() >> 28);
}

unsigned short CDsmccDii::getBlockSize() const {
  unsigned int n = 0;
  unsigned short v = 0;
  const unsigned char* m = message(&n);
  return m && DII_getBlockSize(m, n, &v) == 0 ? v : 0;
}

unsigned short CDsmccDii::getNumberOfModules() const {
  unsigned int n = 0;
  unsigned short v = 0;
  const unsigned char* m = message(&n);
  return m && DII_getNumberOfModules(m, n, &v) == 0 ? v : 0;
}

// On null *length keeps its old value, unlike in getUserNetworkMessage, so test the pointer before
// using the length.
const unsigned char* CDsmccDii::getCompatibilityDescriptor(uint32_t* length) const {
  unsigned int n = 0, size = 0;
  const unsigned char* m = message(&n);
  DsmPtr d = nullptr;
  if (!m || DII_getCompatibilityDescriptor(m, n, &d, &size) != 0) return nullptr;
  if (length) *length = size;
  return d;
}

// The index is not checked here; the parser's non-zero result turns into 0. Bound i by
// getNumberOfModules, since a returned 0 does not show whether the module exists.
unsigned short CDsmccDii::getModuleId(unsigned short i) const {
  unsigned int n = 0;
  unsigned short v = 0;
  const unsigned char* m = message(&n);
  return m && DII_getModuleId(m, n, i, &v) == 0 ? v : 0;
}

uint32_t CDsmccDii::getModuleSize(unsigned short i) const {
  unsigned int n = 0, v = 0;
  const unsigned char* m = message(&n);
  return m && DII_getModuleSize(m, n, i, &v) == 0 ? v : 0;
}

unsigned char CDsmccDii::getModuleVersion(unsigned short i) const {
  unsigned int n = 0;
  unsigned char v = 0;
  const unsigned char* m = message(&n);
  return m && DII_getModuleVersion(m, n, i, &v) == 0 ? v : 0;
}

// The pointer decides, not the length: a module whose info cannot be read gives 0, the same as one
// with empty info.
unsigned char CDsmccDii::getModuleInfoLength(unsigned short i) const {
  unsigned char length = 0;
  return getModuleInfoByte(i, &length) ? length : 0;
}

const unsigned char* CDsmccDii::getModuleInfoByte(unsigned short i, unsigned char* length) const {
  unsigned int n = 0;
  unsigned char size = 0;
  DsmPtr info = nullptr;
  const unsigned char* m = message(&n);
  if (!m || DII_getModuleInfo(m, n, i, &info, &size) != 0) return nullptr;
  if (length) *length = size;
  return info;
}

unsigned short CDsmccDii::getPrivateDataLength() const {
  unsigned short length = 0;
  return getPrivateDataByte(&length) ? length : 0;
}

// This is the private data field inside the DII message, not the section's private data, which is
// the whole message that message() fetches. On null *length is left alone.
const unsigned char* CDsmccDii::getPrivateDataByte(unsigned short* length) const {
  unsigned int n = 0;
  unsigned short size = 0;
  DsmPtr data = nullptr;
  const unsigned char* m = message(&n);
  if (!m || DII_getPrivateData(m, n, &data, &size) != 0) return nullptr;
  if (length) *length = size;
  return data;
}

// ---- CDsmccDdb

namespace {
const unsigned char* ddbMessage(const CSection* s, unsigned int* length) {
  const unsigned char* body = nullptr;
  return s->getPrivateData(&body, length) == 0 ? body : nullptr;
}
}  // namespace

unsigned short CDsmccDdb::getModuleId() const {
  unsigned int n = 0;
  unsigned short v = 0;
  const unsigned char* m = ddbMessage(this, &n);
  return m && DDB_getModuleId(m, n, &v) == 0 ? v : 0;
}

// 0 is also the number of a module's first block, so the failure value alone does not show an
// unreadable section.
unsigned short CDsmccDdb::getBlockNumber() const {
  unsigned int n = 0;
  unsigned short v = 0;
  const unsigned char* m = ddbMessage(this, &n);
  return m && DDB_getBlockNumber(m, n, &v) == 0 ? v : 0;
}

unsigned char CDsmccDdb::getModuleVersion() const {
  unsigned int n = 0;
  unsigned char v = 0;
  const unsigned char* m = ddbMessage(this, &n);
  return m && DDB_getModuleVersion(m, n, &v) == 0 ? v : 0;
}
