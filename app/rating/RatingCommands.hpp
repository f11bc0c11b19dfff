#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace humvolt {

class RecordingAlertPresenter;
class RecordingUrlOpener;

// What the humvolt program prints and does for the rating prompt's options.
// All of them read the installed platform. Main thread.

// --rating-status: the prompt's seven stored values, each condition of its
// test with pass or fail and the values it looked at, the device's
// multitasking answer and the network check, and whether the prompt would be
// shown now and why (not). Several lines, each ending in '\n'.
std::string RatingStatusReport();

// The program `humvolt --rating-status`: installs the Linux platform over the
// stored settings (the headless run's settings file), stores `settings` first
// as --set does, and prints RatingStatusReport() on `out`. Returns the exit
// status: 0, or 1 when the settings cannot be saved.
int PrintRatingStatus(const std::vector<std::pair<std::string, std::string>>& settings,
                      const std::string& resourcesDir, std::ostream& out, std::ostream& err);

// --rating-answer: "no", "rate" or "later" as the alert's button index
// (0, 1, 2); nothing for any other text.
std::optional<int> ParseRatingAnswer(std::string_view answer);

// Answers the open rating alert with `buttonIndex`: alerts still open before
// it are closed with their cancel button first, as a user would have to.
// Reports which alert was answered how, the stored answer and every URL the
// answer opened (as recorded by `opener`). Without an open rating alert it
// answers nothing and says why none is showing.
std::string AnswerRatingAlert(RecordingAlertPresenter& alerts, const RecordingUrlOpener& opener,
                              int buttonIndex);

}  // namespace humvolt
