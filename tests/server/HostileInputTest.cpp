// Hostile requests: SQL-looking names and values, oversized and deep
// bodies, invalid UTF-8. Each gets its error code and leaves the store as
// it was.
#include "server/ServerError.hpp"
#include "server/SqliteStore.hpp"
#include "tests/server/ServerFixture.hpp"

namespace humvolt::bkserver {
namespace {

using nlohmann::json;

// Every test here starts with one stored "Things" object, so that snapshot has a class count and a
// row to compare, and a request that dropped or rewrote rows would show up as a change.
class HostileInputTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // Seeds the object named "kept". It is created through the same command path the hostile
    // requests use.
    result("create", {{"classname", "Things"}, {"data", {{"name", "kept"}}}});
  }
  // The store as a text, to compare before and after.
  std::string snapshot() {
    StoreStats stats = server_->store().stats();
    std::string text;
    // Class counts come first, then every "Things" object dumped whole. A new class, a new or
    // missing row, or any changed field therefore changes the text.
    for (const auto& [name, count] : stats.objectsPerClass)
      text += name + "=" + std::to_string(count) + ";";
    for (const json& object : everything("Things")) text += object.dump() + ";";
    return text;
  }
  // Sends the body exactly as given rather than re-encoding it from JSON, so malformed text, raw
  // bytes and an empty body reach the server unchanged. The request is still signed, so a refusal
  // comes from the body and not from a missing signature.
  Reply raw(const std::string& operation, const std::string& body) {
    Signed request;
    request.path = "/2/" + operation;
    request.body = body;
    return send(request, authorization(request));
  }
};

// status is the expected HTTP status, and code is the expected "code" in the reply body; a code of
// 0 means only the status and the unchanged store are checked.
struct HostileCase {
  const char* name;
  const char* operation;
  std::string body;
  int status;
  int code;
};

TEST_F(HostileInputTest, EachIsRefusedWithItsCodeAndChangesNothing) {
  // 200 nested arrays under "k". The text is well-formed JSON, yet the case expects kInvalidJSON
  // for its depth alone.
  std::string deep(200, '[');
  deep = "{\"classname\":\"Things\",\"data\":{\"k\":" + deep + std::string(200, ']') + "}}";
  std::string deepValue = "{\"classname\":\"Things\",\"data\":{\"k\":";
  // 40 nested objects of the form {"a":{"a":...1}}. After the 40 closing braces, two more close
  // "data" and the outer object, so 42 in all.
  for (int i = 0; i < 40; ++i) deepValue += "{\"a\":";
  deepValue += "1" + std::string(40, '}') + "}}";
  // All cases expect HTTP 200 with the error in the body, except "body too large" with its 2 MiB
  // string, which expects 413. The 200 KiB "object too large" body is accepted as a request and
  // refused as an object.
  const HostileCase cases[] = {
      {"SQL in a class name", "create",
       json{{"classname", "Things\"; DROP TABLE classes; --"}, {"data", {{"a", 1}}}}.dump(), 200,
       kInvalidClassName},
      {"SQL in a key", "create",
       json{{"classname", "Things"}, {"data", {{"a') OR 1=1 --", 1}}}}.dump(), 200,
       kInvalidKeyName},
      {"SQL in a where key", "find",
       json{{"classname", "Things"}, {"data", {{"name' OR '1'='1", 1}}}}.dump(), 200,
       kInvalidKeyName},
      {"SQL in an order", "find",
       json{{"classname", "Things"}, {"order", "name); DELETE FROM applied; --"}}.dump(), 200,
       kInvalidKeyName},
      {"SQL in an inner class", "find",
       json{{"classname", "Things"},
            {"data", {{"p", {{"$inQuery", {{"className", "x\" WHERE 1"}}}}}}}}
           .dump(),
       200, kInvalidClassName},
      {"key starting with a digit", "create",
       json{{"classname", "Things"}, {"data", {{"1a", 1}}}}.dump(), 200, kInvalidKeyName},
      {"reserved key", "create",
       json{{"classname", "Things"}, {"data", {{"className", "x"}}}}.dump(), 200, kInvalidKeyName},
      {"over-long class name", "create",
       json{{"classname", std::string(200, 'A')}, {"data", json::object()}}.dump(), 200,
       kInvalidClassName},
      {"not JSON", "create", "{classname: Things}", 200, kInvalidJSON},
      {"JSON list", "create", "[1,2]", 200, kInvalidJSON},
      {"empty body", "create", "", 200, kInvalidJSON},
      {"invalid UTF-8 in a value", "create",
       "{\"classname\":\"Things\",\"data\":{\"k\":\"\xff\xfe\"}}", 200, kInvalidJSON},
      {"invalid UTF-8 in a key", "create", "{\"classname\":\"Things\",\"data\":{\"\xc3\x28\":1}}",
       200, kInvalidJSON},
      {"overlong UTF-8", "create", "{\"classname\":\"Things\",\"data\":{\"k\":\"\xc0\xaf\"}}", 200,
       kInvalidJSON},
      {"deep JSON", "create", deep, 200, kInvalidJSON},
      {"deep value", "create", deepValue, 200, kInvalidJSON},
      {"number too large", "create", "{\"classname\":\"Things\",\"data\":{\"k\":1e999}}", 200,
       kInvalidJSON},
      {"object too large", "create",
       json{{"classname", "Things"}, {"data", {{"k", std::string(200 * 1024, 'x')}}}}.dump(), 200,
       kObjectTooLarge},
      {"body too large", "create",
       json{{"classname", "Things"}, {"data", {{"k", std::string(2 * 1024 * 1024, 'x')}}}}.dump(),
       413, kObjectTooLarge},
      {"unknown operation", "drop", json{{"classname", "Things"}}.dump(), 200, kOperationForbidden},
      {"classname of the wrong kind", "create",
       json{{"classname", 5}, {"data", json::object()}}.dump(), 200, kIncorrectType},
      {"batch command without op", "multi",
       json{{"commands", json::array({json::object()})}}.dump(), 200, 0},
  };
  // Taken once, before any case. A case that changed the store therefore also fails the comparison
  // of every later case.
  std::string before = snapshot();
  for (const HostileCase& c : cases) {
    Reply reply = raw(c.operation, c.body);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.text.substr(0, 200);
    // Only the batch whose command lacks "op" has code 0. For it, just the 200 status and the
    // unchanged store are checked.
    if (c.code) {
      EXPECT_EQ(reply.body.value("code", 0), c.code) << c.name << ": " << reply.text.substr(0, 200);
    }
    EXPECT_EQ(snapshot(), before) << c.name;
  }
}

TEST_F(HostileInputTest, SqlLookingValuesAreStoredAndFoundVerbatim) {
  // The last value is built with an explicit length of 10 so that its NUL byte is kept; from the
  // literal alone the string would end after "nul".
  const std::string values[] = {
      "'; DROP TABLE \"o_Things\"; --",     "\" OR 1=1 --",
      "$.name') OR json_extract(data,'$.x", "100%_wild\\card",
      std::string("nul\0inside", 10),
  };
  for (const std::string& value : values) {
    std::string id = result(
        "create", {{"classname", "Things"}, {"data", {{"name", value}}}})["data"]["objectId"];
    // Every value differs from the others and from "kept", so an exact match must find one object.
    // A value read as a pattern, or quoted wrongly, would find none or several.
    json found = result("find", {{"classname", "Things"}, {"data", {{"name", value}}}});
    ASSERT_EQ(found["results"].size(), 1u) << value;
    EXPECT_EQ(found["results"][0]["data"]["objectId"], id);
    EXPECT_EQ(found["results"][0]["data"]["name"], value);
  }
  // The seeded object plus one per value: 1 + 5 = 6.
  EXPECT_EQ(everything("Things").size(), 1u + std::size(values));
}

}  // namespace
}  // namespace humvolt::bkserver
