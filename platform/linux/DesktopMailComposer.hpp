#pragma once

#include <memory>

#include "platform/services/MailComposer.hpp"
#include "platform/services/UrlOpener.hpp"

namespace humvolt {

// A mail composer that hands the message to the desktop's mail client: when
// it comes on screen it opens a mailto: URI with the recipients, subject and
// body, then (on the next turn of the main queue) reports kSaved, the draft
// now being the mail client's, or kFailed when no mail client could be
// started. Attachments cannot travel in a mailto: URI and are left out.
//
// Main thread only.
class DesktopMailComposer final : public MailComposer {
 public:
  explicit DesktopMailComposer(std::shared_ptr<UrlOpener> opener) : opener_(std::move(opener)) {}
  void viewDidAppear(bool animated) override;

 private:
  std::shared_ptr<UrlOpener> opener_;
  bool handedOff_ = false;
};

}  // namespace humvolt
