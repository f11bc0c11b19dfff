#pragma once

#include <memory>
#include <string>

#include "platform/ui/ScreenController.hpp"

namespace humvolt {

class MessageComposer;

// The text-message composer's results, in the platform's numbering.
enum : int { kMessageComposeCancelled = 0, kMessageComposeSent = 1, kMessageComposeFailed = 2 };

// Told when the user has finished with a text-message composer; it is
// expected to dismiss the composer. Main thread.
class MessageComposeDelegate {
 public:
  virtual ~MessageComposeDelegate() = default;
  virtual void messageComposeViewControllerDidFinish(MessageComposer& composer, int result) = 0;
};

// A text-message composer screen: the app sets the body and presents it; once
// the user is done, it reports a result to its delegate. The headless
// platform and tests call finishWithResult() by hand.
//
// Main thread only. The delegate is held weakly.
class MessageComposer : public ScreenController {
 public:
  void setMessageComposeDelegate(std::weak_ptr<MessageComposeDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  void setBody(std::string body) { body_ = std::move(body); }
  const std::string& body() const { return body_; }

  void finishWithResult(int result) {
    if (auto delegate = delegate_.lock())
      delegate->messageComposeViewControllerDidFinish(*this, result);
  }

 private:
  std::weak_ptr<MessageComposeDelegate> delegate_;
  std::string body_;
};

}  // namespace humvolt
