/*
 * Translates the preview enumerations to and from their names. One static pair of maps per
 * enumeration backs everything here: the public table getters return those maps, and String and
 * the Parse functions look values up in them through two shared templates. A new enumerator
 * therefore needs only an entry in its list.
 */
#include "backend/img/preview.h"

#include <fmt/format.h>

#include <initializer_list>
#include <utility>

namespace quenlow::img {
namespace {

// One enumeration's tables, both built from the same list so they cannot disagree.
template <typename E>
struct Tables {
  // emplace keeps the first entry for a key and ignores later ones, so both the values and the
  // names in a list must be unique, or the two maps stop mirroring each other.
  Tables(std::initializer_list<std::pair<E, const char*>> entries) {
    for (const auto& [value, name] : entries) {
      names.emplace(value, name);
      values.emplace(name, value);
    }
  }
  std::unordered_map<E, std::string> names;
  std::unordered_map<std::string, E> values;
};

const Tables<Format>& formats() {
  // A function-local static is built once, by the first caller, even when several threads arrive
  // together. The getters can then hand out references into it without a lock, as nothing changes
  // it afterwards.
  static const Tables<Format> t({{Format::kJpeg, "jpeg"},
                                 {Format::kPng, "png"},
                                 {Format::kGif, "gif"},
                                 {Format::kTiff, "tiff"},
                                 {Format::kBmp, "bmp"}});
  return t;
}

const Tables<Quality>& qualities() {
  static const Tables<Quality> t(
      {{Quality::kHigh, "high"}, {Quality::kMedium, "medium"}, {Quality::kLow, "low"}});
  return t;
}

const Tables<ResizeMode>& resizeModes() {
  static const Tables<ResizeMode> t({{ResizeMode::kFit, "fit"}, {ResizeMode::kFill, "fill"}});
  return t;
}

template <typename E>
std::string nameOf(const Tables<E>& t, E value, std::string_view type) {
  // An enum can hold a number that has no enumerator, so a miss is expected here: Quality 7 gives
  // "Quality(7)".
  auto it = t.names.find(value);
  if (it != t.names.end()) return it->second;
  return fmt::format("{}({})", type, static_cast<int>(value));
}

template <typename E>
Result<E> valueOf(const Tables<E>& t, std::string_view name, const Error& unknown) {
  // The map is keyed by std::string and its find does not take a string_view, hence the copy.
  auto it = t.values.find(std::string(name));
  if (it == t.values.end()) return unknown;
  return it->second;
}

}  // namespace

// SniffImageKind returns this same constant for unrecognised file contents, so one check covers
// both an unknown name and an unknown file.
const Error ErrUnsupportedFormat = Error::New("unsupported image format");

const std::unordered_map<Format, std::string>& FormatNames() { return formats().names; }
const std::unordered_map<std::string, Format>& FormatValues() { return formats().values; }
const std::unordered_map<Quality, std::string>& QualityNames() { return qualities().names; }
const std::unordered_map<std::string, Quality>& QualityValues() { return qualities().values; }
const std::unordered_map<ResizeMode, std::string>& ResizeModeNames() { return resizeModes().names; }
const std::unordered_map<std::string, ResizeMode>& ResizeModeValues() {
  return resizeModes().values;
}

std::string String(Format f) { return nameOf(formats(), f, "Format"); }
std::string String(Quality q) { return nameOf(qualities(), q, "Quality"); }
std::string String(ResizeMode m) { return nameOf(resizeModes(), m, "ResizeMode"); }

Result<Format> ParseFormat(std::string_view name) {
  return valueOf(formats(), name, ErrUnsupportedFormat);
}

Result<Quality> ParseQuality(std::string_view name) {
  // The error is built before the lookup, even for a known name. "High" fails because of its
  // capital, with the message: unknown image quality "High".
  return valueOf(qualities(), name, Error::New(fmt::format("unknown image quality \"{}\"", name)));
}

Result<ResizeMode> ParseResizeMode(std::string_view name) {
  return valueOf(resizeModes(), name, Error::New(fmt::format("unknown resize mode \"{}\"", name)));
}

}  // namespace quenlow::img
