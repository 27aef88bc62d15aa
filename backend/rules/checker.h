// The rule check that file operations ask for before touching a path.
//
// Thread-safety: implementations say in their own header.
#pragma once

#include <string_view>

namespace quenlow::rules {

class Checker {
 public:
  virtual ~Checker() = default;
  // True when access to path is allowed.
  virtual bool Check(std::string_view path) = 0;
};

}  // namespace quenlow::rules
