#pragma once

#include <memory>

#include "platform/services/Messaging.hpp"
#include "platform/services/UrlOpener.hpp"

namespace humvolt {

// Messaging on a Linux desktop: mail goes to the desktop's mail client
// through a mailto: URI; there is no text-message service, so canSendText()
// is false and a text-message composer, if presented anyway, reports
// kMessageComposeFailed. Main thread only.
class DesktopMessaging final : public Messaging {
 public:
  explicit DesktopMessaging(std::shared_ptr<UrlOpener> opener) : opener_(std::move(opener)) {}

  std::shared_ptr<MailComposer> makeMailComposer() override;
  std::shared_ptr<MessageComposer> makeMessageComposer() override;
  bool canSendText() const override { return false; }

 private:
  std::shared_ptr<UrlOpener> opener_;
};

}  // namespace humvolt
