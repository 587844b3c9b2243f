/*
 * Loads and saves the small XML meta file that holds a program's title, write protection, resume
 * position and played flag, using libxml2. saveMetaFile writes the four elements in a fixed order
 * and loadMetaFile walks them in that same order, so a change to one has to be matched in the
 * other. The title is stored as hex digits, which the binary and string converters produce and
 * read back. The node helpers accept null, which lets the loader step past the last element
 * without checks of its own. Path building and the thumbnail call at the end are independent of
 * this.
 */
#include "LocalContentsCommon.h"

#include <cstdio>
#include <cstring>

#include "RecordingStoreFiles.h"
#include "native/control/NativeTransportInterface/ThumbnailManager/ThumbnailManager.h"
#include "platform/log/log.h"

namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Returns -1 for a character that is not a hex digit, which is how the decoder finds the end of
// usable input.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Copies the text only if the first child is a text node, so an empty element gives -1 and an
// empty buffer. Text that is too long is cut and still returns 0: "abcdef" with size 4 becomes
// "abc".
int contentOf(const xmlNode* first, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return -1;
  buffer[0] = '\0';
  if (first == nullptr || first->type != XML_TEXT_NODE || first->content == nullptr) return -1;
  const char* text = reinterpret_cast<const char*>(first->content);
  size_t n = strnlen(text, size - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return 0;
}

}  // namespace

// Joins the two as they are. No separator is added, so the folder has to end in a slash already.
void LocalContentsCommon::makeLocalContentXmlFullFileName(const std::string& folder,
                                                          const std::string& name,
                                                          std::string* out) {
  if (out != nullptr) *out = folder + name;
}

// Puts name into the folder of the index file. The folder is cut before its last slash, so
// "/rec/a.xml" with "/b.ts" gives "/rec/b.ts". If ".xml" occurs nowhere in the path, out is left
// untouched.
void LocalContentsCommon::makeLocalContentTsFullFileName(const std::string& indexPath,
                                                         const std::string& name,
                                                         std::string* out) {
  if (out == nullptr || indexPath.find(".xml") == std::string::npos) return;
  std::string folder;
  // The test runs before the decrement, so the body sees size - 1 down to 0 and the unsigned index
  // never wraps inside it.
  for (size_t i = indexPath.size(); i-- > 0;) {
    if (indexPath[i] == '/') {
      folder = indexPath.substr(0, i);
      break;
    }
  }
  *out = folder + name;
}

int LocalContentsCommon::convertBinaryToString(const uint8_t* bytes, size_t count, char* out,
                                               size_t* outLength, size_t room) {
  // Two digits per byte plus the terminator must fit. The length reported at the end leaves the
  // terminator out.
  if (bytes == nullptr || out == nullptr || outLength == nullptr || count == 0 ||
      room < 2 * count + 1) {
    return -1;
  }
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
  out[2 * count] = '\0';
  *outLength = 2 * count;
  return 0;
}

// Decodes pairs of digits until the room is full, the text ends or a character is not hex.
// Stopping early is still a success, so callers must look at the count: "0x12ab3" gives the two
// bytes 12 and ab, and the odd last digit is dropped.
int LocalContentsCommon::convertStringToBinary(const char* text, size_t textLength, uint8_t* out,
                                               size_t* outCount, size_t room) {
  if (text == nullptr || out == nullptr || outCount == nullptr || room == 0) return -1;
  size_t pos = 0;
  if (textLength >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) pos = 2;
  size_t count = 0;
  while (count < room && pos + 1 < textLength && text[pos] != '\0' && text[pos + 1] != '\0') {
    const int hi = hexDigit(text[pos]), lo = hexDigit(text[pos + 1]);
    if (hi < 0 || lo < 0) break;
    out[count++] = static_cast<uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  *outCount = count;
  return 0;
}

xmlNode* LocalContentsCommon::addNode(xmlNode* parent, const char* name, const char* text,
                                      const char* attrName, const char* attrValue) {
  if (parent == nullptr || name == nullptr) return nullptr;
  xmlNode* node = xmlNewChild(parent, nullptr, X(name), nullptr);
  if (node == nullptr) return nullptr;
  // The text goes in as its own node because xmlNewChild would parse entity references in its
  // content, and a plain "&" would not survive that.
  if (text != nullptr) xmlAddChild(node, xmlNewText(X(text)));
  if (attrName != nullptr) xmlNewProp(node, X(attrName), X(attrValue ? attrValue : ""));
  return node;
}

bool LocalContentsCommon::isNodeNameIs(const xmlNode* node, const char* name) {
  return node != nullptr && name != nullptr && node->name != nullptr &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

bool LocalContentsCommon::isNodeNameIs(const xmlAttr* attr, const char* name) {
  return attr != nullptr && name != nullptr && attr->name != nullptr &&
         std::strcmp(reinterpret_cast<const char*>(attr->name), name) == 0;
}

int LocalContentsCommon::getContent(const xmlNode* node, char* buffer, size_t size) {
  return contentOf(node ? node->children : nullptr, buffer, size);
}

int LocalContentsCommon::getContent(const xmlAttr* attr, char* buffer, size_t size) {
  return contentOf(attr ? attr->children : nullptr, buffer, size);
}

// Skips the whitespace text nodes that indentation leaves between elements, and comments as well.
// Returns null when no element is left.
xmlNode* LocalContentsCommon::childrenNodeWithOutOnlyText(const xmlNode* node) {
  if (node == nullptr) return nullptr;
  xmlNode* n = node->children;
  while (n != nullptr && n->type != XML_ELEMENT_NODE) n = n->next;
  return n;
}

xmlNode* LocalContentsCommon::nextNodeWithOutOnlyText(const xmlNode* node) {
  if (node == nullptr) return nullptr;
  xmlNode* n = node->next;
  while (n != nullptr && n->type != XML_ELEMENT_NODE) n = n->next;
  return n;
}

void LocalContentsCommon::readHexText(const char* hex, SdExtInfo* out) {
  // Decoding may stop early, so the buffer is cleared first and the bytes not reached stay zero.
  std::memset(out->text, 0, sizeof(out->text));
  size_t count = 0;
  // The limit leaves room for two digits per byte and an optional "0x" prefix.
  convertStringToBinary(hex, strnlen(hex, 2 * sizeof(out->text) + 2),
                        reinterpret_cast<uint8_t*>(out->text), &count, sizeof(out->text));
  // A title that fills the whole buffer loses its last byte here, so that the text is always
  // terminated.
  out->text[sizeof(out->text) - 1] = '\0';
  out->type = kSdExtInfoTypeStored;
  out->length = static_cast<uint32_t>(strnlen(out->text, sizeof(out->text)));
}

// Encodes the whole array, not just the title, so the result has the same length for every title.
// readHexText finds the real length again at the first zero byte.
std::string LocalContentsCommon::hexText(const SdExtInfo& text) {
  char hex[2 * sizeof(text.text) + 1];
  size_t length = 0;
  convertBinaryToString(reinterpret_cast<const uint8_t*>(text.text), sizeof(text.text), hex,
                        &length, sizeof(hex));
  return std::string(hex, length);
}

// Each element may be missing, but the order is fixed: cur moves on only when the name matches, so
// an unknown element hides everything after it and the result is still 0. Fields without a
// readable value keep what the caller put there. With a null info the file is only parsed.
int LocalContentsCommon::loadMetaFile(const char* path, SdProgramInfo* info) {
  if (path == nullptr || path[0] == '\0') return -1;
  recstore::XmlDocPtr doc = recstore::readXmlFile(path);
  if (!doc) return -1;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (root == nullptr) return -1;
  char text[2 * sizeof(SdExtInfo::text) + 1];
  const xmlNode* cur = childrenNodeWithOutOnlyText(root);
  if (isNodeNameIs(cur, "TitleName")) {
    if (info != nullptr && getContent(cur, text, sizeof(text)) == 0)
      readHexText(text, &info->title);
    cur = nextNodeWithOutOnlyText(cur);
  }
  if (isNodeNameIs(cur, "WriteProtect")) {
    int v = 0;
    if (info != nullptr && getContent(cur, text, sizeof(text)) == 0 &&
        std::sscanf(text, "%1d", &v) == 1) {
      info->writeProtect = v != 0;
    }
    cur = nextNodeWithOutOnlyText(cur);
  }
  if (isNodeNameIs(cur, "ResumePosition")) {
    unsigned v = 0;
    // Hexadecimal, matching the "%08x" used when saving: 90000 ms is stored as "00015f90".
    if (info != nullptr && getContent(cur, text, sizeof(text)) == 0 &&
        std::sscanf(text, "%8x", &v) == 1) {
      info->resumePosMsec = v;
    }
    cur = nextNodeWithOutOnlyText(cur);
  }
  if (isNodeNameIs(cur, "IsPlayedFlag")) {
    int v = 0;
    if (info != nullptr && getContent(cur, text, sizeof(text)) == 0 &&
        std::sscanf(text, "%1d", &v) == 1) {
      info->isPlayed = v != 0;
    }
  }
  return 0;
}

int LocalContentsCommon::saveMetaFile(const char* path, const SdProgramInfo* info) {
  if (path == nullptr || path[0] == '\0' || info == nullptr) return -1;
  recstore::XmlDocPtr doc(xmlNewDoc(X("1.0")));
  xmlNode* root = xmlNewNode(nullptr, X("Content"));
  // From here the root belongs to the document, and so do the nodes added below it.
  xmlDocSetRootElement(doc.get(), root);
  char value[16];
  addNode(root, "TitleName", hexText(info->title).c_str());
  // Reduced to 0 or 1 because the loader reads back a single digit.
  std::snprintf(value, sizeof(value), "%1d", info->writeProtect != 0 ? 1 : 0);
  addNode(root, "WriteProtect", value);
  std::snprintf(value, sizeof(value), "%08x", info->resumePosMsec);
  addNode(root, "ResumePosition", value);
  std::snprintf(value, sizeof(value), "%1d", info->isPlayed != 0 ? 1 : 0);
  addNode(root, "IsPlayedFlag", value);
  if (!recstore::saveXmlFile(doc.get(), path)) {
    zeph::log::writef(zeph::log::Level::Error, "saveMetaFile", "cannot save %s", path);
    return -1;
  }
  return 0;
}

void LocalContentsCommon::setRecInfo(const char* path, size_t length) {
  ThumbnailManager::sharedInstance().setRecInfo(path, length);
}
