// create, update (every field operation, applied atomically), get, delete,
// multi, and the once-only application of a resent command.
#include "server/ServerError.hpp"
#include "server/SqliteStore.hpp"
#include "tests/server/ServerFixture.hpp"

namespace humvolt::bkserver {
namespace {

using nlohmann::json;

// The helpers all work on class "Things" and add "uuid" only when one is given.
class ObjectOperationsTest : public ServerFixture {
 protected:
  std::string create(const json& data, const std::string& uuid = "") {
    json params{{"classname", "Things"}, {"data", data}};
    if (!uuid.empty()) params["uuid"] = uuid;
    return result("create", params)["data"].value("objectId", "");
  }
  json get(const std::string& id) {
    return result("get", {{"classname", "Things"}, {"data", {{"objectId", id}}}})["data"];
  }
  // Returns the whole Reply so that tests can read error codes. It writes objectId into data,
  // replacing any objectId the caller put there.
  Reply update(const std::string& id, json data, const std::string& uuid = "") {
    data["objectId"] = id;
    json params{{"classname", "Things"}, {"data", data}};
    if (!uuid.empty()) params["uuid"] = uuid;
    return call("update", params);
  }
};

TEST_F(ObjectOperationsTest, CreateGetUpdateDelete) {
  json created = result(
      "create",
      {{"classname", "Things"},
       {"data",
        {{"name", "a"}, {"when", {{"__type", "Date"}, {"iso", "2026-01-02T03:04:05.678Z"}}}}}});
  const json& data = created["data"];
  std::string id = data.value("objectId", "");
  EXPECT_EQ(id.size(), 10u);
  EXPECT_EQ(data["name"], "a");
  // Lengths of 24 match the format in the existing comment; a new object's two timestamps are
  // equal.
  EXPECT_EQ(data.value("createdAt", "").size(), 24u);  // yyyy-MM-ddTHH:mm:ss.SSSZ
  EXPECT_EQ(data["createdAt"], data["updatedAt"]);

  json fetched = get(id);
  EXPECT_EQ(fetched["name"], "a");
  // A Date value comes back with its iso text unchanged.
  EXPECT_EQ(fetched["when"]["iso"], "2026-01-02T03:04:05.678Z");

  Reply updated = update(id, {{"name", "b"}});
  EXPECT_EQ(updated.body["result"]["data"]["name"], "b");
  EXPECT_EQ(get(id)["name"], "b");

  EXPECT_TRUE(call("delete", {{"classname", "Things"}, {"data", {{"objectId", id}}}})
                  .body.contains("result"));
  Reply gone = call("get", {{"classname", "Things"}, {"data", {{"objectId", id}}}});
  // A missing object is reported as HTTP 200 with kObjectNotFound in the body. update and delete
  // report it the same way.
  EXPECT_EQ(gone.status, 200);
  EXPECT_EQ(gone.body.value("code", 0), kObjectNotFound);
  EXPECT_EQ(call("update", {{"classname", "Things"}, {"data", {{"objectId", id}, {"x", 1}}}})
                .body.value("code", 0),
            kObjectNotFound);
  EXPECT_EQ(
      call("delete", {{"classname", "Things"}, {"data", {{"objectId", id}}}}).body.value("code", 0),
      kObjectNotFound);
}

// One update applied to key "k" of a newly created object, checked against k's stored value
// afterwards.
struct FieldCase {
  const char* name;
  json initial;    // the key's stored value, or null for none
  json operation;  // what "update" sends for the key
  json expected;   // the key's value afterwards (null: absent)
  int code;        // 0 when the update succeeds
};

TEST_F(ObjectOperationsTest, FieldOperations) {
  json alice{{"__type", "Pointer"}, {"className", "Users"}, {"objectId", "alice"}};
  json bob{{"__type", "Pointer"}, {"className", "Users"}, {"objectId", "bob"}};
  // For example, op("Increment", {{"amount", 3}}) gives {"amount":3,"__op":"Increment"}.
  auto op = [](const char* name, json extra = json::object()) {
    extra["__op"] = name;
    return extra;
  };
  // Worked cases: AddUnique on [1,2] with [2,3,3] gives [1,2,3], since 2 is already present and 3
  // is added once. Remove on [1,2,1,3] with [1,3] drops every copy, leaving [2]. Remove on an
  // absent key leaves an empty array, not an absent key. Incrementing the largest 64-bit value by
  // 1 is refused with kValidationFailed and keeps the value. The Batch adds alice and bob, then
  // removes bob, and leaves only the relation's type and class stored.
  const FieldCase cases[] = {
      {"set", 1, "x", "x", 0},
      {"set a map", nullptr, {{"a", {1, 2}}}, {{"a", {1, 2}}}, 0},
      {"delete", 5, op("Delete"), nullptr, 0},
      {"delete absent", nullptr, op("Delete"), nullptr, 0},
      {"increment absent", nullptr, op("Increment", {{"amount", 3}}), 3, 0},
      {"increment int", 4, op("Increment", {{"amount", -1}}), 3, 0},
      {"increment double", 1.5, op("Increment", {{"amount", 1}}), 2.5, 0},
      {"increment text", "x", op("Increment", {{"amount", 1}}), "x", kIncorrectType},
      {"increment without amount", 1, op("Increment"), 1, kIncorrectType},
      {"increment overflow", 9223372036854775807LL, op("Increment", {{"amount", 1}}),
       9223372036854775807LL, kValidationFailed},
      {"add absent", nullptr, op("Add", {{"objects", {1, 2}}}), {1, 2}, 0},
      {"add", {1}, op("Add", {{"objects", {1, 2}}}), {1, 1, 2}, 0},
      {"add to text", "x", op("Add", {{"objects", {1}}}), "x", kIncorrectType},
      {"add unique", {1, 2}, op("AddUnique", {{"objects", {2, 3, 3}}}), {1, 2, 3}, 0},
      {"add unique pointer",
       {alice},
       op("AddUnique", {{"objects", {alice, bob}}}),
       {alice, bob},
       0},
      {"remove", {1, 2, 1, 3}, op("Remove", {{"objects", {1, 3}}}), {2}, 0},
      {"remove pointer", {alice, bob}, op("Remove", {{"objects", {alice}}}), {bob}, 0},
      {"remove from absent", nullptr, op("Remove", {{"objects", {1}}}), json::array(), 0},
      {"add relation",
       nullptr,
       op("AddRelation", {{"objects", {alice}}}),
       {{"__type", "Relation"}, {"className", "Users"}},
       0},
      {"relation of two classes", nullptr,
       op("AddRelation",
          {{"objects",
            {alice, {{"__type", "Pointer"}, {"className", "Other"}, {"objectId", "x"}}}}}),
       nullptr, kIncorrectType},
      {"batch",
       nullptr,
       op("Batch", {{"ops",
                     {op("AddRelation", {{"objects", {alice, bob}}}),
                      op("RemoveRelation", {{"objects", {bob}}})}}}),
       {{"__type", "Relation"}, {"className", "Users"}},
       0},
      {"unknown operation", 1, op("Multiply", {{"amount", 2}}), 1, kIncorrectType},
      {"pointer with a local id",
       nullptr,
       {{"__type", "Pointer"}, {"className", "Users"}, {"localId", "l1"}},
       nullptr,
       kIncorrectType},
  };
  for (const FieldCase& c : cases) {
    json initial = json::object();
    if (!c.initial.is_null()) initial["k"] = c.initial;
    initial["other"] = "kept";
    // Each case gets its own object, and "other" always starts as "kept".
    std::string id = create(initial);
    // The key under test and a second key: both apply, or neither.
    Reply reply = update(id, {{"k", c.operation}, {"other", "changed"}});
    json stored = get(id);
    // "other" changes in the same update as "k", so a refused operation on "k" must leave "other"
    // at "kept". Either both keys apply or neither does.
    if (c.code) {
      EXPECT_EQ(reply.body.value("code", 0), c.code) << c.name << ": " << reply.text;
      EXPECT_EQ(stored["other"], "kept") << c.name;
    } else {
      EXPECT_TRUE(reply.body.contains("result")) << c.name << ": " << reply.text;
      EXPECT_EQ(stored["other"], "changed") << c.name;
    }
    // A null expected value means "k" must be absent afterwards. This holds for refused cases too,
    // such as "relation of two classes", where "k" never existed.
    if (c.expected.is_null()) {
      EXPECT_FALSE(stored.contains("k")) << c.name << ": " << stored.dump();
    } else {
      EXPECT_EQ(stored["k"], c.expected) << c.name << ": " << stored.dump();
    }
  }
}

TEST_F(ObjectOperationsTest, ResentCommandAnswersFirstReplyAndChangesNothing) {
  json params{{"classname", "Things"}, {"data", {{"n", 1}}}, {"uuid", "U-CREATE"}};
  json first = result("create", params);
  json second = result("create", params);
  // The whole reply matches, objectId and timestamps included, and only one object exists.
  EXPECT_EQ(first, second);
  EXPECT_EQ(everything("Things").size(), 1u);

  std::string id = first["data"]["objectId"];
  json increment{{"n", {{"__op", "Increment"}, {"amount", 5}}}};
  EXPECT_TRUE(update(id, increment, "U-INC").body.contains("result"));
  // The second "U-INC" is answered from its record, so n stays at 1+5 = 6. The new uuid "U-INC-2"
  // applies again, giving 11.
  EXPECT_TRUE(update(id, increment, "U-INC").body.contains("result"));
  EXPECT_EQ(get(id)["n"], 6);
  EXPECT_TRUE(update(id, increment, "U-INC-2").body.contains("result"));
  EXPECT_EQ(get(id)["n"], 11);

  // A failed command is not recorded: once the object exists, a resend runs.
  json missing{{"classname", "Things"}, {"data", {{"objectId", "nothere"}}}, {"uuid", "U-DEL"}};
  EXPECT_EQ(call("delete", missing).body.value("code", 0), kObjectNotFound);
}

TEST_F(ObjectOperationsTest, MultiRunsInOrderWithOneResultPerCommand) {
  std::string id = create({{"n", 1}});
  json commands = json::array({
      {{"op", "create"},
       {"params", {{"classname", "Things"}, {"data", {{"n", 10}}}, {"uuid", "M1"}}}},
      {{"op", "get"}, {"params", {{"classname", "Things"}, {"data", {{"objectId", "missing"}}}}}},
      {{"op", "update"},
       {"params",
        {{"classname", "Things"},
         {"data", {{"objectId", id}, {"n", {{"__op", "Increment"}, {"amount", 1}}}}},
         {"uuid", "M3"}}}},
      {{"op", "multi"}, {"params", {{"commands", json::array()}}}},
  });
  json params{{"commands", commands}, {"uuid", "MULTI"}};
  json results = result("multi", params);
  // Each command gets one entry, in order; a failed command has its error in its own slot and does
  // not stop the commands after it.
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0]["data"]["n"], 10);
  EXPECT_EQ(results[1].value("code", 0), kObjectNotFound);
  // The update saw the stored n of 1, giving 2.
  EXPECT_EQ(results[2]["data"]["n"], 2);
  EXPECT_EQ(results[3].value("code", 0), kOperationForbidden);  // no batch inside a batch
  // Resending the batch uuid "MULTI" returns the same four results without applying anything
  // again: n stays 2, and there are two objects, the first one plus the one from "M1".
  EXPECT_EQ(result("multi", params), results);
  EXPECT_EQ(get(id)["n"], 2);
  EXPECT_EQ(everything("Things").size(), 2u);
}

TEST_F(ObjectOperationsTest, AnalyticsEventsAreStoredAndCounted) {
  json at{{"__type", "Date"}, {"iso", "2026-12-12T10:00:00.000Z"}};
  result("client_app_opened", {{"at", at}, {"uuid", "E1"}});
  // The same uuid "E1" again, so it is not counted again.
  result("client_app_opened", {{"at", at}, {"uuid", "E1"}});  // resent
  result("client_app_opened", {{"at", at}, {"uuid", "E2"}, {"push_hash", "abc"}});
  result("client_events",
         {{"at", at}, {"name", "calibrate"}, {"dimensions", {{"mode", "absolute"}}}});
  // An empty event name is refused.
  EXPECT_EQ(call("client_events", {{"at", at}, {"name", ""}}).body.value("code", 0),
            kIncorrectType);
  // This call lacks "at" and has a number as a dimension value; it is refused with kIncorrectType.
  EXPECT_EQ(
      call("client_events", {{"name", "x"}, {"dimensions", {{"n", 1}}}}).body.value("code", 0),
      kIncorrectType);
  StoreStats stats = server_->store().stats();
  // Two distinct uuids, "E1" and "E2", give 2. Named events are counted under "client_events:"
  // followed by their name.
  EXPECT_EQ(stats.events["client_app_opened"], 2);
  EXPECT_EQ(stats.events["client_events:calibrate"], 1);
}

}  // namespace
}  // namespace humvolt::bkserver
