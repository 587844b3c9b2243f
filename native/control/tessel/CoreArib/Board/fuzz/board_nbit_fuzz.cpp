// One input is one assembled NBIT table, handed to the board as its reference table and as its
// message table (the first byte picks which comes first), so that entries pair; the records
// handed out are then read. The board is kept between inputs, so each table replaces the last.
#include <cstddef>
#include <cstdint>

#include "native/control/tessel/CoreArib/Board/CCoreAribBoard.h"
#include "native/control/tessel/CoreArib/SectionServer/CNbitManager.h"
#include "native/control/tessel/CoreArib/SectionServer/ListWalk.h"
#include "native/control/tessel/lib/base/CUList.h"

namespace {

volatile unsigned g_sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static CCoreAribBoard* board = [] {
    auto* b = static_cast<CCoreAribBoard*>(CCoreAribBoard::create(nullptr, nullptr));
    b->init();
    return b;
  }();
  const unsigned char* bytes = data + 1;
  unsigned int length = static_cast<unsigned int>(size - 1);
  CNbit nbit(&bytes, &length);
  // Both tables from the same bytes, so that references and messages pair.
  if (data[0] & 1) {
    board->updateNbitRef(&nbit);
    board->updateNbitMsg(&nbit);
  } else {
    board->updateNbitMsg(&nbit);
    board->updateNbitRef(&nbit);
  }
  CUList list;
  list.initialize(true);
  board->getBoardInformation(&list);
  unsigned sum = 0;
  for (auto* r : zeph::section::listElements<CTesselBoardInformation>(&list)) {
    for (unsigned i = 0; i < r->title_length; ++i) sum += r->title[i];
    for (unsigned i = 0; i < r->text_length; ++i) sum += r->text[i];
    sum += r->number_of_keys + r->key_id[0] + r->key_id[1];
  }
  g_sink = sum;
  return 0;
}
