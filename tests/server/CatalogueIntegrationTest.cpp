// The more-apps screen against a bkserver seeded with the demo catalogue:
// one card per stored app, in the stored order, each with its name and the
// icon and screenshot downloaded from the server's file host.
#include <fstream>
#include <functional>
#include <iterator>

#include "app/detector/MainStoryboard.hpp"
#include "app/moreapps/MoreAppsViewController.hpp"
#include "backend/BKFile.hpp"
#include "backend/BKObject.hpp"
#include "platform/headless/HeadlessPlatform.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/Storyboard.hpp"
#include "server/CatalogueSeeder.hpp"
#include "server/FileHost.hpp"
#include "server/SqliteStore.hpp"
#include "tests/server/ClientFixture.hpp"
#include "tests/support/PumpedMainLoop.hpp"

namespace humvolt::bkserver {
namespace {

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CatalogueIntegrationTest : public ClientFixture {
 protected:
  CatalogueIntegrationTest() : platform_(HUMVOLT_RESOURCES_DIR) {}
  // The client fixture's server and client come up first, then the headless platform is installed
  // and the storyboard registered, so that "Main" can be looked up in the test.
  void SetUp() override {
    ClientFixture::SetUp();
    platform_.install();
    RegisterMainStoryboard();
  }

  // Runs the platform's run loop until done() holds or the time runs out; false means it timed
  // out.
  bool pumpUntil(const std::function<bool()>& done, double seconds = 30) {
    return PumpUntil(*platform_.runLoop, done, seconds);
  }

  HeadlessPlatform platform_;
};

TEST_F(CatalogueIntegrationTest, TheSeededCatalogueShowsItsCardsWithTheirImages) {
  FileHost files(dir_.file("data/files"));
  // The base URL is this server's host, so the seeded icon and screenshot URLs point at its file
  // host.
  ASSERT_GT(CatalogueSeeder::Seed(server_->store(), files, "http://" + host()), 0);
  // The stored apps, in the order that the cards must follow.
  std::vector<nlohmann::json> apps = everything("Apps");

  auto screen = std::dynamic_pointer_cast<MoreAppsViewController>(
      Storyboard::storyboardWithName("Main")->instantiateViewControllerWithIdentifier(
          "MoreAppsViewController"));
  ASSERT_TRUE(screen);
  screen->loadViewIfNeeded();
  // Waits for both the fetch and every image load, so the cards and images checked below are
  // final.
  ASSERT_TRUE(pumpUntil([&] { return screen->fetchEnded() && screen->pendingImageLoads() == 0; }));

  ASSERT_TRUE(screen->appDataArray());
  ASSERT_EQ(screen->appDataArray()->size(), apps.size());
  const auto& sections = screen->collectionView()->sections();
  ASSERT_EQ(sections.size(), 1u);
  ASSERT_EQ(sections[0].size(), apps.size());
  for (size_t i = 0; i < apps.size(); ++i) {
    std::string name = apps[i]["name"];
    SCOPED_TRACE(name);
    const CollectionViewCell& card = *sections[0][i].cell;
    EXPECT_EQ(card.viewWithTag<Label>(MoreAppsViewController::kNameTag)->text(), name);
    for (auto [tag, key] :
         {std::pair{MoreAppsViewController::kIconTag, "icon"},
          std::pair{MoreAppsViewController::kScreenshotTag, "primaryScreenshotThumbnail"}}) {
      const auto& image = card.viewWithTag<ImageView>(tag)->image();
      ASSERT_TRUE(image) << key;
      std::string stored = apps[i][key]["name"];
      // Each image is cached under the client's cache directory by its stored file name, and its
      // bytes must equal the server's copy.
      EXPECT_EQ(image->path, BKFile::cacheDirectory() + "/" + stored);
      EXPECT_EQ(Contents(image->path), Contents(files.pathFor(stored))) << key;
    }
  }

  // Taps the second card of the only section, which must open exactly the second stored app's URL.
  ASSERT_TRUE(screen->collectionView()->tapItem(IndexPath{0, 1}));
  EXPECT_EQ(platform_.urlOpener->opened(),
            std::vector<std::string>{apps[1]["appUrl"].get<std::string>()});
}

}  // namespace
}  // namespace humvolt::bkserver
