#include "app/moreapps/MoreAppsViewController.hpp"

#include <cctype>
#include <string>

#include "backend/BKFile.hpp"
#include "backend/BKObject.hpp"
#include "backend/BKQuery.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "platform/Log.hpp"
#include "platform/Platform.hpp"
#include "platform/ui/Label.hpp"

namespace humvolt {
namespace {

constexpr char kAppsClassName[] = "Apps";
constexpr RGBAColor kCardBorder{0.757, 0.757, 0.757, 1.0};
constexpr RGBAColor kButtonBorder{0.082, 0.412, 0.98, 1.0};

// The error as the log shows it: its domain, code and message, then its
// user information as JSON.
std::string Describe(const BKError& error) {
  return "Error Domain=" + error.domain + " Code=" + std::to_string(error.code) + " \"" +
         error.message() + "\"";
}

// Whether `text` makes a URL the platform can open: a scheme (a letter, then
// letters, digits, "+", "-" or "."), a colon and something after it, with no
// spaces or control characters anywhere.
bool IsAbsoluteUrl(const std::string& text) {
  size_t colon = text.find(':');
  if (colon == 0 || colon == std::string::npos || colon + 1 == text.size()) return false;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  for (unsigned char c : text) {
    if (c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

MoreAppsViewController::MoreAppsViewController() = default;

std::shared_ptr<CollectionViewCell> MoreAppsViewController::makeCard() {
  auto card = std::make_shared<CollectionViewCell>(kCellIdentifier);
  card->addSubview(kIconTag, std::make_shared<ImageView>());
  card->addSubview(kNameTag, std::make_shared<Label>());
  card->addSubview(kScreenshotTag, std::make_shared<ImageView>());
  card->addSubview(kButtonFrameTag, std::make_shared<FrameView>());
  card->addSubview(kButtonLabelTag, std::make_shared<Label>());
  return card;
}

void MoreAppsViewController::viewDidLoad() {
  // What the storyboard would make: the grid with its card prototype, and
  // the busy indicator, animating from the start.
  collectionView_ = std::make_shared<CollectionView>();
  collectionView_->registerCell(kCellIdentifier, &MoreAppsViewController::makeCard);
  collectionView_->setDataSource(this);
  collectionView_->setDelegate(this);
  activityView_ = std::make_shared<ActivityIndicatorView>();
  activityView_->startAnimating();

  fetchAppDataFromBackend();
}

void MoreAppsViewController::fetchAppDataFromBackend() {
  std::shared_ptr<BKQuery> query = BKQuery::queryWithClassName(kAppsClassName);
  query->setCachePolicy(kBKCachePolicyNetworkElseCache);
  query_ = query;
  // The block holds the screen: a screen closed before the fetch ends stays
  // alive until the block has run.
  auto self = std::static_pointer_cast<MoreAppsViewController>(shared_from_this());
  query->findObjectsInBackgroundWithBlock([self](const BKQuery::ObjectList& objects,
                                                 const std::optional<BKError>& error) {
    self->fetchError_ = error;
    if (error) {
      PlatformLog(
          "Error: %s %s", Describe(*error).c_str(),
          BKInternalUtils::serializeToJSON(BKValue(std::make_shared<BKMap>(error->userInfo)))
              .c_str());
    } else {
      PlatformLog("Successfully retrieved %lu apps.", static_cast<unsigned long>(objects.size()));
      self->appDataArray_ = std::make_shared<const std::vector<std::shared_ptr<BKObject>>>(objects);
      self->collectionView_->reloadData();
    }
    self->activityView_->stopAnimating();
    self->activityView_->setHidden(true);
    self->fetchEnded_ = true;
  });
}

void MoreAppsViewController::done() { dismissViewControllerAnimated(true, nullptr); }

void MoreAppsViewController::cancelLoading() {
  if (query_) query_->cancel();
  if (!appDataArray_) return;
  for (const std::shared_ptr<BKObject>& app : *appDataArray_) {
    for (const char* key : {"icon", "primaryScreenshotThumbnail"}) {
      BKValue file = app->objectForKey(key);
      if (file.isFile()) file.file()->cancel();
    }
  }
}

std::int64_t MoreAppsViewController::collectionViewNumberOfItemsInSection(CollectionView& view,
                                                                          std::int64_t section) {
  return appDataArray_ ? static_cast<std::int64_t>(appDataArray_->size()) : 0;
}

std::shared_ptr<CollectionViewCell> MoreAppsViewController::collectionViewCellForItemAtIndexPath(
    CollectionView& view, IndexPath path) {
  std::shared_ptr<CollectionViewCell> card =
      view.dequeueReusableCellWithReuseIdentifier(kCellIdentifier, path);
  card->layer().borderColor = kCardBorder;
  card->layer().borderWidth = 0.25;

  std::shared_ptr<BKObject> app = appDataArray_->at(static_cast<size_t>(path.row));
  loadImage(app, "icon", card->viewWithTag<ImageView>(kIconTag), card);
  if (Label* name = card->viewWithTag<Label>(kNameTag)) {
    BKValue value = app->objectForKey("name");
    name->setText(value.isString() ? value.string() : "");
  }
  loadImage(app, "primaryScreenshotThumbnail", card->viewWithTag<ImageView>(kScreenshotTag), card);
  if (FrameView* frame = card->viewWithTag<FrameView>(kButtonFrameTag)) {
    frame->setBackgroundColor(Color::kClear);
    frame->layer().borderColor = kButtonBorder;
    frame->layer().borderWidth = 1.0;
    frame->layer().cornerRadius = 3.0;
  }
  if (Label* button = card->viewWithTag<Label>(kButtonLabelTag)) {
    const std::shared_ptr<Bundle>& bundle = Platform::current().mainBundle;
    button->setText(bundle ? bundle->localizedString("VIEW", "") : "");
  }
  return card;
}

// No placeholder is set first, and the completion does not check that the
// card still shows the same app: a reused card keeps its old image until the
// new data arrives.
void MoreAppsViewController::loadImage(const std::shared_ptr<BKObject>& app, const char* key,
                                       ImageView* target,
                                       const std::shared_ptr<CollectionViewCell>& card) {
  BKValue value = app->objectForKey(key);
  if (!target || !value.isFile()) return;
  std::shared_ptr<BKFile> file = value.file();
  ++pendingImageLoads_;
  // The block keeps the card that owns the image view, and the screen only
  // weakly: a closed screen's downloads still fill their cards.
  std::weak_ptr<MoreAppsViewController> weakSelf =
      std::static_pointer_cast<MoreAppsViewController>(shared_from_this());
  file->getDataInBackgroundWithBlock(
      [weakSelf, file, target, card](std::shared_ptr<const BKMappedData> data,
                                     std::optional<BKError> error) {
        if (std::shared_ptr<MoreAppsViewController> self = weakSelf.lock())
          --self->pendingImageLoads_;
        if (error || !data) return;
        // The headless image is the file behind the bytes.
        target->setImage(Image{file->name().value_or(""), file->cachePath().value_or("")});
      });
}

void MoreAppsViewController::collectionViewDidSelectItemAtIndexPath(CollectionView& view,
                                                                    IndexPath path) {
  if (!appDataArray_ || path.row < 0 ||
      path.row >= static_cast<std::int64_t>(appDataArray_->size())) {
    return;
  }
  BKValue url = (*appDataArray_)[static_cast<size_t>(path.row)]->objectForKey("appUrl");
  if (!url.isString() || !IsAbsoluteUrl(url.string())) return;  // no valid URL opens nothing
  Platform::current().urlOpener->openURL(url.string());
}

CollectionViewDelegateFlowLayout::Size MoreAppsViewController::cardSize(int idiom,
                                                                        int statusBarOrientation) {
  if (idiom != kIdiomPad) return {320, 312};
  if (statusBarOrientation == kOrientationPortrait ||
      statusBarOrientation == kOrientationPortraitUpsideDown) {
    return {384, 312};
  }
  return {340, 311};
}

CollectionViewDelegateFlowLayout::Size MoreAppsViewController::getSizeForCollectionViewCell()
    const {
  return cardSize(idiom_, orientation_);
}

void MoreAppsViewController::willAnimateRotationToInterfaceOrientation(int orientation,
                                                                       double duration) {
  orientation_ = orientation;
  if (collectionView_) collectionView_->reloadData();
}

}  // namespace humvolt
