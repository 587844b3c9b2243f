// Owning containers and the keyed notification center. Ownership (what is deleted
// when) is checked by counting live elements; the sanitizer build adds leak and
// use-after-free checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CUContainerFactory.h"
#include "CUNotificationCenter.h"

namespace tessel_base_internal {
// The vector gets its storage through this pointer. It is shared by the whole process, so a test
// that swaps it has to put the old value back.
extern void* (*vector_calloc)(size_t, size_t);
}

namespace {

// An element that counts live instances; == and < compare the key.
class Item : public IUContainerContent {
 public:
  // Only this constructor raises the count, while the destructor lowers it for whatever dies, so
  // the tests hand items around by pointer and not by copy. Items on the stack count as well.
  explicit Item(int key, int tag = 0) : key_(key), tag_(tag) { ++live; }
  ~Item() override { --live; }
  bool operator==(IUContainerContent const& o) const override {
    // Content of another type casts to null and compares unequal. The same guard makes both < and
    // > false, which ByKey then reports as equal.
    auto* i = dynamic_cast<const Item*>(&o);
    return i && i->key_ == key_;
  }
  bool operator<(IUContainerContent const& o) const override {
    auto* i = dynamic_cast<const Item*>(&o);
    return i && key_ < i->key_;
  }
  bool operator>(IUContainerContent const& o) const override {
    auto* i = dynamic_cast<const Item*>(&o);
    return i && key_ > i->key_;
  }
  int key_;
  int tag_;
  static int live;
};
int Item::live = 0;

// Orders by key the way the system's default comparator does (by < and >).
class ByKey : public IUComparator {
 public:
  // Gives 1 when a comes first, 2 when b does and 0 when neither is smaller. Both pointers are
  // dereferenced, so a null element cannot be compared.
  int compare(IUContainerContent const* a, IUContainerContent const* b, void*) const override {
    if (*a < *b) return 1;
    if (*a > *b) return 2;
    return 0;
  }
};

// A new handle already stands on the first element, so the loop reads before it advances. An empty
// container gives a null handle and has to be caught before that first read. The handle stays
// valid when iteratorNext fails, and is disposed once afterwards.
template <class C>
std::vector<int> keys_forward(const C& c) {
  std::vector<int> out;
  IUIteratorHandle* h = c.createIterator();
  if (!h) return out;
  do {
    out.push_back(static_cast<Item*>(c.getIteratorObject(h))->key_);
  } while (c.iteratorNext(&h) == 0);
  c.disposeIterator(h);
  return out;
}

// The same walk from the back: the direction lies in the handle, so iteratorNext is called just as
// in keys_forward.
template <class C>
std::vector<int> keys_reverse(const C& c) {
  std::vector<int> out;
  IUIteratorHandle* h = c.createReverseIterator();
  if (!h) return out;
  do {
    out.push_back(static_cast<Item*>(c.getIteratorObject(h))->key_);
  } while (c.iteratorNext(&h) == 0);
  c.disposeIterator(h);
  return out;
}

// Teardown runs after the locals of the test body are destroyed, so containers and stack items
// declared there are gone before the count is compared with 0.
class LiveCheck : public ::testing::Test {
 protected:
  // Starting from 0 keeps a leak in one test from failing the tests after it.
  void SetUp() override { Item::live = 0; }
  void TearDown() override { EXPECT_EQ(Item::live, 0) << "elements leaked or over-deleted"; }
};

using ListTest = LiveCheck;
using VectorTest = LiveCheck;

// Runs every removal on an owning and on a non-owning list of the keys 1, 2 and 3. Either way two
// elements stay in the list, but the live count falls to 2 only when the list owns them.
TEST_F(ListTest, OwningListDeletesWhatItRemovesNonOwningNone) {
  struct Case {
    const char* name;
    std::function<void(IUList&, Item*)> remove;  // removes the element given
  };
  const Case cases[] = {
      {"removeObject by equality",
       [](IUList& l, Item*) {
         // A separate object with an equal key, so the match must come from operator==. It dies
         // when the lambda returns, before the live count is read.
         Item probe(2);
         l.removeObject(&probe);
       }},
      {"removeObjectAt", [](IUList& l, Item* i) { l.removeObjectAt(i); }},
      {"removeLastObject", [](IUList& l, Item*) { l.removeLastObject(); }},
      {"removeFirstObject", [](IUList& l, Item*) { l.removeFirstObject(); }},
  };
  for (const auto& c : cases) {
    for (bool owner : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (owner ? " owner" : " not owner"));
      std::unique_ptr<IUList> list(CUContainerFactory::createList());
      ASSERT_EQ(list->initialize(owner), 0u);
      EXPECT_EQ(list->isOwner(), owner);
      std::vector<std::unique_ptr<Item>> keep;
      // With an owning list these pointers dangle once the list has deleted the items, so after
      // the removal they are used only in the non-owning case.
      Item* items[3];
      for (int k = 1; k <= 3; ++k) {
        items[k - 1] = new Item(k);
        ASSERT_EQ(list->addObjectAtLast(items[k - 1]), 0u);
      }
      // removeObjectAt/removeObject act on key 2; first/last on 1/3.
      c.remove(*list, items[1]);
      EXPECT_EQ(list->getSize(), 2u);
      EXPECT_EQ(Item::live, owner ? 2 : 3);
      list->clearAllObjects();
      EXPECT_EQ(list->getSize(), 0u);
      EXPECT_EQ(list->getFirstObject(), nullptr);
      if (!owner) {
        for (Item* i : items) delete i;
      }
      EXPECT_EQ(Item::live, 0);
    }
  }
}

// Builds 1 to 5 out of order, then puts a 0 in front, and uses those six elements for the lookups
// and the iteration. Insertion anchors are matched by equality, whereas removeObjectAt compares
// addresses.
TEST_F(ListTest, OrderInsertionAndIteration) {
  CUList list;
  list.initialize(true);
  EXPECT_EQ(list.createIterator(), nullptr);
  EXPECT_EQ(list.createReverseIterator(), nullptr);
  // Removing from an empty list gives the same code that iteratorNext returns at the end of the
  // list.
  EXPECT_EQ(list.removeLastObject(), 0xC0060006u);
  EXPECT_EQ(list.removeFirstObject(), 0xC0060006u);

  auto* two = new Item(2);
  list.addObjectAtLast(two);  // on an empty list the same as at first
  list.addObjectAtFirst(new Item(1));
  list.addObjectAtLast(new Item(4));
  Item anchor(2);
  EXPECT_EQ(list.addObjectAt(&anchor, new Item(3)), 0u);  // behind the element equal to 2
  EXPECT_EQ(keys_forward(list), (std::vector<int>{1, 2, 3, 4}));
  // Behind the last node the new element becomes the last.
  EXPECT_EQ(list.addObjectAt(list.getLastObject(), new Item(5)), 0u);
  EXPECT_EQ(static_cast<Item*>(list.getLastObject())->key_, 5);
  EXPECT_EQ(keys_reverse(list), (std::vector<int>{5, 4, 3, 2, 1}));
  EXPECT_EQ(list.addObjectAt(nullptr, new Item(0)), 0u);  // null anchor: at first
  EXPECT_EQ(static_cast<Item*>(list.getFirstObject())->key_, 0);

  // An anchor not in the list changes nothing.
  Item stranger(42);
  // This item can live on the stack because a refused insertion does not take ownership; an owning
  // list that kept it would later delete a stack object.
  Item insert(7);
  EXPECT_EQ(list.addObjectAt(&stranger, &insert), 0xFFFFFFFFu);
  EXPECT_EQ(list.getSize(), 6u);

  EXPECT_TRUE(list.findObject(two));
  Item equal_to_three(3);
  EXPECT_TRUE(list.findObject(&equal_to_three));
  EXPECT_FALSE(list.findObject(&stranger));
  // removeObjectAt matches by identity only.
  EXPECT_EQ(list.removeObjectAt(&equal_to_three), 0u);
  EXPECT_EQ(list.getSize(), 6u);
  EXPECT_EQ(list.removeObject(&stranger), 0u);  // nothing matched is still 0
  EXPECT_EQ(list.getSize(), 6u);

  // End of iteration leaves the handle on the last element.
  IUIteratorHandle* h = list.createIterator();
  while (list.iteratorNext(&h) == 0) {
  }
  // Asking again at the end repeats the code; it neither wraps round nor clears the handle.
  EXPECT_EQ(list.iteratorNext(&h), 0xC0060006u);
  EXPECT_EQ(static_cast<Item*>(list.getIteratorObject(h))->key_, 5);
  list.disposeIterator(h);
  list.disposeIterator(nullptr);
  // A null pointer and a pointer to a null handle share one code, which differs from the end code,
  // so a caller can tell misuse from a finished walk.
  EXPECT_EQ(list.iteratorNext(nullptr), 0xC0060004u);
  IUIteratorHandle* null_handle = nullptr;
  EXPECT_EQ(list.iteratorNext(&null_handle), 0xC0060004u);
  EXPECT_EQ(list.getIteratorObject(nullptr), nullptr);
}

// The tag is the insertion position and shows whether equal keys keep their order: from 3, 1, 2,
// 1, 3, 0 the two 1s must come out with tags 1 and 3, the two 3s with 0 and 4.
TEST_F(ListTest, StableSortBothOrders) {
  CUList list;
  list.initialize(true);
  const int keys[] = {3, 1, 2, 1, 3, 0};
  for (int i = 0; i < 6; ++i) list.addObjectAtLast(new Item(keys[i], i));
  ByKey cmp;
  EXPECT_EQ(list.sort(IUComparator::Ascending, &cmp, nullptr), 0u);
  std::vector<std::pair<int, int>> got;
  for (IUIteratorHandle* h = list.createIterator(); h;) {
    auto* i = static_cast<Item*>(list.getIteratorObject(h));
    got.emplace_back(i->key_, i->tag_);
    // At the end the handle still exists, so it is disposed here and then set to null to stop the
    // loop.
    if (list.iteratorNext(&h) != 0) {
      list.disposeIterator(h);
      h = nullptr;
    }
  }
  EXPECT_EQ(got,
            (std::vector<std::pair<int, int>>{{0, 5}, {1, 1}, {1, 3}, {2, 2}, {3, 0}, {3, 4}}));
  // The input is now the ascending result. A stable sort leaves tag 0 ahead of tag 4 among the 3s,
  // while simply reversing the list would put tag 4 first.
  list.sort(IUComparator::Descending, &cmp, nullptr);
  EXPECT_EQ(keys_forward(list), (std::vector<int>{3, 3, 2, 1, 1, 0}));
  EXPECT_EQ(static_cast<Item*>(list.getFirstObject())->tag_, 0);  // equal keys kept their order
}

TEST_F(VectorTest, GrowReplaceRemoveAndOwnership) {
  std::unique_ptr<IUVector> v(CUContainerFactory::createVector());
  ASSERT_EQ(v->initialize(true, 8), 0u);
  EXPECT_EQ(v->createIterator(), nullptr);
  // The ninth element finds all 8 slots taken, so this loop covers growth; the capacity afterwards
  // is 16.
  for (int k = 0; k < 9; ++k) ASSERT_EQ(v->addObjectAtLast(new Item(k)), 0u);
  EXPECT_EQ(static_cast<CUVector*>(v.get())->getCapacity(), 16u);
  EXPECT_EQ(v->getSize(), 9u);
  EXPECT_EQ(keys_forward(*v), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(keys_reverse(*v), (std::vector<int>{8, 7, 6, 5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(v->getObject(9), nullptr);

  // Replacing deletes the old element; replacing with itself keeps it alive.
  EXPECT_EQ(v->replaceObject(new Item(40), 4), 0u);
  // Nine items were held and a tenth was created, so a count of 9 means the old element at index 4
  // was deleted.
  EXPECT_EQ(Item::live, 9);
  Item* same = static_cast<Item*>(v->getObject(4));
  EXPECT_EQ(v->replaceObject(same, 4), 0u);
  EXPECT_EQ(Item::live, 9);
  // Reading the key would touch freed memory if the vector had deleted the element before storing
  // it again.
  EXPECT_EQ(same->key_, 40);

  {
    // The inner scope ends the life of both stack items, so the live counts below cover only what
    // the vector holds.
    Item probe(40);
    EXPECT_EQ(v->findObject(&probe), 4u);
    Item absent(99);
    EXPECT_EQ(v->findObject(&absent), 0xFFFFFFFFu);
  }

  EXPECT_EQ(v->removeLastObject(), 0u);
  EXPECT_EQ(Item::live, 8);
  EXPECT_EQ(v->clearAllObjects(), 0u);
  EXPECT_EQ(Item::live, 0);
  // Unlike the list's code for this case, 6 has neither of the top two bits set, so a severity
  // test on those bits would not see it.
  EXPECT_EQ(v->removeLastObject(), 6u);
}

// Writing index 5 of an empty vector makes the size 6, with nulls at 0 to 4. It also has to grow,
// since the capacity starts at 2.
TEST_F(VectorTest, ReplaceBeyondTheEndPadsWithNull) {
  CUVector v;
  v.initialize(true, 2);
  EXPECT_EQ(v.replaceObject(new Item(5), 5), 0u);
  EXPECT_EQ(v.getSize(), 6u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(v.getObject(i), nullptr);
  EXPECT_EQ(static_cast<Item*>(v.getObject(5))->key_, 5);
  EXPECT_EQ(v.findObject(nullptr), 0u);  // a null element is found by identity
  // An owning vector refuses to drop a null last element; a non-owning one drops it.
  v.removeLastObject();
  EXPECT_EQ(v.getSize(), 5u);
  // Index 4, a padding null, is now last. Code that empties an owning vector by calling this until
  // the size is 0 would not finish here.
  EXPECT_EQ(v.removeLastObject(), 6u);
  EXPECT_EQ(v.getSize(), 5u);

  CUVector borrowed;
  borrowed.initialize(false, 1);
  Item a(1);
  borrowed.addObjectAtLast(&a);
  borrowed.addObjectAtLast(nullptr);
  EXPECT_EQ(borrowed.removeLastObject(), 0u);
  EXPECT_EQ(borrowed.removeLastObject(), 0u);
  EXPECT_EQ(borrowed.removeLastObject(), 6u);
  // On the emptied vector the first call stores the item at index 0, and the second replaces it
  // with itself.
  borrowed.replaceObject(&a, 0);
  borrowed.replaceObject(&a, 0);
  borrowed.clearAllObjects();  // deletes nothing: a lives on the stack
}

TEST_F(VectorTest, IterationEndAndSort) {
  CUVector v;
  v.initialize(true, 1);
  const int keys[] = {2, 0, 2, 1};
  for (int i = 0; i < 4; ++i) v.addObjectAtLast(new Item(keys[i], i));
  IUIteratorHandle* h = v.createIterator();
  while (v.iteratorNext(&h) == 0) {
  }
  // The list ends with 0xC0060006 instead, so code for both containers, like keys_forward, has to
  // test for 0 and not for one particular end code.
  EXPECT_EQ(v.iteratorNext(&h), 1u);  // the vector's own end code
  v.disposeIterator(h);
  ByKey cmp;
  EXPECT_EQ(v.sort(IUComparator::Ascending, &cmp, nullptr), 0u);
  EXPECT_EQ(keys_forward(v), (std::vector<int>{0, 1, 2, 2}));
  // The two elements with key 2 were inserted at positions 0 and 2, so these tags show that the
  // vector's sort is stable too.
  EXPECT_EQ(static_cast<Item*>(v.getObject(2))->tag_, 0);
  EXPECT_EQ(static_cast<Item*>(v.getObject(3))->tag_, 2);
}

void* failing_calloc(size_t, size_t) { return nullptr; }

// Results are stored first and checked only after the real allocator is back, because a failing
// ASSERT leaves the test at once and would hand the failing one to later tests.
TEST_F(VectorTest, OutOfMemoryIsAnErrorAndChangesNothing) {
  CUVector v;
  auto* saved = tessel_base_internal::vector_calloc;
  tessel_base_internal::vector_calloc = &failing_calloc;
  const uint32_t init = v.initialize(true, 4);
  tessel_base_internal::vector_calloc = saved;
  EXPECT_EQ(init, 0xC006000Au);
  EXPECT_NE(init & 0xC0000000u, 0u);  // reads as an error under the severity test too

  // The same vector can be initialised after the failed attempt. Capacity 1 with one element
  // leaves it full, so both calls below need new storage: the append for index 1, the replacement
  // for index 3.
  ASSERT_EQ(v.initialize(true, 1), 0u);
  ASSERT_EQ(v.addObjectAtLast(new Item(1)), 0u);
  tessel_base_internal::vector_calloc = &failing_calloc;
  auto* extra = new Item(2);
  const uint32_t grow = v.addObjectAtLast(extra);
  // The refused append left the item with the caller, so it can be offered a second time.
  const uint32_t pad = v.replaceObject(extra, 3);
  tessel_base_internal::vector_calloc = saved;
  EXPECT_EQ(grow, 0xC006000Au);
  EXPECT_EQ(pad, 0xC006000Au);
  EXPECT_EQ(v.getSize(), 1u);
  EXPECT_EQ(v.getCapacity(), 1u);
  delete extra;  // refused, so still the caller's
}

// ---- notification center

struct Calls {
  // Serves as the observers' context. Two instances let one function be registered twice and show
  // which registration was called.
  std::vector<std::string> log;
};

// Type 10 with value 7 is logged as "a10:7"; the leading letter tells which function ran, so the
// log also shows the call order.
void record_a(void* ctx, IUNotification* n) {
  static_cast<Calls*>(ctx)->log.push_back("a" + std::to_string(n->getType()) + ":" +
                                          std::to_string(n->getValue()));
}
void record_b(void* ctx, IUNotification* n) {
  static_cast<Calls*>(ctx)->log.push_back("b" + std::to_string(n->getType()) + ":" +
                                          std::to_string(n->getValue()));
}

// A registration is the combination of function, context and key: repeating all three adds
// nothing, while changing the context makes a new observer.
TEST(NotificationCenter, KeysOrderAndDuplicates) {
  CUNotificationCenter center;
  ASSERT_EQ(center.initialize(3, 10), 0u);  // keys 10, 11, 12
  Calls one, two;
  // 9 and 13 lie just outside the served range on either side.
  const unsigned k10 = 10, k11 = 11, k9 = 9, k13 = 13;
  EXPECT_EQ(center.addObserver(record_a, &one, k10), 0u);
  EXPECT_EQ(center.addObserver(record_b, &one, k10), 0u);
  EXPECT_EQ(center.addObserver(record_a, &one, k10), 0u);  // already registered
  EXPECT_EQ(center.addObserver(record_a, &two, k10), 0u);  // another context: another observer
  EXPECT_EQ(center.addObserver(record_a, &one, k9), 0xC0060004u);
  EXPECT_EQ(center.addObserver(record_a, &one, k13), 0xC0060004u);
  EXPECT_TRUE(center.hasObserver(record_b, &one, k10));
  EXPECT_FALSE(center.hasObserver(record_b, &one, k11));
  EXPECT_FALSE(center.hasObserver(record_b, &one, k9));

  CUNotification n(&center, 10, 7);
  EXPECT_EQ(center.postNotification(&n), 0u);
  EXPECT_EQ(one.log, (std::vector<std::string>{"a10:7", "b10:7"}));
  EXPECT_EQ(two.log, (std::vector<std::string>{"a10:7"}));
  // The poster reuses its notification with a new value.
  n.setValue(8);
  center.postNotification(&n);
  EXPECT_EQ(one.log.back(), "b10:8");
  EXPECT_EQ(n.getSender(), &center);

  // The type, 11, selects the observers; the sender plays no part, so null will do.
  CUNotification other(nullptr, 11, 1);
  EXPECT_EQ(center.postNotification(&other), 0u);  // served, no observers
  CUNotification outside(nullptr, 13, 1);
  EXPECT_EQ(center.postNotification(&outside), 0xC0060004u);
  EXPECT_EQ(center.postNotification(nullptr), 0xC0060004u);

  // Takes out this one combination only: record_b with the same context and record_a with the
  // other one still get the next post.
  EXPECT_EQ(center.removeObserver(record_a, &one, k10), 0u);
  EXPECT_EQ(center.removeObserver(record_a, &one, k10), 0u);  // none left is still 0
  EXPECT_EQ(center.removeObserver(record_a, &one, k13), 0xC0060004u);
  one.log.clear();
  two.log.clear();
  center.postNotification(&n);
  EXPECT_EQ(one.log, (std::vector<std::string>{"b10:8"}));
  EXPECT_EQ(two.log, (std::vector<std::string>{"a10:8"}));
  EXPECT_EQ(center.finalize(), 0u);
  // Once finalised the center serves no key, so type 10 now gets the code of a key out of range.
  EXPECT_EQ(center.postNotification(&n), 0xC0060004u);
  // The destructor finalises observers left registered (checked by the leak checker).
  CUNotificationCenter left;
  left.initialize(1, 0);
  const unsigned k0 = 0;
  left.addObserver(record_a, &one, k0);
}

}  // namespace
