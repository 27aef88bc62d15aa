#include "platform/ratelimit/limiter.h"

#include <gtest/gtest.h>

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

TEST(LimiterTest, FiveFailuresThenTenAMinute) {
  FakeClock clock;
  Limiter l(Limiter::Options{}, clock.fn());
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(l.Begin("a")) << i;
  int retry = 0;
  EXPECT_FALSE(l.Begin("a", &retry));
  EXPECT_EQ(retry, 6);
  EXPECT_TRUE(l.Begin("b"));  // other addresses keep their own budget
  clock.now += std::chrono::seconds(6);
  EXPECT_TRUE(l.Begin("a"));
  EXPECT_FALSE(l.Begin("a"));
  // Ten more in the next minute, not eleven.
  int admitted = 0;
  for (int s = 0; s < 60; ++s) {
    clock.now += std::chrono::seconds(1);
    admitted += l.Begin("a") ? 1 : 0;
  }
  EXPECT_EQ(admitted, 10);
}

TEST(LimiterTest, SuccessesSpendNothing) {
  FakeClock clock;
  Limiter l(Limiter::Options{}, clock.fn());
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(l.Begin("a"));
    l.Succeeded("a");
  }
  // A success gives back only its own token: failures before it still count.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(l.Begin("a"));
  ASSERT_TRUE(l.Begin("a"));
  l.Succeeded("a");
  EXPECT_TRUE(l.Begin("a"));
  EXPECT_FALSE(l.Begin("a"));
}

TEST(LimiterTest, ParallelAttemptsCannotOutrunTheBudget) {
  Limiter l;
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) admitted += l.Begin("a") ? 1 : 0;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted.load(), 5);
}

TEST(LimiterTest, TableStaysBounded) {
  FakeClock clock;
  Limiter l(Limiter::Options{5, 10, 100}, clock.fn());
  for (int i = 0; i < 1000; ++i) l.Begin("addr" + std::to_string(i));
  // A fresh address still gets its whole budget; an address failing right now is still limited.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(l.Begin("last"));
  EXPECT_FALSE(l.Begin("last"));
}

}  // namespace
}  // namespace quenlow::ratelimit
