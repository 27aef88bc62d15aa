// Deterministic random mutation of parser inputs for the robustness tests.
//
// A Mutator draws from one seeded generator, so a run is repeatable from its seed: a failing
// case can be replayed by its parser name and iteration number. Inputs are valid seeds changed
// by byte flips, insertions, deletions, splices, truncation, long repeats and tokens that
// parsers treat specially, or plain random bytes.
//
// Thread-safety: a Mutator belongs to one thread.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace quenlow::robustness {

// Iterations per parser: kDefaultIterations, or the environment variable
// QUENLOW_ROBUSTNESS_ITERATIONS when it holds a positive number (for longer local runs).
int Iterations();
inline constexpr int kDefaultIterations = 600;

class Mutator {
 public:
  Mutator(uint64_t seed, std::vector<std::string> seeds);

  // The next input: most are mutated seeds, some pure random bytes.
  std::string Next();
  // A random number in [0, n).
  uint64_t Below(uint64_t n) { return n == 0 ? 0 : rng_() % n; }
  std::string RandomBytes(size_t max_len);

 private:
  void MutateOnce(std::string& s);
  std::string_view RandomToken();

  std::mt19937_64 rng_;
  std::vector<std::string> seeds_;
};

// Inputs every parser meets once: empty, blanks, NUL bytes, invalid UTF-8, deep nesting
// (100000 "[" and friends), very long runs.
const std::vector<std::string>& HostileInputs();

}  // namespace quenlow::robustness
