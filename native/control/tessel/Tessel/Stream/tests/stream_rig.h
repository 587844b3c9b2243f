// The engine layer with its streams on the fake layer, a stored channel list written straight
// into the core's storage, and transport streams made by ffmpeg and tsgen.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/control/tessel/CoreArib/SectionServer/ListWalk.h"
#include "native/control/tessel/CoreArib/ServiceScanner/CCoreAribServiceDataStorage.h"
#include "native/control/tessel/Tessel/Stream/CTesselLiveStream.h"
#include "native/control/tessel/Tessel/Stream/CTesselStoredStream.h"
#include "native/control/tessel/Tessel/System/tests/layer_rig.h"
#include "native/control/tessel/lib/base/CUList.h"
#include "tools/fake-pd/testing/fake_pd_testing.h"
#include "zeph_test.h"

namespace stream_test {

using Bytes = std::vector<uint8_t>;
using layer_test::Find;
using layer_test::Note;

// One stored record.
struct Record {
  // Field order matters: the tests fill records with brace lists and ReadRecord returns one by
  // position, so a member put in the middle shifts both. The first seven have no defaults.
  unsigned short network, ts, service;
  TesselServiceType type;
  unsigned three_digit, branch;
  unsigned frequency;
  std::string ts_name = "", name = "";
  unsigned remote = 0;
  // A list that leaves the broadcaster out gets 0xFFFF, which is stored and compared like any
  // other value. A record expected to hold 0 must say so.
  unsigned terrestrial_broadcaster = 0xFFFF;
  std::string affiliations = "";  // the ids as bytes
};

// Every field goes in through the channel's setters, and ReadRecord reads the same fields back, so
// a field added to one needs the other.
inline CTesselChannel MakeRecord(const Record& r) {
  CTesselChannel c;
  c.setNetworkID(r.network);
  c.setTransportStreamID(r.ts);
  c.setServiceID(r.service);
  c.setServiceType(r.type);
  c.set3DigitalNumber(r.three_digit);
  c.setBranchNumber(r.branch);
  c.setPhysicalFrequency(r.frequency);
  c.setRemoteControlNumber(r.remote);
  // The setter gets 16 bits, so a value above 0xFFFF would be cut here and no longer match when
  // read back.
  c.setTerrestrialBroadcasterID(static_cast<unsigned short>(r.terrestrial_broadcaster));
  // One byte is one id, so the string's size is the id count: "\x01\x02" with size 2 gives the ids
  // 1 and 2.
  c.setAffiliationId(reinterpret_cast<const unsigned char*>(r.affiliations.data()),
                     static_cast<unsigned>(r.affiliations.size()));
  c.setTSName(reinterpret_cast<const unsigned char*>(r.ts_name.data()),
              static_cast<unsigned>(r.ts_name.size()));
  c.setServiceName(reinterpret_cast<const unsigned char*>(r.name.data()),
                   static_cast<unsigned>(r.name.size()));
  return c;
}

// The strings are built from pointer and length, so a zero byte inside a name or among the ids
// does not end them.
inline Record ReadRecord(const CTesselChannel& c) {
  return {
      c.getNetworkID(),
      c.getTransportStreamID(),
      c.getServiceID(),
      c.getServiceType(),
      c.get3DigitalNumber(),
      c.getBranchNumber(),
      c.getPhysicalFrequency(),
      std::string(reinterpret_cast<const char*>(c.getTSName()), c.getTsNameLength()),
      std::string(reinterpret_cast<const char*>(c.getServiceName()), c.getServiceNameLength()),
      c.getRemoteControlNumber(),
      c.getTerrestrialBroadcasterID(),
      std::string(reinterpret_cast<const char*>(c.getAffiliationId()), c.getAffiliationIdNum())};
}

// Comparing two stored lists as vectors uses this for each pair, so the order of the records
// counts too. A field missing here would let a difference pass unnoticed.
inline bool operator==(const Record& a, const Record& b) {
  return a.network == b.network && a.ts == b.ts && a.service == b.service && a.type == b.type &&
         a.three_digit == b.three_digit && a.branch == b.branch && a.frequency == b.frequency &&
         a.ts_name == b.ts_name && a.name == b.name && a.remote == b.remote &&
         a.terrestrial_broadcaster == b.terrestrial_broadcaster && a.affiliations == b.affiliations;
}
// Printed when an expectation on records fails. Of the affiliations only the number is shown, so
// records that differ in the ids alone look the same.
inline std::ostream& operator<<(std::ostream& o, const Record& r) {
  return o << "{0x" << std::hex << r.network << " 0x" << r.ts << " 0x" << r.service << std::dec
           << " type " << r.type << " " << r.three_digit << "-" << r.branch << " " << r.frequency
           << " '" << r.ts_name << "' '" << r.name << "' key " << r.remote << " broadcaster 0x"
           << std::hex << r.terrestrial_broadcaster << std::dec << " affiliations "
           << r.affiliations.size() << "}";
}

// A selection as the receiver control makes it (the request is passed by reference).
template <class Stream>
long Choose(Stream* stream, TesselChannelSelectInfo info) {
  // The request was taken by value, so a temporary can be passed in, and whatever the stream
  // writes to it stays in this copy.
  return stream->selectChannel(info, nullptr, nullptr);
}

// The base rig is built first, so the layer and its factory exist when the pointers below are
// fetched from them.
struct StreamRig : layer_test::LayerRig {
  CTesselLiveStream* live;
  CTesselStoredStream* stored;
  ICoreAribServiceDataStorage* storage;
  ICoreAribService* service;

  StreamRig()
      : live(layer->getLiveStream()),
        stored(layer->getStoredStream()),
        storage(Find<ICoreAribServiceDataStorage>(factory(), 4)),
        service(Find<ICoreAribService>(factory(), 2)) {}
  // Runs before the base rig goes, so a test that leaves early on a failed assertion still stops
  // both streams while the layer exists.
  ~StreamRig() {
    if (live) live->stopStream();
    if (stored) stored->stopStream();
  }

  void storeList(TesselBroadcastType type, const std::vector<Record>& records) {
    CUList list;
    list.initialize(true);
    for (const Record& r : records) list.addObjectAtLast(new CTesselChannel(MakeRecord(r)));
    // A failed assertion returns from this helper only; the calling test goes on.
    ASSERT_EQ(storage->setChannelList(type, &list), 0u);
  }
  std::vector<Record> storedList(TesselBroadcastType type) {
    std::vector<Record> out;
    // The scanner's thread may change the list during a run, so the records are copied out under
    // the lock and stay valid after it is released.
    storage->lock(type);
    for (const CTesselChannel* c :
         zeph::section::listElements<CTesselChannel>(storage->getChannelList(type)))
      out.push_back(ReadRecord(*c));
    storage->unlock(type);
    return out;
  }
  std::vector<uint32_t> values(uint32_t type) {
    std::vector<uint32_t> out;
    // Notes of other types are taken and dropped as well. To check several types from one stretch
    // of a run, make a single call to only().
    for (const Note& n : notes.take())
      if (n.type == type) out.push_back(n.value);
    return out;
  }
  // Notes of the given types, in order, as (type, value).
  std::vector<std::pair<uint32_t, uint32_t>> only(std::initializer_list<uint32_t> types) {
    // Asked for {5, 6}, the notes (5, 0x400), (11, 1), (6, 0x402) give (5, 0x400), (6, 0x402). A
    // type listed twice would give its notes twice.
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const Note& n : notes.take())
      for (uint32_t t : types)
        if (n.type == t) out.emplace_back(n.type, n.value);
    return out;
  }
};

}  // namespace stream_test
