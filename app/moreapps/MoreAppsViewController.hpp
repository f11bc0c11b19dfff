#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "backend/internal/BKError.hpp"
#include "platform/ui/ActivityIndicatorView.hpp"
#include "platform/ui/CollectionView.hpp"
#include "platform/ui/ImageView.hpp"
#include "platform/ui/ScreenController.hpp"

namespace humvolt {

class BKFile;
class BKObject;
class BKQuery;

// The catalogue of the maker's other apps: a grid of cards, one per object
// of the backend class "Apps", fetched each time the screen loads with the
// network-first cache policy so that the last good list still shows when
// the network is down. Choosing a card opens its "appUrl" through the
// platform's URL opener. Presented modally by the preferences screen; closes
// itself with done().
//
// The screen owns its grid and busy indicator and is their data source and
// layout delegate. The fetch's completion keeps the screen alive until it has
// run; image downloads keep only the image view they fill. Main thread only.
class MoreAppsViewController : public ScreenController,
                               public CollectionViewDataSource,
                               public CollectionViewDelegateFlowLayout {
 public:
  static constexpr char kCellIdentifier[] = "customCell";
  // Tags of a card's parts.
  static constexpr int kIconTag = 1001;
  static constexpr int kNameTag = 1002;
  static constexpr int kScreenshotTag = 1003;
  static constexpr int kButtonFrameTag = 1004;
  static constexpr int kButtonLabelTag = 1005;
  // The platform's device idioms and status-bar orientations.
  static constexpr int kIdiomPhone = 0;
  static constexpr int kIdiomPad = 1;
  static constexpr int kOrientationPortrait = 1;
  static constexpr int kOrientationPortraitUpsideDown = 2;
  static constexpr int kOrientationLandscapeLeft = 4;
  static constexpr int kOrientationLandscapeRight = 3;

  MoreAppsViewController();

  // Builds the grid (with the card prototype) and the indicator, then
  // starts the fetch.
  void viewDidLoad() override;
  // Runs the query of "Apps" with the network-else-cache policy; its result
  // replaces the list and reloads the grid, its error is logged and leaves
  // the list as it was. Either way the indicator stops and hides.
  void fetchAppDataFromBackend();
  // The close control: the screen dismisses itself.
  void done();
  // Stops the fetch and the cards' downloads that are still running (the
  // screen went away before they ended); their blocks are not called. The
  // list and the images already shown stay.
  void cancelLoading();

  std::int64_t numberOfSectionsInCollectionView(CollectionView& view) override { return 1; }
  std::int64_t collectionViewNumberOfItemsInSection(CollectionView& view,
                                                    std::int64_t section) override;
  std::shared_ptr<CollectionViewCell> collectionViewCellForItemAtIndexPath(CollectionView& view,
                                                                           IndexPath path) override;
  Size collectionViewSizeForItemAtIndexPath(CollectionView& view, IndexPath path) override {
    return getSizeForCollectionViewCell();
  }
  void collectionViewDidSelectItemAtIndexPath(CollectionView& view, IndexPath path) override;

  // The card size for the current device idiom and status-bar orientation.
  Size getSizeForCollectionViewCell() const;
  static Size cardSize(int idiom, int statusBarOrientation);
  bool shouldAutorotate() const { return idiom_ == kIdiomPad; }
  // Mask of allowed orientations: all four on a tablet, portrait elsewhere.
  unsigned supportedInterfaceOrientations() const { return idiom_ == kIdiomPad ? 30u : 2u; }
  // The device turns: the grid reloads so every card is sized again.
  void willAnimateRotationToInterfaceOrientation(int orientation, double duration);

  // The device this screen lays out for (a phone in portrait by default,
  // which is what a Linux machine reports).
  void setDeviceIdiom(int idiom) { idiom_ = idiom; }
  void setStatusBarOrientation(int orientation) { orientation_ = orientation; }

  // The fetched objects in the query's order; null until a fetch succeeds.
  const std::shared_ptr<const std::vector<std::shared_ptr<BKObject>>>& appDataArray() const {
    return appDataArray_;
  }
  const std::shared_ptr<CollectionView>& collectionView() const { return collectionView_; }
  const std::shared_ptr<ActivityIndicatorView>& activityView() const { return activityView_; }

  // Whether the fetch has ended (with objects or an error).
  bool fetchEnded() const { return fetchEnded_; }
  // The last fetch's error, when it failed (the list is then left as it was).
  const std::optional<BKError>& fetchError() const { return fetchError_; }
  // Image downloads requested by cards and not yet ended.
  int pendingImageLoads() const { return pendingImageLoads_; }

 private:
  static std::shared_ptr<CollectionViewCell> makeCard();
  void loadImage(const std::shared_ptr<BKObject>& app, const char* key, ImageView* target,
                 const std::shared_ptr<CollectionViewCell>& card);

  int idiom_ = kIdiomPhone;
  int orientation_ = kOrientationPortrait;
  std::shared_ptr<const std::vector<std::shared_ptr<BKObject>>> appDataArray_;
  std::shared_ptr<BKQuery> query_;  // the running or last fetch
  std::shared_ptr<CollectionView> collectionView_;
  std::shared_ptr<ActivityIndicatorView> activityView_;
  bool fetchEnded_ = false;
  std::optional<BKError> fetchError_;
  int pendingImageLoads_ = 0;
};

}  // namespace humvolt
