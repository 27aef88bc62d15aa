// Test helpers for the index's directory entries.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "backend/files/indexing.h"

namespace quenlow::files::testing {

// Every directory entry with its file names, order ignored.
using Picture = std::map<std::string, std::set<std::string>>;

inline Picture picture(const Index& index) {
  sync::ReaderLock lock(index.mu);
  Picture out;
  for (const auto& [key, dir] : index.Directories) {
    std::set<std::string> files;
    std::string_view rest = dir.Files;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      files.insert(std::string(rest.substr(0, semi)));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    }
    out[key] = files;
  }
  return out;
}

// Polls until done() holds or timeout has passed; returns whether it held. For states reached
// on another thread (the watcher's), never a measure of speed.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace quenlow::files::testing
