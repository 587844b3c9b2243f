// Functions shared by the recording store's writer and reader: file names,
// hex texts, XML nodes and the meta file.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "SdRecordInfo.h"

class LocalContentsCommon {
 public:
  // The folder followed by the name.
  static void makeLocalContentXmlFullFileName(const std::string& folder, const std::string& name,
                                              std::string* out);
  // The index path's folder followed by the name; does nothing unless the
  // index path contains ".xml".
  static void makeLocalContentTsFullFileName(const std::string& indexPath, const std::string& name,
                                             std::string* out);

  // Lower-case hex, two characters per byte, NUL-terminated. -1 for a missing
  // argument, a count of 0 or room below 2 * count + 1.
  static int convertBinaryToString(const uint8_t* bytes, size_t count, char* out, size_t* outLength,
                                   size_t room);
  // Hex text back into bytes, after an optional "0x"; stops at the end of the
  // text, its length, the room, or a pair that is not hex. -1 for a missing
  // argument or no room.
  static int convertStringToBinary(const char* text, size_t textLength, uint8_t* out,
                                   size_t* outCount, size_t room);

  // Appends an element with optional text and an optional attribute.
  static xmlNode* addNode(xmlNode* parent, const char* name, const char* text,
                          const char* attrName = nullptr, const char* attrValue = nullptr);
  static bool isNodeNameIs(const xmlNode* node, const char* name);
  static bool isNodeNameIs(const xmlAttr* attr, const char* name);
  // Copies the first child's text when that child is a text node: at most
  // size - 1 characters and a NUL. -1 when there is no such text.
  static int getContent(const xmlNode* node, char* buffer, size_t size);
  static int getContent(const xmlAttr* attr, char* buffer, size_t size);
  // The first child, or the next sibling, that is an element.
  static xmlNode* childrenNodeWithOutOnlyText(const xmlNode* node);
  static xmlNode* nextNodeWithOutOnlyText(const xmlNode* node);

  // Reads title, write protection, resume position and played flag; info may
  // be null to only check the file. 0, or -1 when the file cannot be parsed.
  static int loadMetaFile(const char* path, SdProgramInfo* info);
  static int saveMetaFile(const char* path, const SdProgramInfo* info);

  // Registers the thumbnail file of the recording being made.
  static void setRecInfo(const char* path, size_t length);

  // Reads a 128-byte text field written as hex back into an SdExtInfo.
  static void readHexText(const char* hex, SdExtInfo* out);
  // Writes the whole 128-byte text field as 256 hex characters.
  static std::string hexText(const SdExtInfo& text);
};
