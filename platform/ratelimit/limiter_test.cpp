#include "platform/ratelimit/limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quenlow::ratelimit {
namespace {

struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  Limiter::Clock fn() {
    return [this] { return now; };
  }
};

// A failed attempt, or a refusal.
bool fail(Limiter& l, const std::string& address, int* retry = nullptr) {
  Limiter::Attempt a = l.Begin(address);
  if (!a) {
    if (retry != nullptr) *retry = a.retry_after();
    return false;
  }
  a.Failed();
  return true;
}

TEST(LimiterTest, FiveFailuresThenTenAMinute) {
  FakeClock clock;
  Limiter l(Limiter::Options{}, clock.fn());
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(fail(l, "a")) << i;
  int retry = 0;
  EXPECT_FALSE(fail(l, "a", &retry));
  EXPECT_EQ(retry, 6);
  EXPECT_TRUE(fail(l, "b"));  // other addresses keep their own budget
  clock.now += std::chrono::seconds(6);
  EXPECT_TRUE(fail(l, "a"));
  EXPECT_FALSE(fail(l, "a"));
  // Ten more in the next minute, not eleven.
  int admitted = 0;
  for (int s = 0; s < 60; ++s) {
    clock.now += std::chrono::seconds(1);
    admitted += fail(l, "a") ? 1 : 0;
  }
  EXPECT_EQ(admitted, 10);
}

TEST(LimiterTest, SuccessesSpendNothing) {
  FakeClock clock;
  Limiter l(Limiter::Options{}, clock.fn());
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(l.Begin("a"));
  // Successes leave the failures before them counted.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(fail(l, "a"));
  ASSERT_TRUE(l.Begin("a"));
  EXPECT_TRUE(fail(l, "a"));
  EXPECT_FALSE(l.Begin("a"));
}

// Runs n attempts of one address at once, each holding its slot for a while as a password
// check would, and ending as a failure or a success; returns how many were admitted.
int concurrentAttempts(Limiter& l, int n, bool failing) {
  std::atomic<int> admitted{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < n; ++t) {
    threads.emplace_back([&] {
      ++ready;
      while (ready.load() < n) std::this_thread::yield();
      Limiter::Attempt a = l.Begin("family");
      if (!a) return;
      ++admitted;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (failing) a.Failed();
    });
  }
  for (auto& t : threads) t.join();
  return admitted.load();
}

TEST(LimiterTest, ConcurrentSuccessesAreAllAdmitted) {
  Limiter l;
  EXPECT_EQ(concurrentAttempts(l, 32, false), 32);
  // And they left the whole budget in place.
  EXPECT_EQ(concurrentAttempts(l, 6, true), 5);
}

TEST(LimiterTest, ConcurrentFailuresCannotOutrunTheBudget) {
  Limiter l;
  EXPECT_EQ(concurrentAttempts(l, 6, true), 5);
  EXPECT_EQ(concurrentAttempts(l, 32, true), 0);
}

TEST(LimiterTest, AWaitingAttemptGivesUpAtItsDeadline) {
  Limiter::Options options;
  options.burst = 1;
  options.max_wait = std::chrono::milliseconds(50);
  Limiter l(options);
  Limiter::Attempt first = l.Begin("a");
  ASSERT_TRUE(first);
  Limiter::Attempt second = l.Begin("a");  // the only slot stays taken
  EXPECT_FALSE(second);
  EXPECT_GE(second.retry_after(), 1);
}

TEST(LimiterTest, TooManyWaitersAreRefusedAtOnce) {
  Limiter::Options options;
  options.burst = 1;
  options.max_waiting = 0;
  Limiter l(options);
  Limiter::Attempt first = l.Begin("a");
  ASSERT_TRUE(first);
  EXPECT_FALSE(l.Begin("a"));
}

TEST(LimiterTest, TableStaysBounded) {
  FakeClock clock;
  Limiter::Options options;
  options.max_addresses = 100;
  Limiter l(options, clock.fn());
  for (int i = 0; i < 1000; ++i) fail(l, "addr" + std::to_string(i));
  // A fresh address still gets its whole budget; an address failing right now is still limited.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(fail(l, "last"));
  EXPECT_FALSE(fail(l, "last"));
}

}  // namespace
}  // namespace quenlow::ratelimit
