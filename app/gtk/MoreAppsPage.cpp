/*
 * Builds the more-apps page from "more-apps.ui". Each collection cell becomes a CardWidgets
 * instance with its own copy of the card layout, whose bindings copy the cell's labels, images and
 * layer styles onto the card. A ContentBinding switches the content stack between cards, a busy
 * indicator and a status page, and StatusFor picks that page's icon and text from the fetch
 * result. The destructor cancels any loading still in progress.
 */
#include "app/gtk/MoreAppsPage.hpp"

#include <adwaita.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/picture.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>

#include "app/moreapps/MoreAppsViewController.hpp"
#include "backend/internal/BKCachedCommandRunner.hpp"
#include "platform/gtk/ActivityIndicatorBinding.hpp"
#include "platform/gtk/ButtonBinding.hpp"
#include "platform/gtk/CollectionBinding.hpp"
#include "platform/gtk/ImageBinding.hpp"
#include "platform/gtk/LabelBinding.hpp"
#include "platform/gtk/LayerStyle.hpp"
#include "platform/ui/Label.hpp"

namespace humvolt {
namespace {

// Each CardWidgets loads its own copy of this resource, so every card has separate widgets.
constexpr char kCardLayout[] = "/org/humvolt/Humvolt/more-apps-card.ui";
constexpr char kLoadingIcon[] = "image-x-generic-symbolic";
constexpr char kBrokenIcon[] = "image-missing-symbolic";

// The card layout's widgets for the parts the screen finds by tag.
struct ImagePart {
  int tag;
  const char* picture;
  const char* viewport;
  const char* stack;
  const char* placeholder;
};
// For each image part, a stack swaps the picture, shown inside its viewport, for a placeholder
// icon whenever no image is shown.
constexpr ImagePart kImageParts[] = {
    {MoreAppsViewController::kIconTag, "icon", "iconViewport", "iconStack", "iconPlaceholder"},
    {MoreAppsViewController::kScreenshotTag, "screenshot", "screenshotViewport", "screenshotStack",
     "screenshotPlaceholder"},
};
struct LabelPart {
  int tag;
  const char* label;
};
constexpr char kName[] = "name";
constexpr LabelPart kLabelParts[] = {
    {MoreAppsViewController::kNameTag, kName},
    {MoreAppsViewController::kButtonLabelTag, "buttonLabel"},
};
constexpr char kButtonFrame[] = "buttonFrame";

// One card: its own copy of the card layout, bound to the cell's parts.
class CardWidgets final : public CellWidgets {
 public:
  explicit CardWidgets(std::shared_ptr<CollectionViewCell> cell)
      : outlets_(kCardLayout),
        cell_(std::move(cell)),
        root_(outlets_.outlet<Gtk::Box>("customCell")),
        name_(outlets_.outlet<Gtk::Label>(kName)),
        buttonFrame_(outlets_.outlet<Gtk::Widget>(kButtonFrame)) {
    for (const LabelPart& part : kLabelParts) {
      Gtk::Label& widget = outlets_.outlet<Gtk::Label>(part.label);
      // The binding shares the cell, which owns the label.
      if (Label* label = cell_->viewWithTag<Label>(part.tag))
        bindings_.push_back(
            std::make_unique<LabelBinding>(std::shared_ptr<Label>(cell_, label), widget));
    }
    // An image part gets a slot even when the cell has no view with its tag. Its binding then
    // stays null and the placeholder shows.
    for (const ImagePart& part : kImageParts) {
      ImageSlot image{outlets_.outlet<Gtk::Picture>(part.picture),
                      outlets_.outlet<Gtk::Widget>(part.viewport),
                      outlets_.outlet<Gtk::Stack>(part.stack),
                      outlets_.outlet<Gtk::Image>(part.placeholder), nullptr};
      if (ImageView* view = cell_->viewWithTag<ImageView>(part.tag)) {
        // Like the label pointers, this aliasing shared_ptr points at the image view but holds a
        // share of the whole cell.
        auto binding =
            std::make_unique<ImageBinding>(std::shared_ptr<ImageView>(cell_, view), image.picture);
        // The raw pointer stays valid because the binding moves into bindings_, which lives as
        // long as images_.
        image.binding = binding.get();
        bindings_.push_back(std::move(binding));
      }
      images_.push_back(image);
    }
    // Refreshing once here fills the card before it is first shown.
    refresh();
  }

  Gtk::Widget& widget() override { return root_; }

  // Each widget write is guarded by a comparison with the widget's current value, so a refresh of
  // an unchanged cell changes nothing.
  void refresh() override {
    for (const auto& binding : bindings_) binding->refresh();
    // A name too long for its two lines can still be read in full.
    if (name_.get_tooltip_text() != name_.get_text()) name_.set_tooltip_text(name_.get_text());
    ApplyLayerStyle(root_, cell_->layer());
    // The button frame is styled only when the cell has a FrameView with that tag. Otherwise the
    // widget keeps its previous style.
    if (const FrameView* frame =
            cell_->viewWithTag<FrameView>(MoreAppsViewController::kButtonFrameTag))
      ApplyLayerStyle(buttonFrame_, frame->layer());
    for (ImageSlot& image : images_) {
      bool shown = image.binding && image.binding->showsImage();
      if (!shown) {
        // A binding that reports a broken image shows the missing-image icon. No binding, or one
        // whose image is not yet shown, shows the generic image icon.
        const char* icon = image.binding && image.binding->isBroken() ? kBrokenIcon : kLoadingIcon;
        if (image.placeholder.get_icon_name() != icon) image.placeholder.set_from_icon_name(icon);
      }
      Gtk::Widget& visible = shown ? image.viewport : image.placeholder;
      if (image.stack.get_visible_child() != &visible) image.stack.set_visible_child(visible);
    }
  }

 private:
  struct ImageSlot {
    Gtk::Picture& picture;
    Gtk::Widget& viewport;
    Gtk::Stack& stack;
    Gtk::Image& placeholder;
    const ImageBinding* binding;  // owned by bindings_; null when the cell has no such part
  };

  BuilderOutlets outlets_;  // first: its widgets outlive the bindings
  std::shared_ptr<CollectionViewCell> cell_;
  Gtk::Box& root_;
  Gtk::Label& name_;
  Gtk::Widget& buttonFrame_;
  std::vector<ImageSlot> images_;
  std::vector<std::unique_ptr<ControlBinding>> bindings_;
};

// What the page shows in place of the cards when it has none to show.
struct Status {
  const char* icon;
  std::string title;
  std::string description;
};

// Only ContentBinding calls this, and only when no card shows, so a non-null appDataArray here is
// empty. A cache miss, or no recorded error, gives the offline text. Any other code, say 7, ends
// the text with "(error 7).".
Status StatusFor(const MoreAppsViewController& screen) {
  if (screen.appDataArray()) {
    return {"view-grid-symbolic", "No Apps Yet", "The catalogue has no apps in it for now."};
  }
  const std::optional<BKError>& error = screen.fetchError();
  if (!error || error->code == BKCachedCommandRunner::kCacheMissErrorCode) {
    return {"network-offline-symbolic", "Catalogue Unavailable",
            "The catalogue server could not be reached, and no copy of the list is stored from "
            "an earlier visit. Open this page again when the network is back."};
  }
  return {"dialog-warning-symbolic", "Catalogue Unavailable",
          "The catalogue could not be loaded: " + error->message() + " (error " +
              std::to_string(error->code) + ")."};
}

// Shows the cards, the busy indicator or the status page, as the fetch
// stands.
class ContentBinding final : public ControlBinding {
 public:
  ContentBinding(std::shared_ptr<MoreAppsViewController> screen, Gtk::Stack& content,
                 Gtk::Widget& statusPage)
      : screen_(std::move(screen)), content_(content), statusPage_(statusPage) {}

  void refresh() override {
    const auto& apps = screen_->appDataArray();
    // Any non-empty list shows the cards, even while a fetch is running. Otherwise an unfinished
    // fetch shows "loading" and a finished one shows "status". These names must match the child
    // names of the "content" stack.
    std::string page = apps && !apps->empty()   ? "cards"
                       : !screen_->fetchEnded() ? "loading"
                                                : "status";
    if (page == "status") {
      Status status = StatusFor(*screen_);
      // The status page is a libadwaita widget, so it is set through the C API on the underlying
      // GObject.
      AdwStatusPage* widget = ADW_STATUS_PAGE(statusPage_.gobj());
      adw_status_page_set_icon_name(widget, status.icon);
      adw_status_page_set_title(widget, status.title.c_str());
      adw_status_page_set_description(widget, status.description.c_str());
    }
    if (content_.get_visible_child_name().raw() != page) content_.set_visible_child(page);
  }

 private:
  std::shared_ptr<MoreAppsViewController> screen_;
  Gtk::Stack& content_;
  Gtk::Widget& statusPage_;
};

}  // namespace

MoreAppsPage::MoreAppsPage(std::shared_ptr<MoreAppsViewController> screen, Changed changed)
    : ScreenPage(screen, "more-apps.ui", std::move(changed)), moreApps_(screen) {
  MoreAppsViewController* s = screen.get();
  bind(std::make_unique<ButtonBinding>(std::make_shared<Button>(), outlet<Gtk::Button>("done"),
                                       action([s] { s->done(); })));
  // The spinner and grid widgets are looked up even when the screen lacks the matching control.
  // They are then left unbound.
  Gtk::Spinner& spinner = outlet<Gtk::Spinner>("activityView");
  if (s->activityView())
    bind(std::make_unique<ActivityIndicatorBinding>(s->activityView(), spinner));
  Gtk::FlowBox& grid = outlet<Gtk::FlowBox>("collectionView");
  if (s->collectionView()) {
    // Each cell gets its own CardWidgets. The binding is handed an action that runs no screen
    // code.
    bind(std::make_unique<CollectionBinding>(
        s->collectionView(), grid,
        [](const std::shared_ptr<CollectionViewCell>& cell) {
          return std::make_unique<CardWidgets>(cell);
        },
        action([] {})));
  }
  bind(std::make_unique<ContentBinding>(screen, outlet<Gtk::Stack>("content"),
                                        outlet<Gtk::Widget>("statusPage")));
  refresh();
}

// moreApps_ holds its own share of the screen, so leaving the page can still stop a fetch that is
// running for it.
MoreAppsPage::~MoreAppsPage() { moreApps_->cancelLoading(); }

}  // namespace humvolt
