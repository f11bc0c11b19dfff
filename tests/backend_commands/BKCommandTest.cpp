/*
 * Exercises BKCommand and BKMultiCommand through their factory functions. A command is built from
 * an operation name, a params map and an optional session token, then inspected through params(),
 * cacheKey(), json() and description(). The tests check several behaviours: construction copies
 * the caller's map and stamps a new uuid; the cache key hashes the canonical params with the uuid
 * left out and is fixed at first call; json() and commandFromJSON() round-trip the operation,
 * params, localId and uuid. A batch is checked as a "multi" operation whose params list each
 * child's op and params.
 */
#include "backend/internal/BKCommand.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKMultiCommand.hpp"

namespace humvolt {
namespace {

// Shorthand that turns a brace list of key/value pairs into a map BKValue, so nested params in the
// tests read like JSON literals.
BKValue Map(std::initializer_list<std::pair<std::string, BKValue>> entries) {
  return BKValue::makeMap(entries);
}

TEST(BKCommandTest, NewCommandCopiesParamsAndTakesAFreshUUID) {
  BKValue params = Map({{"className", "Apps"}, {"uuid", "stale"}});
  auto command = BKCommand::commandWithServerOperation("find", params, std::nullopt);
  EXPECT_EQ(command->serverOperation(), "find");
  // This compares the shared map pointers, not their values: the command must hold a distinct map
  // object, because the caller's map is checked next to still hold the stale uuid.
  EXPECT_NE(command->params().get(), params.map().get()) << "a copy";
  EXPECT_EQ(params.get("uuid"), BKValue("stale")) << "the caller's map is untouched";
  // Whatever uuid the caller passed is replaced by upper-case hexadecimal text in 8-4-4-4-12
  // groups.
  EXPECT_THAT(command->params()->get("uuid").string(),
              testing::MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"));
  // With no token given, no session_token key is added at all, not even an empty one.
  EXPECT_FALSE(command->params()->contains("session_token"));
  EXPECT_EQ(command->localId(), std::nullopt);

  // A null params argument still yields a map, holding only the generated uuid.
  auto empty = BKCommand::commandWithServerOperation("x", nullptr, std::nullopt);
  EXPECT_EQ(empty->params()->keys(), std::vector<std::string>{"uuid"});
}

TEST(BKCommandTest, SessionTokenIsAddedUnlessAlreadyPresent) {
  auto added = BKCommand::commandWithServerOperation("find", Map({}), "r:token");
  EXPECT_EQ(added->params()->get("session_token"), BKValue("r:token"));
  // A session_token already in the caller's params wins over the token argument.
  auto kept = BKCommand::commandWithServerOperation("find", Map({{"session_token", "mine"}}), "r:token");
  EXPECT_EQ(kept->params()->get("session_token"), BKValue("mine"));
}

TEST(BKCommandTest, CacheKeyIgnoresTheUUIDAndDigestsTheCanonicalParams) {
  // The two maps hold the same entries inserted in opposite orders. Their equal keys below show
  // that the digest is taken over a key-sorted form, not over insertion order.
  auto first = BKCommand::commandWithServerOperation(
      "find", Map({{"where", Map({})}, {"className", "Apps"}}), std::nullopt);
  auto second = BKCommand::commandWithServerOperation(
      "find", Map({{"className", "Apps"}, {"where", Map({})}}), std::nullopt);
  // This guards the premise: the uuids differ, so equal cache keys can only come from the uuid
  // being left out of the digest.
  ASSERT_NE(first->params()->get("uuid"), second->params()->get("uuid"));
  // MD5 of {"className":"Apps","where":{},}
  EXPECT_EQ(first->cacheKey(), "BKCommand.2.find.2.228665d3ab530c35eb7824fc86606281");
  EXPECT_EQ(second->cacheKey(), first->cacheKey());

  auto other = BKCommand::commandWithServerOperation(
      "find", Map({{"className", "Apps"}, {"where", Map({{"a", 1}})}}), std::nullopt);
  EXPECT_NE(other->cacheKey(), first->cacheKey());
  auto otherOperation = BKCommand::commandWithServerOperation(
      "count", Map({{"className", "Apps"}, {"where", Map({})}}), std::nullopt);
  // Only the operation segment differs from the find key, so the digest covers params alone.
  EXPECT_EQ(otherOperation->cacheKey(), "BKCommand.2.count.2.228665d3ab530c35eb7824fc86606281");
}

TEST(BKCommandTest, CacheKeyIsComputedOnceAndKept) {
  auto command = BKCommand::commandWithServerOperation("find", Map({}), std::nullopt);
  // The key is computed on first call and stored, so params must be complete before the key is
  // first asked for.
  std::string key = command->cacheKey();
  EXPECT_EQ(key, "BKCommand.2.find.2.99914b932bd37a50b983c5e7c90ae93b");  // MD5 of {}
  // Changing params after the first call leaves the stored key as it was.
  command->params()->set("limit", 10);
  EXPECT_EQ(command->cacheKey(), key);
}

TEST(BKCommandTest, CacheKeyOfTypedValuesIsTheKeyOfTheirJSONForm) {
  // Dereferenced without a check, because this ISO text is well formed and parsing must succeed.
  const BKDate date = *BKInternalUtils::preciseDateFromString("2024-02-29T12:34:56.789Z");
  auto typed = BKCommand::commandWithServerOperation("find", Map({{"when", date}}), std::nullopt);
  auto plain = BKCommand::commandWithServerOperation(
      "find", Map({{"when", Map({{"__type", "Date"}, {"iso", "2024-02-29T12:34:56.789Z"}})}}),
      std::nullopt);
  // A date value and the equivalent __type/iso map hash alike, because typed values are digested
  // through their JSON encoding.
  EXPECT_EQ(typed->cacheKey(), plain->cacheKey());
  auto later = BKCommand::commandWithServerOperation(
      "find", Map({{"when", date + std::chrono::seconds(1)}}), std::nullopt);
  // One second later changes the iso text and therefore the digest.
  EXPECT_NE(later->cacheKey(), typed->cacheKey());
}

TEST(BKCommandTest, BatchHoldsEachCommandsOperationAndParams) {
  auto create = BKCommand::commandWithServerOperation("create", Map({{"a", 1}}), std::nullopt);
  auto remove = BKCommand::commandWithServerOperation("delete", Map({{"b", 2}}), std::nullopt);
  // The batch gets its own uuid plus the given token, and keeps the child commands as passed.
  auto batch = BKMultiCommand::multiCommandWithCommands({create, remove}, "r:token");
  EXPECT_EQ(batch->serverOperation(), "multi");
  ASSERT_EQ(batch->commands().size(), 2u);
  BKMap& params = *batch->params();
  // Keys come back in insertion order: commands first, then the uuid and session_token added at
  // construction.
  EXPECT_EQ(params.keys(), (std::vector<std::string>{"commands", "uuid", "session_token"}));
  EXPECT_EQ(params.get("session_token"), BKValue("r:token"));
  BKValue commands = params.get("commands");
  ASSERT_TRUE(commands.isList());
  ASSERT_EQ(commands.list()->size(), 2u);
  // Each list entry pairs op with that child's own params map, its uuid included.
  EXPECT_EQ((*commands.list())[0], Map({{"op", "create"}, {"params", create->params()}}));
  EXPECT_EQ((*commands.list())[1], Map({{"op", "delete"}, {"params", remove->params()}}));
}

TEST(BKCommandTest, JSONRoundTripKeepsOperationParamsLocalIdAndUUID) {
  auto command = BKCommand::commandWithServerOperation(
      "create", Map({{"className", "Apps"}, {"data", Map({{"n", 1.5}, {"t", true}})}}), "tok");
  // localId is set after construction; only a command that has one writes a localId key to JSON.
  command->setLocalId("local_1");
  std::string text = command->json();
  BKValue stored = BKInternalUtils::parseJSON(text);
  EXPECT_EQ(stored.get("operation"), BKValue("create"));
  EXPECT_EQ(stored.get("localId"), BKValue("local_1"));
  EXPECT_EQ(stored.get("params").get("session_token"), BKValue("tok"));

  auto restored = BKCommand::commandFromJSON(text);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->serverOperation(), "create");
  EXPECT_EQ(restored->localId(), "local_1");
  EXPECT_EQ(restored->params()->get("data"), command->params()->get("data"));
  EXPECT_EQ(restored->params()->get("session_token"), BKValue("tok"));
  // The stored uuid is kept on load rather than regenerated, so the restored command's cache key
  // also matches the saved one.
  EXPECT_EQ(restored->params()->get("uuid"), command->params()->get("uuid"));
  EXPECT_EQ(restored->cacheKey(), command->cacheKey());

  auto withoutLocalId = BKCommand::commandWithServerOperation("find", Map({}), std::nullopt);
  // The localId key is omitted entirely, rather than written as null, when none was set.
  EXPECT_FALSE(BKInternalUtils::parseJSON(withoutLocalId->json()).map()->contains("localId"));
}

TEST(BKCommandTest, UnreadableStoredCommandGivesNothing) {
  // A missing operation, a non-string operation and truncated JSON each yield a null pointer
  // rather than an exception.
  EXPECT_EQ(BKCommand::commandFromJSON(R"({"params":{}})"), nullptr);
  EXPECT_EQ(BKCommand::commandFromJSON(R"({"operation":7})"), nullptr);
  EXPECT_EQ(BKCommand::commandFromJSON("[1,2"), nullptr);
}

TEST(BKCommandTest, DescriptionNamesOperationAndParams) {
  auto command = BKCommand::commandWithServerOperation("find", Map({}), std::nullopt);
  // Overwriting uuid with a fixed value makes the params part of the description predictable for
  // the regex below.
  command->params()->set("uuid", "U");
  // The address prints as lower-case hex after 0x, and params print as compact JSON.
  EXPECT_THAT(command->description(),
              testing::MatchesRegex("<BKCommand: 0x[0-9a-f]+>\\{ operation=find params=\\{\"uuid\":\"U\"\\} \\}"));
  // An empty batch is accepted, and its description uses the subclass name.
  auto batch = BKMultiCommand::multiCommandWithCommands({}, std::nullopt);
  EXPECT_THAT(batch->description(), testing::StartsWith("<BKMultiCommand: 0x"));
}

}  // namespace
}  // namespace humvolt

namespace humvolt {
namespace {

TEST(BKCommandTest, ACommandRebuiltFromItsTextKeepsTheUuidFirstWritten) {
  auto command = BKCommand::commandWithServerOperation("create", Map({{"a", 1}}), std::nullopt);
  std::string text = command->json();
  // Both loads of the same text keep the uuid that the text carries.
  auto first = BKCommand::commandFromJSON(text);
  auto second = BKCommand::commandFromJSON(text);
  EXPECT_EQ(first->params()->get("uuid"), command->params()->get("uuid"));
  EXPECT_EQ(second->params()->get("uuid"), command->params()->get("uuid"));

  // Text without one (or with one that is not a string) still loads.
  for (const char* stored : {R"({"operation":"create","params":{"a":1}})",
                             R"({"operation":"create","params":{"uuid":7}})"}) {
    SCOPED_TRACE(stored);
    // If the stored uuid is absent or not a string, loading makes a fresh 36-character uuid
    // instead of failing.
    auto rebuilt = BKCommand::commandFromJSON(stored);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->params()->get("uuid").string().size(), 36u);
  }
}

}  // namespace
}  // namespace humvolt
