// Result codes, the owning pointer's reference counting and section-request equality.
#include <gtest/gtest.h>

#include "native/stream/src/Stream/CComPtr.h"
#include "native/stream/src/Stream/StreamInterfaces.h"
#include "native/stream/src/Stream/StreamResult.h"

namespace {

// The cases cover severities 0, 1 and 3. 0x40010002 >> 30 gives 1, which is neither success nor
// the severity MakeStreamError sets, so success has to mean severity 0 and not just "no error".
TEST(StreamResult, CodesAndSeverity) {
  struct Case {
    uint32_t code;
    uint32_t severity;
    bool success;
  };
  const Case cases[] = {
      {MakeStreamError(1, 4), 3, false},
      {MakeStreamSuccess(4, 0x90), 0, true},
      {0x40010002, 1, false},
      {demux_result::kOk, 0, true},
      {demux_result::kCancelled, 3, false},
  };
  EXPECT_EQ(MakeStreamError(1, 4), 0xC0010004u);
  EXPECT_EQ(MakeStreamSuccess(4, 0x90), 0x00040090u);
  EXPECT_EQ(demux_result::kCancelled, 0xC0030027u);
  for (const Case& c : cases) {
    EXPECT_EQ(GetStreamSeverity(c.code), c.severity) << std::hex << c.code;
    EXPECT_EQ(IsStreamSuccess(c.code), c.success) << std::hex << c.code;
  }
}

// Counts the AddRef and Release calls and, through a counter owned by the test, the destructions.
// The destruction count lives outside because the object's own fields are gone once it has been
// deleted.
class Counted : public IBaseObject, public RefCountedObject {
 public:
  explicit Counted(int* destroyed) : destroyed_(destroyed) {}
  ~Counted() override { ++*destroyed_; }
  uint32_t QueryInterface(GUID const&, void**) override { return 0xC0010003; }
  uint32_t AddRef() override {
    ++adds;
    return AddRefImpl();
  }
  uint32_t Release() override {
    // Counted before ReleaseImpl, since the last release destroys the object and its fields with
    // it.
    ++releases;
    return ReleaseImpl();
  }
  int adds = 0;
  int releases = 0;

 private:
  int* destroyed_;
};

// Attach takes over the count an object is born with, while copying and assigning a raw pointer
// add one. The trace for a is 1, then 2 while q lives, then 1, then 0 when p takes b.
TEST(CComPtr, ReferenceCounting) {
  int destroyed = 0;
  auto* a = new Counted(&destroyed);  // count 1, owned by Attach below
  {
    CComPtr<Counted> p;
    p.Attach(a);
    EXPECT_EQ(a->adds, 0);
    p = a;  // the same pointer: nothing changes
    CComPtr<Counted>& alias = p;
    p = alias;
    EXPECT_EQ(a->adds, 0);
    EXPECT_EQ(a->releases, 0);
    {
      CComPtr<Counted> q = p;  // one more
      EXPECT_EQ(a->adds, 1);
    }
    EXPECT_EQ(a->releases, 1);
    auto* b = new Counted(&destroyed);
    p = b;  // adds b, then releases a, which goes
    EXPECT_EQ(destroyed, 1);
    // b was born with count 1 and p added a second, so giving up the test's own reference leaves
    // 1.
    b->Release();  // p keeps b alive
    EXPECT_EQ(destroyed, 1);
  }
  EXPECT_EQ(destroyed, 2);
}

TEST(SectionRequest, EqualityIgnoresEnableAndKind) {
  IsdbDemuxerSectionHandlerInfo a;
  a.pid = 0x12;
  a.match[0] = 0x4E;
  a.mask[0] = 0xFF;
  a.mode[0] = 0xFF;
  IsdbDemuxerSectionHandlerInfo b = a;
  b.enable = true;
  b.kind = 7;
  EXPECT_TRUE(a == b);
  // Changes one field in a fresh copy of a, so that each expectation isolates a single field and
  // also exercises operator!=.
  const auto differ = [&](auto change) {
    IsdbDemuxerSectionHandlerInfo c = a;
    change(c);
    return a != c;
  };
  EXPECT_TRUE(differ([](auto& c) { c.pid = 0x13; }));
  EXPECT_TRUE(differ([](auto& c) { c.match[15] = 1; }));
  EXPECT_TRUE(differ([](auto& c) { c.mask[3] = 1; }));
  EXPECT_TRUE(differ([](auto& c) { c.mode[0] = 0; }));
  // a.user is null, so the address of any object makes the copy differ.
  EXPECT_TRUE(differ([](auto& c) { c.user = &c; }));
}

// An unknown type such as 9 falls back to the plain 188-byte packet.
TEST(StreamTypes, PacketLengthsAndDevice) {
  EXPECT_EQ(TsPacketTypeToLength(0), 188u);
  EXPECT_EQ(TsPacketTypeToLength(1), 192u);
  EXPECT_EQ(TsPacketTypeToLength(2), 192u);
  EXPECT_EQ(TsPacketTypeToLength(3), 204u);
  EXPECT_EQ(TsPacketTypeToLength(9), 188u);
  EXPECT_FALSE(IsLimitedDevice());
}

}  // namespace
