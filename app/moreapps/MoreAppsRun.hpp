#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace humvolt {

// One headless run of the more-apps catalogue (humvolt --more-apps): it
// installs a headless platform on the real clock (URLs are recorded, not
// opened), configures the backend client from the environment
// (BackendEnvironment, with the application's compiled-in credentials for
// what is unset), loads the screen from the "Main" storyboard and drives the
// main queue until the fetch and every card's downloads have ended, or the
// time-out passes. Then it prints one line per card in the query's order
// and, with `openCard`, selects that card (counted from 1).
//
// Main thread only; the run's platform stays installed afterwards, so that
// the client's threads keep one.
struct MoreAppsRunOptions {
  bool json = false;
  bool log = false;              // also show the client's log lines on err
  std::optional<long> openCard;  // --more-apps-open N
  double timeoutSeconds = 30;    // overall
  std::string resourcesDir;
};

// Returns the exit status: 0 shown (and opened), 1 when the list could not
// be fetched, the time-out passed or the card cannot be opened.
int RunMoreApps(const MoreAppsRunOptions& options, std::ostream& out, std::ostream& err);

}  // namespace humvolt
