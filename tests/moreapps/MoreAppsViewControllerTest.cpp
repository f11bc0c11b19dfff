/*
 * Tests the More Apps screen on a headless platform whose main queue the test pumps. The fixture
 * points HUMVOLT_HOME at a temporary directory, installs the platform and registers the main
 * storyboard. loadScreen then instantiates the screen, loads its view, and pumps until the fetch
 * has ended and no image loads are pending. The tests check the single unconstrained "Apps" query,
 * the card contents and styling, opening an app on tap, relayout on rotation, the empty grid when
 * no server is reachable, card sizes by idiom and orientation, and presentation from preferences.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/detector/MainStoryboard.hpp"
#include "app/moreapps/MoreAppsViewController.hpp"
#include "app/settings/PreferencesViewController.hpp"
#include "backend/BKFile.hpp"
#include "backend/BKObject.hpp"
#include "backend/BKQuery.hpp"
#include "backend/Backend.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKKeyValueCache.hpp"
#include "platform/headless/HeadlessPlatform.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/Storyboard.hpp"
#include "tests/support/AppsCatalogue.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/PumpedMainLoop.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

using Size = CollectionViewDelegateFlowLayout::Size;

// The screen on a headless platform whose main queue the test pumps, with
// the client's files in a private home.
class MoreAppsViewControllerTest : public testing::Test {
 protected:
  // HUMVOLT_HOME is set before the platform is installed, so the client's files land in the
  // private home.
  MoreAppsViewControllerTest() : platform_(HUMVOLT_RESOURCES_DIR) {
    ::setenv("HUMVOLT_HOME", home_.path().c_str(), 1);
    platform_.install();
    RegisterMainStoryboard();
  }
  ~MoreAppsViewControllerTest() override {
    // Waits for the cache's pending disk writes before the variable is unset and home_ is
    // destroyed.
    BKKeyValueCache::mainCache()->waitForDiskFlush();
    ::unsetenv("HUMVOLT_HOME");
  }

  // Sets the application id with the loopback client key. Tests pass either a live server URL or
  // the refused one.
  void useServer(const std::string& serverURL, const std::string& applicationId) {
    Backend::setApplicationId(applicationId, LoopbackBackend::kClientKey);
    BKInternalUtils::setBackendServer(serverURL);
  }

  // Returns PumpUntil's result, which callers check. The 30-second default bounds how long the
  // main loop is pumped.
  bool pumpUntil(const std::function<bool()>& done, double seconds = 30) {
    return PumpUntil(*platform_.runLoop, done, seconds);
  }

  // Returns nullptr when the storyboard controller is not a MoreAppsViewController. Waiting for
  // zero pending image loads means the cards already have their images when they are inspected.
  std::shared_ptr<MoreAppsViewController> loadScreen() {
    auto screen = std::dynamic_pointer_cast<MoreAppsViewController>(
        Storyboard::storyboardWithName("Main")->instantiateViewControllerWithIdentifier(
            "MoreAppsViewController"));
    EXPECT_TRUE(screen);
    if (!screen) return nullptr;
    screen->loadViewIfNeeded();
    EXPECT_TRUE(
        pumpUntil([&] { return screen->fetchEnded() && screen->pendingImageLoads() == 0; }));
    return screen;
  }

  // home_ is declared before platform_, so it is built first and destroyed last.
  TempDir home_;
  HeadlessPlatform platform_;
};

TEST_F(MoreAppsViewControllerTest, ShowsTheServedAppsInOrderAndOpensTheChosenOne) {
  LoopbackBackend server;
  ServeAppsCatalogue(server);
  useServer(server.serverURL(), LoopbackBackend::kApplicationId);
  LogCapture log;

  std::shared_ptr<MoreAppsViewController> screen = loadScreen();
  ASSERT_TRUE(screen);
  ASSERT_TRUE(screen->appDataArray());
  EXPECT_EQ(screen->appDataArray()->size(), 3u);
  EXPECT_NE(std::find(log.lines().begin(), log.lines().end(), "Successfully retrieved 3 apps."),
            log.lines().end());
  EXPECT_FALSE(screen->activityView()->isAnimating());
  EXPECT_TRUE(screen->activityView()->isHidden());

  // One find of "Apps", with no constraints.
  std::vector<LoopbackBackend::Request> finds;
  for (const auto& request : server.requests()) {
    if (request.operation == "find") finds.push_back(request);
  }
  ASSERT_EQ(finds.size(), 1u);
  // The classname parameter serializes as a quoted JSON string.
  EXPECT_EQ(BKInternalUtils::serializeToJSON(finds[0].params().get("classname")), "\"Apps\"");
  EXPECT_TRUE(finds[0].params().get("data").isNull());

  const auto& sections = screen->collectionView()->sections();
  ASSERT_EQ(sections.size(), 1u);
  ASSERT_EQ(sections[0].size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(kServedApps[i].name);
    const CollectionViewCell& card = *sections[0][i].cell;
    // This is the phone card size; the default idiom gets 320 by 312 in MoreAppsCardSizeTest.
    EXPECT_EQ(sections[0][i].size, (Size{320, 312}));
    EXPECT_EQ(card.viewWithTag<Label>(MoreAppsViewController::kNameTag)->text(),
              kServedApps[i].name);
    for (auto [tag, path] :
         {std::pair{MoreAppsViewController::kIconTag, kServedApps[i].iconPath},
          std::pair{MoreAppsViewController::kScreenshotTag, kServedApps[i].screenshotPath}}) {
      const auto& image = card.viewWithTag<ImageView>(tag)->image();
      ASSERT_TRUE(image) << tag;
      // Cached images are named by the file part of the served path, for example cacheDirectory()
      // + "/lumafold-icon.png".
      EXPECT_EQ(image->path, BKFile::cacheDirectory() + "/" + path.substr(path.rfind('/') + 1));
    }
    EXPECT_EQ(card.layer().borderColor, (RGBAColor{0.757, 0.757, 0.757, 1.0}));
    EXPECT_EQ(card.layer().borderWidth, 0.25);
    const FrameView* button = card.viewWithTag<FrameView>(MoreAppsViewController::kButtonFrameTag);
    EXPECT_EQ(button->layer().borderColor, (RGBAColor{0.082, 0.412, 0.98, 1.0}));
    EXPECT_EQ(button->layer().borderWidth, 1.0);
    EXPECT_EQ(button->layer().cornerRadius, 3.0);
  }

  // IndexPath{0, 1} is section 0, row 1, which is "Tide Clock". The tap must open its app URL and
  // leave that item selected.
  ASSERT_TRUE(screen->collectionView()->tapItem(IndexPath{0, 1}));
  EXPECT_EQ(platform_.urlOpener->opened(), std::vector<std::string>{kServedApps[1].appUrl});
  EXPECT_EQ(screen->collectionView()->indexPathForSelectedItem(), (IndexPath{0, 1}));

  // Turned on a tablet, the same cards are laid out again at the new size.
  screen->setDeviceIdiom(MoreAppsViewController::kIdiomPad);
  // The reload count is taken before rotation so the check below can require exactly one more
  // reload.
  unsigned long reloads = screen->collectionView()->reloadCount();
  screen->willAnimateRotationToInterfaceOrientation(
      MoreAppsViewController::kOrientationLandscapeLeft, 0.3);
  EXPECT_EQ(screen->collectionView()->reloadCount(), reloads + 1);
  ASSERT_EQ(screen->collectionView()->sections()[0].size(), 3u);
  for (const auto& item : screen->collectionView()->sections()[0]) {
    EXPECT_EQ(item.size, (Size{340, 311}));
  }
  // Lets the image loads started by the reload finish before the screen and the server go out of
  // scope.
  EXPECT_TRUE(pumpUntil([&] { return screen->pendingImageLoads() == 0; }));
}

TEST_F(MoreAppsViewControllerTest, WithNothingCachedAndNoServerTheGridStaysEmpty) {
  // Uses the refused server and clears the cache, so nothing can supply the catalogue.
  useServer(LoopbackBackend::RefusedServerURL(), LoopbackBackend::kApplicationId);
  BKQuery::clearAllCachedResults();  // replies cached by earlier tests of this process
  LogCapture log;

  std::shared_ptr<MoreAppsViewController> screen = loadScreen();
  ASSERT_TRUE(screen);
  EXPECT_FALSE(screen->appDataArray());
  ASSERT_TRUE(screen->fetchError());
  EXPECT_EQ(screen->fetchError()->code, 120);
  // Either no section was built or the one section has no items; both mean an empty grid.
  EXPECT_TRUE(screen->collectionView()->sections().empty() ||
              screen->collectionView()->sections()[0].empty());
  EXPECT_TRUE(screen->activityView()->isHidden());
  bool logged = false;
  // Passes when any log line starts with "Error: " and mentions 120.
  for (const std::string& line : log.lines())
    logged |= line.rfind("Error: ", 0) == 0 && line.find("120") != std::string::npos;
  EXPECT_TRUE(logged);
}

// cardSize is checked directly: the phone idiom gives 320 by 312 for both orientations tried. On
// the pad idiom, orientations 1 and 2 give 384 by 312, and 3, 4 and 0 give 340 by 311.
TEST(MoreAppsCardSizeTest, FollowsIdiomAndOrientation) {
  struct Case {
    int idiom;
    int orientation;
    Size size;
  } cases[] = {
      {MoreAppsViewController::kIdiomPhone, 1, {320, 312}},
      {MoreAppsViewController::kIdiomPhone, 3, {320, 312}},
      {MoreAppsViewController::kIdiomPad, 1, {384, 312}},
      {MoreAppsViewController::kIdiomPad, 2, {384, 312}},
      {MoreAppsViewController::kIdiomPad, 3, {340, 311}},
      {MoreAppsViewController::kIdiomPad, 4, {340, 311}},
      {MoreAppsViewController::kIdiomPad, 0, {340, 311}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MoreAppsViewController::cardSize(c.idiom, c.orientation), c.size)
        << "idiom " << c.idiom << ", orientation " << c.orientation;
  }
  // A controller built without setDeviceIdiom behaves as the phone case. Switching to pad turns
  // autorotation on and changes the orientation mask from 2 to 30.
  MoreAppsViewController phone;
  EXPECT_FALSE(phone.shouldAutorotate());
  EXPECT_EQ(phone.supportedInterfaceOrientations(), 2u);
  MoreAppsViewController pad;
  pad.setDeviceIdiom(MoreAppsViewController::kIdiomPad);
  EXPECT_TRUE(pad.shouldAutorotate());
  EXPECT_EQ(pad.supportedInterfaceOrientations(), 30u);
}

TEST_F(MoreAppsViewControllerTest, PreferencesPresentTheCatalogue) {
  useServer(LoopbackBackend::RefusedServerURL(), LoopbackBackend::kApplicationId);
  BKQuery::clearAllCachedResults();  // nothing to show: no downloads outlive the test
  // showMoreApps presents the screen. done() asks for dismissal, and runUntilIdle lets the
  // dismissal run before presentedViewController is checked.
  auto preferences = std::make_shared<PreferencesViewController>();
  preferences->loadViewIfNeeded();
  preferences->showMoreApps();
  auto screen =
      std::dynamic_pointer_cast<MoreAppsViewController>(preferences->presentedViewController());
  ASSERT_TRUE(screen);
  EXPECT_TRUE(pumpUntil([&] { return screen->fetchEnded(); }));
  screen->done();
  platform_.runLoop->runUntilIdle();
  EXPECT_FALSE(preferences->presentedViewController());
}

}  // namespace
}  // namespace humvolt
