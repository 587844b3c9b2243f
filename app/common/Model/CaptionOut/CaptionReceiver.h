// The caption output's input (packets and control actions) and the record of the callbacks it
// makes towards its owner.
#pragma once

#include <cstdint>

class ICaptionReceiver {
 public:
  // What a call of ReceivePesPacket carries: bit 0 the first bytes of a PES packet, bit 2 its
  // last bytes (the application passes whole packets: 5).
  enum PesInfo : uint32_t {
    kPesInfoFirst = 1,
    kPesInfoLast = 4,
    kPesInfoWhole = kPesInfoFirst | kPesInfoLast,
  };
  // 0 start, 1 stop, 2 show (argument non-zero) or hide (0) the view, 3 choose the language
  // (1 first, 2 second, any other none).
  enum ActionType : int32_t {
    kActionStart = 0,
    kActionStop = 1,
    kActionShow = 2,
    kActionLanguage = 3,
  };

  virtual ~ICaptionReceiver() = default;
  virtual int Notify(ActionType action, unsigned argument) = 0;
  virtual int ReceivePesPacket(const uint8_t* bytes, unsigned length, PesInfo info) = 0;
};

// The callbacks of a caption output, in this order; each may be null. The reference value given
// with the record is passed to each.
struct ISubtitleOutputObserver {
  void (*languageCountChanged)(void* reference, int count);
  void (*playInternalSound)(void* reference, int index);
  void (*stopInternalSound)(void* reference);
};
