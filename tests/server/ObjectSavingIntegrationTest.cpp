// Objects saved, fetched and deleted through the client against a real
// bkserver, and bkctl's queued save delivered once after the server comes up.
#include <algorithm>
#include <cstdlib>

#include "backend/BKFile.hpp"
#include "backend/BKObject.hpp"
#include "backend/Backend.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKRetryingCommandRunner.hpp"
#include "tests/server/ServerFixture.hpp"
#include "tests/support/BkctlRun.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/LoopbackBackend.hpp"

namespace humvolt::bkserver {
namespace {

using nlohmann::json;

class ObjectSavingIntegrationTest : public ServerFixture {
 protected:
  // The base SetUp runs first because host() names the server it starts; HUMVOLT_HOME is set
  // before any client call so the client's files land in the per-test home_ directory.
  void SetUp() override {
    ServerFixture::SetUp();
    ::setenv("HUMVOLT_HOME", home_.path().c_str(), 1);
    Backend::setApplicationId(kAppId, kClientKey);
    BKInternalUtils::setBackendServer("http://" + host());
    // The initial retry delay is process-wide, so it is kept here for TearDown to put back; 0.001
    // stops retried sends from slowing the tests.
    savedDelay_ = BKRetryingCommandRunner::initialDelay();
    BKRetryingCommandRunner::setInitialDelay(0.001);
  }
  void TearDown() override {
    // Restored before the base TearDown so later tests in the same binary start from the saved
    // delay.
    BKRetryingCommandRunner::setInitialDelay(savedDelay_);
    ::unsetenv("HUMVOLT_HOME");
    ServerFixture::TearDown();
  }

  // Runs bkctl as a child process with bkctlHome_ as its home, separate from home_, so what one
  // run queues is still on disk for the next run in the same test.
  ChildOutcome bkctl(const std::vector<std::string>& args, const std::string& server) {
    return RunBkctl(args, server, bkctlHome_.path(), kAppId, kClientKey);
  }

  TempDir home_;
  TempDir bkctlHome_;
  double savedDelay_ = 1;
};

TEST_F(ObjectSavingIntegrationTest, SavesFetchesAndDeletesThroughTheServer) {
  // maker has no objectId yet; saving app must save it too, because app's "maker" key holds it.
  auto maker = BKObject::objectWithClassName("Makers", BKMap{{"name", "Acme"}});
  auto app =
      BKObject::objectWithClassName("Apps", BKMap{{"name", "Lamp"}, {"maker", BKValue(maker)}});
  app->addUniqueObjectsFromArray({BKValue("x"), BKValue("y")}, "tags");
  // The new file is uploaded first, then the new maker saved, then the app.
  auto icon = BKFile::fileWithName("icon.png", BKBytes{'p', 'n', 'g'});
  maker->setObject(icon, "logo");
  std::optional<BKError> error;
  ASSERT_TRUE(app->save(&error)) << error->message();
  // The one save gave all three their id or url.
  ASSERT_TRUE(app->objectId() && maker->objectId() && icon->url());
  std::vector<json> apps = everything("Apps");
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0]["maker"]["objectId"], *maker->objectId());
  EXPECT_EQ(everything("Makers").at(0)["logo"]["url"], *icon->url());
  EXPECT_EQ(apps[0]["tags"], json({"x", "y"}));

  // Changes by operations, seen by a second instance after a fetch.
  app->incrementKey("rank", BKNumber(3));
  // "x" is already in tags, so tags stay ["x","y"]; rank was absent, so the increment of 3 leaves
  // 3.
  app->addUniqueObject("x", "tags");
  ASSERT_TRUE(app->save(&error)) << error->message();
  // copy starts with only the id, so whatever it holds after fetch came from the server.
  auto copy = BKObject::objectWithoutDataWithClassNameObjectId("Apps", app->objectId());
  ASSERT_TRUE(copy->fetch(&error)) << error->message();
  EXPECT_EQ(copy->objectForKey("rank"), BKValue(3));
  EXPECT_EQ(copy->objectForKey("maker").object()->objectId(), maker->objectId());

  auto other = BKObject::objectWithClassName("Apps", BKMap{{"name", "Torch"}});
  // saveAll mixes a new object with one already saved.
  ASSERT_TRUE(BKObject::saveAll({other, app}, &error)) << error->message();
  auto first = BKObject::objectWithoutDataWithClassNameObjectId("Apps", app->objectId());
  auto second = BKObject::objectWithoutDataWithClassNameObjectId("Apps", other->objectId());
  // fetchAll reports failure only through error, hence the separate check.
  BKObject::fetchAll({first, second}, &error);
  ASSERT_FALSE(error) << error->message();
  EXPECT_EQ(second->objectForKey("name"), BKValue("Torch"));

  // first and app name the same object; the list with that repeat must still delete without error.
  ASSERT_TRUE(BKObject::deleteAll({first, second, app}, &error)) << error->message();
  EXPECT_TRUE(everything("Apps").empty());
  // Fetching an object that was deleted fails with code 101.
  EXPECT_FALSE(copy->fetch(&error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 101);
  // Deleting app left its maker stored.
  EXPECT_TRUE(maker->deleteObject(&error));
  EXPECT_TRUE(everything("Makers").empty());
}

TEST_F(ObjectSavingIntegrationTest, QueuedSavesMadeWhileTheServerIsDownAreEachCreatedOnceLater) {
  // With the server stopped and a refused URL, each --eventually save is queued under bkctlHome_
  // and must exit 0 with no output.
  server_->stop();
  // Every run after the first finds the earlier saves queued, and must
  // leave them there.
  std::vector<std::string> saves = {R"({"name":"lamp","n":{"__op":"Increment","amount":2}})"};
  for (int n = 10; n < 14; ++n)
    saves.push_back(R"({"name":"torch","n":)" + std::to_string(n) + "}");
  for (const std::string& fields : saves) {
    ChildOutcome saved =
        bkctl({"save", "Things", fields, "--eventually"}, LoopbackBackend::RefusedServerURL());
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(saved.out, "");
    EXPECT_EQ(saved.err, "");
  }

  startServer("");
  ChildOutcome sent = bkctl({"queue", "send", "--wait", "30"}, "http://" + host());
  EXPECT_EQ(sent.status, 0) << sent.err;
  // A second pass finds nothing left to send.
  EXPECT_EQ(bkctl({"queue", "send", "--wait", "5"}, "http://" + host()).status, 0);
  std::vector<json> things = everything("Things");
  // Five saves, five objects: none was lost or created twice.
  ASSERT_EQ(things.size(), saves.size());
  // Sorting by n puts lamp (2) first, then torch 10 to 13, so index i holds n = 9 + i, e.g. i = 1
  // gives 10.
  std::sort(things.begin(), things.end(),
            [](const json& a, const json& b) { return a["n"] < b["n"]; });
  EXPECT_EQ(things[0]["name"], "lamp");
  EXPECT_EQ(things[0]["n"], 2);
  for (size_t i = 1; i < things.size(); ++i) {
    EXPECT_EQ(things[i]["name"], "torch") << things[i];
    EXPECT_EQ(things[i]["n"], 9 + static_cast<int>(i)) << things[i];
  }

  // bkctl fetch prints the object as JSON on stdout, read back to check the increment.
  ChildOutcome fetched =
      bkctl({"fetch", "Things", things[0]["objectId"].get<std::string>()}, "http://" + host());
  EXPECT_EQ(fetched.status, 0) << fetched.err;
  EXPECT_EQ(json::parse(fetched.out)["n"], 2) << fetched.out;
}

}  // namespace
}  // namespace humvolt::bkserver
