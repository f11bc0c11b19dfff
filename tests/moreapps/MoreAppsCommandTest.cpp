/*
 * Runs the command-line --more-apps mode against a loopback backend and checks both its output and
 * its exit status. The fixture puts the application id and client key in the environment, and each
 * test sets BK_SERVER to a live or refused server. The first test fills the cache from a live
 * server and then reads the same cards from that cache once the server is gone. The other tests
 * cover usage errors, which exit with 2, and a failed fetch with an empty cache, which exits with
 * 1 and writes nothing to standard output.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backend/BKQuery.hpp"
#include "tests/support/AppsCatalogue.hpp"
#include "tests/support/HumvoltRunFixture.hpp"
#include "tests/support/LoopbackBackend.hpp"

namespace humvolt {
namespace {

// Splits text on newlines. A trailing newline adds no empty last element, so "a\nb\n" gives {"a",
// "b"}, and empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// humvolt --more-apps against a loopback backend named by the environment.
class MoreAppsCommandTest : public HumvoltRunFixture {
 protected:
  // BK_SERVER is left out here because each test points it at its own server.
  MoreAppsCommandTest() {
    ::setenv("BK_APPLICATION_ID", LoopbackBackend::kApplicationId, 1);
    ::setenv("BK_CLIENT_KEY", LoopbackBackend::kClientKey, 1);
  }
  // Unsets all three variables so no later test in the process inherits a server or credentials.
  ~MoreAppsCommandTest() override {
    for (const char* name : {"BK_SERVER", "BK_APPLICATION_ID", "BK_CLIENT_KEY"}) ::unsetenv(name);
  }
};

TEST_F(MoreAppsCommandTest, ShowsThreeCardsThenTheSameFromTheCacheWhenTheServerIsGone) {
  std::vector<std::string> served;
  {
    auto server = std::make_unique<LoopbackBackend>();
    ServeAppsCatalogue(*server);
    ::setenv("BK_SERVER", (server->serverURL() + "/").c_str(), 1);
    ASSERT_EQ(run({"--more-apps"}), 0) << err_;
    served = Lines(out_);
    ASSERT_EQ(served.size(), 3u) << out_;
    for (size_t i = 0; i < 3; ++i) {
      // Keeps the last slash, so "/files/lumafold-icon.png" gives "/lumafold-icon.png". The check
      // below then looks for "BKFileCache/lumafold-icon.png" followed by a tab.
      std::string icon = kServedApps[i].iconPath.substr(kServedApps[i].iconPath.rfind('/'));
      EXPECT_EQ(served[i].rfind(std::to_string(i + 1) + "\t" + kServedApps[i].name + "\t" +
                                    kServedApps[i].appUrl + "\t",
                                0),
                0u)
          << served[i];
      EXPECT_NE(served[i].find("BKFileCache" + icon + "\t"), std::string::npos) << served[i];
    }
  }  // the server stops

  // BK_SERVER still names the stopped server, so matching output can only come from the cache
  // filled by the first run.
  ASSERT_EQ(run({"--more-apps"}), 0) << err_;
  EXPECT_EQ(Lines(out_), served);

  // Card numbers are 1-based, so 3 opens kServedApps[2]. The output is three card lines plus one
  // "opened" line.
  ASSERT_EQ(run({"--more-apps", "--json", "--more-apps-open", "3"}), 0) << err_;
  std::vector<std::string> lines = Lines(out_);
  ASSERT_EQ(lines.size(), 4u) << out_;
  EXPECT_NE(lines[0].find(R"("name":"Lumafold")"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(R"("appUrl":"https://store.example/app/lumafold/id101")"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find(R"(BKFileCache/lumafold-shot.png")"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[3], R"({"opened":"https://store.example/app/spirit-level/id103"})");
}

TEST_F(MoreAppsCommandTest, BadUsesAreReported) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string error;
  } cases[] = {
      {{"--more-apps-open", "0"}, 2, "--more-apps-open needs a card number from 1, not \"0\""},
      {{"--more-apps", "--replay", "trace.csv"},
       2,
       "--more-apps runs on its own, without an input, settings or rating options"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.args), c.status) << c.args[0];
    EXPECT_NE(err_.find(c.error), std::string::npos) << err_;
  }
}

TEST_F(MoreAppsCommandTest, NoServerAndNothingCachedIsAnError) {
  BKQuery::clearAllCachedResults();  // replies cached by earlier tests of this process
  ::setenv("BK_SERVER", LoopbackBackend::RefusedServerURL().c_str(), 1);
  // Status 1 marks a failed fetch, as distinct from the status 2 that the usage errors in
  // BadUsesAreReported get.
  EXPECT_EQ(run({"--more-apps"}), 1);
  EXPECT_EQ(out_, "");
  EXPECT_NE(err_.find("humvolt: the catalogue could not be fetched: error 120"), std::string::npos)
      << err_;
}

}  // namespace
}  // namespace humvolt
