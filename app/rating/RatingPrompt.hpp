#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace humvolt {

class Bundle;

// The rating prompt's user-defaults keys; every other key belongs to them
// and is reset when the tracked version changes.
inline constexpr char kRatingPromptCurrentVersion[] = "kRatingPromptCurrentVersion";
inline constexpr char kRatingPromptFirstUseDate[] = "kRatingPromptFirstUseDate";
inline constexpr char kRatingPromptUseCount[] = "kRatingPromptUseCount";
inline constexpr char kRatingPromptSignificantEventCount[] = "kRatingPromptSignificantEventCount";
inline constexpr char kRatingPromptRatedCurrentVersion[] = "kRatingPromptRatedCurrentVersion";
inline constexpr char kRatingPromptDeclinedToRate[] = "kRatingPromptDeclinedToRate";
inline constexpr char kRatingPromptReminderRequestDate[] = "kRatingPromptReminderRequestDate";

// Counts uses and significant events of the current app version in the user
// defaults and, once enough of both have been seen and the network is
// reachable, asks the user in an alert to rate the app in the store.
//
// Threads: the class-level entry points may be called on the main thread;
// each starts a detached thread (Platform::threads) that counts, tests the
// conditions and the network, and posts the alert to the main queue. The
// alert and its answer run on the main thread. Counts are not serialised
// between two entry points called at nearly the same time (the store itself
// is thread-safe). The platform must stay installed while a count runs.
class RatingPrompt {
 public:
  static constexpr int kMinimumDaysSinceFirstUse = 0;
  static constexpr std::int32_t kMinimumUseCount = 1;
  static constexpr std::int32_t kMinimumSignificantEvents = 21;
  static constexpr double kReminderSeconds = 86400;

  // One condition of the test, for reports: what it checks, whether it
  // passes and the values it looked at.
  struct Condition {
    std::string name;
    bool passed = false;
    std::string detail;
  };

  // The network check: whether the flags could be read, the flags, and the verdict.
  struct NetworkStatus {
    bool flagsReadable = false;
    std::uint32_t flags = 0;
    bool connected = false;
  };

  // The one instance, made on first use; lives until the process ends.
  static std::shared_ptr<RatingPrompt> sharedInstance();
  // True while the rating alert shows.
  static bool isOnScreen();

  // The app launched: counts a use (and may prompt) on a device that does not
  // multitask or cannot say; on a multitasking device it does nothing.
  static void appLaunched();
  static void appLaunched(bool canPromptForRating);
  // The app came back to the foreground: counts a use, may prompt.
  static void appEnteredForeground(bool canPromptForRating);
  // The user did something significant: counts an event, may prompt.
  static void userDidSignificantEvent(bool canPromptForRating);

  void incrementUseCount();
  void incrementSignificantEventCount();
  bool ratingConditionsHaveBeenMet();
  bool connectedToNetwork();
  void incrementAndRate(bool canPromptForRating);
  void incrementSignificantEventAndRate(bool canPromptForRating);

  // Main thread: shows the alert ("No, Thanks", "Rate Humvolt", "Remind me later").
  void showRatingAlert();
  // Main thread: the alert's answer, by button index.
  void alertView(int buttonIndex);

  // Every condition of the test in order, each evaluated (the test itself
  // stops at the first that fails).
  std::vector<Condition> evaluateConditions() const;
  // The network check without its log line.
  NetworkStatus networkStatus() const;

  // The store page the rate button opens: the product page when the bundle
  // lists interface orientations but none for the iPad, else the reviews page.
  static std::string storeUrl(const Bundle& bundle);
  static std::string alertTitle();

 private:
  RatingPrompt() = default;
  void increment(const char* countKey);
};

}  // namespace humvolt
