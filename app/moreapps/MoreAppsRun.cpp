/*
 * Runs the more-apps screen without a display and prints one line per card it ends up showing.
 * RunMoreApps sends the client's log to err under a shared mutex and installs a headless platform
 * whose main queue is a real-clock RunLoop. It then takes the screen from the "Main" storyboard
 * and runs the loop until a polling callback sees the fetch ended with no image loads pending, or
 * until a deadline timer fires; after a time-out it cancels the downloads and allows them a grace
 * period. Each cell of the grid's first section is read back into a Card and written by CardLine.
 * With openCard, the tap's effect is checked against the URL opener's record. On every return,
 * scope guards restore the log sink, wait for the cache's disk flush and cancel any leftover poll
 * timer.
 */
#include "app/moreapps/MoreAppsRun.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string_view>

#include "app/detector/AppDelegate.hpp"
#include "app/detector/MainStoryboard.hpp"
#include "app/moreapps/MoreAppsViewController.hpp"
#include "backend/BKObject.hpp"
#include "backend/BackendEnvironment.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKKeyValueCache.hpp"
#include "platform/Log.hpp"
#include "platform/Platform.hpp"
#include "platform/dispatch/DetachedThreadStarter.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/dispatch/SystemWallClock.hpp"
#include "platform/headless/HeadlessPlatform.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/Storyboard.hpp"

namespace humvolt {
namespace {

// How often the run looks whether the screen has settled.
constexpr double kPollSeconds = 0.02;
// How long cancelled downloads may take to wind down after the time-out.
constexpr double kCancelGraceSeconds = 2;

// What one grid cell showed, read back after the run; an unset optional is printed as "-" in text
// mode.
struct Card {
  std::string name;
  std::optional<std::string> appUrl;
  std::optional<std::string> icon;
  std::optional<std::string> screenshot;
};

// Yields nullopt when no ImageView carries the tag, when it holds no image, or when the image path
// is empty, as it is for a cell whose download has not filled it.
std::optional<std::string> ImagePath(const CollectionViewCell& cell, int tag) {
  const ImageView* view = cell.viewWithTag<ImageView>(tag);
  if (!view || !view->image() || view->image()->path.empty()) return std::nullopt;
  return view->image()->path;
}

// Absent text becomes a default-constructed BKValue instead of a string.
BKValue OrNull(const std::optional<std::string>& text) { return text ? BKValue(*text) : BKValue(); }

// Only text mode uses number. For example, card 3 named Foo with a URL and no images gives
// "3<TAB>Foo<TAB><url><TAB>-<TAB>-".
std::string CardLine(const Card& card, size_t number, bool json) {
  if (json) {
    auto map = std::make_shared<BKMap>();
    (*map)["name"] = card.name;
    (*map)["appUrl"] = OrNull(card.appUrl);
    (*map)["icon"] = OrNull(card.icon);
    (*map)["screenshot"] = OrNull(card.screenshot);
    return BKInternalUtils::serializeToJSON(BKValue(map));
  }
  return std::to_string(number) + "\t" + card.name + "\t" + card.appUrl.value_or("-") + "\t" +
         card.icon.value_or("-") + "\t" + card.screenshot.value_or("-");
}

}  // namespace

int RunMoreApps(const MoreAppsRunOptions& options, std::ostream& out, std::ostream& err) {
  // The client logs from its own threads; err is shared with the run.
  auto errLock = std::make_shared<std::mutex>();
  // The sink is put back before err may go away.
  struct RestoreLogSink {
    LogSink previous;
    ~RestoreLogSink() { SetLogSink(std::move(previous)); }
  } restoreLogSink{SetLogSink([&err, errLock, show = options.log](std::string_view line) {
    if (!show) return;
    std::lock_guard<std::mutex> hold(*errLock);
    err << line << "\n";
  })};
  auto report = [&err, errLock](const std::string& line) {
    std::lock_guard<std::mutex> hold(*errLock);
    err << line << "\n";
  };

  HeadlessPlatform headless(options.resourcesDir);
  // A real clock makes postAfter delays elapse in wall time, so timeoutSeconds means seconds.
  auto loop = std::make_shared<RunLoop>(RunLoop::Clock::kReal);
  Platform platform = headless.platform();
  platform.mainQueue = loop;
  platform.threads = std::make_shared<DetachedThreadStarter>();
  platform.wallClock = std::make_shared<SystemWallClock>();
  // This must come before the screen is built: the cards read Platform::current() for the bundle,
  // and a tap uses its URL opener.
  Platform::install(platform);

  BackendEnvironment::read().apply(AppDelegate::kBackendApplicationId,
                                   AppDelegate::kBackendClientKey);
  // Replies stored in the cache are written in the background: they are on
  // disk before the run returns, however it ends.
  struct FlushCacheOnExit {
    ~FlushCacheOnExit() { BKKeyValueCache::mainCache()->waitForDiskFlush(); }
  } flushCache;

  RegisterMainStoryboard();
  auto screen = std::dynamic_pointer_cast<MoreAppsViewController>(
      Storyboard::storyboardWithName("Main")->instantiateViewControllerWithIdentifier(
          "MoreAppsViewController"));
  // A null result means the identifier made nothing, or made a controller of another type.
  if (!screen) {
    report("humvolt: the more-apps screen is not in the \"Main\" storyboard");
    return 1;
  }
  // collectionView() and the fetch state polled below are set up only by viewDidLoad.
  screen->loadViewIfNeeded();

  bool timedOut = false;
  // The poll and the deadline both just stop the loop; timedOut is what tells them apart
  // afterwards.
  RunLoop::TimerId deadline = loop->postAfter(options.timeoutSeconds, [&] {
    timedOut = true;
    loop->stop();
  });
  // The loop outlives the run (it stays the installed main queue): no timer
  // of the run may be left on it.
  std::optional<RunLoop::TimerId> nextPoll;
  struct CancelPollOnExit {
    const std::shared_ptr<RunLoop>& loop;
    std::optional<RunLoop::TimerId>& timer;
    ~CancelPollOnExit() {
      if (timer) loop->cancelTimer(*timer);
    }
  } cancelPoll{loop, nextPoll};
  // The timer that called poll has fired, so its id is dropped before anything else; keeping it
  // would leave cancelPoll a spent id to cancel.
  std::function<void()> poll = [&] {
    nextPoll.reset();
    if (screen->fetchEnded() && screen->pendingImageLoads() == 0) {
      loop->stop();
    } else {
      nextPoll = loop->postAfter(kPollSeconds, poll);
    }
  };
  // The first check runs at once; run() blocks until one of the two stop calls.
  loop->post(poll);
  loop->run();
  // Whichever callback stopped the loop, the other's timer is still queued, so both are cancelled.
  loop->cancelTimer(deadline);
  if (nextPoll) loop->cancelTimer(*nextPoll);
  nextPoll.reset();

  if (timedOut) {
    // Stop the downloads still running and let them wind down, so that no
    // transfer outlives the run.
    screen->cancelLoading();
    // The second run ends either when no loads are left (settled) or when the grace timer fires.
    // Only in the first case is the grace timer still queued; in the second a poll timer may be
    // left in nextPoll, which cancelPoll removes on return.
    bool settled = false;
    RunLoop::TimerId grace = loop->postAfter(kCancelGraceSeconds, [&] { loop->stop(); });
    std::function<void()> pollSettled = [&] {
      nextPoll.reset();
      if (screen->pendingImageLoads() == 0) {
        settled = true;
        loop->stop();
      } else {
        nextPoll = loop->postAfter(kPollSeconds, pollSettled);
      }
    };
    loop->post(pollSettled);
    loop->run();
    if (settled) loop->cancelTimer(grace);
    // A stream prints 30 as "30" and 2.5 as "2.5", where std::to_string would give "30.000000".
    std::ostringstream seconds;
    seconds << options.timeoutSeconds;
    report("humvolt: the catalogue did not finish loading within " + seconds.str() + " s (" +
           (screen->fetchEnded()
                ? std::to_string(screen->pendingImageLoads()) + " downloads still running)"
                : "the list was still being fetched)"));
    return 1;
  }
  // An error fails the run only when no list was stored.
  if (const std::optional<BKError>& error = screen->fetchError();
      error && !screen->appDataArray()) {
    report("humvolt: the catalogue could not be fetched: error " + std::to_string(error->code) +
           ": " + error->message());
    return 1;
  }

  const auto& items = screen->collectionView()->sections();
  std::vector<Card> cards;
  // Row i of section 0 matches appDataArray row i, because the item count is the array's size.
  for (size_t i = 0; !items.empty() && i < items[0].size(); ++i) {
    const CollectionViewCell& cell = *items[0][i].cell;
    Card card;
    if (const Label* name = cell.viewWithTag<Label>(MoreAppsViewController::kNameTag)) {
      card.name = name->text();
    }
    // The URL comes from the object, since no part of the card shows it.
    BKValue url = (*screen->appDataArray())[i]->objectForKey("appUrl");
    if (url.isString()) card.appUrl = url.string();
    card.icon = ImagePath(cell, MoreAppsViewController::kIconTag);
    card.screenshot = ImagePath(cell, MoreAppsViewController::kScreenshotTag);
    cards.push_back(std::move(card));
  }
  for (size_t i = 0; i < cards.size(); ++i) out << CardLine(cards[i], i + 1, options.json) << "\n";

  if (options.openCard) {
    long number = *options.openCard;
    if (number < 1 || number > static_cast<long>(cards.size())) {
      report("humvolt: there is no card " + std::to_string(number) + " (the catalogue has " +
             std::to_string(cards.size()) + ")");
      return 1;
    }
    // The tap's delegate opens nothing when appUrl is missing or not absolute, so an unchanged
    // count means the card has no usable URL.
    size_t before = headless.urlOpener->opened().size();
    screen->collectionView()->tapItem(IndexPath{0, number - 1});
    if (headless.urlOpener->opened().size() == before) {
      report("humvolt: card " + std::to_string(number) + " has no URL to open");
      return 1;
    }
    // The newest entry is the one this tap added.
    const std::string& opened = headless.urlOpener->opened().back();
    if (options.json) {
      auto map = std::make_shared<BKMap>();
      (*map)["opened"] = opened;
      out << BKInternalUtils::serializeToJSON(BKValue(map)) << "\n";
    } else {
      out << "opened " << opened << "\n";
    }
  }
  return 0;
}

}  // namespace humvolt
