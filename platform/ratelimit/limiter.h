// Slows down guessing: a budget of failed attempts per key (a client address, a share link).
//
// Each key holds up to `burst` tokens and earns back `per_minute` tokens a minute. Every attempt
// takes a token before it runs (so that parallel attempts cannot outrun the count) and gets it
// back when it succeeds: only failures spend the budget. With the defaults a key may fail 5
// times in a row and then 10 times a minute; an attempt without a token is refused before any
// password is checked.
//
// Keys whose budget is full again are forgotten, and at most max_addresses are tracked (the ones
// with the most tokens left are dropped first), so the table cannot grow without bound.
//
// Thread-safety: every member function may be called from any thread at once.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quenlow::ratelimit {

class Limiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  struct Options {
    double burst = 5;
    double per_minute = 10;
    size_t max_addresses = 100000;
  };

  explicit Limiter(Options options, Clock clock = std::chrono::steady_clock::now);
  Limiter() : Limiter(Options{}) {}

  // Takes a token for an attempt from address (any key); false (and nothing taken) when none is left.
  // retry_after, when not null, receives the seconds until the next token.
  bool Begin(const std::string& address, int* retry_after = nullptr);
  // Gives back the token of an attempt that succeeded.
  void Succeeded(const std::string& address);

 private:
  struct Bucket {
    double tokens;
    std::chrono::steady_clock::time_point at;
  };
  // The bucket's tokens brought up to now (capped at burst).
  void refill(Bucket& b, std::chrono::steady_clock::time_point now) const;
  void pruneLocked(std::chrono::steady_clock::time_point now);

  const Options options_;
  const Clock clock_;
  std::mutex mu_;
  std::unordered_map<std::string, Bucket> buckets_;  // guarded by mu_
};

}  // namespace quenlow::ratelimit
