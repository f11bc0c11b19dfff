/*
 * Tests the object model: references without data, merging of fetch and save replies, pending
 * field operations and the estimated values they produce, pointer encoding and decoding, local id
 * resolution, subclass registration, description text and use from many threads. Objects come from
 * the static factories and are checked through objectForKey, the pending operations and the JSON
 * helpers below. An object's visible value is its server data with the pending operation sets
 * applied. startSave moves the current set aside, and mergeAfterSave folds it into the server
 * data, or back under the new pending set when the reply is null.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "backend/BKObject.hpp"
#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKFieldOperations.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKLocalIdManager.hpp"

namespace humvolt {
namespace {

// Decodes reply text into a BKValue, turning pointer and object forms into BKObject values.
BKValue JSONValue(const std::string& text) { return BKInternalUtils::decodeJSON(text); }

// Both flags are true. The tests below show that a false second flag makes an unsaved object
// throw, and a false third flag rejects any object.
std::string JSON(const BKValue& value) {
  return BKInternalUtils::serializeToJSON(BKInternalUtils::encodeObject(value, true, true));
}

// Returns the what() text of the thrown exception, or a marker when nothing throws.
std::string MessageOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

// Lists each pending key with its operation's description, in the order currentOperations yields,
// which the expected strings show as alphabetical.
std::string Pending(BKObject& object) {
  std::string text;
  for (const auto& [key, operation] : object.currentOperations()) {
    text += key + ": " + operation->description() + "; ";
  }
  return text;
}

// App and OtherApp are unrelated but claim the same backend class name, so registration conflicts
// can be tested. SpecialApp takes the name from App.
class App : public BKObject {
 public:
  static std::string backendClassName() { return "Apps"; }
  App() : BKObject(backendClassName()) {}
};
class SpecialApp : public App {};
class OtherApp : public BKObject {
 public:
  static std::string backendClassName() { return "Apps"; }
  OtherApp() : BKObject(backendClassName()) {}
};

TEST(ObjectTest, ReferencesRaiseForKeysWithoutDataUntilAMergeNamesThem) {
  auto object = BKObject::objectWithoutDataWithClassNameObjectId("Apps", "a1");
  EXPECT_FALSE(object->isDataAvailable());
  EXPECT_FALSE(object->isDirty());
  // A reference made without data throws for any key until a fetch supplies data.
  EXPECT_EQ(MessageOf([&] { object->objectForKey("name"); }),
            "Key \"name\" has no data.  Call fetchIfNeeded before getting its value.");

  // With selected keys, only the named keys become available. icon is missing from the reply and
  // reads as null, while appUrl was not selected and still throws.
  object->mergeAfterFetchWithSelectedKeys(JSONValue(R"({"data":{"objectId":"a1","name":"Lamp"}})"),
                                          std::vector<std::string>{"name", "icon"});
  EXPECT_EQ(object->objectForKey("name"), BKValue("Lamp"));
  EXPECT_TRUE(object->objectForKey("icon").isNull());
  EXPECT_EQ(MessageOf([&] { object->objectForKey("appUrl"); }),
            "Key \"appUrl\" has no data.  Call fetchIfNeeded before getting its value.");

  // With no selected keys, the whole object becomes available, so any missing key reads as null.
  // The objectId comes from the reply, and updatedAt equals createdAt when the reply has none.
  auto whole = BKObject::objectWithoutDataWithClassNameObjectId("Apps", std::nullopt);
  whole->mergeAfterFetchWithSelectedKeys(
      JSONValue(
          R"({"data":{"objectId":"a2","name":"Torch","createdAt":"2024-01-02T03:04:05.678Z"}})"),
      std::nullopt);
  EXPECT_TRUE(whole->isDataAvailable());
  EXPECT_EQ(whole->objectId(), "a2");
  EXPECT_TRUE(whole->objectForKey("missing").isNull());
  EXPECT_FALSE(whole->isDirty());
  ASSERT_TRUE(whole->createdAt());
  EXPECT_EQ(whole->updatedAt(), whole->createdAt());
  // The precise form keeps the milliseconds.
  EXPECT_EQ(BKInternalUtils::stringFromPreciseDate(*whole->createdAt()),
            "2024-01-02T03:04:05.678Z");
}

TEST(ObjectTest, TheOlderReplyFormNamesIdDatesAndPointers) {
  auto object = BKObject::objectWithoutDataWithClassNameObjectId("Apps", std::nullopt);
  // The older form names the id "id", the dates created_at and updated_at, and gives pointers as
  // class-name and id pairs under pointers, outside data.
  object->mergeAfterFetch(JSONValue(R"({"id":"old1","created_at":"2020-05-06T07:08:09Z",
      "updated_at":"2021-05-06T07:08:09Z","pointers":{"maker":["Makers","m1"]},
      "data":{"name":"Old"}})"),
                          true);
  EXPECT_EQ(object->objectId(), "old1");
  // The imprecise form has no milliseconds.
  EXPECT_EQ(BKInternalUtils::stringFromImpreciseDate(*object->createdAt()), "2020-05-06T07:08:09Z");
  EXPECT_EQ(BKInternalUtils::stringFromImpreciseDate(*object->updatedAt()), "2021-05-06T07:08:09Z");
  BKValue maker = object->objectForKey("maker");
  ASSERT_TRUE(maker.isObject());
  EXPECT_EQ(maker.object()->backendClassName(), "Makers");
  EXPECT_EQ(maker.object()->objectId(), "m1");
  EXPECT_EQ(object->objectForKey("name"), BKValue("Old"));
}

TEST(ObjectTest, OperationsBuildTheEstimateAndMergeIntoOnePendingOperationPerKey) {
  auto object = BKObject::objectWithClassName("Apps");
  // Repeated sets on one key merge into one set of the last value, and increments add up: 1 + 2 =
  // 3.
  object->setObject("a", "name");
  object->setObject("b", "name");
  object->setObject("a", "name");
  object->incrementKey("count");
  object->incrementKey("count", 2);
  object->addObject(1, "list");
  // An add-unique cannot follow the pending add, so it throws and the list estimate stays [1].
  EXPECT_EQ(MessageOf([&] {
              object->addUniqueObjectsFromArray({1, 2}, "list");
            }),
            "Operation is invalid after previous operation.");
  EXPECT_EQ(JSON(object->objectForKey("list")), "[1]");
  EXPECT_EQ(Pending(*object), "count: increment by 3; list: add [1]; name: set to \"a\"; ");
  EXPECT_EQ(JSON(object->objectForKey("count")), "3");

  // Removing a set key replaces its pending set with delete. Removing a key that was never set
  // adds nothing, and allKeys then omits name.
  object->removeObjectForKey("name");
  EXPECT_TRUE(object->objectForKey("name").isNull());
  object->removeObjectForKey("never-set");
  EXPECT_EQ(Pending(*object), "count: increment by 3; list: add [1]; name: delete; ");
  EXPECT_EQ(object->allKeys(), (std::vector<std::string>{"count", "list"}));

  // A null BKValue is rejected as a value.
  EXPECT_EQ(MessageOf([&] { object->setObject(BKValue(), "x"); }),
            "Can't use nil for keys or values on BKObject. Use NSNull for values.");
  // The factory refuses class names that start with an underscore.
  EXPECT_EQ(MessageOf([&] { BKObject::objectWithClassName("_User"); }),
            "Invalid class name. Class names cannot start with an underscore.");
}

TEST(ObjectTest, AnOperationThatCannotFollowThePendingOneChangesNothing) {
  auto object = BKObject::objectWithClassName("Apps");
  object->setObject(BKValue::makeList({1}), "list");
  object->removeObjectForKey("list");
  // After a pending delete, a remove throws and leaves both the estimate and the pending delete
  // unchanged.
  EXPECT_EQ(MessageOf([&] { object->removeObject(1, "list"); }),
            "You can't remove items from a deleted array.");
  EXPECT_TRUE(object->objectForKey("list").isNull());
  EXPECT_EQ(Pending(*object), "list: delete; ");
}

TEST(ObjectTest, ChangingAHeldListInPlaceQueuesASetAtTheNextDirtinessTest) {
  auto object = BKObject::objectWithoutDataWithClassNameObjectId("Apps", "a1");
  object->mergeAfterFetch(JSONValue(R"({"data":{"tags":["x"]}})"), true);
  EXPECT_FALSE(object->isDirty());
  BKValue tags = object->objectForKey("tags");
  // Changing the list in place skips setObject. The next dirtiness check sees the change and
  // queues a set of the whole list.
  tags.list()->push_back("y");
  EXPECT_TRUE(object->isDirtyForKey("tags"));
  EXPECT_TRUE(object->isDirty());
  EXPECT_EQ(Pending(*object), "tags: set to [\"x\",\"y\"]; ");
}

TEST(ObjectTest, FetchMergesDropKeysTheReplyNoLongerNamesAndKeepFetchedChildren) {
  auto child = BKObject::objectWithoutDataWithClassNameObjectId("Makers", "m1");
  child->mergeAfterFetch(JSONValue(R"({"data":{"name":"Maker"}})"), true);
  auto object = BKObject::objectWithoutDataWithClassNameObjectId("Apps", "a1");
  object->mergeAfterFetch(JSONValue(R"({"data":{"gone":1,"keep":2}})"), true);
  object->setObject(BKValue(child), "maker");

  // The second reply omits gone, so that key is dropped. The pointer to m1 in makers becomes the
  // already-fetched child object, not a new reference.
  object->mergeAfterFetch(JSONValue(R"({"data":{"keep":3,
      "makers":[{"__type":"Pointer","className":"Makers","objectId":"m1"}]}})"),
                          true);
  EXPECT_TRUE(object->objectForKey("gone").isNull());
  EXPECT_EQ(JSON(object->objectForKey("keep")), "3");
  BKValue makers = object->objectForKey("makers");
  ASSERT_TRUE(makers.isList());
  EXPECT_EQ((*makers.list())[0].object(), child);
}

TEST(ObjectTest, SavesFoldTheirSetIntoServerDataOrBackIntoThePendingSet) {
  auto object = BKObject::objectWithoutDataWithClassNameObjectId("Apps", "a1");
  object->mergeAfterFetch(JSONValue(R"({"data":{"old":1,"count":1}})"), true);
  // startSave moves the first increment aside. The +5 that follows goes into a second operation
  // set, giving 2 sets.
  object->incrementKey("count");
  object->startSave();
  object->incrementKey("count", 5);
  EXPECT_EQ(object->operationSetCount(), 2u);
  // The successful save folds the saved +1 into server data (1 + 1 = 2), and the pending +5 makes
  // the estimate 7.
  object->mergeAfterSave(JSONValue(R"({"data":{"updatedAt":"2024-01-01T00:00:00.000Z"}})"));
  EXPECT_EQ(object->operationSetCount(), 1u);
  EXPECT_EQ(JSON(object->objectForKey("count")), "7");
  EXPECT_EQ(JSON(object->objectForKey("old")), "1");  // a save result drops nothing
  EXPECT_EQ(Pending(*object), "count: increment by 5; ");

  // The pending +5 is moved aside and +10 is added. The failed save puts the +5 back under the
  // +10, giving one increment by 15 and an estimate of 2 + 15 = 17.
  object->startSave();
  object->incrementKey("count", 10);
  object->mergeAfterSave(BKValue());  // failed: the unsaved set goes back
  EXPECT_EQ(Pending(*object), "count: increment by 15; ");
  EXPECT_EQ(JSON(object->objectForKey("count")), "17");
}

TEST(ObjectTest, MergeFromObjectTakesTheOthersServerState) {
  auto other = BKObject::objectWithoutDataWithClassNameObjectId("Apps", "a1");
  other->mergeAfterFetch(JSONValue(R"({"data":{"name":"N"}})"), true);
  auto object = BKObject::objectWithClassName("Apps");
  object->setObject("pending", "x");
  // The merge takes the other object's objectId and server data and drops this object's pending
  // set of x.
  object->mergeFromObject(other);
  EXPECT_EQ(object->objectId(), "a1");
  EXPECT_EQ(object->objectForKey("name"), BKValue("N"));
  EXPECT_TRUE(object->objectForKey("x").isNull());
  // A merge during a save throws.
  object->startSave();
  EXPECT_EQ(MessageOf([&] { object->mergeFromObject(other); }),
            "Attempt to mergeFromObject during a save.");
}

TEST(ObjectTest, PointersEncodeByObjectIdOrByOneLocalIdAndDecodeBack) {
  auto saved = BKObject::objectWithoutDataWithClassNameObjectId("Apps", "a1");
  EXPECT_EQ(JSON(BKValue(saved)), R"({"__type":"Pointer","className":"Apps","objectId":"a1"})");
  auto fresh = BKObject::objectWithClassName("Apps");
  // Encoding an unsaved object creates a local id once, and encoding it again gives the same text,
  // so the id is reused.
  std::string first = JSON(BKValue(fresh));
  EXPECT_EQ(first, JSON(BKValue(fresh)));
  ASSERT_TRUE(fresh->localId());
  EXPECT_TRUE(BKLocalIdManager::isLocalId(*fresh->localId()));
  EXPECT_EQ(MessageOf([&] { BKInternalUtils::encodeObject(BKValue(fresh), false, true); }),
            "Tried to save an object with a new, unsaved child.");
  EXPECT_EQ(MessageOf([&] { BKInternalUtils::encodeObject(BKValue(saved), true, false); }),
            "BKObjects are not allowed here.");
  EXPECT_EQ(MessageOf([&] { saved->getOrCreateLocalId(); }),
            "A localId should not be created for an object with an objectId.");

  // When a decoded pointer names both ids, the localId is kept and objectId stays empty.
  BKValue both = JSONValue(
      R"({"__type":"Pointer","className":"Apps","objectId":"a1","localId":"local_00000000000000ab"})");
  ASSERT_TRUE(both.isObject());
  EXPECT_EQ(both.object()->localId(), "local_00000000000000ab");
  EXPECT_FALSE(both.object()->objectId());

  // A whole object, read by the streaming reader and by the top-down decoder.
  const std::string whole =
      R"({"v":{"__type":"Object","className":"Apps","objectId":"a9","name":"Lamp",)"
      R"("when":{"__type":"Date","iso":"2024-01-01T00:00:00.000Z"}}})";
  // Both decoding paths must agree on a whole object: it has its data available, keeps its fields
  // and decodes the nested Date.
  for (const BKValue& decoded :
       {BKInternalUtils::decodeJSON(whole),
        BKInternalUtils::decodeObject(BKInternalUtils::parseJSON(whole))}) {
    BKValue object = decoded.get("v");
    ASSERT_TRUE(object.isObject());
    EXPECT_EQ(object.object()->objectId(), "a9");
    EXPECT_TRUE(object.object()->isDataAvailable());
    EXPECT_EQ(object.object()->objectForKey("name"), BKValue("Lamp"));
    EXPECT_TRUE(object.object()->objectForKey("when").isDate());
  }
}

TEST(ObjectTest, ResolvingALocalIdAsksTheManager) {
  auto fresh = BKObject::objectWithClassName("Apps");
  // resolveLocalId needs a local id, and it throws while the manager has no object id for that id.
  EXPECT_EQ(MessageOf([&] { fresh->resolveLocalId(); }),
            "Tried to resolve a localId for an object with no localId.");
  std::string localId = fresh->getOrCreateLocalId();
  auto reference = BKObject::objectWithoutDataWithClassNameLocalId("Apps", localId);
  EXPECT_EQ(MessageOf([&] { reference->resolveLocalId(); }),
            "Tried to save an object with a pointer to a new, unsaved object.");
  fresh->setObjectId("saved1");  // what a successful save does
  EXPECT_FALSE(fresh->localId());
  // The reference resolves through the manager to saved1 and drops its local id.
  reference->resolveLocalId();
  EXPECT_EQ(reference->objectId(), "saved1");
  EXPECT_FALSE(reference->localId());
}

TEST(ObjectTest, RegisteredSubclassesAreMadeForTheirClassName) {
  // Creating an unregistered subclass throws, naming the class by its typeid name, so the expected
  // text is built the same way.
  EXPECT_EQ(MessageOf([] { BKObject::object<App>(); }),
            "The class " + std::string(typeid(App).name()) +
                " must be registered with registerSubclass before using Backend");
  BKObject::registerSubclass<App>();
  BKObject::registerSubclass<App>();  // harmless
  // Once App is registered, the generic factory for Apps returns App instances.
  EXPECT_TRUE(std::dynamic_pointer_cast<App>(BKObject::objectWithClassName("Apps")));
  EXPECT_TRUE(BKObject::object<App>());
  auto reference = BKObject::objectWithoutDataWithObjectId<App>("a1");
  ASSERT_TRUE(reference);
  EXPECT_EQ(reference->objectId(), "a1");

  // Registering a subclass of the current class replaces it. Registering its superclass later
  // changes nothing, and an unrelated class for the same name throws.
  BKObject::registerSubclass<SpecialApp>();  // a subclass takes over
  EXPECT_TRUE(std::dynamic_pointer_cast<SpecialApp>(BKObject::objectWithClassName("Apps")));
  BKObject::registerSubclass<App>();  // its superclass changes nothing
  EXPECT_TRUE(std::dynamic_pointer_cast<SpecialApp>(BKObject::objectWithClassName("Apps")));
  EXPECT_EQ(MessageOf([] { BKObject::registerSubclass<OtherApp>(); }),
            "Tried to register both " + std::string(typeid(SpecialApp).name()) + " and " +
                typeid(OtherApp).name() +
                " as the native BKObject subclass of Apps. Cannot determine the right class to "
                "use because neither inherits from the other.");
  BKObject::unregisterSubclass<App>();  // not the registered class: no change
  EXPECT_TRUE(std::dynamic_pointer_cast<SpecialApp>(BKObject::objectWithClassName("Apps")));
  // Unregistering the current class leaves no subclass, so Apps objects are plain again.
  BKObject::unregisterSubclass<SpecialApp>();
  EXPECT_FALSE(std::dynamic_pointer_cast<App>(BKObject::objectWithClassName("Apps")));
}

TEST(ObjectTest, DescriptionShowsIdsAndChildren) {
  auto object = BKObject::objectWithoutDataWithClassNameObjectId("Apps", "a1");
  object->mergeAfterFetch(JSONValue(R"({"data":{"n":1}})"), true);
  object->setObject(BKValue(BKObject::objectWithoutDataWithClassNameObjectId("M", "m1")), "maker");
  // The header shows class, objectId and local id, which prints as (null) here. Fields follow, and
  // a child object prints only its class and id.
  EXPECT_EQ(object->description(), "<Apps:a1:(null)> {\n    n = 1;\n    maker = <M:m1>;\n}");
}

// Many threads change, read and merge one object; the estimate must stay the
// server data with the pending operations applied.
TEST(ObjectConcurrencyTest, OneObjectHammeredFromManyThreadsStaysConsistent) {
  // Each of the 6 threads increments count and appends to its own list 100 times, so count must
  // end at 6 × 100 = 600 and every list must hold 100 items. Reads, descriptions and partial
  // merges run alongside to interleave with the writes.
  auto object = BKObject::objectWithoutDataWithClassNameObjectId("Apps", "a1");
  object->mergeAfterFetch(JSONValue(R"({"data":{"count":0}})"), true);
  constexpr int kThreads = 6;
  constexpr int kRounds = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        object->incrementKey("count");
        object->setObject(i, "last" + std::to_string(t));
        object->addObject(i, "list" + std::to_string(t));
        (void)object->objectForKey("count");
        (void)object->isDirty();
        (void)object->description();
        // At rounds 0 and 50, a selected-keys merge touches only other, so it must not disturb
        // count or the lists.
        if (i % 50 == 0) {
          object->mergeAfterFetchWithSelectedKeys(JSONValue(R"({"data":{"other":1}})"),
                                                  std::vector<std::string>{"other"});
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(JSON(object->objectForKey("count")), std::to_string(kThreads * kRounds));
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(object->objectForKey("list" + std::to_string(t)).list()->size(),
              static_cast<size_t>(kRounds));
  }
}

}  // namespace
}  // namespace humvolt
