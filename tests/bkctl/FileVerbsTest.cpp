// bkctl file get / put end to end: the built binary against a loopback
// backend and a scripted file host.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/LoopbackBackend.hpp"
#include "tests/support/ScriptedHTTPServer.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

namespace fs = std::filesystem;
using Host = ScriptedHTTPServer;

// The names are sorted so that a comparison with an expected list does not depend on the
// directory's order.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class FileVerbsTest : public testing::Test {
 protected:
  // Every call is prefixed with the `file` verb. `onTerminal` is passed on to RunChild. With
  // `credentials` false, both the id and the key are left out, so neither is set.
  ChildOutcome run(const std::vector<std::string>& args, bool onTerminal = false,
                   bool credentials = true) {
    std::map<std::string, std::string> env = {{"BK_SERVER", backend_.serverURL()},
                                              {"HUMVOLT_HOME", home_.path()},
                                              {"PATH", "/usr/bin:/bin"}};
    if (credentials) {
      env["BK_APPLICATION_ID"] = LoopbackBackend::kApplicationId;
      env["BK_CLIENT_KEY"] = LoopbackBackend::kClientKey;
    }
    std::vector<std::string> all = {"file"};
    all.insert(all.end(), args.begin(), args.end());
    return RunChild(BuiltProgramPath("bkctl"), all, env, onTerminal);
  }

  TempDir home_;
  TempDir work_;
  LoopbackBackend backend_;
  // The host answers any POST with 204 and an empty body, any GET under /files/ with 5000 'd'
  // bytes, and everything else with a 404. Because /files/ itself gets a 200, the "URL without a
  // file name" case fails on the URL's shape, not on a missing file.
  Host host_{[](const Host::Request& request) {
    if (request.method == "POST") return Host::Reply(204, "");
    if (request.target.starts_with("/files/")) return Host::Reply(200, std::string(5000, 'd'));
    return Host::Reply(404, "not here", "text/plain");
  }};
};

TEST_F(FileVerbsTest, GetWritesTheFileOrNothing) {
  struct Case {
    const char* what;
    std::string url;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"found", host_.url("/files/a.bin"), 0, ""},
      {"missing", host_.url("/gone/b.bin"), 1, "bkctl: error 100: Download failed.\n"},
      {"URL without a file name", host_.url("/files/"), 1,
       "bkctl: error 100: Cannot cache the file at " + host_.url("/files/") +
           ": its URL does not end in a file name\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    ChildOutcome outcome = run({"get", test.url, work_.file("out")});
    EXPECT_EQ(outcome.status, test.status);
    EXPECT_EQ(outcome.err, test.err);
    EXPECT_EQ(outcome.out, "");
    if (test.status == 0) {
      EXPECT_EQ(work_.read("out"), std::string(5000, 'd'));
      fs::remove(work_.file("out"));
    }
    // After each case the work directory must be empty. The successful case's file has just been
    // removed, and a failed download must leave neither the output nor any partial file behind.
    EXPECT_EQ(Names(work_.path()), std::vector<std::string>{});
  }
}

TEST_F(FileVerbsTest, ProgressIsOneUpdatingLineOnATerminalOnly) {
  // Passing true runs bkctl with a terminal, so it draws progress on standard error.
  ChildOutcome shown = run({"get", host_.url("/files/p.bin"), work_.file("p")}, true);
  EXPECT_EQ(shown.status, 0) << shown.err;
  std::string line = "downloading " + host_.url("/files/p.bin") + " 100%";
  // Each redraw starts with a carriage return, and the 100% state must appear.
  EXPECT_NE(shown.err.find("\r" + line), std::string::npos) << shown.err;
  // One line: redrawn with CR, ended by the one newline (CR LF on a pty).
  EXPECT_EQ(std::count(shown.err.begin(), shown.err.end(), '\n'), 1) << shown.err;
  EXPECT_TRUE(shown.err.ends_with("\r\n")) << shown.err;

  // Without a terminal, the same download writes nothing to standard error.
  ChildOutcome hidden = run({"get", host_.url("/files/q.bin"), work_.file("q")});
  EXPECT_EQ(hidden.status, 0);
  EXPECT_EQ(hidden.err, "");
}

TEST_F(FileVerbsTest, PutUploadsAndPrintsNameAndURL) {
  // The upload_file reply gives the stored name, the public URL and the post URL on the scripted
  // host, and bkctl then posts the data there. Only name and url are printed.
  backend_.enqueueReply("upload_file",
                        LoopbackBackend::Reply::Result(
                            R"({"name":"tfss-r.dat","url":")" + host_.url("/files/tfss-r.dat") +
                            R"(","post_url":")" + host_.url("/upload") + R"(","post_params":{}})"));
  work_.write("report.dat", "payload");
  ChildOutcome outcome =
      run({"put", work_.file("report.dat"), "--name", "r.dat", "--type", "text/x-report"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out,
            R"({"name":"tfss-r.dat","url":")" + host_.url("/files/tfss-r.dat") + "\"}\n");
  // `--name` reaches the backend as the `name` parameter.
  EXPECT_EQ(backend_.requests().at(0).params().get("name").string(), "r.dat");
  ASSERT_EQ(host_.requestCount(), 1u);
  std::string body = host_.requests()[0].body;
  // `--type` and the file's contents reach the host as separate multipart form fields.
  EXPECT_NE(body.find("name=\"Content-Type\"\r\n\r\ntext/x-report\r\n"), std::string::npos);
  EXPECT_NE(body.find("name=\"file\"\r\n\r\npayload\r\n"), std::string::npos);
}

TEST_F(FileVerbsTest, UsageAndInputErrors) {
  struct Case {
    std::vector<std::string> args;
    bool credentials;
    int status;
    std::string err;
  };
  // This path is inside the work directory but is never created.
  const std::string missing = work_.file("missing");
  const std::vector<Case> cases = {
      {{}, true, 2, "bkctl: file needs get or put (see bkctl file --help)\n"},
      {{"get", "http://x/a"},
       true,
       2,
       "bkctl: file get takes URL and OUT (see bkctl file --help)\n"},
      {{"put"}, true, 2, "bkctl: file put takes PATH (see bkctl file --help)\n"},
      {{"put", "p", "--name"}, true, 2, "bkctl: --name needs a value (see bkctl file --help)\n"},
      // Without credentials the compiled-in account is used.
      {{"put", missing}, false, 2, "bkctl: " + missing + " is not a valid file path\n"},
      {{"put", missing}, true, 2, "bkctl: " + missing + " is not a valid file path\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::PrintToString(test.args));
    ChildOutcome outcome = run(test.args, false, test.credentials);
    EXPECT_EQ(outcome.status, test.status);
    EXPECT_EQ(outcome.err, test.err);
  }
}

}  // namespace
}  // namespace humvolt
