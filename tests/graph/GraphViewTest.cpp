/*
 * Tests GraphView, which keeps a ring of the last 150 entries and draws a grid and a coloured
 * trace into a drawing context. updateHistoryWithX stores the vector's length in component 0 of
 * the next slot, leaves components 1 and 2 at zero and marks the view for display. drawRect draws
 * the grid, then the trace without antialiasing. RecordingDrawingContext lists every call, so
 * tests compare exact operations and points.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/graph/GraphView.hpp"
#include "platform/headless/RecordingDrawingContext.hpp"

namespace humvolt {
namespace {

using Op = RecordingDrawingContext::Op;
using Kind = RecordingDrawingContext::Op::Kind;
using Point = RecordingDrawingContext::Point;

TEST(GraphViewTest, RingKeepsTheLastHundredAndFiftyLengths) {
  GraphView graph;
  EXPECT_EQ(graph.nextIndex(), 0u);
  // 151 updates wrap once, so slot 0 holds the 151st value and nextIndex is back at 1.
  for (int i = 1; i <= 151; ++i) graph.updateHistoryWithX(i, 0, 0);
  EXPECT_EQ(graph.nextIndex(), 1u);
  EXPECT_EQ(graph.history()[0][0], 151.0);  // the first value was overwritten by the 151st
  EXPECT_EQ(graph.history()[1][0], 2.0);
  EXPECT_EQ(graph.history()[149][0], 150.0);
  for (const GraphView::Entry& entry : graph.history()) {
    EXPECT_EQ(entry[1], 0.0);
    EXPECT_EQ(entry[2], 0.0);
  }
}

TEST(GraphViewTest, UpdateStoresTheLengthAndAsksForARedraw) {
  GraphView graph;
  graph.setSize(150, 100);
  EXPECT_FALSE(graph.needsDisplay());
  graph.updateHistoryWithX(3, 4, 0);
  EXPECT_EQ(graph.history()[0][0], 5.0);
  EXPECT_TRUE(graph.needsDisplay());

  RecordingDrawingContext context;
  // displayIfNeeded draws only while the view needs display and then clears the flag, so a second
  // call draws nothing and returns false.
  EXPECT_TRUE(graph.displayIfNeeded(context));
  EXPECT_FALSE(graph.needsDisplay());
  EXPECT_FALSE(graph.displayIfNeeded(context));
}

// The grid of a rectangle whose centre and levels fall on half points, so the
// rounding (halves away from zero, then +0.5) shows.
TEST(GraphViewTest, GridDrawsEightLightLinesAndADarkCentreOnPixelCentres) {
  GraphView graph;
  RecordingDrawingContext context;
  // The Rect is x, y, width, height: mid = 5 + 245/2 = 127.5, and the levels are one tenth of the
  // height apart, 24.5.
  const Rect bounds{10, 5, 200, 245};  // mid = 127.5; levels mid + i * 24.5
  graph.drawGraphInContext(context, bounds);

  std::vector<Op> expected = {
      {Kind::kSave}, {Kind::kLineWidth, 1.0}, {Kind::kGrayStroke, 0.6, 1.0}, {Kind::kBeginPath}};
  // i: -4 -> 127.5 - 98.0 = 29.5 -> 30; -3 -> 54 -> 54; -2 -> 78.5 -> 79; -1 -> 103 -> 103;
  //     1 -> 152 -> 152; 2 -> 176.5 -> 177; 3 -> 201 -> 201; 4 -> 225.5 -> 226.
  for (double level : {30.5, 54.5, 79.5, 103.5, 152.5, 177.5, 201.5, 226.5}) {
    expected.push_back({Kind::kMoveTo, 10, level});
    expected.push_back({Kind::kLineTo, 210, level});
  }
  expected.push_back({Kind::kStroke});
  expected.push_back({Kind::kGrayStroke, 0.25, 1.0});
  expected.push_back({Kind::kBeginPath});
  expected.push_back({Kind::kMoveTo, 10, 128.5});  // 127.5 -> 128, +0.5
  expected.push_back({Kind::kLineTo, 210, 128.5});
  expected.push_back({Kind::kStroke});
  expected.push_back({Kind::kRestore});
  // The light lines are stroked as one path, then the centre line in a darker grey, all between
  // save and restore, so the save depth returns to zero.
  EXPECT_EQ(context.ops(), expected);
  EXPECT_EQ(context.saveDepth(), 0u);
}

TEST(GraphViewTest, GridRoundsNegativeHalvesAwayFromZero) {
  GraphView graph;
  RecordingDrawingContext context;
  // From y −10 with height 5, mid = −7.5, which rounds away from zero to −8, then +0.5 gives −7.5.
  graph.drawGraphInContext(context, Rect{0, -10, 100, 5});  // mid = -7.5 -> -8, +0.5
  ASSERT_EQ(context.strokes().size(), 2u);
  const auto& centre = context.strokes()[1].subpaths.at(0);
  EXPECT_EQ(centre, (std::vector<Point>{{0, -7.5}, {100, -7.5}}));
}

struct TracePointCase {
  double value;      // microtesla
  double expectedY;  // in a 100-point-high view at y = 0
};

TEST(GraphViewTest, TraceScaleIsHalfTheHeightPer128MicroteslaWithoutClipping) {
  const TracePointCase cases[] = {
      {0, 50},         // the centre line
      {64, 25},        // a quarter of the height above the centre
      {128, 0},        // the top edge
      {200, -28.125},  // above the view's top
  };
  for (const TracePointCase& c : cases) {
    SCOPED_TRACE(c.value);
    GraphView graph;
    graph.setSize(150, 100);
    // The trace uses y = mid − value/128 · height/2, so 64 gives 50 − 25 = 25 and 200 gives 50 −
    // 78.125 = −28.125, which is not clipped.
    graph.updateHistoryWithX(0, 0, c.value);  // the length of (0, 0, v) is |v|
    RecordingDrawingContext context;
    // drawHistory takes the component and the index of the oldest slot, here nextIndex, and draws
    // all 150 slots from there.
    graph.drawHistory(0, graph.nextIndex(), context, graph.bounds());
    ASSERT_EQ(context.strokes().size(), 1u);
    const auto& points = context.strokes()[0].subpaths.at(0);
    ASSERT_EQ(points.size(), 150u);
    EXPECT_DOUBLE_EQ(points.back().y, c.expectedY);  // newest value at the right edge
    EXPECT_DOUBLE_EQ(points.front().y, 50);          // untouched entries stay on the centre line
  }
}

TEST(GraphViewTest, TraceSpreadsHundredAndFiftySamplesAcrossTheWidthOldestFirst) {
  GraphView graph;
  graph.setSize(150, 100);
  // 160 updates wrap to nextIndex 10, so slot 10 holds the oldest value, 10, and slot 9 the
  // newest, 159.
  for (int i = 0; i < 160; ++i) graph.updateHistoryWithX(i, 0, 0);  // nextIndex 10
  RecordingDrawingContext context;
  graph.drawHistory(0, graph.nextIndex(), context, Rect{0, 0, 150, 100});

  ASSERT_EQ(context.ops().front(), (Op{Kind::kBeginPath}));
  ASSERT_EQ(context.strokes().size(), 1u);
  const RecordingDrawingContext::Stroke& stroke = context.strokes()[0];
  ASSERT_EQ(stroke.subpaths.size(), 1u);  // one move-to, 149 line-tos
  const auto& points = stroke.subpaths[0];
  ASSERT_EQ(points.size(), 150u);
  EXPECT_EQ(points.front().x, 0.0);
  EXPECT_EQ(points.back().x, 150.0);
  // 150 points span 149 gaps across a width of 150, so x steps by 150/149.
  EXPECT_NEAR(points[1].x - points[0].x, 150.0 / 149.0, 1e-5);
  EXPECT_DOUBLE_EQ(points.front().y, 50 - 10.0 / 128 * 50);  // oldest: the 11th update (10)
  EXPECT_DOUBLE_EQ(points.back().y, 50 - 159.0 / 128 * 50);  // newest: 159
  EXPECT_EQ(stroke.red, 1.0);
  EXPECT_EQ(stroke.green, 0.0);
  EXPECT_EQ(stroke.blue, 0.0);
  EXPECT_EQ(stroke.lineWidth, 2.0);
  EXPECT_EQ(context.saveDepth(), 0u);
}

TEST(GraphViewTest, TraceColourFollowsTheComponent) {
  struct Case {
    std::size_t component;
    double red, green, blue;
  };
  // Components 0, 1 and 2 are drawn red, green and blue, and any other index, such as 7, is drawn
  // black.
  for (const Case& c : {Case{0, 1, 0, 0}, Case{1, 0, 1, 0}, Case{2, 0, 0, 1}, Case{7, 0, 0, 0}}) {
    SCOPED_TRACE(c.component);
    GraphView graph;
    graph.setSize(10, 10);
    RecordingDrawingContext context;
    graph.drawHistory(c.component, 0, context, graph.bounds());
    ASSERT_EQ(context.strokes().size(), 1u);
    EXPECT_EQ(context.strokes()[0].red, c.red);
    EXPECT_EQ(context.strokes()[0].green, c.green);
    EXPECT_EQ(context.strokes()[0].blue, c.blue);
  }
}

TEST(GraphViewTest, DrawRectDrawsTheGridThenTheTraceWithoutAntialiasing) {
  GraphView graph;
  graph.setSize(300, 200);
  graph.updateHistoryWithX(0, 0, 64);
  RecordingDrawingContext context;
  graph.drawRect(context);

  ASSERT_EQ(context.strokes().size(), 3u);  // light grid, centre line, trace
  // The grid keeps antialiasing; only the trace turns it off.
  EXPECT_TRUE(context.strokes()[0].antialiased);
  EXPECT_EQ(context.strokes()[0].subpaths.size(), 8u);
  EXPECT_EQ(context.strokes()[1].red, 0.25);
  const RecordingDrawingContext::Stroke& trace = context.strokes()[2];
  EXPECT_FALSE(trace.antialiased);
  EXPECT_EQ(trace.red, 1.0);
  // 64 microtesla in a height of 200: 100 − 64/128 · 100 = 50.
  EXPECT_DOUBLE_EQ(trace.subpaths[0].back().y, 50);  // 64 uT: a quarter of 200 above the centre
  EXPECT_TRUE(context.allowsAntialiasing());         // turned back on afterwards
  // Antialiasing is turned back on as the very last operation.
  EXPECT_EQ(context.ops().back(), (Op{Kind::kAntialiasing, 1}));
  EXPECT_EQ(context.saveDepth(), 0u);
}

}  // namespace
}  // namespace humvolt
