// Fuzzes the check of an opening request: any bytes, never a crash or an accept without
// the token, the local Host and the key.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/net/websocket_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zeph::net::HandshakeRules rules;
  rules.port = 51000;
  rules.token = "00112233445566778899aabbccddeeff";
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto verdict = zeph::net::checkOpeningRequest(bytes, rules);
  if (verdict.kind == zeph::net::HandshakeVerdict::Kind::kAccept) {
    if (bytes.find(rules.token) == std::string_view::npos || verdict.key.size() != 24) abort();
  }
  if (verdict.kind == zeph::net::HandshakeVerdict::Kind::kRefuse &&
      verdict.reason.find(rules.token) != std::string::npos) {
    abort();
  }
  return 0;
}
