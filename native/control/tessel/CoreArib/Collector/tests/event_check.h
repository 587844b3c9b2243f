// A converted event against libdvbpsi's decode of the section it came from, and titles
// through libaribb24.
#pragma once

#include <gtest/gtest.h>
extern "C" {
#include <aribb24/aribb24.h>
#include <aribb24/decoder.h>
}

#include <memory>
#include <string>
#include <vector>

#include "native/control/tessel/CoreArib/SectionServer/tests/dvbpsi_decode.h"
#include "native/control/tessel/lib/epg/CEPGEvent.h"

namespace collector_test {

inline std::string AribDecode(const unsigned char* text, size_t n) {
  arib_instance_t* instance = arib_instance_new(nullptr);
  arib_decoder_t* decoder = arib_get_decoder(instance);
  arib_initialize_decoder(decoder);
  std::string out(4 * n + 16, '\0');
  const size_t length = arib_decode_buffer(decoder, text, n, out.data(), out.size());
  arib_finalize_decoder(decoder);
  arib_instance_destroy(instance);
  out.resize(length);
  return out;
}

// The event's title as libaribb24 reads it; "" without a short event descriptor.
inline std::string Title(const CEPGEvent& e) {
  const CShortEventDescriptor* d = e.getShortEventDescriptor();
  uint8_t n = 0;
  const unsigned char* name = d ? d->getEventName(&n) : nullptr;
  return name ? AribDecode(name, n) : "";
}

// Every descriptor the event holds, tag and length included, in order.
inline std::vector<dvbpsi_decode::Bytes> Descriptors(const CEPGEvent& e) {
  std::vector<dvbpsi_decode::Bytes> out;
  CDescriptor* d = nullptr;
  for (uint32_t i = 0; e.getDescriptorObject(i, &d) == 0 && d; ++i) {
    const unsigned char* bytes = nullptr;
    unsigned int length = 0;
    if (d->getPrivateData(&bytes, &length) == 0) out.emplace_back(bytes, bytes + length);
  }
  return out;
}

// Start, duration, ids, free CA mode and descriptors as libdvbpsi decoded them.
inline void ExpectEventIs(const CEPGEvent& e, const dvbpsi_decode::Event& expected,
                          uint16_t service) {
  EXPECT_EQ(e.getPresence(), CEPGEvent::kPresenceEvent);
  EXPECT_EQ(e.getServiceId(), service);
  EXPECT_EQ(e.getEventId(), expected.id);
  uint64_t start = 0;
  for (int k = 0; k < 5; ++k) start = (start << 8) | e.getStartTime()[k];
  EXPECT_EQ(start, expected.start);
  uint32_t duration = 0;
  for (int k = 0; k < 3; ++k) duration = (duration << 8) | e.getDuration()[k];
  EXPECT_EQ(duration, expected.duration);
  EXPECT_EQ(e.getFreeCAMode() != 0, expected.free_ca);
  EXPECT_EQ(Descriptors(e), expected.descriptors);
}

// Initialised events for a test to fill.
struct Events {
  explicit Events(size_t n) : list(new CEPGEvent[n]) {
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(list[i].initialize(), 0u);
  }
  std::unique_ptr<CEPGEvent[]> list;
  CEPGEvent* data() { return list.get(); }
  CEPGEvent& operator[](size_t i) { return list[i]; }
};

}  // namespace collector_test
