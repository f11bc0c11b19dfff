#pragma once

#include <memory>

#include "app/gtk/ScreenPage.hpp"

namespace humvolt {

class MoreAppsViewController;

// The catalogue in the window (layouts "more-apps.ui" and, per card,
// "more-apps-card.ui"): "Done" in the header bar over the screen's grid of
// cards, its busy indicator while the list is fetched, or a status page when
// there is no list to show (nothing fetched and nothing stored from an
// earlier visit, or an empty catalogue). A card's pictures show a
// placeholder until their bytes arrive, and keep it when the bytes are no
// image. Choosing a card opens its link.
//
// Closing the page (or the window) stops the fetch and the downloads still
// running, so a stalled server holds nothing after the user has left.
// Main thread only.
class MoreAppsPage final : public ScreenPage {
 public:
  MoreAppsPage(std::shared_ptr<MoreAppsViewController> screen, Changed changed);
  ~MoreAppsPage() override;

 private:
  std::shared_ptr<MoreAppsViewController> moreApps_;
};

}  // namespace humvolt
