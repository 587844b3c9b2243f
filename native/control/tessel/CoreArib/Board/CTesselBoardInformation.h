// One bulletin-board entry: a reference paired with its message.
#pragma once

#include <cstdint>
#include <cstring>

#include "native/control/tessel/lib/base/IUContainer.h"

// Equality and order use only the two ids, so records with different titles or texts still compare
// as equal.
class CTesselBoardInformation : public IUContainerContent {
 public:
  static constexpr unsigned kMaxKeys = 2;
  static constexpr unsigned kMaxTitle = 40;
  static constexpr unsigned kMaxText = 400;

  unsigned short original_network_id = 0;
  unsigned short information_id = 0;
  unsigned char information_type = 0;
  unsigned char number_of_keys = 0;  // never more than the key ids held
  unsigned short key_id[kMaxKeys] = {};
  unsigned short title_length = 0;
  unsigned char title[kMaxTitle] = {};
  unsigned short text_length = 0;
  unsigned char text[kMaxText] = {};

  // Equal when original network id and information id are.
  bool operator==(IUContainerContent const& other) const override {
    // The cast gives null for a content of another class, which is then neither equal, smaller nor
    // greater.
    const auto* o = dynamic_cast<const CTesselBoardInformation*>(&other);
    return o && o->original_network_id == original_network_id &&
           o->information_id == information_id;
  }
  bool operator<(IUContainerContent const& other) const override {
    const auto* o = dynamic_cast<const CTesselBoardInformation*>(&other);
    return o && key() < o->key();
  }
  bool operator>(IUContainerContent const& other) const override {
    const auto* o = dynamic_cast<const CTesselBoardInformation*>(&other);
    return o && key() > o->key();
  }

 private:
  // The network id takes the upper 16 bits, so records sort by network first: network 4 with
  // information 0x0102 gives 0x00040102. Equal keys mean equal ids, which keeps the order in step
  // with operator==.
  uint32_t key() const { return (uint32_t{original_network_id} << 16) | information_id; }
};
