/*
 * Tests the field graph screen. On load it subscribes to the platform's heading updates with no
 * heading filter. Each update shows the raw x, y and z components and their length on labels and
 * adds the length to the graph's history. The headless heading source is driven by push and fail,
 * and each check follows its push directly. Missing magnetometer, errors, dismissal and unload
 * each get a case.
 */
#include <gtest/gtest.h>

#include "app/graph/FieldGraphViewController.hpp"
#include "platform/headless/HeadlessPlatform.hpp"

namespace humvolt {
namespace {

class FieldGraphViewControllerTest : public testing::Test {
 protected:
  FieldGraphViewControllerTest() : platform_(HUMVOLT_RESOURCES_DIR) { platform_.install(); }
  ~FieldGraphViewControllerTest() override { Platform::install(Platform()); }

  std::shared_ptr<FieldGraphViewController> LoadedScreen() {
    auto screen = std::make_shared<FieldGraphViewController>();
    screen->loadViewIfNeeded();
    return screen;
  }

  HeadlessPlatform platform_;
};

TEST_F(FieldGraphViewControllerTest, EachUpdateShowsTheRawComponentsAndTheirLength) {
  auto screen = LoadedScreen();
  ASSERT_NE(screen->locationManager(), nullptr);
  EXPECT_TRUE(screen->locationManager()->headingFilterNone());
  platform_.headings->push(3, 4, 0);
  EXPECT_EQ(screen->xLabel()->text(), "3.0");
  EXPECT_EQ(screen->yLabel()->text(), "4.0");
  EXPECT_EQ(screen->zLabel()->text(), "0.0");
  EXPECT_EQ(screen->magnitudeLabel()->text(), "5.0");
  // Slot 0's first component holds the length, and nextIndex advances by one per update.
  EXPECT_EQ(screen->graphView()->history()[0][0], 5.0);
  EXPECT_EQ(screen->graphView()->nextIndex(), 1u);

  platform_.headings->push(-12.34, 0.05, 100.96);
  // Labels show one decimal: 0.05 rounds to "0.1", 100.96 to "101.0", and the length sqrt(152.28 +
  // 0.0025 + 10192.92) ≈ 101.71 shows as "101.7".
  EXPECT_EQ(screen->xLabel()->text(), "-12.3");
  EXPECT_EQ(screen->yLabel()->text(), "0.1");
  EXPECT_EQ(screen->zLabel()->text(), "101.0");
  EXPECT_EQ(screen->magnitudeLabel()->text(), "101.7");
  EXPECT_TRUE(platform_.alerts->shown().empty());
}

TEST_F(FieldGraphViewControllerTest, WithoutMagnetometerShowsTheNoCompassAlertAndAnEmptyChart) {
  // Availability is set before load, because the screen checks for a magnetometer when its view
  // loads.
  platform_.headings->setAvailable(false);
  auto screen = LoadedScreen();
  EXPECT_EQ(screen->locationManager(), nullptr);
  ASSERT_EQ(platform_.alerts->shown().size(), 1u);
  EXPECT_EQ(platform_.alerts->shown()[0],
            (Alert{"No Compass!",
                   "This device does not have the ability to measure magnetic fields.",
                   "OK",
                   {}}));
  platform_.headings->push(3, 4, 0);
  EXPECT_EQ(screen->graphView()->nextIndex(), 0u);
  // A setCount of zero shows that no update reached the label at all.
  EXPECT_EQ(screen->magnitudeLabel()->setCount(), 0u);
}

TEST_F(FieldGraphViewControllerTest, AccessDeniedStopsUpdatesOtherErrorsDoNot) {
  auto screen = LoadedScreen();
  platform_.headings->push(1, 0, 0);
  // A heading failure is not fatal: updates continue and the next push is shown.
  platform_.headings->fail(kLocationErrorHeadingFailure);
  EXPECT_TRUE(screen->locationManager()->isUpdatingHeading());
  platform_.headings->push(2, 0, 0);
  EXPECT_EQ(screen->xLabel()->text(), "2.0");

  // Denied access stops heading updates, so later pushes change neither the labels nor the
  // history, which keeps its two entries.
  platform_.headings->fail(kLocationErrorDenied);
  EXPECT_FALSE(screen->locationManager()->isUpdatingHeading());
  platform_.headings->push(9, 0, 0);
  EXPECT_EQ(screen->xLabel()->text(), "2.0");  // the last values stay
  EXPECT_EQ(screen->graphView()->nextIndex(), 2u);
}

TEST_F(FieldGraphViewControllerTest, DismissReturnsToThePresentingScreenAndEndsUpdates) {
  auto detector = std::make_shared<ScreenController>();
  detector->loadViewIfNeeded();
  std::weak_ptr<FieldGraphViewController> weak;
  {
    auto screen = std::make_shared<FieldGraphViewController>();
    weak = screen;
    // After this block only the presenting screen holds the graph screen, because the local
    // shared_ptr ends here.
    detector->presentViewController(screen, true, nullptr);
  }
  EXPECT_TRUE(platform_.headings->hasSubscribers());
  weak.lock()->dismissInfoViewController();
  EXPECT_EQ(detector->presentedViewController(), nullptr);
  // The dismissed screen is released on the run loop, so the weak pointer expires, and the heading
  // subscription ends, only once the loop has run idle.
  platform_.runLoop->runUntilIdle();
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(platform_.headings->hasSubscribers());
}

TEST_F(FieldGraphViewControllerTest, AfterUnloadUpdatesTouchNoControl) {
  auto screen = LoadedScreen();
  screen->viewDidUnload();
  EXPECT_EQ(screen->graphView(), nullptr);
  EXPECT_EQ(screen->xLabel(), nullptr);
  // After unload the controls are null, and updates must skip them.
  platform_.headings->push(3, 4, 0);  // must not crash
}

}  // namespace
}  // namespace humvolt
