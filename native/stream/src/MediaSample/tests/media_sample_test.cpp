// Media samples, their attribute store, buffers and allocators.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "MediaAllocator.h"
#include "MediaBuffer.h"
#include "MediaSample.h"

namespace {

// The two keys differ only in their first byte, so a comparison that skipped it would confuse
// them.
const GUID kKeyA = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
const GUID kKeyB = {{0xFF, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};

// Holds one counted reference and releases it at the end.
template <class T>
struct Ref {
  // Tests may assign p directly, which takes over the caller's reference. A Ref must not be
  // copied, as both copies would release the same reference.
  T* p = nullptr;
  ~Ref() {
    if (p) p->Release();
  }
  // Meant for an empty Ref: a pointer already held would be overwritten without being released.
  T** out() { return &p; }
  T* operator->() const { return p; }
};

// Reads the count through a matched pair: from 2, AddRef makes 3 and Release returns 2. The caller
// must hold a reference, or the Release would destroy the object.
uint32_t refs(IBaseObject* o) {
  o->AddRef();
  return o->Release();
}

// The caller owns the one reference returned. The checks are EXPECT because gtest's ASSERT macros
// return without a value and so cannot be used in a function that returns one.
IMediaAllocator* committed_allocator(unsigned long count, unsigned long size,
                                     unsigned long alignment) {
  IMediaAllocator* a = nullptr;
  EXPECT_EQ(CreateMediaAllocator(&a, "video dec"), MEDIA_S_OK);
  EXPECT_EQ(a->SetProperties(count, size, alignment), MEDIA_S_OK);
  EXPECT_EQ(a->Commit(), MEDIA_S_OK);
  return a;
}

// One key holds a value of each kind at the same time, and setting one kind leaves the others
// alone.
TEST(MediaAttributes, KindsAreSeparateMaps) {
  Ref<IMediaSample> s;
  ASSERT_EQ(CreateMediaSample(s.out(), nullptr), MEDIA_S_OK);
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  double d = 0;
  GUID g{};
  void* ptr = nullptr;
  // Needs 33 bits, so a store that cut it to 32 would fail the comparison below.
  EXPECT_EQ(s->SetUint64(kKeyA, 0x123456789ull), MEDIA_S_OK);
  EXPECT_EQ(s->GetUint32(kKeyA, &u32), MEDIA_E_NOT_FOUND);  // only set as 64-bit
  EXPECT_EQ(s->GetUint64(kKeyA, &u64), MEDIA_S_OK);
  EXPECT_EQ(u64, 0x123456789ull);
  EXPECT_EQ(s->SetUint32(kKeyA, 7), MEDIA_S_OK);
  EXPECT_EQ(s->GetUint32(kKeyA, &u32), MEDIA_S_OK);
  EXPECT_EQ(u32, 7u);
  EXPECT_EQ(s->SetUint32(kKeyA, 8), MEDIA_S_OK);  // replaces
  s->GetUint32(kKeyA, &u32);
  EXPECT_EQ(u32, 8u);
  s->SetDouble(kKeyA, 2.5);
  s->GetDouble(kKeyA, &d);
  EXPECT_EQ(d, 2.5);
  s->SetGuid(kKeyA, kKeyB);
  s->GetGuid(kKeyA, &g);
  EXPECT_EQ(g, kKeyB);
  s->SetPointer(kKeyA, &d);
  s->GetPointer(kKeyA, &ptr);
  EXPECT_EQ(ptr, &d);
  EXPECT_EQ(s->GetUint32(kKeyA, nullptr), MEDIA_E_INVALID_ARGUMENT);
  EXPECT_EQ(s->GetDouble(kKeyB, &d), MEDIA_E_NOT_FOUND);
}

// Covers the size rules: a string's length leaves out the terminator but its destination must have
// room for it, while a blob needs exactly its own length.
TEST(MediaAttributes, StringsAndBlobs) {
  Ref<IMediaSample> s;
  CreateMediaSample(s.out(), nullptr);
  EXPECT_EQ(s->SetString(kKeyA, nullptr), MEDIA_E_INVALID_ARGUMENT);
  ASSERT_EQ(s->SetString(kKeyA, "hello"), MEDIA_S_OK);
  uint32_t len = 0;
  EXPECT_EQ(s->GetStringLength(kKeyA, &len), MEDIA_S_OK);
  EXPECT_EQ(len, 5u);
  char text[8];
  // The filler shows which bytes GetString leaves alone.
  std::memset(text, 'x', sizeof text);
  // Five characters fit, but not the terminator; capacity 6 is the smallest that works.
  EXPECT_EQ(s->GetString(kKeyA, text, 5, &len), MEDIA_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(s->GetString(kKeyA, text, 6, &len), MEDIA_S_OK);
  EXPECT_STREQ(text, "hello");
  // Nothing is written past the terminator at index 5.
  EXPECT_EQ(text[6], 'x');
  EXPECT_EQ(s->GetString(kKeyA, nullptr, 6, &len), MEDIA_E_INVALID_ARGUMENT);
  EXPECT_EQ(s->GetString(kKeyB, text, 6, &len), MEDIA_E_NOT_FOUND);

  // The zero in the middle shows that a blob's size comes from the given length, not from a
  // terminator.
  const uint8_t bytes[3] = {9, 0, 7};
  EXPECT_EQ(s->SetBlob(kKeyA, bytes, 0), MEDIA_E_INVALID_ARGUMENT);
  EXPECT_EQ(s->SetBlob(kKeyA, nullptr, 3), MEDIA_E_INVALID_ARGUMENT);
  ASSERT_EQ(s->SetBlob(kKeyA, bytes, 3), MEDIA_S_OK);
  uint32_t size = 0;
  EXPECT_EQ(s->GetBlobSize(kKeyA, &size), MEDIA_S_OK);
  EXPECT_EQ(size, 3u);
  uint8_t back[4] = {};
  EXPECT_EQ(s->GetBlob(kKeyA, back, 2, &size), MEDIA_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(s->GetBlob(kKeyA, back, 3, &size), MEDIA_S_OK);
  EXPECT_EQ(std::memcmp(back, bytes, 3), 0);
}

// Absent attributes give an error rather than a default, so a caller can tell a time of 0 from no
// time at all.
TEST(MediaSample, TimesDiscontinuityAndInterfaces) {
  Ref<IMediaSample> s;
  CreateMediaSample(s.out(), nullptr);
  long long t = 0;
  bool disc = true;
  EXPECT_EQ(s->GetSampleTime(&t), MEDIA_E_NOT_FOUND);
  EXPECT_EQ(s->GetDiscontinuity(&disc), MEDIA_E_NOT_FOUND);
  EXPECT_EQ(s->GetDiscontinuity(nullptr), MEDIA_E_INVALID_ARGUMENT);
  // A negative time checks the round trip through the unsigned 64-bit attribute.
  s->SetSampleTime(-90000);
  s->SetSampleDuration(3003);
  s->SetDiscontinuity(true);
  EXPECT_EQ(s->GetSampleTime(&t), MEDIA_S_OK);
  EXPECT_EQ(t, -90000);
  s->GetSampleDuration(&t);
  EXPECT_EQ(t, 3003);
  s->GetDiscontinuity(&disc);
  EXPECT_TRUE(disc);
  uint32_t raw = 0;
  s->GetUint32(kDiscontinuity, &raw);
  EXPECT_EQ(raw, 1u);

  void* out = nullptr;
  EXPECT_EQ(s->QueryInterface(IID_IAttributes, &out), MEDIA_S_OK);
  // QueryInterface added a reference, which has to be dropped here, or the sample would outlive
  // its Ref.
  static_cast<IAttributes*>(out)->Release();
  // Samples answer an unknown interface with their own code; buffers and allocators return
  // MEDIA_E_NOT_FOUND.
  EXPECT_EQ(s->QueryInterface(IID_IMediaBuffer, &out), MEDIA_E_NO_INTERFACE);
  EXPECT_EQ(s->QueryInterface(IID_IAttributes, nullptr), MEDIA_E_INVALID_ARGUMENT);
  EXPECT_EQ(CreateMediaSample(nullptr, nullptr), MEDIA_E_INVALID_ARGUMENT);
  IMediaBuffer* none = nullptr;
  EXPECT_EQ(s->GetBuffer(&none), MEDIA_E_NOT_FOUND);
}

// Follows the buffer's count through the test: 1 from the pool, 2 with sample a, 3 with the copy
// b, 4 with from_b, and 3 again once a drops it.
TEST(MediaSample, HoldsItsBufferAndCopyToReproducesEverything) {
  Ref<IMediaAllocator> alloc;
  alloc.p = committed_allocator(1, 64, 16);
  Ref<IMediaBuffer> buffer;
  ASSERT_EQ(alloc->GetBuffer(buffer.out(), false), MEDIA_S_OK);
  Ref<IMediaSample> a;
  ASSERT_EQ(CreateMediaSample(a.out(), buffer.p), MEDIA_S_OK);
  EXPECT_EQ(refs(buffer.p), 2u);
  a->SetUint32(kKvlWidth, 1440);
  a->SetUint64(kSampleTime, 12345);
  a->SetDouble(kKeyA, 0.5);
  a->SetGuid(kKeyB, kKeyA);
  a->SetString(kKeyA, "pcr");
  uint8_t blob[2] = {1, 2};
  a->SetBlob(kKeyA, blob, 2);
  // Only the address is stored, so blob must outlive its use through the samples; the copy is
  // expected to hold the same address.
  a->SetPointer(kKeyB, &blob);

  Ref<IMediaSample> b;
  CreateMediaSample(b.out(), nullptr);
  EXPECT_EQ(a->CopyTo(b.p), MEDIA_S_OK);
  EXPECT_EQ(refs(buffer.p), 3u);  // the copy took a reference
  // GetBuffer hands out a counted reference, hence the Ref.
  Ref<IMediaBuffer> from_b;
  ASSERT_EQ(b->GetBuffer(from_b.out()), MEDIA_S_OK);
  EXPECT_EQ(from_b.p, buffer.p);
  uint32_t w = 0;
  b->GetUint32(kKvlWidth, &w);
  EXPECT_EQ(w, 1440u);
  char text[8];
  uint32_t len = 0;
  EXPECT_EQ(b->GetString(kKeyA, text, sizeof text, &len), MEDIA_S_OK);
  EXPECT_STREQ(text, "pcr");
  uint32_t size = 0;
  EXPECT_EQ(b->GetBlobSize(kKeyA, &size), MEDIA_S_OK);
  void* p = nullptr;
  b->GetPointer(kKeyB, &p);
  EXPECT_EQ(p, &blob);
  GUID g{};
  b->GetGuid(kKeyB, &g);
  EXPECT_EQ(g, kKeyA);
  Ref<IMediaSample> empty;
  CreateMediaSample(empty.out(), nullptr);
  empty->SetBuffer(nullptr);
  // Starts out non-null, so the null seen below must have been written by GetBaseObject.
  IBaseObject* stored = &*buffer.p;
  EXPECT_EQ(empty->GetBaseObject(kMediaBuffer, &stored), MEDIA_S_OK);
  EXPECT_EQ(stored, nullptr);  // a stored null comes back as null
  EXPECT_EQ(a->CopyTo(nullptr), MEDIA_E_INVALID_ARGUMENT);
  // Replacing the buffer drops the sample's reference.
  a->SetBuffer(nullptr);
  EXPECT_EQ(refs(buffer.p), 3u);  // b and from_b and buffer
}

// The memory is on the stack and there is no allocator, so the buffer must neither free nor resize
// it.
TEST(MediaBuffer, LockLengthAndForeignMemory) {
  unsigned char memory[32];
  Ref<IMediaBuffer> b;
  ASSERT_EQ(CreateMediaBuffer(b.out(), memory, sizeof memory, nullptr), MEDIA_S_OK);
  unsigned char* data = nullptr;
  // cur starts at 1 so that the 0 read later shows that Lock wrote it.
  unsigned long max = 0, cur = 1;
  // A refused Lock must not leave the buffer locked, which the failing Unlock on the next line
  // confirms.
  EXPECT_EQ(b->Lock(&data, &max, nullptr), MEDIA_E_INVALID_ARGUMENT);
  EXPECT_EQ(b->Unlock(), MEDIA_E_WRONG_STATE);
  ASSERT_EQ(b->Lock(&data, &max, &cur), MEDIA_S_OK);
  EXPECT_EQ(data, memory);
  EXPECT_EQ(max, 32u);
  EXPECT_EQ(cur, 0u);
  EXPECT_EQ(b->Lock(&data, &max, &cur), MEDIA_E_WRONG_STATE);
  EXPECT_EQ(b->Unlock(), MEDIA_S_OK);
  // The limit is inclusive: 32 is the whole block and 33 is one too many.
  EXPECT_EQ(b->SetCurrentLength(33), MEDIA_E_INVALID_ARGUMENT);
  EXPECT_EQ(b->SetCurrentLength(32), MEDIA_S_OK);
  b->GetCurrentLength(&cur);
  EXPECT_EQ(cur, 32u);
  EXPECT_EQ(b->Resize(64), MEDIA_E_NO_ALLOCATOR);
  void* out = nullptr;
  EXPECT_EQ(b->QueryInterface(IID_IAttributes, &out), MEDIA_E_NOT_FOUND);
}

// Walks one pool through its states: uncommitted without properties, committed, all blocks out,
// all back, decommitted and committed again with other properties.
TEST(MediaAllocator, StatesAndProperties) {
  Ref<IMediaAllocator> a;
  ASSERT_EQ(CreateMediaAllocator(a.out(), "a name longer than twenty characters"), MEDIA_S_OK);
  // The name field has 21 bytes, which leaves 20 characters and the terminator.
  EXPECT_STREQ(static_cast<MediaAllocator*>(a.p)->Name(), "a name longer than t");
  IMediaBuffer* buffer = nullptr;
  EXPECT_EQ(a->GetBuffer(&buffer, false), MEDIA_E_WRONG_STATE);
  EXPECT_EQ(a->Decommit(), MEDIA_E_WRONG_STATE);
  // No properties have been set yet, so count, size and alignment are all 0.
  EXPECT_EQ(a->Commit(), MEDIA_E_PROPERTIES);
  a->SetProperties(2, 100, 0);
  EXPECT_EQ(a->Commit(), MEDIA_E_PROPERTIES);  // alignment 0
  a->SetProperties(2, 100, 32);
  ASSERT_EQ(a->Commit(), MEDIA_S_OK);
  EXPECT_EQ(a->Commit(), MEDIA_E_WRONG_STATE);
  EXPECT_EQ(a->SetProperties(3, 100, 32), MEDIA_E_WRONG_STATE);
  unsigned long c = 0, s = 0, al = 0;
  a->GetProperties(&c, &s, &al);
  // The sum is 134; the refused SetProperties with count 3 would have made it 135.
  EXPECT_EQ(c + s + al, 2u + 100u + 32u);
  EXPECT_EQ(a->GetProperties(&c, nullptr, &al), MEDIA_E_INVALID_ARGUMENT);
  void* out = nullptr;
  EXPECT_EQ(a->QueryInterface(IID_IMediaAllocators, &out), MEDIA_S_OK);
  // Drops the reference QueryInterface added, so that the Ref's own release is the last one.
  static_cast<IMediaAllocator*>(out)->Release();
  EXPECT_EQ(a->QueryInterface(IID_IMediaBuffer, &out), MEDIA_E_NOT_FOUND);
  // The refused call takes no block: both blocks are still there for the next two calls.
  EXPECT_EQ(a->GetBuffer(nullptr, false), MEDIA_E_INVALID_ARGUMENT);

  IMediaBuffer *one = nullptr, *two = nullptr, *three = nullptr;
  ASSERT_EQ(a->GetBuffer(&one, false), MEDIA_S_OK);
  ASSERT_EQ(a->GetBuffer(&two, false), MEDIA_S_OK);
  // Must not wait: this thread holds both buffers, so no block could ever come back.
  EXPECT_EQ(a->GetBuffer(&three, false), MEDIA_E_NOT_FOUND);
  unsigned char* data = nullptr;
  unsigned long max = 0, cur = 0;
  one->Lock(&data, &max, &cur);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 32, 0u);
  EXPECT_EQ(max, 100u);
  one->Unlock();
  EXPECT_EQ(a->Decommit(), MEDIA_E_PROPERTIES);  // a buffer is out
  // Blocks come back in release order and are handed out oldest first.
  two->Lock(&data, &max, &cur);
  // Remembered because the buffer object is gone after its Release, while the block lives on in
  // the pool.
  unsigned char* two_block = data;
  two->Unlock();
  EXPECT_EQ(two->Release(), 0u);
  EXPECT_EQ(one->Release(), 0u);
  // two was released first, so its block is at the front of the list and one's is behind it.
  ASSERT_EQ(a->GetBuffer(&three, false), MEDIA_S_OK);
  three->Lock(&data, &max, &cur);
  EXPECT_EQ(data, two_block);
  three->Unlock();
  three->Release();
  EXPECT_EQ(a->Decommit(), MEDIA_S_OK);
  // Decommit has freed the old blocks, so the properties may change again.
  EXPECT_EQ(a->SetProperties(1, 10, 4), MEDIA_S_OK);
  // The pool is left committed on purpose of the last release: its destructor frees the block
  // without a Decommit.
  EXPECT_EQ(a->Commit(), MEDIA_S_OK);
}

// With a single block in the pool, the second GetBuffer can succeed only if the first buffer's
// block really came back.
TEST(MediaAllocator, ReleasingALockedBufferStillReturnsItsBlock) {
  Ref<IMediaAllocator> a;
  a.p = committed_allocator(1, 188, 8);
  IMediaBuffer* b = nullptr;
  ASSERT_EQ(a->GetBuffer(&b, false), MEDIA_S_OK);
  unsigned char* data = nullptr;
  unsigned long max = 0, cur = 0;
  ASSERT_EQ(b->Lock(&data, &max, &cur), MEDIA_S_OK);
  b->Release();  // still locked
  IMediaBuffer* again = nullptr;
  ASSERT_EQ(a->GetBuffer(&again, false), MEDIA_S_OK);
  unsigned char* data2 = nullptr;
  // The lock flag belongs to the buffer object, not to the block, so the earlier lock is not
  // carried over.
  EXPECT_EQ(again->Lock(&data2, &max, &cur), MEDIA_S_OK);  // a fresh, unlocked buffer
  EXPECT_EQ(data2, data);
  again->Release();
  EXPECT_EQ(a->Decommit(), MEDIA_S_OK);
}

// A block listed twice would be handed to two buffers at once, so ReleaseBuffer must refuse the
// repeat.
TEST(MediaAllocator, ReleaseBufferRefusesForeignAndRepeatedBlocks) {
  Ref<IMediaAllocator> a;
  a.p = committed_allocator(1, 16, 4);
  unsigned char memory[16];
  Ref<IMediaBuffer> foreign;
  CreateMediaBuffer(foreign.out(), memory, sizeof memory, nullptr);
  // The address of memory is not among the pool's blocks, so the lookup fails.
  EXPECT_EQ(a->ReleaseBuffer(foreign.p), MEDIA_E_INVALID_ARGUMENT);
  EXPECT_EQ(a->ReleaseBuffer(nullptr), MEDIA_E_INVALID_ARGUMENT);
  IMediaBuffer* b = nullptr;
  a->GetBuffer(&b, false);
  // Gives the block back by hand while b itself stays alive and still points to it.
  EXPECT_EQ(a->ReleaseBuffer(b), MEDIA_S_OK);
  EXPECT_EQ(a->ReleaseBuffer(b), MEDIA_E_INVALID_ARGUMENT);  // the block is back already
  b->Release();  // its own hand-back is refused the same way: listed once only
  IMediaBuffer* x = nullptr;
  IMediaBuffer* y = nullptr;
  EXPECT_EQ(a->GetBuffer(&x, false), MEDIA_S_OK);
  // One block, one buffer: a second listing would have made this call succeed with the block x
  // already holds.
  EXPECT_EQ(a->GetBuffer(&y, false), MEDIA_E_NOT_FOUND);
  x->Release();
}

// A pool whose owner lets go of it while a sample still holds one of its buffers (a thread
// releasing its last sample after the pool's owner was torn down) lives on, blocks and all, until
// that buffer comes back.
TEST(MediaAllocator, APoolLivesUntilItsLastBufferComesBack) {
  // A raw pointer instead of a Ref, because the owner's reference is released in the middle of the
  // test.
  IMediaAllocator* a = committed_allocator(2, 188, 8);
  IMediaBuffer* b = nullptr;
  ASSERT_EQ(a->GetBuffer(&b, false), MEDIA_S_OK);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(CreateMediaSample(&sample, b), MEDIA_S_OK);
  // The sample now holds the only reference to the buffer, so b stays usable just until the sample
  // is released.
  b->Release();
  EXPECT_EQ(refs(a), 2u);  // the owner's and the buffer's
  unsigned char* data = nullptr;
  unsigned long max = 0, cur = 0;
  ASSERT_EQ(b->Lock(&data, &max, &cur), MEDIA_S_OK);
  std::memset(data, 0x47, max);
  b->Unlock();
  EXPECT_EQ(a->Decommit(), MEDIA_E_PROPERTIES);  // a buffer is out: the blocks stay
  // One reference remains, the one the buffer took when it was created.
  EXPECT_EQ(a->Release(), 1u);                   // the owner lets go
  ASSERT_EQ(b->Lock(&data, &max, &cur), MEDIA_S_OK);
  EXPECT_EQ(data[max - 1], 0x47);  // the block is still the buffer's
  b->Unlock();
  // The release runs down the chain: the sample drops the buffer, the buffer returns its block and
  // then its reference, and the pool's count reaches 0. Neither a nor b may be used after this.
  EXPECT_EQ(sample->Release(), 0u);  // hands the block back, then the pool goes
}

// Covers both outcomes of a resize, the block that is kept and the block that is replaced, as well
// as the refused arguments.
TEST(MediaAllocator, ResizeKeepsDataAndAlignment) {
  Ref<IMediaAllocator> a;
  a.p = committed_allocator(2, 8, 16);
  IMediaBuffer* b = nullptr;
  a->GetBuffer(&b, false);
  unsigned char* data = nullptr;
  unsigned long max = 0, cur = 0;
  b->Lock(&data, &max, &cur);
  // Fills all 8 bytes of the block, so the comparison after growing covers the complete old
  // contents.
  std::memcpy(data, "abcdefgh", 8);
  EXPECT_EQ(b->Resize(100), MEDIA_E_WRONG_STATE);  // locked
  b->Unlock();
  unsigned char* old_block = data;
  EXPECT_EQ(b->Resize(4), MEDIA_S_OK);  // already large enough: same block
  b->Lock(&data, &max, &cur);
  EXPECT_EQ(data, old_block);
  b->Unlock();
  // The block moves: 100 bytes exceed the recorded 8, so the data is copied and the old block
  // freed. data is stale until the next Lock.
  EXPECT_EQ(b->Resize(100), MEDIA_S_OK);
  b->Lock(&data, &max, &cur);
  EXPECT_EQ(max, 100u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
  EXPECT_EQ(std::memcmp(data, "abcdefgh", 8), 0);
  b->Unlock();
  unsigned char* out = nullptr;
  EXPECT_EQ(a->Resize(nullptr, &out, 10), MEDIA_E_INVALID_ARGUMENT);
  // data is a valid block of this pool here, so the zero length alone causes the refusal.
  EXPECT_EQ(a->Resize(data, &out, 0), MEDIA_E_INVALID_ARGUMENT);
  unsigned char stranger[4];
  EXPECT_EQ(a->Resize(stranger, &out, 10), MEDIA_E_INVALID_ARGUMENT);
  b->Release();  // the resized block goes back and is freed at decommit
  // Resizing replaced one entry by another, so the pool still counts 2 blocks and both are back.
  EXPECT_EQ(a->Decommit(), MEDIA_S_OK);
}

TEST(AlignedMemory, StartKeptBeforeTheResult) {
  // Includes 3, which is not a power of two, and 1, where the result lies exactly 8 bytes in.
  for (size_t alignment : {1, 2, 3, 8, 16, 64, 4096}) {
    auto* p = static_cast<unsigned char*>(_aligned_malloc(100, alignment));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
    void* start = nullptr;
    std::memcpy(&start, p - 8, sizeof start);
    const auto offset = p - static_cast<unsigned char*>(start);
    EXPECT_GE(offset, 8);
    // The bound is the padding added to the size: for alignment 4096, at most 4103 bytes lie
    // before the result.
    EXPECT_LE(static_cast<size_t>(offset), 7 + alignment);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(p[i], 0);  // zero-filled
    _aligned_free(p);
  }
  _aligned_free(nullptr);
  // Adding the 23 bytes of padding would wrap around to a request for just 20 bytes, so the size
  // is refused before allocating.
  EXPECT_EQ(_aligned_malloc(SIZE_MAX - 2, 16), nullptr);
}

}  // namespace
