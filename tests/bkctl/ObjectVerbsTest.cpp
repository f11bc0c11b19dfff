// bkctl's data-model verbs against the loopback backend's object store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/internal/BKInternalUtils.hpp"
#include "tests/support/BkctlRun.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/LoopbackBackend.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

// Each test gets a fresh home and a backend whose object store holds the three Apps objects below.
class ObjectVerbsTest : public testing::Test {
 protected:
  // Only a1 has timestamps, tags and a Pointer to Makers. a2 and a3 carry just a name and a rank
  // of 1 and 3.
  ObjectVerbsTest() {
    server_.objectStore().put("Apps", R"([
      {"objectId":"a1","name":"Lamp","rank":2,"tags":["x"],"createdAt":"2024-01-01T00:00:00.000Z",
       "updatedAt":"2024-01-02T00:00:00.000Z",
       "maker":{"__type":"Pointer","className":"Makers","objectId":"m1"}},
      {"objectId":"a2","name":"Torch","rank":1},
      {"objectId":"a3","name":"Radar","rank":3}])");
  }
  // The RunBkctl used here comes from the BkctlRun support header and takes the server URL and the
  // home directory.
  ChildOutcome run(const std::vector<std::string>& args) {
    return RunBkctl(args, server_.serverURL(), home_.path());
  }

  TempDir home_;
  LoopbackBackend server_;
};

TEST_F(ObjectVerbsTest, VerbsPrintObjectsCountsAndParameters) {
  // This is a1 as printed. className, objectId and the two timestamps come first, then the other
  // fields, which is a different order from the one stored.
  const std::string lamp =
      R"({"className":"Apps","objectId":"a1","createdAt":"2024-01-01T00:00:00.000Z",)"
      R"("updatedAt":"2024-01-02T00:00:00.000Z","name":"Lamp","rank":2,"tags":["x"],)"
      R"("maker":{"__type":"Pointer","className":"Makers","objectId":"m1"}})";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // Each row is traced against the seeded data. `rank >= 2` ordered by `-rank` gives a3 (3), then
  // a1 (2). Ordering by rank, skipping 1 and limiting to 1 leaves a1, and `--keys name` still
  // keeps the id, class and timestamps. The count matches a1 by tag and a2 by name, giving 2.
  // `first` by rank is a2. `where` prints the query with `NOT IN` as `$nin`, `BETWEEN` as
  // `$gte`/`$lte`, and the limit as the string "5". Error columns are 1-based: in "a = " the
  // missing value is at column 5, and in "a ~ 1" the `~` is at column 3.
  const std::vector<Case> cases = {
      {{"find", "Apps", "--where", "rank >= 2", "--order", "-rank"},
       0,
       R"({"className":"Apps","objectId":"a3","name":"Radar","rank":3})"
       "\n" +
           lamp + "\n",
       ""},
      {{"find", "Apps", "--order", "rank", "--skip", "1", "--limit", "1", "--keys", "name"},
       0,
       R"({"className":"Apps","objectId":"a1","createdAt":"2024-01-01T00:00:00.000Z",)"
       R"("updatedAt":"2024-01-02T00:00:00.000Z","name":"Lamp"})"
       "\n",
       ""},
      {{"count", "Apps", "--where", "'x' IN tags OR name = 'Torch'"}, 0, "2\n", ""},
      {{"first", "Apps", "--order", "rank"},
       0,
       R"({"className":"Apps","objectId":"a2","name":"Torch","rank":1})"
       "\n",
       ""},
      {{"get", "Apps", "a1"}, 0, lamp + "\n", ""},
      {{"get", "Apps", "nope"}, 1, "", "bkctl: error 101: no results matched the query\n"},
      {{"first", "Apps", "--where", "rank > 10"},
       1,
       "",
       "bkctl: error 101: no results matched the query\n"},
      {{"where", "Apps", "NOT (a IN {1, 2}) AND b BETWEEN {1, 10}", "--order", "a,-b", "--limit",
        "5"},
       0,
       R"({"order":"a,-b","limit":"5","data":{"a":{"$nin":[1,2]},"b":{"$gte":1,"$lte":10}},"classname":"Apps"})"
       "\n",
       ""},
      {{"where", "Apps", "a LIKE 'x*'"}, 2, "", "bkctl: LIKE is not supported by BKQuery.\n"},
      {{"where", "Apps", "a = "}, 2, "", "bkctl: column 5: expected a value or key path\n"},
      {{"find", "Apps", "--where", "a ~ 1"},
       2,
       "",
       "bkctl: column 3: expected a comparison operator\n"},
      {{"find"}, 2, "", "bkctl: find takes CLASS (see bkctl --help)\n"},
      {{"count", "Apps", "--limit", "3"},
       2,
       "",
       "bkctl: --limit does not apply to count (see bkctl --help)\n"},
      {{"find", "Apps", "--limit", "-1"},
       2,
       "",
       "bkctl: --limit must be a whole number of at least 0, not \"-1\" (see bkctl --help)\n"},
      {{"find", "Apps", "--policy", "5"},
       2,
       "",
       "bkctl: --policy must be 0, 1, 2, 3 or 4, not \"5\" (see bkctl --help)\n"},
  };
  for (const Case& c : cases) {
    std::string shown;
    // The arguments are joined with spaces so a failure names its case.
    for (const auto& arg : c.args) shown += arg + " ";
    ChildOutcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, c.status) << shown << outcome.err;
    EXPECT_EQ(outcome.out, c.out) << shown;
    EXPECT_EQ(outcome.err, c.err) << shown;
  }
}

TEST_F(ObjectVerbsTest, WhereShowsExactlyWhatFindSends) {
  const std::vector<std::string> query = {
      "Apps", "rank > 1 AND name != 'Lamp'", "--keys", "name,rank", "--include", "maker"};
  std::vector<std::string> whereArgs = {"where"};
  whereArgs.insert(whereArgs.end(), query.begin(), query.end());
  ChildOutcome shown = run(whereArgs);
  ASSERT_EQ(shown.status, 0) << shown.err;
  // `where` only prints the parameters; nothing is sent.
  EXPECT_EQ(server_.requestCount(), 0u);

  ChildOutcome found =
      run({"find", "Apps", "--where", query[1], "--keys", "name,rank", "--include", "maker"});
  ASSERT_EQ(found.status, 0) << found.err;
  // `rank > 1` keeps a1 and a3, and `name != 'Lamp'` drops a1. `--keys` limits the output to name
  // and rank.
  EXPECT_EQ(found.out, R"({"className":"Apps","objectId":"a3","name":"Radar","rank":3})"
                       "\n");
  BKValue sent = server_.requests().back().params();
  BKMap& map = *sent.map();
  // `erase` returns the number removed. Each of the three fields bkctl adds must be present before
  // it is taken out, so that what remains can be compared with `where`'s printout.
  for (const char* added : {"uuid", "v", "iid"}) EXPECT_TRUE(map.erase(added)) << added;
  // Equal cache keys mean the sent params and the printed params carry the same content, whatever
  // the order of their fields.
  EXPECT_EQ(BKInternalUtils::cacheKeyForObject(sent),
            BKInternalUtils::cacheKeyForObject(BKInternalUtils::parseJSON(shown.out)));
}

TEST_F(ObjectVerbsTest, PolicyFourFallsBackToTheCacheWhenTheServerIsGone) {
  ChildOutcome first = run({"count", "Apps", "--policy", "2"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "3\n");
  // The refused server shares the home with the policy-2 run, so policy 4 returns the stored count
  // of 3.
  ChildOutcome offline = RunBkctl({"count", "Apps", "--policy", "4"},
                                  LoopbackBackend::RefusedServerURL(), home_.path());
  EXPECT_EQ(offline.status, 0) << offline.err;
  EXPECT_EQ(offline.out, "3\n");
}

}  // namespace
}  // namespace humvolt
