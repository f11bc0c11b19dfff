// End-to-end tests of the bkctl program against the loopback backend: the
// built binary runs as a child process with its state in a temp directory.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/LoopbackBackend.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

namespace fs = std::filesystem;
using Reply = LoopbackBackend::Reply;

using Outcome = ChildOutcome;

// Runs bkctl with `args` and exactly the environment `env`.
Outcome RunBkctl(const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env) {
  // The returned outcome carries the exit status and the captured standard output and error, which
  // the tests below read as `status`, `out` and `err`.
  return RunChild(BuiltProgramPath("bkctl"), args, env);
}

// Each test gets its own fixture, so each has a fresh temporary home and a fresh loopback backend.
// Cache files, the installation id and recorded requests therefore never carry over from one test
// to the next.
class BkctlTest : public testing::Test {
 protected:
  // The server URL is a parameter so a test can point bkctl at a refused address while keeping the
  // same credentials and the same home, and so reuse the cache an earlier run filled. PATH holds
  // only the system directories, and nothing else from the test's own environment is passed on.
  std::map<std::string, std::string> environment(const std::string& server) const {
    return {{"BK_APPLICATION_ID", LoopbackBackend::kApplicationId},
            {"BK_CLIENT_KEY", LoopbackBackend::kClientKey},
            {"BK_SERVER", server},
            {"HUMVOLT_HOME", home_.path()},
            {"PATH", "/usr/bin:/bin"}};
  }
  // This is the common case: a run against this fixture's live backend.
  Outcome run(const std::vector<std::string>& args) {
    return RunBkctl(args, environment(server_.serverURL()));
  }

  TempDir home_;
  LoopbackBackend server_;
};

TEST_F(BkctlTest, HelpDocumentsTheCommandAndItsEnvironment) {
  Outcome outcome = run({"--help"});
  EXPECT_EQ(outcome.status, 0);
  // `rfind(prefix, 0)` returns 0 only when the output begins with the usage line. A match anywhere
  // later gives npos, so the usage line must come first.
  EXPECT_EQ(outcome.out.rfind(
                "usage: bkctl run OPERATION PARAMS_JSON [--policy N] [--max-age SECONDS]\n", 0),
            0u)
      << outcome.out;
  // Beyond the first line, each environment variable and each option only has to appear somewhere
  // in the help text.
  for (const char* word : {"BK_APPLICATION_ID", "BK_CLIENT_KEY", "BK_SERVER", "HUMVOLT_HOME",
                           "--policy", "--max-age"}) {
    EXPECT_NE(outcome.out.find(word), std::string::npos) << word;
  }
  EXPECT_EQ(outcome.err, "");
}

TEST_F(BkctlTest, OutputThatCannotBeWrittenIsAFailure) {
  // Runs that succeed with their standard output on a full disk. Output
  // that fills the stream's buffer fails before the end, when the reason is
  // no longer known; a short one fails at the final flush, which says why.
  struct Case {
    std::string args;
    std::string err;
  } cases[] = {
      {"where Apps 'rank > 1'", "bkctl: cannot write the output: No space left on device\n"},
      {"--help", "bkctl: cannot write the output"},
  };
  for (const Case& c : cases) {
    // The shell sends standard output to /dev/full, where every write fails with "No space left on
    // device". `exec` replaces the shell, so the status seen is bkctl's own. `$0` is the program
    // path given after the script. `c.args` is split by the shell, which is why `rank > 1` is
    // wrapped in single quotes.
    Outcome outcome = RunChild(
        "/bin/sh", {"-c", "exec \"$0\" " + c.args + " > /dev/full", BuiltProgramPath("bkctl")},
        environment(server_.serverURL()));
    EXPECT_EQ(outcome.status, 1) << c.args;
    // The expected text is matched as a prefix, so the `--help` case accepts anything that follows
    // "cannot write the output".
    EXPECT_EQ(outcome.err.rfind(c.err, 0), 0u) << c.args << ": " << outcome.err;
  }
}

TEST_F(BkctlTest, RunsACommandAndPrintsItsResultAsJSON) {
  // The reply includes a File object, and the test expects it back byte for byte: bkctl prints the
  // result JSON unchanged, followed by one newline.
  server_.enqueueReply(
      "find",
      Reply::Result(
          R"([{"name":"Lamp","icon":{"__type":"File","name":"i.png","url":"http://f/i.png"}}])"));
  Outcome outcome = run(
      {"run", "find",
       R"({"className":"Apps","where":{"updatedAt":{"$gt":{"__type":"Date","iso":"2024-01-02T03:04:05.678Z"}}}})"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out,
            R"([{"name":"Lamp","icon":{"__type":"File","name":"i.png","url":"http://f/i.png"}}])"
            "\n");
  EXPECT_EQ(outcome.err, "");

  // One run sends exactly one request, to /2/find, and its signature must check out against the
  // application id and client key from the environment.
  std::vector<LoopbackBackend::Request> requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/2/find");
  EXPECT_TRUE(requests[0].signatureValid) << requests[0].signatureProblem;
  // The Date object written in PARAMS_JSON reaches the server as a typed value, with both `__type`
  // and `iso` intact.
  const BKValue since = requests[0].params().get("where").get("updatedAt").get("$gt");
  EXPECT_EQ(since.get("__type"), BKValue("Date"));
  EXPECT_EQ(since.get("iso"), BKValue("2024-01-02T03:04:05.678Z"));
  // The installation id lives under HUMVOLT_HOME, like the rest of the state.
  EXPECT_EQ(requests[0].params().get("iid").isString(), true);
  EXPECT_TRUE(fs::exists(home_.path() + "/data/Library/Private Documents/Backend/installationId"));
}

// Two sources of failure are checked. A backend error reply keeps its own code, 101 here. A bare
// HTTP 401 becomes code 100 with a message naming the status. Either way, bkctl exits with 1 and
// prints nothing on standard output.
TEST_F(BkctlTest, BackendAndTransportErrorsPrintTheirCodeAndMessage) {
  struct Case {
    Reply reply;
    std::string err;
  };
  const std::vector<Case> cases = {
      {Reply::Error(101, "object not found for get"),
       "bkctl: error 101: object not found for get\n"},
      {Reply::Status(401), "bkctl: error 100: Expected status code in (200-299), got 401\n"},
  };
  for (const Case& c : cases) {
    // The reply is queued inside the loop, so each run consumes its own case's reply.
    server_.enqueueReply("get", c.reply);
    Outcome outcome = run({"run", "get", R"({"className":"Apps","objectId":"x"})"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.err);
  }
}

TEST_F(BkctlTest, CachePoliciesKeepTheirRepliesUnderHumvoltHome) {
  const std::string params = R"({"className":"Apps"})";
  server_.enqueueReply("find", Reply::Result(R"(["stored"])"));
  // Policy 2 fetches from the server and stores the reply. The cache directory must then be
  // non-empty.
  Outcome stored = run({"run", "find", params, "--policy", "2"});
  EXPECT_EQ(stored.status, 0) << stored.err;
  EXPECT_EQ(stored.out, "[\"stored\"]\n");
  EXPECT_FALSE(fs::is_empty(home_.path() + "/cache/BackendKeyValueCache"));

  // Cache only: no traffic.
  Outcome cached = run({"run", "find", params, "--policy", "1"});
  EXPECT_EQ(cached.status, 0) << cached.err;
  EXPECT_EQ(cached.out, "[\"stored\"]\n");
  // The count is still 1 from the policy-2 run, which proves the policy-1 run was served from disk
  // alone.
  EXPECT_EQ(server_.requestCount(), 1u);

  // Network else cache with the server gone: the stored reply, once young enough.
  auto down = environment(LoopbackBackend::RefusedServerURL());
  Outcome fallback = RunBkctl({"run", "find", params, "--policy", "4"}, down);
  EXPECT_EQ(fallback.status, 0) << fallback.err;
  EXPECT_EQ(fallback.out, "[\"stored\"]\n");
  // A different className misses the cache, so the cache entry depends on the params. With no
  // server and no entry, policy 4 fails with error 120.
  Outcome other = RunBkctl({"run", "find", R"({"className":"Other"})", "--policy", "4"}, down);
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.err, "bkctl: error 120: cache miss\n");
}

// Every usage error exits with 2 and prints the exact message. The cases cover a policy outside 0
// to 4, a time-out that is zero, not a number or infinite, a max-age that overflows or is
// negative, and options that do not fit the verb.
TEST_F(BkctlTest, BadUsageExitsWithTwoAndSaysWhy) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{}, "bkctl: no command given (see bkctl --help)\n"},
      {{"fling", "find", "{}"}, "bkctl: unknown command \"fling\" (see bkctl --help)\n"},
      {{"run", "find"}, "bkctl: run takes OPERATION and PARAMS_JSON (see bkctl --help)\n"},
      {{"run", "find", "{}", "--policy", "5"},
       "bkctl: --policy must be 0, 1, 2, 3 or 4, not \"5\" (see bkctl --help)\n"},
      {{"run", "find", "{}", "--max-age"}, "bkctl: --max-age needs a value (see bkctl --help)\n"},
      {{"run", "find", "{}", "--frob"}, "bkctl: unknown option \"--frob\" (see bkctl --help)\n"},
      {{"run", "find", "[1]"}, "bkctl: PARAMS_JSON must be a JSON object, not \"[1]\"\n"},
      {{"run", "find", "{}", "--timeout", "0"},
       "bkctl: --timeout must be a positive number of seconds, not \"0\" (see bkctl --help)\n"},
      {{"run", "find", "{}", "--timeout", "soon"},
       "bkctl: --timeout must be a positive number of seconds, not \"soon\" (see bkctl "
       "--help)\n"},
      {{"find", "Apps", "--timeout", "inf"},
       "bkctl: --timeout must be a positive number of seconds, not \"inf\" (see bkctl "
       "--help)\n"},
      {{"where", "Apps", "rank > 1", "--timeout", "1"},
       "bkctl: --timeout does not apply to where (see bkctl --help)\n"},
      {{"fetch", "Apps", "a1", "--timeout"}, "bkctl: --timeout needs a value (see bkctl --help)\n"},
      {{"find", "Apps", "--max-age", "1e999"},
       "bkctl: --max-age must be a number of seconds, not \"1e999\" (see bkctl --help)\n"},
      {{"count", "Apps", "--max-age", "-1"},
       "bkctl: --max-age must be a number of seconds, not \"-1\" (see bkctl --help)\n"},
      {{"delete", "Apps", "a1", "--eventually", "--timeout", "1"},
       "bkctl: --timeout does not apply to --eventually: nothing waits for the server (see "
       "bkctl --help)\n"},
  };
  for (const Case& c : cases) {
    Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, 2) << testing::PrintToString(c.args);
    EXPECT_EQ(outcome.err, c.err) << testing::PrintToString(c.args);
  }
  // Only BK_APPLICATION_ID is left set. A half-set pair is a usage error, just as a wrong argument
  // is.
  auto env = environment(server_.serverURL());
  env.erase("BK_CLIENT_KEY");
  Outcome unconfigured = RunBkctl({"run", "find", "{}"}, env);
  EXPECT_EQ(unconfigured.status, 2);
  EXPECT_EQ(unconfigured.err,
            "bkctl: set both BK_APPLICATION_ID and BK_CLIENT_KEY, or neither (see bkctl --help)\n");
  // A count of zero shows that none of the runs above, the unconfigured one included, reached the
  // server.
  EXPECT_EQ(server_.requestCount(), 0u);
}

// Every run stores its reply in the background; bkctl waits for those
// writes before it exits, so none is lost or left half-written.
TEST_F(BkctlTest, EveryNetworkOnlyRunLeavesItsReplyInTheCache) {
  // Replies large enough that writing one takes a while (ten of them stay
  // within the cache's 10 MiB budget).
  server_.setDefaultReply("find", Reply::Result("\"" + std::string(700 << 10, 'x') + "\""));
  // Each reply is 700 << 10 = 716,800 characters plus two quotes. Ten of them come to about 7.2
  // MB, under the 10,485,760 bytes of 10 MiB, so the budget alone does not force any of them out.
  constexpr int kRuns = 10;
  for (int i = 0; i < kRuns; ++i) {
    // A different className per run gives each reply its own cache entry. ASSERT stops at the
    // first failed run.
    Outcome outcome =
        run({"run", "find", "{\"className\":\"Apps" + std::to_string(i) + "\"}", "--policy", "2"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
  }
  std::vector<std::string> files;
  // Each entry must be non-empty, and there must be one file per run. A write cut short at exit
  // would show up as a missing or empty file.
  for (const auto& entry : fs::directory_iterator(home_.path() + "/cache/BackendKeyValueCache")) {
    EXPECT_GT(fs::file_size(entry.path()), 0u) << entry.path();
    files.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(files.size(), static_cast<size_t>(kRuns));
}

// A server that accepts the request and then stays silent: with --timeout
// every verb that waits for the server gives up and exits 1 at once, rather
// than after the idle time-out and the retries; run and the queries also
// cancel their transfer.
TEST_F(BkctlTest, TimeoutGivesUpOnASilentServer) {
  // Every operation that some verb below sends gets a delayed reply. The time-out, not an answer,
  // must end each run.
  for (const char* operation : {"find", "get", "create", "update", "delete"}) {
    server_.setDefaultReply(operation, Reply::Result("{}").delayedBy(60));
  }
  struct Case {
    std::vector<std::string> args;
    // This can differ from the verb: count and get send find, save sends create, and fetch sends
    // get.
    std::string operation;  // what the verb sends
    std::string consequence;
  } cases[] = {
      {{"run", "find", "{}"}, "find", "the command was cancelled"},
      {{"find", "Apps"}, "find", "the command was cancelled"},
      {{"count", "Apps"}, "find", "the command was cancelled"},
      {{"get", "Apps", "a1"}, "find", "the command was cancelled"},
      {{"save", "Apps", R"({"name":"Lamp"})"}, "create", "the change may still reach the server"},
      {{"update", "Apps", "a1", R"({"name":"Lamp"})"}, "update",
       "the change may still reach the server"},
      {{"delete", "Apps", "a1"}, "delete", "the change may still reach the server"},
      {{"fetch", "Apps", "a1"}, "get", "the fetch was abandoned"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const size_t sentBefore = server_.requestCount(c.operation);
    std::vector<std::string> args = c.args;
    // `--timeout` is added after the verb's own arguments.
    args.insert(args.end(), {"--timeout", "0.5"});
    const auto started = std::chrono::steady_clock::now();
    Outcome outcome = run(args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "bkctl: timed out after 0.5 s (--timeout); " + c.consequence + "\n");
    // The 20-second bound is far above the 0.5 s time-out. It leaves room for process start-up
    // while still catching a run that waits for retries.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // The count rises by exactly one: the request went out once, and the time-out did not lead to
    // a second one.
    EXPECT_EQ(server_.requestCount(c.operation), sentBefore + 1);
  }
}

}  // namespace
}  // namespace humvolt
