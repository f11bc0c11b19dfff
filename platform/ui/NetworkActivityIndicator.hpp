#pragma once

namespace humvolt {

// The system's network-activity indicator (the spinner in the status bar).
// The client library's transports decide when it shows; the platform only
// draws it.
//
// Main thread only: callers hop to the main queue before touching it.
class NetworkActivityIndicator {
 public:
  virtual ~NetworkActivityIndicator() = default;

  virtual void setVisible(bool visible) = 0;
  virtual bool isVisible() const = 0;
};

}  // namespace humvolt
