#pragma once

#include <string>

namespace humvolt {

// Hands a URL to whatever the machine opens URLs with (the browser, the store,
// the mail client). The request's outcome is not reported back; openURL() only
// says whether the hand-off was started.
//
// Main thread only.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual bool openURL(const std::string& url) = 0;
};

}  // namespace humvolt
