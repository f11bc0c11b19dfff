/*
 * Builds text reports on the rating prompt and drives its alert for command-line use.
 * PrintRatingStatus installs a platform with file-backed user defaults, a real-clock run loop,
 * route-table reachability and a Linux device, optionally stores settings, then prints
 * RatingStatusReport. That report lists the app version, the stored prompt values, each condition
 * from RatingPrompt, multitasking and network state, and a verdict built by ReasonsAgainst.
 * AnswerRatingAlert works on a RecordingAlertPresenter: it closes the older open alerts with
 * button 0 until it reaches the rating alert, answers that alert with the given button, then
 * reports the value stored and any URLs opened. ParseRatingAnswer maps the command words to those
 * button indices.
 */
#include "app/rating/RatingCommands.hpp"

#include <ctime>
#include <map>
#include <ostream>
#include <vector>

#include "app/rating/RatingPrompt.hpp"
#include "platform/Log.hpp"
#include "platform/Platform.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/services/StoragePaths.hpp"
#include "platform/dispatch/SystemWallClock.hpp"
#include "platform/headless/RecordingAlertPresenter.hpp"
#include "platform/headless/RecordingUrlOpener.hpp"
#include "platform/linux/FileUserDefaults.hpp"
#include "platform/linux/LinuxDevice.hpp"
#include "platform/linux/RouteTableReachability.hpp"

namespace humvolt {
namespace {

// Indexed by the button numbers ParseRatingAnswer returns; used only to label output.
constexpr const char* kButtonNames[] = {"No, Thanks", "Rate Humvolt", "Remind me later"};

// Comparisons with NaN are false, so NaN and huge values return "not a date" before the cast to
// time_t can overflow. Fractions are truncated: 86400.9 gives "1970-01-02 00:00:00 UTC".
std::string DateText(double secondsSince1970) {
  if (!(secondsSince1970 > -1e15 && secondsSince1970 < 1e15)) return "not a date";
  std::time_t seconds = static_cast<std::time_t>(secondsSince1970);
  std::tm utc{};
  // gmtime_r fails when the year does not fit in std::tm.
  if (!gmtime_r(&seconds, &utc)) return "not a date";
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

// Strings are quoted, flags print as YES/NO, integers print as whole numbers and doubles with
// three decimals. For a date key, 0 reads as not set; otherwise the UTC date is added, so the
// double 86400 gives "86400.000 (1970-01-02 00:00:00 UTC)".
std::string StoredText(const std::optional<DefaultsValue>& value, bool isDate) {
  if (!value) return "(absent)";
  if (const auto* text = std::get_if<std::string>(&*value)) return "\"" + *text + "\"";
  if (const auto* flag = std::get_if<bool>(&*value)) return *flag ? "YES" : "NO";
  double number = 0;
  std::string out;
  if (const auto* integer = std::get_if<std::int64_t>(&*value)) {
    number = static_cast<double>(*integer);
    out = StringPrintf("%lld", static_cast<long long>(*integer));
  } else {
    number = std::get<double>(*value);
    out = StringPrintf("%.3f", number);
  }
  if (isDate) out += number == 0 ? " (not set)" : " (" + DateText(number) + ")";
  return out;
}

// Why the prompt would not come up now; empty when it would.
std::vector<std::string> ReasonsAgainst(const Platform& platform, RatingPrompt& prompt) {
  std::vector<std::string> reasons;
  // An unknown multitasking answer counts as not multitasking, matching the report's "no answer (a
  // launch counts a use)".
  std::optional<bool> multitasking = platform.device->multitaskingSupported();
  if (multitasking.value_or(false)) {
    reasons.push_back(
        "the device multitasks, so the launch neither counts nor prompts (the app makes no other "
        "rating calls)");
  }
  for (const RatingPrompt::Condition& condition : prompt.evaluateConditions()) {
    if (!condition.passed)
      reasons.push_back("not met: " + condition.name + " (" + condition.detail + ")");
  }
  // Unreadable flags and an unreachable network are separate reasons; flags print as eight hex
  // digits.
  RatingPrompt::NetworkStatus network = prompt.networkStatus();
  if (!network.flagsReadable) {
    reasons.push_back("the network reachability flags cannot be read");
  } else if (!network.connected) {
    reasons.push_back(StringPrintf("the network is not reachable (flags 0x%08x)", network.flags));
  }
  return reasons;
}

}  // namespace

// Reads everything through Platform::current(), so a platform with user defaults, main bundle,
// wall clock, device and reachability must be installed first, as PrintRatingStatus does. Only
// reading calls are made on the defaults and the prompt.
std::string RatingStatusReport() {
  const Platform& platform = Platform::current();
  RatingPrompt& prompt = *RatingPrompt::sharedInstance();
  const UserDefaults& defaults = *platform.userDefaults;
  std::string out;

  out += "Rating prompt, app version " +
         StoredText(platform.mainBundle->infoValue("CFBundleVersion"), false) + ", now " +
         DateText(platform.wallClock->secondsSince1970()) + "\n";
  out += "Stored values:\n";
  // The flag picks date formatting for the two date keys.
  const std::pair<const char*, bool> keys[] = {
      {kRatingPromptCurrentVersion, false},
      {kRatingPromptFirstUseDate, true},
      {kRatingPromptUseCount, false},
      {kRatingPromptSignificantEventCount, false},
      {kRatingPromptRatedCurrentVersion, false},
      {kRatingPromptDeclinedToRate, false},
      {kRatingPromptReminderRequestDate, true},
  };
  for (const auto& [key, isDate] : keys) {
    // %-36s pads each key name so the values line up in one column.
    out +=
        StringPrintf("  %-36s %s\n", key, StoredText(defaults.objectForKey(key), isDate).c_str());
  }

  out += "Conditions:\n";
  for (const RatingPrompt::Condition& condition : prompt.evaluateConditions()) {
    out += StringPrintf("  %s  %s: %s\n", condition.passed ? "pass" : "FAIL",
                        condition.name.c_str(), condition.detail.c_str());
  }

  std::optional<bool> multitasking = platform.device->multitaskingSupported();
  out += "Multitasking supported: ";
  // Three cases: yes, no, or no answer from the device; only yes stops a launch from counting.
  out += multitasking
             ? (*multitasking ? "yes (a launch does not count)\n" : "no (a launch counts a use)\n")
             : "no answer (a launch counts a use)\n";
  RatingPrompt::NetworkStatus network = prompt.networkStatus();
  if (network.flagsReadable) {
    out += StringPrintf("Network: %s (flags 0x%08x)\n",
                        network.connected ? "reachable" : "not reachable", network.flags);
  } else {
    out += "Network: reachability flags cannot be read\n";
  }

  std::vector<std::string> reasons = ReasonsAgainst(platform, prompt);
  if (reasons.empty()) {
    out += "Verdict: the prompt would be shown now (at the next launch).\n";
  } else {
    out += "Verdict: the prompt would not be shown now:\n";
    for (const std::string& reason : reasons) out += "  - " + reason + "\n";
  }
  return out;
}

int PrintRatingStatus(const std::vector<std::pair<std::string, std::string>>& settings,
                      const std::string& resourcesDir, std::ostream& out, std::ostream& err) {
  // The same defaults file the app uses, under the configuration directory taken from the
  // environment.
  std::string defaultsPath = StoragePaths::fromEnvironment().config + "/defaults.json";
  Platform platform;
  platform.mainQueue = std::make_shared<RunLoop>(RunLoop::Clock::kReal);
  platform.userDefaults = std::make_shared<FileUserDefaults>(defaultsPath);
  // The same information dictionary as the headless run's bundle.
  platform.mainBundle = std::make_shared<Bundle>(
      resourcesDir, std::map<std::string, std::string>{{"CFBundleVersion", "1.0"},
                                                       {"CFBundleShortVersionString", "1.0"}});
  platform.reachability = std::make_shared<RouteTableReachability>();
  platform.device = std::make_shared<LinuxDevice>();
  platform.wallClock = std::make_shared<SystemWallClock>();
  Platform::install(platform);

  // Settings are saved before the report so that it reflects them. A failed synchronize returns 1
  // without printing any report.
  if (!settings.empty()) {
    for (const auto& [key, value] : settings) platform.userDefaults->setObject(key, value);
    if (!platform.userDefaults->synchronize()) {
      err << "humvolt: cannot save the settings to " << defaultsPath << "\n";
      return 1;
    }
  }
  out << RatingStatusReport();
  return 0;
}

// Exact lowercase match only; "No" or "rate " gives nullopt.
std::optional<int> ParseRatingAnswer(std::string_view answer) {
  if (answer == "no") return 0;
  if (answer == "rate") return 1;
  if (answer == "later") return 2;
  return std::nullopt;
}

std::string AnswerRatingAlert(RecordingAlertPresenter& alerts, const RecordingUrlOpener& opener,
                              int buttonIndex) {
  const Platform& platform = Platform::current();
  // Open alerts are the newest ones shown: alerts are answered oldest first.
  const std::vector<Alert>& shown = alerts.shown();
  // The open alerts are the last openCount entries of shown: with 5 shown and 2 open, indices 3
  // and 4 are searched. ratingAt equal to shown.size() means none was found.
  size_t firstOpen = shown.size() - alerts.openCount();
  size_t ratingAt = shown.size();
  for (size_t i = firstOpen; i < shown.size(); ++i) {
    if (shown[i].title == RatingPrompt::alertTitle()) {
      ratingAt = i;
      break;
    }
  }

  std::string out;
  // With no rating alert open, the same reasons as the status verdict explain why; with none, the
  // sentence just ends.
  if (ratingAt == shown.size()) {
    out += "No rating alert is showing";
    std::vector<std::string> reasons = ReasonsAgainst(platform, *RatingPrompt::sharedInstance());
    if (reasons.empty()) {
      out += ".\n";
    } else {
      out += ":\n";
      for (const std::string& reason : reasons) out += "  - " + reason + "\n";
    }
    return out;
  }

  // Each answer(0) closes the oldest open alert, so after this loop the rating alert is the oldest
  // one open and the next answer reaches it.
  for (size_t i = firstOpen; i < ratingAt; ++i) {
    std::string cancel = shown[i].cancelButton;
    alerts.answer(0);
    out += "Closed the alert \"" + shown[i].title + "\" with \"" + cancel + "\"\n";
  }
  size_t openedBefore = opener.opened().size();
  // An index outside 0–2 is labelled "?" but is still passed to answer.
  std::string button = buttonIndex >= 0 && buttonIndex < 3 ? kButtonNames[buttonIndex] : "?";
  alerts.answer(buttonIndex);
  out += "Answered the rating alert with \"" + button + "\"\n";

  const UserDefaults& defaults = *platform.userDefaults;
  // Reads back the key each button is expected to have written; an unknown index prints no stored
  // line.
  switch (buttonIndex) {
    case 0:
      out += StringPrintf(
          "Stored %s = %s\n", kRatingPromptDeclinedToRate,
          StoredText(defaults.objectForKey(kRatingPromptDeclinedToRate), false).c_str());
      break;
    case 1:
      out += StringPrintf(
          "Stored %s = %s\n", kRatingPromptRatedCurrentVersion,
          StoredText(defaults.objectForKey(kRatingPromptRatedCurrentVersion), false).c_str());
      break;
    case 2:
      out += StringPrintf(
          "Stored %s = %s\n", kRatingPromptReminderRequestDate,
          StoredText(defaults.objectForKey(kRatingPromptReminderRequestDate), true).c_str());
      break;
    default:
      break;
  }
  const std::vector<std::string>& opened = opener.opened();
  // Only the URLs added by this answer are listed, since openedBefore was taken just before it.
  if (opened.size() == openedBefore) out += "Opened no URL\n";
  for (size_t i = openedBefore; i < opened.size(); ++i) out += "Opened " + opened[i] + "\n";
  return out;
}

}  // namespace humvolt
