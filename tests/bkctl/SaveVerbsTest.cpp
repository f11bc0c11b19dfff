// bkctl's save, update, delete and fetch against the loopback backend: what
// they send, what they print, and bad input refused before anything is sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backend/internal/BKInternalUtils.hpp"
#include "tests/support/BkctlRun.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/LoopbackBackend.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

using Reply = LoopbackBackend::Reply;

class SaveVerbsTest : public testing::Test {
 protected:
  // Runs share home_ and server_, so requests pile up in server_.requests() across one test and
  // the queue directory persists between runs.
  ChildOutcome run(const std::vector<std::string>& args) {
    return RunBkctl(args, server_.serverURL(), home_.path());
  }
  // Returns the "data" parameter of the index-th request, serialized back to text for comparison.
  // at() throws if fewer requests were made.
  std::string sentData(size_t index) const {
    return BKInternalUtils::serializeToJSON(server_.requests().at(index).params().get("data"));
  }
  // This is where --eventually commands are stored under the temporary home. The tests check it,
  // or replace it with a file.
  std::string queueDir() const {
    return home_.path() + "/data/Library/Private Documents/Backend/Command Cache";
  }

  TempDir home_;
  LoopbackBackend server_;
};

TEST_F(SaveVerbsTest, VerbsSendTheirCommandAndPrintTheObject) {
  // The queued reply answers the next create request only.
  server_.enqueueReply("create",
                       Reply::Result(R"({"data":{"objectId":"a1",)"
                                     R"("createdAt":"2026-01-02T03:04:05.678Z","n":2}})"));
  ChildOutcome saved = run({"save", "Apps",
                            R"({"name":"Lamp","n":{"__op":"Increment","amount":2},)"
                            R"("when":{"__type":"Date","iso":"2026-01-01T00:00:00.000Z"}})"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  // In this serialization the keys come out sorted ("n" before "name"). The Increment operation
  // and the Date form are sent unchanged.
  EXPECT_EQ(sentData(0), R"({"n":{"__op":"Increment","amount":2},"name":"Lamp",)"
                         R"("when":{"__type":"Date","iso":"2026-01-01T00:00:00.000Z"}})");
  // The printed object starts with className, then the reply's fields. createdAt is repeated as
  // updatedAt because the reply has no updatedAt. Sent fields missing from the reply come last.
  EXPECT_EQ(saved.out,
            R"({"className":"Apps","objectId":"a1","createdAt":"2026-01-02T03:04:05.678Z",)"
            R"("updatedAt":"2026-01-02T03:04:05.678Z","n":2,"name":"Lamp",)"
            R"("when":{"__type":"Date","iso":"2026-01-01T00:00:00.000Z"}})"
            "\n");

  server_.enqueueReply("update", Reply::Result(R"({"data":{"tags":["x","y"]}})"));
  ChildOutcome updated =
      run({"update", "Apps", "a1", R"({"tags":{"__op":"AddUnique","objects":["x","y","x"]}})"});
  ASSERT_EQ(updated.status, 0) << updated.err;
  // AddUnique drops the repeated "x" before sending, and update adds objectId to the data it
  // sends.
  EXPECT_EQ(sentData(1), R"({"tags":{"__op":"AddUnique","objects":["x","y"]},"objectId":"a1"})");
  EXPECT_EQ(updated.out, R"({"className":"Apps","objectId":"a1","tags":["x","y"]})"
                         "\n");

  server_.enqueueReply("get", Reply::Result(R"({"data":{"objectId":"a1","name":"Lamp"}})"));
  // fetch is the third request (index 2), so delete's request is at index 3.
  EXPECT_EQ(run({"fetch", "Apps", "a1"}).out,
            R"({"className":"Apps","objectId":"a1","name":"Lamp"})"
            "\n");
  server_.enqueueReply("delete", Reply::Result("{}"));
  ChildOutcome deleted = run({"delete", "Apps", "a1"});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "");
  EXPECT_EQ(sentData(3), R"({"objectId":"a1"})");

  // A backend error gives status 1 and "error CODE: message", unlike the status 2 of usage errors.
  server_.enqueueReply("get", Reply::Error(101, "object not found"));
  ChildOutcome missing = run({"fetch", "Apps", "a1"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "bkctl: error 101: object not found\n");
}

TEST_F(SaveVerbsTest, BadInputIsRefusedBeforeAnythingIsSentOrQueued) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each expected err is a prefix of the real message. Cases ending in "\n" pin the whole message.
  // Others cover overflow (1e999), invalid UTF-8 ("\xff"), 600 levels of nesting against the 512
  // limit, and a 129-character class name against the 128 limit.
  const std::vector<Case> cases = {
      {{"save", "Apps", "{\"a\":"}, "bkctl: FIELDS_JSON is not JSON text: "},
      {{"save", "Apps", "{\"a\":1e999}"}, "bkctl: FIELDS_JSON is not JSON text: Number too big"},
      {{"save", "Apps", "{\"a\":\"\xff\"}"},
       "bkctl: FIELDS_JSON is not JSON text: Invalid encoding"},
      {{"save", "Apps", std::string(600, '[') + std::string(600, ']')},
       "bkctl: FIELDS_JSON is not JSON text: Nesting deeper than 512 levels"},
      {{"save", "Apps", "[1]", "--eventually"}, "bkctl: FIELDS_JSON must be a JSON object\n"},
      {{"save", "_User", "{}"},
       "bkctl: CLASS must be a letter then letters, digits or \"_\" (at most 128), not \"_User\""},
      {{"save", std::string(129, 'A'), "{}"}, "bkctl: CLASS must be a letter"},
      {{"update", "Apps", "../a1", "{\"a\":1}"}, "bkctl: OBJECT_ID must be letters"},
      {{"update", "Apps", "a1", "{}"},
       "bkctl: FIELDS_JSON has no keys: there is nothing to update\n"},
      {{"save", "Apps", R"({"objectId":"x"})"},
       "bkctl: \"objectId\" is set by the server, not by FIELDS_JSON\n"},
      {{"save", "Apps", R"({"a b":1})"}, "bkctl: keys must be a letter"},
      {{"save", "Apps", R"({"a":null})"}, "bkctl: \"a\" is null: remove a key with"},
      {{"save", "Apps", R"({"a":{"__op":"Bogus"}})"},
       "bkctl: Unable to decode operation of type Bogus.\n"},
      {{"save", "Apps", R"({"a":[{"__op":"Delete"}]})"},
       "bkctl: the value of \"a\" has a field operation inside it"},
      {{"save", "Apps", R"({"a":{"b":{"__type":"Date","iso":"soon"}}})", "--eventually"},
       "bkctl: the value of \"a\" has a \"__type\" form the client cannot read: "
       R"({"__type":"Date","iso":"soon"})"},
      {{"fetch", "Apps", "a1", "--eventually"}, "bkctl: --eventually does not apply to fetch"},
      {{"delete", "Apps"}, "bkctl: delete takes CLASS and OBJECT_ID (see bkctl --help)\n"},
  };
  for (const Case& c : cases) {
    // The last argument is cut to 40 characters because one case is 1200 characters of brackets.
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args.back().substr(0, 40));
    ChildOutcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, 2);
    // Only the first c.err.size() characters are compared. A shorter err comes out whole from
    // substr and then fails to match.
    EXPECT_EQ(outcome.err.substr(0, c.err.size()), c.err) << outcome.err;
  }
  EXPECT_EQ(server_.requestCount(), 0u);
  std::error_code error;
  // The queue directory must be empty or absent. When it does not exist, is_empty sets error, and
  // that passes too.
  EXPECT_TRUE(std::filesystem::is_empty(queueDir(), error) || error) << queueDir();
}

TEST_F(SaveVerbsTest, EventuallyQueuesOnDiskOrSaysWhyItCannot) {
  // With --eventually, the update is written to the disk queue; nothing is printed or sent.
  ChildOutcome queued = run({"update", "Apps", "a1", R"({"n":1})", "--eventually"});
  ASSERT_EQ(queued.status, 0) << queued.err;
  EXPECT_EQ(queued.out, "");
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_NE(run({"queue", "list"}).out.find("\tupdate\t"), std::string::npos);
  run({"queue", "clear"});

  // A file where the queue's directory should be.
  std::filesystem::remove_all(queueDir());
  { std::ofstream(queueDir()) << "x"; }
  // A regular file now sits where the directory should be, so queuing fails. The file system's
  // reason is reported with status 1.
  ChildOutcome refused = run({"delete", "Apps", "a1", "--eventually"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "bkctl: Error saving command for later: Not a directory\n");
}

}  // namespace
}  // namespace humvolt
