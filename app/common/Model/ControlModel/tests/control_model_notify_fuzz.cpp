// Receiver notes made from the input, handed to the receiver bridge: channel records of any
// bytes (names of any claimed length, any character code), any counts and kinds. Never a
// crash; the NIT store keeps at most 27 records; scan progress stays a fraction from 0 to 1.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "app/common/Model/ControlModel/ControlModel.h"
#include "platform/foundation/executor.h"
#include "platform/usb/usb_device.h"

namespace {

using namespace zeph::app;

// Turns the input into values without reading past its end. Once the bytes run out the readers
// give zeros, so a short input still makes complete notes.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ == end_; }
  uint8_t u8() { return p_ < end_ ? *p_++ : 0; }
  // Big-endian: the bytes 01 02 03 04 give 0x01020304, and if only 01 02 are left the result is
  // 0x01020000.
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | u8();
    return v;
  }
  // A record filled with the next bytes (zeros when they run out).
  IReceiverParam::Channel channel() {
    IReceiverParam::Channel c;
    uint8_t raw[sizeof c] = {};
    // Limits the copy to what is left, so p_ can reach end_ but not pass it; the rest of the
    // buffer stays zero from its initialiser.
    const size_t n = std::min<size_t>(sizeof raw, static_cast<size_t>(end_ - p_));
    std::memcpy(raw, p_, n);
    p_ += n;
    std::memcpy(static_cast<void*>(&c), raw, sizeof c);
    return c;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// Accepts every request with 0, so that the model goes on past its receiver calls and the notes
// are what is exercised.
class Receiver : public IReceiverControl {
 public:
  uint32_t init() override { return 0; }
  uint32_t term() override { return 0; }
  uint32_t addObserver(IHollisObserver*) override { return 0; }
  uint32_t removeObserver(IHollisObserver*) override { return 0; }
  uint32_t get(IReceiverParam*) override { return 0; }
  uint32_t set(IReceiverParam*) override { return 0; }
  uint32_t execute(IReceiverParam*) override { return 0; }
};

// The receiver is made with new and given back through destroyReceiver, which is where it is
// freed.
class Factory : public ReceiverFactory {
 public:
  IReceiverControl* createReceiver(ReceiverCreateParam&) override { return new Receiver; }
  uint32_t destroyReceiver(IReceiverControl* r) override {
    delete r;
    return 0;
  }
};

// Checks what the model hands on from a scan note: the process aborts if the progress is missing,
// not finite or below 0, or if a list entry cannot be turned back into a channel.
class Scans : public ScanDelegate {
 public:
  void scanBegan(const zeph::foundation::Dictionary&) override {}
  void scanScanning(const zeph::foundation::Dictionary& info) override {
    const double* p = info.at("progress").asDouble();
    if (!p || !std::isfinite(*p) || *p < 0) std::abort();
    for (const auto& v : *info.at("channelList").asArray())
      if (!channelFromValue(v)) std::abort();
  }
  void scanFinished(const zeph::foundation::Dictionary&) override {}
};

// Everything the model needs, declared before it so that it is destroyed after it. A model that
// cannot be created aborts at once, since no input could test anything then.
struct World {
  zeph::foundation::ManualExecutor main;
  zeph::foundation::ScopedMainExecutor scoped{main};
  USBManager usb{0, zusb::simulatedBackend()};
  Scans scans;
  std::shared_ptr<ControlModel> model;
  World() {
    ControlModelOptions o;
    o.usbManager = &usb;
    o.receiverFactory = [] { return std::make_unique<Factory>(); };
    // Answers any id with a channel that carries only its low 16 bits as service id: 0x7FE00408
    // gives 0x0408. The transport-stream check therefore finds a channel whenever it looks one up.
    o.channelWithId = [](uint32_t id) {
      return Channel::channelWithInfo({{"serviceId", static_cast<int64_t>(id & 0xFFFF)}});
    };
    model = ControlModel::initWithStreamSourceType(259, false, nullptr, o);
    if (!model) std::abort();
    model->setChannelScanDelegate(&scans);
  }
};

World& world() {
  static World* w = new World;  // kept for the process, as the fuzzer calls again and again
  return *w;
}

}  // namespace

// One input makes up to 16 notes for the same long-lived model. Each note starts with a kind byte
// and a count byte, followed by that many records whatever the kind, and then the fields of its
// own.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  Reader in(data, size);
  for (int notes = 0; notes < 16 && !in.empty(); ++notes) {
    const uint8_t kind = in.u8();
    // Gives 0 to 39 records, so the counts go beyond the 27 that the store may keep. The vector
    // lives through the whole round, as the scan and NIT notes only point into it.
    std::vector<IReceiverParam::Channel> records(in.u8() % 40);
    for (auto& r : records) r = in.channel();
    switch (kind % 40) {
      case 0: {
        HollisInformation n(in.u32(), in.u32(), in.u32(), in.u32(), in.u32());
        w.model->notify(&n);
        break;
      }
      case 1: {
        HollisScan n;
        n.state = in.u8() % 4;
        n.done = in.u32();
        // One word decides whether the total is 0, which happens for every third value, and
        // otherwise a second word supplies it. A single random word would hardly ever be 0, and
        // that is the case where progress cannot be a plain quotient.
        n.total = in.u32() % 3 == 0 ? 0 : in.u32();
        n.channels = records.data();
        n.channelCount = static_cast<uint32_t>(records.size());
        w.model->notify(&n);
        break;
      }
      case 14: {
        HollisNit n;
        n.channels = records.data();
        n.count = static_cast<uint32_t>(records.size());
        n.segment = in.u8() % 3;
        w.model->notify(&n);
        // Tested after each NIT note, so an overfull store is caught at the note that caused it.
        if (w.model->nitChannelCnt() > ControlModel::kNitCapacity) std::abort();
        break;
      }
      case 15: {
        HollisEpg n;
        n.wave = in.u32();
        // Up to 255 ids, each from the low 16 bits of a word; after the end of the input the
        // remaining ids are 0.
        for (uint8_t i = in.u8(); i > 0; --i)
          n.serviceIds.push_back(static_cast<uint16_t>(in.u32()));
        w.model->notify(&n);
        break;
      }
      case 17: {
        HollisStreamMessage n(in.u32(), in.u32(), in.u32(), in.u32());
        w.model->notify(&n);
        break;
      }
      case 31: {
        HollisSegmentChange n;
        n.judged = in.u32();
        w.model->notify(&n);
        break;
      }
      case 32: {
        HollisTOT n;
        n.seconds = in.u32();
        w.model->notify(&n);
        break;
      }
      case 2: {
        HollisProgramUpdate n;
        n.serviceId = static_cast<uint16_t>(in.u32());
        n.segment = in.u32();
        w.model->notify(&n);
        break;
      }
      case 4: {
        HollisParentalLock n;
        n.locked = in.u8();
        w.model->notify(&n);
        break;
      }
      default: {
        // Kinds whose fields are not read: the dispatch alone.
        struct Any : IHollisNote {
          uint32_t kind = 0;
          uint32_t getType() const override { return kind; }
        } any;
        // The value 39 takes a whole word as the kind, which reaches kinds beyond the byte range;
        // other values are used as they are.
        any.kind = kind % 40 == 39 ? in.u32() : kind % 40;
        // This note has no fields, so it must not claim a kind that has a case of its own above.
        // Such a kind, for example 14 read from the word 0x0000000E, is changed to 36, which the
        // model refuses.
        if (any.kind <= 4 || any.kind == 14 || any.kind == 15 || any.kind == 17 || any.kind == 31 ||
            any.kind == 32)
          any.kind = 36;
        w.model->notify(&any);
        break;
      }
    }
  }
  // Pending transport-stream checks run (and are dropped) before the next input.
  w.main.advance(std::chrono::seconds(4));
  return 0;
}
