/*
 * Pins down how Value behaves as a tagged union. One test builds a value of each kind and checks
 * that the matching accessor alone answers, one checks that equality looks at kind and contents,
 * and one reads objects and nested members back. The tests share no state.
 */
#include "platform/foundation/value.h"

#include <gtest/gtest.h>

namespace zeph::foundation {
namespace {

TEST(Value, KindsAndAccessors) {
  struct Case {
    Value v;
    Value::Kind kind;
  } cases[] = {
      {Value(), Value::Kind::Null},
      {Value(true), Value::Kind::Bool},
      {Value(int64_t{1} << 40), Value::Kind::Integer},
      {Value(size_t{7}), Value::Kind::Integer},
      {Value(2.5), Value::Kind::Double},
      {Value(0.1f), Value::Kind::Double},
      {Value("s"), Value::Kind::String},
      {Value(Data{1, 2}), Value::Kind::Data},
      {Value(Date{12.5}), Value::Kind::Date},
      {Value(Array{1, "a"}), Value::Kind::Array},
      {Value(Dictionary{{"k", 1}}), Value::Kind::Dictionary},
      {Value::fromObject(std::make_shared<int>(3)), Value::Kind::Object},
  };
  for (const auto& c : cases) {
    // Building the trace runs debugString() for each kind, so its formatting branches are
    // exercised here too.
    SCOPED_TRACE(c.v.debugString());
    EXPECT_EQ(c.v.kind(), c.kind);
    // Exactly one accessor answers.
    int answers =
        (c.v.asBool() != nullptr) + (c.v.asInteger() != nullptr) + (c.v.asDouble() != nullptr) +
        (c.v.asString() != nullptr) + (c.v.asData() != nullptr) + (c.v.asDate() != nullptr) +
        (c.v.asArray() != nullptr) + (c.v.asDictionary() != nullptr) + (c.v.asObject() != nullptr);
    EXPECT_EQ(answers, c.kind == Value::Kind::Null ? 0 : 1);
    EXPECT_EQ(c.v, c.v);
  }
}

TEST(Value, EqualityComparesKindAndContents) {
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_NE(Value(1), Value(true));
  EXPECT_NE(Value("1"), Value(1));
  EXPECT_EQ(Value(Data{1, 2}), Value(Data{1, 2}));
  EXPECT_NE(Value(Data{1, 2}), Value(Data{1, 3}));
  // The two trees are allocated separately, so this holds only if equality descends into the
  // contents instead of comparing the shared pointers.
  EXPECT_EQ(Value(Array{1, Dictionary{{"a", Data{}}}}), Value(Array{1, Dictionary{{"a", Data{}}}}));
  EXPECT_NE(Value(Dictionary{{"a", 1}}), Value(Dictionary{{"a", 2}}));
  auto p = std::make_shared<int>(1);
  EXPECT_EQ(Value::fromObject(p), Value::fromObject(p));
  // Both objects hold 1, yet they differ because objects compare by address.
  EXPECT_NE(Value::fromObject(p), Value::fromObject(std::make_shared<int>(1)));
}

TEST(Value, ObjectsAndSubscripts) {
  auto p = std::make_shared<std::string>("x");
  Value v = Value::fromObject(p);
  EXPECT_EQ(v.object<std::string>(), p);
  EXPECT_EQ(v.object<int>(), nullptr);

  Value d = Dictionary{{"a", Array{10, 20}}};
  EXPECT_EQ(d["a"][1], Value(20));
  EXPECT_TRUE(d["b"].isNull());
  // Index 2 is one past the end of a two-element array, the first index that must answer null.
  EXPECT_TRUE(d["a"][2].isNull());
  EXPECT_TRUE(Value(3)["a"].isNull());
}

}  // namespace
}  // namespace zeph::foundation
