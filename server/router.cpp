#include "server/router.h"

#include <algorithm>

#include "platform/web/path_restorer.h"

namespace quenlow::server {
namespace {

std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> out;
  size_t i = 0;
  if (!path.empty() && path[0] == '/') i = 1;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    out.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

bool isVariable(const std::string& element) {
  return element.size() > 2 && element.front() == '{' && element.back() == '}';
}

// Takes base off the front of path when path is base itself or lies below it.
bool stripBase(std::string& path, const std::string& base) {
  if (base.empty()) return true;
  if (path.compare(0, base.size(), base) != 0) return false;
  if (path.size() > base.size() && path[base.size()] != '/') return false;
  path.erase(0, base.size());
  if (path.empty()) path = "/";
  return true;
}

}  // namespace

Router::Router(std::string base) : base_(std::move(base)) {
  while (!base_.empty() && base_.back() == '/') base_.pop_back();
}

void Router::Exact(std::string path, Methods methods) { exact_[path] = std::move(methods); }

void Router::Prefix(std::string prefix, Methods methods) {
  prefixes_.push_back({std::move(prefix), std::move(methods)});
  std::stable_sort(
      prefixes_.begin(), prefixes_.end(),
      [](const PrefixRoute& a, const PrefixRoute& b) { return a.prefix.size() > b.prefix.size(); });
}

void Router::Pattern(std::string pattern, Methods methods) {
  patterns_.push_back({splitPath(pattern), std::move(methods)});
}

void Router::Fallback(Methods methods, std::vector<std::string> reserved) {
  fallback_ = std::move(methods);
  reserved_ = std::move(reserved);
}

std::string Router::Allow(const Methods& methods) {
  std::vector<std::string> names;
  for (const auto& [name, h] : methods) names.push_back(name);
  if (methods.count("GET") != 0 && methods.count("HEAD") == 0) names.push_back("HEAD");
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

const Methods* Router::match(std::string_view path,
                             std::map<std::string, std::string>& vars) const {
  if (auto it = exact_.find(path); it != exact_.end()) return &it->second;
  const std::vector<std::string> elements = splitPath(path);
  for (const PatternRoute& p : patterns_) {
    if (p.elements.size() != elements.size()) continue;
    std::map<std::string, std::string> found;
    bool ok = true;
    for (size_t i = 0; i < elements.size() && ok; ++i) {
      if (isVariable(p.elements[i])) {
        ok = !elements[i].empty();
        found[p.elements[i].substr(1, p.elements[i].size() - 2)] = elements[i];
      } else {
        ok = p.elements[i] == elements[i];
      }
    }
    if (ok) {
      vars = std::move(found);
      return &p.methods;
    }
  }
  for (const PrefixRoute& p : prefixes_) {
    if (path.substr(0, p.prefix.size()) != p.prefix) continue;
    if (p.prefix.back() == '/' || path.size() == p.prefix.size() || path[p.prefix.size()] == '/') {
      return &p.methods;
    }
  }
  if (fallback_.empty()) return nullptr;
  for (const std::string& r : reserved_) {
    if (path.substr(0, r.size()) == r && (path.size() == r.size() || path[r.size()] == '/')) {
      return nullptr;
    }
  }
  return &fallback_;
}

void Router::operator()(web::ResponseWriter& w, web::Request& r) const {
  // The handlers see the request without the base; the caller gets its paths back.
  const web::PathRestorer restorer(r);
  // The raw path may spell the base with escapes; then only the decoded path loses it, which
  // is all routing and the handlers' path handling look at.
  if (!stripBase(r.url.path, base_)) {
    (void)http::writeStatusReply(w, 404);  // a failed write means the client left
    return;
  }
  stripBase(r.url.raw_path, base_);
  std::map<std::string, std::string> vars;
  const Methods* methods = match(r.url.path, vars);
  if (methods == nullptr) {
    (void)http::writeStatusReply(w, 404);  // a failed write means the client left
    return;
  }
  auto it = methods->find(r.method);
  if (it == methods->end() && r.method == "HEAD") it = methods->find("GET");
  if (it == methods->end()) {
    w.Header().Set("Allow", Allow(*methods));
    (void)http::writeStatusReply(w, 405);  // a failed write means the client left
    return;
  }
  for (auto& [k, v] : vars) r.vars[k] = v;
  it->second(w, r);
}

}  // namespace quenlow::server
