#include "platform/linux/DesktopMailComposer.hpp"

#include "platform/Platform.hpp"
#include "platform/linux/MailtoUri.hpp"

namespace humvolt {

void DesktopMailComposer::viewDidAppear(bool animated) {
  if (handedOff_) return;  // appearing again after a screen over it closed
  handedOff_ = true;
  bool opened = opener_ && opener_->openURL(MailtoUri(toRecipients(), subject(), messageBody()));
  // Report after the presentation has finished, as a user's answer would come.
  std::weak_ptr<ScreenController> weak = weak_from_this();
  Platform::current().mainQueue->post([weak, opened] {
    auto self = std::static_pointer_cast<DesktopMailComposer>(weak.lock());
    if (!self) return;
    if (opened) {
      self->finishWithResult(MailComposeResult::kSaved);
    } else {
      self->finishWithResult(MailComposeResult::kFailed, "no mail client could be started");
    }
  });
}

}  // namespace humvolt
