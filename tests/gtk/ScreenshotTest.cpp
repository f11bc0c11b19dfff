/*
 * Runs the front end in screenshot mode for each screen and checks the written PNG's pixel size
 * from its header, plus the error exit when the target directory does not exist. The catalogue
 * screen is pictured against a refused URL, a loopback server with a catalogue and one that
 * stalls. Its stderr must show that only the stalling case times out, while the serving case
 * fetches the catalogue exactly once.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <sstream>

#include "app/gtk/FrontEnd.hpp"
#include "platform/gtk/GtkToolkit.hpp"
#include "tests/support/AppsCatalogue.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

// The width and height in a PNG file's header; 0x0 for anything else.
std::pair<std::uint32_t, std::uint32_t> PngSize(const std::string& path) {
  // A PNG starts with a fixed 8-byte signature whose bytes 1 to 3 spell "PNG", followed by the
  // IHDR chunk, so width and height are the big-endian 32-bit words at offsets 16 and 20; a file
  // shorter than 24 bytes fails the read and gives 0x0.
  std::ifstream in(path, std::ios::binary);
  unsigned char header[24] = {};
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return {0, 0};
  if (header[1] != 'P' || header[2] != 'N' || header[3] != 'G') return {0, 0};
  auto big = [&](int at) {
    return std::uint32_t(header[at]) << 24 | std::uint32_t(header[at + 1]) << 16 |
           std::uint32_t(header[at + 2]) << 8 | header[at + 3];
  };
  return {big(16), big(20)};
}

TEST(ScreenshotTest, EachScreenRendersToAPngOfExactlyTheAskedSize) {
  std::string whyNot;
  if (!InitializeGtkToolkit(&whyNot)) GTEST_SKIP() << whyNot;
  TempDir home;
  TempDir files;
  ::setenv("HUMVOLT_HOME", home.path().c_str(), 1);
  std::string trace = files.file("trace.csv");
  // A three-row replay trace; every screen is pictured 0.75 s into it, at 400 by 640.
  std::ofstream(trace) << "0,0,0,40\n0.5,0,0,90\n1,0,0,90\n";

  for (const char* screen : {"detector", "graph", "setup", "preferences"}) {
    SCOPED_TRACE(screen);
    CommandLineOptions options;
    options.screenshotScreen = screen;
    options.screenshotPath = files.file(std::string(screen) + ".png");
    options.source = CommandLineOptions::Source::kReplay;
    options.replayPath = trace;
    options.screenshotAt = 0.75;
    options.screenshotWidth = 400;
    options.screenshotHeight = 640;
    std::ostringstream out, err;
    EXPECT_EQ(RunWithWindow(options, HUMVOLT_RESOURCES_DIR, out, err), 0) << err.str();
    EXPECT_EQ(PngSize(options.screenshotPath), std::make_pair(400u, 640u));
  }

  CommandLineOptions unwritable;
  unwritable.screenshotScreen = "setup";
  // A path under directories that do not exist: the run must return 1 and name the path in its
  // error.
  unwritable.screenshotPath = files.file("no/such/dir/setup.png");
  std::ostringstream out, err;
  EXPECT_EQ(RunWithWindow(unwritable, HUMVOLT_RESOURCES_DIR, out, err), 1);
  EXPECT_NE(err.str().find("cannot write " + unwritable.screenshotPath), std::string::npos)
      << err.str();
  ::unsetenv("HUMVOLT_HOME");
}

// The catalogue is pictured once its fetch has ended: with the served cards,
// or with the page that says there is no catalogue; a server that never
// answers holds the picture for a few seconds only.
TEST(ScreenshotTest, TheCatalogueRendersWithOrWithoutAServer) {
  std::string whyNot;
  if (!InitializeGtkToolkit(&whyNot)) GTEST_SKIP() << whyNot;
  TempDir home;
  TempDir files;
  ::setenv("HUMVOLT_HOME", home.path().c_str(), 1);
  ::setenv("BK_APPLICATION_ID", LoopbackBackend::kApplicationId, 1);
  ::setenv("BK_CLIENT_KEY", LoopbackBackend::kClientKey, 1);
  LoopbackBackend server;
  ServeAppsCatalogue(server);
  LoopbackBackend stalling;
  // Every find request to this server is answered only after 60 s, well past the 5 s the
  // screenshot waits.
  stalling.setDefaultReply("find", LoopbackBackend::Reply::Result("[]").delayedBy(60));

  struct Case {
    std::string serverURL;
    bool loaded;  // else the picture shows the catalogue still loading
  } cases[] = {
      {LoopbackBackend::RefusedServerURL(), true},
      {server.serverURL(), true},
      {stalling.serverURL(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serverURL);
    ::setenv("BK_SERVER", c.serverURL.c_str(), 1);
    CommandLineOptions options;
    options.screenshotScreen = "more-apps";
    options.screenshotPath = files.file("more-apps.png");
    options.screenshotWidth = 360;
    options.screenshotHeight = 500;
    std::ostringstream out, err;
    EXPECT_EQ(RunWithWindow(options, HUMVOLT_RESOURCES_DIR, out, err), 0) << err.str();
    EXPECT_EQ(PngSize(options.screenshotPath), std::make_pair(360u, 500u));
    // The timeout message must appear exactly in the case that is not expected to finish loading.
    EXPECT_EQ(err.str().find("did not finish loading within 5 s") == std::string::npos, c.loaded)
        << err.str();
  }
  // Only the serving loopback server is asked for the catalogue, and it must have answered exactly
  // one find across all three cases.
  EXPECT_EQ(server.requestCount("find"), 1u);
  for (const char* name : {"BK_SERVER", "BK_APPLICATION_ID", "BK_CLIENT_KEY", "HUMVOLT_HOME"})
    ::unsetenv(name);
}

}  // namespace
}  // namespace humvolt
