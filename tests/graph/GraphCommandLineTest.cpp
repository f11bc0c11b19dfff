/*
 * Runs the program with --headless --replay on a 200-line CSV trace to check the --graph-png
 * option. A writable file gets a PNG and a status line on stderr, an unwritable one exits 1, and a
 * missing value exits 2.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/HumvoltRunFixture.hpp"

namespace humvolt {
namespace {

class GraphCommandLineTest : public HumvoltRunFixture {
 protected:
  GraphCommandLineTest() {
    std::string trace;
    for (int i = 0; i < 200; ++i)
      trace += std::to_string(i * 0.05) + ",0,0," + std::to_string(i % 80) + "\n";
    files_.write("trace.csv", trace);
  }
};

TEST_F(GraphCommandLineTest, ReplayWritesTheFieldGraphToAPng) {
  std::string png = files_.file("graph.png");
  ASSERT_EQ(run({"--headless", "--replay", files_.file("trace.csv"), "--graph-png", png}), 0)
      << err_;
  EXPECT_EQ(files_.read("graph.png").substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // Success is reported on stderr so that the detector's lines on stdout stay as they are.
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
