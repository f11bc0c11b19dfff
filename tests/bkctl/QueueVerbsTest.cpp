/*
 * Tests bkctl's track and queue verbs by running it as a child process against a loopback backend,
 * with a fresh temporary home per test so the disk queue starts empty. An event tracked while the
 * server refuses connections is queued, listed, then sent once by "queue send" when the loopback
 * server answers, which leaves the list empty. Bad arguments end with status 2 and the expected
 * message, and no request reaches the server.
 */
#include <gtest/gtest.h>

#include "tests/support/BkctlRun.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/LoopbackBackend.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

using Reply = LoopbackBackend::Reply;

class QueueVerbsTest : public testing::Test {
 protected:
  QueueVerbsTest() { server_.setAnswerResentUuids(true); }

  // Every run shares home_, so commands queued by one call are seen by the next. The server URL is
  // given per call, so a run can target the refusing address instead.
  ChildOutcome run(const std::vector<std::string>& args, const std::string& server) {
    return RunBkctl(args, server, home_.path());
  }

  TempDir home_;
  LoopbackBackend server_;
};

TEST_F(QueueVerbsTest, AnEventTrackedOfflineIsListedThenSentOnceWhenTheServerIsUp) {
  // This address refuses connections, so track cannot reach a server and must queue the event on
  // disk.
  const std::string down = LoopbackBackend::RefusedServerURL();
  ChildOutcome tracked = run({"track", "search", R"({"kind":"wire"})"}, down);
  ASSERT_EQ(tracked.status, 0) << tracked.err;
  ChildOutcome listed = run({"queue", "list"}, down);
  ASSERT_EQ(listed.status, 0) << listed.err;
  // Each listed entry is a tab-separated line: a CommandCache file name, then the operation name,
  // here client_events.
  EXPECT_TRUE(testing::internal::RE::PartialMatch(
      listed.out, testing::internal::RE("^CommandCache_[0-9a-f]+_[0-9a-f]+_\\S+\tclient_events\t")))
      << listed.out;

  server_.setDefaultReply("client_events", Reply::Result("{}"));
  ChildOutcome sent = run({"queue", "send", "--wait", "20"}, server_.serverURL());
  EXPECT_EQ(sent.status, 0) << sent.err;
  // Exactly one client_events request means the queued event was sent once, not once per attempt.
  ASSERT_EQ(server_.requestCount("client_events"), 1u);
  BKValue params = server_.requests()[0].params();
  EXPECT_EQ(params.get("name"), BKValue("search"));
  EXPECT_EQ(params.get("dimensions").get("kind"), BKValue("wire"));
  // The list is run against the refusing address, so an empty result reflects the disk queue
  // alone.
  EXPECT_EQ(run({"queue", "list"}, down).out, "");
}

TEST_F(QueueVerbsTest, BadArgumentsAreUsageErrorsWithTheLibrarysMessages) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"track", " "}, "bkctl: A name for the custom event must be provided.\n"},
      {{"track", "e", R"({"k":1})"},
       "bkctl: trackEvent dimensions expect keys and values of type NSString.\n"},
      {{"track", "e", "[1]"}, "bkctl: DIMENSIONS_JSON must be a JSON object (see bkctl --help)\n"},
      {{"queue", "purge"}, "bkctl: unknown queue action \"purge\" (see bkctl --help)\n"},
      {{"queue", "send", "--wait", "x"},
       "bkctl: --wait must be a number of seconds, not \"x\" (see bkctl --help)\n"},
      {{"queue", "send", "--wait", ""},
       "bkctl: --wait must be a number of seconds, not \"\" (see bkctl --help)\n"},
      {{"queue", "send", "--wait", "nan"},
       "bkctl: --wait must be a number of seconds, not \"nan\" (see bkctl --help)\n"},
  };
  for (const Case& c : cases) {
    // Several cases share a verb, so the first argument is added to tell them apart.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ChildOutcome outcome = run(c.args, server_.serverURL());
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, c.err);
  }
  // This is checked after all the cases: argument errors must be caught before any request is
  // made.
  EXPECT_EQ(server_.requestCount(), 0u);
}

}  // namespace
}  // namespace humvolt
