#pragma once

#include <memory>
#include <vector>

#include "platform/services/Messaging.hpp"

namespace humvolt {

// Composers that send nothing: every composer made is kept, so tests and the
// headless program can read what the app filled in and finish it with the
// result they choose. Tests decide whether composers can be made and whether
// text messages can be sent (both yes by default). Main thread only.
class RecordingMessaging final : public Messaging {
 public:
  std::shared_ptr<MailComposer> makeMailComposer() override {
    if (!mailAvailable_) return nullptr;
    auto composer = std::make_shared<MailComposer>();
    mailComposers_.push_back(composer);
    return composer;
  }
  std::shared_ptr<MessageComposer> makeMessageComposer() override {
    auto composer = std::make_shared<MessageComposer>();
    messageComposers_.push_back(composer);
    return composer;
  }
  bool canSendText() const override { return canSendText_; }

  void setMailAvailable(bool available) { mailAvailable_ = available; }
  void setCanSendText(bool canSend) { canSendText_ = canSend; }
  const std::vector<std::shared_ptr<MailComposer>>& mailComposers() const { return mailComposers_; }
  const std::vector<std::shared_ptr<MessageComposer>>& messageComposers() const {
    return messageComposers_;
  }

 private:
  bool mailAvailable_ = true;
  bool canSendText_ = true;
  std::vector<std::shared_ptr<MailComposer>> mailComposers_;
  std::vector<std::shared_ptr<MessageComposer>> messageComposers_;
};

}  // namespace humvolt
