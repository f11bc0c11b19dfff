/*
 * Tests field operations: merging each kind over each previous kind, applying an operation to a
 * current value, the relation checks, JSON encoding and decoding, and the decoder registry.
 * Outcome turns a BKInternalInconsistencyException into "E:" plus its message and a
 * BKInvalidArgumentException into "IA:" plus its message. A table cell can therefore hold either a
 * merged description or the expected error. The registry test replaces a default decoder and
 * restores the defaults at the end, and later decoding relies on that.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "backend/BKObject.hpp"
#include "backend/BKRelation.hpp"
#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKFieldOperations.hpp"
#include "backend/internal/BKInternalUtils.hpp"

namespace humvolt {
namespace {

using Op = BKFieldOperation::Ptr;
using MakeOp = std::function<Op()>;

BKValue List(std::initializer_list<BKValue> items) { return BKValue::makeList(items); }

// An object with a class name and id but no data, for operations that need objects with ids.
std::shared_ptr<BKObject> Saved(const std::string& className, const std::string& id) {
  return BKObject::objectWithoutDataWithClassNameObjectId(className, id);
}

// Encodes before serializing, so objects appear in their Pointer JSON form.
std::string JSON(const BKValue& value) {
  return BKInternalUtils::serializeToJSON(BKInternalUtils::encodeObject(value, true, true));
}

// What merging or applying gave: the merged operation's description, or
// "E:" and the exception's message.
template <class F>
std::string Outcome(F&& run) {
  try {
    return run();
  } catch (const BKInternalInconsistencyException& e) {
    return std::string("E:") + e.what();
  } catch (const BKInvalidArgumentException& e) {
    return std::string("IA:") + e.what();
  }
}

// Messages shared by several expectations, with the prefix Outcome gives them.
const std::string kInvalid = "E:Operation is invalid after previous operation.";
const std::string kNonNumber = "E:You cannot increment a non-number.";
const std::string kNonArray = "E:You can't add an item to a non-array.";

TEST(FieldOperationTest, EveryOperationMergesWithEveryPreviousOneAsTheTableSays) {
  // Each previous operation is built afresh for every cell, because a merge changes the operation
  // it is called on, and one cell's merge must not affect another.
  const std::vector<std::pair<std::string, MakeOp>> previous = {
      {"none", [] { return Op(); }},
      {"set(5)", [] { return BKSetOperation::setWithValue(5); }},
      {"set(\"s\")", [] { return BKSetOperation::setWithValue("s"); }},
      {"set([1])", [] { return BKSetOperation::setWithValue(List({1})); }},
      {"delete", [] { return BKDeleteOperation::sharedInstance(); }},
      {"increment(2)", [] { return BKIncrementOperation::incrementWithAmount(2); }},
      {"add([1])", [] { return BKAddOperation::addWithObjects({1}); }},
      {"addUnique([1])", [] { return BKAddUniqueOperation::addUniqueWithObjects({1}); }},
      {"remove([1])", [] { return BKRemoveOperation::removeWithObjects({1}); }},
      {"relation(-r1)",
       [] { return BKRelationOperation::removeRelationToObjects({Saved("B", "r1")}); }},
  };
  struct Row {
    std::string name;
    MakeOp make;
    std::vector<std::string> expected;  // one per previous operation, in order
  };
  // Set and delete replace anything before them. Increment folds into a numeric set: after set(5)
  // increment(3) gives set to 8, after increment(2) it gives increment by 5, and after delete it
  // gives set to 3. Add and remove after set([1]) give set to [1,2] and set to []. Remove after
  // remove(1) concatenates its objects to [1,1].
  const std::vector<Row> rows = {
      {"set(\"x\")", [] { return BKSetOperation::setWithValue("x"); },
       std::vector<std::string>(10, "set to \"x\"")},
      {"delete", [] { return BKDeleteOperation::sharedInstance(); },
       std::vector<std::string>(10, "delete")},
      {"increment(3)",
       [] { return BKIncrementOperation::incrementWithAmount(3); },
       {"increment by 3", "set to 8", kNonNumber, kNonNumber, "set to 3", "increment by 5",
        kInvalid, kInvalid, kInvalid, kInvalid}},
      {"add([2])",
       [] { return BKAddOperation::addWithObjects({2}); },
       {"add [2]", kNonArray, kNonArray, "set to [1,2]", "set to [2]", kInvalid, "add [1,2]",
        kInvalid, kInvalid, kInvalid}},
      {"addUnique([2,2])",
       [] {
         // Duplicates passed to addUnique collapse, so the description shows [2].
         return BKAddUniqueOperation::addUniqueWithObjects({2, 2});
       },
       {"addToSet [2]", kNonArray, kNonArray, "set to [1,2]", "set to [2]", kInvalid, kInvalid,
        "addToSet [1,2]", kInvalid, kInvalid}},
      {"remove([1])",
       [] { return BKRemoveOperation::removeWithObjects({1}); },
       {"remove [1]", kNonArray, kNonArray, "set to []",
        "E:You can't remove items from a deleted array.", kInvalid, kInvalid, kInvalid,
        "remove [1,1]", kInvalid}},
      {"relation(+r1)",
       [] { return BKRelationOperation::addRelationToObjects({Saved("B", "r1")}); },
       {"BKRelationOperation<B> add:(r1) remove:()", kInvalid, kInvalid, kInvalid,
        "E:You can't modify a relation after deleting it.", kInvalid, kInvalid, kInvalid, kInvalid,
        "BKRelationOperation<B> add:(r1) remove:()"}},
  };
  for (const Row& row : rows) {
    // The size check stops a short row from silently skipping comparisons.
    ASSERT_EQ(row.expected.size(), previous.size()) << row.name;
    for (size_t i = 0; i < previous.size(); ++i) {
      std::string got = Outcome(
          [&] { return row.make()->mergeWithPrevious(previous[i].second())->description(); });
      EXPECT_EQ(got, row.expected[i]) << row.name << " after " << previous[i].first;
    }
  }
}

TEST(FieldOperationTest, RelationMergesKeepTheLaterOfOppositeChangesAndCheckTheClass) {
  auto first = BKRelationOperation::addRelationToObjects({Saved("B", "a"), Saved("B", "b")});
  auto second = BKRelationOperation::removeRelationToObjects({Saved("B", "b"), Saved("B", "c")});
  // Adding a and b and then removing b and c leaves a added and b, c removed: for b, the later
  // change wins.
  EXPECT_EQ(second->mergeWithPrevious(first)->description(),
            "BKRelationOperation<B> add:(a) remove:(b, c)");
  auto other = BKRelationOperation::addRelationToObjects({Saved("C", "z")});
  // Merging relation operations with different target classes is refused, with both classes named.
  EXPECT_EQ(Outcome([&] { return other->mergeWithPrevious(first)->description(); }),
            "IA:Related object object must be of class B, but C was passed in");
  EXPECT_EQ(Outcome([&] {
              // A list of objects of mixed classes is refused when the operation is built.
              BKRelationOperation::addRelationToObjects({Saved("B", "a"), Saved("C", "b")});
              return std::string("built");
            }),
            "IA:All objects in a relation must be of the same class.");
  EXPECT_EQ(
      Outcome([&] {
        // An object with no id cannot be part of a relation.
        BKRelationOperation::addRelationToObjects({BKValue(BKObject::objectWithClassName("B"))});
        return std::string("built");
      }),
      "IA:All objects in a relation must have object ids.");
}

TEST(FieldOperationTest, ApplyingToTheCurrentValue) {
  auto savedA = Saved("B", "a");
  // A second instance with the same class and id, for checking that add-unique and remove match by
  // id, not by instance.
  auto otherInstanceOfA = Saved("B", "a");
  struct Case {
    std::string name;
    Op operation;
    BKValue current;
    std::string expected;  // JSON of the new value, "null" for a removed key, or "E:..."
  };
  // The type of an increment's result follows the amount: 1.5 plus the integer 2 gives 3, while 1
  // plus 0.5 gives 1.5. A missing value counts as zero for increment, and add on a missing value
  // yields just the added objects.
  const std::vector<Case> cases = {
      {"set", BKSetOperation::setWithValue(7), List({1}), "7"},
      {"delete", BKDeleteOperation::sharedInstance(), 3, "null"},
      {"increment missing", BKIncrementOperation::incrementWithAmount(1), BKValue(), "1"},
      {"increment keeps the amount's type", BKIncrementOperation::incrementWithAmount(2), 1.5, "3"},
      {"increment by a double", BKIncrementOperation::incrementWithAmount(0.5), 1, "1.5"},
      {"increment text", BKIncrementOperation::incrementWithAmount(2), "x", kNonNumber},
      {"add missing", BKAddOperation::addWithObjects({1, 2}), BKValue(), "[1,2]"},
      {"add list", BKAddOperation::addWithObjects({2}), List({1, 2}), "[1,2,2]"},
      {"add text", BKAddOperation::addWithObjects({2}), "x", kInvalid},
      {"addUnique list", BKAddUniqueOperation::addUniqueWithObjects({2, 3}), List({1, 2}),
       "[1,2,3]"},
      {"addUnique replaces same id",
       BKAddUniqueOperation::addUniqueWithObjects({BKValue(otherInstanceOfA)}),
       List({1, BKValue(savedA)}), R"([1,{"__type":"Pointer","className":"B","objectId":"a"}])"},
      {"remove missing", BKRemoveOperation::removeWithObjects({1}), BKValue(), "[1]"},
      {"remove list", BKRemoveOperation::removeWithObjects({1}), List({1, 2, 1}), "[2]"},
      {"remove same id", BKRemoveOperation::removeWithObjects({BKValue(otherInstanceOfA)}),
       List({BKValue(savedA), 2}), "[2]"},
      {"remove number", BKRemoveOperation::removeWithObjects({1}), 4, kInvalid},
      {"relation on list", BKRelationOperation::addRelationToObjects({BKValue(savedA)}), List({1}),
       kInvalid},
  };
  for (const Case& c : cases) {
    std::string got = Outcome([&] {
      // Applied with key "k" and no parent object. A null result stands for the key being removed.
      BKValue value = c.operation->applyToValue(c.current, "k", nullptr);
      return value.isNull() ? std::string("null") : JSON(value);
    });
    EXPECT_EQ(got, c.expected) << c.name;
  }
  // The replacing element is the operation's own instance.
  BKValue replaced = BKAddUniqueOperation::addUniqueWithObjects({BKValue(otherInstanceOfA)})
                         ->applyToValue(List({BKValue(savedA)}), "k", nullptr);
  EXPECT_EQ((*replaced.list())[0].object(), otherInstanceOfA);
}

TEST(FieldOperationTest, RelationAppliedGivesARelationOfTheTargetClass) {
  auto object = BKObject::objectWithClassName("A");
  auto operation = BKRelationOperation::addRelationToObjects({BKValue(Saved("B", "x"))});
  // Applied to an empty value, the operation creates a new relation bound to this parent and key,
  // with the target class of its objects.
  BKValue relation = operation->applyToValue(BKValue(), "friends", object);
  ASSERT_TRUE(relation.isRelation());
  EXPECT_EQ(relation.relation()->targetClass(), "B");
  EXPECT_EQ(relation.relation()->parent(), object);
  EXPECT_EQ(relation.relation()->key(), "friends");

  BKValue untyped(BKRelation::relationWithTargetClass(std::nullopt));
  // A relation with no target class is updated in place: the same value comes back and now reports
  // class B.
  EXPECT_EQ(operation->applyToValue(untyped, "friends", object), untyped);
  EXPECT_EQ(untyped.relation()->targetClass(), "B");
  BKValue ofC(BKRelation::relationWithTargetClass("C"));
  // A relation of another class refuses the operation.
  EXPECT_EQ(Outcome([&] { return JSON(operation->applyToValue(ofC, "friends", object)); }),
            "IA:Related object object must be of class C, but B was passed in");
}

TEST(FieldOperationTest, EncodingsAndDecodingsRoundTrip) {
  auto pointerB = R"({"__type":"Pointer","className":"B","objectId":"r1"})";
  auto pointerB2 = R"({"__type":"Pointer","className":"B","objectId":"r2"})";
  struct Case {
    Op operation;
    std::string json;
  };
  const std::vector<Case> cases = {
      {BKSetOperation::setWithValue(List({1, "a"})), R"([1,"a"])"},
      {BKDeleteOperation::sharedInstance(), R"({"__op":"Delete"})"},
      {BKIncrementOperation::incrementWithAmount(3), R"({"__op":"Increment","amount":3})"},
      {BKAddOperation::addWithObjects({1}), R"({"__op":"Add","objects":[1]})"},
      {BKAddUniqueOperation::addUniqueWithObjects({"a"}),
       R"({"__op":"AddUnique","objects":["a"]})"},
      {BKRemoveOperation::removeWithObjects({BKValue(Saved("B", "r1"))}),
       std::string(R"({"__op":"Remove","objects":[)") + pointerB + "]}"},
      {BKRelationOperation::addRelationToObjects({BKValue(Saved("B", "r1"))}),
       std::string(R"({"__op":"AddRelation","objects":[)") + pointerB + "]}"},
      {BKRelationOperation::removeRelationToObjects({BKValue(Saved("B", "r1"))}),
       std::string(R"({"__op":"RemoveRelation","objects":[)") + pointerB + "]}"},
  };
  for (const Case& c : cases) {
    std::string json =
        BKInternalUtils::serializeToJSON(c.operation->encodeAllowUnsavedChildren(true, true));
    EXPECT_EQ(json, c.json);
    // A set encodes as the bare value with no "__op", so only the other kinds are decoded back.
    if (c.operation->kind() == BKFieldOperation::Kind::kSet) continue;
    Op decoded = BKFieldOperation::decode(*BKInternalUtils::parseJSON(json).map());
    EXPECT_EQ(BKInternalUtils::serializeToJSON(decoded->encodeAllowUnsavedChildren(true, true)),
              c.json);
  }
  // Both adds and removes: a batch, the adds first; decoding folds it back.
  auto both = BKRelationOperation::addRelationToObjects({BKValue(Saved("B", "r1"))});
  // mergeWithPrevious changes both in place. Its return value is not needed here.
  both->mergeWithPrevious(
      BKRelationOperation::removeRelationToObjects({BKValue(Saved("B", "r2"))}));
  std::string batch =
      BKInternalUtils::serializeToJSON(both->encodeAllowUnsavedChildren(true, true));
  EXPECT_EQ(batch, std::string(R"({"__op":"Batch","ops":[{"__op":"AddRelation","objects":[)") +
                       pointerB + R"(]},{"__op":"RemoveRelation","objects":[)" + pointerB2 +
                       "]}]}");
  EXPECT_EQ(BKFieldOperation::decode(*BKInternalUtils::parseJSON(batch).map())->description(),
            "BKRelationOperation<B> add:(r1) remove:(r2)");
  // Decoding Delete returns the shared instance itself.
  EXPECT_EQ(BKFieldOperation::decode(*BKInternalUtils::parseJSON(R"({"__op":"Delete"})").map()),
            BKDeleteOperation::sharedInstance());

  EXPECT_EQ(Outcome([] {
              // A relation operation built with no objects refuses to encode.
              return std::string("x") + JSON(BKValue(std::make_shared<BKRelationOperation>()));
            }),
            "E:A BKRelationOperation was created without any data.");
  EXPECT_EQ(
      Outcome([] {
        // An unknown "__op" name is refused, with the name in the message.
        BKFieldOperation::decode(*BKInternalUtils::parseJSON(R"({"__op":"Frobnicate"})").map());
        return std::string();
      }),
      "E:Unable to decode operation of type Frobnicate.");
  EXPECT_EQ(Outcome([] {
              // A set operation cannot be built with a null value.
              BKSetOperation::setWithValue(BKValue());
              return std::string();
            }),
            "E:Cannot set a nil value in a BKObject.");
}

TEST(FieldOperationTest, RegisteredDecodersReplaceTheDefaultsUntilRestored) {
  // The registered decoder replaces the one for "Delete". registerDefaultDecoders then restores
  // it, so later decoding of Delete is normal again.
  BKFieldOperation::registerDecoder(
      "Delete", [](const BKMap&) -> Op { return BKSetOperation::setWithValue("custom"); });
  BKMap deleteMap{{"__op", "Delete"}};
  EXPECT_EQ(BKFieldOperation::decode(deleteMap)->description(), "set to \"custom\"");
  BKFieldOperation::registerDefaultDecoders();
  EXPECT_EQ(BKFieldOperation::decode(deleteMap)->description(), "delete");
}

TEST(FieldOperationTest, IncrementKeepsTheAmountsType) {
  // The amount keeps its unsigned char type, so 255 + 1 = 256 wraps to 0 in the merged increment.
  auto merged = BKIncrementOperation::incrementWithAmount(static_cast<unsigned char>(255))
                    ->mergeWithPrevious(BKIncrementOperation::incrementWithAmount(1));
  EXPECT_EQ(merged->description(), "increment by 0");
}

}  // namespace
}  // namespace humvolt
