// Events made by hand for the programme-table tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "native/control/tessel/lib/epg/CEPGEvent.h"

namespace program_test {

// A short event descriptor (language "jpn") with the given name and an empty text.
inline std::vector<unsigned char> ShortEvent(const std::string& name) {
  std::vector<unsigned char> d;
  const unsigned char head[] = {0x4D, 0, 'j', 'p', 'n'};
  for (unsigned char c : head) d.push_back(c);
  d.push_back(static_cast<unsigned char>(name.size()));
  for (char c : name) d.push_back(static_cast<unsigned char>(c));
  d.push_back(0);
  d[1] = static_cast<unsigned char>(d.size() - 2);
  return d;
}

// A new event owned by the caller; an empty name makes one without descriptors.
inline CEPGEvent* MakeEvent(uint16_t id, const std::string& name = "NAME") {
  auto* e = new CEPGEvent;
  EXPECT_EQ(e->initialize(), 0u);
  e->setEventId(id);
  e->setServiceId(0x0400);
  const unsigned char start[5] = {0xE9, 0x70, 0x12, 0x30, 0x00};
  const unsigned char duration[3] = {0x01, 0x00, 0x00};
  e->setStartTime(start);
  e->setDuration(duration);
  e->setPresence(CEPGEvent::kPresenceEvent);
  e->setFreeCAMode(1);
  if (!name.empty()) {
    auto d = ShortEvent(name);
    EXPECT_EQ(e->setDescriptor(d.data(), static_cast<unsigned>(d.size())), 0u);
  }
  return e;
}

// The short event's name, or "" when the event has none.
inline std::string NameOf(const CEPGEvent* e) {
  CShortEventDescriptor* d = e->getShortEventDescriptor();
  if (!d) return "";
  uint8_t n = 0;
  const unsigned char* p = d->getEventName(&n);
  return p ? std::string(p, p + n) : "";
}

}  // namespace program_test
