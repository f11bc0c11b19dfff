/*
 * Gives out a mailto-based mail composer and a message composer that can only fail. The failure is
 * posted to the main queue so it arrives after presentation. The weak pointer means a composer
 * released in the meantime gets no result and is not kept alive.
 */
#include "platform/linux/DesktopMessaging.hpp"

#include "platform/Platform.hpp"
#include "platform/linux/DesktopMailComposer.hpp"

namespace humvolt {
namespace {

// Nothing can send it: once on screen, it reports the failure.
class UnavailableMessageComposer final : public MessageComposer {
 public:
  void viewDidAppear(bool animated) override {
    std::weak_ptr<ScreenController> weak = weak_from_this();
    Platform::current().mainQueue->post([weak] {
      if (auto self = std::static_pointer_cast<MessageComposer>(weak.lock())) {
        self->finishWithResult(kMessageComposeFailed);
      }
    });
  }
};

}  // namespace

std::shared_ptr<MailComposer> DesktopMessaging::makeMailComposer() {
  return std::make_shared<DesktopMailComposer>(opener_);
}

std::shared_ptr<MessageComposer> DesktopMessaging::makeMessageComposer() {
  return std::make_shared<UnavailableMessageComposer>();
}

}  // namespace humvolt
