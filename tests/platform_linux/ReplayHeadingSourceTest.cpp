/*
 * Tests the heading source that replays a trace of samples on a run loop, publishing each to
 * subscribed managers at its trace time on the loop's clock. Traces come from text parsed by
 * TraceReader or from a pull function. A RecordingDelegate appends each delivery, error and test
 * timer as an Event holding the loop's clock, and each test compares that list with the expected
 * one. The cases cover ordering against other timers, hooks, resubscribing, late subscription,
 * rebasing to the first sample, empty traces, destruction and a real clock.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/RunLoop.hpp"
#include "platform/linux/ReplayHeadingSource.hpp"
#include "platform/linux/TraceReader.hpp"
#include "platform/services/LocationManager.hpp"

namespace humvolt {

// For readable failures of event lists.
struct Event {
  std::string what;
  double now;  // the loop's clock when it happened
  double x;
  // A defaulted == lets whole event lists be compared at once.
  bool operator==(const Event&) const = default;
};

// Found by GoogleTest through argument-dependent lookup, so it must share Event's namespace; it
// prints failing lists readably.
void PrintTo(const Event& e, std::ostream* out) {
  *out << "{" << e.what << " @" << e.now << " x=" << e.x << "}";
}

namespace {

// Records each heading it gets with the loop's clock at delivery.
class RecordingDelegate : public LocationManagerDelegate {
 public:
  // The event list belongs to the fixture, so timers posted by tests and the delegate append to
  // one shared list.
  RecordingDelegate(RunLoop& loop, std::vector<Event>& events) : loop_(loop), events_(events) {}
  void locationManagerDidUpdateHeading(LocationManager&, const Heading& heading) override {
    // On a virtual clock nothing moves the clock during a delivery.
    if (virtualClock) {
      EXPECT_EQ(heading.timestamp, loop_.now());
    }
    events_.push_back({"heading", loop_.now(), heading.x});
    // Lets a test react inside a delivery, for instance by posting a timer or reading the source's
    // state.
    if (onHeading) onHeading(heading);
  }
  void locationManagerDidFailWithError(LocationManager&, int code) override {
    events_.push_back({"error " + std::to_string(code), loop_.now(), 0});
  }
  std::function<void(const Heading&)> onHeading;
  bool virtualClock = true;

 private:
  RunLoop& loop_;
  std::vector<Event>& events_;
};

// Each line is a time followed by three axis values; the second field is x, as the expected events
// show. A parse error fails the test, but the samples parsed are still returned.
std::vector<Heading> Trace(const char* text) {
  TraceReader::Result result = TraceReader::parse(text);
  EXPECT_TRUE(result.ok()) << result.error;
  return result.samples;
}

class ReplayHeadingSourceTest : public testing::Test {
 protected:
  std::shared_ptr<RunLoop> loop_ = std::make_shared<RunLoop>(RunLoop::Clock::kVirtual);
  std::vector<Event> events_;
  RecordingDelegate delegate_{*loop_, events_};
};

// Trace times are loop times starting from 0. The two samples at 0.5 both arrive at 0.5, in trace
// order.
TEST_F(ReplayHeadingSourceTest, PublishesEachSampleAtItsTraceTimeInOrder) {
  auto source = std::make_shared<ReplayHeadingSource>(
      Trace("0,1,0,0\n0.5,2,0,0\n0.5,3,0,0\n2.25,4,0,0\n"), loop_);
  EXPECT_TRUE(source->headingAvailable());
  EXPECT_EQ(source->deviceName(), "replay");
  LocationManager manager(source);
  manager.setDelegate(&delegate_);
  loop_->runUntilIdle();
  EXPECT_FALSE(source->started());  // nothing happens before a manager subscribes
  EXPECT_EQ(loop_->pendingTimers(), 0u);

  manager.startUpdatingHeading();
  // Delivery waits for the loop, even for a sample due at the current time.
  EXPECT_TRUE(events_.empty());  // never inside subscribe()
  loop_->run();
  EXPECT_EQ(
      events_,
      (std::vector<Event>{
          {"heading", 0, 1}, {"heading", 0.5, 2}, {"heading", 0.5, 3}, {"heading", 2.25, 4}}));
  EXPECT_TRUE(source->finished());
  EXPECT_EQ(source->publishedCount(), 4u);
}

// The timer posted at 0 for 2 s fires at 2, between the samples at 1.75 and 2.5, so replay and app
// timers share one timeline.
TEST_F(ReplayHeadingSourceTest, AppTimersInterleaveAtTraceTimes) {
  auto source = std::make_shared<ReplayHeadingSource>(
      Trace("0,1,0,0\n1,2,0,0\n1.75,3,0,0\n2.5,4,0,0\n3,5,0,0\n"), loop_);
  LocationManager manager(source);
  manager.setDelegate(&delegate_);
  // Like the calibration message: the first update sets a 2 s timer.
  delegate_.onHeading = [&](const Heading& heading) {
    if (heading.x == 1)
      loop_->postAfter(2.0, [&] { events_.push_back({"timer", loop_->now(), 0}); });
  };
  manager.startUpdatingHeading();
  loop_->run();
  EXPECT_EQ(events_, (std::vector<Event>{{"heading", 0, 1},
                                         {"heading", 1, 2},
                                         {"heading", 1.75, 3},
                                         {"timer", 2, 0},
                                         {"heading", 2.5, 4},
                                         {"heading", 3, 5}}));
}

// The before hook sees each sample at its own time, just ahead of delivery. The finished hook runs
// after the last sample and stops the loop, so the timer at 10 never fires.
TEST_F(ReplayHeadingSourceTest, HooksRunBeforeEachSampleAndOnceAtTheEnd) {
  auto source = std::make_shared<ReplayHeadingSource>(Trace("0,1,0,0\n1,2,0,0\n2,3,0,0\n"), loop_);
  source->setBeforeEachSample([&](const Heading& heading) {
    EXPECT_EQ(heading.timestamp, loop_->now());
    events_.push_back({"before", loop_->now(), heading.x});
  });
  source->setOnFinished([&] {
    events_.push_back({"finished", loop_->now(), 0});
    loop_->stop();
  });
  // Work left after the trace must not run once the finished hook stops the loop.
  loop_->postAfter(10, [&] { events_.push_back({"later", loop_->now(), 0}); });
  LocationManager manager(source);
  manager.setDelegate(&delegate_);
  manager.startUpdatingHeading();
  loop_->run();
  EXPECT_EQ(events_, (std::vector<Event>{{"before", 0, 1},
                                         {"heading", 0, 1},
                                         {"before", 1, 2},
                                         {"heading", 1, 2},
                                         {"before", 2, 3},
                                         {"heading", 2, 3},
                                         {"finished", 2, 0}}));
}

// The trace keeps its own times while nobody listens. The sample at 2 passes unseen, and
// resubscribing at 2.5 neither replays it nor restarts the trace; only the sample at 3 follows.
TEST_F(ReplayHeadingSourceTest, TraceRunsOnWhileNoManagerListensAndDoesNotRestart) {
  auto source =
      std::make_shared<ReplayHeadingSource>(Trace("0,1,0,0\n1,2,0,0\n2,3,0,0\n3,4,0,0\n"), loop_);
  int finished = 0;
  source->setOnFinished([&] { ++finished; });
  LocationManager manager(source);
  manager.setDelegate(&delegate_);
  manager.startUpdatingHeading();
  loop_->advanceTo(1);
  manager.stopUpdatingHeading();
  loop_->advanceTo(2.5);
  manager.startUpdatingHeading();
  loop_->run();
  EXPECT_EQ(events_, (std::vector<Event>{{"heading", 0, 1}, {"heading", 1, 2}, {"heading", 3, 4}}));
  EXPECT_EQ(finished, 1);
}

// A trace not yet started begins at the subscription at 2. Samples at 0 and 1 are overdue and
// arrive at once in order, and the sample at 4 arrives on time.
TEST_F(ReplayHeadingSourceTest, LateSubscriptionPublishesPastSamplesAtOnceInOrder) {
  auto source = std::make_shared<ReplayHeadingSource>(Trace("0,1,0,0\n1,2,0,0\n4,3,0,0\n"), loop_);
  LocationManager manager(source);
  manager.setDelegate(&delegate_);
  loop_->advanceTo(2);
  manager.startUpdatingHeading();
  loop_->run();
  EXPECT_EQ(events_, (std::vector<Event>{{"heading", 2, 1}, {"heading", 2, 2}, {"heading", 4, 3}}));
}

// Samples are pulled one at a time, just ahead of their turn, so a trace of
// any length is never held whole; each keeps its own time for the caller.
TEST_F(ReplayHeadingSourceTest, PullsEachSampleJustAheadOfItsTurn) {
  const std::vector<Heading> trace = Trace("0.25,1,0,0\n0.5,2,0,0\n0.75,3,0,0\n");
  size_t pulled = 0;
  auto source = std::make_shared<ReplayHeadingSource>(
      [&]() -> std::optional<Heading> {
        if (pulled == trace.size()) return std::nullopt;
        return trace[pulled++];
      },
      loop_);
  LocationManager manager(source);
  std::vector<std::pair<size_t, double>> seen;  // samples pulled, trace time
  delegate_.onHeading = [&](const Heading&) {
    // The pulled count at each delivery shows how far ahead the source has read: {1, 0.25} means
    // only the sample being delivered had been pulled.
    seen.emplace_back(pulled, source->lastSampleTime());
  };
  manager.setDelegate(&delegate_);
  EXPECT_EQ(pulled, 0u) << "nothing before the first subscription";
  manager.startUpdatingHeading();
  loop_->run();
  EXPECT_EQ(seen, (std::vector<std::pair<size_t, double>>{{1, 0.25}, {2, 0.5}, {3, 0.75}}));
  EXPECT_TRUE(source->finished());
  EXPECT_EQ(source->publishedCount(), 3u);
}

// With starts-at-first-sample, times are shifted so that the first sample falls at the
// subscription. Large times of 1700000000, +0.5 and +2 arrive at offsets 0, 0.5 and 2, and an
// empty trace still finishes.
TEST_F(ReplayHeadingSourceTest, StartingAtTheFirstSampleKeepsTheDistancesBetweenSamples) {
  struct Case {
    const char* trace;
    std::vector<Event> events;  // times after the subscription
  } cases[] = {
      {"1700000000,1,0,0\n1700000000.5,2,0,0\n1700000002,3,0,0\n",
       {{"heading", 0, 1}, {"heading", 0.5, 2}, {"heading", 2, 3}}},
      {"0,1,0,0\n0.25,2,0,0\n", {{"heading", 0, 1}, {"heading", 0.25, 2}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    events_.clear();
    auto source = std::make_shared<ReplayHeadingSource>(Trace(c.trace), loop_);
    source->setStartsAtFirstSample(true);
    std::vector<double> traceTimes;
    delegate_.onHeading = [&](const Heading&) { traceTimes.push_back(source->lastSampleTime()); };
    // The shared loop moves 10 s on per case, so the shift is measured from a nonzero subscription
    // time.
    loop_->advanceTo(loop_->now() + 10);
    const double subscribed = loop_->now();
    LocationManager manager(source);
    manager.setDelegate(&delegate_);
    manager.startUpdatingHeading();
    loop_->run();
    for (Event& event : events_) event.now -= subscribed;
    EXPECT_EQ(events_, c.events);
    EXPECT_TRUE(source->finished());
    EXPECT_EQ(traceTimes.size(), c.events.size());
  }
}

// Even an empty trace reports finishing on the loop, not inside startUpdatingHeading.
TEST_F(ReplayHeadingSourceTest, EmptyTraceFinishesAfterSubscribing) {
  auto source = std::make_shared<ReplayHeadingSource>(std::vector<Heading>{}, loop_);
  bool finished = false;
  source->setOnFinished([&] { finished = true; });
  LocationManager manager(source);
  manager.startUpdatingHeading();
  EXPECT_FALSE(finished);
  loop_->run();
  EXPECT_TRUE(finished);
}

// The manager is gone at 1, yet the timer for the sample at 5 stays pending. Only destroying the
// source removes it, and then nothing more is delivered.
TEST_F(ReplayHeadingSourceTest, DestroyingTheSourceCancelsItsTimer) {
  auto source = std::make_shared<ReplayHeadingSource>(Trace("0,1,0,0\n5,2,0,0\n"), loop_);
  {
    LocationManager manager(source);
    manager.setDelegate(&delegate_);
    manager.startUpdatingHeading();
    loop_->advanceTo(1);
  }
  EXPECT_EQ(loop_->pendingTimers(), 1u);
  source.reset();
  EXPECT_EQ(loop_->pendingTimers(), 0u);
  loop_->run();
  EXPECT_EQ(events_, (std::vector<Event>{{"heading", 0, 1}}));
}

// On a real clock a delivery may run late but never early, so each check is a lower bound: sample
// i+1 arrives no sooner than 0.01 * (i + 1) s.
TEST(ReplayHeadingSourceRealClockTest, NoSampleIsPublishedBeforeItsTime) {
  auto loop = std::make_shared<RunLoop>(RunLoop::Clock::kReal);
  std::vector<Event> events;
  RecordingDelegate delegate(*loop, events);
  delegate.virtualClock = false;
  auto source =
      std::make_shared<ReplayHeadingSource>(Trace("0.01,1,0,0\n0.02,2,0,0\n0.03,3,0,0\n"), loop);
  // Stops the real-clock run once the trace is done.
  source->setOnFinished([&] { loop->stop(); });
  LocationManager manager(source);
  manager.setDelegate(&delegate);
  manager.startUpdatingHeading();
  loop->run();
  ASSERT_EQ(events.size(), 3u);
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].x, i + 1.0);
    EXPECT_GE(events[i].now, 0.01 * (i + 1)) << i;
  }
}

}  // namespace
}  // namespace humvolt
