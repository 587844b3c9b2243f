/*
 * Converts a list of channels to a JSON array and back, so that it can be kept as text.
 * channelListToJson writes one object per channel, and channelListFromJson builds channels from
 * the same keys and appends them to the caller's list. Byte strings go through hex and unhex in
 * both directions. Reading stops at the first bad entry with a message in error, and channels
 * appended before it stay in the list.
 */
#include "channel_json.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "native/control/tessel/CoreArib/SectionServer/ListWalk.h"
#include "native/control/tessel/lib/base/IUContainer.h"
#include "platform/foundation/json_reader.h"

namespace zeph::enginerun {

namespace {

// Two lower-case digits per byte, high half first: 0x1B becomes 1b. A null pointer gives an empty
// string whatever the length says.
std::string hex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; p && i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// The inverse of hex, and as strict: an odd length or an upper-case digit is refused, so 1b is
// read and 1B is not. An empty string succeeds with no bytes. After a failure, out may hold the
// bytes read up to that point.
bool unhex(const std::string& s, std::vector<unsigned char>* out) {
  if (s.size() % 2) return false;
  auto nibble = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  out->clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    const int hi = nibble(s[i]), lo = nibble(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return true;
}

}  // namespace

std::string channelListToJson(const IUList* list) {
  nlohmann::json out = nlohmann::json::array();
  // The names and affiliation ids are raw bytes and need not be valid UTF-8, which dump() would
  // reject with an exception, so they are written as hex. A new field needs its key both here and
  // in channelListFromJson.
  for (const CTesselChannel* c : zeph::section::listElements<CTesselChannel>(list)) {
    out.push_back({
        {"network_id", c->getNetworkID()},
        {"transport_stream_id", c->getTransportStreamID()},
        {"service_id", c->getServiceID()},
        {"service_type", static_cast<int>(c->getServiceType())},
        {"broadcaster_id", c->getBroadcasterID()},
        {"terrestrial_broadcaster_id", c->getTerrestrialBroadcasterID()},
        {"affiliation_ids", hex(c->getAffiliationId(), c->getAffiliationIdNum())},
        {"si_prime_ts_id", c->getSiPrimeTsID()},
        {"three_digit_number", c->get3DigitalNumber()},
        {"branch_number", c->getBranchNumber()},
        {"remote_control_number", c->getRemoteControlNumber()},
        {"physical_frequency", c->getPhysicalFrequency()},
        {"signal_intensity", c->getSignalIntensity()},
        {"ts_name", hex(c->getTSName(), c->getTsNameLength())},
        {"service_name", hex(c->getServiceName(), c->getServiceNameLength())},
    });
  }
  return out.dump();
}

bool channelListFromJson(const std::string& text, IUList* list, std::string* error) {
  // Text that does not parse becomes a null value, so the array check below reports it too.
  const nlohmann::json in = zeph::foundation::readJson(text).value_or(nlohmann::json());
  if (!in.is_array()) {
    *error = "not a JSON array of channels";
    return false;
  }
  for (const auto& j : in) {
    if (!j.is_object()) {
      *error = "a channel is not an object";
      return false;
    }
    // Owned here until the list accepts it, so a channel that fails halfway is freed on return.
    auto c = std::make_unique<CTesselChannel>();
    std::vector<unsigned char> bytes;
    // value() falls back to the default when a key is missing, but throws when the key is there
    // with an unsuitable type. Bad hex is thrown as well, so both kinds of error end in the one
    // message below.
    try {
      c->setNetworkID(j.value("network_id", 0));
      c->setTransportStreamID(j.value("transport_stream_id", 0));
      c->setServiceID(j.value("service_id", 0));
      c->setServiceType(static_cast<TesselServiceType>(j.value("service_type", 14)));
      c->setBroadcasterID(j.value("broadcaster_id", 0xFF));
      c->setTerrestrialBroadcasterID(j.value("terrestrial_broadcaster_id", 0));
      if (!unhex(j.value("affiliation_ids", ""), &bytes)) throw std::invalid_argument("hex");
      c->setAffiliationId(bytes.data(), static_cast<unsigned>(bytes.size()));
      c->setSiPrimeTsID(j.value("si_prime_ts_id", 0xFFFF));
      c->set3DigitalNumber(j.value("three_digit_number", 0u));
      c->setBranchNumber(j.value("branch_number", 0u));
      c->setRemoteControlNumber(j.value("remote_control_number", 0u));
      c->setPhysicalFrequency(j.value("physical_frequency", 0u));
      c->setSignalIntensity(j.value("signal_intensity", 0u));
      if (!unhex(j.value("ts_name", ""), &bytes)) throw std::invalid_argument("hex");
      c->setTSName(bytes.data(), static_cast<unsigned>(bytes.size()));
      if (!unhex(j.value("service_name", ""), &bytes)) throw std::invalid_argument("hex");
      c->setServiceName(bytes.data(), static_cast<unsigned>(bytes.size()));
    } catch (const std::exception& e) {
      *error = std::string("a channel field is not valid: ") + e.what();
      return false;
    }
    if (list->addObjectAtLast(c.get()) != 0) {
      *error = "the list refused a channel";
      return false;
    }
    // Given up only after the list has accepted the channel. Releasing earlier would leak a
    // refused one, and not releasing would delete an object that the list still points to.
    c.release();
  }
  return true;
}

}  // namespace zeph::enginerun
