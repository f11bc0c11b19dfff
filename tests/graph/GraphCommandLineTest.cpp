#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "app/CommandLine.hpp"
#include "tests/support/DetectorBundle.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

class GraphCommandLineTest : public testing::Test {
 protected:
  GraphCommandLineTest() {
    WriteDetectorBundle(bundle_);
    ::setenv("HUMVOLT_HOME", home_.path().c_str(), 1);
    std::string trace;
    for (int i = 0; i < 200; ++i)
      trace += std::to_string(i * 0.05) + ",0,0," + std::to_string(i % 80) + "\n";
    files_.write("trace.csv", trace);
  }
  ~GraphCommandLineTest() override { ::unsetenv("HUMVOLT_HOME"); }

  int run(std::vector<std::string> args) {
    args.insert(args.end(), {"--resources", bundle_.path()});
    std::ostringstream out;
    std::ostringstream err;
    int status = CommandLine::run(args, out, err, "/nonexistent-default-resources");
    out_ = out.str();
    err_ = err.str();
    return status;
  }

  TempDir home_;
  TempDir bundle_;
  TempDir files_;
  std::string out_;
  std::string err_;
};

TEST_F(GraphCommandLineTest, ReplayWritesTheFieldGraphToAPng) {
  std::string png = files_.file("graph.png");
  ASSERT_EQ(run({"--headless", "--replay", files_.file("trace.csv"), "--graph-png", png}), 0)
      << err_;
  EXPECT_EQ(files_.read("graph.png").substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_NE(err_.find("humvolt: field graph written to " + png), std::string::npos) << err_;
  // The detector's own lines are unchanged by the graph screen over it.
  EXPECT_EQ(std::count(out_.begin(), out_.end(), '\n'), 200);
}

TEST_F(GraphCommandLineTest, UnwritableGraphFileFailsTheRun) {
  EXPECT_EQ(run({"--headless", "--replay", files_.file("trace.csv"), "--graph-png",
                 files_.file("missing/graph.png")}),
            1);
  EXPECT_NE(err_.find("humvolt: cannot write " + files_.file("missing/graph.png")),
            std::string::npos)
      << err_;
}

TEST_F(GraphCommandLineTest, GraphPngNeedsAFile) {
  EXPECT_EQ(run({"--headless", "--replay", files_.file("trace.csv"), "--graph-png"}), 2);
  EXPECT_NE(err_.find("--graph-png needs a value"), std::string::npos) << err_;
}

}  // namespace
}  // namespace humvolt
