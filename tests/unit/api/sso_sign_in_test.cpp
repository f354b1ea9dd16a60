#include "api/sso_sign_in.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/fake_machine.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;

// One thing that happens to a sign-in: it begins, time passes, or a callback comes whose
// enrollment would succeed or fail. `taken` says whether the callback's enrollment runs.
struct Step {
  enum Kind { begin, wait, callback } kind;
  std::chrono::seconds duration{};
  bool enrolls = false;
  bool taken = false;
};
Step begins() { return {Step::begin}; }
Step passes(std::chrono::seconds duration) { return {Step::wait, duration}; }
Step goodCode(bool taken) { return {Step::callback, {}, true, taken}; }
Step badCode(bool taken) { return {Step::callback, {}, false, taken}; }

std::vector<Step> repeat(int times, Step step) { return std::vector<Step>(times, step); }
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(PendingSignIn, EndsOnSuccessAfterFiveFailuresOrAfterFifteenMinutes) {
  const std::pair<std::string, std::vector<Step>> cases[] = {
      {"nothing begun", {goodCode(false)}},
      {"a success uses it up", {begins(), goodCode(true), goodCode(false), badCode(false)}},
      {"failures leave it pending",
       {begins(), badCode(true), badCode(true), goodCode(true), goodCode(false)}},
      {"the fifth failure uses it up",
       std::vector<Step>{begins()} + repeat(5, badCode(true)) + std::vector{goodCode(false)}},
      {"four failures and then a success",
       std::vector<Step>{begins()} + repeat(4, badCode(true)) + std::vector{goodCode(true)}},
      {"fifteen minutes are still in time", {begins(), passes(15min), goodCode(true)}},
      {"a second later is too late", {begins(), passes(15min + 1s), goodCode(false)}},
      {"failures do not stretch the time",
       {begins(), passes(10min), badCode(true), passes(5min + 1s), goodCode(false)}},
      {"a new start renews the time and the tries",
       std::vector<Step>{begins()} + repeat(4, badCode(true)) +
           std::vector{passes(10min), begins()} + repeat(4, badCode(true)) +
           std::vector{passes(10min), goodCode(true)}},
      {"a start after the end begins anew",
       {begins(), goodCode(true), begins(), badCode(true), goodCode(true)}},
  };
  for (const auto& [name, steps] : cases) {
    SCOPED_TRACE(name);
    FakeClock clock;
    PendingSignIn pending(clock);
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& step = steps[i];
      switch (step.kind) {
        case Step::begin:
          pending.begin();
          break;
        case Step::wait:
          clock.advance(step.duration);
          break;
        case Step::callback: {
          int runs = 0;
          std::optional<Result<void>> result = pending.complete([&]() -> Result<void> {
            ++runs;
            if (step.enrolls) return {};
            return fail("enrollment failed: bad code");
          });
          EXPECT_EQ(runs, step.taken ? 1 : 0) << "step " << i;
          ASSERT_EQ(result.has_value(), step.taken) << "step " << i;
          if (result) {
            EXPECT_EQ(result->has_value(), step.enrolls) << "step " << i;
          }
        }
      }
    }
  }
}

// A callback that comes while another's enrollment runs.
class SecondCallback : public ::testing::Test {
 protected:
  SecondCallback() : pending(clock) { pending.begin(); }

  // Starts the first callback, whose enrollment waits for `firstEnds` and then gives its
  // result; returns once that enrollment runs.
  std::thread first(std::shared_future<Result<void>> firstEnds) {
    std::promise<void> running;
    std::future<void> isRunning = running.get_future();
    std::thread t([this, firstEnds, running = std::move(running)]() mutable {
      std::optional<Result<void>> r = pending.complete([&] {
        running.set_value();
        return firstEnds.get();
      });
      EXPECT_TRUE(r);
    });
    isRunning.wait();
    return t;
  }

  // The second callback, on a thread of its own: whether its enrollment ran, and its answer.
  std::future<std::optional<Result<void>>> second() {
    return std::async(std::launch::async, [this] {
      return pending.complete([this]() -> Result<void> {
        secondRan = true;
        return {};
      });
    });
  }

  FakeClock clock;
  PendingSignIn pending;
  std::atomic<bool> secondRan{false};
};

TEST_F(SecondCallback, WaitsAndIsRefusedWhenTheFirstEnrolled) {
  std::promise<Result<void>> firstEnds;
  std::thread one = first(firstEnds.get_future().share());
  auto two = second();
  EXPECT_EQ(two.wait_for(100ms), std::future_status::timeout);
  EXPECT_FALSE(secondRan);
  firstEnds.set_value({});
  one.join();
  EXPECT_FALSE(two.get().has_value());
  EXPECT_FALSE(secondRan);
}

TEST_F(SecondCallback, WaitsAndIsTakenWhenTheFirstFailed) {
  std::promise<Result<void>> firstEnds;
  std::thread one = first(firstEnds.get_future().share());
  auto two = second();
  EXPECT_EQ(two.wait_for(100ms), std::future_status::timeout);
  EXPECT_FALSE(secondRan);
  firstEnds.set_value(fail("enrollment failed: bad code"));
  one.join();
  std::optional<Result<void>> answer = two.get();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(*answer);
  EXPECT_TRUE(secondRan);
}

TEST_F(SecondCallback, IsJudgedByTheClockWhenItsTurnComes) {
  std::promise<Result<void>> firstEnds;
  std::thread one = first(firstEnds.get_future().share());
  auto two = second();
  EXPECT_EQ(two.wait_for(50ms), std::future_status::timeout);
  clock.advance(PendingSignIn::kLifetime + 1s);
  firstEnds.set_value(fail("control plane unreachable: timed out"));
  one.join();
  EXPECT_FALSE(two.get().has_value());
  EXPECT_FALSE(secondRan);
}

}  // namespace
}  // namespace norvane
