#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ScreenController.hpp"

namespace humvolt {

class MailComposer;

// The mail composer's results, in the platform's numbering.
enum class MailComposeResult { kCancelled = 0, kSaved = 1, kSent = 2, kFailed = 3 };

// Told when the user has finished with a mail composer; it is expected to
// dismiss the composer. Main thread.
class MailComposeDelegate {
 public:
  virtual ~MailComposeDelegate() = default;
  // `error` is empty unless the result is kFailed.
  virtual void mailComposeControllerDidFinish(MailComposer& composer, MailComposeResult result,
                                              const std::string& error) = 0;
};

// A mail composer screen (the platform's message framework): the app fills in
// the message and presents it modally; once the user is done, the composer
// reports a result to its delegate. This base class keeps the message and
// reports whatever finishWithResult() is given: the headless platform and
// tests drive it by hand; the desktop one hands the message to the mail client.
//
// Main thread only. The delegate is held weakly.
class MailComposer : public ScreenController {
 public:
  struct Attachment {
    std::string data;
    std::string mimeType;
    std::string fileName;
    bool operator==(const Attachment&) const = default;
  };

  void setMailComposeDelegate(std::weak_ptr<MailComposeDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  void setSubject(std::string subject) { subject_ = std::move(subject); }
  void setMessageBody(std::string body, bool isHTML) {
    body_ = std::move(body);
    bodyIsHTML_ = isHTML;
  }
  void addAttachmentData(std::string data, std::string mimeType, std::string fileName) {
    attachments_.push_back({std::move(data), std::move(mimeType), std::move(fileName)});
  }
  void setToRecipients(std::vector<std::string> recipients) {
    toRecipients_ = std::move(recipients);
  }

  const std::string& subject() const { return subject_; }
  const std::string& messageBody() const { return body_; }
  bool bodyIsHTML() const { return bodyIsHTML_; }
  const std::vector<Attachment>& attachments() const { return attachments_; }
  const std::vector<std::string>& toRecipients() const { return toRecipients_; }

  // The user is done: tells the delegate (if it still exists).
  void finishWithResult(MailComposeResult result, const std::string& error = {}) {
    if (auto delegate = delegate_.lock())
      delegate->mailComposeControllerDidFinish(*this, result, error);
  }

 private:
  std::weak_ptr<MailComposeDelegate> delegate_;
  std::string subject_;
  std::string body_;
  bool bodyIsHTML_ = false;
  std::vector<Attachment> attachments_;
  std::vector<std::string> toRecipients_;
};

}  // namespace humvolt
