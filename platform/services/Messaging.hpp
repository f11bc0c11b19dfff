#pragma once

#include <memory>

#include "platform/services/MailComposer.hpp"
#include "platform/services/MessageComposer.hpp"

namespace humvolt {

// Makes mail and text-message composers and says whether this machine can
// send text messages at all. Main thread only.
class Messaging {
 public:
  virtual ~Messaging() = default;
  // A new mail composer, or null when none can be made.
  virtual std::shared_ptr<MailComposer> makeMailComposer() = 0;
  virtual std::shared_ptr<MessageComposer> makeMessageComposer() = 0;
  virtual bool canSendText() const = 0;
};

}  // namespace humvolt
