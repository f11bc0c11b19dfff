/*
 * Tests drawing the field graph into a real Cairo image and writing the graph screen to a PNG
 * file. The fixture installs a headless platform that reads resources from HUMVOLT_RESOURCES_DIR,
 * and teardown installs a default Platform so later tests do not see its fakes. WriteFieldGraphPng
 * returns an empty string on success and an error text otherwise.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/graph/FieldGraphPng.hpp"
#include "platform/headless/HeadlessPlatform.hpp"
#include "platform/linux/CairoDrawingContext.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

// Only the low 24 colour bits are compared, so the top byte holding alpha in Cairo's ARGB32 pixels
// is ignored. Grey takes the blue byte, which equals the level of a grey pixel.
bool IsRed(unsigned pixel) { return (pixel & 0xFFFFFF) == 0xFF0000; }
unsigned Grey(unsigned pixel) { return pixel & 0xFF; }

TEST(CairoDrawingContextTest, StrokesGridAndTraceIntoTheImage) {
  GraphView graph;
  graph.setSize(300, 200);
  // 64 microtesla is a quarter of the 200-point height above the centre: 100 − 50 = row 50.
  for (int i = 0; i < 150; ++i) graph.updateHistoryWithX(0, 0, 64);  // a flat trace at y = 50
  CairoDrawingContext canvas(300, 200);
  graph.drawRect(canvas);

  // Grey 0.25 of 255 rounds to 0x40, and 0.6 of 255 is exactly 153 = 0x99.
  EXPECT_EQ(canvas.pixelAt(5, 100) & 0xFFFFFF, 0x404040u);  // centre line, grey 0.25, row 100
  EXPECT_EQ(Grey(canvas.pixelAt(5, 80)), 0x99u);            // -10 % line at row 80, grey 0.6
  EXPECT_EQ(canvas.pixelAt(5, 90) & 0xFFFFFF, 0xFFFFFFu);   // background between lines
  // The trace is 2 points wide and not antialiased, so rows 49 and 50 are solid red while row 53
  // is not.
  EXPECT_TRUE(IsRed(canvas.pixelAt(150, 50)));              // the 2-point trace, not antialiased
  EXPECT_TRUE(IsRed(canvas.pixelAt(150, 49)));
  EXPECT_FALSE(IsRed(canvas.pixelAt(150, 53)));
}

class FieldGraphPngTest : public testing::Test {
 protected:
  FieldGraphPngTest() : platform_(HUMVOLT_RESOURCES_DIR) { platform_.install(); }
  ~FieldGraphPngTest() override { Platform::install(Platform()); }

  TempDir dir_;
  HeadlessPlatform platform_;
};

TEST_F(FieldGraphPngTest, WritesAPngOfTheScreen) {
  auto screen = std::make_shared<FieldGraphViewController>();
  screen->loadViewIfNeeded();
  // Headings pushed after load feed the graph's history, so the PNG has a trace to draw.
  for (int i = 0; i < 200; ++i) platform_.headings->push(i % 50, 20, 30);
  EXPECT_EQ(WriteFieldGraphPng(*screen, dir_.file("graph.png")), "");
  std::string bytes = dir_.read("graph.png");
  ASSERT_GT(bytes.size(), 8u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST_F(FieldGraphPngTest, ReportsAFileThatCannotBeWritten) {
  auto screen = std::make_shared<FieldGraphViewController>();
  screen->loadViewIfNeeded();
  std::string error = WriteFieldGraphPng(*screen, dir_.file("missing-dir/graph.png"));
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

TEST_F(FieldGraphPngTest, UnloadedScreenHasNothingToDraw) {
  auto screen = std::make_shared<FieldGraphViewController>();
  screen->loadViewIfNeeded();
  // Unloading drops the views, so the writer reports that there is nothing to draw instead of
  // writing a file.
  screen->viewDidUnload();
  EXPECT_EQ(WriteFieldGraphPng(*screen, dir_.file("graph.png")),
            "the field graph has been unloaded");
}

}  // namespace
}  // namespace humvolt
