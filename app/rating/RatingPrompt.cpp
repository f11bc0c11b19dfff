/*
 * Keeps the rating prompt's counters in the user defaults and decides when to ask for a rating.
 * Each static entry point starts a detached thread. That thread counts through increment, tests
 * evaluateConditions and then the network check, and only then posts showRatingAlert to the main
 * queue. The alert's callback, alertView, stores the answer in the same keys the test reads, so
 * "No, Thanks" and "Rate" make later tests fail. gOnScreen is the state shared between the alert,
 * its answer and isOnScreen.
 */
#include "app/rating/RatingPrompt.hpp"

#include <atomic>
#include <cmath>
#include <limits>

#include "app/settings/StoreLinks.hpp"
#include "platform/Log.hpp"
#include "platform/Platform.hpp"

namespace humvolt {
namespace {

// Set just before the alert is shown and cleared by any answer; atomic so that a read on another
// thread sees a whole value.
std::atomic<bool> gOnScreen{false};

constexpr char kAddressForNetworkCheck[] = "0.0.0.0";

constexpr char kReviewsPathTemplate[] =
    "/WebObjects/MZStore.woa/wa/"
    "viewContentsUserReviews?id=APP_ID&onlyLatestVersion=true&pageNumber=0"
    "&sortOrdering=1&type=Purple+Software";
constexpr char kProductPathTemplate[] = "/WebObjects/MZStore.woa/wa/viewSoftware?id=APP_ID";

double Now() { return Platform::current().wallClock->secondsSince1970(); }

// Counts are 32-bit: a stored value outside that range reads as its nearest bound.
std::int32_t ReadCount(const UserDefaults& defaults, const char* key) {
  // Example: a stored 5000000000 reads as 2147483647 and -5000000000 as -2147483648, so
  // comparisons and OneMore always get an in-range count.
  std::int64_t value = defaults.integerForKey(key);
  if (value > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// One more, stopping at the largest count rather than wrapping to a negative one.
std::int32_t OneMore(std::int32_t count) {
  return count == std::numeric_limits<std::int32_t>::max() ? count : count + 1;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement containing `from` is never
  // rescanned; "id=APP_ID" with "123" becomes "id=123" in one pass.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The probe request counts only as "could be made": it is never sent, as its
// outcome would never be looked at. A well-formed http(s) URL with a host can be.
bool ProbeRequestCanBeMade(const std::string& url) {
  for (const char* scheme : {"http://", "https://"}) {
    size_t length = std::char_traits<char>::length(scheme);
    if (url.compare(0, length, scheme) == 0) return url.size() > length && url[length] != '/';
  }
  return false;
}

}  // namespace

std::shared_ptr<RatingPrompt> RatingPrompt::sharedInstance() {
  // A function-local static is made once, thread-safely, on first use.
  static const std::shared_ptr<RatingPrompt> instance(new RatingPrompt());
  return instance;
}

bool RatingPrompt::isOnScreen() { return gOnScreen; }

void RatingPrompt::appLaunched() { appLaunched(true); }

void RatingPrompt::appLaunched(bool canPromptForRating) {
  const Platform& platform = Platform::current();
  std::optional<bool> multitasking = platform.device->multitaskingSupported();
  // Only a definite yes stops here; an unknown answer counts a use like a device without
  // multitasking.
  if (multitasking.has_value() && *multitasking) return;
  platform.threads->detachNewThread(
      [canPromptForRating] { sharedInstance()->incrementAndRate(canPromptForRating); });
}

void RatingPrompt::appEnteredForeground(bool canPromptForRating) {
  Platform::current().threads->detachNewThread(
      [canPromptForRating] { sharedInstance()->incrementAndRate(canPromptForRating); });
}

void RatingPrompt::userDidSignificantEvent(bool canPromptForRating) {
  Platform::current().threads->detachNewThread([canPromptForRating] {
    sharedInstance()->incrementSignificantEventAndRate(canPromptForRating);
  });
}

void RatingPrompt::increment(const char* countKey) {
  const Platform& platform = Platform::current();
  UserDefaults& defaults = *platform.userDefaults;
  const std::string version = platform.mainBundle->infoValue("CFBundleVersion").value_or("");

  std::optional<std::string> tracked = defaults.stringForKey(kRatingPromptCurrentVersion);
  // First run: the current version is adopted as tracked, so the branch below counts this call
  // instead of resetting.
  if (!tracked) {
    defaults.setObject(kRatingPromptCurrentVersion, version);
    tracked = version;
  }

  const bool countsUses = std::string_view(countKey) == kRatingPromptUseCount;
  if (*tracked == version) {
    // Zero means no first-use date yet; the first count of either kind in this version fills it.
    if (defaults.doubleForKey(kRatingPromptFirstUseDate) == 0)
      defaults.setDouble(kRatingPromptFirstUseDate, Now());
    defaults.setInteger(countKey, OneMore(ReadCount(defaults, countKey)));
  } else {
    // A new version: everything starts again, this count included.
    defaults.setObject(kRatingPromptCurrentVersion, version);
    // On a version change only a use starts the first-use clock. Example: a significant event as
    // the first count of a new version leaves uses 0, events 1 and the date 0, which the next
    // count fills.
    defaults.setDouble(kRatingPromptFirstUseDate, countsUses ? Now() : 0.0);
    defaults.setInteger(kRatingPromptUseCount, countsUses ? 1 : 0);
    defaults.setInteger(kRatingPromptSignificantEventCount, countsUses ? 0 : 1);
    defaults.setBool(kRatingPromptRatedCurrentVersion, false);
    defaults.setBool(kRatingPromptDeclinedToRate, false);
    defaults.setDouble(kRatingPromptReminderRequestDate, 0);
  }
  defaults.synchronize();
}

void RatingPrompt::incrementUseCount() { increment(kRatingPromptUseCount); }

void RatingPrompt::incrementSignificantEventCount() {
  increment(kRatingPromptSignificantEventCount);
}

std::vector<RatingPrompt::Condition> RatingPrompt::evaluateConditions() const {
  const UserDefaults& defaults = *Platform::current().userDefaults;
  const double now = Now();
  std::vector<Condition> conditions;

  double firstUse = defaults.doubleForKey(kRatingPromptFirstUseDate);
  // With no date stored (0) the difference is the whole clock value, so the condition passes; a
  // missing reminder date below passes the same way.
  double sinceFirstUse = now - firstUse;
  conditions.push_back(
      {"time since first use is at least 0 days",
       sinceFirstUse >= kMinimumDaysSinceFirstUse * 86400.0,
       StringPrintf("%.0f s since the first use (%.0f)", sinceFirstUse, firstUse)});

  std::int32_t uses = ReadCount(defaults, kRatingPromptUseCount);
  conditions.push_back({StringPrintf("use count is at least %d", kMinimumUseCount),
                        uses >= kMinimumUseCount, StringPrintf("%d uses", uses)});

  std::int32_t events = ReadCount(defaults, kRatingPromptSignificantEventCount);
  conditions.push_back(
      {StringPrintf("significant events are at least %d", kMinimumSignificantEvents),
       events >= kMinimumSignificantEvents, StringPrintf("%d significant events", events)});

  bool declined = defaults.boolForKey(kRatingPromptDeclinedToRate);
  conditions.push_back(
      {"the user has not declined to rate", !declined, declined ? "declined" : "not declined"});

  bool rated = defaults.boolForKey(kRatingPromptRatedCurrentVersion);
  conditions.push_back({"this version has not been rated", !rated, rated ? "rated" : "not rated"});

  double reminder = defaults.doubleForKey(kRatingPromptReminderRequestDate);
  // Example: a reminder stored at 1000 with now at 90000 gives 89000 s, at least 86400, so it
  // passes.
  double sinceReminder = now - reminder;
  conditions.push_back(
      {"a day has passed since \"Remind me later\"", sinceReminder >= kReminderSeconds,
       reminder == 0
           ? std::string("never asked to remind")
           : StringPrintf("%.0f s since the reminder request (%.0f)", sinceReminder, reminder)});
  return conditions;
}

bool RatingPrompt::ratingConditionsHaveBeenMet() {
  for (const Condition& condition : evaluateConditions()) {
    if (!condition.passed) return false;
  }
  return true;
}

RatingPrompt::NetworkStatus RatingPrompt::networkStatus() const {
  NetworkStatus status;
  std::optional<std::uint32_t> flags =
      Platform::current().reachability->flagsForAddress(kAddressForNetworkCheck);
  // Unreadable flags leave all three fields false, so no alert is posted.
  if (!flags) return status;
  status.flagsReadable = true;
  status.flags = *flags;
  bool transient = *flags & kReachabilityTransientConnection;
  // Reachable counts only when no connection must first be set up; a transient connection counts
  // on its own, and either also needs a well-formed probe URL.
  bool reachable = (*flags & kReachabilityReachable) && !(*flags & kReachabilityConnectionRequired);
  status.connected = ProbeRequestCanBeMade(kReachabilityProbeUrl) && (transient || reachable);
  return status;
}

bool RatingPrompt::connectedToNetwork() {
  NetworkStatus status = networkStatus();
  if (!status.flagsReadable) PlatformLog("Error. Could not recover network reachability flags");
  return status.connected;
}

void RatingPrompt::incrementAndRate(bool canPromptForRating) {
  incrementUseCount();
  // The conditions go first, so the network check and its log line happen only once every
  // condition passes; the alert is posted because it must run on the main thread, not this
  // detached one.
  if (canPromptForRating && ratingConditionsHaveBeenMet() && connectedToNetwork()) {
    Platform::current().mainQueue->post([] { sharedInstance()->showRatingAlert(); });
  }
}

void RatingPrompt::incrementSignificantEventAndRate(bool canPromptForRating) {
  incrementSignificantEventCount();
  if (canPromptForRating && ratingConditionsHaveBeenMet() && connectedToNetwork()) {
    Platform::current().mainQueue->post([] { sharedInstance()->showRatingAlert(); });
  }
}

std::string RatingPrompt::alertTitle() {
  return StringPrintf("Thanks for playing %s. If you Enjoy it, rate it :)", kProductName);
}

void RatingPrompt::showRatingAlert() {
  gOnScreen = true;
  Alert alert;
  alert.title = alertTitle();
  alert.cancelButton = "No, Thanks";
  // The cancel button answers index 0, these two 1 and 2, the indices alertView switches on.
  alert.otherButtons = {StringPrintf("Rate %s", kProductName), "Remind me later"};
  Platform::current().alerts->show(
      alert, [](int buttonIndex) { sharedInstance()->alertView(buttonIndex); });
}

void RatingPrompt::alertView(int buttonIndex) {
  gOnScreen = false;
  const Platform& platform = Platform::current();
  UserDefaults& defaults = *platform.userDefaults;
  switch (buttonIndex) {
    case 0:
      defaults.setBool(kRatingPromptDeclinedToRate, true);
      defaults.synchronize();
      break;
    case 1: {
      // The rated flag is stored and flushed before the URL is handed to the opener.
      std::string url = storeUrl(*platform.mainBundle);
      defaults.setBool(kRatingPromptRatedCurrentVersion, true);
      defaults.synchronize();
      platform.urlOpener->openURL(url);
      break;
    }
    case 2:
      defaults.setDouble(kRatingPromptReminderRequestDate, Now());
      defaults.synchronize();
      break;
    // Any other index only clears the on-screen flag and stores nothing, so a later count may
    // prompt again.
    default:
      break;
  }
}

std::string RatingPrompt::storeUrl(const Bundle& bundle) {
  // Example: a bundle with "UISupportedInterfaceOrientations" but no "~ipad" key gets the product
  // page; with both keys, or without the first, it gets the reviews page.
  bool productPage = bundle.hasInfoKey("UISupportedInterfaceOrientations") &&
                     !bundle.hasInfoKey("UISupportedInterfaceOrientations~ipad");
  std::string url = productPage
                        ? std::string("itms-apps://") + kProductStoreHost + kProductPathTemplate
                        : std::string("itms-apps://") + kReviewsStoreHost + kReviewsPathTemplate;
  return ReplaceAll(url, "APP_ID", StringPrintf("%d", kStoreIdentifier));
}

}  // namespace humvolt
