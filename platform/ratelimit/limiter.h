// Slows down guessing: a budget of failed attempts per key (a client address, a share link).
//
// Each key holds up to `burst` tokens and earns back `per_minute` tokens a minute. Only a
// failed attempt spends a token; an attempt that succeeds costs nothing, so a household behind
// one address may log in as often and as concurrently as it likes. With the defaults a key may
// fail 5 times in a row and then 10 times a minute.
//
// Parallel attempts must not outrun the count: at most as many attempts of one key are in
// flight as it has tokens left, since each of them may turn out a failure. An attempt beyond
// that waits (up to max_wait) for one in flight to end: a success leaves the token in place and
// the next attempt goes ahead; a failure spends it. A key without tokens is refused at once,
// before any password is checked, and so is an attempt that finds max_waiting others of its
// key already waiting.
//
//   ratelimit::Limiter::Attempt a = limiter.Begin(address);
//   if (!a) return 429 with a.retry_after();
//   if (!passwordMatches) a.Failed();   // else the attempt ends as a success
//
// Keys whose budget is full again and that have nothing in flight are forgotten, and at most
// max_addresses are tracked (the idle ones with the most tokens left are dropped first), so the
// table cannot grow without bound.
//
// Thread-safety: every member function may be called from any thread at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/sync/mutex.h"

namespace quenlow::ratelimit {

class Limiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  struct Options {
    double burst = 5;
    double per_minute = 10;
    size_t max_addresses = 100000;
    // How long an attempt waits for a slot of its address before it is refused.
    std::chrono::milliseconds max_wait{10000};
    // How many attempts of one address may wait at once.
    size_t max_waiting = 64;
  };

  // One admitted login attempt. It ends as a failure when Failed is called, else (on
  // destruction) as a success. Movable, not copyable.
  class Attempt {
   public:
    Attempt() = default;
    Attempt(Attempt&& other) noexcept;
    Attempt& operator=(Attempt&& other) noexcept;
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
    ~Attempt();

    // Whether the attempt was admitted.
    explicit operator bool() const { return limiter_ != nullptr; }
    // Seconds until the address earns a token again; set on a refused attempt.
    int retry_after() const { return retry_after_; }
    // Spends a token of the address and ends the attempt.
    void Failed();

   private:
    friend class Limiter;
    Attempt(Limiter* limiter, std::string address)
        : limiter_(limiter), address_(std::move(address)) {}
    void end(bool failed);

    Limiter* limiter_ = nullptr;
    std::string address_;
    int retry_after_ = 0;
  };

  // The clock counts tokens earned back; waits for a slot always use real time.
  explicit Limiter(Options options, Clock clock = std::chrono::steady_clock::now);
  Limiter() : Limiter(Options{}) {}

  // Admits an attempt from address, waiting for a slot when its attempts in flight already
  // match its tokens; a refused attempt is false and carries retry_after.
  Attempt Begin(const std::string& address) EXCLUDES(mu_);

 private:
  struct Bucket {
    double tokens;
    std::chrono::steady_clock::time_point at;
    size_t in_flight = 0;
    size_t waiting = 0;
  };
  // The bucket's tokens brought up to now (capped at burst).
  void refill(Bucket& b, std::chrono::steady_clock::time_point now) const REQUIRES(mu_);
  void pruneLocked(std::chrono::steady_clock::time_point now) REQUIRES(mu_);
  int retryAfter(const Bucket& b) const REQUIRES(mu_);
  void end(const std::string& address, bool failed) EXCLUDES(mu_);

  const Options options_;
  const Clock clock_;
  mutable sync::Mutex mu_;
  std::condition_variable slot_freed_;
  std::unordered_map<std::string, Bucket> buckets_ GUARDED_BY(mu_);
};

}  // namespace quenlow::ratelimit
