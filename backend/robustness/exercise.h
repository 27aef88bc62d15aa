// Runs one parser over hostile inputs and mutated seeds.
//
//   Exercise("duration", 7, {"1h30m", "-1.5s"}, [](const std::string& in) { ... });
//
// The body calls the parser and checks what must hold of its result; a crash, a sanitizer
// report or a hang shows up as the test binary failing. With QUENLOW_ROBUSTNESS_TRACE set, the
// parser name and iteration go to standard error before each call, so the failing input can be
// regenerated from the seed.
//
// Thread-safety: call from the test's thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/robustness/mutator.h"

namespace quenlow::robustness {

// True when one "/"-separated element of path is "..": what a cleaned path must never hold.
inline bool HasDotDotElement(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}


inline void Exercise(std::string_view name, uint64_t seed, std::vector<std::string> seeds,
                     const std::function<void(const std::string&)>& body, int iterations = 0) {
  const bool trace = std::getenv("QUENLOW_ROBUSTNESS_TRACE") != nullptr;
  if (iterations <= 0) iterations = Iterations();
  for (const std::string& s : seeds) body(s);
  const std::vector<std::string>& hostile = HostileInputs();
  for (size_t i = 0; i < hostile.size(); ++i) {
    if (trace) std::fprintf(stderr, "%.*s hostile %zu\n", int(name.size()), name.data(), i);
    body(hostile[i]);
  }
  Mutator m(seed, std::move(seeds));
  for (int i = 0; i < iterations; ++i) {
    std::string in = m.Next();
    if (trace) std::fprintf(stderr, "%.*s iteration %d\n", int(name.size()), name.data(), i);
    body(in);
  }
}

}  // namespace quenlow::robustness
