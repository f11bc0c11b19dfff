// Saving, fetching and deleting objects against the loopback server: what
// is sent, in which order, and what the objects hold afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "backend/BKFile.hpp"
#include "backend/BKObject.hpp"
#include "backend/Backend.hpp"
#include "backend/internal/BKCommandCache.hpp"
#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKLocalIdManager.hpp"
#include "backend/internal/BKRetryingCommandRunner.hpp"
#include "platform/Platform.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "tests/backend_runners/RunnerTestSupport.hpp"
#include "tests/support/LoopbackBackend.hpp"
#include "tests/support/PumpedMainLoop.hpp"

namespace humvolt {
namespace {

using ObjectPtr = std::shared_ptr<BKObject>;
using Reply = LoopbackBackend::Reply;

// The suite's main queue, where the block forms call back: a run loop the
// test thread pumps. Installed before main(), before any worker exists.
const std::shared_ptr<RunLoop> gMainLoop = InstallPumpedMainLoop();

// The block forms' callbacks run only while the test thread pumps gMainLoop. This keeps pumping
// until `done` holds or `seconds` pass.
bool PumpMainUntil(const std::function<bool()>& done, double seconds = 20) {
  return PumpUntil(*gMainLoop, done, seconds);
}

// Returns the message of any std::exception thrown by `run`, or "(no exception)", so each case can
// compare what it raises as a plain string.
std::string MessageOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

std::string JSON(const BKValue& value) { return BKInternalUtils::serializeToJSON(value); }

// A saved object whose data is known.
ObjectPtr Saved(const std::string& className, const std::string& objectId,
                const std::string& dataJSON = "{}") {
  // Merging as if after a fetch, with the id added to the data, gives an object whose fields are
  // known but which has no unsaved changes.
  auto object = BKObject::objectWithoutDataWithClassNameObjectId(className, objectId);
  BKValue data = BKInternalUtils::decodeJSON(dataJSON);
  data.map()->set("objectId", objectId);
  object->mergeAfterFetch(BKValue::makeMap({{"data", data}}), true);
  return object;
}

// Unlike RunnerTest, this fixture leaves HUMVOLT_HOME and the main cache alone; it only points at
// its server and sets, then restores, a 1 ms retry delay.
class ObjectSavingTest : public testing::Test {
 protected:
  // Commands saved eventually stay on disk: the tests send them with a
  // queue of their own.
  static void SetUpTestSuite() { BKCommandCache::holdDefaultInstance(); }

  ObjectSavingTest() {
    Backend::setApplicationId(LoopbackBackend::kApplicationId, LoopbackBackend::kClientKey);
    BKInternalUtils::setBackendServer(server_.serverURL());
    savedDelay_ = BKRetryingCommandRunner::initialDelay();
    BKRetryingCommandRunner::setInitialDelay(0.001);
  }
  ~ObjectSavingTest() override { BKRetryingCommandRunner::setInitialDelay(savedDelay_); }

  // The "data" parameter of request `index` (of the commands of a batch:
  // "op data" for each, joined by " | ").
  std::string sent(size_t index) const {
    // Returns "(no request)" past the end. For a "multi" batch it builds one "op data" entry per
    // command, for example "delete {...} | delete {...}".
    auto requests = server_.requests();
    if (index >= requests.size()) return "(no request)";
    BKValue params = requests[index].params();
    if (requests[index].operation != "multi") return JSON(params.get("data"));
    std::string text;
    for (const BKValue& command : *params.get("commands").list()) {
      if (!text.empty()) text += " | ";
      text += command.get("op").string() + " " + JSON(command.get("params").get("data"));
    }
    return text;
  }
  std::vector<std::string> operations() const {
    std::vector<std::string> names;
    for (const auto& request : server_.requests()) names.push_back(request.operation);
    return names;
  }

  LoopbackBackend server_;
  double savedDelay_ = 1;
};

// Each case has nothing to change or nothing saved to delete. It must return true with no error
// and no exception, and the whole test must send no request.
TEST_F(ObjectSavingTest, NothingToSaveOrDeleteSendsNothingAndYieldsTrue) {
  struct Case {
    const char* name;
    std::function<bool(std::optional<BKError>*)> run;
  };
  const std::vector<Case> cases = {
      {"save of an unchanged object",
       [](auto* error) { return Saved("Apps", "a1", R"({"name":"Lamp"})")->save(error); }},
      {"save of an object pointing to an unchanged saved child",
       [](auto* error) {
         // The pointer targets a child that is already saved and unchanged, so the child is not
         // saved either.
         return Saved("Apps", "a1",
                      R"({"maker":{"__type":"Pointer","className":"Makers","objectId":"m1"}})")
             ->save(error);
       }},
      {"saveAll of unchanged objects",
       [](auto* error) {
         return BKObject::saveAll({Saved("Apps", "a1"), Saved("Apps", "a2")}, error);
       }},
      {"delete of an object never saved",
       [](auto* error) { return BKObject::objectWithClassName("Apps")->deleteObject(error); }},
      {"deleteAll of objects never saved",
       [](auto* error) {
         return BKObject::deleteAll(
             {BKObject::objectWithClassName("Apps"), BKObject::objectWithClassName("Apps")}, error);
       }},
  };
  for (const Case& c : cases) {
    std::optional<BKError> error;
    bool succeeded = false;
    EXPECT_EQ(MessageOf([&] { succeeded = c.run(&error); }), "(no exception)") << c.name;
    EXPECT_TRUE(succeeded) << c.name;
    EXPECT_FALSE(error) << c.name;
  }
  EXPECT_EQ(server_.requestCount(), 0u);
}

// Replies are consumed in request order: the batch creating the new child comes first, then the
// parent's create.
TEST_F(ObjectSavingTest, ANewChildIsSavedFirstInABatchAndTheParentPointsToItsNewId) {
  server_.enqueueReply(
      "multi",
      Reply::Result(R"([{"data":{"objectId":"m1","createdAt":"2026-01-02T03:04:05.678Z"}}])"));
  server_.enqueueReply("create", Reply::Result(R"({"data":{"objectId":"a1"}})"));
  // The maker is new, so the app's pointer has no id to send until the maker has been created.
  auto maker = BKObject::objectWithClassName("Makers", BKMap{{"name", "Acme"}});
  auto app = BKObject::objectWithClassName("Apps", BKMap{{"maker", BKValue(maker)}});
  app->incrementKey("rank");

  std::optional<BKError> error;
  EXPECT_TRUE(app->save(&error));
  ASSERT_FALSE(error) << error->message();
  EXPECT_EQ(operations(), (std::vector<std::string>{"multi", "create"}));
  EXPECT_EQ(sent(0), R"(create {"name":"Acme"})");
  // The increment is sent as an Increment operation, not as a resulting value.
  EXPECT_EQ(sent(1), R"({"maker":{"__type":"Pointer","className":"Makers","objectId":"m1"},)"
                     R"("rank":{"__op":"Increment","amount":1}})");
  EXPECT_EQ(app->objectId(), "a1");
  EXPECT_EQ(maker->objectId(), "m1");
  EXPECT_TRUE(maker->createdAt().has_value());
  EXPECT_FALSE(app->isDirty());
  // After the save the local value is 1, and one fresh, empty operation set remains.
  EXPECT_EQ(app->objectForKey("rank"), BKValue(1));
  EXPECT_EQ(app->operationSetCount(), 1u);
}

// Each case raises before any request or queued command exists. Afterwards every object keeps its
// single, still-dirty operation set.
TEST_F(ObjectSavingTest, ObjectsThatCannotBeOrderedRaiseBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::function<void()> run;
    std::string message;
  };
  auto mutual = [] {
    auto a = BKObject::objectWithClassName("Apps");
    auto b = BKObject::objectWithClassName("Apps");
    a->setObject(b, "other");
    b->setObject(a, "other");
    return std::make_pair(a, b);
  };
  auto pair = mutual();
  auto self = BKObject::objectWithClassName("Apps");
  self->setObject(self, "me");
  auto chain = mutual();
  auto root = BKObject::objectWithClassName("Apps", BKMap{{"first", BKValue(chain.first)}});
  // The file made from bytes has not been uploaded, which saveEventually refuses.
  auto withFile = BKObject::objectWithClassName(
      "Apps", BKMap{{"icon", BKValue(BKFile::fileWithData(BKBytes{'x'}))}});
  const std::vector<Case> cases = {
      {"save of two new objects pointing to each other", [&] { pair.first->save(); },
       "Found a circular dependency when saving."},
      {"saveAll of them",
       [&] {
         BKObject::saveAll({pair.first, pair.second});
       },
       "Found a circular dependency when saving."},
      {"a new object pointing to itself", [&] { self->save(); },
       "Found a circular dependency when saving."},
      {"a circle below a new object", [&] { root->saveAsync(); },
       "Found a circular dependency when saving."},
      {"saveEventually of them", [&] { pair.first->saveEventually(); },
       "Found a circular dependency when saving."},
      {"saveEventually with a file not uploaded", [&] { withFile->saveEventually(); },
       "Unable to saveEventually a BKObject with a relation to a new, unsaved BKFile."},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageOf(c.run), c.message) << c.name;
  for (const auto& object : {pair.first, pair.second, self, root, withFile}) {
    EXPECT_EQ(object->operationSetCount(), 1u);
    EXPECT_TRUE(object->isDirty(false));
  }
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_EQ(BKCommandCache::defaultInstance()->pendingCount(), 0);
  // Objects pointing to each other keep each other alive.
  for (const auto& object : {pair.first, pair.second, chain.first, chain.second}) {
    object->removeObjectForKey("other");
  }
  self->removeObjectForKey("me");
}

// A save that fails after a delay puts its changes back in front of the ones made while it ran,
// and the listener counts only successful saves.
TEST_F(ObjectSavingTest, ChangesDuringASaveWaitForTheNextAndAFailedSaveFoldsItsChangesBack) {
  auto app = Saved("Apps", "a1", R"({"n":10})");
  int saves = 0;
  auto listener = app->registerSaveListener(
      [&](const std::any&, const std::optional<BKError>& error) { saves += !error; });

  server_.enqueueReply("update", Reply::Error(141, "script failed").delayedBy(0.3));
  app->incrementKey("n", 2);
  app->setObject("Lamp", "name");
  BKTaskPtr failing = app->saveAsync();
  ASSERT_TRUE(server_.waitForRequestCount(1));
  // This increment arrives while the first save is in flight, so it goes to a second operation set
  // instead of the one being sent.
  app->incrementKey("n", 3);
  EXPECT_EQ(app->operationSetCount(), 2u);
  ASSERT_TRUE(AwaitTask(failing));
  ASSERT_TRUE(failing->error());
  EXPECT_EQ(failing->error()->code, 141);
  // Only the changes made before saveAsync are sent, without the later +3.
  EXPECT_EQ(sent(0), R"({"n":{"__op":"Increment","amount":2},"name":"Lamp","objectId":"a1"})");
  EXPECT_EQ(app->operationSetCount(), 1u);
  // After the failure the two sets are folded into one, and the local value is 10 + 2 + 3 = 15.
  EXPECT_EQ(app->objectForKey("n"), BKValue(15));
  EXPECT_EQ(saves, 0);

  // The next save sends both changes; one made meanwhile stays pending.
  server_.enqueueReply("update", Reply::Result(R"({"data":{"n":15}})").delayedBy(0.3));
  BKTaskPtr saving = app->saveAsync();
  ASSERT_TRUE(server_.waitForRequestCount(2));
  app->setObject("Torch", "name");
  ASSERT_TRUE(AwaitTask(saving));
  EXPECT_TRUE(saving->resultBoolValue());
  // The folded changes go out together as one Increment of 2 + 3 = 5, while "Torch", set during
  // this save, waits for the next one.
  EXPECT_EQ(sent(1), R"({"n":{"__op":"Increment","amount":5},"name":"Lamp","objectId":"a1"})");
  EXPECT_EQ(app->objectForKey("n"), BKValue(15));
  EXPECT_EQ(app->objectForKey("name"), BKValue("Torch"));
  EXPECT_EQ(
      JSON(BKInternalUtils::encodeObject(BKValue(app->currentOperations().at("name")), true, true)),
      R"("Torch")");
  EXPECT_EQ(app->currentOperations().size(), 1u);
  EXPECT_EQ(saves, 1);

  app->unregisterSaveListener(listener);
  server_.enqueueReply("update", Reply::Result(R"({"data":{}})"));
  EXPECT_TRUE(app->save());
  // The listener was removed, so this successful save does not count.
  EXPECT_EQ(saves, 1);
}

// One batch entry succeeds and the other fails with 101. Only the failed object keeps its changes,
// and the first error becomes the batch's error.
TEST_F(ObjectSavingTest, AFailedBatchGivesEveryObjectItsChangesBack) {
  auto a = Saved("Apps", "a1"), b = Saved("Apps", "a2");
  a->setObject(1, "rank");
  b->setObject(2, "rank");
  server_.enqueueReply("multi", Reply::Result(R"([{"data":{}},{"code":101,"error":"gone"}])"));
  std::optional<BKError> error;
  EXPECT_FALSE(BKObject::saveAll({a, b}, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 101);
  EXPECT_FALSE(a->isDirty());
  EXPECT_TRUE(b->isDirty());
  // An HTTP 500 fails the whole batch. The object still holds one operation set, and the request
  // shows it was sent as an update of rank 2.
  server_.enqueueReply("multi", Reply::Status(500));
  EXPECT_FALSE(BKObject::saveAll({b}, &error));
  EXPECT_TRUE(b->isDirty());
  EXPECT_EQ(b->operationSetCount(), 1u);
  EXPECT_EQ(sent(1), R"(update {"rank":2,"objectId":"a2"})");
}

// A delete sends only the object id.
TEST_F(ObjectSavingTest, DeletesSendOneCommandPerDistinctSavedObject) {
  server_.enqueueReply("delete", Reply::Result("{}"));
  EXPECT_TRUE(Saved("Apps", "a1")->deleteObject());
  EXPECT_EQ(sent(0), R"({"objectId":"a1"})");

  server_.enqueueReply("multi", Reply::Result("[{},{}]"));
  auto a = Saved("Apps", "a1");
  std::optional<BKError> error;
  // Five entries give two commands. Repeats of one class and id, including a separate object with
  // the same class and id, collapse into one. The same id under another class is kept. The
  // never-saved object is skipped.
  EXPECT_TRUE(BKObject::deleteAll(
      {a, a, Saved("Apps", "a1"), Saved("Makers", "a1"), BKObject::objectWithClassName("Apps")},
      &error));
  EXPECT_FALSE(error);
  EXPECT_EQ(sent(1), R"(delete {"objectId":"a1"} | delete {"objectId":"a1"})");
  auto params = server_.requests()[1].params();
  EXPECT_EQ(JSON((*params.get("commands").list())[1].get("params").get("classname")),
            R"("Makers")");

  // An error entry in the batch reply becomes the error of deleteAll.
  server_.enqueueReply("multi", Reply::Result(R"([{"code":101,"error":"object not found"}])"));
  EXPECT_FALSE(BKObject::deleteAll({Saved("Apps", "gone")}, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 101);
}

TEST_F(ObjectSavingTest, FetchesMergeTheServersDataAndMisuseRaisesAtOnce) {
  server_.objectStore().put("Apps", R"([{"objectId":"a1","name":"Lamp"},
                                         {"objectId":"a2","name":"Torch"}])");
  auto app = BKObject::objectWithoutDataWithClassNameObjectId("Apps", "a1");
  // The first call fetches because the object has no data. The second finds data available and
  // sends nothing.
  EXPECT_EQ(app->fetchIfNeeded(), app);
  EXPECT_EQ(sent(0), R"({"objectId":"a1"})");
  EXPECT_EQ(app->objectForKey("name"), BKValue("Lamp"));
  EXPECT_EQ(app->fetchIfNeeded(), app);
  EXPECT_EQ(server_.requestCount(), 1u);

  auto a1 = BKObject::objectWithoutDataWithClassNameObjectId("Apps", "a1");
  auto a2 = BKObject::objectWithoutDataWithClassNameObjectId("Apps", "a2");
  auto fetched = Saved("Apps", "a2", R"({"name":"kept"})");
  std::optional<BKError> error;
  // Only objects without data are fetched. `fetched` already has data, so it keeps "kept" even
  // though the server holds "Torch" for a2.
  auto objects = BKObject::fetchAllIfNeeded({a2, fetched, a1}, &error);
  ASSERT_FALSE(error) << error->message();
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(a1->objectForKey("name"), BKValue("Lamp"));
  EXPECT_EQ(a2->objectForKey("name"), BKValue("Torch"));
  EXPECT_TRUE(a2->isDataAvailable());
  EXPECT_EQ(fetched->objectForKey("name"), BKValue("kept"));

  // The id "zz" is not in the store, so the task ends with an exception rather than a BKError.
  BKTaskPtr missing = BKObject::fetchAllAsync({Saved("Apps", "a1"), Saved("Apps", "zz")});
  ASSERT_TRUE(AwaitTask(missing));
  EXPECT_EQ(MessageOf([&] { std::rethrow_exception(missing->exception()); }),
            "All objects must exist on the server");

  struct Case {
    const char* name;
    std::function<void()> run;
    std::string message;
  };
  // Misuse raises at once: a request count unchanged from before proves that none of these cases
  // sends anything.
  const std::vector<Case> cases = {
      {"fetch of a new object", [] { BKObject::objectWithClassName("Apps")->fetchAsync(); },
       "Can't refresh an object that hasn't been saved to the server."},
      {"fetchAll over two classes",
       [] {
         BKObject::fetchAll({Saved("Apps", "a1"), Saved("Makers", "m1")});
       },
       "All object should be in the same class"},
      {"fetchAll with a new object",
       [] {
         BKObject::fetchAll({Saved("Apps", "a1"), BKObject::objectWithClassName("Apps")});
       },
       "All objects must exist on the server"},
  };
  size_t before = server_.requestCount();
  for (const Case& c : cases) EXPECT_EQ(MessageOf(c.run), c.message) << c.name;
  EXPECT_EQ(server_.requestCount(), before);
  // An empty list returns an empty result.
  EXPECT_TRUE(BKObject::fetchAll({}).empty());
}

TEST_F(ObjectSavingTest, BlockFormsCallBackOnTheMainQueueWithTheOutcome) {
  server_.objectStore().put("Apps", R"([{"objectId":"a1","name":"Lamp"}])");
  server_.enqueueReply("create", Reply::Result(R"({"data":{"objectId":"a9"}})"));
  server_.enqueueReply("delete", Reply::Error(101, "object not found"));
  std::vector<std::string> calls;
  auto said = [&](const std::string& what, const std::optional<BKError>& error) {
    calls.push_back(what + (error ? " error " + std::to_string(error->code) : ""));
  };
  auto fresh = BKObject::objectWithClassName("Apps", BKMap{{"name", "Torch"}});
  auto known = BKObject::objectWithoutDataWithClassNameObjectId("Apps", "a1");
  // Every outcome, including the failed delete, comes back only through its block; "1" is the size
  // of the list from fetchAllIfNeeded.
  std::vector<BKTaskPtr> done = {
      fresh->saveInBackgroundWithBlock(
          [&](bool ok, const auto& error) { said(ok ? "saved" : "not saved", error); }),
      known->fetchInBackgroundWithBlock([&](const ObjectPtr& object, const auto& error) {
        said(object ? object->objectForKey("name").string() : "no object", error);
      }),
      BKObject::fetchAllIfNeededInBackground(
          {known},
          [&](const auto& list, const auto& error) { said(std::to_string(list.size()), error); }),
      Saved("Apps", "gone")->deleteInBackgroundWithBlock([&](bool ok, const auto& error) {
        said(ok ? "deleted" : "not deleted", error);
      }),
  };
  ASSERT_TRUE(PumpMainUntil([&] {
    return std::all_of(done.begin(), done.end(),
                       [](const auto& task) { return task->isCompleted(); });
  }));
  // The order of calls across the four tasks is not fixed, so they are sorted before comparing.
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"1", "Lamp", "not deleted error 101", "saved"}));
  EXPECT_EQ(fresh->objectId(), "a9");
}

// Saves eventually are queued on disk; a later run of the queue (here: a
// new queue over the same directory, with the local ids forgotten in
// memory) sends the new child first and the parent with the child's id.
TEST_F(ObjectSavingTest, AParentSavedEventuallyResolvesItsNewChildAfterARestart) {
  auto maker = BKObject::objectWithClassName("Makers", BKMap{{"name", "Acme"}});
  auto app = BKObject::objectWithClassName("Apps", BKMap{{"maker", BKValue(maker)}});
  app->addUniqueObjectsFromArray({BKValue(maker)}, "makers");
  app->saveEventually();
  auto queue = BKCommandCache::defaultInstance();
  // The commands are written to disk asynchronously; this waits for the writes so the count of two
  // (child create, parent create) is stable.
  queue->waitForPendingWrites();
  ASSERT_EQ(queue->pendingCount(), 2);

  server_.enqueueReply("create", Reply::Result(R"({"data":{"objectId":"m1"}})"));
  server_.enqueueReply("create", Reply::Result(R"({"data":{"objectId":"a1"}})"));
  // The process ends: nothing is left in memory, and none again between the
  // child's reply and the parent's send.
  BKLocalIdManager::defaultInstance().clearInMemoryCache();
  // Clearing the in-memory ids again after each send forces the parent's pointer to be resolved
  // from what is on disk.
  BKCommandCache::setStepHook([](const char* step) {
    if (std::string(step) == "sent") BKLocalIdManager::defaultInstance().clearInMemoryCache();
  });
  auto restarted = BKCommandCache::create(queue->cachePath(), nullptr);
  restarted->setConnected(true);
  restarted->resume();
  // Polls for up to 1000 × 10 ms, that is, 10 s.
  for (int i = 0; i < 1000 && restarted->pendingCount() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The queue is paused before the hook is removed so no send runs with the hook half gone.
  restarted->pause();
  BKCommandCache::setStepHook({});
  EXPECT_EQ(restarted->pendingCount(), 0);
  EXPECT_EQ(operations(), (std::vector<std::string>{"create", "create"}));
  EXPECT_EQ(sent(0), R"({"name":"Acme"})");
  const std::string pointer = R"({"__type":"Pointer","className":"Makers","objectId":"m1"})";
  // Both the plain pointer and the one inside AddUnique carry the child's new id "m1".
  EXPECT_EQ(sent(1), R"({"maker":)" + pointer + R"(,"makers":{"__op":"AddUnique","objects":[)" +
                         pointer + "]}}");
  // Every local id was released once its commands were done.
  const std::string ids = BKLocalIdManager::defaultInstance().diskPath();
  // Any file left in the local-id directory fails the test.
  for (const auto& entry : std::filesystem::directory_iterator(ids)) {
    ADD_FAILURE() << "left behind: " << entry.path();
  }
}

// One thread saves the three objects as a batch, listed in one order;
// another saves them listed backwards and saves the first alone, which
// saves the second (a child with changes) in a batch of its own first.
TEST_F(ObjectSavingTest, BatchSavesOfSharedObjectsFromTwoThreadsDoNotWaitOnEachOther) {
  // a1 points to a2, so saving a1 alone first saves a2, whose changes make it dirty, in a batch of
  // its own.
  server_.setDefaultReply("multi", Reply::Result(R"([{"data":{}},{"data":{}},{"data":{}}])"));
  server_.setDefaultReply("update", Reply::Result(R"({"data":{}})"));
  const std::string pointer = R"({"__type":"Pointer","className":"Apps","objectId":"a2"})";
  std::vector<ObjectPtr> objects = {Saved("Apps", "a1", R"({"next":)" + pointer + "}"),
                                    Saved("Apps", "a2"), Saved("Apps", "a3")};
  std::vector<ObjectPtr> reversed(objects.rbegin(), objects.rend());
  auto run = [](const std::vector<ObjectPtr>& list, bool alone, std::vector<BKTaskPtr>& tasks) {
    for (int i = 0; i < 20; ++i) {
      // Each of the two threads adds 1 to every object twenty times, so each object should end at
      // 40.
      for (const auto& object : list) object->incrementKey("n");
      tasks.push_back(BKObject::saveAllAsync(list));
      // In the reversed list, back() is a1, the parent.
      if (alone) tasks.push_back(list.back()->saveAsync());
    }
  };
  std::vector<BKTaskPtr> forward, backward;
  std::thread one([&] { run(objects, false, forward); });
  std::thread two([&] { run(reversed, true, backward); });
  one.join();
  two.join();
  for (const auto& task : forward) ASSERT_TRUE(AwaitTask(task, 60));
  for (const auto& task : backward) ASSERT_TRUE(AwaitTask(task, 60));
  for (const auto& object : objects) {
    EXPECT_FALSE(object->isDirty());
    // All 40 increments arrive, none are lost, and no extra operation set is left behind.
    EXPECT_EQ(object->objectForKey("n"), BKValue(40));
    EXPECT_EQ(object->operationSetCount(), 1u);
  }
}

TEST_F(ObjectSavingTest, ABatchOfManyObjectsJoinsTheirQueuesWithoutDeepNesting) {
  server_.enqueueReply("multi", Reply::Result("[]"));
  std::vector<ObjectPtr> many;
  // 10,000 saved objects, each with its own id.
  for (int i = 0; i < 10000; ++i) {
    many.push_back(
        BKObject::objectWithoutDataWithClassNameObjectId("Apps", "a" + std::to_string(i)));
  }
  std::optional<BKError> error;
  EXPECT_TRUE(BKObject::deleteAll(many, &error));
  // All 10,000 deletes go out as one batch request, not split across several.
  EXPECT_EQ(server_.requests().at(0).params().get("commands").list()->size(), 10000u);
}

}  // namespace
}  // namespace humvolt
