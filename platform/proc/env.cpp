/*
 * Copies the process environment, removes duplicate names from an environment list, and replaces
 * $NAME and ${NAME} in text. Expand does the scanning and leaves the values to a callback;
 * ExpandEnv supplies one that reads the process environment.
 */
#include "platform/proc/env.h"

#include <cstdlib>
#include <unordered_map>

// POSIX defines this variable but leaves its declaration to the program.
extern char** environ;

namespace quenlow::proc {
namespace {

bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

// Length of the identifier at the start of s (0 when s does not start with one).
size_t NameLength(std::string_view s) {
  if (s.empty() || !IsNameStart(s[0])) return 0;
  size_t n = 1;
  while (n < s.size() && IsNameChar(s[n])) ++n;
  return n;
}

}  // namespace

std::vector<std::string> Environ() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

// The last value of a name wins but keeps the place of the first: A=1, B=2, A=3 becomes A=3, B=2.
// Entries without "=" are all kept.
std::vector<std::string> DedupEnv(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  out.reserve(env.size());
  std::unordered_map<std::string_view, size_t> index;  // name -> position in out
  for (const std::string& entry : env) {
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      out.push_back(entry);
      continue;
    }
    const std::string_view name(entry.data(), eq);  // points into env, which outlives index
    auto [it, inserted] = index.emplace(name, out.size());
    if (inserted) {
      out.push_back(entry);
    } else {
      out[it->second] = entry;
    }
  }
  return out;
}

// Looked-up values go straight to the output and are not scanned again, so a "$" inside a value
// stays as it is.
std::string Expand(std::string_view text,
                   const std::function<std::string(std::string_view name)>& lookup) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t dollar = text.find('$', i);
    if (dollar == std::string_view::npos) break;
    out.append(text.substr(i, dollar - i));
    const std::string_view rest = text.substr(dollar + 1);
    if (const size_t n = NameLength(rest); n > 0) {
      out += lookup(rest.substr(0, n));
      i = dollar + 1 + n;
      continue;
    }
    if (!rest.empty() && rest[0] == '{') {
      const size_t n = NameLength(rest.substr(1));
      // The size check must come before rest[n + 1] is read, as the text may end right after the
      // name.
      if (n > 0 && rest.size() > n + 1 && rest[n + 1] == '}') {
        out += lookup(rest.substr(1, n));
        // Three covers "$", "{" and "}": for "${HOME}" at 0, n is 4 and scanning resumes at 7.
        i = dollar + n + 3;
        continue;
      }
    }
    // No valid name follows, so the "$" is ordinary text. Only it is consumed, and "$5" or an
    // unclosed "${A" comes out unchanged.
    out.push_back('$');
    i = dollar + 1;
  }
  if (i < text.size()) out.append(text.substr(i));
  return out;
}

std::string ExpandEnv(std::string_view text) {
  return Expand(text, [](std::string_view name) {
    // getenv needs a terminated string, which a view into the text does not provide. Unset
    // variables expand to nothing.
    const char* value = std::getenv(std::string(name).c_str());
    return value != nullptr ? std::string(value) : std::string();
  });
}

}  // namespace quenlow::proc
